// What an administrator does with rnf-server's own commands, on both engines, through the real program:
// operators and branches without SQL, the schema's version against the program's, database URLs and their secrets.

#include "tests/support/serverprocess.h"
#include "tests/server/http/httpclient.h"
#include "tests/server/support/testdb.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <chrono>
#include <regex>
#include <tuple>
#include <unistd.h>

using namespace rnf::server::testing;
using rnf::server::db::Database;
using rnf::server::db::Dialect;
namespace json = boost::json;

namespace {

// Takes the engine as its parameter, so each TEST_P below runs once on SQLite and once on
// PostgreSQL.
class AdminCommands : public ::testing::TestWithParam<Engine> {};

// Returns an empty string for a refused login, so callers can test for refusal without the status.
// The values go into the JSON text unescaped and must not contain quotes or backslashes.
std::string loginToken(unsigned short port, const std::string& op, const std::string& password) {
    const auto reply =
        httpRequest(port, "POST", "/auth/login", R"({"operator":")" + op + R"(","password":")" + password + "\"}");
    // A token is read only from a 200 reply; the body of a refusal need not have one, and at()
    // would throw.
    return reply.status == 200 ? std::string(json::parse(reply.body).at("token").as_string()) : std::string();
}

// The branch codes getFilial hands the operator, or the HTTP status when the call is refused.
std::string branchesServed(unsigned short port, const std::string& token, const std::string& op) {
    // The operator is passed as a parameter besides the token, since the call names whose branches
    // it wants.
    const auto reply = httpRequest(port, "POST", "/rpc/SDX35000.rdmGeracaoRNF",
                                   R"({"jsonrpc":"2.0","id":1,"method":"getFilial","params":[")" + op + "\"]}",
                                   {{"Authorization", "Bearer " + token}});
    if (reply.status != 200)
        return std::to_string(reply.status);
    const auto answer = json::parse(reply.body);
    std::string codes;
    // The code is the second value of each row, at index 1. Codes are joined with commas in the
    // order served, so a comparison also checks that order.
    for (const auto& row : answer.at("result").at("value").at("rows").as_array())
        codes += (codes.empty() ? "" : ",") + std::string(row.at(1).as_string());
    return codes;
}

