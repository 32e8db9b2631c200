#pragma once

// GLib (under libsecret's D-Bus calls) ends the process with an abort when it cannot start a thread; from
// this call on it ends with OutOfMemory's plain line instead. Once, early in main().
void reportLibraryThreadFailuresAsOutOfMemory();
