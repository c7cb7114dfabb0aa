/*
 * Shows a small find box over another widget's corner and turns its keys and button into signals.
 * It neither searches nor closes by itself: the owner answers findRequested with setOutcome and
 * closeRequested with close. Event filters on the text and on the covered widget feed one handler,
 * and place recomputes the position whenever the bar opens, its outcome changes or the covered
 * widget moves.
 */
#include "host/framework/findbar.h"

#include <QAccessible>
#include <QApplication>
#include <QEvent>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>

namespace erp::framework {

TFindBar::TFindBar(const QString& objectName, QWidget* over, QWidget* parent)
    : QFrame(parent),
      lblLocalizar(new QLabel(QStringLiteral("Localizar"), this)),
      edtLocalizar(new QLineEdit(this)),
      btnFechar(new QToolButton(this)),
      lblResultado(new QLabel(this)),
      over_(over) {
    setObjectName(objectName);
    setAccessibleName(QStringLiteral("Localizar na busca"));
    setFrameStyle(QFrame::StyledPanel | QFrame::Raised);
    setAutoFillBackground(true);
    lblLocalizar->setObjectName(QStringLiteral("lblLocalizar"));
    lblLocalizar->setBuddy(edtLocalizar);
    edtLocalizar->setObjectName(QStringLiteral("edtLocalizar"));
    edtLocalizar->setAccessibleName(QStringLiteral("Localizar"));
    edtLocalizar->setAccessibleDescription(
        QStringLiteral("Número da nota, CPF/CNPJ, código do item ou número de RNF; Enter vai ao próximo"));
    edtLocalizar->setPlaceholderText(QStringLiteral("nota, CPF/CNPJ, item ou RNF"));
    edtLocalizar->setClearButtonEnabled(true);
    btnFechar->setObjectName(QStringLiteral("btnFecharLocalizar"));
    btnFechar->setText(QStringLiteral("×"));
    btnFechar->setAutoRaise(true);
    btnFechar->setAccessibleName(QStringLiteral("Fechar a localização"));
    btnFechar->setToolTip(QStringLiteral("Fechar (Esc)"));
    btnFechar->setFocusPolicy(Qt::NoFocus);  // Esc closes from the text
    lblResultado->setObjectName(QStringLiteral("lblResultado"));
    lblResultado->setAccessibleName(QStringLiteral("Resultado da localização"));
    lblResultado->setWordWrap(true);
    lblResultado->hide();  // until there is an outcome to tell

    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(6, 4, 4, 4);
    grid->setHorizontalSpacing(4);
    grid->setVerticalSpacing(2);
    grid->addWidget(lblLocalizar, 0, 0);
    grid->addWidget(edtLocalizar, 0, 1);
    grid->addWidget(btnFechar, 0, 2);
    grid->addWidget(lblResultado, 1, 0, 1, 3);
    // With the width fixed, a long outcome wraps and adjustSize makes the bar grow in height only.
    setFixedWidth(300);

    edtLocalizar->installEventFilter(this);
    over_->installEventFilter(this);  // follows the area it covers as the screen is resized
    connect(edtLocalizar, &QLineEdit::returnPressed, this, [this] { emit findRequested(edtLocalizar->text()); });
    connect(btnFechar, &QToolButton::clicked, this, &TFindBar::closeRequested);
    // An explicit hide keeps the bar from appearing along with its parent when the screen is first
    // shown.
    hide();
}

void TFindBar::open() {
    // Needed at each opening, because moves and resizes of the covered widget are ignored while
    // the bar is hidden.
    place();
    show();
    raise();
    edtLocalizar->setFocus(Qt::ShortcutFocusReason);
    edtLocalizar->selectAll();
}

void TFindBar::close(QWidget* next) {
    // Read before hide, which takes the focus away from the text. Focus that was already elsewhere
    // is left there.
    const bool hadFocus = isAncestorOf(QApplication::focusWidget());
    hide();
    if (next && hadFocus)
        next->setFocus(Qt::OtherFocusReason);
}

void TFindBar::setOutcome(const QString& text) {
    lblResultado->setText(text);
    // An empty text removes the outcome line, and the bar shrinks back to one row.
    lblResultado->setVisible(!text.isEmpty());
    adjustSize();
    place();
    // Replaces the constructor's hint on what can be typed, so the focused field itself carries
    // the outcome.
    edtLocalizar->setAccessibleDescription(text);
    QAccessibleEvent changed(lblResultado, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&changed);
}

QString TFindBar::text() const {
    return edtLocalizar->text();
}

void TFindBar::place() {
    if (!parentWidget())
        return;
    adjustSize();
    // mapTo requires the parent to be an ancestor of the covered widget.
    const QPoint corner = over_->mapTo(parentWidget(), QPoint(over_->width(), 0));
    // Keeps 2 pixels from the corner: with the corner at (800, 40) and a width of 300 the bar goes
    // to (498, 42). With the corner at x 250 the result would be -52, so it is held at 0.
    move(std::max(0, corner.x() - width() - 2), corner.y() + 2);
}

bool TFindBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == edtLocalizar && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        emit closeRequested();
        // Consumes the key, so Escape does not travel on to an enclosing dialog and close that as
        // well.
        return true;
    }
    // Only observed: the event still reaches the covered widget through the base call below.
    if (watched == over_ && (event->type() == QEvent::Resize || event->type() == QEvent::Move) && isVisible())
        place();
    return QFrame::eventFilter(watched, event);
}

}  // namespace erp::framework
