// A report written to a file without a window (the plug-in's RelProc): the hidden screens take the
// request's choices, run the same checks and calls as on the screen, and are gone afterwards.

#include "reports/cli_sdx35020.h"

#include "generation/cli_sdx35000.h"
#include "host/data/dataset.h"
#include "host/report/definition.h"
#include "host/testing/scriptedhost.h"
#include "host/testing/scriptedservice.h"
#include "tests/generation/screenfixture.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class BatchReport : public ::testing::Test {
protected:
    void SetUp() override {
        erp::report::setDefinitionsFolder(qEnvironmentVariable("RNF_BIN_DIR") + "/reports");
        service.install();
        ASSERT_TRUE(dir.isValid());
    }
    // Checked after refused reports as well as written ones: neither outcome may leave a screen
    // open or the busy state raised for the next test.
    void TearDown() override {
        EXPECT_FALSE(Cli_sdx35000::boCriado) << "the hidden generation screen is closed";
        EXPECT_EQ(Cli_sdx35000::frmGeraRNF, nullptr);
        EXPECT_EQ(Cli_sdx35020::frmRelatorioRNF, nullptr);
        EXPECT_EQ(host.busyDepth(), 0);
    }
    ErpReportResult run(const char* code, const char* branches, const char* statuses, const char* from,
                        const char* to) {
        // The bytes are kept in a member because the request takes only a pointer to them, and
        // because the tests read the path again after the run.
        output = dir.filePath("report.txt").toUtf8();
        const ErpReportRequest request{
            ERP_REPORT_REQUEST_VERSION, code, output.constData(), ErpReportText, branches, statuses, from, to};
        return Cli_sdx35020::relatorioEmArquivo(request);
    }

    erp::testing::ScriptedHost host;
    erp::testing::ScriptedService service;
    QTemporaryDir dir;
    QByteArray output;
};

TEST_F(BatchReport, TheRequestReachesTheServiceAndTheRowsTheFile) {
    // Only the rows with a validation message are printed.
    const std::string rows = rnftest::packetJson(
        rnftest::packets::kReport,
        {{{"CDFILIAL", "0003"}, {"NMFILIAL", "Loja Sul"}, {"NRORDEM", 1.0}, {"DSVALIDACAO", "item 1 sem NCM"}},
         {{"CDFILIAL", "0003"}, {"NMFILIAL", "Loja Sul"}, {"NRORDEM", 2.0}, {"DSVALIDACAO", ""}, {"NOTA", "999999"}}});
    // Starts as true so that the check below also fails if the service is never called.
    bool polling = true;
    service.handle("getRelVdRNF", [&](const QString&, std::string_view) {
        // The hidden generation screen exists only while the report is being made, so its timer
        // has to be looked at from inside the service call.
        polling = Cli_sdx35000::frmGeraRNF->tmrJob->isActive();
        return erp::testing::ScriptedService::ok(rows);
    });
    EXPECT_EQ(run("sdx35003", "0001,0003", "", "2026-12-01", "2026-12-07"), ErpReportWritten)
        << host.errors.join("; ").toStdString();
    EXPECT_FALSE(polling) << "the hidden generation screen polls no job";
    ASSERT_EQ(service.callCount("getRelVdRNF"), 1);
    // The branch list travels as one text, followed by the operator and the two days; the statuses
    // are not among the parameters.
    EXPECT_EQ(service.callsOf("getRelVdRNF")[0].params, R"(["0001,0003","OP01","2026-12-01","2026-12-07"])");
    EXPECT_EQ(service.callCount("getStatusJob"), 0) << "no job poll on a hidden screen";
    QFile file(QString::fromUtf8(output));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(text.contains("item 1 sem NCM"));
    EXPECT_TRUE(text.contains("Filiais 0001, 0003"));
    EXPECT_FALSE(text.contains(" - status")) << "no statuses on a report that does not filter by them";
    EXPECT_TRUE(text.contains("01/12/2026 a 07/12/2026"));
    // 999999 is the NOTA of the second row, whose DSVALIDACAO is empty, so its absence from the
    // text shows that the row was left out.
    EXPECT_FALSE(text.contains("999999"));
}

// Each case leaves out one choice, in turn the branches, the statuses and the first day, and keeps
// the others filled, so the message can come only from the missing one.
TEST_F(BatchReport, ARefusalIsShownAndWritesNothing) {
    struct Refusal {
        const char* code;
        const char* branches;
        const char* statuses;
        const char* from;
        QString message;
    };
    for (const Refusal& r : {Refusal{"SDX35001", "", "PIR", "2026-12-01", "Filial deve ser informada."},
                             Refusal{"SDX35004", "T", "", "2026-12-01", "Status deve ser informado."},
                             Refusal{"SDX35002", "T", "R", "", "Data inicial deve ser informada."}}) {
        SCOPED_TRACE(r.code);
        // Emptied for each case, as the comparison below wants exactly one message and the host is
        // shared by the three runs.
        host.errors.clear();
        EXPECT_EQ(run(r.code, r.branches, r.statuses, r.from, "2026-12-07"), ErpReportRefused);
        EXPECT_EQ(host.errors, QStringList{r.message}) << host.errors.join("; ").toStdString();
        // The three cases write to the same path, so a file left by an earlier refusal would show
        // up here too.
        EXPECT_FALSE(QFile::exists(QString::fromUtf8(output)));
    }
    // Counts cannot be negative, so a sum of zero means that neither call was made: the refusal
    // comes before the service is asked.
    EXPECT_EQ(service.callCount("getValidaGeracao") + service.callCount("getRelVdRNF"), 0);
}

}  // namespace
