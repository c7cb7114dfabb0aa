#pragma once
// The integration interface over HTTP, under /integration/v1/ (described in openapi.yaml beside this file).
// Every request carries "Authorization: Bearer KEY" with a live integration key; an operator's token opens
// nothing here, as a key opens none of the module's methods.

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

// The routes, for the server's one route table. A DbError a handler meets propagates: the table's owner
// answers it as it answers the rest (503 while the database is unavailable).
std::vector<Route> routes(DatabasePool& databases, std::function<std::int64_t()> now);

}  // namespace rnf::server::integration
