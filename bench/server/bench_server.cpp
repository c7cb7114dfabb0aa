// getResumoRNF of the demo search: the module producing its answer into a counting sink, against the limits of
// the engines: a minimal program on SQLite's C API writing the same JSON from the same queries, and, when
// RNF_BENCH_PG_URL names a PostgreSQL database that holds the same demo, COPY ... TO STDOUT through libpq turned
// into the same JSON. The database's own command-line client (sqlite3; psql COPY) is measured as a reference.
// The answer in columns beside its own limits: the same queries stepped with every column read and nothing
// written (SQLite's C API), and fetched in libpq's binary format and discarded (PostgreSQL).
// Prints the ratios, the bytes of both answers and the memory the answer cost. Before them, the text of every
// REAL the demo holds: the module's writer against std::to_chars (what the writer used before), in nanoseconds a
// value, and whether the two wrote the same bytes.
#include "bench/data/memory.h"
#include "bench/data/pairs.h"
#include "bench/server/largedemo.h"
#include "bench/server/searchlimit.h"

#include "server/db/admin.h"
#include "server/json/doubletext.h"
#include "server/rdm/jsonout.h"
#include "server/rdm/rdmgeracaornf.h"

#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <sqlite3.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <functional>
#include <map>
#include <string>

using namespace rnf::server;
using namespace rnf::bench;

namespace {

const DemoSearch search;

std::map<std::string, double> best;  // benchmark name -> best seconds
std::int64_t answerBytes = 0;
std::int64_t columnsBytes = 0;  // of the SQLite answer in columns
long rssGrowthKb = -1;

void record(const std::string& name, double seconds) {
    auto [at, inserted] = best.emplace(name, seconds);
    if (!inserted)
        at->second = std::min(at->second, seconds);
}

template <typename Fn>
void timed(benchmark::State& state, const std::string& name, Fn&& fn) {
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        fn();
        const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
        state.SetIterationTime(seconds);
        record(name, seconds);
    }
}

// ---- the limit on PostgreSQL (SQLite's is sqliteLimit): the least a program must do to turn the rows into the
// answer's JSON ----

// COPY's text format: a tab between values, \N for NULL, backslash escapes inside values.
std::string_view copyValue(std::string_view text, std::string& scratch) {
    if (text.find('\\') == std::string_view::npos)
        return text;
    scratch.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            scratch += text[i];
            continue;
        }
        const char c = text[++i];
        scratch += c == 't'   ? '\t'
                   : c == 'n' ? '\n'
                   : c == 'r' ? '\r'
                   : c == 'b' ? '\b'
                   : c == 'f' ? '\f'
                   : c == 'v' ? '\v'
                              : c;
    }
    return scratch;
}

// COPY (query) TO STDOUT through libpq, each row turned into the same JSON.
void postgresLimit(const std::string& url, rpc::JsonSink& sink) {
    PGconn* conn = PQconnectdb(url.c_str());
    check(PQstatus(conn) == CONNECTION_OK, PQerrorMessage(conn));
    PQclear(PQexec(conn, "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY"));
    {
        rdm::JsonOut out(sink);  // the module's buffered writer: the limit pays what the module pays for the text
        out.raw("{\"value\":[");
        bool firstLevel = true;
        std::string scratch;
        for (const rdm::SearchLevel& level : search.levels()) {
            if (!std::exchange(firstLevel, false))
                out.raw(",");
            out.raw(fieldsText(level));
            PGresult* started = PQexec(conn, ("COPY (" + search.withLiterals(level.sql) + ") TO STDOUT").c_str());
            check(PQresultStatus(started) == PGRES_COPY_OUT, PQerrorMessage(conn));
            PQclear(started);
            char* line = nullptr;
            int length;
            for (bool firstRow = true; (length = PQgetCopyData(conn, &line, 0)) > 0; firstRow = false) {
                out.raw(firstRow ? "[" : ",[");
                std::string_view rest(line, static_cast<std::size_t>(length - 1));  // without the newline
                for (std::size_t column = 0; column < level.fields.size(); ++column) {
                    if (column)
                        out.raw(",");
                    const std::size_t tab = rest.find('\t');
                    const std::string_view text = rest.substr(0, tab);
                    rest.remove_prefix(tab == std::string_view::npos ? rest.size() : tab + 1);
                    if (text == "\\N")
                        out.raw("null");
                    else
                        fromText(out, level.fields[column].kind, copyValue(text, scratch));
                }
                out.raw("]");
                PQfreemem(line);
            }
            PQclear(PQgetResult(conn));
            out.raw("]}");
        }
        out.raw("],\"out\":[\"T\"]}");
        out.flush();
    }
    PQclear(PQexec(conn, "COMMIT"));
    PQfinish(conn);
}

