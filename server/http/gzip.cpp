/*
 * Compresses answers to gzip and inflates request bodies. A stage either keeps a single piece for
 * finish() to compress, or queues pieces that drain() feeds on the pool through compress() to
 * deliver_. The encoder and compressed_ need no lock, because the queue's idle flag lets one
 * drain() at a time take pieces; mutex_ guards the count, the end and the failure. finish() ends
 * the encoder's stream, so a stage serves one answer.
 */
#include "server/http/gzip.h"

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/rfc7230.hpp>

#include <utility>

namespace rnf::server::http {

namespace {
constexpr int kGzipWindowBits = 15 + 16;  // zlib's way of asking for a gzip header and trailer
}

GzipEncoder::GzipEncoder(int level) {
    if (deflateInit2(&zs_, level, Z_DEFLATED, kGzipWindowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2 falhou");
    }
}

GzipEncoder::~GzipEncoder() {
    deflateEnd(&zs_);
}

void GzipEncoder::write(std::string_view input, std::string& out) {
    zs_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    zs_.avail_in = static_cast<uInt>(input.size());
    run(Z_NO_FLUSH, out);
}

void GzipEncoder::finish(std::string& out) {
    zs_.next_in = nullptr;
    zs_.avail_in = 0;
    run(Z_FINISH, out);
}

// A full buffer means deflate may have more to give: 40000 pending bytes leave as 16384, 16384 and
// 7232. Z_FINISH also repeats until Z_STREAM_END, which tells that the trailer is out.
void GzipEncoder::run(int flush, std::string& out) {
    char buffer[16 * 1024];
    int rc = Z_OK;
    do {
        zs_.next_out = reinterpret_cast<Bytef*>(buffer);
        zs_.avail_out = sizeof buffer;
        rc = deflate(&zs_, flush);
        out.append(buffer, sizeof buffer - zs_.avail_out);
    } while (zs_.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
}

GzipStage::GzipStage(int level, std::size_t chunk, std::size_t depth, Post post,
                     std::function<void(std::string_view)> deliver)
    : encoder_(level), chunk_(chunk), post_(std::move(post)), deliver_(std::move(deliver)), pieces_(depth) {}

GzipStage::~GzipStage() {
    // Posted work holds this pointer, so the members must outlive it. Discarding first makes a
    // running drain() find the queue closed instead of compressing what still waits.
    pieces_.discard();
    std::unique_lock lock(mutex_);
    settled_.wait(lock, [&] { return working_ == 0; });
}

void GzipStage::write(std::string piece) {
    // An empty piece must not get in, because an empty first_ means that nothing is held yet.
    if (piece.empty())
        return;
    if (!pooled_) {
        if (first_.empty()) {
            first_ = std::move(piece);
            return;
        }
        pooled_ = true;
        hand(std::move(first_));
    }
    hand(std::move(piece));
}

void GzipStage::hand(std::string piece) {
    // With no deadline and no stop test, a refusal means the queue was closed, as drain() does
    // after storing its failure.
    switch (pieces_.push(std::move(piece), std::chrono::steady_clock::time_point::max(), [] { return false; })) {
        case detail::BoundedQueue<std::string>::Push::Queued:
            return;
        case detail::BoundedQueue<std::string>::Push::Wake:
            return schedule();
        case detail::BoundedQueue<std::string>::Push::Refused:
            return rethrowFailure();
    }
}

void GzipStage::schedule() {
    {
        std::lock_guard lock(mutex_);
        // Counted before posting, since the work may start, and even end, before post_ returns.
        ++working_;
    }
    post_([this] { drain(); });
}

void GzipStage::finish() {
    if (!pooled_)
        return compress(first_, true);
    finishing_ = true;
    if (pieces_.close())
        schedule();
    {
        std::unique_lock lock(mutex_);
        // The count can reach 2: a drain() that just found the queue idle may not have left when
        // the next is posted. Waiting for zero covers both.
        settled_.wait(lock, [&] { return working_ == 0 && (ended_ || failure_); });
    }
    rethrowFailure();
}

void GzipStage::rethrowFailure() {
    std::lock_guard lock(mutex_);
    if (failure_)
        std::rethrow_exception(failure_);
}

void GzipStage::drain() {
    bool ended = false;
    std::exception_ptr failure;
    try {
        std::string piece;
        for (bool more = true; more;) {
            switch (pieces_.take(piece)) {
                case detail::BoundedQueue<std::string>::Take::Item:
                    compress(piece, false);
                    break;
                case detail::BoundedQueue<std::string>::Take::Idle:
                    more = false;  // the next piece posts the work again
                    break;
                case detail::BoundedQueue<std::string>::Take::Closed:
                    if (finishing_)  // else dropped by the destructor: no end is delivered
                        compress({}, true);
                    ended = true;
                    more = false;
                    break;
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        {
            std::lock_guard lock(mutex_);
            if (!failure_)
                failure_ = failure;
        }
        pieces_.discard();  // the producer's next piece, or the one waiting for room, is refused: it rethrows
    }
    // The last touch of the stage: once the count is down, finish() or the destructor may return.
    std::lock_guard lock(mutex_);
    ended_ = ended_ || ended;
    --working_;
    settled_.notify_all();
}

void GzipStage::compress(std::string_view piece, bool last) {
    encoder_.write(piece, compressed_);
    if (last)
        encoder_.finish(compressed_);
    // Deflate holds input back, so a piece may add no bytes here. With a chunk of 16000, 10000
    // bytes stay; 9000 more make 19000, delivered whole rather than cut to size.
    if (compressed_.size() < chunk_ && !(last && !compressed_.empty()))
        return;
    deliver_(compressed_);
    compressed_.clear();
}

std::string gunzipBounded(std::string_view input, std::size_t limit) {
    z_stream zs{};
    if (inflateInit2(&zs, kGzipWindowBits) != Z_OK)
        throw std::runtime_error("inflateInit2 falhou");
    // Frees the inflate state on the throwing paths too.
    struct End {
        z_stream* zs;
        ~End() { inflateEnd(zs); }
    } end{&zs};
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    zs.avail_in = static_cast<uInt>(input.size());
    std::string out;
    char buffer[16 * 1024];
    // Members one after the other make one stream, as gzip reads them; anything else after one is refused.
    do {
        int rc = Z_OK;
        while (rc != Z_STREAM_END) {
            zs.next_out = reinterpret_cast<Bytef*>(buffer);
            zs.avail_out = sizeof buffer;
            rc = inflate(&zs, Z_NO_FLUSH);
            if (rc != Z_OK && rc != Z_STREAM_END)
                throw std::invalid_argument("dados gzip corrompidos");
            const std::size_t produced = sizeof buffer - zs.avail_out;
            // Tested before appending, so out never passes the limit: with 20000, the first 16384
            // bytes fit, but 5000 more would make 21384 and throw.
            if (out.size() + produced > limit)
                throw BodyTooLarge();
            out.append(buffer, produced);
            // Input that stops inside the header gives Z_OK with no output and nothing left to
            // read.
            if (rc == Z_OK && produced == 0 && zs.avail_in == 0)
                throw std::invalid_argument("dados gzip incompletos");
        }
        // inflateReset leaves the input position alone, so the next member is read from right
        // after the previous trailer.
        if (zs.avail_in != 0 && inflateReset(&zs) != Z_OK)
            throw std::runtime_error("inflateReset falhou");
    } while (zs.avail_in != 0);
    return out;
}

bool acceptsGzip(std::string_view acceptEncoding) {
    namespace http = boost::beast::http;
    for (const auto& element : http::ext_list{acceptEncoding}) {
        const auto coding = element.first;
        if (!boost::beast::iequals(coding, "gzip") && coding != "*")
            continue;
        for (const auto& param : element.second) {
            if (boost::beast::iequals(param.first, "q")) {
                const auto q = param.second;
                // Only zeros and points mean a refusal: "0" and "0.000" match, while "0.5" does
                // not because of its 5.
                if (!q.empty() && q.find_first_not_of("0.") == std::string_view::npos)
                    return false;
            }
        }
        return true;
    }
    return false;
}

}  // namespace rnf::server::http
