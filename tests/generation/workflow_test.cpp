// "Gerar RNF": every outcome of a run, with the calls it makes (methods, order, positional arguments), what
// the operator is shown, the busy animation and the report origin marker afterwards.

#include "tests/generation/screenfixture.h"

#include "reports/cli_sdx35020.h"

#include <QWidget>

#include <map>
#include <optional>

namespace rnftest {
namespace {

using erp::framework::MsgButtons;
using erp::framework::MsgResult;
using erp::framework::MsgType;

// The methods of a run and the reload; the job poll is left out.
const QStringList kRunMethods = {"getValidaGeracao", "getVdVendaDup", "setGeraRNFSAP", "getRNFGerada", "getResumoRNF"};

// Each call hands back another selection, so that each next call shows it took the one before.
const std::map<QString, QString> kSelectionBack = {{"getValidaGeracao", "0001,0002"},
                                                   {"getVdVendaDup", "0002"},
                                                   {"setGeraRNFSAP", "0002,0003"},
                                                   {"getRNFGerada", "0003"}};

// The exact positional arguments of each call of a run over 01/12/2026 to 07/12/2026 started with "T".
const std::map<QString, std::string> kParams = {
    {"getValidaGeracao", R"(["T","OP01","2026-12-01","2026-12-07"])"},
    {"getVdVendaDup", R"(["0001,0002","2026-12-01","2026-12-07"])"},  // no operator code
    {"setGeraRNFSAP", R"(["0002","OP01","2026-12-01","2026-12-07"])"},
    {"getRNFGerada", R"(["0002,0003","OP01","2026-12-01","2026-12-07"])"},
    {"getResumoRNF", R"(["0003","OP01","2026-12-01","2026-12-07","","",""])"}};  // no answer held yet

struct Dialog {
    MsgType type;
    MsgButtons buttons;
};
const std::map<QString, Dialog> kDialogs = {{"DESEJA_CONTINUAR", {MsgType::Information, MsgButtons::YesNo}},
                                            {"INC_RNF", {MsgType::Confirmation, MsgButtons::YesNo}},
                                            {"SEM_DADOS_GERADOS", {MsgType::Information, MsgButtons::Ok}},
                                            {"RNF_SUCESSO", {MsgType::Information, MsgButtons::Ok}}};

struct Outcome {
    const char* name;
    MsgResult continuar;              // answer to DESEJA_CONTINUAR
    bool criteriaValid;               // false: "Lista" chosen and nothing picked
    int inconsistencies;              // rows of getValidaGeracao
    std::optional<MsgResult> incRnf;  // answer to INC_RNF
    int duplicates;                   // rows of getVdVendaDup
    int generated;                    // rows of getRNFGerada
    QString failing;                  // the method whose call fails ("" none)
    QStringList calls;                // expected, in order
    QStringList dialogs;              // keys of the message dialogs, in order
    QString error;                    // a message key, or the failure's own text; "" none
    QString origem;                   // stOrigemRel afterwards (it holds "XX" before the run)
    std::vector<int> busy;            // kind of each show, minus the kind of each hide, in order
};

const QString kAll[] = {"getValidaGeracao", "getVdVendaDup", "setGeraRNFSAP", "getRNFGerada", "getResumoRNF"};
QStringList upTo(int count) {
    return QStringList(std::begin(kAll), std::begin(kAll) + count);
}

// clang-format off
const Outcome kOutcomes[] = {
    {"No to the first question: no check, no call", MsgResult::No, false, 0, {}, 0, 0, "", {},
     {"DESEJA_CONTINUAR"}, "", "XX", {}},
    {"criteria invalid", MsgResult::Yes, false, 0, {}, 0, 0, "", {}, {"DESEJA_CONTINUAR"}, "FIL_DEV", "XX", {}},
    {"inconsistencies, Yes to INC_RNF: the reports screen", MsgResult::Yes, true, 2, MsgResult::Yes, 0, 0, "",
     upTo(1), {"DESEJA_CONTINUAR", "INC_RNF"}, "", "", {1, -1}},
    {"inconsistencies, No to INC_RNF", MsgResult::Yes, true, 2, MsgResult::No, 0, 0, "", upTo(1),
     {"DESEJA_CONTINUAR", "INC_RNF"}, "", "", {1, -1}},
    {"duplicated sales", MsgResult::Yes, true, 0, {}, 1, 0, "", upTo(2), {"DESEJA_CONTINUAR"}, "VENDA_DUP", "",
     {1, -1}},
    {"nothing generated", MsgResult::Yes, true, 0, {}, 0, 0, "", upTo(5), {"DESEJA_CONTINUAR", "SEM_DADOS_GERADOS"},
     "", "", {1, 6, -6, -1}},
    {"RNF generated", MsgResult::Yes, true, 0, {}, 0, 3, "", upTo(5), {"DESEJA_CONTINUAR", "RNF_SUCESSO"}, "", "",
     {1, 6, -6, -1}},
    {"getValidaGeracao fails", MsgResult::Yes, true, 0, {}, 0, 0, "getValidaGeracao", upTo(1),
     {"DESEJA_CONTINUAR"}, "Falha em getValidaGeracao.", "", {1, -1}},
    {"getVdVendaDup fails", MsgResult::Yes, true, 0, {}, 0, 0, "getVdVendaDup", upTo(2), {"DESEJA_CONTINUAR"},
     "Falha em getVdVendaDup.", "", {1, -1}},
    {"setGeraRNFSAP fails", MsgResult::Yes, true, 0, {}, 0, 0, "setGeraRNFSAP", upTo(3), {"DESEJA_CONTINUAR"},
     "Falha em setGeraRNFSAP.", "", {1, -1}},
    {"getRNFGerada fails", MsgResult::Yes, true, 0, {}, 0, 0, "getRNFGerada", upTo(4), {"DESEJA_CONTINUAR"},
     "Falha em getRNFGerada.", "", {1, -1}},
    {"the reload fails", MsgResult::Yes, true, 0, {}, 0, 1, "getResumoRNF", upTo(5),
     {"DESEJA_CONTINUAR", "RNF_SUCESSO"}, "Falha em getResumoRNF.", "", {1, 6, -6, -1}},
};
// clang-format on

// Notes the origin marker at the moment a reports screen is shown, before it can be activated (which
// reads and clears the marker).
class MarkerAtShow : public QObject {
public:
    QString origem;
    int shows = 0;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && qobject_cast<TfrmRelatorioRNF*>(watched)) {
            origem = Cli_sdx35000::frmGeraRNF->stOrigemRel;
            ++shows;
        }
        return false;
    }
};

