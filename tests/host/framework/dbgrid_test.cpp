// The data-bound grid: selection and current record follow each other; the drawing hook sees the cell.

#include "fixtures.h"

#include "host/framework/buttons.h"
#include "host/framework/dateedit.h"
#include "host/framework/dbcontrols.h"
#include "host/framework/dbgrid.h"
#include "host/framework/gridexport.h"
#include "host/data/format.h"
#include "host/testing/scriptedhost.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QProcess>
#include <QTemporaryDir>
#include <QPainter>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <map>

using namespace erp::framework;
using erp::framework::test::Branches;

namespace {

struct GridFixture : ::testing::Test {
    void SetUp() override {
        grid.setDataSource(&data.source);
        grid.setColumns(
            {{QStringLiteral("CDFILIAL"), 60, QStringLiteral("Código")}, {QStringLiteral("NMFILIAL"), 200, QString()}});
        grid.resize(320, 200);
        grid.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&grid));
    }
    void TearDown() override { grid.close(); }

    void clickRow(int row) {
        const QRect cell = grid.visualRect(grid.model().index(row, 1));
        QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, cell.center());
    }

    erp::testing::ScriptedHost host;
    Branches data;
    TDBGrid grid{QStringLiteral("dbgPadrao"), QStringLiteral("Filiais")};
};

}  // namespace

TEST_F(GridFixture, ColumnsAndReadOnlyCells) {
    ASSERT_EQ(grid.model().columnCount(), 2);
    EXPECT_EQ(grid.model().headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("Código"));
    // no title given: the field's display label
    EXPECT_EQ(grid.model().headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(),
              data.set.fieldByName(QStringLiteral("NMFILIAL")).displayLabel());
    EXPECT_EQ(grid.columnWidth(0), 60);
    EXPECT_EQ(grid.model().index(3, 1).data().toString(), QStringLiteral("Sul"));
    EXPECT_FALSE(grid.model().flags(grid.model().index(0, 0)) & Qt::ItemIsEditable);
    EXPECT_EQ(grid.editTriggers(), QAbstractItemView::NoEditTriggers);
}

TEST_F(GridFixture, SelectionFollowsTheCurrentRecordAndSetsIt) {
    EXPECT_EQ(grid.currentIndex().row(), 0);
    data.set.setRecNo(2);
    EXPECT_EQ(grid.currentIndex().row(), 2);
    EXPECT_TRUE(grid.selectionModel()->isRowSelected(2, {}));

    clickRow(1);
    EXPECT_EQ(data.set.recNo(), 1);
    EXPECT_EQ(data.set.fieldByName(QStringLiteral("NMFILIAL")).asString(), QStringLiteral("Centro"));
    QTest::keyClick(grid.viewport(), Qt::Key_Down);
    EXPECT_EQ(data.set.recNo(), 2);

    // a filter replaces the view: the grid shows it and selects the record the set made current;
    // the width the operator gave a column survives
    grid.setColumnWidth(1, 150);
    data.set.setFilter(QStringLiteral("CDFILIAL <> '0001'"));
    data.set.setFiltered(true);
    EXPECT_EQ(grid.model().rowCount(), 3);
    EXPECT_EQ(grid.currentIndex().row(), data.set.recNo());
    EXPECT_EQ(grid.columnWidth(1), 150);
    clickRow(2);
    EXPECT_EQ(data.set.fieldByName(QStringLiteral("CDFILIAL")).asString(), QStringLiteral("0010"));
}

