#include "host/data/column.h"

#include <sys/mman.h>

#include <algorithm>
#include <bit>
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
        munmap(pointer, mappedLength(std::max(bytes, std::size_t(1))));  // an emptied mapping keeps its first pages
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
    append({other.data(), other.size_});
}

void TextArena::reserve(std::size_t bytes) {
    if (bytes > capacity())
        buffer_.resize(size_, bytes, false);
}

void TextArena::shrinkToFit() {
    if (capacity() != size_)
        buffer_.resize(size_, size_, false);
}

void TextArena::grow(std::size_t more) {
    if (more > std::numeric_limits<std::size_t>::max() / 2 - size_)
        throw std::bad_alloc();
    buffer_.resize(size_, std::max({size_ + more, capacity() * 2, std::size_t(64)}), true);
}

PackedIntegers::PackedIntegers(const PackedIntegers& other)
    : width_(other.width_), low_(other.low_), high_(other.high_) {
    reserve(other.size_);
    if (other.size_)
        std::memcpy(data(), other.data(), other.size_ * std::size_t(width_));
    size_ = other.size_;
}

void PackedIntegers::resize(std::size_t count, bool growing) {
    const auto width = std::size_t(width_);
    buffer_.resize(size_ * width, count * width, growing);
    capacity_ = count;
}

void PackedIntegers::makeRoom(std::int64_t value) {
    int width = width_;
    while (!fits(value, width))
        width *= 2;
    widen(width);
    if (size_ == capacity_)
        resize(capacity_ ? capacity_ * 2 : 16, true);
}

void PackedIntegers::widen(int width) {
    if (width <= width_)
        return;
    if (capacity_)
        buffer_.resize(size_ * std::size_t(width_), capacity_ * std::size_t(width), true);
    const int from = width_;
    width_ = width;
    low_ = width >= 8 ? std::numeric_limits<std::int64_t>::min() : -(std::int64_t(1) << (8 * width - 1));
    high_ = width >= 8 ? std::numeric_limits<std::int64_t>::max() : (std::int64_t(1) << (8 * width - 1)) - 1;
    for (std::size_t index = size_; index-- > 0;)  // from the last: a value's new place ends past its old one
        set(index, get(index, from));
}

bool PackedIntegers::multiply(std::int64_t factor, std::int64_t limit) {
    const std::int64_t most = limit / factor;
    std::int64_t low = 0, high = 0;
    for (std::size_t index = 0; index < size_; ++index) {
        const std::int64_t value = (*this)[index];
        if (value <= -most || value >= most)
            return false;
        low = std::min(low, value);
        high = std::max(high, value);
    }
    int width = width_;
    while (!fits(low * factor, width) || !fits(high * factor, width))
        width *= 2;
    widen(width);
    for (std::size_t index = 0; index < size_; ++index)
        set(index, (*this)[index] * factor);
    return true;
}

}  // namespace detail

Column::Column(FieldKind kind) : kind_(kind) {
    if (kind_ == FieldKind::Text) {
        offsets_.push_back(0);
        coded_ = true;
    }
}

namespace {

// The units a Float or DateTime column tries in turn (each a multiple of the one before); 0 ends the list.
constexpr double kFloatUnits[] = {1, 10, 100, 1000, 1e4, 1e5, 1e6, 0};
constexpr double kDateUnits[] = {1, 86400, 0};  // days, then seconds

// A column's texts stay coded while they number at most kMaxCodes, or, past kSmallDictionary, while at
// most half the rows bring a text of their own.
constexpr std::size_t kMaxCodes = std::size_t(1) << 16;
constexpr std::size_t kSmallDictionary = 4096;

}  // namespace

