#pragma once
// Calendar arithmetic for the platform's date value (days since 1899-12-30, fraction = time of day),
// shared by the codec and the display formats without going through QDate.

#include "host/data/packet.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace erp::data::detail {

struct CivilDateTime {
    int year = 0, month = 0, day = 0;
    int hour = 0, minute = 0, second = 0, msec = 0;
};

// "YYYY-MM-DD", "YYYY-MM-DDTHH:MM:SS" (also with a space, and with ".fff"); nullopt when malformed
// or not a real date. The result is never 0 for a valid text except for 1899-12-30 00:00.
std::optional<DateValue> parseIsoDate(std::string_view text);

// Finite and no farther from 1899-12-30 than 9999-12-31 is; toCivil reads anything else as 1899-12-30.
bool inDateRange(DateValue value);

DateValue toValue(const CivilDateTime& civil);
// The value of a day or an instant counted from 1970-01-01T00:00:00, the same as toValue gives for its date.
DateValue fromEpochDays(std::int64_t days);
DateValue fromEpochSeconds(std::int64_t seconds);
CivilDateTime toCivil(DateValue value);

// "YYYY-MM-DDTHH:MM:SS"
std::string formatIso(DateValue value);

}  // namespace erp::data::detail
