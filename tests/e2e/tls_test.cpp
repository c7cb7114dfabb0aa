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

// Makes a certificate for each case, starts a server with it and checks that the client either
// opens a session or refuses with the expected reason. run() executes openssl inside a folder, and
// makeCertificate() uses it to leave cert.pem and key.pem there. The cases vary the certificate's
// names, its dates and whether the client's settings name it. The order is fixed: the certificate
// must exist before the server starts, and the settings must be written before the client does.
bool run(const QString& program, const QStringList& args, const QString& folder, QString& errors) {
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start(program, args);
    // The wait also fails when the program could not start or takes over a minute, so each of
    // these counts as failure.
    const bool ok = process.waitForFinished(60000) && process.exitCode() == 0;
    // Replaced on each call, so after two steps the caller sees the messages of the last one that
    // ran.
    errors = process.readAllStandardError();
    return ok;
}

// A self-signed certificate and its key in `folder` for the names given, valid from now for a day, or for the
// dates given ("YYYYMMDDHHMMSSZ YYYYMMDDHHMMSSZ"; `openssl ca` is the one that writes given dates).
bool makeCertificate(const QString& openssl, const QString& folder, const QString& names, const char* dates,
                     QString& errors) {
    const QString subject = "subjectAltName=" + names;
    if (!dates) {
        // One command makes both key and certificate; -nodes leaves the key unencrypted, so no
        // passphrase is asked for.
        return run(openssl, {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "key.pem", "-out", "cert.pem",
                             "-days", "1", "-subj", "/CN=rnf-teste", "-addext", subject},
                   folder, errors);
    }
    QFile config(folder + "/ca.cnf");
    if (!config.open(QIODevice::WriteOnly))
        return false;
    // The relative names work because openssl runs with this folder as its working directory.
    // copy_extensions carries the subjectAltName from the request into the certificate, which
    // would otherwise lose its names.
    config.write("[ca]\ndefault_ca = own\n[own]\ndatabase = index.txt\nnew_certs_dir = .\nserial = serial\n"
                 "default_md = sha256\npolicy = any\ncopy_extensions = copy\n[any]\ncommonName = supplied\n");
    config.close();
    // Opening for writing creates the empty database that openssl ca expects to find.
    QFile(folder + "/index.txt").open(QIODevice::WriteOnly);
    QFile serial(folder + "/serial");
    if (!serial.open(QIODevice::WriteOnly))
        return false;
    serial.write("01\n");
    serial.close();
    // The second command needs the key and request left by the first, and runs only if that
    // succeeded. The dates are split at the space, the first part for the start and the second for
    // the end.
    return run(openssl, {"req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", "key.pem", "-out", "cert.csr",
                         "-subj", "/CN=rnf-teste", "-addext", subject},
               folder, errors) &&
           run(openssl, {"ca", "-batch", "-config", "ca.cnf", "-selfsign", "-keyfile", "key.pem", "-in", "cert.csr",
                         "-out", "cert.pem", "-startdate", QString(dates).section(' ', 0, 0), "-enddate",
                         QString(dates).section(' ', 1, 1)},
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
        const char* dates;  // null: from now for a day
        bool caFile;  // the client's settings name the certificate
        // Null means that the client must get its session.
        const char* reason;
    } cases[] = {
        {"IP:127.0.0.1", nullptr, true, nullptr},
        {"IP:127.0.0.1", nullptr, false,
         "o certificado do servidor não é de uma autoridade confiável (a da empresa vai em caFile"},
        {"DNS:rnf.empresa.test", nullptr, true,
         "o certificado do servidor não vale para esse nome (vale para rnf.empresa.test)"},
        {"IP:127.0.0.1", "20200101000000Z 20200102000000Z", true, "o certificado do servidor expirou em 02/01/2020"},
        {"IP:127.0.0.1", "20990101000000Z 20991231000000Z", true,
         "o certificado do servidor só vale a partir de 01/01/2099"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.names) + (c.dates ? std::string(" ") + c.dates : "") + (c.caFile ? " caFile" : ""));
        // Declared before the server, so the folder with its key files is destroyed after it.
        QTemporaryDir keys;
        QString errors;
        ASSERT_TRUE(makeCertificate(openssl, keys.path(), c.names, c.dates, errors)) << errors.toStdString();
        const QString cert = keys.filePath("cert.pem");
        DemoServer demo({"--tls-cert", cert, "--tls-key", keys.filePath("key.pem")});
        ASSERT_TRUE(demo.ok()) << demo.failure().toStdString();
        ASSERT_TRUE(demo.url().startsWith("https://"));
        const QString port = demo.url().section(':', -1);
        {
            // The enclosing block closes the file before the client starts. Without caFile it is
            // still created, but empty.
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
            // An accepted client keeps running after login, so it is ended here and must still
            // exit with 0.
            EXPECT_EQ(client.terminate(), 0);
            continue;
        }
        EXPECT_EQ(client.waitForExit(60000), 1);
        // The reason need only be the beginning of what follows the address, which is why one
        // expected text can stop inside its parenthesis.
        EXPECT_TRUE(client.errors().contains("Não foi possível conectar ao servidor 127.0.0.1:" + port + ": " +
                                             QString::fromUtf8(c.reason)))
            << client.errors().toStdString();
    }
}

}  // namespace