// Used for messages and tables where only a part is fixed, so that a test does not depend on the
// whole wording.
bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Follows an installation from the empty database to the audit trail. The later steps depend on
// the earlier ones: the refusals need the branches and operators made first, and the final audit
// list must match every successful change in order.
TEST_P(AdminCommands, OperatorsAndBranchesWithoutSql) {
    RNF_FRESH_DATABASE(fresh, GetParam());
    const std::string db = fresh.url();
    // Adds the database to every command, so the calls below read like what an administrator
    // types. The input carries the password line for passwd.
    const auto run = [&](std::vector<std::string> args, const std::string& input = {}) {
        args.insert(args.end(), {"--db", db});
        return runRnfServer(args, input);
    };
    ASSERT_EQ(run({"init"}).exitCode, 0);
    ASSERT_EQ(run({"branch", "add", "0001", "--name", "Loja Um", "--unit", "101"}).exitCode, 0);
    ASSERT_EQ(run({"branch", "add", "0002", "--name", "Loja Dois", "--unit", "102", "--sap-company", "1000",
                   "--sap-unit", "U002"})
                  .exitCode,
              0);
    // Without --create an unknown operator is refused, so a mistyped code cannot create an account
    // by accident. The message names the option, and the list that follows shows that nothing was
    // added.
    const auto unknownPasswd = run({"passwd", "OP1"}, "senha-op1\n");
    EXPECT_EQ(unknownPasswd.exitCode, 1);
    EXPECT_TRUE(contains(unknownPasswd.err, "operador desconhecido: OP1")) << unknownPasswd.err;
    EXPECT_TRUE(contains(unknownPasswd.err, "--create")) << unknownPasswd.err;
    EXPECT_FALSE(contains(run({"operator", "list"}).out, "OP1"));
    ASSERT_EQ(run({"passwd", "--create", "--name", "Operadora Um", "OP1"}, "senha-op1\n").exitCode, 0);
    // Created without a password, which the operator list shows as "não" where OP1 has "sim".
    ASSERT_EQ(run({"operator", "add", "OP2", "--name", "Operador Dois"}).exitCode, 0);
    ASSERT_EQ(run({"operator", "branches", "OP1", "0001,0002"}).exitCode, 0);

    // Each refusal: exit 1, the reason, nothing changed.
    const struct {
        // The rows sit just past a limit where there is one: 31 characters for a name of at most
        // 30, or five digits for a branch code. "T" is refused as a code since it is the value the
        // client sends for all branches. For "0001,0009,0008" the message names only the unknown
        // ones, sorted: 0008,0009.
        std::vector<std::string> args;
        const char* reason;
    } refusals[] = {
        {{"branch", "add", "0001", "--name", "Outra", "--unit", "109"}, "a filial 0001 já existe"},
        {{"branch", "add", "0003", "--name", "Outra", "--unit", "101"}, "a unidade 101 já é da filial 0001"},
        {{"branch", "add", "T", "--name", "Todas", "--unit", "109"}, "código de filial inválido"},
        {{"branch", "add", "00003", "--name", "Outra", "--unit", "109"}, "código de filial inválido"},
        {{"branch", "add", "0003", "--name", std::string(31, 'x'), "--unit", "109"}, "de 1 a 30 caracteres"},
        {{"branch", "add", "0003", "--name", "Outra", "--unit", "10a"}, "de 1 a 18 dígitos"},
        {{"operator", "add", "OP2"}, "o operador OP2 já existe"},
        {{"operator", "add", "O P"}, "código de operador inválido"},
        {{"operator", "branches", "OP1", "0001,0009,0008"}, "filiais desconhecidas: 0008,0009"},
        {{"operator", "branches", "NOPE", "0001"}, "operador desconhecido: NOPE"},
        {{"operator", "disable", "NOPE"}, "operador desconhecido: NOPE"},
        {{"operator", "branches", "NOPE"}, "operador desconhecido: NOPE"},
    };
    for (const auto& refusal : refusals) {
        const auto result = run(refusal.args);
        // Every row has at least three words, and the third, the code concerned, labels a failure.
        EXPECT_EQ(result.exitCode, 1) << refusal.args[2];
        EXPECT_TRUE(contains(result.err, refusal.reason)) << result.err;
    }
    // The list set before the refusals is unchanged, although one refused command named the valid
    // 0001 beside unknown codes. Such a command is refused whole and not applied in part.
    EXPECT_EQ(run({"operator", "branches", "OP1"}).out, "filiais de OP1: 0001,0002\n");
    const auto branchList = run({"branch", "list"}).out;
    EXPECT_TRUE(contains(branchList, "0002    Loja Dois  102      1000         U002         1")) << branchList;
    // Covers the refused branches 0003 and also 00003, whose code contains the same text.
    EXPECT_FALSE(contains(branchList, "0003"));
    const auto operatorList = run({"operator", "list"}).out;
    EXPECT_TRUE(contains(operatorList, "OP1       Operadora Um   ativo     sim    0001,0002")) << operatorList;
    EXPECT_TRUE(contains(operatorList, "OP2       Operador Dois  ativo     não    nenhuma")) << operatorList;

    {
        // The server runs during the next commands, which change the same database from other
        // processes. That is what shows the changes reaching it without a restart.
        ServerProcess server({"--db", db});
        const std::string token = loginToken(server.port(), "OP1", "senha-op1");
        ASSERT_FALSE(token.empty()) << server.log();
        EXPECT_EQ(branchesServed(server.port(), token, "OP1"), "0001,0002");
        // The token was valid a moment ago. Disabling the operator must end the open session at
        // its next call and not only prevent new logins.
        ASSERT_EQ(run({"operator", "disable", "OP1"}).exitCode, 0);
        EXPECT_EQ(branchesServed(server.port(), token, "OP1"), "401");  // its session ended
        EXPECT_TRUE(loginToken(server.port(), "OP1", "senha-op1").empty());
        // OP1 is already disabled, so OP2 is the last active operator even though it has no
        // password. The refusal keeps at least one operator active.
        const auto last = run({"operator", "disable", "OP2"});
        EXPECT_EQ(last.exitCode, 1);
        EXPECT_TRUE(contains(last.err, "o operador OP2 é o último ativo")) << last.err;
        EXPECT_TRUE(contains(run({"operator", "list"}).out, "OP1       Operadora Um   desativado"));
        ASSERT_EQ(run({"operator", "enable", "OP1"}).exitCode, 0);
        // The old password works again, so disabling an operator keeps the password.
        EXPECT_FALSE(loginToken(server.port(), "OP1", "senha-op1").empty());
    }

    // One line per change made, none for the refusals, with the system user who ran the command.
    const auto audit = run({"audit"});
    ASSERT_EQ(audit.exitCode, 0) << audit.err;
    // Taken from the effective user of the test, which the commands started from it run under as
    // well.
    const std::string user = getpwuid(geteuid())->pw_name;
    // The refused commands, among them the first passwd and the disabling of OP2, are left out.
    // The entry for the branches also records the former value, here "nenhuma".
    const std::vector<std::string> changes = {"branch add 0001 Loja Um, unidade 101",
                                              "branch add 0002 Loja Dois, unidade 102",
                                              "passwd OP1 operador criado com senha (Operadora Um)",
                                              "operator add OP2 Operador Dois",
                                              "operator branches OP1 filiais: 0001,0002 (antes: nenhuma)",
                                              "operator disable OP1 desativado",
                                              "operator enable OP1 ativado"};
    std::vector<std::string> lines;
    // Squeezes the padding of the columns into single spaces, so the expected lines do not depend
    // on column widths.
    const std::string text = std::regex_replace(audit.out, std::regex(" +"), " ");
    // Splits a line into the time, the user and the rest. Text without a leading time, such as a
    // heading, does not match and is skipped.
    const std::regex line(R"((\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d) (\S+) (.*)\n)");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator(); ++it) {
        EXPECT_EQ((*it)[2], user);
        lines.push_back((*it)[3]);
    }
    // Comparing whole lists catches a missing, an extra and a misplaced entry alike.
    EXPECT_EQ(lines, changes) << audit.out;
}

