#include "host/net/httptransport.h"

#include "host/net/callblocker.h"
#include "host/net/jsonscan.h"
#include "host/net/session.h"

#include <QEventLoop>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTimer>

#include <simdjson.h>

#include <stdexcept>

namespace erp::net {

namespace detail {

namespace {

QString reason(QNetworkReply::NetworkError error, const QString& qtText)
{
    switch (error) {
    case QNetworkReply::ConnectionRefusedError: return QStringLiteral("conexão recusada");
    case QNetworkReply::HostNotFoundError: return QStringLiteral("servidor não encontrado");
    case QNetworkReply::RemoteHostClosedError: return QStringLiteral("o servidor fechou a conexão");
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::TemporaryNetworkFailureError: return QStringLiteral("rede indisponível");
    case QNetworkReply::SslHandshakeFailedError: return QStringLiteral("falha na conexão segura (TLS)");
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyNotFoundError: return QStringLiteral("proxy inacessível");
    default: return QStringLiteral("erro de rede (%1)").arg(qtText);
    }
}

QString seconds(int ms)
{
    return QLocale(QLocale::Portuguese, QLocale::Brazil).toString(ms / 1000.0, 'g', 3);
}

// Decodes a small JSON fragment (an error object, the "out" array) with a padded copy.
simdjson::dom::element parseSmall(simdjson::dom::parser& parser, std::string_view json)
{
    return parser.parse(json.data(), json.size(), true).value();  // throws simdjson_error
}

}  // namespace

QNetworkRequest jsonRequest(const QUrl& url, const QString& caFile)
{
    QNetworkRequest request(url);
    if (!caFile.isEmpty() && url.scheme() == QLatin1String("https")) {
        const QList<QSslCertificate> certificates = QSslCertificate::fromPath(caFile, QSsl::Pem);
        if (certificates.isEmpty())
            throw std::runtime_error(
                QStringLiteral("Não foi possível ler certificados do arquivo %1.").arg(caFile).toStdString());
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificates(certificates);
        request.setSslConfiguration(tls);
    }
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    // A redirect would carry the bearer token elsewhere: none is followed.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    return request;
}

HttpAnswer exchange(QNetworkAccessManager& manager, QNetworkRequest request, const QByteArray* body,
                    int timeoutMs, const QString& server)
{
    CallBlocker blocker;  // a login or logout waits like a call: no input, no close
    std::unique_ptr<QNetworkReply> reply(body ? manager.post(request, *body) : manager.get(request));
    HttpAnswer answer;
    QEventLoop loop;
    QTimer idle;
    idle.setSingleShot(true);
    idle.setInterval(timeoutMs);
    bool timedOut = false;
    const auto take = [&] {
        const QByteArray chunk = reply->readAll();
        answer.body.append(chunk.constData(), static_cast<std::size_t>(chunk.size()));
        idle.start();
    };
    QObject::connect(reply.get(), &QNetworkReply::readyRead, &loop, take);
    QObject::connect(reply.get(), &QNetworkReply::uploadProgress, &idle, qOverload<>(&QTimer::start));
    QObject::connect(&idle, &QTimer::timeout, &loop, [&] {
        timedOut = true;
        reply->abort();
    });
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    idle.start();
    if (!reply->isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    if (!reply->isFinished()) {  // the application is quitting under the call
        QObject::disconnect(reply.get(), nullptr, &loop, nullptr);
        reply->abort();
        answer.error = QStringLiteral("A chamada ao servidor %1 foi interrompida.").arg(server);
        return answer;
    }
    if (timedOut) {
        answer.body.clear();
        answer.error = QStringLiteral("O servidor %1 não respondeu em %2 s.").arg(server, seconds(timeoutMs));
        return answer;
    }
    take();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid() && reply->error() != QNetworkReply::RemoteHostClosedError) {
        answer.reached = true;
        answer.status = status.toInt();
        return answer;
    }
    answer.body.clear();
    answer.error = QStringLiteral("Não foi possível conectar ao servidor %1: %2.")
                       .arg(server, reason(reply->error(), reply->errorString()));
    return answer;
}

QString errorMessageOf(std::string_view body)
{
    try {
        simdjson::dom::parser parser;
        simdjson::dom::element root = parseSmall(parser, body);
        simdjson::dom::element error = root;
        if (root.is_object() && root["error"].error() == simdjson::SUCCESS)
            error = root["error"].value();
        if (error.is_string())
            return QString::fromUtf8(std::string(error.get_string().value()));
        std::string_view message;
        if (error.is_object() && error["message"].get(message) == simdjson::SUCCESS)
            return QString::fromUtf8(message.data(), static_cast<qsizetype>(message.size()));
    } catch (const simdjson::simdjson_error&) {
    }
    return {};
}

Transport::Reply readRpcReply(std::string body, std::int64_t id, const QString& server)
{
    const auto invalid = [&](const char* what) {
        return Transport::Reply{
            RemoteResult::failure(-32603, QStringLiteral("Resposta inválida do servidor %1: %2.")
                                              .arg(server, QString::fromUtf8(what))),
            {}};
    };
    const std::string_view json(body);
    Member id_{"id"}, error{"error"}, result{"result"};
    const std::size_t end = findMembers(json, 0, {&id_, &error, &result});
    if (end == npos || skipBlanks(json, end) != json.size())
        return invalid("o texto não é um objeto JSON-RPC");
    // An error about an unreadable request may carry a null id.
    if ((!id_.found() || id_.text(json) != std::to_string(id)) && !error.found())
        return invalid("a resposta não é desta chamada");
    if (error.found()) {
        try {
            simdjson::dom::parser parser;
            simdjson::dom::element object = parseSmall(parser, error.text(json));
            const std::int64_t code = object["code"].get_int64().value();
            const std::string_view message = object["message"].get_string().value();
            return {RemoteResult::failure(code == 0 ? -32603 : static_cast<int>(code),
                                          QString::fromUtf8(message.data(), static_cast<qsizetype>(message.size()))),
                    {}};
        } catch (const simdjson::simdjson_error&) {
            return invalid("objeto de erro malformado");
        }
    }
    if (!result.found())
        return invalid("falta o resultado");

    Member value{"value"}, outs{"out"};
    if (json[result.begin] == '{')
        findMembers(json, result.begin, {&value, &outs});
    else if (result.text(json) != "null")
        return invalid("o resultado não é um objeto");

    std::vector<QString> out;
    if (outs.found() && outs.text(json) != "null") {
        try {
            simdjson::dom::parser parser;
            for (simdjson::dom::element item : parseSmall(parser, outs.text(json)).get_array()) {
                const std::string_view text = item.get_string().value();
                out.push_back(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
            }
        } catch (const simdjson::simdjson_error&) {
            return invalid("\"out\" deve ser uma lista de textos");
        }
    }
    if (!value.found())
        return {RemoteResult::success("null"), std::move(out)};
    return {RemoteResult::success(std::move(body), value.begin, value.end - value.begin), std::move(out)};
}

}  // namespace detail

namespace {

class HttpTransport final : public Transport {
public:
    explicit HttpTransport(HttpOptions options) : options_(std::move(options)) {}

