// The column's storage: whole numbers widened as larger ones come, decimals held as whole numbers of a unit,
// and texts coded against a dictionary until too many of them are distinct. Whatever the storage, every value
// reads back as it was appended.
#include "host/data/column.h"
#include "host/data/dataset.h"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

using namespace erp::data;

namespace {

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

std::vector<std::optional<std::int64_t>> upTo(int count, std::int64_t last) {
    std::vector<std::optional<std::int64_t>> values;
    for (int value = 0; value < count; ++value)
        values.emplace_back(value % 3 ? std::optional<std::int64_t>(value - count / 2) : std::nullopt);
    values.emplace_back(last);
    return values;
}

bool sameBits(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

std::int64_t valueAt(std::size_t index, int seed) {
    return std::int64_t((index * 7919 + std::size_t(seed)) % 127);
}

// A buffer moved from, by construction or by assignment, is left empty and takes values again; the one moved
// to holds what the other did. `push` and `read` put a value of 0 to 126 in a buffer and read it back.
template <typename Buffer, typename Push, typename Read>
void expectMovesLeaveEmpty(Push push, Read read) {
    const auto fill = [&](Buffer& buffer, std::size_t count, int seed) {
        for (std::size_t index = 0; index < count; ++index)
            push(buffer, valueAt(index, seed));
    };
    const auto holds = [&](const Buffer& buffer, std::size_t count, int seed) {
        if (buffer.size() != count)
            return false;
        for (std::size_t index = 0; index < count; ++index)
            if (read(buffer, index) != valueAt(index, seed))
                return false;
        return true;
    };
    for (const std::size_t count : {std::size_t(10), std::size_t(3) << 20}) {  // the larger grows into a mapping
        SCOPED_TRACE(count);
        Buffer from;
        fill(from, count, 1);
        Buffer to(std::move(from));
        EXPECT_TRUE(holds(to, count, 1));
        EXPECT_TRUE(holds(from, 0, 0));
        EXPECT_EQ(from.capacity(), 0u);
        fill(from, 5, 2);
        to = std::move(from);
        EXPECT_TRUE(holds(to, 5, 2));
        EXPECT_TRUE(holds(from, 0, 0));
        EXPECT_EQ(from.capacity(), 0u);
        fill(from, count, 3);
        EXPECT_TRUE(holds(from, count, 3));
    }
}

}  // namespace

TEST(ColumnStorage, IntegersWidenAtEachBoundaryKeepingEveryValueAndNull) {
    struct Case {
        std::vector<std::optional<std::int64_t>> values;  // nullopt: a null
        int width;
    };
    // clang-format off
    const Case cases[] = {
        {{0, 127, -128}, 1},
        {{127, 128}, 2},
        {{-128, -129}, 2},
        {{std::nullopt, 32767, -32768}, 2},
        {{1, 32768}, 4},
        {{300, 32767, 32768}, 4},
        {{-300, -32768, -32769}, 4},
        {{70000, 2147483647, 2147483648LL}, 8},
        {{-1, std::nullopt, -32769}, 4},
        {{2147483647, -2147483648LL}, 4},
        {{5, 2147483648LL}, 8},
        {{-5, -2147483649LL}, 8},
        {{kMax, std::nullopt, kMin, -1, 0}, 8},
        {{3, std::nullopt, -200, std::nullopt, 70000, std::nullopt, kMin, 9}, 8},
        {upTo(100, std::int64_t(1) << 40), 8},  // grown, then widened past the values already held
        {upTo(40, 300), 2},
    };
    // clang-format on
    for (const Case& test : cases) {
        SCOPED_TRACE("case " + std::to_string(&test - cases));
        Column column(FieldKind::Integer);
        for (const auto& value : test.values)
            value ? column.appendInteger(*value) : column.appendNull();
        EXPECT_EQ(column.valueWidth(), test.width);
        ASSERT_EQ(column.size(), test.values.size());
        for (row_t row = 0; row < column.size(); ++row) {
            SCOPED_TRACE(row);
            const auto& value = test.values[row];
            EXPECT_EQ(column.isNull(row), !value);
            EXPECT_EQ(column.integer(row), value.value_or(0));
            EXPECT_EQ(column.number(row), double(value.value_or(0)));
        }
        const Column copy = column;
        for (row_t row = 0; row < column.size(); ++row)
            EXPECT_EQ(copy.integer(row), column.integer(row));
    }
}

TEST(ColumnStorage, DecimalsAndDatesReadBackBitForBit) {
    struct Case {
        FieldKind kind;
        std::vector<std::optional<double>> values;
        int width;  // 8 either for large whole numbers or for doubles
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // clang-format off
    const Case cases[] = {
        {FieldKind::Float, {1042, 7, std::nullopt, 0}, 2},
        {FieldKind::Float, {3, 2.5, std::nullopt, -0.5}, 1},          // tenths: 30, 25, -5
        {FieldKind::Float, {3, 12.34, 0.001, 267.1, -1.65}, 4},      // tenths, hundredths, then thousandths
        {FieldKind::Float, {12.34, 1e300, 5}, 8},                    // no decimal: doubles from there on
        {FieldKind::Float, {7, -0.0, 0}, 8},                         // -0 is no whole number
        {FieldKind::Float, {1.5, 0.1 + 0.2, std::nullopt}, 8},
        {FieldKind::Float, {4503599627370495.0, 0.5}, 8},            // tenths of it would pass 2^53
        {FieldKind::Float, {1, nan, 2}, 8},
        {FieldKind::Float, {1e-7, 3}, 8},
        {FieldKind::DateTime, {46000, std::nullopt, 46010}, 4},
        {FieldKind::DateTime, {46000, 46000.5, 46000 + 37210 / 86400.0, -1.75}, 8},
    };
    // clang-format on
    for (const Case& test : cases) {
        SCOPED_TRACE("case " + std::to_string(&test - cases));
        Column column(test.kind);
        for (const auto& value : test.values)
            value ? column.appendNumber(*value) : column.appendNull();
        EXPECT_EQ(column.valueWidth(), test.width);
        const Column copy = column;
        for (row_t row = 0; row < column.size(); ++row) {
            SCOPED_TRACE(row);
            const double expected = test.values[row].value_or(0);
            EXPECT_EQ(column.isNull(row), !test.values[row]);
            EXPECT_TRUE(sameBits(column.number(row), expected)) << column.number(row) << " for " << expected;
            EXPECT_TRUE(sameBits(copy.number(row), expected));
        }
    }
}

TEST(ColumnStorage, TextsStayCodedUntilTooManyAreDistinct) {
    struct Case {
        const char* what;
        int rows;
        int (*textOf)(int row);  // -1: a null
        bool coded;
    };
    // clang-format off
    const Case cases[] = {
        {"few texts", 20000, [](int row) { return row % 7 == 3 ? -1 : row % 300; }, true},
        {"every row its own", 6000, [](int row) { return row % 11 == 0 ? -1 : row; }, false},
        {"half the rows new, past 65536", 140000, [](int row) { return row / 2; }, false},
        {"a third of the rows new, to 65536", 3 * 65536, [](int row) { return row / 3; }, true},
        {"runs of one text", 5000, [](int row) { return row / 1000; }, true},
    };
    // clang-format on
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        const auto expected = [&](int row) {
            const int text = test.textOf(row);
            return text < 0 ? std::string() : "filial " + std::to_string(text) + (text % 2 ? " ç" : "");
        };
        Column column(FieldKind::Text);
        for (int row = 0; row < test.rows; ++row)
            test.textOf(row) < 0 ? column.appendNull() : column.appendText(expected(row));
        column.shrinkToFit();
        EXPECT_EQ(column.coded(), test.coded);
        const Column copy = column;
        column.appendText("mais uma");
        for (int row = 0; row < test.rows; ++row) {
            ASSERT_EQ(column.isNull(row_t(row)), test.textOf(row) < 0) << row;
            ASSERT_EQ(column.text(row_t(row)), expected(row)) << row;
            ASSERT_EQ(copy.text(row_t(row)), expected(row)) << row;
        }
        EXPECT_EQ(column.text(row_t(test.rows)), "mais uma");
        EXPECT_EQ(copy.size(), row_t(test.rows));
    }
}

// Texts of one length that differ in a single byte, at every place, for every length to 17: the dictionary tells
// each from the others (note numbers "000001", "000002" are texts of 6 bytes that differ only in their last).
TEST(ColumnStorage, CodedTextsThatDifferInOneByteStayApart) {
    for (std::size_t length = 1; length <= 17; ++length) {
        SCOPED_TRACE(length);
        std::vector<std::string> texts{std::string(length, '0')};
        for (std::size_t at = 0; at < length; ++at) {
            texts.push_back(std::string(length, '0'));
            texts.back()[at] = '1';
        }
        Column column(FieldKind::Text);
        for (int round = 0; round < 3; ++round)
            for (const std::string& text : texts)
                column.appendText(text);
        ASSERT_TRUE(column.coded());
        for (std::size_t row = 0; row < column.size(); ++row)
            ASSERT_EQ(column.text(row_t(row)), texts[row % texts.size()]) << row;
    }
}

TEST(ColumnStorage, BuffersMovedFromAreEmptyAndTakeValuesAgain) {
    using namespace erp::data::detail;
    expectMovesLeaveEmpty<ColumnVector<std::uint64_t>>(
        [](auto& buffer, std::int64_t value) { buffer.push_back(std::uint64_t(value)); },
        [](const auto& buffer, std::size_t index) { return std::int64_t(buffer[index]); });
    expectMovesLeaveEmpty<PackedIntegers>(  // widened to 4 bytes a value
        [](auto& buffer, std::int64_t value) { buffer.push_back(value * 1000); },
        [](const auto& buffer, std::size_t index) { return buffer[index] / 1000; });
    expectMovesLeaveEmpty<TextArena>(
        [](auto& buffer, std::int64_t value) {
            const char byte = static_cast<char>(value);
            buffer.append({&byte, 1});
        },
        [](const auto& buffer, std::size_t index) { return std::int64_t(buffer.data()[index]); });
}

// A buffer grown into a mapping of its own and then emptied still gives its pages back when it goes.
TEST(ColumnStorage, EmptiedMappedBufferIsReleased) {
    char* pages = nullptr;
    {
        erp::data::detail::TextArena arena;
        const std::string piece(4096, 'x');
        for (int i = 0; i < 1024; ++i)  // 4 MiB, grown piece by piece: a mapping
            arena.append(piece);
        arena.shrink(0);
        arena.shrinkToFit();
        pages = arena.data();
        ASSERT_EQ(msync(pages, 4096, MS_ASYNC), 0);  // still mapped while the arena lives
    }
    EXPECT_EQ(msync(pages, 4096, MS_ASYNC), -1) << "the mapping outlived its arena";
}

// Texts cut to the same length: the rows keep reading their own, and texts appended afterwards are found or
// added as they are.
TEST(ColumnStorage, CodedTextsCutAndAppendedAfterwards) {
    Column column(FieldKind::Text);
    for (const char* text : {"abcX", "abcY", "", "abcX", "ab"})
        column.appendText(text);
    column.appendNull();
    column.truncateTexts(3);
    for (const char* text : {"abc", "abcX", "ab", "abcZ"})
        column.appendText(text);
    ASSERT_TRUE(column.coded());
    const std::vector<std::string> expected = {"abc", "abc", "", "abc", "ab", "", "abc", "abcX", "ab", "abcZ"};
    for (row_t row = 0; row < column.size(); ++row)
        EXPECT_EQ(column.text(row), expected[row]) << row;
    EXPECT_TRUE(column.isNull(5));
}

// A data set sorts, filters and locates on coded texts as on any others, the texts cut to their declared size.
TEST(ColumnStorage, DataSetOnCodedTexts) {
    std::string rows;
    const char* const kinds[] = {"COFINS", "ICMS-ST", "PIS", "ICMS"};
    for (int row = 0; row < 400; ++row) {
        if (row)
            rows += ',';
        rows += "[" + std::to_string(row) + ",\"" + kinds[row % 4] + "\"," + std::to_string((row * 37) % 400) + ".5]";
    }
    ClientDataSet set;
    set.addField("SEQ", FieldKind::Float);
    set.addField("TIP", FieldKind::Text, 4);
    set.addField("VLR", FieldKind::Float);
    set.loadFromJson(R"({"fields":[{"name":"SEQ","type":"float"},{"name":"TIP","type":"string","size":20},)"
                     R"({"name":"VLR","type":"float"}],"rows":[)" +
                     rows + "]}");
    set.setFilter("TIP = 'ICMS'");
    set.setFiltered(true);
    EXPECT_EQ(set.recordCount(), 200) << "ICMS and ICMS-ST cut to the same text";
    set.setFilter("TIP = 'COFI' AND VLR = '396.5'");
    ASSERT_EQ(set.recordCount(), 1);
    EXPECT_EQ(set.fieldByName("SEQ").asInteger(), 108);
    set.setFiltered(false);
    set.setIndexFieldNames("TIP;VLR");
    set.first();
    EXPECT_EQ(set.fieldByName("TIP").asString(), "COFI");
    EXPECT_EQ(set.fieldByName("VLR").asFloat(), 0.5);
    set.last();
    EXPECT_EQ(set.fieldByName("TIP").asString(), "PIS");
    EXPECT_EQ(set.fieldByName("VLR").asFloat(), 398.5);
    ASSERT_TRUE(set.locate("TIP", QString("PIS")));
    EXPECT_EQ(set.fieldByName("VLR").asFloat(), 2.5);
    EXPECT_FALSE(set.locate("TIP", QString("ICMS-ST")));
}
