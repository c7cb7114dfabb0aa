// The reading methods: what they return, and the refusals of bad arguments.
#include "tests/server/rdm/rdmfixture.h"

#include <set>

using namespace rnf::server;
using namespace rnf::server::testing;

namespace {

// Gives null a visible text, so that a comparison with an expected value fails readably. A value
// that is neither null nor a string does not belong here.
std::string str(const boost::json::value& v) {
    return v.is_null() ? "<null>" : std::string(v.as_string().c_str());
}

TEST_P(RdmTest, GetFilialListsTheOperatorsBranches) {
    const auto result = call("getFilial", {"DEMO"});
    EXPECT_EQ(result.at("out"), boost::json::array());
    std::vector<std::string> codes;
    for (const auto& row : rows(result.at("value")))
        codes.push_back(str(row.as_array()[1]));
    // Comparing whole vectors also fixes the order of the branches, not just which ones are
    // listed.
    EXPECT_EQ(codes, (std::vector<std::string>{"0001", "0002", "0003", "0004", "0005"}));
    // The operator is given twice, as the parameter and as the session's. In DEMO's session the
    // same parameter is refused, as BadArgumentsAreRefusedClearly checks.
    const auto other = call("getFilial", {"DEMO2"}, "DEMO2");
    EXPECT_EQ(rows(other.at("value")).size(), 2u);
}

TEST_P(RdmTest, GetResumoRNFReturnsOneConsistentHierarchy) {
    const auto result = call("getResumoRNF", {"T", "DEMO", daysAgo(60), daysAgo(1), "", ""});
    EXPECT_EQ(result.at("out"), (boost::json::array{"T"}));
    const auto& five = result.at("value").as_array();
    const auto& branches = rows(five[0]);
    // 0005 has no RNF, 0006 is not DEMO's.
    std::map<std::string, std::string> unitOf;
    // Keeps each branch's external code under its branch code, for the check of the headers' units
    // further down.
    for (const auto& b : branches)
        unitOf[str(b.as_array()[0])] = str(b.as_array()[2]);
    EXPECT_EQ(unitOf.size(), 4u);
    EXPECT_FALSE(unitOf.count("0005") || unitOf.count("0006"));

    // Keys are collected level by level, so that each note can be checked against the headers and
    // each item against the notes of the same answer. A note's number is paired with its header's
    // key because it need not be unique by itself.
    std::set<std::string> headerKeys, statuses;
    std::set<std::pair<std::string, double>> noteKeys;
    for (const auto& h : rows(five[1])) {
        const auto& row = h.as_array();
        headerKeys.insert(str(row[0]));
        statuses.insert(str(row[20]));
        // The header's unit is its branch's external code, as a number.
        const std::string branch = str(row[0]).substr(0, 4);
        // The header's key starts with the four characters of its branch. A header whose branch is
        // not in the first packet makes at() throw, which fails the test. Both units are compared
        // as numbers, so leading zeros in the text do not matter.
        EXPECT_EQ(row[9].to_number<double>(), std::stod(unitOf.at(branch)));
    }
    // The set counts distinct keys. The query has no dates, so the equality needs the 60-day
    // period to take in every RNF of the demo.
    EXPECT_EQ(static_cast<std::int64_t>(headerKeys.size()),
              scalar("SELECT COUNT(*) FROM RNFCABECALHO WHERE CDFILIAL <> '0006'"));
    // Equality of sets works both ways: each of the three statuses must occur and no other may.
    EXPECT_EQ(statuses, (std::set<std::string>{"I", "P", "R"}));
    for (const auto& n : rows(five[2])) {
        const auto& row = n.as_array();
        EXPECT_TRUE(headerKeys.count(str(row[0])));
        noteKeys.insert({str(row[0]), row[1].to_number<double>()});
    }
    for (const auto& i : rows(five[3]))
        EXPECT_TRUE(noteKeys.count({str(i.as_array()[0]), i.as_array()[1].to_number<double>()}));
    // Each item is expected to have three taxes. Only the totals are compared, not the taxes of
    // each single item.
    EXPECT_EQ(rows(five[4]).size(), 3 * rows(five[3]).size());
}

TEST_P(RdmTest, GetResumoRNFNarrowsByBranchDateAndNumber) {
    // One branch, a week, RNF numbers 3 to 5 of that branch.
    const auto result = call("getResumoRNF", {"0002", "DEMO", daysAgo(60), daysAgo(1), "3", "5"});
    EXPECT_EQ(result.at("out"), (boost::json::array{"0002"}));
    const auto& headers = rows(result.at("value").as_array()[1]);
    // Both ends of the number range are included: 3 to 5 gives numbers 3, 4 and 5, hence three
    // headers.
    ASSERT_EQ(headers.size(), 3u);
    for (const auto& h : headers) {
        EXPECT_EQ(str(h.as_array()[0]).substr(0, 4), "0002");
        EXPECT_GE(h.as_array()[3].to_number<double>(), 3);
        EXPECT_LE(h.as_array()[3].to_number<double>(), 5);
    }
    // A single day of a list of branches.
    const auto day = call("getResumoRNF", {"0001,0003", "DEMO", daysAgo(10), daysAgo(10), "", ""});
    const auto& dayHeaders = rows(day.at("value").as_array()[1]);
    // Two branches and one day give one RNF for each branch.
    ASSERT_EQ(dayHeaders.size(), 2u);
    for (const auto& h : dayHeaders)
        EXPECT_EQ(str(h.as_array()[4]), daysAgo(10) + "T00:00:00");
    // Nothing generated in the last days: five empty packets.
    const auto recent = call("getResumoRNF", {"T", "DEMO", daysAgo(3), daysAgo(1), "", ""});
    for (const auto& packet : recent.at("value").as_array())
        EXPECT_TRUE(rows(packet).empty());
}

TEST_P(RdmTest, BadArgumentsAreRefusedClearly) {
    // The code must match exactly, but the message only has to contain the given part, so the rest
    // of its wording can change without touching these cases.
    struct Case {
        const char* method;
        boost::json::array params;
        int code;
        const char* message;  // part of the text the operator sees
    };
    const std::string d1 = daysAgo(10), d2 = daysAgo(1);
    // The cases go from the number of parameters to their form, to their order and to the
    // operator's rights. A list is refused as a whole when one of its branches is not allowed, as
    // with 0001,0006. Text with quotes in place of a branch is treated as one more unknown code
    // and refused in the same way, and an unknown method has a code of its own.
    const std::vector<Case> cases = {
        {"getResumoRNF", {"T", "DEMO", d1, d2, ""}, rpc::code::kInvalidParams, "espera 6"},
        {"getFilial", {}, rpc::code::kInvalidParams, "espera 1"},
        {"getStatusJob", {"x"}, rpc::code::kInvalidParams, "espera 0"},
        {"getResumoRNF", {"T", "DEMO", 20261201, d2, "", ""}, rpc::code::kInvalidParams, "Data inicial"},
        {"getResumoRNF", {"T", "DEMO", d1, "2026-02-30", "", ""}, rpc::code::kInvalidParams, "Data final inválida"},
        {"getValidaGeracao", {"T", "DEMO", "18/12/2026", d2}, rpc::code::kInvalidParams, "AAAA-MM-DD"},
        {"getValidaGeracao", {"T", "DEMO", d2, d1}, rpc::code::kInvalidParams, "maior ou igual"},
        {"getResumoRNF", {"T", "DEMO", d1, d2, "1", ""}, rpc::code::kInvalidParams, "os dois números"},
        {"getResumoRNF", {"T", "DEMO", d1, d2, "1a", "9"}, rpc::code::kInvalidParams, "Número inicial"},
        {"getResumoRNF", {"T", "DEMO", d1, d2, "1", "123456789012"}, rpc::code::kInvalidParams, "Número final"},
        {"getResumoRNF", {"T", "DEMO", d1, d2, "9", "3"}, rpc::code::kInvalidParams, "maior ou igual ao inicial"},
        {"getResumoRNF", {"T", "DEMO2", d1, d2, "", ""}, rpc::code::kNotAllowed, "não é o operador da sessão"},
        {"getFilial", {"DEMO2"}, rpc::code::kNotAllowed, "não é o operador da sessão"},
        {"getResumoRNF", {"0001,0006", "DEMO", d1, d2, "", ""}, rpc::code::kNotAllowed, "Filial 0006"},
        {"getVdVendaDup", {"0006", d1, d2}, rpc::code::kNotAllowed, "Filial 0006"},
        {"getRelVdRNF", {"0001' OR '1'='1", "DEMO", d1, d2}, rpc::code::kNotAllowed, "não está liberada"},
        {"getResumoRNF", {"", "DEMO", d1, d2, "", ""}, rpc::code::kInvalidParams, "Filial deve ser informada"},
        {"getResumoRNF", {"0001,,0002", "DEMO", d1, d2, "", ""}, rpc::code::kInvalidParams, "código vazio"},
        {"setGeraRNFSAP", {"T", "DEMO2", d2, d2}, rpc::code::kNotAllowed, "não é o operador da sessão"},
        {"setGeraRNFSAP", {"0006", "DEMO", d2, d2}, rpc::code::kNotAllowed, "Filial 0006"},
        {"dropTables", {}, rpc::code::kMethodNotFound, "desconhecido"},
    };
    // Taken before the loop because two of the cases call setGeraRNFSAP: a refused order must
    // leave neither an RNF nor a record of a run.
    const std::int64_t headersBefore = scalar("SELECT COUNT(*) FROM RNFCABECALHO");
    for (const auto& c : cases) {
        const auto [code, message] = refusal(c.method, c.params);
        // The parameters are printed because many cases share a method, and its name alone would
        // not tell which one failed.
        EXPECT_EQ(code, c.code) << c.method << " " << boost::json::serialize(c.params);
        EXPECT_NE(message.find(c.message), std::string::npos) << c.method << ": " << message;
    }
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM RNFCABECALHO"), headersBefore);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM RNFGERACAO"), 1);  // the demo's own run only
}

