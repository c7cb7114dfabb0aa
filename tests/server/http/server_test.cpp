// The HTTP server through real sockets on loopback: framing attacks, limits, timeouts, keep-alive,
// streaming with gzip and backpressure, TLS.

#include "server/http/server.h"
#include "tests/server/http/httpclient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using rnf::server::http::ClientGone;
using rnf::server::http::HttpOptions;
using rnf::server::http::HttpServer;
using rnf::server::http::Request;
using rnf::server::http::Response;
using rnf::server::http::Router;
using rnf::server::testing::gzipText;
using rnf::server::testing::httpRequest;
using rnf::server::testing::RawConnection;

namespace {

// Text that can be computed again for comparison: it starts "aho", steps seven letters at a time
// and shifts by one more after each thousand bytes. A shorter pattern is the beginning of a longer
// one, which the streaming test relies on.
std::string pattern(std::size_t bytes) {
    std::string text;
    text.reserve(bytes);
    for (std::size_t i = 0; i < bytes; ++i)
        text += static_cast<char>('a' + (i * 7 + i / 1000) % 26);
    return text;
}

class HttpServerTest : public ::testing::Test {
protected:
    // Limits small enough to cross with little data and timeouts short enough to wait out. The
    // tests' own numbers depend on these: 25 fields against 20, 70 KiB against 64 KiB, eight held
    // connections against 8, sleeps kept under or over one second. Changing a value here means
    // checking those tests too.
    static HttpOptions testOptions() {
        HttpOptions options;
        options.headerLimit = 4096;
        options.maxHeaders = 20;
        options.bodyLimit = 64 * 1024;
        options.maxConnections = 8;
        options.readTimeout = 1000ms;
        options.idleTimeout = 1500ms;
        options.writeTimeout = 1000ms;
        options.drainTimeout = 3000ms;
        options.workerThreads = 4;
        return options;
    }

    Router routes() {
        Router router;
        router.add("POST", "/echo", [](const Request& request, Response& response) { response.write(request.body); });
        // Shows both the address the server settled on and the socket's peer, so a test can tell
        // when the two differ.
        router.add("GET", "/whoami", [](const Request& request, Response& response) {
            response.write(request.clientAddress + " via " + request.remoteAddress);
        });
        router.add("POST", "/authorization", [](const Request& request, Response& response) {
            response.write("[" + std::string(request.header("Authorization")) + "]");
        });
        // Writes X-Bytes bytes in pieces of at most 1000 and counts them in `produced`. The header
        // is required: std::stoul throws on an empty string.
        router.add("GET", "/stream", [this](const Request& request, Response& response) {
            const std::size_t bytes = std::stoul(std::string(request.header("X-Bytes")));
            std::string piece = pattern(bytes < 1000 ? bytes : 1000);
            // X-Noise: letters that do not repeat, so that compression cannot hide how much was produced.
            const bool noise = !request.header("X-Noise").empty();
            // Must not be zero, since shifts and xors of zero stay zero. Being local, it gives the
            // same letters for each request.
            std::uint64_t state = 88172645463325252ull;
            try {
                for (std::size_t sent = 0; sent < bytes; sent += piece.size()) {
                    for (char& c : piece) {
                        if (!noise)
                            break;
                        state ^= state << 13, state ^= state >> 7, state ^= state << 17;
                        c = static_cast<char>('a' + state % 26);
                    }
                    // The last piece is cut to what is left: 3 MiB is 3145 pieces of 1000 bytes
                    // and one of 728.
                    response.write(std::string_view(piece).substr(0, std::min(piece.size(), bytes - sent)));
                    // Counted only after write() returns, so a handler held back inside write()
                    // leaves the counter still. The last piece counts in full even when it was
                    // cut.
                    produced += piece.size();
                }
            } catch (const ClientGone&) {
                // Tells the test thread that write() failed, then passes the exception on so that
                // the server sees the handler end with it.
                clientGone = true;
                throw;
            }
        });
        // Long enough for a test to act while the request is being served, and well under the
        // timeouts of testOptions().
        router.add("GET", "/slow", [](const Request&, Response& response) {
            std::this_thread::sleep_for(300ms);
            response.write("done");
        });
        // Occupies a worker for a full second, so that a request queued behind it is clearly told
        // apart from one that was not.
        router.add("GET", "/busy", [](const Request&, Response& response) {
            std::this_thread::sleep_for(1000ms);
            response.write("done");
        });
        router.add("GET", "/fail-early", [](const Request&, Response&) { throw std::runtime_error("broken"); });
        // The counterpart of /fail-early: 200 KiB are written first, so the failure comes when the
        // answer is expected to be under way and its status can no longer change.
        router.add("GET", "/fail-late", [](const Request&, Response& response) {
            response.write(pattern(200 * 1024));
            throw std::runtime_error("broken midway");
        });
        return router;
    }

    // Replaces the running server, if there is one; the old one is destroyed before the new one is
    // built. Port 0 lets the system choose a free port, so `port` changes with each call and
    // connections opened earlier belong to the old server.
    void start(HttpOptions options = testOptions(), rnf::server::http::Priority priority = {}) {
        server.reset();
        server = std::make_unique<HttpServer>(options, routes(), std::move(priority));
        port = server->listen("127.0.0.1", 0);
        server->start();
    }

    // Each test begins with a server on testOptions(); those that need other options call start()
    // again.
    void SetUp() override { start(); }

    // One request that must be turned down: `name` labels it in failure messages, `request` is
    // sent byte for byte.
    struct Refused {
        const char* name;
        std::string request;
        int status;
    };
    // Answered with the status and an error, then the connection is closed.
    void expectRefused(const Refused& c) {
        SCOPED_TRACE(c.name);
        RawConnection connection(port);
        // The result of send() is not checked, because the server may answer and close before it
        // has taken the whole request. The answer decides.
        connection.send(c.request);
        const auto reply = connection.readReply(3s);
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ(reply->status, c.status);
        EXPECT_EQ(reply->header("connection"), "close");
        EXPECT_NE(reply->body.find("\"error\""), std::string::npos) << reply->body;
        // Comes after readReply(), since closesWithin() throws away whatever it reads.
        EXPECT_TRUE(connection.closesWithin(3s));
    }

    // The server still answers a plain request promptly.
    void expectHealthy() {
        const auto started = std::chrono::steady_clock::now();
        const auto reply = httpRequest(port, "POST", "/echo", "ping");
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body, "ping");
        EXPECT_LT(std::chrono::steady_clock::now() - started, 500ms);
    }

    std::unique_ptr<HttpServer> server;
    unsigned short port = 0;
    // Both are atomic because the /stream handler writes them while the test thread polls them.
    // They live as long as the fixture, so a test that streams more than once has to reset them.
    std::atomic<std::size_t> produced{0};
    std::atomic<bool> clientGone{false};
};

