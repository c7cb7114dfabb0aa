// The Pendências screen against a scripted host and service: the grid's cells in words, counts and lamp colours,
// the days the setting asks for, and Enter or a double click on a cell opening the generation screen on its branch
// and day (with the offer of the inconsistencies' report, or the duplicate message, on a blocked day); F8 on the
// generation screen opens this one.
#include "pendencias/cli_sdx35030.h"
#include "pendencias/pendingmodel.h"

#include "generation/lamps.h"
#include "host/framework/buttons.h"
#include "host/framework/clientsettings.h"
#include "host/framework/messages.h"
#include "tests/support/packets.h"
#include "tests/support/screendriver.h"

#include "host/testing/scriptedservice.h"

#include <QAccessible>
#include <QHeaderView>
#include <QLabel>
#include <QRadioButton>
#include <QTableView>

#include <gtest/gtest.h>

namespace {

using rnftest::packetJson;
using rnftest::Row;
namespace packets = rnftest::packets;

// Read once at start-up, so the rows the service answers with and the dates the tests expect are
// counted from the same day.
const QDate kToday = QDate::currentDate();

// The order here is the order of the grid's columns: 0001 is column 0, 0002 column 1, 0003 column
// 2. A branch without rows in daysPacket still gets its column.
std::string branchesPacket() {
    return packetJson(packets::kOperatorBranches, {{{"CDFILIAL", "0001"}, {"NMFILIAL", "Centro"}},
                                                   {{"CDFILIAL", "0002"}, {"NMFILIAL", "Norte"}},
                                                   {{"CDFILIAL", "0003"}, {"NMFILIAL", "Sul"}}});
}

// The grid's newest day is row 0, so daysAgo is also the row the day lands in: day("0002", 1, "D",
// 9, 9, 0, 1) is read back at row 1, column 1 as "1 cupom duplicado". The last two counts matter
// to the blocked kinds, "V" and "D".
Row day(const char* branch, int daysAgo, const char* kind, double sales, double withoutRnf, double inconsistent = 0,
        double duplicated = 0) {
    return {
        {"CDFILIAL", branch},     {"DTDIA", kToday.addDays(-daysAgo)}, {"IDSITUACAO", kind},        {"QTVENDAS", sales},
        {"QTSEMRNF", withoutRnf}, {"QTINCONSISTENTES", inconsistent},  {"QTDUPLICADAS", duplicated}};
}

// 0001: today to generate, yesterday blocked by inconsistencies, then pending, imported and processed RNF;
// 0002: yesterday a duplicated coupon; 0003 never sold; a row outside the period is left out.
std::string daysPacket() {
    // The scripted answer doesn't depend on the dates asked for, so the screen itself has to drop
    // the row of 90 days ago. If it were kept, the status line would count two processed days
    // instead of one.
    return packetJson(
        packets::kPendingDays,
        {day("0001", 0, "G", 8, 3), day("0001", 1, "V", 8, 8, 2), day("0001", 2, "P", 9, 1), day("0001", 3, "I", 1, 0),
         day("0001", 4, "R", 8, 0), day("0002", 1, "D", 9, 9, 0, 1), day("0002", 90, "R", 8, 0)});
}

// The generation screen's origin marker when a reports screen is shown (its activation reads and clears it).
class OriginAtShow : public QObject {
public:
    QString origem;
    // Installed on the application, so it sees the Show event before the reports screen does,
    // while the marker is still set. Returning false lets every event go on to its receiver. The
    // generation screen must exist by then, as its pointer is read unchecked.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && qobject_cast<TfrmRelatorioRNF*>(watched))
            origem = Cli_sdx35000::frmGeraRNF->stOrigemRel;
        return false;
    }
};

