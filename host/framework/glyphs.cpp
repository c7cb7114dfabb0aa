/*
 * Draws the button pictures in code and hands them out as pixmaps or two-state icons. A request
 * enters through glyphIcon or drawGlyph, which sets up a transparent image and a painter scaled to
 * a 16-unit grid, and drawShape then issues the strokes for the picture. The greyed state is made
 * afterwards from the finished pixels, so a shape is described once for both states. BrushCopy
 * stands apart: it puts an existing pixmap on a painter and lets the painter's brush show through
 * one key colour.
 */
#include "host/framework/glyphs.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

namespace erp::framework {

namespace {

// Every picture is drawn on a 16 x 16 grid and scaled to the size asked.
void drawArrow(QPainter& p, bool right, bool bar) {
    // The two directions mirror each other about x = 8: a tip at 12 becomes 16 - 12 = 4, and a
    // base at 5 becomes 11. The bar follows the same rule, 12.5 to 14 on the right and 2 to 3.5 on
    // the left.
    const qreal tip = right ? 12 : 4, base = right ? 5 : 11;
    p.drawPolygon(QPolygonF({QPointF(base, 3), QPointF(tip, 8), QPointF(base, 13)}));
    if (bar)
        p.drawRect(QRectF(right ? 12.5 : 2, 3, 1.5, 10));
}

// Leaves its own brush and the thicker handle pen set on the painter, so a caller draws whatever
// needs the outline pen before calling it.
void drawMagnifier(QPainter& p, QPointF centre, qreal radius) {
    p.setBrush(QColor(200, 230, 255));
    p.drawEllipse(centre, radius, radius);
    QPen handle = p.pen();
    handle.setWidthF(2.5);
    p.setPen(handle);
    // 0.7 is close to the cosine of 45 degrees, so the handle starts on the lens rim. With centre
    // 6.5 and radius 4.5, d is 3.15 and the handle runs from 9.65 to 13.65 on both axes.
    const qreal d = radius * 0.7;
    p.drawLine(centre + QPointF(d, d), centre + QPointF(d + 4, d + 4));
}

// Coordinates are grid units, so the caller must have scaled the painter. The painter arrives
// without a brush, and a case that wants a filled shape sets one first. Within a case, later
// shapes cover earlier ones, so the order of the calls matters.
void drawShape(QPainter& p, Glyph glyph) {
    const QPen outline(QColor(40, 40, 40), 1.2);
    p.setPen(outline);
    switch (glyph) {
        case Glyph::Search:
            drawMagnifier(p, QPointF(6.5, 6.5), 4.5);
            break;
        case Glyph::Verify:
        case Glyph::Confirm: {
            QPen pen(glyph == Glyph::Confirm ? QColor(0, 140, 0) : QColor(0, 90, 170), 2.6);
            pen.setCapStyle(Qt::RoundCap);
            pen.setJoinStyle(Qt::RoundJoin);
            p.setPen(pen);
            p.drawPolyline(QPolygonF({QPointF(3, 8.5), QPointF(6.5, 12), QPointF(13, 4)}));
            break;
        }
        case Glyph::Cancel: {
            QPen pen(QColor(200, 0, 0), 2.6);
            pen.setCapStyle(Qt::RoundCap);
            p.setPen(pen);
            p.drawLine(QPointF(4, 4), QPointF(12, 12));
            p.drawLine(QPointF(12, 4), QPointF(4, 12));
            break;
        }
        case Glyph::Print:
            p.setBrush(Qt::white);
            p.drawRect(QRectF(4.5, 1.5, 7, 5));
            p.setBrush(QColor(150, 150, 150));
            p.drawRoundedRect(QRectF(1.5, 6.5, 13, 6), 1.5, 1.5);
            p.setBrush(Qt::white);
            p.drawRect(QRectF(4.5, 10.5, 7, 4));
            break;
        case Glyph::Preview:
            p.setBrush(Qt::white);
            p.drawRect(QRectF(1.5, 1.5, 9, 12));
            drawMagnifier(p, QPointF(9.5, 9), 3.2);
            break;
        case Glyph::Generate: {
            p.setBrush(QColor(230, 160, 30));
            QPainterPath gear;
            for (int tooth = 0; tooth < 8; ++tooth) {
                QTransform t;
                // Each tooth is turned by a further 45 degrees about the gear's centre (7, 7). It
                // reaches from 3.5 to 6.5 units out, so it overlaps the body of radius 4.5 by one
                // unit and leaves no gap.
                t.translate(7, 7).rotate(tooth * 45);
                gear.addPolygon(t.map(QPolygonF(QRectF(-1.2, -6.5, 2.4, 3))));
            }
            gear.addEllipse(QPointF(7, 7), 4.5, 4.5);
            // Merging the overlapping teeth and body into one outline avoids holes where they
            // cross under the path's odd-even fill, and avoids inner lines.
            p.drawPath(gear.simplified());
            p.setBrush(Qt::white);
            p.drawEllipse(QPointF(7, 7), 1.6, 1.6);
            p.setBrush(QColor(0, 140, 0));
            p.drawPolygon(QPolygonF({QPointF(10, 10), QPointF(15, 12.5), QPointF(10, 15)}));
            break;
        }
        case Glyph::List:
            p.setBrush(Qt::white);
            p.drawRect(QRectF(1.5, 1.5, 13, 13));
            for (int line = 0; line < 4; ++line)
                p.drawLine(QPointF(4, 4.5 + line * 2.5), QPointF(12, 4.5 + line * 2.5));
            break;
        case Glyph::First:
        case Glyph::Prior:
        case Glyph::Next:
        case Glyph::Last:
            p.setBrush(QColor(30, 60, 140));
            drawArrow(p, glyph == Glyph::Next || glyph == Glyph::Last, glyph == Glyph::First || glyph == Glyph::Last);
            break;
        case Glyph::Calendar:
            p.setBrush(Qt::white);
            p.drawRect(QRectF(1.5, 2.5, 13, 12));
            p.setBrush(QColor(200, 0, 0));
            p.drawRect(QRectF(1.5, 2.5, 13, 3.5));
            p.setPen(QPen(QColor(40, 40, 40), 1));
            for (int row = 0; row < 2; ++row)
                for (int col = 0; col < 3; ++col)
                    p.drawPoint(QPointF(4.5 + col * 3.5, 9 + row * 3));
            break;
        case Glyph::SaveText:
            p.setBrush(QColor(40, 80, 160));
            p.drawRect(QRectF(1.5, 1.5, 13, 13));
            p.setBrush(Qt::white);
            p.drawRect(QRectF(4, 2, 8, 5));
            p.drawLine(QPointF(5, 11), QPointF(11, 11));
            break;
    }
}

}  // namespace

// Returns a square pixmap of `size` pixels. The grid is stretched by size / 16, so a size of 24
// draws at 1.5 pixels per unit, pen widths included.
QPixmap drawGlyph(Glyph glyph, int size, bool disabled) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        // The inner block ends the painter before the pixels are edited or converted below.
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(size / 16.0, size / 16.0);
        drawShape(p, glyph);
    }
    if (disabled) {
        for (int y = 0; y < size; ++y) {
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < size; ++x) {
                // Greys land between 128 and 213 (128 + 255 / 3), so even black outlines turn
                // pale, and halving the alpha fades them further. Opaque black becomes grey 128
                // with alpha 127. Transparent pixels keep alpha 0 and stay invisible.
                const int grey = 128 + qGray(line[x]) / 3;
                const int alpha = qAlpha(line[x]) / 2;
                // The image format stores colours multiplied by alpha, so the new value has to be
                // converted to that form.
                line[x] = qPremultiply(qRgba(grey, grey, grey, alpha));
            }
        }
    }
    return QPixmap::fromImage(image);
}

