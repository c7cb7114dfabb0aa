/*
 * Runs one fixed demo search in several ways so that their costs can be compared: through SQLite's
 * C API with JSON as output, through the same API with the values only summed, and through the
 * module in columns. DemoSearch settles the period, the demo size and the branches once, and the
 * runs take it as input. The two SQLite functions walk its levels in order inside one transaction,
 * preparing, stepping and finalizing one statement per level. Answers leave through a JsonSink,
 * which here can count, checksum or keep them.
 */
#include "bench/server/searchlimit.h"

#include "bench/server/largedemo.h"
#include "server/rdm/columnwriter.h"
#include "server/rdm/jsonout.h"
#include "server/rdm/rdmgeracaornf.h"

#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace rnf::bench {

using namespace rnf::server;
using rdm::Kind;

namespace {

int periodDays() {
    const char* days = std::getenv("RNF_BENCH_DAYS");
    // Unset or empty means 60. atoi gives 0 for text that is no number, and the floor of 1 keeps
    // the period at a day or more: "abc" and "-5" both give 1.
    return days && *days ? std::max(1, std::atoi(days)) : 60;
}

std::string demoSize() {
    const char* size = std::getenv("RNF_BENCH_DEMO_SIZE");
    return size && *size ? size : "large";
}

}  // namespace

// Members are initialised in the order they are declared: the dates need days, and the texts need
// the dates. With 60 days and a today of 2026-12-18, the period runs from 2026-10-19 to
// 2026-12-17, which is 60 days counting both ends.
DemoSearch::DemoSearch()
    : days(periodDays()),
      first(kLargeDemoToday.addDays(-days)),
      last(kLargeDemoToday.addDays(-1)),
      firstText(first.toString(Qt::ISODate).toStdString()),
      lastText(last.toString(Qt::ISODate).toStdString()),
      size(demoSize()),
      branches{"0001", "0002", "0003", "0004", "0005"} {}

std::vector<rdm::SearchLevel> DemoSearch::levels() const {
    // Levels are built from the number of branches, not their codes; prepared() or withLiterals()
    // supplies the codes.
    const auto all = rdm::searchLevels(branches.size(), false);
    return {all.begin(), all.end()};
}

std::string DemoSearch::withLiterals(const std::string& sql) const {
    std::vector<std::string> values;
    for (const auto& branch : branches)
        values.push_back("'" + branch + "'");
    values.push_back("'" + firstText + "'");
    values.push_back("'" + lastText + "'");
    std::string text;
    std::size_t next = 0;
    for (char c : sql) {
        // Values go in by position, in the order prepared() binds them: five branches, then the
        // first and last day. The index wraps, so an eighth ? takes '0001' again. Each ? counts as
        // a placeholder, so the SQL must hold none inside a string or a comment.
        if (c == '?')
            text += values.at(next++ % values.size());
        else
            text += c;
    }
    return text;
}

void CountingSink::write(std::string_view text) {
    bytes += static_cast<std::int64_t>(text.size());
    // Continues from the CRC of the earlier chunks, so the result does not depend on how the
    // writer splits the answer.
    if (checksum_)
        crc = crc32(crc, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size()));
}

void fromText(rdm::JsonOut& out, Kind kind, std::string_view text) {
    switch (kind) {
        case Kind::Text:
            return out.string(text);
        case Kind::Floating:
        case Kind::Integer:
            // The engine's digits go out unquoted and unchanged, so they must already form a JSON
            // number.
            return out.raw(text);
        case Kind::Date: {
            // Ten characters of date and nine of midnight fill the 19: "2026-12-17" becomes
            // "2026-12-17T00:00:00". The text must hold at least ten characters.
            char stamp[19];
            std::memcpy(stamp, text.data(), 10);
            std::memcpy(stamp + 10, "T00:00:00", 9);
            return out.string(std::string_view(stamp, 19));
        }
        case Kind::Instant: {
            std::int64_t seconds = 0;
            // from_chars works within the given range, so the view needs no terminating zero.
            std::from_chars(text.data(), text.data() + text.size(), seconds);
            return out.string(rdm::instantText(seconds));
        }
    }
}

std::string fieldsText(const rdm::SearchLevel& level) {
    TextSink sink;
    rdm::JsonOut out(sink);
    rdm::writeFields(out, level.fields);
    // JsonOut buffers, so the flush must come before the text is taken. text() returns a
    // reference, and std::move hands the string over without a copy.
    out.flush();
    return std::move(sink.text());
}

void check(bool ok, const std::string& what) {
    if (!ok)
        throw std::runtime_error(what);
}

