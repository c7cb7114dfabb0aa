/*
 * Decodes the reply in columns while its bytes still arrive. ColumnsStream::feed hands them to
 * State, which checks the opening marker and version, then cuts the rest into frames: text is
 * appended, a packet frame lays out a new Packet, and each block after it adds rows to the last
 * packet through a Reader that throws on passing the payload's end. Progress lives in State, so
 * the pieces must be fed in order. The end frame marks the answer complete, and only then does
 * finish() hand the packets over.
 */
#include "host/data/columnsdecoder.h"

#include "host/data/column.h"
#include "host/data/dates.h"
#include "protocol/columns.h"

#include <simdjson.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace erp::data {

namespace {

namespace wire = rnf::protocol::columns;
using wire::Form;

// Values are copied out of the payload with memcpy and no byte swapping, so a big-endian build
// must not compile.
static_assert(std::endian::native == std::endian::little, "the frames hold numbers as the machine does");

// Powers of ten up to 10^15 are exact as doubles. The assertion below ties the table to kMaxScale,
// so a scale that passes the check in readColumn has its entry here.
constexpr double kPowers[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
static_assert(std::size(kPowers) == wire::kMaxScale + 1);

// The days and seconds of 0001-01-01 and of the end of 9999-12-31, counted from 1970-01-01.
constexpr std::int64_t kFirstDay = -719162, kLastDay = 2932896;
constexpr std::int64_t kFirstSecond = kFirstDay * 86400, kLastSecond = kLastDay * 86400 + 86399;

[[noreturn]] void fail(const std::string& packet, const std::string& what) {
    if (packet.empty())
        throw DataError("Resposta em colunas inválida: " + what + ".");
    throw DataError("Pacote de dados inválido (" + packet + "): " + what + ".");
}

// Reads a frame's payload from the front, refusing to pass its end.
class Reader {
public:
    Reader(std::string_view bytes, const std::string& packet) : bytes_(bytes), packet_(packet) {}

    void setField(const std::string* field) { field_ = field; }
    std::string where() const { return field_ ? " no campo '" + *field_ + "'" : std::string(); }
    [[noreturn]] void fail(const std::string& what) const { erp::data::fail(packet_, what + where()); }

    // The reader's other methods get their bytes through here, so this one test keeps them all
    // within the frame. The view returned points into the payload and lasts only as long as its
    // bytes do.
    std::string_view take(std::size_t count) {
        if (count > bytes_.size())
            fail("bloco truncado");
        const std::string_view part = bytes_.substr(0, count);
        bytes_.remove_prefix(count);
        return part;
    }
    template <typename T>
    T get() {
        T value;
        std::memcpy(&value, take(sizeof(T)).data(), sizeof(T));
        return value;
    }
    std::string name() {
        const std::string_view text = take(get<std::uint16_t>());
        if (!simdjson::validate_utf8(text.data(), text.size()))
            fail("nome que não é UTF-8 válido");
        return std::string(text);
    }
    // Whole numbers of the width byte read first; `count` of them.
    const char* integers(std::size_t count, int& width) {
        // One width serves the whole run: 100 values of width 2 take the width byte and 200 bytes.
        // The check matters to integerAt too, which reads any width but 1, 2 and 4 as 8.
        width = get<std::uint8_t>();
        if (width != 1 && width != 2 && width != 4 && width != 8)
            fail("largura de " + std::to_string(width) + " bytes, que não existe,");
        return take(count * std::size_t(width)).data();
    }
    bool atEnd() const { return bytes_.empty(); }

private:
    std::string_view bytes_;
    const std::string& packet_;
    const std::string* field_ = nullptr;
};

// Reads value `index` of a run and widens it with its sign: the byte 0xC8 is -56 here, but 200 in
// codeAt, whose codes are unsigned.
inline std::int64_t integerAt(const char* at, std::size_t index, int width) {
    switch (width) {
        case 1:
            return static_cast<std::int8_t>(at[index]);
        case 2: {
            std::int16_t value;
            std::memcpy(&value, at + 2 * index, 2);
            return value;
        }
        case 4: {
            std::int32_t value;
            std::memcpy(&value, at + 4 * index, 4);
            return value;
        }
        default: {
            std::int64_t value;
            std::memcpy(&value, at + 8 * index, 8);
            return value;
        }
    }
}

inline std::uint32_t codeAt(const char* at, std::size_t index, int width) {
    switch (width) {
        case 1:
            return static_cast<unsigned char>(at[index]);
        case 2: {
            std::uint16_t value;
            std::memcpy(&value, at + 2 * index, 2);
            return value;
        }
        default: {
            std::uint32_t value;
            std::memcpy(&value, at + 4 * index, 4);
            return value;
        }
    }
}

// `count` + 1 offsets from 0, none before the one before it; the bytes they span follow them, valid UTF-8.
struct Texts {
    const char* offsets;
    const char* bytes;
    std::uint32_t offset(std::size_t index) const {
        std::uint32_t value;
        std::memcpy(&value, offsets + 4 * index, 4);
        return value;
    }
    // The length is the gap to the next offset, which is why there is one offset more than texts:
    // offsets 0, 2, 2, 3 cut "abc" into "ab", "" and "c".
    std::string_view text(std::size_t index) const {
        const std::uint32_t begin = offset(index);
        return {bytes + begin, offset(index + 1) - begin};
    }
};

// Proves what text() takes for granted, so that later reads need no tests. With the first offset 0
// and none falling, every offset is at most the last one, and take(total) then shows that so many
// bytes are really there.
Texts readTexts(Reader& reader, std::size_t count) {
    Texts texts{reader.take((count + 1) * 4).data(), nullptr};
    if (texts.offset(0) != 0)
        reader.fail("textos que não começam no primeiro byte");
    for (std::size_t index = 0; index < count; ++index)
        if (texts.offset(index + 1) < texts.offset(index))
            reader.fail("texto de tamanho negativo");
    const std::uint32_t total = texts.offset(count);
    texts.bytes = reader.take(total).data();
    if (!simdjson::validate_utf8(texts.bytes, total))
        reader.fail("texto que não é UTF-8 válido");
    return texts;
}

// Pairs each form with the kinds whose column can take its values. A form byte that matches no
// case falls out of the switch to false, so readColumn refuses it before choosing how to read.
bool formFits(Form form, FieldKind kind) {
    switch (form) {
        case Form::Integers:
            return kind == FieldKind::Integer || kind == FieldKind::Boolean;
        case Form::Scaled:
        case Form::Doubles:
            return kind == FieldKind::Float;
        case Form::Days:
        case Form::Seconds:
            return kind == FieldKind::DateTime;
        case Form::Dictionary:
        case Form::Texts:
            return kind == FieldKind::Text;
    }
    return false;
}

// One column's block into its column.
void readColumn(Reader& reader, Column& column, std::size_t rows) {
    // The block opens with its form and null mark, then the bitmap if there is one, then the
    // values. Each case below appends exactly `rows` values, nulls included, or throws; otherwise
    // the columns of a packet would drift apart.
    const auto form = static_cast<Form>(reader.get<std::uint8_t>());
    if (!formFits(form, column.kind()))
        reader.fail("forma " + std::to_string(int(form)) + " que não serve a um campo de " + kindName(column.kind()));
    const auto hasNulls = reader.get<std::uint8_t>();
    if (hasNulls > 1)
        reader.fail("marca de nulos inválida");
    // One bit per row, lowest bit first, rounded up to whole bytes: 10 rows take 2 bytes, and row
    // 9 is bit 1 of byte 1. A null row still has its slot among the values, which is why they are
    // indexed by `row` and not by a running count.
    const unsigned char* nulls =
        hasNulls ? reinterpret_cast<const unsigned char*>(reader.take((rows + 7) / 8).data()) : nullptr;
    const auto isNull = [nulls](std::size_t row) { return nulls && ((nulls[row >> 3] >> (row & 7)) & 1u); };
    int width = 0;
    switch (form) {
        case Form::Integers: {
            const char* values = reader.integers(rows, width);
            const bool flags = column.kind() == FieldKind::Boolean;
            for (std::size_t row = 0; row < rows; ++row) {
                if (isNull(row))
                    column.appendNull();
                else
                    column.appendInteger(flags ? integerAt(values, row, width) != 0 : integerAt(values, row, width));
            }
            return;
        }
        case Form::Scaled: {
            const int scale = reader.get<std::uint8_t>();
            if (scale > wire::kMaxScale)
                reader.fail("escala de 10^" + std::to_string(scale) + ", além de 10^" +
                            std::to_string(wire::kMaxScale) + ",");
            const char* values = reader.integers(rows, width);
            // A scale of 2 turns 1234 into 12.34. Dividing by 100, which a double holds exactly,
            // gives the double nearest to 12.34; multiplying by 0.01, which no double holds
            // exactly, could miss it.
            const double unit = kPowers[scale];
            for (std::size_t row = 0; row < rows; ++row) {
                if (isNull(row)) {
                    column.appendNull();
                    continue;
                }
                const std::int64_t whole = integerAt(values, row, width);
                // Both limits are themselves refused. The test is on the whole number, before
                // scaling, and a null row's slot is not looked at.
                if (whole <= -wire::kExactLimit || whole >= wire::kExactLimit)
                    reader.fail("número fora do intervalo exato");
                column.appendNumber(scale == 0 ? double(whole) : double(whole) / unit);
            }
            return;
        }
        case Form::Doubles: {
            const char* values = reader.take(rows * 8).data();
            for (std::size_t row = 0; row < rows; ++row) {
                if (isNull(row)) {
                    column.appendNull();
                    continue;
                }
                double value;
                std::memcpy(&value, values + 8 * row, 8);
                // NaN would compare false with everything and upset the ordering an index sorts
                // by, so it is refused here along with the infinities.
                if (!std::isfinite(value))
                    reader.fail("número que não é finito");
                column.appendNumber(value);
            }
            return;
        }
        case Form::Days:
        case Form::Seconds: {
            const char* values = reader.integers(rows, width);
            const bool days = form == Form::Days;
            for (std::size_t row = 0; row < rows; ++row) {
                if (isNull(row)) {
                    column.appendNull();
                    continue;
                }
                const std::int64_t value = integerAt(values, row, width);
                // Days and seconds share the reading and differ in unit: day 1 and second 86400
                // are the same moment. The range test uses the unit of the form and runs before
                // the conversion.
                if (days ? value < kFirstDay || value > kLastDay : value < kFirstSecond || value > kLastSecond)
                    reader.fail("data fora de 0001-01-01 a 9999-12-31");
                column.appendNumber(days ? detail::fromEpochDays(value) : detail::fromEpochSeconds(value));
            }
            return;
        }
        case Form::Dictionary: {
            const std::uint32_t count = reader.get<std::uint32_t>();
            if (count == 0 || count > rows)
                reader.fail("dicionário de " + std::to_string(count) + " textos para " + std::to_string(rows) +
                            " linhas");
            width = reader.get<std::uint8_t>();
            if (width != 1 && width != 2 && width != 4)
                reader.fail("códigos de " + std::to_string(width) + " bytes, que não existem,");
            const Texts texts = readTexts(reader, count);
            const char* codes = reader.take(rows * std::size_t(width)).data();
            for (std::size_t row = 0; row < rows; ++row) {
                // The code is checked on null rows as well, before the bitmap is looked at, so a
                // null must still carry a code within the dictionary.
                const std::uint32_t code = codeAt(codes, row, width);
                if (code >= count)
                    reader.fail("código " + std::to_string(code) + " além do dicionário de " +
                                std::to_string(count) + " textos");
                if (isNull(row))
                    column.appendNull();
                else
                    column.appendText(texts.text(code));
            }
            return;
        }
        case Form::Texts: {
            const Texts texts = readTexts(reader, rows);
            for (std::size_t row = 0; row < rows; ++row) {
                if (isNull(row))
                    column.appendNull();
                else
                    column.appendText(texts.text(row));
            }
            return;
        }
    }
}

}  // namespace

struct ColumnsStream::State {
    bool started = false;   // the magic and the version have come
    bool complete = false;  // the end frame has come
    std::string pending;    // the start of a frame (or of the body) that has not come whole yet
    std::string text;
    std::vector<Packet> packets;
    std::vector<std::string> names;
    // Atomic because another thread may read the count while feed() runs; relaxed order is enough
    // for a plain count that guards no other data.
    std::atomic<std::uint64_t> rows{0};

