// What a report looks like in its outputs: the text file read back, the PDF's pages, the preview and
// the printer through the host's modal runs.

#include "fixtures.h"

#include "host/data/dataset.h"
#include "host/framework/buttons.h"
#include "host/framework/screen.h"
#include "host/report/reportdesignerdialog.h"
#include "host/report/reportrunner.h"
#include "host/testing/scriptedhost.h"

#include <QComboBox>
#include <QDir>
#include <QPointer>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QProcess>

#include <gtest/gtest.h>

using namespace erp::report;
using namespace erp::report::test;
using erp::framework::EAbort;
using erp::testing::ScriptedHost;

namespace {

class Outputs : public ScreenTest {
protected:
    QStringList textLines() { return text().split('\n'); }
};

// Where a text ends in a line (the column after its last character); -1 when absent.
qsizetype endOf(const QString& line, const QString& text) {
    const qsizetype at = line.indexOf(text);
    return at < 0 ? -1 : at + text.size();
}

TEST_F(Outputs, TextHasTheHeadingGroupsSubtotalsAndTotalAligned) {
    const QStringList lines = textLines();
    ASSERT_GT(lines.size(), 12);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("RNF por filial"))) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("TST99001")));
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("Filiais: todas")));
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral("Período: 01/12/2026 a 05/12/2026")));
    EXPECT_TRUE(lines[2].startsWith(QStringLiteral("Operador: OP01")));
    EXPECT_TRUE(lines[2].contains(QStringLiteral("Impresso em ")));
    EXPECT_TRUE(lines[2].endsWith(QStringLiteral("Página 1 de 1")));
    const QString body = lines.mid(6).join('\n');
    // Rows of the period only (RNF 30 is before it), in their groups, words for the status codes.
    EXPECT_FALSE(body.contains(QStringLiteral("    30 ")));
    const qsizetype matriz = body.indexOf(QStringLiteral("Filial 0001 - Matriz"));
    const qsizetype centro = body.indexOf(QStringLiteral("Filial 0002 - Centro"));
    ASSERT_GE(matriz, 0);
    ASSERT_GT(centro, matriz);
    EXPECT_TRUE(body.contains(QStringLiteral("    10 01/12/2026  Pendente  ")));
    EXPECT_TRUE(body.contains(QStringLiteral("Importada")));
    EXPECT_TRUE(body.contains(QStringLiteral(" X ")));  // a code without a word is shown as it is
    EXPECT_TRUE(body.contains(QStringLiteral("Observação muito longa …"))) << body.toStdString();

    // Subtotals and grand total in Portuguese formats, right-aligned under the value column.
    const qsizetype valueEnd = endOf(lines[4], QStringLiteral("Valor"));
    struct Expect {
        QString start, value;
    };
    for (const Expect& want :
         {Expect{QStringLiteral("    10 "), QStringLiteral("1.000,25")},
          Expect{QStringLiteral("Total Filial 0001 - Matriz   Quantidade: 3"), QStringLiteral("1.235,00")},
          Expect{QStringLiteral("Total Filial 0002 - Centro   Quantidade: 2"), QStringLiteral("15,00")},
          Expect{QStringLiteral("Total geral   Quantidade: 5"), QStringLiteral("1.250,00")}}) {
        const auto line =
            std::find_if(lines.begin(), lines.end(), [&](const QString& l) { return l.startsWith(want.start); });
        ASSERT_NE(line, lines.end()) << want.start.toStdString() << "\n" << body.toStdString();
        // Beside the label, or on the next line when the label leaves no room for it.
        const bool beside = line->contains(want.value);
        const QString& shown = beside ? *line : *(line + 1);
        EXPECT_EQ(endOf(shown, want.value), valueEnd) << shown.toStdString();
        EXPECT_TRUE(beside || shown.trimmed() == want.value) << shown.toStdString();
    }
}

