#pragma once
// Databases for server tests, each a test's own: a SQLite file in a temporary folder, or a new database in the
// run's PostgreSQL cluster (see rnf_requires_pg in CMakeLists.txt). Either empty, or a copy of a database that
// a DatabaseTemplate prepares once per test process.

#include "server/db/database.h"
#include "tests/support/pgtest.h"

#include <QTemporaryDir>

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace rnf::server::testing {

enum class Engine { Sqlite, PostgreSql };
std::string engineName(Engine engine);  // "SQLite" or "PostgreSQL", for parameterised test names

class DatabaseTemplate;

class FreshDatabase {
public:
    explicit FreshDatabase(Engine engine);                   // empty
    FreshDatabase(Engine engine, DatabaseTemplate& source);  // a copy of what the template prepared
    bool available() const { return skipReason_.empty(); }
    const std::string& skipReason() const { return skipReason_; }  // why the engine cannot be used here
    const std::string& url() const { return url_; }
    std::unique_ptr<db::Database> open() const { return db::Database::open(url_); }

private:
    FreshDatabase(Engine engine, const FreshDatabase* source);

    QTemporaryDir dir_;
    std::string url_;
    std::string name_;  // SQLite: the file's path; PostgreSQL: the database's name in the cluster
    std::string skipReason_;
};

// A database prepared once per test process and engine, on first use, for tests that all start from the same
// data: each FreshDatabase made from it is a copy of its own (PostgreSQL: CREATE DATABASE ... TEMPLATE; SQLite:
// the file, checkpointed and closed). Not for concurrent use: tests make their copies one at a time.
class DatabaseTemplate {
public:
    explicit DatabaseTemplate(std::function<void(db::Database&)> prepare) : prepare_(std::move(prepare)) {}
    // The prepared database (an unavailable engine gives an unavailable one); throws what prepare throws.
    const FreshDatabase& prepared(Engine engine);

private:
    std::function<void(db::Database&)> prepare_;
    std::map<Engine, std::unique_ptr<FreshDatabase>> prepared_;
};

}  // namespace rnf::server::testing

// In a test body: a fresh database of the given engine in `var`; without one the test fails with the reason
// (or skips, when the run asks for SQLite only: RNF_TEST_ENGINES=sqlite).
#define RNF_FRESH_DATABASE(var, engine)                \
    ::rnf::server::testing::FreshDatabase var(engine); \
    if (!var.available())                              \
    RNF_ENGINE_UNAVAILABLE(var.skipReason())
