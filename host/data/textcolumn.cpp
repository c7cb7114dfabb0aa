#include "host/data/textcolumn.h"

#include "host/data/packet.h"

#include <algorithm>
#include <bit>
#include <functional>

namespace erp::data {

namespace {

// A column's texts stay coded while they number at most kMaxCodes, or, past kSmallDictionary, while at
// most half the rows bring a text of their own.
constexpr std::size_t kMaxCodes = std::size_t(1) << 16;
constexpr std::size_t kSmallDictionary = 4096;

// Text bytes for `rows` rows when `held` bytes fill `have` rows, with a sixteenth to spare; at most `most`.
std::size_t textRoom(std::size_t held, std::size_t have, std::size_t rows, std::size_t most) {
    return static_cast<std::size_t>(std::min(double(most), double(held) / double(have) * double(rows) * 1.0625));
}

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

bool sameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    if (a.size() > 16)
        return std::memcmp(a.data(), b.data(), a.size()) == 0;
    std::uint64_t a1, a2, b1, b2;
    detail::wordsOf(a, a1, a2);
    detail::wordsOf(b, b1, b2);
    return a1 == b1 && a2 == b2;
}

std::size_t hashOf(std::string_view text) {
    if (text.size() > 16)
        return std::hash<std::string_view>{}(text);
    std::uint64_t first, last;
    detail::wordsOf(text, first, last);
    // Every bit of both words reaches the low bits the table uses: texts that differ only in their last
    // bytes (numbers written with leading zeros) differ only in the high bits of `last`.
    std::uint64_t hash = (first ^ text.size()) * 0x9E3779B97F4A7C15u ^ last;
    hash = (hash ^ (hash >> 30)) * 0xBF58476D1CE4E5B9u;
    hash = (hash ^ (hash >> 27)) * 0x94D049BB133111EBu;
    return hash ^ (hash >> 31);
}

}  // namespace

std::size_t TextColumn::memoryBytes() const {
    return codes_.memoryBytes() + offsets_.capacity() * sizeof(std::uint32_t) + bytes_.capacity() +
           slots_.capacity() * sizeof(std::uint32_t);
}

bool TextColumn::appendLookedUpCode(std::string_view utf8) {
    if (offsets_.empty())
        offsets_.push_back(0);  // where the first text begins
    const std::size_t entries = offsets_.size() - 1;
    if (slots_.size() < 2 * (entries + 1))
        rehash(std::max<std::size_t>(64, std::bit_ceil(4 * (entries + 1))));
    const std::size_t mask = slots_.size() - 1;
    std::size_t slot = hashOf(utf8) & mask;
    while (slots_[slot] && !sameText(entry(slots_[slot] - 1), utf8))
        slot = (slot + 1) & mask;
    std::uint32_t code;
    if (slots_[slot]) {
        code = slots_[slot] - 1;
    } else {
        if (entries >= kMaxCodes || (entries >= kSmallDictionary && 2 * entries > codes_.size())) {
            uncode();
            return false;
        }
        appendToArena(utf8);
        offsets_.push_back(static_cast<std::uint32_t>(bytes_.size()));
        code = static_cast<std::uint32_t>(entries);
        slots_[slot] = code + 1;
    }
    codes_.push_back(code);
    Recent& recent = recent_[recentSlot(utf8)];
    recent.length = utf8.size();
    detail::wordsOf(utf8, recent.first, recent.last);
    recent.code = code;
    return true;
}

// A table of `slots` places (a power of two) for the texts held; a text held twice (two texts cut to the
// same length) keeps its first code.
void TextColumn::rehash(std::size_t slots) {
    slots_.assign(slots, 0);
    const std::size_t mask = slots - 1;
    for (std::uint32_t code = 0; code + 1 < offsets_.size(); ++code) {
        std::size_t slot = hashOf(entry(code)) & mask;
        while (slots_[slot] && !sameText(entry(slots_[slot] - 1), entry(code)))
            slot = (slot + 1) & mask;
        if (!slots_[slot])
            slots_[slot] = code + 1;
    }
}

// The texts of the rows into the arena, each in its row, with room for as many rows as the codes had.
void TextColumn::uncode() {
    const std::size_t count = codes_.size();
    std::size_t total = 0;
    for (std::size_t row = 0; row < count; ++row)
        total += text(row).size();
    if (total > kMaxArena)
        arenaFull();
    const std::size_t rows = std::max(codes_.capacity(), count);
    detail::ColumnVector<std::uint32_t> offsets;
    detail::TextArena bytes;
    offsets.reserve(rows + 1);
    bytes.reserve(count ? textRoom(total, count, rows, kMaxArena) : total);
    offsets.push_back(0);
    for (std::size_t row = 0; row < count; ++row) {
        bytes.append(text(row));
        offsets.push_back(static_cast<std::uint32_t>(bytes.size()));
    }
    offsets_ = std::move(offsets);
    bytes_ = std::move(bytes);
    codes_ = {};
    std::vector<std::uint32_t>().swap(slots_);
    coded_ = false;
}

void TextColumn::reserve(std::size_t rows) {
    if (coded_) {
        codes_.reserve(rows);
        return;
    }
    offsets_.reserve(rows + 1);
    if (const std::size_t have = size())
        bytes_.reserve(textRoom(bytes_.size(), have, rows, kMaxArena));
}

void TextColumn::shrinkToFit() {
    if (detail::roomy(codes_))
        codes_.shrink_to_fit();
    if (detail::roomy(offsets_))
        offsets_.shrink_to_fit();
    if (detail::roomy(bytes_))
        bytes_.shrinkToFit();
    std::vector<std::uint32_t>().swap(slots_);  // rebuilt should more texts come
}

void TextColumn::truncate(int maxChars) {
    if (maxChars < 0)
        return;
    const auto limit = static_cast<std::size_t>(maxChars);
    // The texts held: one a row, or each distinct one once (two of them may become the same: a text is
    // still found by what it holds, and the lately appended ones are forgotten).
    const std::size_t count = entries();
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
    std::fill(std::begin(recent_), std::end(recent_), Recent{});
}

void TextColumn::arenaFull() {
    throw DataError("O pacote de dados é grande demais: um campo de texto passa de 4 GiB.");
}

}  // namespace erp::data
