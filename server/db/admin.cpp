#include "server/db/admin.h"

#include "server/db/migrations.h"

#include <QDateTime>

#include <stdexcept>

namespace rnf::server {

namespace {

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

}  // namespace

int schemaVersion(Database& db) {
    if (!hasVersionTable(db))
        return 0;
    return static_cast<int>(db.integerOf("SELECT COALESCE(MAX(NRVERSAO), 0) FROM SCHEMA_VERSAO"));
}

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
            Query applied = tx.prepare("SELECT 1 FROM SCHEMA_VERSAO WHERE NRVERSAO = ?");
            applied.bind(migration.version).exec();
            if (applied.next())
                return;
            for (const auto& statement : migration.statements)
                tx.execute(statement);
            for (const auto& statement : migration.dialectStatements(tx.dialect()))
                tx.execute(statement);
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

void setPasswordHash(Database& db, const std::string& operatorCode, const std::string& hash,
                     const std::string& nameForNewOperator) {
    if (operatorCode.empty())
        throw std::invalid_argument("código do operador deve ser informado");
    db.write([&](Database& tx) {
        Query update =
            tx.prepare("UPDATE OPERADOR SET DSSENHAHASH = ?, NRFALHAS = 0, NRULTFALHA = NULL WHERE CDOPERADOR = ?");
        update.bind(hash).bind(operatorCode).exec();
        if (update.rowsAffected() > 0)
            return;
        tx.prepare("INSERT INTO OPERADOR (CDOPERADOR, NMOPERADOR, DSSENHAHASH, NRFALHAS) VALUES (?, ?, ?, 0)")
            .bind(operatorCode)
            .bind(nameForNewOperator.empty() ? operatorCode : nameForNewOperator)
            .bind(hash)
            .exec();
    });
}

void forgetLoginFailures(Database& sessions, const std::string& operatorCode) {
    sessions.write([&](Database& tx) {
        tx.prepare("DELETE FROM TENTATIVA_LOGIN WHERE CDOPERADOR = ?").bind(operatorCode).exec();
    });
}

}  // namespace rnf::server
