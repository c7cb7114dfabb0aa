/*
 * Checks the codec that turns JSON data packets into typed columns and back, both from a whole
 * text and from bytes arriving in pieces. A fixed sample with nulls, escapes and extreme values
 * feeds the decoding, round-trip and damage tests, and a helper turns each refusal into its
 * message so that wording can be compared. The stream tests use the whole-text decoder as their
 * reference: both results are encoded again and the texts must match. Further tests cover large
 * columns, copies of columns and the memory that columns hold.
 */
#include "host/data/column.h"
#include "host/data/dataset.h"
#include "host/data/format.h"
#include "host/data/packet.h"

#include <gtest/gtest.h>
#include <simdjson.h>

#include <string>
#include <vector>

using namespace erp::data;

namespace {

// In a raw string the backslashes reach the decoder as JSON escapes. The rows are an ordinary one,
// one of nulls, one with escapes and a large negative integer, and one with an empty text and a
// date before 1899-12-30. The damage tests cut and alter this same text, so it must stay valid as
// a whole.
const char* const kSample = R"({"fields":[
  {"name":"CDFILIAL","type":"string","size":4},
  {"name":"NUM_RNF","type":"float"},
  {"name":"DTA_RNF","type":"datetime"},
  {"name":"NRORDEM","type":"integer"},
  {"name":"ATIVO","type":"boolean"}],
 "rows":[["0001",1042,"2026-12-01T00:00:00",7,true],
         [null,null,null,null,null],
         ["a\"b\\c\nç€",-0.5,"2026-12-01T13:45:10",-9007199254740993,false],
         ["",1e300,"1899-12-29 06:00:00",0,false]]})";

// Returns the refusal's message, or "(aceito)" when the text was decoded, so that a wrongly
// accepted case shows up readably in a comparison. Only DataError is caught: another kind of
// exception escapes and fails the test.
std::string errorOf(std::string_view json, bool array = false) {
    try {
        if (array)
            decodePacketArray(json);
        else
            decodePacket(json);
    } catch (const DataError& error) {
        return error.what();
    }
    return "(aceito)";
}

}  // namespace

TEST(PacketCodec, DecodesEveryKindAndNoValue) {
    const Packet packet = decodePacket(kSample);
    ASSERT_EQ(packet.rowCount(), 4u);
    ASSERT_EQ(packet.fields().size(), 5u);
    EXPECT_EQ(packet.fields()[0].size, 4);
    EXPECT_EQ(packet.fields()[2].kind, FieldKind::DateTime);
    EXPECT_EQ(packet.fieldIndex("NRORDEM"), 3);
    // An unknown name gives -1 rather than an error, so callers have to check before using it as a
    // column index.
    EXPECT_EQ(packet.fieldIndex("nope"), -1);

    EXPECT_EQ(packet.column(0).text(0), "0001");
    EXPECT_EQ(packet.column(1).number(0), 1042);
    EXPECT_EQ(packet.column(2).number(0), toDateValue(QDate(2026, 12, 1)));
    // Converts the stored number back, which checks that the time of day survives as the fraction
    // of a day.
    EXPECT_EQ(dateTimeOf(packet.column(2).number(2)), QDateTime(QDate(2026, 12, 1), QTime(13, 45, 10)));
    // 1899-12-29 is day -1 and 06:00 is a quarter of a day, so the value is -1.25 and not -0.75.
    // The sample writes this date with a space instead of a T, and both forms are accepted.
    EXPECT_EQ(packet.column(2).number(3), -1.25);  // before 1899-12-30 the time still counts forward
    // This is -(2^53 + 1), which a double cannot hold: had the value passed through one, it would
    // come out as -9007199254740992.
    EXPECT_EQ(packet.column(3).integer(2), -9007199254740993);
    // Booleans are read as integers, with true as 1.
    EXPECT_EQ(packet.column(4).integer(0), 1);
    // Row 1 is null in all five columns and row 0 in none, so a null mark set on the wrong row or
    // column is noticed.
    for (int field = 0; field < 5; ++field) {
        EXPECT_TRUE(packet.column(field).isNull(1)) << field;
        EXPECT_FALSE(packet.column(field).isNull(0)) << field;
    }
    EXPECT_EQ(packet.column(0).text(2), "a\"b\\c\nç€");
    EXPECT_FALSE(packet.column(0).isNull(3));  // an empty text is a value
}