// The same queries through a cursor fetched in libpq's binary format, the next batch asked for before the current
// one is read (as the module fetches them), every value read and discarded.
std::int64_t postgresBinaryRead(const std::string& url) {
    PGconn* conn = PQconnectdb(url.c_str());
    check(PQstatus(conn) == CONNECTION_OK, PQerrorMessage(conn));
    PQclear(PQexec(conn, "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY"));
    std::int64_t sum = 0;
    const auto send = [&] {
        check(PQsendQueryParams(conn, "FETCH 10000 FROM rnf_read", 0, nullptr, nullptr, nullptr, nullptr, 1) == 1,
              PQerrorMessage(conn));
    };
    for (const rdm::SearchLevel& level : search.levels()) {
        PGresult* declared =
            PQexec(conn, ("DECLARE rnf_read NO SCROLL CURSOR FOR " + search.withLiterals(level.sql)).c_str());
        check(PQresultStatus(declared) == PGRES_COMMAND_OK, PQerrorMessage(conn));
        PQclear(declared);
        send();
        for (bool more = true; more;) {
            PGresult* batch = PQgetResult(conn);
            while (PGresult* rest = PQgetResult(conn))
                PQclear(rest);
            check(PQresultStatus(batch) == PGRES_TUPLES_OK, PQerrorMessage(conn));
            const int rows = PQntuples(batch), columns = PQnfields(batch);
            more = rows == 10000;
            if (more)
                send();
            for (int row = 0; row < rows; ++row)
                for (int column = 0; column < columns; ++column)
                    if (!PQgetisnull(batch, row, column))
                        sum += PQgetlength(batch, row, column) + PQgetvalue(batch, row, column)[0];
            PQclear(batch);
        }
        PQclear(PQexec(conn, "CLOSE rnf_read"));
    }
    PQclear(PQexec(conn, "COMMIT"));
    PQfinish(conn);
    return sum;
}

// ---- the text of doubles ----

