// The packet stream: packets decoded as their bytes arrive, in pieces of any size. The scanner finds
// the rows among a packet's members and cuts them into windows of whole rows, which the packet decoder's
// row reader reads straight into the columns.

#include "host/data/decoder.h"
#include "host/data/jsonscanner.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <memory>

namespace erp::data::detail {
namespace {

using namespace simdjson;

const char* kindOfFirstChar(char c) {
    switch (c) {
        case '{':
            return "um objeto";
        case '[':
            return "uma lista";
        case '"':
            return "um texto";
        case 't':
        case 'f':
            return "true ou false";
        case 'n':
            return "null";
        default:
            return c == '-' || (c >= '0' && c <= '9') ? "um número" : nullptr;
    }
}

[[noreturn]] void unexpected(const std::string& expected, char c) {
    const char* kind = kindOfFirstChar(c);
    if (!kind)
        fail("documento ilegível: o texto não é um JSON válido (estrutura mal formada).");
    fail(expected + "; veio " + kind + ".");
}

// Rows are decoded in windows of whole rows of about this size: the window and the parser's index
// of it stay in the processor's caches, and nothing of the size of the packet is ever allocated
// besides its columns.
constexpr std::size_t kWindow = std::size_t(1) << 20;

}  // namespace

struct StreamState {
    enum class Stage { Start, ArrayItem, ArrayNext, Head, Rows, Tail, Done };

    bool array;
    std::size_t expected, sizeHint;
    Stage stage = Stage::Start;
    bool afterComma = false;
    std::vector<Packet> packets;
    std::atomic<std::uint64_t> rowsDone{0};

    // The packet being read.
    std::string head;  // from its '{' to the rows' '['
    json::MemberPath path;  // over the head
    json::Scanner scanner;  // over the rows, then over the members after them
    Packet packet;
    std::unique_ptr<RowReader> reader;
    row_t row = 0;
    bool firstWindow = true;
    std::uint64_t rowBytes = 0;
    bool reserved = false;
    std::string pending;  // rows' bytes not yet decoded
    std::size_t scanned = 0, lastCut = json::npos;
    std::string tail;  // after the rows' ']' to the packet's '}'
    std::string scratch;
    ondemand::parser parser;

    StreamState(bool isArray, std::size_t count, std::size_t hint) : array(isArray), expected(count), sizeHint(hint) {}

    std::size_t feed(std::string_view bytes) {
        std::size_t at = 0;
        while (at < bytes.size() && stage != Stage::Done)
            at += stage == Stage::Rows ? rowsFrom(bytes.substr(at)) : structureFrom(bytes.substr(at));
        return at;
    }

    std::size_t structureFrom(std::string_view bytes) {
        for (std::size_t at = 0; at < bytes.size(); ++at) {
            const char c = bytes[at];
            switch (stage) {
                case Stage::Start:
                    if (json::isBlank(c))
                        break;
                    if (array) {
                        if (c != '[')
                            unexpected("esperada uma lista de pacotes de dados", c);
                        stage = Stage::ArrayItem;
                        break;
                    }
                    if (c != '{')
                        unexpected(kPacketExpected, c);
                    startPacket();
                    break;
                case Stage::ArrayItem:
                    if (json::isBlank(c))
                        break;
                    if (c == ']' && !afterComma) {
                        stage = Stage::Done;
                        return at + 1;
                    }
                    if (c != '{')
                        unexpected(kPacketExpected, c);
                    startPacket();
                    break;
                case Stage::ArrayNext:
                    if (json::isBlank(c))
                        break;
                    if (c == ']') {
                        stage = Stage::Done;
                        return at + 1;
                    }
                    if (c != ',')
                        fail("o documento está incompleto ou traz texto depois do fim.");
                    afterComma = true;
                    stage = Stage::ArrayItem;
                    break;
                case Stage::Head:
                    if (headByte(c))
                        return at + 1;
                    break;
                case Stage::Tail: {
                    std::size_t cut = json::npos;
                    const std::size_t end = scanner.toClose(bytes.data(), at, bytes.size(), cut);
                    if (end == json::npos) {
                        tail.append(bytes.substr(at));
                        return bytes.size();
                    }
                    tail.append(bytes.substr(at, end + 1 - at));
                    endPacket();
                    return end + 1;
                }
                case Stage::Rows:
                case Stage::Done:
                    return at;
            }
        }
        return bytes.size();
    }

