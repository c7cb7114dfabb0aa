// The packet decoder: simdjson On-Demand straight into the columns, one pass, no document tree.
// (The parser's structural pass is chosen at run time by the simdjson library for the processor.)

#include "host/data/column.h"
#include "host/data/dates.h"
#include "host/data/decoder.h"

#include <simdjson.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <new>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace erp::data::detail {
namespace {

using namespace simdjson;
using ondemand::json_type;

[[noreturn]] void fail(const std::string& what) {
    throw DataError("Pacote de dados inválido: " + what);
}

// The parser's own texts are in English: the operator reads these instead.
const char* describe(error_code error) {
    switch (error) {
        case CAPACITY:
            return "documento grande demais";
        case MEMALLOC:
            return "memória insuficiente para ler o documento";
        case DEPTH_ERROR:
            return "listas e objetos aninhados fundo demais";
        case STRING_ERROR:
            return "texto com um escape inválido";
        case T_ATOM_ERROR:
            return "valor começado por 't' que não é true";
        case F_ATOM_ERROR:
            return "valor começado por 'f' que não é false";
        case N_ATOM_ERROR:
            return "valor começado por 'n' que não é null";
        case NUMBER_ERROR:
            return "número mal formado";
        case NUMBER_OUT_OF_RANGE:
            return "número fora do intervalo aceito";
        case UTF8_ERROR:
            return "texto que não é UTF-8 válido";
        case EMPTY:
            return "documento vazio";
        case UNESCAPED_CHARS:
            return "caractere de controle sem escape dentro de um texto";
        case UNCLOSED_STRING:
            return "texto sem as aspas que o fecham";
        case INCOMPLETE_ARRAY_OR_OBJECT:
            return "lista ou objeto que não se fecha";
        case TRAILING_CONTENT:
            return "texto depois do fim do documento";
        case TAPE_ERROR:
            return "estrutura mal formada";
        default:
            return "estrutura que não pôde ser lida";
    }
}

[[noreturn, gnu::cold]] void refuse(error_code error, const char* where) {
    if (error == INCORRECT_TYPE || error == NO_SUCH_FIELD)
        fail(std::string(where) + ".");
    fail(std::string(where) + ": o texto não é um JSON válido (" + describe(error) + ").");
}

inline void check(error_code error, const char* where) {
    if (simdjson_unlikely(error != SUCCESS))
        refuse(error, where);
}

const char* typeName(json_type type) {
    switch (type) {
        case json_type::array:
            return "uma lista";
        case json_type::object:
            return "um objeto";
        case json_type::number:
            return "um número";
        case json_type::string:
            return "um texto";
        case json_type::boolean:
            return "true ou false";
        case json_type::null:
            return "null";
    }
    return "um valor desconhecido";
}

// What a value or a document is, once it has been read whole: a malformed one is refused as such.
template <typename Value>
json_type typeOf(Value& value) {
    json_type type;
    check(value.type().get(type), "documento ilegível");
    error_code error = SUCCESS;
    switch (type) {
        case json_type::null: {
            bool null = false;
            error = value.is_null().get(null);
            if (!error && !null)
                error = N_ATOM_ERROR;
            break;
        }
        case json_type::number:
            error = value.get_double().error();
            break;
        case json_type::string:
            error = value.get_string().error();
            break;
        case json_type::boolean:
            error = value.get_bool().error();
            break;
        case json_type::array:
        case json_type::object:
            break;  // read as they are iterated
    }
    check(error, "documento ilegível");
    return type;
}

constexpr const char* kPacketExpected = "esperado um pacote de dados (um objeto com 'fields' e 'rows')";

std::string rowText(row_t row) {
    return std::to_string(std::size_t(row) + 1);
}

FieldKind kindOfWire(std::string_view type, const std::string& field) {
    if (const auto kind = wire::kindOfType(type))
        return *kind;
    fail("o campo '" + field + "' tem o tipo desconhecido '" + std::string(type) + "'.");
}

void readFields(ondemand::value value, Packet& packet) {
    ondemand::array fields;
    check(value.get_array().get(fields), "'fields' deve ser uma lista");
    for (auto element : fields) {
        ondemand::object field;
        check(element.get_object().get(field), "cada campo de 'fields' deve ser um objeto");
        std::string_view name, type;
        check(field["name"].get_string().get(name), "um campo de 'fields' não tem nome ('name')");
        const std::string fieldName(name);
        check(field["type"].get_string().get(type), ("o campo '" + fieldName + "' não tem tipo ('type')").c_str());
        PacketField declared{fieldName, kindOfWire(type, fieldName), 0};
        if (declared.kind == FieldKind::Text) {
            int64_t size = 20;
            auto sizeValue = field["size"];
            if (sizeValue.error() != NO_SUCH_FIELD) {
                check(sizeValue.get_int64().get(size),
                      ("o tamanho do campo '" + fieldName + "' não é inteiro").c_str());
                if (size < 1 || size > 1000000)
                    fail("o campo '" + fieldName + "' tem tamanho " + std::to_string(size) + ".");
            }
            declared.size = static_cast<int>(size);
        }
        if (packet.fieldIndex(fieldName) >= 0)
            fail("o campo '" + fieldName + "' aparece mais de uma vez.");
        packet.addField(std::move(declared));
    }
}

// One value into its column. The typed read comes first: a null is only looked for when it fails.
// The reads are inlined into the row loop: a search answer has tens of millions of values.
class RowReader {
public:
    explicit RowReader(Packet& packet) : packet_(packet) {
        for (int index = 0; index < static_cast<int>(packet.fields().size()); ++index) {
            Column& column = packet.columnForAppend(index);
            slots_.push_back({&column, column.kind()});
        }
    }

