// The step before every report action: the branch scope, the statuses and the period are checked in this
// order, the status selection is built, and the rows of the two reports that print service data are fetched.

#include "reports/cli_sdx35020.h"

#include "branches/branchscope.h"
#include "generation/cli_sdx35000.h"
#include "host/data/dataset.h"
#include "host/data/format.h"
#include "host/framework/dateedit.h"
#include "host/framework/hostservices.h"
#include "host/framework/messages.h"
#include "host/db/tadoibquery.h"
#include "service/rdmgeracaornfclient.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QRadioButton>

#include <cmath>

using namespace erp::framework;
using Cli_sdx35020::stFilial;
using Cli_sdx35020::stStatus;

namespace {

// The reports whose query selects headers by status.
bool filtraStatus(const QString& code) {
    // A code missing from this list skips the status check and gets no status in the page heading,
    // so a new status-filtered report must be added here.
    return code == QLatin1String("SDX35001") || code == QLatin1String("SDX35002") || code == QLatin1String("SDX35004");
}

// The reports that print rows fetched from the service; the others read the client database.
bool fromService(const QString& code) {
    // A code missing here is taken as a database report: preparaImpressao fetches nothing for it,
    // and exportaRelatorio checks its branches.
    return code == QLatin1String("SDX35000") || code == QLatin1String("SDX35003");
}

// "P", "_I" and "_R" joined in this order for the checked boxes.
QString statusSelection(const TfrmRelatorioRNF& screen) {
    // The underscore belongs to the item and is not a separator: Importadas alone gives _I,
    // Pendentes with Processadas gives P_R. No box checked gives an empty text, which
    // preparaImpressao refuses.
    QString status;
    if (screen.ckcPendentes->isChecked())
        status = QStringLiteral("P");
    if (screen.ckcImportadas->isChecked())
        status += QStringLiteral("_I");
    if (screen.ckcProcessadas->isChecked())
        status += QStringLiteral("_R");
    return status;
}

}  // namespace

QString TfrmRelatorioRNF::codigoRelatorio() const {
    const int at = cbbReportNames->currentIndex();
    // The combo box index is -1 when nothing is selected. The suffix list runs parallel to the
    // combo box, so position 0 in one is position 0 in the other.
    if (at < 0 || at >= reportSuffixes().size())
        return {};
    return (lblCodRel->text().left(6) + reportSuffixes()[at]).toUpper();
}

void TfrmRelatorioRNF::preparaImpressao() {
    const QString code = codigoRelatorio();
    if (code.isEmpty())
        return;
    if (EmptyString(stFilial))
        return rejectField(*msgPadrao, rbtFilialL, "FIL_DEV");
    if (filtraStatus(code)) {
        // Stored in the unit variable because the query parameters are read later, when the
        // inherited report action runs.
        stStatus = statusSelection(*this);
        if (stStatus.isEmpty())
            return rejectField(*msgPadrao, ckcPendentes, "STATUS_DEV");
    }
    if (depRNFde->isDateMissing())
        return rejectField(*msgPadrao, depRNFde, "DTINI_DEV");
    // A missing date has been refused above with its own message; this call deals with a date that
    // was typed but is not valid. Both ends must pass before they are compared.
    depRNFde->CheckValidDate();
    if (depRNFAte->isDateMissing())
        return rejectField(*msgPadrao, depRNFAte, "DTFIN_DEV");
    depRNFAte->CheckValidDate();
    // The whole part of the value is the day, so the time of day is ignored: 100.75 to 100.25 is a
    // period of one day and is accepted.
    if (std::floor(depRNFAte->GetDate()) < std::floor(depRNFde->GetDate()))
        return rejectField(*msgPadrao, depRNFAte, "DTFIN_MAIOR");

    if (!fromService(code))
        return;
    // The guard stays in scope to the end of the function, and so covers the service call in
    // either branch.
    BusyGuard busy(host().mainForm(), 6);
    Service::RdmGeracaoRNF rdm(*Cli_sdx35000::frmGeraRNF->netGeraRNF);
    const QDate first = erp::data::dateOf(depRNFde->GetDate());
    const QDate last = erp::data::dateOf(depRNFAte->GetDate());
    if (code == QLatin1String("SDX35000")) {
        cdsValidacaoRNF->loadPacket(rdm.getValidaGeracao(stFilial, Operador(), first, last));
    } else {
        cdsRelatorioBaseRNF->loadPacket(rdm.getRelVdRNF(stFilial, Operador(), first, last));
        // Limits the report to the rows that have a validation text. The filter is off while its
        // expression is set and is then switched on, so that it applies to the rows just loaded.
        cdsRelatorioBaseRNF->setFiltered(false);
        cdsRelatorioBaseRNF->setFilter(QStringLiteral("DSVALIDACAO <> ''"));
        cdsRelatorioBaseRNF->setFiltered(true);
    }
}

void TfrmRelatorioRNF::confereFiliais() {
    if (stFilial == Branches::kTodas)
        return;
    leFiliais();
    QStringList allowed;
    for (qryFilial->first(); !qryFilial->eof(); qryFilial->next())
        allowed << qryFilial->fieldByName(QStringLiteral("CDFILIAL")).asString();
    // Codes are compared as exact texts, so a space after a comma would make a branch count as not
    // allowed. The first code that fails ends the action.
    for (const QString& code : stFilial.split(QLatin1Char(',')))
        if (!allowed.contains(code))
            MensErro(QStringLiteral("Filial %1 não está liberada para o operador %2.").arg(code, Operador()), true);
}

void TfrmRelatorioRNF::exportaRelatorio(erp::report::ReportTarget target, const QString& path) {
    preparaImpressao();
    // Runs after preparaImpressao, which has refused an empty branch selection for a chosen
    // report.
    if (!fromService(codigoRelatorio()))
        confereFiliais();
    runReportToFile(target, path);
}

TfrmRelatorioRNF::ReportHeader TfrmRelatorioRNF::reportHeader() const {
    ReportHeader header;
    // A list such as 0001,0002 is shown as 0001, 0002. The replacement works on a copy, because
    // stFilial itself must keep the form the query receives.
    if (stFilial == Branches::kTodas)
        header.scope = QStringLiteral("Todas as filiais");
    else
        header.scope = QStringLiteral("Filiais ") + QString(stFilial).replace(QLatin1Char(','), QStringLiteral(", "));
    if (filtraStatus(codigoRelatorio())) {
        QStringList statuses;
        // Reads the boxes and their captions directly, so the heading shows Pendentes and not the
        // P that goes to the query.
        for (const QCheckBox* box : {ckcPendentes, ckcImportadas, ckcProcessadas})
            if (box->isChecked())
                statuses << box->text();
        header.scope += QStringLiteral(" - status ") + statuses.join(QStringLiteral(", "));
    }
    const QString first = erp::data::dateOf(depRNFde->GetDate()).toString(QStringLiteral("dd/MM/yyyy"));
    const QString last = erp::data::dateOf(depRNFAte->GetDate()).toString(QStringLiteral("dd/MM/yyyy"));
    header.period = first + QStringLiteral(" a ") + last;
    return header;
}
