#pragma once
// Data packets on the wire: {"fields":[{"name":..,"type":..,"size":..}],"rows":[[..],..]}, rows streamed
// straight from a query whose columns come in the order of the fields.

#include "protocol/wire.h"
#include "server/db/database.h"
#include "server/db/rowstream.h"
#include "server/rdm/jsonout.h"

#include <QDate>

#include <array>
#include <optional>
#include <span>
#include <stdexcept>
#include <vector>
#include <string_view>

namespace rnf::server::rdm {

enum class Kind {
    Text,      // "string" with its size
    Floating,  // "float"
    Integer,   // "integer"
    Date,      // "datetime" from a DATE column
    Instant,   // "datetime" from BIGINT epoch seconds (UTC)
};

struct Field {
    std::string_view name;
    Kind kind;
    int size = 0;  // text only
};

// A packet's declared fields as the server writes them: a datetime comes from a DATE column, except the field
// named `instantField`, which comes from BIGINT epoch seconds.
constexpr Kind kindOf(const protocol::PacketField& field, std::string_view instantField) {
    switch (field.kind) {
        case protocol::WireKind::Text:
            return Kind::Text;
        case protocol::WireKind::Floating:
            return Kind::Floating;
        case protocol::WireKind::Integer:
            return Kind::Integer;
        case protocol::WireKind::DateTime:
            return field.name == instantField ? Kind::Instant : Kind::Date;
        case protocol::WireKind::Boolean:
            break;
    }
    throw std::logic_error("campo sem tipo de coluna");
}

template <std::size_t N>
constexpr std::array<Field, N> fieldsOf(const std::array<protocol::PacketField, N>& packet,
                                        std::string_view instantField = {}) {
    std::array<Field, N> fields{};
    for (std::size_t i = 0; i < N; ++i)
        fields[i] = {packet[i].name, kindOf(packet[i], instantField), packet[i].size};
    return fields;
}

void writeFields(JsonOut& out, std::span<const Field> fields);
// Writes one value of the field from the text the database printed for it. A date or an instant that has no such
// form is a fault of the stored data: RpcError (internal error) naming the field and the value.
void writeText(JsonOut& out, const Field& field, std::string_view text);
// Writes one value of the field as the database handed it over (numbers as the shortest text that reads back the
// same); throws as writeText.
void writeValue(JsonOut& out, const Field& field, const db::RowValue& value);
// Writes a whole packet from the rows of a SELECT with bound params whose columns come in the order of the
// fields; returns the number of rows. `answer`: whether PostgreSQL may hand the rows over all at once (rowstream.h).
std::int64_t writePacket(JsonOut& out, std::span<const Field> fields, db::Database& db, std::string_view sql,
                         const std::vector<QVariant>& params, db::Answer answer = db::Answer::Streamed);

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
