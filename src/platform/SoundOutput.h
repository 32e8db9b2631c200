#pragma once

#include <QByteArray>

#include <functional>
#include <memory>

// Short sounds (the cues) played on the desktop's default output. Each play is an output stream of its own,
// open while the sound plays and closed when its playback goes: nothing is held open between sounds. Main
// thread only; nothing here waits for the sound server, so a server that has stopped answering holds up
// nothing (its sounds are simply not heard).
class SoundOutput {
public:
    // Samples in memory: interleaved, little-endian.
    struct Clip {
        enum class Encoding { Int16, Float32 };
        QByteArray samples;
        Encoding encoding = Encoding::Int16;
        int sampleRate = 44100;
        int channels = 1;

        int bytesPerFrame() const { return channels * (encoding == Encoding::Int16 ? 2 : 4); }
        bool isValid() const {
            return sampleRate > 0 && channels > 0 && !samples.isEmpty() &&
                   samples.size() % bytesPerFrame() == 0;
        }
        // In milliseconds.
        qint64 duration() const {
            return isValid() ? qint64(samples.size() / bytesPerFrame()) * 1000 / sampleRate : 0;
        }
    };

    // One play. Destroying it closes its stream at once: what the server has not played yet is cut off.
    class Playback {
    public:
        virtual ~Playback() = default;
    };

    virtual ~SoundOutput() = default;

    // Starts `clip` with its samples scaled by `volume` (0 to 1) and returns at once. `ended` is called on
    // this thread when the server has taken the last sample (it still has its output's latency to go before
    // it is heard, so keep the playback a little longer) or has ended the stream; never once the playback is
    // destroyed. None when nothing can be played now (no sound server is connected; the connection is tried
    // again, so a later play may succeed).
    virtual std::unique_ptr<Playback> play(const Clip& clip, double volume, std::function<void()> ended) = 0;
};
