#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

// A capture running from one input (see AudioInputSystem::openCapture). Destroying it ends the capture:
// nothing is handed over after that.
class AudioCapture {
public:
    // How a capture ended on the sound server's side.
    struct Ending {
        enum class Cause {
            InputGone,  // the input went away (unplugged, its module unloaded), or never existed
            ServerGone, // the connection to the sound server broke (the server stopped or restarted)
            Failed,     // the server refused or failed the stream for another reason
        };
        Cause cause = Cause::Failed;
        QString reason; // the server's words
    };

    // What a capture hands over, on the thread that opened it.
    struct Handlers {
        // Samples recorded (16-bit, mono, little-endian), in batches of about one fragment.
        std::function<void(const QByteArray& samples)> samples;
        // The sound server ended the capture (before or after it started): `ending` says how. Samples
        // already recorded were handed over first.
        std::function<void(const Ending& ending)> ended;
        // The sound server runs the capture: samples follow. Told once, before any samples.
        std::function<void()> started;
        // Fragments whose level (RMS in dBFS; below `quietBelowDb` as that) stays within `steadyWithinDb`
        // of the level shown (the louder of the last two fragments handed over together) may gather on the
        // capture's side for up to this long before they are handed over together: the opening thread
        // wakes for a level worth showing, not for every fragment. Zero: each fragment is handed over as it
        // comes. The first one always goes at once.
        std::chrono::milliseconds longestSteadyHold{0};
        // A fragment whose level moved is handed over once this much has gathered since the last hand-over
        // (at once after a steady stretch): while the level keeps moving, as speech's does, the opening
        // thread wakes once in this time rather than once a fragment. Up to a fragment: at once.
        std::chrono::milliseconds movingHold{0};
        double steadyWithinDb = 1.0;
        double quietBelowDb = -60.0;
    };

    virtual ~AudioCapture() = default;
    // Hands over at once, to `samples`, what has arrived and was not handed over yet.
    virtual void flush() = 0;
    // Whether the server has suspended the input (it delivers nothing meanwhile); answered at once.
    virtual bool isSuspended() const { return false; }
};

// The sound server's side of the microphone: which capture devices exist, which one is the default, and
// making another one the default. Ids are the server's device names (the ids Qt's audio devices carry).
class AudioInputSystem {
public:
    struct Input {
        QString id;
        QString name; // the description users see
    };

    virtual ~AudioInputSystem() = default;

    // Whether the sound server answers now, told at once: never waits for it. While it does not, the
    // calls below may wait for it (bounded).
    virtual bool isAnswering() { return true; }
    // The default capture device's id; none when the sound server does not answer.
    virtual std::optional<QString> defaultInputId() = 0;
    // The capture devices (not the monitors of outputs).
    virtual QList<Input> inputs() = 0;
    // Whether any device, capture or playback, has this id.
    virtual bool deviceExists(const QString& id) = 0;
    // Makes `id` the default capture device: 0, noSuchInput when the server has no such input (the device
    // list can lag behind the server), else the server's error code.
    virtual int setDefaultInput(const QString& id) = 0;
    static constexpr int noSuchInput = -1;
    // Starts capturing the input `id` as 16-bit mono samples at `sampleRate`, handed over in batches of about
    // `fragment` (the server is asked to deliver fragments of that length: each delivery wakes the process),
    // or of several as the handlers' holds allow (Handlers::longestSteadyHold, Handlers::movingHold).
    // Returns at once, without waiting for the server: the capture says through its handlers when it has
    // started or why it ended. It stays on `id`: when that input goes away the capture ends (it is never
    // moved to another input, the new default included). None when it cannot even be asked for (no
    // connection to the server): lastErrorText() says why.
    virtual std::unique_ptr<AudioCapture> openCapture(const QString& id, int sampleRate,
                                                      std::chrono::milliseconds fragment,
                                                      AudioCapture::Handlers handlers) = 0;
    // The server's text for the last failure.
    virtual QString lastErrorText() const = 0;
    // While set, `changed` is called each time the inputs or the default input change (a microphone
    // plugged in or unplugged, another default chosen) and when the server comes (back); on a thread of
    // the system's own, where it must only post to the caller's. `watcher` tells the watchers apart; empty
    // `changed` stops that watcher's: once that call returns, its `changed` is not called any more. Without
    // a server that tells its changes, never called.
    virtual void watchInputs(const void* watcher, std::function<void()> changed) {
        (void)watcher;
        (void)changed;
    }
};