TEST_F(HttpServerTest, RefusesAmbiguousOrOversizedRequestsAndClosesTheConnection) {
    const std::string head = "POST /echo HTTP/1.1\r\nHost: x\r\n";
    // A megabyte of one letter compresses to far less than the 64 KiB body limit, so the declared
    // Content-Length is acceptable and only the inflated size can be refused.
    const std::string bomb = gzipText(std::string(1024 * 1024, 'x'));
    // Each entry departs from a valid request in one respect. Broken framing or syntax expects
    // 400, a transfer coding other than plain chunked 501, an oversized head 431, an oversized
    // body 413 and an unknown content coding 415. `head` stops before the blank line, so each
    // entry adds its own fields and ends the head itself.
    const Refused cases[] = {
        {"same Content-Length twice", head + "Content-Length: 3\r\nContent-Length: 3\r\n\r\nabc", 400},
        {"different Content-Lengths", head + "Content-Length: 3\r\nContent-Length: 4\r\n\r\nabcd", 400},
        {"Content-Length list", head + "Content-Length: 3, 3\r\n\r\nabc", 400},
        {"Content-Length then chunked",
         head + "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", 400},
        {"chunked then Content-Length",
         head + "Transfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n3\r\nabc\r\n0\r\n\r\n", 400},
        {"chunked twice", head + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400},
        {"unknown transfer coding", head + "Transfer-Encoding: gzip\r\n\r\nabc", 501},
        {"coding list ending in chunked", head + "Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n", 501},
        {"folded header line", head + "X-Note: a\r\n b\r\nContent-Length: 0\r\n\r\n", 400},
        {"CR inside a value", head + "X-Note: a\rb\r\nContent-Length: 0\r\n\r\n", 400},
        {"bare LF inside a value", head + "X-Note: a\nContent-Length: 5\r\nContent-Length: 0\r\n\r\n", 400},
        {"header block over the limit", head + "X-Note: " + std::string(5000, 'a') + "\r\n\r\n", 431},
        {"too many header fields",
         head +
             [] {
                 std::string fields;
                 // With Host and Content-Length this makes 27 fields against a limit of 20, yet
                 // these add only 240 bytes, far from the 4096 of the header limit. So it is the
                 // count that is refused.
                 for (int i = 0; i < 25; ++i)
                     fields += "X-F" + std::to_string(i) + ": 1\r\n";
                 return fields;
             }() +
             "Content-Length: 0\r\n\r\n",
         431},
        {"declared body over the limit", head + "Content-Length: 100000\r\n\r\n", 413},
        {"chunked body over the limit",
         head + "Transfer-Encoding: chunked\r\n\r\n" +
             [] {
                 std::string chunks;
                 // 400 is hexadecimal for 1024. Sixty-four chunks fill the 64 KiB limit exactly
                 // and the next one crosses it; no length is declared, so the excess shows only as
                 // the chunks arrive.
                 for (int i = 0; i < 70; ++i)
                     chunks += "400\r\n" + std::string(1024, 'z') + "\r\n";
                 return chunks + "0\r\n\r\n";
             }(),
         413},
        {"gzip body inflating over the limit",
         head + "Content-Encoding: gzip\r\nContent-Length: " + std::to_string(bomb.size()) + "\r\n\r\n" + bomb, 413},
        {"corrupt gzip body", head + "Content-Encoding: gzip\r\nContent-Length: 5\r\n\r\nhello", 400},
        {"unsupported content coding", head + "Content-Encoding: br\r\nContent-Length: 3\r\n\r\nabc", 415},
        {"not HTTP at all", "HELLO THERE\r\n\r\n", 400},
        {"lines ending in a bare LF", "POST /echo HTTP/1.1\nHost: x\nContent-Length: 0\n\n", 400},
        {"chunk size line ending in a bare LF", head + "Transfer-Encoding: chunked\r\n\r\n1\na\r\n0\r\n\r\n", 400},
        {"chunk data ending in a bare LF", head + "Transfer-Encoding: chunked\r\n\r\n1\r\na\n0\r\n\r\n", 400},
        {"last chunk ending in a bare LF", head + "Transfer-Encoding: chunked\r\n\r\n1\r\na\r\n0\n\r\n", 400},
        {"trailer ending in a bare LF", head + "Transfer-Encoding: chunked\r\n\r\n0\r\nX-T: 1\n\r\n", 400},
        {"bare LF ending the trailers", head + "Transfer-Encoding: chunked\r\n\r\n0\r\n\n", 400},
        {"gzip members followed by other bytes",
         head + "Content-Encoding: gzip\r\nContent-Length: " + std::to_string(gzipText("a").size() + 3) + "\r\n\r\n" +
             gzipText("a") + "xyz",
         400},
        {"no Host", "POST /echo HTTP/1.1\r\nContent-Length: 0\r\n\r\n", 400},
        {"two Hosts", head + "Host: y\r\nContent-Length: 0\r\n\r\n", 400},
    };
    // Each case gets its own connection, since the server is expected to close it after refusing.
    for (const auto& c : cases)
        expectRefused(c);
    expectHealthy();
}

TEST_F(HttpServerTest, KeepsConnectionsAliveAndAnswersPipelinedRequestsInOrder) {
    RawConnection connection(port);
    const std::string request = "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\n";
    // Both requests leave in one send, so the second is already waiting at the server while the
    // first is answered. The bodies differ so that swapped answers would show.
    ASSERT_TRUE(connection.send(request + "first" + request + "again"));
    for (const char* expected : {"first", "again"}) {
        const auto reply = connection.readReply();
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ(reply->body, expected);
        // An answer that keeps the connection open carries no Connection field; header() gives ""
        // for a missing one.
        EXPECT_EQ(reply->header("connection"), "");
    }
    // Two chunks of two bytes and one byte, to be joined into "abc". It runs on the same
    // connection, so it also shows that the pipelined bodies were consumed exactly.
    ASSERT_TRUE(connection.send(
        "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n1\r\nc\r\n0\r\n\r\n"));
    const auto chunked = connection.readReply();
    ASSERT_TRUE(chunked.has_value());
    EXPECT_EQ(chunked->body, "abc");
    // An unknown path gives 404, a known path with another method 405 and the methods it does
    // take. Both are sent together, so the second answer also proves that a 404 leaves the
    // connection open.
    ASSERT_TRUE(connection.send("GET /nowhere HTTP/1.1\r\nHost: x\r\n\r\nGET /echo HTTP/1.1\r\nHost: x\r\n\r\n"));
    EXPECT_EQ(connection.readReply()->status, 404);
    const auto wrongMethod = connection.readReply();
    EXPECT_EQ(wrongMethod->status, 405);
    EXPECT_EQ(wrongMethod->header("allow"), "POST");
}

