/*
 * Builds JSON text in one fixed buffer and passes it to the sink in pieces of about chunk_ bytes.
 * Writes that fit the room left are copied by the inline code of the header; longer text comes to
 * rawLong(), and strings that need escapes or don't fit come to escaped(). A write leaves less
 * than a chunk behind it, and that remainder reaches the sink only with a later write or a flush()
 * by the caller.
 */
#include "server/rdm/jsonout.h"

#include "server/json/doubletext.h"

#include <charconv>
#include <cmath>

namespace rnf::server::rdm {

JsonOut::JsonOut(rpc::JsonSink& sink, std::size_t chunk)
    : sink_(sink),
      chunk_(chunk),
      buffer_(new char[chunk + kSlack]),
      begin_(buffer_.get()),
      end_(begin_),
      limit_(begin_ + chunk + kSlack) {}

void JsonOut::rawLong(std::string_view text) {
    while (!text.empty()) {
        // The write before left less than a chunk, so at least kSlack bytes are free and each turn
        // moves some text; flushing while text remains gives the next turn an empty buffer.
        const std::size_t part = std::min(text.size(), room());
        std::memcpy(end_, text.data(), part);
        end_ += part;
        text.remove_prefix(part);
        if (!text.empty() || static_cast<std::size_t>(end_ - begin_) >= chunk_)
            flush();
    }
}

void JsonOut::escaped(std::string_view utf8) {
    static constexpr char hex[] = "0123456789abcdef";
    raw("\"");
    std::size_t start = 0;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
        // Bytes that need no escape go out as one run: for a, newline, b the run "a" is written
        // here, then \n, and "b" follows after the loop.
        raw(utf8.substr(start, i - start));
        start = i + 1;
        switch (c) {
            case '"':
                raw("\\\"");
                break;
            case '\\':
                raw("\\\\");
                break;
            case '\n':
                raw("\\n");
                break;
            case '\r':
                raw("\\r");
                break;
            case '\t':
                raw("\\t");
                break;
            default: {
                const char code[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
                raw(std::string_view(code, sizeof code));
            }
        }
    }
    raw(utf8.substr(start));
    raw("\"");
}

void JsonOut::string(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    string(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
}

void JsonOut::number(double value) {
    if (!std::isfinite(value))
        return null();
    char digits[kDoubleTextSize];
    raw(std::string_view(digits, static_cast<std::size_t>(writeDouble(digits, value) - digits)));
}

void JsonOut::integer(std::int64_t value) {
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    raw(std::string_view(digits, static_cast<std::size_t>(result.ptr - digits)));
}

void JsonOut::flush() {
    if (end_ == begin_)
        return;
    sink_.write(std::string_view(begin_, static_cast<std::size_t>(end_ - begin_)));
    end_ = begin_;
}

}  // namespace rnf::server::rdm
