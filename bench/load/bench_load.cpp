// Many operators at once against one rnf-server on the small demo (SQLite): each client keeps one connection
// alive and loops over a mix of a one-day search (getResumoRNF, one in five requests) and SAP job status polls
// (getStatusJob), for a few seconds per point. Prints requests per second, median and p99 latency for 50 and
// 200 clients at 2, 4 and 15 worker threads. Then, under each flood (300 slow heads from one address and from 300;
// 500 connections of wrong logins from one address and from 500 rotating; 15 and 30 slow readers of a month's
// search), the legitimate calls beside it: job status polls (a login for the login floods) from 127.0.0.1, each on
// a fresh connection, with the share served within 5 s and the p99, beside the same calls on the quiet server.
// Between the two, the same mix on PostgreSQL (a database of its own in the tests' throwaway cluster) beside
// SQLite, 15 threads and 200 clients, each engine twice in turn: the ratios of requests per second and of p99, each
// turn with the searches' and the polls' latencies apart.
//
//   build-bench/bench-bin/bench_load
//   build-bench/bench-bin/bench_load --engines                        # only PostgreSQL beside SQLite
//   RNF_BENCH_BIN_DIR=/other/build/bin build-bench/bench-bin/bench_load   # the same load on another server build
//   RNF_BENCH_SECONDS=10 (default 4): seconds per point
//   RNF_BENCH_FLOODS="wrong logins" build-bench/bench-bin/bench_load   # only the floods whose name holds this

#include "tests/support/serverprocess.h"
#include "tests/server/http/floods.h"
#include "tests/server/http/httpclient.h"
#include "tests/server/support/testdb.h"

#include <boost/json/parse.hpp>

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace rnf::server::testing;
using Clock = std::chrono::steady_clock;

namespace {

const std::string kPassword = "bench-load";

std::string loginToken(unsigned short port) {
    const auto reply =
        httpRequest(port, "POST", "/auth/login", R"({"operator":"DEMO","password":")" + kPassword + "\"}");
    if (reply.status != 200)
        throw std::runtime_error("login failed: " + reply.body);
    return std::string(boost::json::parse(reply.body).at("token").as_string());
}

struct Point {
    double perSecond = 0;
    double medianMs = 0;
    double p99Ms = 0;
    double searchMedianMs = 0;  // the searches alone
    double searchP99Ms = 0;
    double pollP99Ms = 0;  // the job status polls alone
    std::size_t errors = 0;
};

double percentile(std::vector<double>& values, std::size_t percent) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, values.size() * percent / 100)];
}

Point load(unsigned short port, const std::string& token, int clients, std::chrono::seconds duration) {
    std::vector<std::vector<double>> latencies(static_cast<std::size_t>(clients));
    std::vector<std::vector<double>> searches(static_cast<std::size_t>(clients));
    std::atomic<std::size_t> errors{0};
    std::atomic<bool> go{false};
    const auto end = [&] { return Clock::now(); };
    Clock::time_point stopAt;
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            // Each client a workstation of its own: one address holds at most --max-per-address connections.
            const std::string from = "127.30." + std::to_string(c / 250) + "." + std::to_string(c % 250 + 1);
            RawConnection connection(port, from.c_str());
            while (!go)
                std::this_thread::yield();
            for (unsigned i = static_cast<unsigned>(c); Clock::now() < stopAt; ++i) {
                // Days of the demo's generated period: one branch office's day, all of the operator's branches.
                const int day = 1 + static_cast<int>(i % 28);
                const std::string date = "2026-11-" + std::string(day < 10 ? "0" : "") + std::to_string(day);
                const std::string body =
                    i % 5 == 0 ? R"({"jsonrpc":"2.0","id":1,"method":"getResumoRNF","params":["T","DEMO",")" + date +
                                     R"(",")" + date + R"(","",""]})"
                               : R"({"jsonrpc":"2.0","id":2,"method":"getStatusJob","params":[]})";
                const auto started = Clock::now();
                connection.send(
                    "POST /rpc/SDX35000.rdmGeracaoRNF HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token +
                    "\r\nAccept-Encoding: gzip\r\nContent-Type: application/json\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\n\r\n" + body);
                const auto reply = connection.readReply(std::chrono::seconds(30));
                if (!reply || reply->status != 200 || reply->body.find("\"result\"") == std::string::npos) {
                    ++errors;
                    return;
                }
                const double ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
                (i % 5 == 0 ? searches : latencies)[static_cast<std::size_t>(c)].push_back(ms);
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // every client connected
    const auto started = end();
    stopAt = started + duration;
    go = true;
    for (auto& thread : threads)
        thread.join();
    const double seconds = std::chrono::duration<double>(end() - started).count();
    std::vector<double> polls, searched;
    for (std::size_t c = 0; c < latencies.size(); ++c) {
        polls.insert(polls.end(), latencies[c].begin(), latencies[c].end());
        searched.insert(searched.end(), searches[c].begin(), searches[c].end());
    }
    std::vector<double> all = polls;
    all.insert(all.end(), searched.begin(), searched.end());
    Point point;
    point.errors = errors;
    if (all.empty())
        return point;
    point.perSecond = static_cast<double>(all.size()) / seconds;
    point.medianMs = percentile(all, 50);
    point.p99Ms = percentile(all, 99);
    point.searchMedianMs = percentile(searched, 50);
    point.searchP99Ms = percentile(searched, 99);
    point.pollP99Ms = percentile(polls, 99);
    return point;
}

