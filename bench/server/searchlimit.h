#pragma once
// The demo search the benchmarks run (getResumoRNF of the operator DEMO, selection "T"), and its limit on SQLite:
// a minimal program on the engine's C API writing the same JSON from the same queries.

#include "server/rdm/search.h"
#include "server/rpc/module.h"

#include <zlib.h>

#include <QDate>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace rnf::bench {

// The search: the RNF_BENCH_DAYS days (60 unless set) before the demo's today, on the demo of size
// RNF_BENCH_DEMO_SIZE ("large" unless set), over DEMO's branches as "T" selects them.
struct DemoSearch {
    DemoSearch();
    int days;
    QDate first, last;
    std::string firstText, lastText;  // "YYYY-MM-DD"
    std::string size;
    std::vector<std::string> branches;

    std::vector<server::rdm::SearchLevel> levels() const;
    // A query's parameters as SQL literals, for the clients that take no bound values (COPY, the command lines).
    std::string withLiterals(const std::string& sql) const;
};

// Counts the bytes of an answer and, when asked, their CRC-32 (to check that a peer wrote the same JSON).
class CountingSink : public server::rpc::JsonSink {
public:
    explicit CountingSink(bool checksum = false) : checksum_(checksum) {}
    void write(std::string_view text) override;
    std::int64_t bytes = 0;
    uLong crc = crc32(0, nullptr, 0);

private:
    bool checksum_;
};

// Keeps the whole answer.
class TextSink : public server::rpc::JsonSink {
public:
    void write(std::string_view text) override { text_.append(text); }
    std::string& text() { return text_; }

private:
    std::string text_;
};

// What the limits share with the module: a value of `kind` from the text an engine printed (dates "YYYY-MM-DD",
// instants in epoch seconds), and a level's "fields" member.
void fromText(server::rdm::JsonOut& out, server::rdm::Kind kind, std::string_view text);
std::string fieldsText(const server::rdm::SearchLevel& level);
void check(bool ok, const std::string& what);

// SQLite's C API on its own read-only connection to the file at `path`: the search's queries, the module's JSON.
void sqliteLimit(const DemoSearch& search, const std::string& path, server::rpc::JsonSink& sink);
// The same queries stepped and every column of every row read as the engine holds it, nothing written: the limit
// of an answer that turns no value into text. Returns a sum of what was read (so that nothing is left out).
std::int64_t sqliteRead(const DemoSearch& search, const std::string& path);
// The module's answer in columns (protocol/columns.h) into `sink`, through the module over `url`.
void moduleColumns(const DemoSearch& search, const std::string& url, server::rpc::JsonSink& sink);

}  // namespace rnf::bench
