// A large report streams: the memory a run takes does not grow with its rows. The rows come from a
// recursive query, so the database holds nothing; the same report of 20,000 and of 200,000 rows is
// written to PDF and to text and the growth of the resident peak of both runs is compared.

#include "fixtures.h"

#include "host/framework/screen.h"
#include "host/report/reportdesignerdialog.h"
#include "host/report/reportrunner.h"
#include "host/testing/scriptedhost.h"

#include <QAction>
#include <QBuffer>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProgressDialog>
#include <QTimer>
#include <QFileInfo>

#include <malloc.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

using namespace erp::report;
using namespace erp::report::test;

namespace {

long long statusKb(const char* key) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(key, 0) == 0)
            return std::stoll(line.substr(std::string(key).size()));
    return -1;
}

// Growth of the resident peak over the resident size before the run, in KiB.
template <typename Run>
long long peakGrowthKb(Run run) {
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from the current size
    const long long before = statusKb("VmRSS:");
    run();
    return statusKb("VmHWM:") - before;
}

const char* const kManyRows = R"json({"format":1,"code":"TST99010","title":"Muitas linhas",
      "query":["WITH RECURSIVE N(I) AS (SELECT 1 UNION ALL SELECT I + 1 FROM N WHERE I < :P_ROWS)",
               "SELECT I, printf('%04d', I / 5000) AS CDFILIAL, date('2026-01-01', '+' || (I % 365) || ' days') AS DTRNF,",
               "       I * 1.25 AS VALOR, 'Linha de observação número ' || I AS OBS FROM N"],
      "columns":[{"field":"I","title":"Nº","width":8,"align":"right"},
                 {"field":"DTRNF","title":"Data","width":10,"format":"dd/MM/yyyy"},
                 {"field":"VALOR","title":"Valor","width":16,"align":"right","format":"#,##0.00"},
                 {"field":"OBS","title":"Observação","width":30}],
      "groups":[{"field":"CDFILIAL","label":"Filial {CDFILIAL}","count":true,"sum":["VALOR"]}],
      "total":{"count":true,"sum":["VALOR"]}})json";

TEST(Streaming, MemoryDoesNotGrowWithTheRows) {
    erp::testing::ScriptedHost host;
    DefinitionsFolder folder;
    ClientDatabase db;
    QTemporaryDir dir;
    folder.write(QStringLiteral("TST99010"), kManyRows);
    ReportScreen* screen = erp::framework::createScreen<ReportScreen>();
    ASSERT_TRUE(screen);
    int rows = 0;
    screen->rpddPadrao->OnBeforeGetQueryParams = [&](TReportParams& params, bool&) {
        params.ParamByName(QStringLiteral("P_ROWS")).setValue(rows);
    };
    for (const ReportTarget target : {ReportTarget::Pdf, ReportTarget::Text}) {
        const QString file = QDir(dir.path()).filePath(target == ReportTarget::Pdf ? "big.pdf" : "big.txt");
        const auto runWith = [&](int count) {
            rows = count;
            return peakGrowthKb([&] { screen->runReportToFile(target, file); });
        };
        runWith(2000);  // fonts, caches, the connection: what any run takes once
        const long long small = runWith(20000);
        const long long smallFile = QFileInfo(file).size();
        const long long large = runWith(200000);
        EXPECT_GT(QFileInfo(file).size(), 8 * smallFile);  // the rows really are in it
        // Ten times the rows; a run that held them would take about ten times the memory.
        EXPECT_LT(large, 3 * std::max(small, 4096LL))
            << "peak growth KiB: 20k rows " << small << ", 200k rows " << large;
        std::printf("%s: peak growth %lld KiB (20k rows), %lld KiB (200k rows), file %lld bytes\n",
                    target == ReportTarget::Pdf ? "PDF" : "text", small, large,
                    static_cast<long long>(QFileInfo(file).size()));
    }
    EXPECT_TRUE(host.errors.isEmpty()) << host.errors.join('\n').toStdString();
    delete screen;
}

// A long run shows its progress; "Cancelar" ends it at once and silently, and the file the operator chose is
// neither written nor half-written (an older one stays as it was), for text and PDF alike.
TEST(Streaming, ALongRunShowsItsProgressAndACancelLeavesNoFile) {
    erp::testing::ScriptedHost host;
    DefinitionsFolder folder;
    ClientDatabase db;
    QTemporaryDir dir;
    folder.write(QStringLiteral("TST99010"), kManyRows);
    ReportScreen* screen = erp::framework::createScreen<ReportScreen>();
    ASSERT_TRUE(screen);
    screen->rpddPadrao->OnBeforeGetQueryParams = [&](TReportParams& params, bool&) {
        params.ParamByName(QStringLiteral("P_ROWS")).setValue(2000000);
    };
    for (QAction* action : {screen->mnuSalvarTexto, screen->mnuSalvarPdf}) {
        SCOPED_TRACE(action->objectName().toStdString());
        const QString file = QDir(dir.path()).filePath(QStringLiteral("longo"));
        {
            QFile old(file);
            ASSERT_TRUE(old.open(QIODevice::WriteOnly));
            old.write("antes");
        }
        host.saveAs(file);
        QString told;
        QElapsedTimer sinceCancel;
        QTimer cancel;
        QObject::connect(&cancel, &QTimer::timeout, [&] {
            auto* progress = qobject_cast<QProgressDialog*>(QApplication::activeModalWidget());
            if (!progress || !progress->isVisible() || sinceCancel.isValid())
                return;
            told = progress->labelText();
            sinceCancel.start();
            progress->cancel();
        });
        cancel.start(50);
        QElapsedTimer run;
        run.start();
        action->trigger();
        EXPECT_TRUE(sinceCancel.isValid()) << "no progress shown in " << run.elapsed() << " ms";
        EXPECT_LT(sinceCancel.elapsed(), 2000);
        EXPECT_TRUE(told.startsWith(QStringLiteral("Preparando o relatório…"))) << told.toStdString();
        EXPECT_TRUE(host.errors.isEmpty()) << host.errors.join('\n').toStdString();
        QFile kept(file);
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), "antes");
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("longo")});
    }
    delete screen;
}

// The progress is told the rows read so far, every 1,024 and at the end of each pass, and in the drawing pass
// how many the counting pass found.
TEST(Streaming, TheProgressCountsTheRowsOfBothPasses) {
    erp::testing::ScriptedHost host;
    DefinitionsFolder folder;
    ClientDatabase db;
    folder.write(QStringLiteral("TST99010"), kManyRows);
    ReportScreen* screen = erp::framework::createScreen<ReportScreen>();
    ASSERT_TRUE(screen);
    screen->rpddPadrao->OnBeforeGetQueryParams = [&](TReportParams& params, bool&) {
        params.ParamByName(QStringLiteral("P_ROWS")).setValue(2500);
    };
    const ReportDefinition definition = loadDefinition(definitionFile(definitionsFolder(), QStringLiteral("TST99010")));
    ReportRunner runner(definition, *screen->rpddPadrao, {});
    std::vector<std::pair<long long, long long>> told;
    runner.setProgress([&](long long done, long long total) {
        told.emplace_back(done, total);
        return true;
    });
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    runner.writeText(out);
    EXPECT_EQ(told, (std::vector<std::pair<long long, long long>>{
                        {1024, 0}, {2048, 0}, {2500, 0}, {1024, 2500}, {2048, 2500}, {2500, 2500}}));
    delete screen;
}

}  // namespace
