#pragma once
// Column: the values of one field of a packet or data set, stored by kind, with a null bit per value.
// Texts live in one arena per column (offsets + one byte buffer, UTF-8), or, while the column has few distinct
// texts, once each with a narrow code a row; numbers as whole numbers in the narrowest width that holds them.

#include "host/data/packet.h"

#include <cstdint>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace erp::data {

namespace detail {
// Buffers of megabytes are asked for in transparent huge pages, so that filling a large column costs a
// few hundred page faults instead of hundreds of thousands. A buffer that grows as its values arrive
// (no size known in advance) moves, once it reaches megabytes, into a mapping of its own that grows
// and shrinks by remapping its pages, never by copying them: it holds its values once, not twice
// while it moves. A buffer reserved to its size stays where malloc put it.
void* allocateBytes(std::size_t bytes);
// `bytes`: the size the buffer was allocated or last resized with; `used`: the bytes to keep;
// `mapped`: whether the buffer is such a mapping (updated); `growing`: room for values still to come.
void* resizeBytes(void* pointer, std::size_t bytes, std::size_t used, std::size_t newBytes, bool& mapped, bool growing);
void releaseBytes(void* pointer, std::size_t bytes, bool mapped = false) noexcept;

// One such buffer: where it is, the bytes it was allocated or last resized with, and whether it is a
// mapping of its own. It gives the buffer back when it goes; moved from, it holds none.
class Bytes {
public:
    Bytes() = default;
    Bytes(Bytes&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)),
          bytes_(std::exchange(other.bytes_, 0)),
          mapped_(std::exchange(other.mapped_, false)) {}
    Bytes& operator=(Bytes other) noexcept {
        std::swap(data_, other.data_);
        std::swap(bytes_, other.bytes_);
        std::swap(mapped_, other.mapped_);
        return *this;
    }
    ~Bytes() { releaseBytes(data_, bytes_, mapped_); }

    template <typename T>
    T* data() const {
        return static_cast<T*>(data_);
    }
    std::size_t bytes() const { return bytes_; }
    // Keeps the first `used` bytes in a buffer of `newBytes`; `growing`: room for values still to come.
    void resize(std::size_t used, std::size_t newBytes, bool growing) {
        data_ = resizeBytes(data_, bytes_, used, newBytes, mapped_, growing);
        bytes_ = newBytes;
    }

private:
    void* data_ = nullptr;
    std::size_t bytes_ = 0;
    bool mapped_ = false;
};

// A growable array of plain values in such a buffer.
template <typename T>
class ColumnVector {
public:
    ColumnVector() = default;
    ColumnVector(const ColumnVector& other) {
        reserve(other.size_);
        if (other.size_)
            std::memcpy(data(), other.data(), other.size_ * sizeof(T));
        size_ = other.size_;
    }
    ColumnVector(ColumnVector&& other) noexcept
        : buffer_(std::move(other.buffer_)), size_(std::exchange(other.size_, 0)) {}
    ColumnVector& operator=(ColumnVector other) noexcept {
        buffer_ = std::move(other.buffer_);
        size_ = other.size_;
        return *this;
    }

    std::size_t size() const { return size_; }
    std::size_t capacity() const { return buffer_.bytes() / sizeof(T); }
    T& operator[](std::size_t index) { return data()[index]; }
    const T& operator[](std::size_t index) const { return data()[index]; }
    T& back() { return data()[size_ - 1]; }
    const T& back() const { return data()[size_ - 1]; }
    void push_back(T value) {
        if (size_ == capacity())
            resize(size_ ? size_ * 2 : 16, true);
        data()[size_++] = value;
    }
    void reserve(std::size_t count) {
        if (count > capacity())
            resize(count, false);
    }
    void shrink_to_fit() {
        if (capacity() > size_)
            resize(size_, false);
    }

private:
    T* data() const { return buffer_.data<T>(); }
    void resize(std::size_t count, bool growing) { buffer_.resize(size_ * sizeof(T), count * sizeof(T), growing); }

    Bytes buffer_;
    std::size_t size_ = 0;
};

