/*
 * Lets go of the modifier keys that are down before keys are synthesized, and presses them again
 * afterwards, telling apart through XInput which keyboard device held each one. release() reads
 * the core keymap, lets go of every non-lock modifier key that is down through XTest, and records
 * whether XTest's device held it. restore() presses again only the keys that a user's keyboard or
 * XTest's device still holds. A key pressed again for a user's keyboard goes into m_heldForUser,
 * and a repeating poll lets it go once that keyboard releases it. Nested release()/restore() pairs
 * only count through m_depth.
 */
#include "X11HeldModifiers.h"

#include "DesktopStateGuard.h"

#include "X11Display.h"
#include "X11OwnKeyEvents.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <bitset>
#include <cstring>
#include <optional>

namespace {

using KeyBits = std::bitset<256>;

// The keys down on each slave keyboard: XTest's own device apart from the others (the user's).
struct DeviceKeys {
    KeyBits synthesized;
    KeyBits user;
};

// Reads one device's key state through the XInput 1 device API: nothing when the device cannot be
// opened or reports no key class. Bit keycode%8 of byte keycode/8 holds a key; for example,
// keycode 50 is bit 2 of byte 6. Keycodes past 255 are dropped.
std::optional<KeyBits> keysOfDevice(Display* display, int deviceId) {
    XDevice* device = XOpenDevice(display, static_cast<XID>(deviceId));
    if (!device) {
        return std::nullopt;
    }
    std::optional<KeyBits> bits;
    if (XDeviceState* state = XQueryDeviceState(display, device)) {
        auto* item = reinterpret_cast<XInputClass*>(state->data);
        for (int i = 0; i < state->num_classes; ++i) {
            if (item->c_class == KeyClass) {
                const auto* keys = reinterpret_cast<XKeyState*>(item);
                bits.emplace();
                for (int keycode = 0; keycode < std::min<int>(keys->num_keys, 256); ++keycode) {
                    if (keys->keys[keycode / 8] & (1 << (keycode % 8))) {
                        bits->set(static_cast<std::size_t>(keycode));
                    }
                }
            }
            // Classes are packed back to back, each `length` bytes long, so the next one starts
            // right after.
            item = reinterpret_cast<XInputClass*>(reinterpret_cast<char*>(item) + item->length);
        }
        XFreeDeviceState(state);
    }
    XCloseDevice(display, device);
    return bits;
}

std::optional<DeviceKeys> deviceKeys(X11Display& x11) {
    if (!x11.xinput2Opcode()) {
        return std::nullopt;
    }
    Display* display = x11.display();
    X11Display::ErrorTrap trap(x11); // a device may go away while we ask
    int count = 0;
    XIDeviceInfo* devices = XIQueryDevice(display, XIAllDevices, &count);
    if (!devices) {
        return std::nullopt;
    }
    DeviceKeys result;
    for (int i = 0; i < count; ++i) {
        // Master devices and non-keyboards are skipped, as are disabled keyboards.
        if (devices[i].use != XISlaveKeyboard || !devices[i].enabled) {
            continue;
        }
        const std::optional<KeyBits> keys = keysOfDevice(display, devices[i].deviceid);
        if (!keys) {
            continue;
        }
        // XTest's device is known by "XTEST" in its name; every other slave keyboard counts as the
        // user's.
        const bool synthesized = devices[i].name && std::strstr(devices[i].name, "XTEST") != nullptr;
        (synthesized ? result.synthesized : result.user) |= *keys;
    }
    XIFreeDeviceInfo(devices);
    // Syncs so that errors from a device that vanished meanwhile land in the trap instead of being
    // logged; the code is not looked at.
    trap.finish();
    return result;
}

// Keys bound to a modifier, lock keys (Caps Lock, Num Lock, ...) left out: pressing one again would
// toggle its lock.
std::vector<unsigned int> modifierKeycodes(Display* display) {
    std::vector<unsigned int> keycodes;
    XModifierKeymap* map = XGetModifierMapping(display);
    if (!map) {
        return keycodes;
    }
    // The map holds 8 rows (Shift through Mod5) of max_keypermod keycodes each. Zeros pad unused
    // slots, and a key bound to two modifiers appears twice, hence the duplicate check.
    for (int i = 0; i < 8 * map->max_keypermod; ++i) {
        const unsigned int keycode = map->modifiermap[i];
        if (keycode == 0 || std::find(keycodes.begin(), keycodes.end(), keycode) != keycodes.end()) {
            continue;
        }
        const KeySym keysym = XkbKeycodeToKeysym(display, static_cast<KeyCode>(keycode), 0, 0);
        const char* name = keysym == NoSymbol ? nullptr : XKeysymToString(keysym);
        const std::size_t length = name ? std::strlen(name) : 0;
        // The keysym at group 0, level 0 decides: a name ending in "_Lock", such as Caps_Lock, is
        // left out.
        if (length >= 5 && std::strcmp(name + length - 5, "_Lock") == 0) {
            continue;
        }
        keycodes.push_back(keycode);
    }
    XFreeModifiermap(map);
    return keycodes;
}

} // namespace

