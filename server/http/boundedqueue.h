#pragma once
// Internal to server/http: the one queue of the answer pipeline. A producer hands items to a consumer that runs
// only when there is something to do (the I/O side of a connection, the compression of an answer on the pool); at
// most `depth` items wait, and the producer waits while they are full, so an answer moves at its reader's pace.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>

namespace rnf::server::http::detail {

template <class T>
class BoundedQueue {
public:
    explicit BoundedQueue(std::size_t depth) : depth_(depth) {}

    enum class Push {
        Queued,   // the consumer is at work and will take it
        Wake,     // queued, and the consumer was idle: the caller must set it to work
        Refused,  // closed, `stop` said so, or no room came before the deadline
    };
    // Waits while the queue is full, looking at `stop()` at least every `poll`.
    template <class Stop>
    Push push(T item, std::chrono::steady_clock::time_point deadline, Stop stop,
              std::chrono::milliseconds poll = std::chrono::milliseconds(100)) {
        std::unique_lock lock(mutex_);
        while (!closed_ && items_.size() >= depth_) {
            if (stop() || std::chrono::steady_clock::now() >= deadline)
                return Push::Refused;
            spaceFreed_.wait_for(lock, poll);
        }
        if (closed_ || stop())
            return Push::Refused;
        items_.push_back(std::move(item));
        return wakeConsumer() ? Push::Wake : Push::Queued;
    }

    enum class Take {
        Item,    // `item` holds the next one
        Idle,    // nothing waits: the consumer counts as idle until the next push or close says to wake it
        Closed,  // nothing waits and nothing will come
    };
    Take take(T& item) {
        std::lock_guard lock(mutex_);
        if (!items_.empty()) {
            item = std::move(items_.front());
            items_.pop_front();
            spaceFreed_.notify_all();
            return Take::Item;
        }
        if (closed_)
            return Take::Closed;
        idle_ = true;
        return Take::Idle;
    }

    // Nothing more comes; what waits is still taken, a push waiting for room is refused. True when the consumer
    // was idle: the caller must set it to work to see the end.
    bool close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        spaceFreed_.notify_all();
        return wakeConsumer();
    }

    // The consumer is gone: what waits is dropped, every push from now on is refused.
    void discard() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        items_.clear();
        spaceFreed_.notify_all();
    }

private:
    bool wakeConsumer() {
        const bool wasIdle = idle_;
        idle_ = false;
        return wasIdle;
    }

    const std::size_t depth_;
    std::mutex mutex_;
    std::condition_variable spaceFreed_;
    std::deque<T> items_;
    bool closed_ = false;
    bool idle_ = true;  // nobody is taking: the first push wakes the consumer
};

}  // namespace rnf::server::http::detail
