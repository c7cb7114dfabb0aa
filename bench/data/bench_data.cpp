// Data set load, filter and memory beside their peers on the same bytes, in the same run.
// Prints Google Benchmark's table, then the ratios against the goals.

#include "generate.h"
#include "memory.h"
#include "pairs.h"
#include "peers.h"
#include "walk.h"

#include "host/data/format.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string_view>
#include <thread>

using namespace erp::data;

namespace {

// main takes a third of this count, and of kSliceTaxes, as the range of item numbers to probe.
// Both therefore stay multiples of 3: 3,000,000 rows give items 0 to 999,999, the slice 0 to
// 99,999.
constexpr int kTaxes = 3'000'000;
constexpr int kItems = 1'000'000;
constexpr int kSliceTaxes = 300'000;  // the Qt peers cannot hold 3M rows in reasonable time and memory
// Keys prepared per data set. The filter benchmarks cycle through them, so consecutive iterations
// ask for different items and no key is built while the clock runs.
constexpr int kProbes = 4096;

// Member order matters twice. The padded copies are built from the strings, which must come first,
// and the proxy is destroyed before the model it reads, because members go in reverse order.
// Construction only generates the JSON texts; measureMemory fills sliceModel and sqlite, and main
// fills the sets and keys.
struct Fixture {
    std::string taxes = bench::taxPacket(kTaxes);
    std::string items = bench::itemPacket(kItems);
    std::string sliceTaxes = bench::taxPacket(kSliceTaxes);
    simdjson::padded_string taxesPadded{taxes};
    simdjson::padded_string itemsPadded{items};
    ClientDataSet taxSet, sliceSet;
    std::unique_ptr<QStandardItemModel> sliceModel;
    bench::KeyFilterProxy sliceProxy;
    std::unique_ptr<bench::SqliteTaxes> sqlite;
    std::vector<bench::ItemKey> keys, sliceKeys;
};

// Registered benchmark functions receive nothing but their State, so they reach the shared data
// through this pointer. main sets it before measureMemory runs; it points at a local of main and
// is valid until main returns.
Fixture* fixture = nullptr;

// Builds the three-part equality the data set is asked for, with the numeric note and item quoted
// like the header. All three parts are needed to name one item.
QString keyFilter(const bench::ItemKey& key) {
    return QStringLiteral("NUM_SEQ_HEADER = '%1' AND NUM_SEQ_CORPO = '%2' AND NUM_SEQ_ITEM = '%3'")
        .arg(QString::fromStdString(key.header))
        .arg(key.note)
        .arg(key.item);
}

// Picks kProbes item numbers scattered over 0 to items - 1, the same ones on each run, so that
// runs stay comparable. items must be above zero, as it is the divisor.
std::vector<bench::ItemKey> probeKeys(int items) {
    std::vector<bench::ItemKey> keys;
    // With 1,000,000 items the first probes are 0, 435761, 871522 and 307283. The multiplier
    // shares no factor with a power of ten, so no item repeats within the 4096 probes. The LL
    // suffix matters: the products reach about 10^13, far beyond 32 bits.
    for (int probe = 0; probe < kProbes; ++probe)
        keys.push_back(bench::itemKey(int((probe * 2654435761LL) % items)));
    return keys;
}

// Visits each field of each row in the current view, so a filter's cost includes delivering its
// result. Texts add their length and other kinds their number; the sum has no meaning beyond
// giving the caller something to keep alive. The cursor is left at the end of the set.
double readView(ClientDataSet& set) {
    double sum = 0;
    for (set.first(); !set.eof(); set.next())
        for (int f = 0; f < set.fieldCount(); ++f) {
            const Field& field = set.field(f);
            sum += field.kind() == FieldKind::Text ? field.asString().size() : field.asFloat();
        }
    return sum;
}

// ---- benchmarks ----

void loadInto(benchmark::State& state, const std::string& json, const std::vector<bench::FieldDef>& fields) {
    // Each iteration starts from an empty set, with its fields declared before the load. The set
    // dies at the end of the loop body, so the time to free the columns is part of the figure.
    for (auto _ : state) {
        ClientDataSet set;
        bench::declare(set, fields);
        set.loadFromJson(json);
        benchmark::DoNotOptimize(set.recordCount());
    }
}

void taxLoad(benchmark::State& state) {
    loadInto(state, fixture->taxes, bench::kTaxFields);
}
void itemLoad(benchmark::State& state) {
    loadInto(state, fixture->items, bench::kItemFields);
}
void sliceLoad(benchmark::State& state) {
    loadInto(state, fixture->sliceTaxes, bench::kTaxFields);
}

void taxLoadPadded(benchmark::State& state) {
    // The view covers the JSON alone; the padding that padded_string allocates lies just past its
    // end, where the decoder may read. This spares the load any padding step of its own, which is
    // the difference from taxLoad.
    const std::string_view json(fixture->taxesPadded.data(), fixture->taxesPadded.size());
    for (auto _ : state) {
        ClientDataSet set;
        bench::declare(set, bench::kTaxFields);
        set.loadPacket(decodePaddedPacket(json));
        benchmark::DoNotOptimize(set.recordCount());
    }
}

// The reference for the load: the same bytes parsed and visited by simdjson, with no columns
// built. The load ratios in the final table divide by this walk.
void taxWalk(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(bench::walkWithSimdjson(fixture->taxesPadded));
}

void itemWalk(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(bench::walkWithSimdjson(fixture->itemsPadded));
}

// As taxWalk, but texts are taken raw. That makes the walk cheaper and the limit tighter; main
// reports it below the table, without a goal.
void taxWalkRaw(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(bench::walkWithSimdjson(fixture->taxesPadded, true));
}

void itemWalkRaw(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(bench::walkWithSimdjson(fixture->itemsPadded, true));
}

// The returned model is a temporary that is destroyed at the end of the statement, so building and
// freeing are both timed, as they are in loadInto.
void sliceLoadQt(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(bench::loadQtModel(fixture->sliceTaxes)->rowCount());
}

// Times a change of filter plus the reading of the rows it leaves. main must have called
// setFiltered(true) and set one filter beforehand, otherwise the first iteration would also pay
// for building the key index. keys must not be empty, because its size is the divisor.
void filterDataSet(benchmark::State& state, ClientDataSet& set, const std::vector<bench::ItemKey>& keys) {
    std::size_t probe = 0;
    for (auto _ : state) {
        set.setFilter(keyFilter(keys[probe++ % keys.size()]));
        benchmark::DoNotOptimize(readView(set));
    }
}

void taxFilter(benchmark::State& state) {
    filterDataSet(state, fixture->taxSet, fixture->keys);
}
void sliceFilter(benchmark::State& state) {
    filterDataSet(state, fixture->sliceSet, fixture->sliceKeys);
}

// The Qt counterpart of filterDataSet: it sets the next key, then reads each cell of the rows that
// pass, as text. It takes the same keys in the same order as sliceFilter and needs the source
// model that main attaches.
void sliceFilterProxy(benchmark::State& state) {
    bench::KeyFilterProxy& proxy = fixture->sliceProxy;
    std::size_t probe = 0;
    for (auto _ : state) {
        proxy.setKeys(fixture->sliceKeys[probe++ % fixture->sliceKeys.size()]);
        double sum = 0;
        for (int row = 0; row < proxy.rowCount(); ++row)
            for (int column = 0; column < proxy.columnCount(); ++column)
                sum += proxy.data(proxy.index(row, column)).toString().size();
        benchmark::DoNotOptimize(sum);
    }
}

// Starts at probe 0 and steps through the same keys as taxFilter, against the database that
// measureMemory left in the fixture.
void taxFilterSqlite(benchmark::State& state) {
    std::size_t probe = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(fixture->sqlite->readItem(fixture->keys[probe++ % fixture->keys.size()]));
}

// ---- memory, measured before the benchmarks on a quiet heap ----

struct MemoryFigures {
    // bytesPerRow is the growth of resident memory, heldBytesPerRow what the data set itself
    // reports. The ratios, here and on the next line, are bytes of memory per byte of JSON.
    double bytesPerRow = 0, heldBytesPerRow = 0, peakRatio = 0, paddedPeakRatio = 0;
    double arrivingPeakRatio = 0, collectedPeakRatio = 0, arrivingTotal = 0, collectedTotal = 0;
    // These two are measured differently: Qt by resident memory over the slice, SQLite by its own
    // allocation counter over the full tax set.
    double qtBytesPerRow = 0, sqliteBytesPerRow = 0;
};

// Loads the taxes once and returns the memory needed only during the load, per byte of JSON. With
// 100 MB resident before, a peak of 400, 250 after and a 100 MB packet, it returns 1.5, and the
// growth per row is 150 MB over 3,000,000 rows, or 50 bytes. Either output pointer may be null.
double peakBeyond(const std::string& json, bool padded, double* bytesPerRow, double* heldPerRow) {
    std::string copy;
    std::string_view view = json;
    if (padded) {
        // Reserving first gives the string room for the text and the padding, so the assignment
        // that follows has no need to allocate a smaller buffer.
        copy.reserve(json.size() + kJsonPadding);
        copy = json;
        view = copy;
    }
    // The baseline is taken after the padded copy exists, so that copy does not count as growth
    // caused by the load.
    bench::trimHeap();
    const std::size_t before = bench::residentBytes();
    bench::resetPeak();
    ClientDataSet set;
    bench::declare(set, bench::kTaxFields);
    if (padded)
        set.loadPacket(decodePaddedPacket(view));
    else
        set.loadFromJson(view);
    // The peak has to be read before the trim and the second resident reading; `after` then stands
    // for what the living set still holds.
    const std::size_t peak = bench::peakResidentBytes();
    bench::trimHeap();
    const std::size_t after = bench::residentBytes();
    if (bytesPerRow)
        *bytesPerRow = double(after - before) / set.recordCount();
    if (heldPerRow)
        *heldPerRow = double(set.memoryBytes()) / set.recordCount();
    return double(peak - after) / double(json.size());
}

// The answer as the client receives it, in pieces of this size off the socket.
constexpr std::size_t kPiece = 64 * 1024;

// Decoded as the pieces arrive, the pieces not kept.
Packet decodeArriving(const std::string& json) {
    PacketStream stream(false);
    // substr cuts the last piece short by itself: 150,000 bytes go in as two pieces of 65,536 and
    // one of 18,928.
    for (std::size_t at = 0; at < json.size(); at += kPiece)
        stream.feed(std::string_view(json).substr(at, kPiece));
    // finish() hands back a vector of packets; the text here holds one, which is moved out rather
    // than copied. An empty vector would make front() invalid.
    return std::move(stream.finish().front());
}

// The earlier receive path: the pieces appended to one string, then the whole body decoded in place.
Packet decodeCollected(const std::string& json) {
    // Nothing is reserved, so the string grows by reallocation, and at each growth the old and new
    // buffers exist together. That shows in the measured peak.
    std::string body;
    for (std::size_t at = 0; at < json.size(); at += kPiece)
        body.append(json, at, kPiece);
    // The padding is appended to the body and then left out of the view, so the decoder sees the
    // exact JSON text with readable bytes behind it.
    body.append(kJsonPadding, ' ');
    return decodePaddedPacket(std::string_view(body).substr(0, json.size()));
}

// Peak resident bytes while a received answer is loaded, beyond the loaded columns, per byte of the answer.
// `total`: the whole peak growth, the loaded columns included.
template <typename Decode>
double receivePeak(const std::string& json, Decode decode, double* total) {
    // Unlike peakBeyond, `total` is written unconditionally and must not be null. With 100 MB
    // before, a peak of 500, 250 left at the end and a 200 MB answer, `total` is 2.0 and the
    // result 1.25.
    bench::trimHeap();
    const std::size_t before = bench::residentBytes();
    bench::resetPeak();
    ClientDataSet set;
    bench::declare(set, bench::kTaxFields);
    // Decoding and loading share one statement, so the temporary packet is gone before the heap is
    // trimmed and the remaining memory read.
    set.loadPacket(decode(json));
    const std::size_t peak = bench::peakResidentBytes();
    bench::trimHeap();
    *total = double(peak - before) / double(json.size());
    // The set is still alive here, so its columns are part of the resident bytes subtracted from
    // the peak.
    return double(peak - bench::residentBytes()) / double(json.size());
}

// Besides returning figures, this leaves the Qt model and the SQLite database in the fixture. main
// and the filter benchmarks depend on both, so it has to run before them.
MemoryFigures measureMemory() {
    MemoryFigures figures;
    figures.peakRatio = peakBeyond(fixture->taxes, false, &figures.bytesPerRow, &figures.heldBytesPerRow);
    figures.paddedPeakRatio = peakBeyond(fixture->taxes, true, nullptr, nullptr);
    figures.arrivingPeakRatio = receivePeak(fixture->taxes, decodeArriving, &figures.arrivingTotal);
    figures.collectedPeakRatio = receivePeak(fixture->taxes, decodeCollected, &figures.collectedTotal);

    bench::trimHeap();
    std::size_t before = bench::residentBytes();
    fixture->sliceModel = bench::loadQtModel(fixture->sliceTaxes);
    bench::trimHeap();
    figures.qtBytesPerRow = double(bench::residentBytes() - before) / kSliceTaxes;

    // The difference of SQLite's own counter is used, so memory allocated elsewhere in the process
    // during the load does not enter this figure.
    const auto sqliteBefore = sqlite3_memory_used();
    fixture->sqlite = std::make_unique<bench::SqliteTaxes>(fixture->taxes);
    figures.sqliteBytesPerRow = double(sqlite3_memory_used() - sqliteBefore) / double(fixture->sqlite->rows());
    return figures;
}

// The body of loadInto without a State, in the form that the paired measurements after the
// benchmark run can call.
void loadOnce(const std::string& json, const std::vector<bench::FieldDef>& fields) {
    ClientDataSet set;
    bench::declare(set, fields);
    set.loadFromJson(json);
}

void loadPaddedOnce() {
    ClientDataSet set;
    bench::declare(set, bench::kTaxFields);
    set.loadPacket(decodePaddedPacket(std::string_view(fixture->taxesPadded.data(), fixture->taxesPadded.size())));
}

// Prints the usual console table and also keeps the times, which main needs for its own table.
class Collector : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> seconds;  // real time per iteration
    void ReportRuns(const std::vector<Run>& runs) override {
        // function_name is the name as registered, without suffixes such as "/iterations:3", so
        // main can look results up by the plain name. Aggregates are skipped. The accumulated time
        // covers all iterations: 1.2 s over 3 gives 0.4 s.
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && run.iterations > 0)
                seconds[run.run_name.function_name] = run.real_accumulated_time / double(run.iterations);
        ConsoleReporter::ReportRuns(runs);
    }
};

