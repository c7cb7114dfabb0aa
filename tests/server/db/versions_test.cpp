// The data version of a branch (RNFVERSAO) under statements over many rows of one branch: each statement moves the
// counter once, however long it runs. PostgreSQL moves it by statement triggers; a statement whose rows took more
// than a millisecond must not offer the same branch twice to one upsert.
#include "server/db/admin.h"
#include "server/db/migrations.h"
#include "tests/server/support/testdb.h"

#include <gtest/gtest.h>

using namespace rnf::server;
using namespace rnf::server::testing;

namespace {

// Enough rows that the statement's trigger runs past several ticks of the millisecond clock.
constexpr int kHeaders = 30000;

std::int64_t version(db::Database& db, const char* branch) {
    db::Query query = db.prepare("SELECT NRVERSAO FROM RNFVERSAO WHERE CDFILIAL = ?");
    query.bind(branch).exec();
    return query.next() ? query.integer(0) : -1;
}

TEST(DataVersion, OneStatementOverManyRowsOfABranchMovesItsCounterOnce) {
    RNF_FRESH_DATABASE(fresh, Engine::PostgreSql);
    auto db = fresh.open();
    db::migrate(*db);
    db->execute(
        "INSERT INTO FILIAL (CDFILIAL, NMFILIAL, CDFILIALEXT) VALUES ('0001', 'Loja 1', '1'),"
        " ('0002', 'Loja 2', '2')");
    const std::int64_t other = version(*db, "0002");
    // Headers name their branch; notes their header. Each statement below touches kHeaders rows of branch 0001.
    const std::string statements[] = {
        "INSERT INTO RNFCABECALHO (NUM_SEQ_HEADER, CDFILIAL, NUM_RNF, DTA_RNF, QTD_NOTAS, COD_UNIDADE_NL,"
        " QTD_NOTAS_ATIVAS, IDSTATUS) SELECT '0001-' || lpad(n::text, 8, '0'), '0001', n, DATE '1950-01-01' + n, 0, 1,"
        " 0, 'P' FROM generate_series(1, " +
            std::to_string(kHeaders) + ") n",
        "INSERT INTO RNFNOTA (NUM_SEQ_HEADER, NUM_SEQ_CORPO, NUM_NOTA, VLR_TOTAL, DTA_EMISSAO)"
        " SELECT NUM_SEQ_HEADER, 1, '1', 0, DTA_RNF FROM RNFCABECALHO",
        "UPDATE RNFNOTA SET VLR_TOTAL = 1",
        "UPDATE RNFCABECALHO SET IDSTATUS = 'I'",
        "DELETE FROM RNFNOTA",
        "DELETE FROM RNFCABECALHO",
    };
    std::int64_t before = version(*db, "0001");
    for (const std::string& statement : statements) {
        EXPECT_NO_THROW(db->write([&](db::Database& tx) { tx.execute(statement); })) << statement;
        const std::int64_t after = version(*db, "0001");
        EXPECT_GT(after, before) << statement;
        before = after;
    }
    EXPECT_EQ(version(*db, "0002"), other);  // a branch the statements did not touch keeps its version
}

class HoldTest : public ::testing::TestWithParam<Engine> {};

// A hold covers the rows its own transaction writes while it lasts, nothing else: not another connection's rows
// meanwhile, not what comes after it is released or after its transaction ends.
TEST_P(HoldTest, HeldInsertsLeaveTheVersionsAloneInTheirOwnTransactionOnly) {
    RNF_FRESH_DATABASE(fresh, GetParam());
    auto db = fresh.open();
    auto other = fresh.open();
    db::migrate(*db);
    db->execute(
        "INSERT INTO FILIAL (CDFILIAL, NMFILIAL, CDFILIALEXT) VALUES ('0001', 'Loja 1', '1'), ('0002', 'Loja 2', '2')");
    int number = 0;
    const auto insertHeader = [&](db::Database& tx, const char* branch) {
        ++number;
        tx.prepare("INSERT INTO RNFCABECALHO (NUM_SEQ_HEADER, CDFILIAL, NUM_RNF, DTA_RNF, QTD_NOTAS, COD_UNIDADE_NL,"
                   " QTD_NOTAS_ATIVAS, IDSTATUS) VALUES (?, ?, ?, ?, 0, 1, 0, 'P')")
            .bind(std::string(branch) + "-" + std::to_string(number))
            .bind(branch)
            .bind(number)
            .bind(QDate(2026, 1, 1).addDays(number))
            .exec();
        tx.prepare("INSERT INTO RNFNOTA (NUM_SEQ_HEADER, NUM_SEQ_CORPO, NUM_NOTA, VLR_TOTAL, DTA_EMISSAO)"
                   " VALUES (?, 1, '1', 0, '2026-01-01')")
            .bind(std::string(branch) + "-" + std::to_string(number))
            .exec();
    };
    const db::Dialect dialect = db->dialect();
    std::int64_t start = version(*db, "0001");
    db->write([&](db::Database& tx) {
        db::VersionHold hold(tx);
        insertHeader(tx, "0001");
        EXPECT_EQ(version(tx, "0001"), start);
        if (dialect == db::Dialect::PostgreSql) {  // SQLite has one writer at a time
            const std::int64_t before = version(*other, "0002");
            other->write([&](db::Database& tx2) { insertHeader(tx2, "0002"); });
            EXPECT_GT(version(*other, "0002"), before);
        }
        tx.execute("UPDATE RNFCABECALHO SET IDSTATUS = 'I' WHERE CDFILIAL = '0001'");
        tx.execute("DELETE FROM RNFNOTA WHERE NUM_SEQ_HEADER LIKE '0001-%'");
        EXPECT_EQ(version(tx, "0001"), start);
        hold.release();
        insertHeader(tx, "0001");
        EXPECT_GT(version(tx, "0001"), start);
        start = version(tx, "0001");
        tx.execute("UPDATE RNFCABECALHO SET IDSTATUS = 'P' WHERE CDFILIAL = '0001'");
        EXPECT_GT(version(tx, "0001"), start);
    });
    // A hold that its transaction keeps to the end ends with it (PostgreSQL) or keeps it from committing (SQLite):
    // it never outlives its transaction.
    bool committed = true;
    try {
        db->write([&](db::Database& tx) {
            tx.execute(dialect == db::Dialect::Sqlite ? "INSERT INTO RNFVERSAO_ADIADA (FLADIADA, FLNUNCA) VALUES (1, 0)"
                                                      : "SELECT set_config('rnf.versoes_adiadas', 'sim', true)");
        });
    } catch (const db::DbError&) {
        committed = false;
    }
    EXPECT_EQ(committed, dialect == db::Dialect::PostgreSql);
    start = version(*db, "0001");
    db->write([&](db::Database& tx) { insertHeader(tx, "0001"); });
    EXPECT_GT(version(*db, "0001"), start);
    start = version(*db, "0001");
    // The move of the versions touches each branch that the query gives once, and only those.
    const std::int64_t second = version(*db, "0002");
    db->write([&](db::Database& tx) {
        tx.execute(db::moveVersionsSql(dialect, "SELECT CDFILIAL FROM RNFCABECALHO WHERE CDFILIAL = '0001'"));
    });
    EXPECT_GT(version(*db, "0001"), start);
    EXPECT_EQ(version(*db, "0002"), second);
}

INSTANTIATE_TEST_SUITE_P(Engines, HoldTest, ::testing::Values(Engine::Sqlite, Engine::PostgreSql),
                         [](const auto& info) { return engineName(info.param); });

}  // namespace