TEST_F(GridFixture, DrawHookGetsTheCellTheRowAndTheBackground) {
    struct Seen {
        QRect rect;
        QString text;
        QColor brush;
        bool selected;
    };
    std::map<QString, Seen> seen;  // by field name and row text
    grid.OnDrawColumnCell = [&](QPainter& painter, const QRect& rect, int dataCol, const TColumn& column,
                                QStyle::State state) {
        EXPECT_EQ(grid.columns()[size_t(dataCol)].fieldName, column.fieldName);
        ASSERT_NE(column.field, nullptr);
        const QString text = column.field->asString();  // the row being drawn, not the current record
        seen[column.fieldName + ":" + text] = {rect, text, painter.brush().color(),
                                               bool(state & QStyle::State_Selected)};
        if (column.fieldName == QLatin1String("CDFILIAL"))
            painter.fillRect(rect, painter.brush());  // paints the letters over with the cell's own background
    };
    data.set.setRecNo(1);
    grid.viewport()->repaint();

    const QColor highlight = grid.palette().color(QPalette::Active, QPalette::Highlight);
    const QColor base = grid.palette().color(QPalette::Active, QPalette::Base);
    ASSERT_EQ(seen.count(QStringLiteral("CDFILIAL:0002")), 1u);
    const Seen& selected = seen[QStringLiteral("CDFILIAL:0002")];
    EXPECT_TRUE(selected.selected);
    EXPECT_EQ(selected.brush, highlight);
    EXPECT_EQ(selected.rect, grid.visualRect(grid.model().index(1, 0)));
    const Seen& other = seen[QStringLiteral("CDFILIAL:0010")];
    EXPECT_FALSE(other.selected);
    EXPECT_EQ(other.brush, base);
    EXPECT_EQ(other.rect, grid.visualRect(grid.model().index(3, 0)));
    EXPECT_EQ(seen.count(QStringLiteral("NMFILIAL:Norte")), 1u);

    // the pixels: the hook's fill is the cell's background, on the selected row and off it
    for (int row : {1, 3}) {
        const QImage cell = grid.viewport()->grab(grid.visualRect(grid.model().index(row, 0))).toImage();
        const QColor expected = row == 1 ? highlight : base;
        int unlike = 0;
        for (int y = 1; y < cell.height() - 1; ++y)
            for (int x = 1; x < cell.width() - 1; ++x)
                unlike += cell.pixelColor(x, y).rgb() != expected.rgb();
        EXPECT_EQ(unlike, 0) << "row " << row;
    }
    EXPECT_EQ(data.set.recNo(), 1);  // drawing moved no record
}

TEST(GridModel, ReplacedDataAndAnotherDataSet) {
    erp::testing::ScriptedHost host;
    Branches first, second;
    second.set.loadFromJson(R"({"fields":[{"name":"IDMARCADO","type":"string","size":1},
        {"name":"CDFILIAL","type":"string","size":4},{"name":"NMFILIAL","type":"string","size":30}],
        "rows":[[null,"0500","Oeste"]]})");
    DataSetModel model;
    model.setDataSource(&first.source);  // no columns given: every visible field
    EXPECT_EQ(model.columnCount(), 3);
    EXPECT_EQ(model.rowCount(), 4);
    first.source.setDataSet(&second.set);
    EXPECT_EQ(model.rowCount(), 1);
    EXPECT_EQ(model.index(0, 2).data().toString(), QStringLiteral("Oeste"));
    model.setColumns({{QStringLiteral("NMFILIAL"), 0, {}}, {QStringLiteral("SEM_CAMPO"), 0, {}}});
    EXPECT_EQ(model.index(0, 0).data().toString(), QStringLiteral("Oeste"));
    EXPECT_FALSE(model.index(0, 1).data().isValid());  // a column whose field the set lacks stays blank
}

