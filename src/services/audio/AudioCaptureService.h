#pragma once

#include "AudioInputSystem.h"
#include "RecordedAudio.h"
#include "Scheduler.h"
#include "UserFacingError.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <coroutine>
#include <functional>
#include <memory>
#include <optional>

class WavFileWriter;

// The recorder's failures; the message is the sentence shown to the user.
class AudioCaptureError : public UserFacingError {
public:
    enum class Kind {
        recorderInitializationFailed,
        microphonePermissionDenied,
        recorderUnavailable,
        noRecordingURL,
        recordingInterrupted
    };

    static AudioCaptureError recorderInitializationFailed(const QString& description);
    static AudioCaptureError microphonePermissionDenied();
    // The microphone cannot be used because the audio server does not answer, or lists no input
    // (kind microphonePermissionDenied: there is no consent to give on Linux, the input is what is missing).
    static AudioCaptureError audioServerUnavailable();
    static AudioCaptureError noInputDevice();
    static AudioCaptureError recorderUnavailable();
    // A start while a recording runs (kind recorderUnavailable).
    static AudioCaptureError alreadyRecording();
    static AudioCaptureError noRecordingURL();
    // The sound server took the start but did not run the recording in time (kind recorderUnavailable).
    static AudioCaptureError audioServerNotResponding();
    // The start was given up (the user let go) before the sound server ran the recording (kind
    // recorderUnavailable).
    static AudioCaptureError startAbandoned();

    // Why a recording broke off before the stop.
    enum class BreakCause {
        microphoneRemoved,   // the input went away (unplugged, its module unloaded)
        microphoneSuspended, // the server suspended the input: no sound came from it
        serverStopped,       // the connection to the sound server broke (stopped, restarted)
        serverStalled,       // the sound server stopped delivering sound (it does not answer)
        streamFailed,        // the server failed the recording for another reason
        notWritten,          // the samples could not be written to the file
    };
    // The recording broke off: `cutAt` is the length kept, in seconds; `reason`, the system's words.
    // The sentence says what happened and where the recording was cut (or that nothing was recorded).
    static AudioCaptureError recordingBrokeOff(BreakCause cause, double cutAt, const QString& reason);

    // A break that the recording went on after: where it began (seconds into the recording) and how long
    // no sound came (seconds).
    struct Gap {
        double at = 0;
        double length = 0;
    };
    // "The recording has a gap of 0.6 s at 3 s: the microphone was disconnected. What was said then is
    // missing." (the cause is the first gap's).
    static QString gapsSentence(BreakCause cause, const QList<Gap>& gaps, const QString& reason);

    Kind kind() const { return m_kind; }
    const QString& description() const { return m_description; } // payload of recorderInitializationFailed

private:
    AudioCaptureError(Kind kind, QString message, QString description = {})
        : UserFacingError(std::move(message)), m_kind(kind), m_description(std::move(description)) {}
    Kind m_kind;
    QString m_description;
};

// Records the default input (the PulseAudio default source, as it is at the start: a recording stays on the
// microphone it began on) into a temporary WAV file of 16 kHz, mono,
// 16-bit PCM in the private runtime folder, between `startRecording()` and `stopRecording()`, and
// publishes the recording state, the elapsed time and the input level (refreshed as the samples arrive:
// every 0.2 s while the level moves, showing the louder of its two 0.1 s fragments, the audio server's; at
// once when it moves after holding steady; and at least every 0.5 s while it holds steady; the samples are
// the only thing that wakes the main thread while it records).
//
// A break of the input does not end the recording: when the microphone goes away (unplugged, its module
// unloaded, a new profile of its card) or the sound server ends the stream (stopped, restarted), the
// recording waits for the microphone it was on to come back, or else for the default one, and goes on
// from it into the same file, a short silence marking the gap; when the stream stands but no sound comes
// (the server stalled, the input suspended), the recording goes on once sound comes again. The stop tells
// where the gaps were and how long; a gap still open at the stop is where the recording was cut.
// Main thread only. The service never deletes its files: the caller deletes each recording it received.
class AudioCaptureService : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isRecording READ isRecording NOTIFY isRecordingChanged)
    Q_PROPERTY(double elapsedDuration READ elapsedDuration NOTIFY elapsedDurationChanged)
    Q_PROPERTY(float averagePower READ averagePower NOTIFY averagePowerChanged) // dBFS, -160 (silence) .. 0

