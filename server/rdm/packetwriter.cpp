/*
 * Streams the rows of a query as one JSON packet: writeFields() opens the object with the column
 * descriptions, and writePacket() adds each row as an array and closes it. writeValue() looks at
 * how the engine holds a value and either writes it directly or turns it into text for
 * writeText(), where the field's kind decides the form. dateTimeText() and instantText() share
 * civil() for the calendar arithmetic. The last bytes stay in the JsonOut buffer until the caller
 * flushes it.
 */
#include "server/rdm/packetwriter.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>

namespace rnf::server::rdm {

namespace {

std::string_view wireType(Kind kind) {
    switch (kind) {
        case Kind::Text:
            return "string";
        case Kind::Floating:
            return "float";
        case Kind::Integer:
            return "integer";
        case Kind::Date:
        case Kind::Instant:
            return "datetime";
    }
    return "string";
}

// Counts from 0000-03-01, so the leap day is the last day of a year and month lengths follow one
// formula. Day 0 becomes 719468: era 4, day 135080 of the era, year 369 of the era, day 306 of the
// year, month index 10, which gives 1970-01-01.
std::string civil(std::int64_t days, int seconds) {
    // Days since 1970-01-01 to a civil date (proleptic Gregorian).
    days += 719468;
    // Division truncates toward zero, so a negative count is shifted first to round down; this
    // keeps the day of the era within 0 to 146096, as the unsigned arithmetic below needs.
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto doe = static_cast<unsigned>(days - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned day = doy - (153 * mp + 2) / 5 + 1;
    const unsigned month = mp < 10 ? mp + 3 : mp - 9;
    // January and February end a year that began in March, so they belong to the next civil year.
    const long long year = static_cast<long long>(yoe) + era * 400 + (month <= 2);
    char text[96];
    std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02d:%02d:%02d", year, month, day, seconds / 3600,
                  seconds / 60 % 60, seconds % 60);
    return text;
}

}  // namespace

std::string dateTimeText(const QDate& date) {
    return civil(date.toJulianDay() - QDate(1970, 1, 1).toJulianDay(), 0);
}

std::string instantText(std::int64_t epochSeconds) {
    std::int64_t days = epochSeconds / 86400;
    std::int64_t rest = epochSeconds % 86400;
    // The remainder of a negative count is negative too: -1 gives day 0 and rest -1, corrected to
    // day -1 and 86399, which is 1969-12-31T23:59:59.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    return civil(days, static_cast<int>(rest));
}

// Leaves the object and its "rows" array open; writePacket() closes both after the last row.
void writeFields(JsonOut& out, std::span<const Field> fields) {
    out.raw("{\"fields\":[");
    bool first = true;
    for (const Field& field : fields) {
        out.raw(first ? "{\"name\":" : ",{\"name\":");
        first = false;
        out.string(field.name);
        out.raw(",\"type\":");
        out.string(wireType(field.kind));
        if (field.kind == Kind::Text) {
            out.raw(",\"size\":");
            // A text field without a positive size is announced with 20.
            out.integer(field.size > 0 ? field.size : 20);
        }
        out.raw("}");
    }
    out.raw("],\"rows\":[");
}

namespace {

void writeNumber(JsonOut& out, std::string_view text) {
    // Decimal text as both engines print it; "NaN" and the infinities have no JSON form.
    const bool number = !text.empty() && (text[0] == '-' || (text[0] >= '0' && text[0] <= '9')) &&
                        text.find_first_of("IN") == std::string_view::npos;
    return number ? out.raw(text) : out.null();
}

// The number that a run of decimal digits writes; -1 when the text is anything else.
int digitsValue(std::string_view text) {
    // isoDays() passes at most four characters, so the sum can't overflow an int. A sign or a
    // space counts as no number.
    int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
    }
    return text.empty() ? -1 : value;
}

}  // namespace

// The database holds what the server never writes. Its rows cannot be sent as they are, nor the value as null (a
// date that vanishes without a word).
void badStoredValue(const Field& field, std::string_view text) {
    const std::string shown(text.substr(0, 40));
    throw rpc::RpcError(rpc::code::kInternalError, "O banco de dados guarda um valor inválido no campo " +
                                                       std::string(field.name) + ": \"" + shown +
                                                       "\". Avise o suporte.");
}

std::optional<std::int64_t> isoDays(std::string_view text) {
    // The length is tested first, which makes the indexes after it valid. Text past the separator
    // at index 10 isn't examined.
    if (text.size() < 10 || text[4] != '-' || text[7] != '-' ||
        (text.size() > 10 && text[10] != ' ' && text[10] != 'T'))
        return std::nullopt;
    const int year = digitsValue(text.substr(0, 4));
    const int month = digitsValue(text.substr(5, 2));
    const int day = digitsValue(text.substr(8, 2));
    // Qt accepts negative years, so the -1 of a failed digitsValue() must be stopped here; a month
    // or day of -1 fails in isValid(). "2024-02-30" is refused as well.
    if (year <= 0 || !QDate::isValid(year, month, day))
        return std::nullopt;
    return QDate(year, month, day).toJulianDay() - QDate(1970, 1, 1).toJulianDay();
}

