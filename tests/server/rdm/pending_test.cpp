// getPendenciaRNF: each kind of day of the demo and of a few sales added to it, the counts, and the branch rights.
#include "tests/server/rdm/rdmfixture.h"

#include <map>

using namespace rnf::server::testing;

namespace {

struct Cell {
    std::string kind;
    std::int64_t sales, withoutRnf, inconsistent, duplicated;
    bool operator==(const Cell&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Cell& c) {
    return os << c.kind << " " << c.sales << "/" << c.withoutRnf << "/" << c.inconsistent << "/" << c.duplicated;
}

// branch + "|" + day (YYYY-MM-DD) -> the cell the answer holds for it.
std::map<std::string, Cell> cellsOf(const boost::json::value& packet) {
    std::map<std::string, Cell> cells;
    const auto at = [&](const char* name) { return static_cast<std::size_t>(fieldIndex(packet, name)); };
    for (const auto& r : rows(packet)) {
        const auto& row = r.as_array();
        const std::string day(row[at("DTDIA")].as_string().c_str());
        EXPECT_EQ(day.substr(10), "T00:00:00");
        cells[std::string(row[at("CDFILIAL")].as_string().c_str()) + "|" + day.substr(0, 10)] = Cell{
            row[at("IDSITUACAO")].as_string().c_str(), row[at("QTVENDAS")].as_int64(), row[at("QTSEMRNF")].as_int64(),
            row[at("QTINCONSISTENTES")].as_int64(), row[at("QTDUPLICADAS")].as_int64()};
    }
    return cells;
}

std::string key(const char* branch, int days) {
    return std::string(branch) + "|" + daysAgo(days);
}

class PendingTest : public RdmTest {
protected:
    std::map<std::string, Cell> pending(const std::string& selection, int from, int to,
                                        const std::string& op = "DEMO") {
        const auto result = call("getPendenciaRNF", {selection, op, daysAgo(from), daysAgo(to)}, op);
        EXPECT_EQ(result.at("out"), (boost::json::array{boost::json::string(selection)}));
        return cellsOf(result.at("value"));
    }
    // One more sale of the branch and day, its items' CFOP as given ("" for none).
    void addSale(const char* branch, int days, const char* coupon, std::initializer_list<const char*> cfops) {
        const std::string id = std::to_string(9000000 + ++added_);
        const double total = 5.0 * static_cast<double>(cfops.size());
        int item = 0;
        db_->execute(
            "INSERT INTO VENDA (NRSEQVENDA, CDFILIAL, NRCUPOM, CDSERIE, DTVENDA, NRCPFCNPJ, VRTOTAL) VALUES (" + id +
            ", '" + branch + "', '" + coupon + "', '1', '" + daysAgo(days) + "', NULL, " + std::to_string(total) + ")");
        for (const char* cfop : cfops)
            db_->execute(
                "INSERT INTO VENDAITEM (NRSEQVENDA, NRITEM, CDPRODUTO, CDCFOP, QTITEM, VRUNITARIO, VRITEM)"
                " VALUES (" +
                id + ", " + std::to_string(++item) + ", 'P0001', " +
                (*cfop ? "'" + std::string(cfop) + "'" : std::string("NULL")) + ", 1, 5, 5)");
    }
    int added_ = 0;
};

TEST_P(PendingTest, EveryKindOfDayOfTheDemoWithItsCounts) {
    // Branch 0002 over the last 60 days (eight coupons a day): processed from 21 days ago, imported from 20,
    // pending from 11, to generate 5 and 3..1 days ago, a coupon sold twice 4 days ago, closed 30 days ago,
    // and today one coupon without CFOP.
    const auto cells = pending("0002", 59, 0);
    const struct {
        int days;
        Cell cell;
    } expected[] = {
        {59, {"R", 8, 0, 0, 0}}, {21, {"R", 8, 0, 0, 0}}, {20, {"I", 8, 0, 0, 0}}, {12, {"I", 8, 0, 0, 0}},
        {11, {"P", 8, 0, 0, 0}}, {6, {"P", 8, 0, 0, 0}},  {5, {"G", 8, 8, 0, 0}},  {4, {"D", 9, 9, 0, 1}},
        {3, {"G", 8, 8, 0, 0}},  {1, {"G", 8, 8, 0, 0}},  {0, {"V", 1, 1, 1, 0}},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.days);
        ASSERT_TRUE(cells.count(key("0002", e.days)));
        EXPECT_EQ(cells.at(key("0002", e.days)), e.cell);
    }
    EXPECT_FALSE(cells.count(key("0002", 30))) << "a day without sales has no row";
    EXPECT_EQ(cells.size(), 59u);  // 60 days less the closed one
    for (const auto& [day, cell] : cells)
        EXPECT_EQ(day.substr(0, 4), "0002");

