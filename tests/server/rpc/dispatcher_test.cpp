// JSON-RPC envelope, batches and notifications over a scripted module.

#include "server/db/database.h"
#include "server/rpc/dispatcher.h"
#include "server/rpc/envelope.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

using namespace rnf::server;
namespace json = boost::json;

namespace {

// Feeds request bodies to an RpcExchange and checks the JSON text it writes, the calls it makes on
// the module and the record it keeps of them. The scripted module chooses its behaviour by method
// name: it echoes its parameters, throws, or writes part of an answer and then throws. Most tests
// go through run(), which builds the exchange from the body, runs it against the module and
// returns what the StringSink collected. Where limits or the exchange's calls() matter, a test
// builds the exchange itself. The last test checks writeHttpError on its own, with a response that
// records what it is given.
class ScriptedModule : public rpc::RemoteModule {
public:
    std::string_view name() const override { return "Test.rdm"; }
    // Has to list the names call() handles. A name left out, such as "nope", is answered with
    // -32601 and does not reach call(), so it is missing from called as well.
    bool hasMethod(std::string_view method) const override {
        return method == "echo" || method == "refuse" || method == "crash" || method == "midway" || method == "mine" ||
               method == "unended" || method == "busy" || method == "silent";
    }
    void call(const rpc::CallContext& context, std::string_view method, const json::array& params,
              rpc::JsonSink& out) override {
        // Recorded before any branch can throw, so a call that fails still counts as having
        // reached the module; the notification test expects "crash" in this list.
        called.emplace_back(method);
        if (method == "refuse")
            throw rpc::RpcError(rpc::code::kInvalidParams, "Data inicial inválida.");
        if (method == "crash")
            throw std::runtime_error("database gone");
        if (method == "busy")
            throw db::DbBusy("database is locked", "5");
        if (method == "silent")  // a method that has nothing to say
            return;
        // The empty check comes first because params[0] needs an element. For operator OP01,
        // ["OP02"] and a call without parameters are refused, while ["OP01"] falls through and is
        // echoed.
        if (method == "mine" && (params.empty() || params[0] != json::value(context.operatorCode))) {
            throw rpc::RpcError(rpc::code::kNotAllowed, "Operador não permitido.");
        }
        // Opens an object that only the last write of this method closes. A throw in between
        // therefore leaves broken JSON such as {"value":[1] behind, which the exchange has to drop
        // or report.
        out.write(R"({"value":)");  // in pieces, as a module streaming a packet does
        out.write(json::serialize(params));
        // One row per parameter, so [1,2,3] counts as 3. The batch row limit and the rows in
        // calls() are tested with this count.
        out.countRows(params.size());
        if (method == "midway") {
            // The spaces are valid between JSON tokens, so only the size matters: 71680 characters
            // are more than the exchange holds back, and the start of the answer can no longer be
            // replaced by an error.
            out.write(std::string(70 * 1024, ' '));  // a long answer: its first piece has gone out
            throw std::runtime_error("lost the database midway");
        }
        // With params [1] only 12 characters have been written here, few enough for the exchange
        // to discard them and send an error instead.
        if (method == "unended")  // the whole answer written, then its transaction cannot end
            throw db::DbUnavailable("server closed the connection unexpectedly");
        out.write(R"(,"out":[]})");
    }
    std::vector<std::string> called;
};

class StringSink : public rpc::JsonSink {
public:
    // Appends, so a sink used for two exchanges holds both outputs one after the other.
    void write(std::string_view text) override { text_ += text; }
    std::string text_;
};

// Error messages are the operator's texts: checked present, compared apart.
json::value withoutMessages(json::value value) {
    auto strip = [](json::value& answer) {
        // if_contains gives null when there is no such key, so answers with a result pass through
        // unchanged, as does a value that is not an object.
        if (auto* error = answer.is_object() ? answer.get_object().if_contains("error") : nullptr) {
            EXPECT_TRUE(error->get_object().at("message").is_string());
            EXPECT_FALSE(error->get_object().at("message").get_string().empty());
            error->get_object().erase("message");
        }
    };
    if (value.is_array()) {
        for (auto& answer : value.get_array())
            strip(answer);
    } else {
        strip(value);
    }
    return value;
}

std::string run(ScriptedModule& module, std::string_view body, bool* answers = nullptr, const char* op = "OP01") {
    rpc::RpcExchange exchange(body);
    // Read before run(), because whether a body gets an answer has to be known from the body
    // alone, before any method has run.
    if (answers)
        *answers = exchange.answers();
    StringSink sink;
    exchange.run(module, rpc::CallContext{op}, sink);
    return sink.text_;
}

// Answers are compared as parsed JSON, so the line breaks inside the expected texts do not matter.
// In the batch of six, the two valid requests without an id are notifications and get no answer,
// while {"foo":"bar"} also lacks an id but is no valid request, so it gets an error with a null
// id: four answers in all.
TEST(RpcExchange, AnswersEachRequestShapeAsJsonRpcTwoPointZeroSays) {
    struct Case {
        const char* body;
        const char* answer;
    } cases[] = {
        {R"({"jsonrpc":"2.0","id":5,"method":"echo","params":[1,"x"]})",
         R"({"jsonrpc":"2.0","id":5,"result":{"value":[1,"x"],"out":[]}})"},
        {R"({"jsonrpc":"2.0","id":"a","method":"echo"})",
         R"({"jsonrpc":"2.0","id":"a","result":{"value":[],"out":[]}})"},
        {R"({"jsonrpc":"2.0","id":3,"method":"silent"})", R"({"jsonrpc":"2.0","id":3,"result":null})"},
        {R"({"jsonrpc":"2.0","id":1,"method":"echo",)", R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700}})"},
        {"[]", R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600}})"},
        {"42", R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600}})"},
        {R"({"jsonrpc":"1.0","id":1,"method":"echo"})", R"({"jsonrpc":"2.0","id":1,"error":{"code":-32600}})"},
        {R"({"jsonrpc":"2.0","id":{},"method":"echo"})", R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600}})"},
        {R"({"jsonrpc":"2.0","id":2,"method":5})", R"({"jsonrpc":"2.0","id":2,"error":{"code":-32600}})"},
        {R"({"jsonrpc":"2.0","id":2,"method":"echo","params":"x"})",
         R"({"jsonrpc":"2.0","id":2,"error":{"code":-32600}})"},
        {R"({"jsonrpc":"2.0","id":3,"method":"nope"})", R"({"jsonrpc":"2.0","id":3,"error":{"code":-32601}})"},
        {R"({"jsonrpc":"2.0","id":4,"method":"echo","params":{"a":1}})",
         R"({"jsonrpc":"2.0","id":4,"error":{"code":-32602}})"},
        {R"({"jsonrpc":"2.0","id":6,"method":"refuse","params":[]})",
         R"({"jsonrpc":"2.0","id":6,"error":{"code":-32602}})"},
        {R"({"jsonrpc":"2.0","id":7,"method":"crash"})", R"({"jsonrpc":"2.0","id":7,"error":{"code":-32603}})"},
        {R"({"jsonrpc":"2.0","id":8,"method":"mine","params":["OP02"]})",
         R"({"jsonrpc":"2.0","id":8,"error":{"code":-32003}})"},
        {"[1,2]",
         R"([{"jsonrpc":"2.0","id":null,"error":{"code":-32600}},{"jsonrpc":"2.0","id":null,"error":{"code":-32600}}])"},
        {R"([{"jsonrpc":"2.0","id":1,"method":"echo","params":["a"]},
             {"jsonrpc":"2.0","method":"echo","params":["unanswered"]},
             {"jsonrpc":"2.0","id":2,"method":"nope"},
             {"jsonrpc":"2.0","method":"nope"},
             {"foo":"bar"},
             {"jsonrpc":"2.0","id":3,"method":"mine","params":["OP01"]}])",
         R"([{"jsonrpc":"2.0","id":1,"result":{"value":["a"],"out":[]}},
             {"jsonrpc":"2.0","id":2,"error":{"code":-32601}},
             {"jsonrpc":"2.0","id":null,"error":{"code":-32600}},
             {"jsonrpc":"2.0","id":3,"result":{"value":["OP01"],"out":[]}}])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        ScriptedModule module;
        bool answers = false;
        const std::string text = run(module, c.body, &answers);
        // Every body in the table calls for an answer, including those that cannot be parsed.
        EXPECT_TRUE(answers);
        json::error_code ec;
        const auto answer = json::parse(text, ec);
        // Parsing with an error code turns malformed output into a failure that shows the text,
        // and stops here because there would be nothing meaningful to compare.
        ASSERT_FALSE(ec) << text;
        EXPECT_EQ(withoutMessages(answer), json::parse(c.answer)) << text;
    }
}