// Every REAL value of the demo's tables (sales, their items, the RNF's notes, items and taxes), in table order.
std::vector<double> demoReals(const std::string& path) {
    sqlite3* db = nullptr;
    check(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK, "open");
    std::vector<double> values;
    for (const char* table : {"VENDA", "VENDAITEM", "RNFNOTA", "RNFITEM", "RNFIMPOSTO"}) {
        sqlite3_stmt* statement = nullptr;
        check(sqlite3_prepare_v2(db, ("SELECT * FROM " + std::string(table)).c_str(), -1, &statement, nullptr) ==
                  SQLITE_OK,
              sqlite3_errmsg(db));
        while (sqlite3_step(statement) == SQLITE_ROW)
            for (int column = 0; column < sqlite3_column_count(statement); ++column)
                if (sqlite3_column_type(statement, column) == SQLITE_FLOAT)
                    values.push_back(sqlite3_column_double(statement, column));
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return values;
}

std::map<std::string, double> nsPerValue;

// Every value through the module's buffered writer, as a packet writes it; `old` writes std::to_chars's text.
void writeDoubles(benchmark::State& state, const std::vector<double>& values, bool old) {
    for (auto _ : state) {
        CountingSink sink;
        QElapsedTimer timer;
        timer.start();
        {
            rdm::JsonOut out(sink);
            for (const double value : values) {
                if (old) {
                    char digits[32];
                    out.raw({digits, static_cast<std::size_t>(
                                         std::to_chars(digits, digits + sizeof digits, value).ptr - digits)});
                } else {
                    out.number(value);
                }
                out.raw(",");
            }
            out.flush();
        }
        const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
        state.SetIterationTime(seconds);
        benchmark::DoNotOptimize(sink.bytes);
        const std::string name = old ? "to_chars" : "writer";
        const double ns = seconds * 1e9 / static_cast<double>(values.size());
        nsPerValue[name] = nsPerValue.count(name) ? std::min(nsPerValue[name], ns) : ns;
    }
}

// Values whose text differs between the writer and std::to_chars (there must be none).
std::int64_t differingTexts(const std::vector<double>& values) {
    std::int64_t differing = 0;
    for (const double value : values) {
        char ours[kDoubleTextSize], theirs[kDoubleTextSize];
        const char* end = writeDouble(ours, value);
        const char* theirEnd = std::to_chars(theirs, theirs + sizeof theirs, value).ptr;
        differing += std::string_view(ours, end) != std::string_view(theirs, theirEnd);
    }
    return differing;
}

void moduleSearch(const std::string& url, rpc::JsonSink& sink) {
    db::DatabasePool pool(url);
    RdmGeracaoRNF module(pool);
    const boost::json::array params = {"T", "DEMO", search.firstText, search.lastText, "", ""};
    module.call(rpc::CallContext{"DEMO"}, "getResumoRNF", params, sink);
}

void registerTimed(const std::string& name, std::function<void()> fn) {
    benchmark::RegisterBenchmark(name.c_str(), [name, fn](benchmark::State& state) { timed(state, name, fn); })
        ->UseManualTime()
        ->Iterations(2)
        ->Unit(benchmark::kMillisecond);
}

// The module once more, outside the timings: its peak memory, and whether the limit wrote the same bytes.
void checkSameAnswer(const char* engine, const std::string& url, const std::function<void(rpc::JsonSink&)>& limit) {
    CountingSink module(true), peer(true);
    const long rssBefore = static_cast<long>(::bench::residentBytes() / 1024);
    ::bench::resetPeak();  // the peak below starts at the current size
    moduleSearch(url, module);
    rssGrowthKb = std::max(rssGrowthKb, static_cast<long>(::bench::peakResidentBytes() / 1024) - rssBefore);
    answerBytes = module.bytes;
    limit(peer);
    std::printf("%s: the limit's JSON is %s the module's (%lld and %lld bytes)\n", engine,
                module.bytes == peer.bytes && module.crc == peer.crc ? "byte for byte" : "NOT",
                static_cast<long long>(module.bytes), static_cast<long long>(peer.bytes));
}

// The answer in columns against its limit in alternating pairs (the machine's load drifts over a run): the
// median ratio and every round's.
void reportPairs(const char* engine, const std::function<void()>& module, const std::function<void()>& limit,
                 double goal) {
    const auto ratios = ::bench::pairRatios([&] { return ::bench::seconds(module); },
                                            [&] { return ::bench::seconds(limit); }, 5);
    const double median = ratios[::bench::medianRound(ratios)];
    std::printf("%s, in columns, 5 alternating pairs: median ratio %.2f (goal <= %.2f: %s); rounds:", engine, median,
                goal, median <= goal ? "met" : "missed");
    for (const double ratio : ratios)
        std::printf(" %.2f", ratio);
    std::printf("\n");
}

void report(const char* engine, const std::string& module, const std::string& limit, const std::string& reference,
            double goal) {
    if (!best.count(module) || !best.count(limit))
        return;
    const double ratio = best[module] / best[limit];
    std::printf("%s: module %.2f s, limit (%s) %.2f s, ratio %.2f (goal <= %.2f: %s)", engine, best[module],
                limit.c_str(), best[limit], ratio, goal, ratio <= goal ? "met" : "missed");
    if (best.count(reference))
        std::printf("; reference %s %.2f s", reference.c_str(), best[reference]);
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    const std::string path = sqliteDemoDatabase(search.size);
    const std::string sqliteUrl = "sqlite:" + path;
    std::string script;
    for (const rdm::SearchLevel& level : search.levels())
        script += search.withLiterals(level.sql) + ";\n";
    const std::string sqlScript = writeScript("search-sqlite.sql", script);
    const auto discard = [](const std::function<void(rpc::JsonSink&)>& fn) {
        return [fn] {
            CountingSink sink;
            fn(sink);
            answerBytes = sink.bytes;
        };
    };
    const std::vector<double> reals = demoReals(path);
    for (const bool old : {false, true})
        benchmark::RegisterBenchmark(old ? "doubles/to_chars" : "doubles/writer", writeDoubles, std::cref(reals), old)
            ->UseManualTime()
            ->Iterations(3)
            ->Unit(benchmark::kMillisecond);
    registerTimed("sqlite/module", discard([&](rpc::JsonSink& sink) { moduleSearch(sqliteUrl, sink); }));
    registerTimed("sqlite/module-columns", [&] {
        CountingSink sink;
        moduleColumns(search, sqliteUrl, sink);
        columnsBytes = sink.bytes;
    });
    registerTimed("sqlite/c-api-read", [&] { benchmark::DoNotOptimize(sqliteRead(search, path)); });
    registerTimed("sqlite/c-api-json", discard([&](rpc::JsonSink& sink) { sqliteLimit(search, path, sink); }));
    registerTimed("sqlite/sqlite3-cli", [=] { drain("sqlite3 -batch '" + path + "' < '" + sqlScript + "'"); });
    const char* pg = std::getenv("RNF_BENCH_PG_URL");
    const std::string pgUrl = pg ? pg : "";
    if (!pgUrl.empty()) {
        std::string copies;
        for (const rdm::SearchLevel& level : search.levels())
            copies += "COPY (" + search.withLiterals(level.sql) + ") TO STDOUT;\n";
        const std::string pgScript = writeScript("search-pg.sql", copies);
        registerTimed("postgresql/module", discard([&](rpc::JsonSink& sink) { moduleSearch(pgUrl, sink); }));
        registerTimed("postgresql/module-columns", [&] {
            CountingSink sink;
            moduleColumns(search, pgUrl, sink);
        });
        registerTimed("postgresql/libpq-binary-read", [&] { benchmark::DoNotOptimize(postgresBinaryRead(pgUrl)); });
        registerTimed("postgresql/copy-json", discard([&](rpc::JsonSink& sink) { postgresLimit(pgUrl, sink); }));
        registerTimed("postgresql/psql-copy", [=] { drain("psql -q -X '" + pgUrl + "' -f '" + pgScript + "'"); });
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("demo size %s, %d days searched (%s to %s)\n", search.size.c_str(), search.days,
                search.firstText.c_str(), search.lastText.c_str());
    if (nsPerValue.count("writer") && nsPerValue.count("to_chars"))
        std::printf("doubles: %zu REALs of the demo, writer %.1f ns a value, std::to_chars %.1f ns (ratio %.2f);"
                    " %lld texts differ\n",
                    reals.size(), nsPerValue["writer"], nsPerValue["to_chars"],
                    nsPerValue["writer"] / nsPerValue["to_chars"], static_cast<long long>(differingTexts(reals)));
    checkSameAnswer("SQLite", sqliteUrl, [&](rpc::JsonSink& sink) { sqliteLimit(search, path, sink); });
    report("SQLite", "sqlite/module", "sqlite/c-api-json", "sqlite/sqlite3-cli", 1.2);
    report("SQLite, in columns", "sqlite/module-columns", "sqlite/c-api-read", "sqlite/c-api-json", 1.25);
    if (best.count("sqlite/module-columns"))
        reportPairs(
            "SQLite",
            [&] {
                CountingSink sink;
                moduleColumns(search, sqliteUrl, sink);
            },
            [&] { benchmark::DoNotOptimize(sqliteRead(search, path)); }, 1.25);
    if (!pgUrl.empty()) {
        checkSameAnswer("PostgreSQL", pgUrl, [&](rpc::JsonSink& sink) { postgresLimit(pgUrl, sink); });
        report("PostgreSQL", "postgresql/module", "postgresql/copy-json", "postgresql/psql-copy", 1.2);
        report("PostgreSQL, in columns", "postgresql/module-columns", "postgresql/libpq-binary-read",
               "postgresql/copy-json", 1.25);
        if (best.count("postgresql/module-columns"))
            reportPairs(
                "PostgreSQL",
                [&] {
                    CountingSink sink;
                    moduleColumns(search, pgUrl, sink);
                },
                [&] { benchmark::DoNotOptimize(postgresBinaryRead(pgUrl)); }, 1.25);
    }
    if (answerBytes > 0 && columnsBytes > 0)
        std::printf("answer in columns %.1f MB against %.1f MB of JSON: %.2f x (goal <= 0.4: %s)\n",
                    static_cast<double>(columnsBytes) / 1e6, static_cast<double>(answerBytes) / 1e6,
                    static_cast<double>(columnsBytes) / static_cast<double>(answerBytes),
                    columnsBytes * 10 <= answerBytes * 4 ? "met" : "missed");
    std::printf("answer %.1f MB; peak memory grew %.1f MB while the module produced it\n",
                static_cast<double>(answerBytes) / 1e6, static_cast<double>(rssGrowthKb) / 1024.0);
    return 0;
}
