// The generation screen driven in this process against the real rnf-server with its demo data: search,
// drill down to the taxes, and a picture of every tab under build/artifacts/ for a person to look at.

#include "generation/cli_sdx35000.h"
#include "host/data/dataset.h"
#include "host/data/format.h"
#include "host/framework/dateedit.h"
#include "host/framework/dbgrid.h"
#include "host/framework/pagecontrol.h"
#include "host/net/httptransport.h"
#include "host/net/session.h"
#include "host/testing/scriptedhost.h"
#include "tests/e2e/e2esupport.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QTabBar>
#include <QTest>

#include <gtest/gtest.h>

namespace {

QString artifactsDir()
{
    QDir dir(erp::e2e::binDir() + "/../artifacts");
    dir.mkpath(".");
    return dir.absolutePath();
}

class GenerationEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!erp::e2e::built("rnf-server"))
            GTEST_SKIP() << "rnf-server is not built in " << erp::e2e::binDir().toStdString();
        demo = std::make_unique<erp::e2e::DemoServer>();
        ASSERT_TRUE(demo->ok()) << demo->failure().toStdString();
        const QUrl url(demo->url());
        demo->connectAsDemo(session);
        QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil));
        host.setOperator("DEMO");
        host.setServer(url.host(), url.port());
    }
    void TearDown() override
    {
        if (Cli_sdx35000::boCriado)
            Cli_sdx35000::frmGeraRNF->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (session.loggedIn())
            session.logout(5000);
    }
    void open(TfrmGeraRNF& screen, erp::framework::TTabSheet* tab, const char* picture)
    {
        auto* bar = screen.pgcPadrao->tabBar();
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(tab->pageIndex()).center());
        ASSERT_EQ(screen.pgcPadrao->activePage(), tab) << picture;
        QApplication::processEvents();
        const QString path = artifactsDir() + "/" + picture;
        EXPECT_TRUE(screen.grab().save(path)) << path.toStdString();
    }

    std::unique_ptr<erp::e2e::DemoServer> demo;
    erp::net::Session session;
    erp::testing::ScriptedHost host;
};

TEST_F(GenerationEndToEnd, SearchTheDemoPeriodAndBrowseEveryLevel)
{
    Cli_sdx35000::criaGeraRNF();
    ASSERT_TRUE(Cli_sdx35000::boCriado) << host.errors.join("; ").toStdString();
    TfrmGeraRNF& screen = *Cli_sdx35000::frmGeraRNF;
    screen.resize(900, 640);
    ASSERT_TRUE(QTest::qWaitForWindowActive(screen.window()));
    EXPECT_EQ(screen.lblIntegracaoSAP->text(), "Integração Online") << host.errors.join("; ").toStdString();

    const QDate today = QDate::currentDate();
    screen.depRNFde->SetDate(erp::data::toDateValue(today.addDays(-40)));
    screen.depRNFate->SetDate(erp::data::toDateValue(today));
    screen.depRNFate->setFocus();
    screen.dbgPadrao->setFocus();  // leaving the criteria searches
    ASSERT_TRUE(host.errors.isEmpty()) << host.errors.join("; ").toStdString();
    ASSERT_FALSE(screen.cdsFilialRNF->isEmpty());
    ASSERT_TRUE(screen.tshFormulario->tabEnabled());
    screen.grab().save(artifactsDir() + "/sdx35000-1-filiais.png");

    // Every status of the demo is in some branch's headers; pick the first branch that has taxes.
    bool reachedTaxes = false;
    for (int branch = 0; branch < screen.cdsFilialRNF->recordCount() && !reachedTaxes; ++branch) {
        open(screen, screen.tshFolhaDados, "sdx35000-1-filiais.png");
        screen.dbgPadrao->selectRow(branch);
        open(screen, screen.tshFormulario, "sdx35000-2-cabecalhos.png");
        if (!screen.tshNotas->tabEnabled())
            continue;
        open(screen, screen.tshNotas, "sdx35000-3-notas.png");
        if (!screen.tshItens->tabEnabled())
            continue;
        open(screen, screen.tshItens, "sdx35000-4-itens.png");
        if (!screen.tshImpostos->tabEnabled())
            continue;
        open(screen, screen.tshImpostos, "sdx35000-5-impostos.png");
        reachedTaxes = !screen.cdsImpostosRNF->isEmpty();
    }
    EXPECT_TRUE(reachedTaxes);
    EXPECT_TRUE(host.errors.isEmpty()) << host.errors.join("; ").toStdString();
    // The taxes belong to the item shown on Itens.
    EXPECT_EQ(screen.cdsImpostosRNFNUM_SEQ_ITEM->asFloat(), screen.cdsItensRNFNUM_SEQ_ITEM->asFloat());
    EXPECT_EQ(screen.cdsImpostosRNFNUM_SEQ_HEADER->asString(), screen.cdsItensRNFNUM_SEQ_HEADER->asString());

    // The header list shows the three lamp colours somewhere in the demo.
    QSet<QString> statuses;
    screen.cdsCabecalhoRNF->setFiltered(false);
    for (screen.cdsCabecalhoRNF->first(); !screen.cdsCabecalhoRNF->eof(); screen.cdsCabecalhoRNF->next())
        statuses.insert(screen.cdsCabecalhoRNFIDSTATUS->asString());
    EXPECT_TRUE(statuses.contains("P") && statuses.contains("I") && statuses.contains("R"))
        << QStringList(statuses.values()).join(",").toStdString();
}

}  // namespace
