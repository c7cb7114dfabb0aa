/*
 * Implements a tab control that tells front-tab changes made by code from those made by the
 * operator. Adding a page, activating one or switching a tab's enabled state raises the counter
 * fromCode_ for its duration, and the currentChanged handler stays silent while it is above zero.
 * Otherwise the handler emits OnChange and then gives the focus to the front page's list; stepPage
 * leaves the counter alone, so its moves take that path. The accessibility classes are a separate
 * strand: a factory installed with the first page control supplies the interface of the tab bar,
 * which creates and caches one child interface per tab asked for.
 */
#include "host/framework/pagecontrol.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QTabBar>

#include <map>

namespace erp::framework {

namespace {

// The tab bar of a page control, with accessible tabs that tell the truth about their enabled state
// (the toolkit's own report every tab enabled).
class TPageTabBar : public QTabBar {
    Q_OBJECT
public:
    using QTabBar::QTabBar;
};

// Keeps no copy of the tab's data: the caption, place and state are read from the bar at each
// query, so they follow later changes.
class AccessibleTab : public QAccessibleInterface {
public:
    AccessibleTab(QTabBar* bar, int index) : bar_(bar), index_(index) {}

    bool isValid() const override { return bar_ && index_ < bar_->count(); }
    // A tab is no QObject, so there is none to give; the tab bar finds this interface again by its
    // registered id.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return bar_ ? bar_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(bar_.data()); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessible::Role role() const override { return QAccessible::PageTab; }
    void setText(QAccessible::Text, const QString&) override {}

    QString text(QAccessible::Text t) const override {
        if (!isValid())
            return {};
        // The mnemonic mark is removed, so a tab captioned "&Itens" is announced as "Itens".
        if (t == QAccessible::Name)
            return bar_->tabText(index_).remove(QLatin1Char('&'));
        if (t == QAccessible::Description)
            return bar_->tabToolTip(index_);
        return {};
    }

    QRect rect() const override {
        if (!isValid())
            return {};
        // tabRect is relative to the bar while accessibility clients expect screen coordinates;
        // the size needs no mapping.
        const QRect local = bar_->tabRect(index_);
        return QRect(bar_->mapToGlobal(local.topLeft()), local.size());
    }

    QAccessible::State state() const override {
        QAccessible::State state;
        if (!isValid()) {
            state.invalid = true;
            return state;
        }
        const bool front = index_ == bar_->currentIndex();
        state.disabled = !bar_->isEnabled() || !bar_->isTabEnabled(index_);
        state.focusable = !state.disabled;
        state.selectable = true;
        state.selected = front;
        // The keyboard focus belongs to the bar as a whole, so the front tab alone reports it.
        state.focused = front && bar_->hasFocus();
        state.invisible = !bar_->isVisible() || !bar_->isTabVisible(index_);
        return state;
    }

private:
    // Clears itself when the bar is destroyed, which is what turns isValid false.
    QPointer<QTabBar> bar_;
    int index_;
};

class AccessibleTabBar : public QAccessibleWidget {
public:
    explicit AccessibleTabBar(QTabBar* bar) : QAccessibleWidget(bar, QAccessible::PageTabList) {}
    // The tab interfaces have no QObject whose end would release them, so they are removed here by
    // id.
    ~AccessibleTabBar() override {
        for (const auto& [index, id] : tabs_)
            QAccessible::deleteAccessibleInterface(id);
    }

