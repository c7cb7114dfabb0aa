#pragma once
// Administration of the server's database: what `rnf-server init`, `passwd`, `job-status`, `operator`, `branch`
// and `audit` do.

#include "server/db/database.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace rnf::server::db {

// A schema this program must not use or change; what() says why, naming the versions, in Portuguese.
class SchemaMismatch : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Brings the schema to the latest version. Each migration runs once, in its own write transaction, and is
// recorded in SCHEMA_VERSAO; running migrate again does nothing. Returns the schema version reached.
// Throws SchemaMismatch, changing nothing, when a newer program has migrated the database already.
int migrate(Database& db);
int schemaVersion(Database& db);  // 0 for an empty database

// The database's schema beside the migrations this program knows.
struct SchemaState {
    int applied = 0;           // the highest version applied; 0: no schema yet
    int known = 0;             // the highest version this program knows
    std::vector<int> missing;  // versions this program knows that are not applied: run init
    std::vector<int> unknown;  // versions applied that this program does not know: a newer program migrated
};
SchemaState schemaState(Database& db);
// Why a server of this program must not serve on that schema (Portuguese, naming the versions and what to
// run), or empty when it matches. database: how the database is named in the text.
std::string schemaMismatch(const SchemaState& state, const std::string& database);

// A refused administrative change (unknown code, unknown branch, the last enabled operator, a malformed
// value); what() is the Portuguese reason. Nothing was changed.
class AdminRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct OperatorInfo {
    std::string code;
    std::string name;
    bool enabled = true;
    bool hasPassword = false;
    std::vector<std::string> branches;  // FILIOPER, by code
};

struct BranchInfo {
    std::string code;        // CDFILIAL: 1 to 4 letters or digits, never "T" (the selection of all branches)
    std::string name;        // NMFILIAL: 1 to 30 characters
    std::string unit;        // CDFILIALEXT: the unit code the RNF headers carry, digits
    std::string sapCompany;  // CDEMPSAP, optional, up to 4 characters
    std::string sapUnit;     // CDUNIDADESAP, optional, up to 4 characters
    int operators = 0;       // operators linked to it (listing only)
};

struct AuditEntry {
    std::int64_t when = 0;  // epoch seconds
    std::string user;       // the system user who ran the command
    std::string action;     // "operator add", "passwd", ...
    std::string target;     // the operator's or the branch's code
    std::string detail;
};

// Every change below is one write transaction that also appends its line to the audit trail (AUDITORIA),
// `actor` naming who ran it. Each throws AdminRefused, changing nothing, for what it cannot do.
std::vector<OperatorInfo> listOperators(Database& db);
OperatorInfo findOperator(Database& db, const std::string& code);  // AdminRefused when unknown
// A new operator without a password: nobody can log in as it until passwd sets one.
void addOperator(Database& db, const std::string& code, const std::string& name, const std::string& actor);
// Enables or disables an operator; false when it already was so (nothing written). The last enabled
// operator is never disabled. A disabled operator cannot log in; its sessions are ended in `sessions`
// (DatabasePool::sessions()).
bool setOperatorEnabled(Database& db, Database& sessions, const std::string& code, bool enabled,
                        const std::string& actor);
// The operator's branches become exactly `branches` (FILIOPER); every code must be a known branch.
void setOperatorBranches(Database& db, const std::string& code, const std::vector<std::string>& branches,
                         const std::string& actor);
std::vector<BranchInfo> listBranches(Database& db);
void addBranch(Database& db, const BranchInfo& branch, const std::string& actor);
// The last `limit` lines of the audit trail, oldest first.
std::vector<AuditEntry> auditTrail(Database& db, int limit);

// Records a run of the SAP integration job with its STATUS text ("SUCCEEDED" or another word) at `when`
// (epoch seconds). Throws std::invalid_argument for an empty or over-long status.
void recordJobRun(Database& db, const std::string& status, std::int64_t when);

// Stores an operator's password hash and clears the operator's failure count. An unknown operator is created
// (with the name given, else its code) only with `create`; otherwise AdminRefused. With an actor the change goes
// to the audit trail. Throws std::invalid_argument for an empty operator code.
struct PasswordChange {
    bool create = false;
    std::string nameForNewOperator;
    std::string actor;  // empty: not audited (the demo, tests)
};
void setPasswordHash(Database& db, const std::string& operatorCode, const std::string& hash,
                     const PasswordChange& change = {true, {}, {}});
// Forgets the operator's failed logins from every address (after a new password); sessions: where they are
// kept (DatabasePool::sessions()).
void forgetLoginFailures(Database& sessions, const std::string& operatorCode);

}  // namespace rnf::server::db
