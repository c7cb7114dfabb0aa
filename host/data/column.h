#pragma once
// Column: the values of one field of a packet or data set, stored by kind, with a null bit per value.
// Texts live in one arena per column (offsets + one byte buffer, UTF-8); numbers in one flat vector.

#include "host/data/packet.h"

#include <cstdint>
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

// A growable array of plain values in such a buffer.
template <typename T>
class ColumnVector {
public:
    ColumnVector() = default;
    ColumnVector(const ColumnVector& other) {
        reserve(other.size_);
        if (other.size_)
            std::memcpy(data_, other.data_, other.size_ * sizeof(T));
        size_ = other.size_;
    }
    ColumnVector(ColumnVector&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)),
          size_(std::exchange(other.size_, 0)),
          capacity_(std::exchange(other.capacity_, 0)),
          mapped_(std::exchange(other.mapped_, false)) {}
    ColumnVector& operator=(ColumnVector other) noexcept {
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
        std::swap(capacity_, other.capacity_);
        std::swap(mapped_, other.mapped_);
        return *this;
    }
    ~ColumnVector() { releaseBytes(data_, capacity_ * sizeof(T), mapped_); }

    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }
    T& operator[](std::size_t index) { return data_[index]; }
    const T& operator[](std::size_t index) const { return data_[index]; }
    T& back() { return data_[size_ - 1]; }
    const T& back() const { return data_[size_ - 1]; }
    void push_back(T value) {
        if (size_ == capacity_)
            resize(capacity_ ? capacity_ * 2 : 16, true);
        data_[size_++] = value;
    }
    void reserve(std::size_t count) {
        if (count > capacity_)
            resize(count, false);
    }
    void shrink_to_fit() {
        if (capacity_ > size_)
            resize(size_, false);
    }

private:
    void resize(std::size_t count, bool growing) {
        data_ = static_cast<T*>(
            resizeBytes(data_, capacity_ * sizeof(T), size_ * sizeof(T), count * sizeof(T), mapped_, growing));
        capacity_ = count;
    }

    T* data_ = nullptr;
    std::size_t size_ = 0, capacity_ = 0;
    bool mapped_ = false;
};

// The text bytes of a column: one buffer from the same allocator, a text appended with one memcpy
// (a vector with its own allocator would construct the bytes one by one).
class TextArena {
public:
    TextArena() = default;
    TextArena(const TextArena& other);
    TextArena(TextArena&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)),
          size_(std::exchange(other.size_, 0)),
          capacity_(std::exchange(other.capacity_, 0)),
          mapped_(std::exchange(other.mapped_, false)) {}
    TextArena& operator=(TextArena other) noexcept {
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
        std::swap(capacity_, other.capacity_);
        std::swap(mapped_, other.mapped_);
        return *this;
    }
    ~TextArena() { releaseBytes(data_, capacity_, mapped_); }

    const char* data() const { return data_; }
    char* data() { return data_; }
    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }
    void reserve(std::size_t bytes);
    void append(std::string_view text) {
        const std::size_t length = text.size();
        if (capacity_ - size_ < length)
            grow(length);
        if (length)
            std::memcpy(data_ + size_, text.data(), length);
        size_ += length;
    }
    void shrink(std::size_t size) { size_ = size; }  // to at most its size
    void shrinkToFit();                              // gives back the capacity beyond the size

private:
    void grow(std::size_t more);

    char* data_ = nullptr;
    std::size_t size_ = 0, capacity_ = 0;
    bool mapped_ = false;
};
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
    std::string_view text(row_t row) const {
        return {bytes_.data() + offsets_[row], offsets_[row + 1] - offsets_[row]};
    }

    void reserve(row_t rows);
    // Reserves room for `rows` values in all, texts being as long on average as those held so far.
    void reserveLike(row_t rows);
    void appendNull();
    void appendNumber(double value)  // Float, DateTime
    {
        numbers_.push_back(value);
        pushValidity(false);
    }
    void appendInteger(std::int64_t value)  // Integer, Boolean
    {
        integers_.push_back(value);
        pushValidity(false);
    }
    void appendText(std::string_view utf8)  // Text; throws DataError when the arena would pass 4 GiB
    {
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

private:
    static constexpr std::size_t kMaxArena = 0xFFFFFFFFu;
    [[noreturn]] static void arenaFull();
    void pushValidity(bool null) {
        if ((size_ & 63) == 0)
            nulls_.push_back(0);
        if (null)
            nulls_.back() |= std::uint64_t(1) << (size_ & 63);
        ++size_;
    }

    FieldKind kind_;
    row_t size_ = 0;
    detail::ColumnVector<std::uint64_t> nulls_;
    detail::ColumnVector<double> numbers_;         // Float, DateTime
    detail::ColumnVector<std::int64_t> integers_;  // Integer, Boolean
    detail::ColumnVector<std::uint32_t> offsets_;  // Text: size_ + 1 entries
    detail::TextArena bytes_;                      // Text
};

// Name of a kind for the operator ("texto", "número", ...).
const char* kindName(FieldKind kind);

}  // namespace erp::data
