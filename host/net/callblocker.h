#pragma once
// Keeps the operator's hands off the application while a remote call waits in a nested event loop:
// input and close requests are swallowed, painting and timers go on.

#include <QEvent>
#include <QObject>

namespace erp::net::detail {

class CallBlocker : public QObject {
public:
    CallBlocker();   // installs the application event filter (when an application exists)
    ~CallBlocker() override;
    CallBlocker(const CallBlocker&) = delete;
    CallBlocker& operator=(const CallBlocker&) = delete;

    static bool blocks(QEvent::Type type);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace erp::net::detail