    // The inconsistencies of the other branches, one coupon each; 0005 (no SAP unit) sells only the last 3 days.
    const auto all = pending("T", 5, 1);
    EXPECT_EQ(all.at(key("0001", 3)), (Cell{"V", 8, 8, 1, 0}));
    EXPECT_EQ(all.at(key("0004", 2)), (Cell{"V", 8, 8, 1, 0}));
    EXPECT_EQ(all.at(key("0005", 1)), (Cell{"V", 8, 8, 8, 0}));
    EXPECT_FALSE(all.count(key("0005", 4)));
    EXPECT_FALSE(all.count(key("0006", 1))) << "DEMO is not linked to 0006";
    EXPECT_EQ(all.size(), 4u * 5 + 3);
}

TEST_P(PendingTest, WhatTheDayStillNeedsComesFirst) {
    addSale("0002", 4, "900001", {"5102", ""});  // an inconsistent coupon on the day of the duplicate
    addSale("0003", 1, "900002", {"", ""});      // two items without CFOP: still one inconsistent coupon
    addSale("0001", 8, "900003", {"5102"});      // a late coupon on a day whose RNF went out: nothing to generate
    addSale("0001", 14, "000002", {"5102"});     // a coupon again on a summarised day
    const auto cells = pending("T", 14, 1);
    EXPECT_EQ(cells.at(key("0002", 4)), (Cell{"V", 10, 10, 1, 1}));
    EXPECT_EQ(cells.at(key("0003", 1)), (Cell{"V", 9, 9, 1, 0}));
    EXPECT_EQ(cells.at(key("0001", 8)), (Cell{"P", 9, 1, 0, 0}));
    EXPECT_EQ(cells.at(key("0001", 14)), (Cell{"D", 9, 1, 0, 1}));
    EXPECT_EQ(cells.at(key("0001", 9)), (Cell{"P", 8, 0, 0, 0}));
    // A summarised sale that has become inconsistent is not the day's to correct: only sales without an RNF count.
    db_->execute(
        "UPDATE VENDAITEM SET CDCFOP = NULL WHERE NRSEQVENDA = (SELECT MIN(NRSEQVENDA) FROM VENDA"
        " WHERE CDFILIAL = '0001' AND DTVENDA = '" +
        daysAgo(8) + "' AND NUM_SEQ_HEADER IS NOT NULL)");
    // The day after another branch's last day without an RNF is read for its own branch.
    addSale("0002", 7, "900004", {""});
    const auto week = pending("0001,0002", 9, 6);
    EXPECT_EQ(week.at(key("0001", 8)), (Cell{"P", 9, 1, 0, 0}));
    EXPECT_EQ(week.at(key("0002", 7)), (Cell{"V", 9, 1, 1, 0}));
    // Generating a day moves it on to a pending RNF.
    call("setGeraRNFSAP", {"0001", "DEMO", daysAgo(5), daysAgo(5)});
    EXPECT_EQ(pending("0001", 5, 5).at(key("0001", 5)), (Cell{"P", 8, 0, 0, 0}));
}

TEST_P(PendingTest, RefusedForBranchesTheOperatorIsNotLinkedTo) {
    const struct {
        const char* selection;
        const char* op;
        const char* sessionOperator;
        std::string message;
    } cases[] = {
        {"0006", "DEMO", "DEMO", "Filial 0006 não está liberada para o operador DEMO."},
        {"0001,0006", "DEMO", "DEMO", "Filial 0006 não está liberada para o operador DEMO."},
        {"0001", "DEMO2", "DEMO2", "Filial 0001 não está liberada para o operador DEMO2."},
        {"0002", "DEMO2", "DEMO", ""},  // another operator than the session's
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.selection);
        const auto [code, message] =
            refusal("getPendenciaRNF", {c.selection, c.op, daysAgo(5), daysAgo(1)}, c.sessionOperator);
        EXPECT_NE(code, 0);
        if (!c.message.empty())
            EXPECT_EQ(message, c.message);
    }
    EXPECT_NE(refusal("getPendenciaRNF", {"T", "DEMO", daysAgo(1), daysAgo(5)}).first, 0) << "period backwards";
    EXPECT_NE(refusal("getPendenciaRNF", {"T", "DEMO", daysAgo(1)}).first, 0) << "an argument missing";
    // DEMO2's "T" is its own two branches.
    const auto demo2 = pending("T", 4, 4, "DEMO2");
    EXPECT_EQ(demo2.size(), 2u);
    EXPECT_TRUE(demo2.count(key("0002", 4)) && demo2.count(key("0006", 4)));
}

INSTANTIATE_TEST_SUITE_P(Engines, PendingTest, ::testing::Values(Engine::Sqlite, Engine::PostgreSql),
                         [](const auto& info) { return engineName(info.param); });

}  // namespace