QIcon glyphIcon(Glyph glyph, int size) {
    QIcon icon;
    icon.addPixmap(drawGlyph(glyph, size, false), QIcon::Normal);
    icon.addPixmap(drawGlyph(glyph, size, true), QIcon::Disabled);
    return icon;
}

void BrushCopy(QPainter& painter, const QRect& dest, const QPixmap& source, const QRect& sourceRect,
               const QColor& transparent) {
    // An empty overlap or a null pixmap paints nothing at all, not even the brush.
    const int width = std::min(dest.width(), sourceRect.width());
    const int height = std::min(dest.height(), sourceRect.height());
    if (width <= 0 || height <= 0 || source.isNull())
        return;
    QImage part =
        source.toImage().copy(sourceRect.x(), sourceRect.y(), width, height).convertToFormat(QImage::Format_ARGB32);
    // The comparison ignores alpha on both sides, so a pixel matches by its red, green and blue
    // alone. The conversion to the non-premultiplied format above is what makes those stored
    // values the plain colour.
    const QRgb key = transparent.rgb() & 0xFFFFFF;
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(part.scanLine(y));
        for (int x = 0; x < width; ++x)
            if ((line[x] & 0xFFFFFF) == key)
                line[x] = 0;
    }
    // the key colour's pixels show the brush laid under the picture
    const QRect target(dest.topLeft(), QSize(width, height));
    // The brush must go down before the picture, because the cleared pixels of `part` are
    // transparent and reveal what is already there.
    painter.fillRect(target, painter.brush());
    painter.drawImage(target, part);
}

}  // namespace erp::framework
