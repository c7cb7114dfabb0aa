// The plug-in as the client loads it: nothing runs at load, IniProc opens one screen, the manifest names
// the library.

#include "host/app/appsettings.h"
#include "host/app/mainwindow.h"
#include "host/app/modules.h"
#include "host/report/batchreport.h"
#include "host/testing/scriptedhost.h"
#include "host/testing/scriptedservice.h"
#include "tests/support/packets.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QLibrary>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

// The built library and its manifest are taken from the directory named by RNF_BIN_DIR and used in
// two ways: directly through QLibrary and its exported entry points, or through the client's own
// module classes and main window. A scripted host and service stand in for the desktop and the
// server, and they record the screens shown, the errors and the connections. Tests that open a
// screen close it and flush the deferred deletions before they unload, because the screen's code
// lives in the library.
QString binDir() {
    return qEnvironmentVariable("RNF_BIN_DIR");
}

// Scripted as the answer to getStatusJob in the tests that open the main screen: a single job that
// has succeeded.
const std::string kStatusJob = rnftest::jobStatusPacket({"SUCCEEDED"});

TEST(Plugin, LoadsWithoutOpeningAnythingAndIniProcOpensOneScreen) {
    erp::testing::ScriptedHost host;
    erp::testing::ScriptedService service;
    service.reply("getStatusJob", kStatusJob);
    service.install();

    QLibrary library(binDir() + "/librnf_sdx35000.so");
    ASSERT_TRUE(library.load()) << library.errorString().toStdString();
    // Checked before any entry point is called, so a connection or screen seen here could only
    // come from the library's start-up code.
    EXPECT_EQ(service.connectCount(), 0);
    EXPECT_TRUE(host.screensShown.empty());

    using Entry = void (*)();
    auto iniProc = reinterpret_cast<Entry>(library.resolve("IniProc"));
    ASSERT_NE(iniProc, nullptr) << "IniProc is exported under its plain name";
    iniProc();
    // The second call shows the same screen again: two entries in the list, one pointer, and still
    // a single connection.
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
    // No event loop runs in the test, so deletions posted with deleteLater must be delivered by
    // hand. A screen destroyed after the unload would run code that is no longer mapped.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(library.unload());
}

// The screens reach one another through the hooks that the plug-in installs as it is loaded: the print button
// of the screen IniProc opened opens the reports screen.
TEST(Plugin, TheOpenedScreensPrintButtonOpensTheReportsScreen) {
    erp::testing::ScriptedHost host;
    erp::testing::ScriptedService service;
    service.reply("getStatusJob", kStatusJob);
    service.reply("getFilial", rnftest::packetJson(rnftest::packets::kOperatorBranches, {{{"CDFILIAL", "0001"}}}));
    service.install();

    QLibrary library(binDir() + "/librnf_sdx35000.so");
    ASSERT_TRUE(library.load()) << library.errorString().toStdString();
    reinterpret_cast<void (*)()>(library.resolve("IniProc"))();
    ASSERT_EQ(host.screensShown.size(), 1u);
    QWidget* screen = host.screensShown[0];
    auto* print = screen->findChild<QAbstractButton*>("sbtImprimir");
    ASSERT_NE(print, nullptr);
    QString opened;
    // Set before the click, because the modal dialog runs inside click(). The handler notes the
    // dialog's name and closes it, which lets the click return.
    host.onModal([&](QDialog& dialog) {
        opened = dialog.objectName();
        dialog.close();
    });
    print->click();
    EXPECT_EQ(host.modalRuns, 1);
    EXPECT_EQ(opened, "frmRelatorioRNF");
    EXPECT_TRUE(host.errors.isEmpty()) << host.errors.join("; ").toStdString();

    screen->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(library.unload());
}

// Whether the plug-in's file is mapped into the process.
bool mapped() {
    // Reads the Linux list of the process's mappings. It also answers false when that list cannot
    // be opened.
    QFile maps("/proc/self/maps");
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("/librnf_sdx35000.so");
}

