// Search and drill-down: one remote call, tab states event by event, remembered records, quoting of
// keys, and loads that fail without touching what the lists show.

#include "tests/generation/screenfixture.h"

#include "host/framework/buttons.h"
#include "host/framework/dbgrid.h"

#include <QApplication>
#include <QLineEdit>

#include <array>
#include <functional>

namespace rnftest {
namespace {

using namespace Cli_sdx35000;

QString current(erp::data::Field* field) {
    return field->asString();
}

TEST_F(ScreenTest, CreatedWithFiliaisInFrontAndTheLowerTabsDisabled) {
    EXPECT_EQ(frontTab(), "tshFolhaDados");
    EXPECT_EQ(tabStates(), "0000");
    EXPECT_EQ(stCabecalhoAntigo, "");
    EXPECT_EQ(dbNotaAntiga, -1);
    EXPECT_EQ(dbItemAntigo, -1);
}

TEST_F(ScreenTest, SearchLoadsTheFiveLevelsInOneCall) {
    search(sampleResumo());
    EXPECT_EQ(service.callCount("getResumoRNF"), 1);
    EXPECT_EQ(service.callsOf("getResumoRNF")[0].params, R"(["T","OP01","2026-12-01","2026-12-07","","",""])");
    EXPECT_TRUE(host.errors.isEmpty()) << host.errors.join("; ").toStdString();
    EXPECT_EQ(host.busyKindsShown(), std::vector<int>{6});
    EXPECT_EQ(host.busyDepth(), 0);
    EXPECT_EQ(frontTab(), "tshFolhaDados");
    EXPECT_EQ(tabStates(), "1000");
    EXPECT_EQ(screen->cdsFilialRNF->recordCount(), 3);
    EXPECT_EQ(screen->cdsCabecalhoRNF->recordCount(), 3);
    // Browsing costs no further call.
    ASSERT_TRUE(openTab(screen->tshFormulario));
    ASSERT_TRUE(openTab(screen->tshNotas));
    ASSERT_TRUE(openTab(screen->tshItens));
    ASSERT_TRUE(openTab(screen->tshImpostos));
    EXPECT_EQ(service.callCount("getResumoRNF"), 1);
}

// A repeated search sends the version of the answer held; while the server finds it current, no packet comes and
// the sets show their rows again as a load leaves them, with every step after the load (as for a new answer).
TEST_F(ScreenTest, UnchangedSearchShowsTheRowsHeldAsAfterALoad) {
    const auto leaveCriteria = [&] {
        setPeriod(QDate(2026, 12, 1), QDate(2026, 12, 7));
        screen->depRNFate->setFocus();
        screen->dbgPadrao->setFocus();
    };
    using erp::testing::ScriptedService;
    service.replyOnce("getResumoRNF", ScriptedService::ok(sampleResumo().json(), {"T", "v1"}));
    service.replyOnce("getResumoRNF", ScriptedService::ok("null", {"T", "v1"}));
    service.replyOnce("getResumoRNF", ScriptedService::ok(Resumo{}.json(), {"T", "v2"}));
    service.reply("getResumoRNF", "null", {"T", "v2"});
    const std::array levels = {screen->cdsFilialRNF, screen->cdsCabecalhoRNF, screen->cdsNotasRNF, screen->cdsItensRNF,
                               screen->cdsImpostosRNF};
    leaveCriteria();
    std::vector<int> loaded;
    for (auto* set : levels)
        loaded.push_back(set->recordCount());
    // Down to the taxes of the second header's first item: every level filtered, keys remembered.
    ASSERT_TRUE(openTab(screen->tshFormulario));
    selectRow(screen->dbgCabecalho, 1);
    ASSERT_TRUE(openTab(screen->tshNotas));
    ASSERT_TRUE(openTab(screen->tshItens));
    ASSERT_TRUE(openTab(screen->tshImpostos));
    ASSERT_EQ(stCabecalhoAntigo, "H1");
    screen->cdsFilialRNF->setRecNo(2);  // the branch list, never filtered, away from its first record

    leaveCriteria();
    ASSERT_EQ(service.callCount("getResumoRNF"), 2);
    EXPECT_EQ(service.callsOf("getResumoRNF")[1].params, R"(["T","OP01","2026-12-01","2026-12-07","","","v1"])");
    EXPECT_TRUE(host.errors.isEmpty()) << host.errors.join("; ").toStdString();
    EXPECT_EQ(host.busyDepth(), 0);
    EXPECT_EQ(frontTab(), "tshFolhaDados");
    EXPECT_EQ(tabStates(), "1000");
    EXPECT_EQ(stCabecalhoAntigo, "");
    EXPECT_EQ(dbNotaAntiga, -1);
    EXPECT_EQ(dbItemAntigo, -1);
    for (std::size_t level = 0; level < levels.size(); ++level) {
        EXPECT_FALSE(levels[level]->filtered()) << level;
        EXPECT_EQ(levels[level]->recordCount(), loaded[level]) << level;
        EXPECT_EQ(levels[level]->recNo(), 0) << level;
    }
    // Going down starts again at the first record of each level.
    ASSERT_TRUE(openTab(screen->tshFormulario));
    EXPECT_EQ(current(screen->cdsCabecalhoRNFNUM_SEQ_HEADER), "H2");

    // A changed answer replaces the sets, and its version is the one sent next.
    leaveCriteria();
    EXPECT_EQ(tabStates(), "0000");
    EXPECT_TRUE(screen->cdsCabecalhoRNF->isEmpty());
    leaveCriteria();
    EXPECT_EQ(service.callsOf("getResumoRNF")[3].params, R"(["T","OP01","2026-12-01","2026-12-07","","","v2"])");
    EXPECT_TRUE(screen->cdsFilialRNF->isEmpty());
    EXPECT_TRUE(host.errors.isEmpty()) << host.errors.join("; ").toStdString();
}

TEST_F(ScreenTest, ServiceReplacesTheSelection) {
    service.reply("getResumoRNF", sampleResumo().json(), {"0001,0002"});
    setPeriod(QDate(2026, 12, 1), QDate(2026, 12, 7));
    screen->sbtVerificar->click();
    EXPECT_EQ(screen->stFilialSel, "0001,0002");
}

// The tab-state table, one event after another on one screen.
TEST_F(ScreenTest, TabStatesEventByEvent) {
    struct Step {
        const char* event;
        std::function<void()> run;
        const char* front;
        const char* states;  // Cabeçalhos, Notas, Itens, Impostos
    };
    const Step steps[] = {
        {"busca", [&] { search(sampleResumo()); }, "tshFolhaDados", "1000"},
        {"abre Cabeçalhos (filial 0001)", [&] { openTab(screen->tshFormulario); }, "tshFormulario", "1100"},
        {"abre Notas", [&] { openTab(screen->tshNotas); }, "tshNotas", "1110"},
        {"abre Itens", [&] { openTab(screen->tshItens); }, "tshItens", "1111"},
        {"abre Impostos", [&] { openTab(screen->tshImpostos); }, "tshImpostos", "1111"},
        {"volta a Cabeçalhos", [&] { openTab(screen->tshFormulario); }, "tshFormulario", "1100"},
        {"abre Filiais", [&] { openTab(screen->tshFolhaDados); }, "tshFolhaDados", "1000"},
        {"filial 0003 sem cabeçalhos",
         [&] {
             selectRow(screen->dbgPadrao, 2);
             openTab(screen->tshFormulario);
         },
         "tshFormulario", "1000"},
        // Cabeçalhos stays open: headers were loaded, though not for the branch shown last.
        {"volta a Filiais", [&] { openTab(screen->tshFolhaDados); }, "tshFolhaDados", "1000"},
        {"foco entra nos critérios", [&] { screen->depRNFde->setFocus(); }, "tshFolhaDados", "1000"},
        {"busca sem dados", [&] { search({}); }, "tshFolhaDados", "0000"},
    };
    for (const auto& step : steps) {
        step.run();
        EXPECT_EQ(frontTab(), step.front) << step.event;
        EXPECT_EQ(tabStates(), step.states) << step.event;
    }
    EXPECT_TRUE(host.errors.isEmpty()) << host.errors.join("; ").toStdString();
}

TEST_F(ScreenTest, EachLevelShowsTheRowsOfTheRowAbove) {
    search(sampleResumo());
    openTab(screen->tshFormulario);
    // Branch 0001: H2 (RNF 3) before H1 (RNF 5).
    EXPECT_EQ(screen->cdsCabecalhoRNF->recordCount(), 2);
    EXPECT_EQ(current(screen->cdsCabecalhoRNFNUM_SEQ_HEADER), "H2");
    selectRow(screen->dbgCabecalho, 1);
    ASSERT_EQ(current(screen->cdsCabecalhoRNFNUM_SEQ_HEADER), "H1");
    openTab(screen->tshNotas);
    EXPECT_EQ(screen->cdsNotasRNF->recordCount(), 2);
    EXPECT_EQ(current(screen->cdsNotasRNFNUM_NOTA), "10") << "notes sort as text";
    EXPECT_EQ(stCabecalhoAntigo, "H1");
    openTab(screen->tshItens);
    EXPECT_EQ(screen->cdsItensRNF->filter(), "NUM_SEQ_HEADER = 'H1' AND NUM_SEQ_CORPO = '2'");
    EXPECT_EQ(screen->cdsItensRNF->recordCount(), 2);
    EXPECT_EQ(current(screen->cdsItensRNFNUM_SEQ_ITEM), "1") << "items sort as numbers";
    EXPECT_EQ(dbNotaAntiga, 2);
    openTab(screen->tshImpostos);
    EXPECT_EQ(screen->cdsImpostosRNF->filter(), "NUM_SEQ_HEADER = 'H1' AND NUM_SEQ_CORPO = '2' AND NUM_SEQ_ITEM = '1'");
    EXPECT_EQ(screen->cdsImpostosRNF->recordCount(), 2);
    EXPECT_EQ(dbItemAntigo, 1);
}

// A list or an export may be reading another header when the current one moves: the pane shows the current
// header all the same, and the reader goes on reading its own row.
TEST_F(ScreenTest, TheHeaderPaneShowsTheCurrentHeaderWhateverRowIsBeingRead) {
    search(sampleResumo());
    openTab(screen->tshFormulario);  // H2 (RNF 3), then H1 (RNF 5)
    selectRow(screen->dbgCabecalho, 1);
    ASSERT_EQ(screen->dbeNUM_SEQ_HEADER->text().toStdString(), "H1");
    erp::data::ClientDataSet& headers = *screen->cdsCabecalhoRNF;
    const erp::data::ClientDataSet::ReadRowScope reading(headers, headers.viewRow(1));
    selectRow(screen->dbgCabecalho, 0);
    EXPECT_EQ(screen->dbeNUM_SEQ_HEADER->text().toStdString(), "H2");
    EXPECT_EQ(screen->depDTA_RNF->text().toStdString(), "02/12/2026");
    EXPECT_EQ(screen->dbecdsCabecalhoRNFCOD_UNIDADE_SAP->text().toStdString(), "101");
    EXPECT_EQ(current(screen->cdsCabecalhoRNFNUM_SEQ_HEADER).toStdString(), "H1");
}

TEST_F(ScreenTest, GoingBackUpFindsTheSameRecords) {
    search(sampleResumo());
    openTab(screen->tshFormulario);
    selectRow(screen->dbgCabecalho, 1);  // H1
    openTab(screen->tshNotas);
    selectRow(screen->dbgNota, 1);  // note "9"
    openTab(screen->tshItens);
    openTab(screen->tshImpostos);
    openTab(screen->tshItens);
    EXPECT_EQ(current(screen->cdsItensRNFNUM_SEQ_ITEM), "1");
    openTab(screen->tshNotas);
    EXPECT_EQ(current(screen->cdsNotasRNFNUM_NOTA), "9");
    openTab(screen->tshFormulario);
    EXPECT_EQ(current(screen->cdsCabecalhoRNFNUM_SEQ_HEADER), "H1");
    // Filiais forgets them: going down again starts at the first record.
    openTab(screen->tshFolhaDados);
    openTab(screen->tshFormulario);
    EXPECT_EQ(current(screen->cdsCabecalhoRNFNUM_SEQ_HEADER), "H2");
}

TEST_F(ScreenTest, AnItemWithoutTaxesDoesNotHideTheTaxesOfTheNext) {
    search(sampleResumo());
    openTab(screen->tshFormulario);
    selectRow(screen->dbgCabecalho, 1);  // H1
    openTab(screen->tshNotas);           // note "10" (corpo 2)
    openTab(screen->tshItens);
    selectRow(screen->dbgItem, 1);  // item 2: no taxes
    openTab(screen->tshImpostos);
    EXPECT_TRUE(screen->cdsImpostosRNF->isEmpty());
    EXPECT_EQ(dbItemAntigo, 2);
    openTab(screen->tshItens);
    selectRow(screen->dbgItem, 0);  // item 1: two taxes
    openTab(screen->tshImpostos);
    EXPECT_EQ(screen->cdsImpostosRNF->recordCount(), 2);
    EXPECT_EQ(current(screen->cdsImpostosRNFTIP_IMPOSTO), "ICMS");
    EXPECT_EQ(dbItemAntigo, 1);
}

TEST_F(ScreenTest, KeyWithAQuoteIsQuotedInTheFilter) {
    search(sampleResumo());
    selectRow(screen->dbgPadrao, 1);  // branch 0002
    openTab(screen->tshFormulario);
    ASSERT_EQ(current(screen->cdsCabecalhoRNFNUM_SEQ_HEADER), "H'4");
    openTab(screen->tshNotas);
    EXPECT_EQ(screen->cdsNotasRNF->filter(), "NUM_SEQ_HEADER = 'H''4'");
    ASSERT_EQ(screen->cdsNotasRNF->recordCount(), 1);
    EXPECT_EQ(current(screen->cdsNotasRNFNUM_NOTA), "77");
    EXPECT_TRUE(host.errors.isEmpty()) << host.errors.join("; ").toStdString();
}

// A branch whose key the header filter cannot take (CDFILIALEXT not a number): the error is shown and
// the header list is empty, not every branch's headers.
TEST_F(ScreenTest, AFilterThatFailsLeavesTheListEmpty) {
    Resumo resumo = sampleResumo();
    resumo.branches.push_back({{"CDFILIAL", "0004"}, {"NMFILIAL", "Leste"}, {"CDFILIALEXT", "L4"}});
    search(resumo);
    ASSERT_TRUE(openTab(screen->tshFormulario));
    ASSERT_TRUE(openTab(screen->tshFolhaDados));
    selectRow(screen->dbgPadrao, 3);
    const std::string states = tabStates();
    openTab(screen->tshFormulario);
    ASSERT_EQ(host.errors.size(), 1);
    EXPECT_TRUE(host.errors[0].contains("COD_UNIDADE_NL")) << host.errors[0].toStdString();
    EXPECT_EQ(screen->cdsCabecalhoRNF->recordCount(), 0);
    EXPECT_EQ(screen->dbgCabecalho->model().rowCount(), 0);
    EXPECT_EQ(tabStates(), states);
}

// Leaving the criteria by a click on a tab searches first; when that search stops (the criteria check,
// a failed load) Filiais stays in front and nothing changes; when it succeeds the clicked tab opens.
TEST_F(ScreenTest, AClickOnATabAfterAStoppedSearchLeavesFiliaisInFront) {
    search(sampleResumo());
    const struct {
        const char* name;
        std::function<void()> prepare;
        const char* message;
    } stops[] = {
        {"critérios inválidos", [&] { screen->depRNFde->clear(); }, "Data inicial deve ser informada."},
        {"falha da carga", [&] { service.fail("getResumoRNF", "Período inválido."); }, "Período inválido."},
    };
    for (const auto& stop : stops) {
        SCOPED_TRACE(stop.name);
        host.errors.clear();
        setPeriod(QDate(2026, 12, 1), QDate(2026, 12, 7));
        screen->depRNFate->setFocus();
        ASSERT_EQ(frontTab(), "tshFolhaDados");
        stop.prepare();
        const std::string states = tabStates();
        const QString filter = screen->cdsCabecalhoRNF->filter();

        EXPECT_FALSE(openTab(screen->tshFormulario));
        EXPECT_EQ(host.errors, QStringList{stop.message});
        EXPECT_EQ(frontTab(), "tshFolhaDados");
        EXPECT_EQ(tabStates(), states);
        EXPECT_EQ(screen->cdsCabecalhoRNF->filter(), filter);
        EXPECT_EQ(screen->cdsFilialRNF->recordCount(), 3);
    }
    // The next click, with the search passing, opens the tab.
    screen->depRNFate->setFocus();
    setPeriod(QDate(2026, 12, 1), QDate(2026, 12, 7));
    service.reply("getResumoRNF", sampleResumo().json());
    const int calls = service.callCount("getResumoRNF");
    EXPECT_TRUE(openTab(screen->tshFormulario));
    EXPECT_EQ(service.callCount("getResumoRNF"), calls + 1);
    EXPECT_EQ(screen->cdsCabecalhoRNF->recordCount(), 2);
}

// A failed call, a cancelled one and a refused packet all leave every list as it was; only the
// cancel, which the operator asked for, shows no message.
TEST_F(ScreenTest, FailedLoadLeavesTheListsAsTheyWere) {
    search(sampleResumo());
    openTab(screen->tshFormulario);
    selectRow(screen->dbgCabecalho, 1);  // H1
    openTab(screen->tshNotas);
    const std::string states = tabStates();

    Resumo refused = sampleResumo();
    refused.branches.pop_back();
    std::string refusedJson = refused.json();
    const auto at = refusedJson.find(R"({"name":"IDSTATUS")");  // the header packet loses a declared field
    ASSERT_NE(at, std::string::npos);
    refusedJson.replace(at, std::string(R"({"name":"IDSTATUS")").size(), R"({"name":"IDSTATUX")");

    const struct {
        const char* name;
        std::function<void()> script;
        int errors;
    } failures[] = {
        {"o operador cancela",
         [&] {
             service.handle("getResumoRNF", [](const QString&, std::string_view) {
                 return erp::net::Transport::Reply{erp::net::RemoteResult::cancelled(), {}};
             });
         },
         0},
        {"o servidor recusa", [&] { service.fail("getResumoRNF", "Período inválido."); }, 1},
        {"pacote sem campo declarado", [&] { service.reply("getResumoRNF", refusedJson); }, 1},
    };
    for (const auto& failure : failures) {
        host.errors.clear();
        failure.script();
        screen->sbtVerificar->click();
        EXPECT_EQ(host.errors.size(), failure.errors) << failure.name;
        EXPECT_EQ(host.screenCursor(), Qt::ArrowCursor) << failure.name;
        EXPECT_EQ(host.busyDepth(), 0) << failure.name;
        EXPECT_EQ(screen->cdsFilialRNF->recordCount(), 3) << failure.name;
        EXPECT_EQ(screen->cdsNotasRNF->recordCount(), 2) << failure.name;
        EXPECT_EQ(screen->cdsNotasRNF->filter(), "NUM_SEQ_HEADER = 'H1'") << failure.name;
        EXPECT_EQ(tabStates(), states) << failure.name;
        EXPECT_EQ(stCabecalhoAntigo, "H1") << failure.name;
    }
    EXPECT_TRUE(host.errors[0].contains("IDSTATUS")) << host.errors[0].toStdString();
}

}  // namespace
}  // namespace rnftest

