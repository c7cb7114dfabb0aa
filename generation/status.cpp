// The two status indicators: lamps in the status column of the header list, and the SAP job bar.

#include "generation/cli_sdx35000.h"
#include "generation/lamps.h"

#include "host/data/dataset.h"
#include "host/framework/dbgrid.h"
#include "host/framework/dispatch.h"
#include "host/framework/glyphs.h"
#include "host/net/netconnection.h"
#include "service/rdmgeracaornf.h"

#include <QLabel>
#include <QPainter>
#include <QScopedValueRollback>

#include <utility>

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
    // A tick inside a running call waits for the next one; so does a tick while a failed poll's message
    // is still open.
    if (polling_ || netGeraRNF->busy())
        return;
    QScopedValueRollback<bool> polling(polling_, true);
    QString failure;
    if (tryDispatchQuietly([this] { pollJobStatus(); }, failure)) {
        serverLost_ = false;
        return;
    }
    // Whatever failed (the call, the server's answer, the packet), the bar stops claiming the job's last
    // state, and the operator is told once per outage, not at every tick.
    imgJobOK->hide();
    imgJobErro->hide();
    imgJobIndisponivel->show();
    lblIntegracaoSAP->setText(QStringLiteral("Servidor indisponível"));
    if (!std::exchange(serverLost_, true) && !failure.isEmpty())
        MensErro(failure, false);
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
