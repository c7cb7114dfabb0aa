// The wire protocol through a real rnf-server process on a demo database, SQLite and PostgreSQL.

#include "tests/support/serverprocess.h"
#include "tests/server/http/httpclient.h"
#include "tests/server/support/testdb.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <memory>
#include <regex>

using namespace rnf::server::testing;
namespace json = boost::json;

namespace {

// The tests run for each engine against one server process, which is started on first need and
// then shared. SetUp takes the engine's entry from a static map, makes the database, the process
// and the session token where they are missing, and points the static server and token at them.
// The helpers rely on these two, so they work only once SetUp has set them. Since the session is
// shared too, a test that ends one must log in for itself. Replies are compared as parsed JSON
// where the meaning counts and byte by byte where the format does.
const std::string kDemoPassword = "senha-de-teste-42";
const std::string kRpcPath = "/rpc/SDX35000.rdmGeracaoRNF";

// One demo server per engine, started by the first test that needs it and kept for the others.
struct DemoServer {
    // Declared before the process because members are destroyed in reverse order: the server is
    // gone before the database it uses.
    std::unique_ptr<FreshDatabase> database;
    std::unique_ptr<ServerProcess> process;
    std::string token;
};

class ProtocolTest : public ::testing::TestWithParam<Engine> {
protected:
    void SetUp() override {
        // The first test of an engine finds an empty entry here, later ones the entry already
        // filled.
        auto& demo = servers[GetParam()];
        // The database object is kept even if its engine turns out to be unavailable, so the
        // attempt is made once and not again for each test.
        if (!demo.database) {
            demo.database = std::make_unique<FreshDatabase>(GetParam());
            if (!demo.database->available())
                RNF_ENGINE_UNAVAILABLE(demo.database->skipReason());
            const auto init = runRnfServer({"init", "--db", demo.database->url(), "--demo", "--demo-today",
                                            "2026-12-18", "--demo-password", kDemoPassword});
            ASSERT_EQ(init.exitCode, 0) << init.err;
            demo.process = std::make_unique<ServerProcess>(
                std::vector<std::string>{"--db", demo.database->url(), "--threads", "4"});
        }
        // Reached by the later tests of an unavailable engine, whose entry has a database object
        // but no process.
        if (!demo.database->available())
            RNF_ENGINE_UNAVAILABLE(demo.database->skipReason());
        // If init failed in an earlier test, the entry has a database and no process. This makes
        // the later tests fail plainly instead of using a null pointer.
        ASSERT_TRUE(demo.process);
        // Must come before the login below, which sends its request to this server.
        server = demo.process.get();
        // One login serves the engine's tests. If it failed, the stored token is still empty and
        // the next test tries again.
        if (demo.token.empty())
            demo.token = login("DEMO", kDemoPassword);
        token = demo.token;
        ASSERT_FALSE(token.empty());
    }
    // Both engines belong to one suite, so this runs once, after the last test of either, and ends
    // the servers and their databases.
    static void TearDownTestSuite() { servers.clear(); }

    // Gives an empty string when the login is refused. The body is built by the JSON library, so
    // an operator or password with quotes in it is escaped.
    static std::string login(const std::string& op, const std::string& password) {
        const auto reply = httpRequest(server->port(), "POST", "/auth/login",
                                       json::serialize(json::object{{"operator", op}, {"password", password}}));
        if (reply.status != 200)
            return {};
        return std::string(json::parse(reply.body).at("token").as_string());
    }

    // The default bearer is evaluated at each call, so it is the token of the engine now under
    // test. Authorization is overwritten whatever the caller put in headers, which is why tests of
    // other schemes use httpRequest directly.
    static HttpReply rpc(const std::string& body, const std::string& bearer = token,
                         std::map<std::string, std::string> headers = {}) {
        headers["Authorization"] = "Bearer " + bearer;
        headers["Content-Type"] = "application/json";
        return httpRequest(server->port(), "POST", kRpcPath, body, headers);
    }

    // Only pastes text: the method must need no JSON escaping and params must be valid JSON,
    // unless a broken request is what the test wants.
    static std::string call(const std::string& method, const std::string& params, int id = 1) {
        return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":")" + method + R"(","params":)" +
               params + "}";
    }

