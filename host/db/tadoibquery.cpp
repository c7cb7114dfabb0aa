#include "host/db/tadoibquery.h"

#include "host/data/column.h"
#include "host/data/dates.h"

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

bool nameChar(QChar c) { return c.isLetterOrNumber() || c == '_'; }

// Skips from `at` (on the opening character) past the end of a literal, quoted name or comment.
qsizetype skipQuoted(const QString& sql, qsizetype at)
{
    const QChar open = sql[at];
    if (open == '-') {
        const qsizetype end = sql.indexOf('\n', at);
        return end < 0 ? sql.size() : end;
    }
    if (open == '/') {
        const qsizetype end = sql.indexOf(QLatin1String("*/"), at + 2);
        return end < 0 ? sql.size() : end + 2;
    }
    for (qsizetype i = at + 1; i < sql.size(); ++i) {
        if (sql[i] != open)
            continue;
        if (i + 1 < sql.size() && sql[i + 1] == open) {  // doubled quote inside
            ++i;
            continue;
        }
        return i + 1;
    }
    return sql.size();
}

FieldKind driverKind(QMetaType type)
{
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

erp::data::DateValue dateValueOf(const QVariant& value, bool& ok)
{
    QDateTime stamp;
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
    const auto parsed = erp::data::detail::parseIsoDate(value.toString().toStdString());
    ok = parsed.has_value();
    return parsed.value_or(0);
}

// Appends one value converted to the column's kind; false when it does not convert.
bool append(Column& column, const QVariant& value)
{
    if (value.isNull()) {
        column.appendNull();
        return true;
    }
    bool ok = true;
    switch (column.kind()) {
    case FieldKind::Text:
        column.appendText(value.toString().toStdString());
        break;
    case FieldKind::Float:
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

TADOIBQuery::TADOIBQuery(QObject* parent, TdtmDBGeral* database)
    : ClientDataSet(parent), database_(database ? database : &dtmDBGeral())
{
}

QString TADOIBQuery::text() const { return SQL.join('\n'); }

// Walks the statement once: copies it to `positional` with comments dropped and every placeholder
// turned into '?', and lists the placeholder names in order of use (a name used twice comes twice).
void TADOIBQuery::parse(const QString& sql, QString* positional, QStringList& uses)
{
    for (qsizetype at = 0; at < sql.size();) {
        const QChar c = sql[at];
        const bool comment = (c == '-' && sql.mid(at, 2) == QLatin1String("--"))
                             || (c == '/' && sql.mid(at, 2) == QLatin1String("/*"));
        if (comment || c == '\'' || c == '"') {
            const qsizetype end = skipQuoted(sql, at);
            if (positional)
                *positional += comment ? QStringLiteral(" ") : sql.mid(at, end - at);
            at = end;
            continue;
        }
        const bool cast = c == ':' && at + 1 < sql.size() && sql[at + 1] == ':';
        qsizetype end = at + 1;
        while (c == ':' && !cast && end < sql.size() && nameChar(sql[end]))
            ++end;
        if (c != ':' || cast || end == at + 1) {
            const qsizetype width = cast ? 2 : 1;
            if (positional)
                *positional += sql.mid(at, width);
            at += width;
            continue;
        }
        uses << sql.mid(at + 1, end - at - 1);
        if (positional)
            *positional += '?';
        at = end;
    }
}

QStringList TADOIBQuery::placeholders(const QString& sql)
{
    QStringList uses, names;
    parse(sql, nullptr, uses);
    for (const QString& name : uses)
        if (!names.contains(name, Qt::CaseInsensitive))
            names << name;
    return names;
}

TParam& TADOIBQuery::ParamByName(const QString& name)
{
    if (!placeholders(text()).contains(name, Qt::CaseInsensitive))
        throw DataError("A consulta não tem o parâmetro '" + name.toStdString() + "'.");
    return params_[name.toUpper()];
}

const erp::data::Field* TADOIBQuery::declaredField(const QString& name) const
{
    for (int index = 0; index < fieldCount(); ++index)
        if (field(index).fieldName().compare(name, Qt::CaseInsensitive) == 0)
            return &field(index);
    return nullptr;
}

void TADOIBQuery::Open()
{
    QSqlDatabase db = database_->database();
    QString sql;
    QStringList uses;
    parse(text(), &sql, uses);
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.prepare(sql))
        throw DbError("Erro na consulta ao banco de dados do cliente: " + query.lastError().text().toStdString());
    for (const QString& name : uses) {
        const auto param = params_.find(name.toUpper());
        query.addBindValue(param == params_.end() ? QVariant() : param->second.value());
    }
    if (!query.exec())
        throw DbError("Erro na consulta ao banco de dados do cliente: " + query.lastError().text().toStdString());
    if (!query.isSelect())
        throw DbError("A consulta do banco de dados do cliente não devolveu linhas.");

    const QSqlRecord record = query.record();
    const bool foldsNames = db.driverName() == QLatin1String("QPSQL");  // unquoted names arrive in lower case
    erp::data::Packet packet;
    for (int index = 0; index < record.count(); ++index) {
        const QSqlField column = record.field(index);
        QString name = column.name();
        FieldKind kind = driverKind(column.metaType());
        int size = 0;
        if (const erp::data::Field* declared = declaredField(name)) {
            name = declared->fieldName();
            kind = declared->kind();
            size = declared->size();
        } else if (foldsNames) {
            name = name.toUpper();
        }
        packet.addField({name.toStdString(), kind, kind == FieldKind::Text ? std::max(size, column.length()) : 0});
    }
    erp::data::row_t rows = 0;
    while (query.next()) {
        for (int index = 0; index < record.count(); ++index) {
            if (!append(packet.columnForAppend(index), query.value(index))) {
                const erp::data::PacketField& column = packet.fields()[static_cast<std::size_t>(index)];
                throw DbError("O valor da coluna " + column.name + " na linha " + std::to_string(rows + 1)
                              + " não é do tipo " + erp::data::kindName(column.kind) + ".");
            }
        }
        ++rows;
    }
    if (query.lastError().isValid())
        throw DbError("Erro na consulta ao banco de dados do cliente: " + query.lastError().text().toStdString());
    packet.setRowCount(rows);
    loadPacket(std::move(packet));
}

void TADOIBQuery::Close()
{
    erp::data::Packet empty;
    for (int index = 0; index < fieldCount(); ++index) {
        const erp::data::Field& declared = field(index);
        empty.addField({declared.fieldName().toStdString(), declared.kind(), declared.size()});
    }
    if (fieldCount() > 0)
        loadPacket(std::move(empty));
}

}  // namespace erp::db
