#include "host/framework/buttons.h"

namespace erp::framework {

TButtonFlat::TButtonFlat(const QString& objectName, Glyph glyph, const QString& accessibleName, QWidget* parent)
    : QToolButton(parent), glyph_(glyph) {
    setObjectName(objectName);
    setAutoRaise(true);
    setFixedSize(21, 21);
    setIconSize(QSize(16, 16));
    setFocusPolicy(Qt::TabFocus);
    setAccessibleName(accessibleName);
    setToolTip(accessibleName);
    setIcon(glyphIcon(glyph));
}

void TButtonFlat::setGlyph(Glyph glyph) {
    glyph_ = glyph;
    setIcon(glyphIcon(glyph));
}

Glyph TButtonFlat::glyph() const { return glyph_; }

TBtnPesquisa::TBtnPesquisa(const QString& objectName, QWidget* parent, const QString& accessibleName)
    : TButtonFlat(objectName, Glyph::Search, accessibleName, parent) {}

}  // namespace erp::framework
