#include "server/db/admin.h"
#include "tests/server/support/testdb.h"

#include <gtest/gtest.h>

using namespace rnf::server;
using rnf::server::testing::Engine;

namespace {

class AdminTest : public ::testing::TestWithParam<Engine> {};

TEST_P(AdminTest, MigrateIsIdempotent) {
    RNF_FRESH_DATABASE(fresh, GetParam());
    auto db = fresh.open();
    EXPECT_EQ(schemaVersion(*db), 0);
    const int version = migrate(*db);
    EXPECT_GE(version, 2);
    EXPECT_EQ(migrate(*db), version);
    EXPECT_EQ(schemaVersion(*db), version);
    Query applied = db->prepare("SELECT COUNT(*) FROM SCHEMA_VERSAO");
    applied.exec();
    applied.next();
    EXPECT_EQ(applied.integer(0), version);
}

TEST_P(AdminTest, PasswordAndJobRuns) {
    RNF_FRESH_DATABASE(fresh, GetParam());
    auto db = fresh.open();
    migrate(*db);
    setPasswordHash(*db, "OP01", "hash-1", "Operadora Um");
    db->execute("UPDATE OPERADOR SET NRFALHAS = 4, NRULTFALHA = 100");
    setPasswordHash(*db, "OP01", "hash-2");
    Query op = db->prepare("SELECT NMOPERADOR, DSSENHAHASH, NRFALHAS, NRULTFALHA FROM OPERADOR");
    op.exec();
    ASSERT_TRUE(op.next());
    EXPECT_EQ(op.text(0), QString("Operadora Um"));
    EXPECT_EQ(op.text(1), QString("hash-2"));
    EXPECT_EQ(op.integer(2), 0);
    EXPECT_TRUE(op.isNull(3));
    EXPECT_FALSE(op.next());
    EXPECT_THROW(setPasswordHash(*db, "", "h"), std::invalid_argument);

    recordJobRun(*db, "FAILED", 1000);
    recordJobRun(*db, "SUCCEEDED", 2000);
    EXPECT_THROW(recordJobRun(*db, "", 3000), std::invalid_argument);
    EXPECT_THROW(recordJobRun(*db, std::string(31, 'X'), 3000), std::invalid_argument);
    Query job = db->prepare("SELECT STATUS FROM JOBSAP ORDER BY NRSEQJOB DESC");
    job.exec();
    ASSERT_TRUE(job.next());
    EXPECT_EQ(job.text(0), QString("SUCCEEDED"));
    ASSERT_TRUE(job.next());
    EXPECT_FALSE(job.next());
}

INSTANTIATE_TEST_SUITE_P(Engines, AdminTest, ::testing::Values(Engine::sqlite, Engine::postgresql),
                         [](const auto& info) { return rnf::server::testing::engineName(info.param); });

}  // namespace