void writeText(JsonOut& out, const Field& field, std::string_view text) {
    switch (field.kind) {
        case Kind::Text:
            return out.string(text);
        case Kind::Floating:
            return writeNumber(out, text);
        case Kind::Integer: {
            std::int64_t value = 0;
            const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
            // Text that isn't wholly an int64, such as "2.5" or "9223372036854775808", keeps its
            // own digits through writeNumber().
            if (error != std::errc() || end != text.data() + text.size())
                return writeNumber(out, text);
            return out.integer(value);
        }
        case Kind::Date: {
            // "YYYY-MM-DD" (SQLite text, PostgreSQL's ISO date output) becomes "YYYY-MM-DDT00:00:00".
            if (!isoDays(text))
                badStoredValue(field, text);
            char stamp[20];
            // Only the ten date characters are kept, so "2024-03-05 17:30:00" goes out as
            // "2024-03-05T00:00:00".
            std::memcpy(stamp, text.data(), 10);
            std::memcpy(stamp + 10, "T00:00:00", 9);
            return out.string(std::string_view(stamp, 19));
        }
        case Kind::Instant: {
            // Epoch seconds of the years 0001 to 9999.
            std::int64_t seconds = 0;
            const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
            // The whole text must be one integer: "1700000000.5" is refused rather than cut to its
            // seconds. badStoredValue() throws, so nothing is written for a refused value.
            if (error != std::errc() || end != text.data() + text.size() || !instantInRange(seconds))
                badStoredValue(field, text);
            return out.string(instantText(seconds));
        }
    }
}

void writeValue(JsonOut& out, const Field& field, const db::RowValue& value) {
    switch (value.type) {
        case db::RowValue::Type::Null:
            return out.null();
        case db::RowValue::Type::Text:
            return writeText(out, field, value.text);
        case db::RowValue::Type::Integer: {
            if (field.kind == Kind::Floating || field.kind == Kind::Integer)
                return out.integer(value.integer);
            // In a text, date or instant field the integer is handled as its digits, so an instant
            // gets the same range check as one that arrives as text, and a plain integer in a date
            // field is refused by isoDays().
            char digits[24];
            const auto end = std::to_chars(digits, digits + sizeof digits, value.integer).ptr;
            return writeText(out, field, std::string_view(digits, static_cast<std::size_t>(end - digits)));
        }
        case db::RowValue::Type::Real: {
            if (field.kind == Kind::Floating)
                return out.number(value.real);
            // An integer field holding a real goes this way: 3.0 prints as "3" and is written as
            // an integer, while 2.5 keeps its fraction.
            char digits[32];
            const auto end = std::to_chars(digits, digits + sizeof digits, value.real).ptr;
            return writeText(out, field, std::string_view(digits, static_cast<std::size_t>(end - digits)));
        }
        case db::RowValue::Type::Date:  // of a native row: as the date's text would read, "YYYY-MM-DD"
            // value.integer counts days from 1970-01-01. The temporary string lives until
            // writeText() returns, so the view of it stays valid during the call.
            return writeText(out, field, dateTimeText(QDate(1970, 1, 1).addDays(value.integer)).substr(0, 10));
    }
}

std::int64_t writePacket(JsonOut& out, std::span<const Field> fields, db::Database& db, std::string_view sql,
                         const std::vector<QVariant>& params, db::Answer answer) {
    // The header goes out before the query runs, and full pieces may reach the sink during the
    // rows; an exception later on can therefore leave a partial packet there.
    writeFields(out, fields);
    std::int64_t count = 0;
    db::streamRows(
        db, sql, params,
        [&](std::span<const db::RowValue> row) {
            // Columns are matched to fields by position alone, so a differing count stops the
            // packet before fields[column] could run past its end.
            if (row.size() != fields.size())
                throw db::DbError("consulta com colunas diferentes dos campos do pacote");
            out.raw(count == 0 ? "[" : ",[");
            for (std::size_t column = 0; column < row.size(); ++column) {
                if (column)
                    out.raw(",");
                writeValue(out, fields[column], row[column]);
            }
            out.raw("]");
            ++count;
        },
        answer);
    out.raw("]}");
    // Reported once the query has ended and the packet is closed, so a query that throws reports
    // no rows here. An empty result still gives a complete packet with "rows":[].
    out.countRows(count);
    return count;
}

}  // namespace rnf::server::rdm
