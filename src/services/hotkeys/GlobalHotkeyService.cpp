/*
 * Turns the grab and key-monitor platform layers into hotkey edges through HotkeyEngine, and
 * builds the user-facing errors for refused shortcuts. The engine's deliver callback passes each
 * edge to the interceptor first and then to eventHandler. Activation opens the grabbing
 * connection, grabs every binding that needs a grab, and then starts the raw key monitor. Both
 * platform objects are opened lazily through their factories, and their callbacks capture `this`,
 * so they are destroyed before the engine.
 */
#include "GlobalHotkeyService.h"

#include "AppLogger.h"
#include "GlobalKeyGrabber.h"
#include "RawInputMonitor.h"

#include <algorithm>

namespace {
// Shared by both error kinds whenever the status is noDisplayStatus (-1).
QString noDisplayMessage() {
    return QStringLiteral("Global shortcuts need an X display. Start Quillvane in an X11 session "
                          "(or a Wayland session with XWayland).");
}
} // namespace

GlobalHotkeyError GlobalHotkeyError::failedToInstallHandler(int status) {
    return GlobalHotkeyError(Kind::FailedToInstallHandler, status,
                             status == noDisplayStatus
                                 ? noDisplayMessage()
                                 : QStringLiteral("Failed to install hotkey handler (%1).").arg(status));
}

GlobalHotkeyError GlobalHotkeyError::failedToRegister(int status, const QString& shortcut) {
    QString message;
    // BadAccess (the chord is taken) and BadValue (no such key) get their own advice. Any other
    // status reports the raw X error number.
    switch (status) {
    case noDisplayStatus:
        message = noDisplayMessage();
        break;
    case GlobalKeyGrabber::takenStatus:
        message = QStringLiteral("%1 is already used by another application. Choose another shortcut, or "
                                 "free it in that application.")
                      .arg(shortcut);
        break;
    case GlobalKeyGrabber::noSuchKeyStatus:
        message = QStringLiteral("%1 cannot be used: this keyboard has no such key. Choose another shortcut.")
                      .arg(shortcut);
        break;
    default:
        message = QStringLiteral("Failed to register the global shortcut %1 (X error %2).")
                      .arg(shortcut)
                      .arg(status);
        break;
    }
    return GlobalHotkeyError(Kind::FailedToRegister, status, std::move(message));
}

GlobalHotkeyService::GlobalHotkeyService(GrabberFactory openGrabber, MonitorFactory openMonitor,
                                         QObject* parent)
    : QObject(parent), m_openGrabber(std::move(openGrabber)), m_openMonitor(std::move(openMonitor)) {
    // The default binding: id 1, dictation on the Function key held alone, with no key code or
    // modifiers.
    HotkeyDefinition functionKeyAlone;
    functionKeyAlone.id = 1;
    functionKeyAlone.includesFunctionKey = true;
    functionKeyAlone.isModifierOnly = true;
    m_engine.setHotkeys({HotkeyBinding{HotkeyIntent::Dictation, functionKeyAlone}});
    m_engine.deliver = [this](HotkeyIntent intent, HotkeyEvent event) { deliver(intent, event); };
    m_engine.decision = [this](bool deciding) {
        if (decisionHandler) {
            decisionHandler(deciding);
        }
    };
}

GlobalHotkeyService::~GlobalHotkeyService() {
    // The platform parts go first: their callbacks reach the engine.
    m_keyMonitor.reset();
    m_grabber.reset();
}

void GlobalHotkeyService::setHotkeys(QList<HotkeyBinding> hotkeys) {
    m_engine.setHotkeys(std::move(hotkeys));
}

void GlobalHotkeyService::deliver(HotkeyIntent intent, HotkeyEvent event) {
    // An interceptor that returns true keeps the edge from eventHandler.
    if (interceptor && interceptor(intent, event)) {
        return;
    }
    if (eventHandler) {
        eventHandler(intent, event);
    }
}

