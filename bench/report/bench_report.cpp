// A 200,000-row grouped report to PDF and to text: the report runner beside the obvious peer, one
// QTextDocument holding the whole report as an HTML table, printed to PDF (and, for text, turned into
// plain text). Both read the same in-memory data set. Prints Google Benchmark's table, then the time
// and peak-memory ratios against the goals.

#include "bench/data/memory.h"

#include "host/data/column.h"
#include "host/data/dataset.h"
#include "host/data/format.h"
#include "host/report/definition.h"
#include "host/report/reportdesignerdialog.h"
#include "host/report/reportrunner.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPdfWriter>
#include <QTemporaryDir>
#include <QTextDocument>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string_view>
#include <thread>

using namespace erp::report;

namespace {

// The default can be replaced by --rows, which main reads before the data set is filled. The HTML
// reservation and the printed headings use the same value, so it must not change once the fixture
// exists.
int rows = 200'000;
// Rows of one branch are consecutive, so 200,000 rows make 40 groups. The peer starts a new group
// whenever the branch code changes and relies on this order.
constexpr int kRowsPerBranch = 5'000;

// The field names must match those fill() adds, and dataSource must match the name main registers.
// The peer repeats the same columns, status words and totals by hand in its HTML, so a change here
// has to be made there too or the two reports stop being comparable.
const QString kDefinition = QString::fromUtf8(R"json({"format":1,"code":"BEN00001","title":"RNF por filial",
  "orientation":"portrait","dataSource":"dtsRNF",
  "columns":[{"field":"NRRNF","title":"RNF","width":8,"align":"right"},
             {"field":"DTRNF","title":"Data","width":10,"format":"dd/MM/yyyy"},
             {"field":"IDSTATUS","title":"Status","width":10,"align":"center",
              "values":{"P":"Pendente","I":"Importada","R":"Processada"}},
             {"field":"VALOR","title":"Valor","width":14,"align":"right","format":"#,##0.00"},
             {"field":"OBS","title":"Observação","width":30}],
  "groups":[{"field":"CDFILIAL","label":"Filial {CDFILIAL} - {NMFILIAL}","count":true,"sum":["VALOR"]}],
  "total":{"count":true,"sum":["VALOR"]}})json");

// Members are destroyed in reverse order: the designer goes before the data source it was given,
// the source before its data set, and the temporary directory last, taking the output files with
// it.
struct Fixture {
    QTemporaryDir dir;
    erp::data::ClientDataSet set;
    erp::data::DataSource source;
    TReportDesignerDialog designer;
    ReportDefinition definition;
    PageHeading heading{QStringLiteral("Filiais: todas"), QStringLiteral("Período: 01/01/2026 a 31/12/2026"),
                        QStringLiteral("DEMO"), QDateTime::currentDateTime()};
    QString path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
};
// The benchmarked functions are template arguments called without parameters, so they reach the
// shared data through this pointer. main sets it to a local Fixture that outlives the benchmark
// runs.
Fixture* fixture = nullptr;

void fill(erp::data::ClientDataSet& set) {
    using erp::data::FieldKind;
    erp::data::Packet packet;
    // The order of these calls fixes the column indexes 0 to 6 used for appending below.
    packet.addField({"NRRNF", FieldKind::Integer, 0});
    packet.addField({"CDFILIAL", FieldKind::Text, 4});
    packet.addField({"NMFILIAL", FieldKind::Text, 30});
    packet.addField({"DTRNF", FieldKind::DateTime, 0});
    packet.addField({"IDSTATUS", FieldKind::Text, 1});
    packet.addField({"VALOR", FieldKind::Float, 0});
    packet.addField({"OBS", FieldKind::Text, 60});
    const double start = erp::data::toDateValue(QDate(2026, 1, 1));
    for (int row = 0; row < rows; ++row) {
        // Integer division gives the branch: rows 0 to 4,999 become "0001", row 5,000 starts
        // "0002", and row 199,999 falls in "0040".
        const std::string branch =
            QStringLiteral("%1").arg(row / kRowsPerBranch + 1, 4, 10, QLatin1Char('0')).toStdString();
        packet.columnForAppend(0).appendInteger(row + 1);
        packet.columnForAppend(1).appendText(branch);
        packet.columnForAppend(2).appendText("Filial " + branch);
        // The offset runs from 0 to 364 and starts again, which keeps the dates inside the 2026
        // period printed in the heading.
        packet.columnForAppend(3).appendNumber(start + row % 365);
        // Indexes the literal: row 0 gives P, row 1 gives I, row 2 gives R. Each code needs an
        // entry in the peer's word map, whose at() throws on an unknown one.
        packet.columnForAppend(4).appendText(std::string(1, "PIR"[row % 3]));
        packet.columnForAppend(5).appendNumber((row % 10000) * 1.37);
        // Rows divisible by 7 get a text of 39 characters against a column width of 30, so both
        // renderers also have to deal with text that does not fit.
        packet.columnForAppend(6).appendText(row % 7 ? std::string("Conferida")
                                                     : std::string("Observação longa que não cabe na coluna"));
    }
    // Must equal the number of values appended to each column; every pass of the loop appends
    // exactly one to all seven.
    packet.setRowCount(erp::data::row_t(rows));
    set.loadPacket(std::move(packet));
}

