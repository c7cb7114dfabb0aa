#pragma once
// The operator's login: operator code and password, tried against the server; a refusal or an
// unreachable server is shown in the dialog and the operator tries again.

#include <QDialog>

#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace erp::app {

class LoginDialog : public QDialog {
    Q_OBJECT
public:
    // `attempt` logs in or throws erp::net::LoginError; `server` is shown so the operator knows where.
    using Attempt = std::function<void(const QString& operatorCode, const QString& password)>;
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

private:
    void tryLogin();

    Attempt attempt_;
    QLineEdit* operator_;
    QLineEdit* password_;
    QLabel* server_;
    QLabel* error_;
    QPushButton* login_;
    QPushButton* settings_;
    std::function<QString()> editSettings_;
};

}  // namespace erp::app
