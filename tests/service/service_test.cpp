// The typed remote service: each method's name and positional arguments on the wire, the branch
// selection handed back, failures reported through the result checker.

#include "service/rdmgeracaornfclient.h"

#include "host/data/dataset.h"
#include "host/net/netconnection.h"
#include "host/testing/scriptedhost.h"
#include "host/testing/scriptedservice.h"

#include <gtest/gtest.h>

namespace {

// Two rows, so the calls in the table below that answer with this packet give a row count of 2,
// which is what the shared check expects.
const std::string kPacket = R"({"fields":[{"name":"A","type":"string","size":4}],"rows":[["x"],["y"]]})";

class ServiceTest : public ::testing::Test {
protected:
    // The connection is named and marked connected here, so a test can build the client on it and
    // call at once.
    void SetUp() override {
        service.install();
        connection.ServerName = Service::kServerName;
        connection.setConnected(true);
    }
    erp::testing::ScriptedHost host;
    erp::testing::ScriptedService service;
    erp::net::TNetConnection connection;
};

// Each method: its name, its positional arguments in their order (every value distinct, so
// that any two swapped show), the branch selection handed back where it goes by reference, and its
// answer decoded.
TEST_F(ServiceTest, MethodsAndArgumentsOnTheWire) {
    const QDate first(2026, 12, 1), last(2026, 12, 7);
    // Builds a JSON array of five copies of the packet. The comma goes before a packet unless it
    // is the first, so the text reads [p,p,p,p,p] with none trailing.
    std::string five = "[";
    for (int level = 0; level < 5; ++level)
        five += std::string(level ? "," : "") + kPacket;
    five += "]";
    using Call = std::function<std::size_t(Service::RdmGeracaoRNF&, QString&)>;  // rows of the first packet
    const struct {
        const char* method;
        Call call;
        const char* params;
        bool byRef;  // the selection goes by reference
        std::string answer;
    } cases[] = {
        {"getFilial", [](auto& rdm, QString&) { return rdm.getFilial("OP07").rowCount(); }, R"(["OP07"])", false,
         kPacket},
        {"getResumoRNF",
         [&](auto& rdm, QString& sel) {
             // The version also goes by reference, so it needs a variable of its own. What comes
             // back in it is not checked here but in ResumoIsFivePacketsInOrder.
             QString versao = "v7";
             return (*rdm.getResumoRNF(sel, "OP07", first, last, "007", "19", versao))[0].rowCount();
         },
         R"(["0003,0009","OP07","2026-12-01","2026-12-07","007","19","v7"])", true, five},
        {"getValidaGeracao",
         [&](auto& rdm, QString& sel) { return rdm.getValidaGeracao(sel, "OP07", first, last).rowCount(); },
         R"(["0003,0009","OP07","2026-12-01","2026-12-07"])", true, kPacket},
        {"getVdVendaDup", [&](auto& rdm, QString& sel) { return rdm.getVdVendaDup(sel, first, last).rowCount(); },
         R"(["0003,0009","2026-12-01","2026-12-07"])", true, kPacket},
        {"setGeraRNFSAP",
         [&](auto& rdm, QString& sel) {
             // This method yields no rows to count, so the lambda returns the 2 that the shared
             // check expects. What the case really tests is the arguments and the selection handed
             // back.
             rdm.setGeraRNFSAP(sel, "OP07", first, last);
             return std::size_t(2);
         },
         R"(["0003,0009","OP07","2026-12-01","2026-12-07"])", true, "null"},
        {"getRNFGerada", [&](auto& rdm, QString& sel) { return rdm.getRNFGerada(sel, "OP07", first, last).rowCount(); },
         R"(["0003,0009","OP07","2026-12-01","2026-12-07"])", true, kPacket},
        {"getRelVdRNF", [&](auto& rdm, QString& sel) { return rdm.getRelVdRNF(sel, "OP07", first, last).rowCount(); },
         R"(["0003,0009","OP07","2026-12-01","2026-12-07"])", true, kPacket},
        {"getStatusJob", [](auto& rdm, QString&) { return rdm.getStatusJob().rowCount(); }, R"([])", false, kPacket},
        {"getPendenciaRNF",
         [&](auto& rdm, QString& sel) { return rdm.getPendenciaRNF(sel, "OP07", first, last).rowCount(); },
         R"(["0003,0009","OP07","2026-12-01","2026-12-07"])", true, kPacket},
    };
    Service::RdmGeracaoRNF rdm(connection);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        // Calls recorded for the case before are dropped, so that the count of 1 and calls()[0]
        // below speak of this case alone.
        service.clearCalls();
        // The value handed back, "0003", differs from the "0003,0009" that is sent, so a selection
        // left untouched cannot pass for one replaced.
        service.reply(c.method, c.answer, c.byRef ? std::vector<QString>{"0003"} : std::vector<QString>{});
        // Set anew for each case, since a by-reference call before it has overwritten its own.
        QString selection = "0003,0009";
        EXPECT_EQ(c.call(rdm, selection), 2u);
        // Fatal on purpose: the lines below index calls()[0], which needs a recorded call. A
        // failure here also ends the cases still to come.
        ASSERT_EQ(service.calls().size(), 1u);
        EXPECT_EQ(service.calls()[0].method, c.method);
        EXPECT_EQ(service.calls()[0].serverName, "SDX35000.rdmGeracaoRNF");
        EXPECT_EQ(service.calls()[0].params, c.params);
        EXPECT_EQ(selection, c.byRef ? "0003" : "0003,0009");
        EXPECT_TRUE(host.errors.isEmpty()) << host.errors.join("; ").toStdString();
    }
}