    int fieldCount() const { return static_cast<int>(slots_.size()); }

    void reserve(row_t rows) {
        try {
            for (const Slot& slot : slots_)
                slot.column->reserveLike(rows);
        } catch (const std::bad_alloc&) {
            // Only an estimate: the columns still grow as the rows come.
        }
    }

    [[gnu::always_inline]] void read(ondemand::value& value, row_t row, int index) {
        const Slot& slot = slots_[static_cast<std::size_t>(index)];
        Column& column = *slot.column;
        switch (slot.kind) {
            case FieldKind::Text: {
                std::string_view text;
                if (plainString(value, text) || value.get_string().get(text) == SUCCESS)
                    return column.appendText(text);
                return nullOr(value, column, row, index, "texto");
            }
            case FieldKind::Float: {
                double number;
                if (value.get_double().get(number) == SUCCESS)
                    return column.appendNumber(number);
                return nullOr(value, column, row, index, "número");
            }
            case FieldKind::Integer: {
                int64_t number;
                if (value.get_int64().get(number) == SUCCESS)
                    return column.appendInteger(number);
                return nullOr(value, column, row, index, "número inteiro");
            }
            case FieldKind::DateTime:
                return readDate(value, column, row, index);
            case FieldKind::Boolean: {
                bool flag;
                if (value.get_bool().get(flag) == SUCCESS)
                    return column.appendInteger(flag ? 1 : 0);
                return nullOr(value, column, row, index, "true ou false");
            }
        }
    }

private:
    struct Slot {
        Column* column;
        FieldKind kind;
    };

    // A string without escapes is taken from the input as it stands (the parser has checked its
    // quotes and its UTF-8), which spares the parser's copy; any other token goes the usual way.
    static bool plainString(ondemand::value& value, std::string_view& text) {
        std::string_view token = value.raw_json_token();  // up to the next structural character
        if (simdjson_unlikely(token.empty() || token.back() != '"')) {
            while (!token.empty() &&
                   (token.back() == ' ' || token.back() == '\n' || token.back() == '\r' || token.back() == '\t'))
                token.remove_suffix(1);
            if (token.empty() || token.back() != '"')
                return false;
        }
        if (token.size() < 2 || token.front() != '"')
            return false;
        token = token.substr(1, token.size() - 2);
        if (hasBackslash(token))
            return false;
        text = token;
        return true;
    }

