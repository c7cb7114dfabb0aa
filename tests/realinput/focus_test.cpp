// Focus as a person meets it: a visible focus mark when the screen opens, the Tab order of the branch controls,
// F6 / Shift+F6 between the parts of the screen.

#include "host/data/dataset.h"
#include "host/framework/buttons.h"
#include "host/framework/dateedit.h"
#include "host/framework/dbcontrols.h"
#include "host/framework/dbgrid.h"
#include "host/framework/pagecontrol.h"
#include "reports/cli_sdx35020.h"
#include "tests/realinput/desktopfixture.h"
#include "tests/realinput/realinput.h"
#include "tests/support/screendriver.h"

#include <QApplication>
#include <QDate>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QRadioButton>
#include <QScopeGuard>
#include <QTabBar>

namespace {

using ScreenFocus = realinput::DesktopScreenTest;

// Null while no widget of this application has the keyboard, which can happen between two windows,
// so callers test the result before reading its name or class.
QWidget* focused() {
    return QApplication::focusWidget();
}

TEST_F(ScreenFocus, TheScreenOpensWithAFocusMarkAndTabGoesThroughTheBranchControlsInOrder) {
    TfrmGeraRNF* screen = openScreen();
    ASSERT_TRUE(screen);
    // The Tab walk further down counts from this option, so a different starting control would
    // shift each later expectation.
    ASSERT_EQ(focused(), screen->rbtFilialT);
    // The mark is drawn: the focused option looks different from the same option without it.
    QTest::qWait(100);
    // grab() has the widget paint itself into a pixmap instead of reading the screen, so this
    // picture and the one below can differ only through the widget's state.
    const QImage marked = screen->rbtFilialT->grab().toImage();
    EXPECT_FALSE(realinput::screenshot(QStringLiteral("realinput_focus_on_open")).isEmpty());
    // Qt styles draw the focus mark depending on this attribute of the window. Clearing it takes
    // the mark away while the option keeps the focus, so the two pictures differ by the mark
    // alone.
    screen->window()->setAttribute(Qt::WA_KeyboardFocusChange, false);
    const QImage unmarked = screen->rbtFilialT->grab().toImage();
    EXPECT_NE(marked, unmarked) << "no focus mark on the focused control";
    // Put back before the keys below, so that they act on the window in the state it opened in.
    screen->window()->setAttribute(Qt::WA_KeyboardFocusChange);

    ASSERT_TRUE(realinput::key(QStringLiteral("Tab")));
    // The key travels through the X server and arrives later, so each press waits for its landing
    // before the next one is sent.
    EXPECT_TRUE(realinput::waitFor([&] { return focused() == screen->btnFilialFiltrada; }, 3000))
        << "after Todas: " << (focused() ? focused()->objectName().toStdString() : "nothing");
    ASSERT_TRUE(realinput::key(QStringLiteral("Tab")));
    EXPECT_TRUE(realinput::waitFor([&] { return focused() == screen->depRNFde; }, 3000));
    ASSERT_TRUE(realinput::key(QStringLiteral("shift+Tab")));
    EXPECT_TRUE(realinput::waitFor([&] { return focused() == screen->btnFilialFiltrada; }, 3000));
}

TEST_F(ScreenFocus, F6AndShiftF6MoveBetweenThePartsOfTheScreen) {
    TfrmGeraRNF* screen = openScreen();
    ASSERT_TRUE(screen);
    const QDate day = QDate::currentDate().addDays(-10);
    // The same day serves as both ends of the period, which keeps the search to one day.
    rnftest::setPeriod(*screen, day, day);
    ASSERT_TRUE(realinput::key(QStringLiteral("F5")));
    ASSERT_TRUE(realinput::waitFor([&] { return !busy() && screen->cdsFilialRNF->recordCount() > 1; }, 30000));
    // Gives the walk a known start inside the criteria, wherever the search left the focus.
    ASSERT_TRUE(realinput::click(screen->depRNFate));
    ASSERT_TRUE(realinput::waitFor([&] { return focused() == screen->depRNFate; }));
    // Presses one key and waits until nothing is busy and the focus satisfies lands, which is
    // never called with null. The ASSERT returns from this lambda only, so the test goes on to the
    // next step after a failed key press.
    const auto step = [&](const char* keys, const std::function<bool(QWidget*)>& lands, const char* where) {
        SCOPED_TRACE(where);
        ASSERT_TRUE(realinput::key(QString::fromLatin1(keys)));
        EXPECT_TRUE(realinput::waitFor([&] { return !busy() && focused() && lands(focused()); }, 10000))
            << keys << " went to " << (focused() ? focused()->metaObject()->className() + (" " + focused()->objectName()).toStdString() : "nothing");
    };
    QWidget* tabs = screen->pgcPadrao->tabBar();
    // Filiais: criteria, tab bar, list, navigator (its first button that can move), around to the criteria.
    step("F6", [&](QWidget* w) { return w == tabs; }, "tab bar");
    step("F6", [&](QWidget* w) { return w == screen->dbgPadrao; }, "branch list");
    // Which button takes the focus depends on the current record, so any descendant of the
    // navigator counts.
    step("F6", [&](QWidget* w) { return screen->dbnPadrao->isAncestorOf(w); }, "navigator");
    // The round ends on the first criteria option, not on the date field where it began.
    step("F6", [&](QWidget* w) { return w == screen->rbtFilialT; }, "criteria");
    step("shift+F6", [&](QWidget* w) { return screen->dbnPadrao->isAncestorOf(w); }, "back to the navigator");
    // Cabeçalhos: the list, then its detail pane, and back.
    ASSERT_TRUE(realinput::key(QStringLiteral("ctrl+Tab")));
    ASSERT_TRUE(realinput::waitFor([&] { return focused() == screen->dbgCabecalho; }, 10000));
    step("F6", [&](QWidget* w) { return screen->panDetalheCabecalho->isAncestorOf(w); }, "header detail");
    step("shift+F6", [&](QWidget* w) { return w == screen->dbgCabecalho; }, "header list");
    step("shift+F6", [&](QWidget* w) { return w == tabs; }, "tab bar again");
    // Reaching the tab bar by Shift+F6 must leave the page in front unchanged.
    EXPECT_EQ(screen->pgcPadrao->activePage(), screen->tshFormulario);
}

}  // namespace

