#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>
#include <memory>
#include <optional>

// One application's playback stream on the sound server (a PulseAudio sink input).
struct PlaybackStream {
    quint32 index = 0; // the server's id of the stream; not given to another stream while the server runs
    // The process that plays it (named by the stream, else by the stream's client); 0 for the server's own
    // streams (a module's loopback) and where nothing names one.
    qint64 ownerPid = 0;
    QString appName; // the application's name as it told the server; may be empty
    bool muted = false;
    // It plays on the default output (the speakers), not into another sink (a virtual device that feeds a
    // microphone, a recorder, a loopback).
    bool toDefaultOutput = true;
    // Which run of the sound server numbered it (the server's own random cookie); 0 when unknown. Indices
    // start again when the server restarts: an index names a stream only together with this.
    quint32 server = 0;
    // The entry the server keeps this stream's volume and mute under for the application's next stream
    // (its stream restore: "sink-input-by-application-name:mpv"); empty where the server keeps none.
    QString restoreKey;
    // Which connection to the server listed it, counted by this process (0: unknown). All streams end with
    // the server: a stream listed by a later connection than another's started after it, whatever the
    // server's run says (PipeWire's keeps one cookie across its restarts).
    quint32 connection = 0;

    bool operator==(const PlaybackStream&) const = default;
};

// The sound server's side of the applications' mute switches: the playback streams, and muting one of
// them. One instance belongs to one thread; each call waits, for a bounded time, for the server's answer
// on that thread.
class OutputMuteControl {
public:
    enum class Result {
        Done,
        NoSuchStream, // the stream has ended
        Failed,       // see lastErrorText()
    };

    virtual ~OutputMuteControl() = default;

    // Every playback stream of every output; none when the sound server does not answer.
    virtual std::optional<QList<PlaybackStream>> playbackStreams() = 0;
    // Mutes or unmutes the stream `index`.
    virtual Result setStreamMuted(quint32 index, bool muted) = 0;
    // Makes the server's saved state of streams (what it starts an application's next stream with) say
    // "not muted" under each of `keys` (PlaybackStream::restoreKey), the rest of each entry (volume,
    // device) as it was. Done where the server keeps no such state.
    virtual Result forgetSavedMute(const QStringList& keys) {
        (void)keys;
        return Result::Done;
    }
    // The server's text for the last failure.
    virtual QString lastErrorText() const = 0;
    // While set, `changed` is called, on a thread of the control's own and without waiting for anything,
    // when the server answers again after it was away (a restart) and when a playback stream appears,
    // changes (its mute among others) or ends. Empty stops it.
    virtual void watch(std::function<void()> changed) { (void)changed; }
};
