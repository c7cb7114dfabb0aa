#pragma once
// The integration interface over HTTP, under /integration/v1/ (described in openapi.yaml beside this file).
// Every request carries "Authorization: Bearer KEY" with a live integration key; an operator's token opens
// nothing here, as a key opens none of the module's methods.

#include "server/auth/authenticator.h"
#include "server/db/database.h"
#include "server/http/router.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace rnf::server::integration {

struct Route {
    std::string method;
    std::string path;
    bool prefix = false;  // the path is a prefix: the handler reads what follows it
    http::Handler handler;
};

struct Services {
    db::DatabasePool& databases;
    auth::Authenticator& authenticator;  // refused keys are counted per address with the logins' waits
    std::function<std::int64_t()> now;   // epoch seconds
    std::function<std::string(const http::Request&)> origin;  // where a request comes from
};

// The routes, for the server's one route table. A DbError a handler meets propagates: the table's owner
// answers it as it answers the rest (503 while the database is unavailable).
std::vector<Route> routes(const Services& services);

}  // namespace rnf::server::integration
