/*
 * Follows quotes, escapes and bracket depth through JSON bytes, so that the ends of values can be
 * found without decoding them. Scanner::step is the state machine for one byte; toClose does the
 * same work in blocks and falls back on step for escapes and for the tail, so both must agree on
 * text state and depth at the end of a block. MemberPath drives a Scanner and adds the member
 * names. The functions over a whole text start a fresh Scanner for each text or container:
 * scanObject walks an object through skipString and skipValue, and findMembers takes its spans
 * from scanObject's callback.
 */
#include "host/data/jsonscanner.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace erp::data::json {

bool isBlank(char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

// The state stays in the members between calls, so the input may be cut anywhere, even between a
// backslash and the byte it escapes. In "a\"b" the middle quote comes while escaped_ is set and is
// read as InText.
Role Scanner::step(char c) {
    if (inText_) {
        if (escaped_)
            escaped_ = false;
        else if (c == '\\')
            escaped_ = true;
        else if (c == '"') {
            inText_ = false;
            return Role::TextEnd;
        }
        return Role::InText;
    }
    switch (c) {
        case '"':
            inText_ = true;
            return Role::TextBegin;
        case '[':
        case '{':
            // Both kinds of bracket share one count and are not matched with each other: "[}"
            // closes just as "[]" does.
            ++depth_;
            return Role::Open;
        case ']':
        case '}':
            --depth_;
            return Role::Close;
        default:
            return Role::Other;
    }
}

namespace {

#ifdef __SSE2__
// Bit i of each mask: byte i of the sixty-four is that character.
struct Masks {
    std::uint64_t quotes = 0, slashes = 0, opens = 0, closes = 0;
};

// Reads the whole sixty-four bytes from `at`, which needs no alignment; the caller makes sure that
// they are there.
Masks masksOf(const char* at) {
    const __m128i quote = _mm_set1_epi8('"'), slash = _mm_set1_epi8('\\'), open1 = _mm_set1_epi8('['),
                  open2 = _mm_set1_epi8('{'), close1 = _mm_set1_epi8(']'), close2 = _mm_set1_epi8('}');
    Masks masks;
    for (int part = 0; part < 4; ++part) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16 * part));
        // Widened to 64 bits before the shift, since the last part moves its sixteen bits up by
        // 48.
        const auto mask = [](__m128i bytes) { return std::uint64_t(unsigned(_mm_movemask_epi8(bytes))); };
        const int shift = 16 * part;
        masks.quotes |= mask(_mm_cmpeq_epi8(v, quote)) << shift;
        masks.slashes |= mask(_mm_cmpeq_epi8(v, slash)) << shift;
        masks.opens |= mask(_mm_or_si128(_mm_cmpeq_epi8(v, open1), _mm_cmpeq_epi8(v, open2))) << shift;
        masks.closes |= mask(_mm_or_si128(_mm_cmpeq_epi8(v, close1), _mm_cmpeq_epi8(v, close2))) << shift;
    }
    return masks;
}
#endif

}  // namespace

// `lastCut` keeps the caller's value when no value of the container ends in this piece.
std::size_t Scanner::toClose(const char* text, std::size_t from, std::size_t to, std::size_t& lastCut) {
    const auto byte = [&](std::size_t at) {
        const char c = text[at];
        if (c == '\\')
            lastEscape_ = at;
        if (step(c) != Role::Close)
            return false;
        if (depth_ == 0)
            lastCut = at + 1;
        return depth_ < 0;
    };
    std::size_t at = from;
#ifdef __SSE2__
    while (at + 64 <= to) {
        const Masks block = masksOf(text + at);
        // A block without a backslash may still begin with the byte escaped by the end of the
        // previous one. If that byte is a quote, the XOR below would count it, so escaped_ sends
        // the block byte by byte too.
        if (escaped_ || block.slashes) {
            for (const std::size_t stop = at + 64; at < stop; ++at)
                if (byte(at))
                    return at;
            continue;
        }
        // Without backslashes every quote opens or closes a text: bit i of `inside` tells whether byte i
        // is inside one (its opening quote counted in), by a prefix XOR over the quotes.
        std::uint64_t inside = block.quotes;
        // Each step doubles the reach, until bit i is the XOR of quote bits 0 to i. Quotes at
        // bytes 2 and 5 set bits 2, 3 and 4.
        inside ^= inside << 1;
        inside ^= inside << 2;
        inside ^= inside << 4;
        inside ^= inside << 8;
        inside ^= inside << 16;
        inside ^= inside << 32;
        // A text left open by the previous block turns the meaning of each quote round.
        if (inText_)
            inside = ~inside;
        std::uint64_t structural = (block.opens | block.closes) & ~inside;
        // An odd number of quotes changes the state for the next block. This must follow the test
        // above, which needs the state at the block's start.
        if (__builtin_popcountll(block.quotes) & 1)
            inText_ = !inText_;
        // Takes the brackets in text order, lowest bit first; the order decides which close brings
        // the depth to 0 or below.
        while (structural) {
            const int bit = __builtin_ctzll(structural);
            structural &= structural - 1;
            if ((block.opens >> bit) & 1u) {
                ++depth_;
            } else if (--depth_ <= 0) {
                if (depth_ < 0)
                    return at + std::size_t(bit);
                lastCut = at + std::size_t(bit) + 1;
            }
        }
        at += 64;
    }
#endif
    // The last bytes, fewer than sixty-four, or the whole piece where there is no SSE2.
    for (; at < to; ++at)
        if (byte(at))
            return at;
    return npos;
}

