// The generation screen's find (Ctrl+L) over a search as large as the large demo's: 1,000,000 items, their
// 200,000 notes and 20,000 headers in memory, the fields a find reads (RNF number; note number and CPF/CNPJ; the
// two item codes). Measured: building the index (once per load, at the first find), a find through it with the
// drill-down filters that follow (the notes of the header, the items of the note), and beside them the peer: the
// same find as a plain scan of every value, read through the fields and compared without punctuation.

#include "generate.h"

#include "host/data/dataset.h"
#include "host/framework/findindex.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>
#include <map>
#include <string_view>
#include <memory>
#include <string>

using namespace erp::data;
using erp::framework::FindIndex;

namespace {

constexpr int kItems = 1'000'000;
constexpr int kNotes = kItems / 5;
constexpr int kHeaders = kNotes / 10;

std::string cpfOf(int note) {
    char text[16];
    std::snprintf(text, sizeof text, "%011d", 100000000 + note * 37);
    return text;
}

std::string headersPacket() {
    std::string json = R"({"fields":[{"name":"NUM_SEQ_HEADER","type":"string","size":20},{"name":"NUM_RNF","type":"float"}],"rows":[)";
    for (int header = 0; header < kHeaders; ++header) {
        char key[16];
        std::snprintf(key, sizeof key, "%010d", 100000 + header);
        json += (header ? ",[\"" : "[\"") + std::string(key) + "\"," + std::to_string(1 + header) + "]";
    }
    return json + "]}";
}

std::string notesPacket() {
    std::string json = R"({"fields":[{"name":"NUM_SEQ_HEADER","type":"string","size":20},{"name":"NUM_SEQ_CORPO","type":"float"},)"
                       R"({"name":"NUM_NOTA","type":"string","size":20},{"name":"NUM_CNPJ_CPF","type":"string","size":14}],"rows":[)";
    for (int note = 0; note < kNotes; ++note) {
        const bench::ItemKey key = bench::itemKey(note * 5);
        char number[16];
        std::snprintf(number, sizeof number, "%09d", 500000 + note);
        json += (note ? ",[\"" : "[\"") + key.header + "\"," + std::to_string(key.note) + ",\"" + number + "\",\"" +
                cpfOf(note) + "\"]";
    }
    return json + "]}";
}

struct Search {
    ClientDataSet headers, notes, items;
    std::unique_ptr<FindIndex> index;
    Search() {
        headers.loadFromJson(headersPacket());
        notes.loadFromJson(notesPacket());
        bench::declare(items, bench::kItemFields);
        items.loadFromJson(bench::itemPacket(kItems));
        items.setIndexFieldNames(QStringLiteral("NUM_SEQ_ITEM"));
        notes.setIndexFieldNames(QStringLiteral("NUM_NOTA"));
        headers.setIndexFieldNames(QStringLiteral("NUM_RNF"));
    }
    std::vector<FindIndex::Source> sources() const {
        return {{&headers, {QStringLiteral("NUM_RNF")}},
                {&notes, {QStringLiteral("NUM_NOTA"), QStringLiteral("NUM_CNPJ_CPF")}},
                {&items, {QStringLiteral("COD_ITEM"), QStringLiteral("COD_ITEM_NL")}}};
    }
};

Search& search() {
    static Search loaded;
    return loaded;
}

// What a find asks: a CPF typed with its punctuation, a note number without its zeros, an item code.
const char* const kTexts[] = {"001.000.037-37", "612345", "00000000000012345"};

// The drill-down after a match: the notes of its header and the items of its note, as the screen's filters do.
void drill(Search& s, const FindIndex::Match& match) {
    ClientDataSet& set = match.source == 0 ? s.headers : match.source == 1 ? s.notes : s.items;
    QString header;
    double note = 1;
    {
        ClientDataSet::ReadRowScope scope(set, match.row);
        header = set.fieldByName(QStringLiteral("NUM_SEQ_HEADER")).asString();
        if (match.source > 0)
            note = set.fieldByName(QStringLiteral("NUM_SEQ_CORPO")).asFloat();
    }
    s.notes.setFilter(QStringLiteral("NUM_SEQ_HEADER = '%1'").arg(header));
    s.notes.setFiltered(true);
    s.items.setFilter(QStringLiteral("NUM_SEQ_HEADER = '%1' AND NUM_SEQ_CORPO = '%2'").arg(header).arg(note));
    s.items.setFiltered(true);
}

// The index whole, as a find right after a load builds it; and read in the screen's idle steps of 65,536
// values, the longest step reported (what a keystroke may wait meanwhile).
void BM_BuildIndex(benchmark::State& state) {
    Search& s = search();
    double longest = 0;
    for (auto _ : state) {
        FindIndex index(s.sources());
        if (state.range(0) == 0) {
            index.read(std::numeric_limits<std::size_t>::max());
        } else {
            for (bool done = false; !done;) {
                const auto start = std::chrono::steady_clock::now();
                done = index.read(65536);
                longest = std::max(longest, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            }
        }
        benchmark::DoNotOptimize(index);
        state.counters["MB"] = double(index.memoryBytes()) / 1e6;
    }
    if (state.range(0))
        state.counters["longest_step_ms"] = longest;
}
BENCHMARK(BM_BuildIndex)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_FindAndDrill(benchmark::State& state) {
    Search& s = search();
    if (!s.index)
        s.index = std::make_unique<FindIndex>(s.sources());
    const QString text = QString::fromLatin1(kTexts[state.range(0)]);
    drill(s, s.index->find(text).front());  // the key indexes of the filters, built once per load
    std::size_t found = 0;
    for (auto _ : state) {
        const std::vector<FindIndex::Match> matches = s.index->find(text);
        drill(s, matches.front());
        found = matches.size();
    }
    state.counters["matches"] = double(found);
}
BENCHMARK(BM_FindAndDrill)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// The peer: every value of the five fields read through its field and compared, punctuation and zeros taken off.
QString plain(QString text) {
    text.remove(QLatin1Char('.')).remove(QLatin1Char('-')).remove(QLatin1Char('/')).remove(QLatin1Char(' '));
    bool digits = !text.isEmpty();
    for (const QChar c : text)
        digits = digits && c.isDigit();
    while (digits && text.size() > 1 && text.front() == QLatin1Char('0'))
        text.remove(0, 1);
    return text.toUpper();
}

void BM_ScanPeer(benchmark::State& state) {
    Search& s = search();
    const QString wanted = plain(QString::fromLatin1(kTexts[state.range(0)]));
    std::size_t found = 0;
    for (auto _ : state) {
        found = 0;
        for (const auto& source : s.sources())
            for (row_t row = 0; row < source.set->loadedRowCount(); ++row) {
                ClientDataSet::ReadRowScope scope(*source.set, row);
                for (const QString& field : source.fields)
                    if (plain(source.set->fieldByName(field).asString()) == wanted) {
                        ++found;
                        break;
                    }
            }
    }
    state.counters["matches"] = double(found);
}
BENCHMARK(BM_ScanPeer)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(2);

// Keeps each run's real time per iteration, by its full name ("BM_FindAndDrill/1").
class Collector : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> seconds;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && run.iterations > 0)
                seconds[run.benchmark_name()] = run.real_accumulated_time / double(run.iterations);
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]) == "--help" || std::string_view(argv[i]) == "-h") {
            std::printf("usage: bench_find [Google Benchmark options]\n\n"
                        "Loads %d items, %d notes and %d headers in memory and measures the generation screen's\n"
                        "find (its index, a find with its drill-down) beside a plain scan of the same values;\n"
                        "prints the ratios and the goal (a find within 100 ms).\n\n",
                        kItems, kNotes, kHeaders);
            benchmark::PrintDefaultHelp();
            return 0;
        }
    benchmark::Initialize(&argc, argv);
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    const char* const kinds[] = {"CPF with punctuation", "note number without zeros", "item code"};
    std::printf("\n| find of | ours (find + drill-down) | plain scan | faster by | goal: within 100 ms |\n");
    for (int kind = 0; kind < 3; ++kind) {
        const auto ours = collector.seconds.find("BM_FindAndDrill/" + std::to_string(kind));
        const auto peer = collector.seconds.find("BM_ScanPeer/" + std::to_string(kind) + "/iterations:2");
        if (ours == collector.seconds.end() || peer == collector.seconds.end())
            continue;
        std::printf("| %-26s | %10.1f us | %10.0f ms | %10.0f x | %s |\n", kinds[kind], ours->second * 1e6,
                    peer->second * 1e3, peer->second / ours->second, ours->second < 0.1 ? "met" : "MISSED");
    }
    for (const char* build : {"BM_BuildIndex/0/iterations:3", "BM_BuildIndex/1/iterations:3"})
        if (const auto found = collector.seconds.find(build); found != collector.seconds.end())
            std::printf("%s: %.0f ms (the index once per load)\n", build, found->second * 1e3);
    benchmark::Shutdown();
    return 0;
}