    // Throws, and so fails the test, if the answer carries no error or its code is not an integer.
    static int errorCode(const json::value& answer) {
        return static_cast<int>(answer.at("error").at("code").as_int64());
    }

    // A new fixture object is made for each test, so what is to last between tests must be static.
    // Keyed by engine, because the tests of both may alternate while both servers stay up.
    static inline std::map<Engine, DemoServer> servers;
    // Owned by the map's entry; it is set anew for each test.
    static inline ServerProcess* server = nullptr;
    static inline std::string token;
};

TEST_P(ProtocolTest, HealthLoginAndLogout) {
    const auto health = httpRequest(server->port(), "GET", "/health");
    EXPECT_EQ(health.status, 200);
    EXPECT_EQ(json::parse(health.body), json::parse(R"({"status":"ok"})"));

    // Logs in as another operator for a session of this test's own, since the logout below would
    // otherwise end the one the other tests share.
    const auto reply = httpRequest(server->port(), "POST", "/auth/login",
                                   R"({"operator":"DEMO2","password":")" + kDemoPassword + R"("})");
    ASSERT_EQ(reply.status, 200);
    const auto session = json::parse(reply.body);
    EXPECT_EQ(session.at("operator"), "DEMO2");
    // The expiry is a plain date and time to the second, with no zone and no fraction.
    EXPECT_TRUE(std::regex_match(std::string(session.at("expiresAt").as_string()),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)")));
    // The reply carries the session token, so no cache may keep it.
    EXPECT_EQ(reply.header("cache-control"), "no-store");
    const std::string own(session.at("token").as_string());
    EXPECT_EQ(rpc(call("getStatusJob", "[]"), own).status, 200);

    const auto logout = httpRequest(server->port(), "POST", "/auth/logout", {}, {{"Authorization", "Bearer " + own}});
    EXPECT_EQ(logout.status, 204);
    // The same token and the same call gave 200 before the logout, so it is the logout that ended
    // the session on the server.
    EXPECT_EQ(rpc(call("getStatusJob", "[]"), own).status, 401);

    // A wrong password and an unknown operator get the same status, which therefore does not tell
    // which operators exist. A body without a password, or one that is not JSON, is a bad request
    // and not a refused login.
    struct Case {
        const char* body;
        int status;
    } refused[] = {
        {R"({"operator":"DEMO","password":"errada"})", 401},
        {R"({"operator":"NINGUEM","password":"errada"})", 401},
        {R"({"operator":"DEMO"})", 400},
        {R"(nada)", 400},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.body);
        const auto answer = httpRequest(server->port(), "POST", "/auth/login", c.body);
        EXPECT_EQ(answer.status, c.status);
        EXPECT_TRUE(json::parse(answer.body).at("error").at("message").is_string());
    }
}

TEST_P(ProtocolTest, RefusesCallsWithoutALiveSession) {
    // No header, another scheme, the scheme without a token, and a token of the right form that
    // belongs to no session: the four must be answered alike.
    for (const std::map<std::string, std::string>& headers : {std::map<std::string, std::string>{},
                                                              {{"Authorization", "Basic " + token}},
                                                              {{"Authorization", "Bearer"}},
                                                              {{"Authorization", "Bearer " + std::string(43, 'A')}}}) {
        const auto reply = httpRequest(server->port(), "POST", kRpcPath, call("getStatusJob", "[]"), headers);
        EXPECT_EQ(reply.status, 401);
        // HTTP requires a 401 to name the scheme it expects.
        EXPECT_EQ(reply.header("www-authenticate"), "Bearer");
        EXPECT_EQ(errorCode(json::parse(reply.body)), -32001);
    }
}

TEST_P(ProtocolTest, AnswersEveryJsonRpcErrorWithHttp200) {
    // The first body is cut off in mid-object, so it cannot be parsed; the next two parse but are
    // no request, an empty batch among them. The getResumoRNF row has its dates the wrong way
    // round, 12-07 to 12-01, and counts as bad parameters. The last asks, in DEMO's session, for
    // another operator's branches.
    struct Case {
        std::string body;
        int code;
    } cases[] = {
        {R"({"jsonrpc":"2.0","id":1,"method":)", -32700},
        {R"({"jsonrpc":"2.0","id":1})", -32600},
        {"[]", -32600},
        {call("getNada", "[]"), -32601},
        {call("getFilial", "[]"), -32602},
        {call("getResumoRNF", R"(["T","DEMO","2026-12-07","2026-12-01","",""])"), -32602},
        {call("getFilial", R"(["DEMO2"])"), -32003},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        const auto reply = rpc(c.body);
        EXPECT_EQ(reply.status, 200);
        const auto answer = json::parse(reply.body);
        EXPECT_EQ(errorCode(answer), c.code);
        EXPECT_FALSE(answer.at("error").at("message").as_string().empty());
    }
}

// What the HTTP layer answers by itself (an unknown path, a method the path does not take, a refused request) is a
// JSON-RPC error too, as the client reads every error.
TEST_P(ProtocolTest, AnswersTheHttpLayersOwnErrorsAsJsonRpcErrors) {
    const auto unknown = httpRequest(server->port(), "GET", "/nada");
    EXPECT_EQ(unknown.status, 404);
    // Compared as bytes: the id is null because there is no request to take one from.
    EXPECT_EQ(unknown.body,
              R"({"jsonrpc":"2.0","id":null,"error":{"code":-32601,"message":"Endereço desconhecido."}})");
    EXPECT_EQ(unknown.header("content-type"), "application/json; charset=utf-8");

    const auto wrongMethod = httpRequest(server->port(), "GET", kRpcPath);
    EXPECT_EQ(wrongMethod.status, 405);
    EXPECT_EQ(wrongMethod.body, R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,)"
                                R"("message":"Método HTTP não permitido neste endereço."}})");

