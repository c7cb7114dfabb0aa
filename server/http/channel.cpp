/*
 * Carries an answer's bytes from a worker to the I/O side through a bounded queue. wakeIo_ is
 * called only when the queue reports its reader idle. That reader calls take() until no piece
 * comes, and flags set before closing tell it how the answer ended.
 */
#include "server/http/channel.h"

#include "server/http/router.h"

namespace rnf::server::http::detail {

Channel::Channel(std::function<void()> wakeIo, std::size_t depth, std::chrono::milliseconds timeout,
                 const std::atomic<bool>& stopping)
    : wakeIo_(std::move(wakeIo)), timeout_(timeout), stopping_(stopping), pieces_(depth) {}

void Channel::push(std::string bytes) {
    // Waking up now and then to notice a server that stops.
    const auto pushed = pieces_.push(std::move(bytes), std::chrono::steady_clock::now() + timeout_,
                                     [this] { return stopping_.load(); });
    if (pushed == BoundedQueue<std::string>::Push::Refused)
        throw ClientGone();
    if (pushed == BoundedQueue<std::string>::Push::Wake)
        wakeIo_();
}

void Channel::end(bool keepAlive) {
    keepAlive_ = keepAlive;
    close();
}

void Channel::abort() {
    aborted_ = true;
    close();  // a piece still being pushed (the compressor's) is not waited for
}

void Channel::close() {
    if (pieces_.close())
        wakeIo_();
}

Channel::State Channel::take(std::string& piece) {
    switch (pieces_.take(piece)) {
        case BoundedQueue<std::string>::Take::Item:
            return State::Piece;
        case BoundedQueue<std::string>::Take::Idle:
            return State::Idle;
        case BoundedQueue<std::string>::Take::Closed:
            break;
    }
    // Pieces queued before an abort are still handed out first; the flag counts once the queue is
    // empty.
    return aborted_ ? State::Aborted : State::Ended;
}

// Wakes a push waiting for room, which then throws ClientGone without sitting out its timeout.
void Channel::fail() {
    pieces_.discard();
}

}  // namespace rnf::server::http::detail