    // Eight bytes at a time: the text lies inside the document, which has kJsonPadding readable
    // bytes after its end, so the last word may reach past the text (those bytes are masked off).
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

    void readDate(ondemand::value& value, Column& column, row_t row, int index) {
        std::string_view text;
        if (!plainString(value, text) && value.get_string().get(text) != SUCCESS)
            return nullOr(value, column, row, index, "data em texto");
        if (text.empty())
            return column.appendNull();
        const auto date = parseIsoDate(text);
        if (!date)
            bad(row, index, "data no formato AAAA-MM-DD ou AAAA-MM-DDTHH:MM:SS");
        column.appendNumber(*date);
    }

    void nullOr(ondemand::value& value, Column& column, row_t row, int index, const char* expected) {
        bool null = false;
        if (value.is_null().get(null) != SUCCESS || !null)
            bad(row, index, expected);
        column.appendNull();
    }

    [[noreturn, gnu::cold]] void bad(row_t row, int index, const char* expected) {
        fail("linha " + rowText(row) + ", campo '" + packet_.fields()[static_cast<std::size_t>(index)].name +
             "': esperado " + expected + ".");
    }

    Packet& packet_;
    std::vector<Slot> slots_;
};

// The columns are sized once from a sample of the first rows and the bytes left in the input, so
// that they are not copied again and again as they grow (the estimate is only an allocation: a
// packet followed by others in the input over-reserves address space, never resident memory).
constexpr row_t kSampleRows = 1024;

row_t estimateRows(row_t sampled, const char* first, const char* here, const char* end) {
    if (here <= first)
        return 0;
    const double estimate = double(sampled) * double(end - first) / double(here - first) * 1.0625;
    return static_cast<row_t>(std::min(estimate, double(std::numeric_limits<row_t>::max())));
}

// One row of the rows list into the columns.
[[gnu::always_inline]] inline void readRow(RowReader& reader, ondemand::value& rowValue, row_t row) {
    ondemand::array values;
    if (const error_code error = rowValue.get_array().get(values))
        check(error, ("a linha " + rowText(row) + " não é uma lista").c_str());
    const int fieldCount = reader.fieldCount();
    int index = 0;
    for (auto value : values) {
        ondemand::value item;
        check(value.get(item), "valor ilegível");
        if (index == fieldCount)
            fail("a linha " + rowText(row) + " tem mais valores que campos.");
        reader.read(item, row, index++);
    }
    if (index != fieldCount)
        fail("a linha " + rowText(row) + " tem " + std::to_string(index) + " valores; esperados " +
             std::to_string(fieldCount) + ".");
}

void readRows(ondemand::value value, Packet& packet, const char* end) {
    ondemand::array rows;
    check(value.get_array().get(rows), "'rows' deve ser uma lista");
    RowReader reader(packet);
    const char* first = nullptr;
    row_t row = 0;
    for (auto element : rows) {
        if (row == std::numeric_limits<row_t>::max())
            fail("linhas demais.");
        ondemand::value rowValue;
        check(element.get(rowValue), "valor ilegível");
        if (row == 0)
            first = rowValue.raw_json_token().data();
        if (row == kSampleRows)
            reader.reserve(estimateRows(row, first, rowValue.raw_json_token().data(), end));
        readRow(reader, rowValue, row);
        ++row;
    }
    packet.setRowCount(row);
}

// The members are read in their order, every one of them, so that a packet cut short or left open
// is noticed; other members are skipped. The rows are decoded as they are read, so the field list
// has to come first, as every sender writes it.
Packet readPacket(ondemand::value value, const char* end) {
    ondemand::object object;
    if (const error_code error = value.get_object().get(object)) {
        if (error == INCORRECT_TYPE)
            fail(std::string(kPacketExpected) + "; veio " + typeName(typeOf(value)) + ".");
        refuse(error, "pacote ilegível");
    }
    Packet packet;
    bool haveFields = false, haveRows = false;
    for (auto member : object) {
        std::string_view key;
        check(member.unescaped_key().get(key), "nome de membro ilegível");
        ondemand::value memberValue;
        check(member.value().get(memberValue), "valor ilegível");
        if (key == "fields" && !haveFields) {
            readFields(memberValue, packet);
            haveFields = true;
        } else if (key == "rows" && !haveRows) {
            if (!haveFields)
                fail("a lista 'fields' deve vir antes de 'rows'.");
            readRows(memberValue, packet, end);
            haveRows = true;
        } else if (key == "fields" || key == "rows") {
            fail("o membro '" + std::string(key) + "' aparece mais de uma vez.");
        }
    }
    if (!haveFields)
        fail("falta a lista 'fields'.");
    if (!haveRows)
        fail("falta a lista 'rows'.");
    return packet;
}

void checkEnd(ondemand::document& document) {
    // The iterator stands past the last token only when every bracket was closed and nothing follows.
    if (document.current_location().error() != OUT_OF_BOUNDS)
        fail("o documento está incompleto ou traz texto depois do fim.");
}

// The parser keeps its buffers (about five bytes per input byte) for the next document. Small
// documents share one parser per thread; a large one gets its own, freed when decoding ends, so
// that a big search does not stay resident after its data set is loaded.
constexpr std::size_t kSharedParserLimit = 1 << 20;

template <typename Decode>
auto withParser(std::string_view json, Decode decode) {
    const padded_string_view padded(json.data(), json.size(), json.size() + SIMDJSON_PADDING);
    if (json.size() <= kSharedParserLimit) {
        thread_local ondemand::parser shared;
        return decode(shared, padded);
    }
    ondemand::parser own;
    return decode(own, padded);
}

Packet readDocument(ondemand::parser& parser, padded_string_view json) {
    ondemand::document document;
    check(parser.iterate(json).get(document), "documento ilegível");
    if (const json_type type = typeOf(document); type != json_type::object)
        fail(std::string(kPacketExpected) + "; veio " + typeName(type) + ".");
    ondemand::value value;
    check(document.get_value().get(value), "documento ilegível");
    Packet packet = readPacket(value, json.data() + json.size());
    checkEnd(document);
    return packet;
}

std::vector<Packet> readArray(ondemand::parser& parser, padded_string_view json, std::size_t expected) {
    ondemand::document document;
    check(parser.iterate(json).get(document), "documento ilegível");
    if (const json_type type = typeOf(document); type != json_type::array)
        fail(std::string("esperada uma lista de pacotes de dados; veio ") + typeName(type) + ".");
    ondemand::array array;
    check(document.get_array().get(array), "esperada uma lista de pacotes de dados");
    std::vector<Packet> packets;
    for (auto element : array) {
        ondemand::value value;
        check(element.get(value), "documento ilegível");
        packets.push_back(readPacket(value, json.data() + json.size()));
    }
    checkEnd(document);
    if (expected > 0 && packets.size() != expected)
        throw DataError("A resposta trouxe " + std::to_string(packets.size()) + " pacotes de dados; esperados " +
                        std::to_string(expected) + ".");
    return packets;
}

}  // namespace

