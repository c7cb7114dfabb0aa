// rnf-server's commands as an administrator runs them, and servers sharing one PostgreSQL database.

#include "tests/support/serverprocess.h"
#include "tests/server/http/httpclient.h"
#include "tests/server/support/testdb.h"

#include <QTemporaryDir>

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include <csignal>
#include <future>
#include <regex>
#include <thread>

using namespace rnf::server::testing;
using rnf::server::db::Database;
namespace json = boost::json;

namespace {

// An empty string stands for any status but 200, so callers test for it to see a refusal. Both
// values are pasted into the JSON unescaped: pass none with quotes or backslashes.
std::string loginToken(unsigned short port, const std::string& op, const std::string& password) {
    const auto reply =
        httpRequest(port, "POST", "/auth/login", R"({"operator":")" + op + R"(","password":")" + password + "\"}");
    return reply.status == 200 ? std::string(json::parse(reply.body).at("token").as_string()) : std::string();
}

// The first cell of the answer's packet, or the HTTP status and body when there is none.
std::string firstCell(unsigned short port, const std::string& token, const std::string& body) {
    const auto reply =
        httpRequest(port, "POST", "/rpc/SDX35000.rdmGeracaoRNF", body, {{"Authorization", "Bearer " + token}});
    json::error_code ec;
    // The error-code overload does not throw, so a body that is not JSON ends in the
    // status-and-body text below and shows up in the failed comparison.
    const auto answer = json::parse(reply.body, ec);
    const auto* result = ec || !answer.is_object() ? nullptr : answer.as_object().if_contains("result");
    if (reply.status != 200 || !result)
        return std::to_string(reply.status) + " " + reply.body;
    // The lookups throw when the packet has no rows or its first cell is not text, so use this
    // only for methods that answer with a string there.
    return std::string(result->at("value").at("rows").at(0).at(0).as_string());
}

// The tests use this call to prove that a token is accepted: a live session gives the job's
// status, a dead one gives firstCell's HTTP status text.
const char* const kStatusJob = R"({"jsonrpc":"2.0","id":1,"method":"getStatusJob","params":[]})";

