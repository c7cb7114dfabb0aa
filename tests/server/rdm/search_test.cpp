// The search's answer as the module streams it: the same bytes as the rows read through Qt's driver from the
// plain joins, and query plans without a sort.
#include "server/rdm/params.h"
#include "server/rdm/search.h"
#include "tests/server/rdm/rdmfixture.h"

#include <QRegularExpression>

#include <charconv>
#include <utility>

using namespace rnf::server;
using namespace rnf::server::rdm;
using namespace rnf::server::testing;

namespace {

struct Search {
    std::string selection;
    std::string first;
    std::string last;
    std::string fromNumber;
    std::string toNumber;
};

const Search kSearches[] = {
    {"T", daysAgo(60), daysAgo(1), "", ""},
    {"0003,0001", daysAgo(30), daysAgo(1), "", ""},
    {"T", daysAgo(60), daysAgo(1), "4", "9"},
    {"T", "2020-01-01", "2020-01-31", "", ""},  // nothing found
};

std::vector<QVariant> searchParams(const std::vector<std::string>& branches, const Search& search) {
    std::vector<QVariant> params;
    for (const auto& branch : branches)
        params.emplace_back(QString::fromStdString(branch));
    params.emplace_back(QString::fromStdString(search.first));
    params.emplace_back(QString::fromStdString(search.last));
    if (!search.fromNumber.empty()) {
        params.emplace_back(QVariant::fromValue<qlonglong>(std::stoll(search.fromNumber)));
        params.emplace_back(QVariant::fromValue<qlonglong>(std::stoll(search.toNumber)));
    }
    return params;
}

// A lower level's query written as a join of the headers, the form the search once had.
std::string asJoin(const std::string& sql) {
    static const QRegularExpression subquery(
        R"(FROM (\w+) (\w) WHERE \2\.NUM_SEQ_HEADER IN \(SELECT H\.NUM_SEQ_HEADER FROM RNFCABECALHO H (WHERE .*)\) ORDER BY)");
    return QString::fromStdString(sql)
        .replace(subquery, R"(FROM RNFCABECALHO H JOIN \1 \2 ON \2.NUM_SEQ_HEADER = H.NUM_SEQ_HEADER \3 ORDER BY)")
        .toStdString();
}

// The answer as the search wrote it when its rows came through QSqlQuery: every value a QVariant, its text taken
// from the variant.
std::string throughQt(db::Database& db, const Search& search) {
    StringSink sink;
    JsonOut out(sink);
    db.read([&](db::Database& tx) {
        const auto branches = selectedBranches(tx, "DEMO", search.selection);
        const auto params = searchParams(branches, search);
        out.raw("{\"value\":[");
        bool firstLevel = true;
        for (const SearchLevel& level : searchLevels(branches.size(), !search.fromNumber.empty())) {
            if (!std::exchange(firstLevel, false))
                out.raw(",");
            writeFields(out, level.fields);
            db::Query query = tx.prepare(asJoin(level.sql));
            for (const QVariant& param : params)
                query.bind(param);
            query.exec();
            for (bool firstRow = true; query.next(); firstRow = false) {
                out.raw(firstRow ? "[" : ",[");
                for (std::size_t column = 0; column < level.fields.size(); ++column) {
                    if (column)
                        out.raw(",");
                    const QVariant value = query.value(static_cast<int>(column));
                    if (value.isNull()) {
                        out.null();
                        continue;
                    }
                    std::string text = value.toString().toStdString();
                    if (value.metaType().id() == QMetaType::Double) {
                        char digits[32];
                        text.assign(digits, std::to_chars(digits, digits + sizeof digits, value.toDouble()).ptr);
                    }
                    writeText(out, level.fields[column], text);
                }
                out.raw("]");
            }
            out.raw("]}");
        }
        out.raw("],\"out\":[");
        out.string(search.selection);
        out.raw("]}");
    });
    out.flush();
    return sink.text();
}

// PostgreSQL's rows come as the text it prints on every path, and its plans are its own.
class SqliteSearchTest : public RdmTest {};

TEST_P(SqliteSearchTest, AnswerIsByteForByteTheJoinReadThroughQt) {
    // Values whose text is easy to get wrong, in the items of one header that the searches find.
    db_->prepare(
           "UPDATE RNFITEM SET VLR_ITEM = 0.1 + 0.2, VLR_DESCONTO = -1e-7, VLR_FRETE = 1.2345678901234568e+20,"
           " DES_ITEM = 'aspas \" barra \\ tab' || char(9) || 'ção', COD_CC = NULL WHERE NUM_SEQ_HEADER ="
           " (SELECT MIN(NUM_SEQ_HEADER) FROM RNFCABECALHO WHERE CDFILIAL = '0001' AND DTA_RNF >= ?)")
        .bind(daysAgo(20))
        .exec();
    for (const Search& search : kSearches) {
        StringSink sink;
        module_->call(rpc::CallContext{"DEMO"}, "getResumoRNF",
                      {search.selection, "DEMO", search.first, search.last, search.fromNumber, search.toNumber}, sink);
        const std::string expected = throughQt(*db_, search);
        EXPECT_GT(expected.size(), 1000u);
        EXPECT_TRUE(sink.text() == expected) << search.selection << " " << search.first << " " << search.fromNumber
                                             << ": " << sink.text().size() << " bytes, expected " << expected.size();
    }
}

TEST_P(SqliteSearchTest, LowerLevelsAreReadWithoutASort) {
    const std::vector<std::string> branches = {"0001", "0002", "0003", "0004", "0005"};
    for (const bool range : {false, true}) {
        const auto params = searchParams(branches, {"", daysAgo(60), daysAgo(1), range ? "1" : "", range ? "9" : ""});
        const auto levels = searchLevels(branches.size(), range);
        // The headers, one a branch and day, may be sorted; the levels below grow with the rows found.
        for (std::size_t level = 0; level < levels.size(); ++level) {
            if (level == 1)
                continue;
            db::Query plan = db_->prepare("EXPLAIN QUERY PLAN " + levels[level].sql);
            for (const QVariant& param : params)
                plan.bind(param);
            plan.exec();
            std::string steps;
            while (plan.next())
                steps += plan.text(3).toStdString() + "\n";
            EXPECT_EQ(steps.find("TEMP B-TREE"), std::string::npos) << "level " << level << ":\n" << steps;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, SqliteSearchTest, ::testing::Values(Engine::Sqlite),
                         [](const auto& info) { return engineName(info.param); });

}  // namespace
