#pragma once
// The one scanner of JSON text on the client: where texts begin and end (escapes included) and how deep the
// brackets go, fed a byte at a time or sixty-four bytes at a time, in pieces of any size. It decodes nothing:
// the packet stream uses it to cut rows into windows and to find the rows among a packet's members, the
// reply decoder to find the result's value in an envelope, and the functions at the end to find where the
// values of a whole text begin and end.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

namespace erp::data::json {

inline constexpr std::size_t npos = std::string_view::npos;

bool isBlank(char c);

// What a byte is, read in its place.
enum class Role : std::uint8_t {
    InText,     // inside a text (an escape and the byte it escapes included)
    TextBegin,  // the quote that opens a text
    TextEnd,    // the quote that closes it
    Open,       // '[' or '{' outside texts
    Close,      // ']' or '}' outside texts
    Other,      // any other byte outside texts: blanks, ',', ':', the bytes of numbers and literals
};

class Scanner {
public:
    // One byte. A close bracket at depth 0 leaves the depth at -1: the container the scan began in has ended.
    Role step(char c);

    // Reads text[from, to) until the close bracket that ends the container the scan began in (a close at
    // depth 0) and returns its index, or npos when the text goes on. `lastCut` moves past each close that
    // brings the depth back to 0 (the end of each value of that container). Sixty-four bytes at a time
    // where no backslash is in sight.
    std::size_t toClose(const char* text, std::size_t from, std::size_t to, std::size_t& lastCut);

    bool inText() const { return inText_; }
    int depth() const { return depth_; }
    // Index of the last backslash toClose met (indices of the text it was given), npos when none: a text
    // before it holds no escape.
    std::size_t lastEscape() const { return lastEscape_; }
    void moveIndices(std::size_t by);  // the text toClose reads lost its first `by` bytes

private:
    bool inText_ = false, escaped_ = false;
    int depth_ = 0;
    std::size_t lastEscape_ = npos;
};

// The scanner with the names of the members on the way: for each object down to kDepth, the member whose
// value holds the next byte (its name as written, at most kKeyBytes of it).
class MemberPath {
public:
    static constexpr int kDepth = 3;
    static constexpr std::size_t kKeyBytes = 16;

    // One byte. Returns the depth of the object one of whose members' value this byte begins, else 0.
    int step(char c);

    int depth() const { return scanner_.depth(); }
    // The member of the object at `depth` (1 to kDepth) that holds the next byte.
    std::string_view key(int depth) const;

private:
    Scanner scanner_;
    std::array<std::string, kDepth + 1> keys_;
    bool expectKey_ = false, inKey_ = false, afterColon_ = false;
    std::string key_;
};

// ---- over a whole text ----------------------------------------------------------------------------

// Index of the first non-blank at or after `pos`.
std::size_t skipBlanks(std::string_view json, std::size_t pos);
// End (one past) of the value starting at `pos` (blanks before it allowed); npos when malformed.
std::size_t skipValue(std::string_view json, std::size_t pos);

// Calls `member(key, begin, end)` for each member of the object at `pos` (key as written, between its
// quotes; the value's text is json.substr(begin, end - begin)). Returns the end of the object, or npos
// when the text is not a well-formed object.
std::size_t scanObject(std::string_view json, std::size_t pos,
                       const std::function<void(std::string_view key, std::size_t begin, std::size_t end)>& member);

// A member looked for by findMembers: its value's span once found.
struct Member {
    std::string_view key;
    std::size_t begin = npos, end = npos;
    bool found() const { return begin != npos; }
    std::string_view text(std::string_view json) const { return json.substr(begin, end - begin); }
};

// scanObject that records the spans of the wanted members (the last one wins when a key repeats).
std::size_t findMembers(std::string_view json, std::size_t pos, std::initializer_list<Member*> wanted);

}  // namespace erp::data::json
