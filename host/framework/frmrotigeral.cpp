/*
 * Lays out a dialog with a group box on the left and a narrow side panel on the right, holding the
 * confirm and cancel buttons above the screen code. Each button's click reaches its handler, which
 * records a result and then closes the dialog. The group box gets no contents here.
 */
#include "host/framework/frmrotigeral.h"

#include "host/framework/buttons.h"
#include "host/framework/dispatch.h"
#include "host/framework/messages.h"

#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace erp::framework {

// Every widget is given its parent as it is made, so Qt deletes them with the dialog. panMenu must
// exist before panBotoes and lblCodTela, and panBotoes before the two buttons.
TfrmRotiGeral::TfrmRotiGeral(const QString& objectName, QWidget* parent)
    : TDialogScreen(objectName, parent),
      grbDadosRel(new QGroupBox(this)),
      panMenu(new QFrame(this)),
      panBotoes(new QFrame(panMenu)),
      sbtConfirma(
          new TButtonFlat(QStringLiteral("sbtConfirma"), Glyph::Confirm, QStringLiteral("Confirmar"), panBotoes)),
      sbtCancel(new TButtonFlat(QStringLiteral("sbtCancel"), Glyph::Cancel, QStringLiteral("Cancelar"), panBotoes)),
      lblCodTela(new QLabel(panMenu)),
      msgPadrao(new TMessages(this)) {
    grbDadosRel->setObjectName(QStringLiteral("grbDadosRel"));
    panMenu->setObjectName(QStringLiteral("panMenu"));
    panBotoes->setObjectName(QStringLiteral("panBotoes"));
    lblCodTela->setObjectName(QStringLiteral("lblCodTela"));
    QFont codeFont = lblCodTela->font();  // small, so that an eight-letter screen code fits the side panel
    codeFont.setPointSize(7);
    lblCodTela->setFont(codeFont);
    panMenu->setFrameShape(QFrame::StyledPanel);
    panMenu->setMinimumWidth(55);  // wider when the screen code needs it

    for (TButtonFlat* button : {sbtConfirma, sbtCancel}) {
        button->setFixedSize(36, 36);
        button->setIconSize(QSize(24, 24));
    }
    // Drawn again at 24 to match the icon size set above.
    sbtConfirma->setIcon(glyphIcon(Glyph::Confirm, 24));
    sbtCancel->setIcon(glyphIcon(Glyph::Cancel, 24));
    auto* buttons = new QVBoxLayout(panBotoes);
    buttons->setContentsMargins(8, 4, 0, 4);
    buttons->setSpacing(4);
    buttons->addWidget(sbtConfirma);
    buttons->addWidget(sbtCancel);
    auto* side = new QVBoxLayout(panMenu);
    side->setContentsMargins(0, 0, 0, 2);
    side->addWidget(panBotoes);
    // Takes up the spare height, which keeps the buttons at the top and the screen code at the
    // bottom.
    side->addStretch();
    side->addWidget(lblCodTela, 0, Qt::AlignHCenter);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Only the group box stretches: extra width goes to it, not to the side panel.
    layout->addWidget(grbDadosRel, 1);
    layout->addWidget(panMenu);

    on(sbtConfirma, &QToolButton::clicked, this, [this] { sbtConfirmaClick(); });
    on(sbtCancel, &QToolButton::clicked, this, [this] { sbtCancelClick(); });
}

TfrmRotiGeral::~TfrmRotiGeral() = default;

void TfrmRotiGeral::sbtConfirmaClick() {
    // Set before Close(), so that code run by the closing already finds the result. Nothing
    // entered is checked here.
    setResult(QDialog::Accepted);
    Close();
}

void TfrmRotiGeral::sbtCancelClick() {
    setResult(QDialog::Rejected);
    Close();
}

}  // namespace erp::framework
