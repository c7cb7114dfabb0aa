#pragma once
// Data packets in columns (protocol/columns.h): the rows of a query gathered a block at a time into typed columns
// and handed to the sink as whole frames, the values taken as the engine holds them, never through text.

#include "server/db/database.h"
#include "server/rdm/packetwriter.h"
#include "server/rpc/module.h"

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace rnf::server::rdm {

// Rows a block holds at most; a block also ends once its texts pass kBlockTextBytes.
inline constexpr std::uint32_t kBlockRows = 4096;
inline constexpr std::size_t kBlockTextBytes = 1 << 20;

// The body of an answer in columns over a sink of bytes: the magic and the version before the first frame, every
// piece of text in a text frame of its own, the module's frames as they come; finish() adds the end frame.
class ColumnsBody : public rpc::JsonSink {
public:
    explicit ColumnsBody(rpc::JsonSink& bytes) : bytes_(bytes) {}
    void write(std::string_view text) override;
    void writeFrames(std::string_view frames) override;
    bool takesFrames() const override { return true; }
    void countRows(std::size_t rows) override { bytes_.countRows(rows); }
    void finish();  // after the whole answer; nothing when nothing was written (a 204)

private:
    rpc::JsonSink& bytes_;
    bool started_ = false;
};

// Writes one packet, named `name`, from the rows of a SELECT with bound params whose columns come in the order of
// the fields: its packet frame, then its rows in block frames of at most `blockRows` rows. Returns the number of
// rows. A stored value that has no form of its field's kind throws as writeText does.
std::int64_t writeColumnsPacket(rpc::JsonSink& sink, std::string_view name, std::span<const Field> fields,
                                db::Database& db, std::string_view sql, const std::vector<QVariant>& params,
                                std::uint32_t blockRows = kBlockRows);

}  // namespace rnf::server::rdm
