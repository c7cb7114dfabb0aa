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

GzipStage::GzipStage(int level, std::size_t chunk, std::size_t depth, std::function<void(std::string_view)> deliver)
    : encoder_(level), chunk_(chunk), depth_(depth), deliver_(std::move(deliver)) {}

GzipStage::~GzipStage() {
    if (!thread_.joinable())
        return;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void GzipStage::write(std::string piece) {
    if (piece.empty())
        return;
    if (!thread_.joinable()) {
        if (first_.empty()) {
            first_ = std::move(piece);
            return;
        }
        pieces_.push_back(std::move(first_));
        thread_ = std::thread([this] { run(); });
    }
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return failure_ || pieces_.size() < depth_; });
    if (failure_)
        std::rethrow_exception(failure_);
    pieces_.push_back(std::move(piece));
    lock.unlock();
    changed_.notify_all();
}

void GzipStage::finish() {
    if (!thread_.joinable())
        return compress(first_, true);
    {
        std::unique_lock lock(mutex_);
        ending_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return ended_; });
        if (failure_)
            std::rethrow_exception(failure_);
    }
    thread_.join();
}

void GzipStage::run() {
    try {
        while (true) {
            std::string piece;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return stopping_ || ending_ || !pieces_.empty(); });
                if (stopping_)
                    break;
                if (pieces_.empty()) {  // ending, and nothing waits
                    lock.unlock();
                    compress({}, true);
                    break;
                }
                piece = std::move(pieces_.front());
                pieces_.pop_front();
            }
            changed_.notify_all();
            compress(piece, false);
        }
    } catch (...) {
        std::lock_guard lock(mutex_);
        failure_ = std::current_exception();
    }
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
    }
    changed_.notify_all();
}

void GzipStage::compress(std::string_view piece, bool last) {
    encoder_.write(piece, compressed_);
    if (last)
        encoder_.finish(compressed_);
    if (compressed_.size() < chunk_ && !(last && !compressed_.empty()))
        return;
    deliver_(compressed_);
    compressed_.clear();
}

std::string gunzipBounded(std::string_view input, std::size_t limit) {
    z_stream zs{};
    if (inflateInit2(&zs, kGzipWindowBits) != Z_OK)
        throw std::runtime_error("inflateInit2 falhou");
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
            if (out.size() + produced > limit)
                throw BodyTooLarge();
            out.append(buffer, produced);
            if (rc == Z_OK && produced == 0 && zs.avail_in == 0)
                throw std::invalid_argument("dados gzip incompletos");
        }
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
                if (!q.empty() && q.find_first_not_of("0.") == std::string_view::npos)
                    return false;
            }
        }
        return true;
    }
    return false;
}

}  // namespace rnf::server::http
