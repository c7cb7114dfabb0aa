#include "host/net/session.h"

#include "host/net/httptransport.h"
#include "host/net/netconnection.h"

#include <QNetworkAccessManager>
#include <QNetworkRequest>

#include <simdjson.h>

namespace erp::net {

LoginError::LoginError(const QString& message, bool rejected)
    : std::runtime_error(message.toStdString()), rejected_(rejected) {}

namespace {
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
Session::~Session() = default;

void Session::login(const QUrl& serverUrl, const QString& operatorCode, const QString& password, int timeoutMs) {
    if (const QString fault = checkServerUrl(serverUrl); !fault.isEmpty())
        throw LoginError(fault, false);
    if (operatorCode.trimmed().isEmpty())
        throw LoginError(QStringLiteral("Informe o operador."), true);
    const QString server = serverLabel(serverUrl);
    if (!manager_)
        manager_ = std::make_unique<QNetworkAccessManager>();

    std::string payload = "{\"operator\":";
    appendJsonString(payload, operatorCode.trimmed().toStdString());
    payload += ",\"password\":";
    appendJsonString(payload, password.toStdString());
    payload += '}';
    const QByteArray bytes(payload.data(), static_cast<qsizetype>(payload.size()));
    QNetworkRequest request;
    try {
        request = detail::jsonRequest(endpoint(serverUrl, QStringLiteral("/auth/login")), caFile_);
    } catch (const std::runtime_error& error) {
        throw LoginError(QString::fromUtf8(error.what()), false);
    }
    const detail::HttpAnswer answer = detail::exchange(*manager_, request, &bytes, timeoutMs, server);
    if (!answer.reached)
        throw LoginError(answer.error, false);
    if (answer.status == 401 || answer.status == 403) {
        const QString why = detail::errorMessageOf(answer.body);
        throw LoginError(why.isEmpty() ? QStringLiteral("Operador ou senha inválidos.") : why, true);
    }
    if (answer.status != 200) {
        QString why = detail::errorMessageOf(answer.body);
        if (why.isEmpty())
            why = QStringLiteral("HTTP %1").arg(answer.status);
        throw LoginError(QStringLiteral("O servidor %1 recusou a entrada: %2.").arg(server, why), false);
    }
    try {
        simdjson::dom::parser parser;
        simdjson::dom::element root = parser.parse(answer.body.data(), answer.body.size(), true).value();
        const std::string_view token = root["token"].get_string().value();
        const std::string typed = operatorCode.trimmed().toStdString();
        std::string_view who, expires;
        if (root["operator"].get(who) != simdjson::SUCCESS)
            who = typed;  // not the usual answer; keep the code typed
        if (root["expiresAt"].get(expires) != simdjson::SUCCESS)
            expires = {};
        if (token.empty())
            throw simdjson::simdjson_error(simdjson::INCORRECT_TYPE);
        token_ = QString::fromUtf8(token.data(), static_cast<qsizetype>(token.size()));
        operator_ = QString::fromUtf8(who.data(), static_cast<qsizetype>(who.size()));
        expiresAt_ = QDateTime::fromString(QString::fromUtf8(expires.data(), static_cast<qsizetype>(expires.size())),
                                           Qt::ISODate);
        url_ = serverUrl;
    } catch (const simdjson::simdjson_error&) {
        throw LoginError(QStringLiteral("Resposta inválida do servidor %1 à entrada do operador.").arg(server), false);
    }
}

void Session::logout(int timeoutMs) {
    if (!loggedIn())
        return;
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
