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

// The data versions of the search (RNFVERSAO). holdVersionsSql(dialect, true) makes the rows written next in the
// current write transaction leave them alone, (…, false) ends that; moveVersionsSql moves the version of every
// branch that `branches` (a SELECT of one column, CDFILIAL, with "?" placeholders if any) gives, once.
std::string holdVersionsSql(Dialect dialect, bool hold);
std::string moveVersionsSql(Dialect dialect, const std::string& branches);

// Creates what a SQLite session store holds (sessionStoreUrl) when it is not there yet.
void prepareSessionStore(Database& store);

}  // namespace rnf::server::detail
