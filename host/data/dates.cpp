/*
 * Converts between date values, which are doubles counting days from 1899-12-30 with the time of
 * day as the fraction, and calendar fields, Unix days or seconds, and ISO text. Everything that
 * builds a value ends in valueOf, which shifts the 1970-based day number and attaches the time.
 * Reading goes through toCivil, which undoes both steps and also feeds formatIso. The two
 * directions must share the same sign rule for dates before day zero, so change them together.
 */
#include "host/data/dates.h"

#include <cmath>
#include <cstdio>

namespace erp::data::detail {
namespace {

constexpr long long kEpochOffset = 25569;  // 1970-01-01 as a date value
constexpr double kMsecPerDay = 86400000.0;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
long long daysFromCivil(int y, int m, int d) {
    // January and February count as the end of the previous year, so a leap day is the last day of
    // its year and needs no special case.
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

void civilFromDays(long long z, int& y, int& m, int& d) {
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // The corrections take out leap days: day 1460 of an era gives (1460 - 1) / 365 = 3, still the
    // fourth year, where plain division would give 4.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

// The month must already be 1 to 12, as it indexes the table; parseIsoDate tests it first.
int daysInMonth(int y, int m) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && leap ? 29 : days[m - 1];
}

bool digits(std::string_view text, std::size_t at, std::size_t count, int& out) {
    if (at + count > text.size())
        return false;
    out = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        out = out * 10 + (text[i] - '0');
    }
    return true;
}

}  // namespace

// Also rejects NaN and infinities. Day 2958465 is 9999-12-31, the last one accepted.
bool inDateRange(DateValue value) {
    return std::isfinite(value) && std::fabs(value) < 2958466;
}

namespace {

// Days since 1970-01-01 and milliseconds into the day.
DateValue valueOf(long long epochDays, double time) {
    // For 1899-12-29 06:00 the day is -1 and the result -1.25, not -0.75.
    const double days = static_cast<double>(epochDays + kEpochOffset);
    // Before 1899-12-30 the fraction still counts forward from midnight, away from zero.
    return days < 0 ? days - time / kMsecPerDay : days + time / kMsecPerDay;
}

}  // namespace

DateValue toValue(const CivilDateTime& c) {
    return valueOf(daysFromCivil(c.year, c.month, c.day),
                   ((c.hour * 60.0 + c.minute) * 60.0 + c.second) * 1000.0 + c.msec);
}

DateValue fromEpochDays(std::int64_t days) {
    return valueOf(days, 0);
}

DateValue fromEpochSeconds(std::int64_t seconds) {
    std::int64_t days = seconds / 86400, rest = seconds % 86400;
    // Division truncates toward zero, so -1 second gives day 0, rest -1; this turns it into day
    // -1, rest 86399, which is 1969-12-31 23:59:59.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    return valueOf(days, static_cast<double>(rest) * 1000.0);
}

CivilDateTime toCivil(DateValue value) {
    CivilDateTime c;
    if (!inDateRange(value))
        value = 0;
    // Truncating toward zero and taking the absolute fraction mirrors valueOf: -1.25 splits into
    // day -1 and 06:00.
    const double days = std::trunc(value);
    long long msec = std::llround(std::fabs(value - days) * kMsecPerDay);
    long long dayNumber = static_cast<long long>(days);
    if (msec >= 86400000) {  // rounding reached the next midnight
        msec -= 86400000;
        dayNumber += value < 0 ? -1 : 1;
    }
    civilFromDays(dayNumber - kEpochOffset, c.year, c.month, c.day);
    c.hour = static_cast<int>(msec / 3600000);
    c.minute = static_cast<int>(msec / 60000 % 60);
    c.second = static_cast<int>(msec / 1000 % 60);
    c.msec = static_cast<int>(msec % 1000);
    return c;
}

std::optional<DateValue> parseIsoDate(std::string_view text) {
    CivilDateTime c;
    if (text.size() < 10 || text[4] != '-' || text[7] != '-' || !digits(text, 0, 4, c.year) ||
        !digits(text, 5, 2, c.month) || !digits(text, 8, 2, c.day))
        return std::nullopt;
    if (c.month < 1 || c.month > 12 || c.day < 1 || c.day > daysInMonth(c.year, c.month))
        return std::nullopt;
    if (text.size() > 10) {
        if ((text[10] != 'T' && text[10] != ' ') || text.size() < 19 || text[13] != ':' || text[16] != ':' ||
            !digits(text, 11, 2, c.hour) || !digits(text, 14, 2, c.minute) || !digits(text, 17, 2, c.second))
            return std::nullopt;
        if (c.hour > 23 || c.minute > 59 || c.second > 59)
            return std::nullopt;
        // One to three fraction digits may follow the seconds; a zone suffix such as Z is refused.
        if (text.size() > 19) {
            if (text[19] != '.' || text.size() == 20 || text.size() > 23)
                return std::nullopt;
            int fraction = 0;
            if (!digits(text, 20, text.size() - 20, fraction))
                return std::nullopt;
            // Pads to milliseconds, so ".5" becomes 500 and ".05" becomes 50.
            for (std::size_t i = text.size(); i < 23; ++i)
                fraction *= 10;
            c.msec = fraction;
        }
    }
    return toValue(c);
}

// Milliseconds are dropped, not rounded, and a value out of range prints as 1899-12-30T00:00:00.
std::string formatIso(DateValue value) {
    const CivilDateTime c = toCivil(value);
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d", c.year, c.month, c.day, c.hour, c.minute,
                  c.second);
    return buffer;
}

}  // namespace erp::data::detail