X11HeldModifiers::X11HeldModifiers(X11Display& display, const DesktopStateGuard& guard)
    : m_display(display), m_guard(guard) {}

X11HeldModifiers::~X11HeldModifiers() {
    releaseHeldKeysNow();
}

void X11HeldModifiers::release() {
    if (m_depth++ > 0) {
        return;
    }
    Display* display = m_display.display();
    char down[32] = {};
    // The core keymap is the union of all devices: it says that a key is down, not which device
    // holds it.
    XQueryKeymap(display, down);
    std::vector<unsigned int> held;
    for (unsigned int keycode : modifierKeycodes(display)) {
        if (down[keycode / 8] & (1 << (keycode % 8))) {
            held.push_back(keycode);
        }
    }
    // Cleared before the early return, so a restore after a release that found nothing presses
    // nothing.
    m_released.clear();
    if (held.empty()) {
        return;
    }
    const std::optional<DeviceKeys> devices = deviceKeys(m_display);
    for (unsigned int keycode : held) {
        const auto ours = std::find(m_heldForUser.begin(), m_heldForUser.end(), keycode);
        // A key we hold for a user's keyboard is that keyboard's, not another program's.
        const bool bySynthesis = devices && devices->synthesized.test(keycode) && ours == m_heldForUser.end();
        if (ours != m_heldForUser.end()) {
            m_heldForUser.erase(ours);
        }
        m_released.push_back({keycode, bySynthesis});
        X11OwnKeyEvents::fakeKeyEvent(display, keycode, false);
    }
    // Waits until the server has the releases before the caller synthesizes its own keys.
    XSync(display, False);
}

void X11HeldModifiers::restore() {
    // Only the call that closes the outermost release acts; a restore without a release does
    // nothing.
    if (m_depth == 0 || --m_depth > 0 || m_released.empty()) {
        return;
    }
    if (m_guard.isLeaving()) {
        // A key pressed again now would stay down: nobody is left to let it go.
        m_released.clear();
        return;
    }
    Display* display = m_display.display();
    const std::optional<DeviceKeys> devices = deviceKeys(m_display);
    for (const Released& key : m_released) {
        // Without XInput, both this and heldBySynthesis are false, so nothing is pressed again.
        const bool byUser = devices && devices->user.test(key.keycode);
        if (!byUser && !key.heldBySynthesis) {
            continue; // let go meanwhile
        }
        X11OwnKeyEvents::fakeKeyEvent(display, key.keycode, true);
        // A key that XTest's device held before belongs to another program and stays down; only
        // keys pressed for a user's keyboard need the poll.
        if (byUser && !key.heldBySynthesis) {
            m_heldForUser.push_back(key.keycode);
        }
    }
    m_released.clear();
    XSync(display, False);
    if (!m_heldForUser.empty() && !m_poll.isActive()) {
        m_poll = Scheduler::current().repeating(releasePollInterval, [this] { pollUserReleases(); });
    }
}

void X11HeldModifiers::pollUserReleases() {
    if (m_depth > 0) {
        return; // released for synthesized keys right now; looked at again after
    }
    const std::optional<DeviceKeys> devices = deviceKeys(m_display);
    Display* display = m_display.display();
    for (auto it = m_heldForUser.begin(); it != m_heldForUser.end();) {
        if (devices && devices->user.test(*it)) {
            ++it;
            continue;
        }
        // The user's keyboard no longer holds the key, so the copy in XTest's device is let go.
        X11OwnKeyEvents::fakeKeyEvent(display, *it, false);
        it = m_heldForUser.erase(it);
    }
    XFlush(display);
    if (m_heldForUser.empty()) {
        m_poll.cancel();
    }
}

void X11HeldModifiers::releaseHeldKeysNow() {
    // Cancelled first, so the poll cannot run on a list this call empties.
    m_poll.cancel();
    if (m_heldForUser.empty()) {
        return;
    }
    for (unsigned int keycode : m_heldForUser) {
        X11OwnKeyEvents::fakeKeyEvent(m_display.display(), keycode, false);
    }
    m_heldForUser.clear();
    XSync(m_display.display(), False);
}
