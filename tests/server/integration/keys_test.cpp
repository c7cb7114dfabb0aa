// Integration keys: made, found, revoked; only their hash is kept.

#include "server/db/admin.h"
#include "server/integration/keys.h"
#include "tests/server/support/testdb.h"

#include <gtest/gtest.h>

using namespace rnf::server;
using namespace rnf::server::integration;
using namespace rnf::server::testing;

namespace {

class KeysTest : public ::testing::TestWithParam<Engine> {};

TEST_P(KeysTest, AKeyOpensUntilRevokedAndOnlyItsHashIsKept) {
    RNF_FRESH_DATABASE(fresh, GetParam());
    auto db = fresh.open();
    // This database starts without the template's rows, so the schema has to be made before the
    // first key.
    db::migrate(*db);
    const std::string first = addKey(*db, "sap-job", 100);
    const std::string second = addKey(*db, "sap.job_2", 200);
    EXPECT_NE(first, second);
    EXPECT_EQ(keyName(*db, first), "sap-job");
    EXPECT_EQ(keyName(*db, second), "sap.job_2");
    // The column must not hold the key itself: a search for its clear text finds no row.
    EXPECT_EQ(db->integerOf("SELECT COUNT(*) FROM CHAVEINTEGRACAO WHERE DSCHAVEHASH = '" + first + "'"), 0);
    // Near misses: nothing, the key without its first character, the key with one more, and a text
    // of the right length. None may match by prefix or by length.
    for (const std::string& wrong : {std::string(), first.substr(1), first + "x", std::string(first.size(), 'A')})
        EXPECT_EQ(keyName(*db, wrong), std::nullopt) << wrong;

    revokeKey(*db, "sap-job", 300);
    EXPECT_EQ(keyName(*db, first), std::nullopt);
    EXPECT_EQ(keyName(*db, second), "sap.job_2");
    // A revoked key stays in the list with its time, in the order the keys were added.
    const auto keys = listKeys(*db);
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].name, "sap-job");
    EXPECT_EQ(keys[0].createdAt, 100);
    EXPECT_EQ(keys[0].revokedAt, 300);
    EXPECT_EQ(keys[1].revokedAt, std::nullopt);

    // A name is never given twice, not even after a revocation; revoking twice is refused.
    EXPECT_THROW(addKey(*db, "sap-job", 400), KeyRefused);
    EXPECT_THROW(revokeKey(*db, "sap-job", 400), KeyRefused);
    EXPECT_THROW(revokeKey(*db, "ninguem", 400), KeyRefused);
    // The last name has 41 characters; the others are empty or hold a space, a non-ASCII letter or
    // a slash.
    for (const char* name : {"", "com espaço", "a/b", "0123456789012345678901234567890123456789x"})
        EXPECT_THROW(addKey(*db, name, 400), KeyRefused) << name;
    // The refused calls left no row behind.
    EXPECT_EQ(listKeys(*db).size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Engines, KeysTest, ::testing::Values(Engine::Sqlite, Engine::PostgreSql),
                         [](const auto& info) { return engineName(info.param); });

}  // namespace
