// The reports from the command line, the real erp-client against the real rnf-server with its demo: each of
// the five reports to PDF and to text with the demo's data in it (the PDF pages also as pictures under
// build/artifacts/reports/ for a person to look at), and the refusals, told on stderr with nothing written.

#include "tests/e2e/e2esupport.h"

#include "host/net/netconnection.h"
#include "host/net/session.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

using erp::e2e::DemoServer;
using erp::e2e::Program;

// Runs the built erp-client as a child process against a demo server and checks its exit status,
// both output streams and the files it leaves. The suite starts one server and its tests share it,
// while each test writes to its own temporary folder. Report periods are counted back from today
// through day(), because the demo's data is placed relative to the current date. Plain report runs
// go through report(); tests that need a shell, other login arguments or a direct connection start
// their own. PDF content is read back with poppler's command line tools.
QString day(int daysAgo) {
    return QDate::currentDate().addDays(-daysAgo).toString(Qt::ISODate);
}

// The folder sits beside the bin directory, not in a test's temporary folder, so the pictures
// outlive the run. mkpath also succeeds when the folder exists, so callers need no setup step.
QString artifactsDir() {
    QDir dir(erp::e2e::binDir() + "/../artifacts/reports");
    dir.mkpath(".");
    return dir.absolutePath();
}

// The text of a PDF (poppler's pdftotext), empty when it cannot be read.
QString pdfText(const QString& pdf) {
    QProcess process;
    // The closing "-" sends the text to standard output instead of a file, and -layout keeps the
    // columns of the page in place.
    process.start("pdftotext", {"-layout", pdf, "-"});
    // The wait also fails when the program could not be started, so a missing pdftotext gives an
    // empty text and shows up in the caller as words not found.
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        return {};
    return QString::fromUtf8(process.readAllStandardOutput());
}

// Every page as build/artifacts/reports/<name>-N.png.
void savePages(const QString& pdf, const QString& name) {
    QProcess process;
    // The last argument is a prefix, not a file name: pdftoppm adds the page number and the
    // extension itself.
    process.start("pdftoppm", {"-png", "-r", "80", pdf, artifactsDir() + "/" + name});
    // A non-fatal check, so a picture that fails to render is recorded while the caller goes on to
    // check the text.
    EXPECT_TRUE(process.waitForFinished(60000) && process.exitCode() == 0) << "pdftoppm " << pdf.toStdString();
}

// The server outlives the single test, so its log grows across the suite, and tests that count
// calls must take the difference around their own run. googletest builds a new fixture object for
// each test, which gives each one an empty output folder that is removed with it.
class ReportsFromTheCommandLine : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Leaving demo null is the signal that a program is not built; SetUp turns it into a skip
        // of each test instead of a failure.
        if (!erp::e2e::built("rnf-server") || !erp::e2e::built("erp-client"))
            return;
        demo = new DemoServer();
    }
    static void TearDownTestSuite() {
        // Deleting null does nothing, so this also serves a suite whose server was never created.
        delete demo;
        demo = nullptr;
    }
    void SetUp() override {
        // A skip or a fatal failure in SetUp keeps the test body from running, which is why the
        // bodies use demo without checking it for null.
        if (!demo)
            GTEST_SKIP() << "rnf-server or erp-client is not built in " << erp::e2e::binDir().toStdString();
        ASSERT_TRUE(demo->ok()) << demo->failure().toStdString();
        ASSERT_TRUE(out.isValid());
    }

    struct Run {
        int status;
        QString output, errors;
    };
    // The exit is awaited, for up to two minutes, before the streams are read, so the strings hold
    // what the finished run printed.
    Run report(const QStringList& args) {
        auto client = demo->startClient(args);
        const int status = client->waitForExit(120000);
        return {status, client->output(), client->errors()};
    }

    static DemoServer* demo;
    QTemporaryDir out;
};

DemoServer* ReportsFromTheCommandLine::demo = nullptr;