namespace rnftest {
namespace {

// Focus leaving the criteria panel for this screen searches; focus entering it brings Filiais to the
// front; another window taking the focus and giving it back does neither.
TEST_F(ScreenTest, CriteriaPanelExitSearchesAndOtherWindowsDoNotCount) {
    service.reply("getResumoRNF", sampleResumo().json());
    setPeriod(QDate(2026, 12, 1), QDate(2026, 12, 7));
    screen->depRNFde->setFocus();

    QLineEdit other;  // a message box, the list search
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    other.setFocus();
    ASSERT_EQ(QApplication::focusWidget(), &other);
    screen->window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(screen->window()));
    EXPECT_EQ(QApplication::focusWidget(), screen->depRNFde);
    EXPECT_EQ(service.callCount("getResumoRNF"), 0);
    other.close();

    screen->dbgPadrao->setFocus();
    EXPECT_EQ(service.callCount("getResumoRNF"), 1);
    ASSERT_TRUE(openTab(screen->tshFormulario));
    screen->depRNFate->setFocus();
    EXPECT_EQ(frontTab(), "tshFolhaDados");
    EXPECT_EQ(service.callCount("getResumoRNF"), 1);
    // Every exit searches, changed criteria or not.
    screen->dbgPadrao->setFocus();
    EXPECT_EQ(service.callCount("getResumoRNF"), 2);

