#pragma once
// One line per request on stderr. Never given tokens, passwords or Authorization headers.

#include "server/http/router.h"

#include <chrono>
#include <string_view>

namespace rnf::server::http {

void logRequest(std::string_view method, std::string_view path, int status, const RequestLog& log,
                std::chrono::steady_clock::duration elapsed);

}  // namespace rnf::server::http
