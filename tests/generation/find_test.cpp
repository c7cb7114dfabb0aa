// Ctrl+L finds a note number, a CPF/CNPJ, an item code or an RNF number anywhere in the loaded search and drills
// down to it; Enter again (or F3) goes to the next match, around the end.

#include "tests/generation/screenfixture.h"

#include "host/framework/findbar.h"

#include <QToolButton>

#include <QAccessible>
#include <QLabel>
#include <QLineEdit>

namespace rnftest {
namespace {

// The sample with a CPF on note "77" of H'4 (branch 0002) and a code on two items.
Resumo findResumo() {
    Resumo resumo = sampleResumo();
    resumo.notes[3].push_back({"NUM_CNPJ_CPF", "01234567890"});
    resumo.items[1].push_back({"COD_ITEM", "000123"});      // H1/2/2
    resumo.items[0].push_back({"COD_ITEM_NL", "123"});      // H2/1/1
    return resumo;
}

class FindTest : public ScreenTest {
protected:
    void press(int key, Qt::KeyboardModifiers modifiers = {}) {
        QWidget* focus = QApplication::focusWidget();
        QTest::keyClick(focus ? focus : screen, Qt::Key(key), modifiers);
    }
    void find(const QString& text) {
        press(Qt::Key_L, Qt::ControlModifier);
        ASSERT_TRUE(screen->barLocalizar->isVisible());
        ASSERT_EQ(QApplication::focusWidget(), screen->barLocalizar->edtLocalizar);
        QTest::keyClicks(screen->barLocalizar->edtLocalizar, text);
        press(Qt::Key_Return);
    }
    // Where the screen stands: front tab, then branch, header, note, item as far as that tab goes.
    std::string where() const {
        std::string at = frontTab().toStdString() + " " + screen->cdsFilialRNFCDFILIAL->asString().toStdString() +
                         " " + screen->cdsCabecalhoRNFNUM_SEQ_HEADER->asString().toStdString();
        if (frontTab() == "tshNotas" || frontTab() == "tshItens")
            at += " " + screen->cdsNotasRNFNUM_NOTA->asString().toStdString();
        if (frontTab() == "tshItens")
            at += " " + screen->cdsItensRNFNUM_SEQ_ITEM->asString().toStdString();
        return at;
    }
    QString outcome() const { return screen->barLocalizar->lblResultado->text(); }
};

TEST_F(FindTest, EachKindOfNumberIsFoundAndDrilledDownToAndRepeatingGoesToTheNext) {
    search(findResumo());
    // The index is read while the screen waits for the operator, then its timer stops.
    EXPECT_TRUE(screen->tmrIndice->isActive());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !screen->tmrIndice->isActive(); }, 5000));
    struct Case {
        const char* text;
        int matches;
        std::vector<std::string> walk;  // where each Enter leaves the screen, the last one back at the first
    };
    const Case cases[] = {
        {"5", 2, {"tshFormulario 0001 H1", "tshNotas 0001 H2 5", "tshFormulario 0001 H1"}},  // RNF 5, note "5"
        {"012.345.678-90", 1, {"tshNotas 0002 H'4 77", "tshNotas 0002 H'4 77"}},  // the CPF, punctuated
        {"0123", 2, {"tshItens 0001 H2 5 1", "tshItens 0001 H1 10 2", "tshItens 0001 H2 5 1"}},  // both item codes
        {"7", 1, {"tshFormulario 0002 H'4", "tshFormulario 0002 H'4"}},  // RNF 7; the note "77" is no match
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        find(QString::fromLatin1(c.text));
        EXPECT_EQ(where(), c.walk[0]);
        EXPECT_TRUE(outcome().startsWith(QStringLiteral("1 de %1: ").arg(c.matches)))
            << outcome().toStdString();
        for (std::size_t step = 1; step < c.walk.size(); ++step) {
            press(step % 2 ? Qt::Key_Return : Qt::Key_F3);  // Enter again in the box, or F3
            EXPECT_EQ(where(), c.walk[step]) << "step " << step;
        }
        EXPECT_EQ(QApplication::focusWidget(), screen->barLocalizar->edtLocalizar) << "the box keeps the keyboard";
        press(Qt::Key_Escape);
        EXPECT_FALSE(screen->barLocalizar->isVisible());
    }
    find(QStringLiteral("0002 H'4"));
    EXPECT_EQ(outcome(), QStringLiteral("Nada encontrado para \"0002 H'4\" nesta busca."));
    EXPECT_EQ(screen->barLocalizar->edtLocalizar->accessibleDescription(), outcome());
    // What a screen reader reads: the box, its text, its outcome and its close button by name.
    for (const auto& [widget, name] : {std::pair<QWidget*, const char*>{screen->barLocalizar, "Localizar na busca"},
                                       {screen->barLocalizar->edtLocalizar, "Localizar"},
                                       {screen->barLocalizar->lblResultado, "Resultado da localização"},
                                       {screen->barLocalizar->btnFechar, "Fechar a localização"}}) {
        QAccessibleInterface* read = QAccessible::queryAccessibleInterface(widget);
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(read->text(QAccessible::Name), QString::fromUtf8(name));
    }
    EXPECT_TRUE(host.errors.isEmpty()) << host.errors.join("; ").toStdString();
}