// Compares text, since going through a number would change these ids: 9007199254740993 is 2^53 +
// 1, which a double cannot hold, 1e999 overflows one, and 1.50 would lose its zero. The id must
// also be found when its key is written with an escape, and the "id" nested inside params must not
// be taken for it.
TEST(RpcExchange, EchoesEachIdAsTheRequestWroteIt) {
    struct Case {
        const char* body;
        const char* answer;
    } cases[] = {
        {R"({"jsonrpc":"2.0","id":1e999,"method":"nope"})", R"({"jsonrpc":"2.0","id":1e999,"error":)"},
        {R"({"params":[{"id":5}], "jsonrpc":"2.0", "id" : 9007199254740993, "method":"echo"})",
         R"({"jsonrpc":"2.0","id":9007199254740993,"result":)"},
        {R"({"jsonrpc":"2.0","id":-123456789012345678901234567890,"method":"echo"})",
         R"({"jsonrpc":"2.0","id":-123456789012345678901234567890,"result":)"},
        {R"({"jsonrpc":"2.0","\u0069d":1.50,"method":"echo"})", R"({"jsonrpc":"2.0","id":1.50,"result":)"},
        {"\r\n\t {\"jsonrpc\":\"2.0\",\"id\":123456789012345678901,\"method\":\"echo\"}",
         R"({"jsonrpc":"2.0","id":123456789012345678901,"result":)"},  // spaces before the request
        {R"([{"jsonrpc":"2.0","id":"a\"}","method":"echo"}, 3, {"jsonrpc":"2.0","method":"echo","params":[],"id":18446744073709551617}])",
         R"([{"jsonrpc":"2.0","id":"a\"}","result":{"value":[],"out":[]}},{"jsonrpc":"2.0","id":null,"error":)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        ScriptedModule module;
        const std::string text = run(module, c.body);
        // Only the beginning is compared, up to the length of the expected text, which leaves the
        // error messages free; the parse below then checks that the whole output is valid JSON.
        EXPECT_EQ(text.substr(0, std::string_view(c.answer).size()), c.answer) << text;
        json::error_code ec;
        json::parse(text, ec);
        EXPECT_FALSE(ec) << text;
    }
    ScriptedModule module;  // the batch's third id, after an element that is no object
    // The expected prefix of that case stops at the second answer's error, whose message is not
    // fixed here, so the third answer is searched for instead. Index 5 is the batch's place in the
    // table and has to follow it if cases are added before it.
    EXPECT_NE(run(module, cases[5].body).find(R"(,{"jsonrpc":"2.0","id":18446744073709551617,"result")"),
              std::string::npos);
}

