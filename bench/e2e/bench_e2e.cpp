// The search end to end: getResumoRNF of the demo search sent by the client's connection over HTTP to a real
// rnf-server on the loopback, its answer decoded and loaded into five data sets declared as the generation screen
// declares them, with the time of each stage — the server (its own log of the call), the transfer that is left
// when it is done, the decode and the load. Then the same search repeated while nothing changed, sending the
// version of the answer held, as a share of the full one.
#include "bench/server/largedemo.h"

#include "generation/rnffields.h"
#include "host/data/dataset.h"
#include "host/data/decoder.h"
#include "host/net/httptransport.h"
#include "host/net/netconnection.h"
#include "host/net/session.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <array>
#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

using erp::data::ClientDataSet;

namespace {

int periodDays() {
    const char* days = std::getenv("RNF_BENCH_DAYS");
    return days && *days ? std::max(1, std::atoi(days)) : 60;
}
std::string demoSize() {
    const char* size = std::getenv("RNF_BENCH_DEMO_SIZE");
    return size && *size ? size : "large";
}
const QDate kFirst = rnf::bench::kLargeDemoToday.addDays(-periodDays());
const QDate kLast = rnf::bench::kLargeDemoToday.addDays(-1);

// rnf-server on a free loopback port over the demo file, the operator DEMO logged in with a password set for the run.
class Server {
public:
    explicit Server(const std::string& database) {
        const QString db = QString::fromStdString("sqlite:" + database);
        for (int i = 0; i < 24; ++i)
            password_ += "abcdefghijkmnpqrstuvwxyz23456789"[QRandomGenerator::global()->bounded(32)];
        QProcess passwd;
        passwd.start(RNF_SERVER_PROGRAM, {"passwd", "DEMO", "--db", db});
        passwd.write(password_.toUtf8() + '\n');
        passwd.closeWriteChannel();
        if (!passwd.waitForFinished(60000) || passwd.exitCode() != 0)
            throw std::runtime_error("rnf-server passwd failed: " + passwd.readAllStandardError().toStdString());
        process_.start(RNF_SERVER_PROGRAM, {"--db", db, "--listen", "127.0.0.1:0"});
        QByteArray out;
        for (int wait = 0; wait < 300 && !out.contains('\n'); ++wait) {
            process_.waitForReadyRead(100);
            out += process_.readAllStandardOutput();
        }
        const auto match = QRegularExpression("escutando em 127\\.0\\.0\\.1:(\\d+)").match(QString::fromUtf8(out));
        if (!match.hasMatch())
            throw std::runtime_error("rnf-server did not start: " + out.toStdString());
        port_ = match.captured(1).toInt();
        session_.login(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port_)), "DEMO", password_, 30000);
    }
    ~Server() {
        process_.terminate();
        process_.waitForFinished(15000);
    }
    int port() const { return port_; }
    QString token() const { return session_.token(); }
    // The server's own time for the next getResumoRNF its log reports, in seconds.
    double loggedSeconds() {
        static const QRegularExpression line("call=getResumoRNF rows=\\d+ status=\\d+ outcome=\\S+ ms=([0-9.]+)");
        for (int wait = 0; wait < 100; ++wait) {
            log_ += QString::fromUtf8(process_.readAllStandardError());
            const auto match = line.match(log_);
            if (match.hasMatch()) {
                log_ = log_.mid(match.capturedEnd());
                return match.captured(1).toDouble() / 1000;
            }
            process_.waitForReadyRead(100);
        }
        throw std::runtime_error("rnf-server logged no getResumoRNF");
    }

private:
    QProcess process_;
    QString password_, log_;
    int port_ = 0;
    erp::net::Session session_;
};

std::unique_ptr<Server> server;
std::unique_ptr<erp::net::TNetConnection> connection;
std::array<std::unique_ptr<ClientDataSet>, 5> sets;
QString heldVersion;
std::map<std::string, double> best;  // measure -> best seconds
std::int64_t answerBytes = 0;