TEST(GridModel, ABigViewIsReadOnlyWhereItIsSeen) {
    erp::testing::ScriptedHost host;
    constexpr int kRows = 100000;
    std::string json =
        R"({"fields":[{"name":"NUM_RNF","type":"integer"},{"name":"NOME","type":"string","size":20}],"rows":[)";
    for (int row = 0; row < kRows; ++row)
        json += (row ? ",[" : "[") + std::to_string(row) + ",\"R" + std::to_string(row) + "\"]";
    json += "]}";
    erp::data::ClientDataSet set;
    erp::data::DataSource source;
    source.setDataSet(&set);
    int reads = 0;
    set.addField(QStringLiteral("NUM_RNF"), erp::data::FieldKind::Integer);
    set.addField(QStringLiteral("NOME"), erp::data::FieldKind::Text, 20)
        .setOnGetText([&](erp::data::Field& field, QString& text, bool) {
            ++reads;
            text = field.asString();
        });
    set.loadFromJson(json);

    TDBGrid grid(QStringLiteral("dbgGrande"), QStringLiteral("Lista grande"));
    grid.setDataSource(&source);
    grid.resize(300, 200);
    grid.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&grid));
    grid.viewport()->repaint();
    EXPECT_GT(reads, 0);
    EXPECT_LT(reads, 500);  // the rows on screen, not the hundred thousand loaded

    reads = 0;
    set.setRecNo(kRows - 1);
    grid.viewport()->repaint();
    EXPECT_EQ(grid.currentIndex().row(), kRows - 1);
    EXPECT_TRUE(grid.viewport()->rect().intersects(grid.visualRect(grid.currentIndex())));
    EXPECT_LT(reads, 500);
    EXPECT_EQ(grid.model().index(kRows - 1, 1).data().toString(), QStringLiteral("R99999"));
    grid.close();
}

TEST(DataBoundControls, FollowTheCurrentRecordAndTakeNoInput) {
    erp::testing::ScriptedHost host;
    erp::data::ClientDataSet set;
    erp::data::DataSource source;
    source.setDataSet(&set);
    set.loadFromJson(R"({"fields":[{"name":"NUM_NOTA","type":"integer"},{"name":"DTA_EMISSAO","type":"datetime"}],
        "rows":[[101,"2026-12-01T00:00:00"],[102,null],[103,"2026-12-03T00:00:00"]]})");
    QWidget pane;
    auto* nota = new TDBEdit(QStringLiteral("dbeNUM_NOTA"), QStringLiteral("Nota"), &pane);
    auto* emissao = new TDBDateEditPlus(QStringLiteral("dbeDTA_EMISSAO"), QStringLiteral("Data de emissão"), &pane);
    auto* texto = new TDBText(QStringLiteral("dbtNota"), &pane);
    auto* navigator = new TDBNavigator(QStringLiteral("dbnNotas"), &pane);
    nota->setDataSource(&source, QStringLiteral("NUM_NOTA"));
    emissao->setDataSource(&source, QStringLiteral("DTA_EMISSAO"));
    texto->setDataSource(&source, QStringLiteral("NUM_NOTA"));
    navigator->setDataSource(&source);

    EXPECT_EQ(nota->text(), QStringLiteral("101"));
    EXPECT_EQ(emissao->text(), QStringLiteral("01/12/2026"));
    EXPECT_FALSE(navigator->btnPrior->isEnabled());
    navigator->btnNext->click();
    EXPECT_EQ(set.recNo(), 1);
    EXPECT_EQ(texto->text(), QStringLiteral("102"));
    EXPECT_EQ(emissao->GetDate(), 0);  // a null date shows as no date
    navigator->btnLast->click();
    EXPECT_EQ(nota->text(), QStringLiteral("103"));
    EXPECT_FALSE(navigator->btnNext->isEnabled());
    EXPECT_FALSE(navigator->btnLast->isEnabled());
    EXPECT_TRUE(navigator->btnFirst->isEnabled());

    pane.show();
    for (QLineEdit* edit : std::initializer_list<QLineEdit*>{nota, emissao}) {
        edit->setFocus();
        QTest::keyClicks(edit, QStringLiteral("99"));
        EXPECT_TRUE(edit->isReadOnly());
    }
    EXPECT_EQ(nota->text(), QStringLiteral("103"));
    EXPECT_EQ(emissao->text(), QStringLiteral("03/12/2026"));

    set.setFilter(QStringLiteral("NUM_NOTA = '999'"));
    set.setFiltered(true);  // no record: the controls go blank, the navigator has nowhere to go
    EXPECT_EQ(nota->text(), QString());
    EXPECT_EQ(emissao->GetDate(), 0);
    EXPECT_FALSE(navigator->btnLast->isEnabled());
    pane.close();
}