// ---- ours ----

int oursPdf() {
    // The file is declared before the writer so that it is destroyed after it; the writer must not
    // outlive the device it writes to. Both are destroyed inside the function, so finishing the
    // output counts in the measured time.
    QFile out(fixture->path("ours.pdf"));
    out.open(QIODevice::WriteOnly);
    QPdfWriter writer(&out);
    writer.setPageSize(QPageSize(QPageSize::A4));
    // Page size and resolution are the same as in peerPdf(); different values would change the
    // work on one side only.
    writer.setResolution(300);
    return ReportRunner(fixture->definition, fixture->designer, fixture->heading).paint(writer);
}

int oursText() {
    QFile out(fixture->path("ours.txt"));
    out.open(QIODevice::WriteOnly);
    return ReportRunner(fixture->definition, fixture->designer, fixture->heading).writeText(out);
}

// ---- the peer: the whole report as one HTML table in a QTextDocument ----

QString escaped(const QString& text) {
    return text.toHtmlEscaped();
}

// Walks the data set once, building the HTML with its group headings and footers, then parses it
// into a document. Both peer benchmarks call this, so the string building and the parsing are part
// of their time and memory.
std::unique_ptr<QTextDocument> peerDocument() {
    const QLocale pt(QLocale::Portuguese, QLocale::Brazil);
    erp::data::ClientDataSet& set = fixture->set;
    // The fields are looked up once, outside the loop. They are references into the data set, and
    // their values follow its current row as next() moves on.
    const erp::data::Field& number = set.fieldByName(QStringLiteral("NRRNF"));
    const erp::data::Field& branch = set.fieldByName(QStringLiteral("CDFILIAL"));
    const erp::data::Field& name = set.fieldByName(QStringLiteral("NMFILIAL"));
    const erp::data::Field& date = set.fieldByName(QStringLiteral("DTRNF"));
    const erp::data::Field& status = set.fieldByName(QStringLiteral("IDSTATUS"));
    const erp::data::Field& value = set.fieldByName(QStringLiteral("VALOR"));
    const erp::data::Field& note = set.fieldByName(QStringLiteral("OBS"));
    const std::map<QString, QString> words{{"P", "Pendente"}, {"I", "Importada"}, {"R", "Processada"}};
    QString html;
    // One allocation instead of repeated growing and copying: at 200,000 rows this reserves 52
    // million UTF-16 units, about 104 MB.
    html.reserve(rows * 260);
    html += QStringLiteral(
        "<html><body style='font-family: DejaVu Sans; font-size: 7.5pt'><h3>RNF por filial — BEN00001</h3>"
        "<p>Filiais: todas — Período: 01/01/2026 a 31/12/2026 — Operador: DEMO</p>"
        "<table width='100%' cellspacing='0' cellpadding='1'><thead><tr><th align='right'>RNF</th>"
        "<th>Data</th><th>Status</th><th align='right'>Valor</th><th align='left'>Observação</th>"
        "</tr></thead>");
    // Empty means that no group has been opened yet.
    QString current;
    long long count = 0, totalCount = 0;
    double sum = 0, total = 0;
    // Captures by reference, so it prints the name, count and sum as they stand when called. It
    // has to run before those are reset for the next branch.
    const auto footer = [&] {
        html += QStringLiteral(
                    "<tr><td colspan='3'><b>Total Filial %1   Quantidade: %2</b></td><td "
                    "align='right'><b>%3</b></td><td></td></tr>")
                    .arg(escaped(current), pt.toString(count), erp::data::formatMoney(sum, pt));
    };
    for (set.first(); !set.eof(); set.next()) {
        // A changed code closes the previous group and opens the next. The first row finds no
        // group to close, so its footer is skipped.
        if (branch.asString() != current) {
            if (!current.isEmpty())
                footer();
            current = branch.asString();
            count = 0;
            sum = 0;
            html += QStringLiteral("<tr><td colspan='5'><b>Filial %1 - %2</b></td></tr>")
                        .arg(escaped(current), escaped(name.asString()));
        }
        ++count;
        ++totalCount;
        sum += value.asFloat();
        total += value.asFloat();
        // The number fills %1 first; the four texts then fill %2 to %5 in a single call, so a
        // percent sign inside a note is not taken for a placeholder.
        html += QStringLiteral(
                    "<tr><td align='right'>%1</td><td>%2</td><td align='center'>%3</td><td "
                    "align='right'>%4</td><td>%5</td></tr>")
                    .arg(number.asInteger())
                    .arg(erp::data::dateOf(date.asDateTime()).toString(QStringLiteral("dd/MM/yyyy")),
                         words.at(status.asString()), erp::data::formatMoney(value.asFloat(), pt),
                         escaped(note.asString()));
    }
    // The last group has no following branch change to close it.
    footer();
    html +=
        QStringLiteral(
            "<tr><td colspan='3'><b>Total geral   Quantidade: %1</b></td><td align='right'><b>%2</b></td><td></td></tr>"
            "</table></body></html>")
            .arg(pt.toString(totalCount), erp::data::formatMoney(total, pt));
    auto document = std::make_unique<QTextDocument>();
    document->setHtml(html);
    return document;
}

