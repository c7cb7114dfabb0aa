// The branch scope against the real rnf-server with its demo data, over HTTP on the loopback.

#include "generation/cli_sdx35000.h"
#include "host/data/dataset.h"
#include "host/framework/buttons.h"
#include "host/framework/dateedit.h"
#include "host/net/httptransport.h"
#include "host/net/session.h"
#include "host/testing/scriptedhost.h"
#include "tests/e2e/e2esupport.h"
#include "tests/support/screendriver.h"

#include <QCoreApplication>
#include <QDate>
#include <QRadioButton>
#include <QSet>

#include <gtest/gtest.h>

namespace {

class BranchesOnServer : public ::testing::Test {
protected:
    static void SetUpTestSuite() { demo = new erp::e2e::DemoServer; }
    static void TearDownTestSuite() { delete demo; }

    void SetUp() override {
        ASSERT_TRUE(demo->ok()) << demo->failure().toStdString();
        const QUrl url(demo->url());
        demo->connectAsDemo(session);
        host.setOperator("DEMO");
        host.setServer(url.host(), url.port());
        screen = rnftest::openGenerationScreen();
        ASSERT_NE(screen, nullptr);
        const QDate today = QDate::currentDate();  // the demo's dates are relative to the day it was made
        rnftest::setPeriod(*screen, today.addDays(-60), today);
    }
    void TearDown() override {
        rnftest::closeGenerationScreen();
        erp::net::setTransportFactory({});
        if (session.loggedIn())
            session.logout(5000);
    }

    // The branch codes of the loaded branch list, and the unit codes of every loaded header.
    QSet<QString> loadedBranches() const { return values(*screen->cdsFilialRNF, "CDFILIAL"); }
    QSet<QString> loadedHeaderUnits() const { return values(*screen->cdsCabecalhoRNF, "COD_UNIDADE_NL"); }
    QSet<QString> unitsOf(const QSet<QString>& branches) const {
        QSet<QString> units;
        erp::data::ClientDataSet& set = *screen->cdsFilialRNF;
        for (set.first(); !set.eof(); set.next())
            if (branches.contains(set.fieldByName("CDFILIAL").asString()))
                units.insert(set.fieldByName("CDFILIALEXT").asString());
        return units;
    }

    static QSet<QString> values(erp::data::ClientDataSet& set, const char* field) {
        const bool filtered = set.filtered();
        set.setFiltered(false);
        QSet<QString> found;
        for (set.first(); !set.eof(); set.next())
            found.insert(set.fieldByName(field).asString());
        set.setFiltered(filtered);
        return found;
    }

    static erp::e2e::DemoServer* demo;
    erp::net::Session session;
    erp::testing::ScriptedHost host;
    TfrmGeraRNF* screen = nullptr;
};

erp::e2e::DemoServer* BranchesOnServer::demo = nullptr;

TEST_F(BranchesOnServer, PickedBranchesAloneAreSearched) {
    screen->rbtFilialL->click();
    host.pickInListSearch({"0001", "0003"});
    screen->btpFilial->click();
    ASSERT_EQ(host.listSearches.size(), 1u);
    EXPECT_EQ(host.listSearches[0].keysOffered, QStringList({"0001", "0002", "0003", "0004", "0005"}));

    screen->sbtVerificar->click();

    ASSERT_TRUE(host.errors.isEmpty()) << host.errors.join('\n').toStdString();
    EXPECT_EQ(loadedBranches(), QSet<QString>({"0001", "0003"}));
    const QSet<QString> units = loadedHeaderUnits();
    EXPECT_FALSE(units.isEmpty());
    EXPECT_EQ(units, unitsOf({"0001", "0003"}));

    // A selection naming a branch the operator is not linked to is refused by the server and shown as such;
    // the lists stay as they were.
    screen->stFilialSel = QStringLiteral("0001,0006");
    screen->sbtVerificar->click();
    EXPECT_EQ(host.errors, QStringList({"Filial 0006 não está liberada para o operador DEMO."}));
    EXPECT_EQ(loadedBranches(), QSet<QString>({"0001", "0003"}));
    EXPECT_EQ(host.busyDepth(), 0);
}

}  // namespace
