/*
 * Drives the desktop by starting external programs and judging them by how they exit, and waits by
 * letting Qt process events. Keys, typed text and clicks go through xdotool and run, which blocks
 * until the tool ends, so true means that the tool succeeded, not that the application has handled
 * the input; a caller follows up with waitFor. When acts from a timer instead, so it still works
 * while other code sits in a nested event loop.
 */
#include "tests/realinput/realinput.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QWidget>

namespace realinput {

namespace {

bool run(const QString& program, const QStringList& args) {
    QProcess process;
    process.start(program, args);
    // False also when the program could not be started. The second wait lets the killed process
    // end before the QProcess is destroyed.
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(2000);
        return false;
    }
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

bool xdotool(const QStringList& args) {
    return run(QStringLiteral("xdotool"), args);
}

}  // namespace

bool available() {
    return !qEnvironmentVariableIsEmpty("DISPLAY") && !QStandardPaths::findExecutable("xdotool").isEmpty();
}

bool key(const QString& keys) {
    return xdotool({QStringLiteral("key"), keys});
}

bool type(const QString& text) {
    return xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), text});
}

bool clickAt(QPoint global, int button) {
    return xdotool({QStringLiteral("mousemove"), QString::number(global.x()), QString::number(global.y()),
                    QStringLiteral("click"), QString::number(button)});
}

bool click(const QWidget* widget, QPoint at, int button) {
    if (!widget || !widget->isVisible())
        return false;
    // Only a negative x picks the centre: (-1, 5) does too, while (0, 0) is the top left corner.
    return clickAt(widget->mapToGlobal(at.x() < 0 ? widget->rect().center() : at), button);
}

bool doubleClick(const QWidget* widget, QPoint at) {
    if (!widget || !widget->isVisible())
        return false;
    const QPoint global = widget->mapToGlobal(at);
    return xdotool({QStringLiteral("mousemove"), QString::number(global.x()), QString::number(global.y()),
                    QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("2"), QStringLiteral("--delay"),
                    QStringLiteral("80"), QStringLiteral("1")});
}

bool waitFor(const std::function<bool()>& ready, int timeoutMs) {
    return QTest::qWaitFor(ready, timeoutMs);
}

bool waitActive(QWidget* window, int timeoutMs) {
    return waitFor([window] { return window->isActiveWindow(); }, timeoutMs);
}

When::When(std::function<bool()> ready, std::function<void()> action, int timeoutMs)
    : ready_(std::move(ready)), action_(std::move(action)) {
    const QDeadlineTimer deadline(timeoutMs);
    timer_.setInterval(20);
    QObject::connect(&timer_, &QTimer::timeout, [this, deadline] {
        if (ready_()) {
            // Stopped before the action, which may run an event loop of its own: a live timer
            // would fire there and start the action again. Since done_ is set first as well,
            // done() tells that the action has begun, not that it has returned.
            timer_.stop();
            done_ = true;
            action_();
        } else if (deadline.hasExpired()) {
            timer_.stop();
        }
    });
    timer_.start();
}

QString screenshot(const QString& name) {
    QDir dir(qEnvironmentVariable("RNF_BIN_DIR") + QStringLiteral("/../artifacts"));
    // Creates the folder itself, with its parents, since the screenshot tool is given a path
    // inside it.
    dir.mkpath(QStringLiteral("."));
    const QString path = dir.absoluteFilePath(name.endsWith(QLatin1String(".png")) ? name : name + ".png");
    return run(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), path}) ? path : QString();
}

}  // namespace realinput