const Outcome& outcome(const char* name) {
    for (const Outcome& c : kOutcomes)
        if (QLatin1String(c.name) == QLatin1String(name))
            return c;
    throw std::logic_error(name);
}

class WorkflowTest : public ScreenTest {
protected:
    void SetUp() override {
        ScreenTest::SetUp();
        qApp->installEventFilter(&markerAtShow);
        host.setMainForm(&mainForm);
        setPeriod(QDate(2026, 12, 1), QDate(2026, 12, 7));
    }

    // Scripts the service for an outcome: the rows each call returns, the selection it hands back, the
    // failing call.
    void script(const Outcome& c) {
        std::vector<QString> problems(c.inconsistencies, QStringLiteral("Filial 0001: cupom sem itens"));
        std::vector<Row> validation;
        for (const auto& problem : problems)
            validation.push_back({{"DSVALIDACAO", problem}});
        service.reply("getValidaGeracao", packetJson(packets::kValidation, validation),
                      {kSelectionBack.at("getValidaGeracao")});
        service.reply("getVdVendaDup",
                      columnPacket(packets::kDuplicatedSales, "NRCUPOM", std::vector<QString>(c.duplicates, "000002")),
                      {kSelectionBack.at("getVdVendaDup")});
        service.reply("setGeraRNFSAP", "null", {kSelectionBack.at("setGeraRNFSAP")});
        service.reply("getRNFGerada",
                      columnPacket(packets::kGenerated, "NUM_SEQ_HEADER", std::vector<QString>(c.generated, "0001-1")),
                      {kSelectionBack.at("getRNFGerada")});
        service.reply("getResumoRNF", sampleResumo().json());
        if (!c.failing.isEmpty())
            service.fail(c.failing, "Falha em " + c.failing + ".");
    }

