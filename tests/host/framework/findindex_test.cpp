// The find's index: what a text finds once normalized, in which order, read whole or in steps.

#include "host/data/dataset.h"
#include "host/framework/findindex.h"

#include <gtest/gtest.h>

namespace {

using erp::framework::FindIndex;

// Notes with a number and a CPF (one of them null), ordered by number; items with two codes.
struct Sets {
    Sets() {
        notes.loadFromJson(R"({"fields":[{"name":"NUM_NOTA","type":"string","size":9},{"name":"CPF","type":"string","size":14}],
            "rows":[["000042","12345678909"],["7","01234567890"],["42",null],["x-42","98765432100"]]})");
        notes.setIndexFieldNames(QStringLiteral("NUM_NOTA"));  // "000042", "42", "7", "x-42"
        items.loadFromJson(R"({"fields":[{"name":"A","type":"string","size":9},{"name":"B","type":"string","size":9},
            {"name":"N","type":"float"}],"rows":[["abc","42",1],["42","42",2],["0Z/9","",3]]})");
    }
    std::vector<FindIndex::Source> sources() const {
        return {{&notes, {QStringLiteral("NUM_NOTA"), QStringLiteral("CPF"), QStringLiteral("NADA")}},
                {&items, {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("N")}}};
    }
    erp::data::ClientDataSet notes, items;
};

using Found = std::vector<std::pair<int, erp::data::row_t>>;

Found found(FindIndex& index, const char* text) {
    Found rows;
    for (const FindIndex::Match& match : index.find(QString::fromUtf8(text)))
        rows.emplace_back(match.source, match.row);
    return rows;
}

TEST(FindIndex, ATextFindsItsValuesWithoutPunctuationZerosOrCaseInTheSetsOrder) {
    const Sets sets;
    const struct {
        const char* text;
        Found rows;  // (source, storage row)
    } cases[] = {
        {"42", {{0, 0}, {0, 2}, {1, 0}, {1, 1}}},  // the notes in their index order, an item matched twice once
        {" 0042 ", {{0, 0}, {0, 2}, {1, 0}, {1, 1}}},
        {"123.456.789-09", {{0, 0}}},
        {"012.345.678/90", {{0, 1}}},  // the CPF's own leading zero too
        {"X-42", {{0, 3}}},            // a code with letters keeps its zeros and compares in capitals
        {"x42", {{0, 3}}},
        {"ABC", {{1, 0}}},
        {"0z9", {{1, 2}}},
        {"z9", {}},  // a code with letters keeps its leading zero
        {"3", {{1, 2}}},  // a number field, as its text
        {"4", {}},
        {"-./ ", {}},
    };
    FindIndex whole(sets.sources());
    FindIndex stepped(sets.sources());
    int steps = 1;
    while (!stepped.read(2))
        ++steps;
    EXPECT_GE(steps, 9) << "17 values, read (and placed) two a step";
    for (const auto& c : cases) {
        EXPECT_EQ(found(whole, c.text), c.rows) << c.text;
        EXPECT_EQ(found(stepped, c.text), c.rows) << c.text;
    }
    EXPECT_EQ(FindIndex::normalized(u"001.000.037-37"), QStringLiteral("100003737"));
    EXPECT_EQ(FindIndex::normalized(u"0000"), QStringLiteral("0"));
}

}  // namespace