struct Expected {
    const char* code;
    // Read by position, first the start and then the end, so a row must give both.
    QStringList period;  // --from, --to
    QStringList words;   // in the report, whatever its form
};

// Ten runs: five codes, each in two forms. No option names the form; only the extension of the
// output file differs, such as SDX35002.pdf and SDX35002.txt.
TEST_F(ReportsFromTheCommandLine, EachReportIsWrittenAsPdfAndAsTextWithTheDemoData) {
    // The demo: RNF generated up to 6 days ago, the last five days with validation inconsistencies.
    const std::vector<Expected> reports = {
        {"SDX35000", {day(5), day(1)}, {"Inconsistências da validação", "SDX35000"}},
        {"SDX35001", {day(40), day(6)}, {"RNF por status", "Loja Centro", "Processada", "Importada", "Pendente"}},
        {"SDX35002", {day(12), day(6)}, {"Notas das RNF por status", "Loja Centro", "Loja Praia"}},
        {"SDX35003", {day(5), day(1)}, {"Comparativo de vendas", "SDX35003"}},
        {"SDX35004", {day(12), day(6)}, {"Impostos das RNF por status", "ICMS", "PIS", "COFINS"}},
    };
    for (const Expected& expected : reports) {
        SCOPED_TRACE(expected.code);
        for (const char* kind : {"pdf", "txt"}) {
            const QString file = out.filePath(QString("%1.%2").arg(expected.code, kind));
            const Run run = report({"--report", expected.code, "--output", file, "--from", expected.period[0], "--to",
                                    expected.period[1]});
            // Fatal, because without a written file the checks below would only repeat the
            // failure; it also ends the remaining codes.
            ASSERT_EQ(run.status, 0) << run.errors.toStdString();
            EXPECT_TRUE(run.output.contains(QString("relatório %1 gravado em %2").arg(expected.code, file)));
            QString text;
            // Both branches end in one decoded string, so the same word list serves the two forms.
            if (QString(kind) == "pdf") {
                text = pdfText(file);
                savePages(file, expected.code);
            } else {
                QFile read(file);
                ASSERT_TRUE(read.open(QIODevice::ReadOnly));
                // Decoded as UTF-8 so that accented words such as "Inconsistências" compare equal.
                text = QString::fromUtf8(read.readAll());
            }
            for (const QString& word : expected.words)
                EXPECT_TRUE(text.contains(word)) << kind << ": " << word.toStdString() << " in\n"
                                                 << text.left(1500).toStdString();
        }
    }
}

