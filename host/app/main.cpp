// erp-client: the desktop ERP client. Logs the operator in, lists the installed functions and opens them.
#include "host/app/appsettings.h"
#include "host/app/logindialog.h"
#include "host/app/mainwindow.h"
#include "host/app/modules.h"
#include "host/app/reportcommand.h"
#include "host/app/settingsdialog.h"
#include "host/app/termination.h"
#include "host/app/warmup.h"
#include "host/app/windowmemory.h"
#include "host/db/dtmdbgeral.h"
#include "host/framework/clientsettings.h"
#include "host/framework/desktophost.h"
#include "host/net/httptransport.h"
#include "host/net/session.h"
#include "host/report/definition.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QScopeGuard>
#include <QTimer>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

namespace {

void say(FILE* stream, const QString& text) {
    std::fprintf(stream, "erp-client: %s\n", text.toUtf8().constData());
    std::fflush(stream);
}

struct Options {
    QCommandLineOption server{
        QStringLiteral("server"),
        QStringLiteral("Endereço do servidor nesta execução (http://servidor:porta ou https://…)."),
        QStringLiteral("URL")};
    QCommandLineOption operatorCode{QStringLiteral("operator"), QStringLiteral("Código do operador."),
                                    QStringLiteral("CÓDIGO")};
    QCommandLineOption passwordStdin{
        QStringLiteral("password-stdin"),
        QStringLiteral("Lê a senha da entrada padrão (uma linha) em vez de perguntar; exige --operator.")};
    QCommandLineOption open{QStringLiteral("open"),
                            QStringLiteral("Abre a função deste código de tela logo após a entrada (ex.: SDX35000)."),
                            QStringLiteral("TELA")};
    QCommandLineOption settingsFile{
        QStringLiteral("settings"),
        QStringLiteral("Arquivo INI de configurações (padrão: %1).").arg(erp::app::AppSettings::defaultFile()),
        QStringLiteral("ARQUIVO")};

    void addTo(QCommandLineParser& parser) const {
        parser.setApplicationDescription(
            QStringLiteral("Cliente ERP: entra no servidor de aplicação e abre as funções dos módulos instalados."));
        parser.addHelpOption();
        parser.addVersionOption();
        parser.addOptions({server, operatorCode, passwordStdin, open, settingsFile});
    }
};

// --help and --version answer without a display.
bool answersWithoutWindow(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h" || arg == "--help-all" || arg == "--version" || arg == "-v" || arg == "-?")
            return true;
    }
    return false;
}

// A --server for this run: used when it names a server, else its fault is told on stderr and returned (a
// windowed run then shows it in the login, with the settings at hand).
QString useServerOption(const QCommandLineParser& parser, const QCommandLineOption& server,
                        erp::app::AppSettings& settings) {
    if (!parser.isSet(server))
        return {};
    const QString typed = parser.value(server);
    const QString fault = erp::net::checkServerUrl(typed);
    if (fault.isEmpty())
        settings.setServerOverride(QUrl(typed.trimmed()));
    else
        say(stderr, fault);
    return fault;
}

