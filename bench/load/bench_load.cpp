// Many operators at once against one rnf-server on the small demo (SQLite): each client keeps one connection
// alive and loops over a mix of a one-day search (getResumoRNF, one in five requests) and SAP job status polls
// (getStatusJob), for a few seconds per point. Prints requests per second, median and p99 latency for 50 and
// 200 clients at 2, 4 and 15 worker threads.
//
//   build-bench/bench-bin/bench_load
//   RNF_BENCH_BIN_DIR=/other/build/bin build-bench/bench-bin/bench_load   # the same load on another server build
//   RNF_BENCH_SECONDS=10 (default 4): seconds per point

#include "tests/support/serverprocess.h"
#include "tests/server/http/httpclient.h"

#include <boost/json/parse.hpp>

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
    std::size_t errors = 0;
};

Point load(unsigned short port, const std::string& token, int clients, std::chrono::seconds duration) {
    std::vector<std::vector<double>> latencies(static_cast<std::size_t>(clients));
    std::atomic<std::size_t> errors{0};
    std::atomic<bool> go{false};
    const auto end = [&] { return Clock::now(); };
    Clock::time_point stopAt;
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            RawConnection connection(port);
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
                latencies[static_cast<std::size_t>(c)].push_back(
                    std::chrono::duration<double, std::milli>(Clock::now() - started).count());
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
    std::vector<double> all;
    for (const auto& own : latencies)
        all.insert(all.end(), own.begin(), own.end());
    std::sort(all.begin(), all.end());
    Point point;
    point.errors = errors;
    if (all.empty())
        return point;
    point.perSecond = static_cast<double>(all.size()) / seconds;
    point.medianMs = all[all.size() / 2];
    point.p99Ms = all[std::min(all.size() - 1, all.size() * 99 / 100)];
    return point;
}

}  // namespace

int main() {
    const char* bin = std::getenv("RNF_BENCH_BIN_DIR");
    ::setenv("RNF_BIN_DIR", bin ? bin : RNF_BIN_DIR, 1);
    const char* secondsText = std::getenv("RNF_BENCH_SECONDS");
    const std::chrono::seconds duration(secondsText ? std::max(1, std::atoi(secondsText)) : 4);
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
    return 0;
}