    int childCount() const override { return bar()->count(); }
    QAccessibleInterface* child(int index) const override {
        if (index < 0 || index >= bar()->count())
            return nullptr;
        // The same index must give the same interface each time, because indexOfChild recognises a
        // child by its pointer.
        if (const auto found = tabs_.find(index); found != tabs_.end())
            return QAccessible::accessibleInterface(found->second);
        auto* tab = new AccessibleTab(bar(), index);
        tabs_[index] = QAccessible::registerAccessibleInterface(tab);
        return tab;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        for (const auto& [index, id] : tabs_)
            if (QAccessible::accessibleInterface(id) == child)
                return index;
        return -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        const int index = bar()->tabAt(bar()->mapFromGlobal(QPoint(x, y)));
        return index >= 0 ? child(index) : nullptr;
    }

private:
    QTabBar* bar() const { return static_cast<QTabBar*>(object()); }
    // Mutable because child() is const yet fills the cache on demand.
    mutable std::map<int, QAccessible::Id> tabs_;
};

// Matching the subclass's own class name leaves other tab bars to the toolkit; null lets Qt go on
// looking for an interface.
QAccessibleInterface* accessibleTabBar(const QString& className, QObject* object) {
    if (className == QLatin1String(TPageTabBar::staticMetaObject.className()) && object && object->isWidgetType())
        return new AccessibleTabBar(static_cast<QTabBar*>(object));
    return nullptr;
}

// Marks a change of the front tab made by code, so that it raises no OnChange.
class FromCode {
public:
    // A count instead of a flag lets scopes nest: 0, 1, 2, then back to 1 is still silent until
    // the outer scope ends.
    explicit FromCode(int& depth) : depth_(depth) { ++depth_; }
    ~FromCode() { --depth_; }
    FromCode(const FromCode&) = delete;
    FromCode& operator=(const FromCode&) = delete;

private:
    int& depth_;
};
}  // namespace

TTabSheet::TTabSheet(const QString& objectName, const QString& caption, TPageControl* pageControl)
    : QWidget(pageControl), pageControl_(pageControl) {
    setObjectName(objectName);
    pageControl->addPage(this, caption);
}

TPageControl* TTabSheet::pageControl() const {
    return pageControl_;
}
int TTabSheet::pageIndex() const {
    // Looked up at each call instead of stored, so it stays right when pages move; -1 if the
    // control does not hold the page.
    return pageControl_->indexOf(const_cast<TTabSheet*>(this));
}

void TTabSheet::setTabEnabled(bool enabled) {
    // Disabling the front tab makes Qt bring another one to the front, which must not pass for the
    // operator's choice.
    FromCode scope(pageControl_->fromCode_);
    pageControl_->setTabEnabled(pageIndex(), enabled);
}

bool TTabSheet::tabEnabled() const {
    return pageControl_->isTabEnabled(pageIndex());
}

void TTabSheet::setImageIndex(int index) {
    imageIndex_ = index;
}
int TTabSheet::imageIndex() const {
    return imageIndex_;
}

TPageControl::TPageControl(const QString& objectName, QWidget* parent) : QTabWidget(parent) {
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(accessibleTabBar);
        return true;
    }();
    (void)factoryInstalled;
    setObjectName(objectName);
    // Must come before the first page is added: Qt does not allow the bar to be replaced once
    // there are tabs.
    setTabBar(new TPageTabBar(this));
    connect(this, &QTabWidget::currentChanged, this, [this] {
        if (fromCode_ != 0)
            return;
        // OnChange comes before the focus, so a list that a directly connected handler enables can
        // already take it.
        emit OnChange();
        focusFrontList();
    });
}

void TPageControl::addPage(TTabSheet* page, const QString& caption) {
    // The first page added becomes the front one at once and would otherwise raise OnChange.
    FromCode scope(fromCode_);
    addTab(page, caption);
}

void TPageControl::setActivePage(TTabSheet* page) {
    FromCode scope(fromCode_);
    setCurrentWidget(page);
}

TTabSheet* TPageControl::activePage() const {
    return qobject_cast<TTabSheet*>(currentWidget());
}
TTabSheet* TPageControl::page(int index) const {
    return qobject_cast<TTabSheet*>(widget(index));
}
int TPageControl::pageCount() const {
    return count();
}

void TPageControl::stepPage(int direction) {
    const int pages = count();
    for (int step = 1; step < pages; ++step) {
        // C++ keeps the sign in %, hence the second addition: with 4 pages, from index 0 going
        // back, -1 % 4 is -1, plus 4 is 3, the last tab. Steps run up to pages - 1, so the search
        // never returns to the current tab, and nothing happens if no other is enabled.
        const int index = ((currentIndex() + direction * step) % pages + pages) % pages;
        if (isTabEnabled(index)) {
            setCurrentIndex(index);
            return;
        }
    }
}

void TPageControl::focusFrontList() {
    QWidget* front = currentWidget();
    if (!front)
        return;
    // Visibility is asked relative to the page, so a list hidden within it is skipped even though
    // the page itself may not be on screen yet. If no list qualifies, the focus stays where it is.
    for (auto* list : front->findChildren<QAbstractItemView*>())
        if (list->isEnabled() && list->isVisibleTo(front) && list->focusPolicy() != Qt::NoFocus) {
            list->setFocus(Qt::TabFocusReason);
            return;
        }
}

}  // namespace erp::framework

#include "pagecontrol.moc"
