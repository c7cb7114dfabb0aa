// The screen's keys as a person presses them: the tabs forward and back, a list's context menu.

#include "host/data/dataset.h"
#include "host/framework/dbgrid.h"
#include "host/framework/pagecontrol.h"
#include "tests/realinput/desktopfixture.h"
#include "tests/realinput/realinput.h"
#include "tests/support/screendriver.h"

#include <QApplication>
#include <QDate>
#include <QMenu>

namespace {

class ScreenKeys : public realinput::DesktopScreenTest {
protected:
    // A day of the demo with headers, notes, items and taxes in the lists.
    TfrmGeraRNF* searched() {
        TfrmGeraRNF* screen = openScreen();
        if (!screen)
            return nullptr;
        const QDate day = QDate::currentDate().addDays(-10);
        rnftest::setPeriod(*screen, day, day);
        if (!realinput::key(QStringLiteral("F5")) ||
            !realinput::waitFor([&] { return !busy() && screen->cdsFilialRNF->recordCount() > 0; }, 30000))
            return nullptr;
        return screen;
    }
};

QMenu* openMenu() {
    return qobject_cast<QMenu*>(QApplication::activePopupWidget());
}

TEST_F(ScreenKeys, CtrlTabWalksTheTabsForwardAndCtrlShiftTabBack) {
    TfrmGeraRNF* screen = searched();
    ASSERT_TRUE(screen);
    using Tab = erp::framework::TTabSheet;
    const std::vector<Tab*> tabs = {screen->tshFolhaDados, screen->tshFormulario, screen->tshNotas, screen->tshItens,
                                    screen->tshImpostos};
    for (std::size_t index = 1; index < tabs.size(); ++index) {
        ASSERT_TRUE(realinput::key(QStringLiteral("ctrl+Tab")));
        ASSERT_TRUE(realinput::waitFor([&] { return screen->pgcPadrao->activePage() == tabs[index]; }, 5000))
            << "Ctrl+Tab did not bring tab " << index << " forward";
    }
    // Ctrl+Shift+Tab as X delivers it: Tab with Shift is Backtab (ISO_Left_Tab).
    for (std::size_t index = tabs.size() - 1; index-- > 0;) {
        ASSERT_TRUE(realinput::key(QStringLiteral("ctrl+shift+Tab")));
        ASSERT_TRUE(realinput::waitFor([&] { return screen->pgcPadrao->activePage() == tabs[index]; }, 5000))
            << "Ctrl+Shift+Tab did not walk back to tab " << index;
    }
}

TEST_F(ScreenKeys, ShiftF10OpensTheListsContextMenuAsTheMenuKeyDoes) {
    TfrmGeraRNF* screen = searched();
    ASSERT_TRUE(screen);
    ASSERT_TRUE(realinput::click(screen->dbgPadrao->viewport(), QPoint(20, 8)));
    ASSERT_TRUE(realinput::waitFor([&] { return screen->dbgPadrao->hasFocus() && !busy(); }));
    for (const char* keys : {"shift+F10", "Menu"}) {
        SCOPED_TRACE(keys);
        // The menu runs a loop of its own: it is looked at, and closed with Esc, from there.
        QString firstEntry;
        QWidget* menuParent = nullptr;
        realinput::When close([] { return openMenu() && openMenu()->isVisible(); },
                              [&] {
                                  firstEntry = openMenu()->actions().value(0)->text();
                                  menuParent = openMenu()->parentWidget();
                                  realinput::key(QStringLiteral("Escape"));
                              },
                              5000);
        ASSERT_TRUE(realinput::key(QString::fromLatin1(keys)));
        ASSERT_TRUE(realinput::waitFor([&] { return close.done() && !openMenu(); }, 6000)) << "no context menu";
        EXPECT_EQ(firstEntry, QStringLiteral("&Copiar"));
        EXPECT_EQ(menuParent, screen->dbgPadrao);
    }
}

}  // namespace
