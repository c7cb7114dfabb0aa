// TNetConnection over the HTTP transport against a scripted raw HTTP server on 127.0.0.1.
#include "host/data/column.h"
#include "host/net/httptransport.h"
#include "host/net/netconnection.h"
#include "host/net/session.h"
#include "tests/host/net/rawhttpserver.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

using erp::net::CallArg;
using erp::net::RemoteResult;
using erp::net::TNetConnection;
using erp::net::testing::RawHttpServer;
using erp::net::testing::RawRequest;

namespace {

// Answered to every connection attempt, since connecting asks for /health first. The server
// records it like other requests, so in these tests requests()[0] is the health check and the
// first call is requests()[1].
const QByteArray kHealth = RawHttpServer::answer(200, R"({"status":"ok"})");

// Answers /health, and /rpc/... through `rpc` (request id is always the connection's counter).
RawHttpServer::Script service(std::function<std::optional<QByteArray>(const RawRequest&)> rpc) {
    // The callback is copied into the script and outlives this function. What the callback itself
    // captures by reference must still outlive the server. Returning nullopt leaves the request
    // without an answer.
    return [rpc](const RawRequest& request) -> std::optional<QByteArray> {
        if (request.path == "/health")
            return kHealth;
        return rpc(request);
    };
}

class HttpConnection : public ::testing::Test {
protected:
    // Connections made in a test get their transport from this factory, so it has to be set before
    // one connects. The token is read through a lambda rather than copied, so the transport asks
    // the fixture for it.
    void SetUp() override {
        erp::net::setTransportFactory([this] {
            return erp::net::makeHttpTransport({false, [this] { return token; }, 2000, {}});
        });
    }
    // The factory holds a pointer to this fixture. Replacing it with an empty one keeps a later
    // test from building a transport on a destroyed object.
    void TearDown() override { erp::net::setTransportFactory({}); }

    // Points the connection at the scripted server and opens it. Address and port are set in the
    // BeforeConnect hook, which runs as part of connecting. An unreachable server makes this throw
    // std::runtime_error.
    void connectTo(TNetConnection& connection, int port) {
        connection.ServerName = "SDX35000.rdmGeracaoRNF";
        // The port is captured by value because the hook stays in the connection after this
        // function returns. Reconnecting therefore goes to the same port.
        connection.BeforeConnect = [port](TNetConnection& sender) {
            sender.Host = "127.0.0.1";
            sender.Port = port;
        };
        connection.setConnected(true);
    }