    void startPacket() {
        stage = Stage::Head;
        head.assign("{");
        path = json::MemberPath{};
        path.step('{');
        packet = Packet();
    }

    // One byte of a packet before its rows; true when the byte ended that part (the rows begin, or
    // the packet closed without rows that could be read here).
    bool headByte(char c) {
        head.push_back(c);
        if (path.step(c) == 1 && c == '[' && path.key(1) == "rows") {
            startRows();
            return true;
        }
        if (path.depth() > 0)
            return false;
        // No rows list where one was looked for: the whole packet is read the usual way, which names
        // what is wrong (or reads a packet written unusually).
        std::string whole = head;
        whole.resize(head.size() + kJsonPadding, ' ');
        packet = decodePadded(std::string_view(whole.data(), head.size()));
        finishPacket();
        return true;
    }

    void startRows() {
        // The members before the rows, closed with an empty rows list, give the fields (and every
        // refusal of a malformed field list or member order, as the whole packet would).
        std::string fields = head + "]}";
        const std::size_t length = fields.size();
        fields.resize(length + kJsonPadding, ' ');
        packet = decodePadded(std::string_view(fields.data(), length));
        reader = std::make_unique<RowReader>(packet);
        row = 0;
        firstWindow = true;
        rowBytes = 0;
        reserved = false;
        scanner = json::Scanner{};
        pending.clear();
        scanned = 0;
        lastCut = json::npos;
        stage = Stage::Rows;
    }

    // Scans the rows' bytes, decoding every window of whole rows; consumes all of `bytes` unless the
    // rows end in them.
    std::size_t rowsFrom(std::string_view bytes) {
        std::size_t windowStart = 0;
        if (pending.empty()) {
            const std::size_t end = scanRows(bytes, windowStart);
            if (end != json::npos)
                return end + 1;
            pending.assign(bytes.substr(windowStart));
        } else {
            const std::size_t before = pending.size();
            pending.append(bytes);
            const std::size_t end = scanRows(pending, windowStart);
            if (end != json::npos) {
                pending.clear();
                return end + 1 - before;
            }
            pending.erase(0, windowStart);
        }
        scanned -= windowStart;
        lastCut = lastCut == json::npos || lastCut <= windowStart ? json::npos : lastCut - windowStart;
        scanner.moveIndices(windowStart);
        return bytes.size();
    }

    std::size_t scanRows(std::string_view text, std::size_t& windowStart) {
        while (scanned < text.size()) {
            const std::size_t stop = std::min(text.size(), scanned + kWindow / 4);
            const std::size_t end = scanner.toClose(text.data(), scanned, stop, lastCut);
            if (end != json::npos) {
                decodeWindow(text.substr(windowStart, end - windowStart), escapesFrom(windowStart), true);
                scanned = 0;
                lastCut = json::npos;
                finishRows();
                return end;
            }
            scanned = stop;
            if (lastCut != json::npos && lastCut > windowStart && lastCut - windowStart >= kWindow) {
                decodeWindow(text.substr(windowStart, lastCut - windowStart), escapesFrom(windowStart), false);
                windowStart = lastCut;
            }
        }
        return json::npos;
    }

    // Whether the rows from `windowStart` on may hold a text with escapes: only if a backslash was seen there.
    Escapes escapesFrom(std::size_t windowStart) const {
        const std::size_t escape = scanner.lastEscape();
        return escape != json::npos && escape >= windowStart ? Escapes::Possible : Escapes::None;
    }

