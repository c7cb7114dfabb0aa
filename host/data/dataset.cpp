/*
 * Keeps a loaded packet as columns and shows it through a cursor, an index and a filter. The
 * columns stay in packet order: an index is a list of row numbers (`order`), a filter another
 * (`selection`), and `pos` counts within whichever is in force, so viewAt() must turn it into a
 * row. Field objects hold no values; they read the row under the cursor, or the one a ReadRowScope
 * names. A change of index or filter is compiled first, then stored, followed by select(),
 * toFirst() and the signals. DataSource passes the signals of one set on.
 */
#include "host/data/dataset.h"

#include "host/data/column.h"
#include "host/data/filter.h"
#include "host/data/format.h"
#include "host/data/keyindex.h"

#include <QLocale>

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>

namespace erp::data {

using detail::KeyIndex;
using detail::Term;

namespace {

constexpr int kDefaultTextSize = 20;
constexpr std::size_t kMaxHashedKeys = 3;

struct FieldSpec {
    QString name;
    FieldKind kind;
    int size;
};

int findSpec(const std::vector<FieldSpec>& specs, const QString& name) {
    for (std::size_t i = 0; i < specs.size(); ++i)
        if (specs[i].name == name)
            return static_cast<int>(i);
    return -1;
}

std::vector<FieldSpec> specsOf(const Packet& packet) {
    std::vector<FieldSpec> specs;
    for (const PacketField& field : packet.fields())
        specs.push_back(
            {QString::fromStdString(field.name), field.kind, field.size > 0 ? field.size : kDefaultTextSize});
    return specs;
}

// Names are parted by semicolons, and blanks around them do not count: "a; b" gives the positions
// of a and b, in the order to sort by. An empty text gives no keys, which means packet order.
std::vector<int> compileIndex(const QString& names, const std::vector<FieldSpec>& specs) {
    std::vector<int> keys;
    for (const QString& name : names.split(u';', Qt::SkipEmptyParts)) {
        const int index = findSpec(specs, name.trimmed());
        if (index < 0)
            throw DataError(QStringLiteral("O campo de índice '%1' não existe no conjunto de dados.")
                                .arg(name.trimmed())
                                .toStdString());
        keys.push_back(index);
    }
    return keys;
}

// Ties each parsed term to a field position, so matching looks up no names. The positions hold for
// one layout only, which is why loadPacket compiles the filter text again at each load.
std::vector<Term> compileFilter(const QString& text, const std::vector<FieldSpec>& specs) {
    std::vector<Term> terms;
    for (const detail::ParsedTerm& parsed : detail::parseFilter(text)) {
        const int index = findSpec(specs, parsed.field);
        if (index < 0)
            throw DataError(
                QStringLiteral("Filtro inválido: o campo '%1' não existe.").arg(parsed.field).toStdString());
        terms.push_back(detail::makeTerm(index, specs[index].kind, parsed.field, parsed.equal, parsed.literal));
    }
    return terms;
}

// Gives a negative, zero or positive number. With a null and b not, 0 - 1 = -1 puts a first; two
// nulls are equal. Texts compare byte by byte, which for UTF-8 is code point order: "Z" comes
// before "a", and "É" after both.
int compareValues(const Column& column, row_t a, row_t b) {
    const bool nullA = column.isNull(a), nullB = column.isNull(b);
    if (nullA || nullB)
        return int(nullB) - int(nullA);  // no value sorts first
    if (column.kind() == FieldKind::Text)
        return column.text(a).compare(column.text(b));
    const double x = column.number(a), y = column.number(b);
    return x < y ? -1 : (y < x ? 1 : 0);
}

}  // namespace

// ---- ClientDataSet::Impl ---------------------------------------------------------------------------

struct ClientDataSet::Impl {
    std::vector<std::unique_ptr<Field>> fields;
    bool declared = false;  // fields came from addField, not from a packet
    bool loaded = false;
    std::vector<Column> columns;  // parallel to fields once loaded
    row_t rows = 0;

