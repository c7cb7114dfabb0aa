// "Exportar tudo…" of a search as large as the large demo's: 1,000,000 items and 3,000,000 taxes (with their
// headers' and notes' few thousand rows, the 4.3 M rows of the large search, almost all of it) to one XLSX, a
// sheet per level, beside a peer: libxlsxwriter in the same constant-memory mode writing the same cells
// straight from the data sets (numbers as numbers, texts as they are), without the screen's columns, display
// texts or progress. Prints the times, the ratio and the memory the export adds to the loaded search.

#include "bench/data/generate.h"
#include "bench/data/memory.h"
#include "bench/export/run.h"

#include "host/data/dataset.h"
#include "host/data/format.h"
#include "host/framework/dbgrid.h"
#include "host/framework/gridexport.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>

#include <xlsxwriter.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

namespace {

using bench::measure;
using bench::Run;

constexpr int kItems = 1'000'000;
constexpr int kTaxes = 3 * kItems;

// The peer: every field of every row, as the data set holds it.
void peerWorkbook(const std::vector<std::pair<const char*, erp::data::ClientDataSet*>>& sets, const QString& path) {
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    lxw_workbook* book = workbook_new_opt(QFile::encodeName(path).constData(), &options);
    constexpr erp::data::row_t kRowsPerSheet = LXW_ROW_MAX - 1;  // below the titles; the rest in further sheets
    for (const auto& [name, set] : sets) {
        lxw_worksheet* sheet = nullptr;
        for (erp::data::row_t row = 0; row < set->loadedRowCount(); ++row) {
            if (row % kRowsPerSheet == 0) {
                const std::string part =
                    row == 0 ? std::string(name) : std::string(name) + " (" + std::to_string(row / kRowsPerSheet + 1) + ")";
                sheet = workbook_add_worksheet(book, part.c_str());
                for (int field = 0; field < set->fieldCount(); ++field)
                    worksheet_write_string(sheet, 0, lxw_col_t(field),
                                           set->field(field).fieldName().toUtf8().constData(), nullptr);
            }
            const lxw_row_t line = row % kRowsPerSheet + 1;
            erp::data::ClientDataSet::ReadRowScope scope(*set, row);
            for (int at = 0; at < set->fieldCount(); ++at) {
                const erp::data::Field& field = set->field(at);
                if (field.isNull())
                    continue;
                if (field.kind() == erp::data::FieldKind::Float)
                    worksheet_write_number(sheet, line, lxw_col_t(at), field.asFloat(), nullptr);
                else
                    worksheet_write_string(sheet, line, lxw_col_t(at), field.asString().toUtf8().constData(), nullptr);
            }
        }
    }
    workbook_close(book);
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]) == "--help" || std::string_view(argv[i]) == "-h") {
            std::printf("usage: bench_export_search\n\nLoads %d items and %d taxes and exports them as one XLSX with\n"
                        "a sheet per level, beside libxlsxwriter writing the same cells directly; prints times,\n"
                        "the ratio and memory.\n",
                        kItems, kTaxes);
            return 0;
        }
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil));
    erp::data::ClientDataSet items, taxes;
    bench::declare(items, bench::kItemFields);
    bench::declare(taxes, bench::kTaxFields);
    // the screen's money fields, shown with two decimals
    for (erp::data::ClientDataSet* set : {&items, &taxes})
        for (int at = 0; at < set->fieldCount(); ++at)
            if (set->field(at).fieldName().startsWith(QLatin1String("VLR_")) ||
                set->field(at).fieldName() == QLatin1String("VRTOTAL"))
                set->field(at).setOnGetText([](erp::data::Field& field, QString& text, bool) {
                    text = erp::data::formatMoney(field.asFloat());
                });
    items.loadFromJson(bench::itemPacket(kItems));
    taxes.loadFromJson(bench::taxPacket(kTaxes));
    std::printf("bench_export_search: %u items, %u taxes loaded\n", items.loadedRowCount(), taxes.loadedRowCount());
    const auto columns = [](const erp::data::ClientDataSet& set) {
        std::vector<erp::framework::TColumn> all;
        for (int at = 0; at < set.fieldCount(); ++at)
            all.push_back({set.field(at).fieldName(), 0, {}});
        return all;
    };
    const std::vector<erp::framework::ExportSheet> sheets = {{QStringLiteral("Itens"), &items, columns(items)},
                                                             {QStringLiteral("Impostos"), &taxes, columns(taxes)}};
    QTemporaryDir dir;
    const QString ours = dir.filePath("tudo.xlsx"), peer = dir.filePath("peer.xlsx");
    long long told = 0;
    const Run export_ = measure(
        [&] {
            erp::framework::exportWorkbook(sheets, ours, [&](long long done, long long) {
                told = done;
                return true;
            });
        },
        ours);
    const Run direct = measure([&] { peerWorkbook({{"Itens", &items}, {"Impostos", &taxes}}, peer); }, peer);
    std::printf("\n| %-44s | %10s | %10s | %17s |\n", "whole search (4,000,000 rows) to XLSX", "time", "file",
                "peak memory added");
    std::printf("|----------------------------------------------|------------|------------|-------------------|\n");
    std::printf("| %-44s | %8.1f s | %7.1f MB | %14.1f MB |\n", "Exportar tudo (exportWorkbook)", export_.seconds,
                export_.fileMb, export_.peakGrowthMb);
    std::printf("| %-44s | %8.1f s | %7.1f MB | %14.1f MB |\n", "peer: libxlsxwriter, the same cells directly",
                direct.seconds, direct.fileMb, direct.peakGrowthMb);
    std::printf("\nExportar tudo: %.2f x the peer's time; %lld rows told to the progress; memory added %.1f MB "
                "(goal: flat, under 64 MB): %s\n",
                export_.seconds / direct.seconds, told, export_.peakGrowthMb,
                export_.peakGrowthMb < 64 ? "met" : "MISSED");
    return 0;
}
