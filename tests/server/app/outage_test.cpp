// rnf-server through database outages: a PostgreSQL server restarted or down for a while (a cluster of the
// test's own, so that no other test sees it go), and a SQLite file that can no longer be written.

#include "tests/support/serverprocess.h"
#include "tests/server/http/httpclient.h"
#include "tests/server/support/testdb.h"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

using namespace rnf::server::testing;
using namespace std::chrono_literals;
namespace json = boost::json;

namespace {

const std::string kPassword = "senha-de-teste-42";

std::string loginToken(unsigned short port) {
    const auto reply =
        httpRequest(port, "POST", "/auth/login", R"({"operator":"DEMO","password":")" + kPassword + "\"}");
    return reply.status == 200 ? std::string(json::parse(reply.body).at("token").as_string()) : std::string();
}

struct Answer {
    int status = 0;
    json::value body;
};

Answer call(unsigned short port, const std::string& token) {
    const auto reply = httpRequest(port, "POST", "/rpc/SDX35000.rdmGeracaoRNF",
                                   R"({"jsonrpc":"2.0","id":7,"method":"getStatusJob","params":[]})",
                                   {{"Authorization", "Bearer " + token}});
    json::error_code ec;
    return {reply.status, json::parse(reply.body, ec)};
}

bool answered(const Answer& answer) {
    return answer.status == 200 && answer.body.as_object().contains("result");
}

TEST(DatabaseOutage, PostgreSqlRestartedOrDownIsSurvived) {
    OwnPgCluster pg;
    if (pg.url().empty())
        RNF_ENGINE_UNAVAILABLE(pg.skipReason());
    ASSERT_EQ(runRnfServer({"init", "--db", pg.url(), "--demo", "--demo-password", kPassword}).exitCode, 0);
    ServerProcess server({"--db", pg.url(), "--threads", "2"});
    const std::string token = loginToken(server.port());
    ASSERT_FALSE(token.empty());
    ASSERT_TRUE(answered(call(server.port(), token)));

    // A restart: the very next calls (on every worker) are served on new connections.
    ASSERT_TRUE(pg.halt());
    ASSERT_TRUE(pg.resume());
    for (int i = 0; i < 6; ++i)
        EXPECT_TRUE(answered(call(server.port(), token))) << server.log();

    // Down: the protocol's own error with a clear message, and /health tells what is wrong.
    ASSERT_TRUE(pg.halt());
    for (int i = 0; i < 4; ++i) {
        const auto down = call(server.port(), token);
        ASSERT_EQ(down.status, 200);
        EXPECT_EQ(down.body.at("id"), 7);
        EXPECT_EQ(down.body.at("error").at("code"), -32603);
        EXPECT_NE(std::string(down.body.at("error").at("message").as_string()).find("banco de dados"),
                  std::string::npos);
    }
    const auto health = httpRequest(server.port(), "GET", "/health");
    EXPECT_EQ(health.status, 503);
    EXPECT_FALSE(json::parse(health.body).at("problem").as_string().empty());
    EXPECT_EQ(httpRequest(server.port(), "POST", "/auth/login", R"({"operator":"DEMO","password":"x"})").status, 503);

    // Back: the same session works again once the pool has tried again (its wait is a few seconds at most).
    ASSERT_TRUE(pg.resume());
    const auto until = std::chrono::steady_clock::now() + 15s;
    while (httpRequest(server.port(), "GET", "/health").status != 200 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(200ms);
    }
    for (int i = 0; i < 6; ++i) {
        const auto again = std::chrono::steady_clock::now() + 10s;
        while (!answered(call(server.port(), token)) && std::chrono::steady_clock::now() < again)
            std::this_thread::sleep_for(200ms);
    }
    for (int i = 0; i < 6; ++i)
        EXPECT_TRUE(answered(call(server.port(), token)));
    EXPECT_EQ(httpRequest(server.port(), "GET", "/health").status, 200);
}

TEST(DatabaseOutage, AReadOnlySqliteFileIsNotHealthy) {
    RNF_FRESH_DATABASE(fresh, Engine::Sqlite);
    ASSERT_EQ(runRnfServer({"init", "--db", fresh.url()}).exitCode, 0);
    const std::string file = fresh.url().substr(7);
    ServerProcess server({"--db", fresh.url(), "--threads", "1"});
    ASSERT_EQ(httpRequest(server.port(), "GET", "/health").status, 200);
    // Immutable, so that not even root may write it; a plain read-only mode where that is not possible.
    const bool immutable = std::system(("chattr +i " + file + " 2>/dev/null").c_str()) == 0;
    if (!immutable)
        std::filesystem::permissions(file, std::filesystem::perms::owner_read);
    struct Restore {
        std::string file;
        bool immutable;
        ~Restore() {
            if (immutable)
                (void)std::system(("chattr -i " + file).c_str());
        }
    } restore{file, immutable};
    if (!immutable && ::geteuid() == 0)
        GTEST_SKIP() << "no way to make a file read-only for root here";
    const auto health = httpRequest(server.port(), "GET", "/health");
    EXPECT_EQ(health.status, 503);
    EXPECT_NE(std::string(json::parse(health.body).at("problem").as_string()).find("somente para leitura"),
              std::string::npos);
}

}  // namespace
