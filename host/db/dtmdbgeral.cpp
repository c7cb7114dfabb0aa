/*
 * Turns the connection setting into one named Qt Sql connection and hands it out on demand.
 * database() returns the connection if it is open; otherwise it drops any leftover, lets
 * configure() pick the driver from the form of the setting, opens it and, for PostgreSQL, switches
 * the session to read-only. When opening or switching fails, the connection is removed again and
 * DbError thrown, so the next call starts afresh. The object keeps just the name and the setting;
 * the connection itself lives in Qt's registry.
 */
#include "host/db/dtmdbgeral.h"

#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>
#include <QUrlQuery>

namespace erp::db {

namespace {

QString sqlitePath(const QString& setting) {
    return setting.startsWith(QLatin1String("sqlite:")) ? setting.mid(7) : setting;
}

bool isPostgresUrl(const QString& setting) {
    return setting.startsWith(QLatin1String("postgresql://")) || setting.startsWith(QLatin1String("postgres://"));
}

// The prefixes are 8 and 19 characters long, so `service=rnf` and `postgresql:service=rnf` both
// give `rnf`; an empty result sends configure() on to the SQLite form.
QString serviceOf(const QString& setting) {
    if (setting.startsWith(QLatin1String("service=")))
        return setting.mid(8);
    if (setting.startsWith(QLatin1String("postgresql:service=")))
        return setting.mid(19);
    return {};
}

// Configures a new connection from the setting; returns a description for the operator's texts.
QString configure(const QString& setting, const QString& connection) {
    // In each form the checks come before addDatabase, so a setting refused here leaves no
    // connection registered.
    if (isPostgresUrl(setting)) {
        const QUrl url(setting);
        if (!url.isValid() || url.host().isEmpty())
            throw DbError(
                QStringLiteral("Configuração do banco de dados inválida: \"%1\".").arg(setting).toStdString());
        if (!url.password().isEmpty())
            throw DbError(
                "A senha do banco de dados não pode ficar na configuração; use o arquivo de senhas do "
                "PostgreSQL (~/.pgpass).");
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connection);
        db.setHostName(url.host());
        db.setPort(url.port(5432));
        // The path of a URL keeps its leading slash: `/dbname` becomes `dbname`.
        db.setDatabaseName(url.path().mid(1));
        db.setUserName(url.userName());
        QStringList options;
        for (const auto& [key, value] : QUrlQuery(url).queryItems(QUrl::FullyDecoded))
            if (key != QLatin1String("password"))
                options << key + '=' + value;
        db.setConnectOptions(options.join(';'));
        return QStringLiteral("%1:%2/%3").arg(url.host()).arg(url.port(5432)).arg(db.databaseName());
    }
    if (const QString service = serviceOf(setting); !service.isEmpty()) {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connection);
        db.setConnectOptions(QStringLiteral("service=") + service);
        return QStringLiteral("serviço %1").arg(service);
    }
    const QString path = sqlitePath(setting);
    if (!QFileInfo(path).isFile())
        throw DbError(QStringLiteral("O arquivo do banco de dados do cliente não existe: %1.").arg(path).toStdString());
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
    db.setDatabaseName(path);
    // SQLite gets its read-only mode from this open flag, PostgreSQL from a statement run after
    // opening. A locked file is waited for up to 5000 ms.
    db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=5000"));
    return path;
}

}  // namespace

// The object's address in hex is part of the name, so two live objects never share a connection.
TdtmDBGeral::TdtmDBGeral() : name_(QStringLiteral("erp_dtmDBGeral_%1").arg(reinterpret_cast<quintptr>(this), 0, 16)) {}

TdtmDBGeral::~TdtmDBGeral() {
    close();
}

void TdtmDBGeral::setConnectionSetting(const QString& setting) {
    if (setting.trimmed() == setting_)
        return;
    close();
    setting_ = setting.trimmed();
}

bool TdtmDBGeral::connected() const {
    // The `false` keeps the lookup from opening the connection as a side effect.
    return QSqlDatabase::contains(name_) && QSqlDatabase::database(name_, false).isOpen();
}

QSqlDatabase TdtmDBGeral::database() {
    if (connected())
        return QSqlDatabase::database(name_, false);
    // A connection that is registered but not open has to go first, since configure() adds one
    // under the same name.
    close();
    if (setting_.isEmpty())
        throw DbError("O banco de dados do cliente não está configurado (Configurações, campo Banco de dados).");
    const QString description = configure(setting_, name_);
    QSqlDatabase db = QSqlDatabase::database(name_, false);
    if (!db.open()) {
        // The reason is copied before the handle is let go, and the handle is let go before
        // close(), because removeDatabase() expects no database or query object still using the
        // connection.
        const QString reason = db.lastError().text();
        db = QSqlDatabase();
        close();
        throw DbError(QStringLiteral("Não foi possível abrir o banco de dados do cliente (%1): %2.")
                          .arg(description, reason)
                          .toStdString());
    }
    if (db.driverName() == QLatin1String("QPSQL")) {
        QSqlQuery readOnly(db);
        if (!readOnly.exec(QStringLiteral("SET SESSION CHARACTERISTICS AS TRANSACTION READ ONLY"))) {
            const QString reason = readOnly.lastError().text();
            readOnly = QSqlQuery();
            db = QSqlDatabase();
            close();
            throw DbError(QStringLiteral("O banco de dados do cliente (%1) não aceitou o modo somente leitura: %2.")
                              .arg(description, reason)
                              .toStdString());
        }
    }
    return db;
}

void TdtmDBGeral::close() {
    if (!QSqlDatabase::contains(name_))
        return;
    // The temporary handle is gone at the end of this statement, before the removal.
    QSqlDatabase::database(name_, false).close();
    QSqlDatabase::removeDatabase(name_);
}

TdtmDBGeral& dtmDBGeral() {
    // Never destroyed: Qt Sql's connection registry may be gone by the time static objects are.
    // The client closes it before it ends.
    static auto* module = new TdtmDBGeral;
    return *module;
}

}  // namespace erp::db
