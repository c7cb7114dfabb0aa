#include "server/db/admin.h"
#include "server/db/migrations.h"
#include "server/rules/demo.h"
#include "tests/server/support/testdb.h"

#include <gtest/gtest.h>

using namespace rnf::server;
using rnf::server::testing::Engine;

namespace {

class AdminTest : public ::testing::TestWithParam<Engine> {};

// A version given twice would be skipped wherever the other one is applied; versions ascend in the list's order.
TEST(Migrations, VersionsAscendWithoutRepeats) {
    int previous = 0;
    for (const auto& migration : db::detail::migrations()) {
        EXPECT_GT(migration.version, previous) << migration.description;
        previous = migration.version;
    }
}

TEST_P(AdminTest, MigrateIsIdempotent) {
    RNF_FRESH_DATABASE(fresh, GetParam());
    auto db = fresh.open();
    EXPECT_EQ(db::schemaVersion(*db), 0);
    const int version = db::migrate(*db);
    EXPECT_GE(version, 2);
    EXPECT_EQ(db::migrate(*db), version);
    EXPECT_EQ(db::schemaVersion(*db), version);
    db::Query applied = db->prepare("SELECT COUNT(*) FROM SCHEMA_VERSAO");
    applied.exec();
    applied.next();
    // One row per migration (versions need not be contiguous: each change takes its own number).
    EXPECT_EQ(applied.integer(0), static_cast<std::int64_t>(db::detail::migrations().size()));
    EXPECT_EQ(version, db::detail::migrations().back().version);
}

TEST_P(AdminTest, PasswordAndJobRuns) {
    RNF_FRESH_DATABASE(fresh, GetParam());
    auto db = fresh.open();
    db::migrate(*db);
    db::setPasswordHash(*db, "OP01", "hash-1", {true, "Operadora Um", {}});
    db->execute("UPDATE OPERADOR SET NRFALHAS = 4, NRULTFALHA = 100");
    db->execute(
        "INSERT INTO TENTATIVA_LOGIN VALUES ('OP01', '10.0.0.1', 9, 100), ('OP01', '10.0.0.2', 9, 100), "
        "('OP02', '10.0.0.1', 9, 100)");
    db::setPasswordHash(*db, "OP01", "hash-2");
    db::forgetLoginFailures(*db, "OP01");
    EXPECT_EQ(db->integerOf("SELECT COUNT(*) FROM TENTATIVA_LOGIN WHERE CDOPERADOR = 'OP01'"), 0);
    EXPECT_EQ(db->integerOf("SELECT COUNT(*) FROM TENTATIVA_LOGIN"), 1);
    db::Query op = db->prepare("SELECT NMOPERADOR, DSSENHAHASH, NRFALHAS, NRULTFALHA FROM OPERADOR");
    op.exec();
    ASSERT_TRUE(op.next());
    EXPECT_EQ(op.text(0), QString("Operadora Um"));
    EXPECT_EQ(op.text(1), QString("hash-2"));
    EXPECT_EQ(op.integer(2), 0);
    EXPECT_TRUE(op.isNull(3));
    EXPECT_FALSE(op.next());
    EXPECT_THROW(db::setPasswordHash(*db, "", "h"), std::invalid_argument);

    db::recordJobRun(*db, "FAILED", 1000);
    db::recordJobRun(*db, "SUCCEEDED", 2000);
    EXPECT_THROW(db::recordJobRun(*db, "", 3000), std::invalid_argument);
    EXPECT_THROW(db::recordJobRun(*db, std::string(31, 'X'), 3000), std::invalid_argument);
    db::Query job = db->prepare("SELECT STATUS FROM JOBSAP ORDER BY NRSEQJOB DESC");
    job.exec();
    ASSERT_TRUE(job.next());
    EXPECT_EQ(job.text(0), QString("SUCCEEDED"));
    ASSERT_TRUE(job.next());
    EXPECT_FALSE(job.next());
}

INSTANTIATE_TEST_SUITE_P(Engines, AdminTest, ::testing::Values(Engine::Sqlite, Engine::PostgreSql),
                         [](const auto& info) { return rnf::server::testing::engineName(info.param); });

}  // namespace

