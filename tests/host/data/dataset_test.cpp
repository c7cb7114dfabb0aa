/*
 * Checks the client's data set from the outside: JSON packets go in, and records, texts and
 * signals are read back. The tests declare fields, load a packet, then set an index or filter and
 * walk the cursor, comparing the visible rows as one string of values joined by "|". Fields must
 * be declared before the first load, or the set takes its layout from the packet. Much of the work
 * lies in what must not change: a refused packet, a failed locate or an unknown field leaves rows,
 * cursor, index and filter as they were.
 */
#include "fixtures.h"

#include "host/data/format.h"

#include <gtest/gtest.h>

using namespace erp::data;
using fixtures::column;
using fixtures::packet;

namespace {

// The rows given with this layout are bare arrays, so their values must stand in the order of
// these fields. Names and types agree with declareNotes; the refusal cases change one of them at a
// time.
const std::string kNoteFields =
    R"([{"name":"ID","type":"string","size":4},{"name":"NUM_NOTA","type":"string","size":20},)"
    R"({"name":"NUM_SEQ_CORPO","type":"float"},{"name":"VLR_TOTAL","type":"float"}])";

void declareNotes(ClientDataSet& set) {
    set.addField("ID", FieldKind::Text, 4);
    // The last two arguments are the label and the visibility, read back in the navigation test. A
    // field declared without a label shows its own name.
    set.addField("NUM_NOTA", FieldKind::Text, 20, "Nota", false);
    set.addField("NUM_SEQ_CORPO", FieldKind::Float);
    set.addField("VLR_TOTAL", FieldKind::Float);
}

// Gives back the message so that a test can compare the whole text. A packet that loads returns
// "(aceito)" and so fails the comparison.
std::string refusal(ClientDataSet& set, const std::string& json) {
    try {
        set.loadFromJson(json);
    } catch (const DataError& error) {
        return error.what();
    }
    return "(aceito)";
}

}  // namespace

TEST(DataSetOrder, TextAsTextNumbersAsNumbersStable) {
    fixtures::BrazilianLocale locale;
    ClientDataSet set;
    declareNotes(set);
    // A set with declared fields but no packet yet is inactive, and can already be asked whether
    // it is empty.
    EXPECT_FALSE(set.active());
    EXPECT_TRUE(set.isEmpty());
    set.loadFromJson(
        packet(kNoteFields, R"(["a","9",10,1],["b","10",9,2],["c",null,10,3],["d","10",2,4],["e","2",9,5])"));
    EXPECT_EQ(column(set, "ID"), "a|b|c|d|e");  // packet order without an index

    set.setIndexFieldNames("NUM_NOTA");
    EXPECT_EQ(column(set, "ID"), "c|b|d|e|a");  // no value first, "10" before "2" before "9", b before d
    set.setIndexFieldNames("NUM_SEQ_CORPO");
    EXPECT_EQ(column(set, "ID"), "d|b|e|a|c");  // 2 < 9 = 9 < 10 = 10, ties in packet order
    // The second field decides only among equal values of the first. Of the two nines, b has "10"
    // and e has "2", so b stays ahead; of the two tens, c has no value and moves ahead of a.
    set.setIndexFieldNames("NUM_SEQ_CORPO;NUM_NOTA");
    EXPECT_EQ(column(set, "ID"), "d|b|e|c|a");

    // Changing the index keeps the current record.
    ASSERT_TRUE(set.locate("ID", "e"));
    // Record e stood at position 2 under the index and stands at 4 in packet order, so keeping the
    // record means changing recNo.
    set.setIndexFieldNames("");
    EXPECT_EQ(set.fieldByName("ID").asString(), "e");
    EXPECT_EQ(set.recNo(), 4);

    // The unknown name is refused before the order is touched, so the empty index set above is
    // still in force.
    EXPECT_THROW(set.setIndexFieldNames("NOPE"), DataError);
    EXPECT_EQ(set.indexFieldNames(), "");
}

