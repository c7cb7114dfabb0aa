#pragma once
// A double as the shortest text that reads back the same value, the text std::to_chars writes, without its
// search for the shortest digits where the value is a whole number of cents (money, quantities, rates): those are
// written from the cents themselves.

#include <cstddef>

namespace rnf::server {

// Room a double's text may need.
inline constexpr std::size_t kDoubleTextSize = 32;

// Writes the finite `value` at `out` (kDoubleTextSize bytes of room) exactly as std::to_chars(out, end, value)
// does; returns the end of the text.
char* writeDouble(char* out, double value);

}  // namespace rnf::server
