// rnf-server when its database fails under requests in flight: PostgreSQL stopped while calls wait at each step
// of their road (the session's lookup, the method's statement, the COMMIT), SQLite held by another writer past the
// busy timeout, and a stored value the server cannot send. Through the real server over sockets.

#include "server/db/database.h"
#include "tests/server/http/httpclient.h"
#include "tests/server/support/testdb.h"
#include "tests/support/serverprocess.h"

#include <QDate>

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

using namespace rnf::server;
using namespace rnf::server::testing;
using namespace std::chrono_literals;
namespace json = boost::json;

namespace {

const std::string kPassword = "senha-de-teste-42";
const std::string kUnavailable = "O banco de dados está indisponível no momento. Tente de novo em instantes.";
const std::string kBusy = "O banco de dados está ocupado com outra gravação. Tente de novo em instantes.";
const std::string kRpcPath = "/rpc/SDX35000.rdmGeracaoRNF";

std::string daysAgo(int days) {
    return QDate::currentDate().addDays(-days).toString(Qt::ISODate).toStdString();
}

std::string loginToken(unsigned short port) {
    const auto reply =
        httpRequest(port, "POST", "/auth/login", R"({"operator":"DEMO","password":")" + kPassword + "\"}");
    return reply.status == 200 ? std::string(json::parse(reply.body).at("token").as_string()) : std::string();
}

std::string rpcBody(const std::string& method, const std::string& params) {
    return R"({"jsonrpc":"2.0","id":7,"method":")" + method + R"(","params":)" + params + "}";
}

// A request sent now and answered later: the server works on it while the test does something else.
class Pending {
public:
    Pending(unsigned short port, const std::string& path, const std::string& body, const std::string& token = {})
        : connection_(std::make_unique<RawConnection>(port)) {
        std::string head = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n";
        if (!token.empty())
            head += "Authorization: Bearer " + token + "\r\n";
        head += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
        EXPECT_TRUE(connection_->send(head + body));
    }
    HttpReply reply() {
        const auto answer = connection_->readReply(30s);
        return answer ? *answer : HttpReply{};
    }

private:
    std::unique_ptr<RawConnection> connection_;
};

// The JSON-RPC error message of an answer, or what came instead.
std::string rpcError(const HttpReply& reply) {
    json::error_code ec;
    const json::value body = json::parse(reply.body, ec);
    const auto* error = !ec && body.is_object() ? body.as_object().if_contains("error") : nullptr;
    if (reply.status != 200 || !error)
        return "HTTP " + std::to_string(reply.status) + " " + reply.body;
    return std::to_string(error->at("code").as_int64()) + " " + std::string(error->at("message").as_string());
}