TEST(PacketCodec, RoundTripKeepsValuesAndNulls) {
    const Packet first = decodePacket(kSample);
    const std::string wire = encodePacket(first);
    const Packet second = decodePacket(wire);
    // The second encoding is compared with the first and not with the sample, which has line
    // breaks and spaces that the encoder does not write.
    EXPECT_EQ(encodePacket(second), wire);
    ASSERT_EQ(second.rowCount(), first.rowCount());
    for (int field = 0; field < 5; ++field)
        for (row_t row = 0; row < first.rowCount(); ++row) {
            const Column& a = first.column(field);
            const Column& b = second.column(field);
            // Null marks are compared before the values, and a difference stops the test there.
            ASSERT_EQ(a.isNull(row), b.isNull(row)) << field << "/" << row;
            if (a.kind() == FieldKind::Text)
                EXPECT_EQ(a.text(row), b.text(row));
            else
                EXPECT_EQ(a.number(row), b.number(row)) << field << "/" << row;
        }
}

TEST(PacketCodec, HandBuiltPacketEncodes) {
    Packet packet;
    // addField returns the new column's index, which is then used to append to it. The columns are
    // filled one by one, and setRowCount comes last because it checks that they hold enough
    // values.
    const int code = packet.addField({"CDFILIAL", FieldKind::Text, 4});
    const int date = packet.addField({"DTA", FieldKind::DateTime, 0});
    packet.columnForAppend(code).appendText("0001");
    packet.columnForAppend(date).appendNumber(toDateValue(QDate(2026, 12, 7)));
    packet.setRowCount(1);
    // Only the text field carries a "size" in the output; the date's 0 is left out. A date without
    // a time is still written with T00:00:00.
    EXPECT_EQ(encodePacket(packet),
              R"({"fields":[{"name":"CDFILIAL","type":"string","size":4},{"name":"DTA","type":"datetime"}],)"
              R"("rows":[["0001","2026-12-07T00:00:00"]]})");

    // The name alone decides: DTA is refused a second time even though the kind differs.
    EXPECT_THROW(packet.addField({"DTA", FieldKind::Float, 0}), DataError);
    packet.columnForAppend(code).appendText("0002");
    EXPECT_THROW(packet.setRowCount(2), DataError);  // DTA has one value only
}

