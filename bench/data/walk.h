#pragma once
// The limit of any decoder of our packets: simdjson On-Demand walking the bytes, every value touched by its
// field's kind.

#include <simdjson.h>

namespace bench {

// Walks a packet {"fields":[...],"rows":[...]} (a date taken as its text); returns a checksum. With rawTexts, a text is
// taken as its token in the input (quotes and escapes as they stand) instead of being unescaped: a tighter limit, as a
// decoder must unescape what has escapes.
double walkWithSimdjson(simdjson::padded_string_view json, bool rawTexts = false);

// Walks every packet of an answer {"value":[packet, ...], ...} (getResumoRNF's); returns a checksum.
double walkPacketsWithSimdjson(simdjson::padded_string_view json);

}  // namespace bench