TEST(DataBoundControls, AFailingTextHandlerLeavesTheCellBlank) {
    erp::testing::ScriptedHost host;
    Branches data;
    data.set.fieldByName(QStringLiteral("NMFILIAL")).setOnGetText([](erp::data::Field& field, QString& text, bool) {
        if (field.asString() == QLatin1String("Centro"))
            throw std::runtime_error("formato inválido");
        text = field.asString();
    });
    TDBGrid grid(QStringLiteral("dbgFalha"), QStringLiteral("Lista"));
    grid.setDataSource(&data.source);
    TDBEdit edit(QStringLiteral("dbeFalha"), QStringLiteral("Nome"));
    edit.setDataSource(&data.source, QStringLiteral("NMFILIAL"));
    grid.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&grid));
    grid.viewport()->repaint();  // paints every row, the failing one included
    EXPECT_EQ(grid.model().index(1, 2).data().toString(), QString());
    EXPECT_EQ(grid.model().index(2, 2).data().toString(), QStringLiteral("Norte"));
    static QStringList logged;
    logged.clear();
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) { logged << text; });
    data.set.setRecNo(1);
    qInstallMessageHandler(previous);
    EXPECT_EQ(edit.text(), QString());
    // the failure is logged, naming the field and the control
    EXPECT_EQ(logged, QStringList{QStringLiteral("texto de NMFILIAL em dbeFalha: formato inválido")});
    data.set.setRecNo(2);
    EXPECT_EQ(edit.text(), QStringLiteral("Norte"));
    grid.close();
}

namespace {

// Five rows delivered in key order A..E, with a null in the number and the date columns.
struct Fruits {
    Fruits() {
        source.setDataSet(&set);
        set.loadFromJson(R"({"fields":[{"name":"KEY","type":"string","size":1},
            {"name":"NAME","type":"string","size":20},{"name":"VALUE","type":"float"},{"name":"DAY","type":"datetime"}],
            "rows":[["A","Órgão",10.5,"2026-01-03T00:00:00"],["B","banana",null,"2026-01-01T00:00:00"],
                    ["C","Abacate",2,null],["D","item 10",2,"2026-01-02T00:00:00"],["E","item 9",-1,"2026-01-05T00:00:00"]]})");
    }
    erp::data::ClientDataSet set;
    erp::data::DataSource source;
};

struct SortFixture : ::testing::Test {
    void SetUp() override {
        QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil));
        grid.setDataSource(&data.source);
        grid.resize(500, 200);
        grid.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&grid));
    }
    void TearDown() override { grid.close(); }
    void clickTitle(int column) {
        QHeaderView* header = grid.horizontalHeader();
        const int x = header->sectionViewportPosition(column) + header->sectionSize(column) / 2;
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(x, header->height() / 2));
    }
    std::string keys() const {
        std::string order;
        for (int row = 0; row < grid.model().rowCount(); ++row)
            order += grid.model().index(row, 0).data().toString().toStdString();
        return order;
    }
    Fruits data;
    TDBGrid grid{QStringLiteral("dbgFrutas"), QStringLiteral("Frutas")};
};

}  // namespace

// A title click sorts ascending, the next descending, the third brings the data set's order back; nulls
// come first when ascending, texts sort as Portuguese readers expect, ties keep the data set's order.
TEST_F(SortFixture, TitleClicksSortAscendingDescendingThenIndexOrder) {
    struct Case {
        int column;
        const char* ascending;
        const char* descending;
    };
    for (const Case& c :
         {Case{1, "CBEDA", "ADEBC"}, Case{2, "BECDA", "ACDEB"}, Case{3, "CBDAE", "EADBC"}, Case{0, "ABCDE", "EDCBA"}}) {
        clickTitle(c.column);
        EXPECT_EQ(keys(), c.ascending) << "column " << c.column;
        clickTitle(c.column);
        EXPECT_EQ(keys(), c.descending) << "column " << c.column;
        clickTitle(c.column);
        EXPECT_EQ(keys(), "ABCDE") << "column " << c.column;
    }
    // The record follows the row the operator picks in the sorted list, and the list follows the record.
    clickTitle(1);
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, grid.visualRect(grid.model().index(0, 1)).center());
    EXPECT_EQ(data.set.fieldByName(QStringLiteral("KEY")).asString(), QStringLiteral("C"));
    data.set.setRecNo(0);  // A, shown last
    EXPECT_EQ(grid.currentIndex().row(), 4);
    // A filter keeps the sort.
    data.set.setFilter(QStringLiteral("KEY <> 'B'"));
    data.set.setFiltered(true);
    EXPECT_EQ(keys(), "CEDA");
}

