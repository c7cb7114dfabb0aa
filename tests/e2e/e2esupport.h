#pragma once
// The real rnf-server with a fresh demo database, and the real erp-client run against it, for
// end-to-end tests. Everything listens on 127.0.0.1 and every wait is bounded.

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace erp::net {
class Session;
}

namespace rnf::server::testing {
class ServerProcess;
}

namespace erp::e2e {

QString binDir();  // RNF_BIN_DIR
bool built(const QString& program);

// A program run in the background whose output is kept for the test.
class Program {
public:
    Program(const QString& program, const QStringList& args, const QByteArray& stdinText = {});
    ~Program();  // terminates the program if it still runs
    // Waits until stdout (or stderr) contains `text` (true), or the time is up or the program ends (false).
    bool waitForOutput(const QString& text, int timeoutMs);
    bool waitForErrors(const QString& text, int timeoutMs);
    // SIGTERM, then waits for the end; returns the exit code (-1 when it had to be killed or crashed).
    int terminate(int timeoutMs = 15000);
    int waitForExit(int timeoutMs = 15000);
    QString output();  // stdout so far
    QString errors();  // stderr so far
    QProcess& process() { return *process_; }

private:
    std::unique_ptr<QProcess> process_;
    QByteArray out_, err_;
    void drain();
    bool waitFor(const QByteArray Program::*stream, const QString& text, int timeoutMs);
};

class DemoServer {
public:
    // init --demo with `demoOptions` added (e.g. --demo-size), a random password for DEMO, serve on a free port
    // with `serveOptions` added (https when they name a certificate); check ok().
    explicit DemoServer(const QStringList& serveOptions = {}, const QStringList& demoOptions = {});
    ~DemoServer();
    bool ok() const { return !url_.isEmpty(); }
    QString failure() const { return failure_; }
    QString url() const { return url_; }
    QByteArray password() const { return password_; }
    QString dbPath() const;
    QString dir() const { return dir_.path(); }
    QString serverLog() const;  // what the server wrote on stderr so far
    bool waitForServerLog(const QString& text, int timeoutMs) const;
    // Logs `session` in as DEMO and sends every later call of this process over HTTP with its token.
    void connectAsDemo(erp::net::Session& session) const;

    // erp-client logged in as DEMO (password on stdin) with its own settings file; `extra` appended.
    std::unique_ptr<Program> startClient(const QStringList& extra = {}, const QByteArray& password = {});

private:
    QTemporaryDir dir_;
    QByteArray password_;
    QString url_, failure_;
    std::unique_ptr<rnf::server::testing::ServerProcess> server_;
};

}  // namespace erp::e2e
