// Report definitions: what a good one holds, and a clear message naming the file and the key for
// each bad one; the list of a folder's definitions by prefix.

#include "fixtures.h"

#include "host/report/definition.h"

#include <QCoreApplication>
#include <QDir>

#include <gtest/gtest.h>

using namespace erp::report;
using namespace erp::report::test;

namespace {

// Returns the message of the DefinitionError that loading raises. Any other exception passes
// through and fails the test that called.
std::string failureOf(const DefinitionsFolder& folder, const QString& code, const QByteArray& json) {
    try {
        loadDefinition(folder.write(code, json));
    } catch (const DefinitionError& error) {
        return error.what();
    }
    // A text no expected message contains, so a bad definition that loads after all fails the
    // caller's search and shows up in its output.
    return "(loaded)";
}

TEST(Definition, ReadsEveryPart) {
    DefinitionsFolder folder;
    const ReportDefinition definition = loadDefinition(folder.write(QStringLiteral("TST99001"), rnfDefinition()));
    EXPECT_EQ(definition.code, QStringLiteral("TST99001"));
    EXPECT_EQ(definition.title, QStringLiteral("RNF por filial"));
    EXPECT_FALSE(definition.landscape);
    // The query is a list of lines in the JSON; this piece comes from the third of them, so sql()
    // must hold more than the first line.
    EXPECT_TRUE(definition.sql().contains(QStringLiteral("date(:P_DTFINAL)")));
    ASSERT_EQ(definition.columns.size(), 5u);
    EXPECT_EQ(definition.columns[0].align, Align::Right);
    EXPECT_EQ(definition.columns[1].format, ValueFormat::Date);
    EXPECT_EQ(definition.columns[2].values.at(QStringLiteral("R")), QStringLiteral("Processada"));
    EXPECT_EQ(definition.columns[3].format, ValueFormat::Money);
    EXPECT_EQ(definition.columns[4].width, 24);
    ASSERT_EQ(definition.groups.size(), 1u);
    EXPECT_EQ(definition.groups[0].label, QStringLiteral("Filial {CDFILIAL} - {NMFILIAL}"));
    EXPECT_TRUE(definition.groups[0].count);
    EXPECT_EQ(definition.groups[0].sum, QStringList{QStringLiteral("VALOR")});
    EXPECT_TRUE(definition.total.present && definition.total.count);
    // The columns come first in their order, then what only the groups use: CDFILIAL as the
    // group's field and NMFILIAL from the placeholder in its label. VALOR is also summed and
    // CDFILIAL also stands in the label, yet each is listed once.
    EXPECT_EQ(definition.fieldsUsed(),
              QStringList({"NRRNF", "DTRNF", "IDSTATUS", "VALOR", "OBS", "CDFILIAL", "NMFILIAL"}));
}

TEST(Definition, BadDefinitionsNameTheFileAndTheKey) {
    DefinitionsFolder folder;
    const QByteArray good = rnfDefinition();
    // Edits a copy, so each case starts from the good definition and carries one change. If the
    // text in `from` is not found, the definition stays good and the case fails with "(loaded)"; a
    // change of spacing in rnfDefinition() must therefore be repeated here.
    const auto with = [&](const char* from, const char* to) { return QByteArray(good).replace(from, to); };
    struct Case {
        QByteArray json;
        const char* says;
    };
    // The group and the total hold the same count and sum, so the searched text tells them apart:
    // the closing }] matches the group alone, and the opening brace before "count" matches the
    // total alone. NMFILIAL cannot be summed because it is no column, DTRNF because it is a column
    // of dates.
    for (const Case& bad : std::vector<Case>{
             {"{", "JSON inválido"},
             {"[1]", "objeto JSON"},
             {with("\"format\": 1", "\"format\": 2"), "chave 'format': versão 2 do formato não é suportada"},
             {with("\"format\": 1,", ""), "chave 'format': obrigatória e ausente"},
             {with("\"code\": \"TST99001\"", "\"code\": \"TST99009\""),
              "chave 'code': o código \"TST99009\" não corresponde"},
             {with("\"title\": \"RNF por filial\"", "\"title\": 7"), "chave 'title': deve ser um texto"},
             {with("\"portrait\"", "\"deitado\""), "chave 'orientation': valor \"deitado\" inválido"},
             {with("\"query\": [", "\"dataSource\": \"dts\", \"query\": ["),
              "exatamente um de \"query\" e \"dataSource\""},
             {with("\"query\": [\"SELECT", "\"query\": [1, \"SELECT"), "chave 'query[0]': deve ser uma linha de texto"},
             {with("\"width\": 6", "\"width\": \"6\""), "chave 'columns[0].width': deve ser um número inteiro"},
             {with("\"width\": 6", "\"width\": 0"), "chave 'columns[0].width'"},
             {with("\"align\": \"center\"", "\"align\": \"meio\""), "chave 'columns[2].align'"},
             {with("\"format\": \"dd/MM/yyyy\"", "\"format\": \"yyyy\""), "chave 'columns[1].format'"},
             {with("\"P\": \"Pendente\"", "\"P\": 1"), "chave 'columns[2].values.P': deve ser um texto"},
             {with("{\"field\": \"NRRNF\",", "{"), "chave 'columns[0].field': obrigatória e ausente"},
             {with("\"count\": true, \"sum\": [\"VALOR\"]}]", "\"count\": \"sim\"}]"),
              "chave 'groups[0].count': deve ser true ou false"},
             {with("\"sum\": [\"VALOR\"]}]", "\"sum\": [\"NMFILIAL\"]}]"),
              "chave 'groups[0].sum[0]': o campo \"NMFILIAL\" somado não é uma das colunas"},
             {with("{\"count\": true, \"sum\": [\"VALOR\"]}", "{\"sum\": [\"DTRNF\"]}"),
              "chave 'total.sum[0]': o campo \"DTRNF\" somado é uma data"},
         }) {
        // Each case overwrites the same TST99001.json. The file name thus stays fixed, which is
        // what makes the changed code TST99009 a mismatch.
        const std::string said = failureOf(folder, QStringLiteral("TST99001"), bad.json);
        // A search for a part of the message, so an expected text may stop before the message
        // does.
        EXPECT_NE(said.find(bad.says), std::string::npos) << said << "\n  wanted: " << bad.says;
        EXPECT_NE(said.find("TST99001.json"), std::string::npos) << said;
    }
}

TEST(Definition, FieldsTheDataLacksAreNamedWithTheirKey) {
    DefinitionsFolder folder;
    const ReportDefinition definition = loadDefinition(folder.write(QStringLiteral("TST99001"), rnfDefinition()));
    const QStringList all{"cdfilial", "nmfilial", "nrrnf", "dtrnf", "idstatus", "valor", "obs"};  // any case
    EXPECT_NO_THROW(definition.checkFields(all));
    struct Case {
        QString missing;
        const char* key;
    };
    // CDFILIAL stands in both the field and the label of the group, and the field's key is the one
    // reported. NMFILIAL stands in the label alone, so the label's key is named.
    for (const Case& test :
         {Case{"OBS", "columns[4].field"}, Case{"CDFILIAL", "groups[0].field"}, Case{"NMFILIAL", "groups[0].label"}}) {
        QStringList fields = all;
        // removeAll compares case-sensitively and the list is in lower case; without toLower()
        // nothing would be removed and checkFields() would find no field missing.
        fields.removeAll(test.missing.toLower());
        try {
            definition.checkFields(fields);
            // Reached when checkFields() did not throw. It records the failure and lets the
            // remaining cases run.
            ADD_FAILURE() << test.key;
        } catch (const DefinitionError& error) {
            const std::string said = error.what();
            EXPECT_NE(said.find(std::string("chave '") + test.key + "'"), std::string::npos) << said;
            // The message quotes the name as the definition writes it, in upper case, though the
            // data's fields are in lower case.
            EXPECT_NE(said.find("\"" + test.missing.toStdString() + "\" não existe"), std::string::npos) << said;
        }
    }
}

TEST(Definition, TheListHoldsTheCodesOfThePrefixInCodeOrder) {
    DefinitionsFolder folder;
    // Written out of order, 03 before 01 and 02, so that the order of the list cannot come from
    // the order of writing.
    folder.write(QStringLiteral("TST99003"),
                 rnfDefinition(QStringLiteral("TST99003")).replace("RNF por filial", "Terceiro"));
    folder.write(QStringLiteral("TST99001"), rnfDefinition());
    folder.write(QStringLiteral("TST99002"), "{ quebrado");
    folder.write(QStringLiteral("OUT99001"), rnfDefinition(QStringLiteral("OUT99001")));
    // The prefix is given in lower case and still matches the upper-case codes. OUT99001 lies
    // outside it, which leaves three of the four files.
    const std::vector<DefinitionEntry> entries = listDefinitions(folder.path(), QStringLiteral("tst990"));
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].code, QStringLiteral("TST99001"));
    EXPECT_EQ(entries[0].title, QStringLiteral("RNF por filial"));
    EXPECT_EQ(entries[1].code, QStringLiteral("TST99002"));  // unreadable: listed by its code
    EXPECT_EQ(entries[1].title, QStringLiteral("TST99002"));
    EXPECT_EQ(entries[2].title, QStringLiteral("Terceiro"));
    EXPECT_EQ(definitionFile(folder.path(), QStringLiteral("tst99003")), QDir(folder.path()).filePath("TST99003.json"));
    // A code that carries a path gives an empty name, even though ../TST99003 has a valid code at
    // its end.
    EXPECT_EQ(definitionFile(folder.path(), QStringLiteral("../TST99003")), QString());

    EXPECT_EQ(definitionsFolder(), folder.path());
    // This clears the setting while the fixture still lives; its destructor clears it once more,
    // which changes nothing.
    setDefinitionsFolder(QString());  // no setting: the folder beside the executable
    EXPECT_EQ(definitionsFolder(), QCoreApplication::applicationDirPath() + QStringLiteral("/reports"));
}

}  // namespace
