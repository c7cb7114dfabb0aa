// The integration interface reading a month of the large demo: every header listed page by page (all three
// statuses) and each RNF of the month read whole (GET /integration/v1/rnf/SEQ's document), into a counting sink,
// against the search's limit on the same rows: the minimal program on SQLite's C API writing getResumoRNF's JSON
// for the same month (bench_server's peer). Prints the ratio.
#include "bench/server/largedemo.h"
#include "bench/server/searchlimit.h"

#include "server/integration/document.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>

using namespace rnf::server;
using namespace rnf::bench;

namespace {

std::map<std::string, double> best;  // benchmark name -> best seconds
std::map<std::string, std::int64_t> bytes;

void registerTimed(const std::string& name, std::function<std::int64_t()> fn) {
    benchmark::RegisterBenchmark(name.c_str(),
                                 [name, fn](benchmark::State& state) {
                                     for (auto _ : state) {
                                         QElapsedTimer timer;
                                         timer.start();
                                         bytes[name] = fn();
                                         const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
                                         state.SetIterationTime(seconds);
                                         auto [at, inserted] = best.emplace(name, seconds);
                                         if (!inserted)
                                             at->second = std::min(at->second, seconds);
                                     }
                                 })
        ->UseManualTime()
        ->Iterations(3)
        ->Unit(benchmark::kMillisecond);
}

// Every page of every status, then each RNF of the month whole, as the integration job reads them.
std::int64_t throughTheInterface(db::Database& db, const DemoSearch& search) {
    CountingSink sink;
    db.read([&](db::Database& tx) {
        rdm::JsonOut out(sink);
        for (const char* status : {"P", "I", "R"}) {
            std::string after;
            for (bool more = true; more;) {
                TextSink page;
                rdm::JsonOut pageOut(page);
                integration::writePage(tx, {status, after, integration::kMaxPage}, pageOut);
                pageOut.flush();
                out.raw(page.text());
                // {"rnf":[...],"next":"SEQ"} or ...,"next":null}: the next page starts after that header.
                const std::string& text = page.text();
                const auto next = text.rfind("\"next\":\"");
                more = next != std::string::npos;
                if (more)
                    after = text.substr(next + 8, text.size() - next - 8 - 2);
            }
        }
        db::Query month = tx.prepare("SELECT NUM_SEQ_HEADER FROM RNFCABECALHO WHERE CDFILIAL IN (" +
                                     db::placeholders(search.branches.size()) +
                                     ") AND DTA_RNF BETWEEN ? AND ? ORDER BY NUM_SEQ_HEADER");
        for (const auto& branch : search.branches)
            month.bind(branch);
        month.bind(search.first).bind(search.last).exec();
        while (month.next())
            integration::writeRnf(tx, month.text(0).toStdString(), out);
        out.flush();
    });
    return sink.bytes;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    setenv("RNF_BENCH_DAYS", "30", 0);  // a month, unless asked otherwise
    const DemoSearch search;
    const std::string path = sqliteDemoDatabase(search.size);
    auto db = db::Database::open("sqlite:" + path);
    registerTimed("sqlite/integration", [&] { return throughTheInterface(*db, search); });
    registerTimed("sqlite/search-c-api-json", [&] {
        CountingSink sink;
        sqliteLimit(search, path, sink);
        return sink.bytes;
    });
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("demo size %s, %d days (%s to %s)\n", search.size.c_str(), search.days, search.firstText.c_str(),
                search.lastText.c_str());
    if (best.count("sqlite/integration") && best.count("sqlite/search-c-api-json")) {
        const double ratio = best["sqlite/integration"] / best["sqlite/search-c-api-json"];
        const double ours = static_cast<double>(bytes["sqlite/integration"]) / 1e6;
        const double limit = static_cast<double>(bytes["sqlite/search-c-api-json"]) / 1e6;
        std::printf("SQLite: integration %.2f s (%.1f MB), search's limit %.2f s (%.1f MB): %.2f x the time,"
                    " %.2f x the time per byte\n",
                    best["sqlite/integration"], ours, best["sqlite/search-c-api-json"], limit, ratio,
                    ratio * limit / ours);
    }
    return 0;
}
