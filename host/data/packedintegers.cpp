/*
 * Holds the slower side of the packed integers: changes of width and capacity, and the stores that
 * push_back's quick test turns away. low_ and span_ follow from shift_, and quick_ from shift_ and
 * capacity_, so changes go through setShift and setCapacity to keep that test true.
 */
#include "host/data/packedintegers.h"

#include <algorithm>
#include <limits>

namespace erp::data::detail {

namespace {

bool fits(std::int64_t value, int width) {
    // Eight bytes are answered first, as the bounds below cannot be computed for them. One byte
    // gives -128 to 127.
    return width >= 8 ||
           (value >= -(std::int64_t(1) << (8 * width - 1)) && value < (std::int64_t(1) << (8 * width - 1)));
}

template <typename T>
void put(unsigned char* at, T value) {
    std::memcpy(at, &value, sizeof(T));
}

}  // namespace

PackedIntegers::PackedIntegers(const PackedIntegers& other) {
    // Comes before reserve, which turns the count into bytes by shift_.
    setShift(other.shift_);
    reserve(other.size_);
    if (other.size_)
        std::memcpy(data(), other.data(), other.size_ << shift_);
    size_ = other.size_;
}

void PackedIntegers::set(std::size_t index, std::int64_t value) {
    unsigned char* at = data() + (index << shift_);
    switch (shift_) {
        case 0:
            return put(at, static_cast<std::int8_t>(value));
        case 1:
            return put(at, static_cast<std::int16_t>(value));
        case 2:
            return put(at, static_cast<std::int32_t>(value));
        default:
            return put(at, value);
    }
}

void PackedIntegers::setCapacity(std::size_t count) {
    capacity_ = count;
    const std::size_t spanned = std::size_t(8) >> shift_;  // values that eight bytes span
    // With two-byte values and room for 16, quick_ is 13: the value at 12 starts at byte 24 and
    // its eight bytes end exactly at 32.
    quick_ = count >= spanned ? count - spanned + 1 : 0;
}

void PackedIntegers::setShift(int shift) {
    shift_ = shift;
    if (shift >= 3) {
        low_ = std::numeric_limits<std::int64_t>::min();
        span_ = std::numeric_limits<std::uint64_t>::max();
    } else {
        low_ = -(std::int64_t(1) << (8 * width() - 1));
        span_ = (std::uint64_t(1) << (8 * width())) - 1;
    }
    // The number of values that eight bytes span has changed, so quick_ is computed again.
    setCapacity(capacity_);
}

void PackedIntegers::resize(std::size_t count, bool growing) {
    buffer_.resize(size_ << shift_, count << shift_, growing);
    setCapacity(count);
}

void PackedIntegers::pushSlowly(std::int64_t value) {
    int width = this->width();
    while (!fits(value, width))
        width *= 2;
    // Does nothing for a value that fits and came here only because it is near the end of the
    // buffer.
    widen(width);
    if (size_ == capacity_)
        resize(capacity_ ? capacity_ * 2 : 16, true);
    set(size_++, value);
}

void PackedIntegers::widen(int width) {
    const int from = shift_;
    const int shift = std::countr_zero(unsigned(width));
    if (shift <= from)
        return;
    if (capacity_)
        buffer_.resize(size_ << from, capacity_ << shift, true);
    // From here set writes at the new width, while get is told the old one.
    setShift(shift);
    for (std::size_t index = size_; index-- > 0;)  // from the last: a value's new place ends past its old one
        set(index, get(index, from));
}

bool PackedIntegers::multiply(std::int64_t factor, std::int64_t limit) {
    // With limit 1000 and factor 10, 99 passes and 100 is refused. The loop checks every value
    // before the first one changes.
    const std::int64_t most = limit / factor;
    std::int64_t low = 0, high = 0;
    for (std::size_t index = 0; index < size_; ++index) {
        const std::int64_t value = (*this)[index];
        if (value <= -most || value >= most)
            return false;
        low = std::min(low, value);
        high = std::max(high, value);
    }
    int width = this->width();
    while (!fits(low * factor, width) || !fits(high * factor, width))
        width *= 2;
    // Must come before the products are stored, since set cuts a value to the current width.
    widen(width);
    for (std::size_t index = 0; index < size_; ++index)
        set(index, (*this)[index] * factor);
    return true;
}

}  // namespace erp::data::detail
