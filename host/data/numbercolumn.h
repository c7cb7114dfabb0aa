#pragma once
// The numbers of a column, in packed integers of the narrowest width that holds them. Integer and Boolean
// values are held as they are. Float and DateTime values are mostly decimals of a few places: while every
// one of them is a whole number of a unit (a power of ten, or for DateTime a day or a second) that reads
// back bit for bit, they are held as whole numbers of the coarsest such unit; once one is not (-0, NaN, a
// value of more places), every value is held as its double from then on.

#include "host/data/packedintegers.h"
#include "host/data/packet.h"

#include <bit>
#include <cstdint>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace erp::data {

class NumberColumn {
public:
    // `kind` chooses the units a decimal may take: days and seconds for DateTime, else powers of ten.
    explicit NumberColumn(FieldKind kind) : dates_(kind == FieldKind::DateTime) {}

    int width() const { return values_.width(); }  // bytes a value
    std::size_t memoryBytes() const { return values_.memoryBytes(); }

    double number(std::size_t index) const {
        const std::int64_t held = values_[index];
        return form_ == Form::Scaled ? double(held) / unit_ : std::bit_cast<double>(held);
    }
    std::int64_t whole(std::size_t index) const { return values_[index]; }  // of an Integer or Boolean column

    // A decimal (Float, DateTime): held in the column's form when it reads back from it, else the form changes.
    [[gnu::always_inline]] void append(double value) {
        if (form_ == Form::Doubles)
            return values_.push_back(std::bit_cast<std::int64_t>(value));
        const std::int64_t whole = nearestWhole(value * unit_);
        if (std::bit_cast<std::uint64_t>(double(whole) / unit_) == std::bit_cast<std::uint64_t>(value)) [[likely]]
            return values_.push_back(whole);
        appendChangingForm(value);
    }
    // A whole number (Integer, Boolean): those columns stay whole numbers of 1.
    [[gnu::always_inline]] void appendWhole(std::int64_t value) { values_.push_back(value); }
    // The placeholder of a null: 0 in every form.
    void appendZero() { values_.push_back(0); }

    void reserve(std::size_t count) { values_.reserve(count); }
    // Gives back the room reserved beyond the values held, when it is more than an eighth of them.
    void shrinkToFit();

private:
    enum class Form {
        Scaled,   // whole numbers of 1 / unit_
        Doubles,  // the bits of each double
    };

    // The whole number nearest to `value` (the caller checks that it reads back); beyond the int64 range,
    // and for NaN, the least int64.
    static std::int64_t nearestWhole(double value) {
#ifdef __SSE2__
        return _mm_cvtsd_si64(_mm_set_sd(value));
#else
        if (!(value > -9.2e18 && value < 9.2e18))
            return INT64_MIN;
        return static_cast<std::int64_t>(value < 0 ? value - 0.5 : value + 0.5);
#endif
    }
    void appendChangingForm(double value);
    void toDoubles();

    detail::PackedIntegers values_;
    Form form_ = Form::Scaled;
    // Of the Scaled form: 1 (always for Integer and Boolean), 10 (tenths) ... 1,000,000, and for DateTime 1 (days)
    // or 86,400 (seconds).
    double unit_ = 1;
    bool dates_;
};

}  // namespace erp::data
