// The search end to end: getResumoRNF of the demo search sent through the module's service (as the generation
// screen sends it) over the client's HTTP transport to a real rnf-server on the loopback, its packets decoded as the
// bytes arrive and loaded into five data sets declared as the screen declares them. Beside it, in the same run and
// in alternating turns, its limit: the server's (a minimal program on SQLite's C API writing the same JSON from the
// same queries) plus the client's (simdjson walking the same bytes). Stage times, the client's peak memory during the
// search as a multiple of the body, and the same search repeated while nothing changed, as a share of the full one.
// The same search with its answer in columns (protocol/columns.h) against today's JSON, in alternating turns: its
// time and the bytes of its body.
#include "bench/data/memory.h"
#include "bench/data/pairs.h"
#include "bench/data/walk.h"
#include "bench/server/largedemo.h"
#include "bench/server/searchlimit.h"

#include "generation/rnffields.h"
#include "host/data/dataset.h"
#include "host/net/httptransport.h"
#include "host/net/netconnection.h"
#include "host/net/session.h"
#include "host/testing/scriptedhost.h"
#include "service/rdmgeracaornfclient.h"
#include "tests/support/serverprocess.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QThread>

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using erp::data::ClientDataSet;

namespace {

constexpr int kPairs = 5;

const rnf::bench::DemoSearch search;

// rnf-server on a free loopback port over the demo file, the operator DEMO logged in with a password set for the run.
class Server {
public:
    explicit Server(const std::string& database)
        : password_(newPassword()), process_(setPassword(database, password_)) {
        session_.login(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port())), "DEMO", password_, 30000);
    }
    int port() const { return process_.port(); }
    QString token() const { return session_.token(); }
    // The server's own time for the next getResumoRNF its log reports, in seconds.
    double loggedSeconds() {
        static const QRegularExpression line("call=getResumoRNF rows=\\d+ status=\\d+ outcome=\\S+ ms=([0-9.]+)");
        for (int wait = 0; wait < 100; ++wait) {
            const auto match = line.match(QString::fromStdString(process_.log()), logRead_);
            if (match.hasMatch()) {
                logRead_ = match.capturedEnd();
                return match.captured(1).toDouble() / 1000;
            }
            QThread::msleep(100);
        }
        throw std::runtime_error("rnf-server logged no getResumoRNF");
    }

private:
    static QString newPassword() {
        QString password;
        for (int i = 0; i < 24; ++i)
            password += "abcdefghijkmnpqrstuvwxyz23456789"[QRandomGenerator::global()->bounded(32)];
        return password;
    }
    // Sets DEMO's password in `database`; the arguments of the server over it.
    static std::vector<std::string> setPassword(const std::string& database, const QString& password) {
        const std::vector<std::string> db{"--db", "sqlite:" + database};
        const auto passwd =
            rnf::server::testing::runRnfServer({"passwd", "DEMO", db[0], db[1]}, password.toStdString() + '\n', 60000);
        if (passwd.exitCode != 0)
            throw std::runtime_error("rnf-server passwd failed: " + passwd.err);
        return db;
    }

    QString password_;
    rnf::server::testing::ServerProcess process_;
    qsizetype logRead_ = 0;  // the log up to here has been read
    erp::net::Session session_;
};

// Told by the transport how the call goes: the first report that the answer is no longer arriving comes as soon
// as its last byte has been handed to the decoder.
class LastByte : public erp::net::CallObserver {
public:
    // Times the next call on `clock`, already started.
    void start(const QElapsedTimer& clock) {
        clock_ = &clock;
        seconds = -1;
        bodyBytes = 0;
    }
    void callStarted(bool) override {}
    void callProgress(const erp::net::CallProgress& progress) override {
        if (progress.receiving || seconds >= 0)
            return;
        seconds = static_cast<double>(clock_->nsecsElapsed()) / 1e9;
        bodyBytes = progress.bytesReceived;
    }
    void callEnded() override {}

    double seconds = -1;         // on the clock, the last byte
    std::int64_t bodyBytes = 0;  // the body, as decoded from the wire (after gzip)

private:
    const QElapsedTimer* clock_ = nullptr;
};