// The caller decides `met` from the unrounded ratio, so 1.504 against a limit of 1.5 prints as
// 1.50 and still reads MISSED.
void row(const char* what, const std::string& ours, const std::string& peer, double ratio, const char* goal, bool met) {
    std::printf("| %-44s | %-26s | %-34s | %8.2f | %-22s | %-6s |\n", what, ours.c_str(), peer.c_str(), ratio, goal,
                met ? "met" : "MISSED");
}

// Adding 0.5 before the cut to int rounds to the nearest millisecond for times that are not
// negative: 0.4126 s becomes "413 ms".
std::string ms(double seconds) {
    return std::to_string(int(seconds * 1000 + 0.5)) + " ms";
}
std::string us(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f us", seconds * 1e6);
    return text;
}
std::string bytes(double value) {
    return std::to_string(int(value + 0.5)) + " B/row";
}

}  // namespace

int main(int argc, char** argv) {
    // Checked before the fixture exists, so asking for help does not wait for millions of rows to
    // be generated.
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]) == "--help" || std::string_view(argv[i]) == "-h") {
            std::printf(
                "usage: bench_data [Google Benchmark options]\n\n"
                "Generates %d tax rows and %d item rows as JSON packets in memory, measures loading,\n"
                "filtering and memory of the client data sets beside simdjson, Qt's JSON and model\n"
                "classes and SQLite on the same bytes, and prints the ratios against their goals.\n\n",
                kTaxes, kItems);
            benchmark::PrintDefaultHelp();
            return 0;
        }
    std::printf("bench_data: %u cores; generating %d taxes, %d items, a %d-row slice\n",
                std::thread::hardware_concurrency(), kTaxes, kItems, kSliceTaxes);
    // Generating the three packets and the two padded copies happens in this constructor.
    Fixture data;
    fixture = &data;
    std::printf("tax packet %.1f MB, item packet %.1f MB\n", data.taxes.size() / 1e6, data.items.size() / 1e6);
    const MemoryFigures memory = measureMemory();

    bench::declare(data.taxSet, bench::kTaxFields);
    data.taxSet.loadFromJson(data.taxes);
    // Filtering is switched on before any filter text is set; from then on a call to setFilter
    // alone changes the view that the benchmarks read.
    data.taxSet.setFiltered(true);
    bench::declare(data.sliceSet, bench::kTaxFields);
    data.sliceSet.loadFromJson(data.sliceTaxes);
    data.sliceSet.setFiltered(true);
    data.sliceProxy.setSourceModel(data.sliceModel.get());
    data.keys = probeKeys(kTaxes / 3);
    data.sliceKeys = probeKeys(kSliceTaxes / 3);
    // The first filter on these keys builds their index.
    const double indexBuild = bench::seconds([&] { data.taxSet.setFilter(keyFilter(data.keys[0])); });
    // Done here for the slice too, so that its index already exists when sliceFilter is timed.
    data.sliceSet.setFilter(keyFilter(data.sliceKeys[0]));

    // The names are also the keys by which the table below finds its times, so a rename has to be
    // made in both places. Loads and walks run a fixed few iterations because each one handles a
    // whole packet.
    benchmark::RegisterBenchmark("tax3M/load/dataset", taxLoad)->Unit(benchmark::kMillisecond)->Iterations(3);
    benchmark::RegisterBenchmark("tax3M/load/dataset_padded_input", taxLoadPadded)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
    benchmark::RegisterBenchmark("tax3M/walk/simdjson", taxWalk)->Unit(benchmark::kMillisecond)->Iterations(3);
    benchmark::RegisterBenchmark("tax3M/walk/simdjson_raw_texts", taxWalkRaw)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
    benchmark::RegisterBenchmark("item1M/load/dataset", itemLoad)->Unit(benchmark::kMillisecond)->Iterations(3);
    benchmark::RegisterBenchmark("item1M/walk/simdjson", itemWalk)->Unit(benchmark::kMillisecond)->Iterations(3);
    benchmark::RegisterBenchmark("item1M/walk/simdjson_raw_texts", itemWalkRaw)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
    benchmark::RegisterBenchmark("tax300k/load/dataset", sliceLoad)->Unit(benchmark::kMillisecond)->Iterations(5);
    benchmark::RegisterBenchmark("tax300k/load/qt_json_model", sliceLoadQt)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(2);
    // A filter takes microseconds, so these run for a minimum time and the library picks the
    // iteration count. The proxy, far slower, gets a fixed count.
    benchmark::RegisterBenchmark("tax3M/filter3/dataset", taxFilter)->Unit(benchmark::kMicrosecond)->MinTime(0.3);
    benchmark::RegisterBenchmark("tax3M/filter3/sqlite", taxFilterSqlite)->Unit(benchmark::kMicrosecond)->MinTime(0.3);
    benchmark::RegisterBenchmark("tax300k/filter3/dataset", sliceFilter)->Unit(benchmark::kMicrosecond)->MinTime(0.3);
    benchmark::RegisterBenchmark("tax300k/filter3/qt_proxy", sliceFilterProxy)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(10);

    benchmark::Initialize(&argc, argv);
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();

    auto& t = collector.seconds;
    if (t.size() < 11)
        return 0;  // a --benchmark_filter run: no table

    // One walk serves as the peer for the three tax load ratios, so they share the same
    // denominator.
    const auto walkTaxes = [] { benchmark::DoNotOptimize(bench::walkWithSimdjson(fixture->taxesPadded)); };
    const double taxLimit = bench::pairedRatio([] { loadOnce(fixture->taxes, bench::kTaxFields); }, walkTaxes);
    const double paddedLimit = bench::pairedRatio(loadPaddedOnce, walkTaxes);
    // Includes cutting the text into pieces, decoding them and loading the packet. It has no
    // registered benchmark, so its table row shows no time of its own.
    const double arrivingLimit = bench::pairedRatio(
        [] {
            ClientDataSet set;
            bench::declare(set, bench::kTaxFields);
            set.loadPacket(decodeArriving(fixture->taxes));
        },
        walkTaxes);
    const double itemLimit =
        bench::pairedRatio([] { loadOnce(fixture->items, bench::kItemFields); },
                           [] { benchmark::DoNotOptimize(bench::walkWithSimdjson(fixture->itemsPadded)); });

    std::printf("\n| %-44s | %-26s | %-34s | %8s | %-22s | %-6s |\n", "measure", "data set", "peer", "ratio", "goal",
                "");
    // Each dash run is two longer than the column width used in row(), for the spaces on either
    // side: 44 gives 46, 26 gives 28. A change of width has to be made in all three places.
    std::printf("|%s|%s|%s|%s|%s|%s|\n", std::string(46, '-').c_str(), std::string(28, '-').c_str(),
                std::string(36, '-').c_str(), std::string(10, '-').c_str(), std::string(24, '-').c_str(),
                std::string(8, '-').c_str());
    // The two times come from the benchmark table, but the ratio comes from the paired runs, so it
    // need not equal their quotient.
    row("decode+load 3M taxes vs simdjson walk", ms(t["tax3M/load/dataset"]),
        ms(t["tax3M/walk/simdjson"]) + " simdjson", taxLimit, "<= 1.5x the limit", taxLimit <= 1.5);
    row("  same, input already padded", ms(t["tax3M/load/dataset_padded_input"]),
        ms(t["tax3M/walk/simdjson"]) + " simdjson", paddedLimit, "<= 1.5x the limit", paddedLimit <= 1.5);
    // No goal: in the client this runs while the answer arrives, hidden behind the server's own time.
    row("  same, in 64 KiB pieces as they arrive", "", ms(t["tax3M/walk/simdjson"]) + " simdjson", arrivingLimit,
        "none (overlaps the wire)", true);
    row("decode+load 1M items vs simdjson walk", ms(t["item1M/load/dataset"]),
        ms(t["item1M/walk/simdjson"]) + " simdjson", itemLimit, "<= 1.3x the limit", itemLimit <= 1.3);
    // From here to the SQLite row the peer's time is divided by ours, the reverse of the load
    // ratios above, so larger is better: 2000 ms against 100 ms gives 20.
    const double qtLoad = t["tax300k/load/qt_json_model"] / t["tax300k/load/dataset"];
    row("decode+load 300k taxes vs Qt (times faster)", ms(t["tax300k/load/dataset"]),
        ms(t["tax300k/load/qt_json_model"]) + " QJsonDocument+model", qtLoad, ">= 10x faster", qtLoad >= 10);
    const double proxy = t["tax300k/filter3/qt_proxy"] / t["tax300k/filter3/dataset"];
    row("filter 3 keys on 300k vs proxy (times faster)", us(t["tax300k/filter3/dataset"]),
        us(t["tax300k/filter3/qt_proxy"]) + " QSortFilterProxyModel", proxy, ">= 100x faster", proxy >= 100);
    const double sqlite = t["tax3M/filter3/sqlite"] / t["tax3M/filter3/dataset"];
    row("filter 3 keys on 3M vs SQLite (times faster)", us(t["tax3M/filter3/dataset"]),
        us(t["tax3M/filter3/sqlite"]) + " SQLite :memory: + index", sqlite, "> 1x (faster)", sqlite > 1);
    // The ratio column carries the bytes per row themselves here, and in the peak rows below it
    // carries multiples of the packet size.
    row("resident memory after loading 3M taxes", bytes(memory.bytesPerRow),
        bytes(memory.qtBytesPerRow) + " Qt, " + bytes(memory.sqliteBytesPerRow) + " SQLite", memory.bytesPerRow,
        "<= 120 B/row", memory.bytesPerRow <= 120);
    row("peak while loading, beyond packet+columns", "x packet size",
        "packet " + std::to_string(int(data.taxes.size() / 1e6)) + " MB", memory.peakRatio, "<= 2x the packet",
        memory.peakRatio <= 2);
    row("  same, input already padded", "x packet size", "", memory.paddedPeakRatio, "<= 2x the packet",
        memory.paddedPeakRatio <= 2);
    row("peak receiving in 64 KiB pieces, beyond columns", "decoded as they arrive", "x packet size",
        memory.arrivingPeakRatio, "<= 2x the packet", memory.arrivingPeakRatio <= 2);
    row("  earlier: one string, then decoded whole", "", "x packet size", memory.collectedPeakRatio, "<= 2x the packet",
        memory.collectedPeakRatio <= 2);
    std::printf(
        "\nwhole peak growth receiving 3M taxes, the loaded columns included: %.2f x the packet decoded as "
        "the pieces arrive, %.2f x collected in one string first\n",
        memory.arrivingTotal, memory.collectedTotal);
    // The index time is that of the whole first setFilter call, with the text of the filter built
    // inside it.
    std::printf(
        "held by the loaded tax set: %.1f B/row (columns, order, view); first 3-key filter on 3M rows, "
        "building its key index: %s\n",
        memory.heldBytesPerRow, ms(indexBuild).c_str());
    std::printf("load ratios: median of 5 alternating pairs (ours, simdjson) measured after the table above.\n");
    std::printf(
        "against the walk that reads texts raw (the tighter limit; times of the table): 3M taxes %.2fx "
        "(padded input %.2fx), 1M items %.2fx\n",
        t["tax3M/load/dataset"] / t["tax3M/walk/simdjson_raw_texts"],
        t["tax3M/load/dataset_padded_input"] / t["tax3M/walk/simdjson_raw_texts"],
        t["item1M/load/dataset"] / t["item1M/walk/simdjson_raw_texts"]);
    // The same pairs in processor time spent in user mode: what a machine whose page faults cost little (the
    // walk takes its index in fresh 4 KiB pages, the columns come in huge pages) sees of the two.
    const auto userRatio = [](auto ours, auto peer) {
        // pairRatios yields one ratio per round and medianRound the position of the median among
        // them, hence the lookup by index. Both sides are wrapped in userSeconds, so waiting and
        // kernel time drop out of the comparison.
        const auto ratios = bench::pairRatios([&] { return bench::userSeconds(ours); },
                                              [&] { return bench::userSeconds(peer); }, 5);
        return ratios[bench::medianRound(ratios)];
    };
    std::printf("the same in user time alone (no page faults): 3M taxes %.2fx, 1M items %.2fx the walk\n",
                userRatio([] { loadOnce(fixture->taxes, bench::kTaxFields); }, walkTaxes),
                userRatio([] { loadOnce(fixture->items, bench::kItemFields); },
                          [] { benchmark::DoNotOptimize(bench::walkWithSimdjson(fixture->itemsPadded)); }));
    std::printf(
        "Qt peers measured on the first %d rows of the same data (the same bytes for both sides of those rows).\n",
        kSliceTaxes);
    return 0;
}
