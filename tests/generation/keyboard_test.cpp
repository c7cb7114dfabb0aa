// The screen with the keyboard alone: from the criteria down to an item's taxes and back, the Tab chain
// through every list, the search keys, and what a screen reader is told about lamps and lists.

#include "tests/generation/screenfixture.h"

#include "host/testing/accessibility.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QStyle>

namespace rnftest {
namespace {

using erp::framework::TDBGrid;

QWidget* focused() {
    return QApplication::focusWidget();
}

void press(int key, Qt::KeyboardModifiers modifiers = {}) {
    QTest::keyClick(focused(), Qt::Key(key), modifiers);
}

void nextTab() {
    press(Qt::Key_Tab, Qt::ControlModifier);
}

void previousTab() {
    press(Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
}

// Presses `key` until `reached` holds, at most 40 times; true when it held.
template <class Predicate>
bool pressUntil(int key, Qt::KeyboardModifiers modifiers, Predicate reached) {
    for (int presses = 0; presses < 40 && !reached(); ++presses)
        press(key, modifiers);
    return reached();
}

TEST_F(ScreenTest, FromTheCriteriaToAnItemsTaxesAndBackWithKeysAlone) {
    service.reply("getResumoRNF", sampleResumo().json());
    // Type the period.
    ASSERT_TRUE(pressUntil(Qt::Key_Tab, {}, [&] { return focused() == screen->depRNFde; }));
    press(Qt::Key_Home);
    QTest::keyClicks(focused(), "01122026");
    press(Qt::Key_Tab);
    ASSERT_EQ(focused(), screen->depRNFate);
    press(Qt::Key_Home);
    QTest::keyClicks(focused(), "07122026");
    press(Qt::Key_Return);  // Enter in a criterion searches
    ASSERT_EQ(service.callCount("getResumoRNF"), 1);
    ASSERT_TRUE(host.errors.isEmpty()) << host.errors.join("; ").toStdString();

    // Down the levels: each tab comes to the front with its list focused (leaving the criteria searches
    // once more, as every exit from them does).
    struct Level {
        erp::framework::TTabSheet* tab;
        TDBGrid* list;
        int downs;  // rows moved down on that level
    };
    const Level levels[] = {{screen->tshFormulario, screen->dbgCabecalho, 1},  // H1 (RNF 5)
                            {screen->tshNotas, screen->dbgNota, 0},            // note "10"
                            {screen->tshItens, screen->dbgItem, 0},            // item 1
                            {screen->tshImpostos, screen->DBGrid1, 1}};
    for (const Level& level : levels) {
        nextTab();
        ASSERT_EQ(screen->pgcPadrao->activePage(), level.tab) << frontTab().toStdString();
        ASSERT_EQ(focused(), level.list) << level.list->objectName().toStdString();
        for (int down = 0; down < level.downs; ++down)
            press(Qt::Key_Down);
    }
    EXPECT_EQ(screen->cdsImpostosRNFTIP_IMPOSTO->asString(), "PIS");
    EXPECT_EQ(screen->cdsImpostosRNFNUM_SEQ_CORPO->asFloat(), 2);

    // Back up: every level finds the record it showed.
    previousTab();
    EXPECT_EQ(focused(), screen->dbgItem);
    EXPECT_EQ(screen->cdsItensRNFNUM_SEQ_ITEM->asFloat(), 1);
    previousTab();
    EXPECT_EQ(screen->cdsNotasRNFNUM_NOTA->asString(), "10");
    previousTab();
    EXPECT_EQ(focused(), screen->dbgCabecalho);
    EXPECT_EQ(screen->cdsCabecalhoRNFNUM_SEQ_HEADER->asString(), "H1");
    previousTab();
    EXPECT_EQ(frontTab(), "tshFolhaDados");
    EXPECT_EQ(focused(), screen->dbgPadrao);
    EXPECT_TRUE(
        pressUntil(Qt::Key_Backtab, Qt::ShiftModifier, [&] { return screen->panCabecalho->isAncestorOf(focused()); }));
    EXPECT_EQ(service.callCount("getResumoRNF"), 2);
    EXPECT_TRUE(host.errors.isEmpty()) << host.errors.join("; ").toStdString();
}

// A tab clicked to the front gives its list the focus; Tab reaches the list of whichever tab is in
// front, and leaves it again either way.
// What a person sees of the layout, on every tab with data: every control lies within its parent and no two
// controls side by side cover each other.
TEST_F(ScreenTest, OnEveryTabControlsLieWithinTheirParentsAndDoNotOverlap) {
    search(sampleResumo());
    for (auto* tab : {screen->tshFolhaDados, screen->tshFormulario, screen->tshNotas, screen->tshItens,
                      screen->tshImpostos}) {
        if (tab != screen->tshFolhaDados)
            ASSERT_TRUE(openTab(tab));
        const QStringList faults = erp::testing::layoutFaults(screen);
        EXPECT_TRUE(faults.isEmpty()) << tab->objectName().toStdString() << ": " << faults.join("; ").toStdString();
    }
}

TEST_F(ScreenTest, EveryListIsInTheTabChainAndTabLeavesIt) {
    search(sampleResumo());
    const std::pair<erp::framework::TTabSheet*, TDBGrid*> tabs[] = {{screen->tshFolhaDados, screen->dbgPadrao},
                                                                    {screen->tshFormulario, screen->dbgCabecalho},
                                                                    {screen->tshNotas, screen->dbgNota},
                                                                    {screen->tshItens, screen->dbgItem},
                                                                    {screen->tshImpostos, screen->DBGrid1}};
    // A screen reader names each list by its level, in words.
    const char* const names[] = {"Cabeçalhos", "Notas", "Itens", "Impostos"};
    for (std::size_t level = 1; level < std::size(tabs); ++level)
        EXPECT_EQ(QAccessible::queryAccessibleInterface(tabs[level].second)->text(QAccessible::Name),
                  QString::fromUtf8(names[level - 1]));
    for (const auto& [tab, list] : tabs) {
        if (tab != screen->tshFolhaDados) {
            ASSERT_TRUE(openTab(tab));
            EXPECT_EQ(focused(), list) << "the list of a tab brought to the front takes the focus";
        }
        for (const auto leave : {Qt::Key_Tab, Qt::Key_Backtab}) {
            screen->pgcPadrao->tabBar()->setFocus();
            EXPECT_TRUE(pressUntil(Qt::Key_Tab, {}, [&, list = list] { return focused() == list; }))
                << list->objectName().toStdString();
            press(leave, leave == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier);
            EXPECT_NE(focused(), list) << list->objectName().toStdString();
            if (leave == Qt::Key_Backtab) {
                EXPECT_EQ(focused(), screen->pgcPadrao->tabBar()) << list->objectName().toStdString();
            }
            EXPECT_EQ(screen->pgcPadrao->activePage(), tab) << "the focus moves, the tab stays";
        }
    }
    EXPECT_EQ(service.callCount("getResumoRNF"), 1);
}

TEST_F(ScreenTest, F5SearchesFromAnywhereAndTheToolbarTellsItsKeys) {
    setPeriod(QDate(2026, 12, 1), QDate(2026, 12, 7));
    service.reply("getResumoRNF", sampleResumo().json());
    screen->depRNFde->setFocus();
    press(Qt::Key_F5);
    EXPECT_EQ(service.callCount("getResumoRNF"), 1);
    nextTab();  // leaving the criteria searches
    ASSERT_EQ(focused(), screen->dbgCabecalho);
    ASSERT_EQ(service.callCount("getResumoRNF"), 2);
    press(Qt::Key_F5);
    EXPECT_EQ(service.callCount("getResumoRNF"), 3);
    EXPECT_EQ(frontTab(), "tshFolhaDados");

    EXPECT_EQ(screen->sbtVerificar->toolTip(), "Verificar (F5)");
    EXPECT_EQ(screen->sbtImprimir->toolTip(), "Imprimir (Ctrl+P)");
    EXPECT_EQ(screen->sbtProcurar->toolTip(), "Procurar (Ctrl+F)");
    EXPECT_TRUE(screen->btnGeraRNF->toolTip().isEmpty()) << "the generation button has no hint";
    EXPECT_EQ(screen->btnGeraRNF->accessibleDescription(), "Atalho: Ctrl+G");
}

// Invalid criteria keep the operator where the correction is due, whatever key tried to leave.
TEST_F(ScreenTest, CtrlTabFromInvalidCriteriaStaysOnTheFieldToCorrect) {
    screen->depRNFde->setFocus();
    nextTab();
    EXPECT_EQ(host.errors.value(0), screen->msgPadrao->Msg("DTINI_DEV"));
    EXPECT_EQ(focused(), screen->depRNFde);
    EXPECT_EQ(frontTab(), "tshFolhaDados");
    EXPECT_EQ(service.callCount("getResumoRNF"), 0);
}

TEST_F(ScreenTest, DetailValuesCanBeFocusedSelectedAndCopiedButNotChanged) {
    search(sampleResumo());
    nextTab();
    nextTab();  // Notas of H2: note "5"
    ASSERT_EQ(focused(), screen->dbgNota);
    selectRow(screen->dbgNota, 0);
    ASSERT_TRUE(pressUntil(Qt::Key_Tab, {}, [&] { return focused() == screen->dbeCOD_SERIE; }));
    press(Qt::Key_A, Qt::ControlModifier);
    press(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), screen->dbeCOD_SERIE->text());
    const QString before = screen->dbeCOD_SERIE->text();
    QTest::keyClicks(focused(), "99");
    press(Qt::Key_Delete);
    EXPECT_EQ(screen->dbeCOD_SERIE->text(), before);
}

TEST_F(ScreenTest, LampsReadAsTheirStatusInWords) {
    search(sampleResumo());
    nextTab();
    ASSERT_EQ(focused(), screen->dbgCabecalho);
    auto* table = QAccessible::queryAccessibleInterface(screen->dbgCabecalho)->tableInterface();
    ASSERT_NE(table, nullptr);
    // Branch 0001: H2 "R", H1 "P".
    const std::pair<int, const char*> cells[] = {{0, "Processada"}, {1, "Pendente"}};
    for (const auto& [row, words] : cells) {
        EXPECT_EQ(table->cellAt(row, 1)->text(QAccessible::Name), words);
        EXPECT_EQ(screen->dbgCabecalho->model().index(row, 1).data(Qt::ToolTipRole).toString(), words);
    }
    EXPECT_EQ(table->cellAt(0, 0)->text(QAccessible::Name), "3") << "other columns read as their text";
    EXPECT_EQ(screen->imgVerde->accessibleName(), "Processada");
    EXPECT_EQ(screen->imgAmarelo->accessibleName(), "Importada");
    EXPECT_EQ(screen->imgVermelho->accessibleName(), "Pendente");
    EXPECT_EQ(screen->imgJobOK->accessibleName(), "Integração Online");
    EXPECT_EQ(screen->imgJobErro->toolTip(), "Integração Offline");

    // Only the list in front has a focused cell.
    const auto currentCellFocused = [](TDBGrid* list) {
        auto* cells = QAccessible::queryAccessibleInterface(list)->tableInterface();
        const QModelIndex current = list->selectionModel()->currentIndex();
        const int row = std::max(current.row(), 0);
        return cells->cellAt(row, 0)->state().focused;
    };
    EXPECT_TRUE(currentCellFocused(screen->dbgCabecalho));
    EXPECT_FALSE(currentCellFocused(screen->dbgPadrao));
    EXPECT_TRUE(screen->dbgPadrao->selectionModel()->isRowSelected(0, {})) << "the hidden list keeps its selection";
    previousTab();
    EXPECT_TRUE(currentCellFocused(screen->dbgPadrao));
    EXPECT_FALSE(currentCellFocused(screen->dbgCabecalho));
}

// Room for the text inside a line edit: its width without the frame, the inner margin and, for a date
// edit, the calendar button.
int textRoom(const QLineEdit& edit) {
    const int frame = edit.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, &edit);
    const int button = qobject_cast<const erp::framework::TDateEditPlus*>(&edit) ? edit.height() : 0;
    return edit.width() - 2 * frame - 4 - button;
}

TEST_F(ScreenTest, DetailEditsShowTheirValuesWholeAndThePaneScrollsInsteadOfCrushingThem) {
    Resumo resumo = sampleResumo();
    resumo.items[0].insert(resumo.items[0].end(), {{"COD_ITEM", "SAP000007"},
                                                   {"COD_NBM", "21069007"},
                                                   {"COD_ITEM_NL", "000123456789"},
                                                   {"VLR_ITEM", 9876543.21},
                                                   {"TIP_DOCUMENTO", "NFC"},
                                                   {"NUM_CFOP", 5102.0}});
    search(resumo);
    ASSERT_TRUE(openTab(screen->tshFormulario));
    ASSERT_TRUE(openTab(screen->tshNotas));
    ASSERT_TRUE(openTab(screen->tshItens));
    ASSERT_EQ(screen->dbeCOD_ITEM->text(), "SAP000007");
    const auto expectWhole = [&](const char* when) {
        QCoreApplication::processEvents();
        for (auto* edit : screen->panDetalheItem->findChildren<QLineEdit*>()) {
            EXPECT_LE(edit->fontMetrics().horizontalAdvance(edit->text()), textRoom(*edit))
                << when << ": " << edit->objectName().toStdString() << " \"" << edit->text().toStdString() << "\"";
        }
    };
    expectWhole("design size");
    auto* pane = qobject_cast<QScrollArea*>(screen->panDetalheItem->parentWidget()->parentWidget());
    ASSERT_NE(pane, nullptr) << "the detail pane sits in a scroll box";
    screen->Splitter2->setSizes({screen->Splitter2->width() - 60, 60});
    expectWhole("after the splitter moved");
    EXPECT_TRUE(pane->horizontalScrollBar()->isVisible()) << "the rest is reached by scrolling";
}

// The status line tells what the list in front holds, a search that finds nothing included, and the
// navigator moves through that list.
TEST_F(ScreenTest, TheStatusLineCountsTheListInFrontAndTheNavigatorMovesIt) {
    EXPECT_EQ(screen->lblStatus->text(), "") << "nothing searched yet";
    search(Resumo{});
    EXPECT_EQ(screen->lblStatus->text(), "Nenhum RNF encontrado no período");
    search(sampleResumo());
    EXPECT_EQ(screen->lblStatus->text(), "3 registros");
    ASSERT_TRUE(openTab(screen->tshFormulario));
    EXPECT_EQ(screen->lblStatus->text(), "2 registros");
    EXPECT_EQ(screen->cdsCabecalhoRNFNUM_SEQ_HEADER->asString(), "H2");
    screen->dbnPadrao->btnNext->click();
    EXPECT_EQ(screen->cdsCabecalhoRNFNUM_SEQ_HEADER->asString(), "H1");
    EXPECT_EQ(screen->dbgCabecalho->currentIndex().row(), 1);
    EXPECT_FALSE(screen->dbnPadrao->btnNext->isEnabled());
    ASSERT_TRUE(openTab(screen->tshNotas));
    EXPECT_EQ(screen->lblStatus->text(), "2 registros — Valor: 1.244,50") << "H1's notes, summed";
    ASSERT_TRUE(openTab(screen->tshFolhaDados));
    selectRow(screen->dbgPadrao, 2);
    ASSERT_TRUE(openTab(screen->tshFormulario));
    EXPECT_EQ(screen->lblStatus->text(), "Nenhum registro") << "branch 0003 has no header";
}

}  // namespace
}  // namespace rnftest
