#pragma once
// Fresh, empty databases for server tests: a SQLite file in a temporary folder, or a new database in the
// run's PostgreSQL cluster (see rnf_requires_pg in CMakeLists.txt).

#include "server/db/database.h"

#include <QTemporaryDir>

#include <memory>
#include <string>

namespace rnf::server::testing {

enum class Engine { sqlite, postgresql };
std::string engineName(Engine engine);  // "SQLite" or "PostgreSQL", for parameterised test names

class FreshDatabase {
public:
    explicit FreshDatabase(Engine engine);
    bool available() const { return skipReason_.empty(); }
    const std::string& skipReason() const { return skipReason_; }  // why the engine cannot be used here
    const std::string& url() const { return url_; }
    std::unique_ptr<Database> open() const { return Database::open(url_); }

private:
    QTemporaryDir dir_;
    std::string url_;
    std::string skipReason_;
};

}  // namespace rnf::server::testing

// In a test body: a fresh database of the given engine in `var`, or a visible skip with the reason.
#define RNF_FRESH_DATABASE(var, engine)                                            \
    ::rnf::server::testing::FreshDatabase var(engine);                             \
    if (!var.available()) GTEST_SKIP() << var.skipReason()
