#pragma once
// Administration of the server's database: what `rnf-server init`, `passwd` and `job-status` do.

#include "server/db/database.h"

#include <QDate>

#include <cstdint>
#include <functional>
#include <string>

namespace rnf::server {

// Brings the schema to the latest version. Each migration runs once, in its own write transaction, and is
// recorded in SCHEMA_VERSAO; running migrate again does nothing. Returns the schema version reached.
int migrate(Database& db);
int schemaVersion(Database& db);  // 0 for an empty database

struct DemoOptions {
    // Coupons per branch and day over two months: "small" (8), "large" (1800: DEMO's search of the two months
    // returns about 1,000,000 items and 3,000,000 taxes) or a number N from 1 to 100000.
    std::string size = "small";
    QDate today = QDate::currentDate();  // the demo's dates are relative to this day
    // Password hash stored for the demo operators DEMO and DEMO2 (null: no password set, nobody can log in).
    std::function<std::string(const std::string& operatorCode)> passwordHash;
};

struct DemoSummary {
    int branches = 0;
    std::int64_t sales = 0;
    std::int64_t saleItems = 0;
    std::int64_t rnfHeaders = 0;
    std::int64_t rnfItems = 0;
    std::int64_t rnfTaxes = 0;
};

// Loads the deterministic demo into a migrated, empty database (throws DbError when it already holds data,
// or std::invalid_argument for a bad size). The whole load is one transaction.
DemoSummary loadDemo(Database& db, const DemoOptions& options);

// Records a run of the SAP integration job with its STATUS text ("SUCCEEDED" or another word) at `when`
// (epoch seconds). Throws std::invalid_argument for an empty or over-long status.
void recordJobRun(Database& db, const std::string& status, std::int64_t when);

// Stores an operator's password hash (creating the operator when unknown, with the name given) and clears
// the operator's failure count. Throws std::invalid_argument for an empty operator code.
void setPasswordHash(Database& db, const std::string& operatorCode, const std::string& hash,
                     const std::string& nameForNewOperator = {});
// Forgets the operator's failed logins from every address (after a new password); sessions: where they are
// kept (DatabasePool::sessions()).
void forgetLoginFailures(Database& sessions, const std::string& operatorCode);

}  // namespace rnf::server