TEST_P(RdmTest, ValidationNamesBranchCouponDateAndProblem) {
    const auto result = call("getValidaGeracao", {"T", "DEMO", daysAgo(5), daysAgo(1)});
    EXPECT_EQ(result.at("out"), (boost::json::array{"T"}));
    std::vector<std::string> texts;
    for (const auto& row : rows(result.at("value")))
        texts.push_back(str(row.as_array()[0]));
    // Looks for the part in any of the texts, so neither their order nor their number is fixed by
    // this test.
    const auto has = [&](const std::string& part) {
        return std::any_of(texts.begin(), texts.end(),
                           [&](const auto& t) { return t.find(part) != std::string::npos; });
    };
    // The operator's texts write the day first, unlike the ISO dates of the parameters: with the
    // demo's today on 18/12/2026 this is 15/12/2026.
    const std::string threeDaysAgo = kDemoToday.addDays(-3).toString("dd/MM/yyyy").toStdString();
    EXPECT_TRUE(has("Filial 0001, cupom 000002 série 1, " + threeDaysAgo + ": item 1 (produto P0039) sem NCM"));
    EXPECT_TRUE(has("sem CFOP"));
    EXPECT_TRUE(has("dígito verificador inválido"));
    EXPECT_TRUE(has("sem código SAP"));
    EXPECT_TRUE(has("diferente da soma dos itens"));
    EXPECT_TRUE(has("Filial 0005") && has("filial sem unidade SAP"));
    // The clean days and the branches without faults give nothing; summarised sales are not checked again.
    EXPECT_TRUE(rows(call("getValidaGeracao", {"T", "DEMO", daysAgo(5), daysAgo(4)}).at("value")).empty());
    // Branch 0002 has a duplicated sale in this very period, as DuplicatedSalesOfThePeriod shows.
    // Duplicates are thus not reported as inconsistencies; getVdVendaDup lists them.
    EXPECT_TRUE(rows(call("getValidaGeracao", {"0002", "DEMO", daysAgo(5), daysAgo(1)}).at("value")).empty());
    EXPECT_TRUE(rows(call("getValidaGeracao", {"T", "DEMO", daysAgo(60), daysAgo(6)}).at("value")).empty());
}

