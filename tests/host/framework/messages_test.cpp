// Message tables: lookup, replacement of the base's list, the host's keys, the missing key.

#include "host/framework/dispatch.h"
#include "host/framework/messages.h"
#include "host/testing/scriptedhost.h"

#include <gtest/gtest.h>

using namespace erp::framework;
using erp::testing::ScriptedHost;

TEST(Messages, ScreenListReplacesTheBaseListAndTheHostSuppliesItsKeys) {
    ScriptedHost host;
    // Each item is a key and its text with a bar between them.
    TMessages table(nullptr, {QStringLiteral("Arq_Rel_Err|Arquivo '%s' não encontrado em '%s'."),
                              QStringLiteral("VD_TRAD|Validando")});
    EXPECT_EQ(table.Msg(QStringLiteral("VD_TRAD")), QStringLiteral("Validando"));
    // The new list takes the place of the whole old one and is not merged into it, so VD_TRAD is
    // gone afterwards.
    table.setItems(
        {QStringLiteral("FIL_DEV|Filial deve ser informada."), QStringLiteral("BARRA|a|b"), QStringLiteral("VAZIO|")});
    EXPECT_EQ(table.Msg(QStringLiteral("FIL_DEV")), QStringLiteral("Filial deve ser informada."));
    // The first bar alone divides key from text, so "BARRA|a|b" yields "a|b". "VAZIO|" is a valid
    // entry with an empty text, not a missing key.
    EXPECT_EQ(table.Msg(QStringLiteral("BARRA")), QStringLiteral("a|b"));
    EXPECT_EQ(table.Msg(QStringLiteral("VAZIO")), QString(""));
    EXPECT_FALSE(table.contains(QStringLiteral("VD_TRAD")));
    EXPECT_THROW(table.Msg(QStringLiteral("VD_TRAD")), MessageKeyError);
    EXPECT_THROW(table.Msg(QStringLiteral("fil_dev")), MessageKeyError);  // keys compare exactly
    // Neither key is in the table's items, so the host answers: "Código" for the first and "Nome
    // da Filial" for the second.
    EXPECT_EQ(table.Msg(QStringLiteral("Filial")) + "|" + table.Msg(QStringLiteral("Filial_Cad")),
              QStringLiteral("Código|Nome da Filial"));
}

TEST(Messages, MissingKeyIsAVisibleErrorNamingIt) {
    ScriptedHost host;
    QObject screen;
    screen.setObjectName(QStringLiteral("frmGeraRNF"));
    // The screen is passed in so that the error can name it as well as the missing key.
    auto* table = new TMessages(&screen, {QStringLiteral("FIL_DEV|Filial deve ser informada.")});
    QString shown = QStringLiteral("antes");
    // Msg throws before the assignment happens, and dispatch turns the exception into an error
    // shown by the host. That is why the variable keeps its old text.
    dispatch([&] { shown = table->Msg(QStringLiteral("DTINI_DEV")); });
    EXPECT_EQ(shown, QStringLiteral("antes"));
    ASSERT_EQ(host.errors.size(), 1);
    EXPECT_TRUE(host.errors[0].contains(QStringLiteral("DTINI_DEV")));
    EXPECT_TRUE(host.errors[0].contains(QStringLiteral("frmGeraRNF")));
}

TEST(Messages, MalformedTablesAreRefusedAndChangeNothing) {
    ScriptedHost host;
    TMessages table(nullptr, {QStringLiteral("A|um")});
    // Three ways to be malformed: no bar at all, nothing before the bar, and the same key twice.
    for (const QStringList& bad : {QStringList{QStringLiteral("sem barra")}, QStringList{QStringLiteral("|sem chave")},
                                   QStringList{QStringLiteral("B|x"), QStringLiteral("B|y")}}) {
        EXPECT_THROW(table.setItems(bad), std::invalid_argument) << bad.join(';').toStdString();
        // The old entry still answers after each refusal, so a list has to be checked in full
        // before it replaces the current one. In the third case the first "B" is valid by itself
        // and must not slip in.
        EXPECT_EQ(table.Msg(QStringLiteral("A")), QStringLiteral("um"));
    }
}

TEST(Messages, PlaceholdersTakeTheArgumentsInOrder) {
    ScriptedHost host;
    TMessages table(nullptr, {QStringLiteral("Arq_Rel_Err|Relatório '%s' não encontrado no diretório '%s'.")});
    // A "%s" that arrives inside an argument is plain text and stays as it is.
    EXPECT_EQ(table.Msg(QStringLiteral("Arq_Rel_Err"), {QStringLiteral("SDX35001"), QStringLiteral("/rel/%s")}),
              QStringLiteral("Relatório 'SDX35001' não encontrado no diretório '/rel/%s'."));
    // With fewer arguments than placeholders, those left over stay visible in the text and nothing
    // is thrown.
    EXPECT_EQ(table.Msg(QStringLiteral("Arq_Rel_Err"), {QStringLiteral("X")}),
              QStringLiteral("Relatório 'X' não encontrado no diretório '%s'."));
}