// The answer itself is null here, and the selection must still be replaced by the value that
// travels beside it.
TEST_F(ServiceTest, SelectionIsReplacedByWhatTheServiceHandsBack) {
    service.reply("setGeraRNFSAP", "null", {"0001,0002"});
    QString selection = "T";
    Service::RdmGeracaoRNF(connection).setGeraRNFSAP(selection, "OP01", QDate(2026, 12, 1), QDate(2026, 12, 1));
    EXPECT_EQ(selection, "0001,0002");
}

TEST_F(ServiceTest, ResumoIsFivePacketsInOrder) {
    // Each packet holds its own index as its single value, so the third one has rows [[2]] and two
    // packets out of place would show.
    std::string five = "[";
    for (int level = 0; level < 5; ++level)
        five += std::string(level ? "," : "") + R"({"fields":[{"name":"L","type":"float"}],"rows":[[)" +
                std::to_string(level) + "]]}";
    five += "]";
    // Two values come back, in the order of the by-reference parameters: first the selection, then
    // the version.
    service.reply("getResumoRNF", five, {"T", "v1"});
    QString selection = "T";
    QString versao;
    auto packets = Service::RdmGeracaoRNF(connection)
                       .getResumoRNF(selection, "OP01", QDate(2026, 12, 1), QDate(2026, 12, 7), "007", "", versao);
    // The empty version and the empty sixth argument travel as "", not as null.
    EXPECT_EQ(service.calls()[0].params, R"(["T","OP01","2026-12-01","2026-12-07","007","",""])");
    EXPECT_EQ(versao, "v1");
    ASSERT_TRUE(packets.has_value());
    // Each packet is moved into a data set of its own, so it is read only once.
    for (int level = 0; level < 5; ++level) {
        erp::data::ClientDataSet set;
        set.loadPacket(std::move((*packets)[level]));
        EXPECT_EQ(set.fieldByName("L").asFloat(), level);
    }
    // With the version sent, a null value says that the answer held is still the answer.
    service.reply("getResumoRNF", "null", {"T", "v1"});
    // The versao sent is the "v1" that the first call handed back. The default QDate values are
    // invalid and travel as null, unlike the empty texts beside them.
    EXPECT_FALSE(Service::RdmGeracaoRNF(connection).getResumoRNF(selection, "OP01", {}, {}, "", "", versao));
    EXPECT_EQ(service.calls().back().params, R"(["T","OP01",null,null,"","","v1"])");
    // Without one it is no answer, and fewer than five packets neither: both refused with a clear error.
    for (const char* answer : {"null", R"([{"fields":[],"rows":[]}])"}) {
        service.reply("getResumoRNF", answer);
        // A fresh, empty version for each answer, since it is the lack of a version that makes
        // null an error.
        QString none;
        EXPECT_THROW(Service::RdmGeracaoRNF(connection).getResumoRNF(selection, "OP01", {}, {}, "", "", none),
                     erp::data::DataError)
            << answer;
    }
}

// The failure has two effects, both checked: EAbort unwinds the caller, and the server's message
// reaches the host once, with its text unchanged.
TEST_F(ServiceTest, ServerFailureIsShownAndEndsTheAction) {
    service.fail("getFilial", "Operador sem filiais.");
    EXPECT_THROW(Service::RdmGeracaoRNF(connection).getFilial("OP01"), erp::framework::EAbort);
    EXPECT_EQ(host.errors, QStringList{"Operador sem filiais."});
}

}  // namespace
