// The real client through the real server: the search's packets come in columns by default, the same packets as
// JSON brings, in fewer bytes; a client that does not ask gets JSON.
#include "host/net/httptransport.h"
#include "host/net/netconnection.h"
#include "host/net/session.h"
#include "protocol/rdmgeracaornfcontract.h"
#include "tests/e2e/e2esupport.h"
#include "tests/support/samepackets.h"

#include <gtest/gtest.h>

namespace {

using erp::e2e::DemoServer;

// The bytes of the answer as they came (after gzip), told by the connection to its observer.
class Received : public erp::net::CallObserver {
public:
    // Each call starts the count again, so after several calls `bytes` holds the figure of the
    // last one alone.
    void callStarted(bool) override { bytes = 0; }
    void callProgress(const erp::net::CallProgress& progress) override { bytes = progress.bytesReceived; }
    void callEnded() override {}
    std::int64_t bytes = 0;
};

// `packets` stays empty when the call failed, which the test catches by its count of packets.
struct Search {
    std::vector<erp::data::Packet> packets;
    std::int64_t bytes = 0;
};

// Installs a transport factory for the wanted format, replacing the one set before, then makes one
// call under observation. The factory keeps a reference to `session`, so the session must outlive
// every call made through it.
Search search(erp::net::Session& session, const QString& url, bool columns) {
    erp::net::setTransportFactory([&session, columns] {
        erp::net::HttpOptions options;
        options.token = [&session] { return session.token(); };
        // The option is touched only to turn columns off; the other run leaves it alone and so
        // tests the default itself.
        if (!columns)
            options.columns = false;
        return erp::net::makeHttpTransport(options);
    });
    Received received;
    erp::net::setCallObserver(&received);
    erp::net::TNetConnection connection;
    connection.ServerName = QString::fromLatin1(rnf::protocol::kModuleName.data());
    const QUrl server(url);
    connection.Host = server.host();
    connection.Port = server.port();
    connection.setConnected(true);
    QString selection = "T";
    const QDate today = QDate::currentDate();
    auto result = connection.call(QString::fromLatin1(rnf::protocol::method::kGetResumoRNF.name.data()),
                                  {erp::net::CallArg::byRef(selection), "DEMO", today.addDays(-60), today.addDays(-1),
                                   "", ""},
                                  {5, true});
    // The observer is a local of this function, so it must be taken off before the return or the
    // connection would be left with a dangling pointer.
    erp::net::setCallObserver(nullptr);
    EXPECT_TRUE(result.ok()) << result.errorMessage().toStdString();
    Search found;
    if (result.ok())
        found.packets = result.takePackets(5);
    found.bytes = received.bytes;
    return found;
}

TEST(ColumnsEndToEnd, TheSearchComesInColumnsByDefaultAsTheSamePacketsInFewerBytes) {
    if (!erp::e2e::built("rnf-server"))
        GTEST_SKIP() << "rnf-server is not built in " << erp::e2e::binDir().toStdString();
    DemoServer demo;
    ASSERT_TRUE(demo.ok()) << demo.failure().toStdString();
    erp::net::Session session;
    demo.connectAsDemo(session);
    const Search columns = search(session, demo.url(), true);
    const Search json = search(session, demo.url(), false);
    // Stops the test here, since the next line indexes packet 3.
    ASSERT_EQ(json.packets.size(), 5u);
    EXPECT_GT(json.packets[3].rowCount(), 1000u);
    rnftest::expectSamePackets(json.packets, columns.packets);
    // No bytes at all would also pass the ratio below.
    EXPECT_GT(columns.bytes, 0);
    // Columns must take less than 40% of the JSON bytes, kept in whole numbers: against 1000 bytes
    // of JSON, 399 pass (3990 < 4000) and 400 do not.
    EXPECT_LT(columns.bytes * 10, json.bytes * 4) << columns.bytes << " bytes in columns, " << json.bytes << " in JSON";
}

}  // namespace
