/*
 * Opens, holds and ends one bearer-token session, with a blocking login and an event-driven one
 * that share the same two steps. prepare() checks the input and builds the POST, and accept()
 * turns the HTTP status and JSON body into either the session fields or a LoginError. Both logins
 * start with cancelLogin(), so at most one request is waiting; pending_ and its idle timer are set
 * and cleared together. logout() reuses the network manager that the login's prepare() created,
 * which is why it first asks loggedIn().
 */
#include "host/net/session.h"

#include "host/net/httptransport.h"
#include "host/net/netconnection.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslError>
#include <QTimer>

#include <simdjson.h>

#include <utility>

namespace erp::net {

LoginError::LoginError(const QString& message, bool rejected)
    : std::runtime_error(message.toStdString()), rejected_(rejected) {}

namespace {
// Gives an empty text when the address is acceptable. `shown` is used only in the message, so each
// overload decides how the address is quoted.
QString checkServerUrl(const QUrl& url, const QString& shown) {
    if (!url.isValid() || url.host().isEmpty() ||
        (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")))
        return QStringLiteral(
                   "Endereço do servidor inválido: \"%1\" (use http://servidor:porta ou https://servidor:porta).")
            .arg(shown);
    if (!url.userInfo().isEmpty())
        return QStringLiteral("O endereço do servidor não pode conter usuário ou senha.");
    return {};
}
}  // namespace

QString checkServerUrl(const QUrl& url) {
    return checkServerUrl(url, url.toString());
}

QString checkServerUrl(const QString& typed) {
    // Blanks around a pasted address are dropped before parsing, and the message quotes the same
    // trimmed text.
    return checkServerUrl(QUrl(typed.trimmed()), typed.trimmed());
}

QString serverLabel(const QUrl& url) {
    const int fallback = url.scheme() == QLatin1String("https") ? 443 : 80;
    return QStringLiteral("%1:%2").arg(url.host()).arg(url.port(fallback));
}

QUrl endpoint(const QUrl& serverUrl, const QString& path) {
    QUrl url = serverUrl;
    url.setPath(path);
    url.setQuery(QString());
    url.setFragment(QString());
    return url;
}

Session::Session() = default;

Session::~Session() {
    // The finished handler of a waiting login captures `this`, so it must be disconnected before
    // the members go.
    cancelLogin();
}

// A login request as it goes to the server, and what its answer is read against.
struct Session::Request {
    QNetworkRequest http;
    QByteArray body;
    QUrl url;
    QString code;    // the operator code, trimmed
    QString server;  // "host:port", as the texts name it
};

// Every failure leaves here as a LoginError, the one type that beginLogin() catches. The checks
// come before the network manager is created, so refused input costs nothing.
Session::Request Session::prepare(const QUrl& serverUrl, const QString& operatorCode, const QString& password) {
    if (const QString fault = checkServerUrl(serverUrl); !fault.isEmpty())
        throw LoginError(fault, false);
    // A blank operator counts as rejected, like a refused password, although no request is sent.
    if (operatorCode.trimmed().isEmpty())
        throw LoginError(QStringLiteral("Informe o operador."), true);
    if (!manager_)
        manager_ = std::make_unique<QNetworkAccessManager>();
    Request request{{}, {}, serverUrl, operatorCode.trimmed(), serverLabel(serverUrl)};
    std::string payload = "{\"operator\":";
    appendJsonString(payload, request.code.toStdString());
    payload += ",\"password\":";
    // The password goes as typed, spaces included; only the operator code is trimmed.
    appendJsonString(payload, password.toStdString());
    payload += '}';
    request.body = QByteArray(payload.data(), static_cast<qsizetype>(payload.size()));
    try {
        request.http = detail::jsonRequest(endpoint(serverUrl, QStringLiteral("/auth/login")), caFile_);
    } catch (const std::runtime_error& error) {
        // Trouble in building the request is not the operator's doing, hence `rejected` is false.
        throw LoginError(QString::fromUtf8(error.what()), false);
    }
    return request;
}

// The server's answer to `request`: the session it opened, or a LoginError.
void Session::accept(const Request& request, const std::string& body, int status) {
    // Only these two statuses blame the operator or password. The server's own message is
    // preferred, with a fixed text when the body has none.
    if (status == 401 || status == 403) {
        const QString why = detail::errorMessageOf(body);
        throw LoginError(why.isEmpty() ? QStringLiteral("Operador ou senha inválidos.") : why, true);
    }
    if (status != 200) {
        QString why = detail::errorMessageOf(body);
        if (why.isEmpty())
            why = QStringLiteral("HTTP %1").arg(status);
        throw LoginError(QStringLiteral("O servidor %1 recusou a entrada: %2.").arg(request.server, why), false);
    }
    // The string views point into the parser's memory or into `typed`, so both must live until the
    // QString copies below are made. The fields are written only after the token has been found
    // and is not empty; an unusable answer therefore leaves an earlier session as it was.
    try {
        simdjson::dom::parser parser;
        simdjson::dom::element root = parser.parse(body.data(), body.size(), true).value();
        const std::string_view token = root["token"].get_string().value();
        const std::string typed = request.code.toStdString();
        std::string_view who, expires;
        if (root["operator"].get(who) != simdjson::SUCCESS)
            who = typed;  // not the usual answer; keep the code typed
        if (root["expiresAt"].get(expires) != simdjson::SUCCESS)
            expires = {};
        // A blank token would make loggedIn() false after a "successful" login, so it takes the
        // same exit as malformed JSON.
        if (token.empty())
            throw simdjson::simdjson_error(simdjson::INCORRECT_TYPE);
        token_ = QString::fromUtf8(token.data(), static_cast<qsizetype>(token.size()));
        operator_ = QString::fromUtf8(who.data(), static_cast<qsizetype>(who.size()));
        // A missing expiry does not fail the login: the empty text parses to an invalid QDateTime.
        expiresAt_ = QDateTime::fromString(QString::fromUtf8(expires.data(), static_cast<qsizetype>(expires.size())),
                                           Qt::ISODate);
        url_ = request.url;
    } catch (const simdjson::simdjson_error&) {
        throw LoginError(QStringLiteral("Resposta inválida do servidor %1 à entrada do operador.").arg(request.server),
                         false);
    }
}

void Session::login(const QUrl& serverUrl, const QString& operatorCode, const QString& password, int timeoutMs) {
    cancelLogin();
    const Request request = prepare(serverUrl, operatorCode, password);
    const detail::HttpAnswer answer =
        detail::exchange(*manager_, request.http, &request.body, timeoutMs, request.server);
    if (!answer.reached)
        throw LoginError(answer.error, false);
    accept(request, answer.body, answer.status);
}

void Session::beginLogin(const QUrl& serverUrl, const QString& operatorCode, const QString& password, int timeoutMs,
                         LoginDone done) {
    cancelLogin();
    std::shared_ptr<const Request> request;
    try {
        // Shared because the finished handler still needs the code, URL and server label after
        // this function has returned.
        request = std::make_shared<const Request>(prepare(serverUrl, operatorCode, password));
    } catch (const LoginError& error) {
        done(&error);
        return;
    }
    QNetworkReply* reply = manager_->post(request->http, request->body);
    pending_ = reply;
    // The timer is the context of every connection below: cancelLogin deletes it first, and none runs after.
    auto* idle = new QTimer(reply);
    pendingIdle_ = idle;
    idle->setSingleShot(true);
    idle->setInterval(timeoutMs);
    // Both values are shared between handlers that run at different times: one signal fills them
    // and the finished handler reads them.
    auto tlsErrors = std::make_shared<QList<QSslError>>();
    auto timedOut = std::make_shared<bool>(false);
    QObject::connect(reply, &QNetworkReply::sslErrors, idle,
                     [tlsErrors](const QList<QSslError>& errors) { *tlsErrors = errors; });
    // Restarting on progress in either direction makes the timeout a limit on silence, not on the
    // whole exchange: with 30000 ms, an answer arriving in pieces every 20 seconds does not time
    // out.
    QObject::connect(reply, &QNetworkReply::uploadProgress, idle, qOverload<>(&QTimer::start));
    QObject::connect(reply, &QNetworkReply::downloadProgress, idle, qOverload<>(&QTimer::start));
    // The flag is set before abort(), because abort() emits finished and that handler reads the
    // flag to tell a timeout from a network failure.
    QObject::connect(idle, &QTimer::timeout, reply, [reply, timedOut] {
        *timedOut = true;
        reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::finished, idle,
                     [this, reply, request, timeoutMs, tlsErrors, timedOut, done] {
                         // Cleared before `done` is called, so that the callback sees loggingIn()
                         // as false and may begin another login without cancelLogin() touching
                         // this reply.
                         pending_ = nullptr;
                         pendingIdle_ = nullptr;
                         // The reply is still emitting its signal and is read just below, so its
                         // deletion has to wait for the event loop.
                         reply->deleteLater();
                         answerLogin(*reply, *request, *timedOut ? timeoutMs : 0, *tlsErrors, done);
                     });
    idle->start();
}

// The end of a login begun: `silentMs` non-zero when it timed out after that long without a sign of life.
void Session::answerLogin(QNetworkReply& reply, const Request& request, int silentMs, const QList<QSslError>& tlsErrors,
                          const LoginDone& done) {
    // Silence is tested first, since a request aborted by the timer would otherwise be described
    // as an ordinary connection failure. Each path calls `done` exactly once.
    QString failure;
    if (silentMs) {
        failure = detail::silenceText(request.server, silentMs);
    } else if (!detail::reachedServer(reply)) {
        failure = detail::unreachedText(reply, tlsErrors, request.server);
    } else {
        const QByteArray body = reply.readAll();
        try {
            accept(request, std::string(body.constData(), static_cast<std::size_t>(body.size())),
                   reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt());
        } catch (const LoginError& error) {
            done(&error);
            return;
        }
        done(nullptr);
        return;
    }
    const LoginError error(failure, false);
    done(&error);
}

void Session::cancelLogin() {
    // pending_ is emptied before anything else happens, so a second call finds nothing to cancel.
    // The timer must go before abort(), or the finished signal would still reach the handler and
    // run `done`.
    QNetworkReply* reply = std::exchange(pending_, nullptr);
    if (!reply)
        return;
    delete std::exchange(pendingIdle_, nullptr);  // its connections go with it
    reply->abort();
    reply->deleteLater();
}

void Session::logout(int timeoutMs) {
    if (!loggedIn())
        return;
    // The outcome of the exchange is ignored: the token is forgotten below even when the server
    // was not reached. url_ is kept, so serverUrl() still names the last server.
    try {
        QNetworkRequest request = detail::jsonRequest(endpoint(url_, QStringLiteral("/auth/logout")), caFile_);
        request.setRawHeader("Authorization", "Bearer " + token_.toUtf8());
        const QByteArray empty("{}");
        detail::exchange(*manager_, request, &empty, timeoutMs, serverLabel(url_));
    } catch (const std::runtime_error&) {
        // The certificates cannot be read any more: the server ends the session at its expiry.
    }
    token_.clear();
    operator_.clear();
    expiresAt_ = {};
}

}  // namespace erp::net