// The expected status separates two kinds of refusal: 2 for arguments that cannot be read (a bad
// letter, a bad date, an unknown option, a missing value) and 1 for a well-formed request that is
// then turned down.
TEST_F(ReportsFromTheCommandLine, ARefusedRequestTellsWhyAndWritesNothing) {
    struct Refusal {
        const char* name;
        QStringList args;  // after --report CODE --output FILE
        const char* code;
        int status;
        QString message;
    };
    // A valid period for the rows about something else, so that their refusal cannot come from the
    // dates.
    const QStringList period{"--from", day(20), "--to", day(6)};
    // The row with quotes has no comma in its value, so it must come back whole in the message as
    // one branch code. In the row without a value, "--to" has to stay the last argument: anything
    // placed after it would be taken as its value.
    const std::vector<Refusal> refusals = {
        {"no status", QStringList{"--status", ""} + period, "SDX35002", 1, "Status deve ser informado."},
        {"not the operator's branch, client database", QStringList{"--branches", "0001,0006"} + period, "SDX35001", 1,
         "Filial 0006 não está liberada para o operador DEMO."},
        {"not the operator's branch, server", QStringList{"--branches", "0006"} + period, "SDX35003", 1,
         "Filial 0006 não está liberada para o operador DEMO."},
        {"a quote in the list is a branch code", QStringList{"--branches", "0001') OR ('T' = 'T"} + period, "SDX35004",
         1, "Filial 0001') OR ('T' = 'T não está liberada para o operador DEMO."},
        {"empty list", QStringList{"--branches", ""} + period, "SDX35001", 1, "Filial deve ser informada."},
        {"no period", {}, "SDX35001", 1, "Data inicial deve ser informada."},
        {"period backwards",
         {"--from", day(6), "--to", day(20)},
         "SDX35004",
         1,
         "Data final deve ser maior ou igual à primeira."},
        {"unknown report", period, "SDX35009", 1,
         QString("O arquivo contendo a definição do relatório de código 'SDX35009' não foi encontrado no diretório "
                 "'%1'.")
             .arg(QFileInfo(erp::e2e::binDir() + "/reports").absoluteFilePath())},
        {"bad status letter", QStringList{"--status", "P,X"} + period, "SDX35001", 2,
         "--status: use as letras P, I e R separadas por vírgula (\"P,X\")."},
        {"bad date",
         {"--from", "2026-02-30", "--to", day(6)},
         "SDX35001",
         2,
         "--from: data inválida \"2026-02-30\" (use AAAA-MM-DD)."},
        {"unknown option", QStringList{"--branchs", "0001"} + period, "SDX35001", 2, "Opção desconhecida 'branchs'."},
        {"option without its value", QStringList{"--from", day(20), "--to"}, "SDX35001", 2,
         "Faltando valor após '--to'."},
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        // One name serves all the rows because none may create it; a file left by one row would
        // fail the rows after it too.
        const QString file = out.filePath("refused.pdf");
        const Run run = report(QStringList{"--report", refusal.code, "--output", file} + refusal.args);
        EXPECT_EQ(run.status, refusal.status);
        // The prefix and the newline pin the message from its start to the end of its line, while
        // other lines on stderr are tolerated here.
        EXPECT_TRUE(run.errors.contains("erp-client: " + refusal.message + "\n")) << run.errors.toStdString();
        EXPECT_FALSE(QFileInfo::exists(file));
    }
    // Hidden files are listed as well, so a leftover under another name, such as a dot file, is
    // also noticed.
    EXPECT_TRUE(QDir(out.path()).entryList(QDir::Files | QDir::Hidden).isEmpty())
        << QDir(out.path()).entryList(QDir::Files | QDir::Hidden).join(' ').toStdString();
}

