// Finding modules by their manifests and loading them only when their function is opened.
#include "host/app/appsettings.h"
#include "host/app/mainwindow.h"
#include "host/app/modules.h"
#include "host/testing/scriptedhost.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using erp::app::ModuleRegistry;
using erp::app::ModuleState;

// A log that does not exist yet reads as an empty list, which is how the tests see that no library
// has been loaded. Skipping empty parts drops the piece after the last line break, so
// "startup\niniproc\n" gives exactly two entries.
QStringList logLines(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
}

// The ASSERT inside leaves this helper alone, not the test that called it: a file that cannot be
// opened is recorded as a failure and the caller carries on. The text reaches the disk when the
// QFile goes out of scope.
void writeFile(const QString& path, const QByteArray& text) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
}

// Gives each test its own folder, log and freshly scanned registry. The members are destroyed in
// reverse order, so the folder outlives the registry and the host, and a plug-in shutting down can
// still write its line there.
class Modules : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        log = dir.filePath("plugin.log");
        // Set before anything can be loaded: the plug-in looks the path up at each note and writes
        // nothing without it. Being a process-wide variable, it is pointed at the new folder for
        // every test.
        setenv("RNF_TEST_PLUGIN_LOG", log.toUtf8().constData(), 1);
        unsetenv("RNF_TEST_PLUGIN_FAIL");
        extra = dir.filePath("extra");
        QDir().mkpath(extra);
        // A well-formed manifest whose library is not there. The scan accepts it, and the fault
        // shows up when the function is opened.
        writeFile(extra + "/missing.module.json",
                  R"({"function":"Função ausente","screen":"SDX99999","library":"libnao_existe.so","version":"1.0"})");
        // Cut off after the "screen" key, so it is not valid JSON and must be listed among the
        // problems.
        writeFile(extra + "/broken.module.json", R"({"function":"Quebrado","screen":)");
        // The library is given as a path leading out of the manifest's folder, which the scan must
        // refuse and report.
        writeFile(extra + "/outside.module.json",
                  R"({"function":"Fora","screen":"SDX88888","library":"../../lib/libx.so","version":"1.0"})");
        // The same screen code as the test plug-in: the first folder scanned keeps it.
        writeFile(extra + "/dup.module.json",
                  R"({"function":"Outra","screen":"TST00001","library":"libtest_module.so","version":"9.9"})");
        // The order of the folders matters: the test plug-in's folder comes first, so its TST00001
        // is already taken when the duplicate in the second folder is read.
        registry.scan({QString::fromUtf8(std::getenv("RNF_TEST_MODULES")), extra});
    }
    // Unloading comes first, while the log variable still names this test's file. The failure
    // switch is cleared here as well, because a test that stops at an ASSERT would otherwise leave
    // it set for the next one.
    void TearDown() override {
        registry.unloadAll();
        unsetenv("RNF_TEST_PLUGIN_FAIL");
    }

    QTemporaryDir dir;
    QString log, extra;
    ModuleRegistry registry;
    erp::testing::ScriptedHost host;
};

TEST_F(Modules, ScanReadsManifestsAndLoadsNothing) {
    // The two are the test plug-in and the manifest with the missing library. The broken, outside
    // and duplicate manifests add no module.
    ASSERT_EQ(registry.modules().size(), 2u);
    // Asked for in lower case although the manifests write the code in capitals: the lookup
    // ignores case.
    erp::app::Module* module = registry.byScreen("tst00001");
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(module->manifest().function, "Função de teste");
    // The duplicate manifest says 9.9, so this version also proves which of the two was kept.
    EXPECT_EQ(module->manifest().version, "0.1.0");
    EXPECT_EQ(module->state(), ModuleState::Found);
    EXPECT_TRUE(logLines(log).isEmpty()) << "no library is loaded before its function is opened";
    const QString problems = registry.problems().join('\n');
    EXPECT_TRUE(problems.contains("broken.module.json")) << problems.toStdString();
    EXPECT_TRUE(problems.contains("outside.module.json")) << problems.toStdString();
}