    // An exit with invalid criteria tells why and puts the focus on the field to correct.
    screen->depRNFde->setFocus();
    screen->depRNFde->clear();
    screen->dbgPadrao->setFocus();
    EXPECT_EQ(host.errors, QStringList{"Data inicial deve ser informada."});
    EXPECT_EQ(QApplication::focusWidget(), screen->depRNFde);
    EXPECT_EQ(service.callCount("getResumoRNF"), 2);
}

// Criteria changed without a search (the lists keep the answer of the last one): the status line names the
// period the lists hold, until the criteria are those of that search again or a new search loads.
TEST_F(ScreenTest, AStaleListNamesThePeriodItShows) {
    const auto status = [&] { return screen->lblStatus->text().toStdString(); };
    setPeriod(QDate(2026, 12, 1), QDate(2026, 12, 7));
    EXPECT_EQ(status().find("Resultado"), std::string::npos) << "nothing searched yet: " << status();
    search(sampleResumo());
    EXPECT_EQ(status(), "3 registros");
    const std::string shown = "Resultado de 01/12/2026 a 07/12/2026 — 3 registros";
    const struct {
        const char* name;
        std::function<void()> change, undo;
    } changes[] = {
        {"início", [&] { screen->depRNFde->SetDate(erp::data::toDateValue(QDate(2026, 11, 30))); },
         [&] { screen->depRNFde->SetDate(erp::data::toDateValue(QDate(2026, 12, 1))); }},
        {"fim", [&] { screen->depRNFate->setText("15/12/2026"); }, [&] { screen->depRNFate->setText("07/12/2026"); }},
        {"número", [&] { screen->medNumRNFate->setText("9"); }, [&] { screen->medNumRNFate->setText(""); }},
        {"filiais", [&] { screen->rbtFilialL->setChecked(true); }, [&] { screen->rbtFilialT->setChecked(true); }},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.name);
        c.change();
        EXPECT_EQ(status(), shown);
        c.undo();
        EXPECT_EQ(status(), "3 registros");
    }
    screen->depRNFate->setText("15/12/2026");
    service.reply("getResumoRNF", sampleResumo().json());
    leaveCriteria(*screen);
    EXPECT_EQ(status(), "3 registros") << "the new search holds what the criteria say";
}

}  // namespace
}  // namespace rnftest
