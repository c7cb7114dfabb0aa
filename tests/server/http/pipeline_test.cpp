// The answer pipeline below the server: the bounded queue between a producer and its consumer, and gzip
// compression as work on a shared pool (order, backpressure, failures that release the pool).

#include "server/http/boundedqueue.h"
#include "server/http/gzip.h"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <atomic>
#include <future>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using rnf::server::http::GzipStage;
using rnf::server::http::gunzipBounded;
using Queue = rnf::server::http::detail::BoundedQueue<int>;

namespace {

const auto never = std::chrono::steady_clock::time_point::max();
bool noStop() {
    return false;
}

TEST(BoundedQueueTest, HoldsTheProducerAtItsDepthAndWakesAnIdleConsumerOnce) {
    Queue queue(2);
    // Nobody has taken yet: the first push must set the consumer to work, the next finds it at work.
    EXPECT_EQ(queue.push(1, never, noStop), Queue::Push::Wake);
    EXPECT_EQ(queue.push(2, never, noStop), Queue::Push::Queued);
    // Full: a third push waits until one is taken.
    std::atomic<bool> third{false};
    std::thread producer([&] {
        EXPECT_EQ(queue.push(3, never, noStop, 10ms), Queue::Push::Queued);
        third = true;
    });
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(third.load());
    int item = 0;
    ASSERT_EQ(queue.take(item), Queue::Take::Item);
    EXPECT_EQ(item, 1);
    producer.join();
    EXPECT_TRUE(third.load());
    // Full again: past its deadline, or when told to stop, a push is refused and nothing is queued.
    EXPECT_EQ(queue.push(4, std::chrono::steady_clock::now() + 50ms, noStop, 10ms), Queue::Push::Refused);
    EXPECT_EQ(queue.push(4, never, [] { return true; }, 10ms), Queue::Push::Refused);
    // In order; once empty the consumer is idle and the next push wakes it again.
    for (int expected : {2, 3}) {
        ASSERT_EQ(queue.take(item), Queue::Take::Item);
        EXPECT_EQ(item, expected);
    }
    EXPECT_EQ(queue.take(item), Queue::Take::Idle);
    EXPECT_EQ(queue.push(5, never, noStop), Queue::Push::Wake);
    // Closing: what waits is still taken, then the end; a consumer at work needs no wake-up for it.
    EXPECT_FALSE(queue.close());
    EXPECT_EQ(queue.push(6, never, noStop), Queue::Push::Refused);
    ASSERT_EQ(queue.take(item), Queue::Take::Item);
    EXPECT_EQ(item, 5);
    EXPECT_EQ(queue.take(item), Queue::Take::Closed);
}

TEST(BoundedQueueTest, ClosingOrDiscardingReleasesAProducerWaitingForRoom) {
    for (const bool discard : {false, true}) {
        SCOPED_TRACE(discard ? "discard" : "close");
        Queue queue(1);
        EXPECT_EQ(queue.push(1, never, noStop), Queue::Push::Wake);
        auto waiting = std::async(std::launch::async, [&] { return queue.push(2, never, noStop, 10s); });
        EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout);
        int item = 0;
        if (discard) {
            queue.discard();
        } else {
            EXPECT_TRUE(queue.take(item) == Queue::Take::Item);
            EXPECT_EQ(queue.take(item), Queue::Take::Idle);
            EXPECT_TRUE(queue.close());  // an idle consumer must be woken to see the end
        }
        // Without waiting for its ten-second poll.
        ASSERT_EQ(waiting.wait_for(2s), std::future_status::ready);
        EXPECT_EQ(waiting.get(), Queue::Push::Refused);
        EXPECT_EQ(queue.take(item), Queue::Take::Closed);  // discarded: what waited is gone
    }
}

TEST(GzipTest, AnAnswerIsCompressedWhenTheClientOffersGzipWithAWeightAboveZero) {
    for (const char* offered : {"gzip", "GZIP", "deflate, gzip;q=0.5", "br;q=1, gzip ; q=1.0", "*", "*;q=0.1"})
        EXPECT_TRUE(rnf::server::http::acceptsGzip(offered)) << offered;
    for (const char* refused : {"", "identity", "deflate, br", "gzip;q=0", "gzip; q=0.000", "*;q=0", "xgzip"})
        EXPECT_FALSE(rnf::server::http::acceptsGzip(refused)) << refused;
}

GzipStage::Post onPool(boost::asio::thread_pool& pool) {
    return [&pool](std::function<void()> work) { boost::asio::post(pool, std::move(work)); };
}