// The operator's guide's example (docs/operator.md), as written, against the demo server (its address and password put in), with no
// display and no platform chosen.
TEST_F(ReportsFromTheCommandLine, TheReadmeExampleRunsWithoutADisplay) {
    // RNF_SOURCE_DIR must name the source tree; when it is unset the path becomes
    // /docs/operator.md and the next check stops the test.
    QFile readme(qEnvironmentVariable("RNF_SOURCE_DIR") + "/docs/operator.md");
    ASSERT_TRUE(readme.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(readme.readAll());
    const qsizetype intro = text.indexOf("From the command line, without a window");
    ASSERT_GE(intro, 0);
    // The 4 skips three backticks and the newline. The opening fence must carry no language name,
    // or this search would pass over it and land on a later one.
    const qsizetype start = text.indexOf("```\n", intro) + 4;
    QString script = text.mid(start, text.indexOf("```", start) - start);
    // Guards the slicing above: a moved or reshaped block in the guide stops here, before any
    // wrong text is given to the shell.
    ASSERT_TRUE(script.contains("--report SDX35002")) << script.toStdString();
    // These are literal replacements, and one whose text is no longer in the guide changes nothing
    // without a word. The program path must become absolute because the script runs in the
    // temporary folder, where build/bin/ does not exist.
    script.replace("http://127.0.0.1:8211", demo->url())
        .replace("'choose-one'", "'" + QString::fromUtf8(demo->password()) + "'")
        .replace("sqlite:rnf.db", "sqlite:" + demo->dbPath())
        .replace("build/bin/", erp::e2e::binDir() + "/");
    QProcess shell;
    shell.setWorkingDirectory(out.path());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        env.remove(name);
    shell.setProcessEnvironment(env);
    // With these options a failing command, an unset variable or a failing stage of a pipe ends
    // the script with a non-zero status, so the exit code checked below speaks for the whole
    // example.
    shell.start("bash", {"-euo", "pipefail", "-c", script});
    ASSERT_TRUE(shell.waitForFinished(120000));
    EXPECT_EQ(shell.exitCode(), 0) << shell.readAllStandardError().toStdString();
    const QString pdf = pdfText(out.filePath("notas.pdf"));
    EXPECT_TRUE(pdf.contains("Notas das RNF por status"));
    EXPECT_TRUE(pdf.contains("Filiais 0001, 0002 - status Pendentes, Importadas")) << pdf.left(600).toStdString();
    // One shop that must be printed and one that must be left out check the selection from both
    // sides.
    EXPECT_TRUE(pdf.contains("Loja Shopping Norte"));
    EXPECT_FALSE(pdf.contains("Loja Aeroporto"));
}

// A report run from a script (no XDG_RUNTIME_DIR, as under cron) prints nothing on stderr but its own
// messages, each in Portuguese throughout.
TEST_F(ReportsFromTheCommandLine, StderrHoldsOnlyTheRunsOwnMessagesInPortuguese) {
    // The variable is removed from the test process itself, whose environment child processes
    // inherit by default, so its value is kept to be put back at the end.
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    qunsetenv("XDG_RUNTIME_DIR");
    const QStringList period{"--from", day(12), "--to", day(6)};
    const Run written = report(QStringList{"--report", "SDX35001", "--output", out.filePath("r.txt")} + period);
    EXPECT_EQ(written.status, 0);
    // Compared whole, not searched: Qt's own warning about a missing XDG_RUNTIME_DIR would be
    // enough to fail it.
    EXPECT_EQ(written.errors, QString());
    // The folder "nao" is never created, so the write has to fail, and the message must name both
    // the file and the folder.
    const QString nowhere = out.filePath("nao/r.pdf");
    const Run refused = report(QStringList{"--report", "SDX35001", "--output", nowhere} + period);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.errors, QString("erp-client: Não foi possível gravar o arquivo '%1': a pasta \"%2\" não existe.\n")
                                  .arg(nowhere, out.filePath("nao")));
    const Run unknown = report({"--report", "SDX35001", "--bogus"});
    EXPECT_EQ(unknown.errors, QString("erp-client: Opção desconhecida 'bogus'.\n"));
    // An empty saved value is treated like an absent one, and the variable then stays unset.
    if (!runtime.isEmpty())
        qputenv("XDG_RUNTIME_DIR", runtime);
}

TEST_F(ReportsFromTheCommandLine, HelpListsTheReportOptions) {
    Program help("erp-client", {"--help"});
    ASSERT_EQ(help.waitForExit(30000), 0);
    for (const char* option : {"--report", "--output", "--branches", "--status", "--from", "--to", "--version"})
        EXPECT_TRUE(help.output().contains(option)) << option;
    Program version("erp-client", {"--version"});
    ASSERT_EQ(version.waitForExit(30000), 0);
    // RNF_VERSION has to be a string literal, since it is joined to its neighbours at compile
    // time; the output must match to the last newline.
    EXPECT_EQ(version.output(), "erp-client " RNF_VERSION "\n");
}

// Heading lines carry the time of printing; the rest of a report is the same from run to run.
QString withoutTimes(QString text) {
    // The seconds are optional, so "14:05" and "14:05:09" both become "hh:mm".
    static const QRegularExpression time("\\d\\d:\\d\\d(:\\d\\d)?");
    return text.replace(time, "hh:mm");
}