TEST(PacketCodec, MalformedPacketsAreRefusedNamingWhatIsWrong) {
    // Four fields, with the text stopping right after "rows": so that each case supplies the rows
    // and the closing brace. A row such as ["a",1,2] is thus one value short and must be reported
    // as having 3.
    const std::string head = R"({"fields":[{"name":"COD","type":"string","size":4},{"name":"VLR","type":"float"},)"
                             R"({"name":"QTD","type":"integer"},{"name":"DTA","type":"datetime"}],"rows":)";
    // Each text is paired with a fragment its message must contain, such as the field's name or
    // the row. Rows are counted from 1 in the messages, so a fault in the second row is "linha 2".
    const struct {
        std::string json;
        std::string mentions;
    } cases[] = {
        {"not json", "JSON"},
        {"[1,2]", "objeto"},
        {R"({"rows":[]})", "fields"},
        {R"({"fields":[]})", "rows"},
        {R"({"fields":[{"name":"X","type":"money"}],"rows":[]})", "'X'"},
        {R"({"fields":[{"type":"float"}],"rows":[]})", "nome"},
        {R"({"fields":[{"name":"A","type":"float"},{"name":"A","type":"float"}],"rows":[]})", "'A'"},
        {head + R"([["a",1,2,null,5]]})", "mais valores"},
        {head + R"([["a",1,2]]})", "3 valores"},
        {head + R"([["a","1",2,null]]})", "campo 'VLR'"},
        {head + R"([["a",1,2.5,null]]})", "campo 'QTD'"},
        {head + R"([[1,1,2,null]]})", "campo 'COD'"},
        {head + R"([["a",1,2,"2026-02-30"]]})", "campo 'DTA'"},
        {head + R"([["a",1,2,null],["b",1,2,"01/12/2026"]]})", "linha 2"},
        {head + R"([["a",1,2,null],"x"]})", "linha 2"},
        {head + R"([["a",1,2,null])", "JSON"},
        {head + "[[\"a\x01b\",1,2,null]]}", "JSON"},  // a raw control character inside a text
        {head + R"([["a",1,2,null]]} {})", "depois do fim"},
        {head + R"([["a",1,2,null]])", "JSON"},
        {R"({"rows":[],"fields":[]})", "antes de 'rows'"},
        {R"({"fields":[],"rows":[],"rows":[]})", "mais de uma vez"},
    };
    // Proves that the head with an ordinary row is accepted, so that the refusals below come from
    // what each case changes.
    ASSERT_EQ(decodePacket(head + R"([["a",1,2,null]]})").rowCount(), 1u);  // the well-formed baseline
    for (const auto& c : cases) {
        const std::string error = errorOf(c.json);
        EXPECT_NE(error.find("Pacote de dados inválido"), std::string::npos) << c.json << " -> " << error;
        EXPECT_NE(error.find(c.mentions), std::string::npos) << c.json << " -> " << error;
    }
}