    QString token = "tok-123";
};

TEST_F(HttpConnection, CallSendsTheRequestAndKeepsTheValueUndecoded) {
    RawHttpServer server(service([](const RawRequest&) {
        // Compressed and chunked on purpose: the text compared below has gone through both
        // decodings. The id must be 1, the number of the first call on a new connection.
        return RawHttpServer::gzipChunked(
            RawHttpServer::rpcResult(1, R"({"fields":[],"rows":[]})", R"(["0001,0002"])"));
    }));
    TNetConnection connection;
    connectTo(connection, server.port());
    // Sent as the first parameter, then overwritten by the first text of "out": "T" goes out and
    // "0001,0002" comes back.
    QString selection = "T";
    const RemoteResult result = connection.call(
        "getResumoRNF", {CallArg::byRef(selection), "OP01", QDate(2026, 12, 1), QDate(2026, 12, 7), "", ""});

    ASSERT_TRUE(result.ok()) << result.errorMessage().toStdString();
    EXPECT_EQ(result.valueJson(), R"({"fields":[],"rows":[]})");
    EXPECT_EQ(selection, "0001,0002");
    // An assertion that stops the test, because the next line indexes the second request and would
    // read past the end without it.
    ASSERT_EQ(server.requests().size(), 2u);
    const RawRequest& rpc = server.requests()[1];
    EXPECT_EQ(rpc.method, "POST");
    EXPECT_EQ(rpc.path, "/rpc/SDX35000.rdmGeracaoRNF");
    // The server stores header names in lower case, so lookups here must use lower case whatever
    // the client sent.
    EXPECT_EQ(rpc.headers.at("authorization"), "Bearer tok-123");
    EXPECT_TRUE(rpc.headers.at("accept-encoding").contains("gzip"));
    // Compared as exact text, so key order and spacing count too. Dates travel as yyyy-MM-dd
    // strings, and empty arguments stay in place as "" instead of being dropped.
    EXPECT_EQ(
        rpc.body,
        R"({"jsonrpc":"2.0","id":1,"method":"getResumoRNF","params":["T","OP01","2026-12-01","2026-12-07","",""]})");
    EXPECT_EQ(server.connections(), 1) << "the health check and the call share one kept-alive connection";
}

TEST_F(HttpConnection, FailuresBecomeResultsWithTheOperatorsText) {
    // One raw HTTP answer and the failure it must turn into. A message may hold %1 where the port
    // goes, because the port is known only once the server listens.
    struct Case {
        const char* name;
        QByteArray raw;
        int code;
        QString message;
    };
    // Three kinds of failure. A JSON-RPC error keeps its own code and text, even under HTTP 401
    // with a null id. Another HTTP status without such a body gives -1. A malformed envelope gives
    // -32603, for instance when id 99 answers call 1.
    const std::vector<Case> cases = {
        {"server error",
         RawHttpServer::answer(
             200, R"({"jsonrpc":"2.0","id":1,"error":{"code":-32003,"message":"Filial 0009 não permitida."}})"),
         -32003, "Filial 0009 não permitida."},
        {"session ended",
         RawHttpServer::answer(401,
                               R"({"jsonrpc":"2.0","id":null,"error":{"code":-32001,"message":"Sessão expirada."}})"),
         -32001, "Sessão expirada."},
        {"other status", RawHttpServer::answer(502, "bad gateway"), -1,
         "O servidor 127.0.0.1:%1 respondeu com HTTP 502."},
        {"answer of another call", RawHttpServer::answer(200, RawHttpServer::rpcResult(99, "null")), -32603,
         "Resposta inválida do servidor 127.0.0.1:%1: a resposta não é desta chamada."},
        {"not JSON", RawHttpServer::answer(200, "<html>"), -32603,
         "Resposta inválida do servidor 127.0.0.1:%1: o texto não é um objeto JSON-RPC."},
        {"out not texts", RawHttpServer::answer(200, RawHttpServer::rpcResult(1, "null", "[1]")), -32603,
         "Resposta inválida do servidor 127.0.0.1:%1: \"out\" deve ser uma lista de textos."},
    };
    // Both ways of reading must report the same failure. Server and connection are new in each
    // round, so the call id starts at 1 again and matches the scripted answers.
    for (const Case& test : cases)
        for (const std::size_t packets : {0, 5}) {  // the body kept whole, or its value decoded as it arrives
            SCOPED_TRACE(std::string(test.name) + (packets ? ", decoded as it arrives" : ""));
            RawHttpServer server(service([&](const RawRequest&) { return test.raw; }));
            TNetConnection connection;
            connectTo(connection, server.port());
            QString selection = "T";
            const RemoteResult result = connection.call("getFilial", {CallArg::byRef(selection)}, {packets, false});
            EXPECT_FALSE(result.ok());
            EXPECT_EQ(result.errorCode(), test.code);
            // The port is filled in only where the marker exists, since QString::arg warns when
            // the string has no place for its argument.
            EXPECT_EQ(result.errorMessage(),
                      test.message.contains("%1") ? test.message.arg(server.port()) : test.message);
            // A failed result still has a readable value, the text null, so reading it needs no
            // check beforehand.
            EXPECT_EQ(result.valueJson(), "null");
            EXPECT_EQ(selection, "T") << "a failed call leaves the by-reference argument alone";
        }
}

// An answer decoded as it arrives, gzip-compressed and a few bytes at a time, gives the packets of the
// whole body; a value that is no array of packets is refused when they are taken.
TEST_F(HttpConnection, PacketsDecodedAsTheAnswerArrives) {
    // The first text holds an escaped quote followed by a bracket, which would mislead a reader
    // that finds the end of the array by counting brackets. The second row has multi-byte
    // characters that can be split between two reads, and a null number.
    const QByteArray one = R"({"fields":[{"name":"T","type":"string","size":9},{"name":"V","type":"float"}],)"
                           R"("rows":[["a\"]",1.5],["ç€",null]]})";
    const QByteArray array = "[" + one + "," + one + "]";
    // JSON asked for: from this machine only that call offers gzip, which the scripted server always answers in.
    erp::net::setTransportFactory([this] {
        // Replaces the factory set in SetUp for this test; only the columns option differs.
        // TearDown clears this one as well.
        erp::net::HttpOptions options{false, [this] { return token; }, 2000, {}};
        options.columns = false;
        return erp::net::makeHttpTransport(options);
    });
    // Two packets are asked for in each round. The array of two is accepted; a null value and an
    // array with a single packet are refused.
    for (const auto& [value, accepted] : {std::pair{array, true}, std::pair{QByteArray("null"), false},
                                          std::pair{QByteArray("[" + one + "]"), false}}) {
        RawHttpServer server(service([&](const RawRequest&) {
            return RawHttpServer::gzipChunked(RawHttpServer::rpcResult(1, value, R"(["0001"])"));
        }));
        // Seven bytes at a time cut through chunk headers and the gzip stream at arbitrary places,
        // so the decoder must keep its state between reads.
        server.setPacing(7, 1);
        TNetConnection connection;
        connectTo(connection, server.port());
        QString selection = "T";
        RemoteResult result = connection.call("getResumoRNF", {CallArg::byRef(selection)}, {2, false});
        // The call succeeds in the refused rounds too: the envelope is sound, and the shape of the
        // value is judged only by takePackets.
        ASSERT_TRUE(result.ok()) << result.errorMessage().toStdString();
        // "out" follows the value in the text, so this also shows that reading went on correctly
        // after the value ended.
        EXPECT_EQ(selection, "0001");
        if (!accepted) {
            EXPECT_THROW(result.takePackets(2), erp::data::DataError) << value.toStdString();
            continue;
        }
        EXPECT_EQ(result.valueJson(), "null") << "the value's text is not kept";
        const auto packets = result.takePackets(2);
        // The reference result: the same bytes decoded in one go. Packets are compared through
        // their encoded form, which covers fields and rows together.
        const auto whole = erp::data::decodePacketArray(array.toStdString(), 2);
        for (std::size_t index = 0; index < 2; ++index)
            EXPECT_EQ(erp::data::encodePacket(packets[index]), erp::data::encodePacket(whole[index]));
    }
}

