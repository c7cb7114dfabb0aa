// The shipped HAProxy configuration in front of rnf-server. Two servers on one PostgreSQL while clients search,
// poll and generate: one server is killed and PostgreSQL restarted meanwhile; no call is lost beyond one retry,
// and no RNF number or sale is lost or claimed twice. And one server under floods: a forged forwarded address,
// slow heads, a login flood. Loopback only, about a minute and a half.

#include "server/db/database.h"
#include "tests/support/serverprocess.h"
#include "tests/server/http/floods.h"
#include "tests/server/http/httpclient.h"
#include "tests/support/pgtest.h"

#include <QDate>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

using namespace rnf::server::testing;
using namespace std::chrono_literals;
namespace json = boost::json;

extern char** environ;

namespace {

const std::string kPassword = "senha-de-teste-42";
const char* const kHaproxy = "/usr/sbin/haproxy";

unsigned short freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// The shipped HAProxy fragment (docs/haproxy/rnf-server.cfg) for servers on loopback: bound to 127.0.0.1
// without TLS on either side, health checks every 300 ms; Debian's global and defaults sections before it.
std::string shippedConfig(unsigned short port, const std::vector<unsigned short>& servers) {
    std::ifstream fragment(RNF_HAPROXY_CONFIG);
    std::string config, line;
    std::size_t server = 0;
    while (std::getline(fragment, line)) {
        if (line.find("  bind ") == 0)
            line = "  bind 127.0.0.1:" + std::to_string(port);
        if (line.find("  default-server ") == 0) {  // plain HTTP to the servers, checked more often
            line = line.substr(0, line.find(" ssl "));
            line.replace(line.find("inter 2s"), 8, "inter 300ms");
        }
        if (line.find("  server ") == 0) {
            if (server >= servers.size())
                continue;
            line = "  server s" + std::to_string(server) + " 127.0.0.1:" + std::to_string(servers[server]);
            ++server;
        }
        config += line + "\n";
    }
    return "global\n  maxconn 4000\ndefaults\n  timeout connect 5s\n  timeout client 50s\n  timeout server 50s\n" +
           config;
}

// HAProxy in front of the servers, as the deployment in the administrator's guide runs it, stopped with the object.
class Proxy {
public:
    explicit Proxy(const std::vector<unsigned short>& servers) : port_(freePort()) {
        config_ = "/tmp/rnf-haproxy-" + std::to_string(::getpid()) + ".cfg";
        std::ofstream(config_) << shippedConfig(port_, servers);
        const char* argv[] = {kHaproxy, "-db", "-q", "-f", config_.c_str(), nullptr};
        if (posix_spawn(&pid_, kHaproxy, nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
            pid_ = -1;
        for (int i = 0; i < 50; ++i) {  // until it answers
            try {
                if (httpRequest(port_, "GET", "/health").status == 200)
                    return;
            } catch (const std::exception&) {
            }
            std::this_thread::sleep_for(100ms);
        }
    }
    ~Proxy() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        std::filesystem::remove(config_);
    }
    unsigned short port() const { return port_; }

private:
    unsigned short port_;
    std::string config_;
    pid_t pid_ = -1;
};

std::string daysAgo(int days) {
    return QDate::currentDate().addDays(-days).toString(Qt::ISODate).toStdString();
}

// One call through the proxy: its JSON-RPC answer, or nothing when it could not be answered (a broken
// connection, the proxy's 502/503, or the database unavailable).
// Each client's calls from addresses of their own (`from`), as many workstations are: the proxy's limits are
// per address.
std::optional<json::value> attempt(unsigned short port, const std::string& token, const std::string& body,
                                   const std::string& from) {
    try {
        const auto reply = httpRequest(port, "POST", "/rpc/SDX35000.rdmGeracaoRNF", body,
                                       {{"Authorization", "Bearer " + token}, {"Accept-Encoding", "gzip"}},
                                       from.c_str());
        if (reply.status != 200)
            return std::nullopt;
        json::error_code ec;
        auto answer = json::parse(reply.body, ec);
        if (ec || !answer.is_object())
            return std::nullopt;
        if (const auto* error = answer.as_object().if_contains("error")) {
            if (error->at("code") == -32603)
                return std::nullopt;
        }
        return answer;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

TEST(Soak, TwoServersBehindHaproxyLoseNothingWhenOneDiesAndPostgresqlRestarts) {
    if (!std::filesystem::exists(kHaproxy))
        GTEST_SKIP() << "HAProxy is not installed (" << kHaproxy << ")";
    OwnPgCluster pg;
    if (pg.url().empty())
        RNF_ENGINE_UNAVAILABLE(pg.skipReason());
    ASSERT_EQ(runRnfServer({"init", "--db", pg.url(), "--demo", "--demo-password", kPassword}).exitCode, 0);
    ServerProcess first({"--db", pg.url(), "--threads", "3"});
    ServerProcess second({"--db", pg.url(), "--threads", "3"});
    Proxy proxy({first.port(), second.port()});
    const auto login =
        httpRequest(proxy.port(), "POST", "/auth/login", R"({"operator":"DEMO","password":")" + kPassword + "\"}");
    ASSERT_EQ(login.status, 200) << login.body;
    const std::string token(json::parse(login.body).at("token").as_string());

    std::atomic<bool> stop{false};
    std::atomic<int> answered{0}, retried{0}, lost{0};
    std::mutex generatedMutex;
    std::set<std::string> generated;  // days of branch 0002 a generation succeeded for
    std::vector<std::thread> clients;
    for (int c = 0; c < 6; ++c) {
        clients.emplace_back([&, c] {
            for (int i = c; !stop; ++i) {
                const std::string day = daysAgo(1 + i % 4);
                const std::string method = i % 3 == 0 ? "setGeraRNFSAP" : i % 3 == 1 ? "getResumoRNF" : "getStatusJob";
                const std::string params =
                    method == "setGeraRNFSAP"  ? R"(["0002","DEMO",")" + day + R"(",")" + day + "\"]"
                    : method == "getResumoRNF" ? R"(["T","DEMO",")" + day + R"(",")" + day + R"(","",""])"
                                               : "[]";
                const std::string body =
                    R"({"jsonrpc":"2.0","id":1,"method":")" + method + R"(","params":)" + params + "}";
                const std::string from = "127.20." + std::to_string(c) + "." + std::to_string(1 + i % 250);
                auto answer = attempt(proxy.port(), token, body, from);
                if (!answer) {
                    ++retried;
                    // By then the servers have opened new connections (their waits are 2 s at most) and the proxy
                    // has seen them healthy again.
                    std::this_thread::sleep_for(6s);
                    answer = attempt(proxy.port(), token, body, from);
                }
                if (!answer) {
                    ++lost;
                    continue;
                }
                ++answered;
                if (method == "setGeraRNFSAP" && answer->as_object().contains("result")) {
                    std::lock_guard lock(generatedMutex);
                    generated.insert(day);
                }
            }
        });
    }
    std::this_thread::sleep_for(3s);
    first.kill(SIGKILL);
    std::this_thread::sleep_for(3s);
    EXPECT_TRUE(pg.halt());
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(pg.resume());
    std::this_thread::sleep_for(8s);
    stop = true;
    for (auto& client : clients)
        client.join();

    EXPECT_EQ(lost.load(), 0);
    EXPECT_GT(answered.load(), 100);
    EXPECT_GT(retried.load(), 0);  // the faults did reach the clients
    EXPECT_FALSE(generated.empty());
    auto db = rnf::server::db::Database::open(pg.url());
    // Numbers follow each other without a gap or a repeat, each day once, and every sale of a generated day
    // is claimed by exactly one existing RNF.
    EXPECT_EQ(db->integerOf("SELECT MAX(NUM_RNF) - COUNT(*) FROM RNFCABECALHO WHERE CDFILIAL = '0002'"), 0);
    EXPECT_EQ(db->integerOf("SELECT COUNT(*) - COUNT(DISTINCT DTA_RNF) FROM RNFCABECALHO WHERE CDFILIAL = '0002'"), 0);
    EXPECT_EQ(db->integerOf("SELECT COUNT(*) FROM VENDA V WHERE V.NUM_SEQ_HEADER IS NOT NULL AND NOT EXISTS "
                            "(SELECT 1 FROM RNFCABECALHO H WHERE H.NUM_SEQ_HEADER = V.NUM_SEQ_HEADER)"),
              0);
    for (const auto& day : generated) {
        auto unclaimed = db->prepare(
            "SELECT COUNT(*) FROM VENDA WHERE CDFILIAL = '0002' AND DTVENDA = ? AND NUM_SEQ_HEADER IS NULL");
        unclaimed.bind(day).exec();
        ASSERT_TRUE(unclaimed.next());
        EXPECT_EQ(unclaimed.integer(0), 0) << day;
    }
}

// A login of DEMO through the proxy from `from`, with extra header fields: the HTTP status.
int loginThrough(unsigned short port, const std::string& password, const char* from, const std::string& fields = {}) {
    RawConnection connection(port, from);
    const std::string body = R"({"operator":"DEMO","password":")" + password + "\"}";
    connection.send("POST /auth/login HTTP/1.1\r\nHost: x\r\n" + fields + "Content-Length: " +
                    std::to_string(body.size()) + "\r\n\r\n" + body);
    const auto reply = connection.readReply(5s);
    return reply ? reply->status : 0;
}

TEST(Soak, BehindHaproxyTheFloodsKeepNobodyOut) {
    if (!std::filesystem::exists(kHaproxy))
        GTEST_SKIP() << "HAProxy is not installed (" << kHaproxy << ")";
    const std::string db = "/tmp/rnf-soak-floods-" + std::to_string(::getpid()) + ".db";
    ASSERT_EQ(runRnfServer({"init", "--db", "sqlite:" + db, "--demo", "--demo-password", kPassword}).exitCode, 0);
    ServerProcess server({"--db", "sqlite:" + db, "--trusted-proxy", "127.0.0.1"});
    Proxy proxy({server.port()});

    // The attacker at 127.21.0.66 names the operator's 127.21.0.77 in its own X-Forwarded-For: only the
    // address HAProxy added counts, and the operator gets in.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(loginThrough(proxy.port(), "errada", "127.21.0.66", "X-Forwarded-For: 127.21.0.77\r\n"), 401);
    EXPECT_EQ(loginThrough(proxy.port(), kPassword, "127.21.0.77"), 200);

    const auto token = [&] {
        const auto reply = httpRequest(proxy.port(), "POST", "/auth/login",
                                       R"({"operator":"DEMO","password":")" + kPassword + "\"}");
        return std::string(json::parse(reply.body).at("token").as_string());
    }();
    const auto poll = [&] {
        const auto answer = attempt(proxy.port(), token, R"({"jsonrpc":"2.0","id":1,"method":"getStatusJob","params":[]})",
                                    "127.0.0.1");
        return answer && answer->as_object().contains("result");
    };
    for (const bool rotating : {false, true}) {
        SCOPED_TRACE(rotating ? "slow heads from 300 addresses" : "slow heads from one address");
        Flood flood(proxy.port(), {FloodKind::SlowHeads, 300, rotating, {}});
        std::this_thread::sleep_for(3s);
        const auto figures = measureCalls(60, 50ms, poll);
        EXPECT_GE(figures.rate(), rotating ? 0.95 : 0.99) << figures.served << " of " << figures.calls;
    }
    // The operator logged in from 127.0.0.1 above. HAProxy's limits per address stop most of each flood (429
    // past 200 requests in 10 s); the server keeps the rest from taking the operator's place.
    for (const bool rotating : {false, true}) {
        SCOPED_TRACE(rotating ? "login flood from 500 rotating addresses" : "login flood from one address");
        Flood flood(proxy.port(), {FloodKind::WrongLogins, 500, rotating, {}});
        std::this_thread::sleep_for(2s);
        const auto figures = measureCalls(20, 300ms, [&] { return loginThrough(proxy.port(), kPassword, nullptr) == 200; });
        EXPECT_GE(figures.rate(), 0.95) << figures.served << " of " << figures.calls;
        EXPECT_GT(flood.replies(429), 0);
    }
    std::filesystem::remove(db);
    std::filesystem::remove(db + "-sessoes");
}

}  // namespace
