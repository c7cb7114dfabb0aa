// What an export lets run while it writes, and the totals it ends a list or a sheet with.

#include "host/data/dataset.h"
#include "host/framework/dbgrid.h"
#include "host/framework/gridexport.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace erp::framework;

// `rows` rows "r0", "r1"… with the value 0.5 each, a kind "A" or "B" in turn.
void load(erp::data::ClientDataSet& set, int rows) {
    std::string json = R"({"fields":[{"name":"KEY","type":"string","size":8},{"name":"KIND","type":"string","size":1},)"
                       R"({"name":"VALUE","type":"float"}],"rows":[)";
    for (int row = 0; row < rows; ++row)
        json += (row ? ",[\"r" : "[\"r") + std::to_string(row) + "\",\"" + (row % 2 ? "B" : "A") + "\",0.5]";
    json += "]}";
    set.loadFromJson(json);
}

QString sheetXml(const QString& book, const char* part) {
    QProcess unzip;
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-p"), book, QString::fromLatin1(part)});
    unzip.waitForFinished(30000);
    return QString::fromUtf8(unzip.readAllStandardOutput());
}

// While the progress runs (the operator's events, a repaint of the detail pane), the fields read the current
// record, not the row the export is writing: CSV and XLSX alike.
TEST(GridExport, TheProgressStepReadsTheCurrentRecordNotTheRowBeingWritten) {
    erp::data::ClientDataSet set;
    erp::data::DataSource source;
    source.setDataSet(&set);
    load(set, 5000);
    TDBGrid grid(QStringLiteral("dbgLinhas"), QStringLiteral("Linhas"));
    grid.setDataSource(&source);
    set.setRecNo(7);
    QTemporaryDir dir;
    for (const char* name : {"linhas.csv", "linhas.xlsx"}) {
        SCOPED_TRACE(name);
        const QString path = dir.filePath(QString::fromLatin1(name));
        QStringList seen;
        const ExportProgress progress = [&](long long, long long) {
            seen << set.fieldByName(QStringLiteral("KEY")).asString();
            return true;
        };
        const QString fault = path.endsWith("xlsx") ? exportXlsx(grid, path, progress) : exportCsv(grid, path, progress);
        ASSERT_EQ(fault, QString());
        EXPECT_EQ(seen, (QStringList{"r7", "r7"}));
    }
}

// A file the export cannot put in place (a folder of that name is there) is named in the failure, with the reason.
TEST(GridExport, AFolderWhereTheFileShouldGoIsTold) {
    erp::data::ClientDataSet set;
    erp::data::DataSource source;
    source.setDataSet(&set);
    load(set, 3);
    TDBGrid grid(QStringLiteral("dbgLinhas"), QStringLiteral("Linhas"));
    grid.setDataSource(&source);
    QTemporaryDir dir;
    for (const char* name : {"pasta.csv", "pasta.xlsx"}) {
        const QString path = dir.filePath(QString::fromLatin1(name));
        ASSERT_TRUE(QDir().mkdir(path));
        EXPECT_EQ(path.endsWith("xlsx") ? exportXlsx(grid, path) : exportCsv(grid, path),
                  QStringLiteral("Não foi possível salvar \"%1\": já existe uma pasta com esse nome.").arg(path));
    }
}

// The totals line's title goes to the first column that sums nothing; a list of nothing but sums shows the sums alone.
TEST(GridExport, TheTotalsTitleTakesTheFirstColumnWithoutASum) {
    QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil));
    erp::data::ClientDataSet set;
    erp::data::DataSource source;
    source.setDataSet(&set);
    load(set, 3);
    TDBGrid grid(QStringLiteral("dbgLinhas"), QStringLiteral("Linhas"));
    grid.setDataSource(&source);
    grid.totals = {{{QStringLiteral("VALUE"), QStringLiteral("Valor")}}};
    QTemporaryDir dir;
    const QString path = dir.filePath("linhas.csv");
    for (const auto& [columns, last] :
         {std::pair{std::vector<QString>{"VALUE", "KEY"}, QByteArray("1,50;Total: 3 registros\r\n")},
          std::pair{std::vector<QString>{"VALUE"}, QByteArray("0,5\r\n1,50\r\n")}}) {
        std::vector<TColumn> shown;
        for (const QString& field : columns)
            shown.push_back({field, 0, {}});
        grid.setColumns(shown);
        ASSERT_EQ(exportCsv(grid, path), QString());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_TRUE(file.readAll().endsWith(last)) << last.toStdString();
    }
}

// A workbook's sheet ends with the totals of every row of its set, whatever the filter; a list without sums ends
// with no totals line.
TEST(GridExport, ASheetEndsWithTheTotalsOfEveryRowOfItsSet) {
    QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil));
    erp::data::ClientDataSet set;
    load(set, 5);
    set.setFilter(QStringLiteral("KIND = 'A'"));
    set.setFiltered(true);
    QTemporaryDir dir;
    const QString book = dir.filePath("tudo.xlsx");
    const std::vector<TColumn> columns = {{QStringLiteral("KEY"), 0, QStringLiteral("Chave")},
                                          {QStringLiteral("KIND"), 0, QStringLiteral("Tipo")},
                                          {QStringLiteral("VALUE"), 0, QStringLiteral("Valor")}};
    ASSERT_EQ(exportWorkbook({{QStringLiteral("Linhas"), &set, columns,
                               TotalsPlan{{{QStringLiteral("VALUE"), QStringLiteral("Valor")}}, QStringLiteral("KIND")}},
                              {QStringLiteral("Sem somas"), &set, columns}},
                             book),
              QString());
    const QString first = sheetXml(book, "xl/worksheets/sheet1.xml");
    const qsizetype a = first.indexOf(QStringLiteral("<t>Total A: 3 registros</t>"));
    const qsizetype b = first.indexOf(QStringLiteral("<t>Total B: 2 registros</t>"));
    EXPECT_TRUE(a > first.indexOf(QStringLiteral("<t>r4</t>")) && b > a) << first.toStdString();
    // Each sum in its field's column (C) on its group's line (rows 7 and 8, after the titles and five rows).
    EXPECT_TRUE(first.contains(QRegularExpression(QStringLiteral(R"(<c r="A7"[^>]*>.*Total A.*<c r="C7"[^>]*><v>1.5</v>)"))))
        << first.toStdString();
    EXPECT_TRUE(first.contains(QRegularExpression(QStringLiteral(R"(<c r="C8"[^>]*><v>1</v>)"))));
    EXPECT_EQ(first.count(QStringLiteral("<row ")), 8);  // titles, five rows, two totals
    EXPECT_FALSE(sheetXml(book, "xl/worksheets/sheet2.xml").contains(QStringLiteral("Total")));
}

}  // namespace
