/*
 * Small flat icon buttons that can also be triggered by a key. The accessible name doubles as the
 * tooltip, and setKey() adds the key to it and routes the shortcut through click(), so mouse and
 * keyboard take the same path.
 */
#include "host/framework/buttons.h"

#include <QShortcut>

namespace erp::framework {

TButtonFlat::TButtonFlat(const QString& objectName, Glyph glyph, const QString& accessibleName, QWidget* parent)
    : QToolButton(parent), glyph_(glyph) {
    setObjectName(objectName);
    setAutoRaise(true);
    setFixedSize(21, 21);
    setIconSize(QSize(16, 16));
    setFocusPolicy(Qt::TabFocus);
    setAccessibleName(accessibleName);
    setToolTip(accessibleName);
    setIcon(glyphIcon(glyph));
}

void TButtonFlat::setGlyph(Glyph glyph) {
    glyph_ = glyph;
    setIcon(glyphIcon(glyph));
}

Glyph TButtonFlat::glyph() const {
    return glyph_;
}

void TButtonFlat::setKey(const QKeySequence& key, QWidget* scope) {
    auto* shortcut = new QShortcut(key, scope);
    // The key works just while the focus is in `scope` or one of its children.
    shortcut->setContext(Qt::WidgetWithChildrenShortcut);
    connect(shortcut, &QShortcut::activated, this, [this] {
        // The shortcut belongs to `scope`, not to the button, so a disabled or hidden button has
        // to be ruled out here.
        if (isEnabled() && isVisibleTo(window()))
            click();
    });
    const QString name = key.toString(QKeySequence::NativeText);
    // Built from the accessible name, not the old tooltip, so a second key replaces the first in
    // the text.
    if (!toolTip().isEmpty())
        setToolTip(QStringLiteral("%1 (%2)").arg(accessibleName(), name));
    setAccessibleDescription(QStringLiteral("Atalho: %1").arg(name));
}

TBtnPesquisa::TBtnPesquisa(const QString& objectName, QWidget* parent, const QString& accessibleName)
    : TButtonFlat(objectName, Glyph::Search, accessibleName, parent) {}

}  // namespace erp::framework