TEST_F(SortFixture, CtrlCCopiesTheSelectedRowsAsTabSeparatedText) {
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, grid.visualRect(grid.model().index(1, 0)).center());
    QTest::keyClick(&grid, Qt::Key_C, Qt::ControlModifier);
    const QString titles = QStringLiteral("KEY\tNAME\tVALUE\tDAY\n");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), titles + QStringLiteral("B\tbanana\t\t01/01/2026\n"));
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, Qt::ControlModifier,
                      grid.visualRect(grid.model().index(0, 0)).center());
    QTest::keyClick(&grid, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(),
              titles + QStringLiteral("A\tÓrgão\t10,5\t03/01/2026\nB\tbanana\t\t01/01/2026\n"));
    // The fields the screen shows beside the list come after its columns, titled as there; a column that
    // describes its cells carries the words; a field the list shows already is not repeated.
    grid.setColumns({{QStringLiteral("KEY"), 0, QStringLiteral("Chave"), nullptr,
                      [](const QString& key) { return QStringLiteral("letra ") + key; }},
                     {QStringLiteral("NAME"), 0, {}}});
    grid.detailColumns = {{QStringLiteral("DAY"), 0, QStringLiteral("Dia")},
                          {QStringLiteral("NAME"), 0, QStringLiteral("Nome")},
                          {QStringLiteral("NOPE"), 0, QStringLiteral("Nada")},
                          {QStringLiteral("VALUE"), 0, {}}};
    data.set.setRecNo(3);
    EXPECT_EQ(grid.selectedRowsText(), QStringLiteral("Chave\tNAME\tDia\tVALUE\nletra D\titem 10\t02/01/2026\t2\n"));
}

// A cancelled or failed export leaves nothing half-written: the file that was there stays as it was, no
// temporary is left beside it; a folder that is missing is named in Portuguese.
TEST_F(SortFixture, ACancelledExportLeavesTheOldFileAndNoTemporary) {
    QTemporaryDir dir;
    for (const char* name : {"frutas.csv", "frutas.xlsx"}) {
        const QString path = dir.filePath(QString::fromLatin1(name));
        const bool xlsx = path.endsWith("xlsx");
        const auto run = [&](const ExportProgress& progress, const QString& to) {
            return xlsx ? exportXlsx(grid, to, progress) : exportCsv(grid, to, progress);
        };
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("antes");
        old.close();
        std::vector<std::pair<long long, long long>> told;
        EXPECT_EQ(run([&](long long done, long long total) {
                      told.emplace_back(done, total);
                      return false;
                  },
                      path),
                  exportCancelled())
            << name;
        EXPECT_EQ(told, (std::vector<std::pair<long long, long long>>{{5, 5}})) << name;
        ASSERT_TRUE(old.open(QIODevice::ReadOnly));
        EXPECT_EQ(old.readAll(), "antes") << name;
        old.close();
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QString::fromLatin1(name)});
        // Allowed to finish, it replaces the file whole.
        EXPECT_EQ(run([](long long, long long) { return true; }, path), QString()) << name;
        EXPECT_GT(QFileInfo(path).size(), 5) << name;
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QString::fromLatin1(name)});
        QFile::remove(path);
        const QString missing = dir.filePath(QStringLiteral("nao/") + QString::fromLatin1(name));
        EXPECT_EQ(run({}, missing), QStringLiteral("Não foi possível salvar \"%1\": a pasta \"%2\" não existe.")
                               .arg(missing, dir.filePath("nao")))
            << name;
    }
}

