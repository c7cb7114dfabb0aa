// Every packet carries the fields of its layout in the wire contract, and every row values of their kinds and sizes.
#include "protocol/rdmgeracaornfcontract.h"
#include "server/rdm/columnwriter.h"
#include "server/rdm/search.h"
#include "tests/server/rdm/rdmfixture.h"

#include <QVariant>

#include <algorithm>
#include <span>

using namespace rnf::server::testing;

namespace {

using rnf::protocol::PacketField;
using Layout = std::span<const PacketField>;
namespace packets = rnf::protocol::packet;

// Each declared field is present with its kind and size; every row has one value per field, of that kind.
void expectLayout(const boost::json::value& packet, const Layout& layout, const std::string& what) {
    for (const PacketField& d : layout) {
        const int at = fieldIndex(packet, d.name);
        // A fatal assertion returns from this helper only, and the calling test goes on to its
        // next packet. It also keeps a -1 from being cast to a huge index on the next line.
        ASSERT_GE(at, 0) << what << ": no field " << d.name;
        const auto& field = packet.at("fields").as_array()[static_cast<std::size_t>(at)];
        EXPECT_EQ(field.at("type").as_string(), erp::wire::typeName(d.kind)) << what << "." << d.name;
        // A declared size of 0 skips this check of the field. For strings the size is still the
        // limit on each value below, so a string field declared with 0 would accept only empty
        // text.
        if (d.size) {
            EXPECT_EQ(field.at("size").as_int64(), d.size) << what << "." << d.name;
        }
    }
    // The width comes from the packet and not from the layout: a packet may carry fields beyond
    // the declared ones, and values are therefore found by field name.
    const std::size_t width = packet.at("fields").as_array().size();
    for (const auto& row : rows(packet)) {
        ASSERT_EQ(row.as_array().size(), width) << what;
        for (std::size_t i = 0; i < layout.size(); ++i) {
            // The lookup needs no check of its own, because the first loop has already returned if
            // a declared field was absent.
            const auto& v = row.as_array()[static_cast<std::size_t>(fieldIndex(packet, layout[i].name))];
            // Null is accepted for a field of any kind, so this helper does not notice a column
            // that is null throughout.
            if (v.is_null())
                continue;
            const std::string type(erp::wire::typeName(layout[i].kind));
            if (type == "string") {
                ASSERT_TRUE(v.is_string()) << what << "." << layout[i].name;
                // Length is counted in QString's UTF-16 units and not in UTF-8 bytes: "Depósito"
                // counts as 8, though it takes 9 bytes on the wire.
                EXPECT_LE(QString::fromUtf8(v.as_string().c_str()).size(), layout[i].size)
                    << what << "." << layout[i].name;
            } else if (type == "datetime") {
                ASSERT_TRUE(v.is_string()) << what << "." << layout[i].name;
                EXPECT_TRUE(QDateTime::fromString(QString::fromUtf8(v.as_string().c_str()), Qt::ISODate).isValid())
                    << what << "." << layout[i].name << " " << v.as_string();
            } else if (type == "integer") {
                // Boost.JSON parses a whole number as int64, or as uint64 when it is too large for
                // that. A value written as 42.0 parses as a double and fails here.
                EXPECT_TRUE(v.is_int64() || v.is_uint64()) << what << "." << layout[i].name;
            } else {
                // Every kind not named above ends up here and must be a number, so a new
                // non-numeric kind needs its own branch.
                EXPECT_TRUE(v.is_number()) << what << "." << layout[i].name;
            }
        }
    }
}

TEST_P(RdmTest, EveryPacketHasItsDeclaredLayout) {
    const auto summary = call("getResumoRNF", {"T", "DEMO", daysAgo(60), daysAgo(1), "", ""});
    const auto& five = summary.at("value").as_array();
    ASSERT_EQ(five.size(), 5u);
    // The order must be that of the packets in the answer, since the loop below pairs them by
    // index.
    const std::pair<Layout, const char*> levels[] = {{packets::kBranches, "branches"},
                                                     {packets::kHeaders, "headers"},
                                                     {packets::kNotes, "notes"},
                                                     {packets::kItems, "items"},
                                                     {packets::kTaxes, "taxes"}};
    for (std::size_t i = 0; i < 5; ++i) {
        // expectLayout has no values to check in a packet without rows, so each level must have at
        // least one. The later calls do not ask for this: if one of them answers without rows,
        // only its fields are checked.
        EXPECT_FALSE(rows(five[i]).empty()) << levels[i].second;
        expectLayout(five[i], levels[i].first, levels[i].second);
    }
    expectLayout(call("getFilial", {"DEMO"}).at("value"), packets::kOperatorBranches, "getFilial");
    expectLayout(call("getValidaGeracao", {"T", "DEMO", daysAgo(5), daysAgo(1)}).at("value"), packets::kValidation,
                 "getValidaGeracao");
    expectLayout(call("getStatusJob", {}).at("value"), packets::kJobStatus, "getStatusJob");
    const auto report = call("getRelVdRNF", {"T", "DEMO", daysAgo(8), daysAgo(1)}).at("value");
    expectLayout(report, packets::kReport, "getRelVdRNF");
    // expectLayout tolerates extra fields. Comparing the counts as well rules them out, here and
    // for the pending days below.
    EXPECT_EQ(report.at("fields").as_array().size(), packets::kReport.size());
    expectLayout(call("getVdVendaDup", {"T", daysAgo(5), daysAgo(1)}).at("value"), packets::kDuplicatedSales,
                 "getVdVendaDup");
    expectLayout(call("getRNFGerada", {"T", "DEMO", daysAgo(5), daysAgo(1)}).at("value"), packets::kGenerated,
                 "getRNFGerada");
    const auto pending = call("getPendenciaRNF", {"T", "DEMO", daysAgo(59), daysAgo(0)}).at("value");
    expectLayout(pending, packets::kPendingDays, "getPendenciaRNF");
    EXPECT_EQ(pending.at("fields").as_array().size(), packets::kPendingDays.size());
}

// Lower-cases both sides of a comparison, because the engines may spell a column name in different
// case. The parameter is unsigned char since std::tolower is undefined for negative values, which
// UTF-8 bytes above 127 are wherever char is signed.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// The statement's columns are checked against the layout before the first row: a select list and a layout that
// disagree fail naming the packet, the field and the column (as the engine names it), as JSON and in columns.
TEST_P(RdmTest, ASelectListThatDisagreesWithItsLayoutFailsNamingPacketAndColumn) {
    // Index 3 is the items level, and the assertion on the packet name stops the test if the
    // levels are ever reordered. The cases below edit this level's statement and its layout.
    const rnf::server::rdm::SearchLevel items = rnf::server::rdm::searchLevels(1, false)[3];
    ASSERT_EQ(items.packet, "itens");
    // Returns a copy of the items statement with the first occurrence of the text changed. If the
    // text is no longer there, the failure is recorded and the statement comes back unchanged,
    // because std::string::replace would throw at npos.
    const auto replaced = [&](const std::string& from, const std::string& to) {
        std::string sql = items.sql;
        const std::size_t at = sql.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? sql : sql.replace(at, from.size(), to);
    };
    // The altered layouts are named local arrays because Layout is a span and owns nothing: they
    // must outlive the cases that point at them.
    std::array<PacketField, packets::kItems.size()> renamedLayout = packets::kItems;
    renamedLayout[5].name = "VLR_BRUTO";  // VLR_ITEM in the layout of another build
    std::array<PacketField, packets::kItems.size()> booleanLayout = packets::kItems;
    booleanLayout[4].kind = erp::wire::FieldKind::Boolean;  // TIP_DOCUMENTO
    // Each case breaks one side, the statement or the layout, and lists what the message must then
    // name. Columns are counted from 1, so the renamed field at index 5 is reported as "coluna 6".
    // Swapping two columns is reported at the first of them, column 8, where the layout has
    // VLR_DESCONTO and the statement gives VLR_FRETE. A column left out is reported by the two
    // counts, 24 against 25.
    struct Case {
        const char* what;
        std::string sql;
        Layout layout;
        std::vector<std::string> named;  // what the message names besides the packet
    } cases[] = {
        {"two money columns swapped",
         replaced("I.VLR_DESCONTO, I.VLR_FRETE", "I.VLR_FRETE, I.VLR_DESCONTO"),
         packets::kItems,
         {"VLR_DESCONTO", "vlr_frete", "coluna 8"}},
        {"a column renamed",
         replaced("I.COD_NBM", "I.COD_NBM AS COD_NCM"),
         packets::kItems,
         {"COD_NBM", "cod_ncm", "coluna 23"}},
        {"a column left out", replaced(", I.VRTOTAL", ""), packets::kItems, {"24 colunas", "25 campos"}},
        {"a field renamed in the layout", items.sql, renamedLayout, {"VLR_BRUTO", "vlr_item", "coluna 6"}},
        {"a boolean field, which the server does not write", items.sql, booleanLayout, {"TIP_DOCUMENTO", "lógico"}},
    };
    // One branch, then the first and the last day, bound in that order to the statement built for
    // a single branch.
    const std::vector<QVariant> params = {QString("0001"), QString::fromStdString(daysAgo(60)),
                                          QString::fromStdString(daysAgo(1))};
    for (const Case& c : cases) {
        // Both writers must refuse the same disagreements, so each case runs once as JSON and once
        // in columns.
        for (const bool columns : {false, true}) {
            StringSink sink;
            try {
                db_->read([&](rnf::server::db::Database& tx) {
                    if (columns) {
                        rnf::server::rdm::ColumnsBody body(sink);
                        rnf::server::rdm::writeColumnsPacket(body, items.packet, c.layout, tx, c.sql, params);
                    } else {
                        rnf::server::rdm::JsonOut out(sink);
                        rnf::server::rdm::writePacket(out, items.packet, c.layout, tx, c.sql, params);
                        out.flush();
                    }
                });
                // Reached only if the packet was written without an error. An exception of a type
                // other than DbError is not caught here and fails the test too.
                ADD_FAILURE() << c.what << (columns ? " (columns)" : " (JSON)") << " was written";
            } catch (const rnf::server::db::DbError& e) {
                const std::string message = lower(e.what());
                EXPECT_NE(message.find("pacote itens"), std::string::npos) << e.what();
                for (const std::string& part : c.named)
                    EXPECT_NE(message.find(lower(part)), std::string::npos) << c.what << ": " << e.what();
            }
            // Text sent before the failure is allowed, but no row: a JSON array of rows shows its
            // first row as two opening brackets.
            EXPECT_EQ(sink.text().find("[["), std::string::npos) << c.what << ": a row went out";
        }
    }
}

}  // namespace