// An older schema is one a previous program made: without what the newest migrations (7 and 9) add. Migration 9
// creates a table on SQLite and rewrites triggers that it drops first on PostgreSQL.
void makeOlder(Database& db) {
    // Removing the two version rows makes init see the migrations as still to do, and removing
    // what they created lets them run again without meeting their own results.
    db.execute("DELETE FROM SCHEMA_VERSAO WHERE NRVERSAO IN (7, 9)");
    db.execute("DROP TABLE AUDITORIA");
    db.execute("ALTER TABLE OPERADOR DROP COLUMN FLATIVO");
    if (db.dialect() == Dialect::Sqlite)
        db.execute("DROP TABLE RNFVERSAO_ADIADA");
}

// Moves one database through an older, the current and a newer schema. A start is refused on both
// sides of the known version, but only the older schema can be repaired with init.
TEST_P(AdminCommands, TheServerServesOnlyTheSchemaItKnows) {
    RNF_FRESH_DATABASE(fresh, GetParam());
    const std::string db = fresh.url();
    ASSERT_EQ(runRnfServer({"init", "--db", db, "--demo", "--demo-password", "senha-123"}).exitCode, 0);
    // The connection is a temporary that lasts until the call returns, so it is closed before the
    // server program opens the database.
    makeOlder(*fresh.open());
    // Port 0 asks the system for any free port, so the test cannot collide with another server if
    // the start were to succeed.
    const auto older = runRnfServer({"--db", db, "--listen", "127.0.0.1:0"});
    EXPECT_EQ(older.exitCode, 1);
    EXPECT_TRUE(contains(older.err, "mais antiga que a deste rnf-server (9)")) << older.err;
    EXPECT_TRUE(contains(older.err, "rode rnf-server init")) << older.err;
    // The administrator's commands refuse an older schema as well, not only the server.
    EXPECT_EQ(runRnfServer({"operator", "list", "--db", db}).exitCode, 1);
    const auto upgrade = runRnfServer({"init", "--db", db});
    EXPECT_EQ(upgrade.exitCode, 0);
    EXPECT_TRUE(contains(upgrade.out, "na versão 9")) << upgrade.out;

    ServerProcess server({"--db", db});
    // The demo operator was created before the schema was set back, so this login shows that the
    // upgrade keeps existing data.
    const std::string token = loginToken(server.port(), "DEMO", "senha-123");
    EXPECT_FALSE(token.empty());
    EXPECT_EQ(httpRequest(server.port(), "GET", "/health").status, 200);
    // A newer program's init while this server runs.
    fresh.open()->execute("INSERT INTO SCHEMA_VERSAO (NRVERSAO, DSMIGRACAO, NRAPLICADA) VALUES (99, 'nova', 0)");
    // The server was healthy a moment ago and is still running, so the version must be read again
    // after the start for it to answer 503 now.
    const auto health = httpRequest(server.port(), "GET", "/health");
    EXPECT_EQ(health.status, 503);
    EXPECT_TRUE(contains(health.body,
                         "O esquema do banco deste servidor está na versão 99, mais nova que a deste rnf-server (9)"))
        << health.body;

    const auto newer = runRnfServer({"--db", db, "--listen", "127.0.0.1:0"});
    EXPECT_EQ(newer.exitCode, 1);
    EXPECT_TRUE(contains(newer.err, "na versão 99, mais nova que a deste rnf-server (9)")) << newer.err;
    // init upgrades an older schema but never touches a newer one, which this program could not
    // know how to change.
    const auto init = runRnfServer({"init", "--db", db});
    EXPECT_EQ(init.exitCode, 1);
    EXPECT_TRUE(contains(init.err, "init recusado, nada foi alterado")) << init.err;
    EXPECT_TRUE(contains(init.err, "versão 99")) << init.err;
    // Exactly one row for version 7: the upgrade put it back once, and the refused init neither
    // removed nor repeated it.
    EXPECT_EQ(fresh.open()->integerOf("SELECT COUNT(*) FROM SCHEMA_VERSAO WHERE NRVERSAO = 7"), 1);
}