TEST_F(Modules, OpeningLoadsOnceCallsIniProcEachTimeAndUnloadingShutsDown) {
    erp::app::Module* module = registry.byScreen("TST00001");
    ASSERT_TRUE(module->open());
    EXPECT_EQ(module->state(), ModuleState::Running);
    ASSERT_TRUE(module->open());
    // "startup" comes from a static object built when the library is loaded, "iniproc" from the
    // call. One of the first and two of the second mean one load and two openings.
    EXPECT_EQ(logLines(log), QStringList({"startup", "iniproc", "iniproc"}));
    registry.unloadAll();
    // The static object's destructor writes "shutdown", so the line appears only if the library
    // was really released. The module itself stays in the registry and its pointer remains usable.
    EXPECT_EQ(logLines(log), QStringList({"startup", "iniproc", "iniproc", "shutdown"}));
    EXPECT_EQ(module->state(), ModuleState::Found);
    EXPECT_TRUE(host.errors.isEmpty());
}

TEST_F(Modules, AnErrorFromIniProcReachesTheStandardHandlingAndTheNextOpenTriesAgain) {
    erp::app::Module* module = registry.byScreen("TST00001");
    // The plug-in checks this variable at each IniProc call, so it can be switched on and off
    // without reloading the library.
    setenv("RNF_TEST_PLUGIN_FAIL", "1", 1);
    EXPECT_FALSE(module->open());
    ASSERT_EQ(host.errors.size(), 1);
    EXPECT_TRUE(host.errors[0].contains("Falha ao criar a tela de teste.")) << host.errors[0].toStdString();
    EXPECT_NE(module->state(), ModuleState::Running);
    unsetenv("RNF_TEST_PLUGIN_FAIL");
    EXPECT_TRUE(module->open());
    // IniProc notes its line before it throws, so the failed attempt counts as the first
    // "iniproc". The single "startup" shows that the library was not loaded again for the second
    // try.
    EXPECT_EQ(logLines(log), QStringList({"startup", "iniproc", "iniproc"}));
}

TEST_F(Modules, AMissingLibraryIsReportedAndTakesNothingDown) {
    erp::app::Module* module = registry.byScreen("SDX99999");
    ASSERT_NE(module, nullptr);
    EXPECT_FALSE(module->open());
    EXPECT_EQ(module->state(), ModuleState::Failed);
    EXPECT_TRUE(module->error().contains("libnao_existe.so")) << module->error().toStdString();
    EXPECT_TRUE(registry.byScreen("TST00001")->open()) << "the other modules still work";
}

TEST_F(Modules, TheMenuListsTheFunctionsAndOpeningOneRunsItsModule) {
    erp::app::AppSettings settings(dir.filePath("erp-client.ini"));
    erp::app::MainWindow window(settings, registry);
    QStringList texts;
    QAction* testFunction = nullptr;
    // The expected order is not alphabetical: the plug-in's two functions come before the one from
    // the extra folder. For the last entry F is already taken, so the accelerator moves on to the
    // u.
    for (QAction* action : window.functionsMenu()->actions()) {
        texts << action->text();
        if (action->text() == "&Função de teste")
            testFunction = action;
    }
    // each entry with its accelerator: the first letter no entry before it took
    EXPECT_EQ(texts, QStringList({"&Função de teste", "&Segunda tela", "F&unção ausente"}));
    ASSERT_NE(testFunction, nullptr);
    // Building the window and its menu from the manifests must not load a library either.
    EXPECT_TRUE(logLines(log).isEmpty());
    testFunction->trigger();
    EXPECT_EQ(logLines(log), QStringList({"startup", "iniproc"}));

    // Two different failures: SDX00000 is in no manifest, while SDX99999 has one but lacks its
    // library. Each call adds one message to the host's errors, in this order.
    EXPECT_FALSE(window.openScreen("SDX00000"));
    EXPECT_FALSE(window.openScreen("SDX99999"));
    ASSERT_EQ(host.errors.size(), 2);
    EXPECT_EQ(host.errors[0], "A função SDX00000 não está instalada.");
    EXPECT_TRUE(host.errors[1].contains("não foi encontrada")) << host.errors[1].toStdString();
}

