// The data version of a branch (RNFVERSAO) under statements over many rows of one branch: each statement moves the
// counter once, however long it runs. PostgreSQL moves it by statement triggers; a statement whose rows took more
// than a millisecond must not offer the same branch twice to one upsert.
#include "server/db/admin.h"
#include "tests/server/support/testdb.h"

#include <gtest/gtest.h>

using namespace rnf::server;
using namespace rnf::server::testing;

namespace {

// Enough rows that the statement's trigger runs past several ticks of the millisecond clock.
constexpr int kHeaders = 30000;

std::int64_t version(Database& db, const char* branch) {
    Query query = db.prepare("SELECT NRVERSAO FROM RNFVERSAO WHERE CDFILIAL = ?");
    query.bind(branch).exec();
    return query.next() ? query.integer(0) : -1;
}

TEST(DataVersion, OneStatementOverManyRowsOfABranchMovesItsCounterOnce) {
    RNF_FRESH_DATABASE(fresh, Engine::PostgreSql);
    auto db = fresh.open();
    migrate(*db);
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
        EXPECT_NO_THROW(db->write([&](Database& tx) { tx.execute(statement); })) << statement;
        const std::int64_t after = version(*db, "0001");
        EXPECT_GT(after, before) << statement;
        before = after;
    }
    EXPECT_EQ(version(*db, "0002"), other);  // a branch the statements did not touch keeps its version
}

}  // namespace
