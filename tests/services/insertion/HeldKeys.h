#pragma once

// Keys held and let go on the X server, and which are down now (for tests; include after Qt headers:
// Xlib's macros clash with Qt's names).

#include "X11Display.h"

#include <X11/extensions/XTest.h>

inline bool keyDown(X11Display& display, KeySym keysym) {
    char keys[32] = {};
    XQueryKeymap(display.display(), keys);
    const KeyCode keycode = XKeysymToKeycode(display.display(), keysym);
    return keys[keycode / 8] & (1 << (keycode % 8));
}

inline void fakeKey(X11Display& display, KeySym keysym, bool down) {
    XTestFakeKeyEvent(display.display(), XKeysymToKeycode(display.display(), keysym), down, CurrentTime);
    XSync(display.display(), False);
}