// print() returns nothing, while measured() passes the result of the run to DoNotOptimize, hence
// the constant return value.
bool peerPdf() {
    const auto document = peerDocument();
    QPdfWriter writer(fixture->path("peer.pdf"));
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setResolution(300);
    document->print(&writer);
    return true;
}

qint64 peerText() {
    const auto document = peerDocument();
    QFile out(fixture->path("peer.txt"));
    out.open(QIODevice::WriteOnly);
    return out.write(document->toPlainText().toUtf8());
}

// ---- benchmarks ----

// Each run on a quiet heap: its time, and its resident peak beyond what the process held before it (the
// largest of the iterations), as the counter peak_MB.
template <auto Run>
void measured(benchmark::State& state) {
    double peak = 0;
    for (auto _ : state) {
        // With the clock stopped, the heap is trimmed first, then the baseline is read, then the
        // peak is reset. Reading the baseline before trimming would count memory left by the
        // previous iteration and understate the growth.
        state.PauseTiming();
        bench::trimHeap();
        const std::size_t before = bench::residentBytes();
        bench::resetPeak();
        state.ResumeTiming();
        benchmark::DoNotOptimize(Run());
        state.PauseTiming();
        peak = std::max(peak, double(bench::peakResidentBytes() - before) / 1e6);
        state.ResumeTiming();
    }
    // Collector looks this counter up by the same name with at(), which throws if it is missing.
    state.counters["peak_MB"] = peak;
}

// Keeps the usual console table and also stores each benchmark's figures for the ratio tables main
// prints afterwards.
class Collector : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
                // The accumulated time is in seconds for all iterations together, so 6 s over 3
                // iterations is stored as 2 s. The key is the bare registered name, such as
                // "pdf/runner", without the iterations suffix shown in the console.
                seconds[run.run_name.function_name] = run.real_accumulated_time / double(run.iterations);
                peakMb[run.run_name.function_name] = run.counters.at("peak_MB");
            }
    }
    std::map<std::string, double> seconds, peakMb;
};