void Column::appendOtherNumber(double value) {
    if (unit_ > 0) {
        for (const double* unit = kind_ == FieldKind::DateTime ? kDateUnits : kFloatUnits; *unit; ++unit) {
            if (*unit <= unit_)
                continue;
            const double scaled = value * *unit;
            if (!(scaled > -kExactLimit && scaled < kExactLimit))
                break;
            const auto whole = static_cast<std::int64_t>(scaled < 0 ? scaled - 0.5 : scaled + 0.5);
            if (double(whole) / *unit != value || (whole == 0 && std::signbit(value)))
                continue;
            if (!values_.multiply(static_cast<std::int64_t>(*unit / unit_), static_cast<std::int64_t>(kExactLimit)))
                break;
            unit_ = *unit;
            values_.push_back(whole);
            return pushValidity(false);
        }
        // From here on every value is held as its double.
        values_.widen(8);
        for (std::size_t row = 0; row < values_.size(); ++row) {
            const double held = double(values_[row]) / unit_;
            std::int64_t bits;
            std::memcpy(&bits, &held, sizeof bits);
            values_.set(row, bits);
        }
        unit_ = 0;
    }
    std::int64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    values_.push_back(bits);
    pushValidity(false);
}

namespace {

std::size_t textHash(std::string_view text) {
    if (text.size() > 16)
        return std::hash<std::string_view>{}(text);
    std::uint64_t first, last;
    detail::wordsOf(text, first, last);
    std::uint64_t hash = (first ^ text.size()) * 0x9E3779B97F4A7C15u;
    hash = (hash ^ (hash >> 29) ^ last) * 0xBF58476D1CE4E5B9u;
    return hash ^ (hash >> 32);
}

}  // namespace

bool Column::appendLookedUpCode(std::string_view utf8) {
    const std::size_t entries = offsets_.size() - 1;
    if (slots_.size() < 2 * (entries + 1))
        rehash(std::max<std::size_t>(64, std::bit_ceil(4 * (entries + 1))));
    const std::size_t mask = slots_.size() - 1;
    std::size_t slot = textHash(utf8) & mask;
    while (slots_[slot] && !detail::sameText(entry(slots_[slot] - 1), utf8))
        slot = (slot + 1) & mask;
    std::uint32_t code;
    if (slots_[slot]) {
        code = slots_[slot] - 1;
    } else {
        if (entries >= kMaxCodes || (entries >= kSmallDictionary && 2 * entries > size_)) {
            uncode();
            return false;
        }
        if (bytes_.size() + utf8.size() > kMaxArena)
            arenaFull();
        bytes_.append(utf8);
        offsets_.push_back(static_cast<std::uint32_t>(bytes_.size()));
        code = static_cast<std::uint32_t>(entries);
        slots_[slot] = code + 1;
    }
    codes_.push_back(code);
    recent_[recentSlot(utf8)] = code;
    return true;
}

// A table of `slots` places (a power of two) for the texts held; a text held twice (two texts cut to the
// same length) keeps its first code.
void Column::rehash(std::size_t slots) {
    slots_.assign(slots, 0);
    const std::size_t mask = slots - 1;
    for (std::uint32_t code = 0; code + 1 < offsets_.size(); ++code) {
        std::size_t slot = textHash(entry(code)) & mask;
        while (slots_[slot] && !detail::sameText(entry(slots_[slot] - 1), entry(code)))
            slot = (slot + 1) & mask;
        if (!slots_[slot])
            slots_[slot] = code + 1;
    }
}

// Text bytes for `rows` rows when `held` bytes fill `have` rows, with a sixteenth to spare; at most an arena.
std::size_t Column::textRoom(std::size_t held, row_t have, std::size_t rows) {
    return static_cast<std::size_t>(std::min(double(kMaxArena), double(held) / double(have) * double(rows) * 1.0625));
}

