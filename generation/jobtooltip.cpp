// The job bar's tooltip: the last run of the SAP integration job, its times and message.

#include "generation/cli_sdx35000.h"

#include "service/rdmintegracaosap.h"

#include <QLabel>

void TfrmGeraRNF::mostraUltimaExecucaoJob() {
    const auto execucao = Service::getUltimaExecucaoJob(*netGeraRNF);
    const QString detalhe = execucao ? QStringLiteral("\n") + Service::descreveExecucao(*execucao) : QString();
    for (QLabel* lamp : {imgJobOK, imgJobErro})
        lamp->setToolTip(lamp->accessibleName() + detalhe);
    lblIntegracaoSAP->setToolTip(detalhe.mid(1));
}