void row(const char* what, double ours, double peer, const char* unit, double ratio, const char* goal, bool met) {
    std::printf("| %-22s | %10.2f %-3s | %10.2f %-3s | %7.1f | %-22s | %-6s |\n", what, ours, unit, peer, unit, ratio,
                goal, met ? "met" : "missed");
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--help" || std::string_view(argv[i]) == "-h") {
            std::printf(
                "usage: bench_report [--rows N] [Google Benchmark options]\n\n"
                "Renders a grouped report of N rows (default %d) to PDF and to text with the report\n"
                "runner and with one QTextDocument holding the whole report, and prints the ratios.\n\n",
                rows);
            benchmark::PrintDefaultHelp();
            return 0;
        }
        // The option stays in argv. Google Benchmark leaves arguments it does not know alone, and
        // main does not ask it to report them.
        if (std::string_view(argv[i]) == "--rows" && i + 1 < argc)
            rows = std::atoi(argv[++i]);
    }
    // Lets the benchmark run without a display unless the caller chose a platform. It has to
    // happen before the application object is created, which is when Qt loads its platform plugin.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt gets its own argument list, leaving the real one to Google Benchmark. QGuiApplication
    // keeps referring to these variables, so they are declared before it and live longer.
    int qtArgc = 1;
    char name[] = "bench_report";
    char* qtArgv[] = {name, nullptr};
    QGuiApplication app(qtArgc, qtArgv);

    std::printf("bench_report: %u cores; %d rows, %d branches\n", std::thread::hardware_concurrency(), rows,
                (rows + kRowsPerBranch - 1) / kRowsPerBranch);
    Fixture data;
    fixture = &data;
    fill(data.set);
    data.source.setDataSet(&data.set);
    data.designer.addDataSource(QStringLiteral("dtsRNF"), &data.source);
    {
        // The inner block closes the file, flushing the definition to disk before loadDefinition()
        // reads it.
        QFile file(data.path("BEN00001.json"));
        file.open(QIODevice::WriteOnly);
        file.write(kDefinition.toUtf8());
    }
    data.definition = loadDefinition(data.path("BEN00001.json"));

    // The peer is measured once: at 200,000 rows one PDF run takes minutes.
    benchmark::RegisterBenchmark("pdf/runner", measured<oursPdf>)->Unit(benchmark::kMillisecond)->Iterations(3);
    benchmark::RegisterBenchmark("pdf/qtextdocument", measured<peerPdf>)->Unit(benchmark::kMillisecond)->Iterations(1);
    benchmark::RegisterBenchmark("text/runner", measured<oursText>)->Unit(benchmark::kMillisecond)->Iterations(3);
    benchmark::RegisterBenchmark("text/qtextdocument", measured<peerText>)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
    benchmark::Initialize(&argc, argv);
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);

    // Zero stands for a benchmark that did not run, for example because a filter left it out; its
    // table row is then skipped.
    const auto secondsOf = [&](const char* name) {
        return collector.seconds.count(name) ? collector.seconds[name] : 0.0;
    };
    std::printf("\n| %-22s | %-14s | %-14s | %7s | %-22s | %-6s |\n", "measure", "runner", "QTextDocument", "ratio",
                "goal", "");
    std::printf("|%s|%s|%s|%s|%s|%s|\n", std::string(24, '-').c_str(), std::string(16, '-').c_str(),
                std::string(16, '-').c_str(), std::string(9, '-').c_str(), std::string(24, '-').c_str(),
                std::string(8, '-').c_str());
    for (const auto& [what, ours, peer] : {std::tuple{"PDF time", "pdf/runner", "pdf/qtextdocument"},
                                           std::tuple{"text time", "text/runner", "text/qtextdocument"}}) {
        const double o = secondsOf(ours), p = secondsOf(peer);
        // The ratio is peer over runner: 2 s against 30 s prints 15.0 and meets the goal.
        if (o > 0 && p > 0)
            row(what, o, p, "s", p / o, ">= 10x faster", p / o >= 10);
    }
    for (const auto& [what, ours, peer] : {std::tuple{"PDF peak memory", "pdf/runner", "pdf/qtextdocument"},
                                           std::tuple{"text peak memory", "text/runner", "text/qtextdocument"}}) {
        if (!collector.peakMb.count(ours) || !collector.peakMb.count(peer))
            continue;
        const double o = collector.peakMb[ours], p = collector.peakMb[peer];
        // The floor of 0.01 MB avoids dividing by zero when the runner's growth is not measurable.
        // The goal is tested by multiplication on the real value: 4 MB against 50 MB meets it, 6
        // MB does not.
        row(what, o, p, "MB", p / std::max(o, 0.01), "<= 1/10 of the peer", o * 10 <= p);
    }
    // The sizes are read while the fixture still holds its temporary directory. A PDF whose
    // benchmark was filtered out shows 0 bytes.
    std::printf(
        "peak memory: resident peak beyond the resident size before the run (the data set already loaded);\n"
        "ratio column: peer / runner. PDF files: runner %lld bytes, peer %lld bytes.\n",
        static_cast<long long>(QFileInfo(data.path("ours.pdf")).size()),
        static_cast<long long>(QFileInfo(data.path("peer.pdf")).size()));
    return 0;
}
