// The totals of each level, the find and what a generation made, in the generation screen against the real
// rnf-server and its demo, driven from the keyboard; the expected figures are read from the demo's database.

#include "generation/cli_sdx35000.h"
#include "host/data/dataset.h"
#include "host/data/format.h"
#include "host/framework/dateedit.h"
#include "host/framework/findbar.h"
#include "host/framework/messages.h"
#include "tests/e2e/screenfixture.h"

#include <QLabel>
#include <QLineEdit>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>

namespace {

using erp::framework::MsgResult;

constexpr int kDeadlineMs = 60000;

// Holds the open screen and a second, read-only connection to the same database file, so that the
// expected figures do not pass through the screen or the server.
class MonitorEndToEnd : public erp::e2e::GenerationEndToEnd {
protected:
    void SetUp() override {
        erp::e2e::GenerationEndToEnd::SetUp();
        // A skip or a fatal failure in the base `SetUp` returns only from that function, so it has
        // to be asked for here before `demo` is used.
        if (IsSkipped() || HasFatalFailure())
            return;
        // A named connection leaves the application's default one alone. The connect options count
        // only when they are set before `open()`.
        db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("demo"));
        db.setDatabaseName(demo->dbPath());
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        ASSERT_TRUE(db.open());
        TfrmGeraRNF* opened = rnftest::openGenerationScreen();
        ASSERT_NE(opened, nullptr) << host.errors.join("; ").toStdString();
        screen = opened;
        screen->resize(900, 640);
        ASSERT_TRUE(QTest::qWaitForWindowActive(screen->window(), kDeadlineMs));
    }
    void TearDown() override {
        // The member must let go of the connection before its name is removed, or Qt warns that it
        // is still in use. The base class comes last, after the database file is closed. This also
        // runs when `SetUp` skipped or failed.
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("demo"));
        erp::e2e::GenerationEndToEnd::TearDown();
    }
    // One row of a query on the demo's database.
    std::vector<QVariant> row(const QString& sql, const QVariantList& values = {}) {
        // Binds the values in order to the question marks and reads the first row only. A failed
        // query and one without rows both give an empty vector, so callers check the size before
        // they index it.
        QSqlQuery query(db);
        query.prepare(sql);
        for (const QVariant& value : values)
            query.addBindValue(value);
        std::vector<QVariant> found;
        if (query.exec() && query.next())
            for (int column = 0; column < query.record().count(); ++column)
                found.push_back(query.value(column));
        return found;
    }
    static QString day(int daysAgo) { return QDate::currentDate().addDays(-daysAgo).toString(Qt::ISODate); }
    // Brazilian format whatever the machine's locale: 1234.5 becomes 1.234,50.
    static QString money(double value) { return QLocale(QLocale::Portuguese, QLocale::Brazil).toString(value, 'f', 2); }
    void press(int key, Qt::KeyboardModifiers modifiers = {}) {
        // Keys go to the widget that has the focus, as they would from a keyboard, and to the
        // screen itself when none has it.
        QWidget* focus = QApplication::focusWidget();
        QTest::keyClick(focus ? focus : screen, Qt::Key(key), modifiers);
    }
    // The period typed as the operator types it, then F5.
    void searchDay(int daysAgo) {
        // Both ends of the period are the same day. The focus is then put in the second date, so
        // F5 is pressed from within the criteria.
        const auto date = erp::data::toDateValue(QDate::currentDate().addDays(-daysAgo));
        screen->depRNFde->SetDate(date);
        screen->depRNFate->SetDate(date);
        screen->depRNFate->setFocus();
        press(Qt::Key_F5);
        ASSERT_TRUE(screen->cdsFilialRNF->active() && !screen->cdsFilialRNF->isEmpty())
            << host.errors.join("; ").toStdString();
    }
    QString status() const { return screen->lblStatus->text(); }

    QSqlDatabase db;
    TfrmGeraRNF* screen = nullptr;
};

