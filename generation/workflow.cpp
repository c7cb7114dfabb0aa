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
#include "service/rdmgeracaornf.h"

#include <QScopeGuard>

using namespace erp::framework;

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

    {
        const int timeout = netGeraRNF->TimeoutMs;
        netGeraRNF->TimeoutMs = kGenerationTimeoutMs;
        const auto restore = qScopeGuard([this, timeout] { netGeraRNF->TimeoutMs = timeout; });
        rdm.setGeraRNFSAP(stFilialSel, Operador(), first(), last());
    }
    cdsValidacao->loadPacket(rdm.getRNFGerada(stFilialSel, Operador(), first(), last()));
    MessageDlg(
        msgPadrao->Msg(cdsValidacao->isEmpty() ? QStringLiteral("SEM_DADOS_GERADOS") : QStringLiteral("RNF_SUCESSO")),
        MsgType::Information, MsgButtons::Ok);
    buscaRNF();
}
