// No Qt header here: GLib's names clash with Qt's macros.
#include <glib.h>

#include "LibraryThreadFailures.h"
#include "OutOfMemory.h"

#include <cstring>

namespace {

void onGLibError(const gchar*, GLogLevelFlags, const gchar* message, gpointer) {
    // g_thread_new's words when pthread_create fails: "creating thread 'gdbus': Error creating thread: ...".
    if (message && std::strncmp(message, "creating thread", 15) == 0) {
        OutOfMemory::fail("a thread could not be started");
    }
    // Anything else goes on to GLib's own report and abort.
    g_log_default_handler("GLib", G_LOG_LEVEL_ERROR, message, nullptr);
}

} // namespace

void reportLibraryThreadFailuresAsOutOfMemory() {
    g_log_set_handler("GLib", GLogLevelFlags(G_LOG_LEVEL_ERROR | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION),
                      onGLibError, nullptr);
}
