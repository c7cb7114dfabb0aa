#include "host/data/column.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace erp::data {

namespace detail {

namespace {

constexpr std::size_t kHugePage = std::size_t(2) << 20;

bool large(std::size_t bytes) {
    return bytes >= kHugePage;
}
std::size_t mappedLength(std::size_t bytes) {
    return (bytes + kHugePage - 1) / kHugePage * kHugePage;
}

// A fresh mapping of `length` bytes (a multiple of kHugePage) aligned to kHugePage.
void* mapAligned(std::size_t length) {
    void* raw = mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (start + kHugePage - 1) / kHugePage * kHugePage;
    if (aligned > start)
        munmap(raw, aligned - start);
    if (const std::size_t tail = start + length + kHugePage - (aligned + length))
        munmap(reinterpret_cast<void*>(aligned + length), tail);
    madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);  // advice only: without huge pages it still works
    return reinterpret_cast<void*>(aligned);
}

}  // namespace

void* allocateBytes(std::size_t bytes) {
    if (bytes < kHugePage) {
        if (void* pointer = std::malloc(bytes ? bytes : 1))
            return pointer;
        throw std::bad_alloc();
    }
    const std::size_t rounded = mappedLength(bytes);
    void* pointer = std::aligned_alloc(kHugePage, rounded);
    if (!pointer)
        throw std::bad_alloc();
    madvise(pointer, rounded, MADV_HUGEPAGE);  // advice only: without huge pages the buffer still works
    return pointer;
}

void releaseBytes(void* pointer, std::size_t bytes, bool isMapped) noexcept {
    if (!pointer)
        return;
    if (isMapped)
        munmap(pointer, mappedLength(bytes));
    else
        std::free(pointer);
}

void* resizeBytes(void* pointer, std::size_t bytes, std::size_t used, std::size_t newBytes, bool& isMapped,
                  bool growing) {
    if (isMapped) {
        const std::size_t length = mappedLength(bytes), newLength = mappedLength(std::max(newBytes, std::size_t(1)));
        if (newLength == length)
            return pointer;
        if (newLength < length) {
            munmap(static_cast<char*>(pointer) + newLength, length - newLength);
            return pointer;
        }
        if (mremap(pointer, length, newLength, 0) != MAP_FAILED)
            return pointer;  // grown in place
        // The pages move into a larger aligned mapping: their page tables move, the bytes are not copied.
        void* target = mapAligned(newLength);
        if (mremap(pointer, length, length, MREMAP_MAYMOVE | MREMAP_FIXED, target) == MAP_FAILED) {
            munmap(target, newLength);
            throw std::bad_alloc();
        }
        return target;
    }
    if (!large(newBytes) || !growing) {
        if (!large(bytes) && !large(newBytes)) {
            void* moved = std::realloc(pointer, newBytes ? newBytes : 1);
            if (!moved)
                throw std::bad_alloc();
            return moved;
        }
        void* fresh = allocateBytes(newBytes);
        if (used)
            std::memcpy(fresh, pointer, std::min(used, newBytes));
        releaseBytes(pointer, bytes);
        return fresh;
    }
    void* target = mapAligned(mappedLength(newBytes));  // from here on it grows by remapping
    if (used)
        std::memcpy(target, pointer, used);
    releaseBytes(pointer, bytes);
    isMapped = true;
    return target;
}

TextArena::TextArena(const TextArena& other) {
    reserve(other.size_);
    append({other.data_, other.size_});
}

void TextArena::reserve(std::size_t bytes) {
    if (bytes <= capacity_)
        return;
    data_ = static_cast<char*>(resizeBytes(data_, capacity_, size_, bytes, mapped_, false));
    capacity_ = bytes;
}

void TextArena::shrinkToFit() {
    if (capacity_ == size_)
        return;
    data_ = static_cast<char*>(resizeBytes(data_, capacity_, size_, size_, mapped_, false));
    capacity_ = size_;
}

void TextArena::grow(std::size_t more) {
    if (more > std::numeric_limits<std::size_t>::max() / 2 - size_)
        throw std::bad_alloc();
    const std::size_t bytes = std::max({size_ + more, capacity_ * 2, std::size_t(64)});
    data_ = static_cast<char*>(resizeBytes(data_, capacity_, size_, bytes, mapped_, true));
    capacity_ = bytes;
}

}  // namespace detail

Column::Column(FieldKind kind) : kind_(kind) {
    if (kind_ == FieldKind::Text)
        offsets_.push_back(0);
}

