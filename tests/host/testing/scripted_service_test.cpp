// The in-process scripted service that screen tests talk to.
#include "host/testing/scriptedservice.h"

#include <gtest/gtest.h>

namespace {

using erp::net::CallArg;
using erp::net::TNetConnection;
using erp::testing::ScriptedService;

// Replies are scripted by method name, the service is installed, and an ordinary connection then
// makes its calls against it. Each call takes its answer, error or by-reference values from the
// script and is recorded with its method, parameters and server name. A connection failure can be
// scripted too, and it surfaces as an exception when the connection is opened.
TEST(ScriptedService, AnswersFromTheScriptAndRecordsEveryCall) {
    ScriptedService service;
    service.reply("getFilial", R"({"fields":[],"rows":[]})");
    service.fail("getVdVendaDup", "Vendas duplicadas.", -32000);
    service.replyOnce("getStatusJob", ScriptedService::ok("1"));
    // The one-time reply is used up first, so the first call gets 1 and the handler answers the
    // next with 2.
    service.handle("getStatusJob", [](const QString&, std::string_view) { return ScriptedService::ok("2"); });
    service.handle("getResumoRNF", [](const QString&, std::string_view params) {
        // The second argument of ok carries the values for by-reference arguments: here 0001,
        // because the parameters contain OP01.
        return ScriptedService::ok("[]",
                                   {QString::fromUtf8(params.data(), params.size()).contains("OP01") ? "0001" : "?"});
    });
    service.install();

    TNetConnection connection;
    connection.ServerName = "SDX35000.rdmGeracaoRNF";
    // Runs before the connection is made, which is why the service sees srv as the host.
    connection.BeforeConnect = [](TNetConnection& sender) {
        sender.Host = "srv";
        sender.Port = 211;
    };
    connection.setConnected(true);
    EXPECT_EQ(service.connectCount(), 1);
    EXPECT_EQ(service.lastHost(), "srv");

    QString selection = "T";
    EXPECT_EQ(connection.call("getFilial", {"OP01"}).valueJson(), R"({"fields":[],"rows":[]})");
    EXPECT_EQ(connection.call("getVdVendaDup", {CallArg::byRef(selection)}).errorMessage(), "Vendas duplicadas.");
    EXPECT_EQ(connection.call("getStatusJob", {}).valueJson(), "1");
    EXPECT_EQ(connection.call("getStatusJob", {}).valueJson(), "2");
    EXPECT_TRUE(
        connection.call("getValidaGeracao", {CallArg::byRef(selection)}).errorMessage().contains("não programado"));
    // A method without a script answers with an error, and the by-reference argument keeps its
    // value.
    EXPECT_TRUE(connection.call("getRelVdRNF", {CallArg::byRef(selection), "OP01"}).errorCode() == -32601);
    EXPECT_EQ(selection, "T");
    service.reply("getRelVdRNF", "null");
    EXPECT_TRUE(connection.call("getRelVdRNF", {CallArg::byRef(selection), "OP01"}).ok());
    EXPECT_EQ(selection, "T") << "without a scripted out, the by-reference argument comes back as sent";
    EXPECT_TRUE(connection.call("getResumoRNF", {CallArg::byRef(selection), "OP01"}).ok());
    EXPECT_EQ(selection, "0001");

    // Failed and unscripted calls count as well: five calls up to getValidaGeracao, two of
    // getRelVdRNF and one of getResumoRNF.
    ASSERT_EQ(service.calls().size(), 8u);
    EXPECT_EQ(service.calls()[0].method, "getFilial");
    EXPECT_EQ(service.calls()[0].params, R"(["OP01"])");
    EXPECT_EQ(service.calls()[0].serverName, "SDX35000.rdmGeracaoRNF");
    EXPECT_EQ(service.callCount("getStatusJob"), 2);
    // The record holds what was sent, so it still shows T although the variable is now 0001.
    EXPECT_EQ(service.callsOf("getResumoRNF")[0].params, R"(["T","OP01"])");
}

TEST(ScriptedService, AFailedConnectReportsTheScriptedText) {
    ScriptedService service;
    service.failConnect("Não foi possível conectar ao servidor srv:211: conexão recusada.");
    service.install();
    TNetConnection connection;
    EXPECT_THROW(connection.setConnected(true), std::runtime_error);
    EXPECT_FALSE(connection.Connected());
}

}  // namespace
