// getResumoRNF of the demo search: the module producing its answer into a counting sink, against the limits of
// the engines: a minimal program on SQLite's C API writing the same JSON from the same queries, and, when
// RNF_BENCH_PG_URL names a PostgreSQL database that holds the same demo, COPY ... TO STDOUT through libpq turned
// into the same JSON. The database's own command-line client (sqlite3; psql COPY) is measured as a reference.
// Prints the ratios and the memory the answer cost.
#include "bench/server/largedemo.h"

#include "server/db/admin.h"
#include "server/rdm/rdmgeracaornf.h"
#include "server/rdm/search.h"

#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <zlib.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>

using namespace rnf::server;
using rdm::Kind;
using namespace rnf::bench;

namespace {

const QDate kToday = kLargeDemoToday;
// The period searched: the RNF_BENCH_DAYS days (60 unless set) before the demo's today.
int periodDays() {
    const char* days = std::getenv("RNF_BENCH_DAYS");
    return days && *days ? std::max(1, std::atoi(days)) : 60;
}
const std::string kFirst = kToday.addDays(-periodDays()).toString(Qt::ISODate).toStdString();
const std::string kLast = kToday.addDays(-1).toString(Qt::ISODate).toStdString();
const std::vector<std::string> kBranches = {"0001", "0002", "0003", "0004", "0005"};  // DEMO's, as "T" selects them

std::map<std::string, double> best;  // benchmark name -> best seconds
std::int64_t answerBytes = 0;
long rssGrowthKb = -1;

// Counts the bytes of an answer and, when asked, their CRC-32 (to check that a peer wrote the same JSON).
class CountingSink : public JsonSink {
public:
    explicit CountingSink(bool checksum = false) : checksum_(checksum) {}
    void write(std::string_view text) override {
        bytes += static_cast<std::int64_t>(text.size());
        if (checksum_)
            crc = crc32(crc, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size()));
    }
    std::int64_t bytes = 0;
    uLong crc = crc32(0, nullptr, 0);

private:
    bool checksum_;
};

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

std::vector<rdm::SearchLevel> levels() {
    const auto all = rdm::searchLevels(kBranches.size(), false);
    return {all.begin(), all.end()};
}

// The search's parameters as SQL literals, for the clients that take no bound values (COPY, the command lines).
std::string withLiterals(const std::string& sql) {
    std::vector<std::string> values;
    for (const auto& branch : kBranches)
        values.push_back("'" + branch + "'");
    values.push_back("'" + kFirst + "'");
    values.push_back("'" + kLast + "'");
    std::string text;
    std::size_t next = 0;
    for (char c : sql) {
        if (c == '?')
            text += values.at(next++ % values.size());
        else
            text += c;
    }
    return text;
}

// ---- the limits: the least a program must do to turn the rows into the answer's JSON ----

// A value of `kind` from the text an engine printed (dates "YYYY-MM-DD", instants in epoch seconds).
void fromText(rdm::JsonOut& out, Kind kind, std::string_view text) {
    switch (kind) {
        case Kind::Text:
            return out.string(text);
        case Kind::Floating:
        case Kind::Integer:
            return out.raw(text);
        case Kind::Date: {
            char stamp[19];
            std::memcpy(stamp, text.data(), 10);
            std::memcpy(stamp + 10, "T00:00:00", 9);
            return out.string(std::string_view(stamp, 19));
        }
        case Kind::Instant: {
            std::int64_t seconds = 0;
            std::from_chars(text.data(), text.data() + text.size(), seconds);
            return out.string(rdm::instantText(seconds));
        }
    }
}

std::string fieldsText(const rdm::SearchLevel& level) {
    struct : JsonSink {
        void write(std::string_view text) override { all.append(text); }
        std::string all;
    } sink;
    rdm::JsonOut out(sink);
    rdm::writeFields(out, level.fields);
    out.flush();
    return sink.all;
}

void check(bool ok, const std::string& what) {
    if (!ok)
        throw std::runtime_error(what);
}

