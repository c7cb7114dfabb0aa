// Reading reply envelopes and writing params: the value stays in place, the texts are the operator's.
#include "host/net/httptransport.h"
#include "host/net/netconnection.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using erp::net::detail::readRpcReply;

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
        EXPECT_EQ(std::memchr(value.data() + value.size(), 0, erp::net::RemoteResult::kValuePadding), nullptr);
    }
}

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
    EXPECT_THROW(erp::net::encodeParams({std::nan("")}), std::invalid_argument);
}

}  // namespace
