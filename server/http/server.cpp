#include "server/http/server.h"

#include "server/http/gzip.h"
#include "server/http/requestlog.h"
#include "server/http/responsewriter.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <functional>
#include <list>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

namespace rnf::server::http {

namespace detail {

// A connection that can be asked to close if it is still only waiting for a request or reading its head.
class Evictable {
public:
    virtual ~Evictable() = default;
    virtual void evict() = 0;
};

// A connection that holds no request yet: idle between requests, or reading a head (a TLS handshake counts
// as a head of no bytes).
struct Waiting {
    std::weak_ptr<Evictable> connection;
    bool readingHead = false;
    std::string address;  // of the client whose request it waits for or reads (empty: not known yet)
    std::chrono::steady_clock::time_point since;  // it began to wait, or to read this head
    std::size_t headBytes = 0;
    bool evicted = false;  // chosen to give way; it leaves the list itself
};

}  // namespace detail

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = net::ip::tcp;

struct HttpServer::Core {
    Core(HttpOptions o, Router r, Priority p)
        : options(std::move(o)),
          router(std::move(r)),
          priority(std::move(p)),
          workers(static_cast<std::size_t>(options.workerThreads)),
          reserveWorkers(kReserveWorkers) {
        for (const auto& text : options.trustedProxies) {
            boost::system::error_code ec;
            trustedProxies.push_back(net::ip::make_address(text, ec));
            if (ec)
                throw std::runtime_error("proxy confiável não é um endereço IP: " + text);
        }
    }

    // Stops accepting and keeping connections alive; the requests being served are finished.
    void requestDrain() {
        {
            std::lock_guard lock(stopMutex);
            if (draining)
                return;
            draining = true;
        }
        // On the acceptor's strand: never beside its accept handler, which another I/O thread may be running.
        net::post(acceptStrand, [this] {
            beast::error_code ignored;
            acceptor.close(ignored);
        });
        drainRequested.notify_all();
    }
    void accept();
    void admit(tcp::socket socket);  // a connection just accepted
    static constexpr int kAcceptBurst = 64;  // connections taken from the queue in one go after a wake-up
    void report(const RequestRecord& record) const {
        if (options.onRequest)
            options.onRequest(record);
        else
            logRequest(record);
    }
    void writeError(Response& response, int status, std::string_view message) const {
        if (options.errorWriter)
            options.errorWriter(response, status, message);
        else
            writeJsonError(response, status, message);
    }

