#pragma once
// Data packets on the wire: {"fields":[{"name":..,"type":..,"size":..}],"rows":[[..],..]}, rows streamed
// straight from a query whose columns come in the order of the fields.

#include "server/db/database.h"
#include "server/rdm/jsonout.h"

#include <QDate>

#include <span>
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
// Writes one value of `kind` (null for a null value).
void writeValue(JsonOut& out, Kind kind, const QVariant& value);
// Writes a whole packet from an executed query; returns the number of rows.
std::int64_t writePacket(JsonOut& out, std::span<const Field> fields, Query& rows);

// "YYYY-MM-DDT00:00:00" for a date; "YYYY-MM-DDTHH:MM:SS" (UTC) for epoch seconds.
std::string dateTimeText(const QDate& date);
std::string instantText(std::int64_t epochSeconds);

}  // namespace rnf::server::rdm
