#pragma once
// Column: the values of one field of a packet or data set, stored by kind, with a null bit per value.
// Texts live in one arena per column (offsets + one byte buffer, UTF-8); numbers in one flat vector.

#include "host/data/packet.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace erp::data {

class Column {
public:
    explicit Column(FieldKind kind);

    FieldKind kind() const { return kind_; }
    row_t size() const { return size_; }
    bool isNull(row_t row) const { return (nulls_[row >> 6] >> (row & 63)) & 1u; }

    // Typed reads; a null value reads as 0 / "" (its stored placeholder).
    double number(row_t row) const;  // Float and DateTime as stored; Integer and Boolean converted
    std::int64_t integer(row_t row) const;  // Integer and Boolean; Float and DateTime truncated
    std::string_view text(row_t row) const
    {
        return {bytes_.data() + offsets_[row], offsets_[row + 1] - offsets_[row]};
    }

    void reserve(row_t rows);
    void appendNull();
    void appendNumber(double value);        // Float, DateTime
    void appendInteger(std::int64_t value); // Integer, Boolean
    void appendText(std::string_view utf8); // Text; throws DataError when the arena would pass 4 GiB

    // Cuts every text longer than `maxChars` characters (UTF-8 code points) to that length.
    void truncateTexts(int maxChars);

    // Bytes held by the column's buffers (capacity, not size).
    std::size_t memoryBytes() const;

private:
    void pushValidity(bool null);

    FieldKind kind_;
    row_t size_ = 0;
    std::vector<std::uint64_t> nulls_;
    std::vector<double> numbers_;          // Float, DateTime
    std::vector<std::int64_t> integers_;   // Integer, Boolean
    std::vector<std::uint32_t> offsets_;   // Text: size_ + 1 entries
    std::string bytes_;                    // Text arena
};

// Name of a kind for the operator ("texto", "número", ...).
const char* kindName(FieldKind kind);

}  // namespace erp::data
