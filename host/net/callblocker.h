#pragma once
// Keeps the operator's hands off the application while a remote call waits in a nested event loop:
// input and close requests are swallowed, painting and timers go on. While a cancellable call runs,
// the cancel control still takes its input and Esc cancels the call.

#include "host/net/netconnection.h"

#include <QEvent>
#include <QObject>

#include <functional>

namespace erp::net::detail {

class CallBlocker : public QObject {
public:
    explicit CallBlocker(
        bool cancellable = false);  // installs the application event filter (when an application exists)
    ~CallBlocker() override;
    CallBlocker(const CallBlocker&) = delete;
    CallBlocker& operator=(const CallBlocker&) = delete;

    static bool blocks(QEvent::Type type);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool cancellable_;
};

// Tells the installed observer that a call runs, for its lifetime.
class ObservedCall {
public:
    explicit ObservedCall(bool cancellable);
    ~ObservedCall();
    ObservedCall(const ObservedCall&) = delete;
    ObservedCall& operator=(const ObservedCall&) = delete;
};

// Passes a running call's progress to the installed observer.
void reportProgress(const CallProgress& progress);

// The running exchange's way to end early, installed for its lifetime; cancelRunningCall runs it.
class CancelHook {
public:
    explicit CancelHook(std::function<void()> cancel);
    ~CancelHook();
    CancelHook(const CancelHook&) = delete;
    CancelHook& operator=(const CancelHook&) = delete;

private:
    std::function<void()>* previous_;
    std::function<void()> cancel_;
};

}  // namespace erp::net::detail