TEST(DataSetNavigation, CursorAndReadingValues) {
    fixtures::BrazilianLocale locale;
    ClientDataSet set;
    declareNotes(set);
    set.loadFromJson(packet(kNoteFields, R"(["a","1",1.5,1234567.25],["b",null,null,null])"));
    EXPECT_EQ(set.recordCount(), 2);
    EXPECT_TRUE(set.bof());
    EXPECT_FALSE(set.eof());
    // The reference is taken once and read after each move: a Field has no row of its own but
    // gives the value of the row being read.
    const Field& total = set.fieldByName("VLR_TOTAL");
    EXPECT_EQ(total.asString(), "1234567,25");
    EXPECT_EQ(set.fieldByName("NUM_SEQ_CORPO").asString(), "1,5");
    // The field is text, and asInteger converts its "1".
    EXPECT_EQ(set.fieldByName("NUM_NOTA").asInteger(), 1);
    EXPECT_EQ(set.fieldByName("NUM_NOTA").displayLabel(), "Nota");
    EXPECT_EQ(set.fieldByName("ID").displayLabel(), "ID");
    EXPECT_FALSE(set.fieldByName("NUM_NOTA").visible());

    set.next();
    // Record numbers start at 0, so this is the second of the two records.
    EXPECT_EQ(set.recNo(), 1);
    // A null reads as an empty text and as zero, so only isNull or the invalid value tells it from
    // a real "" or 0.
    EXPECT_TRUE(total.isNull());
    EXPECT_EQ(total.asString(), "");
    EXPECT_EQ(total.asFloat(), 0);
    EXPECT_FALSE(total.value().isValid());
    EXPECT_EQ(set.fieldByName("NUM_NOTA").asString(), "");
    // Moving past the last record sets eof but leaves recNo on that record.
    set.next();
    EXPECT_TRUE(set.eof());
    EXPECT_EQ(set.recNo(), 1);
    // The first call goes from record 1 to 0; the second finds nothing before it, and the cursor
    // stays on 0 with bof set.
    set.prior();
    set.prior();
    EXPECT_TRUE(set.bof());
    EXPECT_EQ(set.recNo(), 0);
    set.last();
    EXPECT_EQ(set.recNo(), 1);
    EXPECT_THROW(set.setRecNo(2), DataError);
    EXPECT_THROW(set.fieldByName("NOPE"), DataError);

    // A grid reads another row without moving the cursor; scopes nest.
    set.first();
    {
        // viewRow turns a position in the view into the row the scope takes. The inner scope
        // passes 0 directly, which is the same row here because no index or filter changes the
        // order.
        ClientDataSet::ReadRowScope outer(set, set.viewRow(1));
        EXPECT_TRUE(total.isNull());
        {
            ClientDataSet::ReadRowScope inner(set, 0);
            EXPECT_EQ(total.asFloat(), 1234567.25);
        }
        // Leaving the inner scope must return to the row of the outer one, not to the cursor; the
        // cursor's row comes back when the outer scope ends.
        EXPECT_TRUE(total.isNull());
    }
    EXPECT_EQ(total.asFloat(), 1234567.25);
    EXPECT_EQ(set.recNo(), 0);
}

TEST(DataSetFields, DisplayHandlerAndDates) {
    fixtures::BrazilianLocale locale;
    ClientDataSet set;
    set.addField("VLR_TOTAL", FieldKind::Float);
    set.addField("DTA_EMISSAO", FieldKind::DateTime);
    set.addField("NUM_NOTA", FieldKind::Text);
    // A text field declared without a size gets 20.
    EXPECT_EQ(set.fieldByName("NUM_NOTA").size(), 20);
    Field& total = set.fieldByName("VLR_TOTAL");
    // The handler changes what displayText gives and leaves asString alone, so formatting cannot
    // leak into the stored value.
    total.setOnGetText([](Field& sender, QString& text, bool) { text = formatMoney(sender.asFloat()); });
    set.loadFromJson(packet(R"([{"name":"VLR_TOTAL","type":"float"},{"name":"DTA_EMISSAO","type":"datetime"},)"
                            R"({"name":"NUM_NOTA","type":"string","size":20}])",
                            R"([-1234.5,"2026-12-01",""],[null,"2026-12-01T08:30:00",null])"));
    EXPECT_EQ(total.displayText(), "-1.234,50");
    EXPECT_EQ(total.asString(), "-1234,5");  // the stored value, unrounded
    // A time of midnight is left out of the text; the second row, with 08:30, shows its time.
    EXPECT_EQ(set.fieldByName("DTA_EMISSAO").asString(), "01/12/2026");
    EXPECT_EQ(set.fieldByName("DTA_EMISSAO").value().toDateTime(), QDateTime(QDate(2026, 12, 1), QTime(0, 0)));
    EXPECT_EQ(set.fieldByName("NUM_NOTA").displayText(), "");
    set.next();
    // The handler also runs for a null, where asFloat gives 0, hence "0,00" and not an empty text.
    EXPECT_EQ(total.displayText(), "0,00");
    EXPECT_EQ(set.fieldByName("DTA_EMISSAO").asString(), "01/12/2026 08:30:00");
    EXPECT_THROW(set.addField("X", FieldKind::Float), DataError);  // fields are declared before the first load
}

