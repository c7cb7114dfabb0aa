/*
 * Applies schema migrations step by step and makes the administrative changes to operators,
 * branches and job records. Changes to operators and branches take kAdminLock, check the stored
 * rows, write, and append their audit line in the same transaction, so that change and trail stand
 * or fall together. A refusal is thrown before any row changes. Questions about the schema compare
 * the versions recorded in SCHEMA_VERSAO with the migrations this program carries.
 */
#include "server/db/admin.h"

#include "server/db/migrations.h"

#include <QDateTime>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>
#include <stdexcept>

namespace rnf::server::db {

namespace {

// SQLite keeps a table's name as it was created, while PostgreSQL folds an unquoted name to lower
// case, hence the two spellings. current_schema() keeps a table of the same name in another schema
// from counting.
bool hasVersionTable(Database& db) {
    Query query = db.prepare(db.dialect() == Dialect::Sqlite
                                 ? "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'SCHEMA_VERSAO'"
                                 : "SELECT 1 FROM information_schema.tables WHERE table_schema = current_schema()"
                                   " AND table_name = 'schema_versao'");
    query.exec();
    return query.next();
}

std::int64_t nowSeconds() {
    return QDateTime::currentSecsSinceEpoch();
}

// Taken by every administrative change: two administrators at once see each other's result (the last
// enabled operator, the next line of the trail).
constexpr std::int64_t kAdminLock = 0x524e4601;

// Appends the change's line to the audit trail, in the change's transaction; nothing without an actor.
void audit(Database& tx, const std::string& actor, const char* action, const std::string& target,
           const std::string& detail) {
    if (actor.empty())
        return;
    // The next number is the highest plus one: 1 on an empty trail, 42 after 41. Two changes at
    // once would compute the same number, so callers must already hold kAdminLock.
    tx.prepare(
          "INSERT INTO AUDITORIA (NRSEQAUDITORIA, NRMOMENTO, DSUSUARIO, DSACAO, DSALVO, DSDETALHE)"
          " VALUES (?, ?, ?, ?, ?, ?)")
        .bind(tx.integerOf("SELECT COALESCE(MAX(NRSEQAUDITORIA), 0) + 1 FROM AUDITORIA"))
        .bind(nowSeconds())
        .bind(actor)
        .bind(action)
        .bind(target)
        .bind(detail)
        .exec();
}

// Counts UTF-16 units, not bytes: "José" is 4 here though 5 bytes in UTF-8. A character outside
// the basic plane, such as an emoji, counts as 2.
int characters(const std::string& text) {
    return static_cast<int>(QString::fromStdString(text).size());
}

bool plainCode(const std::string& code, std::size_t longest, const char* alsoAllowed) {
    // all_of is true for an empty string, so emptiness is tested apart. The cast matters: isalnum
    // is undefined for a negative char, which a byte of an accented letter may be.
    return !code.empty() && code.size() <= longest && std::all_of(code.begin(), code.end(), [&](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || std::strchr(alsoAllowed, c);
    });
}

void checkOperatorCode(const std::string& code) {
    if (!plainCode(code, 20, "_.-")) {
        throw AdminRefused("código de operador inválido: \"" + code +
                           "\" (de 1 a 20 letras sem acento, dígitos, \"_\", \".\" ou \"-\")");
    }
}

void checkOperatorName(const std::string& name) {
    if (characters(name) < 1 || characters(name) > 60)
        throw AdminRefused("o nome do operador deve ter de 1 a 60 caracteres");
}

// enabled is written only when the operator exists; after a false answer it still holds whatever
// the caller put there.
bool operatorExists(Database& tx, const std::string& code, bool* enabled = nullptr) {
    Query row = tx.prepare("SELECT FLATIVO FROM OPERADOR WHERE CDOPERADOR = ?");
    row.bind(code).exec();
    if (!row.next())
        return false;
    if (enabled)
        *enabled = row.integer(0) != 0;
    return true;
}

// [[noreturn]] lets findOperator end in this call without returning a value.
[[noreturn]] void unknownOperator(const std::string& code) {
    throw AdminRefused("operador desconhecido: " + code + " (veja rnf-server operator list)");
}

std::string joinedCodes(const std::vector<std::string>& codes) {
    std::string text;
    for (const auto& code : codes)
        text += (text.empty() ? "" : ",") + code;
    return text;
}

std::vector<std::string> branchesOf(Database& tx, const std::string& code) {
    std::vector<std::string> branches;
    Query rows = tx.prepare("SELECT CDFILIAL FROM FILIOPER WHERE CDOPERADOR = ? ORDER BY CDFILIAL");
    rows.bind(code).exec();
    while (rows.next())
        branches.push_back(rows.text(0).toStdString());
    return branches;
}

}  // namespace

// 0 both without the table and with an empty one. The highest version says nothing about gaps
// below it; schemaState lists those.
int schemaVersion(Database& db) {
    if (!hasVersionTable(db))
        return 0;
    return static_cast<int>(db.integerOf("SELECT COALESCE(MAX(NRVERSAO), 0) FROM SCHEMA_VERSAO"));
}

// Compares sets, not just highest numbers, so a skipped step shows. With 1, 2 and 4 applied and 1,
// 2 and 3 known here, missing is {3}, unknown is {4}, applied is 4 and known is 3. Without the
// version table, every known version is missing.
SchemaState schemaState(Database& db) {
    SchemaState state;
    std::set<int> applied;
    if (hasVersionTable(db)) {
        Query rows = db.prepare("SELECT NRVERSAO FROM SCHEMA_VERSAO");
        rows.exec();
        while (rows.next())
            applied.insert(static_cast<int>(rows.integer(0)));
    }
    std::set<int> known;
    for (const auto& migration : detail::migrations()) {
        known.insert(migration.version);
        if (!applied.count(migration.version))
            state.missing.push_back(migration.version);
    }
    for (const int version : applied) {
        if (!known.count(version))
            state.unknown.push_back(version);
    }
    state.applied = applied.empty() ? 0 : *applied.rbegin();
    state.known = known.empty() ? 0 : *known.rbegin();
    return state;
}

std::string schemaMismatch(const SchemaState& state, const std::string& database) {
    const std::string applied = std::to_string(state.applied);
    const std::string known = std::to_string(state.known);
    // Asked first: a database changed by a newer program may lack steps as well, and advice to run
    // init would lead nowhere, since migrate refuses such a database.
    if (!state.unknown.empty()) {
        return "o esquema do banco " + database + " está na versão " + applied +
               ", mais nova que a deste rnf-server (" + known +
               "): um rnf-server mais novo já o atualizou; instale essa versão nova neste servidor";
    }
    // Must precede the test for missing steps, which an empty database would also meet. The empty
    // text at the end means the schema fits.
    if (state.applied == 0)
        return "o banco " + database + " ainda não tem esquema: rode antes rnf-server init --db ...";
    if (!state.missing.empty()) {
        return "o esquema do banco " + database + " está na versão " + applied +
               ", mais antiga que a deste rnf-server (" + known +
               "): rode rnf-server init --db ... uma vez, com os servidores parados, e inicie-os de novo";
    }
    return {};
}

// Each step has its own transaction, so a failure keeps the steps already done and a later run
// resumes at the failed one. Returns the version of the last migration in the list, whether
// applied now or earlier, or 0 for an empty list.
int migrate(Database& db) {
    db.write([](Database& tx) {
        if (!hasVersionTable(tx))
            tx.execute(
                "CREATE TABLE SCHEMA_VERSAO (NRVERSAO INTEGER PRIMARY KEY, DSMIGRACAO TEXT NOT NULL,"
                " NRAPLICADA BIGINT NOT NULL)");
    });
    int reached = 0;
    for (const auto& migration : detail::migrations()) {
        db.write([&](Database& tx) {
            // Checked inside the write transaction: two servers migrating at once apply each step once.
            tx.lockForTransaction(0x524e4600);
            // Repeated for every step, because a newer program may have migrated the database
            // between two of them. It throws before this step's own statements run.
            if (const SchemaState state = schemaState(tx); !state.unknown.empty()) {
                throw SchemaMismatch("rnf-server init recusado, nada foi alterado: " +
                                     schemaMismatch(state, tx.displayUrl()));
            }
            Query applied = tx.prepare("SELECT 1 FROM SCHEMA_VERSAO WHERE NRVERSAO = ?");
            applied.bind(migration.version).exec();
            if (applied.next())
                return;
            for (const auto& statement : migration.statements)
                tx.execute(statement);
            for (const auto& statement : migration.dialectStatements(tx.dialect()))
                tx.execute(statement);
            // Recorded in the transaction that ran the statements, so that a version is listed
            // only with its whole step.
            tx.prepare("INSERT INTO SCHEMA_VERSAO (NRVERSAO, DSMIGRACAO, NRAPLICADA) VALUES (?, ?, ?)")
                .bind(migration.version)
                .bind(migration.description)
                .bind(nowSeconds())
                .exec();
        });
        reached = migration.version;
    }
    return reached;
}

void recordJobRun(Database& db, const std::string& status, std::int64_t when) {
    if (status.empty() || status.size() > 30)
        throw std::invalid_argument("status do job deve ter de 1 a 30 caracteres");
    db.write([&](Database& tx) {
        tx.prepare("INSERT INTO JOBSAP (NRSEQJOB, NRINICIO, STATUS) VALUES (?, ?, ?)")
            .bind(tx.integerOf("SELECT COALESCE(MAX(NRSEQJOB), 0) + 1 FROM JOBSAP"))
            .bind(when)
            .bind(status)
            .exec();
    });
}

// Tries the update first and lets the affected rows tell whether the operator exists. An existing
// code is not checked for form, so an operator stored under an unusual code can still get a
// password; only creation applies the rules.
void setPasswordHash(Database& db, const std::string& operatorCode, const std::string& hash,
                     const PasswordChange& change) {
    if (operatorCode.empty())
        throw std::invalid_argument("código do operador deve ser informado");
    db.write([&](Database& tx) {
        tx.lockForTransaction(kAdminLock);
        Query update =
            tx.prepare("UPDATE OPERADOR SET DSSENHAHASH = ?, NRFALHAS = 0, NRULTFALHA = NULL WHERE CDOPERADOR = ?");
        update.bind(hash).bind(operatorCode).exec();
        if (update.rowsAffected() > 0) {
            audit(tx, change.actor, "passwd", operatorCode, "senha trocada");
            return;
        }
        if (!change.create) {
            throw AdminRefused("operador desconhecido: " + operatorCode +
                               " (nada foi alterado; para criá-lo com esta senha: rnf-server passwd --create " +
                               operatorCode + ")");
        }
        checkOperatorCode(operatorCode);
        const std::string name = change.nameForNewOperator.empty() ? operatorCode : change.nameForNewOperator;
        checkOperatorName(name);
        tx.prepare("INSERT INTO OPERADOR (CDOPERADOR, NMOPERADOR, DSSENHAHASH, NRFALHAS) VALUES (?, ?, ?, 0)")
            .bind(operatorCode)
            .bind(name)
            .bind(hash)
            .exec();
        audit(tx, change.actor, "passwd", operatorCode, "operador criado com senha (" + name + ")");
    });
}

void forgetLoginFailures(Database& sessions, const std::string& operatorCode) {
    // Clears the code's counts from every address, where Authenticator::forgetFailures clears one.
    // An address's count over all codes stays, and a server that already remembers a wait for this
    // code keeps to it until it ends.
    sessions.write([&](Database& tx) {
        tx.prepare("DELETE FROM TENTATIVA_LOGIN WHERE CDOPERADOR = ?").bind(operatorCode).exec();
    });
}


std::vector<OperatorInfo> listOperators(Database& db) {
    std::vector<OperatorInfo> operators;
    db.read([&](Database& tx) {
        // The hash is reduced to 0 or 1 in the query itself, so the listing never loads it; NULL
        // or empty means no password.
        Query rows = tx.prepare(
            "SELECT CDOPERADOR, NMOPERADOR, FLATIVO, CASE WHEN DSSENHAHASH IS NULL OR DSSENHAHASH = '' THEN 0 ELSE 1 "
            "END FROM OPERADOR ORDER BY CDOPERADOR");
        rows.exec();
        while (rows.next()) {
            operators.push_back({rows.text(0).toStdString(), rows.text(1).toStdString(), rows.integer(2) != 0,
                                 rows.integer(3) != 0, {}});
        }
        for (auto& op : operators)
            op.branches = branchesOf(tx, op.code);
    });
    return operators;
}

OperatorInfo findOperator(Database& db, const std::string& code) {
    // Reads every operator to return one, at a query for the branches of each; the match is exact,
    // case included.
    for (auto& op : listOperators(db)) {
        if (op.code == code)
            return op;
    }
    unknownOperator(code);
}

// No password hash is stored, so Authenticator::login refuses the new operator until
// setPasswordHash gives it one.
void addOperator(Database& db, const std::string& code, const std::string& name, const std::string& actor) {
    checkOperatorCode(code);
    const std::string shown = name.empty() ? code : name;
    checkOperatorName(shown);
    db.write([&](Database& tx) {
        tx.lockForTransaction(kAdminLock);
        // Asked under the lock, so of two administrators adding one code at once, the second gets
        // this message and not a database error.
        if (operatorExists(tx, code))
            throw AdminRefused("o operador " + code + " já existe (veja rnf-server operator list)");
        tx.prepare("INSERT INTO OPERADOR (CDOPERADOR, NMOPERADOR, NRFALHAS) VALUES (?, ?, 0)")
            .bind(code)
            .bind(shown)
            .exec();
        audit(tx, actor, "operator add", code, shown);
    });
}

bool setOperatorEnabled(Database& db, Database& sessions, const std::string& code, bool enabled,
                        const std::string& actor) {
    bool changed = false;
    db.write([&](Database& tx) {
        tx.lockForTransaction(kAdminLock);
        bool now = false;
        if (!operatorExists(tx, code, &now))
            unknownOperator(code);
        // Asking for the state it already has ends here: no audit line, no session touched, and
        // false to the caller.
        changed = now != enabled;
        if (!changed)
            return;
        if (!enabled) {
            // With only A and B enabled and both being disabled at once, the lock makes the second
            // request count after the first is done: it finds 0 others and is refused.
            Query others = tx.prepare("SELECT COUNT(*) FROM OPERADOR WHERE FLATIVO = 1 AND CDOPERADOR <> ?");
            others.bind(code).exec();
            if (!others.next() || others.integer(0) == 0) {
                throw AdminRefused("o operador " + code +
                                   " é o último ativo e não pode ser desativado (ative ou crie outro antes)");
            }
        }
        tx.prepare("UPDATE OPERADOR SET FLATIVO = ? WHERE CDOPERADOR = ?").bind(enabled ? 1 : 0).bind(code).exec();
        audit(tx, actor, enabled ? "operator enable" : "operator disable", code, enabled ? "ativado" : "desativado");
    });
    // After the operator is disabled, not before: otherwise a login in between could open a
    // session that outlives the sweep. A separate transaction, because sessions may live in
    // another database.
    if (changed && !enabled) {
        sessions.write([&](Database& tx) {
            tx.prepare("DELETE FROM SESSAO WHERE CDOPERADOR = ?").bind(code).exec();
        });
    }
    return changed;
}

void setOperatorBranches(Database& db, const std::string& code, const std::vector<std::string>& branches,
                         const std::string& actor) {
    // The set drops duplicates, so B, A, B becomes A, B and no pair is inserted twice. An empty
    // list is accepted and takes every branch away.
    const std::set<std::string> wanted(branches.begin(), branches.end());
    db.write([&](Database& tx) {
        tx.lockForTransaction(kAdminLock);
        if (!operatorExists(tx, code))
            unknownOperator(code);
        std::vector<std::string> unknown;
        Query known = tx.prepare("SELECT 1 FROM FILIAL WHERE CDFILIAL = ?");
        // Goes through them all before refusing, so the message names every unknown branch at
        // once.
        for (const auto& branch : wanted) {
            known.bind(branch).exec();
            if (!known.next())
                unknown.push_back(branch);
        }
        if (!unknown.empty()) {
            throw AdminRefused((unknown.size() == 1 ? "filial desconhecida: " : "filiais desconhecidas: ") +
                               joinedCodes(unknown) + " (veja rnf-server branch list); nada foi alterado");
        }
        // Must be read before the delete, as the audit line records the old branches beside the
        // new.
        const std::vector<std::string> before = branchesOf(tx, code);
        tx.prepare("DELETE FROM FILIOPER WHERE CDOPERADOR = ?").bind(code).exec();
        Query link = tx.prepare("INSERT INTO FILIOPER (CDFILIAL, CDOPERADOR) VALUES (?, ?)");
        for (const auto& branch : wanted)
            link.bind(branch).bind(code).exec();
        const std::vector<std::string> after(wanted.begin(), wanted.end());
        audit(tx, actor, "operator branches", code,
              "filiais: " + (after.empty() ? "nenhuma" : joinedCodes(after)) +
                  " (antes: " + (before.empty() ? "nenhuma" : joinedCodes(before)) + ")");
    });
}

std::vector<BranchInfo> listBranches(Database& db) {
    std::vector<BranchInfo> branches;
    db.read([&](Database& tx) {
        // The count is a subquery, so a branch with no operators is listed with 0 where an inner
        // join would drop it.
        Query rows = tx.prepare(
            "SELECT F.CDFILIAL, F.NMFILIAL, F.CDFILIALEXT, F.CDEMPSAP, F.CDUNIDADESAP,"
            " (SELECT COUNT(*) FROM FILIOPER O WHERE O.CDFILIAL = F.CDFILIAL) FROM FILIAL F ORDER BY F.CDFILIAL");
        rows.exec();
        while (rows.next()) {
            branches.push_back({rows.text(0).toStdString(), rows.text(1).toStdString(), rows.text(2).toStdString(),
                                rows.text(3).toStdString(), rows.text(4).toStdString(),
                                static_cast<int>(rows.integer(5))});
        }
    });
    return branches;
}

void addBranch(Database& db, const BranchInfo& branch, const std::string& actor) {
    if (!plainCode(branch.code, 4, "") || branch.code == "T") {
        throw AdminRefused("código de filial inválido: \"" + branch.code +
                           "\" (de 1 a 4 letras sem acento ou dígitos; \"T\" quer dizer todas as filiais)");
    }
    if (characters(branch.name) < 1 || characters(branch.name) > 30)
        throw AdminRefused("o nome da filial deve ter de 1 a 30 caracteres");
    // plainCode sets the length and turns away an empty unit, which the digit test alone would let
    // through.
    if (!plainCode(branch.unit, 18, "") ||
        !std::all_of(branch.unit.begin(), branch.unit.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        throw AdminRefused("a unidade da filial (--unit) deve ter de 1 a 18 dígitos; recebeu \"" + branch.unit + "\"");
    }
    if (characters(branch.sapCompany) > 4 || characters(branch.sapUnit) > 4)
        throw AdminRefused("a empresa e a unidade SAP têm no máximo 4 caracteres");
    db.write([&](Database& tx) {
        tx.lockForTransaction(kAdminLock);
        // One query covers both clashes, and the row found tells which: adding code 05 with unit
        // 123 when 123 belongs to 02 finds 02, which differs from 05, so the message names the
        // unit.
        Query same = tx.prepare("SELECT CDFILIAL FROM FILIAL WHERE CDFILIAL = ? OR CDFILIALEXT = ?");
        same.bind(branch.code).bind(branch.unit).exec();
        if (same.next()) {
            const std::string existing = same.text(0).toStdString();
            throw AdminRefused(existing == branch.code
                                   ? "a filial " + branch.code + " já existe (veja rnf-server branch list)"
                                   : "a unidade " + branch.unit + " já é da filial " + existing);
        }
        // An absent SAP company or unit is stored as NULL, not as an empty text.
        const auto optional = [](const std::string& text) {
            return text.empty() ? QVariant() : QVariant(QString::fromStdString(text));
        };
        tx.prepare("INSERT INTO FILIAL (CDFILIAL, NMFILIAL, CDEMPSAP, CDUNIDADESAP, CDFILIALEXT) VALUES (?, ?, ?, ?, ?)")
            .bind(branch.code)
            .bind(branch.name)
            .bind(optional(branch.sapCompany))
            .bind(optional(branch.sapUnit))
            .bind(branch.unit)
            .exec();
        audit(tx, actor, "branch add", branch.code, branch.name + ", unidade " + branch.unit);
    });
}

std::vector<AuditEntry> auditTrail(Database& db, int limit) {
    std::vector<AuditEntry> entries;
    db.read([&](Database& tx) {
        Query rows = tx.prepare(
            "SELECT NRMOMENTO, DSUSUARIO, DSACAO, DSALVO, DSDETALHE FROM AUDITORIA ORDER BY NRSEQAUDITORIA DESC"
            " LIMIT ?");
        rows.bind(limit).exec();
        while (rows.next()) {
            entries.push_back({rows.integer(0), rows.text(1).toStdString(), rows.text(2).toStdString(),
                               rows.text(3).toStdString(), rows.text(4).toStdString()});
        }
    });
    std::reverse(entries.begin(), entries.end());
    return entries;
}

}  // namespace rnf::server::db
