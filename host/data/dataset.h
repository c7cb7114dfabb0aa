#pragma once
// Client data sets: in-memory tables with declared fields, index order, filter and locate,
// and the data sources that tell bound controls about changes.

#include "host/data/packet.h"

#include <QObject>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

namespace erp::data {

class ClientDataSet;

// A declared field of a data set. Its value accessors read the data set's current record
// (or, inside ClientDataSet::ReadRowScope, the row being drawn).
class Field {
public:
    // Display-text handler: receives the field, sets `text`; `displayText` tells display from editing
    // (the handlers of this system produce the same text for both).
    using GetTextHandler = std::function<void(Field& sender, QString& text, bool displayText)>;

    const QString& fieldName() const;
    FieldKind kind() const;
    int size() const;              // text fields: maximum characters (20 when declared without size)
    QString displayLabel() const;  // the label, or the field name when none was given
    void setDisplayLabel(const QString& label);
    bool visible() const;
    void setVisible(bool visible);
    void setOnGetText(GetTextHandler handler);
    ClientDataSet& dataSet() const;

    bool isNull() const;
    QString asString() const;  // text as is; float in general format; date as a date; null -> ""
    double asFloat() const;    // numbers; null -> 0
    qint64 asInteger() const;
    DateValue asDateTime() const;  // null -> 0
    bool asBoolean() const;
    QVariant value() const;       // null -> invalid QVariant
    QString displayText() const;  // through the handler when one is set, else asString()

private:
    friend class ClientDataSet;
    Field(ClientDataSet& owner, int index, QString name, FieldKind kind, int size, QString label, bool visible);
    ClientDataSet* owner_;
    int index_;
    QString name_;
    FieldKind kind_;
    int size_;
    QString label_;
    bool visible_;
    GetTextHandler onGetText_;
};

class ClientDataSet : public QObject {
    Q_OBJECT
public:
    explicit ClientDataSet(QObject* parent = nullptr);
    ~ClientDataSet() override;

    // Declares a field (before the first load; throws DataError after it, or for a name given twice).
    // A set without declared fields takes its fields from each packet it loads: its Field objects are
    // replaced by every load, so such a set is read by name after loading, never through kept references.
    Field& addField(const QString& name, FieldKind kind, int size = 0, const QString& label = {}, bool visible = true);
    int fieldCount() const;
    Field& field(int index) const;
    Field& fieldByName(const QString& name) const;  // throws DataError naming the field when absent
    Field* findField(const QString& name) const;

    // Ascending, stable order by one field (text compares as text, byte by byte in UTF-8, numbers as
    // numbers; no value first); several fields may be joined by ';'. Empty = packet order. The current
    // record stays current. Throws DataError naming an unknown field.
    void setIndexFieldNames(const QString& name);
    QString indexFieldNames() const;

    // Throws DataError naming the first declared field that the packet lacks or carries with another kind.
    // Changes nothing.
    void checkPacket(const Packet& packet) const;
    // checkPacket, then replaces every row (texts longer than their declared size are cut).
    // The filter text and the filtering switch are kept; the current record is the first of the view.
    void loadPacket(Packet&& packet);
    void loadFromJson(std::string_view json);  // decodePacket + loadPacket
    bool active() const;                       // true once a packet has been loaded

    // Navigation over the current view (index order, then filter).
    void first();
    void next();
    void prior();
    void last();
    bool eof() const;
    bool bof() const;
    bool isEmpty() const;
    int recordCount() const;  // rows in the current view
    int recNo() const;        // position of the current record in the view, -1 when empty
    void setRecNo(int position);

    // Filter language: FIELD = 'literal' | FIELD <> 'literal', joined by AND; quotes doubled inside
    // literals; a numeric field compares the literal as a number. Throws DataError on a malformed text
    // or an unknown field, and then changes nothing. Setting the text while filtering is off has no
    // visible effect until filtering is switched on.
    void setFilter(const QString& text);
    QString filter() const;
    // Switching on: the current record becomes the first record of the filtered view.
    void setFiltered(bool on);
    bool filtered() const;

    // Makes the first record of the view whose field equals the value exactly (case-sensitive) current;
    // returns false and leaves the current record where it was when none matches.
    bool locate(const QString& fieldName, const QVariant& value);

    // Row access for grids: storage row of a view position (throws DataError outside the view);
    // field values of any row.
    row_t viewRow(int position) const;
    // Every loaded row whatever the filter (an export of the whole search): how many, and the storage row
    // of each in index order (position below loadedRowCount()).
    row_t loadedRowCount() const;
    row_t indexedRow(row_t position) const;

    // Bytes held by the loaded columns, the index order, the filtered view and the key indexes.
    std::size_t memoryBytes() const;
    // While a scope lives, the fields read the given storage row instead of the current record.
    class ReadRowScope {
    public:
        ReadRowScope(const ClientDataSet& set, row_t row);
        ~ReadRowScope();
        ReadRowScope(const ReadRowScope&) = delete;
        ReadRowScope& operator=(const ReadRowScope&) = delete;

    private:
        const ClientDataSet& set_;
        long long previous_;
    };

signals:
    void dataChanged();     // rows replaced or the view changed (filter, filtering switch)
    void currentChanged();  // the current record moved

private:
    friend class Field;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Binds a data set to controls; forwards its notifications.
class DataSource : public QObject {
    Q_OBJECT
public:
    explicit DataSource(QObject* parent = nullptr);
    void setDataSet(ClientDataSet* set);
    ClientDataSet* dataSet() const;

signals:
    void dataChanged();
    void recordChanged();
    void dataSetChanged();  // another data set was bound

private:
    ClientDataSet* set_ = nullptr;
    QMetaObject::Connection data_, record_, destroyed_;
};

}  // namespace erp::data