// SQLite's C API on its own connection: the same queries, the same JSON.
void sqliteLimit(const std::string& path, JsonSink& sink) {
    sqlite3* db = nullptr;
    check(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) == SQLITE_OK, "open");
    check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK, "begin");
    {
        rdm::JsonOut out(sink);  // the module's buffered writer: the limit pays what the module pays for the text
        out.raw("{\"value\":[");
        bool firstLevel = true;
        for (const rdm::SearchLevel& level : levels()) {
            if (!std::exchange(firstLevel, false))
                out.raw(",");
            out.raw(fieldsText(level));
            sqlite3_stmt* statement = nullptr;
            check(sqlite3_prepare_v2(db, level.sql.c_str(), -1, &statement, nullptr) == SQLITE_OK, sqlite3_errmsg(db));
            int at = 0;
            for (const auto& branch : kBranches)
                sqlite3_bind_text(statement, ++at, branch.c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_text(statement, ++at, kFirst.c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_text(statement, ++at, kLast.c_str(), -1, SQLITE_STATIC);
            const int columns = sqlite3_column_count(statement);
            for (bool firstRow = true; sqlite3_step(statement) == SQLITE_ROW; firstRow = false) {
                out.raw(firstRow ? "[" : ",[");
                for (int column = 0; column < columns; ++column) {
                    if (column)
                        out.raw(",");
                    const Kind kind = level.fields[static_cast<std::size_t>(column)].kind;
                    switch (sqlite3_column_type(statement, column)) {
                        case SQLITE_NULL:
                            out.raw("null");
                            break;
                        case SQLITE_INTEGER: {
                            const std::int64_t value = sqlite3_column_int64(statement, column);
                            if (kind == Kind::Instant)
                                out.string(rdm::instantText(value));
                            else
                                out.integer(value);
                            break;
                        }
                        case SQLITE_FLOAT:
                            out.number(sqlite3_column_double(statement, column));
                            break;
                        default:
                            fromText(out, kind,
                                     {reinterpret_cast<const char*>(sqlite3_column_text(statement, column)),
                                      static_cast<std::size_t>(sqlite3_column_bytes(statement, column))});
                    }
                }
                out.raw("]");
            }
            sqlite3_finalize(statement);
            out.raw("]}");
        }
        out.raw("],\"out\":[\"T\"]}");
        out.flush();
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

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
void postgresLimit(const std::string& url, JsonSink& sink) {
    PGconn* conn = PQconnectdb(url.c_str());
    check(PQstatus(conn) == CONNECTION_OK, PQerrorMessage(conn));
    PQclear(PQexec(conn, "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY"));
    {
        rdm::JsonOut out(sink);  // the module's buffered writer: the limit pays what the module pays for the text
        out.raw("{\"value\":[");
        bool firstLevel = true;
        std::string scratch;
        for (const rdm::SearchLevel& level : levels()) {
            if (!std::exchange(firstLevel, false))
                out.raw(",");
            out.raw(fieldsText(level));
            PGresult* started = PQexec(conn, ("COPY (" + withLiterals(level.sql) + ") TO STDOUT").c_str());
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

void moduleSearch(const std::string& url, JsonSink& sink) {
    DatabasePool pool(url);
    RdmGeracaoRNF module(pool);
    const boost::json::array params = {"T", "DEMO", kFirst, kLast, "", ""};
    module.call(CallContext{"DEMO"}, "getResumoRNF", params, sink);
}

void registerTimed(const std::string& name, std::function<void()> fn) {
    benchmark::RegisterBenchmark(name.c_str(), [name, fn](benchmark::State& state) { timed(state, name, fn); })
        ->UseManualTime()
        ->Iterations(2)
        ->Unit(benchmark::kMillisecond);
}

// The module once more, outside the timings: its peak memory, and whether the limit wrote the same bytes.
void checkSameAnswer(const char* engine, const std::string& url, const std::function<void(JsonSink&)>& limit) {
    CountingSink module(true), peer(true);
    const long rssBefore = statusKb("VmRSS:");
    resetPeakMemory();  // the peak below starts at the current size
    moduleSearch(url, module);
    rssGrowthKb = std::max(rssGrowthKb, statusKb("VmHWM:") - rssBefore);
    answerBytes = module.bytes;
    limit(peer);
    std::printf("%s: the limit's JSON is %s the module's (%lld and %lld bytes)\n", engine,
                module.bytes == peer.bytes && module.crc == peer.crc ? "byte for byte" : "NOT",
                static_cast<long long>(module.bytes), static_cast<long long>(peer.bytes));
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
    const char* sizeVar = std::getenv("RNF_BENCH_DEMO_SIZE");
    const std::string size = sizeVar && *sizeVar ? sizeVar : "large";
    const std::string path = sqliteDemoDatabase(size);
    const std::string sqliteUrl = "sqlite:" + path;
    std::string script;
    for (const rdm::SearchLevel& level : levels())
        script += withLiterals(level.sql) + ";\n";
    const std::string sqlScript = writeScript("search-sqlite.sql", script);
    const auto discard = [](const std::function<void(JsonSink&)>& fn) {
        return [fn] {
            CountingSink sink;
            fn(sink);
            answerBytes = sink.bytes;
        };
    };
    registerTimed("sqlite/module", discard([&](JsonSink& sink) { moduleSearch(sqliteUrl, sink); }));
    registerTimed("sqlite/c-api-json", discard([&](JsonSink& sink) { sqliteLimit(path, sink); }));
    registerTimed("sqlite/sqlite3-cli", [=] { drain("sqlite3 -batch '" + path + "' < '" + sqlScript + "'"); });
    const char* pg = std::getenv("RNF_BENCH_PG_URL");
    const std::string pgUrl = pg ? pg : "";
    if (!pgUrl.empty()) {
        std::string copies;
        for (const rdm::SearchLevel& level : levels())
            copies += "COPY (" + withLiterals(level.sql) + ") TO STDOUT;\n";
        const std::string pgScript = writeScript("search-pg.sql", copies);
        registerTimed("postgresql/module", discard([&](JsonSink& sink) { moduleSearch(pgUrl, sink); }));
        registerTimed("postgresql/copy-json", discard([&](JsonSink& sink) { postgresLimit(pgUrl, sink); }));
        registerTimed("postgresql/psql-copy", [=] { drain("psql -q -X '" + pgUrl + "' -f '" + pgScript + "'"); });
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("demo size %s, %d days searched (%s to %s)\n", size.c_str(), periodDays(), kFirst.c_str(),
                kLast.c_str());
    checkSameAnswer("SQLite", sqliteUrl, [&](JsonSink& sink) { sqliteLimit(path, sink); });
    report("SQLite", "sqlite/module", "sqlite/c-api-json", "sqlite/sqlite3-cli", 1.2);
    if (!pgUrl.empty()) {
        checkSameAnswer("PostgreSQL", pgUrl, [&](JsonSink& sink) { postgresLimit(pgUrl, sink); });
        report("PostgreSQL", "postgresql/module", "postgresql/copy-json", "postgresql/psql-copy", 1.2);
    }
    std::printf("answer %.1f MB; peak memory grew %.1f MB while the module produced it\n",
                static_cast<double>(answerBytes) / 1e6, static_cast<double>(rssGrowthKb) / 1024.0);
    return 0;
}
