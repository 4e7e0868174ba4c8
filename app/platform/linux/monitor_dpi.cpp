#include "platform/monitor_dpi.h"

#include <QGuiApplication>
#include <QScreen>

namespace vellumby {

// X11 and Wayland have no monitor handles: only the primary monitor (null) can be told, and
// only once the Qt application exists.
std::uint32_t monitorDpi(void* monitor) {
    if (monitor || !qGuiApp) return 0;
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return 0;
    return std::uint32_t(qRound(screen->logicalDotsPerInch() * screen->devicePixelRatio()));
}

}  // namespace vellumby
