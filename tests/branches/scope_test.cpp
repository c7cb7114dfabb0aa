// The branch scope on the generation screen: "Lista" / "Todas", the enabling rule and the list search.

#include "screenfixture.h"

#include "host/data/dataset.h"
#include "host/framework/buttons.h"
#include "host/framework/messages.h"

#include <QRadioButton>

using namespace branches_test;

namespace {

// Three branches, so that picking 0001 and 0003 leaves a gap and cannot be mistaken for a
// selection of all or of a leading run.
const std::string kFiliais = filialPacket({{"0001", "Loja Centro"}, {"0002", "Loja Norte"}, {"0003", "Loja Sul"}});

// What an operator or the code can do to the scope; a case is a sequence of these.
enum class Step { Lista, ListaFromCode, Todas, Search, CancelledSearch };

struct ScopeCase {
    const char* name;
    std::vector<Step> steps;
    QString selection;  // stFilialSel afterwards
    bool lista;         // "Lista" selected afterwards
};

// Runs one scripted sequence per parameter on a freshly opened screen.
class BranchScope : public GenerationScreenTest, public ::testing::WithParamInterface<ScopeCase> {
protected:
    void run(Step step) {
        switch (step) {
            case Step::Lista:
                screen->rbtFilialL->click();
                break;
            // setChecked emits toggled but not clicked, so this step shows that the selection
            // follows the change of state and not just a mouse click.
            case Step::ListaFromCode:
                screen->rbtFilialL->setChecked(true);
                break;
            case Step::Todas:
                screen->rbtFilialT->click();
                break;
            case Step::Search:
                // The choice is scripted before the click because the search runs within it.
                host.pickInListSearch({"0001", "0003"});
                screen->btpFilial->click();
                break;
            case Step::CancelledSearch:
                host.cancelListSearch();
                screen->btpFilial->click();
                break;
        }
    }
};

// The enabling rule is checked after every step, not just at the end, so a wrong state in between
// is caught. A case without steps checks only how the screen opens.
TEST_P(BranchScope, SelectionAndEnabledButtonsFollowTheSteps) {
    service.reply("getFilial", kFiliais);
    for (Step step : GetParam().steps) {
        run(step);
        // Only the search button serves "Lista", only the filtered-branches button "Todas".
        const bool lista = screen->rbtFilialL->isChecked();
        // Exactly one of the two buttons is selected; both or neither would fail.
        EXPECT_NE(lista, screen->rbtFilialT->isChecked());
        EXPECT_EQ(screen->btpFilial->isEnabled(), lista);
        EXPECT_EQ(screen->btnFilialFiltrada->isEnabled(), !lista);
    }
    EXPECT_EQ(screen->stFilialSel, GetParam().selection);
    EXPECT_EQ(screen->rbtFilialL->isChecked(), GetParam().lista);
}

// The selection is "T" for all branches, else the picked codes joined by commas. Entering "Lista"
// from "Todas" empties it, so Lista, Search, Todas, Lista ends as "" and not "0001,0003"; clicking
// "Lista" while it is already selected changes nothing and keeps the picks.
INSTANTIATE_TEST_SUITE_P(
    Steps, BranchScope,
    ::testing::Values(
        ScopeCase{"StartsOnTodas", {}, "T", false}, ScopeCase{"ListaEmptiesTheSelection", {Step::Lista}, "", true},
        ScopeCase{"SearchLeavesThePickedBranches", {Step::Lista, Step::Search}, "0001,0003", true},
        ScopeCase{"TodasDiscardsThePickedList", {Step::Lista, Step::Search, Step::Todas}, "T", false},
        ScopeCase{"ListaTodasListaStaysEmpty", {Step::Lista, Step::Search, Step::Todas, Step::Lista}, "", true},
        ScopeCase{"ListaSelectedFromCodeRunsItsHandler",
                  {Step::Lista, Step::Search, Step::Todas, Step::ListaFromCode},
                  "",
                  true},
        ScopeCase{"SecondClickOnListaKeepsTheList", {Step::Lista, Step::Search, Step::Lista}, "0001,0003", true},
        ScopeCase{
            "CancelledSearchKeepsTheList", {Step::Lista, Step::Search, Step::CancelledSearch}, "0001,0003", true}),
    [](const auto& info) { return std::string(info.param.name); });

// Two searches get different lists, so one that reused the first list could not offer 0003.
TEST_F(GenerationScreenTest, EverySearchReadsTheBranchesAgainForTheCurrentOperator) {
    // The single reply serves the first search and the standing one every read after it.
    service.replyOnce("getFilial", erp::testing::ScriptedService::ok(filialPacket({{"0001", "Loja Centro"}})));
    service.reply("getFilial", kFiliais);
    // Changed after the screen was opened, so the parameters checked below show that the operator
    // is taken at the time of the search.
    host.setOperator("OP07");
    screen->rbtFilialL->click();

    host.pickInListSearch({"0001"});
    screen->btpFilial->click();
    host.pickInListSearch({"0003"});  // only in the second, fresh list
    screen->btpFilial->click();

    ASSERT_EQ(service.callCount("getFilial"), 2);
    for (const auto& call : service.callsOf("getFilial"))
        EXPECT_EQ(call.params, R"(["OP07"])");
    ASSERT_EQ(host.listSearches.size(), 2u);
    const auto& second = host.listSearches[1];
    EXPECT_EQ(second.keyField, "CDFILIAL");
    EXPECT_EQ(second.titles,
              erp::framework::standardHostMessage("Filial") + "|" + erp::framework::standardHostMessage("Filial_Cad"));
    EXPECT_FALSE(second.flag);
    // The earlier pick is handed to the new search as its starting selection, and the new pick
    // then replaces it instead of being added.
    EXPECT_EQ(second.selectionBefore, "0001");
    EXPECT_EQ(second.keysOffered, QStringList({"0001", "0002", "0003"}));
    EXPECT_EQ(screen->stFilialSel, "0003");
    EXPECT_EQ(screen->cdsFilial->recordCount(), 3);
    // Focus ends on the "Lista" button once the search is done.
    EXPECT_EQ(host.lastFocusName(), "rbtFilialL");
}

// A first search succeeds so that there is a selection and a focus count to compare with after the
// failure.
TEST_F(GenerationScreenTest, FailedBranchReadOpensNoSearchAndKeepsTheSelection) {
    service.reply("getFilial", kFiliais);
    screen->rbtFilialL->click();
    host.pickInListSearch({"0002"});
    screen->btpFilial->click();
    // Only moves after this point matter; the successful search may have made its own.
    const auto focusMoves = host.focusMoves.size();

    service.fail("getFilial", "Operador sem filiais vinculadas.");
    screen->btpFilial->click();

    EXPECT_EQ(host.errors, QStringList({"Operador sem filiais vinculadas."}));
    // The one search is the earlier, successful one.
    EXPECT_EQ(host.listSearches.size(), 1u);
    EXPECT_EQ(screen->stFilialSel, "0002");
    EXPECT_EQ(host.focusMoves.size(), focusMoves);
}

}  // namespace
