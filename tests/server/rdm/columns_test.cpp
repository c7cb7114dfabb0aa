// The search's answer in columns against its JSON answer: the packets the client decodes from the one equal those
// it decodes from the other, field by field and bit for bit, on both engines, also for awkward stored values.
// RNF_COLUMNS_DEMO_SIZE=large runs the same on the large demo (an optimised build: see bench/README.md).
#include "host/data/column.h"
#include "host/data/columnsdecoder.h"
#include "host/data/packet.h"
#include "protocol/columns.h"
#include "server/rdm/columnwriter.h"
#include "tests/server/rdm/rdmfixture.h"
#include "tests/support/samepackets.h"

#include <cstdlib>
#include <limits>

using namespace rnf::server;
using namespace rnf::server::testing;
namespace data = erp::data;

namespace {

// The search's answer both ways: the JSON result's value and "out", and the body in columns.
struct Answers {
    std::string jsonValue;
    std::string jsonOut;  // ,"out":[...]}
    std::string columns;
};

// The demo of the size RNF_COLUMNS_DEMO_SIZE names ("large" in the benchmarks' build), else the small one.
std::string demoSize() {
    const char* size = std::getenv("RNF_COLUMNS_DEMO_SIZE");
    return size && *size ? size : "small";
}

class ColumnsTest : public RdmTest {
protected:
    DatabaseTemplate& demo() override {
        if (demoSize() == "small")
            return demoDatabase();
        static DatabaseTemplate sized([](db::Database& db) {
            db::migrate(db);
            rules::DemoOptions options;
            options.today = kDemoToday;
            options.size = demoSize();
            rules::loadDemo(db, options);
        });
        return sized;
    }

