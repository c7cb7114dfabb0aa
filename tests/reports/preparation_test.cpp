// The step before every report action: the checks in their order with their focus, the report code, the
// status selection, and the rows fetched for SDX35000 and SDX35003.

#include "tests/reports/reportsfixture.h"

#include "host/data/dataset.h"
#include "host/data/format.h"
#include "host/framework/buttons.h"
#include "host/framework/dateedit.h"
#include "host/framework/dispatch.h"

#include <QAction>
#include <QRadioButton>

using namespace reports_test;
using erp::framework::tryDispatch;

namespace {

// The period used across the tests. The check table also swaps the two values (kLast as start,
// kFirst as end) to get an end date before its start.
const QDate kFirst(2026, 12, 1);
const QDate kLast(2026, 12, 7);

// One row describes every control that the checks read. The loop sets all of them again for each
// row, so no row depends on what the one before it left on the screen.
struct CheckCase {
    const char* name;
    const char* suffix;
    bool lista;     // "Lista" chosen with no branch picked
    bool statuses;  // all three status boxes checked (else none)
    QDate first, last;
    const char* message;  // "" when every check passes
    const char* focus;    // control the focus was moved to
};

// All rows run on one open screen. The failing rows often leave later checks unmet too: in the
// first one the branch, the statuses of SDX35001 and both dates are all missing, yet only the
// branch message may appear. That is how the table proves the order as well as the stop at the
// first failure.
TEST_F(ReportsTest, ChecksRunInOrderAndStopAtTheFirstFailureWithTheFocusOnItsControl) {
    const CheckCase cases[] = {
        {"branch comes first", "01", true, false, {}, {}, "Filial deve ser informada.", "rbtFilialL"},
        {"branch first also for 00", "00", true, true, {}, {}, "Filial deve ser informada.", "rbtFilialL"},
        {"statuses of 02", "02", false, false, {}, {}, "Status deve ser informado.", "ckcPendentes"},
        {"03 ignores the statuses", "03", false, false, {}, {}, "Data inicial deve ser informada.", "depRNFde"},
        {"end date ignored without a start",
         "01",
         false,
         true,
         {},
         kLast,
         "Data inicial deve ser informada.",
         "depRNFde"},
        {"end date", "04", false, true, kFirst, {}, "Data final deve ser informada.", "depRNFAte"},
        {"end before start", "01", false, true, kLast, kFirst, "Data final deve ser maior ou igual à primeira.",
         "depRNFAte"},
        {"same day passes", "01", false, true, kFirst, kFirst, "", ""},
        {"another report: statuses ignored", "05", false, false, kFirst, kLast, "", ""},
    };
    withReports([&](TfrmRelatorioRNF& reports) {
        offerReports(reports);
        for (const CheckCase& c : cases) {
            SCOPED_TRACE(c.name);
            // The host adds to both records for as long as the screen is open. Without clearing
            // them, a row would also see the messages and focus moves of earlier rows.
            host.errors.clear();
            host.focusMoves.clear();
            (c.lista ? reports.rbtFilialL : reports.rbtFilialT)->setChecked(true);
            chooseReport(reports, c.suffix);
            setStatus(reports, c.statuses, c.statuses, c.statuses);
            // A default-constructed QDate in the table stands for an empty field, so {} must lead
            // to the "deve ser informada" messages.
            reports.depRNFde->SetDate(erp::data::toDateValue(c.first));
            reports.depRNFAte->SetDate(erp::data::toDateValue(c.last));

            // tryDispatch returns false when a check ends the action and true when the preparation
            // runs to its end. The next lines tie that result to the message: a failure comes with
            // exactly one, a pass with none.
            const bool passed = tryDispatch([&] { reports.preparaImpressao(); });
            EXPECT_EQ(passed, QString(c.message).isEmpty());
            EXPECT_EQ(host.errors, QString(c.message).isEmpty() ? QStringList() : QStringList{c.message});
            // A passing row expects an empty name, which holds because focusMoves was cleared
            // above and a successful preparation moves no focus.
            EXPECT_EQ(host.lastFocusName(), c.focus);
        }
    });
    // Counted over all rows. The rows for 00 and 03 fail a check before their fetch, and the rows
    // that pass are SDX35001 and SDX35005, which fetch nothing.
    EXPECT_EQ(service.callCount("getValidaGeracao") + service.callCount("getRelVdRNF"), 0);
}

// Triggers the two menu actions and the two buttons as a user would, each without a valid branch,
// and counts the refusals. An action that skipped the preparation would leave one message fewer or
// open a dialog.
TEST_F(ReportsTest, EveryReportActionPreparesFirst) {
    withReports([&](TfrmRelatorioRNF& reports) {
        reports.rbtFilialL->click();  // no branch picked: the preparation ends every action before any dialog
        for (QAction* action : {reports.mnuSalvarTexto, reports.mnuSalvarPdf})
            action->trigger();
        // The two buttons are cast to their common base because a braced list in a range-for needs
        // one element type.
        for (QAbstractButton* button :
             {static_cast<QAbstractButton*>(reports.sbtPreview), static_cast<QAbstractButton*>(reports.sbtPrint)})
            button->click();
        // One identical message for each of the four actions, in a list that keeps repeats, so an
        // action that reported twice or not at all changes the length.
        EXPECT_EQ(host.errors, QStringList(4, "Filial deve ser informada.")) << host.errors.join("; ").toStdString();
    });
    // A save, print or preview dialog would raise this count above the single run of the reports
    // screen.
    EXPECT_EQ(host.modalRuns, 1) << "only the reports screen itself";
}

TEST_F(ReportsTest, NoReportChosenEndsWithAMessageAndNoRemoteCall) {
    withReports([&](TfrmRelatorioRNF& reports) {
        offerReports(reports);
        // Index -1 clears the selection of a QComboBox while its entries stay, so the list is
        // filled but nothing is chosen.
        reports.cbbReportNames->setCurrentIndex(-1);
        reports.rbtFilialL->click();  // nothing is checked either
        // The branch is missing too, but the only message expected is the one about the report.
        // The choice of a report is therefore checked before the branch.
        EXPECT_FALSE(tryDispatch([&] { reports.sbtPreviewClick(); }));
        EXPECT_EQ(host.errors, QStringList{"Nenhum relatório selecionado: escolha um relatório da lista."})
            << host.errors.join("; ").toStdString();
    });
    EXPECT_EQ(service.callCount("getValidaGeracao") + service.callCount("getRelVdRNF"), 0);
}

// The code is the first six characters of lblCodRel and the chosen suffix, upper-cased.
TEST_F(ReportsTest, ReportCodeDecidesTheStatusCheckAndTheFetch) {
    // The caption and the suffix together make the code. The two expectations, a status message or
    // a fetch, show from outside which code the preparation arrived at.
    struct CodeCase {
        const char* caption;
        const char* suffix;
        bool statusChecked;  // with every status box cleared: STATUS_DEV
        const char* fetch;   // the remote method called, "" for none
    };
    // Lower and mixed case must behave like upper case: "sdx350" with "03" gives SDX35003 and
    // fetches the base rows. "SDX350XY" with "00" gives SDX35000, as the two extra characters are
    // cut before the suffix is added.
    const CodeCase cases[] = {
        {"SDX350", "00", false, "getValidaGeracao"},
        {"sdx350", "03", false, "getRelVdRNF"},
        {"SDX350XY", "00", false, "getValidaGeracao"},
        {"sdx350", "02", true, ""},
        {"Sdx350", "04", true, ""},
        {"SDX350", "05", false, ""},
    };
    // An empty set of rows is enough here, since this test looks only at which method is called
    // and not at what comes back.
    service.reply("getValidaGeracao", validacaoPacket({}));
    withReports([&](TfrmRelatorioRNF& reports) {
        service.reply("getRelVdRNF", rnftest::packetJson(rnftest::packets::kReport, {}));
        offerReports(reports);
        setDates(reports, kFirst, kLast);
        // With no box checked, a code that looks at the statuses must fail, so the message itself
        // tells whether the check ran. Valid dates and the branch choice "T" keep the other checks
        // quiet.
        setStatus(reports, false, false, false);
        for (const CodeCase& c : cases) {
            SCOPED_TRACE(std::string(c.caption) + c.suffix);
            // Calls and errors are cleared for each row so that the counts below belong to one
            // preparation only.
            service.clearCalls();
            host.errors.clear();
            reports.lblCodRel->setText(c.caption);
            chooseReport(reports, c.suffix);
            // The result is left unused because the errors and the call counts below already tell
            // a refusal from a pass.
            tryDispatch([&] { reports.preparaImpressao(); });
            EXPECT_EQ(host.errors, c.statusChecked ? QStringList{"Status deve ser informado."} : QStringList());
            const int fetches = service.callCount("getValidaGeracao") + service.callCount("getRelVdRNF");
            // The sum over both methods rules out an extra fetch of the other kind; the count by
            // name then shows that the right one was called.
            EXPECT_EQ(fetches, QString(c.fetch).isEmpty() ? 0 : 1);
            if (!QString(c.fetch).isEmpty()) {
                EXPECT_EQ(service.callCount(c.fetch), 1);
            }
        }
    });
}

TEST_F(ReportsTest, StatusSelectionJoinsTheCheckedBoxesInOrder) {
    struct StatusCase {
        bool p, i, r;
        const char* status;
    };
    const StatusCase cases[] = {
        {true, true, true, "P_I_R"}, {true, true, false, "P_I"}, {true, false, true, "P_R"}, {true, false, false, "P"},
        {false, true, true, "_I_R"}, {false, true, false, "_I"}, {false, false, true, "_R"}, {false, false, false, ""},
    };
    withReports([&](TfrmRelatorioRNF& reports) {
        offerReports(reports);
        chooseReport(reports, "04");
        setDates(reports, kFirst, kLast);
        for (const StatusCase& c : cases) {
            SCOPED_TRACE(c.status);
            // A value that no combination produces, so a preparation that left the old selection
            // in place would be noticed.
            Cli_sdx35020::stStatus = "stale";
            setStatus(reports, c.p, c.i, c.r);
            // Only the row with no box checked is refused. Even then stStatus must have become "",
            // so the selection is stored although the check fails.
            EXPECT_EQ(tryDispatch([&] { reports.preparaImpressao(); }), QString(c.status) != "");
            EXPECT_EQ(Cli_sdx35020::stStatus, c.status);
        }
        // The reports that do not filter by status leave the last selection alone.
        chooseReport(reports, "03");
        // SDX35003 fetches its rows during the preparation, so it needs an answer in order to
        // pass.
        service.reply("getRelVdRNF", rnftest::packetJson(rnftest::packets::kReport, {}));
        setStatus(reports, true, false, true);
        EXPECT_TRUE(tryDispatch([&] { reports.preparaImpressao(); }));
        // The last row of the loop left "" behind. P and R are checked now, so a report that did
        // write the selection would have stored "P_R".
        EXPECT_EQ(Cli_sdx35020::stStatus, "");
    });
}

TEST_F(ReportsTest, ValidationRowsAreFetchedWithTheReportsScreenOwnSelectionAndDates) {
    // The first call gets this queued answer and later calls get the standing one set below.
    // Besides its two rows, it hands back "0001,0003" as the selection.
    service.replyOnce("getValidaGeracao",
                      erp::testing::ScriptedService::ok(validacaoPacket({"A", "B"}), {"0001,0003"}));
    service.reply("getValidaGeracao", validacaoPacket({"C"}));
    setPeriod(QDate(2026, 11, 1), QDate(2026, 11, 30));  // the generation screen's own dates are not sent
    withReports([&](TfrmRelatorioRNF& reports) {
        offerReports(reports);
        chooseReport(reports, "00");
        setDates(reports, kFirst, kLast);
        host.busyEvents.clear();
        // The operator changes after the screen was opened, and OP07 must still be sent, so it is
        // read when the rows are fetched.
        host.setOperator("OP07");
        EXPECT_TRUE(tryDispatch([&] { reports.preparaImpressao(); }));
        ASSERT_EQ(service.callCount("getValidaGeracao"), 1);
        // The parameters are the branch selection, the operator and the two dates, in that order.
        // "T" is what the screen took over at its opening, before the service answered with a
        // list.
        EXPECT_EQ(service.callsOf("getValidaGeracao")[0].params, R"(["T","OP07","2026-12-01","2026-12-07"])");
        EXPECT_EQ(reports.cdsValidacaoRNF->recordCount(), 2);
        EXPECT_EQ(Cli_sdx35020::stFilial, "0001,0003") << "the selection the service hands back is kept";
        // busyEvents was cleared just before the preparation, so this covers one fetch: a single
        // animation shown, and the depth back at 0 once it is over.
        EXPECT_EQ(host.busyKindsShown(), std::vector<int>{6});
        EXPECT_EQ(host.busyDepth(), 0);

        setDates(reports, QDate(2026, 12, 8), QDate(2026, 12, 9));
        EXPECT_TRUE(tryDispatch([&] { reports.preparaImpressao(); }));
        // The selection sent now is the one the first answer handed back, not the "T" of the first
        // call.
        EXPECT_EQ(service.callsOf("getValidaGeracao")[1].params, R"(["0001,0003","OP07","2026-12-08","2026-12-09"])");
        reports.cdsValidacaoRNF->first();
        EXPECT_EQ(reports.cdsValidacaoRNF->recordCount(), 1) << "the second load replaces every row";
        EXPECT_EQ(reports.cdsValidacaoRNFDSVALIDACAO->asString(), "C");
    });
    // The list returned by the service replaces the selection of the reports screen only; the
    // generation screen keeps its own.
    EXPECT_EQ(screen->stFilialSel, "T");
}

TEST_F(ReportsTest, BaseRowsShowOnlyThoseWithAValidationMessageInOrderNumberOrder) {
    withReports([&](TfrmRelatorioRNF& reports) {
        using Row = rnftest::Row;
        // The rows arrive out of order, and two of them have nothing to report: note 20 has an
        // empty message and note 40 has no such field at all. Both must be hidden, and the rest
        // sorted by NRORDEM, which turns 3, 1 into notes 10, 30.
        service.reply("getRelVdRNF",
                      rnftest::packetJson(rnftest::packets::kReport,
                                          {Row{{"NRORDEM", 3.0}, {"NOTA", "30"}, {"DSVALIDACAO", "Sem NCM"}},
                                           Row{{"NRORDEM", 1.0}, {"NOTA", "10"}, {"DSVALIDACAO", "Sem CFOP"}},
                                           Row{{"NRORDEM", 2.0}, {"NOTA", "20"}, {"DSVALIDACAO", ""}},
                                           Row{{"NRORDEM", 4.0}, {"NOTA", "40"}}}));
        offerReports(reports);
        chooseReport(reports, "03");
        setDates(reports, kFirst, kLast);
        EXPECT_TRUE(tryDispatch([&] { reports.preparaImpressao(); }));
        EXPECT_EQ(service.callCount("getRelVdRNF"), 1);
        EXPECT_EQ(service.callsOf("getRelVdRNF")[0].params, R"(["T","OP01","2026-12-01","2026-12-07"])");
        auto& rows = *reports.cdsRelatorioBaseRNF;
        // The fetched set keeps all the rows and hides some through its filter, so whatever walks
        // it with first, next and eof sees only the matching ones.
        EXPECT_EQ(rows.filter(), "DSVALIDACAO <> ''");
        EXPECT_TRUE(rows.filtered());
        QStringList notes;
        for (rows.first(); !rows.eof(); rows.next())
            notes << rows.fieldByName("NOTA").asString();
        EXPECT_EQ(notes, (QStringList{"10", "30"}));
        EXPECT_EQ(host.busyDepth(), 0);
    });
}

TEST_F(ReportsTest, AFailedFetchHidesTheBusyAnimationAndKeepsThePreviousRows) {
    // The first fetch succeeds and loads one row; every later one fails. The order matters because
    // the test needs rows that a failed fetch could lose.
    service.replyOnce("getValidaGeracao", erp::testing::ScriptedService::ok(validacaoPacket({"A"})));
    service.fail("getValidaGeracao", "Servidor indisponível.");
    withReports([&](TfrmRelatorioRNF& reports) {
        offerReports(reports);
        chooseReport(reports, "00");
        setDates(reports, kFirst, kLast);
        EXPECT_TRUE(tryDispatch([&] { reports.preparaImpressao(); }));
        host.errors.clear();
        // The print button prepares first, so the failed fetch ends the action and its message is
        // the only one recorded.
        EXPECT_FALSE(tryDispatch([&] { reports.sbtPrintClick(); }));
        EXPECT_EQ(host.errors, QStringList{"Servidor indisponível."});
        EXPECT_EQ(host.busyDepth(), 0);
        // The row of the first fetch is still there, so the data set is not emptied before the new
        // answer has arrived.
        EXPECT_EQ(reports.cdsValidacaoRNF->recordCount(), 1);
    });
}

}  // namespace
