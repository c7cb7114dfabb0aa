/*
 * Carries window layouts from one run to the next through AppSettings. The main window is placed
 * from its saved geometry, shown, and refitted for a few seconds while its frame settles; its
 * geometry and maximized state can then be saved again. Screens inside the MDI area need no
 * registration: an application-wide event filter restores each at its first Show and saves it at
 * Close. Both directions walk the same list of controls and build the same keys, so what is saved
 * under a name is found again under it.
 */
#include "host/app/windowmemory.h"

#include "host/app/appsettings.h"
#include "host/framework/dbgrid.h"

#include <QApplication>
#include <QEvent>
#include <QHeaderView>
#include <QMdiSubWindow>
#include <QScreen>
#include <QSplitter>
#include <QTableView>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <memory>

namespace erp::app {

namespace {

// A list `lista` on the screen `rnf` gives "screens/rnf/lista". Renaming either object abandons
// its saved layout, and two controls of one screen with the same name would share an entry.
QString key(const QWidget& screen, const QObject& control) {
    return QStringLiteral("screens/%1/%2").arg(screen.objectName(), control.objectName());
}

// The screen's own controls that keep a layout: named splitters and the column headers of named lists.
template <class Visit>
void forEachLayout(QWidget& screen, Visit visit) {
    // The visitor gets a key, a function that reads the state and one that applies it; save() uses
    // the first function and restore() the second. The search goes through nested children too,
    // and unnamed controls are passed over because they have no key of their own.
    for (auto* splitter : screen.findChildren<QSplitter*>())
        if (!splitter->objectName().isEmpty())
            visit(
                key(screen, *splitter), [splitter] { return splitter->saveState(); },
                [splitter](const QByteArray& state) { splitter->restoreState(state); });
    for (auto* list : screen.findChildren<QTableView*>())
        if (!list->objectName().isEmpty()) {
            QHeaderView* header = list->horizontalHeader();
            visit(
                key(screen, *list), [header] { return header->saveState(); },
                [header](const QByteArray& state) {
                    header->restoreState(state);
                    header->setSortIndicatorShown(false);  // the list's own sort (below) shows its indicator
                });
            // Visited after the header of the same list, so that on restoring, the sort sets its
            // indicator after the header step has hidden it.
            if (auto* grid = qobject_cast<erp::framework::TDBGrid*>(list))
                visit(
                    key(screen, *list) + QStringLiteral("/sort"),
                    [grid] {
                        const auto& model = grid->model();
                        // Written as "2 desc" or "0 asc". An unsorted list writes "none" rather
                        // than nothing, which replaces a sort saved earlier.
                        return model.sortColumn() < 0 ? QByteArray("none")
                                                      : QByteArray::number(model.sortColumn()) +
                                                            (model.sortOrder() == Qt::AscendingOrder ? " asc" : " desc");
                    },
                    [grid](const QByteArray& state) {
                        const QList<QByteArray> parts = state.split(' ');
                        bool number = false;
                        const int column = parts.value(0).toInt(&number);
                        // "none" is no number and ends here, leaving the list unsorted by this
                        // step. So does a column the list no longer has: a saved "7 asc" is
                        // ignored by a list of five columns.
                        if (!number || column < 0 || column >= grid->model().columnCount())
                            return;
                        grid->sortByTitle(column, parts.value(1) == "desc" ? Qt::DescendingOrder : Qt::AscendingOrder);
                    });
        }
}

// Sits at the same level as the control keys, so no named splitter or list on a screen may be
// called "maximized".
QString maximizedKey(const QWidget& screen) {
    return QStringLiteral("screens/%1/maximized").arg(screen.objectName());
}

// A screen is a named widget placed directly in an MDI subwindow; controls deeper inside it do not
// match, and a nameless one has no key to be stored under.
bool isScreen(const QObject* object) {
    const auto* widget = qobject_cast<const QWidget*>(object);
    return widget && qobject_cast<QMdiSubWindow*>(widget->parentWidget()) && !widget->objectName().isEmpty();
}

}  // namespace

// The size is cut first, which keeps each upper bound of the clamps at or above its lower one, as
// std::clamp requires. With 1920x1040 available from 0,0, an 800x600 window wanted at 1800,900
// keeps its size and moves to 1120,440.
QRect keptOnScreen(const QRect& wanted, const QRect& available) {
    const int width = std::min(wanted.width(), available.width());
    const int height = std::min(wanted.height(), available.height());
    const int left = std::clamp(wanted.left(), available.left(), available.left() + available.width() - width);
    const int top = std::clamp(wanted.top(), available.top(), available.top() + available.height() - height);
    return QRect(left, top, width, height);
}

void restoreWindowGeometry(QWidget& window, const AppSettings& settings) {
    const QRect saved = settings.windowGeometry();
    // Without a usable saved rectangle the window keeps the geometry it has and is only fitted to
    // the screen.
    if (saved.isValid())
        window.setGeometry(saved);
    keepWindowOnScreen(window);
}

void keepWindowOnScreen(QWidget& window) {
    const QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // The frame around the client area (nothing before the window is first shown).
    const QRect frame = window.frameGeometry();
    const QRect client = window.geometry();
    // The frame is what must fit, but setGeometry takes the client area, so the difference between
    // them is kept to be subtracted again. A title bar 30 pixels high gives a top margin of 30.
    const QMargins margins(client.left() - frame.left(), client.top() - frame.top(), frame.right() - client.right(),
                           frame.bottom() - client.bottom());
    const QRect fitted = keptOnScreen(frame, screen->availableGeometry());
    // A window that already fits is not touched, so repeated calls do no harm.
    if (fitted != frame)
        window.setGeometry(fitted.marginsRemoved(margins));
}

namespace {

// Refits a window in its first seconds on the screen, as the window manager frames and places it (the frame's
// size reaches the client later than any event about it).
void watchTheFrame(QWidget& window) {
    auto* watch = new QTimer(&window);
    watch->setInterval(100);
    auto ticks = std::make_shared<int>(0);
    // Thirty ticks of 100 ms give about three seconds of refitting, and the next tick removes the
    // timer. Maximized and full screen windows are left alone, since their size is not ours to
    // set. The timer is the window's child and goes with it if it is closed sooner.
    QObject::connect(watch, &QTimer::timeout, &window, [&window, watch, ticks] {
        if (++*ticks > 30)
            watch->deleteLater();
        else if (window.isVisible() && !(window.windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)))
            keepWindowOnScreen(window);
    });
    watch->start();
}

}  // namespace

