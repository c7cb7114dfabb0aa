#pragma once
// Internal to server/http: hands the bytes of an answer from the worker that produces them to the
// I/O thread that sends them, holding the worker back while the client is slower.

#include "server/http/boundedqueue.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <string>

namespace rnf::server::http::detail {

class Channel {
public:
    // wakeIo asks the I/O side to look at the channel; depth is how many pieces may wait.
    Channel(std::function<void()> wakeIo, std::size_t depth, std::chrono::milliseconds timeout,
            const std::atomic<bool>& stopping);

    // Worker side. push waits while the channel is full; throws ClientGone when the I/O side
    // failed, the server stops, or nothing could be handed over within the timeout.
    void push(std::string bytes);
    void end(bool keepAlive);  // the answer is complete
    void abort();              // the answer cannot be completed: close the connection

    // I/O side.
    enum class State { Piece, Idle, Ended, Aborted };
    State take(std::string& piece);  // next piece to send, or why there is none
    bool keepAlive() const { return keepAlive_; }
    void fail();  // sending failed: the worker's next push throws

private:
    void close();

    std::function<void()> wakeIo_;
    std::chrono::milliseconds timeout_;
    const std::atomic<bool>& stopping_;
    BoundedQueue<std::string> pieces_;
    // Set before the queue is closed, read after it was found closed: the queue's lock orders them.
    std::atomic<bool> aborted_{false};
    std::atomic<bool> keepAlive_{false};
};

}  // namespace rnf::server::http::detail