// Through the client's loader: unloading unmaps the library (its units' shut-down runs), and the next
// opening loads it afresh (their start-up runs again) and opens a new screen.
TEST(Plugin, TheLoaderUnloadsItForRealAndLoadsItAgain) {
    erp::testing::ScriptedHost host;
    erp::testing::ScriptedService service;
    service.reply("getStatusJob", kStatusJob);
    service.install();
    erp::app::Module module(erp::app::readManifest(binDir() + "/sdx35000.module.json"));
    // A precondition for the whole test: with a mapping left by an earlier test in this process,
    // the checks after unloading would say nothing about this module.
    ASSERT_FALSE(mapped()) << "an earlier load left the library mapped";
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(module.open()) << module.error().toStdString();
        EXPECT_TRUE(mapped());
        // The host keeps the screens of earlier rounds, so the count equals the round and the
        // newest is last. The connection count grows in the same way, which shows that the second
        // load started afresh instead of reusing the first connection.
        ASSERT_EQ(host.screensShown.size(), std::size_t(round));
        QWidget* screen = host.screensShown.back();
        ASSERT_NE(screen, nullptr);
        EXPECT_EQ(service.connectCount(), round);
        screen->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        module.unload();
        EXPECT_EQ(module.state(), erp::app::ModuleState::Found);
        // The module's state alone does not prove the unload. The dynamic loader can keep a
        // library mapped after it is closed, as glibc does for one that defines unique symbols,
        // and its start-up code would then not run again.
        EXPECT_FALSE(mapped()) << "the library stays mapped: it exports unique symbols";
    }
    EXPECT_TRUE(host.errors.isEmpty()) << host.errors.join("; ").toStdString();
}

// The manifest's further screen: a menu entry of its own, opened through AbreTela with its code.
TEST(Plugin, PendenciasIsAFunctionOfTheMenuOpenedThroughAbreTela) {
    erp::testing::ScriptedHost host;
    erp::testing::ScriptedService service;
    service.reply("getFilial", rnftest::packetJson(rnftest::packets::kOperatorBranches,
                                                   {{{"CDFILIAL", "0001"}, {"NMFILIAL", "Centro"}}}));
    // No pending days, with T returned for the by-reference argument.
    service.reply("getPendenciaRNF", rnftest::packetJson(rnftest::packets::kPendingDays, {}), {"T"});
    service.install();
    QTemporaryDir dir;
    // The settings file lies in a temporary directory, so the test does not touch the user's own.
    erp::app::AppSettings settings(dir.filePath("erp-client.ini"));
    erp::app::ModuleRegistry modules;
    modules.scan({binDir()});
    erp::app::MainWindow window(settings, modules);
    // The action's name is act followed by the screen code from the manifest.
    QAction* entry = window.findChild<QAction*>("actSDX35030");
    ASSERT_NE(entry, nullptr) << "no menu entry for SDX35030";
    EXPECT_EQ(entry->text(), "&Pendências de RNF");
    entry->trigger();
    ASSERT_EQ(host.screensShown.size(), 1u) << host.errors.join("; ").toStdString();
    EXPECT_EQ(host.screensShown.back()->objectName(), "frmPendenciaRNF");
    EXPECT_EQ(window.statusBar()->currentMessage(), "Pendências de RNF");
    // Opening the screen queries the pending days exactly once.
    EXPECT_EQ(service.callsOf("getPendenciaRNF").size(), 1u);
    EXPECT_TRUE(host.errors.isEmpty()) << host.errors.join("; ").toStdString();
    host.screensShown.back()->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    modules.unloadAll();
}

