// The page control: fronting and enabling tabs from code raises no change; the operator's change does.

#include "host/framework/pagecontrol.h"

#include <QAccessible>
#include <QTabBar>
#include <QtTest/QTest>

#include <gtest/gtest.h>

using namespace erp::framework;

namespace {
// Sends a real mouse click to the middle of the tab, so the change takes the operator's path and
// not that of setActivePage. The rectangle comes from the bar's layout, so the control must be on
// screen first.
void clickTab(TPageControl& pages, int index) {
    QTabBar* bar = pages.tabBar();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(index).center());
}
}  // namespace

TEST(PageControl, OnlyTheOperatorRaisesOnChange) {
    TPageControl pages(QStringLiteral("pgcPadrao"));
    // The order in which the sheets are made is the order of their tabs.
    auto* filiais = new TTabSheet(QStringLiteral("tshFolhaDados"), QStringLiteral("Filiais"), &pages);
    auto* cabecalhos = new TTabSheet(QStringLiteral("tshFormulario"), QStringLiteral("Cabeçalhos"), &pages);
    auto* notas = new TTabSheet(QStringLiteral("tshNotas"), QStringLiteral("Notas"), &pages);
    int changes = 0;
    QObject::connect(&pages, &TPageControl::OnChange, [&] { ++changes; });
    pages.resize(400, 300);
    pages.show();
    // The clicks further down need a window that is really shown and laid out.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pages));

    pages.setActivePage(notas);
    cabecalhos->setTabEnabled(false);
    // The middle tab is already disabled, so the first is the one enabled tab left. A tab bar may
    // move its front by itself when the current tab is disabled, and that move must not reach
    // OnChange.
    notas->setTabEnabled(false);  // disabling the front tab from code is no change either
    notas->setTabEnabled(true);
    pages.setActivePage(filiais);
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(pages.activePage(), filiais);

    // From here on the operator acts, so this click both fronts the sheet and raises the first
    // change.
    clickTab(pages, notas->pageIndex());
    EXPECT_EQ(pages.activePage(), notas);
    EXPECT_EQ(changes, 1);
    clickTab(pages, notas->pageIndex());  // the tab already in front
    EXPECT_EQ(changes, 1);
    clickTab(pages, cabecalhos->pageIndex());  // disabled
    EXPECT_EQ(pages.activePage(), notas);
    EXPECT_EQ(changes, 1);
    EXPECT_FALSE(cabecalhos->tabEnabled());
    // The sheet is disabled along with its tab, which in Qt also disables the controls placed on
    // it.
    EXPECT_FALSE(cabecalhos->isEnabled());
    pages.close();
}

// A screen reader is told which tabs are disabled and which one is in front.
TEST(PageControl, TabsTellScreenReadersTheirRealState) {
    TPageControl pages(QStringLiteral("pgcPadrao"));
    new TTabSheet(QStringLiteral("tshFolhaDados"), QStringLiteral("Filiais"), &pages);
    auto* cabecalhos = new TTabSheet(QStringLiteral("tshFormulario"), QStringLiteral("Cabeçalhos"), &pages);
    pages.resize(400, 300);
    pages.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pages));
    cabecalhos->setTabEnabled(false);
    // Qt owns the returned interface, so the test does not delete it.
    QAccessibleInterface* bar = QAccessible::queryAccessibleInterface(pages.tabBar());
    ASSERT_NE(bar, nullptr);
    // The tabs are the bar's sole accessible children, so a child's index is also its tab's index.
    ASSERT_EQ(bar->childCount(), 2);
    struct Expected {
        const char* name;
        bool disabled, selected;
    };
    const Expected expected[] = {{"Filiais", false, true}, {"Cabeçalhos", true, false}};
    for (int index = 0; index < 2; ++index) {
        QAccessibleInterface* tab = bar->child(index);
        ASSERT_NE(tab, nullptr);
        EXPECT_EQ(tab->role(), QAccessible::PageTab);
        EXPECT_EQ(tab->text(QAccessible::Name), QString::fromUtf8(expected[index].name));
        EXPECT_EQ(tab->state().disabled, expected[index].disabled) << expected[index].name;
        EXPECT_EQ(tab->state().selected, expected[index].selected) << expected[index].name;
        // indexOfChild must undo child(), or a reader could not tell the position of the tab it is
        // on.
        EXPECT_EQ(bar->indexOfChild(tab), index);
    }
    cabecalhos->setTabEnabled(true);
    // The child is fetched and its state asked for again, so it must follow the tab as it is now
    // and not repeat the earlier answer.
    EXPECT_FALSE(bar->child(1)->state().disabled);
    pages.close();
}