    QString indexNames;
    std::vector<int> indexFields;
    std::vector<row_t> order;  // view positions -> storage rows; empty = packet order
    std::vector<row_t> rank;   // storage row -> position in `order`

    QString filterText;
    std::vector<Term> terms;
    bool termsStale = false;  // the filter text names fields the loaded layout lacks
    bool filtered = false;
    bool selecting = false;        // a filter narrows the view
    std::vector<row_t> selection;  // the filtered view, in index order
    // Hash indexes made on first need, by sorted field positions. They describe the loaded rows,
    // so a load must clear them; changes of index or filter need not.
    std::map<std::vector<int>, std::unique_ptr<KeyIndex>> keyIndexes;

    // `pos` counts in the view and is -1 when that is empty. `eof` and `bof` are flags of their
    // own, not worked out from it: reaching the last record with next() does not set `eof`, only
    // trying to pass it does.
    int pos = -1;
    bool eof = true, bof = true;
    mutable long long readRow = -1;

    row_t viewSize() const { return selecting ? static_cast<row_t>(selection.size()) : rows; }
    row_t viewAt(row_t position) const {
        if (selecting)
            return selection[position];
        return order.empty() ? position : order[position];
    }
    // A row set by ReadRowScope wins over the cursor and ignores the filter; one past the loaded
    // rows reads as no record. The result -1 means no record, for which the readers in Field give
    // null, empty, 0 or false.
    long long rowForRead() const {
        if (readRow >= 0)
            return readRow < rows ? readRow : -1;
        return pos < 0 ? -1LL : static_cast<long long>(viewAt(static_cast<row_t>(pos)));
    }

    std::vector<FieldSpec> specs() const {
        std::vector<FieldSpec> result;
        for (const auto& field : fields)
            result.push_back({field->fieldName(), field->kind(), field->size()});
        return result;
    }

    // Static and fed by arguments, so loadPacket can sort the new columns before they replace the
    // old ones. The sort is stable and the list starts in row order, so rows equal in every key
    // keep packet order. No keys gives an empty list, which the readers take as packet order
    // without spending memory on it.
    static std::vector<row_t> buildOrder(const std::vector<Column>& columns, row_t rows, const std::vector<int>& keys) {
        std::vector<row_t> result;
        if (keys.empty() || rows == 0)
            return result;
        result.resize(rows);
        std::iota(result.begin(), result.end(), row_t(0));
        std::stable_sort(result.begin(), result.end(), [&](row_t a, row_t b) {
            for (const int key : keys)
                if (const int c = compareValues(columns[key], a, b))
                    return c < 0;
            return false;
        });
        return result;
    }

    // `rank` is the inverse of `order`: {2, 0, 1} gives {1, 2, 0}. select() sorts by it, so the
    // two must change together; both are empty in packet order.
    void setOrder(std::vector<row_t> newOrder) {
        order = std::move(newOrder);
        rank.assign(order.size(), 0);
        for (row_t position = 0; position < order.size(); ++position)
            rank[order[position]] = position;
    }

    // `keys` must come sorted: the same fields in another order would be another map entry and
    // build a second index.
    const KeyIndex& keyIndex(const std::vector<int>& keys) {
        auto& index = keyIndexes[keys];
        if (!index) {
            std::vector<const Column*> keyColumns;
            for (const int key : keys)
                keyColumns.push_back(&columns[key]);
            index = std::make_unique<KeyIndex>(keyColumns, rows);
        }
        return *index;
    }

    bool matchesAll(row_t row) const {
        return std::all_of(terms.begin(), terms.end(),
                           [&](const Term& term) { return term.matches(columns[term.field], row); });
    }

