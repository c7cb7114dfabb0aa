#include "host/app/warmup.h"

#include <QDBusConnection>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImageReader>

#include <fontconfig/fontconfig.h>

namespace erp::app {

std::jthread warmUpFonts() {
    return std::jthread([] { FcInit(); });
}

std::array<std::jthread, 3> warmUpDesktop(std::jthread fonts) {
    // Only where the accessibility bridge runs over it: no other platform of ours asks for the bus.
    const bool bridge = QGuiApplication::platformName() == QLatin1String("xcb");
    return {bridge ? std::jthread([] { QDBusConnection::sessionBus(); }) : std::jthread(),  // connects once
            std::jthread([fonts = std::move(fonts)]() mutable {
                fonts.join();
                QFontDatabase::families();  // fills the database, under its lock, once
            }),
            std::jthread([] { QImageReader::supportedImageFormats(); })};  // loads every image format plug-in
}

}  // namespace erp::app
