// What an operations team sees of rnf-server: its configuration file beneath the environment and the command
// line, the request log (ids, client addresses, start and stop lines, no secrets, probes left out), --version,
// and /metrics read back by the Prometheus client library's own parser.

#include "tests/support/serverprocess.h"
#include "tests/server/http/httpclient.h"

#include <QProcess>
#include <QTemporaryDir>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <regex>

using namespace rnf::server::testing;
namespace json = boost::json;

namespace {

// Most of the checking here is done from outside: the fixture runs the real program with init to
// fill a SQLite demo database in a temporary directory, and the tests then run it again to its end
// or start it as a server. Runs to the end are judged by exit code and printed text, servers by
// their HTTP replies and their log. The fixture's helpers take the port as an argument, so one
// test can talk to several servers in turn. The metrics test makes a known number of requests
// first and then compares the scraped counters with them.
const std::string kPassword = "senha-operacional-77";

class Operations : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so the tests may take db as an
    // initialised demo database. The demo's day is given explicitly rather than left to the clock.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        db = "sqlite:" + path("rnf.db");
        const auto init = runRnfServer(
            {"init", "--db", db, "--demo", "--demo-today", "2026-12-18", "--demo-password", kPassword});
        ASSERT_EQ(init.exitCode, 0) << init.err;
    }
    std::string path(const std::string& name) const { return dir.filePath(QString::fromStdString(name)).toStdString(); }
    // The path is the same on each call, so a new text replaces the one before. The stream is a
    // temporary that is flushed and closed at the end of its statement, so the file is complete
    // when its path is returned.
    std::string writeConfig(const std::string& text) const {
        const std::string file = path("rnf-server.conf");
        std::ofstream(file) << text;
        return file;
    }
    // Gives the session token, or an empty string for any status but 200, which is how the tests
    // tell a refused login. The password is pasted into the JSON as it is, so it must hold no
    // quote or backslash.
    std::string login(unsigned short port, const std::string& password = kPassword) const {
        const auto reply =
            httpRequest(port, "POST", "/auth/login", R"({"operator":"DEMO","password":")" + password + "\"}");
        return reply.status == 200 ? std::string(json::parse(reply.body).at("token").as_string()) : std::string();
    }
    // The method goes between quotes unescaped and params is pasted as JSON text, so a caller that
    // wants a quote in the method name must escape it for JSON itself.
    static HttpReply rpc(unsigned short port, const std::string& token, const std::string& method,
                         const std::string& params) {
        return httpRequest(port, "POST", "/rpc/SDX35000.rdmGeracaoRNF",
                           R"({"jsonrpc":"2.0","id":1,"method":")" + method + R"(","params":)" + params + "}",
                           {{"Authorization", "Bearer " + token}});
    }

    // Removes the directory and the database in it when the fixture is destroyed, which is after
    // the test body and therefore after the servers the body holds have gone.
    QTemporaryDir dir;
    std::string db;
};

// The program's run with RNF_SERVER_DB set (or not) for it alone.
CommandResult withDbVariable(const char* value, const std::vector<std::string>& args) {
    const char* before = std::getenv("RNF_SERVER_DB");
    // The pointer from getenv may go stale once the variable is changed, so its text is copied
    // first. From then on the pointer only tells a variable that was unset from one that was set
    // but empty.
    const std::string saved = before ? before : "";
    value ? ::setenv("RNF_SERVER_DB", value, 1) : ::unsetenv("RNF_SERVER_DB");
    auto result = runRnfServer(args);
    // The variable was changed in the test process itself, so it is put back for the tests that
    // follow.
    before ? ::setenv("RNF_SERVER_DB", saved.c_str(), 1) : ::unsetenv("RNF_SERVER_DB");
    return result;
}

