#pragma once
// The schema's versioned migrations (internal to server/db).

#include "server/db/database.h"

#include <string>
#include <vector>

namespace rnf::server::detail {

struct Migration {
    int version;
    std::string description;
    std::vector<std::string> statements;  // the same on both engines
    // Then, for what the engines write differently (triggers, functions), the statements of the database's engine.
    std::vector<std::string> sqlite = {};
    std::vector<std::string> postgresql = {};

    const std::vector<std::string>& dialectStatements(Dialect dialect) const {
        return dialect == Dialect::Sqlite ? sqlite : postgresql;
    }
};

const std::vector<Migration>& migrations();

// Creates what a SQLite session store holds (sessionStoreUrl) when it is not there yet.
void prepareSessionStore(Database& store);

}  // namespace rnf::server::detail