// The answer in columns (protocol/README.md), built here byte by byte.
QByteArray frame(char kind, const QByteArray& payload) {
    // A frame is one kind byte, four length bytes and the payload, so a payload of 17 bytes gives
    // a frame of 22. The length is copied as it lies in memory, which puts the low byte first on a
    // little-endian machine.
    const auto length = static_cast<quint32>(payload.size());
    return QByteArray(1, kind) + QByteArray(reinterpret_cast<const char*>(&length), 4) + payload;
}
// The head is complete with its Content-Length and blank line, because paced writing looks for
// that blank line to separate head from body.
QByteArray columnsAnswer(const QByteArray& body) {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/vnd.rnf.columns+octet-stream; version=1\r\nContent-Length: " +
           QByteArray::number(body.size()) + "\r\n\r\n" + body;
}
// A packet "itens" of one text field T, and a block of one row holding "ç".
const QByteArray kItems = frame(2, QByteArray("\x05\x00itens\x01\x00\x01\x00T\x00\x09\x00\x00\x00", 17));
// The length is passed explicitly because the literal contains zero bytes; built from the pointer
// alone, the array would end at the first of them.
const QByteArray kRow = frame(3, QByteArray("\x01\x00\x00\x00\x07\x00\x00\x00\x00\x00\x02\x00\x00\x00\xc3\xa7", 16));
// A frame without payload that closes the body. An answer lacking it is refused by takePackets as
// ended too early.
const QByteArray kEnd = frame(0, {});
// The JSON envelope is cut in two text frames, with the packet frames between them. Joined, kHead
// and kTail read {"jsonrpc":"2.0","id":1,"result":{"value":null,"out":["0001"]}}, so the value is
// null in the text while the data comes in the other frames.
const QByteArray kHead = "RNFC\x01" + frame(1, R"({"jsonrpc":"2.0","id":1,"result":{"value":null)");
const QByteArray kTail = frame(1, R"(,"out":["0001"]}})");