// The database named in init's output shows which source won: the file, the variable and the
// command line each name a different one, so a wrong order of precedence cannot go unseen.
TEST_F(Operations, TheConfigurationFileLiesBeneathTheEnvironmentAndTheCommandLine) {
    const std::string other = "sqlite:" + path("outro.db");
    const std::string third = "sqlite:" + path("terceiro.db");
    // The text also exercises the file's syntax: a comment line, an empty line, spaces around a
    // key and its value, and a pair with no spaces. The spaces after db's value must be dropped,
    // or the path in init's message would not match.
    const std::string config = writeConfig("# the server's own settings\n\n  db = " + db + "  \nthreads=3\n");
    struct Case {
        const char* name;
        // Null unsets RNF_SERVER_DB for the run, so that a value in the environment of whoever
        // runs the tests cannot win over the file.
        const char* variable;
        std::vector<std::string> args;
        std::string used;
    };
    const std::vector<Case> cases = {
        {"the file alone", nullptr, {"init", "--config", config}, db},
        {"the environment over the file", other.c_str(), {"init", "--config", config}, other},
        {"the command line over both", other.c_str(), {"init", "--config=" + config, "--db", third}, third},
        {"no file: the default", nullptr, {"init", "--db", third}, third},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = withDbVariable(c.variable, c.args);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_NE(result.out.find("esquema de " + c.used + " na versão"), std::string::npos) << result.out;
    }
    struct Wrong {
        std::string text;
        std::string message;
    };
    // This is the path writeConfig writes to, spelt out here because the expected messages begin
    // with it and the number of the offending line.
    const std::string file = path("rnf-server.conf");
    // The bogus key stands on the second line, after a good db line, so its message must say :2:,
    // while the one-line texts must say :1:. The last text shows that config, valid on the command
    // line, is not a key a file may hold.
    for (const Wrong& wrong : std::vector<Wrong>{
             {"db = " + db + "\nbogus = 1\n", file + ":2: opção desconhecida: bogus"},
             {"threads = 0\n", file + ":1: --threads espera um número inteiro de 1 a 256; recebeu \"0\""},
             {"listen\n", file + ":1: listen precisa de um valor"},
             {"log-health = talvez\n", file + ":1: log-health espera yes ou no; recebeu \"talvez\""},
             {"config = /etc/passwd\n", file + ":1: opção desconhecida: config"},
         }) {
        SCOPED_TRACE(wrong.text);
        // A bad setting must end the run with exit code 2 and a message on stderr that points to
        // --help.
        const auto result = runRnfServer({"init", "--config", writeConfig(wrong.text)});
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_NE(result.err.find("rnf-server: " + wrong.message + " (veja rnf-server --help)"), std::string::npos)
            << result.err;
    }
    // A file that cannot be read is refused with the same exit code instead of being passed over,
    // and its message names the path alone.
    const auto missing = runRnfServer({"init", "--config", path("nenhum.conf")});
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_NE(missing.err.find("não foi possível ler o arquivo de configuração " + path("nenhum.conf")),
              std::string::npos);
}