namespace {

std::int64_t scalar(db::Database& db, const char* sql) {
    db::Query query = db.prepare(sql);
    query.exec();
    return query.next() ? query.integer(0) : -1;
}

class DemoTest : public ::testing::TestWithParam<Engine> {};

TEST_P(DemoTest, SmallDemoShowsEveryPath) {
    RNF_FRESH_DATABASE(fresh, GetParam());
    auto db = fresh.open();
    db::migrate(*db);
    rules::DemoOptions options;
    options.today = QDate(2026, 12, 18);
    options.passwordHash = [](const std::string& op) { return "hash-of-" + op; };
    const rules::DemoSummary summary = rules::loadDemo(*db, options);
    EXPECT_EQ(summary.branches, 6);
    EXPECT_GT(summary.rnfHeaders, 200);
    EXPECT_EQ(summary.rnfTaxes, 3 * summary.rnfItems);
    EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM RNFITEM"), summary.rnfItems);

    // All three statuses; nothing generated for the last five days; every sale of a generated day summarised.
    for (const char* sql : {"SELECT COUNT(*) FROM RNFCABECALHO WHERE IDSTATUS = 'P'",
                            "SELECT COUNT(*) FROM RNFCABECALHO WHERE IDSTATUS = 'I'",
                            "SELECT COUNT(*) FROM RNFCABECALHO WHERE IDSTATUS = 'R'"})
        EXPECT_GT(scalar(*db, sql), 0) << sql;
    EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM RNFCABECALHO WHERE DTA_RNF >= '2026-12-13'"), 0);
    EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM VENDA WHERE NUM_SEQ_HEADER IS NULL AND DTVENDA < '2026-12-13'"), 0);
    EXPECT_GT(scalar(*db, "SELECT COUNT(*) FROM VENDA WHERE NUM_SEQ_HEADER IS NULL"), 0);
    // Numbers follow each other per branch; the header counts its notes.
    EXPECT_EQ(scalar(*db, "SELECT MAX(NUM_RNF) - COUNT(*) FROM RNFCABECALHO WHERE CDFILIAL = '0001'"), 0);
    EXPECT_EQ(scalar(*db,
                     "SELECT COUNT(*) FROM RNFCABECALHO H WHERE QTD_NOTAS <>"
                     " (SELECT COUNT(*) FROM RNFNOTA N WHERE N.NUM_SEQ_HEADER = H.NUM_SEQ_HEADER)"),
              0);
    // DEMO2 has a branch DEMO may not use.
    EXPECT_EQ(scalar(*db,
                     "SELECT COUNT(*) FROM FILIOPER A WHERE A.CDOPERADOR = 'DEMO2' AND NOT EXISTS"
                     " (SELECT 1 FROM FILIOPER B WHERE B.CDOPERADOR = 'DEMO' AND B.CDFILIAL = A.CDFILIAL)"),
              1);
    EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM OPERADOR WHERE DSSENHAHASH = 'hash-of-' || CDOPERADOR"), 2);
    db::Query job = db->prepare("SELECT STATUS FROM JOBSAP ORDER BY NRSEQJOB DESC");
    job.exec();
    ASSERT_TRUE(job.next());
    EXPECT_EQ(job.text(0), QString("SUCCEEDED"));

    EXPECT_THROW(rules::loadDemo(*db, options), db::DbError);  // only into an empty database
    EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM RNFITEM"), summary.rnfItems);
}

TEST(DemoOptionsTest, BadSizeIsRefusedBeforeAnyWrite) {
    RNF_FRESH_DATABASE(fresh, Engine::Sqlite);
    auto db = fresh.open();
    db::migrate(*db);
    for (const char* size : {"", "huge", "0", "-3", "12x", "100001"}) {
        rules::DemoOptions options;
        options.size = size;
        EXPECT_THROW(rules::loadDemo(*db, options), std::invalid_argument) << size;
    }
    EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM FILIAL"), 0);
}

INSTANTIATE_TEST_SUITE_P(Engines, DemoTest, ::testing::Values(Engine::Sqlite, Engine::PostgreSql),
                         [](const auto& info) { return rnf::server::testing::engineName(info.param); });

}  // namespace