bool GlobalHotkeyService::openGrabber() {
    if (m_grabber) {
        return true;
    }
    // A factory that returns nothing leaves m_grabber null, so a later call tries again.
    m_grabber = m_openGrabber();
    if (!m_grabber) {
        return false;
    }
    m_grabber->acceptPress = [this](std::uint32_t id) { return acceptsGrabbedPress(id); };
    m_grabber->onHotKey = [this](std::uint32_t id, bool pressed) {
        m_engine.handleGrabbedHotKey(id, pressed ? HotkeyEvent::Pressed : HotkeyEvent::Released);
    };
    m_grabber->onGrabChanged = [this](std::uint32_t id, int status) {
        // Status 0 means the grab followed the new layout. Every outcome is logged and then handed
        // to the owner, which decides whether to activate again.
        if (status == 0) {
            AppLogger::info(
                QStringLiteral("Global hotkey id=%1 has a key on the new keyboard layout").arg(id));
        } else if (status == GlobalKeyGrabber::noSuchKeyStatus) {
            AppLogger::info(
                QStringLiteral("Global hotkey id=%1 has no key on the new keyboard layout").arg(id));
        } else {
            AppLogger::info(
                QStringLiteral("Global hotkey id=%1 could not follow the new keyboard layout (X error %2)")
                    .arg(id)
                    .arg(status));
        }
        if (onRegistrationChanged) {
            onRegistrationChanged();
        }
    };
    return true;
}

bool GlobalHotkeyService::acceptsGrabbedPress(std::uint32_t id) {
    // The grab matched the Control mask; Control means the left Ctrl key, Right Ctrl is a key of its own.
    const auto& hotkeys = m_engine.hotkeys();
    const auto binding = std::find_if(hotkeys.begin(), hotkeys.end(),
                                      [id](const HotkeyBinding& entry) { return entry.definition.id == id; });
    // The press is accepted when the binding is unknown, has no Control in its chord, or there is
    // no monitor to ask for the held modifiers.
    if (binding == hotkeys.end() || !(binding->definition.carbonModifiers & CarbonModifier::Control) ||
        !m_keyMonitor) {
        return true;
    }
    const std::uint64_t held = m_keyMonitor->currentModifierFlags();
    // Right Ctrl shows up as the Function flag. Function held without Control means the grab fired
    // on Right Ctrl, so the press is refused.
    if ((held & ModifierFlag::Function) && !(held & ModifierFlag::Control)) {
        AppLogger::info(
            QStringLiteral("Global hotkey id=%1 not pressed: Right Ctrl (Fn) is held, not Ctrl").arg(id));
        return false;
    }
    return true;
}

void GlobalHotkeyService::installHandlerIfNeeded() {
    if (!openGrabber()) {
        throw GlobalHotkeyError::failedToInstallHandler(GlobalHotkeyError::noDisplayStatus);
    }
}

void GlobalHotkeyService::registerHotkey() {
    // Held chords are released before their grabs go, so the engine is not left with a press that
    // never sees its release.
    m_engine.releaseGrabbedHotkeys();
    if (m_grabber) {
        m_grabber->ungrabAll();
    }
    // Iterates over a copy of the binding list.
    const QList<HotkeyBinding> hotkeys = m_engine.hotkeys();
    for (const HotkeyBinding& binding : hotkeys) {
        const HotkeyDefinition& definition = binding.definition;
        if (!HotkeyEngine::registersGrab(definition)) {
            continue;
        }
        const QString shortcut = HotkeyDefinition::displayString(
            definition.keyCode, definition.carbonModifiers, false, definition.isModifierOnly);
        if (!openGrabber()) {
            throw GlobalHotkeyError::failedToRegister(GlobalHotkeyError::noDisplayStatus, shortcut);
        }
        // Codes above 0xFFFF do not fit the grabber's 16-bit key code and are reported as no such
        // key, without asking X.
        const int status =
            definition.keyCode > 0xFFFF
                ? GlobalKeyGrabber::noSuchKeyStatus
                : m_grabber->grab(definition.id, static_cast<std::uint16_t>(definition.keyCode),
                                  definition.carbonModifiers);
        if (status != 0) {
            // Stops at the first refusal. Chords grabbed before it stay grabbed.
            throw GlobalHotkeyError::failedToRegister(status, shortcut);
        }
        AppLogger::info(QStringLiteral("Global hotkey registered: ") + shortcut);
    }
}

void GlobalHotkeyService::installFunctionKeyMonitors() {
    if (!m_keyMonitor) {
        // When this fails, m_keyMonitor stays null, so the next call tries to open it again.
        m_keyMonitor = m_openMonitor(RawInputMonitor::Keys);
        if (m_keyMonitor) {
            m_keyMonitor->onKeyEvent = [this](const GlobalKeyEvent& event) {
                m_engine.handleKeyEvent(event);
            };
        } else {
            AppLogger::error(QStringLiteral("Shortcut key monitor unavailable: no X display with XInput 2"));
        }
    }
    // Runs on every call, even when the monitor was already open or could not be opened.
    m_engine.resetMonitorState();
}
