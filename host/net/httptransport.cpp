/*
 * Carries JSON-RPC calls over HTTP and waits for each answer in a nested event loop, so the window
 * goes on painting. HttpTransport's open sets the server address, creates the network manager and
 * probes /health; it must come before call, which uses that manager. Both send through
 * detail::exchange, which blocks the operator's input, watches for silence and collects the body
 * or feeds it to a decoder as it arrives. Failures leave open as exceptions, while call turns them
 * into a Reply holding the error.
 */
#include "host/net/httptransport.h"

#include "host/net/callblocker.h"
#include "host/net/session.h"
#include "host/wire/wire.h"
#include "protocol/columns.h"

#include <QEventLoop>
#include <QHostAddress>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>
#include <QTimer>

#include <stdexcept>

namespace erp::net {

namespace rpc_code = erp::wire::rpc_code;

namespace detail {

namespace {

// Why the server's certificate was refused: its dates or its name first (they say what to renew or which
// address to use), else who signed it.
QString tlsReason(const QList<QSslError>& errors) {
    // Two passes make the ranking independent of the order in which the errors came: a list with
    // self-signed first and expired second still gives the expiry text.
    for (const QSslError& error : errors) {
        const QSslCertificate& certificate = error.certificate();
        switch (error.error()) {
            case QSslError::CertificateExpired:
                return QStringLiteral("o certificado do servidor expirou em %1")
                    .arg(certificate.expiryDate().toString(QStringLiteral("dd/MM/yyyy")));
            case QSslError::CertificateNotYetValid:
                return QStringLiteral("o certificado do servidor só vale a partir de %1")
                    .arg(certificate.effectiveDate().toString(QStringLiteral("dd/MM/yyyy")));
            case QSslError::HostNameMismatch: {
                QStringList names = certificate.subjectAlternativeNames().values();
                // The common name serves only a certificate that lists no alternative names.
                if (names.isEmpty())
                    names = certificate.subjectInfo(QSslCertificate::CommonName);
                return QStringLiteral("o certificado do servidor não vale para esse nome (vale para %1)")
                    .arg(names.join(QStringLiteral(", ")));
            }
            case QSslError::CertificateRevoked:
                return QStringLiteral("o certificado do servidor foi revogado");
            default:
                break;
        }
    }
    for (const QSslError& error : errors) {
        switch (error.error()) {
            case QSslError::SelfSignedCertificate:
            case QSslError::SelfSignedCertificateInChain:
            case QSslError::UnableToGetLocalIssuerCertificate:
            case QSslError::UnableToGetIssuerCertificate:
            case QSslError::UnableToVerifyFirstCertificate:
            case QSslError::CertificateUntrusted:
                return QStringLiteral("o certificado do servidor não é de uma autoridade confiável (a da empresa vai "
                                      "em caFile, na seção [server] das configurações)");
            default:
                break;
        }
    }
    // Without recorded errors there is only the general text; otherwise the first error's own
    // wording is added.
    return errors.isEmpty() ? QStringLiteral("falha na conexão segura (TLS)")
                            : QStringLiteral("falha na conexão segura (TLS): %1").arg(errors.first().errorString());
}

QString reason(QNetworkReply::NetworkError error, const QString& qtText, const QList<QSslError>& tlsErrors) {
    switch (error) {
        case QNetworkReply::ConnectionRefusedError:
            return QStringLiteral("conexão recusada");
        case QNetworkReply::HostNotFoundError:
            return QStringLiteral("servidor não encontrado");
        case QNetworkReply::RemoteHostClosedError:
            return QStringLiteral("o servidor fechou a conexão");
        case QNetworkReply::NetworkSessionFailedError:
        case QNetworkReply::TemporaryNetworkFailureError:
            return QStringLiteral("rede indisponível");
        case QNetworkReply::SslHandshakeFailedError:
            return tlsReason(tlsErrors);
        case QNetworkReply::ProxyConnectionRefusedError:
        case QNetworkReply::ProxyNotFoundError:
            return QStringLiteral("proxy inacessível");
        default:
            return QStringLiteral("erro de rede (%1)").arg(qtText);
    }
}

// Three significant digits with a decimal comma: 1500 ms gives "1,5" and 30000 ms gives "30".
QString seconds(int ms) {
    return QLocale(QLocale::Portuguese, QLocale::Brazil).toString(ms / 1000.0, 'g', 3);
}

}  // namespace

QNetworkRequest jsonRequest(const QUrl& url, const QString& caFile) {
    QNetworkRequest request(url);
    if (!caFile.isEmpty() && url.scheme() == QLatin1String("https")) {
        const QList<QSslCertificate> certificates = QSslCertificate::fromPath(caFile, QSsl::Pem);
        // Stopping here names the file at fault; going on would surface later as an untrusted
        // certificate, which hides the cause.
        if (certificates.isEmpty())
            throw std::runtime_error(
                QStringLiteral("Não foi possível ler certificados do arquivo %1.").arg(caFile).toStdString());
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        // Added to the default authorities, not put in their place, and set on this request alone.
        tls.addCaCertificates(certificates);
        request.setSslConfiguration(tls);
    }
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    // A redirect would carry the bearer token elsewhere: none is followed.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    return request;
}

// Sends one request, a POST if there is a body and a GET if not, and returns once it has ended,
// been cancelled, fallen silent or been interrupted. The outcomes are tested in that order of
// precedence after the loop, because an abort also leaves the reply finished with a network error
// and would look like a failed connection. With a decoder the received bytes go to it and not to
// answer.body.
HttpAnswer exchange(QNetworkAccessManager& manager, QNetworkRequest request, const QByteArray* body, int timeoutMs,
                    const QString& server, ReplyDecoder* decoder, bool cancellable) {
    CallBlocker blocker(cancellable);  // a login or logout waits like a call: no input, no close
    std::unique_ptr<QNetworkReply> reply(body ? manager.post(request, *body) : manager.get(request));
    HttpAnswer answer;
    QEventLoop loop;
    QTimer idle;
    idle.setSingleShot(true);
    idle.setInterval(timeoutMs);
    bool timedOut = false;
    std::int64_t received = 0;
    bool typed = false;
    // Takes whatever has arrived. The decoder learns the content type once, before its first
    // chunk, as it needs the format to read the bytes.
    const auto take = [&] {
        if (decoder && !std::exchange(typed, true))
            decoder->setContentType(reply->header(QNetworkRequest::ContentTypeHeader).toString());
        const QByteArray chunk = reply->readAll();
        received += chunk.size();
        if (decoder)
            decoder->push(chunk);
        else
            answer.body.append(chunk.constData(), static_cast<std::size_t>(chunk.size()));
        // Each arrival restarts the timer, so the limit is on silence and not on the whole call:
        // with 30 s, an answer that sends something every 20 s may last for minutes.
        idle.start();
    };
    const auto progress = [&](bool receiving) { reportProgress({received, decoder ? decoder->rows() : 0, receiving}); };
    QTimer ticks;  // the operator sees the answer arrive
    ticks.setInterval(100);
    QObject::connect(&ticks, &QTimer::timeout, &loop, [&] { progress(true); });
    QObject::connect(reply.get(), &QNetworkReply::readyRead, &loop, take);
    // A long upload counts as activity too, or a large request could time out before the server
    // has it all.
    QObject::connect(reply.get(), &QNetworkReply::uploadProgress, &idle, qOverload<>(&QTimer::start));
    // The abort finishes the reply, which ends the loop; the flag is what later tells this from a
    // network error.
    QObject::connect(&idle, &QTimer::timeout, &loop, [&] {
        timedOut = true;
        reply->abort();
    });
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // Kept because the reply's error code says no more than that the handshake failed. The errors
    // are recorded, not ignored, so the connection is still refused.
    QList<QSslError> tlsErrors;
    QObject::connect(reply.get(), &QNetworkReply::sslErrors, &loop,
                     [&tlsErrors](const QList<QSslError>& errors) { tlsErrors = errors; });
    std::unique_ptr<CancelHook> hook;
    if (cancellable)
        hook = std::make_unique<CancelHook>([&] {
            // Set before the abort, which can end the wait at once. The explicit quit covers a
            // reply that had already finished.
            answer.cancelled = true;
            if (!reply->isFinished())
                reply->abort();  // closes the connection: the server stops writing the answer
            loop.quit();
        });
    // A call the operator may cancel takes the window system's input while it waits, so that a click on the
    // cancel control and Esc reach it; the call blocker swallows the rest. Any other call leaves the input
    // waiting until it has ended, so that keys typed meanwhile are not lost.
    const auto input = cancellable ? QEventLoop::AllEvents : QEventLoop::ExcludeUserInputEvents;
    idle.start();
    ticks.start();
    // A reply that is already finished has nothing left to wait for.
    if (!reply->isFinished())
        loop.exec(input);
    ticks.stop();
    if (answer.cancelled) {
        if (decoder)
            decoder->stop();
        answer.error = RemoteResult::cancelled().errorMessage();
        return answer;
    }
    if (!reply->isFinished()) {  // the application is quitting under the call
        // The abort emits signals of its own; with the loop's handlers disconnected, none of them
        // runs for a call that is being given up.
        QObject::disconnect(reply.get(), nullptr, &loop, nullptr);
        reply->abort();
        if (decoder)
            decoder->stop();
        answer.error = QStringLiteral("A chamada ao servidor %1 foi interrompida.").arg(server);
        return answer;
    }
    if (timedOut) {
        if (decoder)
            decoder->stop();
        // Part of an answer may have arrived before the silence; it must not be taken for a whole
        // one.
        answer.body.clear();
        answer.error = silenceText(server, timeoutMs);
        return answer;
    }
    // Fetches what came after the last readyRead. For an empty body it still gives the decoder the
    // content type.
    take();
    if (reachedServer(*reply)) {
        answer.reached = true;
        answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (decoder) {
            // The last rows are decoded while the window goes on painting and the operator may still cancel.
            QEventLoop last;
            // The quit is queued because the decoder may report its end before last.exec has
            // started: a direct quit would then be lost and the loop would wait on.
            decoder->close([&last] { QMetaObject::invokeMethod(&last, &QEventLoop::quit, Qt::QueuedConnection); });
            QObject::connect(&ticks, &QTimer::timeout, &last, [&] { progress(false); });
            if (hook) {
                // Assigning without this reset would build the new hook first; the old one's
                // destructor would then restore its own predecessor and so uninstall the new hook.
                hook.reset();  // the hook of the receiving phase goes before the one of the last rows
                hook = std::make_unique<CancelHook>([&] {
                    answer.cancelled = true;
                    last.quit();
                });
            }
            progress(false);
            ticks.start();
            last.exec(input);
            ticks.stop();
            if (answer.cancelled) {
                decoder->stop();
                // The server did answer, but the rows are incomplete, so the caller must not read
                // them as a result.
                answer.reached = false;
                answer.error = RemoteResult::cancelled().errorMessage();
            }
        }
        return answer;
    }
    if (decoder)
        decoder->stop();
    answer.body.clear();
    answer.error = unreachedText(*reply, tlsErrors, server);
    return answer;
}

// An error status such as 401 or 500 counts as reached, since the server spoke and its body may
// explain why. A connection closed by the server does not, even after a status line, because the
// answer may be cut short.
bool reachedServer(const QNetworkReply& reply) {
    return reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid() &&
           reply.error() != QNetworkReply::RemoteHostClosedError;
}

QString unreachedText(const QNetworkReply& reply, const QList<QSslError>& tlsErrors, const QString& server) {
    return QStringLiteral("Não foi possível conectar ao servidor %1: %2.")
        .arg(server, reason(reply.error(), reply.errorString(), tlsErrors));
}

QString silenceText(const QString& server, int timeoutMs) {
    return QStringLiteral("O servidor %1 não respondeu em %2 s.").arg(server, seconds(timeoutMs));
}

// True for any host but "localhost", in any case of letters, and loopback addresses such as
// 127.0.0.1. Another host name does not parse as an address, so it is not loopback and gets
// compression.
bool offersGzipForColumns(const QString& host) {
    // The columns are dense already: from a server on this machine compressing them only costs both sides time.
    return host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0 && !QHostAddress(host).isLoopback();
}

}  // namespace detail

namespace {

// Serves one server at a time: open sets the address, label and manager that later calls rely on.
class HttpTransport final : public Transport {
public:
    explicit HttpTransport(HttpOptions options) : options_(std::move(options)) {}