    void open(const QString& host, int port) override
    {
        if (host.trimmed().isEmpty() || port <= 0 || port > 65535)
            throw std::runtime_error(QStringLiteral("Endereço do servidor inválido: \"%1:%2\".")
                                         .arg(host).arg(port).toStdString());
        base_.setScheme(options_.tls ? QStringLiteral("https") : QStringLiteral("http"));
        base_.setHost(host);
        base_.setPort(port);
        server_ = serverLabel(base_);
        manager_ = std::make_unique<QNetworkAccessManager>();
        const detail::HttpAnswer answer =
            detail::exchange(*manager_, detail::jsonRequest(endpoint(base_, QStringLiteral("/health")), options_.caFile), nullptr,
                             options_.timeoutMs, server_);
        if (!answer.reached)
            throw std::runtime_error(answer.error.toStdString());
        if (answer.status != 200) {
            QString why = detail::errorMessageOf(answer.body);
            if (why.isEmpty())
                why = QStringLiteral("HTTP %1").arg(answer.status);
            throw std::runtime_error(
                QStringLiteral("O servidor %1 não está disponível: %2.").arg(server_, why).toStdString());
        }
    }

    void close() override { manager_.reset(); }

    Reply call(const Request& request) override
    {
        std::string payload = R"({"jsonrpc":"2.0","id":)" + std::to_string(request.id) + R"(,"method":)";
        appendJsonString(payload, request.method.toStdString());
        payload += R"(,"params":)";
        payload += request.paramsJson;
        payload += '}';
        const QByteArray bytes(payload.data(), static_cast<qsizetype>(payload.size()));

        QNetworkRequest http;
        try {
            http = detail::jsonRequest(
                endpoint(base_, QStringLiteral("/rpc/") + QString::fromLatin1(QUrl::toPercentEncoding(request.serverName))),
                options_.caFile);
        } catch (const std::runtime_error& error) {
            return {RemoteResult::failure(-1, QString::fromUtf8(error.what())), {}};
        }
        if (options_.token) {
            const QString token = options_.token();
            if (!token.isEmpty())
                http.setRawHeader("Authorization", "Bearer " + token.toUtf8());
        }
        const int timeout = request.timeoutMs > 0 ? request.timeoutMs : options_.timeoutMs;
        detail::HttpAnswer answer = detail::exchange(*manager_, http, &bytes, timeout, server_);
        if (!answer.reached)
            return {RemoteResult::failure(-1, answer.error), {}};
        if (answer.status == 200)
            return detail::readRpcReply(std::move(answer.body), request.id, server_);
        QString why = detail::errorMessageOf(answer.body);
        if (answer.status == 401)
            return {RemoteResult::failure(-32001, why.isEmpty()
                                                      ? QStringLiteral("Sessão encerrada ou inválida; entre novamente.")
                                                      : why),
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

std::unique_ptr<Transport> makeHttpTransport(HttpOptions options)
{
    return std::make_unique<HttpTransport>(std::move(options));
}

}  // namespace erp::net