    std::string packetName() const { return names.empty() ? std::string() : names.back(); }

    void start(std::string_view head) {
        if (std::memcmp(head.data(), wire::kMagic.data(), wire::kMagic.size()) != 0)
            fail({}, "o corpo não começa pela marca do formato");
        const int version = static_cast<unsigned char>(head[4]);
        if (version != wire::kVersion)
            fail({}, "versão " + std::to_string(version) + " do formato, desconhecida deste cliente (lê a " +
                         std::to_string(wire::kVersion) + ")");
        started = true;
    }

    // Runs when the next packet begins and when the end frame comes, the two moments from which a
    // packet can gain no more rows.
    void endPacket() {
        if (packets.empty())
            return;
        Packet& packet = packets.back();
        for (int index = 0; index < static_cast<int>(packet.fields().size()); ++index)
            packet.column(index).shrinkToFit();
    }

    void frame(wire::Frame kind, std::string_view payload) {
        switch (kind) {
            case wire::Frame::End:
                if (!payload.empty())
                    fail(packetName(), "fim com conteúdo");
                endPacket();
                complete = true;
                return;
            case wire::Frame::Text:
                text.append(payload);
                return;
            case wire::Frame::Packet:
                return beginPacket(payload);
            case wire::Frame::Block:
                return block(payload);
        }
        fail(packetName(), "quadro de tipo " + std::to_string(int(kind)) + ", desconhecido");
    }

