#pragma once
// What the client remembers of its windows in the settings file: the main window's geometry (kept on the
// screen) and whether it was maximized, and of each screen its splitter positions, list column widths, the
// sort the operator gave each list and whether the screen was maximized.

#include <QObject>
#include <QRect>

#include <functional>

class QWidget;

namespace erp::app {

class AppSettings;

// `wanted` moved, and shrunk where it is larger, so that it lies wholly within `available`.
QRect keptOnScreen(const QRect& wanted, const QRect& available);

// The main window's geometry from the settings (else its own), kept on the screen it opens on, title bar
// and status bar included; keepWindowOnScreen again once the window is shown and its frame is known.
void restoreWindowGeometry(QWidget& window, const AppSettings& settings);
void keepWindowOnScreen(QWidget& window);
// Shows the window as it was left: maximized, or at its (restored) geometry; and once the window manager has
// put its frame around it (the frame is known only then), keeps the frame, title bar included, on the screen.
void showAsLeft(QWidget& window, const AppSettings& settings);
// Runs `action` once from the event loop after the shown `window` is first on the screen (exposed), so that
// work begun there holds back neither its map nor its first paint; after `latestMs` without an expose (a window
// the window manager keeps hidden), it runs all the same.
void afterFirstExpose(QWidget& window, std::function<void()> action, int latestMs = 1000);
void saveWindowGeometry(const QWidget& window, AppSettings& settings);  // its normal geometry and maximized state

// Watches the screens shown as MDI children: when one is first shown, its splitters, list headers and list
// sorts take what the settings hold for it (by the screen's and the control's object names), and it is
// maximized if it was closed so; when it closes, they are saved.
class ScreenLayoutMemory : public QObject {
    Q_OBJECT
public:
    explicit ScreenLayoutMemory(AppSettings& settings, QObject* parent = nullptr);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void restore(QWidget& screen);
    void save(QWidget& screen);
    AppSettings& settings_;
};

}  // namespace erp::app
