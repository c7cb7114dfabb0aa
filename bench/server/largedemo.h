#pragma once
// What the server benchmarks share: the large demo in SQLite (built once, kept for later runs), the
// database's own client run as a peer.

#include <QDate>

#include <cstdint>
#include <string>

namespace rnf::bench {

// The large demo's fixed today.
inline const QDate kLargeDemoToday(2026, 12, 18);

// Path of the demo of that size ("large", "small" or a number) as a SQLite file in the benchmark data folder,
// created on first use and kept for later runs.
std::string sqliteDemoDatabase(const std::string& size);
inline std::string largeSqliteDatabase() {
    return sqliteDemoDatabase("large");
}
// Writes a script into the benchmark data folder and returns its path.
std::string writeScript(const std::string& name, const std::string& text);
// Runs a shell command, reading and discarding its output as a client would receive it; returns the bytes read.
std::int64_t drain(const std::string& command);

}  // namespace rnf::bench
