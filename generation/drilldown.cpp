// The search and the drill-down: one remote load of the five levels, then local filters as the operator
// moves between the tabs Filiais, Cabeçalhos, Notas, Itens and Impostos.

#include "generation/cli_sdx35000.h"

#include "host/data/dataset.h"
#include "host/data/format.h"
#include "host/framework/dateedit.h"
#include "host/framework/hostservices.h"
#include "host/framework/maskedit.h"
#include "host/framework/pagecontrol.h"
#include "service/rdmgeracaornfclient.h"

#include <QRadioButton>

#include <array>

using namespace erp::framework;
using erp::data::ClientDataSet;
using erp::data::Field;

namespace {

// A filter literal: the text in single quotes, every quote inside doubled.
QString quoted(const QString& value) {
    QString text = value;
    text.replace(QLatin1Char('\''), QStringLiteral("''"));
    return QLatin1Char('\'') + text + QLatin1Char('\'');
}

// A numeric key in plain text form: integral values without decimals, any other value exactly.
QString quotedNumber(const Field& field) {
    return quoted(QString::number(field.asFloat(), 'g', 17));
}

// A view of no record: "F = '' AND F <> ''" holds for no value, null or not, of any kind.
QString noRecord(const ClientDataSet& set) {
    const QString field = set.field(0).fieldName();
    return field + QStringLiteral(" = '' AND ") + field + QStringLiteral(" <> ''");
}

void refilter(ClientDataSet& set, const QString& filter) {
    set.setFiltered(false);
    try {
        set.setFilter(filter);
    } catch (const erp::data::DataError&) {
        // A key the filter cannot take (a text where the field holds numbers) matches no record of this
        // level: the list goes empty, never back to every record, and the error is shown.
        set.setFilter(noRecord(set));
        set.setFiltered(true);
        throw;
    }
    set.setFiltered(true);
}

}  // namespace

void TfrmGeraRNF::sbtVerificarClick() {
    TfrmPadrao::sbtVerificarClick();
    buscaRNF();
}

void TfrmGeraRNF::panCabecalhoEnter() {
    pgcPadrao->setActivePage(tshFolhaDados);
}

void TfrmGeraRNF::panCabecalhoExit() {
    buscaRNF();
}

void TfrmGeraRNF::pgcPadraoChange() {
    filtraDadosCds();
}

void TfrmGeraRNF::buscaRNF() {
    pgcPadrao->setActivePage(tshFolhaDados);
    validaCampos();
    getResumoRNF();
}

void TfrmGeraRNF::getResumoRNF() {
    BusyGuard busy(host().mainForm(), 6);
    QString versao = summaryVersion_;
    auto packets =
        Service::RdmGeracaoRNF(*netGeraRNF)
            .getResumoRNF(stFilialSel, Operador(), erp::data::dateOf(depRNFde->GetDate()),
                          erp::data::dateOf(depRNFate->GetDate()), medNumRNFde->text(), medNumRNFate->text(), versao);
    const std::array<ClientDataSet*, 5> levels = {cdsFilialRNF, cdsCabecalhoRNF, cdsNotasRNF, cdsItensRNF,
                                                  cdsImpostosRNF};
    // All or nothing: a refused packet leaves every level as it was.
    if (packets)
        for (std::size_t level = 0; level < levels.size(); ++level)
            levels[level]->checkPacket((*packets)[level]);
    summaryVersion_.clear();  // until every level holds the answer of `versao`
    forgetSearchIndex();  // it reads the rows being replaced
    for (auto* set : levels)
        set->setFiltered(false);
    for (std::size_t level = 0; level < levels.size(); ++level)
        packets ? levels[level]->loadPacket(std::move((*packets)[level])) : levels[level]->first();
    summaryVersion_ = versao;
    indexSearch();
    searchedCriteria_ = criteriaShown();
    showResultPeriod();
    filtraDadosCds();
    if (serverLost_)
        tmrJobTimer();  // the server answered: the job bar need not wait for the next tick to say so
}

QStringList TfrmGeraRNF::criteriaShown() const {
    return {rbtFilialT->isChecked() ? QStringLiteral("Todas") : QStringLiteral("Lista ") + stFilialSel,
            depRNFde->text(), depRNFate->text(),
            medNumRNFde->text(), medNumRNFate->text()};
}

