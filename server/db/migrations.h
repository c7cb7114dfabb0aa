#pragma once
// The schema's versioned migrations (internal to server/db), and the hold on the data versions they keep.

#include "server/db/database.h"

#include <string>
#include <vector>

namespace rnf::server::db::detail {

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

}  // namespace rnf::server::db::detail

namespace rnf::server::db {

// The data versions of the search (RNFVERSAO). While a VersionHold lives, the rows its write transaction writes
// leave them alone (PostgreSQL: the triggers wait on a setting of the transaction; SQLite: they are dropped and
// created again by release(), inside the transaction, and the transaction cannot commit while held); whoever
// holds them moves them itself. moveVersionsSql moves the version of every branch that `branches` (a SELECT of
// one column, CDFILIAL, with "?" placeholders if any) gives, once.
class VersionHold {
public:
    explicit VersionHold(Database& tx);
    ~VersionHold();  // releases, unless the transaction has failed (its rollback ends the hold)
    VersionHold(const VersionHold&) = delete;
    VersionHold& operator=(const VersionHold&) = delete;
    void release();

private:
    Database& tx_;
    std::vector<std::string> triggers_;  // SQLite: the triggers to create again
    bool held_ = true;
};
std::string moveVersionsSql(Dialect dialect, const std::string& branches);

}  // namespace rnf::server::db