    // The run's calls, as "method params".
    QStringList runCalls() const {
        QStringList calls;
        for (const auto& call : service.calls())
            if (kRunMethods.contains(call.method))
                calls << call.method + " " + QString::fromStdString(call.params);
        return calls;
    }

    void clickGerar() { QTest::mouseClick(screen->btnGeraRNF, Qt::LeftButton); }

    std::vector<int> busySequence() const {
        std::vector<int> sequence;
        for (const auto& event : host.busyEvents)
            sequence.push_back(event.show ? event.kind : -event.kind);
        return sequence;
    }

    // What a run of the reports screen saw.
    struct Opening {
        bool reportsScreen = false;  // a TfrmRelatorioRNF, the unit's current instance, never seen before
        int busyDepth = -1;
        QString origem;  // the marker when the reports screen was shown
    };
    // Runs `open`, which is to open the reports screen, noting what the screen saw; it is closed again.
    Opening openReports(const std::function<void()>& open) {
        Opening opening;
        const bool ran = rnftest::runReportsScreen(host, open, [&](TfrmRelatorioRNF& reports) {
            opening.reportsScreen =
                Cli_sdx35020::frmRelatorioRNF == &reports && !reports.property("rnftest.seen").toBool();
            reports.setProperty("rnftest.seen", true);
            opening.busyDepth = host.busyDepth();
            opening.origem = markerAtShow.origem;
        });
        opening.reportsScreen = opening.reportsScreen && ran;
        return opening;
    }

    QWidget mainForm;
    MarkerAtShow markerAtShow;
};

TEST_F(WorkflowTest, EachOutcomeMakesItsCallsShowsItsMessagesAndBalancesTheBusyAnimation) {
    for (const Outcome& c : kOutcomes) {
        SCOPED_TRACE(c.name);
        screen->rbtFilialL->setChecked(true);  // "Lista" with no branch picked: the criteria check fails
        if (c.criteriaValid)
            screen->rbtFilialT->setChecked(true);
        script(c);
        service.clearCalls();
        host.messages.clear();
        host.errors.clear();
        host.busyEvents.clear();
        host.lastBusyForm = nullptr;
        screen->stOrigemRel = "XX";
        host.answer(c.continuar);
        if (c.incRnf)
            host.answer(*c.incRnf);
        const bool opensReports = c.incRnf == MsgResult::Yes;
        const int modalsBefore = host.modalRuns;
        Opening opening;
        if (opensReports)
            opening = openReports([&] { clickGerar(); });
        else
            clickGerar();

        EXPECT_EQ(host.modalRuns - modalsBefore, opensReports ? 1 : 0);
        if (opensReports) {
            EXPECT_TRUE(opening.reportsScreen);
            EXPECT_EQ(opening.busyDepth, 1) << "the busy animation stays while the reports screen is open";
            EXPECT_EQ(opening.origem, "VD");
        }

        QStringList expectedCalls;
        for (const auto& method : c.calls)
            expectedCalls << method + " " + QString::fromStdString(kParams.at(method));
        EXPECT_EQ(runCalls(), expectedCalls);

        ASSERT_EQ(host.messages.size(), std::size_t(c.dialogs.size()));
        for (int at = 0; at < c.dialogs.size(); ++at) {
            const auto& shown = host.messages[at];
            EXPECT_EQ(shown.text, screen->msgPadrao->Msg(c.dialogs[at])) << c.dialogs[at].toStdString();
            EXPECT_EQ(shown.type, kDialogs.at(c.dialogs[at]).type) << c.dialogs[at].toStdString();
            EXPECT_EQ(shown.buttons, kDialogs.at(c.dialogs[at]).buttons) << c.dialogs[at].toStdString();
        }
        // A failure is reported once, by the host.
        const QString error = c.error.isEmpty() || c.error.contains(' ') ? c.error : screen->msgPadrao->Msg(c.error);
        EXPECT_EQ(host.errors, error.isEmpty() ? QStringList() : QStringList{error});

        EXPECT_EQ(busySequence(), c.busy);
        EXPECT_EQ(host.busyDepth(), 0);
        if (!c.busy.empty()) {
            EXPECT_EQ(host.lastBusyForm, &mainForm);
        }
        EXPECT_EQ(screen->stOrigemRel, c.origem);
    }
}

