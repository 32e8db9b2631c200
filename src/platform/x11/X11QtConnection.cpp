// Qt headers only: Xlib's macros clash with them.
#include "X11QtConnection.h"

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

Display* qtDisplay() {
    if (!qGuiApp) {
        return nullptr;
    }
    const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->display() : nullptr;
}

xcb_connection_t* qtXcbConnection() {
    if (!qGuiApp) {
        return nullptr;
    }
    const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}