double Column::number(row_t row) const {
    switch (kind_) {
        case FieldKind::Float:
        case FieldKind::DateTime:
            return numbers_[row];
        case FieldKind::Integer:
        case FieldKind::Boolean:
            return static_cast<double>(integers_[row]);
        case FieldKind::Text:
            break;
    }
    return 0;
}

std::int64_t Column::integer(row_t row) const {
    switch (kind_) {
        case FieldKind::Integer:
        case FieldKind::Boolean:
            return integers_[row];
        case FieldKind::Float:
        case FieldKind::DateTime: {
            const double value = numbers_[row];
            if (!(value > -9.2e18 && value < 9.2e18))
                return 0;
            return static_cast<std::int64_t>(value);
        }
        case FieldKind::Text:
            break;
    }
    return 0;
}

void Column::reserve(row_t rows) {
    nulls_.reserve((std::size_t(rows) + 63) / 64);
    switch (kind_) {
        case FieldKind::Float:
        case FieldKind::DateTime:
            numbers_.reserve(rows);
            break;
        case FieldKind::Integer:
        case FieldKind::Boolean:
            integers_.reserve(rows);
            break;
        case FieldKind::Text:
            offsets_.reserve(std::size_t(rows) + 1);
            break;
    }
}

void Column::reserveLike(row_t rows) {
    if (rows <= size_)
        return;
    reserve(rows);
    if (kind_ == FieldKind::Text && size_ > 0)
        bytes_.reserve(
            static_cast<std::size_t>(std::min(double(kMaxArena), double(bytes_.size()) / size_ * rows * 1.0625)));
}

namespace {

template <typename Vector>
void trim(Vector& values) {
    if (values.capacity() - values.size() > values.size() / 8 + 64)
        values.shrink_to_fit();
}

}  // namespace

void Column::shrinkToFit() {
    trim(nulls_);
    trim(numbers_);
    trim(integers_);
    trim(offsets_);
    if (bytes_.capacity() - bytes_.size() > bytes_.size() / 8 + 64)
        bytes_.shrinkToFit();
}

void Column::appendNull() {
    switch (kind_) {
        case FieldKind::Float:
        case FieldKind::DateTime:
            numbers_.push_back(0);
            break;
        case FieldKind::Integer:
        case FieldKind::Boolean:
            integers_.push_back(0);
            break;
        case FieldKind::Text:
            offsets_.push_back(offsets_.back());
            break;
    }
    pushValidity(true);
}

void Column::arenaFull() {
    throw DataError("O pacote de dados é grande demais: um campo de texto passa de 4 GiB.");
}

namespace {

// Byte length of the first `maxChars` code points of a UTF-8 text.
std::size_t prefixBytes(std::string_view text, int maxChars) {
    int chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool continuation = (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;
        if (!continuation && chars++ == maxChars)
            return i;
    }
    return text.size();
}

}  // namespace

void Column::truncateTexts(int maxChars) {
    if (kind_ != FieldKind::Text || maxChars < 0)
        return;
    const auto limit = static_cast<std::size_t>(maxChars);
    // A text of at most `limit` bytes has at most `limit` characters: the texts before the first
    // longer one stay as they are (in most packets, all of them).
    row_t first = 0;
    while (first < size_ && offsets_[first + 1] - offsets_[first] <= limit)
        ++first;
    if (first == size_)
        return;
    std::uint32_t write = offsets_[first];
    for (row_t row = first; row < size_; ++row) {
        const std::uint32_t begin = offsets_[row];
        std::size_t length = offsets_[row + 1] - begin;
        if (length > limit)
            length = prefixBytes({bytes_.data() + begin, length}, maxChars);
        if (write != begin)
            std::memmove(bytes_.data() + write, bytes_.data() + begin, length);
        offsets_[row] = write;
        write += static_cast<std::uint32_t>(length);
    }
    offsets_[size_] = write;
    bytes_.shrink(write);
}

std::size_t Column::memoryBytes() const {
    return nulls_.capacity() * sizeof(std::uint64_t) + numbers_.capacity() * sizeof(double) +
           integers_.capacity() * sizeof(std::int64_t) + offsets_.capacity() * sizeof(std::uint32_t) +
           bytes_.capacity();
}

const char* kindName(FieldKind kind) {
    switch (kind) {
        case FieldKind::Text:
            return "texto";
        case FieldKind::Float:
            return "número";
        case FieldKind::Integer:
            return "número inteiro";
        case FieldKind::DateTime:
            return "data e hora";
        case FieldKind::Boolean:
            return "lógico";
    }
    return "?";
}

}  // namespace erp::data
