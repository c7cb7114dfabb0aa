/*
 * Keeps a chosen load running against a loopback server while measureCalls times other calls
 * beside it. The constructor starts the threads, which loop until the destructor raises the shared
 * stop flag and joins them. Slow heads share one thread that visits every connection in turn; the
 * other kinds take a thread per connection. Network exceptions are caught inside the loops, so a
 * refused connection leads to another attempt instead of ending the test program.
 */
#include "tests/server/http/floods.h"

#include "tests/server/http/httpclient.h"

#include <algorithm>
#include <optional>

namespace rnf::server::testing {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

Flood::Flood(unsigned short port, FloodPlan plan) : port_(port), plan_(std::move(plan)) {
    if (plan_.kind == FloodKind::SlowHeads) {
        threads_.emplace_back([this] { slowHeads(); });
        return;
    }
    for (int i = 0; i < plan_.connections; ++i) {
        threads_.emplace_back([this] { plan_.kind == FloodKind::WrongLogins ? wrongLogins() : slowReader(); });
    }
}

// The flag goes up before the first join, or the loops would never end. A thread inside a blocking
// read sees it only afterwards, so this may wait seconds.
Flood::~Flood() {
    stop_ = true;
    for (auto& thread : threads_)
        thread.join();
}

std::string Flood::nextAddress() {
    const unsigned n = plan_.rotating ? addresses_++ % static_cast<unsigned>(plan_.connections) : 0;
    return "127." + std::to_string(10 + static_cast<int>(plan_.kind)) + "." + std::to_string(n / 250) + "." +
           std::to_string(n % 250 + 1);
}

void Flood::slowHeads() {
    const std::string head = "POST /rpc/SDX35000.rdmGeracaoRNF HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " +
                             std::string(4000, 'a');
    struct Slow {
        std::unique_ptr<RawConnection> connection;
        std::size_t sent = 0;
    };
    std::vector<Slow> slow(static_cast<std::size_t>(plan_.connections));
    while (!stop_) {
        const auto round = Clock::now();
        for (auto& one : slow) {  // a byte a second on each, the closed ones opened again
            if (stop_)
                break;
            // The head has no blank line, so it stays incomplete even when the index wraps to its
            // start. A failed send falls through to reopening.
            if (one.connection && one.connection->send(head.substr(one.sent % head.size(), 1))) {
                ++one.sent;
                continue;
            }
            const auto from = nextAddress();
            try {
                one.connection = std::make_unique<RawConnection>(port_, from.c_str());
                one.sent = 0;
            } catch (const std::exception&) {
                one.connection.reset();
            }
        }
        // Counted from the start of the round, so time spent reopening is part of the second;
        // short naps let a stop through quickly.
        while (!stop_ && Clock::now() - round < 1s)
            std::this_thread::sleep_for(20ms);
    }
}

void Flood::wrongLogins() {
    std::unique_ptr<RawConnection> connection;
    for (unsigned i = 0; !stop_; ++i) {
        try {
            if (!connection)
                connection = std::make_unique<RawConnection>(port_, nextAddress().c_str());
            const std::string body = R"({"operator":"DEMO","password":"errada-)" + std::to_string(i) + "\"}";
            connection->send("POST /auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n" + body);
            const auto reply = connection->readReply(3s);
            if (reply) {
                std::lock_guard lock(repliesMutex_);
                ++replies_[reply->status];
            }
            // Dropping the connection makes the next pass open another, from the next address when
            // rotating.
            if (!reply || reply->header("connection") == "close")
                connection.reset();
        } catch (const std::exception&) {
            connection.reset();
            std::this_thread::sleep_for(10ms);
        }
    }
}

int Flood::replies(int status) const {
    std::lock_guard lock(repliesMutex_);
    const auto found = replies_.find(status);
    return found == replies_.end() ? 0 : found->second;
}

void Flood::slowReader() {
    while (!stop_) {
        try {
            RawConnection connection(port_, nextAddress().c_str());
            connection.stopReading();
            connection.send(plan_.request);
            // About 40 KB a second, until the answer ends or the server gives up on us.
            while (!stop_ && connection.readSome(4096, 2s))
                std::this_thread::sleep_for(100ms);
        } catch (const std::exception&) {
            std::this_thread::sleep_for(10ms);
        }
    }
}

// A call that throws counts as made but not served, and its time still enters the figures.
CallFigures measureCalls(int calls, std::chrono::milliseconds interval, const std::function<bool()>& call) {
    CallFigures figures;
    std::vector<double> times;
    for (int i = 0; i < calls; ++i) {
        const auto started = Clock::now();
        bool served = false;
        try {
            served = call();
        } catch (const std::exception&) {
        }
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
        ++figures.calls;
        figures.served += served ? 1 : 0;
        times.push_back(ms);
        // Measured from this call's own start: after an overrun the next begins at once, without a
        // burst to catch up.
        const auto next = started + interval;
        if (Clock::now() < next)
            std::this_thread::sleep_until(next);
    }
    std::sort(times.begin(), times.end());
    if (!times.empty()) {
        figures.medianMs = times[times.size() / 2];
        // Up to 100 calls this is the slowest one; with 200 it is index 198, the second slowest.
        figures.p99Ms = times[std::min(times.size() - 1, times.size() * 99 / 100)];
    }
    return figures;
}

}  // namespace rnf::server::testing
