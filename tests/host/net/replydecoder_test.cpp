// The decoder of a reply as it arrives takes the packets from the result's own "value", never from a member of
// that name elsewhere in the envelope nor from a list inside a value that is no list.
#include "host/data/column.h"
#include "host/net/replydecoder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

namespace {

TEST(ReplyDecoder, TakesThePacketsOnlyFromTheResultsValue) {
    const std::string packets = R"([{"fields":[{"name":"T","type":"string","size":4}],"rows":[["0001"],["0002"]]}])";
    const std::string decoy = R"([{"fields":[{"name":"T","type":"string","size":4}],"rows":[["9999"]]}])";
    const std::string envelopes[] = {
        R"({"id":7,"meta":{"value":)" + decoy + R"(},"result":{"value":)" + packets + "}}",
        R"({"id":7,"result":{"info":{"value":)" + decoy + R"(},"list":[{"value":)" + decoy + R"(}],"value":)" +
            packets + "}}",
        R"({"id":7,"result":{"value":)" + packets + R"(,"after":{"value":)" + decoy + "}}}",
    };
    for (const std::string& envelope : envelopes) {
        SCOPED_TRACE(envelope);
        erp::net::detail::ReplyDecoder decoder(1);
        for (std::size_t at = 0; at < envelope.size(); at += 5)
            decoder.push(QByteArray::fromStdString(envelope.substr(at, 5)));
        std::promise<void> done;
        decoder.close([&] { done.set_value(); });
        ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
        auto reply = decoder.reply(7, "h:1");
        ASSERT_TRUE(reply.result.ok()) << reply.result.errorMessage().toStdString();
        auto got = reply.result.takePackets(1);
        ASSERT_EQ(got.size(), 1u);
        ASSERT_EQ(got[0].rowCount(), 2u);
        EXPECT_EQ(got[0].column(0).text(1), "0002");
    }

    // A value that is no list is left in the envelope, lists inside it included.
    const std::string object = R"({"inner":)" + decoy + "}";
    erp::net::detail::ReplyDecoder decoder(1);
    decoder.push(QByteArray::fromStdString(R"({"id":7,"result":{"value":)" + object + "}}"));
    std::promise<void> done;
    decoder.close([&] { done.set_value(); });
    ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    const auto reply = decoder.reply(7, "h:1");
    ASSERT_TRUE(reply.result.ok()) << reply.result.errorMessage().toStdString();
    EXPECT_EQ(reply.result.valueJson(), object);
}

}  // namespace