    void open(const QString& host, int port) override {
        // Checked before any member changes, so a bad address leaves the earlier state as it was.
        // Ports run from 1 to 65535.
        if (host.trimmed().isEmpty() || port <= 0 || port > 65535)
            throw std::runtime_error(
                QStringLiteral("Endereço do servidor inválido: \"%1:%2\".").arg(host).arg(port).toStdString());
        base_.setScheme(options_.tls ? QStringLiteral("https") : QStringLiteral("http"));
        base_.setHost(host);
        base_.setPort(port);
        server_ = serverLabel(base_);
        manager_ = std::make_unique<QNetworkAccessManager>();
        const detail::HttpAnswer answer = detail::exchange(
            *manager_, detail::jsonRequest(endpoint(base_, QStringLiteral("/health")), options_.caFile), nullptr,
            options_.timeoutMs, server_);
        if (!answer.reached)
            throw std::runtime_error(answer.error.toStdString());
        // Anything but 200 means unavailable. The server's own message is preferred; without one
        // the text falls back to the status, as in "HTTP 503".
        if (answer.status != 200) {
            QString why = detail::errorMessageOf(answer.body);
            if (why.isEmpty())
                why = QStringLiteral("HTTP %1").arg(answer.status);
            throw std::runtime_error(
                QStringLiteral("O servidor %1 não está disponível: %2.").arg(server_, why).toStdString());
        }
    }

