// The screen's data sets: declared layouts, row order, the money display format, and the detail panes.

#include "tests/generation/screenfixture.h"

#include "host/framework/dbcontrols.h"
#include "host/framework/gridexport.h"

#include <QAction>
#include <QGridLayout>
#include <QMenu>
#include <QProcess>
#include <QTemporaryDir>
#include <QLabel>

#include <map>
#include <vector>

namespace rnftest {
namespace {

using erp::data::FieldKind;

// Nothing is loaded before the counts are read, so they are the fields declared by the screen
// itself. Zero marks a set that takes its layout from the packet, and index names the fields that
// order the rows.
TEST_F(ScreenTest, DeclaredFieldsOfEachSet) {
    const struct {
        erp::data::ClientDataSet* set;
        int fields;
        const char* index;
    } sets[] = {
        {screen->cdsFilialRNF, 3, ""},        {screen->cdsCabecalhoRNF, 22, "NUM_RNF"},
        {screen->cdsNotasRNF, 9, "NUM_NOTA"}, {screen->cdsItensRNF, 25, "NUM_SEQ_ITEM"},
        {screen->cdsImpostosRNF, 11, ""},     {screen->cdsFilial, 3, ""},
        {screen->cdsValidacaoRNF, 1, ""},     {screen->cdsValidacao, 0, ""},
        {screen->cdsStatusJob, 1, ""},        {screen->cdsVdVendaDup, 0, ""},
    };
    // Every set is checked even if one fails; the object name tells which one it was.
    for (const auto& s : sets) {
        EXPECT_EQ(s.set->fieldCount(), s.fields) << s.set->objectName().toStdString();
        EXPECT_EQ(s.set->indexFieldNames(), s.index) << s.set->objectName().toStdString();
    }
    EXPECT_EQ(screen->cdsCabecalhoRNFNUM_RNF->displayLabel(), "Núm. RNF");
    EXPECT_EQ(screen->cdsCabecalhoRNFIDSTATUS->displayLabel(), "Status");
    EXPECT_FALSE(screen->cdsCabecalhoRNFIDSTATUS->visible());
    EXPECT_EQ(screen->cdsCabecalhoRNFCOD_UNIDADE_NL->kind(), FieldKind::Float);
    EXPECT_EQ(screen->cdsItensRNFVRTOTAL->visible(), true);
    EXPECT_EQ(screen->cdsValidacaoRNFDSVALIDACAO->size(), 300);
    EXPECT_EQ(screen->cdsFilialIDMARCADO->displayLabel(), "#");
}

// The second packet has another field and no rows: it must replace both the layout and the two
// rows of the first, not add to them.
TEST_F(ScreenTest, SetsWithoutDeclaredFieldsTakeAnyPacket) {
    screen->cdsVdVendaDup->loadFromJson(R"({"fields":[{"name":"X","type":"float"}],"rows":[[1],[2]]})");
    EXPECT_EQ(screen->cdsVdVendaDup->recordCount(), 2);
    screen->cdsVdVendaDup->loadFromJson(R"({"fields":[{"name":"Y","type":"string","size":3}],"rows":[]})");
    EXPECT_TRUE(screen->cdsVdVendaDup->isEmpty());
}

// Puts each value in all the money fields at once, searches, and reads back the shown text. A null
// shows as 0,00, 0.005 rounds up to 0,01, and 1234567.891 loses its third decimal only on the
// screen.
TEST_F(ScreenTest, MoneyAndRateFieldsShowTwoDecimalsGroupedByThousands) {
    const struct {
        QVariant value;
        const char* shown;
    } cases[] = {{1234.5, "1.234,50"}, {QVariant(), "0,00"},          {-3.0, "-3,00"},
                 {0.005, "0,01"},      {1234567.891, "1.234.567,89"}, {18.0, "18,00"}};
    for (const auto& c : cases) {
        // Built anew for each value, so no row carries a pair left by the previous case.
        Resumo resumo = sampleResumo();
        // Each money field of the notes, items and taxes holds the value.
        Row note{{"NUM_SEQ_HEADER", "H1"}}, item{{"NUM_SEQ_HEADER", "H1"}}, tax{{"NUM_SEQ_HEADER", "H1"}};
        // Leads from a data set's name to the row being filled for it. The lookup uses at(), which
        // throws for a set not listed here, so a money field added in another set stops the test
        // instead of going unchecked.
        const std::map<QString, Row*> rowOf{{"cdsNotasRNF", &note}, {"cdsItensRNF", &item}, {"cdsImpostosRNF", &tax}};
#define RNF_ROW_VALUE(set, name) rowOf.at(#set)->push_back({#name, c.value});
        // RNF_MONEY_FIELDS applies the macro it is given to each pair of set and field, so the
        // filling here and the check below walk the same list.
        RNF_MONEY_FIELDS(RNF_ROW_VALUE)
#undef RNF_ROW_VALUE
        resumo.notes = {note};
        // The rows are copied into the summary, so this has to come after the macro has filled
        // them.
        resumo.items = {item};
        resumo.taxes = {tax};
        search(resumo);
        int checked = 0;
// The field members are named by joining set and field: cdsNotasRNF and VLR_TOTAL give
// cdsNotasRNFVLR_TOTAL. The counter proves that the list really expanded to the expected number of
// checks.
#define RNF_CHECK_SHOWN(set, name)                                      \
    EXPECT_EQ(screen->set##name->displayText(), c.shown) << #set #name; \
    ++checked;
        RNF_MONEY_FIELDS(RNF_CHECK_SHOWN)
#undef RNF_CHECK_SHOWN
        EXPECT_EQ(checked, 13);
        // Keys and stored values keep the exact number.
        if (c.value.isValid()) {
            // Rounding must stay in the display: 1234567.891 shows as 1.234.567,89 but is still
            // read back whole. Null is left out, having no number to compare.
            EXPECT_EQ(screen->cdsNotasRNFVLR_TOTAL->asFloat(), c.value.toDouble());
        }
    }
    // The detail edits show the same text.
    EXPECT_EQ(screen->dbeVLR_TOTAL->text(), "18,00");
    EXPECT_TRUE(screen->dbeVLR_TOTAL->alignment() & Qt::AlignRight) << "money stands right-aligned";
    EXPECT_TRUE(screen->dbeCOD_SERIE->alignment() & Qt::AlignLeft);
    EXPECT_EQ(screen->dbePER_IMPOSTO->text(), "18,00");
    // Other numbers keep the general format.
    search(sampleResumo());
    EXPECT_EQ(screen->cdsCabecalhoRNFNUM_RNF->displayText(), "3");
}

// Goes through every TDBEdit found under the screen, so an edit added later without a label or
// without read-only fails here with no change to the test.
TEST_F(ScreenTest, DetailEditsAreDisplayOnlyAndNamedAfterTheirLabels) {
    for (auto* edit : screen->findChildren<erp::framework::TDBEdit*>()) {
        // Read-only, not disabled of its own (only a disabled tab disables it): it can be focused and copied.
        EXPECT_TRUE(edit->isReadOnly() && !edit->testAttribute(Qt::WA_ForceDisabled))
            << edit->objectName().toStdString();
        EXPECT_FALSE(edit->accessibleName().isEmpty()) << edit->objectName().toStdString();
    }
    // A few names in full, to show that they come from the label's text and that buttons and
    // criteria have them too.
    EXPECT_EQ(screen->dbeVLR_BASE->accessibleName(), "Base de Cálculo");
    EXPECT_EQ(screen->btnGeraRNF->accessibleName(), "Gerar RNF");
    EXPECT_TRUE(screen->btnGeraRNF->isEnabled());
    EXPECT_TRUE(screen->btnGeraRNF->toolTip().isEmpty());
    EXPECT_EQ(screen->btnFilialFiltrada->accessibleName(), "Filiais filtradas");
    EXPECT_EQ(screen->medNumRNFate->accessibleName(), "Número de RNF até");
}

// The detail panes line up their label/edit pairs as designed: the pairs of one line side by side, the lines
// one below the other in order, each label the buddy of its edit.
TEST_F(ScreenTest, DetailPairsKeepTheirLinesAndOrder) {
    // Gives the grid line a widget stands on, or -1 when its parent has no grid layout or the
    // widget is not directly in it. As the expected lines start at 0, such a widget fails the
    // check. The index is tested first because getItemPosition needs a valid one.
    const auto rowOf = [](QWidget* widget) {
        auto* grid = qobject_cast<QGridLayout*>(widget->parentWidget()->layout());
        int row = -1, column, rowSpan, columnSpan;
        if (grid && grid->indexOf(widget) >= 0)
            grid->getItemPosition(grid->indexOf(widget), &row, &column, &rowSpan, &columnSpan);
        return row;
    };
    const TfrmGeraRNF& s = *screen;
    const std::vector<std::vector<QLabel*>> panes[] = {
        {{s.lblCabUnidade},
         {s.lblCabDataRNF, s.lblCabHoraRNF},
         {s.lblCabEmpSap},
         {s.lblUnidadeSap},
         {s.lblCabLote},
         {s.lblCabQuantNotas, s.lblCabNotaAtiva},
         {s.lblCabHeader},
         {s.lblCabDataImp},
         {s.lblCabDataProc, s.lblCabHora}},
        {{s.lblNotaCPF}, {s.lblNotaSerie}, {s.lblNotaValorTotal}, {s.lblNotaDataEmissao}},
        {{s.lblNotaDocFiscal}, {s.lblDocNotaCont}},
        {{s.lblItemTipoDoc, s.lblItemCFOP, s.lblItemNumItem},
         {s.lblItemCodigoSap},
         {s.lblItemProdVor},
         {s.lblItemNCM},
         {s.lblItemValor},
         {s.lblItemDesconto, s.lblItemCCusto},
         {s.lblItemValorFrete},
         {s.lblItemSeguro},
         {s.lblItemOutrasDesp},
         {s.lblItemValorUnit},
         {s.lblItemQuantidade},
         {s.lblItemValorTot}},
        {{s.Label1}, {s.Label4}, {s.Label5}, {s.Label6}, {s.Label7}, {s.Label8}, {s.Label10}},
    };
    for (const auto& lines : panes) {
        for (int line = 0; line < int(lines.size()); ++line) {
            for (QLabel* label : lines[line]) {
                // Adds the label's name to any failure in this pass, since the line numbers alone
                // would not tell which pair is wrong.
                SCOPED_TRACE(label->objectName().toStdString());
                EXPECT_EQ(rowOf(label), line);
                // An ASSERT, because the next two checks go through the buddy pointer.
                ASSERT_NE(label->buddy(), nullptr);
                EXPECT_EQ(rowOf(label->buddy()), line);
                EXPECT_EQ(label->buddy()->accessibleName(), label->text());
            }
        }
    }
}

}  // namespace
}  // namespace rnftest

namespace rnftest {
namespace {

// Times of day, CPF and CNPJ as the operator reads them, in the panes and in what a list copies; an empty
// date shows and reads as nothing; the stored values stay as they came.
TEST_F(ScreenTest, TimesAndDocumentsShowPunctuatedAndEmptyDatesEmpty) {
    Resumo resumo = sampleResumo();
    // headers[1] is the header the panes show after the search. Its times are stored as six bare
    // digits, so "093005" must read 09:30:05. The import and process dates are not given, which
    // makes them the empty ones checked below.
    resumo.headers[1].push_back({"HRA_RNF", "120000"});
    resumo.headers[1].push_back({"HRA_PROCESS", "093005"});
    resumo.notes[0].push_back({"NUM_CNPJ_CPF", "12345678901"});
    search(resumo);
    ASSERT_TRUE(openTab(screen->tshFormulario));
    EXPECT_EQ(screen->dbeHRA_RNF->text(), "12:00:00");
    EXPECT_EQ(screen->dbeHRA_PROCESS->text(), "09:30:05");
    EXPECT_EQ(screen->cdsCabecalhoRNFHRA_RNF->asString(), "120000");
    // Both are checked because what an edit draws and what it returns may differ, for instance
    // when separators are drawn around blanks.
    for (auto* empty : {screen->depDTA_IMPORTACAO, screen->dbeDTA_PROCESS}) {
        EXPECT_EQ(empty->displayText(), QString()) << empty->objectName().toStdString();
        EXPECT_EQ(empty->text(), QString()) << empty->objectName().toStdString();
    }
    EXPECT_EQ(screen->depDTA_RNF->text(), "02/12/2026");
    ASSERT_TRUE(openTab(screen->tshNotas));
    EXPECT_EQ(screen->dbeNUM_CNPJ_CPF->text(), "123.456.789-01");
    // Fourteen digits are punctuated as a CNPJ, while anything that fits neither document stays as
    // it came: "123" is too short, and "1234567890A" has the length of a CPF but is not all
    // digits.
    const struct {
        const char* stored;
        const char* shown;
    } documents[] = {{"12345678000195", "12.345.678/0001-95"}, {"123", "123"}, {"", ""}, {"1234567890A", "1234567890A"}};
    for (const auto& d : documents) {
        // The same summary serves all the passes, so each one adds another NUM_CNPJ_CPF to rows
        // that may already have it; the text expected is that of the last one added.
        for (Row& note : resumo.notes)
            note.push_back({"NUM_CNPJ_CPF", d.stored});
        search(resumo);
        EXPECT_EQ(screen->cdsNotasRNFNUM_CNPJ_CPF->displayText(), d.shown) << d.stored;
    }
    // The criteria's empty dates too, until someone types in them.
    EXPECT_EQ(screen->depRNFde->displayText(), "01/12/2026");
    // Zero is the empty date: the edit must then draw nothing at all.
    screen->depRNFde->SetDate(0);
    EXPECT_EQ(screen->depRNFde->displayText(), QString());
}

// Copy and export carry every field the level's list and detail pane show, titled as on the screen and in
// its order, statuses in words; "Exportar tudo…" writes the whole search, a sheet per level with its keys.
TEST_F(ScreenTest, ListsCarryEveryFieldOfTheirLevel) {
    Resumo resumo = sampleResumo();
    resumo.headers[1].push_back({"HRA_RNF", "120000"});
    resumo.headers[1].push_back({"QTD_NOTAS", 2.0});
    resumo.notes[0].push_back({"NUM_CNPJ_CPF", "12345678901"});
    search(resumo);
    ASSERT_TRUE(openTab(screen->tshFormulario));
    selectRow(screen->dbgCabecalho, 0);  // H2, RNF 3
    // A line of titles, then one per row, cells parted by tabs and each line closed by a line
    // break. A missing value keeps its empty cell, so columns stay aligned. "Hora RNF" titles two
    // columns: the first holds HRA_RNF, the last is empty here.
    EXPECT_EQ(screen->dbgCabecalho->selectedRowsText(),
              QStringLiteral("Núm. RNF\tStatus\tUnidade\tNome da filial\tData RNF\tHora RNF\tEmpresa SAP\tUnidade SAP\t"
                             "Lote\tQuant Notas\tQuant Notas Ativas\tSeq. Header\tData Import.\tData Process.\tHora RNF\n"
                             "3\tProcessada\t101\tCentro\t02/12/2026\t12:00:00\t\t\t\t2\t\tH2\t\t\t\n"));
    ASSERT_TRUE(openTab(screen->tshNotas));
    // The note has no total, and the money format turns that into 0,00 here too, where the other
    // missing values stay blank.
    EXPECT_EQ(screen->dbgNota->selectedRowsText(),
              QStringLiteral("Nota\tCPF / CNPJ\tSérie\tValor Total\tDatas Emissão\tFiscal\tContábil\n"
                             "5\t123.456.789-01\t\t0,00\t\t\t\n"));
    for (auto* list : {screen->dbgItem, screen->DBGrid1}) {
        // Row 0 is asked for only to get the text; the first line, the titles, is all that is
        // compared.
        const QString titles = erp::framework::rowsText(*list, {0}).section(QLatin1Char('\n'), 0, 0);
        const QString expected = list == screen->dbgItem
                                     ? "Seq. Item\tTipo de Documento\tCFOP\tNúm Item\tCód Item SAP\tProduto Vorlani\tNCM\t"
                                       "Valor Item\tValor Desconto\tC. de Custo\tValor Frete\tValor Seguro\t"
                                       "Valor Outras Desp.\tValor Unitário\tQuantidade\tValor Total"
                                     : "Imposto\tBase de Cálculo\tRedução de Base\tOutras\tPercentual\tValor do Imposto\t"
                                       "Tipo Tributação\tSeq Imposto";
        EXPECT_EQ(titles, expected) << list->objectName().toStdString();
    }

    // The folder and the workbook in it are removed when the test ends, whether it passes or not.
    QTemporaryDir dir;
    const QString path = dir.filePath("busca.xlsx");
    // The answer to the save dialog has to be in place before the action is triggered.
    host.saveAs(path);
    QMenu menu;
    // The list fills the menu without showing it. The menu must outlive the action found in it,
    // which is triggered again at the end of the test.
    screen->dbgNota->OnContextMenu(menu);
    auto* all = menu.findChild<QAction*>(QStringLiteral("actExportarTudo"));
    ASSERT_NE(all, nullptr);
    ASSERT_TRUE(all->isEnabled());
    all->trigger();
    ASSERT_EQ(host.saveRequests.size(), 1u);
    EXPECT_EQ(host.saveRequests[0].suggestedName, "RNF.xlsx");
    EXPECT_TRUE(host.messages.empty());
    // An xlsx file is a zip archive, and this returns one entry of it as text. It needs unzip on
    // the machine; if the tool or the entry is missing the text is empty, so the checks below fail
    // rather than pass unnoticed.
    const auto part = [&](const QString& name) {
        QProcess read;
        read.start(QStringLiteral("unzip"), {QStringLiteral("-p"), path, name});
        read.waitForFinished(10000);
        return QString::fromUtf8(read.readAllStandardOutput());
    };
    const QString book = part(QStringLiteral("xl/workbook.xml"));
    // Position of the last sheet name found. Each name must come at or after it, which checks the
    // order as well as the presence: a missing name gives -1, below the starting 0. The max keeps
    // that -1 from loosening the checks that follow.
    qsizetype at = 0;
    for (const char* name : {"Filiais", "Cabeçalhos", "Notas", "Itens", "Impostos"}) {
        const qsizetype found = book.indexOf(QStringLiteral("name=\"%1\"").arg(QString::fromUtf8(name)));
        EXPECT_GE(found, at) << name;
        at = std::max(at, found);
    }
    // Each sheet: its titles with the keys first, then every row of the search (not only the current
    // branch's or header's), then the level's totals: one line, the taxes one per type.
    const struct {
        int sheet;
        std::vector<const char*> titles;
        // Rows below the titles, records plus totals: notes have 4 records and 1 total, taxes 4
        // records and one total for each of the 4 types.
        int rows;
    } sheets[] = {{1, {"Código", "Nome", "Unidade"}, 3},
                  {2, {"Unidade", "Seq. Header", "Núm. RNF", "Status", "Nome da filial"}, 3},
                  {3, {"Seq. Header", "Seq. Nota", "Nota", "CPF / CNPJ", "Total: 4 registros"}, 4 + 1},
                  {4, {"Seq. Header", "Seq. Nota", "Seq. Item", "Tipo de Documento", "Total: 4 registros"}, 4 + 1},
                  {5, {"Seq. Header", "Seq. Nota", "Seq. Item", "Imposto", "Base de Cálculo", "Total ISS: 1 registro",
                       "Total ICMS: 1 registro", "Total PIS: 1 registro", "Total COFINS: 1 registro"},
                   4 + 4}};
    for (const auto& s : sheets) {
        const QString xml = part(QStringLiteral("xl/worksheets/sheet%1.xml").arg(s.sheet));
        qsizetype next = 0;
        for (const char* title : s.titles) {
            // The tags make the whole cell match, so "Nota" is not found inside "Seq. Nota".
            // Searching from the previous hit keeps the titles in order and the totals after them,
            // though other columns may lie between.
            const qsizetype found = xml.indexOf(QStringLiteral("<t>%1</t>").arg(QString::fromUtf8(title)), next);
            EXPECT_GE(found, next) << "sheet " << s.sheet << " " << title;
            next = std::max(next, found);
        }
        // The titles take one row more, so the notes' sheet has 6. The space after "<row" keeps
        // other tags that begin the same way out of the count.
        EXPECT_EQ(xml.count(QStringLiteral("<row ")), s.rows + 1) << "sheet " << s.sheet;
    }
    const QString headers = part(QStringLiteral("xl/worksheets/sheet2.xml"));
    // The header selected above is "Processada"; these two statuses belong to other headers, so
    // the export is not limited to the selection.
    EXPECT_TRUE(headers.contains(QStringLiteral("<t>Pendente</t>")) && headers.contains(QStringLiteral("<t>Importada</t>")));
    EXPECT_TRUE(headers.contains(QStringLiteral("<t>101</t>"))) << "the unit as text, as the branch sheet holds it";
    EXPECT_TRUE(part(QStringLiteral("xl/worksheets/sheet1.xml")).contains(QStringLiteral("<t>101</t>")));
    EXPECT_TRUE(part(QStringLiteral("xl/worksheets/sheet3.xml")).contains(QStringLiteral("<t>123.456.789-01</t>")));

    // A file that cannot be written is told, naming the missing folder; nothing is left.
    const QString nowhere = dir.filePath("nao/busca.xlsx");
    // The same action is triggered again, now with a path whose folder does not exist.
    host.saveAs(nowhere);
    all->trigger();
    // The list was not cleared in between, so a count of one also shows that the first export
    // reported no error.
    ASSERT_EQ(host.errors.size(), 1);
    EXPECT_EQ(host.errors[0], QStringLiteral("Não foi possível salvar \"%1\": a pasta \"%2\" não existe.")
                                  .arg(nowhere, dir.filePath("nao")));
}

}  // namespace
}  // namespace rnftest
