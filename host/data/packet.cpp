/*
 * Holds a table snapshot as typed columns beside a parallel field list, decodes it from JSON and
 * encodes it back. Unpadded text goes through PacketStream first; if that refuses it, the text is
 * decoded again whole from a padded copy, and that second result or error is what the caller gets.
 * Padded text goes straight to the whole-document decoder. A packet built by hand needs its fields
 * added first, then the column values, then the row count, which the encoder uses as its loop
 * bound.
 */
#include "host/data/packet.h"

#include "host/data/column.h"
#include "host/data/dates.h"
#include "host/data/decoder.h"

#include <simdjson.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace erp::data {

// The header states the padding as a plain number to stay free of simdjson; the build stops here
// if the library ever needs more readable bytes past the text.
static_assert(kJsonPadding >= simdjson::SIMDJSON_PADDING);

// ---- Packet ------------------------------------------------------------------------------------

struct Packet::Impl {
    // fields[i] describes columns[i]; addField grows both together, and rows stays 0 until
    // setRowCount has checked the columns.
    std::vector<PacketField> fields;
    std::vector<Column> columns;
    row_t rows = 0;
};

Packet::Packet() : impl_(std::make_unique<Impl>()) {}
// A moved-from packet has a null impl_, so it must be assigned a new Packet before any accessor is
// called.
Packet::Packet(Packet&&) noexcept = default;
Packet& Packet::operator=(Packet&&) noexcept = default;
Packet::~Packet() = default;

const std::vector<PacketField>& Packet::fields() const {
    return impl_->fields;
}
row_t Packet::rowCount() const {
    return impl_->rows;
}

int Packet::fieldIndex(std::string_view name) const {
    for (std::size_t i = 0; i < impl_->fields.size(); ++i)
        if (impl_->fields[i].name == name)
            return static_cast<int>(i);
    return -1;
}

const Column& Packet::column(int index) const {
    // at() also catches the -1 of fieldIndex, which becomes a huge index; the error is then
    // std::out_of_range, not DataError.
    return impl_->columns.at(static_cast<std::size_t>(index));
}
Column& Packet::column(int index) {
    return impl_->columns.at(static_cast<std::size_t>(index));
}

int Packet::addField(PacketField field) {
    // Checked before either vector changes, so a refused duplicate leaves the packet as it was.
    if (fieldIndex(field.name) >= 0)
        throw DataError("O pacote de dados traz o campo '" + field.name + "' mais de uma vez.");
    if (field.kind != FieldKind::Text)
        field.size = 0;
    // Growing the vector may move the columns: a Column reference taken before this call must be
    // fetched again.
    impl_->columns.emplace_back(field.kind);
    impl_->fields.push_back(std::move(field));
    return static_cast<int>(impl_->fields.size()) - 1;
}

Column& Packet::columnForAppend(int index) {
    return column(index);
}

void Packet::setRowCount(row_t rows) {
    // The count is stored only once every column agrees: with columns of 3 and 2 values,
    // setRowCount(3) throws naming the second field and the old count stays. A packet without
    // fields accepts any count.
    for (std::size_t i = 0; i < impl_->columns.size(); ++i)
        if (impl_->columns[i].size() != rows)
            throw DataError("O campo '" + impl_->fields[i].name + "' do pacote de dados não tem " +
                            std::to_string(rows) + " valores.");
    impl_->rows = rows;
}

// ---- decoding ----------------------------------------------------------------------------------

Packet decodePaddedPacket(std::string_view json) {
    return detail::decodePadded(json);
}

std::vector<Packet> decodePaddedPacketArray(std::string_view json, std::size_t expected) {
    return detail::decodePaddedArray(json, expected);
}

namespace {

// The padded copy of a text lives in a column buffer: a search answer of hundreds of megabytes then
// lands in huge pages, which spares the kernel one page fault per 4 KiB of text.
class PaddedCopy {
public:
    explicit PaddedCopy(std::string_view json)
        : data_(static_cast<char*>(detail::allocateBytes(json.size() + kJsonPadding))), size_(json.size()) {
        // An empty view may carry a null pointer, which memcpy must not be given even for zero
        // bytes.
        if (size_)
            std::memcpy(data_, json.data(), size_);
        std::memset(data_ + size_, 0, kJsonPadding);
    }
    ~PaddedCopy() { detail::releaseBytes(data_, size_ + kJsonPadding); }
    PaddedCopy(const PaddedCopy&) = delete;
    PaddedCopy& operator=(const PaddedCopy&) = delete;