    // The name is read twice. The first reader can only report errors without a packet name; once
    // the name is in `names`, the second starts again from the front and names the packet in its
    // messages. It refers to names.back(), so `names` must not grow while it is in use.
    void beginPacket(std::string_view payload) {
        endPacket();
        std::string unnamed;
        Reader head(payload, unnamed);
        names.push_back(head.name());
        Reader reader(payload, names.back());
        reader.name();
        Packet packet;
        const std::uint16_t count = reader.get<std::uint16_t>();
        for (std::uint16_t index = 0; index < count; ++index) {
            PacketField field;
            field.name = reader.name();
            const int kind = reader.get<std::uint8_t>();
            if (kind > int(FieldKind::Boolean))
                reader.fail("o campo '" + field.name + "' tem o tipo desconhecido " + std::to_string(kind));
            field.kind = static_cast<FieldKind>(kind);
            const std::uint32_t size = reader.get<std::uint32_t>();
            // Only texts keep a size, from 1 to 1000000; for other kinds the four bytes are read,
            // to stay in step, and 0 is kept.
            if (field.kind == FieldKind::Text && (size < 1 || size > 1000000))
                reader.fail("o campo '" + field.name + "' tem tamanho " + std::to_string(size));
            field.size = static_cast<int>(field.kind == FieldKind::Text ? size : 0);
            if (packet.fieldIndex(field.name) >= 0)
                reader.fail("o campo '" + field.name + "' aparece mais de uma vez");
            packet.addField(std::move(field));
        }
        if (!reader.atEnd())
            reader.fail("bytes a mais depois dos campos");
        // Added last, so a layout that fails leaves no half-made packet for blocks to go into.
        packets.push_back(std::move(packet));
    }

