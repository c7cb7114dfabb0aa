// The client's reader of the answer in columns: every form into its column as the format describes it, in pieces
// of any size, and every malformed body refused with a clear text naming the packet.
#include "host/data/column.h"
#include "host/data/columnsdecoder.h"
#include "host/data/dates.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <limits>
#include <string>

using namespace erp::data;

namespace {

// The bytes of the format, written here from its description (little-endian numbers).
template <typename T>
std::string le(T value) {
    // The bytes are copied as the machine holds them, so they match the format where the host
    // itself is little-endian. There a 16-bit 1 becomes 01 00.
    std::string bytes(sizeof(T), '\0');
    std::memcpy(bytes.data(), &value, sizeof(T));
    return bytes;
}
std::string u8(int value) {
    return std::string(1, static_cast<char>(value));
}
std::string name(std::string_view text) {
    // The prefix counts bytes, not characters, and no terminator follows: "COD" becomes 03 00 and
    // three letters. The count has 16 bits, so a name must stay under 65536 bytes.
    return le<std::uint16_t>(static_cast<std::uint16_t>(text.size())) + std::string(text);
}
std::string frame(int kind, const std::string& payload) {
    // The length covers the payload alone, not the five bytes of kind and length before it.
    return u8(kind) + le<std::uint32_t>(static_cast<std::uint32_t>(payload.size())) + payload;
}
// The mark and version stand before the first frame and have no length of their own. The refusal
// cases change this part alone to test a foreign or later format.
const std::string kHead = std::string("RNFC") + u8(1);
// A frame of kind 0 with nothing in it comes out as five zero bytes. A body without it counts as
// cut short, and a byte after it is refused.
const std::string kEnd = frame(0, "");

struct Field {
    std::string name;
    // These numbers are the kinds of a field in the packet frame. The first byte of a column in a
    // block is a different numbering, the form, so an integer field is kind 2 but its values
    // travel in form 1.
    int kind;  // 0 text, 1 float, 2 integer, 3 datetime, 4 boolean
};
std::string packet(const std::string& packetName, const std::vector<Field>& fields) {
    std::string payload = name(packetName) + le<std::uint16_t>(static_cast<std::uint16_t>(fields.size()));
    // A text field declares a size of 10 and the other kinds 0. The fields go out in the given
    // order, and the columns of a block must follow that same order.
    for (const Field& field : fields)
        payload += name(field.name) + u8(field.kind) + le<std::uint32_t>(field.kind == 0 ? 10 : 0);
    return frame(2, payload);
}
// A block carries its row count but neither names nor a number of columns, so it can be read only
// after a packet frame has described the fields. With an empty `columns` a case can test the row
// count alone.
std::string block(std::uint32_t rows, const std::string& columns) {
    return frame(3, le<std::uint32_t>(rows) + columns);
}

// Two rows of every form; the second row null where the block has a bitmap.
std::string everyForm() {
    // A null mark of 0 has no bitmap after it; a mark of 1 has one, with the lowest bit for row 0.
    // So 0b10 leaves row 0 with a value and makes row 1 null.
    const std::string noNulls = u8(0), secondNull = u8(1) + u8(0b10);
    // Text offsets are one more than the texts, each text lying between two neighbours. In COD the
    // offsets 0, 4, 7 give a four-byte emoji and the three bytes of "a\0b", which needs an
    // explicit length or it would end at the zero. In DES the offsets 0, 5, 5 give the null row no
    // bytes at all. A column without nulls, such as QTD, still carries its null mark.
    std::string columns;
    // COD: a dictionary of two texts, codes of a byte.
    columns += u8(6) + noNulls + le<std::uint32_t>(2) + u8(1) + le<std::uint32_t>(0) + le<std::uint32_t>(4) +
               le<std::uint32_t>(7) + "😀" + std::string("a\0b", 3) + u8(1) + u8(0);
    // DES: offsets and bytes, the second null.
    columns += u8(7) + secondNull + le<std::uint32_t>(0) + le<std::uint32_t>(5) + le<std::uint32_t>(5) + "\"ç\\\t";
    // VAL: scaled by 10^2 in two bytes.
    columns += u8(2) + noNulls + u8(2) + u8(2) + le<std::int16_t>(1050) + le<std::int16_t>(-3);
    // RAW: doubles, the second null.
    columns += u8(3) + secondNull + le<double>(0.1 + 0.2) + le<double>(0);
    // QTD: integers of eight bytes.
    columns += u8(1) + noNulls + u8(8) + le<std::int64_t>(std::numeric_limits<std::int64_t>::min()) +
               le<std::int64_t>(42);
    // ATIVO: booleans of a byte.
    columns += u8(1) + noNulls + u8(1) + u8(0) + u8(1);
    // DIA: days of four bytes.
    columns += u8(4) + noNulls + u8(4) + le<std::int32_t>(-1) + le<std::int32_t>(20805);
    // HORA: seconds of eight bytes.
    columns += u8(5) + noNulls + u8(8) + le<std::int64_t>(90061) + le<std::int64_t>(-1);
    // The JSON around the packet is split over two text frames, one before and one after it, so
    // the reader has to join them again. The eight fields stand in the order in which the columns
    // were appended above.
    return kHead + frame(1, "{\"value\":null") +
           packet("itens", {{"COD", 0}, {"DES", 0}, {"VAL", 1}, {"RAW", 1}, {"QTD", 2}, {"ATIVO", 4}, {"DIA", 3},
                            {"HORA", 3}}) +
           block(2, columns) + frame(1, ",\"out\":[]}") + kEnd;
}

double date(const char* text) {
    // The result is dereferenced unchecked, so the text must be a date that the parser accepts.
    return *detail::parseIsoDate(text);
}

// The row count is asserted first because the checks below read rows 0 and 1. A failed ASSERT
// leaves this helper, not the test that called it.
void expectEveryForm(const Packet& packet) {
    ASSERT_EQ(packet.rowCount(), 2u);
    // The return type is spelled out so that the lambda hands back a reference instead of a copy
    // of the column.
    const auto column = [&](const char* field) -> const Column& { return packet.column(packet.fieldIndex(field)); };
    // The codes were written as 1, 0 while the dictionary holds the emoji first, so the rows come
    // out in the opposite order to the dictionary.
    EXPECT_EQ(column("COD").text(0), std::string_view("a\0b", 3));
    EXPECT_EQ(column("COD").text(1), "😀");
    EXPECT_EQ(column("DES").text(0), "\"ç\\\t");
    EXPECT_TRUE(column("DES").isNull(1));
    // The stored integer is divided by the power of ten: 1050 at scale 2 is 10.5, and -3 is -0.03.
    EXPECT_EQ(column("VAL").number(0), 10.5);
    EXPECT_EQ(column("VAL").number(1), -0.03);
    // The bits are compared, so a double that went through decimal text and lost its last digit
    // would fail here.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(column("RAW").number(0)), std::bit_cast<std::uint64_t>(0.1 + 0.2));
    EXPECT_TRUE(column("RAW").isNull(1));
    EXPECT_EQ(column("QTD").integer(0), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(column("QTD").integer(1), 42);
    EXPECT_EQ(column("ATIVO").integer(0), 0);
    EXPECT_EQ(column("ATIVO").integer(1), 1);
    // Days count from 1970-01-01, so -1 is the day before it.
    EXPECT_EQ(column("DIA").number(0), date("1969-12-31"));
    EXPECT_EQ(column("DIA").number(1), date("2026-12-18"));
    // 90061 seconds are 86400 + 3600 + 60 + 1: one day, one hour, one minute and one second after
    // the start of 1970.
    EXPECT_EQ(column("HORA").number(0), date("1970-01-02T01:01:01"));
    EXPECT_EQ(column("HORA").number(1), date("1969-12-31T23:59:59"));
    EXPECT_FALSE(column("COD").isNull(0));
}

TEST(ColumnsStream, EveryFormReachesItsColumnWholeOrByteByByte) {
    const std::string body = everyForm();
    // The head and the header of a frame both take five bytes, so pieces of six run across their
    // borders, and pieces of one byte split each number wider than a byte.
    for (const std::size_t piece : {body.size(), std::size_t(1), std::size_t(6)}) {
        SCOPED_TRACE(piece);
        ColumnsStream stream;
        // The last piece may be shorter, since substr stops at the end of the body.
        for (std::size_t at = 0; at < body.size(); at += piece)
            stream.feed(std::string_view(body).substr(at, piece));
        EXPECT_TRUE(stream.complete());
        EXPECT_EQ(stream.rows(), 2u);
        EXPECT_EQ(stream.text(), "{\"value\":null,\"out\":[]}");
        // The argument is the number of packets the caller expects; another number is an error, as
        // the last test in the file shows.
        auto packets = stream.finish(1);
        ASSERT_EQ(packets.size(), 1u);
        expectEveryForm(packets[0]);
    }
}

// Both feed and finish are inside the try, because a body cut short can be known as such only once
// no more bytes will come. An accepted body gives "(aceito)", which contains none of the expected
// texts, so its case fails with a readable result.
std::string refusal(const std::string& body) {
    try {
        ColumnsStream stream;
        stream.feed(body);
        stream.finish();
    } catch (const DataError& error) {
        return error.what();
    }
    return "(aceito)";
}

// A packet "itens" of one field COD of `kind`, one block of `rows` rows holding `column`.
std::string oneColumn(int kind, std::uint32_t rows, const std::string& column) {
    return kHead + packet("itens", {{"COD", kind}}) + block(rows, column) + kEnd;
}

TEST(ColumnsStream, RefusesMalformedBodiesNamingThePacket) {
    const std::string none = u8(0);
    // Count 2, codes of one byte, offsets 0, 1, 2 and the bytes "ab". The codes of the rows are
    // left to the case, which can then use a code of 2 or a block of one row to break the rule it
    // tests.
    const std::string dictionaryOfTwo =
        le<std::uint32_t>(2) + u8(1) + le<std::uint32_t>(0) + le<std::uint32_t>(1) + le<std::uint32_t>(2) + "ab";
    // The bodies sit just past a limit where there is one: day 2932896 is 9999-12-31, so 2932897
    // is refused, and so are 2^53 itself and a scale of 16. The truncated block has two rows of
    // four bytes but brings four bytes instead of eight. The frame past the limit announces 300 <<
    // 20 = 314572800 bytes and brings none, so the length alone must refuse it.
    const struct {
        const char* what;
        std::string body;
        // A part of the message is enough. Errors inside a packet name it as "(itens)", while
        // those that belong to no packet speak of the answer in columns.
        const char* expected;
    } cases[] = {
        {"truncated block", oneColumn(2, 2, u8(1) + none + u8(4) + le<std::int32_t>(1)),
         "Pacote de dados inválido (itens): bloco truncado no campo 'COD'."},
        {"code past the dictionary", oneColumn(0, 2, u8(6) + none + dictionaryOfTwo + u8(0) + u8(2)),
         "Pacote de dados inválido (itens): código 2 além do dicionário de 2 textos no campo 'COD'."},
        {"width that does not exist", oneColumn(2, 1, u8(1) + none + u8(3) + "abc"),
         "(itens): largura de 3 bytes, que não existe, no campo 'COD'."},
        {"code width that does not exist", oneColumn(0, 2, u8(6) + none + le<std::uint32_t>(1) + u8(8)),
         "(itens): códigos de 8 bytes, que não existem, no campo 'COD'."},
        {"dictionary larger than the block", oneColumn(0, 1, u8(6) + none + dictionaryOfTwo + u8(0)),
         "(itens): dicionário de 2 textos para 1 linhas no campo 'COD'."},
        {"block of too many rows", oneColumn(2, 70000, ""), "(itens): bloco de 70000 linhas (de 1 a 65536)."},
        {"block of no rows", oneColumn(2, 0, ""), "(itens): bloco de 0 linhas"},
        {"text past the block",
         oneColumn(0, 1, u8(7) + none + le<std::uint32_t>(0) + le<std::uint32_t>(900) + "abc"),
         "(itens): bloco truncado no campo 'COD'."},
        {"frame past the body", kHead + packet("itens", {{"COD", 2}}) + u8(3) + le<std::uint32_t>(100) + "ab",
         "(itens): a resposta terminou antes do fim."},
        {"frame past the limit", kHead + packet("itens", {{"COD", 2}}) + u8(3) + le<std::uint32_t>(300u << 20),
         "(itens): quadro de 314572800 bytes, além do limite"},
        {"bytes after the last column", oneColumn(2, 1, u8(1) + none + u8(1) + u8(7) + "x"),
         "(itens): bytes a mais no fim do bloco."},
        {"form of another kind", oneColumn(0, 1, u8(3) + none + le<double>(1)),
         "(itens): forma 3 que não serve a um campo de texto no campo 'COD'."},
        {"a double that is no number", oneColumn(1, 1, u8(3) + none + le<double>(std::nan(""))),
         "(itens): número que não é finito no campo 'COD'."},
        {"a scaled number past 2^53",
         oneColumn(1, 1, u8(2) + none + u8(0) + u8(8) + le<std::int64_t>(std::int64_t(1) << 53)),
         "(itens): número fora do intervalo exato no campo 'COD'."},
        {"a scale past the doubles' exact powers", oneColumn(1, 1, u8(2) + none + u8(16) + u8(1) + u8(1)),
         "(itens): escala de 10^16, além de 10^15, no campo 'COD'."},
        {"a day past 9999", oneColumn(3, 1, u8(4) + none + u8(4) + le<std::int32_t>(2932897)),
         "(itens): data fora de 0001-01-01 a 9999-12-31 no campo 'COD'."},
        {"text that is no UTF-8", oneColumn(0, 1, u8(7) + none + le<std::uint32_t>(0) + le<std::uint32_t>(1) + "\xff"),
         "(itens): texto que não é UTF-8 válido no campo 'COD'."},
        {"offsets going back",
         oneColumn(0, 2, u8(7) + none + le<std::uint32_t>(0) + le<std::uint32_t>(2) + le<std::uint32_t>(1) + "ab"),
         "(itens): texto de tamanho negativo no campo 'COD'."},
        {"null mark that is no mark", oneColumn(2, 1, u8(1) + u8(2)), "(itens): marca de nulos inválida no campo 'COD'."},
        {"unknown kind of field", kHead + frame(2, name("itens") + le<std::uint16_t>(1) + name("COD") + u8(9) +
                                                      le<std::uint32_t>(0)) + kEnd,
         "(itens): o campo 'COD' tem o tipo desconhecido 9."},
        {"frame of an unknown kind", kHead + frame(9, "x") + kEnd,
         "Resposta em colunas inválida: quadro de tipo 9, desconhecido."},
        {"name that is no UTF-8", kHead + frame(2, name("\xff") + le<std::uint16_t>(0)) + kEnd,
         "Resposta em colunas inválida: nome que não é UTF-8 válido."},
        {"rows before any packet", kHead + block(1, "") + kEnd, "Resposta em colunas inválida: linhas antes de qualquer pacote."},
        {"another format", "{\"jsonrpc\":\"2.0\"}", "Resposta em colunas inválida: o corpo não começa pela marca do formato."},
        {"a later version", std::string("RNFC") + u8(2) + kEnd, "versão 2 do formato, desconhecida deste cliente (lê a 1)"},
        {"bytes after the end", oneColumn(2, 1, u8(1) + none + u8(1) + u8(7)) + "x",
         "Resposta em colunas inválida: bytes depois do fim da resposta."},
        {"no end", kHead + packet("itens", {{"COD", 2}}), "(itens): a resposta terminou antes do fim."},
    };
    for (const auto& c : cases) {
        const std::string got = refusal(c.body);
        EXPECT_NE(got.find(c.expected), std::string::npos) << c.what << ": " << got;
    }
}

TEST(ColumnsStream, RefusesAnotherNumberOfPacketsThanExpected) {
    ColumnsStream stream;
    // The body holds one packet. It is fed outside the EXPECT_THROW, so a refusal while reading
    // would not pass for the one expected from finish.
    stream.feed(everyForm());
    EXPECT_THROW(stream.finish(5), DataError);
}

}  // namespace