TEST(RpcExchange, BatchesAreBoundedInCallsAndInRows) {
    // params is pasted in as raw JSON, so echo(2, "[4]") yields a request with id 2 and
    // "params":[4].
    const auto echo = [](int id, const char* params) {
        return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"echo","params":)" + params + "}";
    };
    // Three calls and four rows. Four calls are refused as a whole, with one error and nothing
    // run. In the second batch 3 + 1 rows reach the limit, so the third call gets an error in its
    // place while the first two keep their results. The single request returns six rows, because
    // the row limit applies to batches only.
    const rpc::RpcLimits limits{3, 4};
    struct Case {
        std::string body;
        const char* answer;
        std::vector<std::string> called;
    } cases[] = {
        {"[" + echo(1, "[1]") + "," + echo(2, "[2]") + "," + echo(3, "[3]") + "," + echo(4, "[4]") + "]",
         R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600}})",
         {}},
        {"[" + echo(1, "[1,2,3]") + "," + echo(2, "[4]") + "," + echo(3, "[5]") + "]",
         R"([{"jsonrpc":"2.0","id":1,"result":{"value":[1,2,3],"out":[]}},{"jsonrpc":"2.0","id":2,"result":{"value":[4],"out":[]}},
             {"jsonrpc":"2.0","id":3,"error":{"code":-32600}}])",
         {"echo", "echo"}},
        {echo(1, "[1,2,3,4,5,6]"), R"({"jsonrpc":"2.0","id":1,"result":{"value":[1,2,3,4,5,6],"out":[]}})", {"echo"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        ScriptedModule module;
        rpc::RpcExchange exchange(c.body, limits);
        StringSink sink;
        exchange.run(module, rpc::CallContext{"OP01"}, sink);
        EXPECT_EQ(withoutMessages(json::parse(sink.text_)), json::parse(c.answer)) << sink.text_;
        // Shows that a refused call was not run at all, which the answer text alone could not
        // tell.
        EXPECT_EQ(module.called, c.called);
    }
}