// Without a writer of the application's the server's own errors are a small JSON object, logged by their status.
TEST_F(HttpServerTest, TheDefaultErrorIsAJsonObjectLoggedByItsStatus) {
    auto options = testOptions();
    std::mutex mutex;
    std::vector<std::string> outcomes;
    // The callback captures locals by reference and may be called from a thread other than the
    // test's, hence the mutex.
    options.onRequest = [&](const rnf::server::http::RequestRecord& record) {
        std::lock_guard lock(mutex);
        outcomes.push_back(record.log.outcome);
    };
    server.reset();
    start(options);
    RawConnection connection(port);
    connection.send("GET /nowhere HTTP/1.1\r\nHost: x\r\n\r\n");
    const auto reply = connection.readReply();
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->status, 404);
    EXPECT_EQ(reply->body, R"({"error":{"status":404,"message":"Endereço desconhecido."}})");
    EXPECT_EQ(reply->header("content-type"), "application/json; charset=utf-8");
    // Stopping first lets the record of the request arrive before it is checked. It also matters
    // for lifetime: the server is a member of the fixture and outlives the mutex and the vector
    // its callback refers to.
    server->stop();
    std::lock_guard lock(mutex);
    EXPECT_EQ(outcomes, std::vector<std::string>{"error 404"});
}

// The errors the server answers itself go through the writer the application installs, with their status, the
// headers the server adds (Allow) and the request's outcome in the log.
TEST_F(HttpServerTest, TheInstalledErrorWriterAnswersTheServersOwnErrors) {
    auto options = testOptions();
    // Puts the status into both the body and the outcome, so the test can see for each error that
    // it went through here and which outcome reached the log.
    options.errorWriter = [](Response& response, int status, std::string_view message) {
        response.setStatus(status);
        response.setHeader("Content-Type", "text/plain");
        response.write(std::to_string(status) + " " + std::string(message));
        response.log().outcome = "own " + std::to_string(status);
    };
    std::mutex mutex;
    std::vector<std::string> outcomes;
    options.onRequest = [&](const rnf::server::http::RequestRecord& record) {
        std::lock_guard lock(mutex);
        outcomes.push_back(record.log.outcome);
    };
    server.reset();
    start(options);
    // The four ways an error arises without a handler answering: no such path, no such method on
    // the path, a handler that throws, and a request refused while it is being read.
    struct Case {
        std::string request;
        int status;
        std::string body;
        std::string allow;
    } cases[] = {
        {"GET /nowhere HTTP/1.1\r\nHost: x\r\n\r\n", 404, "404 Endereço desconhecido.", ""},
        {"GET /echo HTTP/1.1\r\nHost: x\r\n\r\n", 405, "405 Método HTTP não permitido neste endereço.", "POST"},
        {"GET /fail-early HTTP/1.1\r\nHost: x\r\n\r\n", 500, "500 Erro interno do servidor.", ""},
        {"POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\nContent-Length: 1\r\n\r\nx", 400,
         "400 Content-Length repetido.", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        RawConnection connection(port);
        // A new connection for each case, because the refused request is expected to end its
        // connection.
        connection.send(c.request);
        const auto reply = connection.readReply();
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ(reply->status, c.status);
        EXPECT_EQ(reply->body, c.body);
        EXPECT_EQ(reply->header("content-type"), "text/plain");
        EXPECT_EQ(reply->header("allow"), c.allow);
    }
    server->stop();
    std::lock_guard lock(mutex);
    std::sort(outcomes.begin(), outcomes.end());  // each is logged once answered: two may swap
    // The writer's own outcome stands for 404 and 405. For the handler that threw and for the
    // refused request the log is expected to hold the cause instead of "own 500" or "own 400".
    EXPECT_EQ(outcomes,
              (std::vector<std::string>{"failed: broken", "own 404", "own 405", "refused: Content-Length repetido."}));
}

TEST_F(HttpServerTest, ChunkExtensionsAndTrailersCountAgainstTheLimits) {
    auto options = testOptions();
    options.headerLimit = 128 * 1024;  // room for fields longer than the parser can hold
    server.reset();
    start(options);
    const std::string head = "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
    const auto repeated = [](int times, const std::string& text) {
        std::string all;
        for (int i = 0; i < times; ++i)
            all += text;
        return all;
    };
    // Each size crosses one limit only. A field of 70000 bytes fits the 131072 of the head limit,
    // so its own length is refused; three trailers of 50007 bytes each make 150021 and cross the
    // total. A hundred chunks carry just 100 bytes of data, but with their extensions take 100700,
    // over the 65536 of the body limit.
    const Refused cases[] = {
        {"head field longer than a field can be",
         "POST /echo HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(70000, 'v') + "\r\nContent-Length: 0\r\n\r\n", 431},
        {"trailer field longer than a field can be",
         head + "1\r\na\r\n0\r\nX-Big: " + std::string(70000, 'v') + "\r\n\r\n", 431},
        {"trailers over the head limit",
         head + "0\r\n" + repeated(3, "X-T: " + std::string(50000, 't') + "\r\n") + "\r\n", 431},
        {"too many trailer fields", head + "0\r\n" + repeated(25, "X-T: 1\r\n") + "\r\n", 431},
        {"extensions over the body limit",
         head + repeated(100, "1;" + std::string(1000, 'e') + "\r\na\r\n") + "0\r\n\r\n", 413},
        {"one chunk line without end", head + "2;" + std::string(512 * 1024, 'e'), 413},
    };
    for (const auto& c : cases)
        expectRefused(c);
    expectHealthy();

    // A field only the trailers carry is not part of the request.
    const auto seen = [this](const std::string& fields, const std::string& trailers) {
        // Sends one chunked request with the given head fields and trailers and returns what
        // /authorization saw. The handler's brackets tell an empty value, "[]", from a request
        // that got no answer.
        RawConnection connection(port);
        connection.send("POST /authorization HTTP/1.1\r\nHost: x\r\n" + fields +
                        "Transfer-Encoding: chunked\r\n\r\n1\r\na\r\n0\r\n" + trailers + "\r\n");
        const auto reply = connection.readReply(3s);
        return reply ? reply->body : std::string("no answer");
    };
    EXPECT_EQ(seen("Authorization: Bearer head\r\n", "X-Check: 1\r\n"), "[Bearer head]");
    // The credential arrives only after the body, where the handler must not see it as a header
    // field.
    EXPECT_EQ(seen("", "Authorization: Bearer trailer\r\n"), "[]");
}

TEST_F(HttpServerTest, AcceptsHeadsUpToTheLimitInAnyNumberOfReads) {
    auto options = testOptions();
    options.headerLimit = 16 * 1024;
    server.reset();
    start(options);
    // Builds a request whose head, from the request line through the blank line, is exactly
    // headBytes long; the two bytes of the body come on top. The fixed parts take 56 and 4 bytes,
    // so 5000 means 4940 letters of padding. headBytes must be at least 60, or the unsigned
    // subtraction wraps.
    const auto requestWithHead = [](std::size_t headBytes) {
        const std::string start = "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\nX-Pad: ";
        const std::string end = "\r\n\r\n";
        return start + std::string(headBytes - start.size() - end.size(), 'p') + end + "ok";
    };
    // Walks up to the limit and one byte past it: 16384 bytes are accepted however they are split,
    // 16385 are refused.
    struct Case {
        std::size_t headBytes;
        int pieces;
        int status;
    } cases[] = {{5000, 1, 200},      {5000, 2, 200},      {16 * 1024, 1, 200},
                 {16 * 1024, 2, 200}, {16 * 1024, 7, 200}, {16 * 1024 + 1, 2, 431}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.headBytes) + " bytes in " + std::to_string(c.pieces) + " reads");
        const std::string request = requestWithHead(c.headBytes);
        RawConnection connection(port);
        // Adding one rounds up, so that the loop sends no more than `pieces` parts. For 16386
        // bytes in 7 parts this is 2341: six full parts and a last one of 2340.
        const std::size_t piece = request.size() / static_cast<std::size_t>(c.pieces) + 1;
        for (std::size_t at = 0; at < request.size(); at += piece) {
            // The pause gives the server time to read each part separately. Six pauses make 300
            // ms, well inside the read timeout of one second.
            if (at > 0)
                std::this_thread::sleep_for(50ms);
            connection.send(std::string_view(request).substr(at, piece));
        }
        const auto reply = connection.readReply(3s);
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ(reply->status, c.status);
        if (c.status == 200) {
            EXPECT_EQ(reply->body, "ok");
        }
    }
}

