// A tiny plug-in for the module loader tests: it notes its start-up, each IniProc and its shut-down in
// the file named by RNF_TEST_PLUGIN_LOG, and IniProc fails while RNF_TEST_PLUGIN_FAIL is set. AbreTela notes
// the screen it was asked for.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <stdexcept>

namespace {

void note(const char* what) {
    const char* path = std::getenv("RNF_TEST_PLUGIN_LOG");
    if (!path)
        return;
    if (FILE* file = std::fopen(path, "a")) {
        std::fprintf(file, "%s\n", what);
        std::fclose(file);
    }
}

struct Unit {
    Unit() { note("startup"); }
    ~Unit() { note("shutdown"); }
} unit;

}  // namespace

extern "C" __attribute__((visibility("default"))) void IniProc() {
    note("iniproc");
    if (std::getenv("RNF_TEST_PLUGIN_FAIL"))
        throw std::runtime_error("Falha ao criar a tela de teste.");
}

#ifndef RNF_TEST_PLUGIN_WITHOUT_ABRETELA
extern "C" __attribute__((visibility("default"))) void AbreTela(const char* screen) {
    note(("abretela " + std::string(screen)).c_str());
}
#endif