// One search as the client ran it, in seconds from the call, and the client's memory.
struct Search {
    double server = 0;      // the server's own time (its request log)
    double lastByte = 0;    // the last byte of the answer received
    double decoded = 0;     // the service handed back the five packets
    double total = 0;       // the five sets loaded
    std::int64_t body = 0;  // bytes of the body
    double peakGrowth = 0;  // bytes: peak resident size beyond the size before the call
    double heldGrowth = 0;  // bytes: resident size after, beyond the size before (the loaded sets)
};

// The limit of the same search: the server's and the client's, in seconds.
struct Limit {
    double server = 0;  // SQLite's C API writing the answer's JSON
    double decode = 0;  // simdjson walking it
    double total() const { return server + decode; }
};

std::unique_ptr<Server> server;
std::unique_ptr<erp::net::TNetConnection> connection;         // asks for JSON
std::unique_ptr<erp::net::TNetConnection> columnsConnection;  // asks for columns, as the client does
LastByte lastByte;
std::array<std::unique_ptr<ClientDataSet>, 5> sets;
QString heldVersion;
std::string databasePath;
std::string answerText;  // the limit's JSON, the same as the module's, with simdjson's padding reserved after it
std::map<std::string, double> best;  // measure -> best seconds
std::vector<Search> fullSearches;    // every full search, in turn
bool peakMeasured = true;