    // Equality terms on up to three fields are answered from a hash index; the rest is checked per candidate.
    void select() {
        selecting = filtered && !terms.empty() && loaded;
        if (!selecting) {
            // Swapping with an empty vector frees the memory, which clear() would keep.
            std::vector<row_t>().swap(selection);  // an unfiltered view holds no selection
            return;
        }
        selection.clear();
        std::vector<int> keys;
        for (const Term& term : terms)
            if (term.equal && keys.size() < kMaxHashedKeys &&
                std::find(keys.begin(), keys.end(), term.field) == keys.end())
                keys.push_back(term.field);
        // No equality to look up, so every row is tested. Going through `order` yields the rows
        // already in index order and needs no sort.
        if (keys.empty()) {
            for (row_t position = 0; position < rows; ++position) {
                const row_t row = order.empty() ? position : order[position];
                if (matchesAll(row))
                    selection.push_back(row);
            }
            return;
        }
        // The keys are sorted so that terms written in another order find the same index, and the
        // hash is combined in that sorted order, the one in which keyIndex() lists the columns.
        std::sort(keys.begin(), keys.end());
        std::uint64_t hash = 0;
        for (const int key : keys) {
            const auto term =
                std::find_if(terms.begin(), terms.end(), [key](const Term& t) { return t.equal && t.field == key; });
            hash = KeyIndex::combine(hash, term->hash());
        }
        // Different values can share a hash, so each candidate is tested against all terms, the
        // equality ones too.
        for (const row_t row : keyIndex(keys).candidates(hash))
            if (matchesAll(row))
                selection.push_back(row);
        // With an index the candidates are put in its order through their ranks; without one their
        // own order stands.
        if (!order.empty())
            std::sort(selection.begin(), selection.end(), [this](row_t a, row_t b) { return rank[a] < rank[b]; });
    }

    void checkPosition(int position) const {
        if (position < 0 || static_cast<row_t>(position) >= viewSize())
            throw DataError(QStringLiteral("O registro %1 não existe: o conjunto de dados mostra %2 registros.")
                                .arg(position)
                                .arg(viewSize())
                                .toStdString());
    }

