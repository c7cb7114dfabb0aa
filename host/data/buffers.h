#pragma once
// The buffers a column keeps its values in. Buffers of megabytes are asked for in transparent huge pages,
// so that filling a large column costs a few hundred page faults instead of hundreds of thousands. A
// buffer that grows as its values arrive (no size known in advance) moves, once it reaches megabytes,
// into a mapping of its own that grows and shrinks by remapping its pages, never by copying them: it
// holds its values once, not twice while it moves. A buffer reserved to its size stays where malloc put it.

#include <cstddef>
#include <cstring>
#include <string_view>
#include <utility>

namespace erp::data::detail {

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
    bool empty() const { return size_ == 0; }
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

// Whether a buffer's room beyond its values is worth giving back: more than an eighth of them.
template <typename Buffer>
bool roomy(const Buffer& buffer) {
    return buffer.capacity() - buffer.size() > buffer.size() / 8 + 64;
}

}  // namespace erp::data::detail