    // Written by hand because a map of headers cannot hold the same name twice. The two lengths
    // agree, and the request must be refused all the same.
    RawConnection refused(server->port());
    refused.send("POST /auth/login HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\nContent-Length: 2\r\n\r\n{}");
    const auto reply = refused.readReply();
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->status, 400);
    EXPECT_EQ(reply->body,
              R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Content-Length repetido."}})");
}

TEST_P(ProtocolTest, AnswersBatchesInOrderAndNotificationsWithNothing) {
    const auto reply =
        rpc("[" + call("getStatusJob", "[]", 1) + R"(,{"jsonrpc":"2.0","method":"getFilial","params":["DEMO"]},)" +
            call("getFilial", R"(["DEMO"])", 2) + "]");
    EXPECT_EQ(reply.status, 200);
    const auto answers = json::parse(reply.body).as_array();
    // Three calls went in, but the middle one has no id and so is a notification: it gets no
    // answer, not even an empty element.
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].at("id"), 1);
    EXPECT_EQ(answers[1].at("id"), 2);
    EXPECT_TRUE(answers[1].at("result").at("value").at("rows").is_array());

    const auto notifications = rpc(
        R"([{"jsonrpc":"2.0","method":"getStatusJob","params":[]},{"jsonrpc":"2.0","method":"getFilial","params":["DEMO"]}])");
    // With nothing to answer, the reply is 204 with an empty body rather than an empty array; the
    // single notification below is treated alike.
    EXPECT_EQ(notifications.status, 204);
    EXPECT_EQ(notifications.body, "");
    EXPECT_EQ(rpc(R"({"jsonrpc":"2.0","method":"getStatusJob","params":[]})").status, 204);
}

