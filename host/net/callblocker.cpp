/*
 * Connects a waiting remote call with the operator through three file-wide pointers: the observer
 * told of its start, progress and end, the hook that ends it early, and the control allowed to
 * receive input. While a CallBlocker lives, its application-wide filter swallows input and close
 * events, apart from what a cancellable call lets through. Esc then leads to cancelRunningCall,
 * which runs the hook installed last.
 */
#include "host/net/callblocker.h"

#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QPointer>

namespace erp::net {

namespace {

CallObserver* observer = nullptr;
// Points into the living CancelHook; null while nothing can be cancelled.
std::function<void()>* cancelHook = nullptr;
QPointer<QObject> cancelControl;

bool isCancelControl(QObject* watched) {
    if (!cancelControl)
        return false;
    // Walking up the parents makes a widget inside the cancel control count as the control itself.
    for (QObject* object = watched; object; object = object->parent())
        if (object == cancelControl)
            return true;
    return false;
}

}  // namespace

void setCallObserver(CallObserver* installed) {
    observer = installed;
}

bool cancelRunningCall() {
    if (!cancelHook)
        return false;
    (*cancelHook)();
    return true;
}

void setCallCancelControl(QObject* control) {
    cancelControl = control;
}

namespace detail {

CallBlocker::CallBlocker(bool cancellable) : cancellable_(cancellable) {
    if (auto* app = QCoreApplication::instance())
        app->installEventFilter(this);
}

CallBlocker::~CallBlocker() {
    // Asked for again, since the application may have gone since the constructor ran.
    if (auto* app = QCoreApplication::instance())
        app->removeEventFilter(this);
}

bool CallBlocker::blocks(QEvent::Type type) {
    switch (type) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::NonClientAreaMouseButtonPress:
        case QEvent::NonClientAreaMouseButtonRelease:
        case QEvent::NonClientAreaMouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TabletPress:
        case QEvent::TabletRelease:
        case QEvent::ContextMenu:
        case QEvent::InputMethod:
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
        case QEvent::Close:
            return true;
        default:
            return false;
    }
}

bool CallBlocker::eventFilter(QObject* watched, QEvent* event) {
    if (!blocks(event->type()))
        return false;
    // Close is left out of the exceptions, so even a cancellable call refuses it.
    if (cancellable_ && event->type() != QEvent::Close) {
        const auto type = event->type();
        if ((type == QEvent::KeyPress || type == QEvent::ShortcutOverride || type == QEvent::KeyRelease) &&
            static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            if (type == QEvent::KeyPress)
                cancelRunningCall();
            else if (type == QEvent::ShortcutOverride)
                event->accept();  // no shortcut takes it: it comes as the key press that cancels
            return true;
        }
        // A window hands the input it gets from the window system on to its widgets, where it is filtered.
        if (watched->isWindowType() || isCancelControl(watched))
            return false;
    }
    event->ignore();  // a close request stays refused
    return true;
}

ObservedCall::ObservedCall(bool cancellable) {
    if (observer)
        observer->callStarted(cancellable);
}

ObservedCall::~ObservedCall() {
    if (observer)
        observer->callEnded();
}

void reportProgress(const CallProgress& progress) {
    if (observer)
        observer->callProgress(progress);
}

// Hooks nest like a stack: each remembers the one before and puts it back when destroyed, so they
// must end in reverse order of creation. The global points at the member cancel_, which therefore
// must stay at its address.
CancelHook::CancelHook(std::function<void()> cancel) : previous_(cancelHook), cancel_(std::move(cancel)) {
    cancelHook = &cancel_;
}

CancelHook::~CancelHook() {
    cancelHook = previous_;
}

}  // namespace detail
}  // namespace erp::net
