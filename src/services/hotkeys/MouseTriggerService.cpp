/*
 * Turns a monitor's raw pointer-button callbacks into paired pressed and released
 * MouseTriggerEvents for the watched button, rebuilding the monitor on each restart. Each
 * monitor's callback captures a shared alive flag, so an old monitor can be silenced at once and
 * deleted later. m_isMiddlePressed keeps edges paired: a repeated down or a stray up is dropped,
 * and removing the monitor while the button is held sends the missing release.
 */
#include "MouseTriggerService.h"

#include "AppLogger.h"
#include "RawInputMonitor.h"

// When no monitor can be opened, the factory logs and returns nullptr, and the service runs
// without one. A failed claimButton is only logged; the monitor is still returned and keeps
// reporting.
MouseTriggerService::MonitorFactory MouseTriggerService::buttonMonitors(
    std::function<std::unique_ptr<RawInputMonitor>(int sources)> openInputMonitor) {
    return [openInputMonitor = std::move(openInputMonitor)](
               std::function<void(int, bool)> callback) -> std::unique_ptr<QObject> {
        auto monitor = openInputMonitor(RawInputMonitor::Buttons);
        if (!monitor) {
            AppLogger::error(QStringLiteral("Middle mouse monitor unavailable: no X display with XInput 2"));
            return nullptr;
        }
        monitor->onButtonEvent = std::move(callback);
        if (!monitor->claimButton(watchedButton, clickReplayLimit)) {
            AppLogger::info(QStringLiteral("Middle mouse button not taken from applications (another program "
                                           "grabs it, or no XTest): its clicks also reach them"));
        }
        return monitor;
    };
}

MouseTriggerService::MouseTriggerService(MonitorFactory monitorFactory)
    : m_monitorFactory(std::move(monitorFactory)) {}

MouseTriggerService::~MouseTriggerService() {
    if (m_monitorAlive) {
        *m_monitorAlive = false;
    }
    if (m_monitor) {
        // The object is handed to the event loop rather than deleted now, since this may run
        // inside the monitor's own callback.
        m_monitor.release()->deleteLater();
    }
}

void MouseTriggerService::setMode(MouseTriggerMode mode) {
    m_mode = mode;
    restart();
}

void MouseTriggerService::restart() {
    removeMonitors();
    if (m_mode == MouseTriggerMode::Off) {
        return;
    }
    // A fresh flag for each monitor means callbacks from an earlier monitor find their own flag
    // false.
    auto alive = std::make_shared<bool>(true);
    m_monitorAlive = alive;
    m_monitor = m_monitorFactory([this, alive](int button, bool isDown) {
        if (*alive) {
            handleButton(button, isDown);
        }
    });
    AppLogger::info(QStringLiteral("Mouse trigger configured mode=") + toRaw(m_mode));
}

void MouseTriggerService::decideCurrentPress(ButtonPressDecision decision) {
    // The call is skipped when there is no monitor or the monitor is not a RawInputMonitor.
    if (auto* monitor = qobject_cast<RawInputMonitor*>(m_monitor.get())) {
        monitor->decidePress(decision);
    }
}

void MouseTriggerService::removeMonitors() {
    // The monitor may be the caller (a handler that changes the mode): silence it now, delete it later.
    if (m_monitorAlive) {
        *m_monitorAlive = false;
        m_monitorAlive.reset();
    }
    if (m_monitor) {
        m_monitor.release()->deleteLater();
    }
    if (m_isMiddlePressed) {
        // The receiver is recording: a held button must not be forgotten without its release.
        m_isMiddlePressed = false;
        AppLogger::info(QStringLiteral("Middle mouse released"));
        if (eventHandler) {
            eventHandler(MouseTriggerEvent::released());
        }
    }
}

void MouseTriggerService::handleButton(int button, bool isDown) {
    if (button != watchedButton) {
        return;
    }
    if (isDown) {
        // A second down while held is ignored, so each hold yields one pressed edge.
        if (m_isMiddlePressed) {
            return;
        }
        m_isMiddlePressed = true;
        AppLogger::info(QStringLiteral("Middle mouse pressed mode=") + toRaw(m_mode));
        if (eventHandler) {
            eventHandler(MouseTriggerEvent::pressed(m_mode));
        }
    } else {
        if (!m_isMiddlePressed) {
            return;
        }
        m_isMiddlePressed = false;
        AppLogger::info(QStringLiteral("Middle mouse released"));
        if (eventHandler) {
            eventHandler(MouseTriggerEvent::released());
        }
    }
}