// The print button clears the marker before it opens the reports screen; each opening is a new screen.
TEST_F(WorkflowTest, ThePrintButtonOpensANewReportsScreenWithoutTheMarker) {
    script(outcome("inconsistencies, No to INC_RNF"));
    host.answer(MsgResult::Yes);
    host.answer(MsgResult::Yes);
    const auto print = [&] { QTest::mouseClick(screen->sbtImprimir, Qt::LeftButton); };
    const Opening fromRun = openReports([&] { clickGerar(); });
    screen->stOrigemRel = "VD";  // as if the reports screen had never been activated
    const Opening fromPrint = openReports(print);
    const Opening again = openReports(print);

    EXPECT_EQ(host.modalRuns, 3);
    for (const Opening* opening : {&fromRun, &fromPrint, &again})
        EXPECT_TRUE(opening->reportsScreen);
    EXPECT_EQ(fromRun.origem, "VD");
    EXPECT_EQ(fromPrint.origem, "");
    EXPECT_EQ(again.origem, "");
    EXPECT_EQ(service.callCount("getVdVendaDup"), 0);
    EXPECT_EQ(service.callCount("getResumoRNF"), 0);
    EXPECT_TRUE(host.errors.isEmpty()) << host.errors.join("; ").toStdString();
}

// The selection each call hands back replaces stFilialSel; the reload shows the new summaries.
TEST_F(WorkflowTest, AGenerationReloadsTheSummariesWithTheSelectionTheServiceLeft) {
    script(outcome("RNF generated"));
    host.answer(MsgResult::Yes);
    clickGerar();
    EXPECT_EQ(screen->stFilialSel, "0003");
    EXPECT_EQ(frontTab(), "tshFolhaDados");
    EXPECT_EQ(screen->cdsFilialRNF->recordCount(), 3);
    EXPECT_EQ(screen->cdsValidacao->recordCount(), 3);
    EXPECT_EQ(tabStates(), "1000");
}

// The generation order alone waits minutes for its answer (a long period is generated without a byte on the
// wire), whether it succeeds or fails; every other call keeps the ordinary timeout.
TEST_F(WorkflowTest, OnlyTheGenerationOrderWaitsLongForItsAnswer) {
    for (bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "refused" : "generated");
        script(outcome("RNF generated"));
        std::map<QString, int> timeouts;
        for (const QString& method : kRunMethods)
            service.handle(method, [&, method](const QString&, std::string_view) {
                timeouts[method] = screen->netGeraRNF->TimeoutMs;
                if (method == "setGeraRNFSAP" && fails)
                    return erp::testing::ScriptedService::error("Geração recusada.");
                if (method == "getResumoRNF")
                    return erp::testing::ScriptedService::ok(sampleResumo().json());
                return erp::testing::ScriptedService::ok(packetJson(packets::kValidation, {}));
            });
        host.answer(MsgResult::Yes);
        clickGerar();
        EXPECT_GE(timeouts["setGeraRNFSAP"], 10 * 60 * 1000);
        for (const char* ordinary : {"getValidaGeracao", "getVdVendaDup"})
            EXPECT_EQ(timeouts[ordinary], 0) << ordinary;
        if (!fails) {
            EXPECT_EQ(timeouts["getRNFGerada"], 0);
            EXPECT_EQ(timeouts["getResumoRNF"], 0);
        }
        EXPECT_EQ(screen->netGeraRNF->TimeoutMs, 0);
    }
}