// The operator reads every refusal in Portuguese, never the parser's own English texts, and a value
// that is not what was expected is named.
TEST(PacketCodec, RefusalsAreInPortugueseAndNameWhatCameInstead) {
    // The two openings tell which level was wrong. For "[null]" the list itself is fine and its
    // element is not, so the message speaks of a packet; for "null" read as an array it speaks of
    // the list.
    const std::string packet = "esperado um pacote de dados (um objeto com 'fields' e 'rows'); veio ";
    const std::string list = "esperada uma lista de pacotes de dados; veio ";
    const struct {
        const char* json;
        bool array;
        std::string message;
    } cases[] = {
        {"null", false, packet + "null."},
        {"2197", false, packet + "um número."},
        {R"("0001")", false, packet + "um texto."},
        {"true", false, packet + "true ou false."},
        {"[]", false, packet + "uma lista."},
        {"nul", false, "documento ilegível: o texto não é um JSON válido (valor começado por 'n' que não é null)."},
        {"null", true, list + "null."},
        {"{}", true, list + "um objeto."},
        {"[null]", true, packet + "null."},
        {R"([{"fields":[],"rows":[]},7])", true, packet + "um número."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(errorOf(c.json, c.array), "Pacote de dados inválido: " + c.message) << c.json;

    // Collects the parser's texts for its error codes, starting after SUCCESS, which is no error.
    std::vector<std::string> english;
    for (int code = simdjson::SUCCESS + 1; code < simdjson::NUM_ERROR_CODES; ++code)
        english.emplace_back(simdjson::error_message(simdjson::error_code(code)));
    const std::string sample = kSample;
    std::vector<std::string> refused;
    // Each shorter length of the sample, beginning with the empty text, so that the parser is
    // stopped at each possible place.
    for (std::size_t cut = 0; cut < sample.size(); ++cut)
        refused.push_back(errorOf(sample.substr(0, cut)));
    // Eight replacements for each byte reach faults a cut cannot, such as a bad literal or number.
    // Some altered texts are still valid and give "(aceito)", which does no harm to the search
    // below.
    for (std::size_t at = 0; at < sample.size(); ++at)
        for (const char replacement : {'"', ']', ',', '\\', '\x01', 'n', '9', '-'}) {
            std::string altered = sample;
            altered[at] = replacement;
            refused.push_back(errorOf(altered));
        }
    for (const std::string& message : refused)
        for (const std::string& text : english)
            EXPECT_EQ(message.find(text), std::string::npos) << message;
}

TEST(PacketCodec, ArrayOfPacketsAndPaddedInput) {
    const std::string one = R"({"fields":[{"name":"A","type":"float"}],"rows":[[1],[2]]})";
    const std::string array = "[" + one + "," + one + "]";
    EXPECT_EQ(decodePacketArray(array).size(), 2u);
    // The second argument is the number of packets expected, and a different number is refused, as
    // the next call shows with 5.
    EXPECT_EQ(decodePacketArray(array, 2)[1].rowCount(), 2u);
    // Caught by hand because EXPECT_THROW would check the type alone, and here the message must
    // name the expected count.
    try {
        decodePacketArray(array, 5);
        FAIL() << "a short array was accepted";
    } catch (const DataError& error) {
        EXPECT_NE(std::string(error.what()).find("esperados 5"), std::string::npos) << error.what();
    }

    // A packet inside a larger body: the bytes after it are readable, so no copy is needed.
    std::string body = R"({"result":{"value":)" + one + "}}";
    // The padded decoder may read up to kJsonPadding bytes beyond the packet, so the string must
    // own that much memory. Reserving can move the text, so it has to happen before the view is
    // taken.
    body.reserve(body.size() + kJsonPadding);
    const std::size_t at = body.find("{\"fields\"");
    // The view ends with the packet's own brace. The two closing braces of the body lie outside it
    // and must not be taken for extra text.
    const Packet packet = decodePaddedPacket(std::string_view(body).substr(at, one.size()));
    EXPECT_EQ(packet.column(0).number(1), 2);
}

// Columns of megabytes take another allocation path and are sized from a row count and a text
// sample: values must land where they belong all the same.
TEST(PacketCodec, LargePacketKeepsEveryValue) {
    // Enough rows for columns of megabytes: the numbers alone take 2.4 million bytes at 8 bytes
    // each.
    const int rows = 300000;
    std::string json = R"({"fields":[{"name":"COD","type":"string","size":12},{"name":"VLR","type":"float"}],"rows":[)";
    for (int row = 0; row < rows; ++row) {
        if (row)
            json += ',';
        // Short texts first, long ones later: the sample of the first rows underestimates the arena.
        const std::string text = row < 2000 ? "" : "c" + std::to_string(row) + std::string(row % 7, 'x');
        // The last row of each thousand is null in both columns. Otherwise row 2000, for example,
        // holds "c2000xxxxx" and 2000.25, since 2000 % 7 is 5.
        json += row % 1000 == 999 ? "[null,null]" : "[\"" + text + "\"," + std::to_string(row) + ".25]";
    }
    json += "]}";
    const Packet packet = decodePacket(json);
    ASSERT_EQ(packet.rowCount(), row_t(rows));
    // Chosen at the borders: the first row, the null that ends the empty texts, the first long
    // text, one in the middle, the last row with values and the final null.
    for (const row_t row : {row_t(0), row_t(1999), row_t(2000), row_t(123456), row_t(rows - 2), row_t(rows - 1)}) {
        SCOPED_TRACE(row);
        ASSERT_EQ(packet.column(0).isNull(row), row % 1000 == 999);
        if (row % 1000 == 999)
            continue;
        // Must build the text exactly as the loop above does, or the comparison fails for no fault
        // of the decoder.
        const std::string text = row < 2000 ? "" : "c" + std::to_string(row) + std::string(row % 7, 'x');
        EXPECT_EQ(packet.column(0).text(row), text);
        // A quarter is exact in binary, so the numbers can be compared for equality.
        EXPECT_EQ(packet.column(1).number(row), row + 0.25);
    }
}

// A copied column owns its own texts: growing one leaves the other as it was.
TEST(PacketCodec, CopiedColumnKeepsItsTexts) {
    // The second text is empty, so a start and an end that coincide must also survive the copy.
    Column original(FieldKind::Text);
    for (const char* text : {"0001", "", "filial com acentuação"})
        original.appendText(text);
    Column copy = original;
    original.appendText(std::string(100, 'x'));  // grows and moves the original's arena
    // Shortens the texts already stored: the third becomes "fi" and the hundred x's become "xx".
    // The copy was made before both changes and must show neither its own texts cut nor a fourth
    // one.
    original.truncateTexts(2);
    ASSERT_EQ(copy.size(), 3u);
    EXPECT_EQ(copy.text(0), "0001");
    EXPECT_EQ(copy.text(1), "");
    EXPECT_EQ(copy.text(2), "filial com acentuação");
    EXPECT_EQ(original.text(2), "fi");
    EXPECT_EQ(original.text(3), "xx");
}

// Whatever arrives cut short or altered is either decoded or refused with a DataError, never read
// past its end (the sanitizers watch the reads).
TEST(PacketCodec, CutOrAlteredPacketsAreRefusedCleanly) {
    const std::string packet = kSample;
    // The full length is left out on purpose. A shorter prefix lacks at least the final brace, so
    // it has to be refused.
    for (std::size_t cut = 0; cut < packet.size(); ++cut) {
        const std::string prefix = packet.substr(0, cut);
        EXPECT_THROW(decodePacket(prefix), DataError) << prefix;
    }
    for (std::size_t at = 0; at < packet.size(); ++at)
        for (const char replacement : {'"', ']', ',', '\\', '\x01'}) {
            std::string altered = packet;
            altered[at] = replacement;
            // Either outcome is right here: a comma put inside a text leaves a valid packet, while
            // a stray quote usually does not. Another exception type, or a read the sanitizers
            // object to, is what fails the test.
            try {
                decodePacket(altered);
            } catch (const DataError&) {
            }
        }
}

namespace {

// Two packets whose texts hold escapes, characters of two and three bytes and brackets, the second
// long enough to be decoded in several windows.
std::string streamSample() {
    // Shared by both packets, so the encoded results differ in their rows alone.
    const std::string fields = R"({"fields":[{"name":"T","type":"string","size":40},{"name":"V","type":"float"},)"
                               R"({"name":"D","type":"datetime"}],"rows":[)";
    // Two rows, followed by a member the codec does not use. Its text is a lone bracket, which
    // must not be taken for the end of a list.
    std::string small = fields + R"(["ç€ [x] {y}",1.5,"2026-12-01"],["a\"b\\c\u00e7\n",null,null]],"extra":{"k":"]"}})";
    std::string big = fields;
    // The spaces inside the rows are deliberate, and each text holds escaped quotes and a bracket.
    // These 25000 rows and the two above make the 25002 the stream has to count.
    for (int row = 0; row < 25000; ++row) {
        if (row)
            big += ',';
        big += R"([ "item )" + std::to_string(row) + R"( \"€\" ]", )" + std::to_string(row) +
               R"(.25, "2026-12-07T10:00:00"])";
    }
    big += "]}";
    // The separator " ,\n" occurs nowhere earlier in the text, so the tests can search for it to
    // find where the first packet ends.
    return "[" + small + " ,\n" + big + "]";
}