    // Sessions refer to the members above ioc: ioc is destroyed first (with any sessions it still
    // holds), the I/O objects below it before it.
    HttpOptions options;
    Router router;
    Priority priority;
    std::vector<net::ip::address> trustedProxies;
    bool trusted(const net::ip::address& address) const {
        return std::find(trustedProxies.begin(), trustedProxies.end(), address) != trustedProxies.end();
    }
    std::atomic<std::size_t> connections{0};  // open and not closing
    // Only the reserve is left (see Priority); with none kept, never.
    bool crowded() const {
        return options.reservedConnections > 0 && connections + options.reservedConnections >= options.maxConnections;
    }
    bool recentFailure(const std::string& address) const {
        return !address.empty() && priority.recentFailure && priority.recentFailure(address);
    }
    bool knownClient(const std::string& address) const {
        return !address.empty() && priority.knownClient && priority.knownClient(address);
    }
    // Connections holding no request, in the order they began to wait. At the limit one gives way to a new
    // connection: first one of an address that failed lately, then one of an unknown client, then one of a
    // known client, which only a known client's newcomer displaces. Within each, one that has waited past a
    // short grace before one that has just come (its request is usually on its way), idle ones before heads,
    // the longest idle first, the head that has come least far first.
    std::mutex waitingMutex;
    std::list<detail::Waiting> waiting;
    bool evictOne(bool newcomerKnown);
    static constexpr std::chrono::milliseconds kEvictionGrace{500};
    // Open connections of each client address (requests in progress for addresses behind a trusted proxy).
    std::mutex addressMutex;
    std::unordered_map<std::string, std::size_t> perAddress;
    bool charge(const std::string& address);  // false, and nothing charged, at the limit
    void release(const std::string& address);
    std::atomic<std::size_t> inFlight{0};  // requests received and not yet completely answered
    std::atomic<std::size_t> queued{0};    // requests waiting for one of `workers`
    bool backlogged() const { return queued >= static_cast<std::size_t>(options.workerThreads); }
    std::atomic<bool> draining{false};
    std::atomic<bool> stopping{false};  // the end: answers still being produced are abandoned
    std::mutex stopMutex;
    std::condition_variable drainRequested;
    std::once_flag stopOnce;
    std::optional<net::ssl::context> tls;
    net::thread_pool workers;
    // The reserve's requests run here: never queued behind a flood's.
    static constexpr std::size_t kReserveWorkers = 2;
    net::thread_pool reserveWorkers;
    std::vector<std::thread> ioThreads;
    net::io_context ioc;
    // The acceptor, its retry timer and their handlers run on a strand of their own, as each session does.
    net::strand<net::io_context::executor_type> acceptStrand{net::make_strand(ioc)};
    tcp::acceptor acceptor{acceptStrand};
    std::optional<net::executor_work_guard<net::io_context::executor_type>> work;
    std::optional<net::signal_set> signals;
    std::optional<net::steady_timer> acceptRetry;
};

namespace {

using detail::Channel;
using detail::ResponseWriter;

constexpr std::size_t kChannelDepth = 4;
constexpr std::size_t kLingerLimit = 1024 * 1024;  // bytes read and dropped while closing

struct Refusal {
    int status;
    std::string message;
};

// Framing that Beast's parser lets through but that a proxy in front of us could read differently,
// and bodies we cannot take.
std::optional<Refusal> framingProblem(const bhttp::request_parser<bhttp::string_body>::value_type& request,
                                      const HttpOptions& options) {
    std::size_t fields = 0;
    std::size_t lengths = 0;
    std::size_t codings = 0;
    std::size_t hosts = 0;
    for (const auto& field : request) {
        ++fields;
        const auto value = field.value();
        if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
            return Refusal{400, "Cabeçalho HTTP com quebra de linha."};
        }
        if (field.name() == bhttp::field::content_length) {
            ++lengths;
            if (value.find(',') != std::string_view::npos)
                ++lengths;
        }
        if (field.name() == bhttp::field::host)
            ++hosts;
        if (field.name() == bhttp::field::transfer_encoding) {
            ++codings;
            if (!beast::iequals(value, "chunked"))
                return Refusal{501, "Transfer-Encoding não suportado."};
        }
    }
    if (fields > options.maxHeaders)
        return Refusal{431, "Cabeçalhos HTTP demais."};
    if (hosts > 1 || (hosts == 0 && request.version() >= 11))
        return Refusal{400, "Cabeçalho Host ausente ou repetido."};
    if (lengths > 1)
        return Refusal{400, "Content-Length repetido."};
    if (codings > 1)
        return Refusal{400, "Transfer-Encoding repetido."};
    const auto encoding = request[bhttp::field::content_encoding];
    if (!encoding.empty() && !beast::iequals(encoding, "identity") && !beast::iequals(encoding, "gzip")) {
        return Refusal{415, "Content-Encoding não suportado (use gzip)."};
    }
    return std::nullopt;
}

const char* const kHeadTooLarge = "Cabeçalhos HTTP grandes demais.";
const char* const kBareLineFeed = "Requisição HTTP com fim de linha sem CR.";
const char* const kBusy = "Servidor ocupado: conexões demais. Tente de novo em instantes.";
const char* const kAddressFull = "Conexões demais deste endereço. Tente de novo em instantes.";

// How a new connection was let in.
enum class Admission {
    Open,         // within the connections anyone may use
    Reserve,      // in the reserve: each request must be one Priority favours
    Busy,         // beyond the limit, nothing gave way: answered 503
};

// An IPv4 client of a dual-stack socket is the IPv4 address it is.
net::ip::address canonical(const net::ip::address& address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return net::ip::make_address_v4(net::ip::v4_mapped, address.to_v6());
    return address;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// Request::clientAddress. Each proxy appends the address it took the request from, in a field of its own
// or at the end of the last one: read from the end, as far back as the hops are trusted proxies.
std::string clientAddressOf(const bhttp::request_parser<bhttp::string_body>::value_type& request,
                            const net::ip::address& peer, const HttpServer::Core& core) {
    auto hop = peer;
    if (!core.trusted(hop))
        return hop.to_string();
    std::vector<std::string_view> entries;
    for (const auto& field : request) {
        if (!beast::iequals(field.name_string(), "X-Forwarded-For"))
            continue;
        const auto value = field.value();
        for (std::size_t at = 0; at <= value.size();) {
            const auto comma = std::min(value.find(',', at), value.size());
            entries.push_back(trimmed(value.substr(at, comma - at)));
            at = comma + 1;
        }
    }
    while (core.trusted(hop) && !entries.empty()) {
        beast::error_code ec;
        const auto previous = net::ip::make_address(std::string(entries.back()), ec);
        entries.pop_back();
        if (ec)
            break;  // not what a proxy writes: the last trusted hop is all that is known
        hop = canonical(previous);
    }
    return hop.to_string();
}

std::string bodyLimitMessage(const HttpOptions& options) {
    return "O corpo da requisição excede o limite de " + std::to_string(options.bodyLimit) + " bytes.";
}

template <class Stream>
class Session : public detail::Evictable, public std::enable_shared_from_this<Session<Stream>> {
public:
    // peer: the connection's other end; charged: the address its connection is counted against (empty: none).
    Session(HttpServer::Core& core, Stream stream, net::ip::address peer, std::string charged, Admission admission)
        : core_(core),
          stream_(std::move(stream)),
          peer_(peer),
          proxied_(core.trusted(peer)),
          connectionAddress_(std::move(charged)),
          client_(connectionAddress_),
          admission_(admission),
          // One refused at once is no open connection: it takes no place from another.
          left_(admission == Admission::Busy) {
        if (!left_)
            ++core_.connections;
    }
    ~Session() {
        leaveWaiting();
        answered();
        leave();
    }

    // Called from the acceptor: everything the session does runs on its own strand.
    void start() {
        net::dispatch(stream_.get_executor(), [self = this->shared_from_this()] { self->begin(); });
    }

private:
    static constexpr bool kTls = !std::is_same_v<Stream, beast::tcp_stream>;

    void begin() {
        remoteAddress_ = peer_.to_string();
        if constexpr (kTls) {
            layer().expires_after(std::min(core_.options.headTimeout, core_.options.readTimeout));
            enterWaiting(true);
            stream_.async_handshake(net::ssl::stream_base::server,
                                    [self = this->shared_from_this()](beast::error_code ec) {
                                        self->leaveWaiting();
                                        if (ec)
                                            return self->close();
                                        self->afterHandshake();
                                    });
        } else {
            afterHandshake();
        }
    }

    beast::tcp_stream& layer() { return beast::get_lowest_layer(stream_); }

    void afterHandshake() {
        if (admission_ == Admission::Busy)
            return refuse({503, kBusy});
        readNext();
    }

    void readNext() {
        if (buffer_.size() > 0)
            return startRequest();
        layer().expires_after(core_.options.idleTimeout);
        enterWaiting(false);
        readMore(inputLimit(), [this] {
            if (leaveWaiting())
                return close();  // chosen to give way: what just came is not taken up
            startRequest();
        });
    }

    void enterWaiting(bool head) {
        std::lock_guard lock(core_.waitingMutex);
        waitingAt_ = core_.waiting.insert(
            core_.waiting.end(), detail::Waiting{this->weak_from_this(), head, client_, std::chrono::steady_clock::now()});
        waiting_ = true;
    }

    // The head so far: the connection that has come least far is the first to give way at the limit. True
    // when it was chosen to.
    bool headProgress(std::size_t bytes) {
        std::lock_guard lock(core_.waitingMutex);
        if (waiting_)
            waitingAt_->headBytes = bytes;
        return waiting_ && waitingAt_->evicted;
    }

    // True when it was chosen to give way: the place it held is another's now.
    bool leaveWaiting() {
        std::lock_guard lock(core_.waitingMutex);
        if (!waiting_)
            return false;
        const bool evicted = waitingAt_->evicted;
        core_.waiting.erase(waitingAt_);
        waiting_ = false;
        return evicted;
    }

    // No longer one of the open connections (closing, or gone).
    void leave() {
        if (!connectionAddress_.empty())
            core_.release(connectionAddress_);
        connectionAddress_.clear();
        if (left_)
            return;
        left_ = true;
        --core_.connections;
    }

public:
    void evict() override {
        net::dispatch(stream_.get_executor(), [self = this->shared_from_this()] {
            bool chosen = false;
            {
                std::lock_guard lock(self->core_.waitingMutex);
                chosen = self->waiting_ && self->waitingAt_->evicted;
            }
            // It may have got its request in meanwhile: then it stays. Else its pending operation ends and closes it.
            if (chosen)
                self->layer().cancel();
        });
    }

private:
    // At most this many bytes wait unparsed: a request head, one chunk line or the trailers.
    std::size_t inputLimit() const { return core_.options.headerLimit; }

    // Reads what the client sends next into buffer_ (up to `limit` bytes held), then continues.
    template <class Next>
    void readMore(std::size_t limit, Next next) {
        const std::size_t room = std::min<std::size_t>(limit - std::min(limit, buffer_.size()), 64 * 1024);
        stream_.async_read_some(buffer_.prepare(room),
                                [self = this->shared_from_this(), next](beast::error_code ec, std::size_t n) {
                                    if (ec)
                                        return self->close();  // timeout, or the client went away
                                    self->buffer_.commit(n);
                                    next();
                                });
    }

    void startRequest() {
        startedAt_ = std::chrono::steady_clock::now();
        // A deadline for the head, however it trickles in, and one for the whole request: a client sending
        // slowly is cut off.
        layer().expires_after(std::min(core_.options.headTimeout, core_.options.readTimeout));
        enterWaiting(true);
        readHead();
    }

    std::string_view buffered() const { return {static_cast<const char*>(buffer_.data().data()), buffer_.size()}; }

    static bool bareLineFeed(std::string_view text) {
        for (std::size_t at = text.find('\n'); at != std::string_view::npos; at = text.find('\n', at + 1)) {
            if (at == 0 || text[at - 1] != '\r')
                return true;
        }
        return false;
    }

    // Gathers the head, in as many reads as it takes, and looks at what the parser would smooth over.
    void readHead() {
        const auto bytes = buffered();
        if (headProgress(bytes.size()))
            return close();
        const auto end = bytes.find("\r\n\r\n");
        const auto head = bytes.substr(0, end == std::string_view::npos ? bytes.size() : end + 2);
        if (bareLineFeed(head))
            return refuse({400, kBareLineFeed});
        if (end == std::string_view::npos) {
            if (bytes.size() >= core_.options.headerLimit)
                return refuse({431, kHeadTooLarge});
            return readMore(core_.options.headerLimit, [this] { readHead(); });
        }
        if (end + 4 > core_.options.headerLimit)
            return refuse({431, kHeadTooLarge});
        if (head.find("\r\n ") != std::string_view::npos || head.find("\r\n\t") != std::string_view::npos) {
            return refuse({400, "Cabeçalho HTTP dobrado em várias linhas."});
        }
        parser_.emplace();
        parser_->header_limit(static_cast<std::uint32_t>(core_.options.headerLimit));
        parser_->body_limit(core_.options.bodyLimit);
        extensionBytes_ = 0;
        parser_->on_chunk_header(countExtensions_);
        beast::error_code ec;
        if (!parse(net::buffer(bytes.data(), end + 4), ec))
            return;
        if (ec || !parser_->is_header_done())
            return refuseParse(ec);
        onHeader();
    }

    // Feeds bytes to the parser; a parser that throws (a field it cannot hold) refuses the request.
    // False when the request was refused.
    bool parse(net::const_buffer bytes, beast::error_code& ec) {
        std::size_t used = 0;
        try {
            used = parser_->put(bytes, ec);
        } catch (const std::exception&) {
            refuse({431, kHeadTooLarge});
            return false;
        }
        buffer_.consume(used);
        if (ec == bhttp::error::need_more)
            ec = {};
        return true;
    }

    void onHeader() {
        if (leaveWaiting())
            return close();
        layer().expires_at(startedAt_ + core_.options.readTimeout);
        const auto& request = parser_->get();
        method_ = std::string(request.method_string());
        path_ = std::string(request.target().substr(0, request.target().find('?')));
        if (auto problem = framingProblem(request, core_.options))
            return refuse(*problem);
        // What the head says is the request: fields that only trailers carry are not looked at.
        request_ = Request{};
        request_.method = method_;
        request_.path = path_;
        if (const auto mark = request.target().find('?'); mark != std::string_view::npos)
            request_.query = std::string(request.target().substr(mark + 1));
        request_.remoteAddress = remoteAddress_;
        request_.clientAddress = clientAddressOf(request, peer_, core_);
        client_ = request_.clientAddress;
        for (const auto& field : request)
            request_.headers.emplace_back(field.name_string(), field.value());
        if (proxied_) {  // behind the proxy, each request counts for its own client while it lasts
            if (!core_.charge(request_.clientAddress))
                return refuse({503, kAddressFull});
            requestAddress_ = request_.clientAddress;
        }
        favoured_ = (admission_ == Admission::Reserve || core_.crowded() || core_.backlogged()) && favoured();
        if (admission_ == Admission::Reserve && !favoured_)
            return drop();
        keepAlive_ = request.keep_alive();
        gzipBody_ = beast::iequals(request[bhttp::field::content_encoding], "gzip");
        gzipAllowed_ = acceptsGzip(request[bhttp::field::accept_encoding]);
        parser_->eager(true);
        if (beast::iequals(request[bhttp::field::expect], "100-continue")) {
            interim_ = "HTTP/1.1 100 Continue\r\n\r\n";
            net::async_write(stream_, net::buffer(interim_),
                             [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                                 if (ec)
                                     return self->close();
                                 self->readBody();
                             });
            return;
        }
        readBody();
    }

    void readBody() {
        while (!parser_->is_done()) {
            const std::size_t before = buffer_.size();
            if (before == 0)
                break;
            beast::error_code ec;
            if (!parse(buffer_.data(), ec))
                return;
            if (ec)
                return refuseParse(ec);
            if (buffer_.size() == before)
                break;  // the next chunk line or the trailers are not whole yet
        }
        if (parser_->is_done()) {
            const auto& fields = parser_->get();
            if (static_cast<std::size_t>(std::distance(fields.begin(), fields.end())) > core_.options.maxHeaders) {
                return refuse({431, "Cabeçalhos HTTP demais."});
            }
            return onRequest();
        }
        // What waits unparsed is framing: a chunk line or the trailers, which the parser would wait on past a
        // bare LF until the read timeout.
        if (parser_->chunked() && bareLineFeed(buffered()))
            return refuse({400, kBareLineFeed});
        if (buffer_.size() >= inputLimit()) {
            // What waits unparsed is a chunk line (its extensions) or the trailers, both bounded.
            return refuse(lastChunkPending() ? Refusal{431, kHeadTooLarge}
                                             : Refusal{413, bodyLimitMessage(core_.options)});
        }
        readMore(inputLimit(), [this] { readBody(); });
    }

    // The unparsed bytes begin with the last chunk: what does not fit is the trailers.
    bool lastChunkPending() const {
        auto bytes = buffered();
        if (bytes.substr(0, 2) == "\r\n")
            bytes.remove_prefix(2);
        const auto zeros = bytes.find_first_not_of('0');
        return zeros > 0 && zeros != std::string_view::npos && !std::isxdigit(static_cast<unsigned char>(bytes[zeros]));
    }

    void refuseParse(beast::error_code ec) {
        if (ec == bhttp::error::body_limit)
            return refuse({413, bodyLimitMessage(core_.options)});
        if (ec == bhttp::error::header_limit)
            return refuse({431, kHeadTooLarge});
        refuse({400, "Requisição HTTP malformada."});
    }

    void onRequest() {
        request_.body = std::move(parser_->get().body());
        parser_.reset();
        if (gzipBody_) {
            try {
                request_.body = gunzipBounded(request_.body, core_.options.bodyLimit);
            } catch (const BodyTooLarge&) {
                return refuse({413, bodyLimitMessage(core_.options)});
            } catch (const std::exception&) {
                return refuse({400, "Corpo gzip inválido."});
            }
        }
        // Once the request is in, only the write timeout bounds the connection.
        layer().expires_never();
        // Near the limit, a request from an address that failed lately gives its connection back once answered.
        if (core_.crowded() && !favoured_ && core_.recentFailure(client_))
            keepAlive_ = false;
        ++core_.inFlight;
        inFlight_ = true;
        openChannel();
        // The worker gets its own copies: the I/O side may start reading the next request before the
        // worker has finished logging this one.
        // A favoured request does not queue behind the others once they are backed up or the reserve is in use.
        const bool reserve = admission_ == Admission::Reserve || favoured_;
        if (!reserve)
            ++core_.queued;
        net::post(reserve ? core_.reserveWorkers : core_.workers,
                  [self = this->shared_from_this(), channel = channel_, request = std::move(request_),
                   keepAlive = keepAlive_, gzipAllowed = gzipAllowed_, startedAt = startedAt_, reserve]() {
                      if (!reserve)
                          --self->core_.queued;
                      self->runHandler(*channel, request, keepAlive, gzipAllowed, startedAt);
                  });
    }

    void openChannel() {
        std::weak_ptr<Session> weak = this->shared_from_this();
        channel_ = std::make_shared<Channel>(
            [weak] {
                if (auto self = weak.lock())
                    net::post(self->stream_.get_executor(), [self] { self->pump(); });
            },
            kChannelDepth, core_.options.writeTimeout, core_.stopping);
    }

    // Worker thread.
    void runHandler(Channel& channel, const Request& request, bool keepAlive, bool gzipAllowed,
                    std::chrono::steady_clock::time_point startedAt) {
        ResponseWriter writer(channel, core_.options, gzipAllowed, keepAlive, core_.draining);
        writer.log().requestId = newRequestId();
        writer.setHeader("X-Request-Id", writer.log().requestId);
        const auto match = core_.router.find(request.method, request.path);
        int status = 200;
        try {
            if (!match.handler) {
                if (match.pathKnown)
                    writer.setHeader("Allow", match.allowed);
                core_.writeError(
                    writer, match.pathKnown ? 405 : 404,
                    match.pathKnown ? "Método HTTP não permitido neste endereço." : "Endereço desconhecido.");
            } else {
                (*match.handler)(request, writer);
            }
            status = writer.status();
            writer.finish();
        } catch (const ClientGone&) {
            writer.log().outcome = "client gone";
            channel.abort();
        } catch (const std::exception& e) {
            writer.log().outcome = std::string("failed: ") + e.what();
            status = 500;
            if (writer.started()) {
                channel.abort();
            } else {
                sendFailure(channel, keepAlive);
            }
        }
        core_.report({request.method, request.path, status, writer.log(), std::chrono::steady_clock::now() - startedAt,
                      request.remoteAddress});
    }

    void sendFailure(Channel& channel, bool keepAlive) {
        try {
            ResponseWriter fallback(channel, core_.options, false, keepAlive, core_.draining);
            core_.writeError(fallback, 500, "Erro interno do servidor.");
            fallback.finish();
        } catch (const std::exception&) {
            channel.abort();
        }
    }

    // A request that may use the reserve.
    bool favoured() const {
        const auto& priority = core_.priority;
        if (!priority.knownClient && !priority.validSession)
            return true;  // nobody to prefer
        return core_.knownClient(client_) || (priority.validSession && priority.validSession(request_));
    }

    // I/O side: answers a request we do not hand to a handler, then closes the connection.
    void refuse(const Refusal& refusal) {
        leaveWaiting();
        parser_.reset();
        openChannel();
        ResponseWriter writer(*channel_, core_.options, false, false, core_.draining);
        writer.log().requestId = newRequestId();
        writer.setHeader("X-Request-Id", writer.log().requestId);
        core_.writeError(writer, refusal.status, refusal.message);
        writer.log().outcome = "refused: " + refusal.message;
        try {
            writer.finish();
        } catch (const ClientGone&) {  // the server is stopping
            return close();
        }
        core_.report({method_.empty() ? "-" : method_, path_.empty() ? "-" : path_, refusal.status, writer.log(),
                      std::chrono::steady_clock::now() - startedAt_, remoteAddress_});
        pump();
    }

    // Ends the connection at once, unanswered: a flood's connections go as fast as they come, and the ones
    // behind them are not kept waiting.
    void drop() {
        parser_.reset();
        closed_ = true;
        leave();
        beast::error_code ignored;
        layer().socket().set_option(net::socket_base::linger(true, 0), ignored);
        layer().close();
    }

    void pump() {
        if (writing_ || closed_ || !channel_)
            return;
        switch (channel_->take(piece_)) {
            case Channel::State::Piece:
                writing_ = true;
                layer().expires_after(core_.options.writeTimeout);
                net::async_write(stream_, net::buffer(piece_),
                                 [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                                     self->writing_ = false;
                                     if (ec) {
                                         self->channel_->fail();
                                         return self->close();
                                     }
                                     self->pump();
                                 });
                return;
            case Channel::State::Idle:
                return;
            case Channel::State::Aborted:
                answered();
                return close();
            case Channel::State::Ended:
                const bool keepAlive = channel_->keepAlive();
                channel_.reset();
                method_.clear();
                path_.clear();
                answered();
                if (keepAlive && !core_.draining)
                    return readNext();
                return close();
        }
    }

    void answered() {
        if (!requestAddress_.empty()) {
            core_.release(requestAddress_);
            requestAddress_.clear();
        }
        if (!inFlight_)
            return;
        inFlight_ = false;
        --core_.inFlight;
    }

    void close() {
        if (closed_)
            return;
        closed_ = true;
        leaveWaiting();
        leave();
        if (channel_)
            channel_->fail();
        if constexpr (kTls) {
            layer().expires_after(std::chrono::seconds(2));
            stream_.async_shutdown([self = this->shared_from_this()](beast::error_code) { self->layer().close(); });
        } else {
            // Lingering close: drop what the client still sends so our last answer is not lost to a reset.
            beast::error_code ignored;
            layer().socket().shutdown(tcp::socket::shutdown_send, ignored);
            layer().expires_after(std::chrono::seconds(2));
            linger();
        }
    }

    void linger() {
        buffer_.clear();
        stream_.async_read_some(buffer_.prepare(16 * 1024),
                                [self = this->shared_from_this()](beast::error_code ec, std::size_t n) {
                                    self->lingered_ += n;
                                    if (ec || self->lingered_ > kLingerLimit)
                                        return self->layer().close();
                                    self->linger();
                                });
    }

    HttpServer::Core& core_;
    Stream stream_;
    beast::flat_buffer buffer_;
    // Chunk extensions count against the body limit with the data they come with.
    std::function<void(std::uint64_t, std::string_view, beast::error_code&)> countExtensions_ =
        [this](std::uint64_t size, std::string_view extensions, beast::error_code& ec) {
            extensionBytes_ += extensions.size();
            if (extensionBytes_ + parser_->get().body().size() + size > core_.options.bodyLimit)
                ec = bhttp::error::body_limit;
        };
    std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
    Request request_;  // the request being read, as its head gave it
    std::size_t extensionBytes_ = 0;
    bool keepAlive_ = false;
    bool gzipBody_ = false;
    bool gzipAllowed_ = false;
    std::shared_ptr<Channel> channel_;
    std::string piece_;
    std::string interim_;
    net::ip::address peer_;
    bool proxied_ = false;           // the peer is a trusted proxy
    std::string connectionAddress_;  // charged for the connection while it is open
    std::string requestAddress_;     // charged for the request in progress (behind a proxy)
    std::string client_;             // of the last request (before the first: the peer's, unless a proxy)
    bool favoured_ = false;  // the request in progress may use the reserve, and the reserve or its workers are needed
    Admission admission_;
    bool left_;  // not (or no longer) one of core_.connections
    std::string remoteAddress_;
    std::string method_;
    std::string path_;
    std::chrono::steady_clock::time_point startedAt_ = std::chrono::steady_clock::now();
    std::size_t lingered_ = 0;
    bool inFlight_ = false;
    bool writing_ = false;
    bool closed_ = false;
    bool waiting_ = false;  // listed in core_.waiting at waitingAt_ (both under core_.waitingMutex)
    std::list<detail::Waiting>::iterator waitingAt_;
};

}  // namespace

void HttpServer::Core::accept() {
    acceptor.async_accept(net::make_strand(ioc), [this](beast::error_code ec, tcp::socket socket) {
        if (draining)
            return;
        if (ec) {
            // Out of descriptors or similar: try again shortly instead of spinning.
            acceptRetry.emplace(acceptStrand, std::chrono::milliseconds(100));
            acceptRetry->async_wait([this](beast::error_code) { accept(); });
            return;
        }
        admit(std::move(socket));
        // Then what else waits in the queue, at once: under a flood of connections the one behind them is
        // taken sooner than one wake-up each would.
        acceptor.non_blocking(true, ec);
        for (int more = 0; !ec && more < kAcceptBurst; ++more) {
            tcp::socket next(net::make_strand(ioc));
            acceptor.accept(next, ec);
            if (!ec)
                admit(std::move(next));
        }
        accept();
    });
}

void HttpServer::Core::admit(tcp::socket socket) {
    // Answers go out in pieces as they are produced: none may wait for the previous one's ACK.
    beast::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    const auto peer = canonical(socket.remote_endpoint(ignored).address());
    // A trusted proxy's connections are not its own: each request is counted for its client.
    const bool proxy = trusted(peer);
    const std::string address = proxy ? std::string() : peer.to_string();
    // An address beyond its share, or one that failed lately when only the reserve is left, is not answered:
    // a flood's connections go as fast as they come, and the ones behind them in the queue are not kept
    // waiting.
    const bool reserve = crowded();
    const bool suspect = reserve && recentFailure(address);
    if (suspect || (!address.empty() && !charge(address))) {
        socket.set_option(net::socket_base::linger(true, 0), ignored);
        socket.close(ignored);
        return;
    }
    auto admission = Admission::Open;
    if (connections >= options.maxConnections && !evictOne(knownClient(address)))
        admission = Admission::Busy;
    else if (reserve)
        admission = Admission::Reserve;
    if (tls) {
        std::make_shared<Session<beast::ssl_stream<beast::tcp_stream>>>(
            *this, beast::ssl_stream<beast::tcp_stream>(std::move(socket), *tls), peer, address, admission)
            ->start();
    } else {
        std::make_shared<Session<beast::tcp_stream>>(*this, beast::tcp_stream(std::move(socket)), peer, address,
                                                     admission)
            ->start();
    }
}

bool HttpServer::Core::evictOne(bool newcomerKnown) {
    std::shared_ptr<detail::Evictable> chosen;  // released outside the lock: its destructor takes it
    {
        std::lock_guard lock(waitingMutex);
        const auto now = std::chrono::steady_clock::now();
        // Lower gives way first; in a tie the one that began to wait first.
        const auto rank = [&](const detail::Waiting& entry) {
            const int tier = recentFailure(entry.address) ? 0
                                                          : 2 + (knownClient(entry.address) ? 4 : 0) +
                                                                (now - entry.since < kEvictionGrace ? 2 : 0);
            return std::pair(tier + (entry.readingHead ? 1 : 0), entry.readingHead ? entry.headBytes : 0);
        };
        constexpr int kKnownTier = 6;
        // Marked either way, so that the next new connection picks another one; an entry whose connection is
        // being destroyed yields nothing (its destructor takes it out).
        while (!chosen) {
            auto best = waiting.end();
            std::pair<int, std::size_t> bestRank;
            for (auto entry = waiting.begin(); entry != waiting.end(); ++entry) {
                if (entry->evicted)
                    continue;
                const auto entryRank = rank(*entry);
                if (entryRank.first >= kKnownTier && !newcomerKnown)
                    continue;
                if (best == waiting.end() || entryRank < bestRank) {
                    best = entry;
                    bestRank = entryRank;
                }
            }
            if (best == waiting.end())
                break;
            best->evicted = true;
            chosen = best->connection.lock();
        }
    }
    if (!chosen)
        return false;
    chosen->evict();  // only posts to the connection's strand: it leaves the list itself
    return true;
}

bool HttpServer::Core::charge(const std::string& address) {
    std::lock_guard lock(addressMutex);
    const auto [entry, fresh] = perAddress.try_emplace(address, 0);
    if (entry->second >= options.maxPerAddress)
        return false;
    ++entry->second;
    return true;
}

void HttpServer::Core::release(const std::string& address) {
    std::lock_guard lock(addressMutex);
    const auto found = perAddress.find(address);
    if (found != perAddress.end() && --found->second == 0)
        perAddress.erase(found);
}

HttpServer::HttpServer(HttpOptions options, Router router, Priority priority)
    : core_(std::make_unique<Core>(std::move(options), std::move(router), std::move(priority))) {
    const auto& o = core_->options;
    if (o.tlsCertFile.empty() != o.tlsKeyFile.empty()) {
        throw std::runtime_error("--tls-cert e --tls-key devem ser usados juntos");
    }
    if (!o.tlsCertFile.empty()) {
        core_->tls.emplace(net::ssl::context::tls_server);
        core_->tls->set_options(net::ssl::context::default_workarounds | net::ssl::context::no_sslv2 |
                                net::ssl::context::no_sslv3 | net::ssl::context::no_tlsv1 |
                                net::ssl::context::no_tlsv1_1);
        try {
            core_->tls->use_certificate_chain_file(o.tlsCertFile);
            core_->tls->use_private_key_file(o.tlsKeyFile, net::ssl::context::pem);
        } catch (const std::exception& e) {
            throw std::runtime_error("não foi possível usar o certificado ou a chave TLS: " + std::string(e.what()));
        }
    }
}

HttpServer::~HttpServer() {
    stop();
}

unsigned short HttpServer::listen(const std::string& address, unsigned short port) {
    const std::string where = address + ":" + std::to_string(port);
    beast::error_code ec;
    const auto ip = net::ip::make_address(address, ec);
    if (ec)
        throw std::runtime_error("não foi possível escutar em " + where + ": não é um endereço IP");
    const tcp::endpoint endpoint(ip, port);
    auto& acceptor = core_->acceptor;
    acceptor.open(endpoint.protocol(), ec);
    if (!ec)
        acceptor.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec)
        acceptor.bind(endpoint, ec);
    if (!ec)
        acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (ec)
        throw std::runtime_error("não foi possível escutar em " + where + ": " + ec.message());
    return acceptor.local_endpoint().port();
}

