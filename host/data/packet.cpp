#include "host/data/packet.h"

#include "host/data/column.h"
#include "host/data/dates.h"

#include <simdjson.h>

#include <charconv>
#include <cmath>
#include <limits>

namespace erp::data {

static_assert(kJsonPadding >= simdjson::SIMDJSON_PADDING);

// ---- Packet ------------------------------------------------------------------------------------

struct Packet::Impl {
    std::vector<PacketField> fields;
    std::vector<Column> columns;
    row_t rows = 0;
};

Packet::Packet() : impl_(std::make_unique<Impl>()) {}
Packet::Packet(Packet&&) noexcept = default;
Packet& Packet::operator=(Packet&&) noexcept = default;
Packet::~Packet() = default;

const std::vector<PacketField>& Packet::fields() const { return impl_->fields; }
row_t Packet::rowCount() const { return impl_->rows; }

int Packet::fieldIndex(std::string_view name) const
{
    for (std::size_t i = 0; i < impl_->fields.size(); ++i)
        if (impl_->fields[i].name == name) return static_cast<int>(i);
    return -1;
}

const Column& Packet::column(int index) const { return impl_->columns.at(static_cast<std::size_t>(index)); }
Column& Packet::column(int index) { return impl_->columns.at(static_cast<std::size_t>(index)); }

int Packet::addField(PacketField field)
{
    if (fieldIndex(field.name) >= 0)
        throw DataError("O pacote de dados traz o campo '" + field.name + "' mais de uma vez.");
    if (field.kind != FieldKind::Text) field.size = 0;
    impl_->columns.emplace_back(field.kind);
    impl_->fields.push_back(std::move(field));
    return static_cast<int>(impl_->fields.size()) - 1;
}

Column& Packet::columnForAppend(int index) { return column(index); }

void Packet::setRowCount(row_t rows)
{
    for (std::size_t i = 0; i < impl_->columns.size(); ++i)
        if (impl_->columns[i].size() != rows)
            throw DataError("O campo '" + impl_->fields[i].name + "' do pacote de dados não tem "
                            + std::to_string(rows) + " valores.");
    impl_->rows = rows;
}

// ---- decoding ----------------------------------------------------------------------------------

namespace {

using namespace simdjson;

[[noreturn]] void fail(const std::string& what) { throw DataError("Pacote de dados inválido: " + what); }

void check(error_code error, const char* where)
{
    if (error == SUCCESS) return;
    if (error == INCORRECT_TYPE || error == NO_SUCH_FIELD) fail(std::string(where) + ".");
    fail(std::string(where) + ": o texto não é um JSON válido (" + error_message(error) + ").");
}

FieldKind kindOfWire(std::string_view type, const std::string& field)
{
    if (type == "string") return FieldKind::Text;
    if (type == "float") return FieldKind::Float;
    if (type == "integer") return FieldKind::Integer;
    if (type == "datetime") return FieldKind::DateTime;
    if (type == "boolean") return FieldKind::Boolean;
    fail("o campo '" + field + "' tem o tipo desconhecido '" + std::string(type) + "'.");
}

const char* wireOfKind(FieldKind kind)
{
    switch (kind) {
    case FieldKind::Text: return "string";
    case FieldKind::Float: return "float";
    case FieldKind::Integer: return "integer";
    case FieldKind::DateTime: return "datetime";
    case FieldKind::Boolean: return "boolean";
    }
    return "string";
}

void readFields(ondemand::object& object, Packet& packet)
{
    ondemand::array fields;
    check(object["fields"].get_array().get(fields), "falta a lista 'fields'");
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
                check(sizeValue.get_int64().get(size), ("o tamanho do campo '" + fieldName + "' não é inteiro").c_str());
                if (size < 1 || size > 1000000) fail("o campo '" + fieldName + "' tem tamanho " + std::to_string(size) + ".");
            }
            declared.size = static_cast<int>(size);
        }
        if (packet.fieldIndex(fieldName) >= 0) fail("o campo '" + fieldName + "' aparece mais de uma vez.");
        packet.addField(std::move(declared));
    }
}

[[noreturn]] void badValue(const Packet& packet, row_t row, int index, const char* expected)
{
    fail("linha " + std::to_string(std::size_t(row) + 1) + ", campo '" + packet.fields()[index].name + "': esperado "
         + expected + ".");
}