// Uses the engine's name in place of a number, so a failing test tells at once which database it
// ran on.
INSTANTIATE_TEST_SUITE_P(Engines, AdminCommands, ::testing::Values(Engine::Sqlite, Engine::PostgreSql),
                         [](const auto& info) { return engineName(info.param); });

// Lists the full command line of every process, as any user of the machine could see it. An empty
// text would come back if ps did not finish within ten seconds.
std::string processList() {
    QProcess ps;
    ps.start("ps", {"-eo", "args"});
    ps.waitForFinished(10000);
    return ps.readAllStandardOutput().toStdString();
}

// A URL with a password is refused before anything is opened, and no message shows the password; the
// libpq parameters written in a URL are the ones the connection uses.
TEST(DatabaseUrls, SecretsStayOutOfMessagesAndParametersAreHonoured) {
    RNF_FRESH_DATABASE(fresh, Engine::PostgreSql);
    const std::string secret = "S3gr3d0-pg";
    const std::string url = fresh.url();
    // Keeps everything after the "@" of the test database's URL and puts a user with a password in
    // front, so the address is real and only the password is a reason to refuse it.
    const std::string withUser = "postgresql://rnf:" + secret + "@" + url.substr(url.find('@') + 1);
    const struct {
        std::string db;
        // Whether the refusal must point to the files where a password belongs. That is expected
        // for well-formed URLs with a secret; the last three are broken URLs or another form of
        // connection string, where hiding the secret is all that is asked.
        bool namesTheFiles;
    } urls[] = {
        {withUser, true},
        {url + "?password=" + secret, true},
        {url + "?pass%77ord=" + secret, true},
        {url + "?sslpassword=" + secret, true},
        {"postgresql://rnf:" + secret + "@[::1/postgres", false},
        {"postgresql://rnf:" + secret + "@127.0.0.1/postgres?bogus=1", false},
        {"host=127.0.0.1 password=" + secret, false},
    };
    for (const auto& bad : urls) {
        // Each URL is given once as an argument and once through the environment, since both ways
        // lead into the same messages.
        for (const bool fromEnvironment : {false, true}) {
            if (fromEnvironment)
                ::setenv("RNF_SERVER_DB", bad.db.c_str(), 1);
            const auto result = fromEnvironment ? runRnfServer({"init"}) : runRnfServer({"init", "--db", bad.db});
            ::unsetenv("RNF_SERVER_DB");
            EXPECT_EQ(result.exitCode, 1) << bad.db;
            // Checks both output streams, because a parser's error could repeat the text it failed
            // on. For "pass%77ord" the name must be decoded before it is compared, as %77 stands
            // for "w".
            EXPECT_FALSE(contains(result.err + result.out, secret)) << result.err;
            // Both file names must appear together, or the expectation counts as not met; for the
            // rows marked false at least one must be absent.
            EXPECT_EQ(contains(result.err, ".pgpass") && contains(result.err, "pg_service.conf"), bad.namesTheFiles)
                << result.err;
        }
    }

    // A failure about SSL proves that sslmode was passed on, as the same URL with "disable"
    // succeeds in the next step.
    const auto ssl = runRnfServer({"init", "--db", url + "?sslmode=require"});
    EXPECT_EQ(ssl.exitCode, 1);
    EXPECT_TRUE(contains(ssl.err, "SSL")) << ssl.err;  // the test cluster speaks no TLS
    ASSERT_EQ(runRnfServer({"init", "--db", url + "?sslmode=disable&application_name=rnf%20teste"}).exitCode, 0);

    // The documented road: the password in a file of the service user's, the URL naming only where to go.
    QTemporaryDir dir;
    const QString passfile = dir.filePath("pgpass");
    {
        // The block closes the file before the server starts, so its contents are on disk when
        // libpq reads them.
        QFile file(passfile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The fields are host, port, database, user and password; the stars match any server,
        // leaving the user "rnf" as the only condition.
        file.write(QByteArray::fromStdString("*:*:*:rnf:" + secret + "\n"));
        // libpq ignores a password file that group or others can read, so the file is limited to
        // its owner.
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    }
    ServerProcess server(
        {"--db", url + "?application_name=rnf%27s%20%5C%20teste%5C&passfile=" + passfile.toStdString()});
    EXPECT_EQ(httpRequest(server.port(), "GET", "/health").status, 200);
    // A quote and a backslash in a parameter reach libpq as written.
    EXPECT_GT(fresh.open()->integerOf("SELECT COUNT(*) FROM pg_stat_activity WHERE application_name = 'rnf''s \\ teste\\'"
                                      " AND datname = current_database()"),
              0);
    // Checked while the server is still running, so its own command line is part of the list.
    EXPECT_FALSE(contains(processList(), secret));
    EXPECT_FALSE(contains(server.log(), secret));
}

// A database that takes the connection and never answers: the wait ends at connect_timeout, 10 s unless the URL
// gives another.
TEST(DatabaseUrls, AConnectionThatNeverAnswersEndsAtItsTimeout) {
    // Plays a database that accepts connections but never speaks. The port is left at 0 for bind,
    // so the system chooses a free one and getsockname reads it back for the URL.
    const int silent = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(silent, 8), 0);  // the kernel completes the handshake; nobody reads
    socklen_t length = sizeof address;
    ::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length);
    const std::string url = "postgresql://rnf@127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/rnf";
    // Wide bounds for a busy machine: one second must end within 5, and the default of 10 must
    // take at least 8, which shows that it is a real wait, and at most 30.
    for (const auto& [query, least, most] : {std::tuple{"?connect_timeout=1", 0, 5}, std::tuple{"", 8, 30}}) {
        const auto started = std::chrono::steady_clock::now();
        const auto result = runRnfServer({"init", "--db", url + query}, {}, 60000);
        // The steady clock is not affected by changes of the system time. The cast drops
        // fractions, so 9.9 seconds count as 9, which the lower bound of 8 allows for.
        const auto seconds =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count();
        EXPECT_EQ(result.exitCode, 1) << query;
        EXPECT_TRUE(contains(result.err, "timeout")) << result.err;
        EXPECT_GE(seconds, least) << query;
        EXPECT_LE(seconds, most) << query;
    }
    ::close(silent);
}

