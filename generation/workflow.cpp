// The generation of the RNF for SAP behind btnGeraRNF: after the operator's confirmation and the criteria
// check, the server validates the period; inconsistencies (which the operator may open in the reports
// screen) or duplicated sales stop the run; otherwise the generation is ordered, the operator is told
// whether anything was generated and the summaries are loaded again.

#include "generation/cli_sdx35000.h"

#include "host/data/dataset.h"
#include "host/data/format.h"
#include "host/framework/dateedit.h"
#include "host/framework/hostservices.h"
#include "host/framework/messages.h"
#include "host/net/netconnection.h"
#include "service/rdmgeracaornfclient.h"

#include <QScopeGuard>

#include <algorithm>
#include <map>
#include <set>
#include <vector>

using namespace erp::framework;
using erp::data::ClientDataSet;

namespace {
// Origin marker of a reports screen opened on the validation's inconsistencies.
const QString kOrigemValidacao = QStringLiteral("VD");
// The server answers the generation order only when it has generated, which for a long period takes minutes
// without a byte on the wire: under the ordinary call timeout the operator would be told of a failure while the
// server goes on and generates. The order waits this long instead.
constexpr int kGenerationTimeoutMs = 10 * 60 * 1000;
}  // namespace

void TfrmGeraRNF::ofereceInconsistencias() {
    if (MessageDlg(msgPadrao->Msg(QStringLiteral("INC_RNF")), MsgType::Confirmation, MsgButtons::YesNo) !=
        MsgResult::Yes)
        return;
    stOrigemRel = kOrigemValidacao;
    criaRelatorio();
}

void TfrmGeraRNF::btnGeraRNFClick() {
    if (MessageDlg(msgPadrao->Msg(QStringLiteral("DESEJA_CONTINUAR")), MsgType::Information, MsgButtons::YesNo) !=
        MsgResult::Yes)
        return;
    validaCampos();
    stOrigemRel.clear();

    // Stays on while the reports screen is open and during the reload; off however the run ends.
    BusyGuard busy(host().mainForm(), 1);
    Service::RdmGeracaoRNF rdm(*netGeraRNF);
    // The period as the date edits show it at the moment of each call.
    const auto first = [this] { return erp::data::dateOf(depRNFde->GetDate()); };
    const auto last = [this] { return erp::data::dateOf(depRNFate->GetDate()); };

    cdsValidacaoRNF->loadPacket(rdm.getValidaGeracao(stFilialSel, Operador(), first(), last()));
    if (!cdsValidacaoRNF->isEmpty()) {
        ofereceInconsistencias();
        return;  // nothing is generated while the period has inconsistencies
    }

    cdsVdVendaDup->loadPacket(rdm.getVdVendaDup(stFilialSel, first(), last()));
    if (!cdsVdVendaDup->isEmpty())
        MensErro(msgPadrao->Msg(QStringLiteral("VENDA_DUP")), true);

    const std::set<QString> before = headerKeys(*cdsCabecalhoRNF);
    {
        const int timeout = netGeraRNF->TimeoutMs;
        netGeraRNF->TimeoutMs = kGenerationTimeoutMs;
        const auto restore = qScopeGuard([this, timeout] { netGeraRNF->TimeoutMs = timeout; });
        rdm.setGeraRNFSAP(stFilialSel, Operador(), first(), last());
    }
    cdsValidacao->loadPacket(rdm.getRNFGerada(stFilialSel, Operador(), first(), last()));
    const bool made = !cdsValidacao->isEmpty();
    MessageDlg(msgPadrao->Msg(made ? QStringLiteral("RNF_SUCESSO") : QStringLiteral("SEM_DADOS_GERADOS")),
               MsgType::Information, MsgButtons::Ok);
    buscaRNF();
    if (made)
        setStatusNote(generatedText(before));
}

