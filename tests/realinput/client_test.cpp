// The real erp-client on the session's desktop, driven from the keyboard alone: the functions opened from its
// menu by accelerators, and Ctrl+Q ending the client; the window up while the server still checks the password.

#include "tests/e2e/e2esupport.h"
#include "tests/host/net/rawhttpserver.h"
#include "tests/realinput/realinput.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

TEST(RealClient, TheFunctionOpensByItsMenuAcceleratorsAndCtrlQEndsTheClient) {
    if (!realinput::available())
        GTEST_SKIP() << "no X session with xdotool (run through tests/realinput/xsession.sh)";
    if (!erp::e2e::built("rnf-server") || !erp::e2e::built("erp-client"))
        GTEST_SKIP() << "rnf-server or erp-client is not built in " << erp::e2e::binDir().toStdString();
    erp::e2e::DemoServer demo;
    ASSERT_TRUE(demo.ok()) << demo.failure().toStdString();
    auto client = demo.startClient();
    ASSERT_TRUE(client->waitForOutput("sessão iniciada", 30000))
        << client->errors().toStdString() << demo.serverLog().toStdString();
    // Alt+F (Funções), then R (Resumo de Notas Fiscais (SAP)); the
    // screen asks the job's state as it opens. Tried again while the window is still on its way.
    bool opened = false;
    const QDeadlineTimer deadline(30000);
    while (!opened && !deadline.hasExpired()) {
        ASSERT_TRUE(realinput::key(QStringLiteral("alt+f")));
        ASSERT_TRUE(realinput::key(QStringLiteral("r")));
        opened = demo.waitForServerLog("call=getStatusJob", 1500);
        if (!opened)
            realinput::key(QStringLiteral("Escape"));  // a menu that opened too late
    }
    ASSERT_TRUE(opened) << "the function did not open:\n" << demo.serverLog().toStdString();
    realinput::screenshot(QStringLiteral("realinput_client_open"));
    // Alt+F, P: "Pendências de RNF", a further screen of the same module, reads its grid as it opens.
    ASSERT_TRUE(realinput::key(QStringLiteral("alt+f")));
    ASSERT_TRUE(realinput::key(QStringLiteral("p")));
    EXPECT_TRUE(demo.waitForServerLog("call=getPendenciaRNF", 15000)) << demo.serverLog().toStdString();
    ASSERT_TRUE(realinput::key(QStringLiteral("ctrl+q")));
    EXPECT_EQ(client->waitForExit(15000), 0) << client->errors().toStdString();
}

// The client's main window mapped on the display (xdotool finds it by its title), or 0.
QString visibleClientWindow() {
    QProcess search;
    search.start(QStringLiteral("xdotool"), {"search", "--onlyvisible", "--name", "^ERP$"});
    search.waitForFinished(5000);
    return QString::fromUtf8(search.readAllStandardOutput()).trimmed();
}

// A server that takes seconds over the password: the main window is up before its answer, the functions wait
// for the session (Alt+F, R opens nothing: no call reaches the server), and the refusal that comes at last ends
// the run as a failed login always did (its reason on stderr, status 1, no session).
TEST(RealClient, TheWindowIsUpWhileTheServerChecksThePasswordAndTheFunctionsWaitForTheSession) {
    if (!realinput::available())
        GTEST_SKIP() << "no X session with xdotool (run through tests/realinput/xsession.sh)";
    if (!erp::e2e::built("erp-client"))
        GTEST_SKIP() << "erp-client is not built in " << erp::e2e::binDir().toStdString();
    constexpr int kAnswerAfterMs = 8000;
    erp::net::testing::RawHttpServer server([](const erp::net::testing::RawRequest& request) {
        if (request.path == "/auth/login")
            return erp::net::testing::RawHttpServer::answer(
                401, R"({"error":{"code":-32001,"message":"Operador ou senha inválidos."}})");
        return erp::net::testing::RawHttpServer::answer(500, "{}");
    });
    server.setDelay(kAnswerAfterMs);
    QTemporaryDir dir;
    QElapsedTimer sinceStart;
    sinceStart.start();
    erp::e2e::Program client(
        "erp-client",
        {"--settings", dir.filePath("client.ini"), "--server", QString("http://127.0.0.1:%1").arg(server.port()),
         "--operator", "DEMO", "--password-stdin"},
        "senha-errada\n");
    ASSERT_TRUE(realinput::waitFor([&] { return !visibleClientWindow().isEmpty(); }, 20000))
        << client.errors().toStdString();
    ASSERT_TRUE(realinput::waitFor([&] { return !server.requests().empty(); }, 10000));
    EXPECT_EQ(server.requests()[0].path, "/auth/login");
    ASSERT_LT(sinceStart.elapsed(), kAnswerAfterMs - 2000) << "too slow a start to tell the window from the answer";
    EXPECT_FALSE(client.output().contains("sessão iniciada"));
    realinput::screenshot(QStringLiteral("realinput_client_logging_in"));

    ASSERT_TRUE(realinput::key(QStringLiteral("alt+f")));
    ASSERT_TRUE(realinput::key(QStringLiteral("r")));
    QTest::qWait(1000);
    realinput::key(QStringLiteral("Escape"));
    EXPECT_EQ(server.requests().size(), 1u) << "a function opened without a session";
    EXPECT_EQ(client.process().state(), QProcess::Running);

    ASSERT_TRUE(realinput::waitFor([&] { return client.process().state() == QProcess::NotRunning; }, 30000));
    EXPECT_EQ(client.waitForExit(), 1);
    EXPECT_TRUE(client.errors().contains("Operador ou senha inválidos.")) << client.errors().toStdString();
    EXPECT_FALSE(client.output().contains("sessão"));
    EXPECT_FALSE(QSettings(dir.filePath("client.ini"), QSettings::IniFormat).contains("client/windowGeometry"))
        << "a run without a session leaves the window's place as it was";
}

}  // namespace
