#include "host/net/httptransport.h"

#include "host/data/columnsdecoder.h"
#include "host/net/callblocker.h"
#include "host/net/jsonscan.h"
#include "host/net/session.h"
#include "protocol/columns.h"
#include "protocol/wire.h"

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

#include <simdjson.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>

namespace erp::net {

namespace rpc_code = rnf::protocol::rpc_code;

namespace detail {

namespace {

// Why the server's certificate was refused: its dates or its name first (they say what to renew or which
// address to use), else who signed it.
QString tlsReason(const QList<QSslError>& errors) {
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

QString seconds(int ms) {
    return QLocale(QLocale::Portuguese, QLocale::Brazil).toString(ms / 1000.0, 'g', 3);
}

// Decodes a small JSON fragment (an error object, the "out" array) with a padded copy.
simdjson::dom::element parseSmall(simdjson::dom::parser& parser, std::string_view json) {
    return parser.parse(json.data(), json.size(), true).value();  // throws simdjson_error
}

}  // namespace

QNetworkRequest jsonRequest(const QUrl& url, const QString& caFile) {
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
    const auto take = [&] {
        if (decoder && !std::exchange(typed, true))
            decoder->setContentType(reply->header(QNetworkRequest::ContentTypeHeader).toString());
        const QByteArray chunk = reply->readAll();
        received += chunk.size();
        if (decoder)
            decoder->push(chunk);
        else
            answer.body.append(chunk.constData(), static_cast<std::size_t>(chunk.size()));
        idle.start();
    };
    const auto progress = [&](bool receiving) { reportProgress({received, decoder ? decoder->rows() : 0, receiving}); };
    QTimer ticks;  // the operator sees the answer arrive
    ticks.setInterval(100);
    QObject::connect(&ticks, &QTimer::timeout, &loop, [&] { progress(true); });
    QObject::connect(reply.get(), &QNetworkReply::readyRead, &loop, take);
    QObject::connect(reply.get(), &QNetworkReply::uploadProgress, &idle, qOverload<>(&QTimer::start));
    QObject::connect(&idle, &QTimer::timeout, &loop, [&] {
        timedOut = true;
        reply->abort();
    });
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QList<QSslError> tlsErrors;
    QObject::connect(reply.get(), &QNetworkReply::sslErrors, &loop,
                     [&tlsErrors](const QList<QSslError>& errors) { tlsErrors = errors; });
    std::unique_ptr<CancelHook> hook;
    if (cancellable)
        hook = std::make_unique<CancelHook>([&] {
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
        answer.body.clear();
        answer.error = silenceText(server, timeoutMs);
        return answer;
    }
    take();
    if (reachedServer(*reply)) {
        answer.reached = true;
        answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (decoder) {
            // The last rows are decoded while the window goes on painting and the operator may still cancel.
            QEventLoop last;
            decoder->close([&last] { QMetaObject::invokeMethod(&last, &QEventLoop::quit, Qt::QueuedConnection); });
            QObject::connect(&ticks, &QTimer::timeout, &last, [&] { progress(false); });
            if (hook) {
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

QString errorMessageOf(std::string_view body) {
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

Transport::Reply readRpcReply(std::string body, std::int64_t id, const QString& server) {
    const auto invalid = [&](const char* what) {
        return Transport::Reply{
            RemoteResult::failure(
                rpc_code::kInternalError,
                QStringLiteral("Resposta inválida do servidor %1: %2.").arg(server, QString::fromUtf8(what))),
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
            return {RemoteResult::failure(code == 0 ? rpc_code::kInternalError : static_cast<int>(code),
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

// ---- decoding the reply as it arrives ------------------------------------------------------------

namespace {

// Finds the result's value in the envelope as its bytes come: texts, nesting and the member names on
// the way to "result" and "value".
class EnvelopeScanner {
public:
    // Takes one byte of the envelope; true when it begins the result's value.
    bool valueBegins(char c) {
        if (inString_) {
            if (escaped_)
                escaped_ = false;
            else if (c == '\\')
                escaped_ = true;
            else if (c == '"') {
                inString_ = false;
                if (inKey_) {
                    keys_[static_cast<std::size_t>(depth_)] = key_;
                    inKey_ = false;
                }
            } else if (inKey_ && key_.size() < 16)
                key_.push_back(c);
            return false;
        }
        if (c == ' ' || c == '\n' || c == '\r' || c == '\t')
            return false;
        const bool value = afterColon_;
        afterColon_ = false;
        const bool begins = value && depth_ == 2 && inResult_ && keys_[2] == "value";
        step(c, value);
        return begins;
    }

    // The value handed elsewhere has ended (its closing bracket never came here).
    void valueEnded() { --depth_; }

private:
    void step(char c, bool value) {
        switch (c) {
            case '"':
                inString_ = true;
                if (expectKey_ && depth_ <= 2) {
                    inKey_ = true;
                    key_.clear();
                }
                expectKey_ = false;
                break;
            case '{':
                if (value && depth_ == 1 && keys_[1] == "result")
                    inResult_ = true;
                ++depth_;
                expectKey_ = true;
                if (depth_ <= 2)
                    keys_[static_cast<std::size_t>(depth_)].clear();
                break;
            case '[':
                ++depth_;
                break;
            case '}':
            case ']':
                if (--depth_ <= 1)
                    inResult_ = false;
                break;
            case ',':
                expectKey_ = depth_ <= 2;
                break;
            case ':':
                afterColon_ = true;
                break;
            default:
                break;
        }
    }

    bool inString_ = false, escaped_ = false, inKey_ = false, expectKey_ = false, afterColon_ = false;
    bool inResult_ = false;
    int depth_ = 0;
    std::string key_;
    std::string keys_[3];
};

}  // namespace

struct ReplyDecoder::State {
    explicit State(std::size_t count) : packets(count), stream(true, count) {}

    std::size_t packets;
    erp::data::PacketStream stream;
    std::unique_ptr<erp::data::ColumnsStream> columns;  // the answer in columns, when it came so
    EnvelopeScanner scanner;
    enum class Part { Envelope, Value, After, Failed } part = Part::Envelope;
    std::string envelope;  // the body without the value
    std::string error;

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<QByteArray> queue;
    bool closed = false, stopped = false;
    std::function<void()> whenDone;
    std::thread thread;

    // Runs one step of the decode; a malformed answer, or one too large for the memory, fails it for good.
    template <typename Step>
    void decodeStep(Step&& step) {
        try {
            step();
        } catch (const erp::data::DataError& failure) {
            error = failure.what();
            part = Part::Failed;
        } catch (const std::bad_alloc&) {
            error = "Memória insuficiente para carregar a resposta do servidor.";
            part = Part::Failed;
        }
    }

    void feed(std::string_view bytes) {
        if (columns) {
            if (part != Part::Failed)
                decodeStep([&] { columns->feed(bytes); });
            return;
        }
        while (!bytes.empty()) {
            switch (part) {
                case Part::Envelope:
                case Part::After: {
                    std::size_t at = 0;
                    for (; at < bytes.size(); ++at) {
                        const char c = bytes[at];
                        if (scanner.valueBegins(c) && c == '[' && part == Part::Envelope) {
                            envelope += "null";
                            part = Part::Value;
                            break;  // the stream takes the value from its bracket on
                        }
                        envelope.push_back(c);
                    }
                    bytes.remove_prefix(at);
                    if (part != Part::Value)
                        return;
                    break;
                }
                case Part::Value:
                    decodeStep([&] {
                        bytes.remove_prefix(stream.feed(bytes));
                        if (stream.complete()) {
                            scanner.valueEnded();
                            part = Part::After;
                        }
                    });
                    break;
                case Part::Failed:
                    return;
            }
        }
    }

    void run() {
        for (;;) {
            QByteArray bytes;
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [this] { return stopped || closed || !queue.empty(); });
                if (stopped)
                    return;
                if (queue.empty())
                    break;  // closed and drained
                bytes = std::move(queue.front());
                queue.pop_front();
            }
            feed(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
        }
        std::function<void()> done;
        {
            std::lock_guard lock(mutex);
            done = std::move(whenDone);
        }
        if (done)
            done();
    }
};

ReplyDecoder::ReplyDecoder(std::size_t packets) : state_(std::make_unique<State>(packets)) {
    state_->thread = std::thread([state = state_.get()] { state->run(); });
}

ReplyDecoder::~ReplyDecoder() {
    stop();
}

void ReplyDecoder::setContentType(const QString& contentType) {
    const QString type = contentType.section(QLatin1Char(';'), 0, 0).trimmed();
    const auto media = rnf::protocol::columns::kMediaType;
    if (type.compare(QLatin1String(media.data(), qsizetype(media.size())), Qt::CaseInsensitive) == 0)
        state_->columns = std::make_unique<erp::data::ColumnsStream>();
}

void ReplyDecoder::push(const QByteArray& bytes) {
    if (bytes.isEmpty())
        return;
    {
        std::lock_guard lock(state_->mutex);
        state_->queue.push_back(bytes);
    }
    state_->wake.notify_one();
}

void ReplyDecoder::close(std::function<void()> whenDone) {
    {
        std::lock_guard lock(state_->mutex);
        state_->closed = true;
        state_->whenDone = std::move(whenDone);
    }
    state_->wake.notify_one();
}

void ReplyDecoder::stop() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stopped = true;
        state_->queue.clear();
        state_->whenDone = nullptr;
    }
    state_->wake.notify_one();
    if (state_->thread.joinable())
        state_->thread.join();  // what it was given to call back must outlive it
}

std::uint64_t ReplyDecoder::rows() const {
    return state_->columns ? state_->columns->rows() : state_->stream.rows();
}

std::string ReplyDecoder::takeBody() {
    if (state_->thread.joinable())
        state_->thread.join();
    return state_->columns ? state_->columns->text() : std::move(state_->envelope);
}

Transport::Reply ReplyDecoder::reply(std::int64_t id, const QString& server) {
    if (state_->thread.joinable())
        state_->thread.join();
    State& d = *state_;
    if (d.columns) {
        // The reply's text says null where the packets stood; they came as frames beside it.
        std::vector<erp::data::Packet> packets;
        if (d.part != State::Part::Failed) {
            try {
                packets = d.columns->finish();
            } catch (const erp::data::DataError& failure) {
                d.error = failure.what();
                d.part = State::Part::Failed;
            }
        }
        Transport::Reply reply = readRpcReply(d.columns->text(), id, server);
        if (d.part == State::Part::Failed) {
            // A body cut short or malformed: what was wrong with it says more than its unfinished text.
            if (!reply.result.ok())
                return {RemoteResult::failure(rpc_code::kInternalError, QString::fromStdString(d.error)), {}};
            reply.result.setPacketError(d.error);
        } else if (reply.result.ok() && !packets.empty()) {
            reply.result.setPackets(std::move(packets));
        }
        return reply;
    }
    const bool hadValue = d.part != State::Part::Envelope;
    Transport::Reply reply = readRpcReply(std::move(d.envelope), id, server);
    if (!reply.result.ok() || !hadValue)
        return reply;
    if (d.part == State::Part::Failed) {
        reply.result.setPacketError(d.error);
        return reply;
    }
    try {
        reply.result.setPackets(d.stream.finish());
    } catch (const erp::data::DataError& failure) {
        reply.result.setPacketError(failure.what());
    }
    return reply;
}

bool offersGzipForColumns(const QString& host) {
    // The columns are dense already: from a server on this machine compressing them only costs both sides time.
    return host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0 && !QHostAddress(host).isLoopback();
}

}  // namespace detail

namespace {

class HttpTransport final : public Transport {
public:
    explicit HttpTransport(HttpOptions options) : options_(std::move(options)) {}

    void open(const QString& host, int port) override {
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
        if (answer.status != 200) {
            QString why = detail::errorMessageOf(answer.body);
            if (why.isEmpty())
                why = QStringLiteral("HTTP %1").arg(answer.status);
            throw std::runtime_error(
                QStringLiteral("O servidor %1 não está disponível: %2.").arg(server_, why).toStdString());
        }
    }

    void close() override { manager_.reset(); }

    Reply call(const Request& request) override {
        std::string payload = R"({"jsonrpc":"2.0","id":)" + std::to_string(request.id) + R"(,"method":)";
        appendJsonString(payload, request.method.toStdString());
        payload += R"(,"params":)";
        payload += request.paramsJson;
        payload += '}';
        const QByteArray bytes(payload.data(), static_cast<qsizetype>(payload.size()));

        QNetworkRequest http;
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
            http.setRawHeader("Accept", QByteArray::fromStdString(std::string(rnf::protocol::columns::kContentType)) +
                                            ", application/json;q=0.5");
            if (!detail::offersGzipForColumns(base_.host()))
                http.setRawHeader("Accept-Encoding", "identity");
        }
        if (options_.token) {
            const QString token = options_.token();
            if (!token.isEmpty())
                http.setRawHeader("Authorization", "Bearer " + token.toUtf8());
        }
        const int timeout = request.timeoutMs > 0 ? request.timeoutMs : options_.timeoutMs;
        std::unique_ptr<detail::ReplyDecoder> decoder;
        if (request.packets > 0)
            decoder = std::make_unique<detail::ReplyDecoder>(request.packets);
        detail::HttpAnswer answer =
            detail::exchange(*manager_, http, &bytes, timeout, server_, decoder.get(), request.cancellable);
        if (answer.cancelled)
            return {RemoteResult::cancelled(), {}};
        if (!answer.reached)
            return {RemoteResult::failure(-1, answer.error), {}};
        if (decoder && answer.status != 200)
            answer.body = decoder->takeBody();
        if (answer.status == 200)
            return decoder ? decoder->reply(request.id, server_)
                           : detail::readRpcReply(std::move(answer.body), request.id, server_);
        QString why = detail::errorMessageOf(answer.body);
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

std::unique_ptr<Transport> makeHttpTransport(HttpOptions options) {
    return std::make_unique<HttpTransport>(std::move(options));
}

}  // namespace erp::net
