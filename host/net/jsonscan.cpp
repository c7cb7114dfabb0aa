/*
 * Walks JSON text by position and reports where values begin and end, without copying or decoding
 * anything. scanObject leads: for each member, skipString finds the end of the key, skipValue the
 * end of the value, and the span goes to a callback; findMembers is the same walk with a callback
 * that records spans. No state is kept between calls, and npos from a helper goes straight up to
 * the caller. Only structure is checked, so a bare word such as abc passes as a value.
 */
#include "host/net/jsonscan.h"

#include <array>
#include <cstring>

namespace erp::net::detail {

namespace {

bool blank(char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

// `pos` at the opening quote; returns one past the closing quote.
std::size_t skipString(std::string_view json, std::size_t pos) {
    std::size_t at = pos + 1;
    while (at < json.size()) {
        const void* quote = std::memchr(json.data() + at, '"', json.size() - at);
        if (!quote)
            return npos;
        const std::size_t index = static_cast<const char*>(quote) - json.data();
        // A quote is escaped when an odd run of backslashes stands before it. A run of one
        // continues the search; a run of two is an escaped backslash, so the string ends here. The
        // count stops at pos + 1 and so cannot run past the opening quote.
        std::size_t slashes = 0;
        while (index - slashes > pos + 1 && json[index - slashes - 1] == '\\')
            ++slashes;
        if (slashes % 2 == 0)
            return index + 1;
        at = index + 1;
    }
    return npos;
}

// Bytes that matter while skipping a container: quotes and brackets.
constexpr auto kStructural = [] {
    std::array<bool, 256> table{};
    for (const unsigned char c : {'"', '[', ']', '{', '}'})
        table[c] = true;
    return table;
}();

std::size_t skipContainer(std::string_view json, std::size_t pos) {
    int depth = 0;
    // Unsigned, because a UTF-8 byte of 0x80 or more could be a negative table index as a plain
    // char.
    const auto* bytes = reinterpret_cast<const unsigned char*>(json.data());
    std::size_t at = pos;
    while (at < json.size()) {
        while (at < json.size() && !kStructural[bytes[at]])
            ++at;
        if (at >= json.size())
            break;
        const char c = json[at];
        if (c == '"') {
            // Strings are jumped whole, so brackets inside quotes do not change the depth.
            at = skipString(json, at);
            if (at == npos)
                return npos;
            continue;
        }
        if (c == '[' || c == '{') {
            // For {"a":[1]} the depth goes 1, 2, 1, 0, and the position after the last brace is
            // returned.
            ++depth;
        } else if (--depth == 0) {
            return at + 1;
        }
        ++at;
    }
    return npos;
}

}  // namespace

std::size_t skipBlanks(std::string_view json, std::size_t pos) {
    while (pos < json.size() && blank(json[pos]))
        ++pos;
    return pos;
}

std::size_t skipValue(std::string_view json, std::size_t pos) {
    pos = skipBlanks(json, pos);
    if (pos >= json.size())
        return npos;
    const char c = json[pos];
    if (c == '"')
        return skipString(json, pos);
    if (c == '[' || c == '{')
        return skipContainer(json, pos);
    // A delimiter here means the value is missing, as in {"a":,"b":1}; without this test the loop
    // below would return an empty span for the comma.
    if (c == ',' || c == ':' || c == ']' || c == '}')
        return npos;
    std::size_t end = pos;
    while (end < json.size() && !blank(json[end]) && json[end] != ',' && json[end] != ']' && json[end] != '}')
        ++end;
    return end;
}

std::size_t scanObject(std::string_view json, std::size_t pos,
                       const std::function<void(std::string_view, std::size_t, std::size_t)>& member) {
    pos = skipBlanks(json, pos);
    if (pos >= json.size() || json[pos] != '{')
        return npos;
    pos = skipBlanks(json, pos + 1);
    if (pos < json.size() && json[pos] == '}')
        return pos + 1;
    while (pos < json.size()) {
        if (json[pos] != '"')
            return npos;
        const std::size_t keyEnd = skipString(json, pos);
        if (keyEnd == npos)
            return npos;
        // Drops both quotes: for "id" at 5, keyEnd is 9 and the length 9 - 5 - 2 = 2. Escapes in
        // the key stay undecoded.
        const std::string_view key = json.substr(pos + 1, keyEnd - pos - 2);
        pos = skipBlanks(json, keyEnd);
        if (pos >= json.size() || json[pos] != ':')
            return npos;
        const std::size_t begin = skipBlanks(json, pos + 1);
        const std::size_t end = skipValue(json, begin);
        if (end == npos)
            return npos;
        // Called before the rest of the object is checked, so members may already have been
        // reported when the scan ends in npos.
        member(key, begin, end);
        pos = skipBlanks(json, end);
        if (pos >= json.size())
            return npos;
        if (json[pos] == '}')
            return pos + 1;
        if (json[pos] != ',')
            return npos;
        // The loop now demands a quote, which rejects a trailing comma as in {"a":1,}.
        pos = skipBlanks(json, pos + 1);
    }
    return npos;
}

std::size_t findMembers(std::string_view json, std::size_t pos, std::initializer_list<Member*> wanted) {
    return scanObject(json, pos, [&](std::string_view key, std::size_t begin, std::size_t end) {
        for (Member* member : wanted)
            if (member->key == key) {
                member->begin = begin;
                member->end = end;
            }
    });
}

}  // namespace erp::net::detail