TEST(DataSetLoad, RefusesPacketNamingTheFieldAndChangesNothing) {
    ClientDataSet set;
    declareNotes(set);
    set.setIndexFieldNames("NUM_NOTA");
    set.loadFromJson(packet(kNoteFields, R"(["a","2",1,1],["b","1",2,2],["c","3",1,3])"));
    set.setFilter("NUM_SEQ_CORPO = '1'");
    set.setFiltered(true);
    set.next();
    // By NUM_NOTA the order is b, a, c; the filter drops b, and next moves from a to c. The checks
    // after the refusals rely on this position, so the test stops if it is not reached.
    ASSERT_EQ(set.fieldByName("ID").asString(), "c");

    // The layouts differ from the declared one in one field: absent, a number for a text, an
    // integer for a float, a text for a float. An integer is refused too, although its value would
    // fit.
    const struct {
        std::string fields;
        std::string error;
    } cases[] = {
        {R"([{"name":"ID","type":"string","size":4},{"name":"NUM_NOTA","type":"string","size":20},)"
         R"({"name":"VLR_TOTAL","type":"float"}])",
         "O pacote de dados não traz o campo 'NUM_SEQ_CORPO'."},
        {R"([{"name":"ID","type":"string","size":4},{"name":"NUM_NOTA","type":"float"},)"
         R"({"name":"NUM_SEQ_CORPO","type":"float"},{"name":"VLR_TOTAL","type":"float"}])",
         "O campo 'NUM_NOTA' veio no pacote como número, mas está declarado como texto."},
        {R"([{"name":"ID","type":"string","size":4},{"name":"NUM_NOTA","type":"string","size":20},)"
         R"({"name":"NUM_SEQ_CORPO","type":"integer"},{"name":"VLR_TOTAL","type":"float"}])",
         "O campo 'NUM_SEQ_CORPO' veio no pacote como número inteiro, mas está declarado como número."},
        {R"([{"name":"ID","type":"string","size":4},{"name":"NUM_NOTA","type":"string","size":20},)"
         R"({"name":"NUM_SEQ_CORPO","type":"float"},{"name":"VLR_TOTAL","type":"string","size":9}])",
         "O campo 'VLR_TOTAL' veio no pacote como texto, mas está declarado como número."},
    };
    // No rows are sent, so the refusal must come from the layout alone.
    for (const auto& c : cases)
        EXPECT_EQ(refusal(set, packet(c.fields, "")), c.error);
    // The first row is complete and the second has one value for four fields. Rows stored while
    // reading would leave "x" behind, which the checks below would notice.
    EXPECT_EQ(refusal(set, packet(kNoteFields, R"(["x","1",1,1],["y"])")).rfind("Pacote de dados inválido", 0), 0u);

    EXPECT_EQ(set.recordCount(), 2);
    EXPECT_EQ(set.fieldByName("ID").asString(), "c");
    set.setFiltered(false);
    // With the filter off, the order b, a, c shows that the index outlived the refusals as well.
    EXPECT_EQ(column(set, "ID"), "b|a|c");
    EXPECT_EQ(set.filter(), "NUM_SEQ_CORPO = '1'");
}

TEST(DataSetLoad, ReplacesRowsKeepsFilterAndCutsLongTexts) {
    ClientDataSet set;
    set.addField("COD", FieldKind::Text, 4);
    set.addField("GRUPO", FieldKind::Float);
    // The packet brings an undeclared field first and the others in another order than declared,
    // so values have to be matched by name and not by position.
    const std::string fields = R"([{"name":"EXTRA","type":"boolean"},{"name":"GRUPO","type":"float"},)"
                               R"({"name":"COD","type":"string","size":50}])";
    set.loadFromJson(packet(fields, R"([true,1,"açãoX"],[false,2,"ab"],[null,1,"€€€€€"],[true,1,"x"])"));
    EXPECT_EQ(set.fieldCount(), 2);  // declared fields only
    // The declared size of 4 wins over the packet's 50 and counts characters: "ação" takes six
    // bytes in UTF-8 and four euro signs take twelve.
    EXPECT_EQ(column(set, "COD"), "ação|ab|€€€€|x");
    set.setFilter("GRUPO = '1'");
    set.setFiltered(true);
    EXPECT_EQ(column(set, "COD"), "ação|€€€€|x");

    // A smaller packet leaves none of the old rows; the filter applies to the new rows.
    set.loadFromJson(packet(fields, R"([null,2,"n1"],[null,1,"n2"])"));
    EXPECT_TRUE(set.filtered());
    EXPECT_EQ(column(set, "COD"), "n2");
    set.setFiltered(false);
    EXPECT_EQ(column(set, "COD"), "n1|n2");
    set.loadFromJson(packet(fields, ""));
    EXPECT_TRUE(set.isEmpty());
    EXPECT_TRUE(set.eof());
    // With no records the position is -1, and reading a field still gives an empty text instead of
    // an error.
    EXPECT_EQ(set.recNo(), -1);
    EXPECT_EQ(set.fieldByName("COD").asString(), "");
}

