#include "server/rdm/packetwriter.h"

#include <QSqlQuery>

#include <cstdio>

namespace rnf::server::rdm {

namespace {

std::string_view wireType(Kind kind) {
    switch (kind) {
        case Kind::text: return "string";
        case Kind::floating: return "float";
        case Kind::integer: return "integer";
        case Kind::date:
        case Kind::instant: return "datetime";
    }
    return "string";
}

std::string civil(std::int64_t days, int seconds) {
    // Days since 1970-01-01 to a civil date (proleptic Gregorian).
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto doe = static_cast<unsigned>(days - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned day = doy - (153 * mp + 2) / 5 + 1;
    const unsigned month = mp < 10 ? mp + 3 : mp - 9;
    const long long year = static_cast<long long>(yoe) + era * 400 + (month <= 2);
    char text[40];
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
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    return civil(days, static_cast<int>(rest));
}

void writeFields(JsonOut& out, std::span<const Field> fields) {
    out.raw("{\"fields\":[");
    bool first = true;
    for (const Field& field : fields) {
        out.raw(first ? "{\"name\":" : ",{\"name\":");
        first = false;
        out.string(field.name);
        out.raw(",\"type\":");
        out.string(wireType(field.kind));
        if (field.kind == Kind::text) {
            out.raw(",\"size\":");
            out.integer(field.size > 0 ? field.size : 20);
        }
        out.raw("}");
    }
    out.raw("],\"rows\":[");
}

void writeValue(JsonOut& out, Kind kind, const QVariant& value) {
    if (value.isNull()) return out.null();
    switch (kind) {
        case Kind::text: return out.string(value.toString());
        case Kind::floating: return out.number(value.toDouble());
        case Kind::integer: return out.integer(value.toLongLong());
        case Kind::date: {
            const QDate date = value.metaType().id() == QMetaType::QDate
                                   ? value.toDate()
                                   : QDate::fromString(value.toString().left(10), Qt::ISODate);
            if (!date.isValid()) return out.null();
            return out.string(dateTimeText(date));
        }
        case Kind::instant: return out.string(instantText(value.toLongLong()));
    }
}

std::int64_t writePacket(JsonOut& out, std::span<const Field> fields, Query& rows) {
    writeFields(out, fields);
    std::int64_t count = 0;
    QSqlQuery& query = rows.raw();
    const int columns = static_cast<int>(fields.size());
    while (query.next()) {
        out.raw(count == 0 ? "[" : ",[");
        for (int column = 0; column < columns; ++column) {
            if (column) out.raw(",");
            writeValue(out, fields[static_cast<std::size_t>(column)].kind, query.value(column));
        }
        out.raw("]");
        ++count;
    }
    out.raw("]}");
    return count;
}

}  // namespace rnf::server::rdm
