#pragma once
// What the export benchmarks measure of one run: its time, the resident memory it added at its peak and the
// size of the file it wrote.

#include "bench/data/memory.h"

#include <QFile>
#include <QString>

#include <chrono>
#include <functional>

namespace bench {

inline double seconds(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Run {
    double seconds;
    double peakGrowthMb;  // peak resident memory during the run beyond what was resident before it
    double fileMb;
};

inline Run measure(const std::function<void()>& work, const QString& path) {
    trimHeap();
    const std::size_t before = residentBytes();
    const bool peaks = resetPeak();
    const double time = bench::seconds(work);
    const double growth = peaks ? (double(peakResidentBytes()) - double(before)) / 1e6 : -1;
    return {time, growth, QFile(path).size() / 1e6};
}

}  // namespace bench
