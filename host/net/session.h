#pragma once
// The operator's session with the application server: login to /auth/login, the bearer token that
// every call carries, logout.

#include <QDateTime>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <stdexcept>

class QNetworkAccessManager;
class QNetworkReply;
class QObject;
class QSslError;

namespace erp::net {

// A login that did not succeed; what() is the Portuguese text for the operator (UTF-8).
class LoginError : public std::runtime_error {
public:
    LoginError(const QString& message, bool rejected);
    bool rejected() const { return rejected_; }  // the server refused the operator or password
private:
    bool rejected_;
};

class Session {
public:
    Session();
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // PEM certificates trusted besides the system's for an https server (empty: none).
    void setCaFile(const QString& file) { caFile_ = file; }

    // Throws LoginError; a successful login replaces any earlier session. Waits for the answer in a nested
    // event loop that takes no input (for runs without a window: reports from the command line).
    void login(const QUrl& serverUrl, const QString& operatorCode, const QString& password, int timeoutMs);
    // The end of a login begun with beginLogin: null once the session exists, else why it does not. It must
    // not throw.
    using LoginDone = std::function<void(const LoginError* failure)>;
    // Begins a login and returns at once; the server's check of the password runs while the event loop goes
    // on. `done` runs from the event loop once the answer is in (at once, before this returns, when the
    // request cannot be made). A login begun replaces one still waiting, whose `done` never runs.
    void beginLogin(const QUrl& serverUrl, const QString& operatorCode, const QString& password, int timeoutMs,
                    LoginDone done);
    bool loggingIn() const { return pending_ != nullptr; }
    void cancelLogin();  // forgets a login still waiting for its answer (its `done` never runs)
    // Ends the session on the server (best effort) and forgets the token.
    void logout(int timeoutMs);

    bool loggedIn() const { return !token_.isEmpty(); }
    QString token() const { return token_; }
    QString operatorCode() const { return operator_; }
    QDateTime expiresAt() const { return expiresAt_; }
    QUrl serverUrl() const { return url_; }

private:
    struct Request;
    Request prepare(const QUrl& serverUrl, const QString& operatorCode, const QString& password);
    void accept(const Request& request, const std::string& body, int status);
    void answerLogin(QNetworkReply& reply, const Request& request, int silentMs, const QList<QSslError>& tlsErrors,
                     const LoginDone& done);

    std::unique_ptr<QNetworkAccessManager> manager_;
    QNetworkReply* pending_ = nullptr;  // a login begun and not answered yet
    QObject* pendingIdle_ = nullptr;    // its idle timer, the context of its connections
    QUrl url_;
    QString token_, operator_, caFile_;
    QDateTime expiresAt_;
};

// Empty when the URL can be a server's address (http or https, a host, no user or password);
// else the operator's text.
QString checkServerUrl(const QUrl& url);
// The same check on an address as the operator typed it; the text quotes it as typed (a text that is no
// URL at all has nothing else to show).
QString checkServerUrl(const QString& typed);
// "host:port" of a server URL, as the operator's texts name it.
QString serverLabel(const QUrl& url);
// The URL with its path set to `path` ("/auth/login").
QUrl endpoint(const QUrl& serverUrl, const QString& path);

}  // namespace erp::net
