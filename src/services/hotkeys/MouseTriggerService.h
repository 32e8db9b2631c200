#pragma once

#include "MouseTriggerMode.h"
#include "RawInputMonitor.h"

#include <QObject>

#include <chrono>
#include <functional>
#include <memory>

// An edge of the middle mouse button: pressed with the mode current at the press, or released.
struct MouseTriggerEvent {
    enum class Kind { Pressed, Released };
    Kind kind = Kind::Released;
    MouseTriggerMode mode = MouseTriggerMode::Off; // meaningful for Pressed

    static MouseTriggerEvent pressed(MouseTriggerMode mode) { return {Kind::Pressed, mode}; }
    static MouseTriggerEvent released() { return {Kind::Released, MouseTriggerMode::Off}; }
    friend bool operator==(const MouseTriggerEvent&, const MouseTriggerEvent&) = default;
};

// Lets the user hold the middle mouse button instead of a shortcut. Watches button 2 system-wide and
// reports one pressed edge carrying the mode and one released edge per click. The button is taken from
// the applications while a mode is on (RawInputMonitor::claimButton): a click shorter than
// `clickReplayLimit` still reaches the application under the pointer (its middle-click paste), once, after
// its release; a longer press (a recording) never does. Main thread only.
class MouseTriggerService {
public:
    // Installs a platform monitor that calls its callback with (button number, is-down) for every pointer
    // button of the desktop; destroying the returned object removes it. May give nothing.
    using MonitorFactory =
        std::function<std::unique_ptr<QObject>(std::function<void(int button, bool isDown)> callback)>;

    explicit MouseTriggerService(MonitorFactory monitorFactory);
    // Watches the pointer buttons with the raw input monitors that `openInputMonitor` opens (given the
    // RawInputMonitor sources; nothing when the window system cannot report raw input).
    static MonitorFactory
    buttonMonitors(std::function<std::unique_ptr<RawInputMonitor>(int sources)> openInputMonitor);
    ~MouseTriggerService();
    MouseTriggerService(const MouseTriggerService&) = delete;
    MouseTriggerService& operator=(const MouseTriggerService&) = delete;

    static constexpr int watchedButton = 2;
    // A press released sooner is a click for the application under the pointer (the dictation
    // coordinator's minimum hold).
    static constexpr std::chrono::milliseconds clickReplayLimit{450};

    std::function<void(const MouseTriggerEvent&)> eventHandler;

    MouseTriggerMode mode() const { return m_mode; }
    // Stores the mode and restarts.
    void setMode(MouseTriggerMode mode);
    // Rebuilds the monitor for the current mode. A button held at that moment is released first.
    void restart();
    // Decides the current press before (or while) its released edge is delivered, instead of
    // `clickReplayLimit`: Keep when it became a recording, Replay when it did not.
    void decideCurrentPress(ButtonPressDecision decision);

private:
    void removeMonitors();
    void handleButton(int button, bool isDown);

    MonitorFactory m_monitorFactory;
    std::unique_ptr<QObject> m_monitor;
    std::shared_ptr<bool> m_monitorAlive;
    MouseTriggerMode m_mode = MouseTriggerMode::Off;
    bool m_isMiddlePressed = false;
};