void readValue(ondemand::value value, Packet& packet, row_t row, int index)
{
    Column& column = packet.columnForAppend(index);
    ondemand::json_type type;
    check(value.type().get(type), "valor ilegível");
    if (type == ondemand::json_type::null) {
        column.appendNull();
        return;
    }
    switch (column.kind()) {
    case FieldKind::Text: {
        std::string_view text;
        if (value.get_string().get(text) != SUCCESS) badValue(packet, row, index, "texto");
        column.appendText(text);
        return;
    }
    case FieldKind::Float: {
        double number;
        if (value.get_double().get(number) != SUCCESS) badValue(packet, row, index, "número");
        column.appendNumber(number);
        return;
    }
    case FieldKind::Integer: {
        int64_t number;
        if (value.get_int64().get(number) != SUCCESS) badValue(packet, row, index, "número inteiro");
        column.appendInteger(number);
        return;
    }
    case FieldKind::DateTime: {
        std::string_view text;
        if (value.get_string().get(text) != SUCCESS) badValue(packet, row, index, "data em texto");
        if (text.empty()) {
            column.appendNull();
            return;
        }
        const auto date = detail::parseIsoDate(text);
        if (!date) badValue(packet, row, index, "data no formato AAAA-MM-DD ou AAAA-MM-DDTHH:MM:SS");
        column.appendNumber(*date);
        return;
    }
    case FieldKind::Boolean: {
        bool flag;
        if (value.get_bool().get(flag) != SUCCESS) badValue(packet, row, index, "true ou false");
        column.appendInteger(flag ? 1 : 0);
        return;
    }
    }
}

void readRows(ondemand::object& object, Packet& packet)
{
    ondemand::array rows;
    check(object["rows"].get_array().get(rows), "falta a lista 'rows'");
    const int fieldCount = static_cast<int>(packet.fields().size());
    row_t row = 0;
    for (auto element : rows) {
        if (row == std::numeric_limits<row_t>::max()) fail("linhas demais.");
        ondemand::array values;
        check(element.get_array().get(values), ("a linha " + std::to_string(std::size_t(row) + 1) + " não é uma lista").c_str());
        int index = 0;
        for (auto value : values) {
            ondemand::value item;
            check(value.get(item), "valor ilegível");
            if (index == fieldCount)
                fail("a linha " + std::to_string(std::size_t(row) + 1) + " tem mais valores que campos.");
            readValue(item, packet, row, index++);
        }
        if (index != fieldCount)
            fail("a linha " + std::to_string(std::size_t(row) + 1) + " tem " + std::to_string(index) + " valores; esperados "
                 + std::to_string(fieldCount) + ".");
        ++row;
    }
    packet.setRowCount(row);
}

Packet readPacket(ondemand::value value)
{
    ondemand::object object;
    check(value.get_object().get(object), "o pacote deve ser um objeto com 'fields' e 'rows'");
    Packet packet;
    readFields(object, packet);
    readRows(object, packet);
    return packet;
}

// The parser keeps its buffers (about five bytes per input byte) for the next document. Small
// documents share one parser per thread; a large one gets its own, freed when decoding ends, so
// that a big search does not stay resident after its data set is loaded.
constexpr std::size_t kSharedParserLimit = 1 << 20;

template <typename Decode>
auto withParser(padded_string_view json, Decode decode)
{
    if (json.size() <= kSharedParserLimit) {
        thread_local ondemand::parser shared;
        return decode(shared);
    }
    ondemand::parser own;
    return decode(own);
}

template <typename Decode>
auto withPadding(std::string_view json, Decode decode)
{
    const padded_string padded(json.data(), json.size());
    return decode(padded_string_view(padded));
}

Packet readDocument(ondemand::parser& parser, padded_string_view json)
{
    ondemand::document document;
    check(parser.iterate(json).get(document), "documento ilegível");
    ondemand::value value;
    check(document.get_value().get(value), "documento ilegível");
    return readPacket(value);
}