// The five sets as the screen declares them, empty: every full search starts as the screen's first one.
void declareSets() {
    for (auto& set : sets)
        set = std::make_unique<ClientDataSet>();
    ClientDataSet& cdsFilialRNF = *sets[0];
    ClientDataSet& cdsCabecalhoRNF = *sets[1];
    ClientDataSet& cdsNotasRNF = *sets[2];
    ClientDataSet& cdsItensRNF = *sets[3];
    ClientDataSet& cdsImpostosRNF = *sets[4];
#define RNF_ADD_FIELD(set, name, kind, size) \
    set.addField(QStringLiteral(#name), RNF_FIELD_KIND(kind), size);
    RNF_FIELDS_cdsFilialRNF(RNF_ADD_FIELD) RNF_FIELDS_cdsCabecalhoRNF(RNF_ADD_FIELD)
        RNF_FIELDS_cdsNotasRNF(RNF_ADD_FIELD) RNF_FIELDS_cdsItensRNF(RNF_ADD_FIELD)
            RNF_FIELDS_cdsImpostosRNF(RNF_ADD_FIELD)
#undef RNF_ADD_FIELD
                cdsCabecalhoRNF.setIndexFieldNames(QStringLiteral("NUM_RNF"));
    cdsNotasRNF.setIndexFieldNames(QStringLiteral("NUM_NOTA"));
    cdsItensRNF.setIndexFieldNames(QStringLiteral("NUM_SEQ_ITEM"));
}

// The screen's search: the service's call (its packets decoded by the transport as the bytes arrive), then every
// level checked before any is loaded; when the server answers that nothing changed, the sets shown again.
// Returns whether the answer came in full; `decoded`: the seconds on `clock` when the service returned.
bool screenSearch(QString& version, const QElapsedTimer& clock, double& decoded, bool columns = false) {
    QString selection = "T";
    auto packets =
        Service::RdmGeracaoRNF(columns ? *columnsConnection : *connection)
            .getResumoRNF(selection, QStringLiteral("DEMO"), search.first, search.last, QString(), QString(), version);
    decoded = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    if (packets)
        for (std::size_t level = 0; level < sets.size(); ++level)
            sets[level]->checkPacket((*packets)[level]);
    for (auto& set : sets)
        set->setFiltered(false);
    for (std::size_t level = 0; level < sets.size(); ++level)
        packets ? sets[level]->loadPacket(std::move((*packets)[level])) : sets[level]->first();
    return packets.has_value();
}

Search fullSearch(bool columns = false) {
    declareSets();
    bench::trimHeap();
    const double before = static_cast<double>(bench::residentBytes());
    peakMeasured = bench::resetPeak() && peakMeasured;
    Search run;
    QString version;
    QElapsedTimer clock;
    clock.start();
    lastByte.start(clock);
    if (!screenSearch(version, clock, run.decoded, columns))
        throw std::runtime_error("a full search was answered without rows");
    run.total = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    run.peakGrowth = static_cast<double>(bench::peakResidentBytes()) - before;
    run.heldGrowth = static_cast<double>(bench::residentBytes()) - before;
    run.server = server->loggedSeconds();
    if (lastByte.seconds < 0)
        throw std::runtime_error("the transport never reported the end of the answer");
    run.lastByte = lastByte.seconds;
    run.body = lastByte.bodyBytes;
    if (columns)
        return run;
    heldVersion = version;
    fullSearches.push_back(run);
    return run;
}

Limit limit() {
    Limit run;
    run.server = bench::seconds([] {
        rnf::bench::CountingSink sink;
        rnf::bench::sqliteLimit(search, databasePath, sink);
    });
    run.decode = bench::seconds([] {
        benchmark::DoNotOptimize(bench::walkPacketsWithSimdjson(
            simdjson::padded_string_view(answerText.data(), answerText.size(), answerText.capacity())));
    });
    return run;
}

void record(const std::string& name, double seconds) {
    auto [at, inserted] = best.emplace(name, seconds);
    if (!inserted)
        at->second = std::min(at->second, seconds);
}

void fullSearchBenchmark(benchmark::State& state) {
    for (auto _ : state) {
        const Search run = fullSearch();
        state.SetIterationTime(run.total);
        record("full", run.total);
    }
}

void columnsSearchBenchmark(benchmark::State& state) {
    for (auto _ : state) {
        const Search run = fullSearch(true);
        state.SetIterationTime(run.total);
        record("full columns", run.total);
    }
}

void repeatedSearchBenchmark(benchmark::State& state) {
    for (auto _ : state) {
        QString version = heldVersion;
        QElapsedTimer clock;
        clock.start();
        double decoded = 0;
        if (screenSearch(version, clock, decoded))
            state.SkipWithError("the repeated search was answered in full");
        const double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
        server->loggedSeconds();  // this call's line of the log
        state.SetIterationTime(seconds);
        record("repeated", seconds);
    }
}

void limitBenchmark(benchmark::State& state) {
    for (auto _ : state) {
        const Limit run = limit();
        state.SetIterationTime(run.total());
        record("limit server", run.server);
        record("limit decode", run.decode);
    }
}

double ms(double seconds) {
    return seconds * 1e3;
}

}  // namespace

BENCHMARK(fullSearchBenchmark)->Name("search/full")->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(columnsSearchBenchmark)
    ->Name("search/full in columns")
    ->UseManualTime()
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(repeatedSearchBenchmark)
    ->Name("search/repeated unchanged")
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(limitBenchmark)
    ->Name("limit/sqlite c-api json + simdjson walk")
    ->UseManualTime()
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    ::setenv("RNF_BIN_DIR", RNF_BIN_DIR, 0);  // the rnf-server of this build unless told otherwise
    erp::testing::ScriptedHost host;          // where the service's check of a result puts a failure's text
    std::vector<Search> pairSearches;
    std::vector<Limit> pairLimits;
    std::vector<double> ratios;
    std::vector<Search> columnsSearches, jsonSearches;
    std::vector<double> columnsRatios;
    try {
        databasePath = rnf::bench::sqliteDemoDatabase(search.size);
        {
            rnf::bench::TextSink sink;
            rnf::bench::sqliteLimit(search, databasePath, sink);
            answerText = std::move(sink.text());
            answerText.reserve(answerText.size() + simdjson::SIMDJSON_PADDING);
        }
        server = std::make_unique<Server>(databasePath);
        erp::net::setCallObserver(&lastByte);
        const auto connect = [](bool columns) {
            erp::net::setTransportFactory([columns] {
                erp::net::HttpOptions options;
                options.token = [] { return server->token(); };
                options.timeoutMs = 600000;
                options.columns = columns;
                return erp::net::makeHttpTransport(options);
            });
            auto made = std::make_unique<erp::net::TNetConnection>();
            made->ServerName = Service::kServerName;
            made->Host = QStringLiteral("127.0.0.1");
            made->Port = server->port();
            made->setConnected(true);
            return made;
        };
        connection = connect(false);
        columnsConnection = connect(true);
        benchmark::RunSpecifiedBenchmarks();
        if (best.count("full") && best.count("repeated") && best.count("limit server")) {
            ratios = bench::pairRatios(
                [&] {
                    pairSearches.push_back(fullSearch());
                    return pairSearches.back().total;
                },
                [&] {
                    pairLimits.push_back(limit());
                    return pairLimits.back().total();
                },
                kPairs);
        }
        if (best.count("full columns")) {
            columnsRatios = bench::pairRatios(
                [&] {
                    columnsSearches.push_back(fullSearch(true));
                    return columnsSearches.back().total;
                },
                [&] {
                    jsonSearches.push_back(fullSearch());
                    return jsonSearches.back().total;
                },
                kPairs);
        }
    } catch (const std::exception& error) {
        const QString shown = host.errors.join(QStringLiteral("; "));
        std::fprintf(stderr, "bench_e2e: %s\n", shown.isEmpty() ? error.what() : shown.toUtf8().constData());
        return 1;
    }
    erp::net::setCallObserver(nullptr);
    if (!ratios.empty()) {
        const std::size_t median = bench::medianRound(ratios);
        const Search& run = pairSearches[median];
        const Limit& peer = pairLimits[median];
        std::printf("\nSearch of %d days (%s to %s), demo size %s: a body of %.1f MB (the answer's value %.1f MB)\n",
                    search.days, search.firstText.c_str(), search.lastText.c_str(), search.size.c_str(),
                    static_cast<double>(run.body) / 1e6, static_cast<double>(answerText.size()) / 1e6);
        std::printf("Median of %d alternating pairs (the search, its limit), the pair of the median ratio (ms):\n",
                    kPairs);
        std::printf("%9s %10s %10s %10s %10s | %12s %12s %10s\n", "server", "last byte", "last rows", "check+load",
                    "total", "server limit", "decode limit", "limit");
        std::printf("%9.0f %10.0f %10.0f %10.0f %10.0f | %12.0f %12.0f %10.0f\n", ms(run.server), ms(run.lastByte),
                    ms(run.decoded - run.lastByte), ms(run.total - run.decoded), ms(run.total), ms(peer.server),
                    ms(peer.decode), ms(peer.total()));
        std::printf("end to end against (server limit + client decode): %.2f x (goal <= 1.3): %s; rounds:",
                    ratios[median], ratios[median] <= 1.3 ? "met" : "missed");
        for (double ratio : ratios)
            std::printf(" %.2f", ratio);
        std::printf("\n");
        if (peakMeasured) {
            double peak = 0, held = 0;
            for (const Search& each : fullSearches) {
                peak = std::max(peak, each.peakGrowth / static_cast<double>(each.body));
                held = std::max(held, each.heldGrowth / static_cast<double>(each.body));
            }
            std::printf(
                "client peak during a search: %.2f x the body (goal <= 1.5): %s; the loaded sets hold %.2f x the "
                "body (highest of %zu searches)\n",
                peak, peak <= 1.5 ? "met" : "missed", held, fullSearches.size());
        } else {
            std::printf("client peak during a search: not measured (/proc/self/clear_refs cannot be written)\n");
        }
        const double share = best["repeated"] / run.total;
        std::printf("repeated unchanged search: %.1f ms, %.2f %% of the full one (goal <= 5 %%): %s\n",
                    ms(best["repeated"]), share * 100, share <= 0.05 ? "met" : "missed");
    }
    if (!columnsRatios.empty()) {
        const std::size_t median = bench::medianRound(columnsRatios);
        const Search& columns = columnsSearches[median];
        const Search& json = jsonSearches[median];
        std::printf("\nIn columns against JSON, median of %d alternating pairs, the pair of the median ratio (ms):\n",
                    kPairs);
        std::printf("%8s %9s %10s %10s %10s %10s %12s\n", "answer", "server", "last byte", "last rows", "check+load",
                    "total", "body MB");
        for (const auto& [name, run] : {std::pair{"columns", &columns}, std::pair{"JSON", &json}})
            std::printf("%8s %9.0f %10.0f %10.0f %10.0f %10.0f %12.1f\n", name, ms(run->server), ms(run->lastByte),
                        ms(run->decoded - run->lastByte), ms(run->total - run->decoded), ms(run->total),
                        static_cast<double>(run->body) / 1e6);
        const double bytes = static_cast<double>(columns.body) / static_cast<double>(json.body);
        std::printf("end to end in columns against JSON: %.2f x (goal <= 0.6): %s; rounds:", columnsRatios[median],
                    columnsRatios[median] <= 0.6 ? "met" : "missed");
        for (double ratio : columnsRatios)
            std::printf(" %.2f", ratio);
        std::printf("\nbody in columns against JSON (uncompressed): %.2f x (goal <= 0.4): %s\n", bytes,
                    bytes <= 0.4 ? "met" : "missed");
    }
    connection.reset();
    columnsConnection.reset();
    server.reset();
    benchmark::Shutdown();
    return 0;
}
