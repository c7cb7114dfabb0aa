// The server lost and found again, with the job poll ticking: the operator's own search reports its failure,
// the polls open no dialog, and the first search that succeeds puts the job bar right at once.

#include "host/data/dataset.h"
#include "host/framework/dateedit.h"
#include "tests/realinput/desktopfixture.h"
#include "tests/realinput/realinput.h"
#include "tests/support/screendriver.h"

#include <QClipboard>
#include <QDate>
#include <QGuiApplication>
#include <QLabel>
#include <QTimer>

namespace {

using JobBarTest = realinput::DesktopScreenTest;

TEST_F(JobBarTest, APollOpensNoDialogAndASearchThatSucceedsBringsTheBarBack) {
    TfrmGeraRNF* screen = openScreen();
    ASSERT_TRUE(screen);
    const auto caption = [screen] { return screen->lblIntegracaoSAP->text().toStdString(); };
    ASSERT_TRUE(realinput::waitFor([&] { return caption() == "Integração Online"; }));
    const QDate day = QDate::currentDate().addDays(-10);
    rnftest::setPeriod(*screen, day, day);
    ASSERT_TRUE(realinput::click(screen->depRNFate));

    demo->stop();
    screen->tmrJob->setInterval(200);
    // The operator's search is told that the server cannot be reached.
    ASSERT_TRUE(realinput::key(QStringLiteral("F5")));
    ASSERT_TRUE(realinput::waitFor([&] { return messages.size() == 1 && !messageBox(); }));
    EXPECT_TRUE(messages[0].contains("Não foi possível conectar")) << messages[0].toStdString();
    // The polls go on failing: the bar says it, and nothing else comes up while the operator types.
    ASSERT_TRUE(realinput::waitFor([&] { return caption() == "Servidor indisponível"; }));
    ASSERT_TRUE(realinput::key(QStringLiteral("Home")));
    for (const QChar digit : QStringLiteral("08122026")) {
        ASSERT_TRUE(realinput::type(digit));
        QTest::qWait(150);
    }
    EXPECT_TRUE(realinput::waitFor([&] { return screen->depRNFate->text() == "08/12/2026"; }, 3000))
        << "keys typed between the polls went elsewhere: " << screen->depRNFate->text().toStdString();
    EXPECT_TRUE(screen->depRNFate->hasFocus());
    EXPECT_EQ(messages.size(), 1) << messages.join(" | ").toStdString();
    EXPECT_EQ(caption(), "Servidor indisponível");

    // The server is back; with no tick due, the search itself brings the bar back.
    screen->tmrJob->stop();
    ASSERT_TRUE(demo->restart()) << demo->failure().toStdString();
    rnftest::setPeriod(*screen, day, day);
    ASSERT_TRUE(realinput::key(QStringLiteral("F5")));
    ASSERT_TRUE(realinput::waitFor([&] { return !busy() && screen->cdsFilialRNF->recordCount() > 0; }, 30000));
    EXPECT_EQ(caption(), "Integração Online");
    EXPECT_EQ(messages.size(), 1) << messages.join(" | ").toStdString();
}

// A key pressed while the job poll waits for the server is kept: the list takes it once the poll is over.
TEST_F(JobBarTest, AKeyPressedWhileThePollRunsReachesTheListAfterIt) {
    TfrmGeraRNF* screen = openScreen();
    ASSERT_TRUE(screen);
    const QDate day = QDate::currentDate().addDays(-10);
    rnftest::setPeriod(*screen, day, day);
    ASSERT_TRUE(realinput::key(QStringLiteral("F5")));
    ASSERT_TRUE(realinput::waitFor([&] { return !busy() && screen->cdsFilialRNF->recordCount() > 0; }, 30000));
    ASSERT_TRUE(realinput::click(screen->dbgPadrao->viewport(), QPoint(20, 8)));  // leaving the criteria searches
    ASSERT_TRUE(realinput::waitFor([&] { return screen->dbgPadrao->hasFocus() && !busy(); }));
    int polls = 0;
    QObject::connect(screen->cdsStatusJob, &erp::data::ClientDataSet::dataChanged, [&] { ++polls; });
    QGuiApplication::clipboard()->clear();
    ASSERT_TRUE(realinput::key(QStringLiteral("ctrl+c")));
    screen->tmrJobTimer();  // the poll's tick, before the key is handled
    EXPECT_EQ(polls, 1);
    EXPECT_TRUE(realinput::waitFor([] { return !QGuiApplication::clipboard()->text().isEmpty(); }, 3000))
        << "the key pressed during the poll was lost";
}

}  // namespace
