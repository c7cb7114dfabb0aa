// The wire text of values: escaping, numbers that read back exactly, dates.
#include "server/rdm/jsonout.h"
#include "server/rdm/packetwriter.h"
#include "tests/server/rdm/rdmfixture.h"

#include <cmath>

using namespace rnf::server;
using namespace rnf::server::rdm;

namespace {

// Runs fn against a JsonOut that writes into a StringSink and returns the text the sink collected.
// The flush comes before the read because JsonOut may still hold buffered text when fn returns.
std::string written(const std::function<void(JsonOut&)>& fn) {
    rnf::server::testing::StringSink sink;
    JsonOut out(sink, 16);  // a tiny chunk: every value crosses piece boundaries
    fn(out);
    out.flush();
    return sink.text();
}

TEST(JsonOut, StringsAreEscapedAndStayUtf8) {
    const std::string hostile = "a\"b\\c\n\t\x01 ção </script>";
    const std::string text = written([&](JsonOut& out) { out.string(hostile); });
    EXPECT_EQ(text, "\"a\\\"b\\\\c\\n\\t\\u0001 ção </script>\"");
    EXPECT_EQ(boost::json::parse(text).as_string(), hostile);
    EXPECT_EQ(written([](JsonOut& out) { out.string(QString::fromUtf8("Depósito")); }), "\"Depósito\"");
}

// A raw text longer than the whole buffer (chunk and slack) goes out whole, in order, between other writes.
TEST(JsonOut, RawTextLongerThanTheBufferArrivesWhole) {
    // The text cycles through the alphabet, from 'a' at index 0 to 'n' at index 299, so a lost,
    // repeated or swapped piece shows up in the comparison.
    std::string longText;
    for (int i = 0; i < 300; ++i)
        longText += char('a' + i % 26);
    EXPECT_EQ(written([&](JsonOut& out) {
                  out.raw("[");
                  out.raw(longText);
                  out.raw(",");
                  out.string(longText);
                  out.raw("]");
              }),
              "[" + longText + ",\"" + longText + "\"]");
}

// The comparison is exact, without a tolerance. 0.30000000000000004 needs 17 significant digits:
// printed with 15 it would read back as 0.3, a different double.
TEST(JsonOut, NumbersReadBackExactly) {
    for (double value : {0.0, -2.5, 0.1, 1234.5, 1e-7, 123456789012.0, 0.30000000000000004}) {
        const std::string text = written([&](JsonOut& out) { out.number(value); });
        EXPECT_EQ(boost::json::parse(text).to_number<double>(), value) << text;
    }
    // JSON has no spelling for NaN, so it goes out as null.
    EXPECT_EQ(written([](JsonOut& out) { out.number(std::nan("")); }), "null");
    // The magnitude is 2^53 + 1, which a double cannot hold: an integer routed through double
    // would end in 992.
    EXPECT_EQ(written([](JsonOut& out) { out.integer(-9007199254740993); }), "-9007199254740993");
}

TEST(PacketWriter, DatesAndInstants) {
    EXPECT_EQ(dateTimeText(QDate(2026, 12, 1)), "2026-12-01T00:00:00");
    EXPECT_EQ(dateTimeText(QDate(1899, 12, 30)), "1899-12-30T00:00:00");
    EXPECT_EQ(instantText(0), "1970-01-01T00:00:00");
    EXPECT_EQ(instantText(1797595200), "2026-12-18T12:00:00");
    // A negative instant must round down to the earlier day. Truncating -1 / 86400 towards zero
    // would give day 0 and a second of -1 instead of 23:59:59 of the day before.
    EXPECT_EQ(instantText(-1), "1969-12-31T23:59:59");
    // Values as the engines print them.
    struct Case {
        Kind kind;
        const char* text;
        const char* json;
    };
    // A time after a stored date is dropped, so 10:00:00 becomes midnight. Integer text is passed
    // on as it stands, "42.0" included. The two far instants are the first second of year 1 and
    // the last second of year 9999, the ends of the accepted range.
    const Case cases[] = {
        {Kind::Date, "2024-02-29", "\"2024-02-29T00:00:00\""},
        {Kind::Date, "2024-02-29 00:00:00", "\"2024-02-29T00:00:00\""},
        {Kind::Floating, "1234.5", "1234.5"},
        {Kind::Floating, "-1e-07", "-1e-07"},
        {Kind::Floating, "NaN", "null"},
        {Kind::Floating, "-Infinity", "null"},
        {Kind::Integer, "42", "42"},
        {Kind::Integer, "42.0", "42.0"},
        {Kind::Instant, "1797595200", "\"2026-12-18T12:00:00\""},
        {Kind::Instant, "-62135596800", "\"0001-01-01T00:00:00\""},
        {Kind::Instant, "253402300799", "\"9999-12-31T23:59:59\""},
        {Kind::Date, "2026-12-01T10:00:00", "\"2026-12-01T00:00:00\""},
        {Kind::Text, "a\"b", "\"a\\\"b\""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(written([&](JsonOut& out) { writeText(out, Field{"DTA_RNF", c.kind}, c.text); }), c.json) << c.text;
}

// A date or an instant the database holds in no form of its kind is a fault of the stored data: the call fails
// naming the field and the value, never sends it as null.
TEST(PacketWriter, AMalformedStoredDateOrInstantFailsNamingItsField) {
    // The dates cover wrong shape, such as a one-digit month, and right shape with no such day,
    // such as 30 February. 253402300800 is one second past the last instant accepted above. Empty
    // text is refused for both kinds and does not stand for null.
    const std::pair<Kind, const char*> cases[] = {
        {Kind::Date, "garbage"},   {Kind::Date, "2026-13-01"},      {Kind::Date, "2026-02-30"},
        {Kind::Date, "2026-1-01"}, {Kind::Date, "0000-01-01"},      {Kind::Date, "2026-12-01x"},
        {Kind::Date, ""},          {Kind::Instant, "12x"},          {Kind::Instant, "1.5"},
        {Kind::Instant, ""},       {Kind::Instant, "253402300800"},
    };
    for (const auto& [kind, text] : cases) {
        // Text that gets written is the failure here. ADD_FAILURE does not stop the loop, so the
        // remaining cases still run.
        try {
            const std::string json = written([&](JsonOut& out) { writeText(out, Field{"DTA_RNF", kind}, text); });
            ADD_FAILURE() << text << " went out as " << json;
        } catch (const rpc::RpcError& e) {
            EXPECT_EQ(e.code(), rpc::code::kInternalError) << text;
            EXPECT_NE(std::string(e.what()).find("DTA_RNF"), std::string::npos) << e.what();
            // The value is looked for inside its quotes, so even the empty text has something to
            // find: a pair of quotes.
            EXPECT_NE(std::string(e.what()).find(std::string("\"") + text + "\""), std::string::npos) << e.what();
        }
    }
}

}  // namespace
