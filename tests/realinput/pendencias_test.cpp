// The Pendências screen on the demo, as a person uses it: F8 from the generation screen, the arrows through the
// grid, Enter and a double click on a cell opening the generation screen on that branch and day, and on a day
// with inconsistencies the question of the generation answered "Sim" opening the reports screen. Screenshot of
// the grid at 1366 x 768 in build/artifacts/.

#include "host/data/dataset.h"
#include "host/framework/dateedit.h"
#include "host/data/format.h"
#include "host/report/definition.h"
#include "pendencias/cli_sdx35030.h"
#include "pendencias/pendingmodel.h"
#include "reports/cli_sdx35020.h"
#include "tests/realinput/desktopfixture.h"
#include "tests/realinput/realinput.h"
#include "tests/support/screendriver.h"

#include <QApplication>
#include <QComboBox>
#include <QGuiApplication>
#include <QMainWindow>
#include <QMessageBox>
#include <QRadioButton>
#include <QScreen>
#include <QTableView>

namespace {

const QDate kToday = QDate::currentDate();

class PendenciasByHand : public realinput::DesktopScreenTest {
protected:
    // The main window fills the screen, as the client's maximized window does.
    void showWindow() override { window->showMaximized(); }
    void SetUp() override {
        erp::report::setDefinitionsFolder(erp::e2e::binDir() + "/reports");  // as the client's settings name it
        DesktopScreenTest::SetUp();
    }
    void TearDown() override {
        erp::report::setDefinitionsFolder(QString());
        if (Cli_sdx35030::frmPendenciaRNF)
            Cli_sdx35030::frmPendenciaRNF->close();
        rnftest::flushDeferredDeletes();
        DesktopScreenTest::TearDown();
    }
    // F8 on the generation screen; the Pendências screen once its grid has been read and has the keyboard.
    TfrmPendenciaRNF* openWithF8(TfrmGeraRNF& geracao) {
        if (!realinput::waitFor([&] { return geracao.isActiveWindow() && !busy(); }) || !realinput::key("F8"))
            return nullptr;
        const bool ready = realinput::waitFor(
            [&] {
                TfrmPendenciaRNF* screen = Cli_sdx35030::frmPendenciaRNF;
                return screen && !busy() && screen->modPendencias->rowCount() == 60 &&
                       screen->grdPendencias->hasFocus();
            },
            30000);
        return ready ? Cli_sdx35030::frmPendenciaRNF : nullptr;
    }
    QString cell(TfrmPendenciaRNF& screen, int daysAgo, const char* branch) {
        for (int column = 0; column < screen.modPendencias->columnCount(); ++column)
            if (screen.modPendencias->branchAt(column).code == branch)
                return screen.modPendencias->index(daysAgo, column).data().toString();
        return QStringLiteral("<sem a filial>");
    }
    // The generation screen searched the branch and day and is in front.
    bool generationOn(const QString& branch, int daysAgo) {
        return realinput::waitFor(
            [&] {
                TfrmGeraRNF* geracao = Cli_sdx35000::frmGeraRNF;
                return geracao && !busy() && geracao->isActiveWindow() && geracao->stFilialSel == branch &&
                       erp::data::dateOf(geracao->depRNFde->GetDate()) == kToday.addDays(-daysAgo) &&
                       erp::data::dateOf(geracao->depRNFate->GetDate()) == kToday.addDays(-daysAgo);
            },
            30000);
    }
};

TEST_F(PendenciasByHand, TheDemosDaysAndTheKeysAndClicksThatOpenThem) {
    TfrmGeraRNF* geracao = openScreen();
    ASSERT_TRUE(geracao);
    TfrmPendenciaRNF* screen = openWithF8(*geracao);
    ASSERT_TRUE(screen) << "F8 did not open the Pendências screen";
    // Branch 0002 of the demo has a day of each kind.
    const struct {
        int daysAgo;
        const char* words;
    } kinds[] = {
        {0, "Inconsistências\n1 de 1 venda"},
        {1, "A gerar\n8 vendas"},
        {4, "Vendas duplicadas\n1 cupom duplicado"},
        {6, "RNF pendente\n8 vendas"},
        {12, "RNF importada\n8 vendas"},
        {21, "RNF processada\n8 vendas"},
        {30, "Sem vendas"},
    };
    for (const auto& k : kinds)
        EXPECT_EQ(cell(*screen, k.daysAgo, "0002"), QString::fromUtf8(k.words)) << k.daysAgo;
    EXPECT_EQ(cell(*screen, 3, "0001"), "Inconsistências\n1 de 8 vendas");
    EXPECT_EQ(screen->modPendencias->columnCount(), 5) << "DEMO's five branches";
    EXPECT_FALSE(realinput::screenshot(QStringLiteral("pendencias-1366x768")).isEmpty());

    // The arrows: one day down, one branch right; Enter opens that branch and day in the generation screen.
    ASSERT_EQ(screen->grdPendencias->currentIndex(), screen->modPendencias->index(0, 0));
    ASSERT_TRUE(realinput::key("Down") && realinput::key("Right"));
    ASSERT_TRUE(realinput::waitFor(
        [&] { return screen->grdPendencias->currentIndex() == screen->modPendencias->index(1, 1); }, 5000));
    QTest::qWait(200);  // the frame of the new current cell painted
    EXPECT_FALSE(realinput::screenshot(QStringLiteral("pendencias-1366x768-cell")).isEmpty());
    ASSERT_TRUE(realinput::key("Return"));
    ASSERT_TRUE(generationOn("0002", 1)) << "Enter did not search 0002 yesterday in the generation screen";
    EXPECT_TRUE(geracao->rbtFilialL->isChecked());
    EXPECT_TRUE(messages.isEmpty()) << messages.join("; ").toStdString();

    // F8 brings the same screen back; a double click on 0002's duplicated day: the generation's message on it.
    ASSERT_EQ(openWithF8(*geracao), screen);
    const QModelIndex duplicated = screen->modPendencias->index(4, 1);
    screen->grdPendencias->scrollTo(duplicated);
    ASSERT_TRUE(realinput::doubleClick(screen->grdPendencias->viewport(),
                                       screen->grdPendencias->visualRect(duplicated).center()));
    ASSERT_TRUE(realinput::waitFor([&] { return messages.size() == 1 && !messageBox(); }, 30000))
        << "no message on the duplicated sales";
    EXPECT_TRUE(messages[0].startsWith("Operação bloqueada. Existem vendas duplicadas")) << messages[0].toStdString();
    EXPECT_TRUE(generationOn("0002", 4));

    // A day with inconsistencies (0001, three days ago): the generation's question; "Sim" opens the reports
    // screen on its first report, with that branch and day, and Esc closes it.
    ASSERT_EQ(openWithF8(*geracao), screen);
    answerMessages = false;
    QString reportBranches;
    int reportIndex = -1;
    QDate reportDay;
    // The question's "Sim", clicked.
    realinput::When yes([&] { return messageBox() && messageBox()->isActiveWindow(); },
                        [&] {
                            // once the window manager has placed it
                            QTimer::singleShot(300, [this] {
                                if (auto* box = qobject_cast<QMessageBox*>(messageBox()))
                                    for (QAbstractButton* button : box->buttons())
                                        if (box->buttonRole(button) == QMessageBox::YesRole)
                                            realinput::click(button);
                            });
                        });
    realinput::When closeReports(
        [&] {
            auto* reports = Cli_sdx35020::frmRelatorioRNF;
            return reports && reports->isActiveWindow() && !busy();
        },
        [&] {
            reportBranches = Cli_sdx35020::stFilial;
            reportIndex = Cli_sdx35020::frmRelatorioRNF->cbbReportNames->currentIndex();
            reportDay = erp::data::dateOf(Cli_sdx35020::frmRelatorioRNF->depRNFde->GetDate());
            realinput::key("Escape");
        },
        40000);
    // Should a step above miss, the dialogs are closed as a person would, so the test ends instead of hanging.
    QTimer rescue;
    rescue.setSingleShot(true);
    QObject::connect(&rescue, &QTimer::timeout, [] { realinput::key("Escape"); });
    rescue.start(45000);
    ASSERT_TRUE(realinput::key("Up") && realinput::key("Left") && realinput::key("Return"));  // (3, 0)
    ASSERT_TRUE(realinput::waitFor([&] { return closeReports.done() && !Cli_sdx35020::frmRelatorioRNF; }, 40000))
        << "the reports screen did not open on the inconsistencies";
    EXPECT_TRUE(yes.done());
    EXPECT_EQ(reportBranches, "0001");
    EXPECT_EQ(reportIndex, 0);
    EXPECT_EQ(reportDay, kToday.addDays(-3));
    EXPECT_FALSE(busy());
}

}  // namespace
