/*
 * Compares two lists of packets and reports the first difference in each pair as a readable text.
 * The shape is checked before the contents, so the loops can index both packets by the field and
 * row counts of the first.
 */
#include "tests/support/samepackets.h"

#include "host/data/column.h"

#include <gtest/gtest.h>

#include <bit>

namespace rnftest {

namespace {

using namespace erp::data;

// The first difference of two packets, or empty.
std::string difference(const Packet& a, const Packet& b) {
    if (a.fields().size() != b.fields().size())
        return std::to_string(a.fields().size()) + " campos contra " + std::to_string(b.fields().size());
    if (a.rowCount() != b.rowCount())
        return std::to_string(a.rowCount()) + " linhas contra " + std::to_string(b.rowCount());
    for (int f = 0; f < static_cast<int>(a.fields().size()); ++f) {
        const PacketField& x = a.fields()[static_cast<std::size_t>(f)];
        const PacketField& y = b.fields()[static_cast<std::size_t>(f)];
        // Kind and size count too, so the message may show the same name on both sides when only
        // one of those differs.
        if (x.name != y.name || x.kind != y.kind || x.size != y.size)
            return "campo " + x.name + " contra " + y.name;
        const Column& cx = a.column(f);
        const Column& cy = b.column(f);
        for (row_t row = 0; row < a.rowCount(); ++row) {
            // Equal null bits are not enough: the stored values are compared even where both cells
            // are null.
            bool same = cx.isNull(row) == cy.isNull(row);
            switch (x.kind) {
                case FieldKind::Text:
                    same = same && cx.text(row) == cy.text(row);
                    break;
                case FieldKind::Integer:
                case FieldKind::Boolean:
                    same = same && cx.integer(row) == cy.integer(row);
                    break;
                // Comparing the bits tells 0.0 from -0.0 and lets a NaN equal a NaN of the same
                // bits, which == would not.
                default:
                    same = same && std::bit_cast<std::uint64_t>(cx.number(row)) ==
                                       std::bit_cast<std::uint64_t>(cy.number(row));
            }
            if (!same)
                return x.name + ", linha " + std::to_string(row + 1);
        }
    }
    return {};
}

}  // namespace

void expectSamePackets(const std::vector<Packet>& expected, const std::vector<Packet>& actual) {
    // Ends only this function, not the calling test, and keeps the loop from indexing past the
    // shorter list.
    ASSERT_EQ(expected.size(), actual.size());
    for (std::size_t p = 0; p < expected.size(); ++p) {
        const std::string found = difference(expected[p], actual[p]);
        EXPECT_EQ(found, "") << "pacote " << p + 1;
    }
}

}  // namespace rnftest
