// The report screen base running reports: the list it fills, what it says when there is nothing to run,
// the parameter event and the binding of its values, and no file left by a failed run.

#include "fixtures.h"

#include "host/db/dtmdbgeral.h"
#include "host/framework/messages.h"
#include "host/framework/screen.h"
#include "host/report/reportdesignerdialog.h"
#include "host/testing/scriptedhost.h"
#include "tests/support/pgtest.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>

#include <gtest/gtest.h>

using namespace erp::report;
using namespace erp::report::test;
using erp::framework::EAbort;
using erp::testing::ScriptedHost;

namespace {

using Runner = ScreenTest;

// Each test writes report definitions into the fixture's folder, points a screen at them by
// caption and code suffix, runs a report, and then reads back either the text produced or the
// errors that the scripted host collected. A report's code is the screen's prefix plus the
// selected suffix, and that code picks the definition to run. The parameter event fills in the
// values before the query runs, so a test changes the screen's dates or branch between runs to
// select other rows. One test repeats the binding checks against a temporary PostgreSQL database.
TEST_F(Runner, TheListHoldsThePrefixsDefinitionsInCodeOrderWithTheirSuffixes) {
    // Written out of order on purpose: 04 before 02, and with titles that would sort Quarto before
    // Segundo. The expected list can therefore come neither from the order of writing nor from the
    // titles.
    folder.write(QStringLiteral("TST99004"),
                 rnfDefinition(QStringLiteral("TST99004")).replace("RNF por filial", "Quarto"));
    folder.write(QStringLiteral("TST99002"),
                 rnfDefinition(QStringLiteral("TST99002")).replace("RNF por filial", "Segundo"));
    // Another prefix, so it must stay out: three entries are expected, not four. It keeps the same
    // title as the first entry, which is why the count matters here.
    folder.write(QStringLiteral("TST98001"), rnfDefinition(QStringLiteral("TST98001")));
    QPointer<ReportScreen> fresh = erp::framework::createScreen<ReportScreen>();
    ASSERT_TRUE(fresh);
    ASSERT_EQ(fresh->cbbReportNames->count(), 3);
    EXPECT_EQ(fresh->cbbReportNames->itemText(0), QStringLiteral("RNF por filial"));
    EXPECT_EQ(fresh->cbbReportNames->itemText(1), QStringLiteral("Segundo"));
    EXPECT_EQ(fresh->cbbReportNames->itemText(2), QStringLiteral("Quarto"));
    EXPECT_EQ(fresh->reportSuffixes(), QStringList({"01", "02", "04"}));
    EXPECT_EQ(fresh->cbbReportNames->currentIndex(), 0);
    // Position 2 holds suffix 04, which joined to the prefix TST99 gives TST99004. Captions and
    // suffixes must stay in the same order for this to work.
    fresh->cbbReportNames->setCurrentIndex(2);
    EXPECT_EQ(fresh->selectedReportCode(), QStringLiteral("TST99004"));
    delete fresh;
}

TEST_F(Runner, NothingRunsWithoutADefinitionOrASelection) {
    // The derived screen's table is the one looked up.
    screen->msgPadrao->setItems({QStringLiteral("Arq_Rel_Err|Sem definição %s em %s."), QStringLiteral("NovoCaption|x"),
                                 QStringLiteral("NovoPrompt|x"), QStringLiteral("VD_TRAD|x")});
    // The caption is listed but suffix 09 has no file, so the run looks for TST99009 and fails
    // with the message scripted above, code first and folder second.
    screen->setReports({QStringLiteral("Sumiu")}, {QStringLiteral("09")});
    EXPECT_THROW(screen->runReportToFile(ReportTarget::Text, path("r.txt")), EAbort);
    ASSERT_EQ(host.errors.size(), 1);
    EXPECT_EQ(host.errors[0], QStringLiteral("Sem definição TST99009 em %1.").arg(folder.path()));

    // Index -1 is how a combo box says that nothing is selected.
    screen->cbbReportNames->setCurrentIndex(-1);
    EXPECT_THROW(screen->runReportToFile(ReportTarget::Text, path("r.txt")), EAbort);
    ASSERT_EQ(host.errors.size(), 2);
    EXPECT_TRUE(host.errors[1].contains(QStringLiteral("Nenhum relatório selecionado")));
    // The menu action the same way: no file name asked, nothing written.
    screen->mnuSalvarPdf->trigger();
    // One error per attempt, two direct runs and one menu action. The empty list of save requests
    // shows that the check comes before the operator is asked for a file name.
    EXPECT_EQ(host.errors.size(), 3);
    EXPECT_TRUE(host.saveRequests.empty());
    EXPECT_EQ(screen->events, 0);
    EXPECT_FALSE(QFile::exists(path("r.txt")));
}

TEST_F(Runner, TheEventSeesOnlyTheQuerysParametersAndTheirValuesSelectTheRows) {
    const QString report = text();
    EXPECT_EQ(screen->events, 1);  // once per run, although the query runs for the count and for the pages
    EXPECT_EQ(screen->paramsSeen, QStringList({"P_DTINICIAL", "P_DTFINAL"}));
    EXPECT_EQ(screen->paramsSet, QStringList({"P_DTINICIAL", "P_DTFINAL"}));
    EXPECT_TRUE(report.contains(QStringLiteral("Total geral   Quantidade: 5")));

    // The first run's dates took in five rows. November takes in just the one dated the 15th, so
    // the total falls to 1 when the same screen runs again with new values.
    screen->from = QDate(2026, 11, 1);  // now RNF 30 of 2026-11-15 is in
    screen->to = QDate(2026, 11, 30);
    EXPECT_TRUE(text().contains(QStringLiteral("Total geral   Quantidade: 1")));
}

// A branch code holding quotes reaches the database as a value; a name used twice gets the same value.
QByteArray byBranch(const QString& code) {
    // The value T makes the first condition true for every row, while another value leaves the
    // choice to the branch comparison. The total line prints the row count, which is what the
    // tests look for.
    return QString::fromUtf8(R"json({"format":1,"code":"%1","title":"Por filial","query":[
        "SELECT NRRNF FROM RNF WHERE :P_CDFILIAL = 'T' OR CDFILIAL = :P_CDFILIAL ORDER BY NRRNF"],
        "columns":[{"field":"NRRNF","title":"RNF","width":6}],"total":{"count":true}})json")
        .arg(code)
        .toUtf8();
}

