#include "host/db/sqlparams.h"

#include "host/db/dtmdbgeral.h"

#include <QSqlError>

namespace erp::db {

namespace {

bool nameChar(QChar c) {
    return c.isLetterOrNumber() || c == '_';
}

// Skips from `at` (on the opening character) past the end of a literal, quoted name or comment.
qsizetype skipQuoted(const QString& sql, qsizetype at) {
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

// Walks the statement once; `positional` may be null when only the names are wanted.
void parse(const QString& sql, QString* positional, QStringList& uses) {
    for (qsizetype at = 0; at < sql.size();) {
        const QChar c = sql[at];
        const bool comment =
            (c == '-' && sql.mid(at, 2) == QLatin1String("--")) || (c == '/' && sql.mid(at, 2) == QLatin1String("/*"));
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

}  // namespace

PositionalSql toPositional(const QString& sql) {
    PositionalSql result;
    parse(sql, &result.text, result.uses);
    return result;
}

QStringList placeholderNames(const QString& sql) {
    QStringList uses, names;
    parse(sql, nullptr, uses);
    for (const QString& name : uses)
        if (!names.contains(name, Qt::CaseInsensitive))
            names << name;
    return names;
}

QSqlQuery execBound(QSqlDatabase db, const QString& sql, const std::function<QVariant(const QString&)>& valueOf) {
    const PositionalSql positional = toPositional(sql);
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.prepare(positional.text))
        throw DbError("Erro na consulta ao banco de dados do cliente: " + query.lastError().text().toStdString());
    for (const QString& name : positional.uses)
        query.addBindValue(valueOf(name));
    if (!query.exec())
        throw DbError("Erro na consulta ao banco de dados do cliente: " + query.lastError().text().toStdString());
    if (!query.isSelect())
        throw DbError("A consulta do banco de dados do cliente não devolveu linhas.");
    return query;
}

}  // namespace erp::db