TEST_F(Outputs, EveryTextPageRepeatsTheHeadingAndCountsThePages) {
    // 150 rows of one data source: more than two pages of body.
    erp::data::ClientDataSet set;
    erp::data::DataSource source;
    source.setDataSet(&set);
    QString rows;
    for (int row = 150; row >= 1; --row)
        rows += QStringLiteral("%1[%2,\"%3\"]").arg(rows.isEmpty() ? "" : ",").arg(row).arg(row % 2 ? "A" : "B");
    set.loadFromJson(
        QString::fromUtf8(R"json({"fields":[{"name":"N","type":"integer"},{"name":"K","type":"string","size":1}],
                                        "rows":[%1]})json")
            .arg(rows)
            .toStdString());
    set.setIndexFieldNames(QStringLiteral("N"));
    set.setFilter(QStringLiteral("K = 'A'"));
    set.setFiltered(true);
    screen->rpddPadrao->addDataSource(QStringLiteral("dtsNumeros"), &source);
    folder.write(QStringLiteral("TST99002"),
                 R"json({"format":1,"code":"TST99002","title":"Números","dataSource":"dtsNumeros",
        "columns":[{"field":"N","title":"Número","width":8,"align":"right"}],"total":{"count":true}})json");
    screen->setReports({QStringLiteral("Números")}, {QStringLiteral("02")});

    const QStringList lines = textLines();
    const QStringList pages = lines.join('\n').split('\f');
    ASSERT_EQ(pages.size(), 2);  // 75 odd rows + total over 60 body lines a page
    for (int page = 0; page < pages.size(); ++page) {
        const QStringList head = pages[page].split('\n');
        EXPECT_TRUE(head[0].startsWith(QStringLiteral("Números")));
        EXPECT_TRUE(head[2].endsWith(QStringLiteral("Página %1 de 2").arg(page + 1))) << head[2].toStdString();
        EXPECT_TRUE(head[4].contains(QStringLiteral("Número")));
        EXPECT_LE(head.size(), ReportRunner::kTextLinesPerPage + 1);
    }
    // The view's order and filter: 1, 3, 5, ... and no even number.
    EXPECT_EQ(pages[0].split('\n')[6].trimmed(), QStringLiteral("1"));
    EXPECT_EQ(pages[0].split('\n')[7].trimmed(), QStringLiteral("3"));
    EXPECT_FALSE(lines.contains(QStringLiteral("       2")));
    EXPECT_TRUE(pages[1].contains(QStringLiteral("Total geral   Quantidade: 75")));
    EXPECT_EQ(screen->events, 0);  // no query, no parameter event
}

// A landscape report of 150 rows in two group levels over several pages, read back with pdftotext; its
// first and last pages are left as pictures in the artifacts folder.
TEST_F(Outputs, PdfPagesCarryTheHeadingsGroupsAndTotals) {
    folder.write(QStringLiteral("TST99003"), R"json({"format":1,"code":"TST99003","title":"Grupos em paisagem",
      "orientation":"landscape",
      "query":["WITH RECURSIVE N(I) AS (SELECT 1 UNION ALL SELECT I + 1 FROM N WHERE I < 150)",
               "SELECT I, printf('%04d', (I - 1) / 60 + 1) AS CDFILIAL,",
               "       CASE WHEN (I - 1) % 60 < 30 THEN 'P' ELSE 'I' END AS IDSTATUS, I * 1.5 AS VALOR,",
               "       'Observação da linha ' || I || ', longa o bastante para passar da largura da coluna' AS OBS",
               "  FROM N ORDER BY I"],
      "columns":[{"field":"I","title":"Nº","width":8,"align":"right"},
                 {"field":"IDSTATUS","title":"Status","width":12,"align":"center","values":{"P":"Pendente","I":"Importada"}},
                 {"field":"VALOR","title":"Valor","width":16,"align":"right","format":"#,##0.00"},
                 {"field":"OBS","title":"Observação","width":50}],
      "groups":[{"field":"CDFILIAL","label":"Filial {CDFILIAL}","count":true,"sum":["VALOR"]},
                {"field":"IDSTATUS","label":"Status {IDSTATUS}","count":true,"sum":["VALOR"]}],
      "total":{"count":true,"sum":["VALOR"]}})json");
    screen->setReports({QStringLiteral("Grupos em paisagem")}, {QStringLiteral("03")});
    const QString pdfFile = path(QStringLiteral("r.pdf"));
    screen->runReportToFile(ReportTarget::Pdf, pdfFile);
    const int pages = pdfPages(readFile(pdfFile));
    ASSERT_GE(pages, 3);

    QProcess toText;
    toText.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdfFile, QStringLiteral("-")});
    if (!toText.waitForFinished(60000) || toText.exitCode() != 0)
        GTEST_SKIP() << "pdftotext (poppler-utils) is not available";
    const QStringList printed = QString::fromUtf8(toText.readAllStandardOutput()).split('\f');
    ASSERT_GE(printed.size(), pages);
    for (int page = 0; page < pages; ++page) {
        EXPECT_TRUE(printed[page].contains(QStringLiteral("Página %1 de %2").arg(page + 1).arg(pages))) << page;
        EXPECT_TRUE(printed[page].contains(QStringLiteral("Grupos em paisagem")));
        EXPECT_TRUE(printed[page].contains(QStringLiteral("Operador: OP01")));
    }
    // A page that starts inside a group names it again.
    EXPECT_TRUE(printed[1].contains(QStringLiteral("Filial 0001 (continuação)"))) << printed[1].toStdString();
    const QString all = printed.join(QString()).simplified();  // pdftotext spaces words its own way
    for (const char* expected : {"Total Status Pendente   Quantidade: 30", "Total Filial 0001   Quantidade: 60",
                                 "Total Filial 0003   Quantidade: 30", "Total geral   Quantidade: 150", "16.987,50",
                                 "Observação da linha 7, longa"})
        EXPECT_TRUE(all.contains(QString::fromUtf8(expected).simplified())) << expected;
    EXPECT_FALSE(all.contains(QStringLiteral("largura da coluna")));  // elided within its column

    const QString artifacts = qEnvironmentVariable("RNF_ARTIFACTS");
    if (!artifacts.isEmpty() && QDir().mkpath(artifacts)) {
        QFile::remove(artifacts + QStringLiteral("/report_TST99003.pdf"));
        QFile::copy(pdfFile, artifacts + QStringLiteral("/report_TST99003.pdf"));
        for (const int page : {1, pages})
            QProcess::execute(QStringLiteral("pdftoppm"),
                              {QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("80"), QStringLiteral("-f"),
                               QString::number(page), QStringLiteral("-l"), QString::number(page), pdfFile,
                               artifacts + QStringLiteral("/report_TST99003")});
    }
}