TEST(RpcExchange, RunsNotificationsWithoutAnsweringThem) {
    ScriptedModule module;
    // Starts as true, so the false expected below can only come from the exchange.
    bool answers = true;
    const std::string text = run(module,
                                 R"([{"jsonrpc":"2.0","method":"echo","params":[1]},
                                     {"jsonrpc":"2.0","method":"crash"},
                                     {"jsonrpc":"2.0","method":"nope"}])",
                                 &answers);
    EXPECT_FALSE(answers);
    EXPECT_EQ(text, "");
    // The exception from "crash" stays inside the exchange although nobody is told of it, and
    // "nope" is dropped without reaching the module.
    EXPECT_EQ(module.called, (std::vector<std::string>{"echo", "crash"}));

    EXPECT_EQ(run(module, R"({"jsonrpc":"2.0","method":"echo"})", &answers), "");
    EXPECT_FALSE(answers);
}

TEST(RpcExchange, AFailureAfterTheResultStartedPropagatesAndTheLogKeepsCodesAndRows) {
    ScriptedModule module;
    rpc::RpcExchange exchange(R"({"jsonrpc":"2.0","id":1,"method":"midway","params":[1,2,3]})");
    StringSink sink;
    // The same exception type from "crash" becomes a -32603 answer, but here part of the result is
    // already in the sink, so the exception has to reach the caller, who alone can break off the
    // response.
    EXPECT_THROW(exchange.run(module, rpc::CallContext{"OP01"}, sink), std::runtime_error);
    // rfind with position 0 matches only at the very start, which makes this a prefix check.
    EXPECT_EQ(sink.text_.rfind(R"({"jsonrpc":"2.0","id":1,"result":{"value":[1,2,3])", 0), 0u) << sink.text_;

    rpc::RpcExchange batch(
        R"([{"jsonrpc":"2.0","id":1,"method":"echo","params":[1,2]},{"jsonrpc":"2.0","id":2,"method":"crash"}])");
    // The sink still holds the broken answer from above, so from here on only calls() is checked,
    // not the text.
    batch.run(module, rpc::CallContext{"OP01"}, sink);
    ASSERT_EQ(batch.calls().size(), 2u);
    EXPECT_EQ(batch.calls()[0].rows, 2u);
    EXPECT_EQ(batch.calls()[0].code, 0);
    EXPECT_EQ(batch.calls()[1].code, rpc::code::kInternalError);
    EXPECT_EQ(batch.calls()[1].detail, "database gone");  // for the log; the client gets the generic text
}