Packet decodePadded(std::string_view json) {
    return withParser(json, readDocument);
}

std::vector<Packet> decodePaddedArray(std::string_view json, std::size_t expected) {
    return withParser(json, [expected](ondemand::parser& parser, padded_string_view padded) {
        return readArray(parser, padded, expected);
    });
}

// ---- decoding as the bytes arrive -------------------------------------------------------------

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

const char* kindOfFirstChar(char c) {
    switch (c) {
        case '{':
            return "um objeto";
        case '[':
            return "uma lista";
        case '"':
            return "um texto";
        case 't':
        case 'f':
            return "true ou false";
        case 'n':
            return "null";
        default:
            return c == '-' || (c >= '0' && c <= '9') ? "um número" : nullptr;
    }
}

[[noreturn]] void unexpected(const std::string& expected, char c) {
    const char* kind = kindOfFirstChar(c);
    if (!kind)
        fail("documento ilegível: o texto não é um JSON válido (estrutura mal formada).");
    fail(expected + "; veio " + kind + ".");
}

// Texts and nesting of the JSON outside the rows, one byte at a time: the field list and the members
// around the rows are small.
struct Tokens {
    bool inString = false, escaped = false;
    int depth = 0;

    // Returns false for a byte inside a text (its quotes included).
    bool outside(char c) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            return false;
        }
        if (c == '"') {
            inString = true;
            return false;
        }
        return true;
    }
};

