/*
 * Paints the round lamps from the back forwards (olive fill, outlined disc, highlight) and words
 * the status codes they stand for; neither function keeps state between calls.
 */
#include "generation/lamps.h"

#include <QPainter>

namespace Cli_sdx35000::Internal {

QPixmap lampPicture(const QColor& centre) {
    QPixmap picture(kLampSize, kLampSize);
    picture.fill(kLampBackground);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QColor(40, 40, 40));
    painter.setBrush(centre);
    // With the one-pixel pen, a 14-pixel rectangle at 1 covers pixels 1 to 15 of 0 to 16, leaving
    // an olive rim on every side.
    painter.drawEllipse(QRect(1, 1, kLampSize - 3, kLampSize - 3));
    // A small highlight so the lamp reads as a lamp, not a dot.
    painter.setPen(Qt::NoPen);
    painter.setBrush(centre.lighter(160));
    painter.drawEllipse(QRect(5, 4, 4, 3));
    return picture;
}

QString statusCaption(const QString& status) {
    if (status == QLatin1String("P"))
        return QStringLiteral("Pendente");
    if (status == QLatin1String("I"))
        return QStringLiteral("Importada");
    if (status == QLatin1String("R"))
        return QStringLiteral("Processada");
    return status;
}

}  // namespace Cli_sdx35000::Internal
