// erp-client over HTTPS against rnf-server with a certificate of its own: trusted through the settings'
// caFile, refused without it, and the refusal names the server and the reason.
#include "tests/e2e/e2esupport.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using erp::e2e::DemoServer;

TEST(EndToEndTls, TheClientTrustsTheCompanyCertificateFromItsSettingsAndNothingElse) {
    if (!erp::e2e::built("rnf-server") || !erp::e2e::built("erp-client"))
        GTEST_SKIP() << "rnf-server or erp-client is not built";
    const QString openssl = QStandardPaths::findExecutable("openssl");
    if (openssl.isEmpty())
        GTEST_SKIP() << "openssl is not installed";
    QTemporaryDir keys;
    const QString cert = keys.filePath("cert.pem"), key = keys.filePath("key.pem");
    QProcess make;
    make.start(openssl, {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert, "-days", "1",
                         "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
    ASSERT_TRUE(make.waitForFinished(60000) && make.exitCode() == 0) << make.readAllStandardError().toStdString();

    DemoServer demo({"--tls-cert", cert, "--tls-key", key});
    ASSERT_TRUE(demo.ok()) << demo.failure().toStdString();
    ASSERT_TRUE(demo.url().startsWith("https://"));
    const QString port = demo.url().section(':', -1);

    {
        QFile settings(demo.dir() + "/erp-client.ini");
        ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
        settings.write("[server]\ncaFile=" + cert.toUtf8() + "\n");
    }
    auto trusted = demo.startClient();
    ASSERT_TRUE(trusted->waitForOutput("sessão iniciada: DEMO", 60000)) << trusted->errors().toStdString();
    EXPECT_EQ(trusted->terminate(), 0);

    erp::e2e::Program untrusted(
        "erp-client",
        {"--settings", demo.dir() + "/plain.ini", "--server", demo.url(), "--operator", "DEMO", "--password-stdin"},
        demo.password() + '\n');
    EXPECT_EQ(untrusted.waitForExit(60000), 1);
    EXPECT_TRUE(untrusted.errors().contains("Não foi possível conectar ao servidor 127.0.0.1:" + port +
                                            ": falha na conexão segura (TLS)."))
        << untrusted.errors().toStdString();
}

}  // namespace
