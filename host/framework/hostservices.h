#pragma once
// The services the host ERP client offers its modules, reached through one interface that the real
// client implements with dialogs and that tests replace with a scripted host.

#include "host/net/netconnection.h"

#include <QString>
#include <Qt>

#include <exception>
#include <functional>
#include <string>

class QDialog;
class QWidget;
namespace erp::data {
class DataSource;
}

namespace erp::framework {

// The framework's silent abort: ends the running action; the dispatch point swallows it.
class EAbort : public std::exception {
public:
    const char* what() const noexcept override { return "EAbort"; }
};

enum class MsgType { Information, Confirmation, Warning, Error };
enum class MsgButtons { YesNo, Ok };
enum class MsgResult { Yes, No, Ok };

class HostServices {
public:
    virtual ~HostServices() = default;

    virtual QString operatorCode() = 0;  // the logged-in operator, read at each use
    virtual QString serverHost() = 0;    // of the configured server URL, read at each use
    virtual int serverPort() = 0;
    virtual QWidget* mainForm() = 0;

    virtual void showBusy(QWidget* form, int kind) = 0;  // nests
    virtual void hideBusy() = 0;

    virtual MsgResult messageDialog(const QString& text, MsgType type, MsgButtons buttons) = 0;
    virtual void showError(const QString& text) = 0;
    // The multi-select list search over the source's current view: the key field and the visible fields
    // after it, titled by `titles` ("A|B"); keys already in `selection` start checked; OK leaves the checked
    // keys joined by "," in `selection` (empty when none is checked). With `flag` true only one row can be
    // checked. Returns false (selection untouched) on Cancel.
    virtual bool listSearch(erp::data::DataSource* source, const QString& keyField, const QString& titles, bool flag,
                            QString& selection) = 0;
    virtual void setScreenCursor(Qt::CursorShape shape) = 0;  // Qt::ArrowCursor is the default
    virtual Qt::CursorShape screenCursor() = 0;
    // Texts the host supplies to every screen's message lookup ("Filial", "Filial_Cad"); empty QString()
    // (null) when the host has none for the key.
    virtual QString hostMessage(const QString& key) = 0;
    // Focus moves requested by screens (the real host calls setFocus; tests record them).
    virtual void setFocus(QWidget* widget) = 0;
    // Shows a screen as an MDI child of the main window (normal state, brought to the front); a screen
    // already shown is restored and brought to the front.
    virtual void showScreen(QWidget* screen) = 0;
    // Runs a dialog modally and returns its result (QDialog::Accepted / Rejected).
    virtual int execModal(QDialog& dialog) = 0;
    // Asks for the name of a file to write, starting from `suggestedName` (a bare name starts in the last
    // folder used); `filter` as QFileDialog takes it ("PDF (*.pdf)"). Empty when cancelled.
    virtual QString saveFileName(const QString& caption, const QString& suggestedName, const QString& filter) = 0;
};

// The installed host (the client installs its own at start-up; tests a scripted one). host() throws
// std::logic_error when none is installed; currentHost() returns null then.
HostServices& host();
void setHost(HostServices* services);
HostServices* currentHost();

// The operations as modules call them.
QString Operador();
QString WebURL();
int WebPort();
bool EmptyString(const QString& text);
// Shows the text as an error; with `abort` true it then throws EAbort and so never returns.
void MensErro(const QString& text, bool abort);
// Returns the value the result carries; a failure is shown (host().showError) and ends the action (EAbort).
// A call the operator cancelled ends the action without a message.
erp::net::RemoteResult CheckResultServ(erp::net::RemoteResult result, bool flag, int number);
void ActiveShowAvi(QWidget* form, int kind);
void DeactiveShowAvi();
MsgResult MessageDlg(const QString& text, MsgType type, MsgButtons buttons);
bool PesquisaLista(erp::data::DataSource* source, const QString& keyField, const QString& titles, bool flag,
                   QString& selection);

// Shows the busy animation for its lifetime: one hide per show on every path.
class BusyGuard {
public:
    BusyGuard(QWidget* form, int kind);
    ~BusyGuard();
    BusyGuard(const BusyGuard&) = delete;
    BusyGuard& operator=(const BusyGuard&) = delete;
};

// Shows the hourglass as the screen cursor for its lifetime: the default cursor again on every path.
class CursorGuard {
public:
    CursorGuard();
    ~CursorGuard();
    CursorGuard(const CursorGuard&) = delete;
    CursorGuard& operator=(const CursorGuard&) = delete;
};

// The one dispatch point every event handler runs through: the silent abort is swallowed, any other
// exception is shown as an error dialog; nothing crosses Qt's event loop. When the outermost handler
// ended early, a screen cursor left on is put back to the default.
void dispatch(const std::function<void()>& handler) noexcept;

}  // namespace erp::framework
