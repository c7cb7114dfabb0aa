// The JSON scanner: where a container's values end and where it closes, whatever the pieces it is fed in,
// and the escapes it reports, on which the packet stream relies to take texts as they stand.
#include "host/data/column.h"
#include "host/data/jsonscanner.h"
#include "host/data/packet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace erp::data;

namespace {

// The values of a list (the list's '[' left out, as the stream hands its rows over), with where each ends.
struct Rows {
    std::string text;
    std::vector<std::size_t> ends;  // one past each value
    std::size_t close = 0;          // the list's ']'
};

Rows rowsOf(const std::vector<std::string>& values) {
    Rows rows;
    for (const std::string& value : values) {
        if (!rows.text.empty())
            rows.text += ", ";
        rows.text += value;
        rows.ends.push_back(rows.text.size());
    }
    rows.close = rows.text.size();
    rows.text += "] ,{\"after\":[]}";
    return rows;
}

}  // namespace

// Texts with escaped quotes and backslashes and brackets, padded so that they fall across the sixty-four-byte
// blocks; read whole, a byte at a time and in pieces of odd sizes, the scanner finds the same ends.
TEST(JsonScanner, FindsTheEndOfEachValueAndOfTheListInAnyPieces) {
    std::vector<std::string> values;
    for (int n = 0; n < 40; ++n) {
        const std::string pad(static_cast<std::size_t>(n * 5 % 67), 'x');
        switch (n % 5) {
            case 0:
                values.push_back("[\"" + pad + "],[\", 1]");
                break;
            case 1:
                values.push_back("[\"" + pad + "\\\"],[\\\\\", {\"k\":[\"}\"]}]");  // "pad\"],[\\"
                break;
            case 2:
                values.push_back("{\"" + pad + "\\\\\":\"\\\\\\\"]\"}");  // a key ending in \\, a text \\\"]
                break;
            case 3:
                values.push_back("[[[]],{}," + std::to_string(n) + "]");
                break;
            default:
                values.push_back("\"" + pad + "]\"");  // a text, not a container
                break;
        }
    }
    const Rows rows = rowsOf(values);
    for (const std::size_t piece : {rows.text.size(), std::size_t(1), std::size_t(7), std::size_t(64), std::size_t(97)}) {
        SCOPED_TRACE(piece);
        json::Scanner scanner;
        std::vector<std::size_t> ends;
        std::size_t close = json::npos;
        for (std::size_t from = 0; from < rows.text.size() && close == json::npos; from += piece) {
            std::size_t cut = json::npos;
            close = scanner.toClose(rows.text.data(), from, std::min(rows.text.size(), from + piece), cut);
            if (cut != json::npos && (ends.empty() || ends.back() != cut))
                ends.push_back(cut);
        }
        EXPECT_EQ(close, rows.close);
        // A piece reports its last end only; the values that end there are all found by small pieces.
        if (piece == 1) {
            std::vector<std::size_t> containers;
            for (std::size_t i = 0; i < values.size(); ++i)
                if (values[i][0] != '"')
                    containers.push_back(rows.ends[i]);
            EXPECT_EQ(ends, containers);
        } else {
            ASSERT_FALSE(ends.empty());
            EXPECT_LE(ends.back(), rows.close);
        }
        EXPECT_EQ(scanner.lastEscape(), rows.text.rfind('\\', rows.close));
        EXPECT_FALSE(scanner.inText());
    }
}

// The names on the way to a value: only the members of objects count, a member's name is its last text before
// the colon, and a value that begins is reported with the depth of its object.
TEST(JsonScanner, FollowsTheMembersOnTheWayToAValue) {
    const struct {
        std::string json;
        std::string begins;  // "depth:key1/key2" for each '[' that begins a member's value
    } cases[] = {
        {R"({"result":{"value":[1]}})", "2:result/value"},
        {R"({"a":["result",{"value":[1]}],"b":[2]})", "1:a/ 3:a/ 1:b/"},
        {R"({"r\"esult":{"va]lue":[1]}, "x" : [ ] })", R"(2:r\"esult/va]lue 1:x/)"},
        {R"({"a_name_longer_than_sixteen_bytes":[1]})", "1:a_name_longer_th/"},
        {R"([{"value":[1]},["value",[2]]])", "2:/value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        json::MemberPath path;
        std::string begins;
        for (const char ch : c.json) {
            const int depth = path.step(ch);
            if (depth > 0 && ch == '[') {
                if (!begins.empty())
                    begins += ' ';
                begins += std::to_string(depth) + ":" + std::string(path.key(1)) + "/" +
                          std::string(depth >= 2 ? path.key(2) : "");
            }
        }
        EXPECT_EQ(begins, c.begins);
        EXPECT_EQ(path.depth(), 0);
    }
}

// Rows in windows where only a few hold escapes: the windows without a backslash take their texts as they
// stand, the others still unescape theirs, wherever the pieces fall.
TEST(PacketStream, UnescapesTheFewTextsThatHaveEscapesAmongWindowsWithout) {
    std::string json = R"({"fields":[{"name":"T","type":"string","size":60}],"rows":[)";
    std::vector<std::string> expected;
    for (int row = 0; json.size() < 6 * (std::size_t(1) << 20); ++row) {
        if (row)
            json += row % 3 ? "," : " ,\n ";  // a window may begin with blanks before its comma
        if (row % 100000 == 50000) {
            json += R"([" tab\t quote\" slash\\ \u00e7 )" + std::to_string(row) + R"("])";
            expected.push_back(" tab\t quote\" slash\\ ç " + std::to_string(row));
        } else {
            json += R"([" plain )" + std::to_string(row) + R"("])";
            expected.push_back(" plain " + std::to_string(row));
        }
    }
    json += "]}";
    for (const std::size_t piece : {json.size(), std::size_t(64 * 1024), std::size_t(1000003)}) {
        SCOPED_TRACE(piece);
        PacketStream stream(false);
        for (std::size_t at = 0; at < json.size(); at += piece)
            stream.feed(std::string_view(json).substr(at, piece));
        const Packet packet = std::move(stream.finish().front());
        ASSERT_EQ(packet.rowCount(), expected.size());
        for (row_t row = 0; row < packet.rowCount(); ++row)
            ASSERT_EQ(packet.column(0).text(row), expected[row]) << "row " << row;
    }
}
