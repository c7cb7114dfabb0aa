#pragma once
// The wire protocol over HTTP: POST /rpc/<ServerName> with a JSON-RPC 2.0 request, keep-alive and gzip,
// HTTPS when asked; the session token as a bearer token.

#include "host/net/netconnection.h"
#include "host/net/replydecoder.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <string>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;
class QSslError;

namespace erp::net {

struct HttpOptions {
    bool tls = false;                // https instead of http
    std::function<QString()> token;  // the session token, read at each call; empty: none sent
    int timeoutMs = 30000;           // for calls whose connection sets none
    QString caFile;                  // PEM certificates trusted besides the system's (a company CA)
    bool columns = true;             // ask for the answer in columns (protocol/columns.h) where it is decoded as it comes
};

std::unique_ptr<Transport> makeHttpTransport(HttpOptions options);

namespace detail {

// What one HTTP exchange came to. `reached` false: no HTTP answer; `error` tells why, for the operator.
struct HttpAnswer {
    bool reached = false;
    bool cancelled = false;
    int status = 0;
    std::string body;
    QString error;
};

// Whether a call that asks for the answer in columns offers gzip to the server at `host` (a host name or an IP
// address): over a network it does, as every other call; to this machine (localhost, 127.0.0.0/8, ::1) it does not.
bool offersGzipForColumns(const QString& host);

// Runs one request (POST when `body` is given, else GET) in a nested event loop that takes no input
// and refuses close requests. The timeout counts from the last sign of life of the exchange. `server`
// names the server in the texts ("host:port"). With a `decoder`, the body goes to it as it arrives
// (and is not kept in the answer); with `cancellable`, cancelRunningCall aborts the request.
HttpAnswer exchange(QNetworkAccessManager& manager, QNetworkRequest request, const QByteArray* body, int timeoutMs,
                    const QString& server, ReplyDecoder* decoder = nullptr, bool cancellable = false);

// A finished reply that carries the server's HTTP answer (else no answer came: unreachedText says why).
bool reachedServer(const QNetworkReply& reply);
// "Não foi possível conectar ao servidor host:port: <why>." for a reply that came to no answer.
QString unreachedText(const QNetworkReply& reply, const QList<QSslError>& tlsErrors, const QString& server);
// The text of an exchange that had no sign of life from the server for `timeoutMs`.
QString silenceText(const QString& server, int timeoutMs);

// A JSON request; for https, `caFile` (when given) adds trusted certificates. Throws std::runtime_error
// when that file holds no readable certificate.
QNetworkRequest jsonRequest(const QUrl& url, const QString& caFile = {});

}  // namespace detail
}  // namespace erp::net
