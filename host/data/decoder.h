#pragma once
// The packet decoder: simdjson On-Demand straight into the columns, one pass, no document tree. Its row
// reader is shared with the packet stream (packetstream.cpp), which hands it windows of whole rows.
// (The parser's structural pass is chosen at run time by the simdjson library for the processor.)

#include "host/data/column.h"
#include "host/data/packet.h"

#include <simdjson.h>

#include <cstring>
#include <string>
#include <vector>

namespace erp::data::detail {

// `json` must have kJsonPadding readable bytes after its end.
Packet decodePadded(std::string_view json);
std::vector<Packet> decodePaddedArray(std::string_view json, std::size_t expected);

[[noreturn]] void fail(const std::string& what);
[[noreturn, gnu::cold]] void refuse(simdjson::error_code error, const char* where);
inline void check(simdjson::error_code error, const char* where) {
    if (simdjson_unlikely(error != simdjson::SUCCESS))
        refuse(error, where);
}
// The parser stands past the last token: every bracket was closed and nothing follows.
void checkEnd(simdjson::ondemand::document& document);

inline constexpr const char* kPacketExpected = "esperado um pacote de dados (um objeto com 'fields' e 'rows')";

// How a text value may be taken from the input as it stands: the parser has checked its quotes and its
// UTF-8, so a text without escapes is the bytes between its quotes.
enum class Escapes {
    Possible,  // look for a backslash in each text
    None,      // the scanner saw no backslash in the rows: no text needs looking at
};

// One value into its column. The typed read comes first: a null is only looked for when it fails.
// The reads are inlined into the row loop: a search answer has tens of millions of values.
class RowReader {
public:
    // A field of the row: its column and its kind, looked up once for all rows.
    struct Slot {
        Column* column;
        FieldKind kind;
    };

    explicit RowReader(Packet& packet);

    const Slot* begin() const { return slots_.data(); }
    const Slot* end() const { return slots_.data() + slots_.size(); }
    int fieldCount() const { return static_cast<int>(slots_.size()); }
    void reserve(row_t rows);  // an estimate: the columns still grow past it

    template <Escapes escapes>
    [[gnu::always_inline]] void read(simdjson::ondemand::value& value, row_t row, const Slot& slot) {
        Column& column = *slot.column;
        switch (slot.kind) {
            case FieldKind::Text: {
                std::string_view text;
                if (readText<escapes>(value, text))
                    return column.appendText(text);
                return nullOr(value, slot, row, "texto");
            }
            case FieldKind::Float: {
                double number;
                if (value.get_double().get(number) == simdjson::SUCCESS)
                    return column.appendNumber(number);
                return nullOr(value, slot, row, "número");
            }
            case FieldKind::Integer: {
                int64_t number;
                if (value.get_int64().get(number) == simdjson::SUCCESS)
                    return column.appendInteger(number);
                return nullOr(value, slot, row, "número inteiro");
            }
            case FieldKind::DateTime: {
                std::string_view text;
                if (!readText<escapes>(value, text))
                    return nullOr(value, slot, row, "data em texto");
                return appendDate(text, slot, row);
            }
            case FieldKind::Boolean: {
                bool flag;
                if (value.get_bool().get(flag) == simdjson::SUCCESS)
                    return column.appendInteger(flag ? 1 : 0);
                return nullOr(value, slot, row, "true ou false");
            }
        }
        __builtin_unreachable();  // every kind is read above: no range check before the jump
    }

private:
    // What a value's token is to a text field: a text without escapes is taken from the input as it stands,
    // which spares the parser's copy; one with escapes goes through the parser; anything else is no text.
    enum class Token { Plain, Escaped, Other };

    template <Escapes escapes>
    [[gnu::always_inline]] static Token textToken(simdjson::ondemand::value& value, std::string_view& text) {
        std::string_view token = value.raw_json_token();  // up to the next structural character; never empty
        if (simdjson_unlikely(token.front() != '"'))
            return Token::Other;
        if (simdjson_unlikely(token.back() != '"')) {
            while (token.back() == ' ' || token.back() == '\n' || token.back() == '\r' || token.back() == '\t')
                token.remove_suffix(1);
            if (token.back() != '"')
                return Token::Escaped;  // the parser names what is wrong
        }
        if (simdjson_unlikely(token.size() < 2))
            return Token::Escaped;
        token = token.substr(1, token.size() - 2);
        if (escapes == Escapes::Possible && hasBackslash(token))
            return Token::Escaped;
        text = token;
        return Token::Plain;
    }

    template <Escapes escapes>
    [[gnu::always_inline]] static bool readText(simdjson::ondemand::value& value, std::string_view& text) {
        const Token token = textToken<escapes>(value, text);
        return token == Token::Plain || (token == Token::Escaped && value.get_string().get(text) == simdjson::SUCCESS);
    }

    // Eight bytes at a time: the text lies inside the document, which has kJsonPadding readable bytes after
    // its end, so the last word may reach past the text (those bytes are masked off).
    static bool hasBackslash(std::string_view text) {
        constexpr std::uint64_t ones = 0x0101010101010101u, highs = 0x8080808080808080u, slashes = ones * '\\';
        const char* at = text.data();
        std::size_t left = text.size();
        for (;; at += 8, left -= 8) {
            std::uint64_t word;
            std::memcpy(&word, at, 8);
            word ^= slashes;  // a backslash becomes a zero byte
            if (left < 8)
                word |= ~std::uint64_t(0) << (8 * left);  // bytes past the text are not zero
            if ((word - ones) & ~word & highs)
                return true;
            if (left <= 8)
                return false;
        }
    }

    void appendDate(std::string_view text, const Slot& slot, row_t row);
    void nullOr(simdjson::ondemand::value& value, const Slot& slot, row_t row, const char* expected);
    [[noreturn, gnu::cold]] void bad(row_t row, const Slot& slot, const char* expected);

    Packet& packet_;
    std::vector<Slot> slots_;
};

std::string rowText(row_t row);

// One row of the rows list into the columns.
template <Escapes escapes>
[[gnu::always_inline]] inline void readRow(RowReader& reader, simdjson::ondemand::value& rowValue, row_t row) {
    simdjson::ondemand::array values;
    if (const simdjson::error_code error = rowValue.get_array().get(values))
        check(error, ("a linha " + rowText(row) + " não é uma lista").c_str());
    const RowReader::Slot* slot = reader.begin();
    const RowReader::Slot* const end = reader.end();
    for (auto value : values) {
        simdjson::ondemand::value item;
        check(value.get(item), "valor ilegível");
        if (simdjson_unlikely(slot == end))
            fail("a linha " + rowText(row) + " tem mais valores que campos.");
        reader.read<escapes>(item, row, *slot++);
    }
    if (slot != end)
        fail("a linha " + rowText(row) + " tem " + std::to_string(slot - reader.begin()) + " valores; esperados " +
             std::to_string(reader.fieldCount()) + ".");
}

}  // namespace erp::data::detail
