#include "host/db/dtmdbgeral.h"

#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>
#include <QUrlQuery>

namespace erp::db {

namespace {

const QString kConnection = QStringLiteral("erp_dtmDBGeral");

QString sqlitePath(const QString& setting)
{
    return setting.startsWith(QLatin1String("sqlite:")) ? setting.mid(7) : setting;
}

bool isPostgresUrl(const QString& setting)
{
    return setting.startsWith(QLatin1String("postgresql://")) || setting.startsWith(QLatin1String("postgres://"));
}

QString serviceOf(const QString& setting)
{
    if (setting.startsWith(QLatin1String("service=")))
        return setting.mid(8);
    if (setting.startsWith(QLatin1String("postgresql:service=")))
        return setting.mid(19);
    return {};
}

// Configures a new connection from the setting; returns a description for the operator's texts.
QString configure(const QString& setting)
{
    if (isPostgresUrl(setting)) {
        const QUrl url(setting);
        if (!url.isValid() || url.host().isEmpty())
            throw DbError(QStringLiteral("Configuração do banco de dados inválida: \"%1\".").arg(setting).toStdString());
        if (!url.password().isEmpty())
            throw DbError("A senha do banco de dados não pode ficar na configuração; use o arquivo de senhas do "
                          "PostgreSQL (~/.pgpass).");
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), kConnection);
        db.setHostName(url.host());
        db.setPort(url.port(5432));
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
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), kConnection);
        db.setConnectOptions(QStringLiteral("service=") + service);
        return QStringLiteral("serviço %1").arg(service);
    }
    const QString path = sqlitePath(setting);
    if (!QFileInfo(path).isFile())
        throw DbError(QStringLiteral("O arquivo do banco de dados do cliente não existe: %1.").arg(path).toStdString());
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), kConnection);
    db.setDatabaseName(path);
    db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=5000"));
    return path;
}

}  // namespace

void TdtmDBGeral::setConnectionSetting(const QString& setting)
{
    if (setting.trimmed() == setting_)
        return;
    close();
    setting_ = setting.trimmed();
}

bool TdtmDBGeral::connected() const
{
    return QSqlDatabase::contains(kConnection) && QSqlDatabase::database(kConnection, false).isOpen();
}

QSqlDatabase TdtmDBGeral::database()
{
    if (connected())
        return QSqlDatabase::database(kConnection, false);
    close();
    if (setting_.isEmpty())
        throw DbError("O banco de dados do cliente não está configurado (Configurações, campo Banco de dados).");
    const QString description = configure(setting_);
    QSqlDatabase db = QSqlDatabase::database(kConnection, false);
    if (!db.open()) {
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

void TdtmDBGeral::close()
{
    if (!QSqlDatabase::contains(kConnection))
        return;
    QSqlDatabase::database(kConnection, false).close();
    QSqlDatabase::removeDatabase(kConnection);
}

TdtmDBGeral& dtmDBGeral()
{
    static TdtmDBGeral module;
    return module;
}

}  // namespace erp::db