// The headers the reload brought that the lists did not hold before and that the server names as made by this
// generation (the lists may have held another period), per branch in number order: "RNF gerados: 0001 nº 12
// (13/12/2026); 0002 nº 7 a 9 (11/12/2026 a 13/12/2026)", the day once when all are of one day ("RNF gerados em
// 13/12/2026: 0001 nº 12; 0002 nº 7"). Empty when none of them is in the lists (the numbers searched leave them out).
QString TfrmGeraRNF::generatedText(const std::set<QString>& before) const {
    const std::set<QString> made = headerKeys(*cdsValidacao);
    struct Made {
        double number;
        erp::data::DateValue day;
        QString dayText;
    };
    std::map<QString, std::vector<Made>> byBranch;
    for (erp::data::row_t position = 0; position < cdsCabecalhoRNF->loadedRowCount(); ++position) {
        ClientDataSet::ReadRowScope scope(*cdsCabecalhoRNF, cdsCabecalhoRNF->indexedRow(position));
        const QString key = cdsCabecalhoRNFNUM_SEQ_HEADER->asString();
        if (before.count(key) || !made.count(key))
            continue;
        byBranch[branchOfUnit(cdsCabecalhoRNFCOD_UNIDADE_NL->asFloat())].push_back(
            {cdsCabecalhoRNFNUM_RNF->asFloat(), cdsCabecalhoRNFDTA_RNF->asDateTime(), cdsCabecalhoRNFDTA_RNF->asString()});
    }
    // All of one day (a day generated, the usual case): the day once.
    std::set<erp::data::DateValue> days;
    for (const auto& [branch, rnfs] : byBranch)
        for (const Made& rnf : rnfs)
            days.insert(rnf.day);
    QStringList branches;
    if (days.size() == 1) {
        for (auto& [branch, rnfs] : byBranch) {
            QStringList numbers;
            std::sort(rnfs.begin(), rnfs.end(), [](const Made& a, const Made& b) { return a.number < b.number; });
            for (const Made& rnf : rnfs)
                numbers << erp::data::formatGeneral(rnf.number);
            branches << QStringLiteral("%1 nº %2").arg(branch, numbers.join(QStringLiteral(", ")));
        }
        return QStringLiteral("RNF gerados em %1: %2").arg(byBranch.begin()->second.front().dayText,
                                                           branches.join(QStringLiteral("; ")));
    }
    for (auto& [branch, rnfs] : byBranch) {
        std::sort(rnfs.begin(), rnfs.end(), [](const Made& a, const Made& b) { return a.number < b.number; });
        QStringList runs;
        for (std::size_t first = 0; first < rnfs.size();) {
            std::size_t last = first;  // a run of numbers and days that follow each other
            while (last + 1 < rnfs.size() && rnfs[last + 1].number == rnfs[last].number + 1 &&
                   rnfs[last + 1].day == rnfs[last].day + 1)
                ++last;
            const QString number = erp::data::formatGeneral(rnfs[first].number);
            runs << (last == first ? QStringLiteral("%1 (%2)").arg(number, rnfs[first].dayText)
                                   : QStringLiteral("%1 a %2 (%3 a %4)")
                                         .arg(number, erp::data::formatGeneral(rnfs[last].number), rnfs[first].dayText,
                                              rnfs[last].dayText));
            first = last + 1;
        }
        branches << QStringLiteral("%1 nº %2").arg(branch, runs.join(QStringLiteral(", ")));
    }
    return branches.isEmpty() ? QString() : QStringLiteral("RNF gerados: ") + branches.join(QStringLiteral("; "));
}

std::set<QString> TfrmGeraRNF::headerKeys(const ClientDataSet& set) {
    std::set<QString> keys;
    const erp::data::Field* key = set.findField(QStringLiteral("NUM_SEQ_HEADER"));
    for (erp::data::row_t row = 0; key && set.active() && row < set.loadedRowCount(); ++row) {
        ClientDataSet::ReadRowScope scope(set, row);
        keys.insert(key->asString());
    }
    return keys;
}

QString TfrmGeraRNF::branchOfUnit(double unit) const {
    for (int position = 0; position < cdsFilialRNF->recordCount(); ++position) {
        ClientDataSet::ReadRowScope scope(*cdsFilialRNF, cdsFilialRNF->viewRow(position));
        bool number = false;
        if (cdsFilialRNFCDFILIALEXT->asString().toDouble(&number) == unit && number)
            return cdsFilialRNFCDFILIAL->asString();
    }
    return erp::data::formatGeneral(unit);
}
