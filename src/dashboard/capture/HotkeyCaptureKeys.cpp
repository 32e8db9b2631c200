/*
 * Asks the desktop keyboard map which key an event is.
 */
#include "HotkeyCaptureKeys.h"

namespace HotkeyCaptureKeys {

CaptureKey keyOf(const KeyboardMap::KeyOfEvent& keys, std::uint32_t nativeScanCode,
                 std::uint32_t nativeVirtualKey, int qtKey) {
    if (!keys) {
        return {0, unknownKeyCode};
    }
    const DesktopKey key = keys(nativeScanCode, nativeVirtualKey, qtKey);
    // A missing key code becomes unknownKeyCode, which the capture refuses.
    return {key.modifierFlag, key.keyCode.value_or(unknownKeyCode)};
}

} // namespace HotkeyCaptureKeys
