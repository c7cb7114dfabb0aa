#include "server/http/channel.h"

#include "server/http/router.h"

namespace rnf::server::http::detail {

Channel::Channel(std::function<void()> wakeIo, std::size_t depth, std::chrono::milliseconds timeout,
                 const std::atomic<bool>& stopping)
    : wakeIo_(std::move(wakeIo)), depth_(depth), timeout_(timeout), stopping_(stopping) {}

void Channel::push(std::string bytes) {
    {
        std::unique_lock lock(mutex_);
        const auto deadline = std::chrono::steady_clock::now() + timeout_;
        // Wake up now and then to notice a server that stops.
        while (!failed_ && !aborted_ && pieces_.size() >= depth_) {
            if (stopping_ || std::chrono::steady_clock::now() >= deadline)
                throw ClientGone();
            spaceFreed_.wait_for(lock, std::chrono::milliseconds(100));
        }
        if (failed_ || aborted_ || stopping_)
            throw ClientGone();
        pieces_.push_back(std::move(bytes));
    }
    wakeIo_();
}

void Channel::end(bool keepAlive) {
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
        keepAlive_ = keepAlive;
    }
    wakeIo_();
}

void Channel::abort() {
    {
        std::lock_guard lock(mutex_);
        aborted_ = true;
        spaceFreed_.notify_all();  // a piece still being pushed (the compressor's) is not waited for
    }
    wakeIo_();
}

Channel::State Channel::take(std::string& piece) {
    std::lock_guard lock(mutex_);
    if (!pieces_.empty()) {
        piece = std::move(pieces_.front());
        pieces_.pop_front();
        spaceFreed_.notify_all();
        return State::Piece;
    }
    if (aborted_)
        return State::Aborted;
    return ended_ ? State::Ended : State::Idle;
}

bool Channel::keepAlive() const {
    std::lock_guard lock(mutex_);
    return keepAlive_;
}

void Channel::fail() {
    std::lock_guard lock(mutex_);
    failed_ = true;
    spaceFreed_.notify_all();
}

}  // namespace rnf::server::http::detail
