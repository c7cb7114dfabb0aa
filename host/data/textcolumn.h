#pragma once
// The texts of a column, UTF-8, in one arena: offsets (one more than the texts) and their bytes. While the
// column holds few distinct texts it is a dictionary: each distinct text once in the arena, and a code a
// row into it in packed integers. Once too many of its texts are distinct it turns, once, into the texts
// of its rows, each in its row.

#include "host/data/buffers.h"
#include "host/data/packedintegers.h"

#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace erp::data {

namespace detail {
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
}  // namespace detail

class TextColumn {
public:
    TextColumn() = default;  // no rows, a dictionary; it takes no memory before its first text

    std::size_t size() const { return coded_ ? codes_.size() : offsets_.size() - 1; }  // rows
    bool coded() const { return coded_; }
    int width() const { return coded_ ? codes_.width() : int(sizeof(std::uint32_t)); }  // bytes a row
    std::size_t memoryBytes() const;

    std::string_view text(std::size_t row) const { return entry(coded_ ? std::size_t(codes_[row]) : row); }

    // Throws DataError past 4 GiB of texts.
    [[gnu::always_inline]] void append(std::string_view utf8) {
        if (coded_) {
            // A text seen lately, as in runs of rows of one key or fields that take turns among a few values.
            const Recent& recent = recent_[recentSlot(utf8)];
            if (recent.holds(utf8, *this))
                return codes_.push_back(recent.code);
            if (appendLookedUpCode(utf8))
                return;
        }
        appendToArena(utf8);
        offsets_.push_back(static_cast<std::uint32_t>(bytes_.size()));
    }

    // Room for `rows` rows in all, their texts as long on average as those held so far.
    void reserve(std::size_t rows);
    // Gives back the room reserved beyond the texts held, when it is more than an eighth of them.
    void shrinkToFit();
    // Cuts every text longer than `maxChars` characters (UTF-8 code points) to that length.
    void truncate(int maxChars);

private:
    // A text appended lately: its length, its words (below) and its code.
    struct Recent {
        std::size_t length = std::size_t(-1);
        std::uint64_t first = 0, last = 0;
        std::uint32_t code = 0;

        bool holds(std::string_view utf8, const TextColumn& column) const {
            if (utf8.size() != length)
                return false;
            if (length > 16)
                return std::memcmp(column.entry(code).data(), utf8.data(), length) == 0;
            std::uint64_t a, b;
            detail::wordsOf(utf8, a, b);
            return a == first && b == last;
        }
    };
    static std::size_t recentSlot(std::string_view utf8) {
        return (utf8.size() ^ (utf8.empty() ? 0u : static_cast<unsigned char>(utf8.back()))) & 7u;
    }

    std::size_t entries() const { return offsets_.empty() ? 0 : offsets_.size() - 1; }  // texts held
    std::string_view entry(std::size_t code) const {
        return {bytes_.data() + offsets_[code], offsets_[code + 1] - offsets_[code]};
    }
    // Appends the code of a text; false when the texts stop being coded instead (too many distinct ones).
    bool appendLookedUpCode(std::string_view utf8);
    void appendToArena(std::string_view utf8) {
        if (bytes_.size() + utf8.size() > kMaxArena)
            arenaFull();
        bytes_.append(utf8);
    }
    [[noreturn]] static void arenaFull();
    static constexpr std::size_t kMaxArena = 0xFFFFFFFFu;  // the offsets are 32-bit
    void rehash(std::size_t slots);
    void uncode();

    // The texts: one a row, or while coded_ each distinct text once, with a code a row in codes_.
    detail::ColumnVector<std::uint32_t> offsets_;
    detail::TextArena bytes_;
    bool coded_ = true;
    detail::PackedIntegers codes_;
    // While the rows come, a table of the distinct texts' places by hash (code + 1; 0: free) and the
    // text last appended of each length and last byte.
    std::vector<std::uint32_t> slots_;
    Recent recent_[8];
};

}  // namespace erp::data
