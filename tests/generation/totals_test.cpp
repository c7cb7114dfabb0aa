// The status line beside the navigator counts the list in front and sums what its level has; the sums follow the
// drill-down and end every export of a list.

#include "tests/generation/screenfixture.h"

#include "host/framework/gridexport.h"

#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>

namespace rnftest {
namespace {

using erp::framework::exportCsv;
using erp::framework::exportXlsx;

// The sample with money on H1's notes and items and three taxes of two kinds on item H1/2/1.
Resumo moneyResumo() {
    Resumo resumo = sampleResumo();
    resumo.items[2].insert(resumo.items[2].end(), {{"VLR_DESCONTO", 0.5}, {"VLR_FRETE", 1.25}});   // H1/2/1
    resumo.items[1].insert(resumo.items[1].end(), {{"VLR_DESCONTO", 1.0}, {"VLR_FRETE", 1000.0}});  // H1/2/2
    resumo.taxes[1].insert(resumo.taxes[1].end(), {{"VLR_BASE", 100.0}, {"VLR_IMPOSTO", 18.0}});     // ICMS
    resumo.taxes[2].insert(resumo.taxes[2].end(), {{"VLR_BASE", 100.0}, {"VLR_IMPOSTO", 1.65}});     // PIS
    resumo.taxes.push_back({{"NUM_SEQ_HEADER", "H1"}, {"NUM_SEQ_CORPO", 2.0}, {"NUM_SEQ_ITEM", 1.0},
                            {"TIP_IMPOSTO", "ICMS"}, {"VLR_BASE", 50.0}, {"VLR_IMPOSTO", 9.0}});
    return resumo;
}

class TotalsTest : public ScreenTest {
protected:
    QString status() const { return screen->lblStatus->text(); }
    // Down to the notes of H1 (the second header of branch 0001 in RNF order).
    void openNotesOfH1() {
        search(moneyResumo());
        ASSERT_TRUE(openTab(screen->tshFormulario));
        selectRow(screen->dbgCabecalho, 1);
        ASSERT_EQ(screen->cdsCabecalhoRNFNUM_SEQ_HEADER->asString(), "H1");
        ASSERT_TRUE(openTab(screen->tshNotas));
    }
};

// Each level's sums, as the list shows its values, follow every step of the drill-down; levels without sums
// show their count alone.
TEST_F(TotalsTest, TheStatusLineSumsTheListInFrontAsTheDrillDownMoves) {
    openNotesOfH1();
    EXPECT_EQ(status(), "2 registros — Valor: 1.244,50");
    ASSERT_EQ(screen->cdsNotasRNFNUM_NOTA->asString(), "10");  // text order: "10" before "9"
    ASSERT_TRUE(openTab(screen->tshItens));
    EXPECT_EQ(status(), "2 registros — Valor: 12,00; Desconto: 1,50; Frete: 1.001,25");
    ASSERT_TRUE(openTab(screen->tshImpostos));  // item 1 of note "10"
    EXPECT_EQ(status(), "3 registros — ICMS: base 150,00, imposto 27,00; PIS: base 100,00, imposto 1,65");
    // Another note: its items and their sums.
    ASSERT_TRUE(openTab(screen->tshNotas));
    selectRow(screen->dbgNota, 1);
    ASSERT_TRUE(openTab(screen->tshItens));
    EXPECT_EQ(status(), "1 registro — Valor: 9,00; Desconto: 0,00; Frete: 0,00");
    ASSERT_TRUE(openTab(screen->tshImpostos));
    EXPECT_EQ(status(), "1 registro — COFINS: base 0,00, imposto 0,00");
    ASSERT_TRUE(openTab(screen->tshFormulario));
    EXPECT_EQ(status(), "2 registros");
    ASSERT_TRUE(openTab(screen->tshFolhaDados));
    EXPECT_EQ(status(), "3 registros");
    // A new search replaces the sums with its own.
    Resumo other = moneyResumo();
    other.notes[2] = {{"NUM_SEQ_HEADER", "H1"}, {"NUM_SEQ_CORPO", 2.0}, {"NUM_NOTA", "10"}, {"VLR_TOTAL", 0.25}};
    search(other);
    ASSERT_TRUE(openTab(screen->tshFormulario));
    selectRow(screen->dbgCabecalho, 1);
    ASSERT_TRUE(openTab(screen->tshNotas));
    EXPECT_EQ(status(), "2 registros — Valor: 1.234,75");
}

// The exports of a list end with the same totals: a line per group, its title in the first column, each sum in its
// field's column.
TEST_F(TotalsTest, TheExportsOfAListEndWithItsTotals) {
    openNotesOfH1();
    ASSERT_TRUE(openTab(screen->tshItens));
    ASSERT_TRUE(openTab(screen->tshImpostos));
    QTemporaryDir dir;
    const QString csv = dir.filePath("impostos.csv");
    ASSERT_EQ(exportCsv(*screen->DBGrid1, csv), QString());
    QFile file(csv);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    ASSERT_GE(lines.size(), 6);
    // Imposto; Base de Cálculo; Redução de Base; Outras; Percentual; Valor do Imposto; Tipo Tributação; Seq Imposto
    EXPECT_EQ(lines[lines.size() - 3], QStringLiteral("Total ICMS: 2 registros;150,00;;;;27,00;;\r").toUtf8());
    EXPECT_EQ(lines[lines.size() - 2], QStringLiteral("Total PIS: 1 registro;100,00;;;;1,65;;\r").toUtf8());

    const QString xlsx = dir.filePath("notas.xlsx");
    ASSERT_TRUE(openTab(screen->tshNotas));
    ASSERT_EQ(exportXlsx(*screen->dbgNota, xlsx), QString());
    QProcess unzip;
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-p"), xlsx, QStringLiteral("xl/worksheets/sheet1.xml")});
    ASSERT_TRUE(unzip.waitForFinished(10000));
    const QString sheet = QString::fromUtf8(unzip.readAllStandardOutput());
    const qsizetype total = sheet.indexOf(QStringLiteral("<t>Total: 2 registros</t>"));
    EXPECT_GT(total, sheet.indexOf(QStringLiteral("<v>1234.5</v>"))) << sheet.toStdString();
    EXPECT_GT(sheet.indexOf(QStringLiteral("<v>1244.5</v>"), total), total) << "the sum, a number, after the title";
}

}  // namespace
}  // namespace rnftest
