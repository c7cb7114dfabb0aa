#pragma once
// The routes of rnf-server, registered in one place.

#include "server/auth/authenticator.h"
#include "server/db/database.h"
#include "server/http/router.h"
#include "server/http/server.h"
#include "server/rpc/dispatcher.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace rnf::server::app {

struct Services {
    db::DatabasePool& databases;
    auth::Authenticator& authenticator;
    const rpc::ModuleTable& modules;
    std::function<std::int64_t()> now;  // epoch seconds
    rpc::RpcLimits rpcLimits;
};

// An instant (epoch seconds) in local time, "YYYY-MM-DDTHH:MM:SS", as answers and listings show it.
std::string localDateTime(std::int64_t epochSeconds);

// POST /auth/login, POST /auth/logout, GET /health, POST /rpc/NAME for every module, and the integration
// interface under /integration/v1/ (server/integration).
http::Router makeRouter(Services& services);
// Who may use the connections kept in reserve: requests with a session this server knows, or from an address
// that logged in lately; and who is suspected there: an address with a recent failed login.
http::Priority makePriority(Services& services);

}  // namespace rnf::server::app