TEST_F(Modules, AFurtherScreenOfTheManifestOpensThroughAbreTelaWithItsCode) {
    erp::app::Module* module = registry.byScreen("tst00002");
    ASSERT_EQ(module, registry.byScreen("TST00001")) << "one module, one library, two screens";
    erp::app::AppSettings settings(dir.filePath("erp-client.ini"));
    erp::app::MainWindow window(settings, registry);
    EXPECT_TRUE(window.openScreen("tst00002"));
    EXPECT_TRUE(window.openScreen("TST00001"));
    // The code was given in lower case, yet AbreTela receives it in capitals. The manifest's first
    // screen goes through IniProc instead, and both share one load.
    EXPECT_EQ(logLines(log), QStringList({"startup", "abretela TST00002", "iniproc"}));
    EXPECT_EQ(module->state(), ModuleState::Running);
    EXPECT_TRUE(host.errors.isEmpty());
}

TEST_F(Modules, AFurtherScreenOfALibraryWithoutAbreTelaFailsAndSaysSo) {
    // A registry of its own, since the fixture's does not scan the folder of the plug-in built
    // without AbreTela.
    ModuleRegistry old;
    old.scan({QString::fromUtf8(std::getenv("RNF_TEST_MODULES_OLD"))});
    erp::app::Module* module = old.byScreen("TST00012");
    ASSERT_NE(module, nullptr);
    EXPECT_FALSE(module->open("TST00012"));
    EXPECT_EQ(module->state(), ModuleState::Failed);
    EXPECT_TRUE(module->error().contains("não exporta AbreTela")) << module->error().toStdString();
    // The Failed state left by the other screen does not block the module: a later open is tried
    // afresh.
    EXPECT_TRUE(module->open("TST00011")) << "its first screen still opens";
    old.unloadAll();
}

TEST_F(Modules, AManifestWithABadFurtherScreenIsRefused) {
    // Each case spoils the list of further screens in one way. In "twice" the further screen
    // repeats the manifest's own first code, SDX77003, which is why that case is written with a
    // different first screen below.
    const struct {
        const char* name;
        QByteArray screens;
        const char* problem;
    } cases[] = {
        {"notalist", R"("screens":{"screen":"SDX77001"})", "deve ser uma lista"},
        {"nofunction", R"("screens":[{"screen":"SDX77002"}])", "falta o campo \"function\""},
        {"twice", R"("screens":[{"function":"B","screen":"SDX77003"}])", "aparece mais de uma vez"},
    };
    ModuleRegistry other;
    for (const auto& c : cases)
        writeFile(extra + "/" + c.name + ".module.json",
                  R"({"function":"A","screen":")" +
                      QByteArray(c.name == std::string("twice") ? "SDX77003" : "SDX77000") +
                      R"(","library":"liba.so","version":"1.0",)" + c.screens + "}");
    // The fixture's scan ran before these files existed, so a new registry reads the folder. It
    // meets the fixture's manifests too, hence the checks look for particular names and texts
    // rather than a count.
    other.scan({extra});
    const QString problems = other.problems().join('\n');
    for (const auto& c : cases) {
        EXPECT_TRUE(problems.contains(QString(c.name) + ".module.json")) << c.name;
        EXPECT_TRUE(problems.contains(QString::fromUtf8(c.problem))) << c.name << ": " << problems.toStdString();
    }
    EXPECT_EQ(other.byScreen("SDX77001"), nullptr);
}

// Until the session exists the functions wait: their menu cannot be opened, and the status bar says why.
TEST_F(Modules, TheFunctionsWaitForTheSession) {
    erp::app::AppSettings settings(dir.filePath("erp-client.ini"));
    erp::app::MainWindow window(settings, registry);
    auto* status = window.findChild<QLabel*>("lblSessao");
    ASSERT_NE(status, nullptr);
    // The second argument decides whether the functions can be opened; the text goes to the status
    // label in both cases.
    window.showSession("Entrando como DEMO em http://127.0.0.1:8211…", false);
    EXPECT_FALSE(window.functionsMenu()->menuAction()->isEnabled());
    EXPECT_EQ(status->text(), "Entrando como DEMO em http://127.0.0.1:8211…");
    EXPECT_EQ(status->accessibleName(), status->text());
    window.showSession("Operador DEMO — http://127.0.0.1:8211", true);
    EXPECT_TRUE(window.functionsMenu()->menuAction()->isEnabled());
    EXPECT_EQ(status->text(), "Operador DEMO — http://127.0.0.1:8211");
    // Losing the session must close the menu again, not just leave it as the last login set it.
    window.showSession("Sem sessão", false);
    EXPECT_FALSE(window.functionsMenu()->menuAction()->isEnabled());
}

}  // namespace
