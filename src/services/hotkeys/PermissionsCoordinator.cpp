/*
 * Tracks the microphone and accessibility permission states, signals their changes, and maps each
 * state to a button title and an action. The states come from Platform callbacks; withDefaults
 * fills in program lookup and launching with QStandardPaths and QProcess when they are not given.
 * refresh() reads both checks and hides onboarding once both are Granted. Actions either refresh
 * at once, schedule a refresh after recheckDelay, or try the desktop settings programs in order.
 */
#include "PermissionsCoordinator.h"

#include "AppLogger.h"
#include "AudioInputSystem.h"
#include "Scheduler.h"

#include <QPointer>
#include <QProcess>
#include <QStandardPaths>

namespace {

using PermissionState = PermissionsCoordinator::PermissionState;
using PermissionKind = PermissionsCoordinator::PermissionKind;

struct SettingsCommand {
    const char* program;
    QStringList arguments;
};

// The desktops' own settings pages, in order of preference. No settings page grants X input access.
QList<SettingsCommand> settingsCommands(PermissionKind kind) {
    // Only the microphone has settings commands. Accessibility gets an empty list, so
    // openSystemSettings goes straight to its not-found log.
    if (kind == PermissionKind::Microphone) {
        return {{"gnome-control-center", {QStringLiteral("sound")}},
                {"systemsettings", {QStringLiteral("kcm_pulseaudio")}},
                {"pavucontrol", {QStringLiteral("--tab=4")}}};
    }
    return {};
}

QString kindName(PermissionKind kind) {
    return kind == PermissionKind::Microphone ? QStringLiteral("microphone")
                                              : QStringLiteral("accessibility");
}

// Fills in only the callbacks left empty; given callbacks are kept.
PermissionsCoordinator::Platform withDefaults(PermissionsCoordinator::Platform platform) {
    if (!platform.findProgram) {
        platform.findProgram = [](const QString& program) { return QStandardPaths::findExecutable(program); };
    }
    if (!platform.launch) {
        platform.launch = [](const QString& program, const QStringList& arguments) {
            return QProcess::startDetached(program, arguments);
        };
    }
    return platform;
}

} // namespace

PermissionsCoordinator::Platform
PermissionsCoordinator::desktopChecks(std::shared_ptr<AudioInputSystem> inputs,
                                      std::function<bool()> inputAccessGranted) {
    Platform platform;
    // No default input id gives Unavailable; a default id with an empty input list gives
    // ReviewInSettings; anything else gives Granted. The lambda holds the shared_ptr, keeping the
    // input system alive as long as the callback.
    platform.microphoneState = [inputs = std::move(inputs)] {
        if (!inputs->defaultInputId()) {
            return PermissionState::Unavailable; // no sound server answers
        }
        return inputs->inputs().isEmpty() ? PermissionState::ReviewInSettings : PermissionState::Granted;
    };
    platform.accessibilityTrusted = std::move(inputAccessGranted);
    return platform;
}

PermissionsCoordinator::PermissionsCoordinator(Platform platform, QObject* parent)
    : QObject(parent), m_platform(withDefaults(std::move(platform))) {}

// This setter and the two after it emit only on an actual change, so repeated refreshes stay
// silent.
void PermissionsCoordinator::setShowOnboarding(bool show) {
    if (m_showOnboarding != show) {
        m_showOnboarding = show;
        emit showOnboardingChanged();
    }
}

void PermissionsCoordinator::setMicrophone(PermissionState state) {
    if (m_microphone != state) {
        m_microphone = state;
        emit microphoneChanged();
    }
}

void PermissionsCoordinator::setAccessibility(PermissionState state) {
    if (m_accessibility != state) {
        m_accessibility = state;
        emit accessibilityChanged();
    }
}

// Any state other than Granted counts as missing, Unavailable included.
bool PermissionsCoordinator::hasMissingCriticalPermissions() const {
    return m_microphone != PermissionState::Granted || m_accessibility != PermissionState::Granted;
}

