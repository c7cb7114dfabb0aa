// The plug-in as the client loads it: nothing runs at load, IniProc opens one screen, the manifest names
// the library.

#include "host/net/inprocesstransport.h"
#include "host/report/batchreport.h"
#include "host/testing/scriptedhost.h"

#include <QApplication>
#include <QFile>
#include <QLibrary>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

QString binDir()
{
    return qEnvironmentVariable("RNF_BIN_DIR");
}

TEST(Plugin, LoadsWithoutOpeningAnythingAndIniProcOpensOneScreen)
{
    erp::testing::ScriptedHost host;
    erp::net::ScriptedService service;
    service.reply("getStatusJob", R"({"fields":[{"name":"STATUS","type":"string","size":30}],"rows":[["SUCCEEDED"]]})");
    service.install();

    QLibrary library(binDir() + "/librnf_sdx35000.so");
    ASSERT_TRUE(library.load()) << library.errorString().toStdString();
    EXPECT_EQ(service.connectCount(), 0);
    EXPECT_TRUE(host.screensShown.empty());

    using Entry = void (*)();
    auto iniProc = reinterpret_cast<Entry>(library.resolve("IniProc"));
    ASSERT_NE(iniProc, nullptr) << "IniProc is exported under its plain name";
    iniProc();
    iniProc();
    ASSERT_EQ(host.screensShown.size(), 2u);
    QWidget* screen = host.screensShown[0];
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(host.screensShown[1], screen);
    EXPECT_EQ(screen->objectName(), "frmGeraRNF");
    EXPECT_EQ(screen->windowTitle(), "Resumo de Notas Fiscais (SAP)");
    EXPECT_EQ(service.connectCount(), 1);
    EXPECT_TRUE(host.errors.isEmpty()) << host.errors.join("; ").toStdString();

    screen->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(library.unload());
}

TEST(Plugin, RelProcRefusesARequestOfAnotherLayoutWithoutOpeningAnything)
{
    erp::testing::ScriptedHost host;
    erp::net::ScriptedService service;
    service.install();
    QLibrary library(binDir() + "/librnf_sdx35000.so");
    ASSERT_TRUE(library.load()) << library.errorString().toStdString();
    auto relProc = reinterpret_cast<ErpRelProc>(library.resolve("RelProc"));
    ASSERT_NE(relProc, nullptr) << "RelProc is exported under its plain name";
    ErpReportRequest request{ERP_REPORT_REQUEST_VERSION + 1, "SDX35001", "/nonexistent/r.txt", ErpReportText, "T",
                             "PIR", "2026-12-01", "2026-12-07"};
    EXPECT_EQ(relProc(&request), ErpReportBadRequest);
    EXPECT_EQ(relProc(nullptr), ErpReportBadRequest);
    request.version = ERP_REPORT_REQUEST_VERSION;
    request.target = 7;
    EXPECT_EQ(relProc(&request), ErpReportBadRequest) << "neither text nor PDF";
    EXPECT_EQ(service.connectCount(), 0);
    EXPECT_TRUE(host.errors.isEmpty());
    EXPECT_TRUE(library.unload());
}

TEST(Plugin, ManifestOffersTheFunction)
{
    QFile manifest(binDir() + "/sdx35000.module.json");
    ASSERT_TRUE(manifest.open(QIODevice::ReadOnly));
    const QByteArray expected = R"j({"function":"Resumo de Notas Fiscais (SAP)","screen":"SDX35000",)j"
                                R"j("library":"librnf_sdx35000.so","version":"0.1.0"})j";
    EXPECT_EQ(manifest.readAll().trimmed(), expected);
}

}  // namespace
