// From the start of a program to its first window mapped on the display: erp-client logging in to a real
// rnf-server (small demo, SQLite) with --password-stdin, beside the smallest Qt Widgets program that shows a
// window. Both run on an Xvfb of this program's own, without a window manager, so that a window is mapped
// as soon as the program asks; the moment is the MapNotify the X server sends for it.

#include "pairs.h"

#include "tests/support/serverprocess.h"

#include <benchmark/benchmark.h>
#include <xcb/xcb.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using rnf::server::testing::runRnfServer;
using rnf::server::testing::ServerProcess;

constexpr const char* kPassword = "bench-startup-1";
constexpr int kTimeoutMs = 30000;  // for any one wait: a window, a line, an exit

double since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// An Xvfb on a free display, stopped with the object.
class Display {
public:
    // Starts Xvfb with the write end of a pipe as its -displayfd. Xvfb picks a free display, and
    // writes its number and a newline there once it accepts connections, so reading that line both
    // names the display and waits for it to be ready.
    Display() {
        int fds[2];
        if (::pipe(fds) != 0)
            throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 2);
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        std::string number;
        pollfd wait{fds[0], POLLIN, 0};
        char c;
        // Stops at the newline, at the end of the pipe or after a silence of kTimeoutMs. If Xvfb
        // cannot be run, the child exits and its end of the pipe closes; the parent has closed its
        // own copy, so read returns 0 and number stays empty.
        while (::poll(&wait, 1, kTimeoutMs) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        ::close(fds[0]);
        if (number.empty())
            throw std::runtime_error("Xvfb did not start (is the xvfb package installed?)");
        // The line "1" gives the display name ":1".
        name_ = ":" + number;
    }
    ~Display() {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    const std::string& name() const { return name_; }

private:
    pid_t pid_ = -1;
    std::string name_;
};

// The display's root window watched for its children being mapped.
class MapWatch {
public:
    explicit MapWatch(const std::string& display) : connection_(xcb_connect(display.c_str(), nullptr)) {
        // xcb_connect does not return null on failure; the error shows only through this call.
        if (xcb_connection_has_error(connection_))
            throw std::runtime_error("cannot connect to " + display);
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        // Reports the mapping of the root's direct children. Without a window manager to reparent
        // them, the programs' top-level windows stay such children.
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &mask);
        // xcb buffers requests. Unsent, the event selection could reach the X server after a
        // program had mapped its window, and that event would be lost.
        xcb_flush(connection_);
    }
    ~MapWatch() { xcb_disconnect(connection_); }

    // Empties the queue without blocking. A MapNotify left from the previous run would otherwise
    // end the next wait at once, with a time far too short.
    void forget() {  // the events of earlier programs
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection_))
            std::free(event);
    }
    // Waits for a window mapped on the root; false after the timeout.
    bool waitForMap() {
        const auto deadline = Clock::now() + std::chrono::milliseconds(kTimeoutMs);
        while (Clock::now() < deadline) {
            // The queue is emptied before poll, because xcb may already have read events off the
            // socket, which would then look quiet although a MapNotify is waiting.
            while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
                // The top bit marks an event sent by another client, and the mask drops it: 19 and
                // 147 both count as MapNotify.
                const bool mapped = (event->response_type & 0x7f) == XCB_MAP_NOTIFY;
                std::free(event);
                if (mapped)
                    return true;
            }
            // Sleeps until the socket has data, but for 100 ms at most, so that the deadline is
            // looked at again.
            pollfd wait{xcb_get_file_descriptor(connection_), POLLIN, 0};
            ::poll(&wait, 1, 100);
        }
        return false;
    }

private:
    xcb_connection_t* connection_;
    xcb_window_t root_ = 0;
};