    // Drops the manager that call dereferences, so open has to run again before the next call.
    void close() override { manager_.reset(); }

    Reply call(const Request& request) override {
        // The envelope is put together as text. The method name is escaped, but paramsJson goes in
        // as it stands and must already be valid JSON.
        std::string payload = R"({"jsonrpc":"2.0","id":)" + std::to_string(request.id) + R"(,"method":)";
        appendJsonString(payload, request.method.toStdString());
        payload += R"(,"params":)";
        payload += request.paramsJson;
        payload += '}';
        const QByteArray bytes(payload.data(), static_cast<qsizetype>(payload.size()));

        QNetworkRequest http;
        // An unreadable caFile makes jsonRequest throw; here it becomes a failed Reply like other
        // call errors.
        try {
            http = detail::jsonRequest(
                endpoint(base_,
                         QStringLiteral("/rpc/") + QString::fromLatin1(QUrl::toPercentEncoding(request.serverName))),
                options_.caFile);
        } catch (const std::runtime_error& error) {
            return {RemoteResult::failure(-1, QString::fromUtf8(error.what())), {}};
        }
        // A call whose packets are decoded as they arrive asks for them in columns; the server may still answer JSON.
        if (request.packets > 0 && options_.columns) {
            // The lower weight of 0.5 ranks JSON behind the column format while still accepting
            // it.
            http.setRawHeader("Accept", QByteArray::fromStdString(std::string(rnf::protocol::columns::kContentType)) +
                                            ", application/json;q=0.5");
            // Setting the header by hand keeps Qt from offering gzip on its own.
            if (!detail::offersGzipForColumns(base_.host()))
                http.setRawHeader("Accept-Encoding", "identity");
        }
        // Asked for at each call, so a token that changes after login is picked up. An empty one
        // sends no header.
        if (options_.token) {
            const QString token = options_.token();
            if (!token.isEmpty())
                http.setRawHeader("Authorization", "Bearer " + token.toUtf8());
        }
        // Zero or a negative value means the transport's default.
        const int timeout = request.timeoutMs > 0 ? request.timeoutMs : options_.timeoutMs;
        std::unique_ptr<detail::ReplyDecoder> decoder;
        if (request.packets > 0)
            decoder = std::make_unique<detail::ReplyDecoder>(request.packets);
        detail::HttpAnswer answer =
            detail::exchange(*manager_, http, &bytes, timeout, server_, decoder.get(), request.cancellable);
        // Tested before reached, which a cancelled call does not set either; otherwise it would
        // pass for a connection failure.
        if (answer.cancelled)
            return {RemoteResult::cancelled(), {}};
        if (!answer.reached)
            return {RemoteResult::failure(-1, answer.error), {}};
        // The decoder received the bytes, so an error body has to be taken back from it before
        // errorMessageOf can read it.
        if (decoder && answer.status != 200)
            answer.body = decoder->takeBody();
        if (answer.status == 200)
            return decoder ? decoder->reply(request.id, server_)
                           : detail::readRpcReply(std::move(answer.body), request.id, server_);
        QString why = detail::errorMessageOf(answer.body);
        // A refused login gets its own code, so callers can tell a lost session from the -1 of
        // other failures.
        if (answer.status == 401)
            return {RemoteResult::failure(
                        rpc_code::kNotAuthenticated,
                        why.isEmpty() ? QStringLiteral("Sessão encerrada ou inválida; entre novamente.") : why),
                    {}};
        if (why.isEmpty())
            why = QStringLiteral("O servidor %1 respondeu com HTTP %2.").arg(server_).arg(answer.status);
        return {RemoteResult::failure(-1, why), {}};
    }

private:
    HttpOptions options_;
    QUrl base_;
    QString server_;
    std::unique_ptr<QNetworkAccessManager> manager_;
};

}  // namespace

// The transport comes back unopened: open must be called before the first call.
std::unique_ptr<Transport> makeHttpTransport(HttpOptions options) {
    return std::make_unique<HttpTransport>(std::move(options));
}

}  // namespace erp::net
