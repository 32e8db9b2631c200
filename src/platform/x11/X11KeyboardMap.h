#pragma once

#include "KeyboardMap.h"

namespace X11KeyboardMap {

// The key of a key event of this application's windows, as the X keyboard map names it (see
// KeyboardMap::KeyOfEvent): read from the map by its keycode (the unshifted symbol, so Shift never changes
// which key it is); without a connection to the X server by its keysym, and for events that carry no
// native data (synthesized ones) by the Qt key. Main thread only.
DesktopKey keyOfEvent(std::uint32_t nativeScanCode, std::uint32_t nativeVirtualKey, int qtKey);

} // namespace X11KeyboardMap
