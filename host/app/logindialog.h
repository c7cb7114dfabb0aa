#pragma once
// The operator's login: operator code and password, tried against the server while the dialog goes on
// painting; a refusal or an unreachable server is shown in the dialog and the operator tries again.

#include <QDialog>

#include <functional>

namespace erp::net {
class LoginError;
}

class QLabel;
class QLineEdit;
class QPushButton;

namespace erp::app {

class LoginDialog : public QDialog {
    Q_OBJECT
public:
    // `attempt` begins a login and returns; it calls `done` once (later, or at once), with null when the session
    // exists, else the failure. `server` is shown so the operator knows where.
    using Done = std::function<void(const erp::net::LoginError* failure)>;
    using Attempt = std::function<void(const QString& operatorCode, const QString& password, Done done)>;
    LoginDialog(Attempt attempt, const QString& server, const QString& operatorCode, QWidget* parent = nullptr);

    // Adds a "Configurações…" button that runs `edit` and then shows the server it returns.
    void setSettingsEditor(std::function<QString()> edit);

    QString operatorCode() const;
    QString errorText() const;
    void setErrorText(const QString& text);  // shown above the buttons until the next attempt

    QLineEdit* operatorEdit() const { return operator_; }
    QLineEdit* passwordEdit() const { return password_; }
    QPushButton* loginButton() const { return login_; }
    QPushButton* settingsButton() const { return settings_; }
    QString serverText() const;
    bool waiting() const { return waiting_; }  // a login was tried and its answer has not come

    void reject() override;  // Cancelar or Esc: also while a login waits (its answer is then ignored)

private:
    void tryLogin();
    void finishLogin(const erp::net::LoginError* failure);
    void setWaiting(bool waiting);

    Attempt attempt_;
    QLineEdit* operator_;
    QLineEdit* password_;
    QLabel* server_;
    QLabel* error_;
    QPushButton* login_;
    QPushButton* settings_;
    std::function<QString()> editSettings_;
    bool waiting_ = false;
    unsigned attempts_ = 0;  // tries so far: an answer to an earlier one, or after Cancelar, is ignored
};

}  // namespace erp::app