    // Emits nothing; that is left to the callers. On an empty view `pos` is -1 and both flags are
    // set, so a loop until eof() runs no round.
    void toFirst() {
        pos = viewSize() > 0 ? 0 : -1;
        bof = true;
        eof = pos < 0;
    }
};

// ---- Field -----------------------------------------------------------------------------------------

Field::Field(ClientDataSet& owner, int index, QString name, FieldKind kind, int size, QString label, bool visible)
    : owner_(&owner),
      index_(index),
      name_(std::move(name)),
      kind_(kind),
      size_(size),
      label_(std::move(label)),
      visible_(visible) {}

const QString& Field::fieldName() const {
    return name_;
}
FieldKind Field::kind() const {
    return kind_;
}
int Field::size() const {
    return size_;
}
QString Field::displayLabel() const {
    return label_.isEmpty() ? name_ : label_;
}
void Field::setDisplayLabel(const QString& label) {
    label_ = label;
}
bool Field::visible() const {
    return visible_;
}
void Field::setVisible(bool visible) {
    visible_ = visible;
}
void Field::setOnGetText(GetTextHandler handler) {
    onGetText_ = std::move(handler);
}
ClientDataSet& Field::dataSet() const {
    return *owner_;
}

bool Field::isNull() const {
    const long long row = owner_->impl_->rowForRead();
    return row < 0 || owner_->impl_->columns[index_].isNull(static_cast<row_t>(row));
}

namespace {

[[noreturn]] void notConvertible(const Field& field, const QString& text, const char* kind) {
    throw DataError(QStringLiteral("O valor '%1' do campo '%2' não é %3.")
                        .arg(text, field.fieldName(), QString::fromUtf8(kind))
                        .toStdString());
}

}  // namespace

QString Field::asString() const {
    const long long row = owner_->impl_->rowForRead();
    if (row < 0)
        return {};
    const Column& column = owner_->impl_->columns[index_];
    const auto r = static_cast<row_t>(row);
    if (column.isNull(r))
        return {};
    switch (kind_) {
        case FieldKind::Text: {
            const std::string_view text = column.text(r);
            return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
        }
        case FieldKind::Float:
            return formatGeneral(column.number(r));
        case FieldKind::Integer:
            return QString::number(column.integer(r));
        case FieldKind::Boolean:
            return column.integer(r) ? QStringLiteral("Verdadeiro") : QStringLiteral("Falso");
        case FieldKind::DateTime: {
            const QDateTime when = dateTimeOf(column.number(r));
            const QLocale locale;
            if (when.time() == QTime(0, 0))
                return locale.toString(when.date(), QLocale::ShortFormat);
            return locale.toString(when.date(), QLocale::ShortFormat) + u' ' + when.time().toString(u"HH:mm:ss");
        }
    }
    return {};
}

double Field::asFloat() const {
    const long long row = owner_->impl_->rowForRead();
    if (row < 0)
        return 0;
    const Column& column = owner_->impl_->columns[index_];
    // A null number needs no test: its placeholder reads as 0. A text is parsed, an empty or null
    // one giving 0 and one that is no number an error.
    if (kind_ != FieldKind::Text)
        return column.number(static_cast<row_t>(row));
    const QString text = asString();
    double value = 0;
    if (!text.isEmpty() && !detail::parseNumber(text, value))
        notConvertible(*this, text, "um número");
    return value;
}

qint64 Field::asInteger() const {
    const long long row = owner_->impl_->rowForRead();
    if (row < 0)
        return 0;
    const Column& column = owner_->impl_->columns[index_];
    if (kind_ == FieldKind::Integer || kind_ == FieldKind::Boolean)
        return column.integer(static_cast<row_t>(row));
    // Other kinds round to the nearest whole number, halves away from zero: 2.5 gives 3 and -2.5
    // gives -3, where Column::integer would cut them to 2 and -2. The negated test also stops NaN.
    const double value = std::round(asFloat());
    if (!(value > -9.2e18 && value < 9.2e18))
        notConvertible(*this, asString(), "um número inteiro");
    return static_cast<qint64>(value);
}

DateValue Field::asDateTime() const {
    const long long row = owner_->impl_->rowForRead();
    if (row < 0)
        return 0;
    if (kind_ != FieldKind::Text)
        return owner_->impl_->columns[index_].number(static_cast<row_t>(row));
    const QString text = asString();
    DateValue value = 0;
    if (!text.isEmpty() && !detail::parseDate(text, value))
        notConvertible(*this, text, "uma data");
    return value;
}

bool Field::asBoolean() const {
    // A number other than 0 is true. A text is true only if it is one of the words below; anything
    // else, null included, is false and not an error.
    if (kind_ != FieldKind::Text)
        return asFloat() != 0;
    const QString text = asString();
    return text.compare(u"true", Qt::CaseInsensitive) == 0 || text == u"1" ||
           text.compare(u"verdadeiro", Qt::CaseInsensitive) == 0 || text.compare(u"sim", Qt::CaseInsensitive) == 0;
}

QVariant Field::value() const {
    if (isNull())
        return {};
    switch (kind_) {
        case FieldKind::Text:
            return asString();
        case FieldKind::Float:
            return asFloat();
        case FieldKind::Integer:
            return asInteger();
        case FieldKind::DateTime:
            return dateTimeOf(asDateTime());
        case FieldKind::Boolean:
            return asBoolean();
    }
    return {};
}

QString Field::displayText() const {
    if (!onGetText_)
        return asString();
    // The handler starts from an empty text, not from asString(), so it must supply the whole of
    // what is shown. Fields of this set that it reads give the same row, since they share the
    // cursor and the ReadRowScope.
    QString text;
    onGetText_(const_cast<Field&>(*this), text, true);
    return text;
}

// ---- ClientDataSet -----------------------------------------------------------------------------

ClientDataSet::ClientDataSet(QObject* parent) : QObject(parent), impl_(std::make_unique<Impl>()) {}
ClientDataSet::~ClientDataSet() = default;

// The position becomes the field's index, the one shared with `columns`, so fields are added at
// the end and only before a load. Text without a size gets 20; other kinds get 0. The reference
// stays good as more fields are added, since each Field is allocated on its own.
Field& ClientDataSet::addField(const QString& name, FieldKind kind, int size, const QString& label, bool visible) {
    if (impl_->loaded)
        throw DataError(
            QStringLiteral("O campo '%1' só pode ser declarado antes da primeira carga.").arg(name).toStdString());
    if (findField(name))
        throw DataError(QStringLiteral("O campo '%1' foi declarado duas vezes.").arg(name).toStdString());
    if (kind == FieldKind::Text && size <= 0)
        size = kDefaultTextSize;
    if (kind != FieldKind::Text)
        size = 0;
    const int index = fieldCount();
    impl_->fields.push_back(std::unique_ptr<Field>(new Field(*this, index, name, kind, size, label, visible)));
    impl_->declared = true;
    return *impl_->fields.back();
}

int ClientDataSet::fieldCount() const {
    return static_cast<int>(impl_->fields.size());
}

Field& ClientDataSet::field(int index) const {
    if (index < 0 || index >= fieldCount())
        throw DataError(QStringLiteral("O conjunto de dados não tem o campo de número %1.").arg(index).toStdString());
    return *impl_->fields[static_cast<std::size_t>(index)];
}

Field& ClientDataSet::fieldByName(const QString& name) const {
    if (Field* found = findField(name))
        return *found;
    throw DataError(QStringLiteral("O conjunto de dados não tem o campo '%1'.").arg(name).toStdString());
}

Field* ClientDataSet::findField(const QString& name) const {
    for (const auto& field : impl_->fields)
        if (field->fieldName() == name)
            return field.get();
    return nullptr;
}

void ClientDataSet::setIndexFieldNames(const QString& name) {
    Impl& d = *impl_;
    if (!d.declared && !d.loaded) {  // fields arrive with the first packet, which checks the names
        d.indexNames = name;
        return;
    }
    // The names are checked and the rows sorted before the first change, so a wrong name leaves
    // the old index in force. With fields declared but nothing loaded the names are checked and
    // kept; the order stays empty until loadPacket builds it.
    std::vector<int> keys = compileIndex(name, d.specs());
    std::vector<row_t> newOrder = Impl::buildOrder(d.columns, d.rows, keys);
    // The current record is remembered by its storage row, because its position changes with the
    // order; the loop below looks for that row again.
    const long long current = d.pos < 0 ? -1LL : static_cast<long long>(d.viewAt(static_cast<row_t>(d.pos)));
    d.indexNames = name;
    d.indexFields = std::move(keys);
    d.setOrder(std::move(newOrder));
    d.select();
    d.toFirst();
    for (row_t position = 0; current >= 0 && position < d.viewSize(); ++position)
        if (d.viewAt(position) == current)
            d.pos = static_cast<int>(position);
    emit dataChanged();
    emit currentChanged();
}

QString ClientDataSet::indexFieldNames() const {
    return impl_->indexNames;
}

void ClientDataSet::checkPacket(const Packet& packet) const {
    if (!impl_->declared)
        return;  // such a set takes any layout
    for (const auto& field : impl_->fields) {
        const std::string name = field->fieldName().toStdString();
        const int index = packet.fieldIndex(name);
        if (index < 0)
            throw DataError("O pacote de dados não traz o campo '" + name + "'.");
        const FieldKind carried = packet.fields()[static_cast<std::size_t>(index)].kind;
        if (carried != field->kind())
            throw DataError("O campo '" + name + "' veio no pacote como " + kindName(carried) +
                            ", mas está declarado como " + kindName(field->kind()) + ".");
    }
}

// The fields, index and filter are checked and worked out in locals first, so a packet refused
// there leaves the loaded data as it was. Only then are the members replaced and the view rebuilt
// on them.
void ClientDataSet::loadPacket(Packet&& packet) {
    Impl& d = *impl_;
    checkPacket(packet);
    const std::vector<FieldSpec> specs = d.declared ? d.specs() : specsOf(packet);
    std::vector<int> keys = compileIndex(d.indexNames, specs);
    // A filter text kept while filtering is off may name fields of an earlier layout: it is checked
    // again when filtering is switched on.
    std::vector<Term> terms;
    bool termsStale = false;
    try {
        terms = compileFilter(d.filterText, specs);
    } catch (const DataError&) {
        if (d.filtered)
            throw;
        termsStale = true;
    }

    std::vector<Column> columns;
    columns.reserve(specs.size());
    for (const FieldSpec& wanted : specs) {
        // Columns are taken in the order of `specs`, which makes columns[i] belong to fields[i]
        // whatever order the packet had. Declared texts are cut before the sort below, so the
        // index orders what will be shown.
        Column& column = packet.column(packet.fieldIndex(wanted.name.toStdString()));
        if (d.declared)
            column.truncateTexts(wanted.size);
        columns.push_back(std::move(column));
    }
    std::vector<row_t> newOrder = Impl::buildOrder(columns, packet.rowCount(), keys);

    if (!d.declared) {
        // Without declared fields, each load makes new Field objects, so references to the old
        // ones end here. fieldCount() grows with each push and so gives the index of the next.
        d.fields.clear();
        for (const FieldSpec& wanted : specs)
            d.fields.push_back(
                std::unique_ptr<Field>(new Field(*this, fieldCount(), wanted.name, wanted.kind,
                                                 wanted.kind == FieldKind::Text ? wanted.size : 0, {}, true)));
    }
    d.columns = std::move(columns);
    d.rows = packet.rowCount();
    d.indexFields = std::move(keys);
    d.setOrder(std::move(newOrder));
    d.terms = std::move(terms);
    d.termsStale = termsStale;
    // Must come before select(), which would otherwise take candidates from an index over the old
    // rows.
    d.keyIndexes.clear();
    d.loaded = true;
    d.select();
    d.toFirst();
    emit dataChanged();
    emit currentChanged();
}

void ClientDataSet::loadFromJson(std::string_view json) {
    loadPacket(decodePacket(json));
}
bool ClientDataSet::active() const {
    return impl_->loaded;
}

void ClientDataSet::first() {
    const int before = impl_->pos;
    impl_->toFirst();
    if (impl_->pos != before)
        emit currentChanged();
}

void ClientDataSet::next() {
    Impl& d = *impl_;
    // On the last record the cursor stays and only `eof` is set, without a signal. With 3 records
    // two calls go from 0 to 1 to 2 and the third sets `eof`, so a loop until eof() visits each
    // record once.
    if (d.pos >= 0 && static_cast<row_t>(d.pos) + 1 < d.viewSize()) {
        ++d.pos;
        d.bof = false;
        emit currentChanged();
        return;
    }
    d.eof = true;
}

void ClientDataSet::prior() {
    Impl& d = *impl_;
    if (d.pos > 0) {
        --d.pos;
        d.eof = false;
        emit currentChanged();
        return;
    }
    d.bof = true;
}

void ClientDataSet::last() {
    Impl& d = *impl_;
    const int before = d.pos;
    d.pos = static_cast<int>(d.viewSize()) - 1;
    d.eof = true;
    d.bof = d.pos < 0;
    if (d.pos != before)
        emit currentChanged();
}

bool ClientDataSet::eof() const {
    return impl_->eof;
}
bool ClientDataSet::bof() const {
    return impl_->bof;
}
bool ClientDataSet::isEmpty() const {
    return impl_->viewSize() == 0;
}
int ClientDataSet::recordCount() const {
    return static_cast<int>(impl_->viewSize());
}
int ClientDataSet::recNo() const {
    return impl_->pos;
}

void ClientDataSet::setRecNo(int position) {
    Impl& d = *impl_;
    d.checkPosition(position);
    d.eof = d.bof = false;
    if (position == d.pos)
        return;
    d.pos = position;
    emit currentChanged();
}

void ClientDataSet::setFilter(const QString& text) {
    Impl& d = *impl_;
    std::vector<Term> terms;
    if (d.declared || d.loaded)
        terms = compileFilter(text, d.specs());
    else
        detail::parseFilter(text);  // the field names are checked when the first packet brings them
    // Stored only after the text has compiled, so a refused filter leaves the old one. With
    // filtering off the view does not change and no signal is sent.
    d.filterText = text;
    d.terms = std::move(terms);
    d.termsStale = false;
    if (!d.filtered)
        return;
    d.select();
    d.toFirst();
    emit dataChanged();
    emit currentChanged();
}

QString ClientDataSet::filter() const {
    return impl_->filterText;
}

void ClientDataSet::setFiltered(bool on) {
    Impl& d = *impl_;
    if (d.filtered == on)
        return;
    // Compiled before `filtered` changes: if the text still names a missing field, the throw
    // leaves filtering off.
    if (on && d.termsStale) {
        d.terms = compileFilter(d.filterText, d.specs());
        d.termsStale = false;
    }
    d.filtered = on;
    d.select();
    d.toFirst();
    emit dataChanged();
    emit currentChanged();
}

bool ClientDataSet::filtered() const {
    return impl_->filtered;
}

bool ClientDataSet::locate(const QString& fieldName, const QVariant& value) {
    Impl& d = *impl_;
    const Field& target = fieldByName(fieldName);
    Term term;
    try {
        term = detail::makeTerm(target.index_, target.kind(), fieldName, value);
    } catch (const DataError&) {
        return false;  // a value of another kind (a word for a number field) equals no record
    }
    // Searches the view from its first record, so records a filter hides are not found. A miss
    // leaves the cursor and flags alone; an unknown field name has already thrown in fieldByName.
    for (row_t position = 0; position < d.viewSize(); ++position) {
        if (!term.matches(d.columns[term.field], d.viewAt(position)))
            continue;
        const bool moved = d.pos != static_cast<int>(position);
        d.pos = static_cast<int>(position);
        d.eof = d.bof = false;
        if (moved)
            emit currentChanged();
        return true;
    }
    return false;
}

row_t ClientDataSet::viewRow(int position) const {
    impl_->checkPosition(position);
    return impl_->viewAt(static_cast<row_t>(position));
}

row_t ClientDataSet::loadedRowCount() const {
    return impl_->rows;
}

// Follows the index but not the filter, and does not check `position`, which must be below
// loadedRowCount().
row_t ClientDataSet::indexedRow(row_t position) const {
    return impl_->order.empty() ? position : impl_->order[position];
}

std::size_t ClientDataSet::memoryBytes() const {
    const Impl& d = *impl_;
    std::size_t bytes = (d.order.capacity() + d.rank.capacity() + d.selection.capacity()) * sizeof(row_t);
    for (const Column& column : d.columns)
        bytes += column.memoryBytes();
    for (const auto& [keys, index] : d.keyIndexes)
        bytes += index->memoryBytes();
    return bytes;
}

// `row` is a storage row, as viewRow() and indexedRow() give it. The earlier value is kept and put
// back, so scopes can nest as long as they end in reverse order.
ClientDataSet::ReadRowScope::ReadRowScope(const ClientDataSet& set, row_t row)
    : set_(set), previous_(set.impl_->readRow) {
    set_.impl_->readRow = row;
}

ClientDataSet::ReadRowScope::~ReadRowScope() {
    set_.impl_->readRow = previous_;
}

// ---- DataSource ----------------------------------------------------------------------------------

DataSource::DataSource(QObject* parent) : QObject(parent) {}

void DataSource::setDataSet(ClientDataSet* set) {
    if (set == set_)
        return;
    // The old connections go first; otherwise the previous set would still send its signals
    // through this source.
    disconnect(data_);
    disconnect(record_);
    disconnect(destroyed_);
    set_ = set;
    if (set_) {
        data_ = connect(set_, &ClientDataSet::dataChanged, this, &DataSource::dataChanged);
        record_ = connect(set_, &ClientDataSet::currentChanged, this, &DataSource::recordChanged);
        // Destroying the set calls setDataSet(nullptr), so its pointer does not outlive it here.
        destroyed_ = connect(set_, &QObject::destroyed, this, [this] { setDataSet(nullptr); });
    }
    emit dataSetChanged();
}

ClientDataSet* DataSource::dataSet() const {
    return set_;
}

}  // namespace erp::data
