/*
 * Checks the filter text, the locate search and the lookup behind them on a client data set. A
 * filter is a chain of quoted comparisons joined by AND; it is read when set but limits the view
 * only while filtering is on. Six fixed rows cover the language, the errors and the cursor, with
 * the IDs of the visible rows as the result. The last test fills the set with random rows and
 * compares filtered results with a plain walk over all of them.
 */
#include "fixtures.h"

#include <gtest/gtest.h>

#include <random>

using namespace erp::data;
using fixtures::column;
using fixtures::packet;

namespace {

const std::string kTaxFields =
    R"([{"name":"ID","type":"string","size":4},{"name":"NUM_SEQ_HEADER","type":"string","size":20},)"
    R"({"name":"NUM_SEQ_CORPO","type":"float"},{"name":"NUM_SEQ_ITEM","type":"float"},)"
    R"({"name":"DSVALIDACAO","type":"string","size":400},{"name":"DTA","type":"datetime"}])";

// Rows a and f agree in header, corpo and item, so a filter on all three must find more than one
// row. DSVALIDACAO is empty in b and null in c and f, which lets the cases show that both count as
// empty text.
const std::string kTaxRows = R"(["a","H1",1,1,"erro",null],)"
                             R"(["b","H1",2,1,"",null],)"
                             R"(["c","O'Neil",1,2,null,"2026-12-01"],)"
                             R"(["d","H1",1,1.5,"x",null],)"
                             R"(["e","H2",1,1,"ok","2026-12-02"],)"
                             R"(["f","H1",1,1,null,null])";

void declareTaxes(ClientDataSet& set) {
    set.addField("ID", FieldKind::Text, 4);
    set.addField("NUM_SEQ_HEADER", FieldKind::Text, 20);
    set.addField("NUM_SEQ_CORPO", FieldKind::Float);
    set.addField("NUM_SEQ_ITEM", FieldKind::Float);
    set.addField("DSVALIDACAO", FieldKind::Text, 400);
    set.addField("DTA", FieldKind::DateTime);
}

// Gives the IDs the filter lets through, in view order. The caller must have switched filtering
// on, or the text would be stored without any effect on the result.
std::string filtered(ClientDataSet& set, const QString& text) {
    set.setFilter(text);
    return column(set, "ID");
}

}  // namespace

