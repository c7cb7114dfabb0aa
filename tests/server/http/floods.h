#pragma once
// Hostile loads on a server at 127.0.0.1:port, each on threads of its own until the object goes, and the
// legitimate calls measured beside them: for the flood tests and bench_load.

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace rnf::server::testing {

enum class FloodKind {
    SlowHeads,    // request heads trickling a byte a second per connection
    WrongLogins,  // logins of DEMO with wrong passwords, one after the other on each connection
    SlowReaders,  // a large answer asked for on each connection and read a little at a time
};

struct FloodPlan {
    FloodKind kind = FloodKind::SlowHeads;
    int connections = 300;
    // The connections from as many loopback addresses (127.N.x.y), a new connection from the next in turn;
    // otherwise all from one.
    bool rotating = false;
    std::string request;  // SlowReaders: the whole request whose answer is read slowly
};

class Flood {
public:
    Flood(unsigned short port, FloodPlan plan);
    ~Flood();  // stops every connection of the flood
    Flood(const Flood&) = delete;
    Flood& operator=(const Flood&) = delete;

    int replies(int status) const;  // WrongLogins: the answers with this status so far

private:
    std::string nextAddress();
    void slowHeads();
    void wrongLogins();
    void slowReader();

    unsigned short port_;
    FloodPlan plan_;
    std::atomic<bool> stop_{false};
    std::atomic<unsigned> addresses_{0};
    std::vector<std::thread> threads_;
    mutable std::mutex repliesMutex_;
    std::map<int, int> replies_;
};

struct CallFigures {
    int calls = 0;
    int served = 0;
    double medianMs = 0;
    double p99Ms = 0;
    double rate() const { return calls ? static_cast<double>(served) / calls : 0; }
};

// `calls` calls one after the other, one started every `interval` at most; `call` says whether it was served.
CallFigures measureCalls(int calls, std::chrono::milliseconds interval, const std::function<bool()>& call);

}  // namespace rnf::server::testing
