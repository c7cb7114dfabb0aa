#pragma once
// Data packets on the wire: {"fields":[{"name":..,"type":..,"size":..}],"rows":[[..],..]}, rows streamed
// straight from a query whose columns come in the order of the fields.

#include "server/db/database.h"
#include "server/db/rowstream.h"
#include "server/rdm/jsonout.h"

#include <QDate>

#include <span>
#include <vector>
#include <string_view>

namespace rnf::server::rdm {

enum class Kind {
    text,      // "string" with its size
    floating,  // "float"
    integer,   // "integer"
    date,      // "datetime" from a DATE column
    instant,   // "datetime" from BIGINT epoch seconds (UTC)
};

struct Field {
    std::string_view name;
    Kind kind;
    int size = 0;  // text only
};

void writeFields(JsonOut& out, std::span<const Field> fields);
// Writes one value of `kind` from the text the database printed for it.
void writeText(JsonOut& out, Kind kind, std::string_view text);
// Writes one value of `kind` as the database handed it over (numbers as the shortest text that reads back the same).
void writeValue(JsonOut& out, Kind kind, const RowValue& value);
// Writes a whole packet from the rows of a SELECT with bound params whose columns come in the order of the
// fields; returns the number of rows.
std::int64_t writePacket(JsonOut& out, std::span<const Field> fields, Database& db, std::string_view sql,
                         const std::vector<QVariant>& params);

// "YYYY-MM-DDT00:00:00" for a date; "YYYY-MM-DDTHH:MM:SS" (UTC) for epoch seconds.
std::string dateTimeText(const QDate& date);
std::string instantText(std::int64_t epochSeconds);

}  // namespace rnf::server::rdm
