// Every packet carries the fields of its layout in the wire contract, and every row values of their kinds and sizes.
#include "protocol/rdmgeracaornf.h"
#include "tests/server/rdm/rdmfixture.h"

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
        ASSERT_GE(at, 0) << what << ": no field " << d.name;
        const auto& field = packet.at("fields").as_array()[static_cast<std::size_t>(at)];
        EXPECT_EQ(field.at("type").as_string(), typeName(d.kind)) << what << "." << d.name;
        if (d.size) {
            EXPECT_EQ(field.at("size").as_int64(), d.size) << what << "." << d.name;
        }
    }
    const std::size_t width = packet.at("fields").as_array().size();
    for (const auto& row : rows(packet)) {
        ASSERT_EQ(row.as_array().size(), width) << what;
        for (std::size_t i = 0; i < layout.size(); ++i) {
            const auto& v = row.as_array()[static_cast<std::size_t>(fieldIndex(packet, layout[i].name))];
            if (v.is_null())
                continue;
            const std::string type(typeName(layout[i].kind));
            if (type == "string") {
                ASSERT_TRUE(v.is_string()) << what << "." << layout[i].name;
                EXPECT_LE(QString::fromUtf8(v.as_string().c_str()).size(), layout[i].size)
                    << what << "." << layout[i].name;
            } else if (type == "datetime") {
                ASSERT_TRUE(v.is_string()) << what << "." << layout[i].name;
                EXPECT_TRUE(QDateTime::fromString(QString::fromUtf8(v.as_string().c_str()), Qt::ISODate).isValid())
                    << what << "." << layout[i].name << " " << v.as_string();
            } else if (type == "integer") {
                EXPECT_TRUE(v.is_int64() || v.is_uint64()) << what << "." << layout[i].name;
            } else {
                EXPECT_TRUE(v.is_number()) << what << "." << layout[i].name;
            }
        }
    }
}

TEST_P(RdmTest, EveryPacketHasItsDeclaredLayout) {
    const auto summary = call("getResumoRNF", {"T", "DEMO", daysAgo(60), daysAgo(1), "", ""});
    const auto& five = summary.at("value").as_array();
    ASSERT_EQ(five.size(), 5u);
    const std::pair<Layout, const char*> levels[] = {{packets::kBranches, "branches"},
                                                     {packets::kHeaders, "headers"},
                                                     {packets::kNotes, "notes"},
                                                     {packets::kItems, "items"},
                                                     {packets::kTaxes, "taxes"}};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_FALSE(rows(five[i]).empty()) << levels[i].second;
        expectLayout(five[i], levels[i].first, levels[i].second);
    }
    expectLayout(call("getFilial", {"DEMO"}).at("value"), packets::kOperatorBranches, "getFilial");
    expectLayout(call("getValidaGeracao", {"T", "DEMO", daysAgo(5), daysAgo(1)}).at("value"), packets::kValidation,
                 "getValidaGeracao");
    expectLayout(call("getStatusJob", {}).at("value"), packets::kJobStatus, "getStatusJob");
    const auto report = call("getRelVdRNF", {"T", "DEMO", daysAgo(8), daysAgo(1)}).at("value");
    expectLayout(report, packets::kReport, "getRelVdRNF");
    EXPECT_EQ(report.at("fields").as_array().size(), packets::kReport.size());
    expectLayout(call("getVdVendaDup", {"T", daysAgo(5), daysAgo(1)}).at("value"), packets::kDuplicatedSales,
                 "getVdVendaDup");
    expectLayout(call("getRNFGerada", {"T", "DEMO", daysAgo(5), daysAgo(1)}).at("value"), packets::kGenerated,
                 "getRNFGerada");
    const auto pending = call("getPendenciaRNF", {"T", "DEMO", daysAgo(59), daysAgo(0)}).at("value");
    expectLayout(pending, packets::kPendingDays, "getPendenciaRNF");
    EXPECT_EQ(pending.at("fields").as_array().size(), packets::kPendingDays.size());
}

}  // namespace
