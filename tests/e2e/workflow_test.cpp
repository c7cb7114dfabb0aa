// "Gerar RNF" in the generation screen against the real rnf-server and its demo: the demo's pending days are
// the last five before today; the day five days ago is clean, four days ago branch 0002 has a duplicated
// coupon, three and two days ago have inconsistencies.

#include "generation/cli_sdx35000.h"
#include "host/data/dataset.h"
#include "host/data/format.h"
#include "host/framework/buttons.h"
#include "host/framework/dateedit.h"
#include "host/framework/dbgrid.h"
#include "host/framework/messages.h"
#include "host/report/definition.h"
#include "reports/cli_sdx35020.h"
#include "tests/e2e/screenfixture.h"

#include <QComboBox>
#include <QLabel>

namespace {

using erp::e2e::artifactsDir;
using erp::framework::MsgResult;

// How long a step may take on a loaded machine before the test gives up on it.
constexpr int kDeadlineMs = 60000;

class GerarRnfEndToEnd : public erp::e2e::GenerationEndToEnd {
protected:
    TfrmGeraRNF& openScreen() {
        TfrmGeraRNF* opened = rnftest::openGenerationScreen();
        EXPECT_NE(opened, nullptr) << host.errors.join("; ").toStdString();
        TfrmGeraRNF& screen = *Cli_sdx35000::frmGeraRNF;
        screen.resize(900, 640);
        EXPECT_TRUE(QTest::qWaitForWindowActive(screen.window(), kDeadlineMs));
        return screen;
    }
    // Sets the period to one day, `daysAgo` before today, and clicks "Gerar RNF", answering the questions.
    void generate(TfrmGeraRNF& screen, int daysAgo, std::initializer_list<MsgResult> answers) {
        const auto day = erp::data::toDateValue(QDate::currentDate().addDays(-daysAgo));
        screen.depRNFde->SetDate(day);
        screen.depRNFate->SetDate(day);
        host.messages.clear();
        host.errors.clear();
        for (MsgResult answer : answers)
            host.answer(answer);
        QTest::mouseClick(screen.btnGeraRNF, Qt::LeftButton);
        EXPECT_EQ(host.busyDepth(), 0);
    }
    QStringList shownKeys(const TfrmGeraRNF& screen) const {
        QStringList keys;
        for (const auto& message : host.messages)
            for (const char* key : {"DESEJA_CONTINUAR", "INC_RNF", "RNF_SUCESSO", "SEM_DADOS_GERADOS"})
                if (message.text == screen.msgPadrao->Msg(key))
                    keys << key;
        return keys;
    }
    // The headers a search of the day finds.
    int headersOf(TfrmGeraRNF& screen) {
        screen.sbtVerificarClick();
        screen.cdsCabecalhoRNF->setFiltered(false);
        return screen.cdsCabecalhoRNF->recordCount();
    }
};

TEST_F(GerarRnfEndToEnd, ACleanPendingDayGeneratesOnceAndTheReloadShowsItsHeadersWithTheirLamps) {
    TfrmGeraRNF& screen = openScreen();
    generate(screen, 5, {MsgResult::Yes});
    EXPECT_EQ(shownKeys(screen), QStringList({"DESEJA_CONTINUAR", "RNF_SUCESSO"}));
    EXPECT_TRUE(host.errors.isEmpty()) << host.errors.join("; ").toStdString();
    EXPECT_EQ(screen.cdsValidacao->recordCount(), 4);  // 0001 to 0004 sold that day; 0005 did not

    // The reload: the new headers, pending, each with the pending lamp.
    ASSERT_EQ(screen.cdsFilialRNF->recordCount(), 4);
    ASSERT_TRUE(screen.tshFormulario->tabEnabled());
    open(screen, screen.tshFormulario, "sdx35000-gerada-cabecalhos.png");
    ASSERT_EQ(screen.cdsCabecalhoRNF->recordCount(), 1);
    EXPECT_EQ(screen.cdsCabecalhoRNFIDSTATUS->asString(), "P");
    auto* grid = screen.dbgCabecalho;
    const QImage lamp = grid->viewport()->grab(grid->visualRect(grid->model().index(0, 1))).toImage();
    EXPECT_EQ(lamp.pixelColor(4 + 8, 8), screen.imgVermelho->pixmap().toImage().pixelColor(8, 8));

    // The same day again: nothing more to generate, and the summaries stay as they are.
    generate(screen, 5, {MsgResult::Yes});
    EXPECT_EQ(shownKeys(screen), QStringList({"DESEJA_CONTINUAR", "SEM_DADOS_GERADOS"}));
    EXPECT_TRUE(host.errors.isEmpty()) << host.errors.join("; ").toStdString();
    EXPECT_EQ(headersOf(screen), 4);
}

TEST_F(GerarRnfEndToEnd, ADayWithInconsistenciesOpensTheReportsScreenOnItsFirstReportAndGeneratesNothing) {
    erp::report::setDefinitionsFolder(erp::e2e::binDir() + "/reports");  // the RNF reports as installed
    TfrmGeraRNF& screen = openScreen();
    int reportIndex = -2, reportCount = 0;
    const bool reportsScreen = rnftest::runReportsScreen(
        host,
        [&] {
            generate(screen, 3, {MsgResult::Yes, MsgResult::Yes});
        },
        [&](TfrmRelatorioRNF& reports) {
            // What the test needs: the screen's activation has taken the marker (and chosen the first report),
            // however long a loaded machine takes to get there.
            if (QTest::qWaitFor([&] { return screen.stOrigemRel.isEmpty(); }, kDeadlineMs)) {
                reportIndex = reports.cbbReportNames->currentIndex();
                reportCount = reports.cbbReportNames->count();
                reports.grab().save(artifactsDir() + "/sdx35020-inconsistencias.png");
            }
        });
    EXPECT_EQ(shownKeys(screen), QStringList({"DESEJA_CONTINUAR", "INC_RNF"}));
    EXPECT_TRUE(host.errors.isEmpty()) << host.errors.join("; ").toStdString();
    EXPECT_FALSE(screen.cdsValidacaoRNF->isEmpty());
    EXPECT_EQ(host.modalRuns, 1);
    EXPECT_TRUE(reportsScreen);
    erp::report::setDefinitionsFolder({});
    EXPECT_EQ(reportCount, 5);
    EXPECT_EQ(reportIndex, 0);  // the first report
    EXPECT_EQ(screen.stOrigemRel, "") << "the reports screen took the marker when it was activated";
    EXPECT_EQ(headersOf(screen), 0);
}

TEST_F(GerarRnfEndToEnd, TheDayWithADuplicatedSaleIsRefusedWithVendaDupAndGeneratesNothing) {
    TfrmGeraRNF& screen = openScreen();
    generate(screen, 4, {MsgResult::Yes});
    EXPECT_EQ(shownKeys(screen), QStringList({"DESEJA_CONTINUAR"}));
    EXPECT_EQ(host.errors, QStringList({screen.msgPadrao->Msg("VENDA_DUP")}));
    EXPECT_FALSE(screen.cdsVdVendaDup->isEmpty());
    EXPECT_EQ(headersOf(screen), 0);
}

}  // namespace