// "Exportar…" writes what the list shows: its order, its shown columns, the display texts; CSV for Brazilian
// spreadsheets, XLSX through libxlsxwriter. Both are read back.
TEST_F(SortFixture, ExportWritesTheListAsShownToCsvAndXlsx) {
    clickTitle(1);
    clickTitle(1);  // names descending
    grid.setColumnHidden(2, true);
    QTemporaryDir dir;
    const QString csv = dir.filePath("frutas.csv");
    ASSERT_EQ(exportCsv(grid, csv), QString());
    QFile written(csv);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), QStringLiteral("\uFEFFKEY;NAME;DAY\r\nA;Órgão;03/01/2026\r\nD;item 10;02/01/2026\r\n"
                                                "E;item 9;05/01/2026\r\nB;banana;01/01/2026\r\nC;Abacate;\r\n")
                                     .toUtf8());
    written.close();

    const QString xlsx = dir.filePath("frutas.xlsx");
    ASSERT_EQ(exportXlsx(grid, xlsx), QString());
    QProcess unzip;
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-p"), xlsx, QStringLiteral("xl/worksheets/sheet1.xml")});
    ASSERT_TRUE(unzip.waitForFinished(10000));
    const QString sheet = QString::fromUtf8(unzip.readAllStandardOutput());
    qsizetype at = 0;
    for (const char* text : {"KEY", "NAME", "DAY", "A", "Órgão", "03/01/2026", "D", "item 10", "E", "item 9", "B",
                             "banana", "C", "Abacate"}) {
        const qsizetype found = sheet.indexOf(QStringLiteral("<t>%1</t>").arg(QString::fromUtf8(text)), at);
        EXPECT_GT(found, at - 1) << text << " in order";
        at = std::max(found, at);
    }
    EXPECT_FALSE(sheet.contains(QStringLiteral("10.5"))) << "the hidden column stays out";

    // Numbers go as numbers, money (shown with two decimals) in the sheet's "#,##0.00".
    grid.setColumnHidden(2, false);
    data.set.fieldByName(QStringLiteral("VALUE")).setOnGetText([](erp::data::Field& field, QString& text, bool) {
        text = field.isNull() ? QString() : erp::data::formatMoney(field.asFloat());
    });
    ASSERT_EQ(exportXlsx(grid, xlsx), QString());
    const auto part = [&](const char* name) {
        QProcess read;
        read.start(QStringLiteral("unzip"), {QStringLiteral("-p"), xlsx, QString::fromLatin1(name)});
        read.waitForFinished(10000);
        return QString::fromUtf8(read.readAllStandardOutput());
    };
    const QString values = part("xl/worksheets/sheet1.xml");
    EXPECT_TRUE(values.contains(QStringLiteral("<v>10.5</v>"))) << values.toStdString();
    EXPECT_FALSE(values.contains(QStringLiteral("10,50")));
    EXPECT_TRUE(part("xl/styles.xml").contains(QStringLiteral("formatCode=\"#,##0.00\"")));

    // Quoting, and a file that cannot be written.
    data.set.loadFromJson(
        R"({"fields":[{"name":"KEY","type":"string","size":1},{"name":"NAME","type":"string","size":20}],
        "rows":[["Q","a;b \"c\""]]})");
    grid.setColumnHidden(2, false);
    ASSERT_EQ(exportCsv(grid, csv), QString());
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_TRUE(written.readAll().endsWith("Q;\"a;b \"\"c\"\"\"\r\n"));
    written.close();
    const QString nowhere = dir.filePath("nao/existe.csv");
    EXPECT_TRUE(exportCsv(grid, nowhere).contains(nowhere));
    EXPECT_TRUE(exportXlsx(grid, dir.filePath("nao/existe.xlsx")).contains("existe.xlsx"));

    // A workbook holds every row of each set, whatever its filter, a sheet per entry.
    data.set.loadFromJson(R"({"fields":[{"name":"KEY","type":"string","size":1},{"name":"VALUE","type":"float"}],
        "rows":[["B",2.5],["A",1]]})");
    data.set.setIndexFieldNames(QStringLiteral("KEY"));
    data.set.setFilter(QStringLiteral("KEY = 'B'"));
    data.set.setFiltered(true);
    const QString book = dir.filePath("tudo.xlsx");
    ASSERT_EQ(exportWorkbook({{QStringLiteral("Letras"), &data.set,
                               {{QStringLiteral("KEY"), 0, QStringLiteral("Letra")}, {QStringLiteral("VALUE"), 0, {}}}},
                              {QStringLiteral("Só chaves"), &data.set, {{QStringLiteral("KEY"), 0, {}}}}},
                             book),
              QString());
    const auto bookPart = [&](const char* name) {
        QProcess read;
        read.start(QStringLiteral("unzip"), {QStringLiteral("-p"), book, QString::fromLatin1(name)});
        read.waitForFinished(10000);
        return QString::fromUtf8(read.readAllStandardOutput());
    };
    EXPECT_TRUE(bookPart("xl/workbook.xml").contains(QStringLiteral("name=\"Só chaves\"")));
    const QString first = bookPart("xl/worksheets/sheet1.xml");
    const qsizetype letter = first.indexOf(QStringLiteral("<t>Letra</t>")), a = first.indexOf(QStringLiteral("<t>A</t>")),
                    b = first.indexOf(QStringLiteral("<t>B</t>"));
    EXPECT_TRUE(letter >= 0 && letter < a && a < b) << first.toStdString();
    EXPECT_TRUE(first.contains(QStringLiteral("<t>VALUE</t>")) && first.contains(QStringLiteral("<v>2.5</v>")));
    EXPECT_TRUE(bookPart("xl/worksheets/sheet2.xml").contains(QStringLiteral("<t>A</t>")));
}