// The demo loaded by the database's owner, as a site would run it, without a superuser's rights.
TEST(DatabaseUrls, TheDemoOnPostgreSqlAnalyzesOnlyItsOwnTables) {
    RNF_FRESH_DATABASE(fresh, Engine::PostgreSql);
    // Roles belong to the whole PostgreSQL cluster and not to one database, so the process id
    // keeps parallel runs from creating the same name.
    const std::string role = "dono_" + std::to_string(::getpid());
    {
        const auto admin = fresh.open();
        admin->execute("CREATE ROLE " + role + " LOGIN");
        // The database name is what follows the last "/" of the URL, which works because this URL
        // carries no parameters.
        admin->execute("ALTER DATABASE " + fresh.url().substr(fresh.url().rfind('/') + 1) + " OWNER TO " + role);
        // Owning a database does not include owning its public schema, so the schema is handed
        // over as well for the role to create tables in it.
        admin->execute("ALTER SCHEMA public OWNER TO " + role);
    }
    const std::string url = fresh.url();
    // Replaces the user in front of the "@" and keeps the rest, so init connects to the same
    // database as the new owner.
    const std::string asOwner = "postgresql://" + role + url.substr(url.find('@'));
    const auto init = runRnfServer({"init", "--db", asOwner, "--demo", "--demo-password", "senha-123"});
    EXPECT_EQ(init.exitCode, 0) << init.err;
    // PostgreSQL only warns when ANALYZE meets a table the role may not analyze, and the command
    // still succeeds. The exit code alone would therefore hide an ANALYZE of the whole database;
    // the empty error output shows there was none.
    EXPECT_EQ(init.err, "");
}

}  // namespace