std::vector<Packet> readArray(ondemand::parser& parser, padded_string_view json, std::size_t expected)
{
    ondemand::document document;
    check(parser.iterate(json).get(document), "documento ilegível");
    ondemand::array array;
    check(document.get_array().get(array), "esperada uma lista de pacotes");
    std::vector<Packet> packets;
    for (auto element : array) {
        ondemand::value value;
        check(element.get(value), "documento ilegível");
        packets.push_back(readPacket(value));
    }
    if (expected > 0 && packets.size() != expected)
        throw DataError("A resposta trouxe " + std::to_string(packets.size()) + " pacotes de dados; esperados "
                        + std::to_string(expected) + ".");
    return packets;
}

Packet decodeDocument(padded_string_view json)
{
    return withParser(json, [&](ondemand::parser& parser) { return readDocument(parser, json); });
}

std::vector<Packet> decodeArrayDocument(padded_string_view json, std::size_t expected)
{
    return withParser(json, [&](ondemand::parser& parser) { return readArray(parser, json, expected); });
}

}  // namespace

Packet decodePaddedPacket(std::string_view json)
{
    return decodeDocument(padded_string_view(json.data(), json.size(), json.size() + SIMDJSON_PADDING));
}

std::vector<Packet> decodePaddedPacketArray(std::string_view json, std::size_t expected)
{
    return decodeArrayDocument(padded_string_view(json.data(), json.size(), json.size() + SIMDJSON_PADDING), expected);
}

Packet decodePacket(std::string_view json)
{
    return withPadding(json, [](padded_string_view padded) { return decodeDocument(padded); });
}

std::vector<Packet> decodePacketArray(std::string_view json, std::size_t expected)
{
    return withPadding(json, [expected](padded_string_view padded) { return decodeArrayDocument(padded, expected); });
}

// ---- encoding ----------------------------------------------------------------------------------

namespace {

void appendQuoted(std::string& out, std::string_view text)
{
    static const char hex[] = "0123456789abcdef";
    out.push_back('"');
    for (const char ch : text) {
        const auto byte = static_cast<unsigned char>(ch);
        if (ch == '"' || ch == '\\') {
            out.push_back('\\');
            out.push_back(ch);
        } else if (byte < 0x20) {
            out += "\\u00";
            out.push_back(hex[byte >> 4]);
            out.push_back(hex[byte & 15]);
        } else {
            out.push_back(ch);
        }
    }
    out.push_back('"');
}

template <typename Number>
void appendNumber(std::string& out, Number value)
{
    char buffer[32];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    out.append(buffer, end);
}

void appendValue(std::string& out, const Packet& packet, int index, row_t row)
{
    const Column& column = packet.column(index);
    if (column.isNull(row)) {
        out += "null";
        return;
    }
    switch (column.kind()) {
    case FieldKind::Text: appendQuoted(out, column.text(row)); return;
    case FieldKind::Float: {
        const double value = column.number(row);
        if (!std::isfinite(value))
            throw DataError("O campo '" + packet.fields()[index].name + "' tem um número que o JSON não representa.");
        appendNumber(out, value);
        return;
    }
    case FieldKind::Integer: appendNumber(out, column.integer(row)); return;
    case FieldKind::DateTime:
        if (!detail::inDateRange(column.number(row)))
            throw DataError("O campo '" + packet.fields()[index].name + "' tem uma data fora do calendário.");
        appendQuoted(out, detail::formatIso(column.number(row)));
        return;
    case FieldKind::Boolean: out += column.integer(row) ? "true" : "false"; return;
    }
}

}  // namespace

std::string encodePacket(const Packet& packet)
{
    std::string out = "{\"fields\":[";
    const auto& fields = packet.fields();
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i) out.push_back(',');
        out += "{\"name\":";
        appendQuoted(out, fields[i].name);
        out += ",\"type\":\"";
        out += wireOfKind(fields[i].kind);
        out.push_back('"');
        if (fields[i].kind == FieldKind::Text) {
            out += ",\"size\":";
            appendNumber(out, fields[i].size);
        }
        out.push_back('}');
    }
    out += "],\"rows\":[";
    for (row_t row = 0; row < packet.rowCount(); ++row) {
        out += row ? ",[" : "[";
        for (int i = 0; i < static_cast<int>(fields.size()); ++i) {
            if (i) out.push_back(',');
            appendValue(out, packet, i, row);
        }
        out.push_back(']');
    }
    out += "]}";
    return out;
}

}  // namespace erp::data