    void block(std::string_view payload) {
        if (packets.empty())
            fail({}, "linhas antes de qualquer pacote");
        Packet& packet = packets.back();
        Reader reader(payload, names.back());
        const std::uint32_t count = reader.get<std::uint32_t>();
        if (count == 0 || count > wire::kMaxBlockRows)
            reader.fail("bloco de " + std::to_string(count) + " linhas (de 1 a " +
                        std::to_string(wire::kMaxBlockRows) + ")");
        // Summed in 64 bits so that the total cannot wrap before it is compared with what row_t
        // can hold.
        const std::uint64_t total = std::uint64_t(packet.rowCount()) + count;
        if (total > std::numeric_limits<row_t>::max())
            reader.fail("linhas demais");
        for (int index = 0; index < static_cast<int>(packet.fields().size()); ++index) {
            reader.setField(&packet.fields()[static_cast<std::size_t>(index)].name);
            readColumn(reader, packet.columnForAppend(index), count);
        }
        reader.setField(nullptr);
        if (!reader.atEnd())
            reader.fail("bytes a mais no fim do bloco");
        // Set only after every column has taken its part and the payload is used up, so the row
        // count does not run ahead of the columns.
        packet.setRowCount(static_cast<row_t>(total));
        rows.fetch_add(count, std::memory_order_relaxed);
    }

