#pragma once
// Runs build/bin/rnf-server as the tests' child: one-shot commands, and a server listening on a free
// loopback port that is stopped when the object goes.

#include <string>
#include <vector>

namespace rnf::server::testing {

struct CommandResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

std::string rnfServerPath();  // $RNF_BIN_DIR/rnf-server
// Runs a one-shot command (`rnf-server init ...`, `passwd`, `job-status`, `--help`) to its end, `input` on its
// stdin; one that runs longer than `timeoutMs` is killed and reported with exit code -1.
CommandResult runRnfServer(const std::vector<std::string>& args, const std::string& input = {}, int timeoutMs = 120000);

// A PostgreSQL cluster of a test's own (tests/server/support/pgcluster.sh), for tests that stop or restart
// it: no other test sees it go. Stopped and removed with the object.
class OwnPgCluster {
public:
    OwnPgCluster();
    ~OwnPgCluster();
    OwnPgCluster(const OwnPgCluster&) = delete;
    OwnPgCluster& operator=(const OwnPgCluster&) = delete;

    const std::string& url() const { return url_; }  // empty when the cluster could not start
    std::string skipReason() const;
    bool halt();    // stops the server, as an outage would
    bool resume();  // starts it again

private:
    std::string dir_;
    std::string url_;
};

class ServerProcess {
public:
    // Starts `rnf-server --listen 127.0.0.1:0 ARGS` and waits for its "escutando em" line.
    explicit ServerProcess(const std::vector<std::string>& args);
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    unsigned short port() const { return port_; }
    int pid() const { return pid_; }
    const std::string& startOutput() const { return startOutput_; }  // stdout up to its "escutando em" line
    void kill(int signal);    // and wait for the process to end
    std::string log() const;  // what it wrote on stderr so far
    // Waits until the log contains `text` (true) or `timeoutMs` is up (false).
    bool waitForLog(const std::string& text, int timeoutMs) const;

private:
    int pid_ = -1;
    unsigned short port_ = 0;
    std::string logPath_;
    std::string startOutput_;
};

}  // namespace rnf::server::testing
