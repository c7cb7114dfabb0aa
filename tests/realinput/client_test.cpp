// The real erp-client on the session's desktop, driven from the keyboard alone: the functions opened from its
// menu by accelerators, and Ctrl+Q ending the client.

#include "tests/e2e/e2esupport.h"
#include "tests/realinput/realinput.h"

#include <QDeadlineTimer>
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
    ASSERT_TRUE(client->waitForOutput("sessão iniciada", 30000)) << client->errors().toStdString() << demo.serverLog().toStdString();
    // The main window comes up after the login: Alt+F (Funções), then R (Resumo de Notas Fiscais (SAP)); the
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

}  // namespace
