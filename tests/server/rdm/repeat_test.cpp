// A repeated search: the answer carries the version of the data it read, and the same search sent with that
// version is answered without rows for as long as nothing the search reads has changed, whoever changed it.
#include "tests/server/rdm/rdmfixture.h"

#include <functional>

using namespace rnf::server;
using namespace rnf::server::testing;

namespace {

class RepeatTest : public RdmTest {
protected:
    // getResumoRNF over the demo's last two months with the version `held`.
    boost::json::value search(const std::string& selection, const boost::json::value& held,
                              const std::string& first = daysAgo(60)) {
        return call("getResumoRNF", {selection, "DEMO", first, daysAgo(1), "", "", held});
    }
    static bool unchanged(const boost::json::value& result) { return result.at("value").is_null(); }
    static std::string version(const boost::json::value& result) {
        return std::string(result.at("out").at(1).as_string());
    }
    void sql(const std::string& statement) { db_->execute(statement); }
};

TEST_P(RepeatTest, TheSameSearchIsAnsweredWithoutRowsUntilSomethingItReadsChanges) {
    struct Change {
        const char* what;
        std::string selection;
        std::function<void()> make;
        bool changes;
    };
    const Change changes[] = {
        {"a generation", "T",
         [&] {
             call("setGeraRNFSAP", {"0001", "DEMO", daysAgo(5), daysAgo(5)});
         },
         true},
        {"a status set by SQL", "T",
         [&] { sql("UPDATE RNFCABECALHO SET IDSTATUS = 'R' WHERE CDFILIAL = '0002' AND IDSTATUS = 'P'"); }, true},
        {"a tax changed by SQL", "0003",
         [&] {
             sql("UPDATE RNFIMPOSTO SET VLR_IMPOSTO = VLR_IMPOSTO + 1 WHERE NUM_SEQ_HEADER ="
                 " (SELECT MIN(NUM_SEQ_HEADER) FROM RNFCABECALHO WHERE CDFILIAL = '0003') AND NUM_SEQ_IMPOSTO = 1");
         },
         true},
        {"a note deleted by SQL", "0004",
         [&] {
             const std::string note =
                 " WHERE NUM_SEQ_HEADER = (SELECT MIN(NUM_SEQ_HEADER) FROM RNFCABECALHO"
                 " WHERE CDFILIAL = '0004') AND NUM_SEQ_CORPO = 1";
             sql("DELETE FROM RNFIMPOSTO" + note);
             sql("DELETE FROM RNFITEM" + note);
             sql("DELETE FROM RNFNOTA" + note);
         },
         true},
        {"a branch renamed", "0001,0004",
         [&] { sql("UPDATE FILIAL SET NMFILIAL = 'Loja Nova' WHERE CDFILIAL = '0004'"); }, true},
        {"a branch outside the selection", "0001,0002",
         [&] { sql("UPDATE RNFCABECALHO SET IDSTATUS = 'R' WHERE CDFILIAL = '0003'"); }, false},
        // Sales are read by the generation, not by the search: its answer is the same until they are generated.
        {"a sale loaded", "T",
         [&] {
             sql("INSERT INTO VENDA (NRSEQVENDA, CDFILIAL, NRCUPOM, CDSERIE, DTVENDA, VRTOTAL)"
                 " VALUES (9000001, '0001', '990001', '1', '" +
                 daysAgo(1) + "', 10)");
         },
         false},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        const boost::json::value full = search(change.selection, "");
        ASSERT_TRUE(full.at("value").is_array());
        const std::string held = version(full);
        const boost::json::value again = search(change.selection, boost::json::string(held));
        EXPECT_TRUE(unchanged(again));
        EXPECT_EQ(version(again), held);
        EXPECT_EQ(again.at("out").at(0).as_string(), change.selection);

        change.make();
        const boost::json::value after = search(change.selection, boost::json::string(held));
        EXPECT_EQ(!unchanged(after), change.changes);
        if (!change.changes)
            continue;
        EXPECT_NE(version(after), held);
        EXPECT_NE(after.at("value"), full.at("value"));
        EXPECT_EQ(after.at("value"), search(change.selection, "").at("value"));  // the whole answer, as fresh
        EXPECT_TRUE(unchanged(search(change.selection, boost::json::string(version(after)))));
    }
}

TEST_P(RepeatTest, AVersionThatIsNotThisSearchsGetsTheWholeAnswer) {
    const std::string held = version(search("T", ""));
    std::string altered = held;
    altered[altered.rfind(']') - 3] = altered[altered.rfind(']') - 3] == '1' ? '2' : '1';  // a branch's version
    const std::string others[] = {
        "",
        "x",
        altered,
        version(search("T", "", daysAgo(30))),                                                 // another period
        version(search("0001,0002,0003", "")),                                                 // another selection
        version(call("getResumoRNF", {"T", "DEMO", daysAgo(60), daysAgo(1), "1", "99", ""})),  // a number range
        held + " ",
        std::string(100000, '['),
    };
    for (const std::string& other : others) {
        SCOPED_TRACE(other.substr(0, 80));
        const boost::json::value answer = search("T", boost::json::string(other));
        ASSERT_TRUE(answer.at("value").is_array());
        EXPECT_EQ(version(answer), held);
    }
    // A version that is no text is refused, and one of a branch the operator may not see cannot be asked for.
    EXPECT_EQ(refusal("getResumoRNF", {"T", "DEMO", daysAgo(60), daysAgo(1), "", "", 7}).first,
              rpc::code::kInvalidParams);
    EXPECT_EQ(refusal("getResumoRNF", {"0006", "DEMO", daysAgo(60), daysAgo(1), "", "", held}).first,
              rpc::code::kNotAllowed);
    // Without the seventh argument the answer is as it always was: the selection alone in "out".
    EXPECT_EQ(call("getResumoRNF", {"T", "DEMO", daysAgo(60), daysAgo(1), "", ""}).at("out"), boost::json::array{"T"});
}

INSTANTIATE_TEST_SUITE_P(Engines, RepeatTest, ::testing::Values(Engine::Sqlite, Engine::PostgreSql),
                         [](const auto& info) { return engineName(info.param); });

}  // namespace
