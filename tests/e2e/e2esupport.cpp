/*
 * Runs programs from the build directory and sets up a server with a demo database for the
 * end-to-end tests. A started program's output is moved from QProcess into two growing buffers,
 * and every wait and read goes through that same step, so nothing already read is lost. The demo
 * server is built in a fixed order: create the database, set the password, serve, and only then
 * form the URL. A failure on the way leaves the URL empty and a reason in its place, so callers
 * must check `ok()` before they start a client or log a session in.
 */
#include "tests/e2e/e2esupport.h"

#include "host/net/httptransport.h"
#include "host/net/session.h"
#include "tests/support/serverprocess.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

namespace erp::e2e {

QString binDir() {
    return qEnvironmentVariable("RNF_BIN_DIR");
}

bool built(const QString& program) {
    return QFileInfo(binDir() + '/' + program).isExecutable();
}

Program::Program(const QString& program, const QStringList& args, const QByteArray& stdinText)
    : process_(std::make_unique<QProcess>()) {
    process_->start(binDir() + '/' + program, args);
    process_->waitForStarted(10000);
    if (!stdinText.isEmpty())
        process_->write(stdinText);
    // Ends the program's stdin once the pending text is written; a program that reads to the end
    // of its input would otherwise wait forever.
    process_->closeWriteChannel();
}

// Gives the program five seconds to leave on its own; `waitForExit` kills it after that.
Program::~Program() {
    if (process_->state() != QProcess::NotRunning)
        terminate(5000);
}

// Reading empties QProcess's own buffers, so the text is appended here and these copies are the
// only ones left.
void Program::drain() {
    out_ += process_->readAllStandardOutput();
    err_ += process_->readAllStandardError();
}

bool Program::waitForOutput(const QString& text, int timeoutMs) {
    return waitFor(&Program::out_, text, timeoutMs);
}

bool Program::waitForErrors(const QString& text, int timeoutMs) {
    return waitFor(&Program::err_, text, timeoutMs);
}

// Looks through all the output since the start, so text that came before the call is found at
// once. The buffers are drained before the state is checked, so the last words of a program that
// has just ended still count.
bool Program::waitFor(const QByteArray Program::*stream, const QString& text, int timeoutMs) {
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        drain();
        if (QString::fromUtf8(this->*stream).contains(text))
            return true;
        if (process_->state() == QProcess::NotRunning || deadline.hasExpired())
            return false;
        // `waitForReadyRead` wakes for the current read channel, stdout by default, so short
        // slices make sure stderr is looked at too. With 350 ms left it waits at most 200, then
        // 150; the floor of 1 keeps a negative value, which means no limit, from reaching it.
        process_->waitForReadyRead(
            static_cast<int>(std::min<qint64>(200, std::max<qint64>(1, deadline.remainingTime()))));
    }
}

int Program::waitForExit(int timeoutMs) {
    if (process_->state() != QProcess::NotRunning && !process_->waitForFinished(timeoutMs)) {
        process_->kill();
        process_->waitForFinished(5000);
        drain();
        return -1;
    }
    drain();
    // The exit code means something only after a normal exit, so a crash is told as -1, like a
    // kill.
    return process_->exitStatus() == QProcess::NormalExit ? process_->exitCode() : -1;
}

int Program::terminate(int timeoutMs) {
    if (process_->state() != QProcess::NotRunning)
        process_->terminate();
    return waitForExit(timeoutMs);
}

QString Program::output() {
    drain();
    return QString::fromUtf8(out_);
}

QString Program::errors() {
    drain();
    return QString::fromUtf8(err_);
}

DemoServer::DemoServer(const QStringList& serveOptions, const QStringList& demoOptions) {
    using rnf::server::testing::runRnfServer;
    const std::string db = "sqlite:" + dbPath().toStdString();
    std::vector<std::string> initArgs{"init", "--db", db, "--demo"};
    for (const QString& option : demoOptions)
        initArgs.push_back(option.toStdString());
    const auto init = runRnfServer(initArgs);
    if (init.exitCode != 0) {
        failure_ = "rnf-server init failed: " + QString::fromStdString(init.err);
        return;
    }
    // The alphabet has 56 characters and leaves out look-alikes such as l, I, O, 0 and 1.
    // `bounded(56)` gives 0 to 55, so the literal's closing null is never picked.
    for (int i = 0; i < 20; ++i)
        password_ +=
            "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789"[QRandomGenerator::global()->bounded(56)];
    const auto passwd = runRnfServer({"passwd", "DEMO", "--db", db}, password_.toStdString() + '\n', 30000);
    if (passwd.exitCode != 0) {
        failure_ = "rnf-server passwd failed: " + QString::fromStdString(passwd.err);
        return;
    }
    std::vector<std::string> args{"--db", db};
    for (const QString& option : serveOptions)
        args.push_back(option.toStdString());
    // A server that cannot be started throws; the message is kept as the failure so that the test
    // can report it.
    try {
        server_ = std::make_unique<rnf::server::testing::ServerProcess>(args);
    } catch (const std::exception& e) {
        failure_ = QString::fromStdString(e.what());
        return;
    }
    // Set last, because a URL that is not empty is what `ok()` takes for success.
    url_ = (serveOptions.contains("--tls-cert") ? "https" : "http") + QStringLiteral("://127.0.0.1:") +
           QString::number(server_->port());
}

DemoServer::~DemoServer() = default;

QString DemoServer::serverLog() const {
    return server_ ? QString::fromStdString(server_->log()) : QString();
}

bool DemoServer::waitForServerLog(const QString& text, int timeoutMs) const {
    return server_ && server_->waitForLog(text.toStdString(), timeoutMs);
}

QString DemoServer::dbPath() const {
    return dir_.filePath("rnf.db");
}

// The settings file is written for the first client only, so later clients of the same server
// share it with whatever is in it by then. An empty `password` stands for DEMO's own and cannot be
// used to try an empty one.
std::unique_ptr<Program> DemoServer::startClient(const QStringList& extra, const QByteArray& password) {
    const QString settings = dir_.filePath("erp-client.ini");
    if (!QFileInfo::exists(settings)) {
        QFile file(settings);
        if (file.open(QIODevice::WriteOnly))
            file.write("[database]\nclient=sqlite:" + dbPath().toUtf8() + "\n");
    }
    QStringList args{"--settings", settings, "--server", url_, "--operator", "DEMO", "--password-stdin"};
    args << extra;
    return std::make_unique<Program>("erp-client", args, (password.isEmpty() ? password_ : password) + '\n');
}

// The factory outlives this call and holds `session` by reference, so the session must live as
// long as calls are made. The token is asked of the session through a callback instead of being
// copied here.
void DemoServer::connectAsDemo(erp::net::Session& session) const {
    session.login(QUrl(url_), QStringLiteral("DEMO"), QString::fromUtf8(password_), 30000);
    erp::net::setTransportFactory([&session] {
        erp::net::HttpOptions options;
        options.token = [&session] { return session.token(); };
        return erp::net::makeHttpTransport(options);
    });
}

}  // namespace erp::e2e