TEST_F(HttpServerTest, StreamsLongAnswersInChunksAndCompressesThemWhenAccepted) {
    // An answer of 100 bytes is expected whole and uncompressed even though gzip is accepted; the
    // long ones are streamed and compressed only if the client allows it. An empty acceptEncoding
    // means that the field is not sent.
    struct Case {
        std::size_t bytes;
        const char* acceptEncoding;
        bool streamed;
        bool gzipped;
    } cases[] = {
        {100, "gzip", false, false},
        {3 * 1024 * 1024, "gzip, deflate", true, true},
        {3 * 1024 * 1024, "", true, false},
        {3 * 1024 * 1024, "gzip;q=0", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.bytes) + " bytes, Accept-Encoding " + c.acceptEncoding);
        std::map<std::string, std::string> headers{{"X-Bytes", std::to_string(c.bytes)}};
        if (*c.acceptEncoding)
            headers["Accept-Encoding"] = c.acceptEncoding;
        const auto reply = httpRequest(port, "GET", "/stream", {}, headers);
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.chunked, c.streamed);
        EXPECT_EQ(reply.gzipped, c.gzipped);
        // readReply() has already undone chunking and gzip, so the same comparison serves each
        // case. The size is asserted first; the handler repeats one piece of 1000 bytes, so the
        // beginning is enough to compare.
        ASSERT_EQ(reply.body.size(), c.bytes);
        EXPECT_EQ(reply.body.substr(0, 1000), pattern(1000).substr(0, std::min<std::size_t>(1000, c.bytes)));
    }
}

TEST_F(HttpServerTest, StreamedAnswersOnAKeptAliveConnectionDoNotWaitForTheClientsAcks) {
    RawConnection connection(port);
    // The median time of a round trip on one kept-alive connection.
    const auto median = [&](const std::string& request) {
        // Fifteen round trips, of which the eighth in order of time counts. A few slow ones on a
        // busy machine do not move it.
        std::vector<std::chrono::steady_clock::duration> times;
        for (int i = 0; i < 15; ++i) {
            const auto started = std::chrono::steady_clock::now();
            connection.send(request);
            const auto reply = connection.readReply(3s);
            // Taken once the whole answer has been read, so a pause between two writes of the
            // server is part of the time.
            times.push_back(std::chrono::steady_clock::now() - started);
            EXPECT_TRUE(reply.has_value());
        }
        std::sort(times.begin(), times.end());
        return times[times.size() / 2];
    };
    // A streamed answer goes out in several writes; a small one in one, which never waits.
    const auto streamed = median("GET /stream HTTP/1.1\r\nHost: x\r\nX-Bytes: 20000\r\n\r\n");
    const auto small = median("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\n\r\nping");
    // A ratio adapts to the speed of the machine, where a fixed bound would not. If a write waited
    // for the client's delayed acknowledgement, that would add tens of milliseconds to a round
    // trip that otherwise takes a small fraction of that on loopback.
    EXPECT_LT(streamed, small * 10) << std::chrono::duration<double, std::milli>(streamed).count() << " ms against "
                                    << std::chrono::duration<double, std::milli>(small).count() << " ms";
}

TEST_F(HttpServerTest, InflatesGzipRequestBodiesAndHonoursExpectContinue) {
    // The Content-Length is that of the compressed bytes, while /echo returns what the handler
    // received, so equal text means that the body was inflated before the handler ran.
    const auto reply = httpRequest(port, "POST", "/echo", gzipText("{\"hello\":1}"), {{"Content-Encoding", "gzip"}});
    EXPECT_EQ(reply.body, "{\"hello\":1}");
    // Members one after the other are one body, as gzip itself reads them.
    const auto members = httpRequest(port, "POST", "/echo", gzipText("{\"hel") + gzipText("") + gzipText("lo\":2}"),
                                     {{"Content-Encoding", "gzip"}});
    EXPECT_EQ(members.status, 200);
    EXPECT_EQ(members.body, "{\"hello\":2}");

    RawConnection connection(port);
    // Only the head is sent; the body is kept back until the interim answer has come. readReply()
    // takes a 100 as complete without a body, so the final answer is left for the next call.
    connection.send("POST /echo HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n");
    const auto interim = connection.readReply();
    ASSERT_TRUE(interim.has_value());
    EXPECT_EQ(interim->status, 100);
    connection.send("body");
    EXPECT_EQ(connection.readReply()->body, "body");
}