namespace {

TEST_F(ScreenFocus, F1OpensTheScreensHelp) {
    TfrmGeraRNF* screen = openScreen();
    ASSERT_TRUE(screen);
    // Otherwise the fixture would answer the box with Return itself, possibly before its text has
    // been read.
    answerMessages = false;
    QString help;
    // Set up before F1 is pressed, because the box waits in its own event loop and the action has
    // to come from a timer. It waits for the box to be the active window, since Return goes to
    // whatever has the keyboard.
    realinput::When look([&] { return messageBox() && messageBox()->isActiveWindow(); },
                         [&] {
                             // The text is copied out first: Return closes the box, and the checks
                             // below run after it is gone.
                             help = static_cast<QMessageBox*>(messageBox())->text();
                             realinput::screenshot(QStringLiteral("realinput_help"));
                             realinput::key(QStringLiteral("Return"));
                         });
    ASSERT_TRUE(realinput::key(QStringLiteral("F1")));
    ASSERT_TRUE(realinput::waitFor([&] { return look.done() && !messageBox(); }, 10000)) << "no help came up";
    for (const char* topic : {"SDX35000", "F6", "Ctrl+G", "Gerar RNF", "Pendente", "Servidor indisponível"})
        EXPECT_TRUE(help.contains(QString::fromUtf8(topic))) << topic;
    EXPECT_TRUE(realinput::waitFor([&] { return QApplication::focusWidget() == screen->rbtFilialT; }))
        << "the focus comes back where it was";
}

// The reports screen (Ctrl+P) has its own help on F1; Esc then closes the screen.
TEST_F(ScreenFocus, F1OnTheReportsScreenOpensItsHelp) {
    // the print button's way to the reports screen, as the plug-in installs it
    Cli_sdx35000::abreRelatorio = &Cli_sdx35020::criaRelatorio;
    // The hook is static and would outlive this test. The guard clears it on every way out,
    // including an early return from a failed ASSERT.
    const auto unhook = qScopeGuard([] { Cli_sdx35000::abreRelatorio = nullptr; });
    TfrmGeraRNF* screen = openScreen();
    ASSERT_TRUE(screen);
    answerMessages = false;
    QString help;
    bool helpOverReports = false;
    realinput::When look([&] { return messageBox() && messageBox()->isActiveWindow(); },
                         [&] {
                             help = static_cast<QMessageBox*>(messageBox())->text();
                             // Noted while the help is open, because the form's pointer is
                             // expected to be null again by the time of the checks.
                             helpOverReports = Cli_sdx35020::frmRelatorioRNF != nullptr;
                             realinput::screenshot(QStringLiteral("realinput_reports_help"));
                             realinput::key(QStringLiteral("Return"));
                         });
    // Invalid until F1 is pressed, which keeps close from acting earlier. If the help is answered
    // after 400 ms, close sends Esc once the reports window is active again; if no help comes, it
    // does so when more than 5000 ms have passed.
    QElapsedTimer sinceF1;
    realinput::When pressF1(
        [&] { return Cli_sdx35020::frmRelatorioRNF && Cli_sdx35020::frmRelatorioRNF->isActiveWindow(); },
        [&] {
            sinceF1.start();
            realinput::key(QStringLiteral("F1"));
        });
    // The screen runs modally: it is closed whatever came of F1, so that the test goes on.
    realinput::When close([&] { return sinceF1.isValid() && (look.done() || sinceF1.elapsed() > 5000) && !messageBox() &&
                                       Cli_sdx35020::frmRelatorioRNF->isActiveWindow(); },
                          [&] { realinput::key(QStringLiteral("Escape")); }, 30000);
    // Starts the chain: the reports screen becomes active, pressF1 sends F1, look reads and
    // answers the help, close sends Esc. All three are armed by now because the modal screen holds
    // up the normal flow.
    ASSERT_TRUE(realinput::key(QStringLiteral("ctrl+p")));
    ASSERT_TRUE(realinput::waitFor([&] { return close.done() && !Cli_sdx35020::frmRelatorioRNF; }, 30000))
        << "the reports screen did not open or close";
    // Checked apart from the wait above, since close also fires after its time limit without any
    // help having appeared.
    EXPECT_TRUE(look.done()) << "no help came up";
    EXPECT_TRUE(helpOverReports);
    for (const char* topic : {"SDX35020", "F9", "Ctrl+Shift+S", "Visualizar", "Filiais filtradas"})
        EXPECT_TRUE(help.contains(QString::fromUtf8(topic))) << topic;
    EXPECT_FALSE(help.contains(QStringLiteral("SDX35000"))) << "the help of the screen in front";
}

}  // namespace