// Where the rows' text may be cut: right after a row, outside any text. Tracks texts and nesting
// sixty-four bytes at a time where no backslash is in sight (one byte at a time where one is).
class RowScanner {
public:
    // Scans text[from, to). Moves `lastCut` past each row that closes; returns the index of the rows'
    // own closing bracket, or npos when the rows go on.
    std::size_t scan(const char* text, std::size_t from, std::size_t to, std::size_t& lastCut) {
        std::size_t at = from;
#ifdef __SSE2__
        while (at + 64 <= to) {
            const Masks block = masksOf(text + at);
            if (escaped_ || block.slashes) {
                for (const std::size_t stop = at + 64; at < stop; ++at)
                    if (step(text[at], at, lastCut))
                        return at;
                continue;
            }
            std::uint64_t inside = block.quotes;  // bit i: byte i is inside a text (its opening quote counted in)
            inside ^= inside << 1;
            inside ^= inside << 2;
            inside ^= inside << 4;
            inside ^= inside << 8;
            inside ^= inside << 16;
            inside ^= inside << 32;
            if (inString_)
                inside = ~inside;
            std::uint64_t structural = (block.opens | block.closes) & ~inside;
            if (__builtin_popcountll(block.quotes) & 1)
                inString_ = !inString_;
            while (structural) {
                const int bit = __builtin_ctzll(structural);
                structural &= structural - 1;
                if ((block.opens >> bit) & 1u) {
                    ++depth_;
                } else {
                    if (depth_ == 0)
                        return at + std::size_t(bit);
                    if (--depth_ == 0)
                        lastCut = at + std::size_t(bit) + 1;
                }
            }
            at += 64;
        }
#endif
        for (; at < to; ++at)
            if (step(text[at], at, lastCut))
                return at;
        return npos;
    }

    static constexpr std::size_t npos = std::string_view::npos;

private:
#ifdef __SSE2__
    // Bit i of each mask: byte i of the 64 is that character.
    struct Masks {
        std::uint64_t quotes = 0, slashes = 0, opens = 0, closes = 0;
    };
    static Masks masksOf(const char* at) {
        const __m128i quote = _mm_set1_epi8('"'), slash = _mm_set1_epi8('\\'), open1 = _mm_set1_epi8('['),
                      open2 = _mm_set1_epi8('{'), close1 = _mm_set1_epi8(']'), close2 = _mm_set1_epi8('}');
        Masks masks;
        for (int part = 0; part < 4; ++part) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16 * part));
            const auto mask = [](__m128i bytes) { return std::uint64_t(unsigned(_mm_movemask_epi8(bytes))); };
            const int shift = 16 * part;
            masks.quotes |= mask(_mm_cmpeq_epi8(v, quote)) << shift;
            masks.slashes |= mask(_mm_cmpeq_epi8(v, slash)) << shift;
            masks.opens |= mask(_mm_or_si128(_mm_cmpeq_epi8(v, open1), _mm_cmpeq_epi8(v, open2))) << shift;
            masks.closes |= mask(_mm_or_si128(_mm_cmpeq_epi8(v, close1), _mm_cmpeq_epi8(v, close2))) << shift;
        }
        return masks;
    }
#endif

    bool step(char c, std::size_t at, std::size_t& lastCut) {
        if (inString_) {
            if (escaped_)
                escaped_ = false;
            else if (c == '\\')
                escaped_ = true;
            else if (c == '"')
                inString_ = false;
        } else if (c == '"') {
            inString_ = true;
        } else if (c == '[' || c == '{') {
            ++depth_;
        } else if (c == ']' || c == '}') {
            if (depth_ == 0)
                return true;
            if (--depth_ == 0)
                lastCut = at + 1;
        }
        return false;
    }

    bool inString_ = false, escaped_ = false;
    int depth_ = 0;
};