TEST_F(Runner, ParameterValuesAreBoundNeverPastedIntoTheSql) {
    folder.write(QStringLiteral("TST99005"), byBranch(QStringLiteral("TST99005")));
    screen->setReports({QStringLiteral("Por filial")}, {QStringLiteral("05")});
    struct Case {
        QString branch;
        int rows;
    };
    // T gives all 6 rows and 0002 its own 2. The quoted values match no branch and give 0; pasted
    // into the SQL, the text with OR '1'='1' would have let every row through.
    for (const Case& test : {Case{"T", 6}, Case{"0002", 2}, Case{"0002' OR '1'='1", 0}, Case{"T' --", 0}}) {
        screen->branch = test.branch;
        const QString report = text();
        EXPECT_TRUE(report.contains(QStringLiteral("Quantidade: %1").arg(test.rows)))
            << test.branch.toStdString() << "\n"
            << report.toStdString();
    }
    // One entry, although the query names the parameter twice and the report ran four times.
    EXPECT_EQ(screen->paramsSeen, QStringList{"P_CDFILIAL"});
}

TEST_F(Runner, ParameterValuesAreBoundOnPostgresToo) {
    std::string why;
    const QUrl admin(QString::fromStdString(rnf::testing::pgTestUrl(why)));
    if (admin.isEmpty())
        RNF_ENGINE_UNAVAILABLE(why);
    // The process id keeps test processes running at the same time on one server from sharing a
    // database.
    const QString name = QStringLiteral("report_test_%1").arg(QCoreApplication::applicationPid());
    const auto run = [&](const QString& database, const QStringList& statements) {
        {
            // The inner block destroys the connection object and its query before removeDatabase
            // is called, because Qt requires that nothing still uses a connection when it is
            // removed.
            QSqlDatabase pg = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("report-pg"));
            pg.setHostName(admin.host());
            pg.setPort(admin.port());
            pg.setUserName(admin.userName());
            pg.setDatabaseName(database);
            ASSERT_TRUE(pg.open()) << pg.lastError().text().toStdString();
            QSqlQuery query(pg);
            // Statements go to the server one at a time, since PostgreSQL refuses CREATE DATABASE
            // and DROP DATABASE inside a transaction block.
            for (const QString& sql : statements)
                ASSERT_TRUE(query.exec(sql)) << sql.toStdString() << query.lastError().text().toStdString();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("report-pg"));
    };
    // Sent through the postgres database because a session cannot drop the database it is
    // connected to.
    run(QStringLiteral("postgres"), {"DROP DATABASE IF EXISTS " + name, "CREATE DATABASE " + name});
    run(name, {"CREATE TABLE rnf (cdfilial varchar(40), nrrnf integer)",
               "INSERT INTO rnf VALUES ('0001', 10), ('0002', 20), ('0002', 21)"});
    // Closed first so that the next report opens its connection with the new setting.
    erp::db::dtmDBGeral().close();
    erp::db::dtmDBGeral().setConnectionSetting(
        QStringLiteral("postgresql://%1@%2:%3/%4").arg(admin.userName(), admin.host()).arg(admin.port()).arg(name));
    folder.write(QStringLiteral("TST99005"), byBranch(QStringLiteral("TST99005")));
    screen->setReports({QStringLiteral("Por filial")}, {QStringLiteral("05")});
    // The table has three rows: T gives 3, 0002 gives 2, and the two values holding SQL are
    // compared as plain text and give 0.
    for (const auto& [branch, rows] : std::vector<std::pair<QString, int>>{
             {"T", 3}, {"0002", 2}, {"0002' OR '1'='1", 0}, {"0001'; DROP TABLE rnf; --", 0}}) {
        screen->branch = branch;
        EXPECT_TRUE(text().contains(QStringLiteral("Quantidade: %1").arg(rows))) << branch.toStdString();
    }
    // PostgreSQL will not drop a database that still has sessions, so the application's connection
    // has to go before the last step. The count in between fails if the table was dropped by a
    // parameter value.
    erp::db::dtmDBGeral().close();
    run(name, {"SELECT COUNT(*) FROM rnf"});
    run(QStringLiteral("postgres"), {"DROP DATABASE " + name});
}

