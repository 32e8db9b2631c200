#pragma once

#include <functional>

// The desktop session's message bus, as the GLib-based libraries in this process (libsecret) share it.
// When that connection closes (the bus daemon ended or restarted), GLib ends the process by raising
// SIGTERM, which looks like a request to quit from someone.
namespace SessionBus {

// From now on the shared connection's end is told to `gone` (once, on the main thread, whose GLib main
// context Qt's event loop runs) instead of ending the process. The connection is made without waiting for
// it; where the session has no bus nothing happens. Main thread; once.
void watch(std::function<void()> gone);

} // namespace SessionBus
