#pragma once
// Flat picture buttons of the screens.

#include "host/framework/glyphs.h"

#include <QKeySequence>
#include <QToolButton>

namespace erp::framework {

// A flat button that shows only a picture (21 x 21 unless resized). Every one needs an accessible name:
// the constructor takes it (Portuguese, the button's purpose) and also uses it as the tooltip.
class TButtonFlat : public QToolButton {
    Q_OBJECT
public:
    TButtonFlat(const QString& objectName, Glyph glyph, const QString& accessibleName, QWidget* parent = nullptr);
    void setGlyph(Glyph glyph);
    Glyph glyph() const;
    // Clicks the button when `key` is pressed anywhere inside `scope` (while the button is enabled); the
    // key is named in the tooltip, when the button has one, and in the accessible description.
    void setKey(const QKeySequence& key, QWidget* scope);

private:
    Glyph glyph_;
};

// The search button: a flat button with the two-state search picture (normal and disabled) and the
// names of the code and name fields of the list it searches.
class TBtnPesquisa : public TButtonFlat {
    Q_OBJECT
public:
    explicit TBtnPesquisa(const QString& objectName, QWidget* parent = nullptr,
                          const QString& accessibleName = QStringLiteral("Pesquisar"));
    QString FieldCodigo;
    QString FieldNome;
};

}  // namespace erp::framework
