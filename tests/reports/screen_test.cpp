// The reports screen as the generation screen opens it: what it takes over, its activation, its branch
// controls, a new instance at every opening, and its controls as a keyboard or screen reader user meets them.

#include "tests/reports/reportsfixture.h"

#include "host/framework/buttons.h"
#include "host/framework/dateedit.h"
#include "host/framework/dispatch.h"
#include "host/report/reportdata.h"
#include "host/report/reportdesignerdialog.h"
#include "host/testing/accessibility.h"

#include <QDir>
#include <QPointer>
#include <QRadioButton>
#include <QTest>

using namespace reports_test;

namespace {

// The list and the dates are set on the generation screen before the reports screen opens, because
// they are taken over at the opening.
TEST_F(ReportsTest, ListaWithAPickedListIsTakenOverWithTheDates) {
    pickListOnGenerationScreen();
    setPeriod(QDate(2026, 12, 1), QDate(2026, 12, 7));
    ASSERT_EQ(screen->stFilialSel, "0001,0003");

    withReports([&](TfrmRelatorioRNF& reports) {
        EXPECT_TRUE(reports.rbtFilialL->isChecked());
        EXPECT_FALSE(reports.rbtFilialT->isChecked());
        EXPECT_TRUE(reports.btpFilial->isEnabled());
        // The two branch buttons are opposites: btpFilial works with "Lista" and btnFilialFiltrada
        // with "Todas", as the next test shows from the other side.
        EXPECT_FALSE(reports.btnFilialFiltrada->isEnabled());
        EXPECT_EQ(Cli_sdx35020::stFilial, "0001,0003");
        EXPECT_EQ(reports.depRNFde->text(), "01/12/2026");
        EXPECT_EQ(reports.depRNFAte->text(), "07/12/2026");
        EXPECT_TRUE(reports.ckcPendentes->isChecked() && reports.ckcImportadas->isChecked() &&
                    reports.ckcProcessadas->isChecked());

        // Changes made here never reach the generation screen.
        reports.rbtFilialT->click();
        // Switching the radio buttons rewrites the selection at once. Going back to "Lista" gives
        // an empty selection and not the list taken over earlier, so a branch must be picked
        // again.
        EXPECT_EQ(Cli_sdx35020::stFilial, "T");
        reports.rbtFilialL->click();
        EXPECT_EQ(Cli_sdx35020::stFilial, "");
        EXPECT_EQ(screen->stFilialSel, "0001,0003");
        EXPECT_TRUE(screen->rbtFilialL->isChecked());
    });
}

TEST_F(ReportsTest, TodasIsTakenOverAndEmptyDatesStayEmpty) {
    // The selection is a static member that outlives a screen. This leftover value shows that the
    // opening overwrites it with the generation screen's choice.
    Cli_sdx35020::stFilial = "0002";
    withReports([&](TfrmRelatorioRNF& reports) {
        EXPECT_TRUE(reports.rbtFilialT->isChecked());
        EXPECT_FALSE(reports.btpFilial->isEnabled());
        EXPECT_TRUE(reports.btnFilialFiltrada->isEnabled());
        EXPECT_EQ(Cli_sdx35020::stFilial, "T");
        // An empty date field reads as 0, the value the date checks treat as missing.
        EXPECT_EQ(reports.depRNFde->GetDate(), 0);
        EXPECT_EQ(reports.depRNFAte->GetDate(), 0);
        offerReports(reports);
        chooseReport(reports, "01");
        // The branch is "T" and the three statuses are checked at the opening, so the empty start
        // date is the first check that can fail.
        EXPECT_FALSE(erp::framework::tryDispatch([&] { reports.preparaImpressao(); }));
        EXPECT_EQ(host.errors, QStringList{"Data inicial deve ser informada."}) << host.errors.join("; ").toStdString();
    });
}

TEST_F(ReportsTest, TheMarkerSelectsTheFirstReportOnceAndIsCleared) {
    // Opened by the workflow after inconsistencies: the first activation reads and clears the marker.
    screen->stOrigemRel = "VD";
    // Runs as the body while the screen is open. It first lets the real activation take the marker
    // and then calls FormActivate by hand for each row.
    const auto activations = [&](TfrmRelatorioRNF& reports) {
        // The activation arrives through the event loop, so the marker may still be set when the
        // body starts. Going on without the wait would let that late activation disturb the rows
        // below.
        EXPECT_TRUE(QTest::qWaitFor([&] { return screen->stOrigemRel.isEmpty(); }, 2000));
        offerReports(reports);
        struct Activation {
            const char* marker;
            int chosenBefore, chosenAfter;
        };
        // With the marker "VD" the choice jumps from 3 to 0. Without it the choices 2 and 4 must
        // stay, so that coming back to the window does not undo what the user chose.
        for (const Activation a : {Activation{"VD", 3, 0}, Activation{"", 2, 2}, Activation{"", 4, 4}}) {
            SCOPED_TRACE(std::string(a.marker) + " " + std::to_string(a.chosenBefore));
            screen->stOrigemRel = a.marker;
            reports.cbbReportNames->setCurrentIndex(a.chosenBefore);
            erp::framework::dispatch([&] { reports.FormActivate(); });
            EXPECT_EQ(reports.cbbReportNames->currentIndex(), a.chosenAfter);
            EXPECT_EQ(screen->stOrigemRel, "");
        }
    };
    // Opens through criaRelatorio and not through the print button, because that button clears the
    // marker first and the activation would find nothing to read.
    EXPECT_TRUE(rnftest::runReportsScreen(
        host, [&] { erp::framework::dispatch([&] { screen->criaRelatorio(); }); }, activations));
    EXPECT_EQ(host.modalRuns, 1);

    // The print button clears the marker before it opens the screen.
    screen->stOrigemRel = "VD";
    withReports([&](TfrmRelatorioRNF&) { EXPECT_EQ(screen->stOrigemRel, ""); });
}

TEST_F(ReportsTest, EveryOpeningCreatesANewScreenUnderTheHourglass) {
    // A QPointer turns null by itself when its object is destroyed, so it can tell after the
    // closing whether the screen was really deleted.
    QPointer<TfrmRelatorioRNF> first;
    withReports([&](TfrmRelatorioRNF& reports) {
        first = &reports;
        // Clears all three boxes so that finding them checked at the second opening proves a fresh
        // state and not a kept one.
        setStatus(reports, false, false, false);
    });
    EXPECT_TRUE(first.isNull()) << "a closed reports screen is released";
    // The static pointer must not outlive the screen, or code that reads it after the closing
    // would reach a deleted object.
    EXPECT_EQ(Cli_sdx35020::frmRelatorioRNF, nullptr);
    host.cursorChanges.clear();
    withReports([&](TfrmRelatorioRNF& reports) {
        EXPECT_NE(&reports, first.data());
        EXPECT_TRUE(reports.ckcPendentes->isChecked() && reports.ckcImportadas->isChecked() &&
                    reports.ckcProcessadas->isChecked())
            << "each opening starts with the three statuses";
        // Read inside the body, while the screen is still open: the arrow is already back by then,
        // so both changes belong to the creation.
        EXPECT_EQ(host.cursorChanges, (std::vector<Qt::CursorShape>{Qt::WaitCursor, Qt::ArrowCursor}))
            << "the hourglass shows while the screen is being created, not while it is open";
    });
    EXPECT_EQ(host.modalRuns, 2);
}

TEST_F(ReportsTest, BranchSearchReadsTheClientDatabaseAtEveryClickAndLeavesTheFocus) {
    host.setOperator("OP01");
    withReports([&](TfrmRelatorioRNF& reports) {
        reports.rbtFilialL->click();
        reports.ckcImportadas->setFocus();
        host.focusMoves.clear();
        // Queued before the click, since the search opens and returns within it.
        host.pickInListSearch({"0003"});
        reports.btpFilial->click();
        // Gives OP01 a third branch between the two clicks. Only a query run again at the second
        // click can offer 0002.
        clientSql("INSERT INTO FILIOPER VALUES ('0002','OP01')");
        host.pickInListSearch({"0002", "0003"});
        reports.btpFilial->click();

        ASSERT_EQ(host.listSearches.size(), 2u);
        EXPECT_EQ(host.listSearches[0].keysOffered, (QStringList{"0001", "0003"}));
        EXPECT_EQ(host.listSearches[1].keysOffered, (QStringList{"0001", "0002", "0003"}));
        // The search opens with the current selection, here the branch picked the first time, so a
        // user can extend a list instead of starting again.
        EXPECT_EQ(host.listSearches[1].selectionBefore, "0003");
        EXPECT_EQ(host.listSearches[0].keyField, "CDFILIAL");
        EXPECT_EQ(host.listSearches[0].titles, "Código|Nome da Filial");
        EXPECT_FALSE(host.listSearches[0].flag);
        EXPECT_EQ(Cli_sdx35020::stFilial, "0002,0003");
        // The focus was put on a status box beforehand and its record cleared, so this shows that
        // neither click moved it.
        EXPECT_TRUE(host.focusMoves.empty());
        EXPECT_EQ(QApplication::focusWidget(), reports.ckcImportadas);
    });
    EXPECT_EQ(service.callCount("getFilial"), 0) << "the reports screen lists branches from its own database";
}

TEST_F(ReportsTest, AFailedBranchQueryOpensNoListSearch) {
    // Makes the branch query fail, as it needs the table that links operators to branches.
    clientSql("DROP TABLE FILIOPER");
    withReports([&](TfrmRelatorioRNF& reports) {
        reports.rbtFilialL->click();
        reports.btpFilial->click();
        EXPECT_TRUE(host.listSearches.empty());
        EXPECT_EQ(host.errors.size(), 1);
        // Clicking "Lista" had already emptied the selection, and the failed search must leave it
        // that way.
        EXPECT_EQ(Cli_sdx35020::stFilial, "");
    });
}

// A desktop whose reports go through the server has no database: the branch list comes from the server.
TEST_F(ReportsTest, BranchSearchAsksTheServerWhenTheReportsGoThroughIt) {
    // With this table gone, a search that still read the client database would fail and record an
    // error.
    clientSql("DROP TABLE FILIOPER");
    // This setting is global to the process and not part of the fixture, so it must be put back
    // below, or the tests that follow would ask the server too.
    erp::report::setReportData(erp::report::ReportData::Server);
    service.reply("getFilial", rnftest::packetJson(rnftest::packets::kOperatorBranches,
                                                   {{{"CDFILIAL", "0002"}}, {{"CDFILIAL", "0004"}}}));
    withReports([&](TfrmRelatorioRNF& reports) {
        reports.rbtFilialL->click();
        host.pickInListSearch({"0004"});
        reports.btpFilial->click();
        ASSERT_EQ(host.listSearches.size(), 1u);
        // Branch 0004 does not exist in the client's tables, so the keys offered can only come
        // from the service's answer.
        EXPECT_EQ(host.listSearches[0].keysOffered, (QStringList{"0002", "0004"}));
        EXPECT_EQ(Cli_sdx35020::stFilial, "0004");
        EXPECT_TRUE(host.errors.empty());
        EXPECT_EQ(host.busyDepth(), 0);
    });
    // An ASSERT that fails in the body returns from the lambda alone, so this line is still
    // reached.
    erp::report::setReportData(erp::report::ReportData::Database);
    EXPECT_EQ(service.callCount("getFilial"), 1);
}

TEST_F(ReportsTest, EveryControlIsNamedAndTabWalksThroughThemAndOut) {
    withReports([&](TfrmRelatorioRNF& reports) {
        // A picture for a person to look at.
        QDir artifacts(qEnvironmentVariable("RNF_BIN_DIR") + "/../artifacts/reports");
        artifacts.mkpath(".");
        reports.grab().save(artifacts.filePath("SDX35020.png"));
        EXPECT_EQ(reports.windowTitle(), "Relatórios RNF");
        EXPECT_EQ(reports.lblCodTela->text(), "SDX35020");
        EXPECT_EQ(reports.lblCodRel->text(), "SDX350");
        EXPECT_TRUE(erp::testing::unnamedControls(&reports).isEmpty())
            << erp::testing::unnamedControls(&reports).join(", ").toStdString();
        EXPECT_EQ(reports.msgPadrao->items().size(), 9);
        // Each entry is a line of fields divided by "|" with the message's name in front, which is
        // the part compared here.
        EXPECT_EQ(reports.msgPadrao->items().first().section('|', 0, 0), "Arq_Rel_Err");
        EXPECT_EQ(reports.msgPadrao->items().last().section('|', 0, 0), "DTFIN_MAIOR");

        // A fixed starting point for the walk. Finding this control again among the names visited
        // shows that Tab comes round and is not caught anywhere.
        reports.rbtFilialT->setFocus();
        QStringList walked;
        // Each step sends Tab to whichever control has the focus at that moment, so the walk
        // follows the real tab order. Twenty steps leave room to pass the controls named below and
        // return to the first.
        for (int step = 0; step < 20; ++step) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            walked << QApplication::focusWidget()->objectName();
        }
        for (const char* name : {"ckcPendentes", "ckcImportadas", "ckcProcessadas", "depRNFde", "depRNFAte",
                                 "cbbReportNames", "rbtFilialT"})
            EXPECT_TRUE(walked.contains(name)) << name << " in " << walked.join(' ').toStdString();
        EXPECT_LT(walked.indexOf("ckcPendentes"), walked.indexOf("depRNFde"));
    });
}

