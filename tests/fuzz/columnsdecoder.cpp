// The client's reader of the answer in columns on whatever a server might send: packets, or a clear DataError,
// never a crash or a read outside the body; the same whether the body comes whole or in two pieces.

#include "host/data/columnsdecoder.h"

#include <cstdint>
#include <string_view>

namespace {

void decode(std::string_view body, std::size_t split) {
    try {
        erp::data::ColumnsStream stream;
        stream.feed(body.substr(0, split));
        stream.feed(body.substr(split));
        stream.finish();
    } catch (const erp::data::DataError&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    decode(body, size);
    if (size > 0)
        decode(body, data[size - 1] % size);
    return 0;
}
