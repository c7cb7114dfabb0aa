// rnf-server's memory under many hostile bodies at once: each as large as the body limit allows and packed with
// values ([{},{},…], many times its size once parsed), posted to the login (before anyone logged in) and to a
// method (with a session). The server holds little more than the bodies themselves, and gives the memory back.

#include "tests/server/http/httpclient.h"
#include "tests/server/support/testdb.h"
#include "tests/support/serverprocess.h"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

using namespace rnf::server::testing;
using namespace std::chrono_literals;
namespace json = boost::json;

namespace {

const std::string kPassword = "senha-de-teste-42";
constexpr std::size_t kBodyLimit = 8 * 1024 * 1024;  // the server's default
constexpr int kBodies = 60;

// A field of /proc/PID/status in bytes ("VmRSS", "VmHWM").
long long statusBytes(int pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(field + ":", 0) == 0)
            return std::atoll(line.c_str() + field.size() + 1) * 1024;
    }
    return -1;
}

std::string packedBody(const std::string& prefix, const std::string& suffix, std::size_t size = kBodyLimit) {
    std::string body = prefix + "{}";
    while (body.size() + 3 + suffix.size() <= size)
        body += ",{}";
    return body + suffix;
}

std::string post(const std::string& path, const std::string& body, const std::string& token) {
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" +
           (token.empty() ? std::string() : "Authorization: Bearer " + token + "\r\n") +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST(RequestMemory, SixtyHostileBodiesAtOnceCostAboutTheirSizeAndTheMemoryGoesBack) {
    RNF_FRESH_DATABASE(fresh, Engine::Sqlite);
    ASSERT_EQ(runRnfServer({"init", "--db", fresh.url(), "--demo", "--demo-password", kPassword}).exitCode, 0);
    ServerProcess server({"--db", fresh.url(), "--threads", "4"});
    const auto login =
        httpRequest(server.port(), "POST", "/auth/login", R"({"operator":"DEMO","password":")" + kPassword + "\"}");
    ASSERT_EQ(login.status, 200);
    const std::string token(json::parse(login.body).at("token").as_string());
    const std::string status =
        post("/rpc/SDX35000.rdmGeracaoRNF", R"({"jsonrpc":"2.0","id":1,"method":"getStatusJob","params":[]})", token);
    // Warm: as many connections at once with small calls and small bodies of both kinds, so that what the server
    // keeps for good after serving them (its threads' caches, the connection pool, the code of the refusals) is part
    // of the idle figure.
    const auto atOnce = [&](const std::function<std::string(int)>& request, std::vector<std::string>& answers) {
        std::vector<std::thread> clients;
        for (int i = 0; i < kBodies; ++i) {
            clients.emplace_back([&, i] {
                RawConnection connection(server.port());
                if (!connection.send(request(i)))
                    return;
                const auto reply = connection.readReply(60s);
                answers[i] = reply ? std::to_string(reply->status) + " " + reply->body : "no answer";
            });
        }
        for (auto& client : clients)
            client.join();
    };
    const std::string smallLogin = post("/auth/login", packedBody(R"({"password":[)", "]}", 8192), {});
    const std::string smallPacked =
        post("/rpc/SDX35000.rdmGeracaoRNF",
             packedBody(R"({"jsonrpc":"2.0","id":1,"method":"getStatusJob","params":[)", "]}", 96 * 1024), token);
    std::vector<std::string> answers(kBodies);
    for (int round = 0; round < 2; ++round)
        atOnce([&](int i) { return i % 3 == 0 ? status : i % 3 == 1 ? smallLogin : smallPacked; }, answers);
    std::this_thread::sleep_for(500ms);
    const long long idle = statusBytes(server.pid(), "VmRSS");
    ASSERT_GT(idle, 0);

    const std::string loginRequest = post("/auth/login", packedBody(R"({"operator":"DEMO","password":[)", "]}"), {});
    const std::string rpcRequest =
        post("/rpc/SDX35000.rdmGeracaoRNF",
             packedBody(R"({"jsonrpc":"2.0","id":1,"method":"getStatusJob","params":[)", "]}"), token);
    atOnce([&](int i) { return i % 2 ? rpcRequest : loginRequest; }, answers);
    const long long peak = statusBytes(server.pid(), "VmHWM");

    for (int i = 0; i < kBodies; ++i) {
        if (i % 2)
            EXPECT_NE(answers[i].find("-32600"), std::string::npos) << answers[i].substr(0, 200);
        else
            EXPECT_EQ(answers[i].rfind("413 ", 0), 0u) << answers[i].substr(0, 200);
    }
    EXPECT_LE(peak, idle * 3 / 2 + kBodies * 2 * static_cast<long long>(kBodyLimit))
        << "idle " << idle / 1048576 << " MB, peak " << peak / 1048576 << " MB";
    // Back to within a tenth of idle, soon after.
    long long after = statusBytes(server.pid(), "VmRSS");
    for (const auto until = std::chrono::steady_clock::now() + 10s;
         after > idle * 11 / 10 && std::chrono::steady_clock::now() < until;
         after = statusBytes(server.pid(), "VmRSS")) {
        std::this_thread::sleep_for(200ms);
    }
    EXPECT_LE(after, idle * 11 / 10) << "idle " << idle / 1048576 << " MB, after " << after / 1048576 << " MB";
    std::printf("idle %lld MB, peak %lld MB, after %lld MB\n", idle / 1048576, peak / 1048576, after / 1048576);
}

// A login is an operator code and a password: its body is parsed up to 4 KB, refused with 413 beyond.
TEST(RequestMemory, ALoginBodyIsReadUpToFourKilobytes) {
    RNF_FRESH_DATABASE(fresh, Engine::Sqlite);
    ASSERT_EQ(runRnfServer({"init", "--db", fresh.url(), "--demo", "--demo-password", kPassword}).exitCode, 0);
    ServerProcess server({"--db", fresh.url(), "--threads", "1"});
    const auto loginOf = [&](std::size_t size) {
        const std::string head = R"({"operator":"DEMO","password":")";
        const std::string body = head + std::string(size - head.size() - 2, 'x') + "\"}";
        EXPECT_EQ(body.size(), size);
        return httpRequest(server.port(), "POST", "/auth/login", body).status;
    };
    EXPECT_EQ(loginOf(4096), 401);  // read, and refused as a wrong password
    EXPECT_EQ(loginOf(4097), 413);
}

}  // namespace