// Waits until `count` server connections wait on `event` (a wait_event_type or wait_event of pg_stat_activity).
bool waitersReach(db::Database& monitor, const std::string& event, int count) {
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < until) {
        db::Query waiting = monitor.prepare(
            "SELECT COUNT(*) FROM pg_stat_activity WHERE pid <> pg_backend_pid() AND (wait_event_type = ? OR "
            "wait_event = ?)");
        waiting.bind(event).bind(event).exec();
        if (waiting.next() && waiting.integer(0) >= count)
            return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

TEST(DatabaseFaults, PostgreSqlStoppedUnderCallsInFlightIsAnsweredAsUnavailableOnEveryRoad) {
    OwnPgCluster pg;
    if (pg.url().empty())
        RNF_ENGINE_UNAVAILABLE(pg.skipReason());
    ASSERT_EQ(runRnfServer({"init", "--db", pg.url(), "--demo", "--demo-password", kPassword}).exitCode, 0);
    ServerProcess server({"--db", pg.url(), "--threads", "6"});
    const std::string token = loginToken(server.port());
    ASSERT_FALSE(token.empty());
    const std::string status = rpcBody("getStatusJob", "[]");

    // Calls held by locks: one in its method's statement (JOBSAP), one in its session's lookup (SESSAO). The first
    // read its session in the transaction it waits in, so it holds SESSAO: a lock of SESSAO waits behind it (on a
    // thread of its own), and the second call's lookup behind that lock.
    {
        auto monitor = db::Database::open(pg.url());
        auto holder = db::Database::open(pg.url());
        auto sessionHolder = db::Database::open(pg.url());
        holder->execute("BEGIN");
        holder->execute("LOCK TABLE JOBSAP IN ACCESS EXCLUSIVE MODE");
        Pending inMethod(server.port(), kRpcPath, status, token);
        const bool methodWaits = waitersReach(*monitor, "Lock", 1);
        std::thread locker([&] {
            try {
                sessionHolder->execute("BEGIN");
                sessionHolder->execute("LOCK TABLE SESSAO IN ACCESS EXCLUSIVE MODE");
            } catch (const db::DbError&) {
                // The database stops under it.
            }
        });
        const bool lockWaits = waitersReach(*monitor, "Lock", 2);
        Pending inSession(server.port(), kRpcPath, status, token);
        const bool sessionWaits = waitersReach(*monitor, "Lock", 3);
        const bool halted = pg.halt();
        locker.join();
        ASSERT_TRUE(methodWaits && lockWaits && sessionWaits && halted);
        EXPECT_EQ(rpcError(inMethod.reply()), "-32603 " + kUnavailable);
        EXPECT_EQ(rpcError(inSession.reply()), "-32603 " + kUnavailable);
    }
    ASSERT_TRUE(pg.resume());
    const auto until = std::chrono::steady_clock::now() + 15s;
    while (httpRequest(server.port(), "GET", "/health").status != 200 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(200ms);

    // Calls whose COMMIT waits (for a standby that never answers): a generation and a login.
    {
        auto monitor = db::Database::open(pg.url());
        monitor->execute("ALTER SYSTEM SET synchronous_standby_names = 'ninguem'");
        monitor->execute("SELECT pg_reload_conf()");
        Pending generation(server.port(), kRpcPath,
                           rpcBody("setGeraRNFSAP", "[\"T\",\"DEMO\",\"" + daysAgo(5) + "\",\"" + daysAgo(5) + "\"]"),
                           token);
        Pending login(server.port(), "/auth/login", R"({"operator":"DEMO","password":")" + kPassword + "\"}");
        ASSERT_TRUE(waitersReach(*monitor, "SyncRep", 2));
        ASSERT_TRUE(pg.halt());
        EXPECT_EQ(rpcError(generation.reply()), "-32603 " + kUnavailable);
        const HttpReply refused = login.reply();
        EXPECT_EQ(refused.status, 503) << refused.body;
        EXPECT_NE(refused.body.find(kUnavailable), std::string::npos) << refused.body;
    }
}

TEST(DatabaseFaults, ASqliteDatabaseHeldByAnotherWriterIsAnsweredAsBusy) {
    RNF_FRESH_DATABASE(fresh, Engine::Sqlite);
    ASSERT_EQ(runRnfServer({"init", "--db", fresh.url(), "--demo", "--demo-password", kPassword}).exitCode, 0);
    ServerProcess server({"--db", fresh.url(), "--threads", "2"});
    const std::string token = loginToken(server.port());
    ASSERT_FALSE(token.empty());
    auto holder = fresh.open();
    holder->execute("BEGIN IMMEDIATE");  // the writer's lock, held past the server's busy timeout
    Pending generation(server.port(), kRpcPath,
                       rpcBody("setGeraRNFSAP", "[\"T\",\"DEMO\",\"" + daysAgo(5) + "\",\"" + daysAgo(5) + "\"]"),
                       token);
    EXPECT_EQ(rpcError(generation.reply()), "-32603 " + kBusy);
    holder->execute("ROLLBACK");
}

// A date or an instant stored in no form of its kind (SQLite keeps whatever another program wrote) fails the call
// with the field named, and the log says it; the rest of the database is still served.
TEST(DatabaseFaults, AMalformedStoredDateFailsTheCallAndIsLogged) {
    RNF_FRESH_DATABASE(fresh, Engine::Sqlite);
    ASSERT_EQ(runRnfServer({"init", "--db", fresh.url(), "--demo", "--demo-password", kPassword}).exitCode, 0);
    const std::string day = daysAgo(6);
    {
        auto db = fresh.open();
        db->prepare("UPDATE RNFCABECALHO SET DTA_IMPORTACAO = '2026-13-45' WHERE CDFILIAL = '0001' AND DTA_RNF = ?")
            .bind(day)
            .exec();
        db->prepare("UPDATE RNFCABECALHO SET DTH_GERACAO_ARQ_CLI = 'ontem' WHERE CDFILIAL = '0002' AND DTA_RNF = ?")
            .bind(day)
            .exec();
    }
    ServerProcess server({"--db", fresh.url(), "--threads", "1"});
    const std::string token = loginToken(server.port());
    ASSERT_FALSE(token.empty());
    const auto search = [&](const std::string& branch) {
        return httpRequest(
            server.port(), "POST", kRpcPath,
            rpcBody("getResumoRNF", "[\"" + branch + "\",\"DEMO\",\"" + day + "\",\"" + day + "\",\"\",\"\"]"),
            {{"Authorization", "Bearer " + token}});
    };
    const struct {
        const char* branch;
        const char* field;
        const char* value;
    } cases[] = {{"0001", "DTA_IMPORTACAO", "2026-13-45"}, {"0002", "DTH_GERACAO_ARQ_CLI", "ontem"}};
    for (const auto& c : cases) {
        const std::string error = rpcError(search(c.branch));
        EXPECT_EQ(error.rfind("-32603 ", 0), 0u) << error;
        EXPECT_NE(error.find(c.field), std::string::npos) << error;
        EXPECT_NE(error.find(c.value), std::string::npos) << error;
        EXPECT_TRUE(server.waitForLog(c.field, 5000)) << server.log();
    }
    const auto clean = search("0003");
    EXPECT_EQ(clean.status, 200);
    EXPECT_TRUE(json::parse(clean.body).as_object().contains("result")) << clean.body;
}

}  // namespace
