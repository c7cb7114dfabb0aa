#pragma once
// The client's main window: the MDI area the screens open in, and a menu of the installed functions.

#include "host/app/appsettings.h"
#include "host/app/modules.h"

#include <QIcon>
#include <QMainWindow>

class QLabel;
class QMdiArea;
class QMenu;

namespace erp::app {

// The client's icon (windows, MDI frames), drawn rather than shipped as a file.
QIcon clientIcon();

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    MainWindow(AppSettings& settings, ModuleRegistry& modules, QWidget* parent = nullptr);

    QMdiArea* mdiArea() const { return mdi_; }
    QMenu* functionsMenu() const { return functions_; }
    // The operator's session as the window tells it: the status bar's text, and the functions, which wait
    // for a session (their menu disabled until `ready`).
    void showSession(const QString& text, bool ready);

    // Opens the function of that screen code; a missing or failing module is shown to the operator.
    bool openScreen(const QString& screen);
    // Closes every screen; false when one refused to close.
    bool closeScreens();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void buildMenus();
    void showModules();
    void editSettings();  // the Configurações menu entry

    AppSettings& settings_;
    ModuleRegistry& modules_;
    QMdiArea* mdi_;
    QMenu* functions_ = nullptr;
    QLabel* session_;
};

}  // namespace erp::app