    // The frame whose header starts `bytes`, when it has come whole: its length; 0 when not yet.
    std::size_t whole(std::string_view bytes) const {
        if (bytes.size() < wire::kFrameHeader)
            return 0;
        // The length follows the kind byte. It is checked as soon as the header is there, before
        // the rest of the payload is waited for or stored.
        std::uint32_t length;
        std::memcpy(&length, bytes.data() + 1, 4);
        if (length > wire::kMaxFrameBytes)
            fail(packetName(), "quadro de " + std::to_string(length) + " bytes, além do limite de " +
                                   std::to_string(wire::kMaxFrameBytes));
        return bytes.size() >= wire::kFrameHeader + length ? wire::kFrameHeader + length : 0;
    }

    void take(std::string_view frameBytes) {
        if (complete)
            fail({}, "bytes depois do fim da resposta");
        frame(static_cast<wire::Frame>(frameBytes[0]), frameBytes.substr(wire::kFrameHeader));
    }

    void feed(std::string_view bytes) {
        if (!started) {
            // The marker and version may themselves come in pieces, so they are gathered in
            // `pending` first; start() runs once, and `pending` is then emptied for the frames.
            const std::size_t head = wire::kMagic.size() + 1;
            const std::size_t part = std::min(head - pending.size(), bytes.size());
            pending.append(bytes.substr(0, part));
            bytes.remove_prefix(part);
            if (pending.size() < head)
                return;
            start(pending);
            pending.clear();
        }
        while (!bytes.empty()) {
            if (pending.empty()) {
                // A frame that lies whole in the piece is decoded where it is, without a copy.
                // Only one cut by the end of a piece goes through `pending`.
                if (const std::size_t length = whole(bytes)) {
                    take(bytes.substr(0, length));
                    bytes.remove_prefix(length);
                    continue;
                }
                if (complete)
                    fail({}, "bytes depois do fim da resposta");
            }
            // The frame's header first, then as much of the payload as it says.
            if (pending.size() < wire::kFrameHeader) {
                const std::size_t part = std::min(wire::kFrameHeader - pending.size(), bytes.size());
                pending.append(bytes.substr(0, part));
                bytes.remove_prefix(part);
                if (pending.size() < wire::kFrameHeader)
                    return;
            }
            std::uint32_t length;
            std::memcpy(&length, pending.data() + 1, 4);
            whole(pending);  // refuses a length past the limit
            // Takes only what this frame still lacks, so bytes of the next one stay in `bytes` for
            // the next round. A frame without payload is complete with its header: the part is
            // then 0 and it is taken at once.
            const std::size_t part = std::min(wire::kFrameHeader + length - pending.size(), bytes.size());
            pending.append(bytes.substr(0, part));
            bytes.remove_prefix(part);
            if (pending.size() < wire::kFrameHeader + length)
                return;
            take(pending);
            pending.clear();
        }
    }
};

ColumnsStream::ColumnsStream() : state_(std::make_unique<State>()) {}
ColumnsStream::~ColumnsStream() = default;

void ColumnsStream::feed(std::string_view bytes) {
    state_->feed(bytes);
}

bool ColumnsStream::complete() const {
    return state_->complete;
}

std::uint64_t ColumnsStream::rows() const {
    return state_->rows.load(std::memory_order_relaxed);
}

std::size_t ColumnsStream::packets() const {
    return state_->packets.size();
}

const std::string& ColumnsStream::text() const {
    return state_->text;
}

// The packets are moved out, so this is called once, at the end; packets() gives 0 afterwards. An
// `expected` of 0 accepts whatever number came.
std::vector<Packet> ColumnsStream::finish(std::size_t expected) {
    if (!state_->complete)
        fail(state_->packetName(), "a resposta terminou antes do fim");
    if (expected > 0 && state_->packets.size() != expected)
        throw DataError("A resposta trouxe " + std::to_string(state_->packets.size()) +
                        " pacotes de dados; esperados " + std::to_string(expected) + ".");
    return std::move(state_->packets);
}

}  // namespace erp::data
