#pragma once
// gzip for answers (streaming) and for request bodies (inflated with a bound on the output).

#include "server/http/boundedqueue.h"

#include <zlib.h>

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>

namespace rnf::server::http {

class GzipEncoder {
public:
    explicit GzipEncoder(int level);
    ~GzipEncoder();
    GzipEncoder(const GzipEncoder&) = delete;
    GzipEncoder& operator=(const GzipEncoder&) = delete;

    void write(std::string_view input, std::string& out);  // appends compressed bytes to out
    void finish(std::string& out);                         // appends the end of the gzip stream

private:
    void run(int flush, std::string& out);
    z_stream zs_{};
};

// Compresses an answer as work on a pool while its producer goes on writing. At most `depth` pieces wait for the
// compressor: the producer waits while they are full, and the compressor waits for `deliver`, so the answer still
// moves at the pace of its reader. One piece of work at a time runs for a stage, so the compressed bytes are
// delivered in order, in pieces of about `chunk` bytes; it ends when nothing waits and is posted again by the next
// piece, so a stalled reader holds no pool thread beyond the one piece being delivered. The pool starts with the
// second piece: a short answer is compressed by finish() on the caller's thread.
class GzipStage {
public:
    using Post = std::function<void(std::function<void()>)>;  // runs the work on the pool
    GzipStage(int level, std::size_t chunk, std::size_t depth, Post post, std::function<void(std::string_view)> deliver);
    ~GzipStage();  // drops what still waits and waits for the work running on the pool
    GzipStage(const GzipStage&) = delete;
    GzipStage& operator=(const GzipStage&) = delete;

    // Hands a piece over; rethrows what `deliver` threw on the pool.
    void write(std::string piece);
    // Compresses what is left, ends the stream and delivers it; rethrows what `deliver` threw.
    void finish();

private:
    void hand(std::string piece);
    void schedule();
    void drain();  // on the pool
    void compress(std::string_view piece, bool last);
    void rethrowFailure();

    GzipEncoder encoder_;
    std::size_t chunk_;
    Post post_;
    std::function<void(std::string_view)> deliver_;
    std::string compressed_;  // not yet delivered
    std::string first_;       // held until a second piece shows the answer is long
    bool pooled_ = false;     // pieces go to the pool
    bool finishing_ = false;  // set before the pieces close for the end (so the work on the pool reads it after)
    detail::BoundedQueue<std::string> pieces_;
    std::mutex mutex_;
    std::condition_variable settled_;
    int working_ = 0;     // pieces of work posted and not yet over
    bool ended_ = false;  // the end of the stream was delivered
    std::exception_ptr failure_;
};

// Raised when the inflated body would exceed the limit.
class BodyTooLarge : public std::runtime_error {
public:
    BodyTooLarge() : std::runtime_error("corpo acima do limite") {}
};

// Inflates gzip data of one or more members; throws BodyTooLarge past `limit` bytes of output,
// std::invalid_argument for data that is not complete gzip members.
std::string gunzipBounded(std::string_view input, std::size_t limit);

// Whether an Accept-Encoding value allows gzip (present and not with q=0).
bool acceptsGzip(std::string_view acceptEncoding);

}  // namespace rnf::server::http
