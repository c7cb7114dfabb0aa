// The two status indicators: lamps in the status column of the header list, and the SAP job bar.

#include "generation/cli_sdx35000.h"
#include "generation/lamps.h"

#include "host/data/dataset.h"
#include "host/framework/dbgrid.h"
#include "host/framework/dispatch.h"
#include "host/framework/glyphs.h"
#include "host/net/netconnection.h"
#include "service/rdmgeracaornfclient.h"

#include <QLabel>
#include <QPainter>


using namespace erp::framework;

void TfrmGeraRNF::dbgCabecalhoDrawColumnCell(QPainter& canvas, const QRect& rect, int, const TColumn& column,
                                             QStyle::State) {
    if (column.fieldName != QLatin1String("IDSTATUS"))
        return;
    QPixmap bitmap;
    const QString status = column.field ? column.field->asString() : QString();
    if (status == QLatin1String("P"))
        bitmap = imgVermelho->pixmap();
    else if (status == QLatin1String("I"))
        bitmap = imgAmarelo->pixmap();
    else if (status == QLatin1String("R"))
        bitmap = imgVerde->pixmap();
    // The cell's own background erases the letter the list drew.
    canvas.fillRect(rect, canvas.brush());
    if (bitmap.isNull())
        return;
    // Drawn from its top row, cut at the cell's bottom, never scaled; olive becomes the background.
    BrushCopy(canvas, QRect(rect.left() + 4, rect.top(), bitmap.width(), rect.height()), bitmap,
              QRect(0, 0, bitmap.width(), rect.height()), Cli_sdx35000::Internal::kLampBackground);
}

void TfrmGeraRNF::tmrJobTimer() {
    // A tick inside a running call (the poll's own included) waits for the next one.
    if (netGeraRNF->busy())
        return;
    QString failure;
    if (tryDispatchQuietly([this] { pollJobStatus(); }, failure)) {
        serverLost_ = false;  // the poll set the bar's tooltips
        return;
    }
    // Whatever failed (the call, the server's answer, the packet), the bar stops claiming the job's last
    // state and says so itself, why in its tooltip: a poll never opens a dialog, which would take the
    // keyboard from someone typing. The operator's own actions report their failures.
    serverLost_ = true;
    imgJobOK->hide();
    imgJobErro->hide();
    imgJobIndisponivel->show();
    lblIntegracaoSAP->setText(QStringLiteral("Servidor indisponível"));
    lblIntegracaoSAP->setToolTip(failure);
}

void TfrmGeraRNF::pollJobStatus() {
    cdsStatusJob->loadPacket(Service::RdmGeracaoRNF(*netGeraRNF).getStatusJob());
    const bool online = cdsStatusJobSTATUS->asString() == QLatin1String("SUCCEEDED");
    imgJobIndisponivel->hide();
    imgJobOK->setVisible(online);
    imgJobErro->setVisible(!online);
    lblIntegracaoSAP->setText(online ? QStringLiteral("Integração Online") : QStringLiteral("Integração Offline"));
    mostraUltimaExecucaoJob();
}
