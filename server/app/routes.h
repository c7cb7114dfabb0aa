#pragma once
// The routes of rnf-server, registered in one place.

#include "server/auth/authenticator.h"
#include "server/db/database.h"
#include "server/http/router.h"
#include "server/rpc/dispatcher.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace rnf::server::app {

struct Services {
    DatabasePool& databases;
    auth::Authenticator& authenticator;
    const ModuleTable& modules;
    std::function<std::int64_t()> now;  // epoch seconds
    RpcLimits rpcLimits;
    std::vector<std::string> trustedProxies;  // addresses whose X-Forwarded-For names the client
};

// Where a request comes from, for counting failed logins: the connection's address, or, when that is a
// trusted proxy, the last address the proxy appended to X-Forwarded-For.
std::string clientAddress(const http::Request& request, const std::vector<std::string>& trustedProxies);

// An instant (epoch seconds) in local time, "YYYY-MM-DDTHH:MM:SS", as answers and listings show it.
std::string localDateTime(std::int64_t epochSeconds);

// POST /auth/login, POST /auth/logout, GET /health, POST /rpc/NAME for every module, and the integration
// interface under /integration/v1/ (server/integration).
http::Router makeRouter(Services& services);

}  // namespace rnf::server::app