public:
    static constexpr int kSampleRate = 16000;
    static constexpr float kSilenceDb = -160.0f;

    explicit AudioCaptureService(std::shared_ptr<AudioInputSystem> inputs, QObject* parent = nullptr);
    ~AudioCaptureService() override;

    // Asks for microphone access (granted when the audio server answers and lists an input) and starts
    // a recording into a new file. Throws AudioCaptureError: microphonePermissionDenied,
    // recorderInitializationFailed, or recorderUnavailable (also when a recording is already running;
    // the running recording is kept).
    QCoro::Task<void> startRecording();

    // Ends the running recording and returns its file and duration. Throws noRecordingURL when no
    // recording is running. A recording that broke off on the way and did not go on (no microphone came
    // back before the stop, or its file could not be written) is returned as far as it was recorded, with
    // `interruption` saying what happened and where it was cut; one that broke off before anything was
    // recorded throws recordingInterrupted (its empty file is deleted). `gaps` tells of the breaks the
    // recording went on after.
    RecordedAudio stopRecording();

    // A start still waiting for the sound server gives up at once (it throws startAbandoned); nothing
    // else changes. Never waits.
    void abandonStart();

    bool isRecording() const { return m_isRecording; }
    double elapsedDuration() const { return m_elapsedDuration; }
    float averagePower() const { return m_averagePower; }

    // Frames (16-bit samples) written to the running recording's file so far; 0 when idle.
    qint64 framesWritten() const;

    // Average power of 16-bit samples in dBFS (RMS relative to full scale), clamped to -160..0;
    // no samples read as -160.
    static float averagePowerDbfs(const qint16* samples, qsizetype count);
    static float averagePowerDbfs(double sumOfSquares, qint64 count);

signals:
    void isRecordingChanged(bool isRecording);
    void elapsedDurationChanged(double elapsedDuration);
    void averagePowerChanged(float averagePower);
    // The running recording broke off for good (`message`: what happened and where it was cut): its file
    // could not be written. (A break of the input is waited out instead; see the class comment.)
    void recordingInterrupted(const QString& message);

