#include "host/testing/accessibility.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWidget>

namespace erp::testing {

namespace {

bool needsName(QWidget* widget) {
    if (qobject_cast<QHeaderView*>(widget))
        return false;                            // the titles of a list, named through the list
    if (qobject_cast<QAbstractButton*>(widget))  // except the corner of a list's titles
        return !qobject_cast<QAbstractItemView*>(widget->parentWidget());
    // a spin box's or a combo box's own line edit is named through its owner
    if (qobject_cast<QLineEdit*>(widget))
        return !qobject_cast<QAbstractSpinBox*>(widget->parentWidget()) &&
               !qobject_cast<QComboBox*>(widget->parentWidget());
    return qobject_cast<QComboBox*>(widget) || qobject_cast<QAbstractSpinBox*>(widget) ||
           qobject_cast<QTextEdit*>(widget) || qobject_cast<QPlainTextEdit*>(widget) ||
           qobject_cast<QAbstractItemView*>(widget);
}

QString describe(QWidget* widget) {
    if (!widget->objectName().isEmpty())
        return widget->objectName();
    const QWidget* parent = widget->parentWidget();
    return QString::fromLatin1(widget->metaObject()->className()) + QStringLiteral(" in ") +
           (parent ? parent->objectName() : QStringLiteral("?"));
}

}  // namespace

QStringList unnamedControls(QWidget* root) {
    QStringList unnamed;
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    for (QWidget* widget : widgets) {
        // hidden controls and popups (a calendar, checked where it opens) are not looked at
        if (!needsName(widget) || widget->window() != root->window() || !widget->isVisibleTo(root))
            continue;
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
        if (!face || face->text(QAccessible::Name).trimmed().isEmpty())
            unnamed << describe(widget);
    }
    return unnamed;
}

QStringList layoutFaults(QWidget* root) {
    QStringList faults;
    const std::function<void(QWidget&)> check = [&](QWidget& parent) {
        QList<QWidget*> shown;
        for (QWidget* child : parent.findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (child->isVisibleTo(&parent) && !child->isWindow())
                shown << child;
        // What a scroll area holds may be larger than its viewport: it scrolls.
        const auto* area = qobject_cast<const QAbstractScrollArea*>(parent.parentWidget());
        const bool scrolled = area && area->viewport() == &parent;
        for (qsizetype i = 0; i < shown.size(); ++i) {
            if (!scrolled && !parent.rect().contains(shown[i]->geometry()))
                faults << shown[i]->objectName() + " outside " + parent.objectName();
            for (qsizetype j = i + 1; j < shown.size(); ++j)
                if (shown[i]->geometry().intersects(shown[j]->geometry()))
                    faults << shown[i]->objectName() + " over " + shown[j]->objectName();
            check(*shown[i]);
        }
    };
    check(*root);
    return faults;
}

}  // namespace erp::testing