void PermissionsCoordinator::refresh() {
    setMicrophone(m_platform.microphoneState());
    setAccessibility(m_platform.accessibilityTrusted() ? PermissionState::Granted
                                                       : PermissionState::NotGranted);
    // Onboarding is only ever hidden here, never shown.
    if (!hasMissingCriticalPermissions()) {
        setShowOnboarding(false);
    }
}

// Titles match what performPrimaryAction does. Microphone ReviewInSettings opens settings, so it
// reads "Open Settings"; accessibility ReviewInSettings re-requests, so it reads "Grant Access".
// The return after the switch covers values outside the enum.
QString PermissionsCoordinator::primaryActionTitle(PermissionKind kind) const {
    const PermissionState state = kind == PermissionKind::Microphone ? m_microphone : m_accessibility;
    switch (state) {
    case PermissionState::Granted:
        return QStringLiteral("Ready");
    case PermissionState::NotGranted:
        return QStringLiteral("Grant Access");
    case PermissionState::ReviewInSettings:
        return kind == PermissionKind::Microphone ? QStringLiteral("Open Settings")
                                                  : QStringLiteral("Grant Access");
    case PermissionState::Unavailable:
        return QStringLiteral("Open Settings");
    }
    return QStringLiteral("Grant Access");
}

// A Granted state does nothing, and each other state follows the title chosen by
// primaryActionTitle.
void PermissionsCoordinator::performPrimaryAction(PermissionKind kind) {
    if (kind == PermissionKind::Microphone) {
        switch (m_microphone) {
        case PermissionState::Granted:
            return;
        case PermissionState::NotGranted:
            requestMicrophone();
            return;
        case PermissionState::ReviewInSettings:
        case PermissionState::Unavailable:
            openSystemSettings(PermissionKind::Microphone);
            return;
        }
        return;
    }
    switch (m_accessibility) {
    case PermissionState::Granted:
        return;
    case PermissionState::NotGranted:
    case PermissionState::ReviewInSettings:
        requestAccessibility();
        return;
    case PermissionState::Unavailable:
        openSystemSettings(PermissionKind::Accessibility);
        return;
    }
}

void PermissionsCoordinator::requestMicrophone() {
    // The audio server asks no question: look again, and send the user to the settings when it still
    // lists no input.
    refresh();
    if (m_microphone == PermissionState::ReviewInSettings) {
        openSystemSettings(PermissionKind::Microphone);
    }
}

void PermissionsCoordinator::requestAccessibility() {
    // Nothing to prompt for on X11: the access comes with the display. Look again shortly.
    refreshAfterDelay();
}

void PermissionsCoordinator::refreshAfterDelay() {
    // The QPointer makes the delayed callback a no-op if the coordinator is destroyed before it
    // fires.
    QPointer<PermissionsCoordinator> self(this);
    Scheduler::current().singleShot(recheckDelay, [self] {
        if (self) {
            self->refresh();
        }
    });
}

void PermissionsCoordinator::openSystemSettings(PermissionKind kind) {
    // The first program that is found and launches successfully wins. A missing program or a
    // failed launch moves on to the next candidate.
    for (const SettingsCommand& command : settingsCommands(kind)) {
        const QString path = m_platform.findProgram(QString::fromLatin1(command.program));
        if (path.isEmpty()) {
            continue;
        }
        if (m_platform.launch(path, command.arguments)) {
            AppLogger::info(QStringLiteral("Opened system settings kind=%1 program=%2")
                                .arg(kindName(kind), QString::fromLatin1(command.program)));
            return;
        }
    }
    // Reached when every candidate was missing or failed to launch, or when the list was empty.
    AppLogger::info(QStringLiteral("Cannot open system settings kind=%1: no settings application found")
                        .arg(kindName(kind)));
}