TEST_F(Operations, TheRequestLogNamesEachRequestAndItsClientAndNoSecret) {
    // The file trusts another proxy and logs the probes; the command line names the proxy in front (this test).
    const std::string config = writeConfig("db = " + db + "\ntrusted-proxy = 10.9.9.9\nlog-health = no\n");
    // Held by pointer so that servers with other arguments can take its place further down.
    auto server = std::make_unique<ServerProcess>(
        std::vector<std::string>{"--config", config, "--trusted-proxy", "127.0.0.1"});
    const std::string token = login(server->port());
    ASSERT_FALSE(token.empty());
    EXPECT_TRUE(login(server->port(), "senha-errada-do-teste").empty());
    const auto reply = httpRequest(server->port(), "POST", "/rpc/SDX35000.rdmGeracaoRNF",
                                   R"({"jsonrpc":"2.0","id":1,"method":"getStatusJob","params":[]})",
                                   {{"Authorization", "Bearer " + token}, {"X-Forwarded-For", "198.51.100.1, 203.0.113.7"}});
    EXPECT_EQ(reply.status, 200);
    // The id the client receives is looked for in the log below, which ties a reply to its line.
    const std::string id = reply.header("x-request-id");
    EXPECT_FALSE(id.empty());
    EXPECT_EQ(httpRequest(server->port(), "GET", "/health").status, 200);
    // An unknown path must get an id too.
    EXPECT_EQ(httpRequest(server->port(), "GET", "/nada").header("x-request-id").empty(), false);
    // The log is read after the signal because the stop line is written only on the way out.
    server->kill(SIGTERM);
    const std::string log = server->log();

    EXPECT_TRUE(std::regex_search(log, std::regex("Z rnf-server " RNF_VERSION " iniciado: escutando em 127\\.0\\.0\\.1:" +
                                                  std::to_string(server->port()) + ", banco " + db +
                                                  ", configuração " + config + "\n")))
        << log;
    EXPECT_NE(log.find("Z rnf-server " RNF_VERSION " encerrado\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" id=" + id + " client=203.0.113.7 proxy=127.0.0.1 POST /rpc/SDX35000.rdmGeracaoRNF "
                       "operator=DEMO call=getStatusJob "),
              std::string::npos)
        << log;
    // A refused login still records the operator it named. It has no RPC method, hence call=-, and
    // without a forwarded header there is no proxy= field between the client and the request.
    EXPECT_TRUE(std::regex_search(log, std::regex(" id=[0-9a-f]{8}-[0-9]+ client=127\\.0\\.0\\.1 POST /auth/login "
                                                  "operator=DEMO call=- rows=0 status=401 ")))
        << log;
    EXPECT_NE(log.find(" client=127.0.0.1 GET /nada "), std::string::npos);
    EXPECT_EQ(log.find("/health"), std::string::npos) << "probes are not logged unless asked for";
    // A mistyped password is often close to the real one, so the refused password must stay out of
    // the log just as the accepted one and the token must.
    for (const std::string& secret : {kPassword, std::string("senha-errada-do-teste"), token})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;

    // --log-health on the command line over the file's "no", or the bare name in a file, logs them.
    for (const auto& args : {std::vector<std::string>{"--config", config, "--log-health"},
                             std::vector<std::string>{"--config", writeConfig("db = " + db + "\nlog-health\n")}}) {
        server = std::make_unique<ServerProcess>(args);
        EXPECT_EQ(httpRequest(server->port(), "GET", "/health").status, 200);
        // The server is still running and its line may come after the reply, so the test waits up
        // to five seconds for it instead of reading the log at once.
        EXPECT_TRUE(server->waitForLog(" GET /health ", 5000)) << server->log();
    }
}