// The answer in columns goes only to a request that asks for it in the version this server writes; every other
// request gets the JSON bytes it got before. An answer in columns carries the reply's text in its text frames.
TEST_P(ProtocolTest, AnswersInColumnsOnlyWhenAskedFor) {
    const std::string search =
        call("getResumoRNF", R"(["T","DEMO","2026-11-18","2026-12-17","",""])");
    // The plain answer that the cases below compare with byte by byte. The variable hides the
    // namespace alias of the same name, but json:: still finds the namespace, since variables are
    // ignored before a ::.
    const std::string json = rpc(search).body;
    ASSERT_EQ(json.rfind("{\"jsonrpc\"", 0), 0u) << json.substr(0, 200);
    // Letter case and spaces around the parameters do not matter, but version=1 must be there. The
    // third case gives plain JSON the higher weight and still gets columns, so q does not rank the
    // two; only q=0 turns columns off.
    const struct {
        const char* accept;
        bool columns;
    } cases[] = {
        {"application/vnd.rnf.columns+octet-stream; version=1", true},
        {"Application/VND.rnf.Columns+Octet-Stream;version=1, application/json;q=0.5", true},
        {"application/json, application/vnd.rnf.columns+octet-stream ; q=0.9 ; version=1", true},
        {"application/json", false},
        {"application/vnd.rnf.columns+octet-stream", false},             // no version
        {"application/vnd.rnf.columns+octet-stream; version=2", false},  // a version this server does not write
        {"application/vnd.rnf.columns+octet-stream; version=1; q=0", false},
        {"application/vnd.rnf.columns+octet-stream-other; version=1", false},
        {"*/*", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.accept);
        const auto reply = rpc(search, token, {{"Accept", c.accept}});
        ASSERT_EQ(reply.status, 200);
        if (!c.columns) {
            EXPECT_EQ(reply.header("content-type"), "application/json; charset=utf-8");
            EXPECT_EQ(reply.body, json);
            continue;
        }
        EXPECT_EQ(reply.header("content-type"), "application/vnd.rnf.columns+octet-stream; version=1");
        // A body in columns opens with these five bytes and ends with five zero bytes.
        EXPECT_EQ(reply.body.substr(0, 5), std::string("RNFC\x01"));
        EXPECT_EQ(reply.body.substr(reply.body.size() - 5), std::string(5, '\0'));
        // In whole numbers, the body must be under 40% of the JSON: for 100000 bytes of JSON,
        // fewer than 40000.
        EXPECT_LT(reply.body.size() * 10, json.size() * 4);
    }
    // A refused call answers its error in a text frame; a request without a session stays plain JSON (HTTP 401).
    const std::map<std::string, std::string> columns{{"Accept", "application/vnd.rnf.columns+octet-stream; version=1"}};
    const auto refused = rpc(call("getResumoRNF", R"(["T","DEMO","2026-12-18","2026-11-18","",""])"), token, columns);
    // Keeps the subtraction below from wrapping round, as sizes are unsigned.
    ASSERT_GT(refused.body.size(), 15u);
    // Skips the five opening bytes and the five in front of the text, and leaves out the five
    // zeros at the end: in a body of 115 bytes the text is the 100 from offset 10.
    const std::string text = refused.body.substr(10, refused.body.size() - 15);
    EXPECT_EQ(refused.body[5], '\x01');
    EXPECT_EQ(errorCode(json::parse(text)), -32602) << text;
    // The session is checked before the format counts: the same Accept header does not turn this
    // error into columns.
    const auto anonymous = rpc(search, "token-que-nao-existe", columns);
    EXPECT_EQ(anonymous.status, 401);
    EXPECT_EQ(anonymous.header("content-type"), "application/json; charset=utf-8");
}