// An escape among the dropped bytes is forgotten: with lastEscape_ at 10, dropping 4 gives 6 and
// dropping 11 gives npos.
void Scanner::moveIndices(std::size_t by) {
    lastEscape_ = lastEscape_ == npos || lastEscape_ < by ? npos : lastEscape_ - by;
}

int MemberPath::step(char c) {
    // Taken before the scanner moves, so an opening bracket is judged at the depth of the
    // container that holds it.
    const int depth = scanner_.depth();
    const Role role = scanner_.step(c);
    if (role == Role::InText) {
        // Longer names are cut, so two names that share their first kKeyBytes bytes look the same
        // to key().
        if (inKey_ && key_.size() < kKeyBytes)
            key_.push_back(c);
        return 0;
    }
    if (role == Role::TextEnd) {
        if (inKey_) {
            keys_[static_cast<std::size_t>(depth)] = key_;
            inKey_ = false;
        }
        return 0;
    }
    // Blanks leave expectKey_ and afterColon_ as they are, so a blank around the colon changes
    // nothing.
    if (role == Role::Other && isBlank(c))
        return 0;
    // The first non-blank byte after a colon begins the value: in {"a":[1]} the '[' returns 1, and
    // the 1 inside the list returns 0.
    const int begins = afterColon_ ? depth : 0;
    afterColon_ = false;
    const bool tracked = depth >= 1 && depth <= kDepth;
    switch (role) {
        case Role::TextBegin:  // the byte after the text (':', ',' or a bracket) sets expectKey_ again
            if (expectKey_ && tracked) {
                inKey_ = true;
                key_.clear();
            }
            break;
        case Role::Open:
            expectKey_ = c == '{';
            // Clears the name left by an earlier container at the same depth, which would
            // otherwise seem to hold the bytes before the first name.
            if (depth + 1 <= kDepth)
                keys_[static_cast<std::size_t>(depth + 1)].clear();
            break;
        case Role::Other:
            // A text after a comma in a list is taken for a name too, but no colon follows it.
            expectKey_ = c == ',' && tracked;
            afterColon_ = c == ':';
            break;
        default:
            expectKey_ = false;
            break;
    }
    return begins;
}

// The view points into keys_, so it holds only until a later step changes that name.
std::string_view MemberPath::key(int depth) const {
    return depth >= 1 && depth <= kDepth ? std::string_view(keys_[static_cast<std::size_t>(depth)]) : std::string_view();
}

// ---- over a whole text ----------------------------------------------------------------------------

namespace {

// `pos` at the opening quote; returns one past the closing quote.
std::size_t skipString(std::string_view json, std::size_t pos) {
    Scanner scanner;
    // Puts the new scanner inside the text, as if it had read the opening quote.
    scanner.step('"');
    for (std::size_t at = pos + 1; at < json.size(); ++at)
        if (scanner.step(json[at]) == Role::TextEnd)
            return at + 1;
    return npos;
}

// `pos` at the opening bracket; returns one past the bracket that closes it.
std::size_t skipContainer(std::string_view json, std::size_t pos) {
    // Starts at depth 0 just past the opening bracket, so the matching close is the one that takes
    // the depth to -1.
    Scanner scanner;
    std::size_t cut = npos;
    const std::size_t end = scanner.toClose(json.data(), pos + 1, json.size(), cut);
    return end == npos ? npos : end + 1;
}

}  // namespace

std::size_t skipBlanks(std::string_view json, std::size_t pos) {
    while (pos < json.size() && isBlank(json[pos]))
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
    // Without this a missing value, as in {"a":,"b":1}, would come back as an empty span instead
    // of npos.
    if (c == ',' || c == ':' || c == ']' || c == '}')
        return npos;
    // A number or literal runs to the next delimiter or the end of the text; its spelling is not
    // checked.
    std::size_t end = pos;
    while (end < json.size() && !isBlank(json[end]) && json[end] != ',' && json[end] != ']' && json[end] != '}')
        ++end;
    return end;
}

// Members are reported as they are read, so the callback may already have run for some when npos
// is returned. Text after the object is not looked at.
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
        // keyEnd is one past the closing quote: for "ab" at 1 it is 5, and 5 - 1 - 2 leaves the
        // two bytes of the name.
        const std::string_view key = json.substr(pos + 1, keyEnd - pos - 2);
        pos = skipBlanks(json, keyEnd);
        if (pos >= json.size() || json[pos] != ':')
            return npos;
        const std::size_t begin = skipBlanks(json, pos + 1);
        const std::size_t end = skipValue(json, begin);
        if (end == npos)
            return npos;
        member(key, begin, end);
        pos = skipBlanks(json, end);
        if (pos >= json.size())
            return npos;
        if (json[pos] == '}')
            return pos + 1;
        if (json[pos] != ',')
            return npos;
        // The loop then demands a quote, so a comma before the closing brace gives npos.
        pos = skipBlanks(json, pos + 1);
    }
    return npos;
}

// Names are compared as written, escapes undecoded. A member not met keeps the span it came with.
std::size_t findMembers(std::string_view json, std::size_t pos, std::initializer_list<Member*> wanted) {
    return scanObject(json, pos, [&](std::string_view key, std::size_t begin, std::size_t end) {
        for (Member* member : wanted)
            if (member->key == key) {
                member->begin = begin;
                member->end = end;
            }
    });
}

}  // namespace erp::data::json
