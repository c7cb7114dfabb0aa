#include "host/net/callblocker.h"

#include <QCoreApplication>
#include <QEvent>

namespace erp::net::detail {

CallBlocker::CallBlocker()
{
    if (auto* app = QCoreApplication::instance())
        app->installEventFilter(this);
}

CallBlocker::~CallBlocker()
{
    if (auto* app = QCoreApplication::instance())
        app->removeEventFilter(this);
}

bool CallBlocker::blocks(QEvent::Type type)
{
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

bool CallBlocker::eventFilter(QObject* /*watched*/, QEvent* event)
{
    if (!blocks(event->type()))
        return false;
    event->ignore();  // a close request stays refused
    return true;
}

}  // namespace erp::net::detail