class PendenciasTest : public ::testing::Test {
protected:
    // The Brazilian locale decides the weekday names and formats in the headers, and the expected
    // texts are built with the same default. "T" is the first parameter the screen sends for all
    // branches; a search of picked branches sends their codes instead and needs a reply of its
    // own.
    void SetUp() override {
        QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil));
        service.reply("getStatusJob", rnftest::jobStatusPacket({"SUCCEEDED"}));
        service.reply("getFilial", branchesPacket());
        service.reply("getPendenciaRNF", daysPacket(), {"T"});
        service.install();
    }
    // The null check comes after the deferred deletes have run, since a closed screen may go only
    // then. The settings are put back because a test may have installed a function that refers to
    // its own local variable, which no longer exists for the next test.
    void TearDown() override {
        if (Cli_sdx35030::frmPendenciaRNF)
            Cli_sdx35030::frmPendenciaRNF->close();
        rnftest::closeGenerationScreen();
        rnftest::flushDeferredDeletes();
        erp::framework::setClientSettings({});
        EXPECT_EQ(Cli_sdx35030::frmPendenciaRNF, nullptr);
    }
    // A function that returns a value can't use ASSERT, so a failure is only recorded here and
    // each caller checks the pointer before going on. Waiting for the active window lets the keys
    // and focus changes that follow reach the screen.
    TfrmPendenciaRNF* open() {
        Cli_sdx35030::criaPendenciaRNF();
        TfrmPendenciaRNF* screen = Cli_sdx35030::frmPendenciaRNF;
        EXPECT_TRUE(screen && QTest::qWaitForWindowActive(screen->window()));
        return screen;
    }
    QString text(TfrmPendenciaRNF& screen, int row, int column, int role = Qt::DisplayRole) {
        return screen.modPendencias->index(row, column).data(role).toString();
    }
    // The colour at the centre of the cell's lamp, as painted.
    QColor lampPixel(TfrmPendenciaRNF& screen, int row, int column) {
        // The cell is scrolled into view first, because visualRect gives viewport coordinates and
        // only what lies in the viewport can be grabbed. The image starts at the cell's own
        // corner, so the sample is 10 pixels from its left edge, at half its height.
        QTableView* grid = screen.grdPendencias;
        grid->scrollTo(screen.modPendencias->index(row, column));
        const QRect cell = grid->visualRect(screen.modPendencias->index(row, column));
        const QImage image = grid->viewport()->grab(cell).toImage();
        return image.pixelColor(4 + 6, image.height() / 2);
    }

    erp::testing::ScriptedHost host;
    erp::testing::ScriptedService service;
};

