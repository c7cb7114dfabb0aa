/*
 * Reads a packet's values straight from the JSON bytes in one forward pass and adds them into a
 * sum, so that no read can be skipped as unused. The field list is read first, because its types
 * decide how the value at each position of a row is read. Both entry points share that walk, for
 * one packet or for an array of them.
 */
#include "walk.h"

#include <string_view>
#include <vector>

namespace bench {

using namespace simdjson;

namespace {

enum class Read { number, text, flag };

double walkPacket(ondemand::object packet, bool rawTexts) {
    std::vector<Read> reads;
    for (auto field : packet["fields"].get_array()) {
        const std::string_view type = field["type"].get_string().value();
        reads.push_back(type == "string" || type == "datetime" ? Read::text
                        : type == "boolean"                    ? Read::flag
                                                               : Read::number);
    }
    double sum = 0;
    for (auto row : packet["rows"].get_array()) {
        std::size_t column = 0;
        for (auto value : row.get_array()) {
            if (value.is_null()) {
                // A null adds nothing but still takes up its position, or the values after it
                // would be read as the wrong kind.
                ++column;
                continue;
            }
            switch (reads[column++]) {
                case Read::number:
                    sum += value.get_double().value();
                    break;
                case Read::flag:
                    sum += value.get_bool().value() ? 1 : 0;
                    break;
                case Read::text:
                    // NFE counts 5 as a raw token, with its quotes, and 3 when unescaped, so the
                    // sums of the two modes differ.
                    sum += static_cast<double>(rawTexts ? value.raw_json_token().value().size()
                                                        : std::string_view(value.get_string().value()).size());
            }
        }
    }
    return sum;
}

}  // namespace

double walkWithSimdjson(padded_string_view json, bool rawTexts) {
    ondemand::parser parser;
    ondemand::document document = parser.iterate(json);
    return walkPacket(document.get_object(), rawTexts);
}

double walkPacketsWithSimdjson(padded_string_view json) {
    // Declared before the document, which uses the parser's buffers and so must not outlive it.
    ondemand::parser parser;
    ondemand::document document = parser.iterate(json);
    double sum = 0;
    for (auto packet : document["value"].get_array())
        sum += walkPacket(packet.get_object(), false);
    return sum;
}

}  // namespace bench