    Answers search(const boost::json::array& params) {
        Answers answers;
        StringSink json;
        module_->call(rpc::CallContext{"DEMO"}, "getResumoRNF", params, json);
        const std::string& text = json.text();
        const std::size_t out = text.rfind(",\"out\":[");
        EXPECT_EQ(text.rfind("{\"value\":", 0), 0u);
        answers.jsonValue = text.substr(9, out - 9);
        answers.jsonOut = text.substr(out);
        StringSink bytes;
        rdm::ColumnsBody body(bytes);
        module_->call(rpc::CallContext{"DEMO"}, "getResumoRNF", params, body);
        body.finish();
        answers.columns = bytes.text();
        return answers;
    }
};

// The body fed in pieces of uneven sizes, as it comes off the network.
std::vector<data::Packet> decodeColumns(const std::string& body, std::string& text) {
    data::ColumnsStream stream;
    const std::size_t pieces[] = {1, 3, 7, 4096, 65521};
    std::size_t at = 0;
    for (std::size_t i = 0; at < body.size(); ++i) {
        const std::size_t size = std::min(pieces[i % std::size(pieces)], body.size() - at);
        stream.feed(std::string_view(body).substr(at, size));
        at += size;
    }
    text = stream.text();
    return stream.finish(5);
}

std::size_t rowsOf(const std::vector<data::Packet>& packets) {
    std::size_t rows = 0;
    for (const auto& packet : packets)
        rows += packet.rowCount();
    return rows;
}

void expectIdentical(const Answers& answers) {
    const auto json = data::decodePacketArray(answers.jsonValue, 5);
    std::string text;
    const auto columns = decodeColumns(answers.columns, text);
    EXPECT_EQ(text, "{\"value\":null" + answers.jsonOut);
    rnftest::expectSamePackets(json, columns);
}

boost::json::array params(const std::string& selection, const std::string& first, const std::string& last,
                          const std::string& from = "", const std::string& to = "") {
    return {selection, "DEMO", first, last, from, to};
}

TEST_P(ColumnsTest, TheDemosSearchesDecodeAsTheirJson) {
    const boost::json::array searches[] = {
        params("T", daysAgo(60), daysAgo(1)),
        params("0003,0001", daysAgo(30), daysAgo(1)),
        params("T", daysAgo(60), daysAgo(1), "4", "9"),
        params("T", "2020-01-01", "2020-01-31"),  // nothing found: five packets without rows
    };
    for (const auto& criteria : searches) {
        SCOPED_TRACE(boost::json::serialize(criteria));
        const Answers answers = search(criteria);
        expectIdentical(answers);
        // Several blocks a packet in the large searches, and fewer bytes than the JSON.
        if (&criteria == &searches[0]) {
            EXPECT_GT(rowsOf(data::decodePacketArray(answers.jsonValue, 5)), 3 * rdm::kBlockRows);
            EXPECT_LT(answers.columns.size() * 10, answers.jsonValue.size() * 4);
        }
    }
}

// A caller that holds the answer's version gets the text alone, its value null, no packet.
TEST_P(ColumnsTest, AnUnchangedVersionAnswersNullWithoutPackets) {
    auto call = params("T", daysAgo(10), daysAgo(1));
    call.push_back("");
    const std::string out = search(call).jsonOut;  // ,"out":[selection, version]}
    const std::string version(boost::json::parse(out.substr(7, out.size() - 8)).as_array().at(1).as_string());
    call.back() = version;
    const Answers answers = search(call);
    EXPECT_EQ(answers.jsonValue, "null");
    data::ColumnsStream stream;
    stream.feed(answers.columns);
    EXPECT_EQ(stream.text(), "{\"value\":null" + answers.jsonOut);
    EXPECT_TRUE(stream.finish().empty());
}

// Values that a text form could get wrong, stored where the search reads them.
TEST_P(ColumnsTest, AwkwardStoredValuesDecodeAsTheirJson) {
    const bool sqlite = GetParam() == Engine::Sqlite;
    const std::string item = "(SELECT MIN(NUM_SEQ_HEADER) FROM RNFITEM)";
    const std::string corpo = "(SELECT MIN(NUM_SEQ_CORPO) FROM RNFITEM WHERE NUM_SEQ_HEADER = " + item + ")";
    const std::string first = " WHERE NUM_SEQ_HEADER = " + item + " AND NUM_SEQ_CORPO = " + corpo;
    db::Query update = db_->prepare(
        "UPDATE RNFITEM SET VLR_ITEM = ?, VLR_DESCONTO = ?, VLR_FRETE = ?, VLR_SEGURO = ?, VLR_OUTRAS_DESP = ?,"
        " DES_ITEM = ?, COD_CC = NULL, COD_ITEM = ?" +
        first);
    update.bind(0.1 + 0.2);
    update.bind(1e-7);
    update.bind(1.2e20);
    update.bind(-0.0);
    update.bind(5.0);
    update.bind(QString::fromUtf8("aspas \" e barra \\ e 😀 e \t"));
    update.bind(QString::fromUtf8("ç"));
    update.exec();
    if (sqlite)  // a NUL inside a text (PostgreSQL's texts cannot hold one)
        db_->execute("UPDATE RNFITEM SET COD_NBM = CAST(X'610062' AS TEXT)" + first);
    else  // SQLite keeps neither a NaN nor a -0
        db_->execute("UPDATE RNFITEM SET VLR_SEGURO = CAST('-0' AS DOUBLE PRECISION),"
                     " VLR_OUTRAS_DESP = CAST('NaN' AS DOUBLE PRECISION)" +
                     first);
    // 2^60: whole, but past the whole numbers a double holds one by one (no scaled form for it).
    db_->execute("UPDATE RNFIMPOSTO SET VLR_BASE = 123456789.123, PER_IMPOSTO = 1e300, VLR_IMPOSTO = -1e-300,"
                 " VLR_RED_BASE = 1152921504606846976.0"
                 " WHERE NUM_SEQ_HEADER = " + item);
    db_->execute("UPDATE RNFCABECALHO SET DTH_GERACAO_ARQ_CLI = -62135596800, DTA_PROCESS = NULL"
                 " WHERE NUM_SEQ_HEADER = " + item);
    const Answers answers = search(params("T", daysAgo(60), daysAgo(1)));
    expectIdentical(answers);
    std::string text;
    const auto columns = decodeColumns(answers.columns, text);
    const data::Packet& items = columns[3];
    const data::Column& value = items.column(items.fieldIndex("VLR_ITEM"));
    data::row_t row = 0;
    while (row < items.rowCount() && value.number(row) != 0.1 + 0.2)
        ++row;
    ASSERT_LT(row, items.rowCount());
    EXPECT_EQ(items.column(items.fieldIndex("DES_ITEM")).text(row), "aspas \" e barra \\ e 😀 e \t");
    EXPECT_TRUE(items.column(items.fieldIndex("COD_CC")).isNull(row));
    EXPECT_EQ(items.column(items.fieldIndex("VLR_FRETE")).number(row), 1.2e20);
    EXPECT_EQ(items.column(items.fieldIndex("VLR_DESCONTO")).number(row), 1e-7);
    if (sqlite) {
        EXPECT_EQ(items.column(items.fieldIndex("COD_NBM")).text(row), std::string_view("a\0b", 3));
    } else {
        EXPECT_TRUE(std::signbit(items.column(items.fieldIndex("VLR_SEGURO")).number(row)));
        EXPECT_TRUE(items.column(items.fieldIndex("VLR_OUTRAS_DESP")).isNull(row));  // NaN: null, as in JSON
    }
}

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(RdmTest);
INSTANTIATE_TEST_SUITE_P(Engines, ColumnsTest, ::testing::Values(Engine::Sqlite, Engine::PostgreSql),
                         [](const auto& info) { return engineName(info.param); });

}  // namespace