// Three exit codes are told apart: 0 for help, 2 for a command line that cannot be accepted (with
// a pointer to --help), and 1 for a well-formed command that fails when run.
TEST(RnfServerCommandLine, ExplainsItselfAndRefusesWrongUse) {
    const auto help = runRnfServer({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    for (const char* topic : {"init", "passwd", "job-status", "operator", "branch", "audit", "--create", "--db",
                              "--listen", "--tls-cert", "--threads", "--body-limit", "--read-timeout",
                              "--demo-password"}) {
        EXPECT_NE(help.out.find(topic), std::string::npos) << topic;
    }
    // The rows cover an unknown option, values out of range or malformed, and arguments missing,
    // surplus or unknown.
    for (const std::vector<std::string>& wrong : std::vector<std::vector<std::string>>{{"--bogus"},
                                                                                       {"--threads", "0"},
                                                                                       {"--listen", "nowhere"},
                                                                                       {"--read-timeout", "-1"},
                                                                                       {"passwd"},
                                                                                       {"job-status", "A", "B"},
                                                                                       {"--db"},
                                                                                       {"operator"},
                                                                                       {"operator", "remove", "A"},
                                                                                       {"operator", "add"},
                                                                                       {"operator", "list", "A"},
                                                                                       {"operator", "branches"},
                                                                                       {"operator", "branches", "A",
                                                                                        "0001", "0002"},
                                                                                       {"branch", "add", "0009"},
                                                                                       {"branch", "add", "0009",
                                                                                        "--name", "Loja"},
                                                                                       {"audit", "--limit", "0"}}) {
        const auto result = runRnfServer(wrong);
        EXPECT_EQ(result.exitCode, 2) << wrong.front();
        EXPECT_NE(result.err.find("--help"), std::string::npos);
    }
    QTemporaryDir dir;
    // The path lies in a new temporary directory, so no init has ever prepared it. Port 0 lets the
    // system choose a free port, which keeps the run from failing over a port in use.
    const auto empty =
        runRnfServer({"--db", "sqlite:" + dir.filePath("empty.db").toStdString(), "--listen", "127.0.0.1:0"});
    EXPECT_EQ(empty.exitCode, 1);
    EXPECT_NE(empty.err.find("rnf-server init"), std::string::npos) << empty.err;
}

TEST(RnfServerCommandLine, InitPasswdAndJobStatusPrepareWhatTheServerServes) {
    QTemporaryDir dir;
    const std::string db = "sqlite:" + dir.filePath("rnf.db").toStdString();
    // No --demo-password is given, so init has to make up a password and print it; the rest of the
    // test depends on reading it from the output.
    const auto init = runRnfServer({"init", "--db", db, "--demo", "--demo-today", "2026-12-18"});
    ASSERT_EQ(init.exitCode, 0) << init.err;
    std::smatch generated;
    // Group 1 takes the unbroken run of non-blank characters between the label and the line's end.
    // The match points into init.out, so init must outlive every use of generated.
    ASSERT_TRUE(std::regex_search(init.out, generated, std::regex(R"(\(mostrada só agora\): (\S+)\n)"))) << init.out;
    EXPECT_EQ(runRnfServer({"init", "--db", db}).exitCode, 0);  // again: nothing to do, nothing lost

    const auto passwd = runRnfServer({"passwd", "DEMO2", "--db", db}, "nova-senha-do-demo2\n");
    EXPECT_EQ(passwd.exitCode, 0) << passwd.err;
    // An empty password is refused with 1, not 2, because the command line itself is correct. The
    // later login with the new password shows that this refusal changed nothing.
    EXPECT_EQ(runRnfServer({"passwd", "DEMO2", "--db", db}, "\n").exitCode, 1);
    const auto job = runRnfServer({"job-status", "FAILED", "--db", db});
    EXPECT_EQ(job.exitCode, 0) << job.err;

    ServerProcess server({"--db", db});
    // DEMO still enters with the generated password, while DEMO2 is refused it and enters with the
    // new one: passwd changes only the operator it names.
    const std::string token = loginToken(server.port(), "DEMO", generated[1]);
    ASSERT_FALSE(token.empty());
    EXPECT_TRUE(loginToken(server.port(), "DEMO2", generated[1]).empty());
    EXPECT_FALSE(loginToken(server.port(), "DEMO2", "nova-senha-do-demo2").empty());
    // FAILED can only come from the job-status command above, since the other tests read SUCCEEDED
    // after a plain demo init.
    EXPECT_EQ(firstCell(server.port(), token, kStatusJob), "FAILED");
}

TEST(RnfServerCommandLine, AServerKilledMidAnswerRestartsWithItsSessions) {
    QTemporaryDir dir;
    const std::string db = "sqlite:" + dir.filePath("rnf.db").toStdString();
    ASSERT_EQ(runRnfServer({"init", "--db", db, "--demo", "--demo-today", "2026-12-18", "--demo-password", "senha-123"})
                  .exitCode,
              0);
    std::string token;
    {
        ServerProcess server({"--db", db});
        token = loginToken(server.port(), "DEMO", "senha-123");
        ASSERT_FALSE(token.empty());
        // A client that stops reading keeps the answer from being taken off the connection, so the
        // kill can fall while the server is still busy with it.
        RawConnection stalled(server.port());
        stalled.stopReading();
        const std::string body =
            R"({"jsonrpc":"2.0","id":1,"method":"getResumoRNF","params":["T","DEMO","2026-10-01","2026-12-18","",""]})";
        stalled.send("POST /rpc/SDX35000.rdmGeracaoRNF HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token +
                     "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
        // The pause gives the server time to start on the request. Nothing confirms how far it
        // got, so the moment of the kill is approximate.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // SIGKILL cannot be caught, so no shutdown code runs and the next server finds the
        // database just as it was left.
        server.kill(SIGKILL);
    }
    ServerProcess again({"--db", db});
    // The token dates from before the kill and there is no new login, so the session must have
    // been read back from the database.
    EXPECT_EQ(firstCell(again.port(), token, kStatusJob), "SUCCEEDED");
}

TEST(RnfServerCluster, ServersOnOnePostgreSqlDatabaseAcceptEachOthersSessions) {
    RNF_FRESH_DATABASE(fresh, Engine::PostgreSql);
    const auto init = runRnfServer(
        {"init", "--db", fresh.url(), "--demo", "--demo-today", "2026-12-18", "--demo-password", "senha-pg-123"});
    ASSERT_EQ(init.exitCode, 0) << init.err;
    ServerProcess first({"--db", fresh.url()});
    ServerProcess second({"--db", fresh.url()});
    const std::string token = loginToken(first.port(), "DEMO", "senha-pg-123");
    ASSERT_FALSE(token.empty());
    // The second server never saw this login, so it can accept the token only through the shared
    // database.
    EXPECT_EQ(firstCell(second.port(), token, kStatusJob), "SUCCEEDED") << second.log();
    const auto logout = httpRequest(second.port(), "POST", "/auth/logout", {}, {{"Authorization", "Bearer " + token}});
    EXPECT_EQ(logout.status, 204);
    // With no result, firstCell returns the status followed by the body, so the first three
    // characters are the status. The first server must notice a logout made at the second.
    EXPECT_EQ(firstCell(first.port(), token, kStatusJob).substr(0, 3), "401");
}

// A SIGKILL while the generation is writing: PostgreSQL holds back the tax rows (another session holds the
// table in SHARE mode), so the server is killed with the day's headers, notes and items written but not committed.
TEST(RnfServerCluster, AServerKilledMidGenerationLeavesNoPartialRnf) {
    RNF_FRESH_DATABASE(fresh, Engine::PostgreSql);
    ASSERT_EQ(runRnfServer({"init", "--db", fresh.url(), "--demo", "--demo-today", "2026-12-18", "--demo-password",
                            "senha-pg-123"})
                  .exitCode,
              0);
    const std::string body =
        R"({"jsonrpc":"2.0","id":1,"method":"setGeraRNFSAP","params":["T","DEMO","2026-12-13","2026-12-13"]})";
    // The probe is a connection of its own, so its counts see only what other sessions have
    // committed.
    const auto probe = fresh.open();
    const auto count = [&](const char* sql) { return probe->integerOf(sql); };
    const char* const dayHeaders = "SELECT COUNT(*) FROM RNFCABECALHO WHERE DTA_RNF = '2026-12-13'";
    ASSERT_EQ(count(dayHeaders), 0);
    // The runs are compared with this starting count, so the check holds whatever number the demo
    // data already has.
    const std::int64_t runs = count("SELECT COUNT(*) FROM RNFGERACAO");
    {
        ServerProcess server({"--db", fresh.url()});
        const std::string token = loginToken(server.port(), "DEMO", "senha-pg-123");
        ASSERT_FALSE(token.empty());
        // The two promises order the threads: locked says the table is held, release lets the
        // holder end its transaction.
        std::promise<void> release;
        std::promise<void> locked;
        std::thread holder([&] {
            const auto db = fresh.open();
            db->write([&](Database& tx) {
                // SHARE mode blocks writers but not readers, so the generation can still read the
                // table and stops only at its first write. The lock lasts until the transaction
                // ends, which is why the wait is inside it.
                tx.execute("LOCK TABLE RNFIMPOSTO IN SHARE MODE");
                locked.set_value();
                release.get_future().wait();
            });
        });
        // The request must not go out before the lock is held, or the generation could pass the
        // tax rows and commit.
        locked.get_future().wait();
        RawConnection generation(server.port());
        generation.send("POST /rpc/SDX35000.rdmGeracaoRNF HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token +
                        "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
        bool waiting = false;
        for (int i = 0; i < 200 && !waiting; ++i) {  // up to 10 s for the server to reach the tax rows
            // A lock not granted is one being waited for, so the holder's own lock does not count.
            // PostgreSQL folds unquoted names, hence the lower case.
            waiting =
                count("SELECT COUNT(*) FROM pg_locks WHERE NOT granted AND relation = 'rnfimposto'::regclass") > 0;
            if (!waiting)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // The kill comes before the release; the other way round, the generation could go on and
        // commit.
        server.kill(SIGKILL);
        release.set_value();
        holder.join();
        // This check waits until after the join: returning earlier would destroy a running
        // std::thread and end the whole test program.
        ASSERT_TRUE(waiting) << server.log();
    }
    // No COMMIT was sent, so PostgreSQL rolls the work back: headers, the run's record and the
    // marks on the sales must vanish together.
    EXPECT_EQ(count(dayHeaders), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM RNFGERACAO"), runs);
    EXPECT_EQ(count("SELECT COUNT(*) FROM VENDA WHERE NUM_SEQ_HEADER IS NOT NULL AND DTVENDA = '2026-12-13'"), 0);

    ServerProcess again({"--db", fresh.url()});
    const std::string token = loginToken(again.port(), "DEMO", "senha-pg-123");
    // The same request is repeated, so anything left by the killed run that stood in its way would
    // show here.
    const auto reply =
        httpRequest(again.port(), "POST", "/rpc/SDX35000.rdmGeracaoRNF", body, {{"Authorization", "Bearer " + token}});
    EXPECT_EQ(reply.status, 200) << reply.body;
    // A JSON-RPC error can also arrive with status 200, so the body must be seen to hold a result.
    EXPECT_NE(reply.body.find("\"result\""), std::string::npos) << reply.body;
    EXPECT_EQ(count(dayHeaders), 4);  // 0001..0004 sold that day
    // Outside branch 0006, each sale of the day must now point to a header.
    EXPECT_EQ(count("SELECT COUNT(*) FROM VENDA WHERE NUM_SEQ_HEADER IS NULL AND DTVENDA = '2026-12-13'"
                    " AND CDFILIAL <> '0006'"),
              0);
    // Tax rows are found through their header's date. Having some proves that the step where the
    // first run was held now completes.
    EXPECT_GT(count("SELECT COUNT(*) FROM RNFIMPOSTO T JOIN RNFCABECALHO H ON H.NUM_SEQ_HEADER = T.NUM_SEQ_HEADER"
                    " WHERE H.DTA_RNF = '2026-12-13'"),
              0);
}

}  // namespace