// The texts of the rows into the arena, each in its row, with room for as many rows as the codes had.
void Column::uncode() {
    std::size_t total = 0;
    for (row_t row = 0; row < size_; ++row)
        total += entry(std::size_t(codes_[row])).size();
    if (total > kMaxArena)
        arenaFull();
    const std::size_t rows = std::max<std::size_t>(codes_.capacity(), size_);
    detail::ColumnVector<std::uint32_t> offsets;
    detail::TextArena bytes;
    offsets.reserve(rows + 1);
    bytes.reserve(size_ ? textRoom(total, size_, rows) : total);
    offsets.push_back(0);
    for (row_t row = 0; row < size_; ++row) {
        bytes.append(text(row));
        offsets.push_back(static_cast<std::uint32_t>(bytes.size()));
    }
    offsets_ = std::move(offsets);
    bytes_ = std::move(bytes);
    codes_ = {};
    std::vector<std::uint32_t>().swap(slots_);
    coded_ = false;
}

double Column::number(row_t row) const {
    switch (kind_) {
        case FieldKind::Float:
        case FieldKind::DateTime: {
            const std::int64_t held = values_[row];
            if (unit_ > 0)
                return double(held) / unit_;
            double value;
            std::memcpy(&value, &held, sizeof value);
            return value;
        }
        case FieldKind::Integer:
        case FieldKind::Boolean:
            return static_cast<double>(values_[row]);
        case FieldKind::Text:
            break;
    }
    return 0;
}

std::int64_t Column::integer(row_t row) const {
    switch (kind_) {
        case FieldKind::Integer:
        case FieldKind::Boolean:
            return values_[row];
        case FieldKind::Float:
        case FieldKind::DateTime: {
            const double value = number(row);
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
    if (kind_ != FieldKind::Text)
        values_.reserve(rows);
    else if (coded_)
        codes_.reserve(rows);
    else
        offsets_.reserve(std::size_t(rows) + 1);
}

void Column::reserveLike(row_t rows) {
    if (rows <= size_)
        return;
    reserve(rows);
    if (kind_ == FieldKind::Text && !coded_ && size_ > 0)
        bytes_.reserve(textRoom(bytes_.size(), size_, rows));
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
    trim(values_);
    trim(codes_);
    trim(offsets_);
    std::vector<std::uint32_t>().swap(slots_);  // rebuilt should more texts come
    if (bytes_.capacity() - bytes_.size() > bytes_.size() / 8 + 64)
        bytes_.shrinkToFit();
}

void Column::appendNull() {
    if (kind_ != FieldKind::Text)
        values_.push_back(0);  // 0 in every unit, and the bits of 0.0
    else if (!coded_ || !appendCode({}))
        offsets_.push_back(offsets_.back());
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
    // The texts held: one a row, or each distinct one once (two of them may become the same: a text is
    // still found by what it holds).
    const std::size_t count = offsets_.size() - 1;
    // A text of at most `limit` bytes has at most `limit` characters: the texts before the first
    // longer one stay as they are (in most packets, all of them).
    std::size_t first = 0;
    while (first < count && offsets_[first + 1] - offsets_[first] <= limit)
        ++first;
    if (first == count)
        return;
    std::uint32_t write = offsets_[first];
    for (std::size_t row = first; row < count; ++row) {
        const std::uint32_t begin = offsets_[row];
        std::size_t length = offsets_[row + 1] - begin;
        if (length > limit)
            length = prefixBytes({bytes_.data() + begin, length}, maxChars);
        if (write != begin)
            std::memmove(bytes_.data() + write, bytes_.data() + begin, length);
        offsets_[row] = write;
        write += static_cast<std::uint32_t>(length);
    }
    offsets_[count] = write;
    bytes_.shrink(write);
}

std::size_t Column::memoryBytes() const {
    return nulls_.capacity() * sizeof(std::uint64_t) + values_.memoryBytes() + codes_.memoryBytes() +
           offsets_.capacity() * sizeof(std::uint32_t) + bytes_.capacity() + slots_.capacity() * sizeof(std::uint32_t);
}

int Column::valueWidth() const {
    if (kind_ != FieldKind::Text)
        return values_.width();
    return coded_ ? codes_.width() : int(sizeof(std::uint32_t));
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
