// A million-row list saved as CSV and XLSX, beside a peer on the same rows in the same run: the floor of
// the job, every value's display text read straight from the data set and the bytes written. Prints the
// times, the ratio and the memory the export takes on top of the loaded list.

#include "bench/data/generate.h"
#include "bench/data/memory.h"
#include "bench/export/run.h"

#include "host/data/dataset.h"
#include "host/framework/dbgrid.h"
#include "host/framework/gridexport.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <numeric>
#include <string_view>

namespace {

using bench::measure;
using bench::Run;
using bench::seconds;

constexpr int kRows = 1'000'000;

// The peer: the same rows and columns, display texts joined by ";" and written in 64 KB chunks, with none
// of the list's work (no model, no quoting checks, no order).
void peerCsv(erp::data::ClientDataSet& set, const QString& path) {
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    QByteArray chunk;
    for (set.first(); !set.eof(); set.next()) {
        for (int field = 0; field < set.fieldCount(); ++field) {
            if (field > 0)
                chunk += ';';
            chunk += set.field(field).displayText().toUtf8();
        }
        chunk += "\r\n";
        if (chunk.size() >= (1 << 16)) {
            file.write(chunk);
            chunk.clear();
        }
    }
    file.write(chunk);
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]) == "--help" || std::string_view(argv[i]) == "-h") {
            std::printf(
                "usage: bench_export\n\nLoads %d tax rows into a list and saves it as CSV and XLSX, beside\n"
                "a minimal CSV writer on the same rows; prints times, ratios and memory.\n",
                kRows);
            return 0;
        }
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    erp::data::ClientDataSet set;
    erp::data::DataSource source;
    source.setDataSet(&set);
    bench::declare(set, bench::kTaxFields);
    set.loadFromJson(bench::taxPacket(kRows));
    erp::framework::TDBGrid grid(QStringLiteral("dbgImpostos"), QStringLiteral("Impostos"));
    grid.setDataSource(&source);
    std::printf("bench_export: %d rows of %d columns loaded\n", set.recordCount(), set.fieldCount());

    QTemporaryDir dir;
    const QString csv = dir.filePath("lista.csv"), peer = dir.filePath("peer.csv"), xlsx = dir.filePath("lista.xlsx");
    // Alternating pairs, the median ratio of three.
    std::vector<double> ratios;
    Run ours{}, floor{};
    for (int pair = 0; pair < 3; ++pair) {
        floor = measure([&] { peerCsv(set, peer); }, peer);
        ours = measure([&] { erp::framework::exportCsv(grid, csv); }, csv);
        ratios.push_back(ours.seconds / floor.seconds);
    }
    std::sort(ratios.begin(), ratios.end());
    const Run sheet = measure([&] { erp::framework::exportXlsx(grid, xlsx); }, xlsx);

    // A click on a column title: the rows shown put in the column's order (keys read once, a stable sort of
    // positions), beside the floor of that, std::stable_sort of the same keys already in a vector.
    const auto sortTime = [&](int column) {
        const double ours = seconds([&] { grid.model().setSort(column, Qt::DescendingOrder); });
        grid.model().setSort(-1);
        return ours;
    };
    const auto floorTime = [&](int column) {
        std::vector<double> keys;
        std::vector<QString> texts;
        const bool text = set.field(column).kind() == erp::data::FieldKind::Text;
        for (set.first(); !set.eof(); set.next())
            text ? texts.push_back(set.field(column).asString()) : keys.push_back(set.field(column).asFloat());
        return seconds([&] {
            std::vector<int> order(size_t(set.recordCount()));
            std::iota(order.begin(), order.end(), 0);
            if (text)
                std::stable_sort(order.begin(), order.end(),
                                 [&](int a, int b) { return texts[size_t(b)] < texts[size_t(a)]; });
            else
                std::stable_sort(order.begin(), order.end(),
                                 [&](int a, int b) { return keys[size_t(b)] < keys[size_t(a)]; });
        });
    };
    const int numberColumn = 5, textColumn = 0;  // VLR_BASE, NUM_SEQ_HEADER
    const double sortNumber = sortTime(numberColumn), sortText = sortTime(textColumn);
    const double floorNumber = floorTime(numberColumn), floorText = floorTime(textColumn);

    // Google Benchmark's own table of the three, for the record.
    benchmark::RegisterBenchmark("export1M/csv/list",
                                 [&](benchmark::State& state) {
                                     for (auto _ : state)
                                         erp::framework::exportCsv(grid, csv);
                                 })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(2);
    benchmark::RegisterBenchmark("export1M/csv/plain_writer",
                                 [&](benchmark::State& state) {
                                     for (auto _ : state)
                                         peerCsv(set, peer);
                                 })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(2);
    benchmark::RegisterBenchmark("export1M/xlsx/list",
                                 [&](benchmark::State& state) {
                                     for (auto _ : state)
                                         erp::framework::exportXlsx(grid, xlsx);
                                 })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf("\n| %-30s | %10s | %10s | %16s |\n", "export of 1,000,000 rows", "time", "file", "peak memory added");
    std::printf("|--------------------------------|------------|------------|------------------|\n");
    const auto line = [](const char* what, const Run& run) {
        std::printf("| %-30s | %8.2f s | %7.1f MB | %13.1f MB |\n", what, run.seconds, run.fileMb, run.peakGrowthMb);
    };
    line("list -> CSV (exportCsv)", ours);
    line("peer: plain CSV writer", floor);
    line("list -> XLSX (exportXlsx)", sheet);
    std::printf("\nsort of %d rows by a number column: %.2f s (keys in a vector, std::stable_sort: %.2f s)\n", kRows,
                sortNumber, floorNumber);
    std::printf("sort of %d rows by a text column:   %.2f s (keys in a vector, std::stable_sort: %.2f s)\n", kRows,
                sortText, floorText);
    std::printf("\nCSV export vs the plain writer: %.2f x its time (median of 3 pairs; goal <= 2 x): %s\n", ratios[1],
                ratios[1] <= 2 ? "met" : "MISSED");
    const bool flat = ours.peakGrowthMb < 32 && sheet.peakGrowthMb < 64;
    std::printf("memory added while exporting: CSV %.1f MB, XLSX %.1f MB (goal: flat, under 32 / 64 MB): %s\n",
                ours.peakGrowthMb, sheet.peakGrowthMb, flat ? "met" : "MISSED");
    return 0;
}
