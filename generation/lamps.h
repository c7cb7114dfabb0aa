#pragma once
// The status lamp pictures of the generation screen: 17 x 17 round lamps on an olive background, olive
// being the colour that is replaced by the cell's own background when a lamp is drawn into a list cell.

#include <QColor>
#include <QPixmap>
#include <QString>

namespace Cli_sdx35000::Internal {

inline const QColor kLampBackground(128, 128, 0);  // olive
inline constexpr int kLampSize = 17;

// A lamp with the given centre colour, drawn without antialiasing so every pixel is either exactly
// olive or part of the lamp.
QPixmap lampPicture(const QColor& centre);

// A header status in words, as its lamp means it ("P" Pendente, "I" Importada, "R" Processada); any
// other status is given back as it is.
QString statusCaption(const QString& status);

inline const QColor kLampGreen(0, 200, 0);
inline const QColor kLampRed(220, 0, 0);
inline const QColor kLampYellow(255, 220, 0);
inline const QColor kLampGrey(150, 150, 150);

}  // namespace Cli_sdx35000::Internal
