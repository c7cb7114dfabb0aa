#pragma once
// The client's settings as its modules read them ("rnf/pendenciasDias"): the client installs the reader at
// start-up (the user's file over the system's, read at each use); without one every read gives the fallback.

#include <QString>
#include <QVariant>

#include <functional>

namespace erp::framework {

// Reads one key ("group/name"); an invalid QVariant when the settings do not have it.
using SettingsReader = std::function<QVariant(const QString& key)>;
void setClientSettings(SettingsReader reader);  // an empty reader: none
QVariant clientSetting(const QString& key, const QVariant& fallback);

}  // namespace erp::framework