// Rows are decoded in windows of whole rows of about this size: the window and the parser's index
// of it stay in the processor's caches, and nothing of the size of the packet is ever allocated
// besides its columns.
constexpr std::size_t kWindow = std::size_t(1) << 20;

}  // namespace

struct StreamState {
    enum class Stage { Start, ArrayItem, ArrayNext, Head, Rows, Tail, Done };

    bool array;
    std::size_t expected, sizeHint;
    Stage stage = Stage::Start;
    bool afterComma = false;
    std::vector<Packet> packets;
    std::atomic<std::uint64_t> rowsDone{0};

    // The packet being read.
    std::string head;  // from its '{' to the rows' '['
    Tokens tokens;
    bool expectKey = false, afterColon = false;
    std::size_t keyStart = 0;
    std::string lastKey;
    Packet packet;
    std::unique_ptr<RowReader> reader;
    row_t row = 0;
    bool firstWindow = true;
    std::uint64_t rowBytes = 0;
    bool reserved = false;
    RowScanner scanner;
    std::string pending;  // rows' bytes not yet decoded
    std::size_t scanned = 0, lastCut = RowScanner::npos;
    std::string tail;  // after the rows' ']' to the packet's '}'
    std::string scratch;
    ondemand::parser parser;

    StreamState(bool isArray, std::size_t count, std::size_t hint) : array(isArray), expected(count), sizeHint(hint) {}

    std::size_t feed(std::string_view bytes) {
        std::size_t at = 0;
        while (at < bytes.size() && stage != Stage::Done)
            at += stage == Stage::Rows ? rowsFrom(bytes.substr(at)) : structureFrom(bytes.substr(at));
        return at;
    }

    std::size_t structureFrom(std::string_view bytes) {
        for (std::size_t at = 0; at < bytes.size(); ++at) {
            const char c = bytes[at];
            switch (stage) {
                case Stage::Start:
                    if (isBlank(c))
                        break;
                    if (array) {
                        if (c != '[')
                            unexpected("esperada uma lista de pacotes de dados", c);
                        stage = Stage::ArrayItem;
                        break;
                    }
                    if (c != '{')
                        unexpected(kPacketExpected, c);
                    startPacket();
                    break;
                case Stage::ArrayItem:
                    if (isBlank(c))
                        break;
                    if (c == ']' && !afterComma) {
                        stage = Stage::Done;
                        return at + 1;
                    }
                    if (c != '{')
                        unexpected(kPacketExpected, c);
                    startPacket();
                    break;
                case Stage::ArrayNext:
                    if (isBlank(c))
                        break;
                    if (c == ']') {
                        stage = Stage::Done;
                        return at + 1;
                    }
                    if (c != ',')
                        fail("o documento está incompleto ou traz texto depois do fim.");
                    afterComma = true;
                    stage = Stage::ArrayItem;
                    break;
                case Stage::Head:
                    if (headByte(c))
                        return at + 1;
                    break;
                case Stage::Tail:
                    tail.push_back(c);
                    if (!tokens.outside(c))
                        break;
                    if (c == '{' || c == '[')
                        ++tokens.depth;
                    else if ((c == '}' || c == ']') && --tokens.depth == 0) {
                        endPacket();
                        return at + 1;
                    }
                    break;
                case Stage::Rows:
                case Stage::Done:
                    return at;
            }
        }
        return bytes.size();
    }

    void startPacket() {
        stage = Stage::Head;
        head.assign("{");
        tokens = Tokens{};
        tokens.depth = 1;
        expectKey = true;
        afterColon = false;
        lastKey.clear();
        packet = Packet();
    }

