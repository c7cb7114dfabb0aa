// The search through the real HTTP stack against a slow server on 127.0.0.1: the busy layer shows what
// the call is doing, its "Cancelar" button and Esc end the call, and nothing the screen holds changes.
#include "host/data/dataset.h"
#include "host/framework/busyoverlay.h"
#include "host/framework/desktophost.h"
#include "host/framework/hostservices.h"
#include "host/net/httptransport.h"
#include "host/net/netconnection.h"
#include "service/rdmgeracaornfclient.h"
#include "tests/host/net/rawhttpserver.h"

#include <QApplication>
#include <QDir>
#include <QMainWindow>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using namespace erp::framework;
using erp::net::testing::RawHttpServer;
using erp::net::testing::RawRequest;

namespace {

// Runs a search against a deliberately slow local server and cancels it from a timer while the
// answer is still arriving, once with the button and once with Esc. The fixture connects server,
// host, connection and data set, and search() makes the call and loads its first packet. After
// each cancel the data set must still hold the three rows from SetUp, and overlay, cursor and
// connection must be idle again. A last search without pacing then has to load all its rows.
QByteArray packet(int rows) {
    QByteArray json =
        R"({"fields":[{"name":"CDFILIAL","type":"string","size":4},{"name":"VLR","type":"float"}],"rows":[)";
    // Row 1 becomes ["1",1.5]. The remainder keeps the text within the four characters the field
    // declares.
    for (int row = 0; row < rows; ++row)
        json += (row ? ",[\"" : "[\"") + QByteArray::number(row % 9999) + "\"," + QByteArray::number(row) + ".5]";
    return json + "]}";
}

QByteArray answer(int id, int rows) {
    // Five copies of 20000 rows come to about 1.6 MB, enough for the paced answer to be still
    // under way when the cancel arrives.
    const QByteArray one = packet(rows);
    return RawHttpServer::answer(
        200, RawHttpServer::rpcResult(id, "[" + one + "," + one + "," + one + "," + one + "," + one + "]", R"(["T"])"));
}

struct SlowSearch : ::testing::Test {
    void SetUp() override {
        window.resize(800, 600);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        // The host and the transport factory are set outside the fixture, so TearDown has to reset
        // both; otherwise the host pointer would outlive the member it points to.
        setHost(&host);
        erp::net::setTransportFactory([] { return erp::net::makeHttpTransport({false, {}, 5000, {}}); });
        connection.ServerName = Service::kServerName;
        connection.BeforeConnect = [this](erp::net::TNetConnection& sender) {
            sender.Host = "127.0.0.1";
            sender.Port = server.port();
        };
        connection.setConnected(true);
        // The three rows a cancelled search must leave in place.
        set.loadFromJson(packet(3).toStdString());
    }
    void TearDown() override {
        erp::net::setTransportFactory({});
        setHost(nullptr);
        window.close();
    }

    // The search as the screen runs it: busy layer, the call, then the load.
    void search() {
        // The data set is touched only after the call has returned, so a call that ends by an
        // exception skips the load, and the guard still releases the busy layer on the way out.
        dispatch([this] {
            BusyGuard busy(&window, 6);
            QString selection = "T", versao;
            auto packets =
                Service::RdmGeracaoRNF(connection)
                    .getResumoRNF(selection, "OP01", QDate(2026, 12, 1), QDate(2026, 12, 31), "", "", versao);
            set.loadPacket(std::move((*packets)[0]));
        });
    }

    BusyOverlay* overlay() { return window.findChild<BusyOverlay*>(); }

    // Declared before the server whose handler uses it, so it is destroyed after the server.
    int nextId = 1;
    RawHttpServer server{[this](const RawRequest& request) -> std::optional<QByteArray> {
        if (request.path == "/health")
            return RawHttpServer::answer(200, R"({"status":"ok"})");
        // Each search takes the next id, also one that is cancelled later; health requests must
        // not use one up, or the answers would no longer match the calls.
        return answer(nextId++, 20000);
    }};
    QMainWindow window;
    DesktopHost host{[] { return QStringLiteral("OP01"); }, [] { return QUrl("http://127.0.0.1"); }, &window};
    erp::net::TNetConnection connection;
    erp::data::ClientDataSet set;
};

}  // namespace

TEST_F(SlowSearch, CancelEndsTheSearchAndLeavesEverythingAsItWas) {
    const struct {
        const char* how;
        std::function<void(SlowSearch&)> cancel;
    } ways[] = {
        {"the button", [](SlowSearch& t) { QTest::mouseClick(t.overlay()->cancelButton(), Qt::LeftButton); }},
        {"Esc", [](SlowSearch& t) { QTest::keyClick(&t.window, Qt::Key_Escape); }},
    };
    server.setPacing(4096, 10);  // about 400 kB a second: the answer takes many seconds
    for (const auto& way : ways) {
        QString shown;
        bool buttonShown = false, cancelled = false, message = false;
        // search() does not return until the call has ended, so whatever has to happen meanwhile
        // runs from this timer.
        QTimer watch;
        watch.setInterval(20);
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (QApplication::activeModalWidget()) {  // no message is expected: close it and fail below
                message = true;
                QApplication::activeModalWidget()->close();
            }
            BusyOverlay* layer = overlay();
            if (cancelled || !layer || !layer->detail().contains(QStringLiteral("Carregando")))
                return;
            // Read before the cancel, since the layer is hidden once the search has ended.
            buttonShown = layer->cancelButton()->isVisible();
            shown = layer->detail();
            if (&way == &ways[0]) {  // a picture of the busy layer for a person to look at
                QDir artifacts(QCoreApplication::applicationDirPath() + "/../artifacts");
                artifacts.mkpath(".");
                window.grab().save(artifacts.filePath("busy-layer-cancel.png"));
            }
            // Set before cancelling, so that a tick arriving while the click or key is handled
            // does not cancel again.
            cancelled = true;
            way.cancel(*this);
        });
        watch.start();
        search();
        watch.stop();

        EXPECT_TRUE(buttonShown) << way.how;
        EXPECT_FALSE(message) << way.how << ": a cancel ends the search without a message";
        EXPECT_TRUE(shown.startsWith(QStringLiteral("Recebendo "))) << way.how << ": " << shown.toStdString();
        EXPECT_TRUE(shown.contains(QStringLiteral(" MB…\nCarregando "))) << shown.toStdString();
        EXPECT_EQ(set.recordCount(), 3) << way.how << ": the data set keeps what it held";
        // The layer is hidden after use but still exists; the checks below dereference it.
        ASSERT_NE(overlay(), nullptr);
        EXPECT_FALSE(overlay()->isVisible()) << way.how;
        EXPECT_EQ(overlay()->depth(), 0);
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
        EXPECT_EQ(host.screenCursor(), Qt::ArrowCursor);
        EXPECT_FALSE(erp::net::TNetConnection::anyCallRunning());
    }

    server.setPacing(0, 0);  // a new search works after the cancels, on a fresh connection
    search();
    // Exactly 20000 rows, so the load replaced the three old ones instead of adding to them.
    EXPECT_EQ(set.recordCount(), 20000);
}
