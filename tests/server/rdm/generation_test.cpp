// Generation: the refusals, idempotence, concurrency and atomicity.
#include "tests/server/rdm/rdmfixture.h"

#include <thread>

using namespace rnf::server;
using namespace rnf::server::testing;

namespace {

std::string str(const boost::json::value& v) {
    return v.is_null() ? "<null>" : std::string(v.as_string().c_str());
}

TEST_P(RdmTest, GenerationRefusedWhileInconsistenciesOrDuplicatesExistNamesTheBranchAndDay) {
    const std::int64_t headers = scalar("SELECT COUNT(*) FROM RNFCABECALHO");
    // Inconsistencies are named before duplicates, the first branch before the first day.
    const struct {
        const char* selection;
        int from, to;  // days before the demo's today
        std::string message;
    } cases[] = {
        {"T", 5, 1, "Geração recusada: a filial 0001 tem inconsistências em 15/12/2026."},
        {"0004,0002", 5, 1, "Geração recusada: a filial 0004 tem inconsistências em 16/12/2026."},
        {"T", 5, 4, "Geração recusada: a filial 0002 tem vendas duplicadas em 14/12/2026."},
    };
    for (const auto& c : cases) {
        const auto [code, message] = refusal("setGeraRNFSAP", {c.selection, "DEMO", daysAgo(c.from), daysAgo(c.to)});
        EXPECT_EQ(code, -32000) << c.message;
        EXPECT_EQ(message, c.message);
    }
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM RNFCABECALHO"), headers);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM RNFGERACAO"), 1);
}

TEST_P(RdmTest, GenerationSummarisesOnceAndReportsWhatItMade) {
    const boost::json::array period = {"T", "DEMO", daysAgo(5), daysAgo(5)};
    const std::int64_t lastNumber = scalar("SELECT MAX(NUM_RNF) FROM RNFCABECALHO WHERE CDFILIAL = '0001'");
    const auto first = call("setGeraRNFSAP", period);
    EXPECT_TRUE(first.at("value").is_null());
    EXPECT_EQ(first.at("out"), (boost::json::array{"T"}));

    const auto made = rows(call("getRNFGerada", period).at("value"));
    ASSERT_EQ(made.size(), 4u);  // 0001..0004 sold that day; 0005 did not
    EXPECT_EQ(str(made[0].as_array()[1]), "0001");
    EXPECT_EQ(made[0].as_array()[3].to_number<double>(), lastNumber + 1);  // the branch's next number
    EXPECT_EQ(str(made[0].as_array()[6]), "P");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM VENDA WHERE NUM_SEQ_HEADER IS NULL AND DTVENDA = '" + daysAgo(5) +
                     "' AND CDFILIAL <> '0006'"),
              0);
    // Every item and tax of the day's sales is in the new RNF.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM RNFITEM I JOIN RNFCABECALHO H ON H.NUM_SEQ_HEADER = I.NUM_SEQ_HEADER"
                     " WHERE H.DTA_RNF = '" +
                     daysAgo(5) + "'"),
              scalar("SELECT COUNT(*) FROM VENDAITEM I JOIN VENDA V ON V.NRSEQVENDA = I.NRSEQVENDA"
                     " WHERE V.DTVENDA = '" +
                     daysAgo(5) + "' AND V.CDFILIAL <> '0006'"));
    const auto summary = call("getResumoRNF", {"T", "DEMO", daysAgo(5), daysAgo(5), "", ""});
    const auto& newHeaders = summary.at("value").as_array()[1];
    EXPECT_EQ(rows(newHeaders).size(), 4u);
    // The time of the generation (kept as epoch seconds) travels as a date-time.
    const int generatedAt = fieldIndex(newHeaders, "DTH_GERACAO_ARQ_CLI");
    ASSERT_GE(generatedAt, 0);
    for (const auto& header : rows(newHeaders))
        EXPECT_EQ(str(header.as_array()[static_cast<std::size_t>(generatedAt)]), "2026-12-18T12:00:00");

    // Again: nothing more, and the operator's last run of the period made nothing.
    const std::int64_t headers = scalar("SELECT COUNT(*) FROM RNFCABECALHO");
    call("setGeraRNFSAP", period);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM RNFCABECALHO"), headers);
    EXPECT_TRUE(rows(call("getRNFGerada", period).at("value")).empty());
    // Another operator's run is not this operator's.
    EXPECT_TRUE(rows(call("getRNFGerada", {"0002", "DEMO2", daysAgo(5), daysAgo(5)}, "DEMO2").at("value")).empty());
}

