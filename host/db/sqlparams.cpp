/*
 * Runs SQL with named placeholders through Qt's positional binding. execBound() has toPositional()
 * rewrite the text and list the names, then asks the caller's function for a value at each use;
 * placeholderNames() reduces the same list to distinct names.
 */
#include "host/db/sqlparams.h"

#include "host/db/dtmdbgeral.h"
#include "protocol/reportdata.h"

#include <QSqlError>

namespace erp::db {

PositionalSql toPositional(const QString& sql) {
    const rnf::protocol::report::PositionalQuery read = rnf::protocol::report::toPositional(sql.toStdString());
    PositionalSql result;
    result.text = QString::fromStdString(read.text);
    for (const std::string& name : read.uses)
        result.uses << QString::fromStdString(name);
    return result;
}

QStringList placeholderNames(const QString& sql) {
    QStringList names;
    // The first spelling wins: uses of A, b and a give A and b.
    for (const QString& name : toPositional(sql).uses)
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
    // Values meet the '?' marks by order alone, so `:A, :B, :A` takes three binds, A's value going
    // in twice.
    for (const QString& name : positional.uses)
        query.addBindValue(valueOf(name));
    if (!query.exec())
        throw DbError("Erro na consulta ao banco de dados do cliente: " + query.lastError().text().toStdString());
    // A read that finds nothing still counts as a select and passes.
    if (!query.isSelect())
        throw DbError("A consulta do banco de dados do cliente não devolveu linhas.");
    return query;
}

}  // namespace erp::db
