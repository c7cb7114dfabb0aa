/*
 * Turns what a handler writes into HTTP/1.1 bytes for the channel. Text gathers in pending_; an
 * answer that ends below gzipThreshold goes out whole from finish(), with its Content-Length.
 * Reaching the threshold sends the head and switches to chunks, through the compressor when gzip
 * is allowed, and from then on status and headers are fixed. finish() must come last, as it ends
 * the body and tells the channel whether the connection stays open.
 */
#include "server/http/responsewriter.h"

#include <boost/beast/http/status.hpp>

#include <cstdio>
#include <stdexcept>

namespace rnf::server::http::detail {

namespace {
constexpr int kGzipLevel = 1;          // answers are large and time-critical: speed over ratio
constexpr std::size_t kGzipDepth = 2;  // plain pieces waiting for the compressor
}  // namespace

ResponseWriter::ResponseWriter(Channel& channel, const HttpOptions& options, bool gzipAllowed, bool keepAlive,
                               const std::atomic<bool>& draining)
    : channel_(channel), options_(options), gzipAllowed_(gzipAllowed), keepAlive_(keepAlive), draining_(draining) {
    headers_.emplace_back("Content-Type", "application/json; charset=utf-8");
}

void ResponseWriter::setStatus(int status) {
    if (streaming_)
        throw std::logic_error("status definido depois de começada a resposta");
    status_ = status;
}

void ResponseWriter::setHeader(std::string_view name, std::string_view value) {
    if (streaming_)
        throw std::logic_error("cabeçalho definido depois de começada a resposta");
    // A line break inside a name or value would end the field early and turn the rest into header
    // lines of its own.
    if (name.find_first_of("\r\n:") != std::string_view::npos ||
        value.find_first_of("\r\n") != std::string_view::npos) {
        throw std::invalid_argument("cabeçalho com quebra de linha");
    }
    for (auto& [field, current] : headers_) {
        // Names are compared exactly, so replacing the default type takes the spelling
        // "Content-Type".
        if (field == name) {
            current = value;
            return;
        }
    }
    headers_.emplace_back(name, value);
}

void ResponseWriter::write(std::string_view text) {
    if (text.empty())
        return;
    if (!streaming_) {
        pending_.append(text);
        if (pending_.size() >= options_.gzipThreshold)
            startStreaming();
        return;
    }
    pending_.append(text);
    flushIfFull();
}

void ResponseWriter::finish() {
    if (!streaming_) {
        // The head is built while pending_ still holds the body, whose size becomes the
        // Content-Length.
        std::string whole = headerText(false);
        whole += pending_;
        channel_.push(std::move(whole));
    } else {
        if (gzip_) {
            gzip_->write(std::move(pending_));
            // Finished before the zero-length chunk below: that one ends the body, and no
            // compressed data may follow it.
            gzip_->finish();
        } else if (!pending_.empty()) {
            sendChunk(pending_);
        }
        channel_.push("0\r\n\r\n");
    }
    pending_.clear();
    channel_.end(keepAlive_);
}

std::string ResponseWriter::headerText(bool chunked) {
    // Settled when the head is written and kept for finish(), so the channel is told what the
    // client was told.
    keepAlive_ = keepAlive_ && !draining_;
    namespace beast_http = boost::beast::http;
    const auto reason = beast_http::obsolete_reason(beast_http::int_to_status(static_cast<unsigned>(status_)));
    std::string text = "HTTP/1.1 " + std::to_string(status_) + " " + std::string(reason) + "\r\n";
    for (const auto& [field, value] : headers_) {
        if (status_ == 204 && field == "Content-Type")
            continue;
        text += field + ": " + value + "\r\n";
    }
    if (chunked) {
        text += "Transfer-Encoding: chunked\r\n";
        if (gzip_)
            text += "Content-Encoding: gzip\r\n";
    } else if (status_ != 204) {
        text += "Content-Length: " + std::to_string(pending_.size()) + "\r\n";
    }
    if (gzipAllowed_ || gzip_)
        text += "Vary: Accept-Encoding\r\n";
    if (!keepAlive_)
        text += "Connection: close\r\n";
    return text + "\r\n";
}

void ResponseWriter::startStreaming() {
    // Compressed on a stage of its own, while the handler goes on producing the next rows.
    if (gzipAllowed_)
        gzip_ = std::make_unique<GzipStage>(kGzipLevel, options_.chunkSize, kGzipDepth,
                                            [this](std::string_view compressed) { sendChunk(compressed); });
    // Set only once the compressor exists: if creating it throws, started() is still false and an
    // error answer can be sent instead.
    streaming_ = true;
    channel_.push(headerText(true));
    flushIfFull();
}

void ResponseWriter::flushIfFull() {
    // chunkSize is a minimum here, not a cap: with 65536, 60000 bytes pending and 10000 more go on
    // as one piece of 70000.
    if (pending_.size() < options_.chunkSize)
        return;
    if (gzip_) {
        gzip_->write(std::move(pending_));
    } else {
        sendChunk(pending_);
    }
    // Needed after the move too, which leaves the string in an unspecified state.
    pending_.clear();
}

void ResponseWriter::sendChunk(std::string_view data) {
    char size[24];
    // The size line is hexadecimal: 65536 bytes give "10000". Sixteen digits, CRLF and the
    // terminator still fit in size.
    const int length = std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    std::string piece;
    piece.reserve(static_cast<std::size_t>(length) + data.size() + 2);
    piece.append(size, static_cast<std::size_t>(length));
    piece.append(data);
    piece.append("\r\n");
    channel_.push(std::move(piece));
}

}  // namespace rnf::server::http::detail
