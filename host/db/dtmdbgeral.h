#pragma once
// dtmDBGeral: the client's own database connection, opened from the settings and read-only
// (the reports' queries read branch tables; the client writes nothing).
//
// Setting forms:   sqlite:/path/rnf.db  or a plain file path        (SQLite, the default)
//                  postgresql://user@host:5432/dbname                 (PostgreSQL by URL)
//                  service=NAME   or   postgresql:service=NAME        (PostgreSQL by libpq service)
// A PostgreSQL password is never part of the setting: libpq takes it from its password file.

#include <QSqlDatabase>
#include <QString>

#include <stdexcept>

namespace erp::db {

// A database problem; what() is the Portuguese text for the operator (UTF-8).
class DbError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TdtmDBGeral {
public:
    TdtmDBGeral();
    ~TdtmDBGeral();  // closes; destroy before the application object
    TdtmDBGeral(const TdtmDBGeral&) = delete;
    TdtmDBGeral& operator=(const TdtmDBGeral&) = delete;

    // Where the connection comes from (read when it is first used, or again after close()).
    void setConnectionSetting(const QString& setting);
    QString connectionSetting() const { return setting_; }

    // The open connection; opens it on first use. Throws DbError naming the database and the reason.
    QSqlDatabase database();
    bool connected() const;
    void close();

private:
    QString name_;  // of its Qt Sql connection
    QString setting_;
};

// The one general database module of the client.
TdtmDBGeral& dtmDBGeral();

}  // namespace erp::db