// Letters that compress, in pieces of random sizes (or all of `size`).
std::vector<std::string> piecesOf(unsigned seed, std::size_t count, std::size_t size = 0) {
    std::mt19937 random(seed);
    std::vector<std::string> pieces;
    for (std::size_t i = 0; i < count; ++i) {
        std::string piece(size ? size : 1 + random() % 40000, ' ');
        for (char& c : piece)
            c = static_cast<char>('a' + random() % (4 + seed % 20));
        pieces.push_back(std::move(piece));
    }
    return pieces;
}

TEST(GzipStageTest, StreamsSharingASmallPoolEachComeOutWholeAndInOrder) {
    boost::asio::thread_pool pool(3);
    constexpr int kStreams = 8;
    std::vector<std::string> expected(kStreams), delivered(kStreams);
    std::atomic<bool> overlapped{false};
    std::vector<std::thread> producers;
    for (int stream = 0; stream < kStreams; ++stream) {
        producers.emplace_back([&, stream] {
            std::atomic<bool> delivering{false};
            std::mt19937 jitter(stream);
            GzipStage stage(1, 4096, 2, onPool(pool), [&](std::string_view bytes) {
                if (delivering.exchange(true))
                    overlapped = true;  // two pieces of work of one stream at once
                if (jitter() % 4 == 0)
                    std::this_thread::sleep_for(1ms);  // a reader that is sometimes slower
                delivered[stream].append(bytes);
                delivering = false;
            });
            for (auto& piece : piecesOf(static_cast<unsigned>(stream), 60)) {
                expected[stream] += piece;
                stage.write(std::move(piece));
                if (jitter() % 8 == 0)
                    std::this_thread::sleep_for(1ms);  // a producer that is sometimes slower: the work goes idle
            }
            stage.finish();
        });
    }
    for (auto& producer : producers)
        producer.join();
    EXPECT_FALSE(overlapped.load());
    for (int stream = 0; stream < kStreams; ++stream) {
        SCOPED_TRACE(stream);
        EXPECT_EQ(gunzipBounded(delivered[stream], 1 << 30), expected[stream]);
    }
    // A short answer is whole in one gzip stream too (compressed on the caller's thread).
    std::string small;
    GzipStage stage(1, 4096, 2, onPool(pool), [&](std::string_view bytes) { small.append(bytes); });
    stage.write("one piece");
    stage.finish();
    EXPECT_EQ(gunzipBounded(small, 1024), "one piece");
}

TEST(GzipStageTest, AReaderThatGoesAwayFailsTheProducerAndGivesThePoolBack) {
    boost::asio::thread_pool pool(1);  // one thread: an answer that kept it would starve the next
    struct Gone : std::runtime_error {
        Gone() : std::runtime_error("gone") {}
    };
    // The reader takes three pieces, then stalls until it goes away: with 40 pieces the producer is held in write(),
    // with 3 (the reader stalling once finish() is called) in finish().
    for (const std::size_t count : {40, 3}) {
        SCOPED_TRACE(count);
        const auto pieces = piecesOf(7, count, 50000);
        std::promise<void> readerGone;
        auto gone = readerGone.get_future().share();
        std::atomic<bool> finishing{false};
        std::size_t deliveries = 0, stalled = 0;
        auto failed = std::async(std::launch::async, [&] {
            GzipStage stage(1, 1024, 2, onPool(pool), [&](std::string_view) {
                if (stalled || (count > 3 ? ++deliveries > 3 : finishing.load())) {
                    ++stalled;
                    gone.wait();
                    throw Gone();
                }
            });
            try {
                for (const auto& piece : pieces)
                    stage.write(piece);
                finishing = true;
                stage.finish();
            } catch (const Gone&) {
                return true;
            }
            return false;
        });
        // Held back while the reader stalls: neither done nor failed.
        EXPECT_EQ(failed.wait_for(300ms), std::future_status::timeout);
        readerGone.set_value();
        ASSERT_EQ(failed.wait_for(5s), std::future_status::ready);
        EXPECT_TRUE(failed.get());
        EXPECT_EQ(stalled, 1u);  // nothing more compressed for a reader that is gone
        // The pool's one thread is free for the next answer.
        std::string next;
        auto served = std::async(std::launch::async, [&] {
            GzipStage stage(1, 1024, 2, onPool(pool), [&](std::string_view bytes) { next.append(bytes); });
            for (const auto& piece : pieces)
                stage.write(piece);
            stage.finish();
        });
        ASSERT_EQ(served.wait_for(5s), std::future_status::ready);
        served.get();
        std::string whole;
        for (const auto& piece : pieces)
            whole += piece;
        EXPECT_EQ(gunzipBounded(next, 1 << 26), whole);
    }
}

}  // namespace