// Whole numbers in the narrowest width of 1, 2, 4 or 8 bytes that holds every value stored so far: a larger
// value widens the buffer once, in place (the buffer grows as the others do, then its values are spread out
// from the last to the first), so a column of small numbers takes a byte or two a value.
class PackedIntegers {
public:
    PackedIntegers() = default;
    PackedIntegers(const PackedIntegers& other);
    PackedIntegers(PackedIntegers&& other) noexcept
        : buffer_(std::move(other.buffer_)),
          size_(std::exchange(other.size_, 0)),
          capacity_(std::exchange(other.capacity_, 0)),
          width_(std::exchange(other.width_, 1)),
          low_(std::exchange(other.low_, -128)),
          high_(std::exchange(other.high_, 127)) {}
    PackedIntegers& operator=(PackedIntegers other) noexcept {
        buffer_ = std::move(other.buffer_);
        size_ = other.size_;
        capacity_ = other.capacity_;
        width_ = other.width_;
        low_ = other.low_;
        high_ = other.high_;
        return *this;
    }

    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }
    int width() const { return width_; }  // bytes a value
    std::size_t memoryBytes() const { return buffer_.bytes(); }
    std::int64_t operator[](std::size_t index) const { return get(index, width_); }
    [[gnu::always_inline]] void push_back(std::int64_t value) {
        if (size_ == capacity_ || value < low_ || value > high_) [[unlikely]]
            makeRoom(value);
        set(size_++, value);
    }
    [[gnu::always_inline]] void set(std::size_t index, std::int64_t value) {  // `value` must fit the width
        switch (width_) {
            case 1:
                return put(index, static_cast<std::int8_t>(value));
            case 2:
                return put(index, static_cast<std::int16_t>(value));
            case 4:
                return put(index, static_cast<std::int32_t>(value));
            default:
                return put(index, value);
        }
    }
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

    static bool fits(std::int64_t value, int width) {
        return width >= 8 ||
               (value >= -(std::int64_t(1) << (8 * width - 1)) && value < (std::int64_t(1) << (8 * width - 1)));
    }

private:
    std::int64_t get(std::size_t index, int width) const {
        switch (width) {
            case 1:
                return load<std::int8_t>(index);
            case 2:
                return load<std::int16_t>(index);
            case 4:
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
    template <typename T>
    void put(std::size_t index, T value) {
        std::memcpy(data() + index * sizeof(T), &value, sizeof(T));
    }
    unsigned char* data() const { return buffer_.data<unsigned char>(); }
    void makeRoom(std::int64_t value);
    void resize(std::size_t count, bool growing);

    Bytes buffer_;
    std::size_t size_ = 0, capacity_ = 0;  // in values: `buffer_` holds capacity_ * width_ bytes
    int width_ = 1;
    std::int64_t low_ = -128, high_ = 127;  // the values the width holds
};

// The text bytes of a column: one buffer from the same allocator, a text appended with one memcpy
// (a vector with its own allocator would construct the bytes one by one).
class TextArena {
public:
    TextArena() = default;
    TextArena(const TextArena& other);
    TextArena(TextArena&& other) noexcept : buffer_(std::move(other.buffer_)), size_(std::exchange(other.size_, 0)) {}
    TextArena& operator=(TextArena other) noexcept {
        buffer_ = std::move(other.buffer_);
        size_ = other.size_;
        return *this;
    }

    const char* data() const { return buffer_.data<char>(); }
    char* data() { return buffer_.data<char>(); }
    std::size_t size() const { return size_; }
    std::size_t capacity() const { return buffer_.bytes(); }
    void reserve(std::size_t bytes);
    void append(std::string_view text) {
        const std::size_t length = text.size();
        if (capacity() - size_ < length)
            grow(length);
        if (length)
            std::memcpy(data() + size_, text.data(), length);
        size_ += length;
    }
    void shrink(std::size_t size) { size_ = size; }  // to at most its size
    void shrinkToFit();                              // gives back the capacity beyond the size

private:
    void grow(std::size_t more);

    Bytes buffer_;
    std::size_t size_ = 0;
};

// Two words that together hold a text of up to 16 bytes (overlapping when it is shorter), read within it:
// two texts of one length are the same when their words are.
inline void wordsOf(std::string_view text, std::uint64_t& first, std::uint64_t& last) {
    const char* at = text.data();
    const std::size_t length = text.size();
    if (length >= 8) {
        std::memcpy(&first, at, 8);
        std::memcpy(&last, at + length - 8, 8);
    } else if (length >= 4) {
        std::uint32_t head, tail;
        std::memcpy(&head, at, 4);
        std::memcpy(&tail, at + length - 4, 4);
        first = head;
        last = tail;
    } else {
        first = length ? static_cast<unsigned char>(at[0]) |
                             std::uint64_t(static_cast<unsigned char>(at[length / 2])) << 8 |
                             std::uint64_t(static_cast<unsigned char>(at[length - 1])) << 16
                       : 0;
        last = 0;
    }
}

inline bool sameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    if (a.size() > 16)
        return std::memcmp(a.data(), b.data(), a.size()) == 0;
    std::uint64_t a1, a2, b1, b2;
    wordsOf(a, a1, a2);
    wordsOf(b, b1, b2);
    return a1 == b1 && a2 == b2;
}
}  // namespace detail

class Column {
public:
    explicit Column(FieldKind kind);

    FieldKind kind() const { return kind_; }
    row_t size() const { return size_; }
    bool isNull(row_t row) const { return (nulls_[row >> 6] >> (row & 63)) & 1u; }

    // Typed reads; a null value reads as 0 / "" (its stored placeholder).
    double number(row_t row) const;         // Float and DateTime as stored; Integer and Boolean converted
    std::int64_t integer(row_t row) const;  // Integer and Boolean; Float and DateTime truncated
    std::string_view text(row_t row) const { return entry(coded_ ? std::size_t(codes_[row]) : row); }

