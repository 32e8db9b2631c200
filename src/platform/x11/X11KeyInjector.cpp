#include "X11KeyInjector.h"

#include <QCoreApplication>

#include "Clock.h"
#include "Scheduler.h"
#include "X11Display.h"
#include "X11OwnKeyEvents.h"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

X11KeyInjector::X11KeyInjector(X11Display* display, DesktopStateGuard& guard) : m_display(display) {
    if (m_display) {
        m_typist = std::make_unique<X11Typist>(*m_display, guard);
        holdForExit(guard);
    }
}

X11KeyInjector::X11KeyInjector(DesktopStateGuard& guard) : X11KeyInjector(nullptr, guard) {
    m_owned = X11Display::open();
    m_display = m_owned.get();
    if (m_display) {
        m_typist = std::make_unique<X11Typist>(*m_display, guard);
        holdForExit(guard);
    }
}

void X11KeyInjector::holdForExit(DesktopStateGuard& guard) {
    m_exitHold = guard.hold(QStringLiteral("keyboard mapping"), DesktopStateGuard::Needs::Display,
                            [this] { restoreKeyboardNow(); });
}

X11KeyInjector::~X11KeyInjector() = default;

bool X11KeyInjector::isTrusted() const {
    return m_display && m_display->hasXTest() && m_display->xinput2Opcode().has_value();
}

bool X11KeyInjector::isAvailable() const {
    return m_display && m_display->hasXTest();
}

bool X11KeyInjector::modifiersHeld() const {
    if (!m_display) {
        return false;
    }
    char keys[32] = {};
    XQueryKeymap(m_display->display(), keys);
    XModifierKeymap* modifiers = XGetModifierMapping(m_display->display());
    if (!modifiers) {
        return false;
    }
    bool held = false;
    for (int i = 0; i < 8 * modifiers->max_keypermod && !held; ++i) {
        const unsigned int keycode = modifiers->modifiermap[i];
        held = keycode != 0 && (keys[keycode / 8] & (1 << (keycode % 8))) != 0;
    }
    XFreeModifiermap(modifiers);
    return held;
}

QCoro::Task<bool> X11KeyInjector::waitForModifiersReleased(std::chrono::milliseconds limit) {
    const auto deadline = Clock::current().monotonic() + limit;
    while (modifiersHeld()) {
        if (Clock::current().monotonic() >= deadline) {
            co_return false;
        }
        co_await Scheduler::current().delay(modifierPollInterval);
    }
    co_return true;
}

bool X11KeyInjector::sendChord(const EditChord& chord) {
    if (!isAvailable()) {
        return false;
    }
    Display* display = m_display->display();
    const X11TypingLayout keymap = X11TypingLayout::read(display);
    const KeySym letter = chord.key == EditChord::Key::Insert   ? XK_Insert
                          : chord.key == EditChord::Key::Delete ? XK_Delete
                          : chord.action == EditAction::Copy    ? XK_c
                                                                : XK_v;
    unsigned int letterKeycode = 0;
    if (const auto stroke = keymap.strokeForKeysym(letter)) {
        letterKeycode = stroke->keycode;
    } else {
        // Not in the active group (a non-Latin layout): applications match shortcuts in the Latin group.
        letterKeycode = XKeysymToKeycode(display, letter);
    }
    const unsigned int control = chord.control ? keymap.controlKeycode() : 0;
    const unsigned int shift = keymap.shiftKeycode();
    if (letterKeycode == 0 || (chord.control && control == 0) || (chord.shift && shift == 0)) {
        return false;
    }
    X11HeldModifiers::Scope userModifiersReleased(m_typist->heldModifiers());
    X11Display::ErrorTrap trap(*m_display);
    if (control) {
        X11OwnKeyEvents::fakeKeyEvent(display, control, true);
    }
    if (chord.shift) {
        X11OwnKeyEvents::fakeKeyEvent(display, shift, true);
    }
    X11OwnKeyEvents::fakeKeyEvent(display, letterKeycode, true);
    X11OwnKeyEvents::fakeKeyEvent(display, letterKeycode, false);
    if (chord.shift) {
        X11OwnKeyEvents::fakeKeyEvent(display, shift, false);
    }
    if (control) {
        X11OwnKeyEvents::fakeKeyEvent(display, control, false);
    }
    return trap.finish() == Success;
}

void X11KeyInjector::restoreKeyboardNow() {
    if (m_typist) {
        m_typist->restoreKeymapNow();
    }
}

QCoro::Task<> X11KeyInjector::typeText(QString text, std::chrono::milliseconds delay) {
    if (!m_typist) {
        throw KeySynthesisError("no X display");
    }
    co_await m_typist->type(std::move(text), delay);
}

QCoro::Task<> X11KeyInjector::typeTextWhile(QString text, std::chrono::milliseconds delay,
                                            std::function<bool()> mayGoOn) {
    if (!m_typist) {
        throw KeySynthesisError("no X display");
    }
    co_await m_typist->type(std::move(text), delay, std::move(mayGoOn));
}
