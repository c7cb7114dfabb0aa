#pragma once
// Button pictures, drawn with QPainter at the size asked (no image files).

#include <QColor>
#include <QIcon>
#include <QPixmap>

class QPainter;
class QRect;

namespace erp::framework {

enum class Glyph {
    Search,    // magnifier (search buttons, "Procurar")
    Verify,    // check mark ("Verificar")
    Print,     // printer
    Preview,   // page with magnifier
    Confirm,   // green check
    Cancel,    // red cross
    Generate,  // gear with arrow (run a generation)
    List,      // list of lines (filtered list)
    First,
    Prior,
    Next,
    Last,      // navigator arrows
    Calendar,  // date picker
    SaveText,  // disk with lines
};

// The picture in the normal state; `disabled` gives the greyed second state of two-state glyphs.
QPixmap drawGlyph(Glyph glyph, int size, bool disabled = false);
// Both states in one icon (Normal and Disabled modes).
QIcon glyphIcon(Glyph glyph, int size = 16);

// Copies `source` (part `sourceRect`) to `dest` on the painter, painting every pixel of the colour
// `transparent` with the painter's current brush instead: the picture stands on the cell's own
// background. No scaling: the copy is cut to the smaller of the two rectangles.
void BrushCopy(QPainter& painter, const QRect& dest, const QPixmap& source, const QRect& sourceRect,
               const QColor& transparent);

}  // namespace erp::framework
