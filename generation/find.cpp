// Finding a note number, a CPF/CNPJ, an item code or an RNF number anywhere in the loaded search (Ctrl+L, F3):
// the match is drilled down to as the operator would (branch, header, note, item made current, its tab in
// front); the next find of the same text goes to the next match.

#include "generation/cli_sdx35000.h"

#include "host/data/dataset.h"
#include "host/framework/dbgrid.h"
#include "host/framework/dispatch.h"
#include "host/framework/findbar.h"
#include "host/framework/pagecontrol.h"

#include <QApplication>
#include <QFrame>
#include <QShortcut>
#include <QTimer>

using namespace erp::framework;
using erp::data::ClientDataSet;

namespace {
// The levels a find reads, in the order its matches are walked (FindIndex's sources).
enum Level { kHeader, kNote, kItem };
// Values the index reads at each idle moment after a load: about 20 ms of a large search.
constexpr std::size_t kValuesPerStep = 65536;
}  // namespace

void TfrmGeraRNF::createFindBar() {
    barLocalizar = new TFindBar(QStringLiteral("barLocalizar"), pgcPadrao, this);
    tmrIndice = new QTimer(this);
    tmrIndice->setObjectName(QStringLiteral("tmrIndice"));
    tmrIndice->setInterval(0);  // whenever the event loop has nothing else to do
    connect(tmrIndice, &QTimer::timeout, this, [this] {
        if (!findIndex_ || findIndex_->read(kValuesPerStep))
            tmrIndice->stop();
    });
    on(barLocalizar, &TFindBar::findRequested, this, [this](const QString& text) { localizar(text); });
    on(barLocalizar, &TFindBar::closeRequested, this, [this] { barLocalizar->close(pgcPadrao->currentWidget()->findChild<TDBGrid*>()); });
    for (const auto& [key, next] : {std::pair{QKeySequence(Qt::CTRL | Qt::Key_L), false},
                                    std::pair{QKeySequence(Qt::Key_F3), true}}) {
        auto* shortcut = new QShortcut(key, this);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        on(shortcut, &QShortcut::activated, this, [this, next = next] {
            if (!openFindBar() || !next || barLocalizar->text().isEmpty())
                return;
            localizar(barLocalizar->text());
        });
    }
}

void TfrmGeraRNF::indexSearch() {
    findIndex_ = std::make_unique<FindIndex>(std::vector<FindIndex::Source>{
        {cdsCabecalhoRNF, {QStringLiteral("NUM_RNF")}},
        {cdsNotasRNF, {QStringLiteral("NUM_NOTA"), QStringLiteral("NUM_CNPJ_CPF")}},
        {cdsItensRNF, {QStringLiteral("COD_ITEM"), QStringLiteral("COD_ITEM_NL")}},
    });
    tmrIndice->start();
}

void TfrmGeraRNF::forgetSearchIndex() {
    findIndex_.reset();  // the timer stops at its next tick
    findQuery_.clear();
    findMatches_.clear();
}

bool TfrmGeraRNF::openFindBar() {
    // Leaving the criteria searches, as for any move to the lists: the find reads what that search loads.
    if (panCabecalho->isAncestorOf(QApplication::focusWidget())) {
        pgcPadrao->focusFrontList();
        if (panCabecalho->isAncestorOf(QApplication::focusWidget()))
            return false;  // the criteria kept the focus: they have something to correct
    }
    barLocalizar->open();
    return true;
}

void TfrmGeraRNF::localizar(const QString& text) {
    const QString wanted = FindIndex::normalized(text);
    if (wanted.isEmpty()) {
        barLocalizar->setOutcome(
            QStringLiteral("Informe o número da nota, o CPF/CNPJ, o código do item ou o número de RNF."));
        return;
    }
    if (!cdsFilialRNF->active() || cdsCabecalhoRNF->loadedRowCount() == 0) {
        barLocalizar->setOutcome(QStringLiteral("A busca carregada não tem RNF: busque um período com RNF antes de localizar."));
        return;
    }
    if (!findIndex_)
        indexSearch();
    const bool again = wanted == findQuery_ && !findMatches_.empty();
    if (again) {
        findAt_ = (findAt_ + 1) % findMatches_.size();
    } else {
        findMatches_ = findIndex_->find(text);
        findQuery_ = wanted;
        findAt_ = 0;
    }
    if (findMatches_.empty()) {
        barLocalizar->setOutcome(QStringLiteral("Nada encontrado para \"%1\" nesta busca.").arg(text.trimmed()));
        return;
    }
    drillTo(findMatches_[findAt_]);
    QString outcome = QStringLiteral("%1 de %2: %3")
                          .arg(QLocale().toString(qulonglong(findAt_ + 1)),
                               QLocale().toString(qulonglong(findMatches_.size())), foundRecordText());
    if (again && findAt_ == 0 && findMatches_.size() > 1)
        outcome += QStringLiteral(" (de volta ao primeiro)");
    barLocalizar->setOutcome(outcome);
}

void TfrmGeraRNF::drillTo(const FindIndex::Match& match) {
    ClientDataSet* const levels[] = {cdsCabecalhoRNF, cdsNotasRNF, cdsItensRNF};
    const ClientDataSet& set = *levels[match.source];
    QString header;
    double note = -1, item = -1;
    {
        ClientDataSet::ReadRowScope scope(set, match.row);
        header = set.fieldByName(QStringLiteral("NUM_SEQ_HEADER")).asString();
        if (match.source >= kNote)
            note = set.fieldByName(QStringLiteral("NUM_SEQ_CORPO")).asFloat();
        if (match.source == kItem)
            item = set.fieldByName(QStringLiteral("NUM_SEQ_ITEM")).asFloat();
    }
    // From the top, as the operator goes: Filiais' step (every header in view), the header's branch, then down.
    filtraFiliais();
    if (!cdsCabecalhoRNF->locate(QStringLiteral("NUM_SEQ_HEADER"), header))
        return;
    cdsFilialRNF->locate(QStringLiteral("CDFILIAL"), branchOfUnit(cdsCabecalhoRNFCOD_UNIDADE_NL->asFloat()));
    Cli_sdx35000::stCabecalhoAntigo = header;
    Cli_sdx35000::dbNotaAntiga = note;
    Cli_sdx35000::dbItemAntigo = item;
    TTabSheet* const tabs[] = {tshFormulario, tshNotas, tshItens};
    for (int level = kHeader; level <= match.source; ++level) {
        pgcPadrao->setActivePage(tabs[level]);
        filtraDadosCds();
    }
}

QString TfrmGeraRNF::foundRecordText() const {
    const QString branch = cdsFilialRNFCDFILIAL->asString();
    const QString rnf = cdsCabecalhoRNFNUM_RNF->asString();
    auto* page = pgcPadrao->activePage();
    if (page == tshItens)
        return QStringLiteral("item %1 da nota %2 do RNF %3 da filial %4")
            .arg(cdsItensRNFNUM_SEQ_ITEM->asString(), cdsNotasRNFNUM_NOTA->asString(), rnf, branch);
    if (page == tshNotas)
        return QStringLiteral("nota %1 do RNF %2 da filial %3").arg(cdsNotasRNFNUM_NOTA->asString(), rnf, branch);
    return QStringLiteral("RNF %1 da filial %2").arg(rnf, branch);
}
