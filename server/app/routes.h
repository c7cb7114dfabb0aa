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

namespace rnf::server::app {

struct Services {
    DatabasePool& databases;
    auth::Authenticator& authenticator;
    const ModuleTable& modules;
    std::function<std::int64_t()> now;  // epoch seconds
    RpcLimits rpcLimits;
};

// POST /auth/login, POST /auth/logout, GET /health, and POST /rpc/NAME for every module.
http::Router makeRouter(Services& services);
// Who may use the connections kept in reserve: requests with a session this server knows, or from an address
// with no recent failed login.
http::Priority makePriority(Services& services);

}  // namespace rnf::server::app