TEST_P(ProtocolTest, EachMethodAnswersOverHttp) {
    struct Case {
        const char* method;
        const char* params;
        // Whether the result must have an out member that gives back the first parameter as an
        // array of one: a call with "0001" first must answer ["0001"].
        bool selectionOut;
    } cases[] = {
        {"getFilial", R"(["DEMO"])", false},
        {"getResumoRNF", R"(["T","DEMO","2026-12-01","2026-12-07","",""])", true},
        {"getValidaGeracao", R"(["T","DEMO","2026-12-01","2026-12-18"])", true},
        {"getVdVendaDup", R"(["T","2026-12-01","2026-12-18"])", true},
        {"setGeraRNFSAP", R"(["0001","DEMO","2026-12-17","2026-12-17"])", true},
        {"getRNFGerada", R"(["0001","DEMO","2026-12-17","2026-12-17"])", true},
        {"getRelVdRNF", R"(["T","DEMO","2026-12-01","2026-12-07"])", true},
        {"getStatusJob", "[]", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        const auto reply = rpc(call(c.method, c.params, 9));
        EXPECT_EQ(reply.status, 200);
        const auto answer = json::parse(reply.body);
        EXPECT_EQ(answer.at("jsonrpc"), "2.0");
        EXPECT_EQ(answer.at("id"), 9);
        // Fatal, because reading the result of an error answer would throw and hide the reply's
        // text.
        ASSERT_TRUE(answer.as_object().contains("result")) << reply.body.substr(0, 500);
        const auto& result = answer.at("result");
        EXPECT_TRUE(result.as_object().contains("value"));
        if (c.selectionOut) {
            EXPECT_EQ(result.at("out"), json::array{json::parse(c.params).as_array()[0]});
        }
    }
}

TEST_P(ProtocolTest, CompressesLargeAnswersAndKeepsTheConnectionOpen) {
    // Both requests use this one connection, so if the end of the chunked reply were wrong, the
    // second reply could not be read properly.
    RawConnection connection(server->port());
    const std::string body = call("getResumoRNF", R"(["T","DEMO","2026-10-01","2026-12-18","",""])");
    // Ends just before the length's value, so that each request can add its own. Both therefore
    // offer gzip.
    const std::string head = "POST " + kRpcPath + " HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token +
                             "\r\nAccept-Encoding: gzip\r\nContent-Length: ";
    ASSERT_TRUE(connection.send(head + std::to_string(body.size()) + "\r\n\r\n" + body));
    const auto big = connection.readReply();
    ASSERT_TRUE(big.has_value());
    EXPECT_TRUE(big->gzipped);
    EXPECT_TRUE(big->chunked);
    EXPECT_EQ(json::parse(big->body).at("result").at("value").as_array().size(), 5u);

    const std::string small = call("getStatusJob", "[]");
    ASSERT_TRUE(connection.send(head + std::to_string(small.size()) + "\r\n\r\n" + small));
    const auto next = connection.readReply();
    ASSERT_TRUE(next.has_value());
    // The client offered gzip here as well, so it is the server that leaves a small answer
    // uncompressed.
    EXPECT_FALSE(next->gzipped);
    EXPECT_EQ(json::parse(next->body).at("result").at("value").at("rows").at(0).at(0), "SUCCEEDED");
}

TEST_P(ProtocolTest, LogsOneLinePerRequestWithoutSecrets) {
    rpc(call("getFilial", R"(["DEMO"])"));
    // The log belongs to the shared server and may hold lines of earlier tests. The login line
    // looked for below is there even if this test runs alone, since SetUp has logged in.
    const std::string log = server->log();
    EXPECT_NE(log.find("operator=DEMO call=getFilial rows=5 "), std::string::npos) << log;  // DEMO's five branches
    EXPECT_NE(log.find("POST /auth/login"), std::string::npos);
    EXPECT_EQ(log.find(token), std::string::npos);
    EXPECT_EQ(log.find(kDemoPassword), std::string::npos);
    // Its absence shows that the Authorization header is not copied into the log in part either.
    EXPECT_EQ(log.find("Bearer"), std::string::npos);

    // Whatever a client sends, its line stays short.
    const std::string huge(200000, 'X');
    // The operator name is 200000 characters long, and so is the method name in the next call.
    // Both are fields that the log line shows.
    httpRequest(server->port(), "POST", "/auth/login", R"({"operator":")" + huge + R"(","password":"x"})");
    rpc(call(huge, "[]"));
    rpc("[" +
        [] {
            std::string calls = call("getStatusJob", "[]");
            // With the call it starts from, the batch holds 2001 calls, so a log line that listed
            // them one by one would grow far past the limit.
            for (int i = 0; i < 2000; ++i)
                calls += "," + call("getStatusJob", "[]");
            return calls;
        }() +
        "]");
    // The three requests above may add under 3000 bytes together, about a thousand each, although
    // two of them carry names of 200000.
    EXPECT_LT(server->log().size() - log.size(), 3000u);
}

// The name given to each instance becomes part of the test's name, so a failure tells its engine
// and a filter can pick one.
INSTANTIATE_TEST_SUITE_P(Engines, ProtocolTest, ::testing::Values(Engine::Sqlite, Engine::PostgreSql),
                         [](const auto& info) { return engineName(info.param); });

}  // namespace
