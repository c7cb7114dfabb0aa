/*
 * Keeps one process-wide reader in a function-local static and sends each lookup through it; no
 * reader, or an invalid QVariant, yields the caller's fallback.
 */
#include "host/framework/clientsettings.h"

#include <utility>

namespace erp::framework {

namespace {
SettingsReader& installed() {
    static SettingsReader reader;
    return reader;
}
}  // namespace

void setClientSettings(SettingsReader reader) {
    installed() = std::move(reader);
}

QVariant clientSetting(const QString& key, const QVariant& fallback) {
    if (!installed())
        return fallback;
    const QVariant value = installed()(key);
    return value.isValid() ? value : fallback;
}

}  // namespace erp::framework