// A call decoded as it arrives asks for columns, and reads them when they come; any other call does not ask, and
// a JSON answer to a call that asked is read as JSON.
TEST_F(HttpConnection, TheAnswerInColumnsIsAskedForAndRead) {
    // These answers all make a successful call, even the one without an end frame, because their
    // envelope text is complete. What differs is whether takePackets then yields the packets or
    // refuses.
    const struct {
        const char* what;
        QByteArray answer;
        const char* refusal;  // of takePackets; nullptr: the packets come
    } cases[] = {
        {"two packets", columnsAnswer(kHead + kItems + kRow + kItems + kRow + kTail + kEnd), nullptr},
        {"no end frame", columnsAnswer(kHead + kItems + kRow + kItems + kRow + kTail), "terminou antes do fim"},
        {"JSON after all", RawHttpServer::answer(200, RawHttpServer::rpcResult(1, "[" + QByteArray(R"({"fields":[{"name":"T","type":"string","size":9}],"rows":[["ç"]]})") + "," + R"({"fields":[{"name":"T","type":"string","size":9}],"rows":[["ç"]]})" + "]", R"(["0001"])")), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RawHttpServer server(service([&](const RawRequest&) { return c.answer; }));
        // Frame headers take five bytes, so pieces of seven split both headers and payloads across
        // reads.
        server.setPacing(7, 1);
        TNetConnection connection;
        connectTo(connection, server.port());
        QString selection = "T";
        RemoteResult result = connection.call("getResumoRNF", {CallArg::byRef(selection)}, {2, false});
        ASSERT_TRUE(result.ok()) << result.errorMessage().toStdString();
        // The lower weight q=0.5 ranks JSON behind columns but still allows it, which is why the
        // JSON case is a valid answer to the same request.
        EXPECT_EQ(server.requests().back().headers.at("accept"),
                  "application/vnd.rnf.columns+octet-stream; version=1, application/json;q=0.5");
        EXPECT_EQ(server.requests().back().headers.at("accept-encoding"), "identity");  // from this machine
        EXPECT_EQ(selection, "0001");
        if (c.refusal) {
            // Caught by hand instead of with EXPECT_THROW so that the text of the error can be
            // checked. ADD_FAILURE reports the case where nothing was thrown.
            try {
                result.takePackets(2);
                ADD_FAILURE() << "accepted";
            } catch (const erp::data::DataError& error) {
                EXPECT_NE(std::string(error.what()).find(c.refusal), std::string::npos) << error.what();
            }
            continue;
        }
        const auto packets = result.takePackets(2);
        ASSERT_EQ(packets.size(), 2u);
        // Reads the last packet rather than the first, so a reader that stopped after one packet
        // would not pass.
        EXPECT_EQ(packets[1].column(0).text(0), "ç");
    }
    // A refusal in a text frame, and a body found malformed before its text ended: failures with their texts.
    const struct {
        // Unlike the cases above, these fail the call itself. The second body has a block of only
        // 5 payload bytes, where kRow has 16, and it comes before kTail completes the envelope.
        // The message names the packet and the field where reading stopped.
        QByteArray body;
        int code;
        const char* message;
    } failures[] = {
        {"RNFC\x01" + frame(1, R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"Período inválido."}})") + kEnd,
         -32602, "Período inválido."},
        {kHead + kItems + frame(3, QByteArray("\x01\x00\x00\x00\x07", 5)) + kTail + kEnd, -32603,
         "Pacote de dados inválido (itens): bloco truncado no campo 'T'."},
    };
    for (const auto& f : failures) {
        RawHttpServer server(service([&](const RawRequest&) { return columnsAnswer(f.body); }));
        TNetConnection connection;
        connectTo(connection, server.port());
        QString selection = "T";
        RemoteResult result = connection.call("getResumoRNF", {CallArg::byRef(selection)}, {2, false});
        EXPECT_EQ(result.errorCode(), f.code);
        EXPECT_EQ(result.errorMessage().toStdString(), f.message);
    }
    // A null value (the caller holds the answer's version) comes without packets, and reads null.
    {
        // The same two text frames with no packet frames between them. This is a success with a
        // null value, not an incomplete answer.
        RawHttpServer server(service([](const RawRequest&) { return columnsAnswer(kHead + kTail + kEnd); }));
        TNetConnection connection;
        connectTo(connection, server.port());
        QString selection = "T";
        RemoteResult result = connection.call("getResumoRNF", {CallArg::byRef(selection)}, {2, false});
        EXPECT_TRUE(result.ok());
        EXPECT_TRUE(result.isNull());
    }
    // A call whose value is not decoded as it arrives does not ask.
    RawHttpServer server(service([](const RawRequest&) { return RawHttpServer::answer(200, RawHttpServer::rpcResult(1, "null")); }));
    TNetConnection connection;
    connectTo(connection, server.port());
    EXPECT_TRUE(connection.call("getStatusJob", {}).ok());
    // The header is absent altogether, rather than present with only the JSON type.
    EXPECT_EQ(server.requests().back().headers.count("accept"), 0u);
}

TEST(HttpTransport, TheAnswerInColumnsIsCompressedOnlyOverANetwork) {
    for (const char* host : {"127.0.0.1", "127.8.0.3", "::1", "localhost", "LocalHost", "::ffff:127.0.0.1"})
        EXPECT_FALSE(erp::net::detail::offersGzipForColumns(host)) << host;
    for (const char* host : {"10.0.0.7", "192.168.1.20", "128.0.0.1", "fe80::1", "erp-app01", "localhost.example"})
        EXPECT_TRUE(erp::net::detail::offersGzipForColumns(host)) << host;
}

TEST_F(HttpConnection, ThrowExceptionTurnsAFailureIntoAnError) {
    RawHttpServer server(service([](const RawRequest&) {
        return RawHttpServer::answer(200, R"({"jsonrpc":"2.0","id":1,"error":{"code":-32603,"message":"Falhou."}})");
    }));
    TNetConnection connection;
    // Without this flag the same kind of answer comes back as a result with ok() false, as the
    // failure cases above show. The flag changes only how the failure is delivered.
    connection.ThrowException = true;
    connectTo(connection, server.port());
    EXPECT_THROW(connection.call("getStatusJob", {}), std::runtime_error);
}

