#pragma once
// JSON text written to a JsonSink in buffered pieces: the answer is never held whole in memory. The writes that
// every value of a big answer makes are inline: a copy into the buffer and, now and then, a piece for the sink.

#include "server/rpc/module.h"

#include <QString>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace rnf::server::rdm {

class JsonOut {
public:
    // chunk: the size of the pieces handed to the sink (a piece may pass it by one value).
    explicit JsonOut(rpc::JsonSink& sink, std::size_t chunk = 64 * 1024);
    JsonOut(const JsonOut&) = delete;
    JsonOut& operator=(const JsonOut&) = delete;

    // JSON punctuation or already-encoded text.
    void raw(std::string_view text) {
        if (text.size() > room())
            return rawLong(text);
        std::memcpy(end_, text.data(), text.size());
        end_ += text.size();
        spill();
    }
    void string(std::string_view utf8) {
        // The quotes and the text itself in one go when nothing in it needs an escape.
        if (utf8.size() + 2 <= room() && !needsEscape(utf8)) {
            *end_++ = '"';
            std::memcpy(end_, utf8.data(), utf8.size());
            end_ += utf8.size();
            *end_++ = '"';
            return spill();
        }
        escaped(utf8);
    }
    void string(const QString& text);
    void number(double value);  // shortest text that reads back the same double; null when not finite
    void integer(std::int64_t value);
    void null() { raw("null"); }
    void flush();  // hands what is buffered to the sink
    // Tells the sink how many data rows were written (for the request log).
    void countRows(std::int64_t rows) { sink_.countRows(static_cast<std::size_t>(rows)); }

private:
    static constexpr std::size_t kSlack = 64;  // room kept past the chunk for the short writes

    static bool needsEscape(std::string_view text) {
        for (const char c : text)
            if (static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '\\')
                return true;
        return false;
    }
    std::size_t room() const { return static_cast<std::size_t>(limit_ - end_); }
    void spill() {
        if (static_cast<std::size_t>(end_ - begin_) >= chunk_)
            flush();
    }
    void rawLong(std::string_view text);
    void escaped(std::string_view utf8);

    rpc::JsonSink& sink_;
    std::size_t chunk_;
    std::unique_ptr<char[]> buffer_;
    char* begin_;
    char* end_;    // where the next byte goes
    char* limit_;  // end of the buffer
};

}  // namespace rnf::server::rdm
