// Life of the generation screen: one instance, restored on a second opening, a fresh one after closing,
// a failed creation retried, the unit's start-up and shut-down steps.

#include "generation/cli_sdx35000.h"
#include "host/testing/scriptedhost.h"
#include "host/testing/scriptedservice.h"
#include "tests/generation/screenfixture.h"

#include "host/framework/desktophost.h"

#include <QApplication>
#include <QLineEdit>
#include <QScrollArea>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

using namespace Cli_sdx35000;

namespace {

class InstanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        service.reply("getStatusJob", rnftest::jobStatusPacket({"SUCCEEDED"}));
        service.install();
    }
    void TearDown() override { rnftest::closeGenerationScreen(); }
    erp::testing::ScriptedHost host;
    erp::testing::ScriptedService service;
};

TEST_F(InstanceTest, SecondOpeningRestoresTheSameScreen) {
    TfrmGeraRNF* first = rnftest::openGenerationScreen();
    ASSERT_NE(first, nullptr);
    first->showMinimized();
    EXPECT_EQ(rnftest::openGenerationScreen(), first);
    EXPECT_EQ(service.connectCount(), 1);
    EXPECT_FALSE(first->isMinimized());
    EXPECT_EQ(host.screensShown.size(), 2u);
    // The hourglass while opening, the default cursor afterwards, each time.
    EXPECT_EQ(host.cursorChanges,
              (std::vector<Qt::CursorShape>{Qt::WaitCursor, Qt::ArrowCursor, Qt::WaitCursor, Qt::ArrowCursor}));
}

TEST_F(InstanceTest, ClosingForgetsTheScreenAndTheNextOpeningStartsAfresh) {
    host.setServer("primeiro", 8101);
    QPointer<TfrmGeraRNF> first = rnftest::openGenerationScreen();
    ASSERT_FALSE(first.isNull());
    first->stFilialSel = "0001,0002";
    first->stOrigemRel = "VD";
    EXPECT_TRUE(first->netGeraRNF->Connected());
    first->close();
    ASSERT_FALSE(first.isNull()) << "released only once the event loop runs";
    EXPECT_FALSE(first->netGeraRNF->Connected()) << "closing disconnects";
    rnftest::flushDeferredDeletes();
    EXPECT_FALSE(boCriado);
    EXPECT_TRUE(first.isNull()) << "a closed screen is released";

    host.setServer("segundo", 8102);  // picked up by the next connect
    ASSERT_NE(rnftest::openGenerationScreen(), nullptr);
    EXPECT_EQ(frmGeraRNF->stFilialSel, "T");
    EXPECT_TRUE(frmGeraRNF->stOrigemRel.isEmpty());
    EXPECT_EQ(frmGeraRNF->netGeraRNF->ServerName, "SDX35000.rdmGeracaoRNF");
    EXPECT_EQ(frmGeraRNF->netGeraRNF->Host, "segundo");
    EXPECT_EQ(frmGeraRNF->netGeraRNF->Port, 8102);
    EXPECT_EQ(service.connectCount(), 2);
    EXPECT_EQ(frmGeraRNF->cdsFilialRNF->isEmpty(), true);
}

TEST_F(InstanceTest, FailedCreationLeavesNoScreenAndIsRetried) {
    service.failConnect("Servidor de aplicação indisponível.");
    // The failure has been shown; the opening ends with the silent abort, so the host does not take it
    // for an open screen.
    EXPECT_THROW(rnftest::openGenerationScreen(), erp::framework::EAbort);
    EXPECT_FALSE(boCriado);
    EXPECT_EQ(frmGeraRNF, nullptr);
    EXPECT_TRUE(host.screensShown.empty());
    ASSERT_EQ(host.errors.size(), 1);
    EXPECT_TRUE(host.errors[0].contains("indisponível")) << host.errors[0].toStdString();
    EXPECT_EQ(host.cursorChanges.back(), Qt::ArrowCursor);

    service.failConnect({});
    TfrmGeraRNF* retried = rnftest::openGenerationScreen();
    ASSERT_NE(retried, nullptr);
    EXPECT_TRUE(retried->netGeraRNF->Connected());
}

// In the client's main window the screen's window, title bar and borders included, opens at 585 x 564 scaled as
// its font is, so that every detail field shows whole; in a work area too small for that it fits the area,
// and its panes scroll.
TEST(ScreenFrame, OpensAtTheDesignSizeScaledSoEveryDetailFieldShowsWhole) {
    erp::testing::ScriptedService service;
    service.reply("getStatusJob", rnftest::jobStatusPacket({"SUCCEEDED"}));
    service.install();
    QMainWindow window;
    auto* area = new QMdiArea;
    window.setCentralWidget(area);
    window.resize(1900, 1050);
    erp::framework::DesktopHost desktop([] { return QStringLiteral("OP01"); },
                                        [] { return QUrl("http://127.0.0.1:8080"); }, &window);
    erp::framework::HostServices* previous = erp::framework::currentHost();
    erp::framework::setHost(&desktop);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    for (const bool roomy : {true, false}) {
        SCOPED_TRACE(roomy ? "a large work area" : "a small one");
        if (!roomy)
            window.resize(800, 560);
        QTest::qWait(20);
        TfrmGeraRNF* screen = rnftest::openGenerationScreen();
        ASSERT_NE(screen, nullptr);
        auto* frame = qobject_cast<QMdiSubWindow*>(screen->parentWidget());
        ASSERT_NE(frame, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(screen));
        if (roomy) {
            EXPECT_GE(frame->width(), 585);
            EXPECT_NEAR(double(frame->width()) / frame->height(), 585.0 / 564.0, 0.01) << "the design's proportions";
            EXPECT_LT(screen->height(), frame->height()) << "the title bar is part of the height";
        } else {
            EXPECT_TRUE(area->viewport()->rect().contains(frame->geometry())) << "within the work area";
        }
        service.reply("getResumoRNF", rnftest::sampleResumo().json());
        rnftest::setPeriod(*screen, QDate(2026, 12, 1), QDate(2026, 12, 7));
        rnftest::leaveCriteria(*screen);
        for (auto* tab : {screen->tshFormulario, screen->tshNotas, screen->tshItens, screen->tshImpostos}) {
            ASSERT_TRUE(rnftest::clickTab(*screen, tab)) << tab->objectName().toStdString();
            QTest::qWait(20);
            for (QLineEdit* edit : tab->findChildren<QLineEdit*>()) {
                if (!edit->isVisibleTo(tab))
                    continue;
                if (!roomy)  // scrolled to, as the focus does
                    for (QWidget* up = edit->parentWidget(); up; up = up->parentWidget())
                        if (auto* scroll = qobject_cast<QScrollArea*>(up))
                            if (QWidget* content = scroll->widget()) {  // the whole edit (ensureWidgetVisible: its cursor)
                            const QPoint at = edit->mapTo(content, edit->rect().center());
                            scroll->ensureVisible(at.x(), at.y(), edit->width() / 2 + 1, edit->height() / 2 + 1);
                        }
                EXPECT_EQ(edit->visibleRegion().boundingRect(), edit->rect())
                    << edit->objectName().toStdString() << " shows whole";
            }
        }
        rnftest::closeGenerationScreen();
    }
    erp::framework::setHost(previous);
}

TEST_F(InstanceTest, UnitStartUpAndShutDown) {
    boCriado = true;
    initialization();
    EXPECT_FALSE(boCriado);
    stCabecalhoAntigo = "H1";
    finalization();
    EXPECT_TRUE(stCabecalhoAntigo.isEmpty());
}

}  // namespace
