// Where the bytes of a search answer go: the answer of getResumoRNF saved to a file (the whole JSON-RPC reply,
// as the server sends it) is fed to the client's packet stream in 64 KiB pieces, as it comes off the socket, and
// the process's peak resident memory is set against the bytes of the value. Then, per packet and per column:
// kind, rows, how the values are held, bytes held by the column, and the bytes its values take in the JSON text.
// With --url, the search is asked of a running rnf-server instead, through the client's connection as the
// generation screen asks it (the packets decoded as the answer arrives), and the peak is that of the whole call.
#include "bench/data/memory.h"
#include "host/data/column.h"
#include "host/data/packet.h"
#include "host/net/httptransport.h"
#include "host/net/netconnection.h"
#include "host/net/session.h"
#include "protocol/rdmgeracaornfcontract.h"

#include <QCoreApplication>
#include <QDate>

#include <simdjson.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace erp::data;

namespace {

// Bytes each column's values take in the text of the value: every value's token and its separator.
std::vector<std::vector<std::size_t>> jsonBytes(const char* path, std::size_t valueOffset, std::size_t valueBytes) {
    simdjson::padded_string text = simdjson::padded_string::load(path).value();
    simdjson::ondemand::parser parser;
    simdjson::ondemand::document document =
        parser.iterate(text.data() + valueOffset, valueBytes, text.size() - valueOffset + simdjson::SIMDJSON_PADDING)
            .value();
    std::vector<std::vector<std::size_t>> bytes;
    for (simdjson::ondemand::object packet : document.get_array()) {
        auto& columns = bytes.emplace_back();
        for (auto member : packet) {
            if (member.unescaped_key().value() != "rows")
                continue;
            for (simdjson::ondemand::array row : member.value().get_array()) {
                std::size_t index = 0;
                for (simdjson::ondemand::value value : row) {
                    if (columns.size() <= index)
                        columns.resize(index + 1);
                    std::string_view token = value.raw_json_token();
                    while (!token.empty() && (token.back() == ' ' || token.back() == '\n'))
                        token.remove_suffix(1);
                    columns[index++] += token.size() + 1;
                }
            }
        }
    }
    return bytes;
}

// getResumoRNF of operator DEMO, selection "T", from `first` to `last`, as the generation screen calls it.
int searchThroughServer(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QUrl url(QString::fromUtf8(argv[2]));
    erp::net::Session session;
    session.login(url, "DEMO", QString::fromUtf8(argv[3]), 30000);
    erp::net::setTransportFactory([&session] {
        erp::net::HttpOptions options;
        options.token = [&session] { return session.token(); };
        options.timeoutMs = 600000;
        return erp::net::makeHttpTransport(options);
    });
    erp::net::TNetConnection connection;
    connection.ServerName =
        QString::fromLatin1(rnf::protocol::kModuleName.data(), qsizetype(rnf::protocol::kModuleName.size()));
    connection.Host = url.host();
    connection.Port = url.port();
    connection.setConnected(true);
    bench::trimHeap();
    const std::size_t before = bench::residentBytes();
    bench::resetPeak();
    QString selection = "T", version;
    erp::net::RemoteResult result = connection.call(
        "getResumoRNF",
        {erp::net::CallArg::byRef(selection), QString("DEMO"), QDate::fromString(argv[4], Qt::ISODate),
         QDate::fromString(argv[5], Qt::ISODate), QString(), QString(), erp::net::CallArg::byRef(version)},
        {5, true});
    if (!result.ok()) {
        std::fprintf(stderr, "bench_columns: %s\n", result.errorMessage().toUtf8().constData());
        return 1;
    }
    const std::vector<Packet> packets = result.takePackets(5);
    const std::size_t peak = bench::peakResidentBytes();
    std::size_t held = 0, rows = 0;
    for (const Packet& packet : packets) {
        rows += packet.rowCount();
        for (std::size_t c = 0; c < packet.fields().size(); ++c)
            held += packet.column(int(c)).memoryBytes();
    }
    std::printf("%zu rows; columns hold %.1f MB; peak resident growth during the call %.1f MB, peak resident %.1f MB\n",
                rows, held / 1e6, (peak - before) / 1e6, peak / 1e6);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 6 && std::strcmp(argv[1], "--url") == 0)
        return searchThroughServer(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr,
                     "usage: bench_columns REPLY.json   (the reply of getResumoRNF as the server sent it)\n"
                     "       bench_columns --url http://127.0.0.1:PORT DEMO-PASSWORD FIRST-DAY LAST-DAY\n");
        return 2;
    }
    const int file = ::open(argv[1], O_RDONLY);
    if (file < 0) {
        std::perror(argv[1]);
        return 1;
    }
    bench::trimHeap();
    const std::size_t before = bench::residentBytes();
    bench::resetPeak();
    PacketStream stream(true, 5);
    std::vector<char> piece(64 * 1024);
    std::size_t offset = 0, valueOffset = 0, valueBytes = 0;
    bool inValue = false, done = false;
    for (ssize_t got; !done && (got = ::read(file, piece.data(), piece.size())) > 0; offset += std::size_t(got)) {
        std::string_view bytes(piece.data(), std::size_t(got));
        if (!inValue) {
            const std::size_t at = bytes.find('[');
            if (at == std::string_view::npos)
                continue;
            valueOffset = offset + at;
            bytes.remove_prefix(at);
            inValue = true;
        }
        const std::size_t used = stream.feed(bytes);
        valueBytes += used;
        done = stream.complete();
    }
    ::close(file);
    std::vector<Packet> packets = stream.finish();
    const std::size_t peak = bench::peakResidentBytes();
    std::size_t held = 0;
    for (const Packet& packet : packets)
        for (std::size_t c = 0; c < packet.fields().size(); ++c)
            held += packet.column(int(c)).memoryBytes();
    std::printf(
        "value %.1f MB; columns hold %.1f MB (%.3f x); peak resident growth %.1f MB (%.3f x the value); "
        "peak resident %.1f MB (%.3f x)\n",
        valueBytes / 1e6, held / 1e6, double(held) / valueBytes, (peak - before) / 1e6,
        double(peak - before) / valueBytes, peak / 1e6, double(peak) / valueBytes);

    const auto json = jsonBytes(argv[1], valueOffset, valueBytes);
    std::printf("%-6s %-20s %-16s %9s %-7s %12s %12s %7s\n", "packet", "field", "kind", "rows", "storage", "held",
                "json", "held/js");
    for (std::size_t p = 0; p < packets.size(); ++p) {
        std::size_t packetHeld = 0, packetJson = 0;
        for (std::size_t c = 0; c < packets[p].fields().size(); ++c) {
            const Column& column = packets[p].column(int(c));
            const std::size_t js = c < json[p].size() ? json[p][c] : 0;
            packetHeld += column.memoryBytes();
            packetJson += js;
            const std::string storage = (column.coded() ? "code" : "") + std::to_string(column.valueWidth());
            std::printf("%-6zu %-20s %-16s %9u %-7s %12zu %12zu %7.2f\n", p, packets[p].fields()[c].name.c_str(),
                        kindName(column.kind()), column.size(), storage.c_str(), column.memoryBytes(), js,
                        js ? double(column.memoryBytes()) / js : 0.0);
        }
        std::printf("%-6zu %-20s %-16s %9u %-7s %12zu %12zu %7.2f\n", p, "(packet)", "", packets[p].rowCount(), "",
                    packetHeld, packetJson, packetJson ? double(packetHeld) / packetJson : 0.0);
    }
    return 0;
}