    std::string_view view() const { return {data_, size_}; }

private:
    char* data_;
    std::size_t size_;
};

}  // namespace

namespace {

// The text in windows; a text refused that way is read again whole, so that the refusal names what
// is wrong exactly as the whole-document reading does.
std::vector<Packet> decodeStreamed(std::string_view json, bool array, std::size_t expected) {
    try {
        // The text length serves as size hint only for a single packet; in an array it would span
        // several packets.
        PacketStream stream(array, expected, array ? 0 : json.size());
        const std::size_t used = stream.feed(json);
        // feed stops at the end of the value, so only blanks may follow. A text cut short is
        // consumed whole and refused by finish() instead.
        for (std::size_t at = used; at < json.size(); ++at)
            if (json[at] != ' ' && json[at] != '\n' && json[at] != '\r' && json[at] != '\t')
                throw DataError("Pacote de dados inválido: o documento está incompleto ou traz texto depois do fim.");
        return stream.finish();
    } catch (const DataError&) {
        // The copy is made only after a refusal, so text that streams well is never duplicated.
        // This reading may also succeed, and its packets are then returned.
        const PaddedCopy copy(json);
        if (!array) {
            // Packet is move-only, so the vector is filled by push_back; an initializer list would
            // need a copy.
            std::vector<Packet> one;
            one.push_back(detail::decodePadded(copy.view()));
            return one;
        }
        return detail::decodePaddedArray(copy.view(), expected);
    }
}

}  // namespace

Packet decodePacket(std::string_view json) {
    // A single-packet reading that returns at all holds exactly one packet, so front() is valid.
    return std::move(decodeStreamed(json, false, 0).front());
}

std::vector<Packet> decodePacketArray(std::string_view json, std::size_t expected) {
    return decodeStreamed(json, true, expected);
}

// ---- encoding ----------------------------------------------------------------------------------

namespace {

void appendQuoted(std::string& out, std::string_view text) {
    static const char hex[] = "0123456789abcdef";
    out.push_back('"');
    for (const char ch : text) {
        // Where char is signed, UTF-8 bytes from 0x80 up would compare below 0x20 and be escaped
        // as controls.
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
void appendNumber(std::string& out, Number value) {
    // Room enough: the shortest round-trip form of a double takes at most 24 characters, a 64-bit
    // integer 20.
    char buffer[32];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    out.append(buffer, end);
}

void appendValue(std::string& out, const Packet& packet, int index, row_t row) {
    const Column& column = packet.column(index);
    if (column.isNull(row)) {
        out += "null";
        return;
    }
    switch (column.kind()) {
        case FieldKind::Text:
            appendQuoted(out, column.text(row));
            return;
        case FieldKind::Float: {
            const double value = column.number(row);
            // to_chars would write nan or inf here, which no JSON parser accepts as a number.
            if (!std::isfinite(value))
                throw DataError("O campo '" + packet.fields()[index].name +
                                "' tem um número que o JSON não representa.");
            appendNumber(out, value);
            return;
        }
        case FieldKind::Integer:
            appendNumber(out, column.integer(row));
            return;
        case FieldKind::DateTime:
            if (!detail::inDateRange(column.number(row)))
                throw DataError("O campo '" + packet.fields()[index].name + "' tem uma data fora do calendário.");
            appendQuoted(out, detail::formatIso(column.number(row)));
            return;
        case FieldKind::Boolean:
            out += column.integer(row) ? "true" : "false";
            return;
    }
}

}  // namespace

// Writes fields ahead of rows, the order PacketStream relies on to know the columns when rows
// begin. One text column holding "x" and a null gives rows as [["x"],[null]]; no rows gives [].
std::string encodePacket(const Packet& packet) {
    std::string out = "{\"fields\":[";
    const auto& fields = packet.fields();
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i)
            out.push_back(',');
        out += "{\"name\":";
        appendQuoted(out, fields[i].name);
        out += ",\"type\":\"";
        out += wire::typeName(fields[i].kind);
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
            if (i)
                out.push_back(',');
            appendValue(out, packet, i, row);
        }
        out.push_back(']');
    }
    out += "]}";
    return out;
}

}  // namespace erp::data
