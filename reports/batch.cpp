// A report written straight to a file, with the screens the operator would use kept hidden: the generation
// screen holds the connection and the chosen scope and period, the reports screen takes them over.

#include "reports/cli_sdx35020.h"

#include "branches/branchscope.h"
#include "generation/cli_sdx35000.h"
#include "host/data/format.h"
#include "host/framework/dateedit.h"
#include "host/framework/dispatch.h"
#include "host/framework/hostservices.h"
#include "host/framework/messages.h"
#include "host/report/definition.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDate>
#include <QEvent>
#include <QLabel>
#include <QRadioButton>
#include <QScopeGuard>
#include <QTimer>

#include <memory>

using namespace erp::framework;

namespace {

QString text(const char* utf8) {
    return utf8 ? QString::fromUtf8(utf8) : QString();
}

erp::data::DateValue dateOf(const char* iso) {
    return erp::data::toDateValue(QDate::fromString(text(iso), Qt::ISODate));
}

// The generation screen as IniProc would open it, but not shown and without the job poll.
TfrmGeraRNF* criaGeracaoOculta() {
    auto* screen = createScreen<TfrmGeraRNF>();
    if (!screen)
        return nullptr;
    screen->tmrJob->stop();  // started by the creation
    Cli_sdx35000::frmGeraRNF = screen;
    Cli_sdx35000::boCriado = true;
    return screen;
}

void escolheRelatorio(TfrmRelatorioRNF& reports, const QString& code) {
    const QString prefix = reports.lblCodRel->text();
    const int at = code.startsWith(prefix, Qt::CaseInsensitive)
                       ? int(reports.reportSuffixes().indexOf(code.mid(prefix.size()), 0))
                       : -1;
    if (at < 0)
        MensErro(reports.msgPadrao->Msg(QStringLiteral("Arq_Rel_Err"), {code, erp::report::definitionsFolder()}), true);
    reports.cbbReportNames->setCurrentIndex(at);
}

}  // namespace

namespace Cli_sdx35020 {

ErpReportResult relatorioEmArquivo(const ErpReportRequest& request) {
    TfrmGeraRNF* geracao = criaGeracaoOculta();
    if (!geracao)
        return ErpReportRefused;
    const auto fechaGeracao = qScopeGuard([geracao] {
        geracao->close();  // FormClose: disconnects and forgets the screen
        QCoreApplication::sendPostedEvents(geracao, QEvent::DeferredDelete);
    });
    const QString branches = text(request.branches);
    if (branches != Branches::kTodas)
        geracao->rbtFilialL->setChecked(true);
    geracao->stFilialSel = branches;
    geracao->depRNFde->SetDate(dateOf(request.from));
    geracao->depRNFate->SetDate(dateOf(request.to));

    std::unique_ptr<TfrmRelatorioRNF> reports(createScreen<TfrmRelatorioRNF>());
    if (!reports)
        return ErpReportRefused;
    frmRelatorioRNF = reports.get();
    const QString statuses = text(request.statuses);
    reports->ckcPendentes->setChecked(statuses.contains(QLatin1Char('P')));
    reports->ckcImportadas->setChecked(statuses.contains(QLatin1Char('I')));
    reports->ckcProcessadas->setChecked(statuses.contains(QLatin1Char('R')));
    const auto target =
        request.target == ErpReportPdf ? erp::report::ReportTarget::Pdf : erp::report::ReportTarget::Text;
    const bool written = tryDispatch([&] {
        escolheRelatorio(*reports, text(request.code).toUpper());
        reports->exportaRelatorio(target, text(request.output));
    });
    return written ? ErpReportWritten : ErpReportRefused;
}

}  // namespace Cli_sdx35020
