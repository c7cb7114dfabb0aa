#pragma once
// gzip for answers (streaming) and for request bodies (inflated with a bound on the output).

#include <zlib.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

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

// Compresses an answer on a thread of its own while its producer goes on writing. At most `depth` pieces wait
// for the compressor: the producer waits while they are full, and the compressor waits for `deliver`, so the
// answer still moves at the pace of its reader. Compressed bytes are delivered in pieces of about `chunk` bytes.
// The thread starts with the second piece: a short answer is compressed by finish() on the caller's thread.
class GzipStage {
public:
    GzipStage(int level, std::size_t chunk, std::size_t depth, std::function<void(std::string_view)> deliver);
    ~GzipStage();  // stops the thread; what still waits is dropped
    GzipStage(const GzipStage&) = delete;
    GzipStage& operator=(const GzipStage&) = delete;

    // Hands a piece over; rethrows what `deliver` threw on the compressor's thread.
    void write(std::string piece);
    // Compresses what is left, ends the stream and delivers it; rethrows what `deliver` threw.
    void finish();

private:
    void run();
    void compress(std::string_view piece, bool last);
    void rethrowFailure();

    GzipEncoder encoder_;
    std::size_t chunk_;
    std::size_t depth_;
    std::function<void(std::string_view)> deliver_;
    std::string compressed_;  // not yet delivered
    std::string first_;       // held until a second piece shows the answer is long
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::string> pieces_;
    bool ending_ = false;    // no piece comes after those waiting
    bool stopping_ = false;  // drop what waits
    bool ended_ = false;     // the compressor is done
    std::exception_ptr failure_;
    std::thread thread_;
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