// A program started with pipes on its stdin and stdout.
class Child {
public:
    Child(const std::vector<std::string>& args, const std::string& display, const std::string& input) {
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0)
            throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        // Left open in the program, its own copy of the write end would keep its stdin from ever
        // reaching the end of input.
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::vector<std::string> env{"DISPLAY=" + display, "QT_QPA_PLATFORM=xcb"};
        for (char** e = environ; *e; ++e) {
            const std::string_view entry(*e);
            // The inherited values of the two variables set above are left out, so each appears
            // once. WAYLAND_DISPLAY goes without a replacement, which keeps the program on the
            // Xvfb.
            if (!entry.starts_with("DISPLAY=") && !entry.starts_with("QT_QPA_PLATFORM=") &&
                !entry.starts_with("WAYLAND_DISPLAY="))
                env.emplace_back(entry);
        }
        // These arrays hold pointers into args and env, so neither may change between here and
        // posix_spawn.
        std::vector<char*> argv, envp;
        for (const auto& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        for (auto& entry : env)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        // posix_spawn does not search PATH, so args[0] must be the path of the program.
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
            throw std::runtime_error("cannot start " + args[0]);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        // The whole input is written before anything is read back, so it has to fit the pipe's
        // buffer; the password and its newline are 16 bytes. Closing the pipe afterwards gives the
        // program its end of input.
        if (!input.empty() && ::write(in[1], input.data(), input.size()) < 0)
            throw std::runtime_error("cannot write to " + args[0]);
        ::close(in[1]);
        out_ = out[0];
    }
    ~Child() {
        // After a successful stop() pid_ is -1, and kill with -1 would signal every process this
        // user may signal. Otherwise the program may still be running, for instance when an
        // exception left toWindow() early, and is killed and reaped here.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(out_);
    }
    // Waits for `text` on the program's stdout; false after the timeout or at its end.
    bool waitForOutput(std::string_view text) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(kTimeoutMs);
        char buffer[4096];
        // The search covers all output so far, so a text split between two reads is still found,
        // and one that has already arrived returns at once.
        while (output_.find(text) == std::string::npos) {
            pollfd wait{out_, POLLIN, 0};
            // One deadline covers the whole wait: each poll gets only the time left, so a program
            // that keeps printing other lines cannot extend it.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0 || ::poll(&wait, 1, int(left)) <= 0)
                return false;
            const ssize_t got = ::read(out_, buffer, sizeof buffer);
            if (got <= 0)
                return false;
            output_.append(buffer, std::size_t(got));
        }
        return true;
    }
    // SIGTERM, then its exit status (-1: killed after the timeout).
    int stop() {
        ::kill(pid_, SIGTERM);
        for (int waited = 0; waited < kTimeoutMs; waited += 10) {
            int status = 0;
            // With WNOHANG waitpid returns 0 while the program runs, so the loop looks every 10
            // ms, up to 3000 times.
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                // The process is reaped and its number may be reused, so the destructor must not
                // signal it.
                pid_ = -1;
                // A program ended by the signal itself, without an exit of its own, gives -1 as
                // well.
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // pid_ stays set here, which leaves the SIGKILL to the destructor.
        return -1;
    }
    const std::string& output() const { return output_; }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string output_;
};

// What the runs share. The order of the members matters: watch connects to the display started
// just before it, and destruction in reverse ends the server first, then the X connection, then
// Xvfb.
struct Setup {
    Display display;
    MapWatch watch{display.name()};
    std::string dir;
    std::unique_ptr<ServerProcess> server;
    double lastLogin = 0;  // start to "sessão iniciada" of the client's last run
};
// The benchmark functions take no argument of their own, so they reach the state through this
// pointer. It is valid only while main's Setup lives.
Setup* setup = nullptr;

// Seconds from the start of the program to its first window mapped.
double toWindow(const std::vector<std::string>& args, const std::string& input, const char* sessionLine) {
    setup->watch.forget();
    // Taken before the spawn, so the time includes creating the process and loading its libraries.
    const auto start = Clock::now();
    Child child(args, setup->display.name(), input);
    if (!setup->watch.waitForMap())
        throw std::runtime_error(args[0] + " showed no window");
    // Fixed before the wait for the session line, so the login does not count towards the window's
    // time.
    const double seconds = since(start);
    if (sessionLine) {
        if (!child.waitForOutput(sessionLine))
            throw std::runtime_error(args[0] + " did not log in: " + child.output());
        setup->lastLogin = since(start);
    }
    // Waits for the exit, so that this program does not compete with the next one measured.
    child.stop();
    return seconds;
}

std::string binary(const char* name) {
    return std::string(RNF_BIN_DIR) + "/" + name;
}

double emptyWindow() {
    return toWindow({binary("bench_startup_empty_window")}, {}, nullptr);
}

// RNF_BENCH_CLIENT_DIR: the erp-client of another build (before a change) in place of this build's.
std::string clientBinary() {
    const char* other = std::getenv("RNF_BENCH_CLIENT_DIR");
    return other ? std::string(other) + "/erp-client" : binary("erp-client");
}