TEST_P(RdmTest, WhatATestGeneratesStaysInItsOwnCopyOfTheDemo) {
    const std::int64_t headers = scalar("SELECT COUNT(*) FROM RNFCABECALHO");
    call("setGeraRNFSAP", {"T", "DEMO", daysAgo(5), daysAgo(5)});
    ASSERT_EQ(scalar("SELECT COUNT(*) FROM RNFCABECALHO"), headers + 4);
    FreshDatabase next(GetParam(), demoDatabase());  // what the next test starts from
    EXPECT_EQ(next.open()->integerOf("SELECT COUNT(*) FROM RNFCABECALHO"), headers);
}

TEST_P(RdmTest, ConcurrentGenerationsMakeOneRnfSet) {
    // DEMO and DEMO2 share branch 0002; both order the same days at once, each on its own connection.
    for (int days : {1, 5}) {
        const std::string day = daysAgo(days);
        std::vector<std::thread> threads;
        std::atomic<int> failures{0};
        for (const char* op : {"DEMO", "DEMO2", "DEMO", "DEMO2"})
            threads.emplace_back([&, op] {
                try {
                    StringSink sink;
                    module_->call(rpc::CallContext{op}, "setGeraRNFSAP", {"0002", op, day, day}, sink);
                } catch (const std::exception& error) {
                    ADD_FAILURE() << op << ": " << error.what();
                    ++failures;
                }
            });
        for (auto& t : threads)
            t.join();
        EXPECT_EQ(failures.load(), 0);
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM RNFCABECALHO WHERE CDFILIAL = '0002' AND DTA_RNF = '" + day + "'"), 1);
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM VENDA WHERE CDFILIAL = '0002' AND DTVENDA = '" + day +
                         "' AND NUM_SEQ_HEADER IS NULL"),
                  0);
    }
    // Numbers still follow each other without a gap or a repeat.
    EXPECT_EQ(scalar("SELECT MAX(NUM_RNF) - COUNT(*) FROM RNFCABECALHO WHERE CDFILIAL = '0002'"), 0);
}

TEST_P(RdmTest, FailureMidGenerationLeavesNoPartialRnf) {
    // The taxes, written last, fail: nothing of the run may remain.
    if (db_->dialect() == db::Dialect::Sqlite) {
        db_->execute(
            "CREATE TRIGGER FALHA BEFORE INSERT ON RNFIMPOSTO BEGIN SELECT RAISE(ABORT, 'falha simulada'); END");
    } else {
        db_->execute(
            "CREATE FUNCTION FALHA() RETURNS trigger AS $$ BEGIN RAISE EXCEPTION 'falha simulada'; END $$"
            " LANGUAGE plpgsql");
        db_->execute("CREATE TRIGGER FALHA BEFORE INSERT ON RNFIMPOSTO FOR EACH ROW EXECUTE FUNCTION FALHA()");
    }
    const char* counts[] = {"SELECT COUNT(*) FROM RNFCABECALHO", "SELECT COUNT(*) FROM RNFNOTA",
                            "SELECT COUNT(*) FROM RNFITEM", "SELECT COUNT(*) FROM RNFGERACAO",
                            "SELECT COUNT(*) FROM VENDA WHERE NUM_SEQ_HEADER IS NULL"};
    std::vector<std::int64_t> before;
    for (const char* sql : counts)
        before.push_back(scalar(sql));
    StringSink sink;
    EXPECT_THROW(module_->call(rpc::CallContext{"DEMO"}, "setGeraRNFSAP", {"T", "DEMO", daysAgo(5), daysAgo(5)}, sink),
                 db::DbError);
    EXPECT_EQ(sink.text(), "");
    for (std::size_t i = 0; i < std::size(counts); ++i)
        EXPECT_EQ(scalar(counts[i]), before[i]) << counts[i];
    // Once the fault is gone the same order completes on the same connection.
    db_->execute("DROP TRIGGER FALHA" + std::string(db_->dialect() == db::Dialect::Sqlite ? "" : " ON RNFIMPOSTO"));
    call("setGeraRNFSAP", {"T", "DEMO", daysAgo(5), daysAgo(5)});
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM RNFCABECALHO"), before[0] + 4);
}

}  // namespace
