// The RNF as the integration reads it: one RNF nested whole, pages of headers, and the folder export.

#include "protocol/rdmgeracaornf.h"
#include "server/integration/document.h"
#include "server/integration/filedrop.h"
#include "server/integration/transitions.h"
#include "tests/server/integration/fixture.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

using namespace rnf::server;
using namespace rnf::server::integration;
using namespace rnf::server::testing;
namespace json = boost::json;
namespace packet = rnf::protocol::packet;

namespace {

// The parameter is the database engine, so each TEST_P below runs once per engine listed at the
// end. A test builds its own FreshDatabase from rnfTemplate() and may change statuses and rows
// freely. The expected keys, counts and timestamps in the assertions depend on that template's
// rows and must change with them.
class DocumentTest : public ::testing::TestWithParam<Engine> {};

// Runs fn inside one read and parses what it wrote. The parse throws on text that is not one
// complete JSON value, so malformed or empty output fails the test before any field is looked at.
template <typename Fn>
json::value answer(db::Database& db, Fn&& fn) {
    TextSink sink;
    db.read([&](db::Database& tx) {
        rdm::JsonOut out(sink);
        fn(tx, out);
        // The flush must come before the sink is parsed, or output still held in the writer would
        // be missing from the text.
        out.flush();
    });
    return json::parse(sink.text());
}

// Every field of the layout is there, each in its wire kind (a null is no kind).
template <std::size_t N>
void expectLayout(const json::object& object, const std::array<rnf::protocol::PacketField, N>& layout) {
    for (const auto& field : layout) {
        const json::value* value = object.if_contains(field.name);
        // ASSERT returns from this helper only; the calling test goes on after a missing field.
        ASSERT_TRUE(value) << field.name;
        if (value->is_null())
            continue;
        switch (field.kind) {
            case rnf::protocol::WireKind::Text:
                EXPECT_TRUE(value->is_string()) << field.name;
                break;
            case rnf::protocol::WireKind::Floating:
            case rnf::protocol::WireKind::Integer:
                // JSON has a single number kind, so an integer field and a floating one pass the
                // same check.
                EXPECT_TRUE(value->is_number()) << field.name;
                break;
            case rnf::protocol::WireKind::DateTime:
                // A date is a string of fixed length: 2026-12-01T00:00:00 is 10 characters of
                // date, the T and 8 of time, 19 in all.
                EXPECT_EQ(value->as_string().size(), 19u) << field.name;
                break;
            case rnf::protocol::WireKind::Boolean:
                EXPECT_TRUE(value->is_bool()) << field.name;
        }
    }
}

TEST_P(DocumentTest, OneRnfIsNestedWholeWithEveryField) {
    FreshDatabase fresh(GetParam(), rnfTemplate());
    if (!fresh.available())
        RNF_ENGINE_UNAVAILABLE(fresh.skipReason());
    auto db = fresh.open();
    const json::value rnf =
        answer(*db, [](db::Database& tx, rdm::JsonOut& out) { EXPECT_TRUE(writeRnf(tx, kPending, out)); });
    const json::object& header = rnf.as_object();
    expectLayout(header, packet::kHeaders);
    EXPECT_EQ(header.at("NUM_SEQ_HEADER"), "0001-00000001");
    // to_number converts whichever number form the parser chose, so 1 and 1.0 both compare equal
    // here.
    EXPECT_EQ(header.at("NUM_RNF").to_number<double>(), 1);
    EXPECT_EQ(header.at("DTA_RNF"), "2026-12-01T00:00:00");
    EXPECT_EQ(header.at("DTH_GERACAO_ARQ_CLI"), "2026-12-01T08:30:00");  // 1796113800, UTC
    EXPECT_EQ(header.at("NMFILIAL"), "Centro");
    EXPECT_TRUE(header.at("DTA_IMPORTACAO").is_null());

    const json::array& notes = header.at("notes").as_array();
    ASSERT_EQ(notes.size(), 2u);
    expectLayout(notes[0].as_object(), packet::kNotes);
    // Note 10 comes before note 9, so the array is not in numeric order of NUM_NOTA.
    EXPECT_EQ(notes[0].at("NUM_NOTA"), "10");
    EXPECT_EQ(notes[0].at("VLR_TOTAL").to_number<double>(), 30.5);
    EXPECT_EQ(notes[1].at("NUM_NOTA"), "9");
    // A note without items still carries an empty array; at() would throw if the key were left
    // out. Items without taxes are held to the same rule below.
    EXPECT_TRUE(notes[1].at("items").as_array().empty());
    const json::array& items = notes[0].at("items").as_array();
    ASSERT_EQ(items.size(), 2u);
    expectLayout(items[0].as_object(), packet::kItems);
    EXPECT_EQ(items[0].at("VLR_UNITARIO").to_number<double>(), 10.25);
    EXPECT_TRUE(items[1].at("taxes").as_array().empty());
    const json::array& taxes = items[0].at("taxes").as_array();
    ASSERT_EQ(taxes.size(), 2u);
    expectLayout(taxes[1].as_object(), packet::kTaxes);
    EXPECT_EQ(taxes[0].at("TIP_IMPOSTO"), "ICMS");
    // 1.65 has no exact double, so this holds only if the written digits read back to the same
    // double as the literal.
    EXPECT_EQ(taxes[1].at("PER_IMPOSTO").to_number<double>(), 1.65);

    // The next RNF's rows stay its own; an unknown RNF writes nothing.
    const json::value next = answer(*db, [](db::Database& tx, rdm::JsonOut& out) { writeRnf(tx, kImported, out); });
    ASSERT_EQ(next.at("notes").as_array().size(), 2u);
    // The first item of kPending has two taxes and this one has one, so child rows carried over
    // from the other RNF would show in these counts.
    EXPECT_EQ(next.at("notes").at(0).at("items").as_array().size(), 1u);
    EXPECT_EQ(next.at("notes").at(0).at("items").at(0).at("taxes").as_array().size(), 1u);
    // answer() cannot be used here, because parsing an empty text throws.
    TextSink nothing;
    db->read([&](db::Database& tx) {
        rdm::JsonOut out(nothing);
        EXPECT_FALSE(writeRnf(tx, "0001-00000099", out));
        out.flush();
    });
    EXPECT_EQ(nothing.text(), "");
}

TEST_P(DocumentTest, PagesFollowTheCursor) {
    FreshDatabase fresh(GetParam(), rnfTemplate());
    if (!fresh.available())
        RNF_ENGINE_UNAVAILABLE(fresh.skipReason());
    auto db = fresh.open();
    // Puts every header in the same status, so the three RNFs all match and need more than one
    // page of two.
    db->execute("UPDATE RNFCABECALHO SET IDSTATUS = 'P'");
    std::vector<std::string> seen;
    std::string after;
    // Two pages are enough: two headers, then one. The bound stops a cursor that never advances
    // from looping forever, and the repeated keys would then fail the comparison with seen.
    for (int page = 0; page < 5; ++page) {
        const json::value answered = answer(*db, [&](db::Database& tx, rdm::JsonOut& out) {
            writePage(tx, PageRequest{"P", after, 2}, out);
        });
        for (const auto& header : answered.at("rnf").as_array()) {
            expectLayout(header.as_object(), packet::kHeaders);
            seen.emplace_back(header.at("NUM_SEQ_HEADER").as_string());
        }
        if (answered.at("next").is_null())
            break;
        after = std::string(answered.at("next").as_string());
    }
    // Comparing the whole list catches a header skipped or repeated at the page border as well as
    // a wrong order.
    EXPECT_EQ(seen, (std::vector<std::string>{kPending, kImported, kProcessed}));
    const json::value none = answer(*db, [](db::Database& tx, rdm::JsonOut& out) {
        writePage(tx, {"R", "", 10}, out);
    });
    EXPECT_EQ(none, json::parse(R"({"rnf":[],"next":null})"));
}

// A file that cannot be opened gives an empty text, which is not valid JSON, so the watching
// thread below counts it as torn too.
std::string fileText(const QString& path) {
    std::ifstream file(path.toStdString());
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST_P(DocumentTest, ExportWritesWholeFilesOnceWhileAReaderWatches) {
    FreshDatabase fresh(GetParam(), rnfTemplate());
    if (!fresh.available())
        RNF_ENGINE_UNAVAILABLE(fresh.skipReason());
    auto db = fresh.open();
    db->execute("UPDATE RNFCABECALHO SET IDSTATUS = 'P'");
    // A big first note, so that a file takes many writes.
    db->write([](db::Database& tx) {
        // The rows go to NUM_SEQ_CORPO 2, which is notes[1] in the output and had no items before,
        // hence exactly 3000 later. The descriptions alone add 3000 × 40 = 120,000 characters.
        db::Query item = tx.prepare(
            "INSERT INTO RNFITEM (NUM_SEQ_HEADER, NUM_SEQ_CORPO, NUM_SEQ_ITEM, NUM_ITEM, VLR_ITEM, VLR_DESCONTO,"
            " VLR_FRETE, VLR_SEGURO, VLR_OUTRAS_DESP, QTD_ITEM, VLR_UNITARIO, VRTOTAL, DES_ITEM)"
            " VALUES ('0001-00000001', 2, ?, 1, 1, 0, 0, 0, 0, 1, 1, 1, ?)");
        for (int n = 1; n <= 3000; ++n)
            item.bind(n).bind(std::string(40, 'x')).exec();
    });
    QTemporaryDir dir;
    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    std::string torn;
    std::thread reader([&] {
        // Bounded: the export ends well within this.
        for (int round = 0; round < 200000 && !done; ++round) {
            // This filter leaves out hidden files, so one with a dotted name is not parsed here.
            // The count after the export adds QDir::Hidden to find any left behind.
            for (const QFileInfo& file : QDir(dir.path()).entryInfoList(QDir::Files)) {
                json::error_code ec;
                json::parse(fileText(file.filePath()), ec);
                if (ec && torn.empty())
                    torn = file.fileName().toStdString();
                ++reads;
            }
        }
    });
    const ExportSummary first = exportRnf(*db, "P", dir.path().toStdString());
    done = true;
    // torn is a plain string written by the reader thread; only the join makes it right to read it
    // here.
    reader.join();
    EXPECT_EQ(torn, "") << "a reader saw a half file";
    EXPECT_EQ(first.written,
              (std::vector<std::string>{"RNF_0001_1.TXT", "rnf-0001_2.xyz", "RNF_0001-00000003.json"}));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 3) << "temporary files left";
    // The content is JSON whatever extension the file name has.
    const json::value written = json::parse(fileText(dir.filePath("RNF_0001_1.TXT")));
    EXPECT_EQ(written.at("notes").at(1).at("items").as_array().size(), 3000u);
    struct stat info {};
    ASSERT_EQ(::stat(dir.filePath("rnf-0001_2.xyz").toLocal8Bit().constData(), &info), 0);
    // The file takes its modification time from the header, not from the moment of the export.
    // This value is 86400 seconds after the first RNF's 1796113800, so 2026-12-02T08:30:00 UTC.
    EXPECT_EQ(info.st_mtime, 1796200200);  // DTH_GERACAO_ARQ_CLI

    // A second run over the same folder writes nothing and counts the three existing files
    // instead.
    const ExportSummary again = exportRnf(*db, "P", dir.path().toStdString());
    EXPECT_TRUE(again.written.empty());
    EXPECT_EQ(again.alreadyThere, 3);
    EXPECT_THROW(exportRnf(*db, "X", dir.path().toStdString()), std::runtime_error);
    // A missing folder is an error; the export does not create it.
    EXPECT_THROW(exportRnf(*db, "P", dir.filePath("nowhere").toStdString()), std::runtime_error);
}

TEST_P(DocumentTest, AcknowledgementsApplyTheTransitionsInOrder) {
    FreshDatabase fresh(GetParam(), rnfTemplate());
    if (!fresh.available())
        RNF_ENGINE_UNAVAILABLE(fresh.skipReason());
    auto db = fresh.open();
    QTemporaryDir dir;
    const QString path = dir.filePath("acks.json");
    // The temporary stream closes at the end of this statement, so the file is complete before
    // importAcks reads it.
    std::ofstream(path.toStdString()) << R"({"acks":[
        {"rnf":"0001-00000001","action":"imported","body":{"at":"2026-12-10"}},
        {"rnf":"0001-00000001","action":"processed","body":{"at":"2026-12-11T07:00:00",
            "notes":[{"NUM_SEQ_CORPO":2,"NUM_DOC_CONT":"4900001","NUM_DOC_FISC":"5100001"}]}},
        {"rnf":"0001-00000002","action":"imported","body":{"at":"2026-12-01"}},
        {"action":"job-run","body":{"status":"SUCCEEDED","started":"2026-12-11T07:00:00"}}]})";
    const auto lines = importAcks(*db, path.toStdString(), 1800000000);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_FALSE(lines[0].refused);
    EXPECT_FALSE(lines[1].refused);
    // A refused entry does not stop the file: the job-run entry after it is still applied.
    EXPECT_TRUE(lines[2].refused);
    EXPECT_NE(lines[2].result.find("já foi importada"), std::string::npos) << lines[2].result;
    EXPECT_FALSE(lines[3].refused);
    db::Query note = db->prepare("SELECT NUM_DOC_CONT FROM RNFNOTA WHERE NUM_SEQ_HEADER = ? AND NUM_SEQ_CORPO = 2");
    note.bind(kPending).exec();
    ASSERT_TRUE(note.next());
    EXPECT_EQ(note.text(0), QString("4900001"));
    // Four entries less the refused one leave three audit rows. Their key is the prefix arquivo:
    // with the file's name, without its folder.
    EXPECT_EQ(db->integerOf("SELECT COUNT(*) FROM INTEGRACAO_AUDITORIA WHERE NMCHAVE = 'arquivo:acks.json'"), 3);
    // Again: nothing changes.
    const auto again = importAcks(*db, path.toStdString(), 1800000001);
    EXPECT_EQ(again[0].result, "já estava assim");
    // Counted without the key filter, so neither the repeated entries, the job-run among them, nor
    // the refusal has added a row.
    EXPECT_EQ(db->integerOf("SELECT COUNT(*) FROM INTEGRACAO_AUDITORIA"), 3);

    // A file not of the form applies nothing.
    for (const char* bad : {R"({"acks":[{"action":"imported","body":{}}]})", R"({})", R"({"acks":{}})", "[1,2]",
                            R"({"acks":[{"action":"sent","rnf":"0001-00000001","body":{}}]})", "{"}) {
        SCOPED_TRACE(bad);
        std::ofstream(dir.filePath("bad.json").toStdString()) << bad;
        // The cases are an entry without its rnf, no acks at all, acks that is not an array, a top
        // level that is not an object, an unknown action, and text that is not JSON. Each must
        // throw rather than come back as a refused line.
        EXPECT_THROW(importAcks(*db, dir.filePath("bad.json").toStdString(), 1), std::runtime_error);
    }
    EXPECT_EQ(db->integerOf("SELECT COUNT(*) FROM INTEGRACAO_AUDITORIA"), 3);
    EXPECT_THROW(importAcks(*db, dir.filePath("missing.json").toStdString(), 1), std::runtime_error);
}

// The generator's result becomes part of the test name, so engineName must give a distinct name
// per engine, made of letters, digits or underscores. An engine added to the values runs all the
// tests above.
INSTANTIATE_TEST_SUITE_P(Engines, DocumentTest, ::testing::Values(Engine::Sqlite, Engine::PostgreSql),
                         [](const auto& info) { return engineName(info.param); });

}  // namespace
