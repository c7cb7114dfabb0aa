#pragma once
// The answer in columns (protocol/columns.h) read as its bytes arrive, in pieces of any size: the pieces of the
// JSON-RPC reply's text kept in order, each packet's blocks moved into its columns as they come, without parsing.

#include "host/data/packet.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace erp::data {

class ColumnsStream {
public:
    ColumnsStream();
    ~ColumnsStream();
    ColumnsStream(const ColumnsStream&) = delete;
    ColumnsStream& operator=(const ColumnsStream&) = delete;

    // Takes the next bytes of the body. Throws DataError as soon as they are found malformed, naming the packet.
    void feed(std::string_view bytes);
    bool complete() const;        // the end frame has come
    std::uint64_t rows() const;   // rows decoded so far in all packets; may be read from another thread
    std::size_t packets() const;  // packets begun so far
    const std::string& text() const;  // the reply's text so far
    // The packets; throws DataError when the body has not ended, or holds another number of packets than
    // `expected` (> 0).
    std::vector<Packet> finish(std::size_t expected = 0);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace erp::data
