/*
 * Finds plug-in libraries through their JSON manifests and carries each through loading, running
 * and unloading. ModuleRegistry::scan reads the manifests and keeps one Module for each that
 * brings no screen code already registered. A Module touches its library only when open() or
 * entryPoint() is called; both go through load(), which also resolves IniProc. Failures are kept
 * as a state and a text for the caller to show, and a later call tries again.
 */
#include "host/app/modules.h"

#include "host/framework/dispatch.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <stdexcept>

namespace erp::app {

// The switch has no default, so a compiler can warn when a new state lacks its text; the empty
// string answers only a value outside the enum.
QString stateName(ModuleState state) {
    switch (state) {
        case ModuleState::Found:
            return QStringLiteral("instalado");
        case ModuleState::Loaded:
            return QStringLiteral("carregado");
        case ModuleState::Running:
            return QStringLiteral("em uso");
        case ModuleState::Failed:
            return QStringLiteral("com falha");
    }
    return {};
}

// Checks as it fills, and the first fault ends the reading. The exception text is UTF-8, which
// scan() decodes back the same way.
ModuleManifest readManifest(const QString& path) {
    const auto fault = [&](const QString& what) {
        return std::runtime_error(QStringLiteral("Manifesto de módulo inválido %1: %2.").arg(path, what).toStdString());
    };
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw fault(file.errorString());
    if (file.size() > 64 * 1024)
        throw fault(QStringLiteral("arquivo grande demais"));
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    // Two faults end here: text that does not parse, which has a parser message, and valid JSON of
    // another kind, such as a list, which has none.
    if (!document.isObject())
        throw fault(parseError.error != QJsonParseError::NoError ? parseError.errorString()
                                                                 : QStringLiteral("não é um objeto JSON"));
    const QJsonObject object = document.object();
    ModuleManifest manifest;
    manifest.folder = QFileInfo(path).absolutePath();
    for (const auto& [key, target] :
         {std::pair{"function", &manifest.function}, std::pair{"screen", &manifest.screen},
          std::pair{"library", &manifest.library}, std::pair{"version", &manifest.version}}) {
        // A missing field, a value that is not a string and a string of blanks all count as
        // missing. hasScreen() depends on this, since it takes an empty function text for "not
        // found".
        const QJsonValue value = object.value(QLatin1String(key));
        if (!value.isString() || value.toString().trimmed().isEmpty())
            throw fault(QStringLiteral("falta o campo \"%1\"").arg(QLatin1String(key)));
        *target = value.toString().trimmed();
    }
    const QJsonValue screens = object.value(QLatin1String("screens"));
    if (!screens.isUndefined() && !screens.isArray())
        throw fault(QStringLiteral("\"screens\" deve ser uma lista"));
    // An absent "screens" gives an empty array and no passes. An entry that is not an object reads
    // as an empty one and fails on its first field.
    for (const QJsonValue& entry : screens.toArray()) {
        ModuleScreen screen;
        for (const auto& [key, target] :
             {std::pair{"function", &screen.function}, std::pair{"screen", &screen.screen}}) {
            const QJsonValue value = entry.toObject().value(QLatin1String(key));
            if (!value.isString() || value.toString().trimmed().isEmpty())
                throw fault(QStringLiteral("falta o campo \"%1\" de uma tela de \"screens\"").arg(QLatin1String(key)));
            *target = value.toString().trimmed();
        }
        // Asked before the push, or the screen would find itself. It compares with the first
        // screen and the further ones read so far: after "SDX35000", an entry "sdx35000" is
        // refused.
        if (manifest.hasScreen(screen.screen))
            throw fault(QStringLiteral("a tela %1 aparece mais de uma vez").arg(screen.screen));
        manifest.screens.push_back(std::move(screen));
    }
    // The library lives beside its manifest: a path elsewhere is not accepted.
    if (manifest.library.contains('/') || manifest.library.contains('\\') || manifest.library.startsWith('.'))
        throw fault(QStringLiteral("\"library\" deve ser só o nome de um arquivo da mesma pasta"));
    return manifest;
}

bool ModuleManifest::hasScreen(const QString& code) const {
    return !functionOf(code).isEmpty();
}

QString ModuleManifest::functionOf(const QString& code) const {
    if (screen.compare(code, Qt::CaseInsensitive) == 0)
        return function;
    for (const ModuleScreen& other : screens)
        if (other.screen.compare(code, Qt::CaseInsensitive) == 0)
            return other.function;
    return {};
}

Module::Module(ModuleManifest manifest) : manifest_(std::move(manifest)) {}

// QLibrary's own destructor leaves the library loaded, so it has to be unloaded explicitly.
Module::~Module() {
    unload();
}

// Leaves either a loaded library with iniProc_ set, or the Failed state with a text in error_.
// Calling it again after success costs nothing; after a failure it starts over from the file
// check.
bool Module::load() {
    if (library_.isLoaded() && iniProc_)
        return true;
    const QString path = QDir(manifest_.folder).filePath(manifest_.library);
    if (!QFileInfo(path).isFile()) {
        state_ = ModuleState::Failed;
        error_ = QStringLiteral("A biblioteca do módulo \"%1\" não foi encontrada: %2.").arg(manifest_.function, path);
        return false;
    }
    library_.setFileName(path);
    if (!library_.load()) {  // runs the units' start-up
        state_ = ModuleState::Failed;
        error_ = QStringLiteral("Não foi possível carregar o módulo \"%1\": %2.")
                     .arg(manifest_.function, library_.errorString());
        return false;
    }
    iniProc_ = reinterpret_cast<void (*)()>(library_.resolve("IniProc"));
    // A library without IniProc is unloaded at once, so no half-usable module stays in memory.
    if (!iniProc_) {
        library_.unload();
        state_ = ModuleState::Failed;
        error_ = QStringLiteral("O módulo \"%1\" não exporta IniProc.").arg(manifest_.function);
        return false;
    }
    state_ = ModuleState::Loaded;
    error_.clear();
    return true;
}

// An empty code means the module's first screen. The result is false both when the library cannot
// be used and when the call did not run to its end; only the former sets Failed.
bool Module::open(const QString& screen) {
    if (!load())
        return false;
    bool ran = false;
    if (screen.isEmpty() || screen.compare(manifest_.screen, Qt::CaseInsensitive) == 0) {
        auto* entry = iniProc_;
        ran = erp::framework::tryDispatch([entry] { entry(); });
    } else {
        const auto entry = reinterpret_cast<void (*)(const char*)>(entryPoint("AbreTela"));
        if (!entry) {
            // entryPoint() writes the error text but not the state, so it is set here for the
            // caller that checks it.
            state_ = ModuleState::Failed;
            return false;
        }
        // Codes match in any case, but the library gets them in capitals: "sdx35030" arrives as
        // "SDX35030". The bytes belong to this call, so the pointer is good only until the entry
        // point returns.
        const QByteArray code = screen.toUpper().toUtf8();
        ran = erp::framework::tryDispatch([entry, &code] { entry(code.constData()); });
    }
    if (ran) {
        state_ = ModuleState::Running;
        error_.clear();
    } else {
        error_ = QStringLiteral("A função \"%1\" não pôde ser aberta.")
                     .arg(manifest_.functionOf(screen.isEmpty() ? manifest_.screen : screen));
    }
    return ran;
}

// A missing entry point leaves the state as it was, since the module's other functions may still
// work. The address returned is valid until unload().
QFunctionPointer Module::entryPoint(const char* name) {
    if (!load())
        return nullptr;
    const QFunctionPointer entry = library_.resolve(name);
    if (!entry)
        error_ = QStringLiteral("O módulo \"%1\" não exporta %2.").arg(manifest_.function, QLatin1String(name));
    return entry;
}

void Module::unload() {
    // The address dies with the library, so it is cleared first and the next load() resolves it
    // anew.
    iniProc_ = nullptr;
    if (library_.isLoaded())
        library_.unload();  // runs the units' shut-down
    // Failed is kept, so the failure can still be told after unloading.
    if (state_ != ModuleState::Failed)
        state_ = ModuleState::Found;
}

void ModuleRegistry::scan(const QStringList& folders) {
    for (const QString& folder : folders) {
        if (folder.isEmpty())
            continue;
        const QDir dir(folder);
        // Sorting by name makes it predictable which of two clashing manifests in a folder comes
        // first and wins.
        for (const QString& name : dir.entryList({QStringLiteral("*.module.json")}, QDir::Files, QDir::Name)) {
            try {
                ModuleManifest manifest = readManifest(dir.filePath(name));
                // One code already registered leaves out the whole module, its new screens
                // included, and adds nothing to problems_.
                const bool taken = byScreen(manifest.screen) ||
                                   std::any_of(manifest.screens.begin(), manifest.screens.end(),
                                               [this](const ModuleScreen& other) { return byScreen(other.screen); });
                if (!taken)
                    modules_.push_back(std::make_unique<Module>(std::move(manifest)));
            } catch (const std::runtime_error& error) {
                problems_ << QString::fromUtf8(error.what());
            }
        }
    }
}

// The registry keeps ownership. The pointer stays good while scan() adds more, because the vector
// holds pointers and not the modules themselves.
Module* ModuleRegistry::byScreen(const QString& screen) const {
    for (const auto& module : modules_)
        if (module->manifest().hasScreen(screen))
            return module.get();
    return nullptr;
}

// Goes from the last registered to the first. The modules stay registered, so a later open() loads
// them again.
void ModuleRegistry::unloadAll() {
    for (auto it = modules_.rbegin(); it != modules_.rend(); ++it)
        (*it)->unload();
}

}  // namespace erp::app
