// getPendenciaRNF over the last 60 days of the large demo (all of DEMO's branches, ~540,000 sales): the module's
// answer, against the same statements run by the engine alone (SQLite's C API stepping every row and reading every
// column): the grouped query over the sales and the RNF headers, then, for each run of days with sales without an
// RNF, the sale items query and the duplicated coupons query the generation's checks read. Prints the ratio
// (goal <= 1.20) from the best of seven alternating runs of each and, for scale, the grouped query alone.
#include "bench/server/largedemo.h"
#include "server/db/database.h"
#include "server/rdm/pending.h"
#include "server/rdm/rdmgeracaornf.h"
#include "server/rdm/validation.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

using namespace rnf::server;
using namespace rnf::bench;

namespace {

const QDate kFirst = kLargeDemoToday.addDays(-59);
const QDate kLast = kLargeDemoToday;
const std::vector<std::string> kBranches = {"0001", "0002", "0003", "0004", "0005"};

double bestModule = std::numeric_limits<double>::max();
double bestPeer = std::numeric_limits<double>::max();
double bestGrouped = std::numeric_limits<double>::max();
std::int64_t peerRows = 0, answerBytes = 0;

class CountingSink : public rpc::JsonSink {
public:
    void write(std::string_view text) override { bytes += static_cast<std::int64_t>(text.size()); }
    std::int64_t bytes = 0;
};

void check(bool ok, const char* what) {
    if (!ok)
        throw std::runtime_error(what);
}

// Steps every row of one statement, reading every column as the server reads it; returns the rows, and hands
// each row to `row` (may be empty).
template <typename Row>
std::int64_t stepAll(sqlite3* db, const std::string& sql, const std::vector<std::string>& texts, Row&& row) {
    sqlite3_stmt* statement = nullptr;
    check(sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK, sqlite3_errmsg(db));
    int at = 0;
    for (const std::string& text : texts)
        sqlite3_bind_text(statement, ++at, text.c_str(), -1, SQLITE_STATIC);
    const int columns = sqlite3_column_count(statement);
    std::int64_t rows = 0;
    volatile std::size_t touched = 0;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        for (int column = 0; column < columns; ++column)
            touched = touched + (sqlite3_column_type(statement, column) == SQLITE_TEXT
                                     ? static_cast<std::size_t>(sqlite3_column_bytes(statement, column))
                                     : static_cast<std::size_t>(sqlite3_column_double(statement, column)));
        row(statement);
        ++rows;
    }
    sqlite3_finalize(statement);
    return rows;
}

std::vector<std::string> params(const std::vector<QVariant>& values) {
    std::vector<std::string> texts;
    for (const QVariant& value : values)
        texts.push_back(value.toString().toStdString());
    return texts;
}

// The engine alone: the same statements, the runs of days without an RNF found from the grouped rows.
std::int64_t peerRun(const std::string& path, bool groupedOnly) {
    sqlite3* db = nullptr;
    check(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) == SQLITE_OK, "open");
    check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK, "begin");
    struct Span {
        std::string branch, first, last;
    };
    std::vector<Span> spans;
    std::string lastBranch;
    QDate lastDay;
    std::int64_t rows =
        stepAll(db, rdm::pendingDaysSql(kBranches.size()), params(rdm::pendingDaysParams(kBranches, kFirst, kLast)),
                [&](sqlite3_stmt* row) {
                    if (sqlite3_column_int64(row, 3) == 0)
                        return;
                    const std::string branch(reinterpret_cast<const char*>(sqlite3_column_text(row, 0)));
                    const QDate day = QDate::fromString(
                        QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(row, 1))), Qt::ISODate);
                    if (!spans.empty() && branch == lastBranch && lastDay.addDays(1) == day)
                        spans.back().last = day.toString(Qt::ISODate).toStdString();
                    else
                        spans.push_back(
                            {branch, day.toString(Qt::ISODate).toStdString(), day.toString(Qt::ISODate).toStdString()});
                    lastBranch = branch;
                    lastDay = day;
                });
    if (!groupedOnly)
        for (const Span& span : spans) {
            const std::vector<std::string> texts = {span.branch, span.first, span.last};
            rows += stepAll(db, rdm::saleItemsSql(1, true), texts, [](sqlite3_stmt*) {});
            rows += stepAll(db, rdm::duplicatedSalesSql(1), texts, [](sqlite3_stmt*) {});
        }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return rows;
}

// One answer of the module; its time in seconds.
double moduleRun(RdmGeracaoRNF& rdm) {
    const boost::json::array args = {"T", "DEMO", kFirst.toString(Qt::ISODate).toStdString(),
                                     kLast.toString(Qt::ISODate).toStdString()};
    CountingSink sink;
    QElapsedTimer timer;
    timer.start();
    rdm.call(rpc::CallContext{"DEMO"}, "getPendenciaRNF", args, sink);
    answerBytes = sink.bytes;
    return static_cast<double>(timer.nsecsElapsed()) / 1e9;
}

double peerTime(const std::string& path, bool groupedOnly) {
    QElapsedTimer timer;
    timer.start();
    const std::int64_t rows = peerRun(path, groupedOnly);
    if (!groupedOnly)
        peerRows = rows;
    return static_cast<double>(timer.nsecsElapsed()) / 1e9;
}

void module(benchmark::State& state, const std::string& path) {
    db::DatabasePool pool("sqlite:" + path);
    RdmGeracaoRNF rdm(pool);
    for (auto _ : state)
        state.SetIterationTime(moduleRun(rdm));
}

void peer(benchmark::State& state, const std::string& path, bool groupedOnly) {
    for (auto _ : state)
        state.SetIterationTime(peerTime(path, groupedOnly));
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    const std::string path = largeSqliteDatabase();
    for (const auto& [name, fn] :
         {std::pair{"getPendenciaRNF/SQLite/module", 0}, std::pair{"getPendenciaRNF/SQLite/engine", 1},
          std::pair{"getPendenciaRNF/SQLite/grouped-query-only", 2}}) {
        auto* bench = fn == 0 ? benchmark::RegisterBenchmark(name, module, path)
                              : benchmark::RegisterBenchmark(name, peer, path, fn == 2);
        bench->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The ratio from alternating pairs, so that a burst of load on the machine falls on both sides alike.
    {
        db::DatabasePool pool("sqlite:" + path);
        RdmGeracaoRNF rdm(pool);
        for (int pair = 0; pair < 7; ++pair) {
            bestModule = std::min(bestModule, moduleRun(rdm));
            bestPeer = std::min(bestPeer, peerTime(path, false));
            bestGrouped = std::min(bestGrouped, peerTime(path, true));
        }
    }
    std::printf(
        "getPendenciaRNF, 60 days of the large demo on SQLite: module %.1f ms (%lld bytes), the same statements in "
        "the engine alone %.1f ms (%lld rows), ratio %.2f (goal <= 1.20); the grouped query alone %.1f ms\n",
        bestModule * 1e3, static_cast<long long>(answerBytes), bestPeer * 1e3, static_cast<long long>(peerRows),
        bestModule / bestPeer, bestGrouped * 1e3);
    return 0;
}