TEST(DataSetFilter, LanguageOfQuotedComparisons) {
    ClientDataSet set;
    declareTaxes(set);
    set.loadFromJson(packet(kTaxFields, kTaxRows));
    // Filtering goes on while the text is still empty; an empty filter lets all six rows through,
    // as the first case shows.
    set.setFiltered(true);
    // The kind of the field decides the comparison. On a number '01' and '1.0' equal 1, and both
    // '1.5' and '1,5' find row d; on text a trailing space or another case is a difference. A
    // doubled quote stands for one quote inside the value. A date is accepted in ISO form or as
    // day/month/year.
    const struct {
        const char* filter;
        const char* ids;
    } cases[] = {
        {"", "a|b|c|d|e|f"},
        {"NUM_SEQ_HEADER = 'H1'", "a|b|d|f"},
        {"NUM_SEQ_HEADER = 'H1' AND NUM_SEQ_CORPO = '1'", "a|d|f"},
        {"NUM_SEQ_HEADER = 'H1' AND NUM_SEQ_CORPO = '1' AND NUM_SEQ_ITEM = '1'", "a|f"},
        {"NUM_SEQ_ITEM = '1' AND NUM_SEQ_CORPO = '1' AND NUM_SEQ_HEADER = 'H1'", "a|f"},
        {"NUM_SEQ_ITEM = '1.5'", "d"},
        {"NUM_SEQ_ITEM = '1,5'", "d"},
        {"NUM_SEQ_CORPO = '01'", "a|c|d|e|f"},
        {"NUM_SEQ_CORPO = '1.0' AND NUM_SEQ_ITEM = '2'", "c"},
        {"NUM_SEQ_HEADER = 'O''Neil'", "c"},
        {"NUM_SEQ_HEADER = 'h1'", ""},  // exact, case-sensitive
        {"NUM_SEQ_HEADER = 'H1 '", ""},
        {"DSVALIDACAO <> ''", "a|d|e"},  // no value counts as empty text
        {"DSVALIDACAO = ''", "b|c|f"},
        {"NUM_SEQ_HEADER = 'H1' AND DSVALIDACAO <> ''", "a|d"},
        {"NUM_SEQ_HEADER <> 'H1' AND NUM_SEQ_HEADER <> 'H2'", "c"},
        {"DTA = ''", "a|b|d|f"},
        {"DTA <> ''", "c|e"},
        {"DTA = '2026-12-02'", "e"},
        {"DTA = '01/12/2026'", "c"},
        {"  NUM_SEQ_HEADER='H1'and NUM_SEQ_CORPO='2'  ", "b"},
        {"NUM_SEQ_HEADER = 'H9'", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(filtered(set, c.filter), c.ids) << c.filter;

    // The filtered view keeps the index order, also when answered from the key index.
    set.setIndexFieldNames("NUM_SEQ_ITEM");
    // The items of a, b and f are 1 and that of d is 1.5, so d comes last although it precedes f
    // in the packet.
    EXPECT_EQ(filtered(set, "NUM_SEQ_HEADER = 'H1'"), "a|b|f|d");
    EXPECT_EQ(filtered(set, "NUM_SEQ_HEADER <> 'H2'"), "a|b|f|d|c");
}

TEST(DataSetFilter, MalformedTextIsAnErrorAndChangesNothing) {
    ClientDataSet set;
    declareTaxes(set);
    set.loadFromJson(packet(kTaxFields, kTaxRows));
    set.setFilter("NUM_SEQ_HEADER = 'H1'");
    set.setFiltered(true);
    // Moves to b, the second of the four H1 rows, so that a filter wrongly applied or a cursor
    // sent back to the start would show in the checks at the end.
    set.next();
    // The fragment shows which rule refused the text. In "==" the first sign is a valid operator
    // and the missing quote is the error. '1.000,5' mixes both separators and is no number for the
    // field, and '2026-02-30' has the form of a date but no such day exists.
    const struct {
        const char* filter;
        const char* mentions;
    } cases[] = {
        {"NUM_SEQ_HEADER = H1", "aspas"},
        {"NUM_SEQ_HEADER = 'H1", "aspa que fecha"},
        {"NUM_SEQ_HEADER == 'H1'", "aspas"},
        {"NUM_SEQ_HEADER > 'H1'", "= ou <>"},
        {"NUM_SEQ_HEADER = 'H1' OR ID = 'a'", "AND"},
        {"NUM_SEQ_HEADER = 'H1' AND", "nome de um campo"},
        {"= 'H1'", "nome de um campo"},
        {"NOPE = 'x'", "'NOPE' não existe"},
        {"NUM_SEQ_CORPO = 'abc'", "'NUM_SEQ_CORPO'"},
        {"NUM_SEQ_CORPO = '1.000,5'", "'NUM_SEQ_CORPO'"},
        {"DTA = '2026-02-30'", "'DTA'"},
    };
    for (const auto& c : cases) {
        try {
            set.setFilter(c.filter);
            // Reached only when no exception came. It records the failure and lets the remaining
            // cases run.
            ADD_FAILURE() << "accepted: " << c.filter;
        } catch (const DataError& error) {
            const std::string what = error.what();
            EXPECT_EQ(what.rfind("Filtro inválido: ", 0), 0u) << what;
            EXPECT_NE(what.find(c.mentions), std::string::npos) << c.filter << " -> " << what;
        }
    }
    // The old text, position and count together show that a refused filter is dropped whole.
    EXPECT_EQ(set.filter(), "NUM_SEQ_HEADER = 'H1'");
    EXPECT_EQ(set.recNo(), 1);
    EXPECT_EQ(set.recordCount(), 4);
}

TEST(DataSetFilter, SwitchingKeepsTheTextAndGoesToTheFirstRecord) {
    ClientDataSet set;
    declareTaxes(set);
    set.setIndexFieldNames("NUM_SEQ_ITEM");
    set.loadFromJson(packet(kTaxFields, kTaxRows));
    set.last();
    set.setFilter("NUM_SEQ_HEADER = 'H1'");  // filtering is off: no visible effect
    EXPECT_EQ(set.recordCount(), 6);
    // By item the last row is c, with 2. It does not match the new filter, yet stays current while
    // filtering is off.
    EXPECT_EQ(set.fieldByName("ID").asString(), "c");
    set.setFiltered(true);
    EXPECT_EQ(set.recordCount(), 4);
    // Row c is not in the filtered view, so the cursor cannot stay on it and goes to the first
    // record, a.
    EXPECT_EQ(set.recNo(), 0);
    EXPECT_EQ(set.fieldByName("ID").asString(), "a");
    set.setFiltered(false);
    EXPECT_EQ(set.recordCount(), 6);
    EXPECT_EQ(set.filter(), "NUM_SEQ_HEADER = 'H1'");
    set.setFilter("NUM_SEQ_HEADER = 'none'");
    set.setFiltered(true);
    EXPECT_TRUE(set.isEmpty());
    // A filter that matches nothing leaves the set at eof, with fields reading as empty text.
    EXPECT_TRUE(set.eof());
    EXPECT_EQ(set.fieldByName("ID").asString(), "");
}

TEST(DataSetLocate, FirstVisibleExactMatchOrNoMove) {
    ClientDataSet set;
    declareTaxes(set);
    set.setIndexFieldNames("NUM_SEQ_ITEM");
    set.loadFromJson(packet(kTaxFields, kTaxRows));  // view: a b e f d c
    // Starts on e, so finding a in the first case proves that the search begins at the top of the
    // view and not at the cursor.
    set.setRecNo(2);
    // The cases share one cursor, so their order matters: where nothing is found, `current`
    // repeats the record of the case before. The value "dois" cannot be a number, which for locate
    // is simply no match, while the same kind of text in a filter is an error.
    const struct {
        const char* field;
        QVariant value;
        bool found;
        const char* current;
    } cases[] = {
        {"NUM_SEQ_HEADER", QString("H1"), true, "a"},     {"NUM_SEQ_HEADER", QString("h1"), false, "a"},
        {"NUM_SEQ_HEADER", QString("O'Neil"), true, "c"}, {"NUM_SEQ_CORPO", 2.0, true, "b"},
        {"NUM_SEQ_ITEM", QString("1.5"), true, "d"},      {"NUM_SEQ_CORPO", 7, false, "d"},
        {"NUM_SEQ_CORPO", QString("dois"), false, "d"},   {"DTA", QDate(2026, 12, 2), true, "e"},
        {"DSVALIDACAO", QString("ok"), true, "e"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(set.locate(c.field, c.value), c.found) << c.field << " " << c.value.toString().toStdString();
        EXPECT_EQ(set.fieldByName("ID").asString(), c.current) << c.field;
    }

    // Only the visible rows count.
    set.setFilter("NUM_SEQ_HEADER = 'H1'");
    set.setFiltered(true);
    set.next();
    // Row e exists but has header H2, so the filter hides it and the cursor stays on b.
    EXPECT_FALSE(set.locate("ID", "e"));
    EXPECT_EQ(set.fieldByName("ID").asString(), "b");
    EXPECT_TRUE(set.locate("ID", "d"));
    EXPECT_EQ(set.recNo(), 3);
    // An unknown field throws, unlike a value that is not found, which returns false.
    EXPECT_THROW(set.locate("NOPE", "x"), DataError);
}

// The key index answers equality filters; a scan of every row must agree with it on any data,
// including hash collisions in a small table and keys that reload with other values.
TEST(DataSetFilter, KeyIndexAgreesWithAScan) {
    // The seed is fixed so that a failure can be repeated.
    std::mt19937 random(20261218);
    ClientDataSet set;
    declareTaxes(set);
    set.setFiltered(true);
    // The set is loaded again with new rows each time, so lookups left over from an earlier load
    // would give wrong IDs.
    for (int load = 0; load < 3; ++load) {
        std::string rows;
        const int count = 1500;
        for (int row = 0; row < count; ++row) {
            if (row)
                rows += ",";
            // Seven headers, five corpos and five items, counting null, make at most 175 different
            // keys for 1500 rows, so many rows must share a key.
            rows += "[\"" + std::to_string(row) + "\",\"H" + std::to_string(random() % 7) + "\"," +
                    std::to_string(random() % 5) + "," + (random() % 9 ? std::to_string(random() % 4) : "null") +
                    ",\"" + (random() % 2 ? "v" : "") + "\",null]";
        }
        // The second load is sorted by item. The scan walks the same view order, so the strings
        // agree only if the index answer is in that order too.
        set.setIndexFieldNames(load == 1 ? "NUM_SEQ_ITEM" : "");
        set.loadFromJson(packet(kTaxFields, rows));
        for (int probe = 0; probe < 40; ++probe) {
            // The header goes up to H7 and the corpo up to 5, one more than the rows contain, so
            // some probes look for keys that do not exist.
            const QString header = QString("H%1").arg(random() % 8);
            const QString corpo = QString::number(random() % 6);
            // One probe in five leaves the item empty, and the filter then reads NUM_SEQ_ITEM =
            // '', which must find the nulls.
            const QString item = probe % 5 ? QString::number(random() % 4) : QString();
            // One probe in three adds an inequality, so that rows found by equal keys still have
            // to pass a further comparison.
            const QString text = QString("NUM_SEQ_HEADER = '%1' AND NUM_SEQ_CORPO = '%2' AND NUM_SEQ_ITEM = '%3'%4")
                                     .arg(header, corpo, item, probe % 3 ? "" : " AND DSVALIDACAO <> ''");
            set.setFilter(text);
            const std::string fromIndex = column(set, "ID");

            std::string fromScan;
            // The scan needs all the rows, so filtering goes off here and on again before the next
            // probe.
            set.setFiltered(false);
            for (set.first(); !set.eof(); set.next()) {
                // Null is asked for by name rather than by comparing texts, so the scan does not
                // depend on how a null number is written.
                const bool itemMatches = item.isEmpty() ? set.fieldByName("NUM_SEQ_ITEM").isNull()
                                                        : !set.fieldByName("NUM_SEQ_ITEM").isNull() &&
                                                              set.fieldByName("NUM_SEQ_ITEM").asString() == item;
                // These conditions repeat the filter by hand, without its parser or lookup. When
                // `probe % 3` is not zero the text has no DSVALIDACAO part, and the last condition
                // passes at once.
                if (set.fieldByName("NUM_SEQ_HEADER").asString() == header &&
                    set.fieldByName("NUM_SEQ_CORPO").asString() == corpo && itemMatches &&
                    (probe % 3 || !set.fieldByName("DSVALIDACAO").asString().isEmpty())) {
                    if (!fromScan.empty())
                        fromScan += "|";
                    fromScan += set.fieldByName("ID").asString().toStdString();
                }
            }
            set.setFiltered(true);
            EXPECT_EQ(fromIndex, fromScan) << text.toStdString();
        }
    }
}