    void decodeWindow(std::string_view rows, Escapes escapes, bool last) {
        const std::size_t length = rows.size();
        if (!firstWindow) {
            std::size_t at = 0;
            while (at < rows.size() && json::isBlank(rows[at]))
                ++at;
            rows.remove_prefix(at);
            if (rows.empty() && last)
                return;
            if (rows.empty() || rows.front() != ',')
                fail("'rows' deve ser uma lista: o texto não é um JSON válido (estrutura mal formada).");
            rows.remove_prefix(1);
            std::size_t blanks = 0;
            while (blanks < rows.size() && json::isBlank(rows[blanks]))
                ++blanks;
            if (blanks == rows.size())
                fail("'rows' deve ser uma lista: o texto não é um JSON válido (estrutura mal formada).");
        }
        firstWindow = false;
        scratch.resize(rows.size() + 2 + kJsonPadding);
        scratch[0] = '[';
        if (!rows.empty())
            std::memcpy(scratch.data() + 1, rows.data(), rows.size());
        scratch[rows.size() + 1] = ']';
        std::memset(scratch.data() + rows.size() + 2, ' ', kJsonPadding);
        const padded_string_view window(scratch.data(), rows.size() + 2, scratch.size());

        ondemand::document document;
        check(parser.iterate(window).get(document), "documento ilegível");
        ondemand::array list;
        check(document.get_array().get(list), "'rows' deve ser uma lista");
        const row_t before = row;
        if (escapes == Escapes::None)
            readRows<Escapes::None>(list);
        else
            readRows<Escapes::Possible>(list);
        checkEnd(document);
        rowsDone.fetch_add(row - before, std::memory_order_relaxed);
        rowBytes += length;
        if (!reserved && sizeHint > 0 && row > 0) {
            // A packet whose size is known: its columns are sized once from the first window.
            reserved = true;
            reader->reserve(static_cast<row_t>(std::min(double(std::numeric_limits<row_t>::max()),
                                                        double(row) * double(sizeHint) / double(rowBytes) * 1.0625)));
        }
    }

    template <Escapes escapes>
    void readRows(ondemand::array& list) {
        for (auto element : list) {
            if (row == std::numeric_limits<row_t>::max())
                fail("linhas demais.");
            ondemand::value rowValue;
            check(element.get(rowValue), "valor ilegível");
            readRow<escapes>(*reader, rowValue, row);
            ++row;
        }
    }

    void finishRows() {
        packet.setRowCount(row);
        reader.reset();
        tail.clear();
        scanner = json::Scanner{};  // inside the packet, after its rows
        stage = Stage::Tail;
    }

    void endPacket() {
        // The members after the rows: well-formed, and neither the fields nor the rows again.
        std::string rest = "{\"rows\":0" + tail;
        const std::size_t length = rest.size();
        rest.resize(length + kJsonPadding, ' ');
        dom::parser checker;
        dom::object members;
        if (const error_code error = checker.parse(rest.data(), length, false).get_object().get(members))
            refuse(error, "pacote ilegível");
        bool first = true;
        for (auto member : members) {
            if (!first && (member.key == "fields" || member.key == "rows"))
                fail("o membro '" + std::string(member.key) + "' aparece mais de uma vez.");
            first = false;
        }
        finishPacket();
    }

    void finishPacket() {
        for (int index = 0; index < static_cast<int>(packet.fields().size()); ++index)
            packet.columnForAppend(index).shrinkToFit();
        packets.push_back(std::move(packet));
        packet = Packet();
        head.clear();
        head.shrink_to_fit();
        if (array) {
            afterComma = false;
            stage = Stage::ArrayNext;
        } else {
            stage = Stage::Done;
        }
    }

    std::vector<Packet> finish() {
        if (stage != Stage::Done)
            fail("o documento está incompleto ou traz texto depois do fim.");
        if (expected > 0 && packets.size() != expected)
            throw DataError("A resposta trouxe " + std::to_string(packets.size()) + " pacotes de dados; esperados " +
                            std::to_string(expected) + ".");
        return std::move(packets);
    }
};

}  // namespace erp::data::detail

namespace erp::data {

PacketStream::PacketStream(bool array, std::size_t expected, std::size_t sizeHint)
    : state_(std::make_unique<detail::StreamState>(array, expected, sizeHint)) {}

PacketStream::~PacketStream() = default;

std::size_t PacketStream::feed(std::string_view bytes) {
    return state_->feed(bytes);
}

bool PacketStream::complete() const {
    return state_->stage == detail::StreamState::Stage::Done;
}

std::uint64_t PacketStream::rows() const {
    return state_->rowsDone.load(std::memory_order_relaxed);
}

std::vector<Packet> PacketStream::finish() {
    return state_->finish();
}

}  // namespace erp::data
