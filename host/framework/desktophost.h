#pragma once
// The host services of the real client: dialogs, the busy layer over the main window, the list search,
// the screen cursor, MDI children.

#include "host/framework/hostservices.h"

#include <QPointer>
#include <QUrl>

#include <functional>
#include <memory>

namespace erp::framework {

class BusyOverlay;

// Also the observer of remote calls: the busy layer shows their progress and, for a call that may be
// cancelled, its "Cancelar" button.
class DesktopHost : public HostServices, public erp::net::CallObserver {
public:
    // The providers are read at each use (the operator after login, the server URL from the settings).
    DesktopHost(std::function<QString()> operatorCode, std::function<QUrl()> serverUrl, QWidget* mainWindow);
    ~DesktopHost() override;

    QString operatorCode() override;
    QString serverHost() override;
    int serverPort() override;  // the URL's port, else 443 for https and 80 otherwise
    QWidget* mainForm() override;

    void showBusy(QWidget* form, int kind) override;
    void hideBusy() override;
    MsgResult messageDialog(const QString& text, MsgType type, MsgButtons buttons) override;
    void showError(const QString& text) override;
    bool listSearch(erp::data::DataSource* source, const QString& keyField, const QString& titles, bool flag,
                    QString& selection) override;
    void setScreenCursor(Qt::CursorShape shape) override;
    Qt::CursorShape screenCursor() override;
    QString hostMessage(const QString& key) override;
    void setFocus(QWidget* widget) override;
    void showScreen(QWidget* screen) override;
    int execModal(QDialog& dialog) override;
    // A file dialog that starts in the folder last used (kept in the client's QSettings).
    QString saveFileName(const QString& caption, const QString& suggestedName, const QString& filter) override;

    void callStarted(bool cancellable) override;
    void callProgress(const erp::net::CallProgress& progress) override;
    void callEnded() override;

private:
    std::function<QString()> operator_;
    std::function<QUrl()> url_;
    QPointer<QWidget> main_;
    QPointer<BusyOverlay> overlay_;
    Qt::CursorShape cursor_ = Qt::ArrowCursor;
};

}  // namespace erp::framework
