#pragma once

#include "KeyboardMap.h"

#include <cstdint>

// What one key of this desktop is to a shortcut capture: a modifier key (its event flag and its stored key
// code) or another key (its stored key code, or unknownKeyCode when no shortcut may use it).
struct CaptureKey {
    std::uint64_t modifierFlag = 0; // a ModifierFlag bit, or the Caps Lock flag for lock keys; 0 otherwise
    std::uint16_t keyCode = 0;

    bool isModifier() const { return modifierFlag != 0; }
};

namespace HotkeyCaptureKeys {

// Outside the shortcut key table, so the capture refuses the key.
constexpr std::uint16_t unknownKeyCode = 0xFFFF;

// The key of a key event, as the desktop's keyboard map `keys` names it (KeyboardMap::KeyOfEvent); an
// unknown key when there is no map.
CaptureKey keyOf(const KeyboardMap::KeyOfEvent& keys, std::uint32_t nativeScanCode,
                 std::uint32_t nativeVirtualKey, int qtKey);

} // namespace HotkeyCaptureKeys