// Feeds the text in pieces that end at the given offsets and returns the packets encoded one after
// the other. The offsets must rise, because each piece starts where the previous one ended; with
// none, the whole text goes in at once.
std::string streamed(std::string_view json, const std::vector<std::size_t>& cuts) {
    PacketStream stream(true, 2);
    std::size_t from = 0;
    for (std::size_t cut : cuts) {
        // feed returns how many bytes it took. It must take the whole piece even when that ends in
        // the middle of a character, an escape or a key.
        EXPECT_EQ(stream.feed(json.substr(from, cut - from)), cut - from);
        from = cut;
    }
    EXPECT_EQ(stream.feed(json.substr(from)), json.size() - from);
    // Complete is checked before finish, so the stream must recognise the end of the list by
    // itself.
    EXPECT_TRUE(stream.complete());
    EXPECT_EQ(stream.rows(), 25002u);
    std::string wire;
    for (const Packet& packet : stream.finish())
        wire += encodePacket(packet);
    return wire;
}

}  // namespace

TEST(PacketStream, DecodesTheSameAsTheWholeTextWhereverTheBytesAreSplit) {
    const std::string json = streamSample();
    // The padded decoder needs readable bytes after the text, which padded_string provides.
    simdjson::padded_string padded(json);
    std::string whole;
    for (const Packet& packet : decodePaddedPacketArray(std::string_view(padded.data(), padded.size()), 2))
        whole += encodePacket(packet);
    // Gives the offset of a fragment's first occurrence plus some bytes. For "€", which takes
    // three bytes, offsets 1 and 2 both fall inside the character.
    const auto at = [&](const std::string& text, std::size_t offset) { return json.find(text) + offset; };
    const struct {
        const char* where;
        std::vector<std::size_t> cuts;
    } cases[] = {
        {"in one piece", {}},
        {"inside a three-byte character", {at("€", 1), at("€", 2)}},
        {"between a backslash and what it escapes", {at(R"(\")", 1), at(R"(\\)", 1), at(R"(\u00e7)", 3)}},
        {"inside the rows' key and right after its bracket", {at("\"rows\"", 3), at("\"rows\":[", 8)}},
        {"inside a bracket within a text", {at("[x]", 1), at("{y}", 2)}},
        {"around the members after the rows", {at("\"extra\"", 0), at("\"]\"", 1)}},
        {"between the packets", {at(" ,\n", 1), at(" ,\n", 2)}},
        {"in the middle of the long packet's windows", {json.size() / 2, json.size() / 2 + 1, json.size() - 3}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(streamed(json, c.cuts), whole) << c.where;

    // Stops at the end of the short packet, since the long one would make a great many feeds; the
    // rest goes in as one last piece.
    std::vector<std::size_t> everyByte;  // the short packet a byte at a time
    for (std::size_t cut = 1; cut < at(" ,\n", 0); ++cut)
        everyByte.push_back(cut);
    EXPECT_EQ(streamed(json, everyByte), whole) << "a byte at a time";
}

// Texts that hold the rows' own punctuation ("],[", braces) and no escape, of every length up to past 64 bytes,
// so that quotes and brackets fall at every place of the scanner's blocks; more than a window of rows, so that
// the rows are cut: read in windows as the bytes arrive they come out as the whole document reads them.
TEST(PacketStream, BracketsInTextsAtEveryPlaceOfTheScannedBlocks) {
    std::string json = R"({"fields":[{"name":"T","type":"string","size":80},{"name":"V","type":"float"}],"rows":[)";
    const std::string pieces[] = {"],[", "[", "]", "{", "}", "x", " "};
    int rows = 0;
    // Grows the text to 3 MiB, so that it spans several windows, and counts the rows as it goes.
    for (; json.size() < 3 * (std::size_t(1) << 20); ++rows) {
        if (rows)
            json += ',';
        std::string text;
        // Both the length and the starting piece change with the row: row 2 gives "]{" and row 3
        // gives "{}x". Lengths run from 0 to 70 pieces, which moves the punctuation across the
        // blocks.
        for (int at = 0; at < rows % 71; ++at)
            text += pieces[(rows + at) % 7];
        json += R"([")" + text + R"(",)" + std::to_string(rows % 1000) + "]";
    }
    json += "]}";
    simdjson::padded_string padded(json);
    const Packet whole = decodePaddedPacket(std::string_view(padded.data(), padded.size()));
    // The stream expects one packet here, not a list, hence the false and the single result taken
    // from finish.
    PacketStream stream(false);  // no second reading of the whole text behind it
    std::uint64_t rowsMidway = 0;  // windows are decoded while the rest is still to come
    for (std::size_t at = 0; at < json.size(); at += 64 * 1024) {
        // Pieces of 64 KiB must be taken whole. The last one is shorter, which the minimum allows
        // for.
        ASSERT_EQ(stream.feed(std::string_view(json).substr(at, 64 * 1024)),
                  std::min(json.size() - at, std::size_t(64 * 1024)));
        // Keeps the row count from the last piece that began in the first half. Were the rows
        // decoded only at the end, it would still be 0.
        if (at < json.size() / 2)
            rowsMidway = stream.rows();
    }
    EXPECT_GT(rowsMidway, 0u);
    ASSERT_TRUE(stream.complete());
    const Packet windowed = std::move(stream.finish().front());
    // Both readings are checked against the number of rows written, because a mistake they shared
    // would pass a comparison between the two.
    ASSERT_EQ(whole.rowCount(), row_t(rows));
    ASSERT_EQ(windowed.rowCount(), row_t(rows));
    EXPECT_EQ(encodePacket(windowed), encodePacket(whole));
    EXPECT_EQ(windowed.column(0).text(row_t(rows - 1)), whole.column(0).text(row_t(rows - 1)));
}

// A packet followed by others reserves from its own size, not from the bytes left after it.
TEST(PacketStream, ColumnsHoldWhatTheirPacketNeeds) {
    const std::string json = streamSample();
    PacketStream stream(true, 2, 0);
    stream.feed(json);
    const std::vector<Packet> packets = stream.finish();
    // Adds up what the three columns of the two-row packet occupy. Room reserved for the 25000
    // rows that follow it would go far beyond the limit of 1024 bytes.
    std::size_t held = 0;
    for (int field = 0; field < 3; ++field)
        held += packets[0].column(field).memoryBytes();
    EXPECT_LT(held, 1024u) << "two rows";
    const Packet& big = packets[1];
    std::size_t bigHeld = 0, textBytes = 0;
    for (int field = 0; field < 3; ++field)
        bigHeld += big.column(field).memoryBytes();
    // Only the first column holds texts; the number and the date take a fixed size per row.
    for (row_t row = 0; row < big.rowCount(); ++row)
        textBytes += big.column(0).text(row).size();
    // Besides the texts this allows 4 + 8 + 8 + 0.375 = 20.375 bytes a row, or 509375 bytes for
    // 25000 rows. The columns may hold less than a fifth more than the total.
    const double bytesNeeded = double(textBytes) + big.rowCount() * (4.0 + 8 + 8 + 3 * 0.125);
    EXPECT_LT(bigHeld / bytesNeeded, 1.2) << bigHeld << " held for " << bytesNeeded;
}

// Malformed texts are refused as they arrive, with the whole reading's wording where a packet's
// members are concerned.
TEST(PacketStream, RefusesMalformedTexts) {
    // One number field, again ending before the rows, so that a case can put its fault in the rows
    // or after them.
    const std::string head = R"({"fields":[{"name":"A","type":"float"}],"rows":)";
    const struct {
        std::string json;
        std::string mentions;
    } cases[] = {
        {"[" + head + "[[1],]}]", "Pacote de dados inválido"},  {"[" + head + "[[1][2]]}]", "JSON"},
        {"[" + head + "[[1],[\"x\"]]}]", "linha 2, campo 'A'"}, {"[" + head + "[[1]],\"rows\":[]}]", "mais de uma vez"},
        {R"([{"rows":[],"fields":[]}])", "antes de 'rows'"},    {"[" + head + "[[1]]},7]", "veio um número"},
        {"[" + head + "[[1]]},-7]", "veio um número"},          {"{}", "esperada uma lista"},
    };
    for (const auto& c : cases) {
        // The refusal may come from feed or from finish, depending on where the fault lies, so
        // both are inside the try.
        try {
            PacketStream stream(true);
            stream.feed(c.json);
            stream.finish();
            ADD_FAILURE() << c.json << " was accepted";
        } catch (const DataError& error) {
            EXPECT_NE(std::string(error.what()).find(c.mentions), std::string::npos)
                << c.json << " -> " << error.what();
        }
    }
    PacketStream cut(true);
    // Stopping inside the second row is no fault yet, since more bytes could follow. This feed
    // must not throw, and the refusal comes when finish is told that nothing else will arrive.
    cut.feed("[" + head + "[[1],[2");
    EXPECT_THROW(cut.finish(), DataError);
}
