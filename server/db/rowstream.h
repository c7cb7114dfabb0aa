#pragma once
// Reading big answers fast and in bounded memory: the rows of a SELECT handed over one at a time, each value as
// the engine holds it, without converting it to a Qt value and back. SQLite: the prepared statement stepped
// through the C API, integers and reals as numbers, texts as the stored bytes. PostgreSQL: a cursor declared with
// the bound values and fetched a batch at a time through libpq, every value as the text PostgreSQL prints (numbers
// in decimal, dates "YYYY-MM-DD"); the next batch is asked for before the current one is handed over.

#include "server/db/database.h"

#include <QVariant>

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace rnf::server::db {

// One value of a row, valid until the callback that received it returns.
struct RowValue {
    enum class Type : std::uint8_t { Null, Integer, Real, Text, Date };
    Type type = Type::Null;
    std::int64_t integer = 0;  // Type::Date: days since 1970-01-01
    double real = 0;
    std::string_view text;  // Type::Text only
};

// How PostgreSQL hands the rows over: Streamed, through a cursor a batch at a time (any number of rows, in bounded
// memory); Small, all at once from a statement the connection keeps prepared, in one round trip (for answers known
// to be small: one row, a row per branch). A cursor's first batch comes in the same round trip as its
// declaration, and either goes with the BEGIN the transaction still owes (Database::read). SQLite steps through
// every answer as it comes, from statements each connection keeps prepared.
enum class Answer { Streamed, Small };

// Runs a SELECT with "?" parameters bound to `params` (in order) and calls fn for each row, with one value per
// column. On PostgreSQL it must run inside a transaction (Database::read or write). Throws DbError.
void streamRows(Database& db, std::string_view sql, const std::vector<QVariant>& params,
                const std::function<void(std::span<const RowValue>)>& fn, Answer answer = Answer::Streamed);

// The same, every value in the engine's own binary form, never through text: SQLite's values as above; on
// PostgreSQL the rows come in libpq's binary format, integers and doubles as numbers, a date as Type::Date,
// texts as their bytes. A column of another type is refused (DbError).
void streamNativeRows(Database& db, std::string_view sql, const std::vector<QVariant>& params,
                      const std::function<void(std::span<const RowValue>)>& fn, Answer answer = Answer::Streamed);

// A column of a result: its name as the engine gives it and the kind of value it holds. SQLite: from the
// column's declared type, else (an expression) from the first row's value; PostgreSQL: from the column's type.
struct ColumnInfo {
    enum class Type : std::uint8_t { Unknown, Integer, Real, Text, Date };
    std::string name;
    Type type = Type::Unknown;
};

// The same, with the result's columns told once before the first row (also when there is no row).
void streamRows(Database& db, std::string_view sql, const std::vector<QVariant>& params,
                const std::function<void(std::span<const ColumnInfo>)>& columns,
                const std::function<void(std::span<const RowValue>)>& fn, Answer answer = Answer::Streamed);

// The rows in the engine's own binary form, as streamNativeRows above, with the result's columns told once before
// the first row (also when there is no row).
void streamNativeRows(Database& db, std::string_view sql, const std::vector<QVariant>& params,
                      const std::function<void(std::span<const ColumnInfo>)>& columns,
                      const std::function<void(std::span<const RowValue>)>& fn);

}  // namespace rnf::server::db
