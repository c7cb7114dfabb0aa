// A real rnf-server (SQLite demo) under the floods that shut operators out before: a forwarded address forged
// behind the trusted proxy, slow request heads, wrong logins from one address and from many. The legitimate
// calls beside each flood must still be served.

#include "tests/server/http/floods.h"
#include "tests/server/http/httpclient.h"
#include "tests/support/serverprocess.h"

#include <QTemporaryDir>

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include <filesystem>

using namespace rnf::server::testing;
using namespace std::chrono_literals;

namespace {

const std::string kPassword = "senha-da-enchente";

class FloodTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new QTemporaryDir();
        const auto init = runRnfServer({"init", "--db", "sqlite:" + pristine(), "--demo", "--demo-password", kPassword});
        ASSERT_EQ(init.exitCode, 0) << init.err;
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static std::string pristine() { return dir_->filePath("pristine.db").toStdString(); }

    // A server on a copy of the demo of its own: no failed login of another test counts here.
    std::unique_ptr<ServerProcess> startServer(std::vector<std::string> args) {
        const std::string file = dir_->filePath(QString::number(++servers_) + ".db").toStdString();
        std::filesystem::copy_file(pristine(), file);
        args.insert(args.begin(), {"--db", "sqlite:" + file});
        return std::make_unique<ServerProcess>(args);
    }

    // A login of DEMO from 127.0.0.1 with the extra header fields: the HTTP status and the message.
    static std::pair<int, std::string> login(unsigned short port, const std::string& password,
                                             const std::string& fields = {}) {
        RawConnection connection(port);
        const std::string body = R"({"operator":"DEMO","password":")" + password + "\"}";
        connection.send("POST /auth/login HTTP/1.1\r\nHost: x\r\n" + fields +
                        "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
        const auto reply = connection.readReply(5s);
        return reply ? std::pair(reply->status, reply->body) : std::pair(0, std::string("no answer"));
    }

    static std::string token(unsigned short port) {
        const auto [status, body] = login(port, kPassword);
        return status == 200 ? std::string(boost::json::parse(body).at("token").as_string()) : std::string();
    }

    // A job status poll on a fresh connection from 127.0.0.1, answered within 5 s.
    static bool poll(unsigned short port, const std::string& session) {
        RawConnection connection(port);
        const std::string body = R"({"jsonrpc":"2.0","id":1,"method":"getStatusJob","params":[]})";
        connection.send("POST /rpc/SDX35000.rdmGeracaoRNF HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + session +
                        "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
        const auto reply = connection.readReply(5s);
        return reply && reply->status == 200 && reply->body.find("\"result\"") != std::string::npos;
    }

    static QTemporaryDir* dir_;
    static int servers_;
};

QTemporaryDir* FloodTest::dir_ = nullptr;
int FloodTest::servers_ = 0;

TEST_F(FloodTest, BehindTheProxyOnlyTheAddressItAddedCounts) {
    auto server = startServer({"--trusted-proxy", "127.0.0.1"});
    const unsigned short port = server->port();
    // The attacker at 10.0.0.66 names the operator's 10.0.0.77 first; the proxy appends what it saw.
    for (int i = 0; i < 6; ++i) {
        const auto [status, body] =
            login(port, "errada", "X-Forwarded-For: 10.0.0.77\r\nX-Forwarded-For: 10.0.0.66\r\n");
        EXPECT_EQ(status, 401);
    }
    const auto operatorLogin = login(port, kPassword, "X-Forwarded-For: 10.0.0.77\r\n");
    EXPECT_EQ(operatorLogin.first, 200) << operatorLogin.second;

    // A new forged address each time buys no fresh guesses: the attacker waits after its free failures.
    int refusedUnchecked = 0;
    for (int i = 0; i < 6; ++i) {
        const auto [status, body] = login(port, "errada", "X-Forwarded-For: 10.1.0." + std::to_string(i) +
                                                              "\r\nX-Forwarded-For: 10.0.0.88\r\n");
        refusedUnchecked += body.find("Muitas tentativas") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(refusedUnchecked, 3);
}

TEST_F(FloodTest, SlowHeadsKeepNobodyOut) {
    for (const bool rotating : {false, true}) {
        SCOPED_TRACE(rotating ? "from 300 addresses" : "from one address");
        auto server = startServer({});
        const unsigned short port = server->port();
        const std::string session = token(port);
        ASSERT_FALSE(session.empty());
        Flood flood(port, {FloodKind::SlowHeads, 300, rotating, {}});
        std::this_thread::sleep_for(3s);  // every slow head open
        const auto figures = measureCalls(100, 60ms, [&] { return poll(port, session); });
        EXPECT_GE(figures.rate(), rotating ? 0.95 : 0.99) << figures.served << " of " << figures.calls;
    }
}

// The flood fills the connections with wrong logins from one address, or from 500 that keep changing (each
// new to the server at first); the operator, who logged in from here before, gets in.
TEST_F(FloodTest, TheOperatorGetsInDuringALoginFlood) {
    for (const bool rotating : {false, true}) {
        SCOPED_TRACE(rotating ? "from 500 rotating addresses" : "from one address");
        auto server = startServer({});
        const unsigned short port = server->port();
        ASSERT_FALSE(token(port).empty());
        Flood flood(port, {FloodKind::WrongLogins, 500, rotating, {}});
        std::this_thread::sleep_for(1s);
        const auto figures = measureCalls(20, 300ms, [&] { return login(port, kPassword).first == 200; });
        EXPECT_GE(figures.rate(), 0.95) << figures.served << " of " << figures.calls;
    }
}

}  // namespace
