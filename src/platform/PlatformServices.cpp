// Qt-based headers before Xlib ones: Xlib's macros clash with Qt.
#include "PlatformServices.h"

#include <QGuiApplication>

#include "AtSpiSelectionReader.h"
#include "ClipboardRestorer.h"
#include "DesktopInputAccess.h"
#include "LibsecretBackend.h"
#include "PulseAudioInputSystem.h"
#include "PulseConnection.h"
#include "PulseOutputMuteControl.h"
#include "PulseSoundOutput.h"
#include "X11ClipboardHandOff.h"
#include "X11KeyGrabber.h"
#include "X11KeyInjector.h"
#include "X11KeyboardMap.h"
#include "X11PrimarySelection.h"
#include "X11RawInputMonitor.h"
#include "X11SelectionOfferer.h"
#include "X11WindowInspector.h"
#include "X11WindowPixelWriter.h"

namespace {

// Kept for the life of the process and never destroyed: the connection may outlive the application object.
template <class T> std::shared_ptr<T> processLifetime(std::shared_ptr<T> object) {
    static_cast<void>(new std::shared_ptr<T>(object));
    return object;
}

std::shared_ptr<KeySynthesizer> desktopKeys(DesktopStateGuard& guard) {
    auto injector = processLifetime(std::make_shared<X11KeyInjector>(guard));
    if (auto* app = QCoreApplication::instance()) {
        // Spares still mapped after a typing are emptied (and held keys let go) before we go.
        QObject::connect(app, &QCoreApplication::aboutToQuit, [weak = std::weak_ptr(injector)] {
            if (auto alive = weak.lock()) {
                alive->restoreKeyboardNow();
            }
        });
    }
    return injector;
}

} // namespace

PlatformServices PlatformServices::forThisDesktop(int facilities) {
    PlatformServices services;
    // Holds are taken by objects kept for the life of the process, and the exit path uses it last.
    services.stateGuard = processLifetime(std::make_shared<DesktopStateGuard>());
    if (facilities & X11) {
        services.openKeyGrabber = []() -> std::unique_ptr<GlobalKeyGrabber> { return X11KeyGrabber::open(); };
        services.openInputMonitor = [](int sources) -> std::unique_ptr<RawInputMonitor> {
            return X11RawInputMonitor::open(sources);
        };
        services.keys = desktopKeys(*services.stateGuard);
        services.windows = processLifetime<FrontmostWindowSource>(std::make_shared<X11WindowInspector>());
        services.windowPixels = std::make_shared<X11WindowPixelWriter>();
        services.inputAccessGranted = &desktopInputAccessGranted;
        services.primarySelection = std::make_shared<X11PrimarySelection>();
        services.inputAccessProblem = &desktopInputAccessProblem;
        services.keyOfEvent = &X11KeyboardMap::keyOfEvent;
        services.clipboardHandOff = std::make_shared<X11ClipboardHandOff>();
        services.selectionOffers = processLifetime<SelectionOfferer>(std::make_shared<X11SelectionOfferer>());
    }
    if (QClipboard* clipboard = qobject_cast<QGuiApplication*>(QCoreApplication::instance())
                                    ? QGuiApplication::clipboard()
                                    : nullptr) {
        // Kept to the end, as the guard: a restore still waiting at the way out is finished there.
        services.clipboard = processLifetime(std::make_shared<ClipboardRestorer>(
            *clipboard, *services.stateGuard, services.clipboardHandOff, services.selectionOffers));
    }
    if (facilities & PulseAudio) {
        // One connection to the sound server for the process: the input list, the muting and the cues
        // share it.
        const std::shared_ptr<PulseConnection> pulse = PulseConnection::shared();
        services.audioInputs = std::make_shared<PulseAudioInputSystem>(pulse);
        services.soundOutput = std::make_shared<PulseSoundOutput>(pulse);
        services.openOutputMute = [pulse]() -> std::unique_ptr<OutputMuteControl> {
            return std::make_unique<PulseOutputMuteControl>(pulse);
        };
    }
    if (facilities & SecretService) {
        services.secrets = std::make_shared<LibsecretBackend>();
    }
    if (facilities & AtSpi) {
        services.accessibleSelection = std::make_shared<AtSpiSelectionReader>();
    }
    return services;
}