TEST_F(ReportsTest, QueryParametersAreSetOnlyWhereTheQueryDeclaresThem) {
    pickListOnGenerationScreen();
    // The status selection is static and may hold what an earlier test left, so it is emptied for
    // the expectation of "" further down.
    Cli_sdx35020::stStatus.clear();
    withReports([&](TfrmRelatorioRNF& reports) {
        setDates(reports, QDate(2026, 12, 1), QDate(2026, 12, 7));
        host.setOperator("OP09");
        auto& designer = *reports.rpddPadrao;

        // This query declares only the two dates, so neither the branch, the status nor the
        // operator may be added to its parameters. The names come back in the order of the text.
        erp::report::TReportParams dates =
            designer.queryParams("SELECT * FROM RNFCABECALHO WHERE DTA_RNF BETWEEN :P_DTINICIAL AND :P_DTFINAL");
        EXPECT_EQ(dates.names(), (QStringList{"P_DTINICIAL", "P_DTFINAL"}));
        EXPECT_EQ(dates.value("P_DTINICIAL"), QVariant(QDate(2026, 12, 1)));
        EXPECT_EQ(dates.value("P_DTFINAL"), QVariant(QDate(2026, 12, 7)));

        // The same parameters in another order, with a foreign name among them, so the values must
        // be matched by name and not by position.
        erp::report::TReportParams all =
            designer.queryParams("SELECT :P_CDOPERADOR, :P_OUTRO, :P_IDSTATUS, :P_CDFILIAL, :P_DTFINAL, :P_DTINICIAL");
        EXPECT_EQ(all.value("P_CDFILIAL"), QVariant(QString("0001,0003")));
        EXPECT_EQ(all.value("P_IDSTATUS"), QVariant(QString())) << "no status-filtered preparation yet";
        EXPECT_EQ(all.value("P_CDOPERADOR"), QVariant(QString("OP09")));
        EXPECT_FALSE(all.value("P_OUTRO").isValid()) << "a parameter of another name is not touched";

        // Calls the handler directly to show that it leaves the flag as it was passed.
        bool flag = true;
        reports.rpddPadraoBeforeGetQueryParams(dates, flag);
        EXPECT_TRUE(flag);
    });
}

}  // namespace
