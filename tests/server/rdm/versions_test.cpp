// Every road that writes what the search reads moves the data version of each branch it touches, and of no other:
// the generation (whose inserts hold the row triggers back and move the versions once), the integration's
// transitions, status changes, a header moved between branches (both branches), rows written by another program.
#include "server/integration/transitions.h"
#include "server/rules/generation.h"
#include "tests/server/rdm/rdmfixture.h"

#include <QDateTime>

#include <functional>
#include <map>
#include <set>

using namespace rnf::server;
using namespace rnf::server::testing;

namespace {

class VersionsTest : public RdmTest {
protected:
    std::map<std::string, std::int64_t> versions() {
        std::map<std::string, std::int64_t> all;
        db::Query query = db_->prepare("SELECT CDFILIAL, NRVERSAO FROM RNFVERSAO");
        query.exec();
        while (query.next())
            all[query.text(0).toStdString()] = query.integer(1);
        return all;
    }
    // The first header of the branch in that state.
    std::string header(const char* branch, const char* status) {
        db::Query query =
            db_->prepare("SELECT MIN(NUM_SEQ_HEADER) FROM RNFCABECALHO WHERE CDFILIAL = ? AND IDSTATUS = ?");
        query.bind(branch).bind(status).exec();
        return query.next() ? query.text(0).toStdString() : std::string();
    }
    void sql(const std::string& statement) { db_->execute(statement); }
    rules::GenerationRequest request(std::vector<std::string> branches, int daysBack) {
        return {"DEMO", std::move(branches), "T", kDemoToday.addDays(-daysBack), kDemoToday.addDays(-daysBack),
                1797595200};
    }
};

TEST_P(VersionsTest, EveryWriteRoadMovesTheVersionsOfTheBranchesItTouchesAndNoOther) {
    const integration::Actor actor{"teste", 1797595200};
    struct Road {
        const char* what;
        std::function<void()> write;
        std::set<std::string> moved;
    };
    const Road roads[] = {
        {"a generation of one branch", [&] { call("setGeraRNFSAP", {"0001", "DEMO", daysAgo(5), daysAgo(5)}); },
         {"0001"}},
        {"a generation of two branches",
         [&] { call("setGeraRNFSAP", {"0003,0004", "DEMO", daysAgo(4), daysAgo(4)}); }, {"0003", "0004"}},
        {"a generation that finds nothing pending",
         [&] { call("setGeraRNFSAP", {"0001,0002", "DEMO", daysAgo(30), daysAgo(30)}); }, {}},
        {"a note written after a generation, in its transaction",
         [&] {
             const std::string seq = header("0004", "P");
             pool_->local().write([&](db::Database& tx) {
                 EXPECT_EQ(rules::generateRnf(tx, request({"0002"}, 3)).headers, 1);
                 tx.prepare("INSERT INTO RNFNOTA (NUM_SEQ_HEADER, NUM_SEQ_CORPO, NUM_NOTA, VLR_TOTAL, DTA_EMISSAO)"
                            " VALUES (?, 999, '999', 1, '2026-12-01')")
                     .bind(seq)
                     .exec();
             });
         },
         {"0002", "0004"}},
        {"an RNF imported by the integration",
         [&] {
             integration::markImported(pool_->local(), actor, header("0002", "P"),
                                       boost::json::parse(R"({"at":"2026-12-17"})"));
         },
         {"0002"}},
        {"an RNF processed by the integration",
         [&] {
             integration::markProcessed(pool_->local(), actor, header("0003", "I"),
                                        boost::json::parse(R"({"at":"2026-12-17T10:00:00","notes":[]})"));
         },
         {"0003"}},
        {"a status set by another program",
         [&] { sql("UPDATE RNFCABECALHO SET IDSTATUS = 'I' WHERE NUM_SEQ_HEADER = '" + header("0004", "P") + "'"); },
         {"0004"}},
        {"a header moved to another branch",
         [&] {
             sql("UPDATE RNFCABECALHO SET CDFILIAL = '0001', NUM_RNF = 99999, DTA_RNF = '1999-01-01'"
                 " WHERE NUM_SEQ_HEADER = '" +
                 header("0006", "R") + "'");
         },
         {"0006", "0001"}},
        {"a tax written by another program",
         [&] {
             sql("INSERT INTO RNFIMPOSTO (NUM_SEQ_HEADER, NUM_SEQ_CORPO, NUM_SEQ_ITEM, NUM_SEQ_IMPOSTO, TIP_IMPOSTO,"
                 " VLR_BASE, VLR_RED_BASE, VLR_OUTRAS, PER_IMPOSTO, VLR_IMPOSTO)"
                 " SELECT NUM_SEQ_HEADER, NUM_SEQ_CORPO, NUM_SEQ_ITEM, 9, 'ISS', 1, 0, 0, 1, 1 FROM RNFITEM"
                 " WHERE NUM_SEQ_HEADER = '" +
                 header("0003", "R") + "' AND NUM_SEQ_CORPO = 1 AND NUM_SEQ_ITEM = 1");
         },
         {"0003"}},
        {"a note deleted by another program",
         [&] {
             const std::string seq = header("0002", "R");
             sql("DELETE FROM RNFIMPOSTO WHERE NUM_SEQ_HEADER = '" + seq + "' AND NUM_SEQ_CORPO = 1");
             sql("DELETE FROM RNFITEM WHERE NUM_SEQ_HEADER = '" + seq + "' AND NUM_SEQ_CORPO = 1");
             sql("DELETE FROM RNFNOTA WHERE NUM_SEQ_HEADER = '" + seq + "' AND NUM_SEQ_CORPO = 1");
         },
         {"0002"}},
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.what);
        const auto before = versions();
        const std::int64_t rows = scalar("SELECT COUNT(*) FROM RNFIMPOSTO") + scalar("SELECT COUNT(*) FROM RNFNOTA");
        road.write();
        const auto after = versions();
        ASSERT_EQ(after.size(), before.size());
        for (const auto& [branch, version] : before) {
            if (road.moved.count(branch)) {
                EXPECT_GT(after.at(branch), version) << branch;
            } else {
                EXPECT_EQ(after.at(branch), version) << branch;
            }
        }
        // The generations wrote what they were asked for (the versions moved for rows, not for nothing).
        if (std::string(road.what).rfind("a generation of", 0) == 0) {
            EXPECT_GT(scalar("SELECT COUNT(*) FROM RNFIMPOSTO") + scalar("SELECT COUNT(*) FROM RNFNOTA"), rows);
        }
    }
}