namespace {

// A level's query prepared with the search's parameters bound (the search's texts outlive the statement).
sqlite3_stmt* prepared(sqlite3* db, const DemoSearch& search, const rdm::SearchLevel& level) {
    sqlite3_stmt* statement = nullptr;
    check(sqlite3_prepare_v2(db, level.sql.c_str(), -1, &statement, nullptr) == SQLITE_OK, sqlite3_errmsg(db));
    // SQLite numbers parameters from 1, hence the increment before each bind: the branches take 1
    // to 5, the days 6 and 7.
    int at = 0;
    for (const auto& branch : search.branches)
        sqlite3_bind_text(statement, ++at, branch.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(statement, ++at, search.firstText.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(statement, ++at, search.lastText.c_str(), -1, SQLITE_STATIC);
    return statement;
}

}  // namespace

void sqliteLimit(const DemoSearch& search, const std::string& path, rpc::JsonSink& sink) {
    sqlite3* db = nullptr;
    check(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) == SQLITE_OK, "open");
    // One transaction spans the levels, so that their queries all read the same state of the
    // database.
    check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK, "begin");
    {
        rdm::JsonOut out(sink);  // the module's buffered writer: the limit pays what the module pays for the text
        out.raw("{\"value\":[");
        bool firstLevel = true;
        for (const rdm::SearchLevel& level : search.levels()) {
            // exchange returns the old value: true at the first level, which gets no comma, and
            // false from then on.
            if (!std::exchange(firstLevel, false))
                out.raw(",");
            // This text must leave the level's object and its row list open, since the "]}" after
            // the row loop closes both. A level without rows thus ends in an empty list.
            out.raw(fieldsText(level));
            sqlite3_stmt* statement = prepared(db, search, level);
            const int columns = sqlite3_column_count(statement);
            for (bool firstRow = true; sqlite3_step(statement) == SQLITE_ROW; firstRow = false) {
                out.raw(firstRow ? "[" : ",[");
                for (int column = 0; column < columns; ++column) {
                    if (column)
                        out.raw(",");
                    // Fields are matched to columns by position, so level.fields must follow the
                    // query's column order.
                    const Kind kind = level.fields[static_cast<std::size_t>(column)].kind;
                    // SQLite types each value, not the column, so the type is asked again for
                    // every cell. The field's kind decides only where the type leaves the JSON
                    // form open: an integer may be an instant, and text may be a date.
                    switch (sqlite3_column_type(statement, column)) {
                        case SQLITE_NULL:
                            out.raw("null");
                            break;
                        case SQLITE_INTEGER: {
                            const std::int64_t value = sqlite3_column_int64(statement, column);
                            if (kind == Kind::Instant)
                                out.string(rdm::instantText(value));
                            else
                                out.integer(value);
                            break;
                        }
                        case SQLITE_FLOAT:
                            out.number(sqlite3_column_double(statement, column));
                            break;
                        default:
                            // A braced list is evaluated left to right, so the text is fetched
                            // before its length, which then counts the bytes of that UTF-8 form.
                            fromText(out, kind,
                                     {reinterpret_cast<const char*>(sqlite3_column_text(statement, column)),
                                      static_cast<std::size_t>(sqlite3_column_bytes(statement, column))});
                    }
                }
                out.raw("]");
            }
            sqlite3_finalize(statement);
            out.raw("]}");
        }
        out.raw("],\"out\":[\"T\"]}");
        out.flush();
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

std::int64_t sqliteRead(const DemoSearch& search, const std::string& path) {
    sqlite3* db = nullptr;
    check(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) == SQLITE_OK, "open");
    check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK, "begin");
    std::int64_t sum = 0;
    for (const rdm::SearchLevel& level : search.levels()) {
        sqlite3_stmt* statement = prepared(db, search, level);
        const int columns = sqlite3_column_count(statement);
        while (sqlite3_step(statement) == SQLITE_ROW) {
            for (int column = 0; column < columns; ++column) {
                switch (sqlite3_column_type(statement, column)) {
                    case SQLITE_NULL:
                        break;
                    case SQLITE_INTEGER:
                        sum += sqlite3_column_int64(statement, column);
                        break;
                    case SQLITE_FLOAT:
                        sum += static_cast<std::int64_t>(sqlite3_column_double(statement, column));
                        break;
                    default: {
                        const auto* text = sqlite3_column_text(statement, column);
                        const int bytes = sqlite3_column_bytes(statement, column);
                        // Length plus first byte makes the read touch the text itself: "0001" adds
                        // 4 + 48 = 52. Empty text adds 0 and its pointer is not followed.
                        sum += bytes + (bytes ? text[0] : 0);
                    }
                }
            }
        }
        sqlite3_finalize(statement);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return sum;
}

void moduleColumns(const DemoSearch& search, const std::string& url, rpc::JsonSink& sink) {
    // Declared before the module built on it, so the pool is destroyed after the module.
    db::DatabasePool pool(url);
    RdmGeracaoRNF module(pool);
    const boost::json::array params = {"T", "DEMO", search.firstText, search.lastText, "", ""};
    rdm::ColumnsBody body(sink);
    module.call(rpc::CallContext{"DEMO"}, "getResumoRNF", params, body);
    body.finish();
}

}  // namespace rnf::bench