void TfrmGeraRNF::showResultPeriod() {
    const bool stale = !searchedCriteria_.isEmpty() && searchedCriteria_ != criteriaShown();
    setStatusNote(stale ? QStringLiteral("Resultado de %1 a %2").arg(searchedCriteria_[1], searchedCriteria_[2])
                        : QString());
}

void TfrmGeraRNF::filtraDadosCds() {
    auto* page = pgcPadrao->activePage();
    if (page == tshFolhaDados)
        filtraFiliais();
    else if (page == tshFormulario)
        filtraCabecalhos();
    else if (page == tshNotas)
        filtraNotas();
    else if (page == tshItens)
        filtraItens();
    else if (page == tshImpostos)
        filtraImpostos();
}

void TfrmGeraRNF::enableLowerTabs(bool notas, bool itens, bool impostos) {
    tshNotas->setTabEnabled(notas);
    tshItens->setTabEnabled(itens);
    tshImpostos->setTabEnabled(impostos);
}

void TfrmGeraRNF::filtraFiliais() {
    // Cabeçalhos is worth opening whenever any header was loaded, whichever branch was shown last.
    cdsCabecalhoRNF->setFiltered(false);
    tshFormulario->setTabEnabled(!cdsCabecalhoRNF->isEmpty());
    enableLowerTabs(false, false, false);
    Cli_sdx35000::stCabecalhoAntigo.clear();
    Cli_sdx35000::dbNotaAntiga = -1;
    Cli_sdx35000::dbItemAntigo = -1;
}

void TfrmGeraRNF::filtraCabecalhos() {
    refilter(*cdsCabecalhoRNF, QStringLiteral("COD_UNIDADE_NL = ") + quoted(cdsFilialRNFCDFILIALEXT->asString()));
    if (!cdsCabecalhoRNF->isEmpty())
        enableLowerTabs(true, false, false);
    if (!Cli_sdx35000::stCabecalhoAntigo.isEmpty())
        cdsCabecalhoRNF->locate(QStringLiteral("NUM_SEQ_HEADER"), Cli_sdx35000::stCabecalhoAntigo);
}

void TfrmGeraRNF::filtraNotas() {
    const QString header = cdsCabecalhoRNFNUM_SEQ_HEADER->asString();
    refilter(*cdsNotasRNF, QStringLiteral("NUM_SEQ_HEADER = ") + quoted(header));
    Cli_sdx35000::stCabecalhoAntigo = header;
    if (!cdsNotasRNF->isEmpty())
        enableLowerTabs(true, true, false);
    if (Cli_sdx35000::dbNotaAntiga != -1)
        cdsNotasRNF->locate(QStringLiteral("NUM_SEQ_CORPO"), Cli_sdx35000::dbNotaAntiga);
}

void TfrmGeraRNF::filtraItens() {
    refilter(*cdsItensRNF, QStringLiteral("NUM_SEQ_HEADER = ") + quoted(cdsNotasRNFNUM_SEQ_HEADER->asString()) +
                               QStringLiteral(" AND NUM_SEQ_CORPO = ") + quotedNumber(*cdsNotasRNFNUM_SEQ_CORPO));
    Cli_sdx35000::dbNotaAntiga = cdsNotasRNFNUM_SEQ_CORPO->asFloat();
    if (!cdsItensRNF->isEmpty())
        enableLowerTabs(true, true, true);
    if (Cli_sdx35000::dbItemAntigo != -1)
        cdsItensRNF->locate(QStringLiteral("NUM_SEQ_ITEM"), Cli_sdx35000::dbItemAntigo);
}

void TfrmGeraRNF::filtraImpostos() {
    // Refiltered for every item as long as any tax was loaded: an item without taxes shows an empty list
    // without hiding the taxes of the next one. No tab changes and no locate here.
    cdsImpostosRNF->setFiltered(false);
    if (cdsImpostosRNF->isEmpty())
        return;
    refilter(*cdsImpostosRNF, QStringLiteral("NUM_SEQ_HEADER = ") + quoted(cdsItensRNFNUM_SEQ_HEADER->asString()) +
                                  QStringLiteral(" AND NUM_SEQ_CORPO = ") + quotedNumber(*cdsItensRNFNUM_SEQ_CORPO) +
                                  QStringLiteral(" AND NUM_SEQ_ITEM = ") + quotedNumber(*cdsItensRNFNUM_SEQ_ITEM));
    Cli_sdx35000::dbItemAntigo = cdsItensRNFNUM_SEQ_ITEM->asFloat();
}