void showAsLeft(QWidget& window, const AppSettings& settings) {
    watchTheFrame(window);
    if (settings.windowMaximized())
        window.showMaximized();
    else
        window.show();
}

namespace {

// Waits on a window for its first expose, then hands the action to the event loop and goes.
class ExposeWatch : public QObject {
public:
    // Being a child of the window, the watch dies with it, and an action still waiting is then
    // never run.
    ExposeWatch(QWidget& window, std::function<void()> action, int latestMs)
        : QObject(&window), window_(window), action_(std::move(action)) {
        if (QWindow* handle = window.windowHandle())
            handle->installEventFilter(this);
        // The fallback for a window that is never exposed. Without a native window there is
        // nothing to watch, so the action runs at the next turn of the event loop.
        QTimer::singleShot(window.windowHandle() ? latestMs : 0, this, &ExposeWatch::fire);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // An expose event also comes when a window stops being exposed, hence the second look at
        // isExposed().
        if (event->type() == QEvent::Expose && window_.windowHandle() && window_.windowHandle()->isExposed())
            QTimer::singleShot(0, this, &ExposeWatch::fire);  // after the paint this expose brings
        return QObject::eventFilter(watched, event);
    }

private:
    void fire() {
        // Several exposes and the fallback timer may each have queued a call; the first one wins.
        if (fired_)
            return;
        fired_ = true;
        if (QWindow* handle = window_.windowHandle())
            handle->removeEventFilter(this);
        // Deletion waits for the event loop, so action_ is still alive while it runs below.
        deleteLater();
        action_();
    }

    QWidget& window_;
    std::function<void()> action_;
    bool fired_ = false;
};

}  // namespace

void afterFirstExpose(QWidget& window, std::function<void()> action, int latestMs) {
    new ExposeWatch(window, std::move(action), latestMs);
}

void saveWindowGeometry(const QWidget& window, AppSettings& settings) {
    // The size to return to from maximized or full screen is stored, not the screen-filling one,
    // so that leaving the maximized state in the next run gives a normal window.
    settings.setWindowGeometry(window.isMaximized() || window.isFullScreen() ? window.normalGeometry()
                                                                             : window.geometry());
    settings.setWindowMaximized(window.isMaximized());
}

ScreenLayoutMemory::ScreenLayoutMemory(AppSettings& settings, QObject* parent) : QObject(parent), settings_(settings) {
    // On the application object the filter sees the events of its widgets, screens opened later
    // included.
    qApp->installEventFilter(this);
}

bool ScreenLayoutMemory::eventFilter(QObject* watched, QEvent* event) {
    if ((event->type() == QEvent::Show || event->type() == QEvent::Close) && isScreen(watched)) {
        auto& screen = static_cast<QWidget&>(*watched);
        // The filter runs before the screen's own close handling, so the layout is saved even if
        // the screen then refuses to close.
        if (event->type() == QEvent::Close)
            save(screen);
        else if (!screen.property("erpLayoutRestored").toBool()) {
            // A screen gets Show again whenever it is hidden and brought back; the mark keeps that
            // from undoing what the operator has changed since. It is set before restoring, so a
            // Show raised meanwhile does not start a second restore.
            screen.setProperty("erpLayoutRestored", true);
            restore(screen);
        }
    }
    return QObject::eventFilter(watched, event);
}

void ScreenLayoutMemory::restore(QWidget& screen) {
    // An empty state means nothing was saved under the key, and the control keeps its built-in
    // layout.
    forEachLayout(screen, [this](const QString& name, auto, auto apply) {
        if (const QByteArray state = settings_.layoutState(name); !state.isEmpty())
            apply(state);
    });
    // once its frame has taken its opening size
    if (settings_.layoutState(maximizedKey(screen)) == "true")
        QTimer::singleShot(0, &screen, [&screen] {
            // The parent is looked up when the call runs, as the screen may have left its
            // subwindow by then; if the screen itself is gone, the timer does not fire.
            if (auto* frame = qobject_cast<QMdiSubWindow*>(screen.parentWidget()))
                frame->showMaximized();
        });
}

void ScreenLayoutMemory::save(QWidget& screen) {
    forEachLayout(screen, [this](const QString& name, auto read, auto) { settings_.setLayoutState(name, read()); });
    const auto* frame = qobject_cast<QMdiSubWindow*>(screen.parentWidget());
    // "false" is written as well, to replace a "true" from an earlier close.
    settings_.setLayoutState(maximizedKey(screen), frame && frame->isMaximized() ? "true" : "false");
}

}  // namespace erp::app