TEST_F(HttpServerTest, HoldsTheProducerBackWhileTheClientDoesNotRead) {
    // Plain, and compressed on its own stage (whose failure to hand over must reach the handler too).
    for (const char* acceptEncoding : {"identity", "gzip"}) {
        SCOPED_TRACE(acceptEncoding);
        // Both rounds share the fixture, so what the first one counted has to go.
        produced = 0;
        clientGone = false;
        RawConnection connection(port);
        // Before the request is sent, so that the receive buffer is already small when the answer
        // starts.
        connection.stopReading();
        connection.send(std::string("GET /stream HTTP/1.1\r\nHost: x\r\nX-Bytes: 1000000000\r\nX-Noise: 1\r\n"
                                    "Accept-Encoding: ") +
                        acceptEncoding + "\r\n\r\n");
        // Until the producer stands still (on a busy machine the compressing stage may take a while to fill up).
        std::size_t held = 0;
        for (int i = 0; i < 20; ++i) {
            std::this_thread::sleep_for(300ms);
            const std::size_t now = produced.load();
            // Two equal samples 300 ms apart, and not zero, mean that the handler is blocked in
            // write(). Without the check for zero, a handler that has not started yet would look
            // blocked.
            if (now > 0 && now == held)
                break;
            held = now;
        }
        // Socket buffers and a few queued pieces: megabytes, not the gigabyte the handler would write.
        EXPECT_LT(held, std::size_t{32} << 20);
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(produced.load(), held);  // and no more while the client does not read
        // A client that stays stalled past the write timeout is dropped and the handler is told.
        for (int i = 0; i < 50 && !clientGone; ++i)
            std::this_thread::sleep_for(100ms);
        EXPECT_TRUE(clientGone.load());
        expectHealthy();
    }
}

TEST_F(HttpServerTest, AHandlerFailureIs500BeforeTheAnswerStartsAndACutConnectionAfter) {
    RawConnection connection(port);
    // The handler throws before writing anything, so a complete 500 can still be sent and the
    // connection stays in step for the next request.
    connection.send("GET /fail-early HTTP/1.1\r\nHost: x\r\n\r\n");
    const auto early = connection.readReply();
    ASSERT_TRUE(early.has_value());
    EXPECT_EQ(early->status, 500);
    EXPECT_EQ(early->body, R"({"error":{"status":500,"message":"Erro interno do servidor."}})");
    connection.send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\nok");
    EXPECT_EQ(connection.readReply()->body, "ok");  // still usable

    for (const char* acceptEncoding : {"identity", "gzip"}) {
        RawConnection cut(port);
        // The status has gone out by the time the handler throws, so a cut connection is the only
        // way left to show the failure. readReply() gives nothing because the closing chunk does
        // not come, which is what keeps a client from taking the part for the whole.
        cut.send(std::string("GET /fail-late HTTP/1.1\r\nHost: x\r\nAccept-Encoding: ") + acceptEncoding + "\r\n\r\n");
        // No final chunk: the client sees a broken answer.
        EXPECT_FALSE(cut.readReply(3s).has_value()) << acceptEncoding;
    }
    expectHealthy();
}

TEST_F(HttpServerTest, SlowAndIdleClientsAreCutOffWithoutHarmToOthers) {
    std::vector<std::unique_ptr<RawConnection>> slow;
    // Five slow connections against four workers: if a half-sent request occupied a worker, the
    // healthy request below would find none free. With the idle one they take six of the eight
    // places, which leaves room for that request.
    for (int i = 0; i < 5; ++i) {
        slow.push_back(std::make_unique<RawConnection>(port));
        slow.back()->send("POST /echo HTTP/1.1\r\n");
    }
    RawConnection idle(port);
    const std::string header = "X-Drip: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\r\n";
    const auto started = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < 8; ++i) {  // a byte per connection every 100 ms, for 0.8 s
        for (auto& connection : slow)
            connection->send(header.substr(i, 1));
        std::this_thread::sleep_for(100ms);
    }
    // After 0.8 s the one-second read timeout has not yet expired, so the slow clients are
    // expected to be still connected while the plain request is answered.
    expectHealthy();
    for (auto& connection : slow)
        EXPECT_TRUE(connection->closesWithin(3s));
    // Measured from before the first dripped byte: sending a little now and then must not put off
    // the cut again and again.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
    // This one has sent nothing at all, so the idle timeout of 1.5 s applies to it.
    EXPECT_TRUE(idle.closesWithin(3s));
}

TEST_F(HttpServerTest, AnswersBusyBeyondTheConnectionLimitAndRecovers) {
    std::vector<std::unique_ptr<RawConnection>> held;
    for (int i = 0; i < 8; ++i) {
        held.push_back(std::make_unique<RawConnection>(port));
        // Eight requests fill the limit of eight connections. With four workers they finish in two
        // rounds of about 300 ms, which leaves time for the ninth connection to arrive meanwhile.
        held.back()->send("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n");  // each busy with a request
    }
    std::this_thread::sleep_for(50ms);
    // It sends nothing: the 503 is expected as soon as it connects, and the requests in progress
    // are not disturbed.
    RawConnection extra(port);
    const auto reply = extra.readReply(3s);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->status, 503);
    for (auto& connection : held)
        EXPECT_EQ(connection->readReply(3s)->body, "done");
    held.clear();
    // Gives the server time to notice that the eight connections were closed and to free their
    // places.
    std::this_thread::sleep_for(200ms);
    expectHealthy();
}

TEST_F(HttpServerTest, IdleConnectionsGiveWayToWorkingOnesAtTheLimit) {
    std::vector<std::unique_ptr<RawConnection>> idle;
    for (int i = 0; i < 8; ++i) {
        idle.push_back(std::make_unique<RawConnection>(port));
        // The spacing gives each connection a distinct age, which the choice of the one to close
        // depends on.
        std::this_thread::sleep_for(10ms);  // in order: the first waited longest
    }
    RawConnection kept(port);  // the limit was reached: the longest waiting gave way
    EXPECT_TRUE(idle.front()->closesWithin(1s));
    kept.send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\n\r\nkept");
    const auto reply = kept.readReply(3s);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->body, "kept");
    // Each call opens a new connection beside `kept`. Even if each of the five displaced one, that
    // would reach from idle[1] to idle[5], so the last, idle[7], must still be open.
    for (int i = 0; i < 5; ++i)
        expectHealthy();
    EXPECT_FALSE(idle.back()->closesWithin(100ms));  // only as many as needed gave way
}

TEST_F(HttpServerTest, StoppingFinishesTheRequestsBeingServedAndAcceptsNoMore) {
    RawConnection connection(port);
    connection.send("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n");
    // Lets the handler begin its 300 ms of work, so that stop() finds a request being served.
    std::this_thread::sleep_for(100ms);
    // stop() runs on its own thread because it is expected to wait for that request, whose answer
    // this thread has to read meanwhile.
    std::thread stopper([this] { server->stop(); });
    const auto reply = connection.readReply(3s);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->body, "done");
    EXPECT_EQ(reply->header("connection"), "close");
    stopper.join();
    // Nothing listens on the port any more, so the connection is refused and the constructor
    // throws.
    EXPECT_THROW(RawConnection{port}, std::runtime_error);
}

