#pragma once
// The HTTP/1.1 server: keep-alive, limits and timeouts, optional TLS, handlers on a worker pool
// and answers streamed back with backpressure.

#include "server/http/options.h"
#include "server/http/router.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace rnf::server::http {

// Who may use the connections kept in reserve (HttpOptions::reservedConnections) once the others are taken: a
// request that carries a valid session or comes from a known client (one that logged in lately); the others
// are not answered there. Once only the reserve is left, a new connection from an address with a recent
// failure is not let in, and a request from one (without a valid session) gives its connection back once
// answered. They run on an I/O thread for every request: they must answer from memory. An unset one favours
// (or suspects) nobody; with neither validSession nor knownClient set, every request may use the reserve.
struct Priority {
    std::function<bool(std::string_view clientAddress)> recentFailure;
    std::function<bool(const Request& head)> validSession;
    std::function<bool(std::string_view clientAddress)> knownClient;
};

class HttpServer {
public:
    // Throws std::runtime_error for an unusable TLS certificate or key, or a trusted proxy that is no address.
    HttpServer(HttpOptions options, Router router, Priority priority = {});
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Binds and listens; port 0 picks a free port. Returns the bound port. Throws on failure.
    unsigned short listen(const std::string& address, unsigned short port);
    void start();          // starts the I/O and worker threads
    void stopOnSignals();  // SIGINT and SIGTERM stop the server as stop() does
    // Stops accepting, lets the requests being served finish (up to the drain timeout), then ends
    // every connection and joins every thread.
    void stop();
    void wait();  // blocks until a signal asked to stop, then stops
    std::size_t connections() const;  // open now

    struct Core;  // internal to server.cpp

private:
    void finishStop();
    std::unique_ptr<Core> core_;
};

}  // namespace rnf::server::http
