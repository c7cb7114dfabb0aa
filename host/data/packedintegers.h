#pragma once
// Whole numbers in the narrowest width of 1, 2, 4 or 8 bytes that holds every value stored so far: a larger
// value widens the buffer once, in place (the buffer grows as the others do, then its values are spread out
// from the last to the first), so a column of small numbers takes a byte or two a value.

#include "host/data/buffers.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

namespace erp::data::detail {

static_assert(std::endian::native == std::endian::little, "a value's low bytes are its narrower forms");

class PackedIntegers {
public:
    PackedIntegers() = default;
    PackedIntegers(const PackedIntegers& other);
    PackedIntegers(PackedIntegers&& other) noexcept
        : buffer_(std::move(other.buffer_)),
          size_(std::exchange(other.size_, 0)),
          capacity_(std::exchange(other.capacity_, 0)),
          quick_(std::exchange(other.quick_, 0)),
          shift_(std::exchange(other.shift_, 0)),
          low_(std::exchange(other.low_, -128)),
          span_(std::exchange(other.span_, 255)) {}
    PackedIntegers& operator=(PackedIntegers other) noexcept {
        buffer_ = std::move(other.buffer_);
        size_ = other.size_;
        capacity_ = other.capacity_;
        quick_ = other.quick_;
        shift_ = other.shift_;
        low_ = other.low_;
        span_ = other.span_;
        return *this;
    }

    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }
    int width() const { return 1 << shift_; }  // bytes a value
    std::size_t memoryBytes() const { return buffer_.bytes(); }
    std::int64_t operator[](std::size_t index) const { return get(index, shift_); }
    // Two tests: room for the value's eight bytes (they are stored whole, the bytes past its width being
    // room for the values to come), and the value within the width.
    [[gnu::always_inline]] void push_back(std::int64_t value) {
        if (size_ >= quick_ || std::uint64_t(value) - std::uint64_t(low_) > span_) [[unlikely]]
            return pushSlowly(value);
        std::memcpy(data() + (size_ << shift_), &value, sizeof value);
        ++size_;
    }
    void set(std::size_t index, std::int64_t value);  // `value` must fit the width
    void reserve(std::size_t count) {
        if (count > capacity_)
            resize(count, false);
    }
    void shrink_to_fit() {
        if (capacity_ > size_)
            resize(size_, false);
    }
    // Makes room for values of `width` bytes (widening only).
    void widen(int width);
    // Multiplies every value by `factor`, widening first as the products need; false, changing nothing,
    // when a product would reach `limit` in magnitude.
    bool multiply(std::int64_t factor, std::int64_t limit);

private:
    std::int64_t get(std::size_t index, int shift) const {
        switch (shift) {
            case 0:
                return load<std::int8_t>(index);
            case 1:
                return load<std::int16_t>(index);
            case 2:
                return load<std::int32_t>(index);
            default:
                return load<std::int64_t>(index);
        }
    }
    template <typename T>
    std::int64_t load(std::size_t index) const {
        T value;
        std::memcpy(&value, data() + index * sizeof(T), sizeof(T));
        return value;
    }
    unsigned char* data() const { return buffer_.data<unsigned char>(); }
    void pushSlowly(std::int64_t value);
    void resize(std::size_t count, bool growing);
    void setCapacity(std::size_t count);
    void setShift(int shift);

    Bytes buffer_;
    // In values: `buffer_` holds capacity_ * width() bytes; the values before quick_ have eight bytes of
    // the buffer from their place on.
    std::size_t size_ = 0, capacity_ = 0, quick_ = 0;
    int shift_ = 0;                                // log2 of the width
    std::int64_t low_ = -128;                      // the least value the width holds,
    std::uint64_t span_ = 255;                     // and how far above it the greatest is
};

}  // namespace erp::data::detail
