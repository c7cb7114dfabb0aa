#include "host/data/numbercolumn.h"

#include <cmath>

namespace erp::data {

namespace {

// The units a decimal column tries in turn (each a multiple of the one before); 0 ends the list.
constexpr double kDecimalUnits[] = {10, 100, 1000, 1e4, 1e5, 1e6, 0};
constexpr double kDateUnits[] = {86400, 0};  // after days, seconds

constexpr double kExactLimit = 9007199254740992.0;  // 2^53: whole numbers that doubles hold exactly

}  // namespace

// A value that does not read back from the form the column has: a finer unit that reads it back, with the
// values held so far multiplied to it, or else doubles from here on.
void NumberColumn::appendChangingForm(double value) {
    for (const double* unit = dates_ ? kDateUnits : kDecimalUnits; *unit; ++unit) {
        if (*unit <= unit_)
            continue;
        const double scaled = value * *unit;
        if (!(std::fabs(scaled) < kExactLimit))
            break;
        const std::int64_t whole = nearestWhole(scaled);
        if (std::bit_cast<std::uint64_t>(double(whole) / *unit) != std::bit_cast<std::uint64_t>(value))
            continue;
        if (!values_.multiply(static_cast<std::int64_t>(*unit / unit_), static_cast<std::int64_t>(kExactLimit)))
            break;
        unit_ = *unit;
        return values_.push_back(whole);
    }
    toDoubles();
    values_.push_back(std::bit_cast<std::int64_t>(value));
}

void NumberColumn::toDoubles() {
    values_.widen(8);
    for (std::size_t index = 0; index < values_.size(); ++index)
        values_.set(index, std::bit_cast<std::int64_t>(number(index)));
    form_ = Form::Doubles;
    unit_ = 1;
}

void NumberColumn::shrinkToFit() {
    if (detail::roomy(values_))
        values_.shrink_to_fit();
}

}  // namespace erp::data
