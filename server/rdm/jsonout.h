#pragma once
// JSON text written to a JsonSink in buffered pieces: the answer is never held whole in memory.

#include "server/rpc/module.h"

#include <QString>

#include <cstdint>
#include <string>
#include <string_view>

namespace rnf::server::rdm {

class JsonOut {
public:
    explicit JsonOut(JsonSink& sink, std::size_t chunk = 64 * 1024);
    JsonOut(const JsonOut&) = delete;
    JsonOut& operator=(const JsonOut&) = delete;

    void raw(std::string_view text);  // JSON punctuation or already-encoded text
    void string(std::string_view utf8);
    void string(const QString& text);
    void number(double value);  // shortest text that reads back the same double; null when not finite
    void integer(std::int64_t value);
    void null() { raw("null"); }
    void flush();  // hands what is buffered to the sink
    // Tells the sink how many data rows were written (for the request log).
    void countRows(std::int64_t rows) { sink_.countRows(static_cast<std::size_t>(rows)); }

private:
    void spill() {
        if (buffer_.size() >= chunk_) flush();
    }

    JsonSink& sink_;
    std::size_t chunk_;
    std::string buffer_;
};

}  // namespace rnf::server::rdm