void HttpServer::start() {
    core_->work.emplace(core_->ioc.get_executor());
    core_->accept();
    for (int i = 0; i < std::max(1, core_->options.ioThreads); ++i) {
        core_->ioThreads.emplace_back([core = core_.get()] {
            // A handler that throws loses its own connection, never the server.
            for (;;) {
                try {
                    core->ioc.run();
                    return;
                } catch (const std::exception& e) {
                    std::fprintf(stderr, "rnf-server: conexão descartada: %s\n", e.what());
                }
            }
        });
    }
}

std::size_t HttpServer::connections() const {
    return core_->connections;
}

void HttpServer::stopOnSignals() {
    core_->signals.emplace(core_->ioc, SIGINT, SIGTERM);
    core_->signals->async_wait([core = core_.get()](beast::error_code ec, int) {
        if (!ec)
            core->requestDrain();
    });
}

void HttpServer::wait() {
    {
        std::unique_lock lock(core_->stopMutex);
        core_->drainRequested.wait(lock, [this] { return core_->draining.load(); });
    }
    stop();
}

void HttpServer::stop() {
    core_->requestDrain();
    std::call_once(core_->stopOnce, [this] { finishStop(); });
}

void HttpServer::finishStop() {
    const auto deadline = std::chrono::steady_clock::now() + core_->options.drainTimeout;
    while (core_->inFlight > 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    core_->stopping = true;
    core_->ioc.stop();
    for (auto& thread : core_->ioThreads)
        thread.join();
    core_->workers.join();
    core_->reserveWorkers.join();
}

}  // namespace rnf::server::http