// The database gone or busy, also once a small answer has been written (its transaction failing to commit), is
// answered with its own text, in a batch as alone; any other failure with the generic one.
TEST(RpcExchange, ADatabaseUnavailableOrBusyIsAnsweredAsSuchUntilTheAnswerHasGoneOut) {
    ScriptedModule module;
    const std::string unavailable = "O banco de dados está indisponível no momento. Tente de novo em instantes.";
    const std::string busy = "O banco de dados está ocupado com outra gravação. Tente de novo em instantes.";
    // at() throws when the answer carries no error, so an unexpected result also fails the test.
    const auto error = [](const std::string& answer) {
        const json::value parsed = json::parse(answer);
        return std::string(parsed.at("error").at("message").as_string());
    };
    EXPECT_EQ(error(run(module, R"({"jsonrpc":"2.0","id":1,"method":"unended","params":[1]})")), unavailable);
    EXPECT_EQ(error(run(module, R"({"jsonrpc":"2.0","id":1,"method":"busy"})")), busy);
    EXPECT_EQ(error(run(module, R"({"jsonrpc":"2.0","id":1,"method":"crash"})")), "Erro interno do servidor.");
    EXPECT_EQ(run(module, R"({"jsonrpc":"2.0","id":1,"method":"silent"})"),
              R"({"jsonrpc":"2.0","id":1,"result":null})");

    rpc::RpcExchange batch(
        R"([{"jsonrpc":"2.0","id":1,"method":"echo","params":[1]},{"jsonrpc":"2.0","id":2,"method":"unended"}])");
    StringSink sink;
    batch.run(module, rpc::CallContext{"OP01"}, sink);
    // This parse would throw if the piece "unended" had written were still in the batch after the
    // first answer.
    const json::value answers = json::parse(sink.text_);
    EXPECT_EQ(answers.at(0).at("result").at("value"), json::parse("[1]"));
    EXPECT_EQ(answers.at(1).at("error").at("message"), json::value(unavailable));
    EXPECT_EQ(batch.calls()[1].rows, 0u);  // none of its rows went out
    EXPECT_EQ(batch.calls()[1].detail, "server closed the connection unexpectedly");
}

// A body whose values cost many times its size ([{},{},…]) is refused before it is held as values; the same
// shape within the budget is parsed.
TEST(RpcExchange, ABodyPackedWithValuesIsRefusedWithinItsBudget) {
    ScriptedModule module;
    std::string packed = R"({"jsonrpc":"2.0","id":1,"method":"echo","params":[)";
    // Gives about 600 kB of text, but 200000 separate objects once parsed.
    for (int i = 0; i < 200000; ++i)
        packed += i ? ",{}" : "{}";
    packed += "]}";
    const json::value refused = json::parse(run(module, packed));
    EXPECT_EQ(refused.at("error").at("code"), rpc::code::kInvalidRequest);
    // The refusal comes before the module is called, not from within the call.
    EXPECT_TRUE(module.called.empty());

    std::string fits = R"({"jsonrpc":"2.0","id":1,"method":"echo","params":[)";
    for (int i = 0; i < 1000; ++i)
        fits += i ? ",{}" : "{}";
    fits += "]}";
    EXPECT_EQ(json::parse(run(module, fits)).at("result").at("value").as_array().size(), 1000u);
}

}  // namespace

// The HTTP errors as rnf-server answers them: each status with its JSON-RPC code, and the code in the request log.
TEST(HttpErrorAnswer, CarriesTheCodeOfItsStatusAndLogsIt) {
    struct Recorded : rnf::server::http::Response {
        int status = 0;
        std::string body;
        void setStatus(int s) override { status = s; }
        // Headers are dropped, so this test says nothing about them.
        void setHeader(std::string_view, std::string_view) override {}
        void write(std::string_view text) override { body += text; }
    };
    // Several statuses share a code: 400, 405, 413 and 429 all give -32600, and both 500 and 503
    // give -32603.
    const struct {
        int status;
        int code;
    } cases[] = {{400, -32600}, {401, -32001}, {403, -32003}, {404, -32601}, {405, -32600},
                 {413, -32600}, {429, -32600}, {500, -32603}, {503, -32603}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        Recorded response;
        rpc::writeHttpError(response, c.status, "Recusado \"aqui\".");
        EXPECT_EQ(response.status, c.status);
        // Compared as exact text, so the order of the keys counts too, and the quotes in the
        // message must come out escaped.
        EXPECT_EQ(response.body, R"({"jsonrpc":"2.0","id":null,"error":{"code":)" + std::to_string(c.code) +
                                     R"(,"message":"Recusado \"aqui\"."}})");
        EXPECT_EQ(response.log().outcome, "error " + std::to_string(c.code));
    }
}