TEST_F(HttpServerTest, ServesHttpsWithTheGivenCertificate) {
    // The process id keeps test runs at the same time out of each other's files.
    const auto dir = std::filesystem::temp_directory_path() / ("rnf-tls-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string cert = (dir / "cert.pem").string();
    const std::string key = (dir / "key.pem").string();
    // Needs the openssl command. The certificate names the IP address as an alternative name
    // because curl checks it against the address in the URL.
    const std::string make =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
        "-addext subjectAltName=IP:127.0.0.1 -keyout " +
        key + " -out " + cert + " 2>/dev/null";
    ASSERT_EQ(std::system(make.c_str()), 0);
    auto options = testOptions();
    options.tlsCertFile = cert;
    options.tlsKeyFile = key;
    server.reset();
    start(options);

    // The certificate signs itself, so it also serves as the authority curl verifies it with. -d
    // makes the request a POST, the only method /echo takes.
    const std::string curl =
        "curl -s --max-time 5 --cacert " + cert + " -d secure https://127.0.0.1:" + std::to_string(port) + "/echo";
    FILE* pipe = popen(curl.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char answer[64] = {};
    // One byte less than the buffer, which leaves the closing zero in place.
    const auto got = std::fread(answer, 1, sizeof answer - 1, pipe);
    EXPECT_EQ(pclose(pipe), 0);
    EXPECT_EQ(std::string(answer, got), "secure");

    RawConnection plain(port);  // plain HTTP on the TLS port is not served
    plain.send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\nok");
    EXPECT_FALSE(plain.readReply(2s).has_value());
    std::filesystem::remove_all(dir);

    options.tlsKeyFile = cert;  // a key file that holds no key
    EXPECT_THROW(HttpServer(options, Router()), std::runtime_error);
}

TEST_F(HttpServerTest, TheClientAddressIsWhatTheTrustedProxiesAddedNeverWhatTheClientWrote) {
    const auto whoami = [this](const std::string& fields) {
        RawConnection connection(port);
        connection.send("GET /whoami HTTP/1.1\r\nHost: x\r\n" + fields + "\r\n");
        const auto reply = connection.readReply(3s);
        return reply ? reply->body : std::string("no answer");
    };
    // Not behind a proxy: the header is anyone's to write.
    EXPECT_EQ(whoami("X-Forwarded-For: 10.9.9.9\r\n"), "127.0.0.1 via 127.0.0.1");

    auto options = testOptions();
    // The server is to read the forwarded addresses from the last to the first, for as long as the
    // hop that reported them is trusted.
    options.trustedProxies = {"127.0.0.1", "10.0.0.2"};  // this test's client, and a proxy before it
    start(options);
    struct Case {
        const char* fields;
        const char* client;
    } cases[] = {
        {"", "127.0.0.1"},
        {"X-Forwarded-For: 10.9.9.9\r\n", "10.9.9.9"},
        // HAProxy adds a field of its own after whatever the client sent.
        {"X-Forwarded-For: 10.6.6.6\r\nX-Forwarded-For: 10.9.9.9\r\n", "10.9.9.9"},
        {"X-Forwarded-For: 10.6.6.6, 10.7.7.7\r\nx-forwarded-for: 10.9.9.9\r\n", "10.9.9.9"},
        {"X-Forwarded-For: 10.6.6.6, 10.9.9.9\r\n", "10.9.9.9"},
        // Back over a further trusted proxy, to the hop before it.
        {"X-Forwarded-For: 10.6.6.6, 10.8.8.8\r\nX-Forwarded-For: 10.0.0.2\r\n", "10.8.8.8"},
        {"X-Forwarded-For: 2001:db8::7\r\n", "2001:db8::7"},
        // What no proxy writes leaves the last trusted hop.
        {"X-Forwarded-For: 10.6.6.6, victim\r\n", "127.0.0.1"},
        {"X-Forwarded-For: \r\n", "127.0.0.1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(whoami(c.fields), std::string(c.client) + " via 127.0.0.1") << c.fields;

    // A wrong entry must fail when the server is built, not be skipped when requests come.
    options.trustedProxies = {"no address"};
    EXPECT_THROW(HttpServer(options, Router()), std::runtime_error);
}

TEST_F(HttpServerTest, AHeadHasADeadlineOfItsOwnHoweverItTricklesIn) {
    auto options = testOptions();
    // The read timeout is set far above it, so a cut within two seconds can only come from the
    // deadline for the head.
    options.headTimeout = 400ms;
    options.readTimeout = 5000ms;
    start(options);
    RawConnection slow(port);
    const std::string head = "POST /echo HTTP/1.1\r\nHost: x\r\nX-Drip: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
    const auto started = std::chrono::steady_clock::now();
    bool open = true;
    // The head has no blank line at its end, so it stays incomplete however much is sent. The loop
    // ends when send() fails or after two seconds, so a server that does not cut the connection
    // fails the test instead of holding it up.
    for (std::size_t i = 0; i < head.size() && open; ++i) {  // a byte every 50 ms: never idle for long
        open = slow.send(head.substr(i, 1));
        std::this_thread::sleep_for(50ms);
        open = open && std::chrono::steady_clock::now() - started < 2s;
    }
    EXPECT_TRUE(slow.closesWithin(1s));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);

    // The body is not the head: it may take longer, within the read timeout.
    RawConnection body(port);
    body.send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\n\r\n");
    // Four bytes at 250 ms take about a second, more than the 400 ms for the head and far less
    // than the five seconds for reading.
    for (const char c : std::string("slow")) {
        std::this_thread::sleep_for(250ms);
        body.send(std::string(1, c));
    }
    const auto reply = body.readReply(3s);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->body, "slow");
}

TEST_F(HttpServerTest, AtTheLimitTheHeadThatCameLeastFarGivesWay) {
    std::vector<std::unique_ptr<RawConnection>> heads;
    for (int i = 0; i < 8; ++i) {
        heads.push_back(std::make_unique<RawConnection>(port));
        // The fourth has sent least; the others a line or more.
        heads.back()->send(i == 3 ? std::string("PO") : "POST /echo HTTP/1.1\r\nHost: x\r\n" + std::string(i, 'X'));
    }
    std::this_thread::sleep_for(200ms);
    RawConnection arriving(port);
    arriving.send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\nin");
    const auto reply = arriving.readReply(3s);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->status, 200);
    // Connection 0 is older than connection 3 and must stay: here it is how much of the head has
    // come that decides, not the age.
    EXPECT_TRUE(heads[3]->closesWithin(1s));
    EXPECT_FALSE(heads[0]->closesWithin(100ms));
}

TEST_F(HttpServerTest, OneAddressGetsOnlyItsShareOfTheConnections) {
    auto options = testOptions();
    options.maxPerAddress = 3;
    start(options);
    std::vector<std::unique_ptr<RawConnection>> mine;
    for (int i = 0; i < 3; ++i)
        mine.push_back(std::make_unique<RawConnection>(port, "127.0.0.2"));
    std::this_thread::sleep_for(100ms);
    RawConnection fourth(port, "127.0.0.2");
    EXPECT_TRUE(fourth.closesWithin(1s));  // unanswered
    expectHealthy();  // another address
    // Destroying the connection closes it; the pause that follows lets the server count it out.
    mine.pop_back();
    std::this_thread::sleep_for(100ms);
    RawConnection again(port, "127.0.0.2");  // a place came free
    again.send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\nok");
    EXPECT_EQ(again.readReply(3s)->status, 200);

    // Behind a trusted proxy, each client counts for the requests it has in progress.
    options.trustedProxies = {"127.0.0.1"};
    options.maxPerAddress = 2;
    start(options);
    // The connection is returned as a pointer, since RawConnection cannot be copied and must stay
    // open until its answer is read.
    const auto slowFrom = [this](const std::string& client) {
        auto connection = std::make_unique<RawConnection>(port);
        connection->send("GET /slow HTTP/1.1\r\nHost: x\r\nX-Forwarded-For: " + client + "\r\n\r\n");
        return connection;
    };
    std::vector<std::unique_ptr<RawConnection>> proxied;
    for (const char* client : {"10.1.1.1", "10.1.1.1", "10.1.1.1", "10.2.2.2"})
        proxied.push_back(slowFrom(client));
    std::vector<int> statuses;
    for (auto& connection : proxied) {
        const auto reply = connection->readReply(3s);
        statuses.push_back(reply ? reply->status : 0);
    }
    // Which of the three is refused depends on timing, so only the number of each status is
    // compared.
    std::sort(statuses.begin(), statuses.end());
    EXPECT_EQ(statuses, (std::vector<int>{200, 200, 200, 503}));
}

// 127.0.0.3 failed lately, 127.0.0.5 logged in lately; X-Session: valid is a valid session.
rnf::server::http::Priority testPriority() {
    // Fixed answers in place of the application's records. Two of the questions need just an
    // address, while the session is looked up in the request's head. The functions keep no state,
    // so it does not matter how often or from which thread they are called.
    rnf::server::http::Priority priority;
    priority.recentFailure = [](std::string_view address) { return address == "127.0.0.3"; };
    priority.validSession = [](const Request& head) { return head.header("X-Session") == "valid"; };
    priority.knownClient = [](std::string_view address) { return address == "127.0.0.5"; };
    return priority;
}

TEST_F(HttpServerTest, TheReserveIsForValidSessionsAndKnownClientsOnly) {
    auto options = testOptions();
    // Leaves five places for anyone. `suspect`, `known` and the three half-sent heads below take
    // exactly these, so each connection after them reaches into the reserve.
    options.reservedConnections = 3;  // of 8
    options.readTimeout = 3000ms;     // the heads held below stay
    start(options, testPriority());
    const auto send = [](RawConnection& connection, const std::string& fields) {
        connection.send("POST /echo HTTP/1.1\r\nHost: x\r\n" + fields + "Content-Length: 2\r\n\r\nok");
    };
    // Opened before the reserve is reached, from an address that failed lately and from a known one.
    RawConnection suspect(port, "127.0.0.3"), known(port, "127.0.0.5");
    std::vector<std::unique_ptr<RawConnection>> held;
    for (int i = 0; i < 3; ++i) {
        held.push_back(std::make_unique<RawConnection>(port));
        held.back()->send("POST /echo HTTP/1.1\r\n");
    }
    std::this_thread::sleep_for(100ms);
    // Makes one request on a connection that closes on return, so the calls do not use up the
    // reserve among them. 0 stands for no answer.
    const auto status = [&](const char* from, const std::string& fields) {
        RawConnection connection(port, from);
        send(connection, fields);
        const auto reply = connection.readReply(3s);
        return reply ? reply->status : 0;
    };
    EXPECT_EQ(status("127.0.0.3", ""), 0);  // not let in
    EXPECT_EQ(status("127.0.0.4", ""), 0);  // dropped unanswered once its head shows no claim
    // The same address as the line above, let through because of its session alone.
    EXPECT_EQ(status("127.0.0.4", "X-Session: valid\r\n"), 200);
    EXPECT_EQ(status("127.0.0.5", ""), 200);
    // Answered, and the connection of the one that failed lately given back; the known one keeps its own.
    for (auto* connection : {&suspect, &known}) {
        send(*connection, "");
        const auto reply = connection->readReply(3s);
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ(reply->status, 200);
        // True for `suspect` and false for `known`: both are answered, but only the first has to
        // give its place back.
        EXPECT_EQ(reply->header("connection") == "close", connection == &suspect);
    }
    // With the two heads closed and the suspect's connection gone, enough places are free for an
    // address that failed lately to be let in.
    held.pop_back();
    held.pop_back();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(status("127.0.0.3", ""), 200);  // below the reserve again

    // Behind a trusted proxy the address is the request's.
    options.trustedProxies = {"127.0.0.1"};
    start(options, testPriority());
    // These connections belonged to the server that start() has just replaced. Five new heads take
    // the ordinary places again.
    held.clear();
    for (int i = 0; i < 5; ++i) {
        held.push_back(std::make_unique<RawConnection>(port));
        held.back()->send("POST /echo HTTP/1.1\r\n");
    }
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(status(nullptr, "X-Forwarded-For: 127.0.0.4\r\n"), 0);
    // The forwarded address failed lately, yet a valid session is enough to be served from the
    // reserve.
    EXPECT_EQ(status(nullptr, "X-Forwarded-For: 127.0.0.3\r\nX-Session: valid\r\n"), 200);
    EXPECT_EQ(status(nullptr, "X-Forwarded-For: 127.0.0.5\r\n"), 200);
}

// Once every worker is taken and requests queue for them, a request with a valid session or from a known client
// goes past them on workers of its own; the others wait their turn.
TEST_F(HttpServerTest, AFavouredRequestDoesNotQueueBehindABacklog) {
    auto options = testOptions();
    // Room for far more connections than the test opens, and no reserve among them, so that
    // workers are the only thing in short supply.
    options.maxConnections = 32;
    options.reservedConnections = 0;
    start(options, testPriority());
    std::vector<std::unique_ptr<RawConnection>> busy;
    // Four requests run for a second and four more wait behind them, so a newcomer that takes its
    // turn needs the first eight to get out of the way.
    for (int i = 0; i < 2 * options.workerThreads; ++i) {  // as many running as there are workers, as many queued
        busy.push_back(std::make_unique<RawConnection>(port));
        busy.back()->send("GET /busy HTTP/1.1\r\nHost: x\r\n\r\n");
    }
    std::this_thread::sleep_for(200ms);
    const auto answeredAfter = [this](const char* from, const std::string& fields) {
        const auto started = std::chrono::steady_clock::now();
        RawConnection connection(port, from);
        connection.send("POST /echo HTTP/1.1\r\nHost: x\r\n" + fields + "Content-Length: 2\r\n\r\nok");
        const auto reply = connection.readReply(5s);
        EXPECT_EQ(reply ? reply->status : 0, 200);
        return std::chrono::steady_clock::now() - started;
    };
    // The requests running have about 0.8 s left at this point, so an answer within 400 ms cannot
    // have waited for one of them.
    EXPECT_LT(answeredAfter("127.0.0.4", "X-Session: valid\r\n"), 400ms);
    EXPECT_LT(answeredAfter("127.0.0.5", ""), 400ms);
    EXPECT_GT(answeredAfter("127.0.0.4", ""), 500ms);  // behind the queued ones
    for (auto& connection : busy)
        EXPECT_EQ(connection->readReply(5s)->body, "done");

    // With the backlog gone, favoured requests have every worker again, not only the reserve's.
    const auto started = std::chrono::steady_clock::now();
    busy.clear();
    // As many as there are workers. Side by side they take about one second; if even one had to
    // wait for another it would be two, over the bound of 1.8 s below.
    for (int i = 0; i < options.workerThreads; ++i) {
        busy.push_back(std::make_unique<RawConnection>(port, "127.0.0.5"));
        busy.back()->send("GET /busy HTTP/1.1\r\nHost: x\r\n\r\n");
    }
    for (auto& connection : busy)
        EXPECT_EQ(connection->readReply(5s)->body, "done");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1800ms);
}

