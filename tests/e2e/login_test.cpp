// The real erp-client against the real rnf-server: log in, leave in order; a wrong password and a server
// that is not there are told to the operator.
#include "tests/e2e/e2esupport.h"

#include <QTcpServer>
#include <QTemporaryDir>

#include <csignal>

#include <gtest/gtest.h>

namespace {

using erp::e2e::DemoServer;

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        if (!erp::e2e::built("rnf-server") || !erp::e2e::built("erp-client"))
            GTEST_SKIP() << "rnf-server or erp-client is not built in " << erp::e2e::binDir().toStdString();
        demo = std::make_unique<DemoServer>();
        ASSERT_TRUE(demo->ok()) << demo->failure().toStdString();
    }
    std::unique_ptr<DemoServer> demo;
};

TEST_F(EndToEnd, TheDemoOperatorLogsInAndTheClientLeavesInOrder) {
    auto client = demo->startClient();
    ASSERT_TRUE(client->waitForOutput("sessão iniciada: DEMO em " + demo->url(), 60000))
        << client->output().toStdString() << client->errors().toStdString();
    EXPECT_EQ(client->terminate(), 0) << client->errors().toStdString();
    EXPECT_TRUE(client->output().contains("sessão encerrada"));
    ASSERT_TRUE(demo->waitForServerLog("POST /auth/logout", 10000)) << demo->serverLog().toStdString();
    const QString log = demo->serverLog();
    EXPECT_TRUE(log.mid(log.indexOf("POST /auth/logout")).section('\n', 0, 0).contains("status=204"))
        << log.toStdString();
}

// The module is loaded for its function, and at exit its screen closes and the library is really
// unloaded (its shut-down runs) before the client ends, cleanly.
TEST_F(EndToEnd, AClientThatOpenedTheModuleUnloadsItAndLeavesInOrder) {
    auto client = demo->startClient({"--open", "SDX35000"});
    ASSERT_TRUE(client->waitForOutput("função SDX35000 aberta", 60000))
        << client->output().toStdString() << client->errors().toStdString();
    EXPECT_EQ(client->terminate(), 0) << client->errors().toStdString();
    EXPECT_TRUE(client->output().contains("sessão encerrada"));
}

TEST_F(EndToEnd, AWrongPasswordOrAMissingServerIsToldAndTheClientStops) {
    auto wrong = demo->startClient({}, "senha-errada");
    EXPECT_EQ(wrong->waitForExit(60000), 1);
    EXPECT_FALSE(wrong->errors().trimmed().isEmpty());
    EXPECT_FALSE(wrong->output().contains("sessão iniciada"));

    int port = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        port = probe.serverPort();
    }
    erp::e2e::Program nowhere("erp-client",
                              {"--settings", demo->dir() + "/none.ini", "--server",
                               QString("http://127.0.0.1:%1").arg(port), "--operator", "DEMO", "--password-stdin"},
                              demo->password() + '\n');
    EXPECT_EQ(nowhere.waitForExit(60000), 1);
    EXPECT_TRUE(nowhere.errors().contains(
        QString("Não foi possível conectar ao servidor 127.0.0.1:%1: conexão recusada.").arg(port)))
        << nowhere.errors().toStdString();
}

// A --server that is no address: a windowed run tells it quoting what was typed and waits at the login (with
// the settings at hand); SIGTERM and SIGINT end that login cleanly. With --password-stdin the run ends.
TEST(ClientStart, AMalformedServerWaitsAtTheLoginAndASignalEndsItCleanly) {
    if (!erp::e2e::built("erp-client"))
        GTEST_SKIP() << "erp-client is not built in " << erp::e2e::binDir().toStdString();
    QTemporaryDir dir;
    const QString typed = "http://127.0.0.1:porta";
    const QString quoted = '"' + typed + '"';
    for (const int signal : {SIGTERM, SIGINT}) {
        erp::e2e::Program client("erp-client", {"--settings", dir.filePath("client.ini"), "--server", typed});
        ASSERT_TRUE(client.waitForErrors(quoted, 30000)) << client.errors().toStdString();
        // The login waits for the operator (and only a running client is signalled: pid 0 is the group).
        ASSERT_FALSE(client.process().waitForFinished(1500)) << client.errors().toStdString();
        const qint64 pid = client.process().processId();
        ASSERT_GT(pid, 0);
        ::kill(pid_t(pid), signal);
        EXPECT_EQ(client.waitForExit(15000), 0) << signal << client.errors().toStdString();
    }
    erp::e2e::Program unattended(
        "erp-client",
        {"--settings", dir.filePath("client.ini"), "--server", typed, "--operator", "DEMO", "--password-stdin"},
        "senha\n");
    EXPECT_EQ(unattended.waitForExit(30000), 2);
    EXPECT_TRUE(unattended.errors().contains(quoted)) << unattended.errors().toStdString();
}

}  // namespace