// The outcome names the record found and tells the wrap; a text of nothing but punctuation asks for a number; a
// find before any search says so; a new search forgets the matches of the old one.
TEST_F(FindTest, TheBoxTellsWhatItFoundAndWhenThereIsNothingToFindIn) {
    press(Qt::Key_L, Qt::ControlModifier);  // from the criteria: leaving them searches, without a period it stops
    EXPECT_FALSE(screen->barLocalizar->isVisible());
    EXPECT_TRUE(screen->panCabecalho->isAncestorOf(QApplication::focusWidget())) << "the criteria keep the keyboard";
    // With a period, Ctrl+L from the criteria searches (here: nothing found), then opens the box.
    service.reply("getResumoRNF", Resumo{}.json());
    setPeriod(QDate(2026, 12, 1), QDate(2026, 12, 7));
    find(QStringLiteral("5"));
    EXPECT_EQ(service.callCount("getResumoRNF"), 1);
    EXPECT_EQ(outcome(), QStringLiteral("A busca carregada não tem RNF: busque um período com RNF antes de localizar."));
    press(Qt::Key_Escape);
    search(findResumo());
    find(QStringLiteral("./-"));
    EXPECT_EQ(outcome(), QStringLiteral("Informe o número da nota, o CPF/CNPJ, o código do item ou o número de RNF."));
    press(Qt::Key_Escape);
    find(QStringLiteral("5"));
    EXPECT_EQ(outcome(), QStringLiteral("1 de 2: RNF 5 da filial 0001"));
    // Ctrl+L again in the open box: the text is taken whole, what is typed replaces it.
    press(Qt::Key_L, Qt::ControlModifier);
    QTest::keyClicks(screen->barLocalizar->edtLocalizar, QStringLiteral("77"));
    EXPECT_EQ(screen->barLocalizar->text(), QStringLiteral("77"));
    press(Qt::Key_Escape);
    find(QStringLiteral("123"));
    EXPECT_EQ(outcome(), QStringLiteral("1 de 2: item 1 da nota 5 do RNF 3 da filial 0001"));
    press(Qt::Key_F3);
    EXPECT_EQ(outcome(), QStringLiteral("2 de 2: item 2 da nota 10 do RNF 5 da filial 0001"));
    press(Qt::Key_F3);
    EXPECT_EQ(outcome(), QStringLiteral("1 de 2: item 1 da nota 5 do RNF 3 da filial 0001 (de volta ao primeiro)"));
    press(Qt::Key_Escape);
    EXPECT_EQ(QApplication::focusWidget(), screen->dbgItem) << "Esc gives the list in front the keyboard";
    Resumo fewer = findResumo();
    fewer.items[0].pop_back();  // H2/1/1 has the code no longer
    search(fewer);
    find(QStringLiteral("123"));
    EXPECT_EQ(outcome(), QStringLiteral("1 de 1: item 2 da nota 10 do RNF 5 da filial 0001"));
}

}  // namespace
}  // namespace rnftest
