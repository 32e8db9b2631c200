// Qt headers only: Xlib's macros clash with them.
#include "X11QtConnection.h"

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

namespace {
const QNativeInterface::QX11Application* qtX11() {
    return qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
}
} // namespace

Display* qtDisplay() {
    const auto* x11 = qtX11();
    return x11 ? x11->display() : nullptr;
}

xcb_connection_t* qtXcbConnection() {
    const auto* x11 = qtX11();
    return x11 ? x11->connection() : nullptr;
}
