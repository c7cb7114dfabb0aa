// The other side of the RNF end to end: a pending day generated on the screen, then scripts/rnf-integration (the
// script of docs/admin.md) takes it and reports back through the real server; the screen's next search shows the yellow
// and then the green lamp and the SAP documents in the Notas detail, and the job bar follows the job's runs.

#include "generation/cli_sdx35000.h"
#include "host/data/dataset.h"
#include "host/data/format.h"
#include "host/framework/buttons.h"
#include "host/framework/dateedit.h"
#include "host/framework/dbcontrols.h"
#include "host/framework/dbgrid.h"
#include "host/framework/messages.h"
#include "tests/e2e/screenfixture.h"
#include "tests/support/serverprocess.h"

#include <QLabel>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

namespace {

using erp::e2e::artifactsDir;
using erp::framework::MsgResult;

class IntegrationEndToEnd : public erp::e2e::GenerationEndToEnd {
protected:
    // scripts/rnf-integration ARGS with the key; its stdout, or the failure as the test's.
    QString integration(const QStringList& args) {
        QProcess script;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("RNF_KEY", key);
        environment.insert("RNF_SERVER", demo->url());
        script.setProcessEnvironment(environment);
        script.start("bash", QStringList{QStringLiteral(RNF_SOURCE_DIR "/scripts/rnf-integration")} + args);
        const bool ended = script.waitForFinished(30000);
        const QString out = QString::fromUtf8(script.readAllStandardOutput());
        EXPECT_TRUE(ended && script.exitCode() == 0)
            << args.join(' ').toStdString() << ": " << out.toStdString() << script.readAllStandardError().toStdString();
        return out;
    }
    // The lamp painted in the status cell of the current header.
    QColor lampOf(TfrmGeraRNF& screen) {
        auto* grid = screen.dbgCabecalho;
        const int row = screen.cdsCabecalhoRNF->recNo();
        const QImage cell = grid->viewport()->grab(grid->visualRect(grid->model().index(row, 1))).toImage();
        return cell.pixelColor(4 + 8, 8);
    }
    QColor centreOf(QLabel* picture) { return picture->pixmap().toImage().pixelColor(8, 8); }
    // A search of the day, then the header `seq` current on the Cabeçalhos tab.
    void searchAndShow(TfrmGeraRNF& screen, const QString& seq, const char* picture) {
        screen.sbtVerificarClick();
        ASSERT_TRUE(host.errors.isEmpty()) << host.errors.join("; ").toStdString();
        ASSERT_TRUE(screen.cdsFilialRNF->locate("CDFILIAL", seq.left(4)));
        open(screen, screen.tshFormulario, picture);
        ASSERT_TRUE(screen.cdsCabecalhoRNF->locate("NUM_SEQ_HEADER", seq));
        QApplication::processEvents();
    }

    QString key;
};

TEST_F(IntegrationEndToEnd, TheJobTakesAPendingDayAndTheScreenShowsWhatBecameOfIt) {
    TfrmGeraRNF* opened = rnftest::openGenerationScreen();
    ASSERT_NE(opened, nullptr) << host.errors.join("; ").toStdString();
    TfrmGeraRNF& screen = *opened;
    screen.resize(900, 640);
    ASSERT_TRUE(QTest::qWaitForWindowActive(screen.window()));

    // A pending day, generated as the operator does it.
    const QDate day = QDate::currentDate().addDays(-5);
    screen.depRNFde->SetDate(erp::data::toDateValue(day));
    screen.depRNFate->SetDate(erp::data::toDateValue(day));
    host.answer(MsgResult::Yes);
    QTest::mouseClick(screen.btnGeraRNF, Qt::LeftButton);
    ASSERT_TRUE(host.errors.isEmpty()) << host.errors.join("; ").toStdString();
    ASSERT_EQ(screen.cdsFilialRNF->recordCount(), 4);

    const auto added = rnf::server::testing::runRnfServer(
        {"integration-key", "add", "sap-job", "--db", "sqlite:" + demo->dbPath().toStdString()});
    ASSERT_EQ(added.exitCode, 0) << added.err;
    key = QString::fromStdString(added.out).trimmed().split('\n').last();

    // The job lists the pending RNF, takes the day's first and marks it imported: yellow.
    const QStringList pending = integration({"pending"}).split('\n', Qt::SkipEmptyParts);
    const QString seq = screen.cdsValidacao->fieldByName("NUM_SEQ_HEADER").asString();
    ASSERT_TRUE(pending.contains(seq)) << seq.toStdString();
    EXPECT_TRUE(integration({"take", seq}).contains("\"notes\":[{"));
    integration({"imported", seq, day.toString(Qt::ISODate)});
    searchAndShow(screen, seq, "sdx35000-integracao-importada.png");
    EXPECT_EQ(screen.cdsCabecalhoRNFIDSTATUS->asString(), "I");
    EXPECT_EQ(lampOf(screen), centreOf(screen.imgAmarelo));

    // Processed with the documents of its first note: green, and the documents in the Notas detail.
    integration({"processed", seq, day.toString(Qt::ISODate) + "T23:10:00",
                 R"([{"NUM_SEQ_CORPO":1,"NUM_DOC_CONT":"4900000777","NUM_DOC_FISC":"5100000777"}])"});
    searchAndShow(screen, seq, "sdx35000-integracao-processada.png");
    EXPECT_EQ(screen.cdsCabecalhoRNFIDSTATUS->asString(), "R");
    EXPECT_EQ(lampOf(screen), centreOf(screen.imgVerde));
    open(screen, screen.tshNotas, "sdx35000-integracao-notas.png");
    ASSERT_TRUE(screen.cdsNotasRNF->locate("NUM_SEQ_CORPO", 1));
    QApplication::processEvents();
    EXPECT_EQ(screen.dbeNUM_DOC_CONT->text(), "4900000777");
    EXPECT_EQ(screen.dbeNUM_DOC_FISC->text(), "5100000777");

    // The job's runs: a failed one turns the bar offline, a good one online; the tooltip names the last run.
    integration({"job-run", "FAILED", "2026-12-18T10:00:00", "2026-12-18T10:04:30", "SAP fora do ar"});
    screen.tmrJobTimer();
    EXPECT_EQ(screen.lblIntegracaoSAP->text(), "Integração Offline");
    EXPECT_TRUE(screen.imgJobErro->isVisibleTo(&screen));
    EXPECT_EQ(screen.imgJobErro->toolTip(),
              "Integração Offline\nÚltima execução: 18/12/2026 10:00:00 a 10:04:30 (FAILED) — SAP fora do ar");
    integration({"job-run", "SUCCEEDED", "2026-12-18T11:00:00", "2026-12-18T11:02:00", "4 RNF importadas"});
    screen.tmrJobTimer();
    EXPECT_EQ(screen.lblIntegracaoSAP->text(), "Integração Online");
    EXPECT_TRUE(screen.imgJobOK->isVisibleTo(&screen));
    EXPECT_EQ(screen.lblIntegracaoSAP->toolTip(),
              "Última execução: 18/12/2026 11:00:00 a 11:02:00 (SUCCEEDED) — 4 RNF importadas");
    EXPECT_TRUE(host.errors.isEmpty()) << host.errors.join("; ").toStdString();
    screen.grab().save(artifactsDir() + "/sdx35000-integracao-job.png");
}

}  // namespace
