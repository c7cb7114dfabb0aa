/*
 * Starts rnf-server as a child process with fork and execv, and drives PostgreSQL clusters through
 * a shell script. A one-shot command gets its input through a pipe and is awaited with a time
 * limit. A listening server is ready once its stdout names the port it was given, and its stderr
 * goes to a log file that tests can read while it runs. Temporary files carry the output, so a
 * child that writes a lot does not block on a full pipe.
 */
#include "tests/support/serverprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace rnf::server::testing {

namespace {

// The list points into `args` and a static string, so `args` must outlive its use and the next
// call overwrites the program path. execv needs the closing null pointer.
std::vector<char*> argv(const std::vector<std::string>& args) {
    std::vector<char*> list;
    static std::string program;
    program = rnfServerPath();
    list.push_back(program.data());
    for (const auto& arg : args)
        list.push_back(const_cast<char*>(arg.c_str()));
    list.push_back(nullptr);
    return list;
}

std::string drain(int fd) {
    std::string text;
    char buffer[4096];
    ssize_t got;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(got));
    return text;
}

}  // namespace

namespace {

int cluster(const std::string& action, const std::string& dir) {
    return std::system((std::string(RNF_PG_CLUSTER_SCRIPT) + " " + action + " " + dir + " >/dev/null").c_str());
}

std::string firstLine(const std::string& path) {
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    return line;
}

}  // namespace

// The folder carries the process id, which keeps test processes running at the same time apart. A
// failed start does not throw: it leaves the URL empty.
OwnPgCluster::OwnPgCluster() : dir_("/tmp/rnf-own-pg-" + std::to_string(::getpid())) {
    cluster("start", dir_);
    url_ = firstLine(dir_ + "/url");
}

OwnPgCluster::~OwnPgCluster() {
    cluster("stop", dir_);
}

std::string OwnPgCluster::skipReason() const {
    return "PostgreSQL tests skipped: " + firstLine(dir_ + "/skip");
}
bool OwnPgCluster::halt() {
    return cluster("halt", dir_) == 0;
}
bool OwnPgCluster::resume() {
    return cluster("resume", dir_) == 0;
}

std::string rnfServerPath() {
    const char* dir = std::getenv("RNF_BIN_DIR");
    return std::string(dir ? dir : ".") + "/rnf-server";
}

CommandResult runRnfServer(const std::vector<std::string>& args, const std::string& input, int timeoutMs) {
    char outPath[] = "/tmp/rnf-cmd-out-XXXXXX";
    char errPath[] = "/tmp/rnf-cmd-err-XXXXXX";
    const int out = ::mkstemp(outPath);
    const int err = ::mkstemp(errPath);
    int in[2];
    if (out < 0 || err < 0 || ::pipe(in) != 0)
        throw std::runtime_error("cannot set up a child process");
    // Built before the fork, so that the child has little left to do but redirect its descriptors
    // and call execv.
    auto list = argv(args);
    const pid_t pid = ::fork();
    // When execv fails the child leaves with 127 through _exit, which skips the exit handlers
    // inherited from the test process.
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        ::close(in[1]);
        ::execv(list[0], list.data());
        ::_exit(127);
    }
    ::close(in[0]);
    (void)!::write(in[1], input.data(), input.size());
    ::close(in[1]);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    bool timedOut = false;
    // With WNOHANG, waitpid returns 0 while the child still runs, so the loop looks every 10 ms
    // until it ends or the deadline passes.
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            timedOut = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    CommandResult result;
    // A command that exits with 3 gives 3. One ended by a signal or by the time limit has no exit
    // code of its own and gives -1.
    result.exitCode = !timedOut && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    ::lseek(out, 0, SEEK_SET);
    ::lseek(err, 0, SEEK_SET);
    // The child wrote through duplicates that share the file offset, so without the rewind above
    // reading would start at the end and find nothing.
    result.out = drain(out);
    result.err = drain(err);
    if (timedOut)
        result.err += "rnf-server did not end within " + std::to_string(timeoutMs) + " ms";
    ::close(out);
    ::close(err);
    ::unlink(outPath);
    ::unlink(errPath);
    return result;
}

ServerProcess::ServerProcess(const std::vector<std::string>& args) {
    // Port 0 lets the system choose a free port, so servers running side by side do not collide.
    // The real number is read from the start line.
    std::vector<std::string> all = {"--listen", "127.0.0.1:0"};
    all.insert(all.end(), args.begin(), args.end());
    char logPath[] = "/tmp/rnf-server-log-XXXXXX";
    const int log = ::mkstemp(logPath);
    logPath_ = logPath;
    int out[2];
    if (log < 0 || ::pipe(out) != 0)
        throw std::runtime_error("cannot set up the server process");
    auto list = argv(all);
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(out[1], 1);
        ::dup2(log, 2);
        ::close(out[0]);
        ::execv(list[0], list.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(log);
    std::string text;
    // The newline is part of the pattern, so a line that arrives in pieces cannot match early and
    // give 543 for port 54321.
    const std::regex listening("escutando em 127\\.0\\.0\\.1:([0-9]+)\n");
    std::smatch match;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!std::regex_search(text, match, listening)) {
        pollfd p{out[0], POLLIN, 0};
        char buffer[256];
        ssize_t got = 0;
        // A poll that times out after a second leaves `got` at 0 and just goes round again. The
        // start fails on the deadline, a poll error, or an end of file, which comes when the child
        // dies because the parent has closed its own write end.
        if (std::chrono::steady_clock::now() > deadline || ::poll(&p, 1, 1000) < 0 ||
            ((p.revents & (POLLIN | POLLHUP)) && (got = ::read(out[0], buffer, sizeof buffer)) <= 0)) {
            ::close(out[0]);
            // The destructor does not run for an object whose constructor throws, so the child
            // must be ended here. It also completes the log quoted in the error.
            kill(SIGKILL);
            throw std::runtime_error("rnf-server did not start: " + this->log());
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(out[0]);
    port_ = static_cast<unsigned short>(std::stoi(match[1]));
    startOutput_ = text;
}

ServerProcess::~ServerProcess() {
    kill(SIGTERM);
    ::unlink(logPath_.c_str());
}

// Waiting after the signal leaves no zombie. Resetting pid_ makes a second call do nothing, so the
// destructor may follow a test's own kill, and a -1 never reaches ::kill, where it would address a
// whole set of processes.
void ServerProcess::kill(int signal) {
    if (pid_ <= 0)
        return;
    ::kill(pid_, signal);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
}

bool ServerProcess::waitForLog(const std::string& text, int timeoutMs) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The log is read before the clock is checked, so even a timeout of 0 looks once.
    for (;;) {
        if (log().find(text) != std::string::npos)
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

std::string ServerProcess::log() const {
    std::ifstream file(logPath_);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

}  // namespace rnf::server::testing