private:
    // Notices a stream that stopped delivering: fires `seconds` from now unless re-armed.
    void armWatchdog(double seconds);
    void watchdogFired(double due);
    // Publishes the level and the elapsed time from the samples that arrived since the last time.
    void meterTick();
    void consumeAudio(const QByteArray& bytes); // samples handed over by the capture
    void captureEnded(const AudioCapture::Ending& ending);
    void checkForStall(double now);
    // Notes the first failure of the running recording (later ones change nothing).
    void recordingBrokeOff(const AudioCaptureError& error, const QString& logLine, bool tell = true);
    // The file refused samples: the recording ends where the file does (`tell`: said at once).
    void fileRefusedSamples(bool tell);
    void releaseRecorder();
    // The input broke off (`since`: Clock monotonic seconds of the last sound); `replaced`: its capture
    // ended and another one is to be opened.
    void beginGap(AudioCaptureError::BreakCause cause, const QString& reason, double since, bool replaced,
                  const QString& logLine);
    // Sound comes again: the gap is noted (and, for a replaced capture, marked in the file by silence).
    void endGap(double now);
    // During a gap: opens a capture on the input the recording was on, once it is back, else on the
    // default input; tried again a little later while none is there or the server does not answer.
    void reopenSoon();
    void reopen();
    void reopenStarted();
    void reopenFailed(const QString& why);
    // A start that fails after opening its file and capture: both go; returns `error` to throw.
    AudioCaptureError abandonOpen(const QString& path, const AudioCaptureError& error,
                                  const QString& logLine);
    void setRecording(bool value);
    void setElapsedDuration(double value);
    void setAveragePower(float value);

    bool m_isRecording = false;
    double m_elapsedDuration = 0;
    float m_averagePower = kSilenceDb;

    std::unique_ptr<AudioCapture> m_capture;
    std::unique_ptr<WavFileWriter> m_writer;
    TimerHandle m_timer;                        // the watchdog
    std::optional<double> m_recordingStartedAt; // Clock monotonic seconds
    QUrl m_currentOutputURL;
    bool m_starting = false;
    enum class OpenState { Opening, Started, Ended };
    OpenState m_openState = OpenState::Opening; // of the capture a start waits for
    std::optional<AudioCapture::Ending> m_openEnding;
    bool m_abandonStart = false;
    bool m_openTimedOut = false;
    // The start waiting for the capture's answer, a release or its timeout (see wakeOpenWait).
    std::coroutine_handle<> m_openWaiter;
    struct OpenWait {
        AudioCaptureService& service;
        bool await_ready() const noexcept;
        void await_suspend(std::coroutine_handle<> handle) noexcept;
        void await_resume() const noexcept {}
    };
    void wakeOpenWait();
    std::shared_ptr<AudioInputSystem> m_inputs;

    // The audio server hands the samples over in fragments of this length: a tenth of a second wakes the
    // connection's thread ten times a second (fragments of 20 ms would cost five times as many wake-ups for
    // nothing: the file is read only after the stop), and the meter measures one fragment at a time.
    static constexpr std::chrono::milliseconds kFragment{100};
    // While the level holds steady (within kSteadyWithinDb of the last shown, a room's hum, silence, a steady
    // noise: what the overlay's bars would not show moving) the fragments gather on the capture's thread and
    // wake this one together, every kLongestSteadyHold. Below kQuietBelowDb every level looks the same (the
    // overlay's bars rest from -50 dBFS down). The file gets every sample either way, only in fewer writes.
    static constexpr std::chrono::milliseconds kLongestSteadyHold{500};
    static constexpr double kSteadyWithinDb = 1.0;
    static constexpr double kQuietBelowDb = -60.0;
    // While the level moves (speech), the fragments wake this thread two at a time, and the meter shows the
    // louder of them: a syllable shorter than the hold still lifts the bars, which move five times a second.
    // Woken ten times a second, this thread alone cost recording half as much again as the sound server's
    // own recorder; the samples' way to the file and the stop do not change.
    static constexpr std::chrono::milliseconds kMovingHold{200};
    static constexpr int kMeteredFragments = int(kMovingHold / kFragment);
    // The samples go to the file a second at a time (and what is left, at the stop): each write costs the
    // file system's bookkeeping, about a quarter of what a wake-up of this thread cost while it wrote every
    // batch. A write that fails is told then.
    static constexpr qsizetype kWriteEvery = 2 * kSampleRate;
    // The handlers of a capture about to open, with the holds above: its samples and its end come to this
    // service (while it is there), and `started` is called once the server runs it.
    AudioCapture::Handlers captureHandlers(void (AudioCaptureService::*started)());
    // The capture a start waits for runs.
    void openStarted();
    // The capture delivers samples every 100 ms to 500 ms: a much longer silence of the stream (not of the
    // room) means it is gone. A new stream may take a while to start on a loaded machine, so the first
    // samples are given longer. A watchdog that fires kMaximumTickGap late means a busy main thread instead.
    static constexpr double kLongestGapBetweenSamples = 2.0; // seconds
    static constexpr double kLongestWaitForFirstSamples = 5.0;
    static constexpr double kMaximumTickGap = 0.3;
    // A start waits this long (seconds) for a sound server that does not answer yet, then fails.
    static constexpr double kLongestWaitForServer = 0.5;
    // A start waits this long (seconds) for the server to run the recording stream, on the Scheduler (the
    // windows go on meanwhile), then fails: a server that takes the request and says nothing is stalled.
    static constexpr double kLongestWaitForStart = 3.0;
    static constexpr std::chrono::milliseconds kServerPollInterval{20};
    std::optional<AudioCaptureError> m_interruption; // why the running recording broke off for good
    QString m_inputId;                               // the input the running recording listens to
    std::optional<double> m_captureStartedAt;        // Clock monotonic seconds the running capture started

    // The gaps the recording went on after; the one open now, if any.
    QList<AudioCaptureError::Gap> m_gaps;
    AudioCaptureError::BreakCause m_firstGapCause = AudioCaptureError::BreakCause::microphoneRemoved;
    QString m_firstGapReason;
    struct OpenGap {
        AudioCaptureError::BreakCause cause;
        QString reason;
        double since = 0; // Clock monotonic seconds of the last sound before it
        double at = 0;    // seconds into the recording
        bool replaced = false;
    };
    std::optional<OpenGap> m_gap;
    bool m_reopening = false; // a capture opened during the gap waits for the server
    QString m_reopenInputId;
    TimerHandle m_reopenTimer;
    // While the input is away, another capture is tried this often (seconds).
    static constexpr std::chrono::milliseconds kReopenInterval{100};
    // A gap is marked in the file by silence of its length, up to this (seconds): the words either side
    // stay apart, and a long wait for the microphone costs no upload.
    static constexpr double kLongestGapSilence = 1.0;
    // A gap waits this long (seconds) for the microphone the recording was on before going on from the
    // default one.
    static constexpr double kWaitForTheSameInput = 1.0;
    std::optional<double> m_lastSamplesAt; // Clock monotonic seconds of the last tick with samples
    bool m_releasing = false; // the last samples are being taken in at the stop: the meter stays as it was
    // The last samples' time when the watchdog first found none after them (-1: never, or not yet).
    std::optional<double> m_stallCheckedAt;
    QByteArray m_pendingByte;        // an odd byte left over between reads
    float m_tickPower = kSilenceDb;  // the level to show from the samples since the last tick
    bool m_samplesSinceTick = false; // samples came since the last tick
};
