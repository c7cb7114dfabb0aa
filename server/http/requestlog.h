#pragma once
// One line per request on stderr. Never given tokens, passwords or Authorization headers.

#include "server/http/message.h"

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace rnf::server::http {

// What is known of a request once it has been answered (or refused before any handler ran).
struct RequestRecord {
    std::string_view method;
    std::string_view path;
    int status = 0;
    const RequestLog& log;
    std::chrono::steady_clock::duration elapsed{};
    std::string_view remoteAddress;  // the connection's peer
};

// Told of every request the server answers; the request log is the default (HttpOptions::onRequest).
using RequestObserver = std::function<void(const RequestRecord&)>;

// A new request id, unique within the run and unlikely to repeat across runs: "3f9a1c7e-42".
std::string newRequestId();

// "2026-12-18T12:00:00Z id=… client=203.0.113.9 proxy=10.0.0.10 POST /rpc/… operator=… call=… rows=… status=…
// outcome=… ms=…" (proxy only when the client's address came from a trusted proxy); every value from a client is
// cut to 200 bytes and kept on one line.
std::string requestLine(const RequestRecord& record);
void logRequest(const RequestRecord& record);

// A line of the server's own (start, stop) on stderr, stamped as the request lines are.
void logLine(std::string_view text);

}  // namespace rnf::server::http
