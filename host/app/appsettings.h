#pragma once
// The client's settings, read at each use (a change made in the settings dialog counts from the next
// connect or call) from two INI files: the user's, which holds only the user's own choices and the window
// state, above the system-wide one (/etc/erp/erp-client.ini, or $ERP_CLIENT_SYSTEM_SETTINGS), where an
// administrator sets the server, the CA file and the folders for every user. A value the user's file does
// not hold comes from the system's, else from the default; a value saved equal to what the user would get
// without it is taken out of the user's file. A --server given on the command line wins for the run.
//
//   [server]   url=http://127.0.0.1:8211   timeoutSeconds=30   caFile=/etc/erp/company-ca.pem
//   [database] client=sqlite:/var/lib/erp/rnf.db        (see host/db/dtmdbgeral.h for the forms)
//   [reports]  folder=/usr/share/erp/reports   data=server   (or database: the queries on [database] client)
//   [modules]  folder=/usr/lib/erp/modules
//   [client]   locale=pt_BR   lastOperator=OP01   windowGeometry=@Rect(…)   windowMaximized=false
//   [screens]  frmGeraRNF/splCabecalho=…   frmGeraRNF/dbgNota/sort=0 desc   frmGeraRNF/maximized=true
//              (splitters, list columns and sorts, a maximized screen: see windowmemory.h)

#include <QByteArray>
#include <QLocale>
#include <QRect>
#include <QSettings>
#include <QString>
#include <QUrl>

#include <memory>

#include "host/report/reportdata.h"

namespace erp::app {

// Qt's own texts (the file and print dialogs, the print preview, standard buttons, --help and the command
// line's errors) in the locale's language, from the translations Debian ships with Qt (qtbase_pt_BR.qm);
// a later call replaces the language. Without the translation Qt's English stays.
void translateQt(const QLocale& locale);

class AppSettings {
public:
    // `systemFile` empty: the user's file alone.
    explicit AppSettings(const QString& iniFile, const QString& systemFile = defaultSystemFile());

    QString fileName() const;
    QUrl serverUrl() const;
    int timeoutSeconds() const;  // 1..3600, default 30
    int timeoutMs() const { return timeoutSeconds() * 1000; }
    QString caFile() const;  // PEM certificates trusted for an https server besides the system's
    QString clientDatabase() const;
    QString reportsFolder() const;
    // Where the report queries run: "server" (default) or "database"; another text is taken as "server".
    erp::report::ReportData reportData() const;
    QString modulesFolder() const;
    // The locale numbers and dates are shown in: pt_BR, whatever the machine's, unless the file names
    // another (a name QLocale knows, "en_US").
    QLocale locale() const;
    QString lastOperator() const;                      // the operator who last logged in here
    QRect windowGeometry() const;  // the main window's normal geometry, as it was left; invalid when never saved
    bool windowMaximized() const;  // the main window was left maximized
    // Any key as the modules read it (erp::framework::clientSetting); invalid when neither file has it.
    QVariant value(const QString& key) const;
    QByteArray layoutState(const QString& key) const;  // a control's saved layout ("screens/frm/spl")

    void setServerUrl(const QUrl& url);
    void setTimeoutSeconds(int seconds);
    void setCaFile(const QString& file);
    void setClientDatabase(const QString& setting);
    void setReportsFolder(const QString& folder);
    void setModulesFolder(const QString& folder);
    void setServerOverride(const QUrl& url);  // this run only, not saved; setServerUrl ends it
    void setLastOperator(const QString& code);
    void setWindowGeometry(const QRect& geometry);
    void setWindowMaximized(bool maximized);
    void setLayoutState(const QString& key, const QByteArray& state);

    static QString defaultFile();        // the user's configuration folder, erp-client.ini
    static QString defaultSystemFile();  // $ERP_CLIENT_SYSTEM_SETTINGS, else /etc/erp/erp-client.ini

private:
    QVariant read(const char* key, const QVariant& fallback) const;
    void write(const char* key, const QVariant& value);

    std::unique_ptr<QSettings> settings_;
    std::unique_ptr<QSettings> system_;  // null when there is no system file
    QUrl override_;
};

}  // namespace erp::app
