#pragma once
// Ours against a peer in alternating turns, the ratio of each pair taken and the median kept: the machine's load
// drifts over a run, and a pair measured seconds apart shares the same load.

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <vector>

namespace bench {

template <typename Work>
double seconds(Work&& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The processor time `work` spent in user mode on this thread, in seconds (the kernel's, page faults above all,
// left out).
template <typename Work>
double userSeconds(Work&& work) {
    const auto user = [] {
        rusage usage{};
        getrusage(RUSAGE_THREAD, &usage);
        return double(usage.ru_utime.tv_sec) + double(usage.ru_utime.tv_usec) / 1e6;
    };
    const double start = user();
    work();
    return user() - start;
}

// `ours` and `peer` each return the seconds they took; the peer runs first in the even rounds. The ratios
// (ours / peer) in the order of the rounds.
template <typename Ours, typename Peer>
std::vector<double> pairRatios(Ours ours, Peer peer, int rounds) {
    std::vector<double> ratios;
    for (int round = 0; round < rounds; ++round) {
        const double peerFirst = round % 2 ? 0 : peer();
        const double oursTime = ours();
        const double peerTime = round % 2 ? peer() : peerFirst;
        ratios.push_back(oursTime / peerTime);
    }
    return ratios;
}

// The round whose ratio is the median (the upper one of an even count).
inline std::size_t medianRound(const std::vector<double>& ratios) {
    std::vector<std::size_t> order(ratios.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return ratios[a] < ratios[b]; });
    return order[order.size() / 2];
}

// The median ratio of `rounds` pairs of `ours` and `peer`, each timed here.
template <typename Ours, typename Peer>
double pairedRatio(Ours ours, Peer peer, int rounds = 5) {
    const auto ratios = pairRatios([&] { return seconds(ours); }, [&] { return seconds(peer); }, rounds);
    return ratios[medianRound(ratios)];
}

}  // namespace bench
