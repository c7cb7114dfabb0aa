/*
 * Gives the reports tests a client database with known branches and a way to run code while the
 * modal reports screen is open. SetUp points the client's connection at a SQLite file in a
 * temporary folder and fills it through clientSql, so the connection setting must come before any
 * screen reads branches. A test then prepares the generation screen, calls withReports, and inside
 * its body fills the report list before choosing from it. The helpers for dates and statuses act
 * directly on the controls of the open screen.
 */
#include "tests/reports/reportsfixture.h"

#include "host/data/format.h"
#include "host/db/dtmdbgeral.h"
#include "host/framework/dateedit.h"
#include "host/framework/dispatch.h"
#include "host/report/definition.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

namespace reports_test {

std::string validacaoPacket(const std::vector<QString>& texts) {
    return rnftest::columnPacket(rnftest::packets::kValidation, "DSVALIDACAO", texts);
}

void ReportsTest::SetUp() {
    // The base fixture comes first in SetUp and last in TearDown, as the steps here build on what
    // it prepares.
    rnftest::ScreenTest::SetUp();
    erp::report::setDefinitionsFolder(qEnvironmentVariable("RNF_BIN_DIR") + "/reports");  // the shipped ones
    ASSERT_TRUE(clientDir.isValid());
    // Closes a connection an earlier test may have left open, so that the next use opens the file
    // of this test.
    erp::db::dtmDBGeral().close();
    erp::db::dtmDBGeral().setConnectionSetting("sqlite:" + clientDir.filePath("client.db"));
    // Three branches, of which operator OP01 has 0001 and 0003 and OP02 only 0002. The rows for
    // OP01 go in as 0003, 0001, so a sorted list cannot come from the insertion order.
    for (const char* sql : {"CREATE TABLE FILIAL (CDFILIAL TEXT PRIMARY KEY, NMFILIAL TEXT)",
                            "CREATE TABLE FILIOPER (CDFILIAL TEXT, CDOPERADOR TEXT)",
                            "INSERT INTO FILIAL VALUES ('0001','Loja Centro'),('0002','Loja Norte'),"
                            "('0003','Loja Sul')",
                            "INSERT INTO FILIOPER VALUES ('0003','OP01'),('0001','OP01'),('0002','OP02')"})
        clientSql(sql);
}

void ReportsTest::TearDown() {
    // Closed while the folder still exists: clientDir removes its files only when the fixture
    // object is destroyed, after TearDown.
    erp::db::dtmDBGeral().close();
    rnftest::ScreenTest::TearDown();
}

void ReportsTest::clientSql(const QString& sql) {
    // The client's own connection is read-only: write through a connection of the test.
    {
        // The inner block ends the life of the query and of the connection handle before
        // removeDatabase. Qt requires that, since removing a connection still in use breaks the
        // queries on it.
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "reports_test_setup");
        db.setDatabaseName(clientDir.filePath("client.db"));
        ASSERT_TRUE(db.open());
        QSqlQuery query(db);
        ASSERT_TRUE(query.exec(sql)) << sql.toStdString() << ": " << query.lastError().text().toStdString();
    }
    QSqlDatabase::removeDatabase("reports_test_setup");
}

// The picks are queued before the click because the list search runs inside it and takes its
// answer from the host.
void ReportsTest::pickListOnGenerationScreen() {
    service.reply("getFilial", rnftest::packetJson(rnftest::packets::kOperatorBranches,
                                                   {{{"CDFILIAL", "0001"}}, {{"CDFILIAL", "0003"}}}));
    screen->rbtFilialL->click();
    host.pickInListSearch({"0001", "0003"});
    screen->btpFilial->click();
}

void ReportsTest::withReports(const std::function<void(TfrmRelatorioRNF&)>& body) {
    // The opening call blocks while the screen is modal, so the body is passed along to run inside
    // it.
    const bool ran = rnftest::runReportsScreen(
        host, [&] { erp::framework::dispatch([&] { screen->sbtImprimirClick(); }); },
        [&](TfrmRelatorioRNF& reports) {
            EXPECT_EQ(Cli_sdx35020::frmRelatorioRNF, &reports);
            EXPECT_TRUE(QTest::qWaitForWindowActive(&reports));
            body(reports);
        });
    // Without this check a screen that never opened would skip the body and let the test pass with
    // nothing tested.
    EXPECT_TRUE(ran) << "the reports screen was not opened";
}

void ReportsTest::offerReports(TfrmRelatorioRNF& reports) {
    reports.setReports({"Inconsistências", "RNF por status", "Notas", "Comparativo", "Impostos", "Outro"},
                       {"00", "01", "02", "03", "04", "05"});
}

void ReportsTest::chooseReport(TfrmRelatorioRNF& reports, const QString& suffix) {
    // The position of the suffix serves as the index in the combo box, so both lists must run in
    // parallel. An unknown suffix gives -1, which clears the choice.
    reports.cbbReportNames->setCurrentIndex(int(reports.reportSuffixes().indexOf(suffix)));
}

void ReportsTest::setDates(TfrmRelatorioRNF& reports, QDate first, QDate last) {
    reports.depRNFde->SetDate(erp::data::toDateValue(first));
    reports.depRNFAte->SetDate(erp::data::toDateValue(last));
}

void ReportsTest::setStatus(TfrmRelatorioRNF& reports, bool pendentes, bool importadas, bool processadas) {
    reports.ckcPendentes->setChecked(pendentes);
    reports.ckcImportadas->setChecked(importadas);
    reports.ckcProcessadas->setChecked(processadas);
}

}  // namespace reports_test