double client() {
    return toWindow(
        {clientBinary(), "--settings", setup->dir + "/client.ini", "--server",
         "http://127.0.0.1:" + std::to_string(setup->server->port()), "--operator", "DEMO", "--password-stdin"},
        std::string(kPassword) + "\n", "sessão iniciada");
}

// The run is a template argument, so each instance is a plain function the library can register.
// Run returns seconds, the unit SetIterationTime expects, and the registration needs UseManualTime
// for them to be used.
template <double (*Run)()>
void measure(benchmark::State& state) {
    for (auto _ : state)
        state.SetIterationTime(Run());
}

}  // namespace

int main(int argc, char** argv) {
    // Looked for before anything starts, so asking for help needs neither Xvfb nor a server.
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]) == "--help" || std::string_view(argv[i]) == "-h") {
            std::printf(
                "usage: bench_startup [Google Benchmark options]\n\n"
                "Starts erp-client (logging in to a real rnf-server on the small demo) and an empty Qt window\n"
                "program in turns on an Xvfb of its own, and prints the time from each start to its first\n"
                "window mapped, and the ratio against the goal (<= 2x the empty window).\n"
                "RNF_BENCH_CLIENT_DIR=DIR runs DIR/erp-client (another build's) instead of this build's.\n\n");
            benchmark::PrintDefaultHelp();
            return 0;
        }
    ::setenv("RNF_BIN_DIR", RNF_BIN_DIR, 1);
    try {
        // Lives inside the try block: an exception destroys it, ending the server and Xvfb, before
        // the handler prints the message.
        Setup state;
        setup = &state;
        // The process id keeps the folders of two simultaneous runs apart.
        state.dir = std::filesystem::temp_directory_path() / ("bench-startup-" + std::to_string(::getpid()));
        std::filesystem::create_directories(state.dir);
        const std::string db = "sqlite:" + state.dir + "/rnf.db";
        // Creates the database and the operator's password. It has to finish before the server
        // opens the same file.
        const auto init = runRnfServer({"init", "--db", db, "--demo", "--demo-password", kPassword});
        if (init.exitCode != 0)
            throw std::runtime_error("rnf-server init: " + init.err);
        state.server = std::make_unique<ServerProcess>(std::vector<std::string>{"--db", db});
        std::printf("bench_startup: %u cores, display %s, rnf-server on port %u, %s\n",
                    std::thread::hardware_concurrency(), state.display.name().c_str(), state.server->port(),
                    clientBinary().c_str());
        client();  // the first start reads the libraries from disk; neither side is measured cold

        // A fixed count of 10 iterations keeps the library from choosing one itself; each
        // iteration is a whole program start.
        benchmark::RegisterBenchmark("startup/window/empty_qt", measure<emptyWindow>)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(10);
        benchmark::RegisterBenchmark("startup/window/erp_client", measure<client>)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(10);
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();

        std::vector<double> clients, peers, logins;
        // The round that medianRound picks indexes clients, peers and logins alike, so each of
        // them must gain exactly one entry a round. lastLogin is copied right after client(),
        // since the next client run overwrites it.
        const auto ratios = bench::pairRatios(
            [&] {
                clients.push_back(client());
                logins.push_back(state.lastLogin);
                return clients.back();
            },
            [&] {
                peers.push_back(emptyWindow());
                return peers.back();
            },
            15);
        const std::size_t median = bench::medianRound(ratios);
        std::printf("\n| measure | ours | peer | ratio | goal | |\n|---|---|---|---|---|---|\n");
        // Both times come from the median round itself, so they belong to the ratio beside them
        // and are not medians of their own. The goal is tested on the unrounded ratio: 2.004
        // prints as 2.00 and still counts as MISSED.
        std::printf("| start to first window | erp-client %.0f ms | empty Qt window %.0f ms | %.2f | <= 2x | %s |\n",
                    clients[median] * 1e3, peers[median] * 1e3, ratios[median], ratios[median] <= 2 ? "met" : "MISSED");
        std::printf("| start to the session (informative) | erp-client %.0f ms | | | | |\n", logins[median] * 1e3);
        std::printf("ratio: median of %zu alternating pairs (erp-client, empty window), after the table above.\n",
                    ratios.size());
        // The server goes first, because the folder removed next holds its database.
        state.server.reset();
        std::filesystem::remove_all(state.dir);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_startup: %s\n", error.what());
        return 1;
    }
    return 0;
}
