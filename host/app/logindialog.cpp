/*
 * Collects the operator's code and password and runs one login at a time through the callback its
 * owner supplied. tryLogin() locks the fields, numbers the try and starts it; the answer reaches
 * finishLogin(), which closes the dialog or shows the reason and unlocks it for another try. The
 * counter attempts_ ties an answer to its try, so one that comes after a cancel has no effect.
 */
#include "host/app/logindialog.h"

#include "host/net/session.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace erp::app {

LoginDialog::LoginDialog(Attempt attempt, const QString& server, const QString& operatorCode, QWidget* parent)
    : QDialog(parent), attempt_(std::move(attempt)) {
    setWindowTitle(QStringLiteral("Entrar"));
    operator_ = new QLineEdit(operatorCode, this);
    operator_->setAccessibleName(QStringLiteral("Operador"));
    operator_->setMaxLength(32);
    password_ = new QLineEdit(this);
    password_->setAccessibleName(QStringLiteral("Senha"));
    password_->setEchoMode(QLineEdit::Password);
    error_ = new QLabel(this);
    error_->setObjectName(QStringLiteral("lblErro"));
    error_->setWordWrap(true);
    error_->setStyleSheet(QStringLiteral("color: #b00020"));
    error_->setAccessibleName(QStringLiteral("Mensagem de erro"));
    error_->hide();

    auto* form = new QFormLayout;
    server_ = new QLabel(server, this);
    server_->setAccessibleName(QStringLiteral("Servidor"));
    form->addRow(QStringLiteral("Servidor:"), server_);
    form->addRow(QStringLiteral("&Operador:"), operator_);
    form->addRow(QStringLiteral("&Senha:"), password_);
    auto* buttons = new QDialogButtonBox(this);
    login_ = buttons->addButton(QStringLiteral("&Entrar"), QDialogButtonBox::AcceptRole);
    login_->setDefault(true);
    buttons->addButton(QStringLiteral("&Cancelar"), QDialogButtonBox::RejectRole);
    // ResetRole neither accepts nor rejects, so a click leaves the dialog open. The button stays
    // hidden until setSettingsEditor() supplies an editor.
    settings_ = buttons->addButton(QStringLiteral("Con&figurações…"), QDialogButtonBox::ResetRole);
    settings_->hide();
    connect(settings_, &QPushButton::clicked, this, [this] {
        if (editSettings_)
            server_->setText(editSettings_());
    });
    // Goes to tryLogin(), not accept(): the dialog closes as accepted only once a login has
    // succeeded.
    connect(buttons, &QDialogButtonBox::accepted, this, &LoginDialog::tryLogin);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(error_);
    layout->addWidget(buttons);
    (operatorCode.isEmpty() ? operator_ : password_)->setFocus();
}

void LoginDialog::setSettingsEditor(std::function<QString()> edit) {
    editSettings_ = std::move(edit);
    // An empty function hides the button again.
    settings_->setVisible(static_cast<bool>(editSettings_));
}

QString LoginDialog::serverText() const {
    return server_->text();
}

QString LoginDialog::operatorCode() const {
    return operator_->text().trimmed();
}

QString LoginDialog::errorText() const {
    // Asks whether the label would show with the dialog, so a text set before the dialog is opened
    // counts too.
    return error_->isVisibleTo(this) ? error_->text() : QString();
}

void LoginDialog::setErrorText(const QString& text) {
    error_->setText(text);
    error_->show();
    // A wrapped message takes more lines than the dialog was sized for: grow, rather than squash the fields.
    layout()->activate();
    // Measured after the label is shown and the layout renewed, so its wrapped lines count. The
    // dialog only grows: 220 high with 260 needed becomes 260, while 300 stays.
    const int needed = layout()->totalHeightForWidth(width());
    if (height() < needed)
        resize(width(), needed);
}

void LoginDialog::setWaiting(bool waiting) {
    waiting_ = waiting;
    // Read-only rather than disabled, so the field keeps the focus and Cancelar remains usable
    // during the wait.
    operator_->setReadOnly(waiting);
    password_->setReadOnly(waiting);
    login_->setEnabled(!waiting);
    login_->setText(waiting ? QStringLiteral("Entrando…") : QStringLiteral("&Entrar"));
    settings_->setEnabled(!waiting);
}

void LoginDialog::tryLogin() {
    if (waiting_)
        return;
    if (operatorCode().isEmpty()) {
        setErrorText(QStringLiteral("Informe o operador."));
        operator_->setFocus();
        return;
    }
    error_->hide();
    // Must come before attempt_, which may answer at once: finishLogin() would unlock the fields
    // and a later lock would leave them shut.
    setWaiting(true);
    const unsigned attempt = ++attempts_;
    // The answer may come after the dialog is destroyed; the guarded pointer is then null.
    const QPointer<LoginDialog> self(this);
    attempt_(operatorCode(), password_->text(), [self, attempt](const erp::net::LoginError* failure) {
        // If try 1 is waiting and the operator cancels, attempts_ becomes 2 and the answer
        // carrying 1 is dropped.
        if (self && self->attempts_ == attempt)
            self->finishLogin(failure);
    });
}

void LoginDialog::finishLogin(const erp::net::LoginError* failure) {
    setWaiting(false);
    if (!failure) {
        accept();
        return;
    }
    // The text is copied here, as the failure object may live only for this call.
    setErrorText(QString::fromUtf8(failure->what()));
    password_->clear();
    password_->setFocus();
}

void LoginDialog::reject() {
    // Harmless with no login waiting, since tryLogin() takes a fresh number.
    ++attempts_;  // an answer still to come is no longer awaited
    setWaiting(false);
    QDialog::reject();
}

}  // namespace erp::app
