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
#include "tests/e2e/screenfixture.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QProcess>
#include <QRegularExpression>
#include <QTabBar>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using erp::e2e::artifactsDir;
using erp::e2e::GenerationEndToEnd;

TEST_F(GenerationEndToEnd, SearchTheDemoPeriodAndBrowseEveryLevel) {
    TfrmGeraRNF* opened = rnftest::openGenerationScreen();
    ASSERT_NE(opened, nullptr) << host.errors.join("; ").toStdString();
    TfrmGeraRNF& screen = *opened;
    screen.resize(900, 640);
    ASSERT_TRUE(QTest::qWaitForWindowActive(screen.window()));
    EXPECT_EQ(screen.lblIntegracaoSAP->text(), "Integração Online") << host.errors.join("; ").toStdString();

    const QDate today = QDate::currentDate();
    rnftest::setPeriod(screen, today.addDays(-40), today);
    rnftest::leaveCriteria(screen);  // leaving the criteria searches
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

// The same search again costs the server no row while nothing changed; a status set by plain SQL, as the SAP job
// sets it, is in the next search.
TEST_F(GenerationEndToEnd, RepeatedSearchReadsNoRowsUntilTheDataChanges) {
    TfrmGeraRNF* opened = rnftest::openGenerationScreen();
    ASSERT_NE(opened, nullptr) << host.errors.join("; ").toStdString();
    TfrmGeraRNF& screen = *opened;
    ASSERT_TRUE(QTest::qWaitForWindowActive(screen.window()));
    const QDate today = QDate::currentDate();
    rnftest::setPeriod(screen, today.addDays(-40), today);
    const auto searchAndCount = [&] {
        screen.sbtVerificarClick();
        EXPECT_TRUE(host.errors.isEmpty()) << host.errors.join("; ").toStdString();
        return screen.cdsCabecalhoRNF->recordCount();
    };
    // The rows the server logged for its n-th search (-1 when it logged none in time).
    const auto rowsOfSearch = [&](int n) {
        const QRegularExpression line("call=getResumoRNF rows=(\\d+) ");
        for (int wait = 0; wait < 50; ++wait) {
            QTest::qWait(wait ? 100 : 0);
            QList<QRegularExpressionMatch> found;
            for (auto match = line.globalMatch(demo->serverLog()); match.hasNext();)
                found.append(match.next());
            if (found.size() >= n)
                return found[n - 1].captured(1).toInt();
        }
        return -1;
    };
    const int headers = searchAndCount();
    ASSERT_GT(headers, 0);
    EXPECT_GT(rowsOfSearch(1), headers);
    EXPECT_EQ(searchAndCount(), headers);
    EXPECT_EQ(rowsOfSearch(2), 0) << demo->serverLog().toStdString();
    EXPECT_EQ(screen.pgcPadrao->activePage(), screen.tshFolhaDados);
    EXPECT_TRUE(screen.tshFormulario->tabEnabled());

    ASSERT_TRUE(screen.cdsCabecalhoRNF->locate("IDSTATUS", "P"));
    const QString header = screen.cdsCabecalhoRNFNUM_SEQ_HEADER->asString();
    QProcess sqlite;
    sqlite.start("sqlite3",
                 {demo->dbPath(), "UPDATE RNFCABECALHO SET IDSTATUS = 'R' WHERE NUM_SEQ_HEADER = '" + header + "'"});
    ASSERT_TRUE(sqlite.waitForFinished(30000) && sqlite.exitCode() == 0) << sqlite.readAllStandardError().toStdString();
    EXPECT_EQ(searchAndCount(), headers);
    EXPECT_GT(rowsOfSearch(3), headers);
    ASSERT_TRUE(screen.cdsCabecalhoRNF->locate("NUM_SEQ_HEADER", header));
    EXPECT_EQ(screen.cdsCabecalhoRNFIDSTATUS->asString(), "R");
}

}  // namespace
