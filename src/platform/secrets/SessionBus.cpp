// GLib before Qt: GLib's headers name things `signals`, a Qt macro.
#include <gio/gio.h>
#include <glib.h>

#include "SessionBus.h"

#include <cstdlib>
#include <string>
#include <utility>

namespace {

void onClosed(GDBusConnection*, gboolean, GError*, gpointer data) {
    auto* gone = static_cast<std::function<void()>*>(data);
    if (*gone) {
        const std::function<void()> tell = std::exchange(*gone, nullptr);
        tell();
    }
}

void onConnected(GObject*, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_finish(result, &error);
    if (!bus) {
        g_clear_error(&error);
        delete static_cast<std::function<void()>*>(data);
        return;
    }
    // The same connection libsecret gets from g_bus_get: kept for the life of the process.
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    g_signal_connect(bus, "closed", G_CALLBACK(onClosed), data);
    if (g_dbus_connection_is_closed(bus)) {
        onClosed(bus, TRUE, nullptr, data);
    }
}

// GLib would start a bus of its own for a session without one (dbus-launch): not for this.
bool sessionHasBus() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address) {
        return true;
    }
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    return runtime && *runtime && g_file_test((std::string(runtime) + "/bus").c_str(), G_FILE_TEST_EXISTS);
}

} // namespace

void SessionBus::watch(std::function<void()> gone) {
    if (!sessionHasBus()) {
        return;
    }
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, &onConnected, new std::function<void()>(std::move(gone)));
}