    // One byte of a packet before its rows; true when the byte ended that part (the rows begin, or
    // the packet closed without rows that could be read here).
    bool headByte(char c) {
        head.push_back(c);
        if (tokens.inString) {
            tokens.outside(c);
            if (!tokens.inString && keyStart) {
                lastKey.assign(head, keyStart, head.size() - 1 - keyStart);
                keyStart = 0;
            }
            return false;
        }
        if (isBlank(c))
            return false;
        const bool value = afterColon;
        afterColon = false;
        if (c == '"') {
            tokens.outside(c);
            if (tokens.depth == 1 && expectKey) {
                keyStart = head.size();
                expectKey = false;
            }
        } else if (c == '[' || c == '{') {
            if (value && c == '[' && tokens.depth == 1 && lastKey == "rows") {
                startRows();
                return true;
            }
            ++tokens.depth;
        } else if (c == ']' || c == '}') {
            if (--tokens.depth == 0) {
                // No rows list where one was looked for: the whole packet is read the usual way,
                // which names what is wrong (or reads a packet written unusually).
                std::string whole = head;
                whole.resize(head.size() + kJsonPadding, ' ');
                packet = decodePadded(std::string_view(whole.data(), head.size()));
                finishPacket();
                return true;
            }
        } else if (tokens.depth == 1 && c == ',') {
            expectKey = true;
        } else if (tokens.depth == 1 && c == ':') {
            afterColon = true;
        }
        return false;
    }

    void startRows() {
        // The members before the rows, closed with an empty rows list, give the fields (and every
        // refusal of a malformed field list or member order, as the whole packet would).
        std::string fields = head + "]}";
        const std::size_t length = fields.size();
        fields.resize(length + kJsonPadding, ' ');
        packet = decodePadded(std::string_view(fields.data(), length));
        reader = std::make_unique<RowReader>(packet);
        row = 0;
        firstWindow = true;
        rowBytes = 0;
        reserved = false;
        scanner = RowScanner{};
        pending.clear();
        scanned = 0;
        lastCut = RowScanner::npos;
        stage = Stage::Rows;
    }

    // Scans the rows' bytes, decoding every window of whole rows; consumes all of `bytes` unless the
    // rows end in them.
    std::size_t rowsFrom(std::string_view bytes) {
        std::size_t windowStart = 0;
        if (pending.empty()) {
            const std::size_t end = scanRows(bytes, windowStart);
            if (end != RowScanner::npos)
                return end + 1;
            pending.assign(bytes.substr(windowStart));
        } else {
            const std::size_t before = pending.size();
            pending.append(bytes);
            const std::size_t end = scanRows(pending, windowStart);
            if (end != RowScanner::npos) {
                pending.clear();
                return end + 1 - before;
            }
            pending.erase(0, windowStart);
        }
        scanned -= windowStart;
        lastCut = lastCut == RowScanner::npos || lastCut <= windowStart ? RowScanner::npos : lastCut - windowStart;
        return bytes.size();
    }

    std::size_t scanRows(std::string_view text, std::size_t& windowStart) {
        while (scanned < text.size()) {
            const std::size_t stop = std::min(text.size(), scanned + kWindow / 4);
            const std::size_t end = scanner.scan(text.data(), scanned, stop, lastCut);
            if (end != RowScanner::npos) {
                decodeWindow(text.substr(windowStart, end - windowStart), true);
                scanned = 0;
                lastCut = RowScanner::npos;
                finishRows();
                return end;
            }
            scanned = stop;
            if (lastCut != RowScanner::npos && lastCut > windowStart && lastCut - windowStart >= kWindow) {
                decodeWindow(text.substr(windowStart, lastCut - windowStart), false);
                windowStart = lastCut;
            }
        }
        return RowScanner::npos;
    }

