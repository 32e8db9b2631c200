#pragma once

#include "EditChord.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>

// A key-synthesis failure (the platform could not produce or deliver the key events).
class KeySynthesisError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Typing stopped before the end: `typed` Unicode scalars of the text were typed. Because the caller said so
// (the window it was for went away), or because a key the user pressed meanwhile stayed down too long
// (`keyHeld`): a character typed then would have combined with it.
class TypingStopped : public KeySynthesisError {
public:
    explicit TypingStopped(qsizetype typed, bool keyHeld = false)
        : KeySynthesisError("typing stopped"), m_typed(typed), m_keyHeld(keyHeld) {}
    qsizetype typed() const { return m_typed; }
    bool keyHeld() const { return m_keyHeld; }

private:
    qsizetype m_typed;
    bool m_keyHeld;
};

// Synthesizes key events into whatever window has the keyboard focus.
class KeySynthesizer {
public:
    virtual ~KeySynthesizer() = default;

    // Whether the desktop lets this process watch and synthesize input (the Accessibility trust's place):
    // an X display with XTest and XInput2.
    virtual bool isTrusted() const = 0;
    // Whether events can be synthesized at all (the event source).
    virtual bool isAvailable() const = 0;
    // Waits until no modifier key is held (the user's shortcut), at most `limit`. False when still held.
    virtual QCoro::Task<bool> waitForModifiersReleased(std::chrono::milliseconds limit) = 0;
    static constexpr std::chrono::milliseconds heldKeyLimit{60000};
    // Presses and releases the chord. False when its keys could not be produced; nothing was sent then.
    virtual bool sendChord(const EditChord& chord) = 0;
    // Types `text`, one key press per Unicode scalar, waiting `delay` after each. Throws KeySynthesisError
    // when a character cannot be typed (the characters before it stay typed). A modifier key pressed
    // while it types (the next dictation's shortcut, a Shift) would turn the characters into chords:
    // typing waits while one is down, and stops (TypingStopped, keyHeld) when one stays down longer than
    // `heldKeyLimit`.
    virtual QCoro::Task<> typeText(QString text, std::chrono::milliseconds delay) = 0;
    // Types as typeText, asking `mayGoOn` before every character: once it says no, nothing more is typed
    // and TypingStopped is thrown.
    virtual QCoro::Task<> typeTextWhile(QString text, std::chrono::milliseconds delay,
                                        std::function<bool()> mayGoOn) {
        Q_UNUSED(mayGoOn);
        return typeText(std::move(text), delay);
    }
    // Puts back at once, synchronously and without the event loop, whatever synthesizing changed on the
    // desktop's keyboard: remapped keys, Caps Lock, keys held down (exit paths).
    virtual void restoreKeyboardNow() {}
};