bool poll(unsigned short port, const std::string& token) {
    RawConnection connection(port);
    const std::string body = R"({"jsonrpc":"2.0","id":1,"method":"getStatusJob","params":[]})";
    connection.send("POST /rpc/SDX35000.rdmGeracaoRNF HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token +
                    "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    const auto reply = connection.readReply(std::chrono::seconds(5));
    return reply && reply->status == 200 && reply->body.find("\"result\"") != std::string::npos;
}

bool login(unsigned short port) {
    RawConnection connection(port);
    const std::string body = R"({"operator":"DEMO","password":")" + kPassword + "\"}";
    connection.send("POST /auth/login HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size()) +
                    "\r\n\r\n" + body);
    const auto reply = connection.readReply(std::chrono::seconds(5));
    return reply && reply->status == 200;
}

// The legitimate calls under each flood, on a server of its own (no failed login of another flood counts).
void floods(const std::string& file, std::chrono::seconds duration, const std::string& only) {
    std::printf("\n| flood | legitimate calls | served | median ms | p99 ms |\n|---|---|---|---|---|\n");
    const std::string month = R"({"jsonrpc":"2.0","id":1,"method":"getResumoRNF","params":["T","DEMO","2026-11-01","2026-11-30","",""]})";
    struct Case {
        const char* name;
        FloodKind kind;
        int connections;
        bool rotating;
        bool logins;
    } cases[] = {
        {"none", FloodKind::SlowHeads, 0, false, false},
        {"none (logins)", FloodKind::WrongLogins, 0, false, true},
        {"300 slow heads, one address", FloodKind::SlowHeads, 300, false, false},
        {"300 slow heads, 300 addresses", FloodKind::SlowHeads, 300, true, false},
        {"500 wrong logins, one address", FloodKind::WrongLogins, 500, false, true},
        {"500 wrong logins, 500 rotating addresses", FloodKind::WrongLogins, 500, true, true},
        {"15 slow readers", FloodKind::SlowReaders, 15, false, false},
        {"30 slow readers", FloodKind::SlowReaders, 30, true, false},
    };
    for (const auto& c : cases) {
        if (std::string(c.name).find(only) == std::string::npos)
            continue;
        const std::string copy = file + ".flood";
        std::filesystem::copy_file(file, copy, std::filesystem::copy_options::overwrite_existing);
        std::filesystem::remove(copy + "-sessoes");
        ServerProcess server({"--db", "sqlite:" + copy});
        const std::string token = loginToken(server.port());
        std::unique_ptr<Flood> flood;
        if (c.connections > 0) {
            const std::string request = "POST /rpc/SDX35000.rdmGeracaoRNF HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " +
                                        token + "\r\nContent-Length: " + std::to_string(month.size()) + "\r\n\r\n" +
                                        month;
            flood = std::make_unique<Flood>(server.port(), FloodPlan{c.kind, c.connections, c.rotating, request});
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
        const int calls = static_cast<int>(duration.count() * 5);  // one started every 200 ms
        const auto figures = measureCalls(calls, std::chrono::milliseconds(200), [&] {
            return c.logins ? login(server.port()) : poll(server.port(), token);
        });
        std::printf("| %s | %d | %.1f %% | %.1f | %.1f |\n", c.name, figures.calls, 100 * figures.rate(),
                    figures.medianMs, figures.p99Ms);
        std::fflush(stdout);
    }
}

// The mix on both engines, one server at a time on the same demo: the best of two turns of each.
void engines(const std::string& sqliteFile, std::chrono::seconds duration) {
    FreshDatabase postgresql(Engine::PostgreSql);
    if (!postgresql.available()) {
        std::printf("\nPostgreSQL beside SQLite: not measured (%s)\n", postgresql.skipReason().c_str());
        return;
    }
    const auto init = runRnfServer({"init", "--db", postgresql.url(), "--demo", "--demo-today", "2026-12-18",
                                    "--demo-password", kPassword});
    if (init.exitCode != 0) {
        std::printf("\nPostgreSQL beside SQLite: init failed: %s\n", init.err.c_str());
        return;
    }
    const std::string urls[] = {"sqlite:" + sqliteFile, postgresql.url()};
    const char* names[] = {"SQLite", "PostgreSQL"};
    Point best[2];
    std::printf("\n| engine | turn | requests/s | median ms | p99 ms | searches: median / p99 ms | polls: p99 ms | "
                "failed clients |\n|---|---|---|---|---|---|---|---|\n");
    for (int turn = 1; turn <= 2; ++turn) {
        for (int engine = 0; engine < 2; ++engine) {
            ServerProcess server({"--db", urls[engine], "--threads", "15"});
            const Point point = load(server.port(), loginToken(server.port()), 200, duration);
            std::printf("| %s | %d | %.0f | %.1f | %.1f | %.1f / %.1f | %.1f | %zu |\n", names[engine], turn,
                        point.perSecond, point.medianMs, point.p99Ms, point.searchMedianMs, point.searchP99Ms,
                        point.pollP99Ms, point.errors);
            std::fflush(stdout);
            if (point.perSecond > best[engine].perSecond)
                best[engine] = point;
        }
    }
    const double rate = best[1].perSecond / best[0].perSecond;
    const double p99 = best[1].p99Ms / best[0].p99Ms;
    std::printf("PostgreSQL beside SQLite, 15 threads, 200 clients (best turns): requests/s %.2f x (goal >= 0.80: %s),"
                " p99 %.2f x (goal <= 1.50: %s)\n",
                rate, rate >= 0.8 ? "met" : "missed", p99, p99 <= 1.5 ? "met" : "missed");
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);  // the PostgreSQL database is made through Qt's driver
    const bool onlyEngines = argc > 1 && std::string(argv[1]) == "--engines";
    const char* bin = std::getenv("RNF_BENCH_BIN_DIR");
    ::setenv("RNF_BIN_DIR", bin ? bin : RNF_BIN_DIR, 1);
    const char* secondsText = std::getenv("RNF_BENCH_SECONDS");
    const std::chrono::seconds duration(secondsText ? std::max(1, std::atoi(secondsText)) : 4);
    const std::chrono::seconds floodDuration(secondsText ? duration.count() : 30);
    std::filesystem::create_directories(RNF_BENCH_DATA_DIR);
    const std::string file = std::string(RNF_BENCH_DATA_DIR) + "/load.db";
    std::filesystem::remove(file);
    std::filesystem::remove(file + "-sessoes");
    const auto init = runRnfServer(
        {"init", "--db", "sqlite:" + file, "--demo", "--demo-today", "2026-12-18", "--demo-password", kPassword});
    if (init.exitCode != 0) {
        std::fprintf(stderr, "bench_load: init failed: %s\n", init.err.c_str());
        return 1;
    }
    std::printf("server %s/rnf-server, %u cores, %lld s per point, 1 one-day search in 5 requests\n",
                std::getenv("RNF_BIN_DIR"), std::thread::hardware_concurrency(),
                static_cast<long long>(duration.count()));
    const char* only = std::getenv("RNF_BENCH_FLOODS");
    if (onlyEngines) {
        engines(file, duration);
        return 0;
    }
    if (only) {
        floods(file, floodDuration, only);
        return 0;
    }
    std::printf(
        "| threads | clients | requests/s | median ms | p99 ms | failed clients |\n|---|---|---|---|---|---|\n");
    for (const int threads : {2, 4, 15}) {
        ServerProcess server({"--db", "sqlite:" + file, "--threads", std::to_string(threads)});
        const std::string token = loginToken(server.port());
        for (const int clients : {50, 200}) {
            const Point point = load(server.port(), token, clients, duration);
            std::printf("| %d | %d | %.0f | %.1f | %.1f | %zu |\n", threads, clients, point.perSecond, point.medianMs,
                        point.p99Ms, point.errors);
            std::fflush(stdout);
        }
    }
    engines(file, duration);
    floods(file, floodDuration, "");
    return 0;
}
