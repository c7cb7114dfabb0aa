/*
 * Runs a parameterised read and copies its result into the data set. Open() binds the values kept
 * in params_, derives a column layout from the driver's record and the fields already declared,
 * converts row after row into a local packet and loads that packet as the last step. The SQL lines
 * must be filled in before ParamByName(), which checks names against the current text.
 */
#include "host/db/tadoibquery.h"

#include "host/data/column.h"
#include "host/data/dates.h"
#include "host/db/sqlparams.h"

#include <QDateTime>
#include <QSqlError>
#include <QSqlField>
#include <QSqlQuery>
#include <QSqlRecord>

#include <vector>

namespace erp::db {

using erp::data::Column;
using erp::data::DataError;
using erp::data::FieldKind;

namespace {

// Used for columns without a declared field; a type not listed here is carried as text.
FieldKind driverKind(QMetaType type) {
    switch (type.id()) {
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Short:
        case QMetaType::UShort:
            return FieldKind::Integer;
        case QMetaType::Double:
        case QMetaType::Float:
            return FieldKind::Float;
        case QMetaType::Bool:
            return FieldKind::Boolean;
        case QMetaType::QDate:
        case QMetaType::QDateTime:
            return FieldKind::DateTime;
        default:
            return FieldKind::Text;
    }
}

// `ok` tells whether the value was a date at all; the 0 returned on failure is just a filler.
erp::data::DateValue dateValueOf(const QVariant& value, bool& ok) {
    QDateTime stamp;
    // A plain date counts as midnight of that day.
    if (value.typeId() == QMetaType::QDate)
        stamp = QDateTime(value.toDate(), QTime(0, 0));
    else if (value.typeId() == QMetaType::QDateTime)
        stamp = value.toDateTime();
    if (stamp.isValid()) {
        ok = true;
        const QDate date = stamp.date();
        const QTime time = stamp.time();
        return erp::data::detail::toValue(
            {date.year(), date.month(), date.day(), time.hour(), time.minute(), time.second(), time.msec()});
    }
    // Drivers may deliver dates as text, as SQLite does for want of a date type, so anything else
    // is read as an ISO date.
    const auto parsed = erp::data::detail::parseIsoDate(value.toString().toStdString());
    ok = parsed.has_value();
    return parsed.value_or(0);
}

// Appends one value converted to the column's kind; false when it does not convert.
bool append(Column& column, const QVariant& value) {
    // Nulls are handled before the conversions, which could turn a missing number into 0.
    if (value.isNull()) {
        column.appendNull();
        return true;
    }
    // Stays true for text and booleans, whose conversions report no failure.
    bool ok = true;
    switch (column.kind()) {
        case FieldKind::Text:
            column.appendText(value.toString().toStdString());
            break;
        case FieldKind::Float:
            // The number is appended even when the conversion fails, so a caller that gets false
            // must discard the packet, as Open() does by throwing.
            column.appendNumber(value.toDouble(&ok));
            break;
        case FieldKind::Integer:
            column.appendInteger(value.toLongLong(&ok));
            break;
        case FieldKind::Boolean:
            column.appendInteger(value.toBool() ? 1 : 0);
            break;
        case FieldKind::DateTime:
            column.appendNumber(dateValueOf(value, ok));
            break;
    }
    return ok;
}

}  // namespace

// Without a database of its own the query uses the shared module.
TADOIBQuery::TADOIBQuery(QObject* parent, TdtmDBGeral* database)
    : ClientDataSet(parent), database_(database ? database : &dtmDBGeral()) {}

QString TADOIBQuery::text() const {
    return SQL.join('\n');
}

QStringList TADOIBQuery::placeholders(const QString& sql) {
    return placeholderNames(sql);
}

TParam& TADOIBQuery::ParamByName(const QString& name) {
    if (!placeholders(text()).contains(name, Qt::CaseInsensitive))
        throw DataError("A consulta não tem o parâmetro '" + name.toStdString() + "'.");
    // The first request creates the parameter with a null value. The upper-case key lets `p_x` and
    // `P_X` reach the same one, and map references stay valid when others are added.
    return params_[name.toUpper()];
}

const erp::data::Field* TADOIBQuery::declaredField(const QString& name) const {
    for (int index = 0; index < fieldCount(); ++index)
        if (field(index).fieldName().compare(name, Qt::CaseInsensitive) == 0)
            return &field(index);
    return nullptr;
}

void TADOIBQuery::Open() {
    QSqlDatabase db = database_->database();
    QSqlQuery query = execBound(db, text(), [this](const QString& name) {
        const auto param = params_.find(name.toUpper());
        // A parameter that was never set is bound as NULL rather than refused.
        return param == params_.end() ? QVariant() : param->second.value();
    });

    const QSqlRecord record = query.record();
    const bool foldsNames = db.driverName() == QLatin1String("QPSQL");  // unquoted names arrive in lower case
    erp::data::Packet packet;
    for (int index = 0; index < record.count(); ++index) {
        const QSqlField column = record.field(index);
        QString name = column.name();
        FieldKind kind = driverKind(column.metaType());
        int size = 0;
        // A declared field overrides the driver: a column arriving as `cdfilial` with a declared
        // `CDFILIAL` takes that field's name, kind and size.
        if (const erp::data::Field* declared = declaredField(name)) {
            name = declared->fieldName();
            kind = declared->kind();
            size = declared->size();
        } else if (foldsNames) {
            name = name.toUpper();
        }
        // The wider size wins for text: declared 40 and driver 60 give 60. A driver that doesn't
        // know the length reports a negative one, which leaves the declared size, or 0. Other
        // kinds carry no size.
        packet.addField({name.toStdString(), kind, kind == FieldKind::Text ? std::max(size, column.length()) : 0});
    }
    erp::data::row_t rows = 0;
    while (query.next()) {
        for (int index = 0; index < record.count(); ++index) {
            if (!append(packet.columnForAppend(index), query.value(index))) {
                const erp::data::PacketField& column = packet.fields()[static_cast<std::size_t>(index)];
                // `rows` counts the rows already finished, so the failing one is rows + 1, counted
                // from 1.
                throw DbError("O valor da coluna " + column.name + " na linha " + std::to_string(rows + 1) +
                              " não é do tipo " + erp::data::kindName(column.kind) + ".");
            }
        }
        ++rows;
    }
    // next() returns false at the end and on an error alike; without this test a result cut short
    // would load as if complete.
    if (query.lastError().isValid())
        throw DbError("Erro na consulta ao banco de dados do cliente: " + query.lastError().text().toStdString());
    packet.setRowCount(rows);
    // Nothing before this point touches the data set, which is why a failure leaves the previous
    // rows in place.
    loadPacket(std::move(packet));
}

// Loads a packet with the same fields and no rows, so the column layout outlives the rows. With no
// fields there is nothing to load.
void TADOIBQuery::Close() {
    erp::data::Packet empty;
    for (int index = 0; index < fieldCount(); ++index) {
        const erp::data::Field& declared = field(index);
        empty.addField({declared.fieldName().toStdString(), declared.kind(), declared.size()});
    }
    if (fieldCount() > 0)
        loadPacket(std::move(empty));
}

}  // namespace erp::db