// Ctrl+Tab down the levels of branch 0001's header six days ago: the notes and the items of its first note, counted
// and summed as the database has them.
TEST_F(MonitorEndToEnd, TheStatusLineSumsEachLevelAsTheDatabaseHoldsIt) {
    searchDay(6);
    ASSERT_EQ(screen->cdsFilialRNFCDFILIAL->asString(), "0001");
    press(Qt::Key_Tab, Qt::ControlModifier);  // Cabeçalhos
    ASSERT_EQ(screen->pgcPadrao->activePage(), screen->tshFormulario);
    // The key is read from the screen and handed to the queries below, so both sides sum the same
    // header.
    const QString header = screen->cdsCabecalhoRNFNUM_SEQ_HEADER->asString();
    press(Qt::Key_Tab, Qt::ControlModifier);  // Notas
    ASSERT_EQ(screen->pgcPadrao->activePage(), screen->tshNotas);
    const auto notes = row(QStringLiteral("SELECT COUNT(*), SUM(VLR_TOTAL) FROM RNFNOTA WHERE NUM_SEQ_HEADER = ?"),
                           {header});
    // An aggregate without GROUP BY gives one row even when nothing matches, so this size shows
    // that the query ran, not that there are notes.
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(status(), QStringLiteral("%1 registros — Valor: %2")
                            .arg(QLocale().toString(notes[0].toLongLong()), money(notes[1].toDouble())));
    // Taken while the Notas tab is showing, because the items on the next tab are those of this
    // note.
    const double note = screen->cdsNotasRNFNUM_SEQ_CORPO->asFloat();
    press(Qt::Key_Tab, Qt::ControlModifier);  // Itens
    ASSERT_EQ(screen->pgcPadrao->activePage(), screen->tshItens);
    const auto items = row(QStringLiteral("SELECT COUNT(*), SUM(VLR_ITEM), SUM(VLR_DESCONTO), SUM(VLR_FRETE) FROM RNFITEM"
                                          " WHERE NUM_SEQ_HEADER = ? AND NUM_SEQ_CORPO = ?"),
                           {header, note});
    ASSERT_EQ(items.size(), 4u);
    const qlonglong count = items[0].toLongLong();
    // The count decides the wording: 1 gives "1 registro", 3 gives "3 registros".
    EXPECT_EQ(status(), QStringLiteral("%1 — Valor: %2; Desconto: %3; Frete: %4")
                            .arg(count == 1 ? QStringLiteral("1 registro") : QStringLiteral("%1 registros").arg(count),
                                 money(items[1].toDouble()), money(items[2].toDouble()), money(items[3].toDouble())));
    EXPECT_TRUE(screen->grab().save(erp::e2e::artifactsDir() + "/sdx35000-totais-itens.png"));
}

