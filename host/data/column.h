#pragma once
// Column: the values of one field of a packet or data set, stored by kind, with a null bit per value.
// Numbers are a NumberColumn (numbercolumn.h), texts a TextColumn (textcolumn.h); a null holds the
// placeholder of its kind (0, or an empty text) and is marked in a bitmap that begins with the first null.

#include "host/data/numbercolumn.h"
#include "host/data/packet.h"
#include "host/data/textcolumn.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace erp::data {

class Column {
public:
    explicit Column(FieldKind kind);

    FieldKind kind() const { return kind_; }
    row_t size() const { return size_; }
    bool isNull(row_t row) const {
        const std::size_t word = row >> 6;
        return word < nulls_.size() && (nulls_[word] >> (row & 63)) & 1u;
    }

    // Typed reads; a null value reads as 0 / "" (its stored placeholder).
    double number(row_t row) const;         // Float and DateTime as stored; Integer and Boolean converted
    std::int64_t integer(row_t row) const;  // Integer and Boolean; Float and DateTime truncated
    std::string_view text(row_t row) const { return texts_.text(row); }

    // Reserves room for `rows` values in all, texts being as long on average as those held so far.
    void reserveLike(row_t rows);
    void appendNull();
    [[gnu::always_inline]] void appendNumber(double value)  // Float, DateTime
    {
        numbers_.append(value);
        ++size_;
    }
    [[gnu::always_inline]] void appendInteger(std::int64_t value)  // Integer, Boolean
    {
        numbers_.appendWhole(value);
        ++size_;
    }
    [[gnu::always_inline]] void appendText(std::string_view utf8)  // Text; throws DataError past 4 GiB of texts
    {
        texts_.append(utf8);
        ++size_;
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
    bool coded() const;

private:
    FieldKind kind_;
    row_t size_ = 0;
    detail::ColumnVector<std::uint64_t> nulls_;  // up to the word of the last null
    // The values: of a Text column in texts_, of every other kind in numbers_ (the other one stays empty,
    // which takes no memory).
    NumberColumn numbers_;
    TextColumn texts_;
};

// Name of a kind for the operator ("texto", "número", ...).
const char* kindName(FieldKind kind);

}  // namespace erp::data
