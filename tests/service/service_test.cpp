// The typed remote service: each method's name and positional arguments on the wire, the branch
// selection handed back, failures reported through the result checker.

#include "service/rdmgeracaornf.h"

#include "host/data/dataset.h"
#include "host/net/inprocesstransport.h"
#include "host/net/netconnection.h"
#include "host/testing/scriptedhost.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

namespace {

const std::string kPacket = R"({"fields":[{"name":"A","type":"string","size":4}],"rows":[["x"],["y"]]})";

class ServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        service.install();
        connection.ServerName = Service::kServerName;
        connection.setConnected(true);
    }
    erp::testing::ScriptedHost host;
    erp::net::ScriptedService service;
    erp::net::TNetConnection connection;
};

TEST_F(ServiceTest, MethodsAndArgumentsOnTheWire)
{
    const QDate first(2026, 12, 1), last(2026, 12, 7);
    const struct {
        const char* method;
        std::function<erp::data::Packet(Service::RdmGeracaoRNF&, QString&)> call;
        const char* params;
    } cases[] = {
        {"getFilial", [](auto& rdm, QString&) { return rdm.getFilial("OP01"); }, R"(["OP01"])"},
        {"getValidaGeracao", [&](auto& rdm, QString& sel) { return rdm.getValidaGeracao(sel, "OP01", first, last); },
         R"(["T","OP01","2026-12-01","2026-12-07"])"},
        {"getVdVendaDup", [&](auto& rdm, QString& sel) { return rdm.getVdVendaDup(sel, first, last); },
         R"(["T","2026-12-01","2026-12-07"])"},
        {"getRNFGerada", [&](auto& rdm, QString& sel) { return rdm.getRNFGerada(sel, "OP01", first, last); },
         R"(["T","OP01","2026-12-01","2026-12-07"])"},
        {"getRelVdRNF", [&](auto& rdm, QString& sel) { return rdm.getRelVdRNF(sel, "OP01", first, last); },
         R"(["T","OP01","2026-12-01","2026-12-07"])"},
        {"getStatusJob", [](auto& rdm, QString&) { return rdm.getStatusJob(); }, R"([])"},
    };
    Service::RdmGeracaoRNF rdm(connection);
    for (const auto& c : cases) {
        service.clearCalls();
        service.reply(c.method, kPacket);
        QString selection = "T";
        const erp::data::Packet packet = c.call(rdm, selection);
        ASSERT_EQ(service.calls().size(), 1u) << c.method;
        EXPECT_EQ(service.calls()[0].method, c.method);
        EXPECT_EQ(service.calls()[0].serverName, "SDX35000.rdmGeracaoRNF");
        EXPECT_EQ(service.calls()[0].params, c.params) << c.method;
        EXPECT_EQ(packet.rowCount(), 2u) << c.method;
    }
}

TEST_F(ServiceTest, SelectionIsReplacedByWhatTheServiceHandsBack)
{
    service.reply("setGeraRNFSAP", "null", {"0001,0002"});
    QString selection = "T";
    Service::RdmGeracaoRNF(connection).setGeraRNFSAP(selection, "OP01", QDate(2026, 12, 1), QDate(2026, 12, 1));
    EXPECT_EQ(selection, "0001,0002");
}

TEST_F(ServiceTest, ResumoIsFivePacketsInOrder)
{
    std::string five = "[";
    for (int level = 0; level < 5; ++level)
        five += std::string(level ? "," : "") + R"({"fields":[{"name":"L","type":"float"}],"rows":[[)" +
                std::to_string(level) + "]]}";
    five += "]";
    service.reply("getResumoRNF", five);
    QString selection = "T";
    auto packets = Service::RdmGeracaoRNF(connection).getResumoRNF(selection, "OP01", QDate(2026, 12, 1),
                                                                   QDate(2026, 12, 7), "007", "");
    EXPECT_EQ(service.calls()[0].params, R"(["T","OP01","2026-12-01","2026-12-07","007",""])");
    for (int level = 0; level < 5; ++level) {
        erp::data::ClientDataSet set;
        set.loadPacket(std::move(packets[level]));
        EXPECT_EQ(set.fieldByName("L").asFloat(), level);
    }
    // Fewer than five packets is refused with a clear error.
    service.reply("getResumoRNF", R"([{"fields":[],"rows":[]}])");
    EXPECT_THROW(Service::RdmGeracaoRNF(connection).getResumoRNF(selection, "OP01", {}, {}, "", ""),
                 erp::data::DataError);
}

TEST_F(ServiceTest, ServerFailureIsShownAndEndsTheAction)
{
    service.fail("getFilial", "Operador sem filiais.");
    EXPECT_THROW(Service::RdmGeracaoRNF(connection).getFilial("OP01"), erp::framework::EAbort);
    EXPECT_EQ(host.errors, QStringList{"Operador sem filiais."});
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
