/*
 * Looks each setting up in two INI files and writes changes to the first one only. The getters go
 * through read(), which turns to the system's file when the user's lacks the key; the setters,
 * apart from the in-memory server override, go through write(), which decides whether a value is
 * stored or its key removed. Both sync the files around the access, so nothing is cached here and
 * several clients can share them. Getters tidy what they read (trim, clamp, default), since the
 * files may be edited by hand.
 */
#include "host/app/appsettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QStandardPaths>
#include <QTranslator>

#include <algorithm>

namespace erp::app {

void translateQt(const QLocale& locale) {
    // Static because Qt keeps only a pointer to an installed translator. It is removed before
    // loading, so a failed load leaves none installed.
    static QTranslator translator;
    QCoreApplication::removeTranslator(&translator);
    if (translator.load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(&translator);
}

AppSettings::AppSettings(const QString& iniFile, const QString& systemFile)
    : settings_(std::make_unique<QSettings>(iniFile, QSettings::IniFormat)) {
    // An empty name leaves system_ null, which read() and write() test before using it.
    if (!systemFile.isEmpty())
        system_ = std::make_unique<QSettings>(systemFile, QSettings::IniFormat);
}

QString AppSettings::defaultSystemFile() {
    // A variable set but empty counts as unset, so the default path is used.
    const QString named = qEnvironmentVariable("ERP_CLIENT_SYSTEM_SETTINGS");
    return named.isEmpty() ? QStringLiteral("/etc/erp/erp-client.ini") : named;
}

QString AppSettings::defaultFile() {
    // The generic location holds no application name, so the path is the same before main() has
    // named the application, when its options already ask for it.
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
        .filePath(QStringLiteral("erp-client.ini"));
}

QString AppSettings::fileName() const {
    return settings_->fileName();
}

QVariant AppSettings::value(const QString& key) const {
    return read(key.toUtf8().constData(), QVariant());
}

QVariant AppSettings::read(const char* key, const QVariant& fallback) const {
    settings_->sync();  // another client or an editor may have changed the file
    // A key present in the user's file wins even with an empty value; only an absent key falls
    // through to the system's file.
    if (settings_->contains(QLatin1String(key)) || !system_)
        return settings_->value(QLatin1String(key), fallback);
    system_->sync();
    return system_->value(QLatin1String(key), fallback);
}

void AppSettings::write(const char* key, const QVariant& value) {
    // What the system's file (or, without it, nothing) already gives is no choice of the user's.
    const bool text = value.typeId() == QMetaType::QString || value.typeId() == QMetaType::Int;
    // Compared as text, since an INI file gives numbers back as strings. With url=A in the
    // system's file, saving A removes the user's key. Saving an empty text over a system value
    // stores the empty text, which then hides that value; where the system has none, the key is
    // removed. Byte arrays, rectangles and booleans skip this test and are stored.
    const bool inherited = text && (system_ && system_->contains(QLatin1String(key))
                                        ? system_->value(QLatin1String(key)).toString() == value.toString()
                                        : value.toString().isEmpty());
    if (inherited)
        settings_->remove(QLatin1String(key));
    else
        settings_->setValue(QLatin1String(key), value);
    settings_->sync();
}

QUrl AppSettings::serverUrl() const {
    // A default QUrl is invalid, so without an override the files decide.
    if (override_.isValid())
        return override_;
    return QUrl(read("server/url", QStringLiteral("http://127.0.0.1:8211")).toString().trimmed());
}

int AppSettings::timeoutSeconds() const {
    bool ok = false;
    const int seconds = read("server/timeoutSeconds", 30).toInt(&ok);
    // "abc" gives 30, 0 gives 1 and 9000 gives 3600.
    return ok ? std::clamp(seconds, 1, 3600) : 30;
}

QString AppSettings::caFile() const {
    return read("server/caFile", QString()).toString().trimmed();
}
QString AppSettings::clientDatabase() const {
    return read("database/client", QString()).toString();
}
QString AppSettings::reportsFolder() const {
    return read("reports/folder", QString()).toString();
}
erp::report::ReportData AppSettings::reportData() const {
    return erp::report::reportDataOf(read("reports/data", QString()).toString())
        .value_or(erp::report::ReportData::Server);
}
QString AppSettings::modulesFolder() const {
    return read("modules/folder", QString()).toString();
}

QLocale AppSettings::locale() const {
    // "en_US" is taken as it is and "C" only when asked for by that name; a blank or unknown name
    // ends as pt_BR.
    const QString name = read("client/locale", QString()).toString().trimmed();
    const QLocale named(name);
    // QLocale falls back to C for a name it does not know
    return name.isEmpty() || (named.language() == QLocale::C && name != QLatin1String("C"))
               ? QLocale(QLocale::Portuguese, QLocale::Brazil)
               : named;
}

QString AppSettings::lastOperator() const {
    return read("client/lastOperator", QString()).toString().trimmed();
}

QRect AppSettings::windowGeometry() const {
    return read("client/windowGeometry", QRect()).toRect();
}

bool AppSettings::windowMaximized() const {
    return read("client/windowMaximized", false).toBool();
}

QByteArray AppSettings::layoutState(const QString& key) const {
    return read(key.toUtf8().constData(), QByteArray()).toByteArray();
}

void AppSettings::setServerUrl(const QUrl& url) {
    write("server/url", url.toString());
    override_ = QUrl();  // the operator's choice replaces the command line's
}
void AppSettings::setTimeoutSeconds(int seconds) {
    // The same limits as in timeoutSeconds(), so the file holds the value that will be used.
    write("server/timeoutSeconds", std::clamp(seconds, 1, 3600));
}
void AppSettings::setCaFile(const QString& file) {
    write("server/caFile", file.trimmed());
}
void AppSettings::setClientDatabase(const QString& setting) {
    write("database/client", setting.trimmed());
}
void AppSettings::setReportsFolder(const QString& folder) {
    write("reports/folder", folder.trimmed());
}
void AppSettings::setModulesFolder(const QString& folder) {
    write("modules/folder", folder.trimmed());
}
void AppSettings::setServerOverride(const QUrl& url) {
    // An invalid URL here lifts the override, as serverUrl() tests isValid().
    override_ = url;
}
void AppSettings::setLastOperator(const QString& code) {
    write("client/lastOperator", code.trimmed());
}
void AppSettings::setWindowGeometry(const QRect& geometry) {
    write("client/windowGeometry", geometry);
}
void AppSettings::setWindowMaximized(bool maximized) {
    write("client/windowMaximized", maximized);
}
void AppSettings::setLayoutState(const QString& key, const QByteArray& state) {
    write(key.toUtf8().constData(), state);
}

}  // namespace erp::app
