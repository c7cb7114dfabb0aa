// The packet decoder over a whole document (the text and the parser's index of it in memory at once).

#include "host/data/decoder.h"

#include "host/data/dates.h"

#include <algorithm>
#include <limits>
#include <new>

namespace erp::data::detail {

using namespace simdjson;
using ondemand::json_type;

void fail(const std::string& what) {
    throw DataError("Pacote de dados inválido: " + what);
}

namespace {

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

}  // namespace

void refuse(error_code error, const char* where) {
    if (error == INCORRECT_TYPE || error == NO_SUCH_FIELD)
        fail(std::string(where) + ".");
    fail(std::string(where) + ": o texto não é um JSON válido (" + describe(error) + ").");
}

void checkEnd(ondemand::document& document) {
    // The iterator stands past the last token only when every bracket was closed and nothing follows.
    if (document.current_location().error() != OUT_OF_BOUNDS)
        fail("o documento está incompleto ou traz texto depois do fim.");
}

std::string rowText(row_t row) {
    return std::to_string(std::size_t(row) + 1);
}

RowReader::RowReader(Packet& packet) : packet_(packet) {
    for (int index = 0; index < static_cast<int>(packet.fields().size()); ++index) {
        Column& column = packet.columnForAppend(index);
        slots_.push_back({&column, column.kind()});
    }
}

void RowReader::reserve(row_t rows) {
    try {
        for (const Slot& slot : slots_)
            slot.column->reserveLike(rows);
    } catch (const std::bad_alloc&) {
        // Only an estimate: the columns still grow as the rows come.
    }
}

void RowReader::appendDate(std::string_view text, const Slot& slot, row_t row) {
    if (text.empty())
        return slot.column->appendNull();
    const auto date = parseIsoDate(text);
    if (!date)
        bad(row, slot, "data no formato AAAA-MM-DD ou AAAA-MM-DDTHH:MM:SS");
    slot.column->appendNumber(*date);
}

void RowReader::nullOr(ondemand::value& value, const Slot& slot, row_t row, const char* expected) {
    bool null = false;
    if (value.is_null().get(null) != SUCCESS || !null)
        bad(row, slot, expected);
    slot.column->appendNull();
}

void RowReader::bad(row_t row, const Slot& slot, const char* expected) {
    fail("linha " + rowText(row) + ", campo '" + packet_.fields()[static_cast<std::size_t>(&slot - slots_.data())].name +
         "': esperado " + expected + ".");
}

namespace {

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
        readRow<Escapes::Possible>(reader, rowValue, row);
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

}  // namespace erp::data::detail