TEST_F(PendenciasTest, EachBranchAndDayInWordsCountsAndLampColours) {
    TfrmPendenciaRNF* screen = open();
    ASSERT_NE(screen, nullptr);
    const auto calls = service.callsOf("getPendenciaRNF");
    ASSERT_EQ(calls.size(), 1u);
    // Both ends of the period count: today and the 59 days before it make the 60 rows expected
    // below.
    const std::string first = kToday.addDays(-59).toString(Qt::ISODate).toStdString();
    EXPECT_EQ(calls[0].params,
              "[\"T\",\"OP01\",\"" + first + "\",\"" + kToday.toString(Qt::ISODate).toStdString() + "\"]");
    ASSERT_EQ(screen->modPendencias->rowCount(), 60);
    ASSERT_EQ(screen->modPendencias->columnCount(), 3);
    EXPECT_EQ(screen->modPendencias->headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), "0002\nNorte");
    EXPECT_EQ(screen->modPendencias->headerData(0, Qt::Vertical, Qt::DisplayRole).toString(),
              QLocale().toString(kToday, "dd/MM/yyyy ddd"));
    // The counts trace back to daysPacket: today's "G" row has 8 sales, 3 without RNF, hence "3 de
    // 8 vendas", while the "V" row shows its 2 inconsistent ones, not its 8 without RNF. Counts of
    // one check the singular forms. Row 59 is the oldest day, where the row of 90 days ago must
    // not turn up.
    const struct {
        int row, column;
        const char* words;
        const char* spoken;
    } cells[] = {
        {0, 0, "A gerar\n3 de 8 vendas", "A gerar: 3 de 8 vendas sem RNF"},
        {1, 0, "Inconsistências\n2 de 8 vendas",
         "Bloqueado por inconsistências: 2 de 8 vendas sem RNF com inconsistência"},
        {2, 0, "RNF pendente\n9 vendas, 1 sem RNF", "RNF pendente, 9 vendas, 1 depois da RNF, sem RNF"},
        {3, 0, "RNF importada\n1 venda", "RNF importada, 1 venda"},
        {4, 0, "RNF processada\n8 vendas", "RNF processada, 8 vendas"},
        {1, 1, "Vendas duplicadas\n1 cupom duplicado",
         "Bloqueado por vendas duplicadas: 1 cupom duplicado em 9 vendas sem RNF"},
        {0, 2, "Sem vendas", "Sem vendas"},
        {59, 1, "Sem vendas", "Sem vendas"},
    };
    for (const auto& c : cells) {
        SCOPED_TRACE(c.words);
        EXPECT_EQ(text(*screen, c.row, c.column), QString::fromUtf8(c.words));
        const QString spoken = text(*screen, c.row, c.column, Qt::AccessibleTextRole);
        const QString branch = c.column == 0 ? "0001 Centro" : c.column == 1 ? "0002 Norte" : "0003 Sul";
        EXPECT_EQ(spoken, QStringLiteral("Filial %1, %2: %3")
                              .arg(branch, QLocale().toString(kToday.addDays(-c.row), "dd/MM/yyyy ddd"),
                                   QString::fromUtf8(c.spoken)));
    }
    // What a screen reader reads from the grid's cell is those words.
    QAccessibleInterface* grid = QAccessible::queryAccessibleInterface(screen->grdPendencias);
    ASSERT_NE(grid, nullptr);
    ASSERT_NE(grid->tableInterface(), nullptr);
    // Row and column are counted without the headers, so this is the same cell as index(1, 1) of
    // the model: yesterday at 0002.
    QAccessibleInterface* cell = grid->tableInterface()->cellAt(1, 1);
    ASSERT_NE(cell, nullptr);
    EXPECT_TRUE(cell->text(QAccessible::Name).startsWith("Filial 0002 Norte"))
        << cell->text(QAccessible::Name).toStdString();

    using namespace Cli_sdx35000::Internal;
    EXPECT_EQ(lampPixel(*screen, 2, 0), kLampRed);
    EXPECT_EQ(lampPixel(*screen, 1, 1), kLampRed);
    EXPECT_EQ(lampPixel(*screen, 3, 0), kLampYellow);
    EXPECT_EQ(lampPixel(*screen, 4, 0), kLampGreen);
    // White at the centre is what tells the hollow lamp from the filled ones.
    EXPECT_EQ(lampPixel(*screen, 0, 0), QColor(Qt::white)) << "a day to generate has a hollow lamp";
    EXPECT_NE(lampPixel(*screen, 0, 2), QColor(Qt::black));
    // Ctrl+F (Procurar) from the criteria: the grid takes the keyboard.
    host.setFocus(screen->rbtFilialT);
    // Checked before the shortcut is pressed; otherwise a grid that already had the focus would
    // pass the next check without Ctrl+F doing a thing.
    ASSERT_EQ(host.focusNames().back(), "rbtFilialT");
    QTest::keyClick(screen->rbtFilialT, Qt::Key_F, Qt::ControlModifier);
    EXPECT_EQ(host.focusNames().back(), "grdPendencias");
    // The two blocked days are the inconsistencies of 0001 and the duplicated coupon of 0002.
    // Cells without sales enter none of the counts.
    EXPECT_EQ(screen->lblStatus->text(),
              "A gerar: 1 — Bloqueados: 2 — RNF pendentes: 1, importadas: 1, processadas: 1");
    EXPECT_EQ(screen->lblPeriodo->text(),
              QStringLiteral("Últimos 60 dias: %1 a %2")
                  .arg(kToday.addDays(-59).toString("dd/MM/yyyy"), kToday.toString("dd/MM/yyyy")));
}

