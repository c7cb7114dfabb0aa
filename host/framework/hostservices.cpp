#include "host/framework/hostservices.h"

#include "host/framework/dispatch.h"

#include <QtGlobal>

#include <stdexcept>
#include <utility>

namespace erp::framework {

namespace {
HostServices* installed = nullptr;

// The last resort when an error cannot be shown: no host, or the host's own dialog failed.
void reportUnshown(const char* what) noexcept {
    qCritical("erro não exibido: %s", what);
}

void showFailure(const QString& text) noexcept {
    try {
        host().showError(text);
    } catch (const std::exception& e) {
        reportUnshown(e.what());
    } catch (...) {
        reportUnshown(text.toUtf8().constData());
    }
}
}  // namespace

HostServices& host() {
    if (!installed)
        throw std::logic_error("Nenhum serviço de host instalado.");
    return *installed;
}

void setHost(HostServices* services) {
    installed = services;
}
HostServices* currentHost() {
    return installed;
}

QString Operador() {
    return host().operatorCode();
}
QString WebURL() {
    return host().serverHost();
}
int WebPort() {
    return host().serverPort();
}
bool EmptyString(const QString& text) {
    return text.isEmpty();
}

namespace {
// Where the failures of the running quiet handler go instead of the screen (null: they are shown).
QString* capturing = nullptr;

// Shows the text, or keeps it for the quiet handler that runs (its first failure is the one it reports).
void report(const QString& text) noexcept {
    if (!capturing)
        return showFailure(text);
    if (capturing->isEmpty())
        *capturing = text;
}
}  // namespace

void MensErro(const QString& text, bool abort) {
    if (capturing)
        report(text);
    else
        host().showError(text);
    if (abort)
        throw EAbort();
}

erp::net::RemoteResult CheckResultServ(erp::net::RemoteResult result, bool /*flag*/, int /*number*/) {
    if (result.ok())
        return result;
    if (result.wasCancelled())
        throw EAbort();  // the operator asked for it: the action ends without a message
    QString text = result.errorMessage();
    if (text.isEmpty())
        text = QStringLiteral("O servidor de aplicação recusou a operação (código %1).").arg(result.errorCode());
    MensErro(text, true);
    return result;  // not reached: MensErro aborts
}

void ActiveShowAvi(QWidget* form, int kind) {
    host().showBusy(form, kind);
}
void DeactiveShowAvi() {
    host().hideBusy();
}

MsgResult MessageDlg(const QString& text, MsgType type, MsgButtons buttons) {
    return host().messageDialog(text, type, buttons);
}

bool PesquisaLista(erp::data::DataSource* source, const QString& keyField, const QString& titles, bool flag,
                   QString& selection) {
    return host().listSearch(source, keyField, titles, flag, selection);
}

BusyGuard::BusyGuard(QWidget* form, int kind) {
    ActiveShowAvi(form, kind);
}

BusyGuard::~BusyGuard() {
    try {
        DeactiveShowAvi();
    } catch (const std::exception& e) {
        reportUnshown(e.what());
    }
}

CursorGuard::CursorGuard() {
    host().setScreenCursor(Qt::WaitCursor);
}

CursorGuard::~CursorGuard() {
    host().setScreenCursor(Qt::ArrowCursor);
}

namespace {
int running = 0;  // handlers on the stack: a modal dialog's handlers run inside the one that opened it

// An action that ended early may have left the hourglass on; once no handler runs, nothing needs it.
void releaseCursor() noexcept {
    try {
        if (running == 0 && installed && installed->screenCursor() != Qt::ArrowCursor)
            installed->setScreenCursor(Qt::ArrowCursor);
    } catch (const std::exception& e) {
        reportUnshown(e.what());
    }
}

// A handler run with `capture` set keeps its failures there; one run without (another event's handler,
// inside a nested event loop) shows its own.
bool runHandler(const std::function<void()>& handler, QString* capture) noexcept {
    QString* const outer = std::exchange(capturing, capture);
    ++running;
    bool ran = false;
    try {
        handler();
        ran = true;
    } catch (const EAbort&) {
        // the action has already told the operator why it ended
    } catch (const std::exception& e) {
        report(QString::fromUtf8(e.what()));
    } catch (...) {
        report(QStringLiteral("Erro inesperado ao executar a operação."));
    }
    --running;
    capturing = outer;
    if (!ran)
        releaseCursor();
    return ran;
}
}  // namespace

bool tryDispatch(const std::function<void()>& handler) noexcept {
    return runHandler(handler, nullptr);
}

bool tryDispatchQuietly(const std::function<void()>& handler, QString& failure) noexcept {
    failure.clear();
    return runHandler(handler, &failure);
}

void dispatch(const std::function<void()>& handler) noexcept {
    tryDispatch(handler);
}

}  // namespace erp::framework