TEST_F(HttpConnection, ServerDownNamesTheServerAndTheReason) {
    int port = 0;
    {
        // Opened only to obtain a port that was free a moment ago. The server closes at the end of
        // the block, so connecting to that port is refused.
        RawHttpServer gone(service([](const RawRequest&) { return std::nullopt; }));
        port = gone.port();
    }
    TNetConnection connection;
    // Failing to connect throws even though ThrowException is not set, in contrast to a failing
    // call further down.
    try {
        connectTo(connection, port);
        FAIL() << "connect must fail";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(QString::fromUtf8(error.what()),
                  QString("Não foi possível conectar ao servidor 127.0.0.1:%1: conexão recusada.").arg(port));
    }
    EXPECT_FALSE(connection.Connected());

    // A server that goes away after the connect: the call fails, it does not throw.
    auto server = std::make_unique<RawHttpServer>(service([](const RawRequest&) { return std::nullopt; }));
    // The same connection object is used again after its failed attempt, which shows that the
    // failure left it able to connect. connectTo installs a new hook with the new port.
    connectTo(connection, server->port());
    // Read before the server is destroyed, as the expected message still has to name this port.
    const int alive = server->port();
    // The accepted sockets are children of the server, so this closes the kept-alive connection as
    // well as the listening port.
    server.reset();
    const RemoteResult result = connection.call("getStatusJob", {});
    EXPECT_FALSE(result.ok());
    EXPECT_TRUE(result.errorMessage().contains(QString("127.0.0.1:%1").arg(alive)))
        << result.errorMessage().toStdString();
}

TEST_F(HttpConnection, SilentServerTimesOut) {
    // Only calls go unanswered; service still answers /health, so connecting succeeds.
    RawHttpServer server(service([](const RawRequest&) { return std::nullopt; }));
    TNetConnection connection;
    connectTo(connection, server.port());
    // Set after connecting, so the short limit applies to the call alone. 300 ms appears in the
    // message as 0,3 s, with a decimal comma.
    connection.TimeoutMs = 300;
    const RemoteResult result = connection.call("getStatusJob", {});
    EXPECT_FALSE(result.ok());
    EXPECT_EQ(result.errorMessage(), QString("O servidor 127.0.0.1:%1 não respondeu em 0,3 s.").arg(server.port()));
    // A call that timed out must release the connection, or later calls would be refused as if one
    // were still running.
    EXPECT_FALSE(connection.busy());
}

TEST_F(HttpConnection, LargeAndSlowAnswersArriveWhole) {
    QByteArray rows;
    for (int row = 0; row < 100000; ++row)
        rows += (row ? "," : "") + QByteArray(R"(["Filial ")") + QByteArray::number(row) + R"("",)" +
                QByteArray::number(row * 1.5) + "]";
    const QByteArray value =
        R"({"fields":[{"name":"A","type":"string","size":20},{"name":"B","type":"float"}],"rows":[)" + rows + "]}";
    // The script builds its answer from value by reference, so value has to stay alive and
    // unchanged until the call is done.
    RawHttpServer large(
        service([&](const RawRequest&) { return RawHttpServer::gzipChunked(RawHttpServer::rpcResult(1, value)); }));
    TNetConnection connection;
    connectTo(connection, large.port());
    const RemoteResult result = connection.call("getResumoRNF", {});
    ASSERT_TRUE(result.ok()) << result.errorMessage().toStdString();
    // Comparing the whole text reveals a piece lost, repeated or out of order anywhere in the
    // large answer.
    EXPECT_EQ(result.valueJson(), value.toStdString());

    // The timeout counts silence, not the whole answer: a server that keeps sending is waited for.
    RawHttpServer slow(
        service([](const RawRequest&) { return RawHttpServer::answer(200, RawHttpServer::rpcResult(1, "[1,2,3]")); }));
    TNetConnection patient;
    connectTo(patient, slow.port());
    // Set after connecting, so the health check is answered without pacing and only the call is
    // slowed.
    slow.setPacing(4, 100);    // the body in 14 pieces, 1.4 s in all
    patient.TimeoutMs = 1000;  // less than the whole answer takes, far more than any pause in it
    const RemoteResult trickled = patient.call("getStatusJob", {});
    ASSERT_TRUE(trickled.ok()) << trickled.errorMessage().toStdString();
    EXPECT_EQ(trickled.valueJson(), "[1,2,3]");
}

TEST_F(HttpConnection, BeforeConnectPicksUpAChangedAddressAtTheNextConnect) {
    auto ok = [](const RawRequest& request) {
        // Copies the id of the request into the answer, because an answer with another id is
        // refused. From "id":1,"method"... the text after the marker up to the comma is 1. The
        // script thus works for whatever number the connection has reached.
        const int id = request.body.mid(request.body.indexOf(R"("id":)") + 5).split(',').value(0).toInt();
        return RawHttpServer::answer(200, RawHttpServer::rpcResult(id, "null"));
    };
    RawHttpServer first(service(ok)), second(service(ok));
    int port = first.port();
    TNetConnection connection;
    // Captures the port by reference, unlike the hook in connectTo, so each connect reads its
    // current value.
    connection.BeforeConnect = [&port](TNetConnection& sender) {
        sender.Host = "127.0.0.1";
        sender.Port = port;
    };
    connection.setConnected(true);
    port = second.port();  // the host's address changes while connected: nothing moves yet
    EXPECT_TRUE(connection.call("getStatusJob", {}).ok());
    connection.setConnected(false);
    // Reopening runs the hook again, and only then does the connection move to the second server.
    connection.setConnected(true);
    EXPECT_TRUE(connection.call("getStatusJob", {}).ok());
    EXPECT_EQ(first.requests().size(), 2u);   // health + call
    EXPECT_EQ(second.requests().size(), 2u);  // health + call after the reconnect
    EXPECT_EQ(connection.Port, second.port());
}

