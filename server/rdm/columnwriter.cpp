/*
 * Writes the result of a query as binary frames, column by column instead of row by row.
 * writeColumnsPacket sends a frame that describes the fields, then streams the rows into
 * PacketColumns, which spreads each row over one ColumnBuffer per field. When a block has enough
 * rows or text, flush encodes each column in a form chosen from the block's own values, sends the
 * frame and empties the buffers for reuse. The last, partly filled block needs a flush of its own
 * after the stream ends. ColumnsBody puts the magic and version before the first frame and, on
 * finish, an End frame after the last.
 */
#include "server/rdm/columnwriter.h"

#include "protocol/columns.h"
#include "server/db/rowstream.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

namespace rnf::server::rdm {

namespace {

namespace wire = protocol::columns;
using wire::Form;

// The memcpy calls here, those of the null bitmap and the doubles included, copy numbers without
// swapping bytes.
static_assert(std::endian::native == std::endian::little, "the frames are written as the machine holds numbers");

// Callers name T explicitly because it sets the number of bytes in the frame; a deduced type could
// change the format unnoticed.
template <typename T>
void put(std::string& out, T value) {
    char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    out.append(bytes, sizeof(T));
}

// The length goes out in 16 bits, so a name must be shorter than 65536 bytes.
void putName(std::string& out, std::string_view name) {
    put<std::uint16_t>(out, static_cast<std::uint16_t>(name.size()));
    out.append(name);
}

// The narrowest of 1, 2, 4 and 8 bytes that holds every value from `low` to `high`.
int widthOf(std::int64_t low, std::int64_t high) {
    // For low -3 and high 127 one byte is enough; with high 128 the limit of 128 is reached and
    // the width becomes 2. The loop ends before 8, where the shift would no longer fit the signed
    // type.
    for (int width = 1; width < 8; width *= 2) {
        const std::int64_t limit = std::int64_t(1) << (8 * width - 1);
        if (low >= -limit && high < limit)
            return width;
    }
    return 8;
}

// The cast loses nothing only because T follows the width that widthOf found for these same
// values. The output grows once and is then filled in place.
template <typename T>
void putAll(std::string& out, const std::int64_t* values, std::size_t count) {
    const std::size_t at = out.size();
    out.resize(at + count * sizeof(T));
    char* to = out.data() + at;
    for (std::size_t i = 0; i < count; ++i, to += sizeof(T)) {
        const auto value = static_cast<T>(values[i]);
        std::memcpy(to, &value, sizeof(T));
    }
}

// u8 width, then the values in it.
void putIntegers(std::string& out, const std::int64_t* values, std::size_t count, int width) {
    put<std::uint8_t>(out, static_cast<std::uint8_t>(width));
    switch (width) {
        case 1:
            return putAll<std::int8_t>(out, values, count);
        case 2:
            return putAll<std::int16_t>(out, values, count);
        case 4:
            return putAll<std::int32_t>(out, values, count);
        default:
            return putAll<std::int64_t>(out, values, count);
    }
}

// Each of these powers is exact as a double, so a multiplication or division by one rounds only
// once.
constexpr double kPowers[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
static_assert(std::size(kPowers) == wire::kMaxScale + 1);
constexpr double kExact = double(wire::kExactLimit);

// The whole number m with m / 10^scale == value, as a reader computes it; false when there is none below 2^53
// (also for -0, which no whole number gives). `tooLarge`: no larger scale can give one either.
bool scaled(double value, int scale, std::int64_t& whole, bool& tooLarge) {
    const double product = value * kPowers[scale];
    // Written as a negated range so that NaN would count as too large too; what passes can be cast
    // to an integer without overflow.
    tooLarge = !(product > -kExact && product < kExact);
    if (tooLarge)
        return false;
    // Rounds to the nearest whole number, since the product may fall just short: 0.29 * 100 gives
    // 28.999999999999996, which becomes 29, and 29 / 100 reads back as 0.29.
    whole = static_cast<std::int64_t>(product < 0 ? product - 0.5 : product + 0.5);
    // The product was rounded, so it proves nothing by itself; only this division, the one the
    // reader does, shows that the value comes back.
    const double back = scale == 0 ? double(whole) : double(whole) / kPowers[scale];
    return back == value && (whole != 0 || !std::signbit(value));
}

// One field's values of the block being gathered.
struct ColumnBuffer {
    std::vector<std::int64_t>
        integers;               // Integer (and a Float block's scaled values), a date's days, an instant's seconds
    std::vector<double> reals;  // Float
    std::vector<std::uint32_t> ends;  // Text: where each row's text ends in `bytes`
    std::string bytes;
    std::vector<std::uint64_t> nulls;  // a bit a row, set for null: the bitmap of the format, a word at a time
    // Lets clear() leave an untouched bitmap alone and putNulls leave it out of the frame.
    bool anyNull = false;
    bool plain = false;  // Text: the blocks go without a dictionary (see putTextColumn)

    // The bitmap gets its full size here, 2 words for 100 rows, and null() writes to it by index
    // without a check. A block must therefore never hold more rows than were reserved.
    void reserve(FieldKind kind, std::size_t rows) {
        nulls.assign((rows + 63) / 64, 0);
        if (kind == FieldKind::Text)
            ends.reserve(rows);
        else if (kind == FieldKind::Float)
            reals.reserve(rows);
        integers.reserve(rows);
    }
    // The vectors keep their memory for the next block. `plain` is deliberately left as it is,
    // because it is a finding about the column, not the block.
    void clear() {
        integers.clear();
        reals.clear();
        ends.clear();
        bytes.clear();
        if (anyNull)
            std::fill(nulls.begin(), nulls.end(), 0);
        anyNull = false;
    }
    bool isNull(std::size_t row) const { return (nulls[row / 64] >> (row % 64)) & 1u; }
    // A placeholder is stored beside the bit, an empty text or a 0, so that a value's index is
    // still its row number.
    [[gnu::always_inline]] void null(FieldKind kind, std::size_t row) {
        nulls[row / 64] |= std::uint64_t(1) << (row % 64);
        anyNull = true;
        switch (kind) {
            case FieldKind::Text:
                ends.push_back(static_cast<std::uint32_t>(bytes.size()));
                break;
            case FieldKind::Float:
                reals.push_back(0);
                break;
            default:
                integers.push_back(0);
        }
    }
    [[gnu::always_inline]] void text(std::string_view utf8) {
        bytes.append(utf8);
        ends.push_back(static_cast<std::uint32_t>(bytes.size()));
    }
    [[gnu::always_inline]] void real(double value) { reals.push_back(value); }
    [[gnu::always_inline]] void integer(std::int64_t value) { integers.push_back(value); }
};

// A value of a row into its field's column, as the JSON form would carry it (see writeValue).
[[gnu::always_inline]] inline void gather(const Field& field, const db::RowValue& value, ColumnBuffer& column,
                                          std::size_t row) {
    // A null is taken for every kind of field, before the type of the value matters.
    if (value.type == db::RowValue::Type::Null)
        return column.null(field.kind, row);
    char digits[32];
    // The view points into `digits`, so it has to be copied before gather returns, as column.text
    // does.
    const auto digitsOf = [&](auto number) {
        const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
        return std::string_view(digits, static_cast<std::size_t>(end - digits));
    };
    // The outer switch is what the field is declared to be, the inner ones what the database
    // delivered; a database may hand over a number as text or the reverse.
    switch (field.kind) {
        case FieldKind::Text:
            switch (value.type) {
                case db::RowValue::Type::Text:
                    return column.text(value.text);
                case db::RowValue::Type::Integer:
                    return column.text(digitsOf(value.integer));
                case db::RowValue::Type::Real:
                    return column.text(digitsOf(value.real));
                default:
                    // The type left here is a date, held as days from 1970-01-01.
                    return column.text(dateTimeText(QDate(1970, 1, 1).addDays(value.integer)).substr(0, 10));
            }
        case FieldKind::Float:
            switch (value.type) {
                case db::RowValue::Type::Real:  // a value that JSON cannot carry goes as null, as it does there
                    return std::isfinite(value.real) ? column.real(value.real) : column.null(field.kind, row);
                case db::RowValue::Type::Integer:
                    return column.real(static_cast<double>(value.integer));
                case db::RowValue::Type::Text: {
                    // A number kept as text reads as the number it writes; any other text as null.
                    double number = 0;
                    const char* end = value.text.data() + value.text.size();
                    const auto parsed = std::from_chars(value.text.data(), end, number);
                    // The number must fill the whole text: "12,5" stops at the comma and an empty
                    // text fails, so both become null. "inf" is parsed but is not finite, and goes
                    // the same way.
                    const bool whole = parsed.ec == std::errc() && parsed.ptr == end && std::isfinite(number);
                    return whole ? column.real(number) : column.null(field.kind, row);
                }
                default:
                    badStoredValue(field, "data");
            }
        case FieldKind::Integer:
        case FieldKind::Boolean:  // never written: checkColumns refuses a boolean field
            switch (value.type) {
                case db::RowValue::Type::Integer:
                    return column.integer(value.integer);
                case db::RowValue::Type::Real:
                    // 3.0 is taken as 3, while 3.5 is refused. The bound lies just below 2^63,
                    // about 9.22e18, and keeps the cast defined; NaN fails the first comparison
                    // and infinity the second.
                    if (std::trunc(value.real) == value.real && std::fabs(value.real) < 9.2e18)
                        return column.integer(static_cast<std::int64_t>(value.real));
                    // There is no break after badStoredValue here or in the cases below: it has to
                    // leave by exception, or control would run on into the next case.
                    badStoredValue(field, digitsOf(value.real));
                case db::RowValue::Type::Text: {
                    std::int64_t number = 0;
                    const char* end = value.text.data() + value.text.size();
                    const auto parsed = std::from_chars(value.text.data(), end, number);
                    // Unlike a Float field, where unreadable text turns into null, an Integer
                    // field refuses it: "12.0" stops at the point and is an error.
                    if (parsed.ec == std::errc() && parsed.ptr == end)
                        return column.integer(number);
                    badStoredValue(field, value.text);
                }
                default:
                    badStoredValue(field, "data");
            }
        case FieldKind::DateTime:
            // An instant is a count of seconds, given as an integer or as its digits; other
            // DateTime fields are stored as days. Both end in `integers`, and flush tells them
            // apart by the form.
            if (field.instant) {
                std::int64_t seconds = 0;
                bool read = false;
                if (value.type == db::RowValue::Type::Integer) {
                    seconds = value.integer;
                    read = true;
                } else if (value.type == db::RowValue::Type::Text) {
                    const char* end = value.text.data() + value.text.size();
                    const auto parsed = std::from_chars(value.text.data(), end, seconds);
                    read = parsed.ec == std::errc() && parsed.ptr == end;
                }
                if (!read || !instantInRange(seconds))
                    badStoredValue(field, value.type == db::RowValue::Type::Text      ? value.text
                                          : value.type == db::RowValue::Type::Integer ? digitsOf(value.integer)
                                                                                      : digitsOf(value.real));
                return column.integer(seconds);
            }
            switch (value.type) {
                case db::RowValue::Type::Date:
                    return column.integer(value.integer);
                case db::RowValue::Type::Text:
                    // A text date is turned into a day count, so that it travels exactly like a
                    // native one; a text isoDays cannot read is refused.
                    if (const auto days = isoDays(value.text))
                        return column.integer(*days);
                    badStoredValue(field, value.text);
                case db::RowValue::Type::Integer:
                    badStoredValue(field, digitsOf(value.integer));
                default:
                    badStoredValue(field, digitsOf(value.real));
            }
    }
}

// Without nulls the column spends one byte. With them the bitmap follows, rounded up to whole
// bytes: 2 for 10 rows.
void putNulls(std::string& out, const ColumnBuffer& column, std::size_t rows) {
    put<std::uint8_t>(out, column.anyNull ? 1 : 0);
    if (column.anyNull)  // bit r % 64 of word r / 64 is bit r % 8 of byte r / 8
        out.append(reinterpret_cast<const char*>(column.nulls.data()), (rows + 7) / 8);
}

// Floating: whole numbers of the smallest scale that gives every value back, else the doubles. A larger scale
// gives back every value a smaller one did (m / 10^k and 10m / 10^(k+1) round the same quotient), so the values
// before a value that needs a larger scale are only multiplied.
void putFloating(std::string& out, ColumnBuffer& column) {
    const std::size_t rows = column.reals.size();
    std::vector<std::int64_t>& values = column.integers;
    // A Float column gathers into `reals`, which leaves `integers` free as work space for the
    // scaled values.
    values.resize(rows);
    int scale = 0;
    bool exact = true;
    // Starting from 0 covers the 0 that stands for nulls and never widens the result, as each
    // signed width holds 0.
    std::int64_t low = 0, high = 0;
    for (std::size_t row = 0; row < rows && exact; ++row) {
        values[row] = 0;
        if (column.isNull(row))
            continue;
        const double value = column.reals[row];
        bool tooLarge = false;
        int needed = scale;
        // The scale only grows. For 1.5, 2 and 0.25, the first needs scale 1 and gives 15, the
        // second gives 20 at that scale, and the third needs scale 2 and gives 25; the earlier
        // ones are then multiplied to 150 and 200.
        while (!scaled(value, needed, values[row], tooLarge)) {
            // One value that cannot be scaled sends the whole block as doubles. Negative zero
            // fails at every scale, so it stops the search at once.
            if (tooLarge || needed == wire::kMaxScale || (value == 0 && std::signbit(value))) {
                exact = false;
                break;
            }
            ++needed;
        }
        if (!exact)
            break;
        if (needed > scale) {
            const auto factor = static_cast<std::int64_t>(kPowers[needed - scale]);
            // Tested before multiplying: with both ends inside the limit divided by the factor, no
            // earlier value can leave the range in which whole numbers are exact as doubles.
            if (low <= -wire::kExactLimit / factor || high >= wire::kExactLimit / factor) {
                exact = false;
                break;
            }
            for (std::size_t before = 0; before < row; ++before)
                values[before] *= factor;
            low *= factor;
            high *= factor;
            scale = needed;
        }
        low = std::min(low, values[row]);
        high = std::max(high, values[row]);
    }
    // The form is known only after all rows have been tried, so nothing is written before this
    // point.
    out.push_back(static_cast<char>(exact ? Form::Scaled : Form::Doubles));
    putNulls(out, column, rows);
    if (!exact) {
        const std::size_t at = out.size();
        out.resize(at + rows * sizeof(double));
        // The doubles go out unchanged, null rows as the 0 that null() stored.
        std::memcpy(out.data() + at, column.reals.data(), rows * sizeof(double));
        return;
    }
    put<std::uint8_t>(out, static_cast<std::uint8_t>(scale));
    putIntegers(out, values.data(), rows, widthOf(low, high));
}

// Integers, days and seconds share this layout, and only the form byte differs. Null rows hold 0,
// which the starting range already covers.
void putIntegerColumn(std::string& out, Form form, const ColumnBuffer& column) {
    std::int64_t low = 0, high = 0;
    for (const std::int64_t value : column.integers) {
        low = std::min(low, value);
        high = std::max(high, value);
    }
    out.push_back(static_cast<char>(form));
    putNulls(out, column, column.integers.size());
    putIntegers(out, column.integers.data(), column.integers.size(), widthOf(low, high));
}

// The distinct texts of a block: a table of the first row of each, by hash.
class Distinct {
public:
    // The code of each row's text; false when more than half the rows bring a text of their own.
    bool code(const ColumnBuffer& column, std::vector<std::uint32_t>& codes, std::vector<std::uint32_t>& firsts) {
        const std::size_t rows = column.ends.size();
        // A power of two lets `mask` replace a division, and at least twice as many places as rows
        // guarantees a free one, so that the probing below ends: 1000 rows get 2048 places.
        std::size_t places = 16;
        while (places < 2 * rows)
            places *= 2;
        // Zero marks a free place, which is why the table stores a code plus one.
        table_.assign(places, 0);
        codes.resize(rows);
        firsts.clear();
        const std::size_t mask = places - 1;
        std::string_view previous;
        for (std::size_t row = 0; row < rows; ++row) {
            const std::string_view text = textOf(column, row);
            // Runs of one text (a key over its rows, a field that seldom changes) skip the table.
            if (row && text == previous) {
                codes[row] = codes[row - 1];
                continue;
            }
            previous = text;
            std::size_t slot = hash(text) & mask;
            for (;;) {
                const std::uint32_t held = table_[slot];
                if (!held) {
                    // With 10 rows, the seventh new text makes it give up. `codes` and `firsts`
                    // are then only partly filled and must not be used.
                    if (2 * firsts.size() >= rows + 1)
                        return false;
                    firsts.push_back(static_cast<std::uint32_t>(row));
                    table_[slot] = static_cast<std::uint32_t>(firsts.size());
                    codes[row] = static_cast<std::uint32_t>(firsts.size() - 1);
                    break;
                }
                // Different texts can share a place, so the text itself is compared; on a mismatch
                // the search moves to the next place and wraps at the end.
                if (textOf(column, firsts[held - 1]) == text) {
                    codes[row] = held - 1;
                    break;
                }
                slot = (slot + 1) & mask;
            }
        }
        return true;
    }

    // A null row reads as an empty text and shares its code with real empty ones; the bitmap is
    // what keeps the two apart.
    static std::string_view textOf(const ColumnBuffer& column, std::size_t row) {
        const std::uint32_t begin = row ? column.ends[row - 1] : 0;
        return {column.bytes.data() + begin, column.ends[row] - begin};
    }

private:
    // Eight bytes at a time, with the rest padded with zeros; the size in the seed separates texts
    // that differ only in trailing zero bytes. The hash never reaches the frame, and codes follow
    // first appearance, so changing it would leave the output as it is.
    static std::size_t hash(std::string_view text) {
        std::uint64_t hash = 0x9E3779B97F4A7C15u ^ text.size();
        std::size_t at = 0;
        for (; at + 8 <= text.size(); at += 8) {
            std::uint64_t word;
            std::memcpy(&word, text.data() + at, 8);
            hash = (hash ^ word) * 0xBF58476D1CE4E5B9u;
            hash ^= hash >> 31;
        }
        std::uint64_t tail = 0;
        std::memcpy(&tail, text.data() + at, text.size() - at);
        hash = (hash ^ tail) * 0x94D049BB133111EBu;
        // The place is taken from the low bits, so the high ones are folded into them.
        return static_cast<std::size_t>(hash ^ (hash >> 29));
    }

    // Kept as a member to reuse its memory; code() clears it for each column.
    std::vector<std::uint32_t> table_;
};

// T has to hold the highest code, which putTextColumn ensures by choosing the width from the
// number of distinct texts.
template <typename T>
void putCodes(std::string& out, const std::vector<std::uint32_t>& codes) {
    const std::size_t at = out.size();
    out.resize(at + codes.size() * sizeof(T));
    char* to = out.data() + at;
    for (std::size_t row = 0; row < codes.size(); ++row, to += sizeof(T)) {
        const auto code = static_cast<T>(codes[row]);
        std::memcpy(to, &code, sizeof(T));
    }
}

// One offset more than there are rows, so text r lies between offsets r and r + 1: "ab", "" and
// "c" give 0, 2, 2, 3.
void putOffsets(std::string& out, const std::vector<std::uint32_t>& ends) {
    put<std::uint32_t>(out, 0);
    const std::size_t at = out.size();
    out.resize(at + ends.size() * sizeof(std::uint32_t));
    std::memcpy(out.data() + at, ends.data(), ends.size() * sizeof(std::uint32_t));
}

// A column whose texts were mostly distinct in one block goes without a dictionary from then on (`plain`).
void putTextColumn(std::string& out, ColumnBuffer& column, Distinct& distinct, std::vector<std::uint32_t>& codes,
                   std::vector<std::uint32_t>& firsts) {
    // Once `plain` is set, the short circuit skips the hashing in later blocks. The buffers belong
    // to one PacketColumns, so another packet tries the dictionary again.
    const bool coded = !column.plain && distinct.code(column, codes, firsts);
    column.plain = !coded;
    out.push_back(static_cast<char>(coded ? Form::Dictionary : Form::Texts));
    putNulls(out, column, column.ends.size());
    if (!coded) {
        putOffsets(out, column.ends);
        out.append(column.bytes);
        return;
    }
    put<std::uint32_t>(out, static_cast<std::uint32_t>(firsts.size()));
    // Codes start at 0, so 256 texts still fit in one byte and 65536 in two.
    const int width = firsts.size() <= 256 ? 1 : firsts.size() <= 65536 ? 2 : 4;
    put<std::uint8_t>(out, static_cast<std::uint8_t>(width));
    // The dictionary has the layout of a plain text column, offsets and then bytes, and therefore
    // takes two passes over `firsts`. The codes of the rows come after it.
    std::uint32_t offset = 0;
    put<std::uint32_t>(out, offset);
    for (const std::uint32_t first : firsts) {
        offset += static_cast<std::uint32_t>(Distinct::textOf(column, first).size());
        put<std::uint32_t>(out, offset);
    }
    for (const std::uint32_t first : firsts)
        out.append(Distinct::textOf(column, first));
    switch (width) {
        case 1:
            return putCodes<std::uint8_t>(out, codes);
        case 2:
            return putCodes<std::uint16_t>(out, codes);
        default:
            return putCodes<std::uint32_t>(out, codes);
    }
}

// Clears `out`, so a buffer holds one frame at a time and has to be sent before the next one
// begins.
void beginFrame(std::string& out, wire::Frame kind) {
    out.clear();
    out.push_back(static_cast<char>(kind));
    put<std::uint32_t>(out, 0);  // the payload's length, once it is known
}

// Fills in the length that beginFrame left as 0 after the kind byte; it counts the payload without
// the header. The limit is tested before the length is narrowed to 32 bits. `field` serves only
// the error text and may be null.
void endFrame(std::string& out, const Field* field) {
    const std::size_t length = out.size() - wire::kFrameHeader;
    if (length > wire::kMaxFrameBytes)
        throw rpc::RpcError(rpc::code::kInternalError, "O banco de dados guarda um texto grande demais no campo " +
                                                           std::string(field ? field->name : "?") +
                                                           ". Avise o suporte.");
    const auto value = static_cast<std::uint32_t>(length);
    std::memcpy(out.data() + 1, &value, sizeof value);
}

class PacketColumns {
public:
    // The sink and the fields are referred to, not copied, and have to outlive this object.
    // `blockRows` must be at least 1, because it sizes the null bitmaps.
    PacketColumns(rpc::JsonSink& sink, std::span<const Field> fields, std::uint32_t blockRows)
        : sink_(sink), fields_(fields), columns_(fields.size()) {
        for (std::size_t i = 0; i < fields.size(); ++i)
            columns_[i].reserve(fields[i].kind, blockRows);
    }

    // The row's values must come in the order of the fields, no more than there are. Each column
    // gets exactly one entry per row, which keeps the columns the same length.
    void add(std::span<const db::RowValue> row) {
        for (std::size_t i = 0; i < row.size(); ++i) {
            gather(fields_[i], row[i], columns_[i], rows_);
            // Counts the text the database delivered, whatever the field's kind; digits made from
            // numbers are not included.
            textBytes_ += row[i].type == db::RowValue::Type::Text ? row[i].text.size() : 0;
        }
        ++rows_;
    }
    std::uint32_t rows() const { return rows_; }
    std::size_t textBytes() const { return textBytes_; }

    void flush() {
        // A block without rows is not sent, so the final flush does no harm when the last row has
        // just completed a block or when the query gave no rows.
        if (!rows_)
            return;
        beginFrame(frame_, wire::Frame::Block);
        put<std::uint32_t>(frame_, rows_);
        const Field* widest = nullptr;
        std::size_t widestBytes = 0;
        for (std::size_t i = 0; i < fields_.size(); ++i) {
            ColumnBuffer& column = columns_[i];
            switch (fields_[i].kind) {
                case FieldKind::Text:
                    putTextColumn(frame_, column, distinct_, codes_, firsts_);
                    // Remembers the field with the most text, to name it if the frame is too big.
                    // With >= a Text field is named even when its texts are all empty.
                    if (column.bytes.size() >= widestBytes) {
                        widestBytes = column.bytes.size();
                        widest = &fields_[i];
                    }
                    break;
                case FieldKind::Float:
                    putFloating(frame_, column);
                    break;
                case FieldKind::Integer:
                case FieldKind::Boolean:
                    putIntegerColumn(frame_, Form::Integers, column);
                    break;
                case FieldKind::DateTime:
                    putIntegerColumn(frame_, fields_[i].instant ? Form::Seconds : Form::Days, column);
                    break;
            }
            // Only now, since putTextColumn and the size test above still read the buffer.
            column.clear();
        }
        endFrame(frame_, widest);
        sink_.writeFrames(frame_);
        rows_ = 0;
        textBytes_ = 0;
    }

private:
    rpc::JsonSink& sink_;
    std::span<const Field> fields_;
    std::vector<ColumnBuffer> columns_;
    std::uint32_t rows_ = 0;
    std::size_t textBytes_ = 0;
    std::string frame_;
    Distinct distinct_;
    // Work space shared by the Text columns; the contents mean something only within one
    // putTextColumn call.
    std::vector<std::uint32_t> codes_, firsts_;
};

}  // namespace

// The Packet frame goes out before the query runs, so an error while the rows are streamed finds
// the sink already holding the start of this packet. Returns the number of rows.
std::int64_t writeColumnsPacket(rpc::JsonSink& sink, std::string_view name, std::span<const Field> fields,
                                db::Database& db, std::string_view sql, const std::vector<QVariant>& params,
                                std::uint32_t blockRows) {
    std::string frame;
    beginFrame(frame, wire::Frame::Packet);
    putName(frame, name);
    put<std::uint16_t>(frame, static_cast<std::uint16_t>(fields.size()));
    for (const Field& field : fields) {
        putName(frame, field.name);
        put<std::uint8_t>(frame, static_cast<std::uint8_t>(field.kind));
        // Only a Text field has a size: its own when above 0, else 20. Other kinds write 0.
        put<std::uint32_t>(frame, field.kind != FieldKind::Text ? 0 : field.size > 0 ? field.size : 20);
    }
    endFrame(frame, nullptr);
    sink.writeFrames(frame);
    PacketColumns columns(sink, fields, blockRows);
    std::int64_t count = 0;
    const auto check = [&](std::span<const db::ColumnInfo> told) { checkColumns(name, fields, told); };
    db::streamNativeRows(db, sql, params, check, [&](std::span<const db::RowValue> row) {
        columns.add(row);
        ++count;
        // Tested after the row is added, so a block never exceeds blockRows but can pass
        // kBlockTextBytes by the text of its last row.
        if (columns.rows() >= blockRows || columns.textBytes() >= kBlockTextBytes)
            columns.flush();
    });
    columns.flush();
    sink.countRows(static_cast<std::size_t>(count));
    return count;
}

// Plain text written between packets gets a frame of its own, so that a reader can step over it by
// its length.
void ColumnsBody::write(std::string_view text) {
    std::string frame;
    beginFrame(frame, wire::Frame::Text);
    frame.append(text);
    endFrame(frame, nullptr);
    writeFrames(frame);
}

void ColumnsBody::writeFrames(std::string_view frames) {
    // exchange returns the old value as it sets the flag, so the magic and version go out once,
    // ahead of the first frame of either kind.
    if (!std::exchange(started_, true)) {
        std::string head(wire::kMagic.data(), wire::kMagic.size());
        head.push_back(static_cast<char>(wire::kVersion));
        bytes_.write(head);
    }
    bytes_.write(frames);
}

void ColumnsBody::finish() {
    // A body that never got a frame stays empty: no magic and no End frame.
    if (!started_)
        return;
    std::string frame;
    // The End frame has no payload, so the 0 that beginFrame writes is already its length and
    // endFrame is not needed.
    beginFrame(frame, wire::Frame::End);
    bytes_.write(frame);
}

}  // namespace rnf::server::rdm