    void reserve(row_t rows);
    // Reserves room for `rows` values in all, texts being as long on average as those held so far.
    void reserveLike(row_t rows);
    void appendNull();
    [[gnu::always_inline]] void appendNumber(double value)  // Float, DateTime
    {
        // Most values are decimals of a few places, kept as whole numbers of the column's unit when they
        // read back exactly; -0 and the other values take the slow way.
        const double scaled = value * unit_;
        if (unit_ > 0 && scaled > -kExactLimit && scaled < kExactLimit) {
            const auto whole = static_cast<std::int64_t>(scaled < 0 ? scaled - 0.5 : scaled + 0.5);
            if ((unit_ == 1 ? double(whole) == value : double(whole) / unit_ == value) &&
                (whole != 0 || !std::signbit(value))) {
                values_.push_back(whole);
                return pushValidity(false);
            }
        }
        appendOtherNumber(value);
    }
    [[gnu::always_inline]] void appendInteger(std::int64_t value)  // Integer, Boolean
    {
        values_.push_back(value);
        pushValidity(false);
    }
    [[gnu::always_inline]] void appendText(std::string_view utf8)  // Text; throws DataError past 4 GiB of texts
    {
        if (coded_ && appendCode(utf8))
            return pushValidity(false);
        if (bytes_.size() + utf8.size() > kMaxArena)
            arenaFull();
        bytes_.append(utf8);
        offsets_.push_back(static_cast<std::uint32_t>(bytes_.size()));
        pushValidity(false);
    }

    // Gives back the room reserved beyond the values held, when it is more than an eighth of them.
    void shrinkToFit();

    // Cuts every text longer than `maxChars` characters (UTF-8 code points) to that length.
    void truncateTexts(int maxChars);

    // Bytes held by the column's buffers (capacity, not size).
    std::size_t memoryBytes() const;

    // How the values are held, for measurements: the bytes a value takes in its row (a code into the
    // column's texts, a whole number, or a double), and whether the texts are a dictionary of distinct ones.
    int valueWidth() const;
    bool coded() const { return coded_; }

private:
    static constexpr std::size_t kMaxArena = 0xFFFFFFFFu;
    static std::size_t textRoom(std::size_t held, row_t have, std::size_t rows);
    static constexpr double kExactLimit = 9007199254740992.0;  // 2^53: whole numbers that doubles hold exactly
    [[noreturn]] static void arenaFull();
    [[gnu::always_inline]] void pushValidity(bool null) {
        if ((size_ & 63) == 0)
            nulls_.push_back(0);
        if (null)
            nulls_.back() |= std::uint64_t(1) << (size_ & 63);
        ++size_;
    }
    void appendOtherNumber(double value);
    // Appends the code of a text; false when the texts stop being coded instead (too many distinct ones).
    [[gnu::always_inline]] bool appendCode(std::string_view utf8) {
        // A text seen lately, as in runs of rows of one key or fields that take turns among a few values.
        const std::uint32_t code = recent_[recentSlot(utf8)];
        if (code + 1 < offsets_.size() && detail::sameText(entry(code), utf8)) {
            codes_.push_back(code);
            return true;
        }
        return appendLookedUpCode(utf8);
    }
    bool appendLookedUpCode(std::string_view utf8);
    std::string_view entry(std::size_t code) const {
        return {bytes_.data() + offsets_[code], offsets_[code + 1] - offsets_[code]};
    }
    void rehash(std::size_t slots);
    void uncode();

    FieldKind kind_;
    row_t size_ = 0;
    detail::ColumnVector<std::uint64_t> nulls_;
    // Numbers: Integer and Boolean as they are; Float and DateTime as whole numbers of 1 / unit_ (a power
    // of ten, or a second for DateTime), or, once a value is no such number, as the bits of each double
    // (unit_ 0).
    detail::PackedIntegers values_;
    double unit_ = 1;
    // Text: `offsets_` (one more than the texts) and `bytes_` hold the texts of the rows, or while the
    // column holds few distinct texts (`coded_`), each distinct text once with a code a row in `codes_`
    // (while the rows come, a table of the texts' places, `slots_`, finds a text's code).
    detail::ColumnVector<std::uint32_t> offsets_;
    detail::TextArena bytes_;
    bool coded_ = false;
    detail::PackedIntegers codes_;
    std::vector<std::uint32_t> slots_;  // code + 1 by hash; 0: free
    std::uint32_t recent_[8] = {};      // the code last appended of a text by its length and last byte
    static std::size_t recentSlot(std::string_view utf8) {
        return (utf8.size() ^ (utf8.empty() ? 0u : static_cast<unsigned char>(utf8.back()))) & 7u;
    }
};

// Name of a kind for the operator ("texto", "número", ...).
const char* kindName(FieldKind kind);

}  // namespace erp::data
