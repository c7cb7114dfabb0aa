#pragma once
// What a handler is given and what it answers with: the request, the answer being produced, and the body of the
// errors the HTTP layer answers itself.

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace rnf::server::http {

struct Request {
    std::string method;  // "GET", "POST", ...
    std::string path;    // the target without its query
    std::string query;   // what follows the '?' of the target, as sent (empty when none)
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;           // already decompressed
    std::string remoteAddress;  // the IP address of the connection's other end, as text
    // Where the request comes from: remoteAddress, or, when that is a trusted proxy, the address the proxy
    // put last in the last X-Forwarded-For field (and so on back over further trusted proxies); never an
    // address the client wrote itself.
    std::string clientAddress;

    // The value of a header field (case-insensitive name), empty when absent.
    std::string_view header(std::string_view name) const;
};

// What the request log line says about a request beyond method, path, status and duration.
struct RequestLog {
    std::string requestId;  // also sent back as X-Request-Id
    std::string client;     // the client's address as the routes resolved it (a trusted proxy's forwarded one)
    std::string operatorCode;
    std::string call;                                // the JSON-RPC method(s) served
    std::vector<std::pair<std::string, int>> calls;  // each operation served and its error code (0: answered)
    std::size_t rows = 0;
    std::string outcome = "ok";
};

// Thrown by Response::write when the client is gone or stopped reading for longer than the write
// timeout; the handler should let it propagate (its transaction is then rolled back).
class ClientGone : public std::runtime_error {
public:
    ClientGone() : std::runtime_error("conexão com o cliente perdida") {}
};

// An answer being produced. Small answers go out with a Content-Length; longer ones are streamed in
// chunks as they are written, gzip-compressed when the client accepts it, and write() waits while
// the client is slower than the handler.
class Response {
public:
    virtual ~Response() = default;
    // Both only before the first piece of the body has been sent (a handler sets them first).
    virtual void setStatus(int status) = 0;
    virtual void setHeader(std::string_view name, std::string_view value) = 0;
    virtual void write(std::string_view text) = 0;
    RequestLog& log() { return log_; }

private:
    RequestLog log_;
};

// The credential of "Authorization: Bearer CREDENTIAL" (scheme in any case), empty when there is none.
std::string_view bearerToken(const Request& request);

// Answers an error with its HTTP status and a body that carries the message: what the server answers itself
// (an unknown path, a method the path does not take, a refused request, a handler that failed before writing)
// and what handlers may use for theirs. The application installs its own (HttpOptions::errorWriter).
using ErrorWriter = std::function<void(Response& response, int status, std::string_view message)>;

// The default: {"error":{"status":STATUS,"message":MESSAGE}}, and "error STATUS" as the request's outcome.
void writeJsonError(Response& response, int status, std::string_view message);

}  // namespace rnf::server::http
