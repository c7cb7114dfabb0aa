/*
 * Holds the data and the steps that the screen tests share. A Resumo keeps the rows of five
 * packets and turns them into the JSON that the scripted getResumoRNF answers; sampleResumo()
 * fills one with linked rows. SetUp scripts the job's answer and installs the service before it
 * opens the screen, since opening already polls the job. A search scripts its answer, sets the
 * period and leaves the criteria, in that order, because leaving them sends the call.
 */
#include "tests/generation/screenfixture.h"

#include "host/framework/buttons.h"
#include "host/framework/dbgrid.h"
#include "host/framework/dateedit.h"
#include "host/data/format.h"

#include <QApplication>

namespace rnftest {

// The order of the packets is fixed. A level without rows still contributes its packet, so
// Resumo{} gives an array of five packets, not an empty one.
std::string Resumo::json() const {
    return "[" + packetJson(packets::kBranches, branches) + "," + packetJson(packets::kHeaders, headers) + "," +
           packetJson(packets::kNotes, notes) + "," + packetJson(packets::kItems, items) + "," +
           packetJson(packets::kTaxes, taxes) + "]";
}

// Rows link by key: a header's COD_UNIDADE_NL is its branch's CDFILIALEXT as a number (101.0 for
// "101"), notes carry NUM_SEQ_HEADER, items add NUM_SEQ_CORPO and taxes NUM_SEQ_ITEM. So "PIS"
// leads up to item H1/2/1, note "10", header H1 and branch 0001. Tests rely on the amounts too:
// H1's notes make 1234.5 + 10 = "1.244,50" in the status line.
Resumo sampleResumo() {
    Resumo resumo;
    resumo.branches = {
        {{"CDFILIAL", "0001"}, {"NMFILIAL", "Centro"}, {"CDFILIALEXT", "101"}},
        {{"CDFILIAL", "0002"}, {"NMFILIAL", "Norte"}, {"CDFILIALEXT", "102"}},
        {{"CDFILIAL", "0003"}, {"NMFILIAL", "Sul"}, {"CDFILIALEXT", "103"}},
    };
    // Delivered out of NUM_RNF order: the list shows H2 (RNF 3) before H1 (RNF 5).
    resumo.headers = {
        {{"NUM_SEQ_HEADER", "H1"},
         {"NUM_RNF", 5.0},
         {"COD_UNIDADE_NL", 101.0},
         {"IDSTATUS", "P"},
         {"DTA_RNF", QDate(2026, 12, 1)},
         {"NMFILIAL", "Centro"}},
        {{"NUM_SEQ_HEADER", "H2"},
         {"NUM_RNF", 3.0},
         {"COD_UNIDADE_NL", 101.0},
         {"IDSTATUS", "R"},
         {"DTA_RNF", QDate(2026, 12, 2)},
         {"NMFILIAL", "Centro"}},
        {{"NUM_SEQ_HEADER", "H'4"},
         {"NUM_RNF", 7.0},
         {"COD_UNIDADE_NL", 102.0},
         {"IDSTATUS", "I"},
         {"DTA_RNF", QDate(2026, 12, 3)},
         {"NMFILIAL", "Norte"}},
    };
    // H1 has notes "9" and "10" (text order puts "10" first), H2 and H'4 one each.
    resumo.notes = {
        {{"NUM_SEQ_HEADER", "H2"}, {"NUM_SEQ_CORPO", 1.0}, {"NUM_NOTA", "5"}},
        {{"NUM_SEQ_HEADER", "H1"}, {"NUM_SEQ_CORPO", 1.0}, {"NUM_NOTA", "9"}, {"VLR_TOTAL", 1234.5}},
        {{"NUM_SEQ_HEADER", "H1"}, {"NUM_SEQ_CORPO", 2.0}, {"NUM_NOTA", "10"}, {"VLR_TOTAL", 10.0}},
        {{"NUM_SEQ_HEADER", "H'4"}, {"NUM_SEQ_CORPO", 1.0}, {"NUM_NOTA", "77"}},
    };
    // Note H1/2 ("10") has items 1 and 2; notes H1/1 ("9") and H2/1 item 1; H'4/1 none.
    resumo.items = {
        {{"NUM_SEQ_HEADER", "H2"}, {"NUM_SEQ_CORPO", 1.0}, {"NUM_SEQ_ITEM", 1.0}},
        {{"NUM_SEQ_HEADER", "H1"}, {"NUM_SEQ_CORPO", 2.0}, {"NUM_SEQ_ITEM", 2.0}, {"VLR_ITEM", 5.0}},
        {{"NUM_SEQ_HEADER", "H1"}, {"NUM_SEQ_CORPO", 2.0}, {"NUM_SEQ_ITEM", 1.0}, {"VLR_ITEM", 7.0}},
        {{"NUM_SEQ_HEADER", "H1"}, {"NUM_SEQ_CORPO", 1.0}, {"NUM_SEQ_ITEM", 1.0}, {"VLR_ITEM", 9.0}},
    };
    // Item H1/2/1 has two taxes, H1/2/2 none, H1/1/1 and H2/1/1 one each.
    resumo.taxes = {
        {{"NUM_SEQ_HEADER", "H2"}, {"NUM_SEQ_CORPO", 1.0}, {"NUM_SEQ_ITEM", 1.0}, {"TIP_IMPOSTO", "ISS"}},
        {{"NUM_SEQ_HEADER", "H1"}, {"NUM_SEQ_CORPO", 2.0}, {"NUM_SEQ_ITEM", 1.0}, {"TIP_IMPOSTO", "ICMS"}},
        {{"NUM_SEQ_HEADER", "H1"}, {"NUM_SEQ_CORPO", 2.0}, {"NUM_SEQ_ITEM", 1.0}, {"TIP_IMPOSTO", "PIS"}},
        {{"NUM_SEQ_HEADER", "H1"}, {"NUM_SEQ_CORPO", 1.0}, {"NUM_SEQ_ITEM", 1.0}, {"TIP_IMPOSTO", "COFINS"}},
    };
    return resumo;
}

void ScreenTest::SetUp() {
    // Set before the screen opens, as QLocale objects made earlier keep the previous default.
    QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil));
    service.reply("getStatusJob", jobStatusPacket({"SUCCEEDED"}));
    service.install();
    screen = openGenerationScreen();
    ASSERT_NE(screen, nullptr);
    // Tests send keys to the focused widget, and a widget has the focus only in an active window.
    ASSERT_TRUE(QTest::qWaitForWindowActive(screen->window()));
}

// Also runs after a SetUp that failed, so it has to cope with a screen that did not open.
void ScreenTest::TearDown() {
    closeGenerationScreen();
    ASSERT_FALSE(Cli_sdx35000::boCriado);
}

void ScreenTest::setPeriod(QDate first, QDate last) {
    rnftest::setPeriod(*screen, first, last);
}

void ScreenTest::search(const Resumo& resumo) {
    service.reply("getResumoRNF", resumo.json());
    setPeriod(QDate(2026, 12, 1), QDate(2026, 12, 7));
    leaveCriteria(*screen);
}

bool ScreenTest::openTab(erp::framework::TTabSheet* tab) {
    return clickTab(*screen, tab);
}

std::string ScreenTest::tabStates() const {
    std::string states;
    for (auto* tab : {screen->tshFormulario, screen->tshNotas, screen->tshItens, screen->tshImpostos})
        states += tab->tabEnabled() ? '1' : '0';
    return states;
}

QString ScreenTest::frontTab() const {
    return screen->pgcPadrao->activePage()->objectName();
}

void ScreenTest::selectRow(erp::framework::TDBGrid* grid, int row) {
    grid->selectRow(row);
}

}  // namespace rnftest
