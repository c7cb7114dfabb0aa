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

bool run(const QString& program, const QStringList& args, const QString& folder, QString& errors) {
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start(program, args);
    const bool ok = process.waitForFinished(60000) && process.exitCode() == 0;
    errors = process.readAllStandardError();
    return ok;
}

// A self-signed certificate and its key in `folder`: for 127.0.0.1 unless other names are given, valid for a
// day, or expired since 2020 (`openssl ca` is the one that writes given dates).
bool makeCertificate(const QString& openssl, const QString& folder, const QString& names, bool expired,
                     QString& errors) {
    const QString subject = "subjectAltName=" + names;
    if (!expired) {
        return run(openssl, {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "key.pem", "-out", "cert.pem",
                             "-days", "1", "-subj", "/CN=rnf-teste", "-addext", subject},
                   folder, errors);
    }
    QFile config(folder + "/ca.cnf");
    if (!config.open(QIODevice::WriteOnly))
        return false;
    config.write("[ca]\ndefault_ca = own\n[own]\ndatabase = index.txt\nnew_certs_dir = .\nserial = serial\n"
                 "default_md = sha256\npolicy = any\ncopy_extensions = copy\n[any]\ncommonName = supplied\n");
    config.close();
    QFile(folder + "/index.txt").open(QIODevice::WriteOnly);
    QFile serial(folder + "/serial");
    if (!serial.open(QIODevice::WriteOnly))
        return false;
    serial.write("01\n");
    serial.close();
    return run(openssl, {"req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", "key.pem", "-out", "cert.csr",
                         "-subj", "/CN=rnf-teste", "-addext", subject},
               folder, errors) &&
           run(openssl, {"ca", "-batch", "-config", "ca.cnf", "-selfsign", "-keyfile", "key.pem", "-in", "cert.csr",
                         "-out", "cert.pem", "-startdate", "20200101000000Z", "-enddate", "20200102000000Z"},
               folder, errors);
}

TEST(EndToEndTls, TheClientTrustsTheCompanyCertificateFromItsSettingsAndSaysWhyItRefusesAnother) {
    if (!erp::e2e::built("rnf-server") || !erp::e2e::built("erp-client"))
        GTEST_SKIP() << "rnf-server or erp-client is not built";
    const QString openssl = QStandardPaths::findExecutable("openssl");
    if (openssl.isEmpty())
        GTEST_SKIP() << "openssl is not installed";
    const struct {
        const char* names;
        bool expired;
        bool caFile;  // the client's settings name the certificate
        const char* reason;
    } cases[] = {
        {"IP:127.0.0.1", false, true, nullptr},
        {"IP:127.0.0.1", false, false,
         "o certificado do servidor não é de uma autoridade confiável (a da empresa vai em caFile"},
        {"DNS:rnf.empresa.test", false, true,
         "o certificado do servidor não vale para esse nome (vale para rnf.empresa.test)"},
        {"IP:127.0.0.1", true, true, "o certificado do servidor expirou em 02/01/2020"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.names) + (c.expired ? " expired" : "") + (c.caFile ? " caFile" : ""));
        QTemporaryDir keys;
        QString errors;
        ASSERT_TRUE(makeCertificate(openssl, keys.path(), c.names, c.expired, errors)) << errors.toStdString();
        const QString cert = keys.filePath("cert.pem");
        DemoServer demo({"--tls-cert", cert, "--tls-key", keys.filePath("key.pem")});
        ASSERT_TRUE(demo.ok()) << demo.failure().toStdString();
        ASSERT_TRUE(demo.url().startsWith("https://"));
        const QString port = demo.url().section(':', -1);
        {
            QFile settings(demo.dir() + "/client.ini");
            ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
            if (c.caFile)
                settings.write("[server]\ncaFile=" + cert.toUtf8() + "\n");
        }
        erp::e2e::Program client(
            "erp-client",
            {"--settings", demo.dir() + "/client.ini", "--server", demo.url(), "--operator", "DEMO", "--password-stdin"},
            demo.password() + '\n');
        if (!c.reason) {
            EXPECT_TRUE(client.waitForOutput("sessão iniciada: DEMO", 60000)) << client.errors().toStdString();
            EXPECT_EQ(client.terminate(), 0);
            continue;
        }
        EXPECT_EQ(client.waitForExit(60000), 1);
        EXPECT_TRUE(client.errors().contains("Não foi possível conectar ao servidor 127.0.0.1:" + port + ": " +
                                             QString::fromUtf8(c.reason)))
            << client.errors().toStdString();
    }
}

}  // namespace
