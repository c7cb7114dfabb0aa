#pragma once
// Real input for tests that run inside tests/realinput/xsession.sh (Xvfb with openbox): keys and clicks go
// through the X server with xdotool, as a person's keyboard and mouse do, and reach the application by the
// road they take (the window system, the event loops, focus, shortcuts). Positions come from the widgets
// (mapToGlobal). Every wait is for something the test needs, with a deadline.

#include <QPoint>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>

class QWidget;

namespace realinput {

// True in an X session with xdotool (the test is skipped otherwise).
bool available();

// `xdotool key` with the keys as X names them, e.g. "Escape", "ctrl+shift+Tab", "shift+F10", "F6".
bool key(const QString& keys);
// `xdotool type`: the text as typed on the keyboard (ASCII: letters outside the keymap arrive unreliably).
bool type(const QString& text);
// Moves the pointer to `at` (the widget's coordinates; default its centre) and clicks `button` there.
bool click(const QWidget* widget, QPoint at = QPoint(-1, -1), int button = 1);
bool clickAt(QPoint global, int button = 1);
// Two clicks of the left button at `at` (the widget's coordinates), as quick as a person's double click.
bool doubleClick(const QWidget* widget, QPoint at);

// Processes events until `ready` holds (true) or `timeoutMs` is up (false).
bool waitFor(const std::function<bool()>& ready, int timeoutMs = 10000);
// Waits until `window` is the active window and has the keyboard (the window manager gave it the focus).
bool waitActive(QWidget* window, int timeoutMs = 10000);

// Runs `action` once, from a timer, as soon as `ready` holds: it acts while the code under test waits in an
// event loop of its own (a remote call, a modal dialog). Gives up after `timeoutMs`.
class When {
public:
    When(std::function<bool()> ready, std::function<void()> action, int timeoutMs = 20000);
    bool done() const { return done_; }

private:
    QTimer timer_;
    std::function<bool()> ready_;
    std::function<void()> action_;
    bool done_ = false;
};

// The whole X screen as a PNG in build/artifacts/ (ImageMagick's import); the path, empty on failure.
QString screenshot(const QString& name);

}  // namespace realinput