TEST_F(PendenciasTest, TheSettingNamesTheDaysAndAListScopeItsBranches) {
    QString setting = "7";
    // The setting is captured by reference, so assigning to it below changes what the screen reads
    // next without installing the function again. Other keys get an invalid QVariant, as if unset.
    erp::framework::setClientSettings(
        [&](const QString& key) { return key == "rnf/pendenciasDias" ? QVariant(setting) : QVariant(); });
    TfrmPendenciaRNF* screen = open();
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->modPendencias->rowCount(), 7);
    EXPECT_EQ(service.callsOf("getPendenciaRNF").back().params,
              "[\"T\",\"OP01\",\"" + kToday.addDays(-6).toString(Qt::ISODate).toStdString() + "\",\"" +
                  kToday.toString(Qt::ISODate).toStdString() + "\"]");
    // Zero, too large a number, a word and an empty text each fall back to 60 days. The first
    // round also shows that the setting is read again at each check, as the grid goes from 7 rows
    // to 60.
    for (const QString bad : {"0", "367", "sessenta", ""}) {
        setting = bad;
        screen->sbtVerificar->click();
        EXPECT_EQ(screen->modPendencias->rowCount(), 60) << bad.toStdString();
    }
    // Lista: the branches picked in the list search, and only those, are the columns.
    service.reply("getPendenciaRNF", daysPacket(), {"0002,0003"});
    screen->rbtFilialL->click();
    EXPECT_EQ(screen->stFilialSel, "");
    host.pickInListSearch({"0002", "0003"});
    screen->btpFilial->click();
    EXPECT_EQ(host.focusNames().back(), "rbtFilialL") << "back on Lista after the list search";
    // Twelve characters are the opening bracket and the quoted list: 1 + 1 + 9 + 1.
    EXPECT_EQ(service.callsOf("getPendenciaRNF").back().params.substr(0, 12), "[\"0002,0003\"");
    // The answer still holds rows of 0001, but they add no column. With 0001 gone, 0002 moves from
    // column 1 to column 0, so its duplicated coupon is now read at index (1, 0).
    ASSERT_EQ(screen->modPendencias->columnCount(), 2);
    EXPECT_EQ(screen->modPendencias->branchAt(0).code, "0002");
    EXPECT_EQ(text(*screen, 1, 0), "Vendas duplicadas\n1 cupom duplicado");
    // Todas again: every branch.
    service.reply("getPendenciaRNF", daysPacket(), {"T"});
    screen->rbtFilialT->click();
    EXPECT_EQ(screen->modPendencias->columnCount(), 3);
}

TEST_F(PendenciasTest, AnAnswerOfAnUnknownKindIsShownAndLeavesTheGridAsItWas) {
    TfrmPendenciaRNF* screen = open();
    ASSERT_NE(screen, nullptr);
    service.reply("getPendenciaRNF", packetJson(packets::kPendingDays, {day("0001", 0, "X", 1, 1)}), {"T"});
    screen->sbtVerificar->click();
    ASSERT_EQ(host.errors.size(), 1);
    EXPECT_TRUE(host.errors[0].contains("situação de dia desconhecida: X")) << host.errors[0].toStdString();
    // The rejected answer had a row for this very cell, so the old words show that nothing of it
    // was applied. The busy state must also end when the answer fails.
    EXPECT_EQ(text(*screen, 0, 0), "A gerar\n3 de 8 vendas");
    EXPECT_EQ(host.busyDepth(), 0);
}

