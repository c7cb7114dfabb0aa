/*
 * Writes the integration's JSON straight from query rows, without building a document in memory.
 * The SELECT lists come from the same packet layouts as the JSON member names, so a value is found
 * by its position in the layout. A page and a lone header need one row per object. A whole RNF
 * takes two queries: its header, then one joined result of notes, items and taxes, whose flat rows
 * writeRnf nests by watching the key columns change. This relies on the ORDER BY of that query and
 * on column offsets that match its SELECT list.
 */
#include "server/integration/document.h"

#include "protocol/rdmgeracaornf.h"
#include "server/db/rowstream.h"
#include "server/rdm/packetwriter.h"

#include <charconv>
#include <optional>
#include <span>

namespace rnf::server::integration {

namespace {

namespace packet = protocol::packet;
using rdm::Field;
using rdm::JsonOut;

constexpr auto kHeaderFields = rdm::fieldsOf(packet::kHeaders, "DTH_GERACAO_ARQ_CLI");
constexpr auto kNoteFields = rdm::fieldsOf(packet::kNotes);
constexpr auto kItemFields = rdm::fieldsOf(packet::kItems);
constexpr auto kTaxFields = rdm::fieldsOf(packet::kTaxes);

// Where each level's columns start in the joined rows of notes, items and taxes, and its key column.
constexpr std::size_t kItemStart = kNoteFields.size();
// A joined row holds the note columns, then the item columns, then the tax columns, in the order
// bodySelect lists them. With 10 note fields and 20 item fields, say, items would start at 10,
// taxes at 30, and the tax key would be column 33.
constexpr std::size_t kTaxStart = kItemStart + kItemFields.size();
// The three keys are positions within the packet layouts: reordering a layout's fields means
// changing these numbers too, or rows are grouped by the wrong column.
constexpr std::size_t kNoteKey = 1;                 // NUM_SEQ_CORPO
constexpr std::size_t kItemKey = kItemStart + 2;    // NUM_SEQ_ITEM
constexpr std::size_t kTaxKey = kTaxStart + 3;      // NUM_SEQ_IMPOSTO

// "A.F1, A.F2, ..." from a layout; `renamed` takes a field from another table's alias.
std::string columns(std::span<const Field> fields, const char* alias, std::string_view renamed = {},
                    const char* renamedAlias = "") {
    // For fields X and NMFILIAL with alias "H", renamed "NMFILIAL" and renamedAlias "F", the list
    // is "H.X, F.NMFILIAL".
    std::string list;
    for (const Field& field : fields) {
        if (!list.empty())
            list += ", ";
        list += field.name == renamed ? renamedAlias : alias;
        list += '.';
        list += field.name;
    }
    return list;
}

const std::string& headerSelect() {
    // An inner join: a header whose CDFILIAL has no row in FILIAL is not returned. The text ends
    // before any WHERE, which each caller appends.
    static const std::string sql = "SELECT " + columns(kHeaderFields, "H", "NMFILIAL", "F") +
                                   " FROM RNFCABECALHO H JOIN FILIAL F ON F.CDFILIAL = H.CDFILIAL";
    return sql;
}

const std::string& bodySelect() {
    // The left joins keep a note without items, and an item without taxes, as one row with NULLs
    // in the missing levels. A note with two items, one with three taxes and one with none, gives
    // 3 + 1 = 4 rows. The ORDER BY keeps the rows of one note, and of one item in it, next to each
    // other, which writeRnf needs.
    static const std::string sql =
        "SELECT " + columns(kNoteFields, "N") + ", " + columns(kItemFields, "I") + ", " + columns(kTaxFields, "T") +
        " FROM RNFNOTA N"
        " LEFT JOIN RNFITEM I ON I.NUM_SEQ_HEADER = N.NUM_SEQ_HEADER AND I.NUM_SEQ_CORPO = N.NUM_SEQ_CORPO"
        " LEFT JOIN RNFIMPOSTO T ON T.NUM_SEQ_HEADER = I.NUM_SEQ_HEADER AND T.NUM_SEQ_CORPO = I.NUM_SEQ_CORPO"
        "  AND T.NUM_SEQ_ITEM = I.NUM_SEQ_ITEM"
        " WHERE N.NUM_SEQ_HEADER = ? ORDER BY N.NUM_SEQ_CORPO, I.NUM_SEQ_ITEM, T.NUM_SEQ_IMPOSTO";
    return sql;
}

// A layout as its objects are written: each field with its name already quoted, with its colon and the comma
// before it, so that no name is escaped anew for every value.
struct ObjectLayout {
    // Only a view of the fields is kept, so the layout must outlive this object. Fields A and B
    // give the keys "A": and ,"B": with the comma already in the second.
    explicit ObjectLayout(std::span<const Field> layout) : fields(layout) {
        for (std::size_t i = 0; i < fields.size(); ++i)
            keys.push_back((i ? ",\"" : "\"") + std::string(fields[i].name) + "\":");
    }
    std::span<const Field> fields;
    std::vector<std::string> keys;
};

// Built on the first call and shared from then on; C++ makes the initialisation of a local static
// thread-safe. The three functions below work alike.
const ObjectLayout& headerObject() {
    static const ObjectLayout layout(kHeaderFields);
    return layout;
}
const ObjectLayout& noteObject() {
    static const ObjectLayout layout(kNoteFields);
    return layout;
}
const ObjectLayout& itemObject() {
    static const ObjectLayout layout(kItemFields);
    return layout;
}
const ObjectLayout& taxObject() {
    static const ObjectLayout layout(kTaxFields);
    return layout;
}

// "NAME":value,... from the row's columns starting at `start`.
void members(JsonOut& out, const ObjectLayout& layout, std::span<const db::RowValue> row, std::size_t start) {
    // The row must hold at least start + fields.size() columns, in layout order.
    for (std::size_t i = 0; i < layout.fields.size(); ++i) {
        out.raw(layout.keys[i]);
        rdm::writeValue(out, layout.fields[i], row[start + i]);
    }
}

// A key column as a number; nothing for NULL (no row at that level).
std::optional<std::int64_t> keyOf(const db::RowValue& value) {
    switch (value.type) {
        case db::RowValue::Type::Null:
        case db::RowValue::Type::Date:  // only native rows hold one
            return std::nullopt;
        case db::RowValue::Type::Integer:
            return value.integer;
        case db::RowValue::Type::Real:
            return static_cast<std::int64_t>(value.real);
        case db::RowValue::Type::Text: {
            // Leading zeros do not matter: "007" gives 7. Text that does not begin with a number
            // leaves 0, which still counts as a key, unlike NULL.
            std::int64_t number = 0;
            std::from_chars(value.text.data(), value.text.data() + value.text.size(), number);
            return number;
        }
    }
    return std::nullopt;
}

// Opens the header object of RNF `seq` ("{" and its members, the object left open); false when there is none.
bool openHeader(db::Database& tx, const std::string& seq, JsonOut& out) {
    // The opening brace is written inside the row callback, so a missing RNF leaves the output
    // untouched and the caller can still answer with an error.
    bool found = false;
    db::streamRows(tx, headerSelect() + " WHERE H.NUM_SEQ_HEADER = ?", {QString::fromStdString(seq)},
                   [&](std::span<const db::RowValue> row) {
                       found = true;
                       out.raw("{");
                       members(out, headerObject(), row, 0);
                   });
    return found;
}

}  // namespace

void writePage(db::Database& tx, const PageRequest& page, JsonOut& out) {
    std::int64_t rows = 0;
    std::string last;
    bool more = false;
    out.raw("{\"rnf\":[");
    db::streamRows(tx,
                   headerSelect() + " WHERE H.IDSTATUS = ? AND H.NUM_SEQ_HEADER > ? ORDER BY H.NUM_SEQ_HEADER LIMIT ?",
                   {QString::fromStdString(page.status), QString::fromStdString(page.after),
                    QVariant::fromValue<qlonglong>(page.limit + 1)},
                   [&](std::span<const db::RowValue> row) {
                       // The query asks for one row more than the page holds. With a limit of 100,
                       // a 101st row is not written; it only shows that another page follows.
                       if (rows == page.limit) {
                           more = true;
                           return;
                       }
                       out.raw(rows++ ? ",{" : "{");
                       members(out, headerObject(), row, 0);
                       out.raw("}");
                       // Copied because it is used after the rows have gone by. The first header
                       // column serves as the cursor: the client sends it back as `after`, and the
                       // strict > in the query resumes just behind it.
                       last = std::string(row[0].text);
                   });
    out.raw("],\"next\":");
    more ? out.string(last) : out.null();
    out.raw("}");
    out.countRows(rows);
}

bool writeHeader(db::Database& tx, const std::string& seq, JsonOut& out) {
    if (!openHeader(tx, seq, out))
        return false;
    out.raw("}");
    return true;
}

bool writeRnf(db::Database& tx, const std::string& seq, JsonOut& out) {
    if (!openHeader(tx, seq, out))
        return false;
    out.raw(",\"notes\":[");
    std::optional<std::int64_t> note;
    std::optional<std::int64_t> item;
    bool firstItem = true;
    bool firstTax = true;
    std::int64_t rows = 0;
    db::streamRows(tx, bodySelect(), {QString::fromStdString(seq)}, [&](std::span<const db::RowValue> row) {
        ++rows;
        const auto noteKey = keyOf(row[kNoteKey]);
        // A new note begins: the open item's taxes and object are closed first, then the previous
        // note's items and object. If note 1 has item 1 and note 2 follows, "]}" ends the item and
        // "]},{" ends note 1 and opens note 2.
        if (!note || noteKey != note) {
            if (item)
                out.raw("]}");
            out.raw(note ? "]},{" : "{");
            members(out, noteObject(), row, 0);
            out.raw(",\"items\":[");
            note = noteKey;
            // Item numbers can repeat from note to note. Without this reset, item 1 of note 2
            // would be taken for the item 1 just closed, and its object would never be opened.
            item.reset();
            firstItem = true;
        }
        const auto itemKey = keyOf(row[kItemKey]);
        // A NULL item key means a note without items, whose array stays empty. The same key as
        // before means another tax of the item already open.
        if (itemKey && itemKey != item) {
            if (item)
                out.raw("]}");
            out.raw(firstItem ? "{" : ",{");
            members(out, itemObject(), row, kItemStart);
            out.raw(",\"taxes\":[");
            item = itemKey;
            firstItem = false;
            firstTax = true;
        }
        if (keyOf(row[kTaxKey])) {
            out.raw(firstTax ? "{" : ",{");
            members(out, taxObject(), row, kTaxStart);
            out.raw("}");
            firstTax = false;
        }
    });
    // The last item and note have no following row to close them. With no rows at all, only the
    // final "]}" is written, which leaves "notes":[] in the header object.
    if (item)
        out.raw("]}");
    if (note)
        out.raw("]}");
    out.raw("]}");
    // Counts joined rows, not notes: the 4 rows of the example at bodySelect count as 4.
    out.countRows(rows);
    return true;
}

}  // namespace rnf::server::integration