// At the limit, one that failed lately gives way first, then an unknown client's, then a known client's, which
// only a known newcomer displaces; and within each, one past a short grace before one that has just come.
TEST_F(HttpServerTest, AtTheLimitSuspectsGiveWayFirstAndNewcomersLast) {
    auto options = testOptions();
    options.reservedConnections = 0;
    // Both timeouts are longer than the steps up to the last check on these connections, so one
    // that closes has given way and not run out of time.
    options.readTimeout = 3000ms;
    options.idleTimeout = 5000ms;
    start(options, testPriority());
    std::vector<std::unique_ptr<RawConnection>> open;
    // Opens a connection and returns its index in `open`, by which the steps below name the one
    // that should leave.
    const auto openFrom = [&](const char* from) {
        open.push_back(std::make_unique<RawConnection>(port, from));
        std::this_thread::sleep_for(20ms);  // in order: the first waited longest
        return open.size() - 1;
    };
    // Connects at the limit, expects an answer and expects open[leaving] to be closed for it. The
    // newcomer then takes over that index, so `open` keeps listing the eight connections the
    // server holds.
    const auto arrive = [&](const char* from, std::size_t leaving) {
        SCOPED_TRACE(std::string(from) + ", the one leaving " + std::to_string(leaving));
        auto arriving = std::make_unique<RawConnection>(port, from);
        arriving->send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\nin");
        const auto reply = arriving->readReply(3s);
        EXPECT_EQ(reply ? reply->status : 0, 200);
        EXPECT_TRUE(open[leaving]->closesWithin(1s));
        open[leaving] = std::move(arriving);  // it stays, idle
    };
    const auto known = openFrom("127.0.0.5");
    const auto oldHead = openFrom("127.0.0.4");
    open[oldHead]->send("POST /echo HTTP/1.1\r\n");  // a head under way, past the grace below
    // Puts `known` and `oldHead` past the grace, while those opened from here on still count as
    // having just come.
    std::this_thread::sleep_for(600ms);
    const auto firstNew = openFrom("127.0.0.4");
    openFrom("127.0.0.4");
    const auto suspect = openFrom("127.0.0.3");  // the last of them to come
    // Indices 5 to 7. The eight are now four known clients, three unknown ones and one that failed
    // lately.
    while (open.size() < 8)
        openFrom("127.0.0.5");
    // The suspect goes first although it is the youngest of the unfavoured ones.
    arrive("127.0.0.6", suspect);
    arrive("127.0.0.6", oldHead);   // past the grace, though it has sent more than the idle ones
    arrive("127.0.0.6", firstNew);  // the longest idle of the unknown ones that have just come
    arrive("127.0.0.6", firstNew + 1);
    // Index 4 now holds the first newcomer from 127.0.0.6. The other unknown connections have been
    // replaced since, so it is the oldest of them.
    arrive("127.0.0.6", suspect);  // the first to arrive, now the longest idle unknown
    // The oldest connection of all, idle and past the grace, is still there: being known outweighs
    // both.
    EXPECT_FALSE(open[known]->closesWithin(100ms));

    // Only known clients: an unknown newcomer is told the server is busy, a known one displaces the longest idle.
    start(options, testPriority());
    open.clear();
    while (open.size() < 8)
        openFrom("127.0.0.5");
    RawConnection refused(port, "127.0.0.6");
    // The 503 comes without a request being sent, as there is no connection that an unknown client
    // may displace.
    const auto busy = refused.readReply(3s);
    EXPECT_EQ(busy ? busy->status : 0, 503);
    std::this_thread::sleep_for(100ms);
    // A known newcomer may displace a known client, and the longest idle, index 0, goes; index 1
    // shows that just one did.
    arrive("127.0.0.5", 0);
    EXPECT_FALSE(open[1]->closesWithin(100ms));
}

}  // namespace

// The scheme matches in any letter case and exactly one space ends it: "Bearerabc" is another
// word, and of the two spaces in "Bearer  abc" the second belongs to the token. Another scheme, or
// nothing after this one, gives an empty token.
TEST(BearerToken, IsTheCredentialOfTheBearerSchemeOnly) {
    const struct {
        const char* authorization;
        const char* token;
    } cases[] = {{"Bearer abc", "abc"},   {"bEARER abc", "abc"}, {"Basic YWxhZGRpbg==", ""}, {"Bearer ", ""},
                 {"Bearer", ""},          {"", ""},              {"Bearerabc", ""},          {"Bearer  abc", " abc"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.authorization);
        rnf::server::http::Request request;
        // An empty string stands for a request without the field. The name is stored in lower case
        // directly, since no parser is involved here.
        if (*c.authorization)
            request.headers.emplace_back("authorization", c.authorization);
        EXPECT_EQ(rnf::server::http::bearerToken(request), c.token);
    }
}