TEST_P(RdmTest, DuplicatedSalesOfThePeriod) {
    const auto dup = call("getVdVendaDup", {"T", daysAgo(5), daysAgo(1)});
    EXPECT_EQ(dup.at("out"), (boost::json::array{"T"}));
    const auto& found = rows(dup.at("value"));
    // One row stands for the whole group of equal sales, and its sixth column says how many there
    // are, here 2.
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(str(found[0].as_array()[0]), "0002");
    EXPECT_EQ(str(found[0].as_array()[4]), daysAgo(4) + "T00:00:00");
    EXPECT_EQ(found[0].as_array()[5].as_int64(), 2);
    EXPECT_TRUE(rows(call("getVdVendaDup", {"0001,0003", daysAgo(5), daysAgo(1)}).at("value")).empty());
}

TEST_P(RdmTest, ReportRowsOnePerItemInOrder) {
    const auto report = call("getRelVdRNF", {"T", "DEMO", daysAgo(7), daysAgo(1)}).at("value");
    const auto& all = rows(report);
    EXPECT_EQ(static_cast<std::int64_t>(all.size()),
              scalar("SELECT COUNT(*) FROM VENDAITEM I JOIN VENDA V ON V.NRSEQVENDA = I.NRSEQVENDA"
                     " WHERE V.CDFILIAL <> '0006' AND V.DTVENDA BETWEEN '" +
                     daysAgo(7) + "' AND '" + daysAgo(1) + "'"));
    // The columns are found by name, so the test does not depend on their position in the report.
    const int order = fieldIndex(report, "NRORDEM"), check = fieldIndex(report, "DSVALIDACAO"),
              rnf = fieldIndex(report, "DTRNF"), day = fieldIndex(report, "DTNOTA");
    std::int64_t expected = 0;
    int flagged = 0;
    for (const auto& r : all) {
        const auto& row = r.as_array();
        // The order number runs from 1 without a gap over the whole report and does not restart at
        // a new branch or day.
        EXPECT_EQ(row[static_cast<std::size_t>(order)].as_int64(), ++expected);
        // An empty text means that nothing was found wrong with the item. A null would come back
        // from str as "<null>" and be counted as flagged.
        if (!str(row[static_cast<std::size_t>(check)]).empty())
            ++flagged;
        // Summarised sales carry their RNF date; pending ones (the last five days) none.
        const bool pending = str(row[static_cast<std::size_t>(day)]) >= daysAgo(5);
        // The pending test compares ISO texts, which sort by date. On the fifth day back, the
        // row's text has the same date plus T00:00:00; being longer it sorts after the bare date,
        // so that day counts as pending. Of the seven days reported, the two oldest are therefore
        // the summarised ones.
        EXPECT_EQ(row[static_cast<std::size_t>(rnf)].is_null(), pending);
    }
    // Loose bounds on purpose of the check itself: some items must be flagged, but fewer than
    // half, so a validation that flags nearly everything fails as well.
    EXPECT_GE(flagged, 6);
    EXPECT_LT(flagged, static_cast<int>(all.size()) / 2);
}

