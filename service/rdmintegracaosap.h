#pragma once
// The remote data module "SDX35000.rdmIntegracaoSAP" as the generation screen calls it: the last run of the SAP
// integration job in full, for the job lamp's tooltip. getStatusJob still decides the lamp.

#include <QDateTime>
#include <QString>

#include <optional>

namespace erp::net {
class TNetConnection;
}

namespace Service {

struct UltimaExecucaoJob {
    QString status;
    QDateTime inicio;
    QDateTime fim;  // invalid when the run did not say
    QString mensagem;
};

// The last run recorded; nothing when there is none or the server cannot tell (a server without the module, a
// failed call): the tooltip is an aid, so its failure is not the operator's concern and shows no message.
std::optional<UltimaExecucaoJob> getUltimaExecucaoJob(erp::net::TNetConnection& connection);

// "Última execução: 18/12/2026 10:00:00 a 10:05:00 — SAP fora do ar", what the tooltip says of a run.
QString descreveExecucao(const UltimaExecucaoJob& execucao);

}  // namespace Service
