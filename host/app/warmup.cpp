#include "host/app/warmup.h"

#include <QDBusConnection>
#include <QFontDatabase>
#include <QImageReader>

#include <fontconfig/fontconfig.h>

namespace erp::app {

std::jthread warmUpFonts() {
    return std::jthread([] { FcInit(); });
}

std::array<std::jthread, 3> warmUpDesktop(std::jthread fonts) {
    return {std::jthread([] { QDBusConnection::sessionBus(); }),  // connects, or learns there is none, once
            std::jthread([fonts = std::move(fonts)]() mutable {
                fonts.join();
                QFontDatabase::families();  // fills the database, under its lock, once
            }),
            std::jthread([] { QImageReader::supportedImageFormats(); })};  // loads every image format plug-in
}

}  // namespace erp::app
