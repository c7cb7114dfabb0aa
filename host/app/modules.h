#pragma once
// The installed modules: found by their manifests (<name>.module.json beside the plug-in library),
// loaded only when their function is first opened, unloaded at exit.
//
//   {"function":"Resumo de Notas Fiscais (SAP)","screen":"SDX35000","library":"librnf_sdx35000.so","version":"0.1.0",
//    "screens":[{"function":"Pendências de RNF","screen":"SDX35030"}]}
//
// "screens" (optional) lists further screens of the same library, each a menu entry of its own, opened through
// the library's entry point AbreTela with the screen's code; the first screen opens through IniProc.

#include <QLibrary>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace erp::app {

enum class ModuleState { Found, Loaded, Running, Failed };
QString stateName(ModuleState state);  // for the operator

// A further screen of a module: its menu text and its code.
struct ModuleScreen {
    QString function;
    QString screen;
};

struct ModuleManifest {
    QString function;  // the menu text
    QString screen;    // the screen code the function opens, e.g. SDX35000
    QString library;   // file name of the plug-in, in the manifest's folder
    QString version;
    QString folder;  // where the manifest was found
    std::vector<ModuleScreen> screens;  // the further screens ("screens"), in the manifest's order

    bool hasScreen(const QString& code) const;  // the first or a further one, case-insensitive
    QString functionOf(const QString& code) const;  // the menu text of that screen; empty when none
};

// Reads one manifest; throws std::runtime_error with a Portuguese text naming the file and the fault.
ModuleManifest readManifest(const QString& path);

class Module {
public:
    explicit Module(ModuleManifest manifest);
    ~Module();  // unloads
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    const ModuleManifest& manifest() const { return manifest_; }
    ModuleState state() const { return state_; }
    QString error() const { return error_; }  // the last failure, for the operator; empty when none

    // Loads the library on first use (its unit start-up runs), resolves IniProc and calls it through
    // the framework's dispatch, where an error it raises is shown. Returns whether IniProc ran to its end.
    // A further screen of the manifest opens the same way through AbreTela with the screen's code.
    bool open(const QString& screen = {});
    // Loads the library like open() and resolves another plain entry point it exports (RelProc, ...);
    // null when it cannot be loaded or lacks the entry point (error() tells why).
    QFunctionPointer entryPoint(const char* name);
    // Runs the library's shut-down steps by unloading it; the module can be opened again later.
    void unload();

private:
    bool load();

    ModuleManifest manifest_;
    ModuleState state_ = ModuleState::Found;
    QString error_;
    QLibrary library_;
    void (*iniProc_)() = nullptr;
};

class ModuleRegistry {
public:
    // Scans the folders in order for *.module.json; a screen code already found keeps its first module.
    // Unreadable manifests are listed in problems().
    void scan(const QStringList& folders);
    const std::vector<std::unique_ptr<Module>>& modules() const { return modules_; }
    Module* byScreen(const QString& screen) const;  // case-insensitive
    QStringList problems() const { return problems_; }
    void unloadAll();

private:
    std::vector<std::unique_ptr<Module>> modules_;
    QStringList problems_;
};

}  // namespace erp::app