    void decodeWindow(std::string_view rows, bool last) {
        const std::size_t length = rows.size();
        if (!firstWindow) {
            std::size_t at = 0;
            while (at < rows.size() && isBlank(rows[at]))
                ++at;
            rows.remove_prefix(at);
            if (rows.empty() && last)
                return;
            if (rows.empty() || rows.front() != ',')
                fail("'rows' deve ser uma lista: o texto não é um JSON válido (estrutura mal formada).");
            rows.remove_prefix(1);
            std::size_t blanks = 0;
            while (blanks < rows.size() && isBlank(rows[blanks]))
                ++blanks;
            if (blanks == rows.size())
                fail("'rows' deve ser uma lista: o texto não é um JSON válido (estrutura mal formada).");
        }
        firstWindow = false;
        scratch.resize(rows.size() + 2 + kJsonPadding);
        scratch[0] = '[';
        if (!rows.empty())
            std::memcpy(scratch.data() + 1, rows.data(), rows.size());
        scratch[rows.size() + 1] = ']';
        std::memset(scratch.data() + rows.size() + 2, ' ', kJsonPadding);
        const padded_string_view window(scratch.data(), rows.size() + 2, scratch.size());

        ondemand::document document;
        check(parser.iterate(window).get(document), "documento ilegível");
        ondemand::array list;
        check(document.get_array().get(list), "'rows' deve ser uma lista");
        const row_t before = row;
        for (auto element : list) {
            if (row == std::numeric_limits<row_t>::max())
                fail("linhas demais.");
            ondemand::value rowValue;
            check(element.get(rowValue), "valor ilegível");
            readRow(*reader, rowValue, row);
            ++row;
        }
        checkEnd(document);
        rowsDone.fetch_add(row - before, std::memory_order_relaxed);
        rowBytes += length;
        if (!reserved && sizeHint > 0 && row > 0) {
            // A packet whose size is known: its columns are sized once from the first window.
            reserved = true;
            reader->reserve(static_cast<row_t>(std::min(double(std::numeric_limits<row_t>::max()),
                                                        double(row) * double(sizeHint) / double(rowBytes) * 1.0625)));
        }
    }

    void finishRows() {
        packet.setRowCount(row);
        reader.reset();
        tail.clear();
        tokens = Tokens{};
        tokens.depth = 1;
        stage = Stage::Tail;
    }

    void endPacket() {
        // The members after the rows: well-formed, and neither the fields nor the rows again.
        std::string rest = "{\"rows\":0" + tail;
        const std::size_t length = rest.size();
        rest.resize(length + kJsonPadding, ' ');
        dom::parser checker;
        dom::object members;
        if (const error_code error = checker.parse(rest.data(), length, false).get_object().get(members))
            refuse(error, "pacote ilegível");
        bool first = true;
        for (auto member : members) {
            if (!first && (member.key == "fields" || member.key == "rows"))
                fail("o membro '" + std::string(member.key) + "' aparece mais de uma vez.");
            first = false;
        }
        finishPacket();
    }

    void finishPacket() {
        for (int index = 0; index < static_cast<int>(packet.fields().size()); ++index)
            packet.columnForAppend(index).shrinkToFit();
        packets.push_back(std::move(packet));
        packet = Packet();
        head.clear();
        head.shrink_to_fit();
        if (array) {
            afterComma = false;
            stage = Stage::ArrayNext;
        } else {
            stage = Stage::Done;
        }
    }

    std::vector<Packet> finish() {
        if (stage != Stage::Done)
            fail("o documento está incompleto ou traz texto depois do fim.");
        if (expected > 0 && packets.size() != expected)
            throw DataError("A resposta trouxe " + std::to_string(packets.size()) + " pacotes de dados; esperados " +
                            std::to_string(expected) + ".");
        return std::move(packets);
    }
};

}  // namespace erp::data::detail

namespace erp::data {

PacketStream::PacketStream(bool array, std::size_t expected, std::size_t sizeHint)
    : state_(std::make_unique<detail::StreamState>(array, expected, sizeHint)) {}

PacketStream::~PacketStream() = default;

std::size_t PacketStream::feed(std::string_view bytes) {
    return state_->feed(bytes);
}

bool PacketStream::complete() const {
    return state_->stage == detail::StreamState::Stage::Done;
}

std::uint64_t PacketStream::rows() const {
    return state_->rowsDone.load(std::memory_order_relaxed);
}

std::vector<Packet> PacketStream::finish() {
    return state_->finish();
}

}  // namespace erp::data
