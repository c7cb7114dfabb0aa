#pragma once
// Named placeholders (:NAME) of a statement, as the client's queries write them, and running such a
// statement with its values bound as parameters (never pasted into the text).

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>

namespace erp::db {

// The statement with comments dropped and every placeholder turned into '?', and the placeholder
// names in order of use (a name used twice comes twice), without ':'. Literals, quoted names,
// comments and '::' casts are not placeholders.
struct PositionalSql {
    QString text;
    QStringList uses;
};
PositionalSql toPositional(const QString& sql);

// The placeholder names in order of first use (case-insensitive), without ':'.
QStringList placeholderNames(const QString& sql);

// Prepares the statement forward-only, binds at each use of a name the value that `valueOf` gives for
// it (so a name used twice gets the same value twice) and runs it. Throws DbError with the database's
// reason; a statement that returns no rows (anything but a read) is refused.
QSqlQuery execBound(QSqlDatabase db, const QString& sql, const std::function<QVariant(const QString&)>& valueOf);

}  // namespace erp::db
