// Reading reply envelopes and writing params: the value stays in place, the texts are the operator's.
#include "host/data/column.h"
#include "host/net/httptransport.h"
#include "host/net/netconnection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>

namespace {

using erp::net::detail::readRpcReply;

// The value is compared as raw JSON text, so its spaces, quotes and escapes must come back
// unchanged, while the entries of "out" are compared after unescaping.
TEST(RpcReply, FindsTheValueAndTheOutWhateverTheMemberOrder) {
    struct Case {
        const char* body;
        const char* value;
        std::vector<QString> out;
    };
    const std::vector<Case> cases = {
        {R"({"jsonrpc":"2.0","id":3,"result":{"value":[{"a":"x]}\"y"},[1,2]],"out":["T"]}})",
         R"([{"a":"x]}\"y"},[1,2]])",
         {"T"}},
        {R"({"result":{"out":["0001,0002"],"value":{"rows":[]}},"id":3,"jsonrpc":"2.0"})",
         R"({"rows":[]})",
         {"0001,0002"}},
        {R"( { "jsonrpc" : "2.0" , "id" : 3 , "result" : { "value" : null } } )", "null", {}},
        {R"({"jsonrpc":"2.0","id":3,"result":{"value":"a\\","out":["\u00e9"]}})", R"("a\\")", {"é"}},
        {R"({"jsonrpc":"2.0","id":3,"result":{}})", "null", {}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.body);
        const auto reply = readRpcReply(test.body, 3, "h:1");
        ASSERT_TRUE(reply.result.ok()) << reply.result.errorMessage().toStdString();
        EXPECT_EQ(reply.result.valueJson(), test.value);
        EXPECT_EQ(reply.out, test.out);
        // A packet decoder may read past the value: padding follows it inside the kept body.
        const std::string_view value = reply.result.valueJson();
        // memchr finding nothing means that none of the kValuePadding bytes after the value is
        // zero. The test reads those bytes itself, so they must lie within memory the reply owns.
        EXPECT_EQ(std::memchr(value.data() + value.size(), 0, erp::net::RemoteResult::kValuePadding), nullptr);
    }
}

// The decoder that takes the reply as it arrives, a byte at a time: it finds the array of packets whatever comes
// before it (member order, spaces, texts with escapes), decodes it as it comes, and hands the rest of the envelope
// back with the packets.
TEST(RpcReply, TheDecoderOfArrivingBytesFindsThePacketsWhateverComesFirst) {
    const std::string packets = R"([{"fields":[{"name":"CDFILIAL","type":"string","size":4}],"rows":[["0001"],["0002"]]}])";
    // The third envelope puts the escaped text "result":{"value":[ inside a note ahead of the real
    // member, so a plain search for those characters would start at the wrong place.
    const std::string envelopes[] = {
        R"({"jsonrpc":"2.0","id":7,"result":{"value":)" + packets + R"(,"out":["T"]}})",
        R"({"result":{"out":["T"],"note":"a\"b","value":)" + packets + R"(},"id":7,"jsonrpc":"2.0"})",
        "{\r\n \"id\" : 7 ,\t\"note\" : \"\\\"result\\\":{\\\"value\\\":[\" ,\n \"result\" :\r\n{\n\t\"value\" :\n" + packets +
            R"( , "out" : [ "T" ] } , "jsonrpc" : "2.0" })",
    };
    for (const std::string& envelope : envelopes) {
        SCOPED_TRACE(envelope);
        erp::net::detail::ReplyDecoder decoder(1);
        // One byte per push splits each member name, escape and line break across calls, so the
        // decoder has to carry its state from one push to the next.
        for (const char c : envelope)
            decoder.push(QByteArray(1, c));
        std::promise<void> done;
        // The end is reported through a callback. The promise lets the test wait for it before
        // reading rows() and reply(), and the limit turns a decoder that never finishes into a
        // failure instead of a hang.
        decoder.close([&] { done.set_value(); });
        ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
        EXPECT_EQ(decoder.rows(), 2u) << "the rows were counted as they came (the busy layer shows the count)";
        auto reply = decoder.reply(7, "h:1");
        ASSERT_TRUE(reply.result.ok()) << reply.result.errorMessage().toStdString();
        EXPECT_EQ(reply.out, std::vector<QString>{"T"});
        auto got = reply.result.takePackets(1);
        ASSERT_EQ(got.size(), 1u);
        ASSERT_EQ(got[0].rowCount(), 2u);
        EXPECT_EQ(got[0].column(0).text(1), "0002");
    }
}

// In order: an unclosed list, an unclosed text, text after the envelope, a list as envelope, a
// result that is a number, an error message that is a number, and an "out" that is no list.
TEST(RpcReply, MalformedEnvelopesFail) {
    for (const char* body :
         {R"({"jsonrpc":"2.0","id":3,"result":{"value":[1,2})", R"({"id":3,"result":{"value":"abc}})",
          R"({"id":3} trailing)", R"([{"id":3,"result":null}])", R"({"id":3,"result":5})",
          R"({"id":3,"error":{"message":7}})", R"({"id":3,"result":{"value":1,"out":"T"}})"}) {
        SCOPED_TRACE(body);
        const auto reply = readRpcReply(body, 3, "h:1");
        EXPECT_FALSE(reply.result.ok());
        EXPECT_TRUE(reply.result.errorMessage().startsWith("Resposta inválida do servidor h:1"))
            << reply.result.errorMessage().toStdString();
    }
}

TEST(RpcParams, EncodesEveryKindAndEscapesTexts) {
    EXPECT_EQ(
        erp::net::encodeParams({"a\"b\\c\n\x01", QDate(2026, 12, 1), QDateTime(QDate(2026, 12, 1), QTime(8, 5, 9)),
                                1042.5, 7, qint64(1) << 40, true, QDate()}),
        R"(["a\"b\\c\n\u0001","2026-12-01","2026-12-01T08:05:09",1042.5,7,1099511627776,true,null])");
    // JSON has no notation for NaN, so encoding must throw instead of writing a param the server
    // could not parse.
    EXPECT_THROW(erp::net::encodeParams({std::nan("")}), std::invalid_argument);
}

}  // namespace
