#pragma once
// Data packets on the wire: {"fields":[{"name":..,"type":..,"size":..}],"rows":[[..],..]}, rows streamed
// straight from a query whose columns come in the order of the fields, as the packet's layout lists them
// (protocol/rdmgeracaornfcontract.h): the select lists are built from the layout and every statement's column
// names are checked against it before its first row is written.

#include "protocol/rdmgeracaornfcontract.h"
#include "server/db/database.h"
#include "server/db/rowstream.h"
#include "server/rdm/jsonout.h"

#include <QDate>

#include <array>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace rnf::server::rdm {

// A field as the server writes it: a datetime comes from a DATE column, or from BIGINT epoch seconds (UTC) where
// the layout marks it an instant.
using Field = protocol::PacketField;
using erp::wire::FieldKind;

// One field of a select list that is no column of the list's table: the field and the SQL expression of it.
struct Expression {
    std::string_view field;
    std::string_view sql;
};

// A packet's select list from its layout, in the order of the fields: "A.F1, A.F2, <sql> AS F3, ...", each field
// the column of its name in the table `alias` but those `expressions` give. An expression of no field of the
// layout is a fault of the caller: std::logic_error.
std::string selectList(std::span<const Field> fields, std::string_view alias,
                       std::initializer_list<Expression> expressions = {});

// The columns of the statement that fills `packet` against its fields: as many, in the fields' order, each named
// as its field (in any letter case: PostgreSQL folds unquoted names to lower case). A statement that disagrees
// with the layout, or a layout with a field the server does not write (a boolean), throws DbError naming the
// packet and the column.
void checkColumns(std::string_view packet, std::span<const Field> fields, std::span<const db::ColumnInfo> columns);

void writeFields(JsonOut& out, std::span<const Field> fields);

// A row the server works out rather than reads from a statement, written from a table of field → value: each
// entry names its field and writes its value from the row's `Line`. A table goes with a static_assert of
// inLayoutOrder, so that it cannot leave out, add or misplace a field of the layout.
template <typename Line>
struct RowColumn {
    std::string_view field;
    void (*write)(JsonOut&, const Line&);
};

template <typename Line, std::size_t N, std::size_t M>
constexpr bool inLayoutOrder(const RowColumn<Line> (&columns)[N], const std::array<Field, M>& layout) {
    if (N != M)
        return false;
    for (std::size_t i = 0; i < N; ++i)
        if (columns[i].field != layout[i].name)
            return false;
    return true;
}

// One row, "[v1,v2,...]" (with the comma before it but for the packet's first row).
template <typename Line, std::size_t N>
void writeRow(JsonOut& out, const RowColumn<Line> (&columns)[N], const Line& line, bool first) {
    out.raw(first ? "[" : ",[");
    for (std::size_t i = 0; i < N; ++i) {
        if (i)
            out.raw(",");
        columns[i].write(out, line);
    }
    out.raw("]");
}
// Writes one value of the field from the text the database printed for it. A date or an instant that has no such
// form is a fault of the stored data: RpcError (internal error) naming the field and the value.
void writeText(JsonOut& out, const Field& field, std::string_view text);
// Writes one value of the field as the database handed it over (numbers as the shortest text that reads back the
// same); throws as writeText.
void writeValue(JsonOut& out, const Field& field, const db::RowValue& value);
// Writes the whole packet `packet` (its name in errors) from the rows of a SELECT with bound params whose columns
// come in the order of the fields, checked once (checkColumns) before the first row; returns the number of rows.
// `answer`: whether PostgreSQL may hand the rows over all at once (rowstream.h).
std::int64_t writePacket(JsonOut& out, std::string_view packet, std::span<const Field> fields, db::Database& db,
                         std::string_view sql, const std::vector<QVariant>& params,
                         db::Answer answer = db::Answer::Streamed);

// A stored value that has no form of its field's kind: RpcError (internal error) naming the field and the value.
[[noreturn]] void badStoredValue(const Field& field, std::string_view text);
// Days since 1970-01-01 of "YYYY-MM-DD" (a time of day after it at most: " HH:MM:SS" or "THH:MM:SS"), a day of
// the calendar from the year 1 on; nullopt for any other text.
std::optional<std::int64_t> isoDays(std::string_view text);
// Epoch seconds of the years 0001 to 9999.
inline bool instantInRange(std::int64_t seconds) {
    return seconds >= -62135596800 && seconds <= 253402300799;
}

// "YYYY-MM-DDT00:00:00" for a date; "YYYY-MM-DDTHH:MM:SS" (UTC) for epoch seconds.
std::string dateTimeText(const QDate& date);
std::string instantText(std::int64_t epochSeconds);

}  // namespace rnf::server::rdm
