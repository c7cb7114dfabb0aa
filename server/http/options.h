#pragma once
// Limits and timeouts of the HTTP server; every one has a command-line option in rnf-server.

#include "server/http/message.h"
#include "server/http/requestlog.h"

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace rnf::server::http {

struct HttpOptions {
    std::size_t headerLimit = 16 * 1024;            // bytes of the request line and all headers
    std::size_t maxHeaders = 64;                    // header fields per request
    std::size_t bodyLimit = 8 * 1024 * 1024;        // request body after any decompression
    std::size_t maxConnections = 256;               // open connections; beyond, a waiting one gives way, else 503
    std::size_t maxPerAddress = 64;                 // open connections (through a proxy: requests) of one address
    std::size_t reservedConnections = 16;           // of maxConnections, kept for requests Priority favours
    std::chrono::milliseconds headTimeout{5000};    // to receive a request's head once its first byte came
    std::chrono::milliseconds readTimeout{15000};   // to receive a whole request once it started
    std::chrono::milliseconds idleTimeout{30000};   // between requests on a kept-alive connection
    std::chrono::milliseconds writeTimeout{30000};  // for each piece of an answer to be taken by the client
    std::chrono::milliseconds drainTimeout{10000};  // on stopping, for the requests being served to finish
    std::size_t gzipThreshold = 8 * 1024;           // answers at least this long are compressed when allowed
    std::size_t chunkSize = 64 * 1024;              // size of the pieces an answer is streamed in
    int ioThreads = 2;                              // threads doing socket I/O
    int workerThreads = 4;                          // threads running handlers (database work)
    std::string tlsCertFile;                        // PEM certificate chain; with tlsKeyFile turns on HTTPS
    std::string tlsKeyFile;                         // PEM private key
    // Proxies whose X-Forwarded-For names the client (IP addresses); see Request::clientAddress.
    std::vector<std::string> trustedProxies;
    RequestObserver onRequest;                      // told of every answered request; unset: logRequest
    ErrorWriter errorWriter;                        // the errors the server answers itself; unset: writeJsonError
};

}  // namespace rnf::server::http