// Ctrl+L, a CPF typed with its punctuation, Enter: the note of another branch is drilled down to; an item code finds
// every item that has it, F3 going from one to the next.
TEST_F(MonitorEndToEnd, TheFindDrillsDownToANoteByItsCpfAndWalksTheItemsOfACode) {
    searchDay(6);
    // A CPF has 11 digits and a CNPJ 14, so the length picks out a person's note. Branch 0003 is
    // chosen so that the find has to move to another branch, not just to another tab.
    const auto note = row(QStringLiteral("SELECT N.NUM_CNPJ_CPF, N.NUM_NOTA, H.CDFILIAL FROM RNFNOTA N JOIN RNFCABECALHO H"
                                         " ON H.NUM_SEQ_HEADER = N.NUM_SEQ_HEADER WHERE H.DTA_RNF = ? AND"
                                         " H.CDFILIAL = '0003' AND LENGTH(N.NUM_CNPJ_CPF) = 11 ORDER BY N.NUM_NOTA DESC"),
                          {day(6)});
    ASSERT_EQ(note.size(), 3u) << "the demo has a CPF on a note of branch 0003";
    const QString cpf = note[0].toString();
    screen->dbgPadrao->setFocus();
    press(Qt::Key_L, Qt::ControlModifier);
    // Shows that the shortcut moved the focus from the grid to the find field; the keys below are
    // sent to whatever has the focus.
    ASSERT_EQ(QApplication::focusWidget(), screen->barLocalizar->edtLocalizar);
    // Puts the punctuation into the stored digits: 12345678909 is typed as 123.456.789-09. The
    // find has to see past it, since the column holds the eleven characters alone.
    QTest::keyClicks(QApplication::focusWidget(), cpf.left(3) + "." + cpf.mid(3, 3) + "." + cpf.mid(6, 3) + "-" +
                                                      cpf.mid(9));
    press(Qt::Key_Return);
    EXPECT_EQ(screen->pgcPadrao->activePage(), screen->tshNotas) << screen->barLocalizar->lblResultado->text().toStdString();
    EXPECT_EQ(screen->cdsFilialRNFCDFILIAL->asString(), "0003");
    EXPECT_EQ(screen->cdsNotasRNFNUM_CNPJ_CPF->asString(), cpf);

    // GLOB is case-sensitive, so the code has at least one capital letter and cannot be taken for
    // a CPF of digits alone. It must occur more than once, or F3 would have no second item to go
    // to. The count covers all branches of the day, as the find does.
    const auto code = row(QStringLiteral("SELECT I.COD_ITEM, COUNT(*) FROM RNFITEM I JOIN RNFCABECALHO H"
                                         " ON H.NUM_SEQ_HEADER = I.NUM_SEQ_HEADER WHERE H.DTA_RNF = ? AND"
                                         " I.COD_ITEM GLOB '*[A-Z]*' GROUP BY I.COD_ITEM HAVING COUNT(*) > 1 LIMIT 1"),
                          {day(6)});
    ASSERT_EQ(code.size(), 2u) << "the demo sells a lettered item code more than once a day";
    // Selects the CPF still in the field so that the code typed next replaces it.
    press(Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(QApplication::focusWidget(), code[0].toString());
    press(Qt::Key_Return);
    // The label reads like "1 de 3: ...", and the part before this separator is the position. With
    // a wrong total the separator is not found, `section` returns the whole text, and the
    // comparison with "1" fails.
    const QString of = QStringLiteral(" de %1: ").arg(QLocale().toString(code[1].toLongLong()));
    EXPECT_EQ(screen->barLocalizar->lblResultado->text().section(of, 0, 0), "1");
    EXPECT_EQ(screen->pgcPadrao->activePage(), screen->tshItens);
    EXPECT_EQ(screen->cdsItensRNFCOD_ITEM->asString(), code[0].toString());
    // Note number and item sequence together tell one hit from the next, since the item code is
    // the same for both and a sequence number can recur in another note.
    const QString first = screen->cdsNotasRNFNUM_NOTA->asString() + "/" + screen->cdsItensRNFNUM_SEQ_ITEM->asString();
    press(Qt::Key_F3);
    EXPECT_TRUE(screen->barLocalizar->lblResultado->text().startsWith("2" + of));
    EXPECT_EQ(screen->cdsItensRNFCOD_ITEM->asString(), code[0].toString());
    EXPECT_NE(screen->cdsNotasRNFNUM_NOTA->asString() + "/" + screen->cdsItensRNFNUM_SEQ_ITEM->asString(), first);
    EXPECT_TRUE(screen->grab().save(erp::e2e::artifactsDir() + "/sdx35000-localizar.png"));
    press(Qt::Key_Escape);
    EXPECT_FALSE(screen->barLocalizar->isVisible());
    EXPECT_TRUE(host.errors.isEmpty()) << host.errors.join("; ").toStdString();
}

// The demo's clean pending day, generated with Ctrl+G: the status line names each branch's new RNF and its day, as the
// database numbered them.
TEST_F(MonitorEndToEnd, AfterAGenerationTheStatusLineNamesTheRnfItMade) {
    const auto date = erp::data::toDateValue(QDate::currentDate().addDays(-5));
    screen->depRNFde->SetDate(date);
    screen->depRNFate->SetDate(date);
    // The answer has to be waiting before the key is pressed, because the question comes up while
    // Ctrl+G is being handled.
    host.answer(MsgResult::Yes);
    press(Qt::Key_G, Qt::ControlModifier);
    // Two messages are expected, and the last must be the one of success.
    ASSERT_EQ(host.messages.size(), 2u) << host.errors.join("; ").toStdString();
    EXPECT_EQ(host.messages.back().text, screen->msgPadrao->Msg("RNF_SUCESSO"));
    // `row` returns a single row and this needs one for each branch, so it has a query of its own.
    // Being local, it is gone before `TearDown` removes the connection. The order by branch is the
    // order in which the status line names them.
    QSqlQuery made(db);
    made.prepare(QStringLiteral("SELECT CDFILIAL, NUM_RNF FROM RNFCABECALHO WHERE DTA_RNF = ? ORDER BY CDFILIAL"));
    made.addBindValue(day(5));
    ASSERT_TRUE(made.exec());
    QStringList branches;
    const QString shown = QDate::currentDate().addDays(-5).toString(QStringLiteral("dd/MM/yyyy"));
    // Each branch adds a piece such as "0001 nº 57", and the pieces are joined with semicolons
    // below.
    while (made.next())
        branches << QStringLiteral("%1 nº %2").arg(made.value(0).toString(), made.value(1).toString());
    // Fixes the number that the expected text below spells out as "4 registros".
    ASSERT_EQ(branches.size(), 4);  // 0001 to 0004 sold that day
    EXPECT_EQ(status(), QStringLiteral("RNF gerados em %1: ").arg(shown) + branches.join("; ") +
                            QStringLiteral(" — 4 registros"));
    EXPECT_EQ(screen->lblStatus->toolTip(), status()) << "whole where the line is cut";
    EXPECT_TRUE(screen->grab().save(erp::e2e::artifactsDir() + "/sdx35000-gerados.png"));
}

}  // namespace