TEST_F(Operations, VersionAnswersWithoutADatabase) {
    // The address names port 1, where no database is expected to listen, so a run that tried to
    // connect first would not end with code 0.
    const auto version = runRnfServer({"--version", "--db", "postgresql://ninguem@127.0.0.1:1/nada"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, "rnf-server " RNF_VERSION "\n");
}

// The samples of a Prometheus text exposition as Debian's Prometheus client library (python3-prometheus-client) reads them: {"name{k=v,...}": value}.
std::map<std::string, double> parsedMetrics(const std::string& text) {
    QProcess python;
    // The labels are sorted by name, so a key does not depend on their order in the text: le comes
    // before route. A sample without labels still gets its braces, as in rnf_database_up{}.
    python.start("/usr/bin/python3", {"-c", R"(import json, sys
from prometheus_client.parser import text_string_to_metric_families
samples = {}
for family in text_string_to_metric_families(sys.stdin.read()):
    for s in family.samples:
        samples[s.name + "{" + ",".join(k + "=" + v for k, v in sorted(s.labels.items())) + "}"] = s.value
print(json.dumps(samples))
)"});
    python.write(QByteArray::fromStdString(text));
    // The script reads its input to the end, so without this it would wait for more and the thirty
    // seconds below would run out.
    python.closeWriteChannel();
    EXPECT_TRUE(python.waitForFinished(30000));
    EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    std::map<std::string, double> samples;
    json::error_code ec;
    // Parsing with an error code keeps a failed script, which prints nothing, from throwing: the
    // text is reported and the map comes back empty.
    const auto parsed = json::parse(python.readAllStandardOutput().toStdString(), ec);
    EXPECT_FALSE(ec) << "the parser refused the exposition:\n" << text;
    if (!ec)
        for (const auto& [name, value] : parsed.as_object())
            samples[std::string(name)] = value.to_number<double>();
    return samples;
}

TEST_F(Operations, MetricsAreServedOnTheirOwnAddressInThePrometheusFormat) {
    // Port 0 lets the system choose a free port, so the real one has to be read from the start
    // output.
    ServerProcess server({"--db", db, "--metrics-listen", "127.0.0.1:0"});
    // Its matches point into the string returned by startOutput(), which must therefore outlive
    // the reading of match[1].
    std::smatch match;
    ASSERT_TRUE(std::regex_search(server.startOutput(), match, std::regex("métricas em 127\\.0\\.0\\.1:([0-9]+)\n")))
        << server.startOutput();
    const auto metricsPort = static_cast<unsigned short>(std::stoi(match[1]));
    const std::string token = login(server.port());
    EXPECT_TRUE(login(server.port(), "errada").empty());
    EXPECT_TRUE(login(server.port(), "errada de novo").empty());
    EXPECT_EQ(rpc(server.port(), token, "getStatusJob", "[]").status, 200);
    EXPECT_EQ(rpc(server.port(), token, "getFilial", R"(["DEMO2"])").status, 200);  // refused: not the session's
    // The name reaches the server as um"método{inventado}, with characters that matter in the
    // metrics format. It must be counted as method=other, so that names made up by clients add no
    // series.
    EXPECT_EQ(rpc(server.port(), token, "um\\\"método{inventado}", "[]").status, 200);
    EXPECT_EQ(httpRequest(server.port(), "GET", "/inventado{x}").status, 404);
    EXPECT_EQ(httpRequest(server.port(), "GET", "/metrics").status, 404);  // not on the service's address
    // This 404 is on the metrics address and is not counted: route=other stays at 2, from the two
    // unknown paths asked of the service.
    EXPECT_EQ(httpRequest(metricsPort, "GET", "/health").status, 404);

    // It stays open to the end of the test, which makes the connection gauge 1, and its request is
    // the one counted under /health. Reading the reply first makes sure the request was answered
    // before the scrape.
    RawConnection open(server.port());  // one connection to the service while the scrape runs
    ASSERT_TRUE(open.send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n") && open.readReply());
    const auto reply = httpRequest(metricsPort, "GET", "/metrics");
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.header("content-type"), "text/plain; version=0.0.4; charset=utf-8");
    // Not const, because operator[] is used for the lookups: a sample that is missing reads as 0
    // and fails against a value above zero.
    auto samples = parsedMetrics(reply.body);
    // The counts follow from the calls above. One good login and two refused give 1, 2 and a
    // duration count of 3; the three RPC calls share HTTP status 200 and are told apart only by
    // outcome.
    const std::map<std::string, double> expected = {
        {"rnf_build_info{version=" RNF_VERSION "}", 1},
        {"rnf_logins_refused_total{}", 2},
        {"rnf_http_requests_total{route=/auth/login,status=200}", 1},
        {"rnf_http_requests_total{route=/auth/login,status=401}", 2},
        {"rnf_http_requests_total{route=/rpc/SDX35000.rdmGeracaoRNF,status=200}", 3},
        {"rnf_http_requests_total{route=other,status=404}", 2},
        {"rnf_http_requests_total{route=/health,status=200}", 1},
        {"rnf_rpc_calls_total{method=getStatusJob,outcome=ok}", 1},
        {"rnf_rpc_calls_total{method=getFilial,outcome=-32003}", 1},
        {"rnf_rpc_calls_total{method=other,outcome=-32601}", 1},
        {"rnf_http_request_duration_seconds_count{route=/auth/login}", 3},
        {"rnf_http_request_duration_seconds_bucket{le=+Inf,route=/auth/login}", 3},
        {"rnf_database_up{}", 1},
        // the demo's branches, each with the data version its load gave it
        {"rnf_data_version{branch=0001}", samples["rnf_data_version{branch=0001}"]},
    };
    for (const auto& [name, value] : expected)
        EXPECT_EQ(samples[name], value) << name;
    // A version counted in seconds would be near 1.8e9 and fail, as would a missing sample.
    EXPECT_GT(samples["rnf_data_version{branch=0006}"], 1e12) << "milliseconds since 1970";
    EXPECT_EQ(samples["rnf_http_connections{}"], 1);
    EXPECT_GE(samples["rnf_db_pool_connections{}"], 1);
    // Histogram buckets are cumulative, so the one up to 0.005 seconds can never hold more than
    // the one up to 120.
    EXPECT_LE(samples["rnf_http_request_duration_seconds_bucket{le=0.005,route=/auth/login}"],
              samples["rnf_http_request_duration_seconds_bucket{le=120,route=/auth/login}"]);
    EXPECT_EQ(server.log().find("/metrics"), std::string::npos) << "scrapes are not logged unless asked for";
}

}  // namespace
