#pragma once
// Wiring Qt signals to screen handlers through the one dispatch point, so that an exception raised by a
// handler is dealt with (abort swallowed, anything else shown) and never crosses Qt's event loop.

#include "host/framework/hostservices.h"

#include <QObject>

#include <type_traits>
#include <utility>

namespace erp::framework {

// Runs the handler like dispatch() and tells whether it ran to its end (false after an abort or an
// error, which has then been dealt with). Callers use it where a failed step must stop what follows,
// e.g. a close that must not happen when the close handler failed.
bool tryDispatch(const std::function<void()>& handler) noexcept;
// tryDispatch for a step whose caller decides how its failure reaches the operator (a poll that reports
// an outage once, not at every tick): the text that would have been shown is left in `failure` (empty
// after a silent abort) and nothing is shown. Handlers of other events that run meanwhile, inside a
// nested event loop, show their failures as usual.
bool tryDispatchQuietly(const std::function<void()>& handler, QString& failure) noexcept;

// connect(sender, signal, receiver, handler) with the handler run through dispatch. The handler may take
// the signal's arguments or none at all. The connection ends with the receiver.
template <typename Sender, typename Signal, typename Handler>
QMetaObject::Connection on(Sender* sender, Signal signal, const QObject* receiver, Handler handler) {
    return QObject::connect(sender, signal, receiver, [handler = std::move(handler)](auto&&... args) {
        dispatch([&] {
            if constexpr (std::is_invocable_v<Handler&, decltype(args)...>)
                handler(std::forward<decltype(args)>(args)...);
            else
                handler();
        });
    });
}

}  // namespace erp::framework