TEST_F(Outputs, TheMenuEntriesAskTheFileNameAndACancelWritesNothing) {
    const QString txt = path(QStringLiteral("escolhido.txt"));
    const QString pdf = path(QStringLiteral("escolhido.pdf"));
    host.saveAs(txt);
    screen->mnuSalvarTexto->trigger();
    host.saveAs(pdf);
    screen->mnuSalvarPdf->trigger();
    host.saveAs(QString());  // cancelled
    screen->mnuSalvarPdf->trigger();
    ASSERT_EQ(host.saveRequests.size(), 3u);
    EXPECT_EQ(host.saveRequests[0].suggestedName, QStringLiteral("TST99001.txt"));
    EXPECT_EQ(host.saveRequests[1].suggestedName, QStringLiteral("TST99001.pdf"));
    EXPECT_TRUE(host.saveRequests[1].filter.contains(QStringLiteral("*.pdf")));
    EXPECT_TRUE(readFile(txt).startsWith("RNF por filial"));
    EXPECT_EQ(pdfPages(readFile(pdf)), 1);
    EXPECT_TRUE(host.errors.isEmpty()) << host.errors.join('\n').toStdString();
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 2);
}

TEST_F(Outputs, PreviewAndPrintRunThroughTheHostsModalDialogs) {
    folder.write(QStringLiteral("TST99001"), QByteArray(rnfDefinition()).replace("\"portrait\"", "\"landscape\""));
    int previewPages = 0;
    QPageLayout::Orientation orientation = QPageLayout::Portrait;
    host.onModal([&](QDialog& dialog) {
        auto* preview = dialog.findChild<QPrintPreviewWidget*>();
        ASSERT_NE(preview, nullptr);
        previewPages = preview->pageCount();
        orientation = static_cast<QPrintPreviewDialog&>(dialog).printer()->pageLayout().orientation();
        preview->zoomIn();
        preview->setCurrentPage(previewPages);
        dialog.reject();
    });
    screen->sbtPreview->click();
    EXPECT_EQ(previewPages, 1);
    EXPECT_EQ(orientation, QPageLayout::Landscape);

    // The print dialog accepted with the printer sent to a file: the same pages land there.
    const QString printed = path(QStringLiteral("impresso.pdf"));
    host.onModal([&](QDialog& dialog) {
        QPrinter* printer = static_cast<QPrintDialog&>(dialog).printer();
        printer->setOutputFormat(QPrinter::PdfFormat);
        printer->setOutputFileName(printed);
        dialog.QDialog::done(QDialog::Accepted);  // past the dialog's own reading of its printer fields
    });
    screen->sbtPrint->click();
    EXPECT_EQ(pdfPages(readFile(printed)), 1);
    // Cancelled: nothing printed.
    host.onModal([](QDialog& dialog) { dialog.reject(); });
    screen->sbtPrint->click();
    EXPECT_EQ(host.modalRuns, 3);
    EXPECT_TRUE(host.errors.isEmpty()) << host.errors.join('\n').toStdString();
    EXPECT_EQ(screen->events, 2);  // one per report run (preview, print), none for the cancelled print

    // A run that fails while the preview paints closes the preview and says why, once.
    folder.write(QStringLiteral("TST99001"),
                 QByteArray(rnfDefinition()).replace("\"OBS\", \"title\"", "\"NOTA\", \"title\""));
    host.onModal([](QDialog& dialog) {
        if (dialog.isVisible())
            dialog.reject();
    });
    screen->sbtPreview->click();
    ASSERT_EQ(host.errors.size(), 1);
    EXPECT_TRUE(host.errors[0].contains(QStringLiteral("chave 'columns[4].field'"))) << host.errors[0].toStdString();
}

}  // namespace
