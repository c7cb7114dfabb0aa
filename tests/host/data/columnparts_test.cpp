// The parts of a column at their edges: packed integers filled to the last byte of a buffer sized exactly
// (a value is stored with an eight-byte move while there is room for one), nulls that begin late, and a
// column that has not yet taken a value.
#include "host/data/column.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

using namespace erp::data;

namespace {

// A value of `width` bytes, and not of fewer; its sign and size vary with `index`.
std::int64_t valueOfWidth(int width, std::size_t index) {
    const std::int64_t magnitudes[] = {0, 100, 30000, 2000000000, std::numeric_limits<std::int64_t>::max() / 3};
    const std::int64_t base = magnitudes[width == 1 ? 1 : width == 2 ? 2 : width == 4 ? 3 : 4];
    const std::int64_t value = base - std::int64_t(index % 7);
    return index % 2 ? -value : value;
}

}  // namespace

// Under the address sanitizer an eight-byte store past the end of the buffer is a fault: each width is filled to
// a capacity reserved exactly, then past it, then trimmed and filled again.
TEST(PackedIntegers, FillExactlyReservedBuffersAtEveryWidth) {
    for (const int width : {1, 2, 4, 8}) {
        SCOPED_TRACE(width);
        for (const std::size_t reserved : {std::size_t(17), std::size_t(40), std::size_t(1) << 16}) {
            SCOPED_TRACE(reserved);
            erp::data::detail::PackedIntegers values;
            values.push_back(valueOfWidth(width, 0));
            values.reserve(reserved);
            ASSERT_EQ(values.capacity(), reserved);
            for (std::size_t index = 1; index < reserved; ++index)
                values.push_back(valueOfWidth(width, index));
            EXPECT_EQ(values.capacity(), reserved);
            EXPECT_EQ(values.width(), width);
            values.push_back(valueOfWidth(width, reserved));
            values.shrink_to_fit();
            values.push_back(valueOfWidth(width, reserved + 1));
            ASSERT_EQ(values.size(), reserved + 2);
            for (std::size_t index = 0; index < values.size(); ++index)
                ASSERT_EQ(values[index], valueOfWidth(width, index)) << index;
        }
    }
}

// A column's first null may come after many rows; the rows before and after it (past the last null's word of the
// bitmap, too) stay non-null, in a copy as in the column.
TEST(ColumnParts, FirstNullLateAndRowsPastTheLastOne) {
    const std::vector<row_t> nulls = {130, 131, 191};
    for (const FieldKind kind : {FieldKind::Float, FieldKind::Integer, FieldKind::Text}) {
        SCOPED_TRACE(kindName(kind));
        Column column(kind);
        for (row_t row = 0; row < 300; ++row) {
            if (std::find(nulls.begin(), nulls.end(), row) != nulls.end())
                column.appendNull();
            else if (kind == FieldKind::Float)
                column.appendNumber(row * 0.25);
            else if (kind == FieldKind::Integer)
                column.appendInteger(row);
            else
                column.appendText(std::to_string(row % 5));
        }
        const Column copy = column;
        for (const Column* read : {static_cast<const Column*>(&column), &copy}) {
            ASSERT_EQ(read->size(), 300u);
            for (row_t row = 0; row < 300; ++row) {
                const bool null = std::find(nulls.begin(), nulls.end(), row) != nulls.end();
                ASSERT_EQ(read->isNull(row), null) << row;
                if (kind == FieldKind::Text)
                    ASSERT_EQ(read->text(row), null ? "" : std::to_string(row % 5)) << row;
                else
                    ASSERT_EQ(read->number(row), null ? 0 : kind == FieldKind::Float ? row * 0.25 : row) << row;
            }
        }
    }
}

// A text column takes no memory before its first value; cut, trimmed and then filled, it reads back.
TEST(ColumnParts, TextColumnWithoutValuesYet) {
    Column column(FieldKind::Text);
    EXPECT_EQ(column.memoryBytes(), 0u);
    column.truncateTexts(2);
    column.shrinkToFit();
    column.appendNull();
    column.appendText("abc");
    ASSERT_EQ(column.size(), 2u);
    EXPECT_TRUE(column.isNull(0));
    EXPECT_EQ(column.text(0), "");
    EXPECT_FALSE(column.isNull(1));
    EXPECT_EQ(column.text(1), "abc");
}