// A run from a script (cron, ssh) often has no XDG_RUNTIME_DIR, and Qt says so on stderr, where a report run
// prints only its own messages: give it the private folder Qt would fall back to, made as Qt wants it.
void provideRuntimeDir() {
    if (!qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
        return;
    const QByteArray dir = QFile::encodeName(QDir::tempPath()) + "/runtime-" + QByteArray::number(::getuid());
    ::mkdir(dir.constData(), 0700);
    struct stat info {};
    if (::stat(dir.constData(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid() &&
        (info.st_mode & 0777) == 0700)
        qputenv("XDG_RUNTIME_DIR", dir);
}

void nameApplication() {
    QCoreApplication::setApplicationName(QStringLiteral("erp-client"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ERP_VERSION));
}

}  // namespace

int main(int argc, char** argv) {
    const Options options;
    const erp::app::ReportCommandOptions reportOptions;
    QCommandLineParser parser;
    if (answersWithoutWindow(argc, argv)) {
        QCoreApplication core(argc, argv);
        nameApplication();
        erp::app::translateQt(QLocale(QLocale::Portuguese, QLocale::Brazil));
        options.addTo(parser);
        reportOptions.addTo(parser);
        parser.process(core);  // prints and exits
        return 0;
    }
    // A report run shows no window: it needs no display unless a platform is asked for.
    const bool reportRun = erp::app::reportRequested(argc, argv);
    if (reportRun && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    provideRuntimeDir();
    auto fonts = erp::app::warmUpFonts();  // beside the application's and the display's set-up
    QApplication app(argc, argv);
    // A window's run: what showing the main window will wait for, beside the settings and the window's making.
    std::array<std::jthread, 3> desktopWarmUp;
    if (!reportRun)
        desktopWarmUp = erp::app::warmUpDesktop(std::move(fonts));
    nameApplication();
    const QLocale brazil(QLocale::Portuguese, QLocale::Brazil);
    erp::app::translateQt(brazil);  // the command line's errors, before the settings
    QApplication::setWindowIcon(erp::app::clientIcon());
    options.addTo(parser);
    reportOptions.addTo(parser);
    if (!parser.parse(QCoreApplication::arguments())) {  // a malformed command line: status 2, as for the others
        say(stderr, parser.errorText());
        return 2;
    }
    const auto& [server, operatorCode, passwordStdin, open, settingsFile] = options;

    erp::app::AppSettings settings(parser.isSet(settingsFile) ? parser.value(settingsFile)
                                                              : erp::app::AppSettings::defaultFile());
    QLocale::setDefault(settings.locale());
    if (settings.locale() != brazil)
        erp::app::translateQt(settings.locale());
    QString serverFault = useServerOption(parser, server, settings);
    if (!serverFault.isEmpty() && parser.isSet(passwordStdin))
        return 2;
    if (parser.isSet(passwordStdin) && parser.value(operatorCode).trimmed().isEmpty()) {
        say(stderr, QStringLiteral("--password-stdin exige --operator."));
        return 2;
    }
    erp::app::ReportRequest report;
    if (reportRun) {
        if (const QString fault = erp::app::readReportRequest(parser, reportOptions, report); !fault.isEmpty()) {
            say(stderr, fault);
            return 2;
        }
        if (!parser.isSet(passwordStdin)) {
            say(stderr, QStringLiteral("--report exige --operator e --password-stdin."));
            return 2;
        }
    }
    erp::app::quitOnTermination();

    erp::net::Session session;
    erp::net::setTransportFactory([&settings, &session] {
        return erp::net::makeHttpTransport({settings.serverUrl().scheme() == QLatin1String("https"),
                                            [&session] { return session.token(); }, settings.timeoutMs(),
                                            settings.caFile()});
    });
    erp::db::dtmDBGeral().setConnectionSetting(settings.clientDatabase());
    erp::report::setDefinitionsFolder(settings.reportsFolder());
    erp::report::setReportData(settings.reportData());
    erp::framework::setClientSettings([&settings](const QString& key) { return settings.value(key); });
    const auto noSettings = qScopeGuard([] { erp::framework::setClientSettings({}); });

    erp::app::ModuleRegistry modules;
    // Beside the program (a build), the settings' folder, and where an install puts them (PREFIX/lib/erp/modules).
    modules.scan({QCoreApplication::applicationDirPath(), settings.modulesFolder(),
                  QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../lib/erp/modules"))});
    for (const QString& problem : modules.problems())
        say(stderr, problem);

    // One line of stdin: the password of a run from a script.
    const auto readPassword = [] {
        std::string line;
        std::getline(std::cin, line);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        QString password = QString::fromStdString(line);
        std::fill(line.begin(), line.end(), '\0');
        return password;
    };
    const QString operatorGiven = parser.value(operatorCode).trimmed();
    if (reportRun) {
        QString password = readPassword();
        try {
            session.setCaFile(settings.caFile());
            session.login(settings.serverUrl(), operatorGiven, password, settings.timeoutMs());
        } catch (const erp::net::LoginError& error) {
            say(stderr, QString::fromUtf8(error.what()));
            return 1;
        }
        password.fill(QChar(0));
        fonts.join();
        const int status = erp::app::runReport(
            report, modules, [&session] { return session.operatorCode(); },
            [&settings] { return settings.serverUrl(); });
        if (status == 0)
            say(stdout, QStringLiteral("relatório %1 gravado em %2").arg(report.code, report.output));
        session.logout(std::min(settings.timeoutMs(), 5000));
        modules.unloadAll();
        erp::db::dtmDBGeral().close();
        return status;
    }

    // The main window comes up at once and the login runs while it paints: the functions wait for the session.
    erp::app::ScreenLayoutMemory screenLayouts(settings);
    auto window = std::make_unique<erp::app::MainWindow>(settings, modules);
    erp::app::restoreWindowGeometry(*window, settings);
    erp::framework::DesktopHost desktop([&session] { return session.operatorCode(); },
                                        [&settings] { return settings.serverUrl(); }, window.get());
    erp::framework::setHost(&desktop);

    const QString noSession = QStringLiteral("Sem sessão");
    // Begins a login of `code`, the window telling it; `done` as the login dialog wants it.
    const auto attempt = [&](const QString& code, const QString& password, erp::app::LoginDialog::Done done) {
        if (!serverFault.isEmpty()) {  // until the settings name a usable server
            const erp::net::LoginError fault(serverFault, false);
            done(&fault);
            return;
        }
        window->showSession(QStringLiteral("Entrando como %1 em %2…").arg(code, settings.serverUrl().toString()),
                            false);
        session.setCaFile(settings.caFile());
        session.beginLogin(settings.serverUrl(), code, password, settings.timeoutMs(),
                           [&window, noSession, done](const erp::net::LoginError* failure) {
                               if (failure)
                                   window->showSession(noSession, false);
                               done(failure);
                           });
    };
    bool started = false;  // a session was opened in this run
    const auto sessionStarted = [&] {
        started = true;
        settings.setLastOperator(session.operatorCode());  // a later login offers it
        say(stdout,
            QStringLiteral("sessão iniciada: %1 em %2").arg(session.operatorCode(), settings.serverUrl().toString()));
        window->showSession(
            QStringLiteral("Operador %1 — %2").arg(session.operatorCode(), settings.serverUrl().toString()), true);
        if (parser.isSet(open)) {
            const QString screen = parser.value(open).trimmed();
            QTimer::singleShot(0, window.get(), [&window, screen] {
                if (window->openScreen(screen))
                    say(stdout, QStringLiteral("função %1 aberta").arg(screen));
                else
                    say(stderr, QStringLiteral("a função %1 não foi aberta").arg(screen));
            });
        }
    };

    window->showSession(noSession, false);
    if (parser.isSet(passwordStdin)) {
        // A failed login ends the run as before the window existed: the reason on stderr, status 1.
        erp::app::showAsLeft(*window, settings);
        erp::app::afterFirstExpose(*window, [&, password = readPassword()]() mutable {
            attempt(operatorGiven, password, [&](const erp::net::LoginError* failure) {
                if (!failure) {
                    sessionStarted();
                    return;
                }
                say(stderr, QString::fromUtf8(failure->what()));
                QCoreApplication::exit(1);
            });
            password.fill(QChar(0));
        });
    } else {
        auto* login = new erp::app::LoginDialog(
            attempt, serverFault.isEmpty() ? settings.serverUrl().toString() : parser.value(server),
            parser.isSet(operatorCode) ? operatorGiven : settings.lastOperator(), window.get());
        login->setSettingsEditor([&settings, login, &serverFault] {
            if (erp::app::editSettings(settings, login))
                serverFault.clear();
            return settings.serverUrl().toString();
        });
        if (!serverFault.isEmpty())
            login->setErrorText(serverFault);
        QObject::connect(login, &QDialog::accepted, window.get(), [login, &sessionStarted] {
            login->deleteLater();
            sessionStarted();
        });
        QObject::connect(login, &QDialog::rejected, window.get(), [] { QCoreApplication::exit(0); });
        erp::app::showAsLeft(*window, settings);
        login->open();  // over the main window, which it keeps from input until it closes
    }

    const int status = app.exec();
    if (started)
        erp::app::saveWindowGeometry(*window, settings);
    window->closeScreens();
    session.cancelLogin();
    session.logout(std::min(settings.timeoutMs(), 5000));
    window.reset();  // every widget a module made goes before its code does
    modules.unloadAll();
    erp::db::dtmDBGeral().close();
    erp::framework::setHost(nullptr);
    if (started)
        say(stdout, QStringLiteral("sessão encerrada"));
    return status;
}