TEST(DataSetLoad, SetWithoutDeclaredFieldsTakesThePacketLayout) {
    ClientDataSet set;
    set.setFilter("A <> ''");  // checked against the fields the first packet brings
    set.loadFromJson(packet(R"([{"name":"A","type":"string","size":3}])", R"(["x"],[""])"));
    EXPECT_EQ(set.fieldCount(), 1);
    // The filter still names A, which this packet lacks, but filtering is off, so the new layout
    // is accepted and replaces the old one.
    set.loadFromJson(packet(R"([{"name":"B","type":"integer"},{"name":"C","type":"float"}])", ""));
    EXPECT_EQ(set.fieldCount(), 2);
    EXPECT_TRUE(set.isEmpty());
    EXPECT_EQ(set.fieldByName("B").kind(), FieldKind::Integer);

    // With filtering on, a filter on a field the packet lacks refuses the packet.
    set.setFilter("");
    set.loadFromJson(packet(R"([{"name":"A","type":"string","size":3}])", R"(["x"])"));
    set.setFilter("A = 'x'");
    set.setFiltered(true);
    const std::string refused = refusal(set, packet(R"([{"name":"B","type":"integer"}])", "[1]"));
    EXPECT_NE(refused.find("'A'"), std::string::npos) << refused;
    // The refused packet has replaced neither the layout nor the row: A is still a field with its
    // value.
    EXPECT_EQ(set.fieldByName("A").asString(), "x");
}

TEST(DataSource, TellsBoundControlsAboutChanges) {
    ClientDataSet notes, other;
    declareNotes(notes);
    DataSource source;
    // The lambdas hold these counters by reference, so they must live as long as the connections
    // are in use.
    int data = 0, record = 0, bound = 0;
    QObject::connect(&source, &DataSource::dataChanged, [&] { ++data; });
    QObject::connect(&source, &DataSource::recordChanged, [&] { ++record; });
    QObject::connect(&source, &DataSource::dataSetChanged, [&] { ++bound; });

    source.setDataSet(&notes);
    EXPECT_EQ(bound, 1);
    notes.loadFromJson(packet(kNoteFields, R"(["a","1",1,1],["b","2",2,2])"));
    EXPECT_EQ(data, 1);
    // A load may tell of the record more than once, so only a lower bound is checked, and the
    // counters are set to zero before the exact counts below.
    EXPECT_GE(record, 1);

    record = data = 0;
    notes.next();
    EXPECT_EQ(record, 1);
    notes.next();  // already on the last record: nothing moves
    EXPECT_EQ(record, 1);
    notes.setFilter("ID = 'b'");  // filtering off: no visible effect
    EXPECT_EQ(data, 0);
    notes.setFiltered(true);
    EXPECT_EQ(data, 1);
    // Switching the filter on changes the rows and also the current record, so both signals come.
    EXPECT_EQ(record, 2);
    EXPECT_FALSE(notes.locate("ID", "a"));
    EXPECT_EQ(record, 2);

    source.setDataSet(&other);
    EXPECT_EQ(bound, 2);
    notes.setFiltered(false);
    // The count stays at 1 although the rows of the old set did change, since the source now
    // listens to the other one.
    EXPECT_EQ(data, 1);  // the old set is no longer forwarded
    {
        ClientDataSet shortLived;
        // The set dies at the end of this block while still bound. The source must then hold null,
        // or the controls would read through a dangling pointer.
        source.setDataSet(&shortLived);
    }
    EXPECT_EQ(source.dataSet(), nullptr);
}
