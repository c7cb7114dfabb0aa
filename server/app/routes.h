#pragma once
// The routes of rnf-server, registered in one place.

#include "server/auth/authenticator.h"
#include "server/db/database.h"
#include "server/http/router.h"
#include "server/rpc/dispatcher.h"

#include <cstdint>
#include <functional>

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

}  // namespace rnf::server::app
