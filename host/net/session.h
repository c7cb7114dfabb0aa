#pragma once
// The operator's session with the application server: login to /auth/login, the bearer token that
// every call carries, logout.

#include <QDateTime>
#include <QString>
#include <QUrl>

#include <memory>
#include <stdexcept>

class QNetworkAccessManager;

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

    // Throws LoginError; a successful login replaces any earlier session.
    void login(const QUrl& serverUrl, const QString& operatorCode, const QString& password, int timeoutMs);
    // Ends the session on the server (best effort) and forgets the token.
    void logout(int timeoutMs);

    bool loggedIn() const { return !token_.isEmpty(); }
    QString token() const { return token_; }
    QString operatorCode() const { return operator_; }
    QDateTime expiresAt() const { return expiresAt_; }
    QUrl serverUrl() const { return url_; }

private:
    std::unique_ptr<QNetworkAccessManager> manager_;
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