void declareSets() {
    for (auto& set : sets)
        set = std::make_unique<ClientDataSet>();
    ClientDataSet& cdsFilialRNF = *sets[0];
    ClientDataSet& cdsCabecalhoRNF = *sets[1];
    ClientDataSet& cdsNotasRNF = *sets[2];
    ClientDataSet& cdsItensRNF = *sets[3];
    ClientDataSet& cdsImpostosRNF = *sets[4];
#define RNF_ADD_FIELD(set, name, kind, size) \
    set.addField(QStringLiteral(#name), rnfFieldKind(rnf::protocol::WireKind::kind), size);
    RNF_FIELDS_cdsFilialRNF(RNF_ADD_FIELD) RNF_FIELDS_cdsCabecalhoRNF(RNF_ADD_FIELD)
        RNF_FIELDS_cdsNotasRNF(RNF_ADD_FIELD) RNF_FIELDS_cdsItensRNF(RNF_ADD_FIELD)
            RNF_FIELDS_cdsImpostosRNF(RNF_ADD_FIELD)
#undef RNF_ADD_FIELD
                cdsCabecalhoRNF.setIndexFieldNames(QStringLiteral("NUM_RNF"));
    cdsNotasRNF.setIndexFieldNames(QStringLiteral("NUM_NOTA"));
    cdsItensRNF.setIndexFieldNames(QStringLiteral("NUM_SEQ_ITEM"));
}

// One search as the screen runs it, the service's steps timed one by one: the call (server and transfer), the
// decode, the check and load of the five sets (or, when the server answers "unchanged", the sets shown again).
void search(benchmark::State& state, bool repeated) {
    for (auto _ : state) {
        QString selection = "T";
        QString version = repeated ? heldVersion : QString();
        QElapsedTimer clock;
        clock.start();
        const erp::net::RemoteResult result =
            connection->call("getResumoRNF", {erp::net::CallArg::byRef(selection), QString("DEMO"), kFirst, kLast,
                                              QString(), QString(), erp::net::CallArg::byRef(version)});
        if (!result.ok())
            throw std::runtime_error(result.errorMessage().toStdString());
        const double received = clock.nsecsElapsed() / 1e9;
        double decoded = received;
        if (result.valueJson() == "null") {
            if (!repeated)
                throw std::runtime_error("a full search was answered without rows");
            for (auto& set : sets) {
                set->setFiltered(false);
                set->first();
            }
        } else {
            if (repeated)
                state.SkipWithError("the repeated search was answered in full");
            answerBytes = static_cast<std::int64_t>(result.valueJson().size());
            auto packets = erp::data::decodePaddedPacketArray(result.valueJson(), 5);
            decoded = clock.nsecsElapsed() / 1e9;
            for (std::size_t level = 0; level < sets.size(); ++level)
                sets[level]->checkPacket(packets[level]);
            for (std::size_t level = 0; level < sets.size(); ++level) {
                sets[level]->setFiltered(false);
                sets[level]->loadPacket(std::move(packets[level]));
            }
        }
        const double total = clock.nsecsElapsed() / 1e9;
        const double serverSeconds = server->loggedSeconds();
        heldVersion = version;
        state.SetIterationTime(total);
        const std::string name = repeated ? "repeated" : "full";
        if (!best.count(name + " total") || total < best[name + " total"]) {
            best[name + " total"] = total;
            best[name + " server"] = serverSeconds;
            best[name + " transfer"] = std::max(0.0, received - serverSeconds);
            best[name + " decode"] = decoded - received;
            best[name + " load"] = total - decoded;
        }
    }
}

void fullSearch(benchmark::State& state) {
    search(state, false);
}
void repeatedSearch(benchmark::State& state) {
    search(state, true);
}

}  // namespace

BENCHMARK(fullSearch)->Name("search/full")->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(repeatedSearch)
    ->Name("search/repeated unchanged")
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    try {
        server = std::make_unique<Server>(rnf::bench::sqliteDemoDatabase(demoSize()));
        erp::net::setTransportFactory([] {
            erp::net::HttpOptions options;
            options.token = [] { return server->token(); };
            options.timeoutMs = 600000;
            return erp::net::makeHttpTransport(options);
        });
        connection = std::make_unique<erp::net::TNetConnection>();
        connection->ServerName =
            QString::fromLatin1(rnf::protocol::kModuleName.data(), qsizetype(rnf::protocol::kModuleName.size()));
        connection->Host = QStringLiteral("127.0.0.1");
        connection->Port = server->port();
        connection->setConnected(true);
        declareSets();
        benchmark::RunSpecifiedBenchmarks();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_e2e: %s\n", error.what());
        return 1;
    }
    if (best.count("full total") && best.count("repeated total")) {
        std::printf("\nSearch of %d days, demo size %s, %.1f MB of packets, best of each (ms):\n", periodDays(),
                    demoSize().c_str(), answerBytes / 1e6);
        std::printf("%-10s %9s %9s %9s %9s %9s\n", "search", "server", "transfer", "decode", "load", "total");
        for (const char* kind : {"full", "repeated"}) {
            const std::string k = kind;
            std::printf("%-10s %9.1f %9.1f %9.1f %9.1f %9.1f\n", kind, best[k + " server"] * 1e3,
                        best[k + " transfer"] * 1e3, best[k + " decode"] * 1e3, best[k + " load"] * 1e3,
                        best[k + " total"] * 1e3);
        }
        const double share = best["repeated total"] / best["full total"];
        std::printf("repeated unchanged search: %.2f %% of the full one (goal <= 5 %%): %s\n", share * 100,
                    share <= 0.05 ? "met" : "missed");
    }
    connection.reset();
    server.reset();
    benchmark::Shutdown();
    return 0;
}
