#include "server/rdm/jsonout.h"

#include <charconv>
#include <cmath>

namespace rnf::server::rdm {

JsonOut::JsonOut(JsonSink& sink, std::size_t chunk) : sink_(sink), chunk_(chunk) { buffer_.reserve(chunk + 1024); }

void JsonOut::raw(std::string_view text) {
    buffer_.append(text);
    spill();
}

void JsonOut::string(std::string_view utf8) {
    static constexpr char hex[] = "0123456789abcdef";
    buffer_.push_back('"');
    std::size_t start = 0;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        buffer_.append(utf8.data() + start, i - start);
        start = i + 1;
        switch (c) {
            case '"': buffer_.append("\\\""); break;
            case '\\': buffer_.append("\\\\"); break;
            case '\n': buffer_.append("\\n"); break;
            case '\r': buffer_.append("\\r"); break;
            case '\t': buffer_.append("\\t"); break;
            default:
                buffer_.append("\\u00");
                buffer_.push_back(hex[c >> 4]);
                buffer_.push_back(hex[c & 15]);
        }
    }
    buffer_.append(utf8.data() + start, utf8.size() - start);
    buffer_.push_back('"');
    spill();
}

void JsonOut::string(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    string(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
}

void JsonOut::number(double value) {
    if (!std::isfinite(value)) return null();
    char digits[32];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    buffer_.append(digits, result.ptr);
    spill();
}

void JsonOut::integer(std::int64_t value) {
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    buffer_.append(digits, result.ptr);
    spill();
}

void JsonOut::flush() {
    if (buffer_.empty()) return;
    sink_.write(buffer_);
    buffer_.clear();
}

}  // namespace rnf::server::rdm