QString settingsFile(const QTemporaryDir& dir, const QString& name, const QByteArray& text) {
    const QString path = dir.filePath(name);
    QFile file(path);
    // A fatal assertion cannot be used in a function that returns a value. The file is flushed and
    // closed when it goes out of scope, so the path returned names a complete file.
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
    return path;
}

TEST_F(ReportsFromTheCommandLine, TheReportsPrintTheSameThroughTheServerAsFromTheDatabase) {
    // The server's road needs no database on the desktop; the database's names it.
    const QString server = settingsFile(out, "servidor.ini", "[reports]\ndata=server\n");
    const QString database =
        settingsFile(out, "banco.ini", "[database]\nclient=sqlite:" + demo->dbPath().toUtf8() + "\n[reports]\ndata=database\n");
    const QStringList period{"--from", day(40), "--to", day(1)};
    for (const char* code : {"SDX35000", "SDX35001", "SDX35002", "SDX35003", "SDX35004"}) {
        SCOPED_TRACE(code);
        QString texts[2];
        int calls[2];
        // Road 0 is the server and road 1 the database; the number indexes both arrays and ends
        // the file name, as in SDX35001-0.txt.
        for (int road = 0; road < 2; ++road) {
            // The log covers the whole suite, so only the growth during this run counts.
            const int before = demo->serverLog().count("call=getDadosRelatorio");
            const QString file = out.filePath(QString("%1-%2.txt").arg(code).arg(road));
            const Run run = report(QStringList{"--settings", road ? database : server, "--report", code, "--output",
                                               file, "--branches", "0001,0002,0003"} +
                                   period);
            ASSERT_EQ(run.status, 0) << run.errors.toStdString();
            QFile read(file);
            ASSERT_TRUE(read.open(QIODevice::ReadOnly));
            texts[road] = withoutTimes(QString::fromUtf8(read.readAll()));
            calls[road] = demo->serverLog().count("call=getDadosRelatorio") - before;
        }
        // SDX35000 and SDX35003 make no getDadosRelatorio call even on the server's road, so they
        // expect 0 calls and more than 8 line breaks, the others 1 call and more than 20. The
        // minimum keeps two equally empty texts from passing as equal.
        const bool queried = QString(code) != "SDX35000" && QString(code) != "SDX35003";
        EXPECT_EQ(texts[0], texts[1]);
        EXPECT_GT(texts[0].count('\n'), queried ? 20 : 8) << texts[0].toStdString();
        EXPECT_EQ(calls[0], queried ? 1 : 0) << "the server's road asks the server once for the query's rows";
        EXPECT_EQ(calls[1], 0);
    }
    // A branch of another operator: refused on either road, with the server's own words.
    for (const QString& settings : {server, database}) {
        const Run run = report({"--settings", settings, "--report", "SDX35002", "--output", out.filePath("nao.txt"),
                                "--branches", "0001,0006", "--from", day(20), "--to", day(6)});
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(run.errors.contains("erp-client: Filial 0006 não está liberada para o operador DEMO.\n"))
            << run.errors.toStdString();
        EXPECT_FALSE(QFileInfo::exists(out.filePath("nao.txt")));
    }
}

