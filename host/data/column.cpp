/*
 * Sends each read and append of a column to the store of its kind: numbers_ for numbers, dates and
 * flags, texts_ for texts. A null goes in as a placeholder value plus a bit, so a row number means
 * the same in the store and in the bitmap, and a new append path must also advance size_.
 */
#include "host/data/column.h"

namespace erp::data {

Column::Column(FieldKind kind) : kind_(kind), numbers_(kind) {}

double Column::number(row_t row) const {
    switch (kind_) {
        case FieldKind::Float:
        case FieldKind::DateTime:
            return numbers_.number(row);
        case FieldKind::Integer:
        case FieldKind::Boolean:
            return static_cast<double>(numbers_.whole(row));
        case FieldKind::Text:
            break;
    }
    return 0;
}

std::int64_t Column::integer(row_t row) const {
    switch (kind_) {
        case FieldKind::Integer:
        case FieldKind::Boolean:
            return numbers_.whole(row);
        case FieldKind::Float:
        case FieldKind::DateTime: {
            const double value = numbers_.number(row);
            // The negated test also catches NaN, which compares false with everything. The bounds
            // lie just inside the 64-bit range (about 9.22e18), since converting a double outside
            // it is undefined.
            if (!(value > -9.2e18 && value < 9.2e18))
                return 0;
            return static_cast<std::int64_t>(value);
        }
        case FieldKind::Text:
            break;
    }
    return 0;
}

void Column::reserveLike(row_t rows) {
    if (rows <= size_)
        return;
    if (kind_ == FieldKind::Text)
        texts_.reserve(rows);
    else
        numbers_.reserve(rows);
}

void Column::appendNull() {
    if (kind_ == FieldKind::Text)
        texts_.append({});
    else
        numbers_.appendZero();
    // The bitmap grows only when a null comes. A first null at row 130 belongs in word 130 >> 6 =
    // 2, so three words are pushed and bit 130 & 63 = 2 of the last is set.
    const std::size_t word = size_ >> 6;
    while (nulls_.size() <= word)
        nulls_.push_back(0);
    nulls_[word] |= std::uint64_t(1) << (size_ & 63);
    ++size_;
}

void Column::shrinkToFit() {
    if (detail::roomy(nulls_))
        nulls_.shrink_to_fit();
    if (kind_ == FieldKind::Text)
        texts_.shrinkToFit();
    else
        numbers_.shrinkToFit();
}

void Column::truncateTexts(int maxChars) {
    if (kind_ == FieldKind::Text)
        texts_.truncate(maxChars);
}

std::size_t Column::memoryBytes() const {
    const std::size_t part = kind_ == FieldKind::Text ? texts_.memoryBytes() : numbers_.memoryBytes();
    return nulls_.capacity() * sizeof(std::uint64_t) + part;
}

int Column::valueWidth() const {
    return kind_ == FieldKind::Text ? texts_.width() : numbers_.width();
}

bool Column::coded() const {
    return kind_ == FieldKind::Text && texts_.coded();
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
