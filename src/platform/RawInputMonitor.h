#pragma once

#include "GlobalKeyEvent.h"

#include <QObject>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

// What becomes of a claimed button's press (RawInputMonitor::claimButton).
enum class ButtonPressDecision {
    Keep,  // it was ours (a recording): the application never sees it
    Replay // it was a click: the application under the pointer gets it, press and release, once
};

// Watches every key and/or pointer button of the desktop, whichever application is in front. Passive:
// nothing is grabbed or swallowed, every event still reaches its application, and events still arrive
// while a key grab (ours included) is active, so no release is missed. One button may be claimed from
// the applications instead (claimButton). Main thread only; destroying the monitor stops it.
class RawInputMonitor : public QObject {
    Q_OBJECT

public:
    enum Source { Keys = 0x1, Buttons = 0x2 };

    // Key events in stored terms; keys no shortcut can use are dropped before this is called.
    std::function<void(const GlobalKeyEvent&)> onKeyEvent;
    // Physical pointer button numbers (1 left, 2 middle, 3 right, 4-7 wheel).
    std::function<void(int button, bool down)> onButtonEvent;

    // Takes `button` from the applications: its presses and releases reach only this monitor. A press
    // released before `replayBefore` (measured between the window system's own event times) is then given
    // back to the application under the pointer as one whole click; a press held longer is kept. The
    // owner may decide the current press earlier or otherwise (decidePress). False when the button cannot
    // be taken (another program holds it): the monitor stays passive for it then.
    virtual bool claimButton(int button, std::chrono::milliseconds replayBefore) {
        Q_UNUSED(button);
        Q_UNUSED(replayBefore);
        return false;
    }
    // Decides the current press of the claimed button, at any time before its release handler returns
    // (onButtonEvent with down false). Nothing when no press of it is under way.
    virtual void decidePress(ButtonPressDecision decision) { Q_UNUSED(decision); }

    // The modifier flags held right now, as far as this monitor has seen.
    virtual std::uint64_t modifierFlags() const = 0;
    // The same after reading every event the window system sent so far (their handlers run first): what
    // was held when an event that another connection just received happened.
    virtual std::uint64_t currentModifierFlags() = 0;
};
