#include "host/app/warmup.h"

#include <QDBusConnection>
#include <QImageReader>

#include <fontconfig/fontconfig.h>

namespace erp::app {

std::jthread warmUpFonts() {
    return std::jthread([] { FcInit(); });
}

std::array<std::jthread, 2> warmUpDesktop() {
    return {std::jthread([] { QDBusConnection::sessionBus(); }),  // connects, or learns there is none, once
            std::jthread([] { QImageReader::supportedImageFormats(); })};  // loads every image format plug-in
}

}  // namespace erp::app