TEST_P(RdmTest, StatusOfTheLastJobRun) {
    const auto status = call("getStatusJob", {});
    EXPECT_EQ(status.at("out"), boost::json::array());
    ASSERT_EQ(rows(status.at("value")).size(), 1u);
    EXPECT_EQ(str(rows(status.at("value"))[0].as_array()[0]), "SUCCEEDED");
    // 1797600000 is 13:20 on 18/12/2026 in UTC. The status must now come from this run and no
    // longer from the one that succeeded.
    db::recordJobRun(*db_, "FAILED", 1797600000);
    EXPECT_EQ(str(rows(call("getStatusJob", {}).at("value"))[0].as_array()[0]), "FAILED");
    db_->execute("DELETE FROM JOBSAP");
    // With no run recorded the answer is a packet without rows, not an error.
    EXPECT_TRUE(rows(call("getStatusJob", {}).at("value")).empty());
}

TEST_P(RdmTest, BigAnswersAreStreamedInPieces) {
    // The module is called directly because the test needs the sink itself, with its number of
    // pieces and the size of the largest.
    StringSink sink;
    module_->call(rpc::CallContext{"DEMO"}, "getResumoRNF", {"T", "DEMO", daysAgo(60), daysAgo(1), "", ""}, sink);
    // Makes sure the answer is big enough for the next two checks to mean something. With more
    // than 256 KiB in pieces of at most 80 KiB there must be at least four; the test asks for five
    // or more.
    EXPECT_GT(sink.text().size(), 256u * 1024);
    EXPECT_GT(sink.pieces(), 4u);
    EXPECT_LE(sink.largest(), 80u * 1024);  // never the whole answer at once
}

}  // namespace