namespace {

// A level longer than a sheet holds (1,048,576 rows with its titles) goes on in a further sheet with the
// titles again: no row is lost.
TEST(Workbook, ALevelLongerThanASheetGoesOnInTheNextSheet) {
    constexpr int rows = 1048576;  // one more than a sheet holds below its titles
    std::string json = R"({"fields":[{"name":"N","type":"float"}],"rows":[)";
    for (int row = 1; row <= rows; ++row)
        json += (row > 1 ? ",[" : "[") + std::to_string(row) + "]";
    json += "]}";
    erp::data::ClientDataSet set;
    set.loadFromJson(json);
    QTemporaryDir dir;
    const QString book = dir.filePath("longo.xlsx");
    ASSERT_EQ(exportWorkbook({{QStringLiteral("Itens"), &set, {{QStringLiteral("N"), 0, QStringLiteral("Número")}}}},
                             book),
              QString());
    const auto part = [&](const char* name) {
        QProcess read;
        read.start(QStringLiteral("unzip"), {QStringLiteral("-p"), book, QString::fromLatin1(name)});
        read.waitForFinished(60000);
        return QString::fromUtf8(read.readAllStandardOutput());
    };
    EXPECT_TRUE(part("xl/workbook.xml").contains(QStringLiteral("name=\"Itens (2)\"")));
    const QString second = part("xl/worksheets/sheet2.xml");
    EXPECT_TRUE(second.contains(QStringLiteral("<t>Número</t>")));
    EXPECT_TRUE(second.contains(QStringLiteral("<v>1048576</v>"))) << second.right(300).toStdString();
    EXPECT_EQ(second.count(QStringLiteral("<row ")), 2);
    const QString first = part("xl/worksheets/sheet1.xml");
    EXPECT_TRUE(first.contains(QStringLiteral("<v>1048575</v>")));
    EXPECT_FALSE(first.contains(QStringLiteral("<v>1048576</v>")));
}

}  // namespace
