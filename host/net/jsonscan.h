#pragma once
// A small scanner over JSON text that finds where values begin and end without decoding them, so a
// reply envelope of hundreds of megabytes is walked once and its result value is left in place.

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <string_view>

namespace erp::net::detail {

inline constexpr std::size_t npos = std::string_view::npos;

// Index of the first non-blank at or after `pos`.
std::size_t skipBlanks(std::string_view json, std::size_t pos);
// End (one past) of the value starting at `pos` (blanks before it allowed); npos when malformed.
std::size_t skipValue(std::string_view json, std::size_t pos);

// Calls `member(key, begin, end)` for each member of the object at `pos` (key as written, between
// its quotes; the value's text is json.substr(begin, end - begin)). Returns the end of the object, or
// npos when the text is not a well-formed object.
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

}  // namespace erp::net::detail