TEST_F(Runner, AFailedRunLeavesNoFileAndKeepsTheOldOne) {
    // The definition names a field the query does not return: the run stops with the key at fault.
    folder.write(
        QStringLiteral("TST99006"),
        QByteArray(rnfDefinition(QStringLiteral("TST99006"))).replace("\"OBS\", \"title\"", "\"NOTA\", \"title\""));
    screen->setReports({QStringLiteral("Quebrado")}, {QStringLiteral("06")});
    for (const ReportTarget target : {ReportTarget::Text, ReportTarget::Pdf}) {
        const QString file = path(target == ReportTarget::Pdf ? "old.pdf" : "old.txt");
        {
            // The block closes the file, so its content is on disk before the run starts.
            QFile old(file);
            ASSERT_TRUE(old.open(QIODevice::WriteOnly));
            old.write("anterior");
        }
        EXPECT_THROW(screen->runReportToFile(target, file), EAbort);
        EXPECT_EQ(readFile(file), QByteArray("anterior"));
        EXPECT_THROW(screen->runReportToFile(target, path("new.out")), EAbort);
        EXPECT_FALSE(QFile::exists(path("new.out")));
    }
    // Two targets with two runs each, one over an existing file and one to a new name, make four
    // errors. The key in the message counts columns from zero, so columns[4] is the fifth.
    ASSERT_EQ(host.errors.size(), 4);
    EXPECT_TRUE(host.errors[0].contains(
        QStringLiteral("TST99006.json', chave 'columns[4].field': o campo \"NOTA\" não existe")))
        << host.errors[0].toStdString();
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList({"old.pdf", "old.txt"}));  // no temporaries left
}

}  // namespace