// SQLite's triggers run for every row, each moving the counter by one at least within a millisecond (its clock
// stands still during a statement): a generation whose inserts ran them would leave the version about as many
// past the clock as the rows it wrote. Held, the generation moves it a few times only (its one update of the
// header's totals, its own move).
using HeldVersionsTest = VersionsTest;

TEST_P(HeldVersionsTest, AGenerationsInsertsDoNotMoveTheVersionRowByRow) {
    const std::int64_t taxes = scalar("SELECT COUNT(*) FROM RNFIMPOSTO");
    call("setGeraRNFSAP", {"0001", "DEMO", daysAgo(5), daysAgo(5)});
    const std::int64_t clock = QDateTime::currentMSecsSinceEpoch();
    const std::int64_t written = scalar("SELECT COUNT(*) FROM RNFIMPOSTO") - taxes;
    ASSERT_GT(written, 30);
    EXPECT_LT(versions().at("0001") - clock, 10) << written << " taxes written";
}

INSTANTIATE_TEST_SUITE_P(Engine, HeldVersionsTest, ::testing::Values(Engine::Sqlite),
                         [](const auto& info) { return engineName(info.param); });

INSTANTIATE_TEST_SUITE_P(Engines, VersionsTest, ::testing::Values(Engine::Sqlite, Engine::PostgreSql),
                         [](const auto& info) { return engineName(info.param); });

}  // namespace
