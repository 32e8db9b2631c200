#pragma once

#include "RawInputMonitor.h"

// After Qt: Xlib's macros clash with Qt headers.
#include <X11/Xlib.h>

#include <map>
#include <memory>
#include <optional>

class X11Display;
class X11KeyboardState;

// Watches every key and/or pointer button of the desktop, whichever application is in front, through
// XInput2 raw events on the root window of a connection of its own. Passive: nothing is grabbed or
// swallowed, every event still reaches its application. Raw events reach us even while another client
// (our key grabber included) holds a grab, so no release is missed. The keys this process synthesizes
// (X11OwnKeyEvents) are left out: they are not the user's.
//
// A claimed button is grabbed on the root window for every modifier combination (XGrabButton, pointer
// and keyboard asynchronous: the pointer never freezes, whatever this process is doing), and reported
// from the grab's own press and release events. A press to give back is replayed on its release with
// XTest, press and release, while the grab is lifted (XAllowEvents(ReplayPointer) would give back the
// press alone, and only while the pointer is frozen for our decision, which cannot wait for the release).
class X11RawInputMonitor : public RawInputMonitor {
    Q_OBJECT

public:
    // Nothing when no X server answers or it lacks XInput 2.
    static std::unique_ptr<X11RawInputMonitor> open(int sources);
    ~X11RawInputMonitor() override;

    std::uint64_t modifierFlags() const override;
    std::uint64_t currentModifierFlags() override;
    bool claimButton(int button, std::chrono::milliseconds replayBefore) override;
    void decidePress(ButtonPressDecision decision) override;

private:
    bool grabClaimedButton();
    void replayClick();

    X11RawInputMonitor(std::unique_ptr<X11Display> display, int sources);
    void handleEvent(XEvent& event);
    // Whether input device `deviceId` is an XTest device (synthesized events: ours, or another program's).
    bool isSynthesizing(int deviceId);

    std::unique_ptr<X11Display> m_display;
    std::unique_ptr<X11KeyboardState> m_keyboard;
    int m_listenerId = 0;
    std::map<int, bool> m_synthesizing; // device id: an XTest device

    int m_claimedButton = 0; // 0: none
    std::chrono::milliseconds m_replayBefore{0};
    bool m_claimedPressed = false;
    Time m_pressTime = 0;
    std::optional<ButtonPressDecision> m_decision;
};