TEST_F(PendenciasTest, EnterOrADoubleClickOpensTheGenerationScreenOnTheBranchAndDay) {
    TfrmPendenciaRNF* screen = open();
    ASSERT_NE(screen, nullptr);
    // Nothing found: the five packets, empty.
    std::string none = "[";
    for (const rnftest::Layout layout :
         {rnftest::Layout(packets::kBranches), rnftest::Layout(packets::kHeaders), rnftest::Layout(packets::kNotes),
          rnftest::Layout(packets::kItems), rnftest::Layout(packets::kTaxes)})
        none += (none.size() > 1 ? "," : "") + packetJson(layout, {});
    // The loop adds a comma once the text is longer than its opening bracket, so the five empty
    // packets form one JSON array, closed here.
    service.reply("getResumoRNF", none + "]");
    // Looks at the last search only: the one day is sent as both start and end of the period, and
    // the three remaining criteria are empty. A failed ASSERT leaves just this lambda, and the
    // test goes on after the call.
    const auto expectSearched = [&](const char* branch, int daysAgo) {
        ASSERT_TRUE(Cli_sdx35000::boCriado) << host.errors.join("; ").toStdString();
        EXPECT_TRUE(host.errors.isEmpty()) << host.errors.join("; ").toStdString();
        TfrmGeraRNF& geracao = *Cli_sdx35000::frmGeraRNF;
        const std::string dayText = kToday.addDays(-daysAgo).toString(Qt::ISODate).toStdString();
        ASSERT_FALSE(service.callsOf("getResumoRNF").empty());
        EXPECT_EQ(service.callsOf("getResumoRNF").back().params,
                  "[\"" + std::string(branch) + "\",\"OP01\",\"" + dayText + "\",\"" + dayText + "\",\"\",\"\",\"\"]");
        EXPECT_TRUE(geracao.rbtFilialL->isChecked());
        EXPECT_EQ(host.screensShown.back(), &geracao) << "the generation screen is brought to the front";
    };
    // Enter on today's cell of 0001 (to generate): the search, nothing more.
    QTableView* grid = screen->grdPendencias;
    grid->setFocus();
    // Enter acts on the current cell, so it is set before the key is sent.
    grid->setCurrentIndex(screen->modPendencias->index(0, 0));
    QTest::keyClick(grid, Qt::Key_Return);
    expectSearched("0001", 0);
    EXPECT_TRUE(host.messages.empty());

    // A double click on yesterday's 0002 (duplicated sales): the generation's own message on them.
    service.clearCalls();
    // The generation screen is in front after the first search, so this one has to be shown and
    // active again before it takes the mouse.
    screen->Show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(screen->window()));
    const QRect dup = grid->visualRect(screen->modPendencias->index(1, 1));
    // As the window system gives a double click to a widget: a click, then the second press as a double click.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, dup.center());
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, dup.center());
    expectSearched("0002", 1);
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0].text, Cli_sdx35000::frmGeraRNF->msgPadrao->Msg("VENDA_DUP"));

    // Enter on a day with inconsistencies: the question of the generation; No opens nothing, Yes the reports
    // screen on its first report with that branch and day.
    host.messages.clear();
    grid->setCurrentIndex(screen->modPendencias->index(1, 0));
    host.answer(erp::framework::MsgResult::No);
    // Key_Enter is the keypad's key and Key_Return the main one; the test uses both, as both must
    // open the day.
    QTest::keyClick(grid, Qt::Key_Enter);
    expectSearched("0001", 1);
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0].text, Cli_sdx35000::frmGeraRNF->msgPadrao->Msg("INC_RNF"));
    host.answer(erp::framework::MsgResult::Yes);
    service.reply("getValidaGeracao", packetJson(packets::kValidation, {{{"DSVALIDACAO", "Filial 0001: sem NCM"}}}),
                  {"0001"});
    OriginAtShow origin;
    qApp->installEventFilter(&origin);
    QString reportBranches;
    // The key is pressed inside the call because the reports screen comes up while it is being
    // handled. The branch is copied while that screen is open, for the check after it has closed.
    const bool ran = rnftest::runReportsScreen(
        host, [&] { QTest::keyClick(grid, Qt::Key_Return); },
        [&](TfrmRelatorioRNF&) { reportBranches = Cli_sdx35020::stFilial; });
    qApp->removeEventFilter(&origin);
    EXPECT_TRUE(ran);
    EXPECT_EQ(origin.origem, "VD") << "opened on the validation's inconsistencies, its first report";
    EXPECT_EQ(reportBranches, "0001");
    EXPECT_EQ(host.busyDepth(), 0);
}

TEST_F(PendenciasTest, F8OnTheGenerationScreenOpensThisOneOnce) {
    TfrmGeraRNF* geracao = rnftest::openGenerationScreen();
    ASSERT_NE(geracao, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowActive(geracao->window()));
    QTest::keyClick(geracao->rbtFilialT, Qt::Key_F8);
    TfrmPendenciaRNF* screen = Cli_sdx35030::frmPendenciaRNF;
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(host.screensShown.back(), screen);
    // Opening the screen reads the grid once; F8 does not add a second search.
    EXPECT_EQ(service.callsOf("getPendenciaRNF").size(), 1u);
    geracao->Show();
    QTest::keyClick(geracao->rbtFilialT, Qt::Key_F8);
    // The generation screen was put in front again, so the second F8 has to find the existing
    // instance and raise it.
    EXPECT_EQ(Cli_sdx35030::frmPendenciaRNF, screen) << "the same screen, brought to the front";
    EXPECT_EQ(host.screensShown.back(), screen);
    EXPECT_TRUE(geracao->helpText().contains("F8 Pendências"));
}

}  // namespace