// The dates are read from the date edits at each call, not once at the start of the run.
TEST_F(WorkflowTest, EachCallTakesThePeriodTheDateEditsShowAtThatMoment) {
    script(outcome("nothing generated"));
    service.handle("getVdVendaDup", [this](const QString&, std::string_view) {
        setPeriod(QDate(2026, 11, 2), QDate(2026, 11, 9));
        return erp::testing::ScriptedService::ok(packetJson(packets::kDuplicatedSales, {}));
    });
    host.answer(MsgResult::Yes);
    clickGerar();
    ASSERT_EQ(service.callCount("setGeraRNFSAP"), 1);
    EXPECT_EQ(service.callsOf("getVdVendaDup")[0].params, R"(["0001,0002","2026-12-01","2026-12-07"])");
    EXPECT_EQ(service.callsOf("setGeraRNFSAP")[0].params, R"(["0001,0002","OP01","2026-11-02","2026-11-09"])");
}

}  // namespace
}  // namespace rnftest

namespace rnftest {
namespace {

// After "RNF_SUCESSO" the status line names what the generation made: the headers the reload brought that the lists
// did not hold, among those the server names as made, per branch, runs of numbers and days joined; nothing when the
// generation made nothing.
TEST_F(WorkflowTest, TheStatusLineNamesTheRnfTheGenerationMade) {
    const struct {
        const char* name;
        std::vector<QString> made;  // what getRNFGerada names
        QString status;
    } cases[] = {
        {"days", {"H2", "H6", "H7", "H8", "H10"},  // H2 was loaded before: never named, whatever the server says
         "RNF gerados: 0001 nº 6 a 7 (04/12/2026 a 05/12/2026), 10 (07/12/2026); 0002 nº 8 (04/12/2026) — 3 registros"},
        {"one day", {"H11", "H8", "H6"}, "RNF gerados em 04/12/2026: 0001 nº 6, 11; 0002 nº 8 — 3 registros"},
        {"nothing made", {}, "3 registros"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        script(outcome("RNF generated"));
        search(sampleResumo());
        Resumo after = sampleResumo();
        const auto header = [](const char* key, double number, double unit, QDate day) {
            return Row{{"NUM_SEQ_HEADER", key}, {"NUM_RNF", number}, {"COD_UNIDADE_NL", unit},
                       {"IDSTATUS", "P"},       {"DTA_RNF", day}};
        };
        after.headers.push_back(header("H8", 8.0, 102.0, QDate(2026, 12, 4)));
        after.headers.push_back(header("H6", 6.0, 101.0, QDate(2026, 12, 4)));
        after.headers.push_back(header("H7", 7.0, 101.0, QDate(2026, 12, 5)));
        after.headers.push_back(header("H9", 9.0, 101.0, QDate(2026, 12, 7)));  // not named by the server
        after.headers.push_back(header("H10", 10.0, 101.0, QDate(2026, 12, 7)));
        after.headers.push_back(header("H11", 11.0, 101.0, QDate(2026, 12, 4)));
        service.reply("getResumoRNF", after.json());
        service.reply("getRNFGerada", columnPacket(packets::kGenerated, "NUM_SEQ_HEADER", c.made), {"T"});
        host.answer(MsgResult::Yes);
        clickGerar();
        EXPECT_EQ(screen->lblStatus->text(), c.status);
        // A change of the criteria puts the period of the lists in its place.
        setPeriod(QDate(2026, 12, 2), QDate(2026, 12, 7));
        EXPECT_EQ(screen->lblStatus->text(), QStringLiteral("Resultado de 01/12/2026 a 07/12/2026 — 3 registros"));
        setPeriod(QDate(2026, 12, 1), QDate(2026, 12, 7));
    }
}

}  // namespace
}  // namespace rnftest
