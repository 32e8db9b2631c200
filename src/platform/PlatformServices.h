#pragma once

#include "DesktopStateGuard.h"
#include "KeyboardMap.h"

#include <QString>

#include <functional>
#include <memory>

class AccessibleSelectionReader;
class AudioInputSystem;
class ClipboardHandOff;
class ClipboardRestorer;
class FrontmostWindowSource;
class GlobalKeyGrabber;
class KeySynthesizer;
class OutputMuteControl;
class PrimarySelectionSource;
class RawInputMonitor;
class SecretBackend;
class SelectionOfferer;
class SoundOutput;
class WindowPixelWriter;

// Everything the application takes from the desktop, in one place: built once by the program's entry
// point (forThisDesktop) and handed to the composition root, which gives each service the parts it needs.
// Tests fill it with fakes. Main thread only.
struct PlatformServices {
    // The desktop's facilities, as forThisDesktop builds them.
    enum Facility { X11 = 0x1, PulseAudio = 0x2, SecretService = 0x4, AtSpi = 0x8, AllFacilities = 0xF };

    // X11: the global shortcut grabber and the raw key/button monitor are opened (and reopened) when
    // needed, and give nothing without a usable display.
    std::function<std::unique_ptr<GlobalKeyGrabber>()> openKeyGrabber;
    std::function<std::unique_ptr<RawInputMonitor>(int sources)> openInputMonitor;
    std::shared_ptr<KeySynthesizer> keys;
    std::shared_ptr<FrontmostWindowSource> windows;
    // Puts pixels straight into a window of ours (the recording pill's level bars).
    std::shared_ptr<WindowPixelWriter> windowPixels;
    // Whether this process may watch and synthesize input system-wide, asked afresh on every call, and
    // why not, in a sentence that says what to do (empty when it may).
    std::function<bool()> inputAccessGranted;
    // What is selected right now (the PRIMARY selection).
    std::shared_ptr<PrimarySelectionSource> primarySelection;
    std::function<QString()> inputAccessProblem;
    // Which key a key event of our own windows is (the shortcut capture reads it).
    KeyboardMap::KeyOfEvent keyOfEvent;
    // Gives the clipboard we own to the desktop's clipboard manager (the restorer after a paste, the exit
    // path once more on the way out).
    std::shared_ptr<ClipboardHandOff> clipboardHandOff;
    // Puts the text of a paste on the clipboard (and PRIMARY) for the target's program alone.
    std::shared_ptr<SelectionOfferer> selectionOffers;

    // The application's clipboard, borrowed for a copy or a paste and given back; needs the application
    // object (forThisDesktop builds it whenever one exists).
    std::shared_ptr<ClipboardRestorer> clipboard;

    // Puts back the desktop-wide state the process holds for a while (the output muted, spare keys
    // remapped, the user's clipboard borrowed) on any way out; the one the holders above and the exit path
    // (OrderlyExit) share. forThisDesktop's is never destroyed; a fresh one by default for tests.
    std::shared_ptr<DesktopStateGuard> stateGuard = std::make_shared<DesktopStateGuard>();

    // PulseAudio: the microphones and the default source; the playback streams' mute switches (opened on
    // the thread that uses them); the output the cues play on.
    std::shared_ptr<AudioInputSystem> audioInputs;
    std::function<std::unique_ptr<OutputMuteControl>()> openOutputMute;
    std::shared_ptr<SoundOutput> soundOutput;

    // The Secret Service: where the session token is kept.
    std::shared_ptr<SecretBackend> secrets;

    // AT-SPI: the focused application's selected text.
    std::shared_ptr<AccessibleSelectionReader> accessibleSelection;

    // The Linux desktop's facilities (X11, PulseAudio, the Secret Service, AT-SPI), or those of
    // `facilities` (a Facility combination; the others stay empty). The key synthesizer and the window
    // source keep their X connections for the life of the process: they may be used after the application
    // object is gone. The program calls it once, after the application object exists.
    static PlatformServices forThisDesktop(int facilities = AllFacilities);
};
