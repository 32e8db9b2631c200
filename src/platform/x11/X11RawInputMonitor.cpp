#include "X11RawInputMonitor.h"

#include "X11Display.h"
#include "X11KeyboardState.h"
#include "X11OwnKeyEvents.h"

#include "SupportLog.h"

#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

#include <cstring>

std::unique_ptr<X11RawInputMonitor> X11RawInputMonitor::open(int sources) {
    auto display = X11Display::open();
    if (!display || !display->xinput2Opcode()) {
        return nullptr;
    }
    return std::unique_ptr<X11RawInputMonitor>(new X11RawInputMonitor(std::move(display), sources));
}

X11RawInputMonitor::X11RawInputMonitor(std::unique_ptr<X11Display> display, int sources)
    : m_display(std::move(display)) {
    Display* dpy = m_display->display();
    unsigned char mask[XIMaskLen(XI_LASTEVENT)] = {};
    if (sources & Keys) {
        XISetMask(mask, XI_RawKeyPress);
        XISetMask(mask, XI_RawKeyRelease);
        m_keyboard = std::make_unique<X11KeyboardState>(dpy);
    }
    if (sources & Buttons) {
        XISetMask(mask, XI_RawButtonPress);
        XISetMask(mask, XI_RawButtonRelease);
    }
    // Master devices only: each physical event arrives once (selecting every device repeats it for the
    // slave device).
    XIEventMask eventMask{XIAllMasterDevices, static_cast<int>(sizeof mask), mask};
    XISelectEvents(dpy, m_display->root(), &eventMask, 1);
    if (m_keyboard) {
        m_keyboard->seedFromServer(); // after selecting, so no change falls between the two
    }
    XSync(dpy, False);
    m_listenerId = m_display->addEventListener([this](XEvent& event) { handleEvent(event); });
    m_display->processEvents();
}

X11RawInputMonitor::~X11RawInputMonitor() {
    m_display->removeEventListener(m_listenerId);
}

std::uint64_t X11RawInputMonitor::modifierFlags() const {
    return m_keyboard ? m_keyboard->modifierFlags() : 0;
}

std::uint64_t X11RawInputMonitor::currentModifierFlags() {
    XSync(m_display->display(), False);
    m_display->processEvents();
    return modifierFlags();
}

bool X11RawInputMonitor::claimButton(int button, std::chrono::milliseconds replayBefore) {
    if (m_claimedButton != 0 || button <= 0 || !m_display->hasXTest()) {
        return false; // without XTest a click could not be given back
    }
    m_claimedButton = button;
    m_replayBefore = replayBefore;
    if (!grabClaimedButton()) {
        m_claimedButton = 0;
        return false;
    }
    return true;
}

bool X11RawInputMonitor::grabClaimedButton() {
    X11Display::ErrorTrap trap(*m_display);
    XGrabButton(m_display->display(), static_cast<unsigned int>(m_claimedButton), AnyModifier,
                m_display->root(), False, ButtonPressMask | ButtonReleaseMask, GrabModeAsync, GrabModeAsync,
                None, None);
    return trap.finish() == Success;
}

void X11RawInputMonitor::decidePress(ButtonPressDecision decision) {
    if (m_claimedPressed) {
        m_decision = decision;
    }
}

void X11RawInputMonitor::replayClick() {
    Display* dpy = m_display->display();
    const auto button = static_cast<unsigned int>(m_claimedButton);
    X11Display::ErrorTrap trap(*m_display);
    // Lifted while the click is replayed, so that the grab does not take it again. The server handles
    // the fake events before the next request: the grab is back only after them.
    XUngrabButton(dpy, button, AnyModifier, m_display->root());
    XTestFakeButtonEvent(dpy, button, True, CurrentTime);
    XTestFakeButtonEvent(dpy, button, False, CurrentTime);
    XSync(dpy, False);
    XGrabButton(dpy, button, AnyModifier, m_display->root(), False, ButtonPressMask | ButtonReleaseMask,
                GrabModeAsync, GrabModeAsync, None, None);
    if (trap.finish() != Success) {
        SupportLog::error(QStringLiteral("Could not take the middle button back after replaying a click; "
                                         "it reaches applications unfiltered now"));
        m_claimedButton = 0;
    }
}

bool X11RawInputMonitor::isSynthesizing(int deviceId) {
    const auto known = m_synthesizing.find(deviceId);
    if (known != m_synthesizing.end()) {
        return known->second;
    }
    X11Display::ErrorTrap trap(*m_display); // the device may have gone
    int count = 0;
    XIDeviceInfo* info = XIQueryDevice(m_display->display(), deviceId, &count);
    const bool xtest = info && count > 0 && info->name && std::strstr(info->name, "XTEST") != nullptr;
    if (info) {
        XIFreeDeviceInfo(info);
    }
    trap.finish();
    m_synthesizing[deviceId] = xtest;
    return xtest;
}

void X11RawInputMonitor::handleEvent(XEvent& event) {
    if ((event.type == ButtonPress || event.type == ButtonRelease) && m_claimedButton != 0 &&
        event.xbutton.button == static_cast<unsigned int>(m_claimedButton)) {
        const int button = m_claimedButton;
        if (event.type == ButtonPress) {
            if (m_claimedPressed) {
                return;
            }
            m_claimedPressed = true;
            m_pressTime = event.xbutton.time;
            m_decision.reset();
            if (onButtonEvent) {
                onButtonEvent(button, true);
            }
            return;
        }
        if (!m_claimedPressed) {
            return;
        }
        const auto held = std::chrono::milliseconds(static_cast<Time>(event.xbutton.time - m_pressTime));
        if (onButtonEvent) {
            onButtonEvent(button, false); // may decide the press
        }
        m_claimedPressed = false;
        const ButtonPressDecision decision = m_decision.value_or(
            held < m_replayBefore ? ButtonPressDecision::Replay : ButtonPressDecision::Keep);
        m_decision.reset();
        if (decision == ButtonPressDecision::Replay && m_claimedButton != 0) {
            replayClick();
        }
        return;
    }
    if (event.type == MappingNotify) {
        XRefreshKeyboardMapping(&event.xmapping);
        if (m_keyboard) {
            m_keyboard->forgetKeyMeanings();
        }
        return;
    }
    if (event.type != GenericEvent || event.xcookie.extension != *m_display->xinput2Opcode() ||
        !event.xcookie.data) {
        return;
    }
    const auto* raw = static_cast<const XIRawEvent*>(event.xcookie.data);
    switch (event.xcookie.evtype) {
    case XI_RawKeyPress:
    case XI_RawKeyRelease:
        if (m_keyboard && raw->detail > 0 && raw->detail < 256) {
            const bool down = event.xcookie.evtype == XI_RawKeyPress;
            if (isSynthesizing(raw->sourceid) &&
                X11OwnKeyEvents::claim(static_cast<unsigned int>(raw->detail), down)) {
                break; // ours (a paste or typing): for the user the keys stay as they were
            }
            const auto key = m_keyboard->handle(static_cast<KeyCode>(raw->detail), down);
            if (key && onKeyEvent) {
                onKeyEvent(*key);
            }
        }
        break;
    case XI_RawButtonPress:
    case XI_RawButtonRelease:
        if (m_claimedButton != 0 && raw->detail == m_claimedButton) {
            break; // reported from the grab (which also keeps our replayed clicks out)
        }
        if (onButtonEvent) {
            onButtonEvent(raw->detail, event.xcookie.evtype == XI_RawButtonPress);
        }
        break;
    default:
        break;
    }
}