TEST_F(HttpConnection, DuringACallInputAndCloseAreSwallowedAndANestedCallIsRefused) {
    RawHttpServer server(
        service([](const RawRequest&) { return RawHttpServer::answer(200, RawHttpServer::rpcResult(1, "null")); }));
    TNetConnection connection;
    connectTo(connection, server.port());
    // Set after connecting, so that only the call is held back. The 400 ms leave room for the
    // timers below to fire while it waits.
    server.setDelay(400);

    // Counts the key and close events that actually reach a widget. Accepting the close would hide
    // the window, so the visibility check below would notice it too.
    struct Probe : QWidget {
        int keys = 0, closes = 0;
        void keyPressEvent(QKeyEvent*) override { ++keys; }
        void closeEvent(QCloseEvent* event) override {
            ++closes;
            event->accept();
        }
    } window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    int ticks = 0;
    std::optional<RemoteResult> nested;
    QTimer tick;
    tick.setInterval(50);
    // Runs inside the event loop of the waiting call. The first tick, at about 50 ms, tries the
    // nested call; later ticks only count, as nested is then filled.
    QObject::connect(&tick, &QTimer::timeout, [&] {
        ++ticks;
        if (!nested)
            nested = connection.call("getStatusJob", {});
    });
    // Fires after about 100 ms, well inside the wait. The posted events belong to Qt's queue,
    // which deletes them, hence the plain new.
    QTimer::singleShot(100, [&] {
        QCoreApplication::postEvent(&window, new QKeyEvent(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a"));
        QCoreApplication::postEvent(&window, new QCloseEvent);
    });
    tick.start();
    const RemoteResult result = connection.call("getStatusJob", {});
    tick.stop();

    EXPECT_TRUE(result.ok()) << result.errorMessage().toStdString();
    EXPECT_GT(ticks, 1) << "timers keep running while the call waits";
    ASSERT_TRUE(nested.has_value());
    EXPECT_FALSE(nested->ok());
    EXPECT_TRUE(nested->errorMessage().contains("em andamento"));
    // Gives events that were merely postponed a chance to arrive. The counts stay at zero only if
    // the input was discarded.
    QCoreApplication::processEvents();
    EXPECT_EQ(window.keys, 0);
    EXPECT_EQ(window.closes, 0);
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(connection.busy());
    EXPECT_EQ(server.requests().size(), 2u) << "the refused call never reached the server";

    // Once the call is over, input arrives again.
    QTest::keyClick(&window, Qt::Key_B);
    EXPECT_EQ(window.keys, 1);
    window.close();
}

TEST_F(HttpConnection, CallsOnAClosedConnectionFailCleanly) {
    TNetConnection connection;
    // No server and no hook are needed: a connection never opened answers with a failed result
    // instead of connecting by itself or throwing.
    const RemoteResult result = connection.call("getFilial", {"OP01"});
    EXPECT_FALSE(result.ok());
    EXPECT_TRUE(result.errorMessage().contains("não está aberta"));
}

TEST(HttpSession, LoginKeepsTheTokenAndAWrongPasswordIsRejectedClearly) {
    RawHttpServer server([](const RawRequest& request) -> std::optional<QByteArray> {
        // Tested first because a logout carries no password and would otherwise fall through to
        // the 401 at the end.
        if (request.path == "/auth/logout")
            return RawHttpServer::answer(204, "");
        if (request.body.contains(R"("password":"certa")"))
            return RawHttpServer::answer(200, R"({"token":"abc","operator":"OP01","expiresAt":"2026-12-18T18:00:00"})");
        return RawHttpServer::answer(401, R"({"error":{"code":-32001,"message":"Operador ou senha inválidos."}})");
    });
    const QUrl url(QString("http://127.0.0.1:%1").arg(server.port()));
    erp::net::Session session;
    try {
        session.login(url, "OP01", "errada", 2000);
        FAIL() << "wrong password accepted";
    } catch (const erp::net::LoginError& error) {
        // rejected() separates a refusal of the credentials from an unreachable or faulty server,
        // where it is false.
        EXPECT_TRUE(error.rejected());
        EXPECT_STREQ(error.what(), "Operador ou senha inválidos.");
    }
    EXPECT_FALSE(session.loggedIn());

    session.login(url, "OP01", "certa", 2000);
    EXPECT_EQ(session.token(), "abc");
    EXPECT_EQ(session.operatorCode(), "OP01");
    // The server's time has no zone and is taken as local time, which is what this QDateTime
    // constructor uses.
    EXPECT_EQ(session.expiresAt(), QDateTime(QDate(2026, 12, 18), QTime(18, 0)));
    EXPECT_EQ(server.requests().back().body, R"({"operator":"OP01","password":"certa"})");

    session.logout(2000);
    EXPECT_FALSE(session.loggedIn());
    EXPECT_EQ(server.requests().back().path, "/auth/logout");
    // The logout request must still carry the token that the session has dropped by the time
    // logout returns.
    EXPECT_EQ(server.requests().back().headers.at("authorization"), "Bearer abc");
}

// What a login begun in the background came to, once its `done` ran.
struct Outcome {
    // A count rather than a flag, so tests can tell a callback that never ran from one that ran
    // twice.
    int calls = 0;
    bool failed = false, rejected = false;
    QString text;
    // The callback writes into this object through its address, so an Outcome must stay in place
    // and outlive the login it was given to. A null failure means success. Text and flags are
    // copied out during the callback, so the pointer is not needed later.
    erp::net::Session::LoginDone done() {
        return [this](const erp::net::LoginError* failure) {
            ++calls;
            failed = failure != nullptr;
            rejected = failure && failure->rejected();
            text = failure ? QString::fromUtf8(failure->what()) : QString();
        };
    }
};

// The server checks the password slowly: the login returns at once, the event loop goes on (a timer fires)
// and the answer arrives later, the session with it; a refusal and silence come the same way.
TEST(HttpSession, ALoginBegunReturnsAtOnceAndItsAnswerComesThroughTheEventLoop) {
    RawHttpServer server([](const RawRequest& request) -> std::optional<QByteArray> {
        if (request.body.contains(R"("password":"certa")"))
            return RawHttpServer::answer(200, R"({"token":"abc","operator":"OP01","expiresAt":"2026-12-18T18:00:00"})");
        if (request.body.contains(R"("password":"muda")"))
            return std::nullopt;  // never answers
        if (request.body.contains(R"("password":"quebra")"))
            return RawHttpServer::answer(500, R"({"error":{"message":"banco fora do ar"}})");
        return RawHttpServer::answer(401, R"({"error":{"code":-32001,"message":"Operador ou senha inválidos."}})");
    });
    // Applies to each answer of this server; the password that gets no answer stays silent
    // regardless.
    server.setDelay(400);
    const QUrl url(QString("http://127.0.0.1:%1").arg(server.port()));
    erp::net::Session session;

    Outcome right;
    session.beginLogin(url, "OP01", "certa", 5000, right.done());
    EXPECT_TRUE(session.loggingIn());
    EXPECT_EQ(right.calls, 0);
    bool ticked = false;
    // Records true only if the timer fires before the login reports: 50 ms against an answer held
    // back for 400 ms. A login that blocked would leave it false.
    QTimer::singleShot(50, [&] { ticked = right.calls == 0; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return right.calls > 0; }, 5000));
    EXPECT_TRUE(ticked) << "the event loop ran while the server checked the password";
    EXPECT_EQ(right.calls, 1);
    EXPECT_FALSE(right.failed);
    EXPECT_FALSE(session.loggingIn());
    EXPECT_EQ(session.token(), "abc");
    EXPECT_EQ(session.operatorCode(), "OP01");
    EXPECT_EQ(session.serverUrl(), url);
    EXPECT_EQ(server.requests().back().body, R"({"operator":"OP01","password":"certa"})");

    Outcome wrong;
    // The blanks around the operator code must be gone from the request, as the body compared
    // below shows.
    session.beginLogin(url, " OP01 ", "errada", 5000, wrong.done());
    ASSERT_TRUE(QTest::qWaitFor([&] { return wrong.calls > 0; }, 5000));
    EXPECT_TRUE(wrong.failed);
    EXPECT_TRUE(wrong.rejected);
    EXPECT_EQ(wrong.text, "Operador ou senha inválidos.");
    EXPECT_EQ(server.requests().back().body, R"({"operator":"OP01","password":"errada"})");

    Outcome broken;  // a server fault is no refusal of the operator
    session.beginLogin(url, "OP01", "quebra", 5000, broken.done());
    ASSERT_TRUE(QTest::qWaitFor([&] { return broken.calls > 0; }, 5000));
    EXPECT_FALSE(broken.rejected);
    EXPECT_EQ(broken.text, QString("O servidor 127.0.0.1:%1 recusou a entrada: banco fora do ar.").arg(server.port()));

    Outcome silent;
    // The limit here is 300 ms and the script never answers this password, so the report comes
    // from the timeout.
    session.beginLogin(url, "OP01", "muda", 300, silent.done());
    ASSERT_TRUE(QTest::qWaitFor([&] { return silent.calls > 0; }, 5000));
    EXPECT_FALSE(silent.rejected);
    EXPECT_EQ(silent.text, QString("O servidor 127.0.0.1:%1 não respondeu em 0,3 s.").arg(server.port()));
    EXPECT_EQ(silent.calls, 1);

    session.logout(2000);
    EXPECT_FALSE(session.loggedIn());
    EXPECT_TRUE(session.operatorCode().isEmpty());
}

// A slow server that keeps sending its answer is waited for past the timeout, which counts from its last sign
// of life.
TEST(HttpSession, ALoginAnswerStillArrivingIsWaitedFor) {
    RawHttpServer server([](const RawRequest&) -> std::optional<QByteArray> {
        // Blanks after the object are legal JSON and lengthen the body, so sending it takes well
        // over the 400 ms limit. The answer has no expiresAt, and the login succeeds without it.
        return RawHttpServer::answer(200, R"({"token":"abc","operator":"OP01"}                                )");
    });
    server.setPacing(8, 150);  // about 1.2 s for the body, never 400 ms without a byte
    erp::net::Session session;
    Outcome slow;
    session.beginLogin(QUrl(QString("http://127.0.0.1:%1").arg(server.port())), "OP01", "x", 400, slow.done());
    ASSERT_TRUE(QTest::qWaitFor([&] { return slow.calls > 0; }, 10000));
    EXPECT_FALSE(slow.failed) << slow.text.toStdString();
    EXPECT_EQ(session.token(), "abc");
}

// A login given up (the operator left, or began another) never reports; one that cannot be sent reports at once.
TEST(HttpSession, ALoginCancelledOrReplacedNeverReportsAndABadAddressReportsAtOnce) {
    // The token tells which request was answered: "um" for the first password, "dois" for the
    // second.
    RawHttpServer server([](const RawRequest& request) -> std::optional<QByteArray> {
        return RawHttpServer::answer(200, request.body.contains(R"("password":"segunda")")
                                              ? QByteArray(R"({"token":"dois","operator":"OP02"})")
                                              : QByteArray(R"({"token":"um","operator":"OP01"})"));
    });
    server.setDelay(300);
    const QUrl url(QString("http://127.0.0.1:%1").arg(server.port()));
    erp::net::Session session;
    Outcome cancelled, replaced, second;
    session.beginLogin(url, "OP01", "primeira", 5000, cancelled.done());
    session.cancelLogin();
    EXPECT_FALSE(session.loggingIn());
    session.beginLogin(url, "OP01", "primeira", 5000, replaced.done());
    // Started while the previous login is still waiting. It takes that login's place, and the
    // earlier callback is dropped without being told.
    session.beginLogin(url, "OP02", "segunda", 5000, second.done());
    ASSERT_TRUE(QTest::qWaitFor([&] { return second.calls > 0; }, 5000));
    QTest::qWait(500);  // time for the answers to the others, had they been kept
    EXPECT_EQ(cancelled.calls, 0);
    EXPECT_EQ(replaced.calls, 0);
    EXPECT_EQ(second.calls, 1);
    // An answer to a replaced login that was still processed would show up here as "um".
    EXPECT_EQ(session.token(), "dois");

    Outcome bad;
    session.beginLogin(QUrl("ftp://127.0.0.1:1"), "OP01", "x", 5000, bad.done());
    // Checked without running the event loop: the callback has already run inside beginLogin.
    // Callers must be ready for their callback before that function returns.
    EXPECT_EQ(bad.calls, 1);
    EXPECT_FALSE(bad.rejected);
    EXPECT_EQ(bad.text, "Endereço do servidor inválido: \"ftp://127.0.0.1:1\" (use http://servidor:porta ou "
                        "https://servidor:porta).");
    EXPECT_FALSE(session.loggingIn());
}

TEST(HttpSession, UnreachableServerIsNamed) {
    int port = 0;
    {
        RawHttpServer gone([](const RawRequest&) { return std::nullopt; });
        port = gone.port();
    }
    erp::net::Session session;
    try {
        session.login(QUrl(QString("http://127.0.0.1:%1").arg(port)), "OP01", "x", 2000);
        FAIL();
    } catch (const erp::net::LoginError& error) {
        // Not being able to connect says nothing about the password, so it must not count as a
        // refusal.
        EXPECT_FALSE(error.rejected());
        EXPECT_EQ(QString::fromUtf8(error.what()),
                  QString("Não foi possível conectar ao servidor 127.0.0.1:%1: conexão recusada.").arg(port));
    }
}

}  // namespace
