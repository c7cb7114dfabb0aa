// The screen's data sets: declared layouts, row order, the money display format, and the detail panes.

#include "tests/generation/screenfixture.h"

#include "host/framework/dbcontrols.h"

#include <QGridLayout>
#include <QLabel>

#include <map>
#include <vector>

namespace rnftest {
namespace {

using erp::data::FieldKind;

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

TEST_F(ScreenTest, SetsWithoutDeclaredFieldsTakeAnyPacket) {
    screen->cdsVdVendaDup->loadFromJson(R"({"fields":[{"name":"X","type":"float"}],"rows":[[1],[2]]})");
    EXPECT_EQ(screen->cdsVdVendaDup->recordCount(), 2);
    screen->cdsVdVendaDup->loadFromJson(R"({"fields":[{"name":"Y","type":"string","size":3}],"rows":[]})");
    EXPECT_TRUE(screen->cdsVdVendaDup->isEmpty());
}

TEST_F(ScreenTest, MoneyAndRateFieldsShowTwoDecimalsGroupedByThousands) {
    const struct {
        QVariant value;
        const char* shown;
    } cases[] = {{1234.5, "1.234,50"}, {QVariant(), "0,00"},          {-3.0, "-3,00"},
                 {0.005, "0,01"},      {1234567.891, "1.234.567,89"}, {18.0, "18,00"}};
    for (const auto& c : cases) {
        Resumo resumo = sampleResumo();
        // Each money field of the notes, items and taxes holds the value.
        Row note{{"NUM_SEQ_HEADER", "H1"}}, item{{"NUM_SEQ_HEADER", "H1"}}, tax{{"NUM_SEQ_HEADER", "H1"}};
        const std::map<QString, Row*> rowOf{{"cdsNotasRNF", &note}, {"cdsItensRNF", &item}, {"cdsImpostosRNF", &tax}};
#define RNF_ROW_VALUE(set, name) rowOf.at(#set)->push_back({#name, c.value});
        RNF_MONEY_FIELDS(RNF_ROW_VALUE)
#undef RNF_ROW_VALUE
        resumo.notes = {note};
        resumo.items = {item};
        resumo.taxes = {tax};
        search(resumo);
        int checked = 0;
#define RNF_CHECK_SHOWN(set, name)                                      \
    EXPECT_EQ(screen->set##name->displayText(), c.shown) << #set #name; \
    ++checked;
        RNF_MONEY_FIELDS(RNF_CHECK_SHOWN)
#undef RNF_CHECK_SHOWN
        EXPECT_EQ(checked, 13);
        // Keys and stored values keep the exact number.
        if (c.value.isValid()) {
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

TEST_F(ScreenTest, DetailEditsAreDisplayOnlyAndNamedAfterTheirLabels) {
    for (auto* edit : screen->findChildren<erp::framework::TDBEdit*>()) {
        // Read-only, not disabled of its own (only a disabled tab disables it): it can be focused and copied.
        EXPECT_TRUE(edit->isReadOnly() && !edit->testAttribute(Qt::WA_ForceDisabled))
            << edit->objectName().toStdString();
        EXPECT_FALSE(edit->accessibleName().isEmpty()) << edit->objectName().toStdString();
    }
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
                SCOPED_TRACE(label->objectName().toStdString());
                EXPECT_EQ(rowOf(label), line);
                ASSERT_NE(label->buddy(), nullptr);
                EXPECT_EQ(rowOf(label->buddy()), line);
                EXPECT_EQ(label->buddy()->accessibleName(), label->text());
            }
        }
    }
}

}  // namespace
}  // namespace rnftest