// A screen whose creation fails (no connection) is not reported as open: the error is shown once, the
// module is not in use, the status bar names no open function; the next opening works.
TEST(Plugin, AFailedOpeningIsNotTakenForAnOpenScreen) {
    erp::testing::ScriptedHost host;
    erp::testing::ScriptedService service;
    service.reply("getStatusJob", kStatusJob);
    service.failConnect("Servidor de aplicação indisponível.");
    service.install();
    QTemporaryDir dir;
    erp::app::AppSettings settings(dir.filePath("erp-client.ini"));
    erp::app::ModuleRegistry modules;
    modules.scan({binDir()});
    erp::app::MainWindow window(settings, modules);
    erp::app::Module* module = modules.byScreen("SDX35000");
    ASSERT_NE(module, nullptr);

    // The error list must equal a single text, so a message shown both by the screen and by the
    // window would fail the test.
    EXPECT_FALSE(window.openScreen("SDX35000"));
    EXPECT_NE(module->state(), erp::app::ModuleState::Running);
    EXPECT_EQ(host.errors, QStringList{"Servidor de aplicação indisponível."});
    EXPECT_TRUE(host.screensShown.empty());
    EXPECT_EQ(window.statusBar()->currentMessage(), "");

    // Lifts the scripted failure. The same window and module then open the screen, so the failed
    // attempt must have left nothing behind that blocks another.
    service.failConnect({});
    EXPECT_TRUE(window.openScreen("SDX35000"));
    EXPECT_EQ(module->state(), erp::app::ModuleState::Running);
    EXPECT_EQ(window.statusBar()->currentMessage(), module->manifest().function);
    EXPECT_TRUE(window.closeScreens());
    host.screensShown.back()->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    modules.unloadAll();
}

TEST(Plugin, RelProcRefusesARequestOfAnotherLayoutWithoutOpeningAnything) {
    erp::testing::ScriptedHost host;
    erp::testing::ScriptedService service;
    service.install();
    QLibrary library(binDir() + "/librnf_sdx35000.so");
    ASSERT_TRUE(library.load()) << library.errorString().toStdString();
    auto relProc = reinterpret_cast<ErpRelProc>(library.resolve("RelProc"));
    ASSERT_NE(relProc, nullptr) << "RelProc is exported under its plain name";
    // Everything but the version is filled in, so the first refusal can be put down to the
    // version. The version is then corrected and the target set to 7, so that the last refusal
    // comes from the target.
    ErpReportRequest request{ERP_REPORT_REQUEST_VERSION + 1,
                             "SDX35001",
                             "/nonexistent/r.txt",
                             ErpReportText,
                             "T",
                             "PIR",
                             "2026-12-01",
                             "2026-12-07"};
    EXPECT_EQ(relProc(&request), ErpReportBadRequest);
    EXPECT_EQ(relProc(nullptr), ErpReportBadRequest);
    request.version = ERP_REPORT_REQUEST_VERSION;
    request.target = 7;
    EXPECT_EQ(relProc(&request), ErpReportBadRequest) << "neither text nor PDF";
    // A refused request makes no connection, and the library can be unloaded at once.
    EXPECT_EQ(service.connectCount(), 0);
    EXPECT_TRUE(host.errors.isEmpty());
    EXPECT_TRUE(library.unload());
}

TEST(Plugin, ManifestOffersTheFunctions) {
    QFile manifest(binDir() + "/sdx35000.module.json");
    ASSERT_TRUE(manifest.open(QIODevice::ReadOnly));
    // The delimiter j is needed because the text contains a closing parenthesis followed by a
    // quote, after SAP, which would end a plain raw string. The comparison is byte for byte apart
    // from surrounding white space, so key order and spacing in the manifest count too.
    const QByteArray expected = R"j({"function":"Resumo de Notas Fiscais (SAP)","screen":"SDX35000",)j"
                                R"j("library":"librnf_sdx35000.so","version":"0.1.0",)j"
                                R"j("screens":[{"function":"Pendências de RNF","screen":"SDX35030"}]})j";
    EXPECT_EQ(manifest.readAll().trimmed(), expected);
}

}  // namespace