// The method itself, called as a client would: only the session's operator and branches.
TEST_F(ReportsFromTheCommandLine, TheServerRefusesReportDataOfAnotherOperatorsBranch) {
    erp::net::Session session;
    demo->connectAsDemo(session);
    erp::net::TNetConnection connection;
    connection.ServerName = "ERP.rdmRelatorio";
    const QUrl url(demo->url());
    connection.Host = url.host();
    connection.Port = url.port();
    connection.setConnected(true);
    // After the report code come names and values in pairs. Only the operator and the branches
    // vary, so a different answer can only come from those two.
    const auto call = [&](const QString& branches, const QString& op) {
        return connection.call("getDadosRelatorio", {"SDX35001", "P_CDOPERADOR", op, "P_CDFILIAL", branches,
                                                     "P_IDSTATUS", "P_I_R", "P_DTINICIAL", QDate::currentDate().addDays(-40),
                                                     "P_DTFINAL", QDate::currentDate()});
    };
    // The accepted call shows that the request is well formed, which gives the refusals below
    // their meaning.
    const auto own = call("0001", "DEMO");
    ASSERT_TRUE(own.ok()) << own.errorMessage().toStdString();
    EXPECT_NE(own.valueJson().find("Loja Centro"), std::string_view::npos);
    const auto other = call("0006", "DEMO");
    EXPECT_EQ(other.errorCode(), -32003);
    EXPECT_EQ(other.errorMessage(), "Filial 0006 não está liberada para o operador DEMO.");
    // Both the operator and the branch are wrong for this session, and the message expected is the
    // operator's. The error code is the same as above, so only the text tells the two refusals
    // apart.
    const auto named = call("0006", "DEMO2");
    EXPECT_EQ(named.errorCode(), -32003);
    EXPECT_EQ(named.errorMessage(), "Operador \"DEMO2\" não é o operador da sessão; acesso não permitido.");
    session.logout(5000);
}

// The real client with a system-wide file ($ERP_CLIENT_SYSTEM_SETTINGS here, /etc/erp/erp-client.ini when
// installed) beneath the user's and the command line.
TEST_F(ReportsFromTheCommandLine, TheSystemSettingsLieBeneathTheUsersAndTheCommandLine) {
    const QString system = settingsFile(out, "sistema.ini",
                                        "[server]\nurl=" + demo->url().toUtf8() + "\n[database]\nclient=sqlite:" +
                                            demo->dbPath().toUtf8() + "\n[reports]\ndata=database\n");
    // Nothing is expected to answer at this address, so a run that succeeds with this file must
    // have taken its server from the command line.
    const QString unreachable = settingsFile(out, "sistema-errado.ini", "[server]\nurl=http://127.0.0.1:1\n");
    const QString nothing = settingsFile(out, "vazio.ini", "");
    const QString userServer = settingsFile(out, "usuario.ini", "[reports]\ndata=server\n");
    struct Case {
        const char* name;
        QString system, user;
        QStringList extra;
        int calls;  // getDadosRelatorio asked of the server
    };
    // The call count reveals which setting won: 0 means the database road of the system's file, 1
    // the server road of the user's.
    const std::vector<Case> cases = {
        {"the system's server and road", system, nothing, {}, 0},
        {"the user's road over the system's", system, userServer, {}, 1},
        {"--server over the system's", unreachable, userServer, {"--server", demo->url()}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set before the client is started, because a child process receives its environment at
        // that moment.
        qputenv("ERP_CLIENT_SYSTEM_SETTINGS", c.system.toUtf8());
        const int before = demo->serverLog().count("call=getDadosRelatorio");
        const QString file = out.filePath("sistema.txt");
        // Started directly with its login arguments and no --server, so the address has to come
        // from the settings unless the case adds it. The password goes in on standard input, ended
        // by a newline.
        Program client("erp-client",
                       QStringList{"--settings", c.user, "--operator", "DEMO", "--password-stdin", "--report",
                                   "SDX35001", "--output", file, "--from", day(20), "--to", day(6)} +
                           c.extra,
                       demo->password() + '\n');
        EXPECT_EQ(client.waitForExit(120000), 0) << client.errors().toStdString();
        EXPECT_TRUE(QFileInfo::exists(file));
        // Removed so that the next case cannot pass its existence check on this one's file.
        QFile::remove(file);
        EXPECT_EQ(demo->serverLog().count("call=getDadosRelatorio") - before, c.calls);
    }
    qunsetenv("ERP_CLIENT_SYSTEM_SETTINGS");
    EXPECT_EQ(QFile(nothing).size(), 0) << "a report run writes nothing of its own into the user's file";
}

}  // namespace
