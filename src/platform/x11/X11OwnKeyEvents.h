#pragma once

#include <chrono>

typedef struct _XDisplay Display; // as Xlib declares it

// The key events this process sends through XTest, noted as they are sent, so that our own key monitor
// can tell them from the user's: an event from an XTest device that matches one still noted (its keycode
// and direction, the oldest such first) is ours. The shortcut monitor drops those before its key state
// sees them, so that letting go of a modifier the user holds while we paste or type, and pressing it
// again afterwards, is neither a release nor a new press of a shortcut: the key stays held for it, as it
// does for the user. An event the server never reports back is forgotten after `forgetAfter`.
// Main thread only.
namespace X11OwnKeyEvents {
inline constexpr std::chrono::milliseconds forgetAfter{2000};

// Sends a key press or release through XTest and notes it. Every key event we synthesize goes through here.
void fakeKeyEvent(Display* display, unsigned int keycode, bool down);
// True (and forgotten) when an XTest key event seen now is one we sent.
bool claim(unsigned int keycode, bool down);
} // namespace X11OwnKeyEvents
