#include "AudioCaptureService.h"

#include "AppLogger.h"
#include "AudioInputSystem.h"
#include "Clock.h"
#include "RecordingFiles.h"
#include "RuntimeDirectory.h"
#include "TextUtilities.h"
#include "WavFileWriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QtEndian>

#include <QScopeGuard>
#include <algorithm>
#include <cmath>
#include <functional>

using namespace std::chrono_literals;

// ---- errors
// ------------------------------------------------------------------------------------------------

AudioCaptureError AudioCaptureError::recorderInitializationFailed(const QString& description) {
    return AudioCaptureError(Kind::recorderInitializationFailed,
                             QStringLiteral("Audio recorder initialization failed: ") + description,
                             description);
}

AudioCaptureError AudioCaptureError::microphonePermissionDenied() {
    return AudioCaptureError(Kind::microphonePermissionDenied,
                             QStringLiteral("Microphone permission was denied."));
}

AudioCaptureError AudioCaptureError::audioServerUnavailable() {
    return AudioCaptureError(Kind::microphonePermissionDenied,
                             QStringLiteral("The audio server cannot be reached. Check that PulseAudio or "
                                            "PipeWire is running, then try again."));
}

AudioCaptureError AudioCaptureError::noInputDevice() {
    return AudioCaptureError(Kind::microphonePermissionDenied,
                             QStringLiteral("No microphone was found. Connect a microphone or choose an "
                                            "input in the sound settings."));
}

AudioCaptureError AudioCaptureError::alreadyRecording() {
    return AudioCaptureError(Kind::recorderUnavailable, QStringLiteral("A recording is already running."));
}

AudioCaptureError AudioCaptureError::recorderUnavailable() {
    return AudioCaptureError(Kind::recorderUnavailable,
                             QStringLiteral("Audio recorder could not be created."));
}

AudioCaptureError AudioCaptureError::noRecordingURL() {
    return AudioCaptureError(Kind::noRecordingURL, QStringLiteral("No recording file was created."));
}

AudioCaptureError AudioCaptureError::audioServerNotResponding() {
    return AudioCaptureError(Kind::recorderUnavailable,
                             QStringLiteral("The sound server is not responding, so the recording "
                                            "could not start. Check that it is running, then try again."));
}

AudioCaptureError AudioCaptureError::startAbandoned() {
    return AudioCaptureError(Kind::recorderUnavailable,
                             QStringLiteral("The sound server had not started the recording when "
                                            "the shortcut was released; nothing was recorded."));
}

namespace {
// "4 s": the length a broken-off recording kept, in whole seconds (at least 1 once anything was kept).
QString secondsText(double seconds) {
    return QString::number(std::max<qint64>(1, qRound64(seconds))) + QStringLiteral(" s");
}

QString breakSentence(AudioCaptureError::BreakCause cause, const QString& reason) {
    using Cause = AudioCaptureError::BreakCause;
    switch (cause) {
    case Cause::microphoneRemoved:
        return QStringLiteral("The microphone was disconnected");
    case Cause::microphoneSuspended:
        return QStringLiteral("The microphone was suspended by the audio server");
    case Cause::serverStopped:
        return QStringLiteral("The sound server stopped");
    case Cause::serverStalled:
        return QStringLiteral("The sound server stopped sending sound");
    case Cause::streamFailed:
        return QStringLiteral("The sound server ended the recording (") + reason + QLatin1Char(')');
    case Cause::notWritten:
        return QStringLiteral("The recording could not be saved (") + reason + QLatin1Char(')');
    }
    return QStringLiteral("The recording stopped");
}
} // namespace

AudioCaptureError AudioCaptureError::recordingBrokeOff(BreakCause cause, double cutAt,
                                                       const QString& reason) {
    const QString sentence = breakSentence(cause, reason);
    return AudioCaptureError(Kind::recordingInterrupted,
                             cutAt > 0 ? sentence + QStringLiteral("; the recording was cut at ") +
                                             secondsText(cutAt) + QLatin1Char('.')
                                       : sentence + QStringLiteral(" before anything was recorded."),
                             reason);
}

QString AudioCaptureError::gapsSentence(BreakCause cause, const QList<Gap>& gaps, const QString& reason) {
    const auto gapText = [](const Gap& gap) {
        return QString::number(std::max(0.1, gap.length), 'f', 1) + QStringLiteral(" s at ") +
               QString::number(qRound64(gap.at)) + QStringLiteral(" s");
    };
    QString what = breakSentence(cause, reason);
    what[0] = what[0].toLower();
    if (gaps.size() == 1) {
        return QStringLiteral("The recording has a gap of ") + gapText(gaps.first()) + QStringLiteral(": ") +
               what + QStringLiteral(". What was said then is missing.");
    }
    QStringList each;
    for (const Gap& gap : gaps)
        each << gapText(gap);
    return QStringLiteral("The recording has ") + QString::number(gaps.size()) + QStringLiteral(" gaps (") +
           each.join(QStringLiteral(", ")) + QStringLiteral("), the first because ") + what +
           QStringLiteral(". What was said then is missing.");
}

// ---- meter math
// ----------------------------------------------------------------------------------------------

float AudioCaptureService::averagePowerDbfs(double sumOfSquares, qint64 count) {
    if (count <= 0 || !(sumOfSquares > 0))
        return kSilenceDb;
    constexpr double fullScale = 32768.0;
    const double meanSquare = sumOfSquares / double(count) / (fullScale * fullScale);
    const double db = 10.0 * std::log10(meanSquare);
    if (!std::isfinite(db))
        return kSilenceDb;
    return float(std::clamp(db, double(kSilenceDb), 0.0));
}

float AudioCaptureService::averagePowerDbfs(const qint16* samples, qsizetype count) {
    double sum = 0;
    for (qsizetype i = 0; i < count; ++i)
        sum += double(samples[i]) * double(samples[i]);
    return averagePowerDbfs(sum, count);
}

// ---- service ----------------------------------------------------------------------------------------------

AudioCaptureService::AudioCaptureService(std::shared_ptr<AudioInputSystem> inputs, QObject* parent)
    : QObject(parent), m_inputs(std::move(inputs)) {}

AudioCaptureService::~AudioCaptureService() {
    m_timer.cancel();
    m_reopenTimer.cancel();
    releaseRecorder();
}

qint64 AudioCaptureService::framesWritten() const {
    return m_writer ? m_writer->frames() : 0;
}

namespace {
// Linux has no microphone consent: access is there when the audio server answers and lists an input.
// Gives the id of the input recordings use (the server's default source); throws when there is none.
QString accessibleDefaultInput(AudioInputSystem& system) {
    const std::optional<QString> defaultId = system.defaultInputId();
    if (!defaultId) {
        AppLogger::error(QStringLiteral("Audio start refused: the sound server cannot be reached: ") +
                         system.lastErrorText());
        throw AudioCaptureError::audioServerUnavailable();
    }
    const QList<AudioInputSystem::Input> inputs = system.inputs();
    if (inputs.isEmpty()) {
        AppLogger::error(QStringLiteral("Audio start refused: the audio server lists no input device"));
        throw AudioCaptureError::noInputDevice();
    }
    for (const AudioInputSystem::Input& input : inputs)
        if (input.id == *defaultId)
            return input.id;
    return inputs.first().id;
}

} // namespace

AudioCapture::Handlers AudioCaptureService::captureHandlers(void (AudioCaptureService::*started)()) {
    QPointer<AudioCaptureService> self(this);
    AudioCapture::Handlers handlers{[self](const QByteArray& samples) {
                                        if (self)
                                            self->consumeAudio(samples);
                                    },
                                    [self](const AudioCapture::Ending& ending) {
                                        if (self)
                                            self->captureEnded(ending);
                                    },
                                    [self, started] {
                                        if (self)
                                            (self.data()->*started)();
                                    }};
    handlers.longestSteadyHold = kLongestSteadyHold;
    handlers.movingHold = kMovingHold;
    handlers.steadyWithinDb = kSteadyWithinDb;
    handlers.quietBelowDb = kQuietBelowDb;
    return handlers;
}

void AudioCaptureService::openStarted() {
    if (m_openState == OpenState::Opening) {
        m_openState = OpenState::Started;
        wakeOpenWait();
    }
}

QCoro::Task<void> AudioCaptureService::startRecording() {
    AppLogger::info(QStringLiteral("Audio start requested"));
    if (m_isRecording || m_starting) {
        // A second start would orphan the running recording's file: keep the running one.
        AppLogger::error(QStringLiteral("Audio start refused: a recording is already running"));
        throw AudioCaptureError::alreadyRecording();
    }
    m_starting = true;
    // The service may go while the start waits: the flag is cleared only on a service that is still there.
    const QPointer<AudioCaptureService> service(this);
    const QScopeGuard<std::function<void()>> guard(std::function<void()>([service] {
        if (service) {
            service->m_starting = false;
            service->m_abandonStart = false;
        }
    }));

    if (!m_inputs->isAnswering()) {
        // A server that was away may be back in a moment: waited for without holding up the windows, and
        // not for long (the user is holding the shortcut).
        const double giveUpAt = Clock::current().monotonicSeconds() + kLongestWaitForServer;
        do {
            if (m_abandonStart) {
                AppLogger::error(QStringLiteral("Audio start given up: released while the audio server "
                                                "could not be reached"));
                throw AudioCaptureError::audioServerUnavailable();
            }
            if (Clock::current().monotonicSeconds() >= giveUpAt) {
                AppLogger::error(QStringLiteral("Audio start refused: the sound server cannot be reached: ") +
                                 m_inputs->lastErrorText());
                throw AudioCaptureError::audioServerUnavailable();
            }
            QPointer<AudioCaptureService> alive(this);
            co_await Scheduler::current().delay(kServerPollInterval);
            if (!alive)
                co_return;
        } while (!m_inputs->isAnswering());
    }
    const QString inputId = accessibleDefaultInput(*m_inputs);

    QString folderError;
    const QString folder = RuntimeDirectory::path(&folderError);
    if (folder.isEmpty()) {
        const QString description =
            folderError.isEmpty() ? QStringLiteral("No private folder for the recording") : folderError;
        AppLogger::error(QStringLiteral("Recorder init failed: ") + description);
        throw AudioCaptureError::recorderInitializationFailed(description);
    }
    const QString path =
        QDir(folder).filePath(QStringLiteral("quillvane-") + Text::newUuidText() + QStringLiteral(".wav"));

    auto writer = std::make_unique<WavFileWriter>(kSampleRate, 1, kWriteEvery);
    if (!writer->open(path)) {
        AppLogger::error(QStringLiteral("Recorder init failed: ") + writer->errorText());
        throw AudioCaptureError::recorderInitializationFailed(writer->errorText());
    }
    RecordingFiles::adopt(path);

    // The server keeps what it records from the moment the stream opens and hands it over a fragment at a
    // time, on this thread.
    m_writer = std::move(writer);
    m_pendingByte.clear();
    m_samplesSinceTick = false;
    m_openState = OpenState::Opening;
    m_openEnding.reset();
    m_abandonStart = false;
    m_interruption.reset();
    m_gap.reset();
    m_gaps.clear();
    m_reopening = false;
    QPointer<AudioCaptureService> self(this);
    m_capture = m_inputs->openCapture(inputId, kSampleRate, kFragment,
                                      captureHandlers(&AudioCaptureService::openStarted));
    if (!m_capture) {
        throw abandonOpen(path, AudioCaptureError::audioServerUnavailable(),
                          QStringLiteral("Recorder init failed: the input could not be opened: ") + inputId +
                              QStringLiteral(": ") + m_inputs->lastErrorText());
    }
    // The server answers within a few milliseconds when it is well. Awaited without blocking: the capture's
    // answer, a release (abandonStart) or the Scheduler's timeout wakes the start, so that a server that has
    // stopped answering holds up nothing but this start.
    m_openTimedOut = false;
    TimerHandle timeout = Scheduler::current().singleShot(
        std::chrono::milliseconds(qRound64(kLongestWaitForStart * 1000.0)), [self] {
            if (self) {
                self->m_openTimedOut = true;
                self->wakeOpenWait();
            }
        });
    co_await OpenWait{*this};
    timeout.cancel();
    if (m_abandonStart && m_openState == OpenState::Opening) {
        throw abandonOpen(path, AudioCaptureError::startAbandoned(),
                          QStringLiteral("Audio start given up: released before the audio server started the "
                                         "recording from ") +
                              inputId);
    }
    if (m_openState == OpenState::Opening) {
        throw abandonOpen(path, AudioCaptureError::audioServerNotResponding(),
                          QStringLiteral("Recorder init failed: the audio server did not start the recording "
                                         "from ") +
                              inputId + QStringLiteral(" within ") + QString::number(kLongestWaitForStart) +
                              QStringLiteral(" s"));
    }
    if (m_openState == OpenState::Ended) {
        const AudioCapture::Ending ending = m_openEnding.value_or(AudioCapture::Ending{});
        const QString logLine =
            QStringLiteral("Recorder init failed: the audio server did not record from ") + inputId +
            QStringLiteral(": ") + ending.reason;
        switch (ending.cause) {
        case AudioCapture::Ending::Cause::InputGone:
            throw abandonOpen(path,
                              AudioCaptureError::recorderInitializationFailed(
                                  QStringLiteral("The microphone is no longer available")),
                              logLine);
        case AudioCapture::Ending::Cause::ServerGone:
            throw abandonOpen(path, AudioCaptureError::audioServerUnavailable(), logLine);
        case AudioCapture::Ending::Cause::Failed:
            break;
        }
        throw abandonOpen(path,
                          AudioCaptureError::recorderInitializationFailed(
                              QStringLiteral("The sound server refused the recording: ") + ending.reason),
                          logLine);
    }

    m_inputId = inputId;
    m_lastSamplesAt.reset();
    m_stallCheckedAt = -1.0;

    m_currentOutputURL = QUrl::fromLocalFile(path);
    m_recordingStartedAt = Clock::current().monotonicSeconds();
    m_captureStartedAt = m_recordingStartedAt;
    setElapsedDuration(0);
    setAveragePower(kSilenceDb);
    setRecording(true);

    AppLogger::info(QStringLiteral("Audio recording started -> ") + QFileInfo(path).fileName());
    // The meter runs as the samples arrive; this only notices when they stop coming.
    armWatchdog(kLongestWaitForFirstSamples);
    co_return;
}

AudioCaptureError AudioCaptureService::abandonOpen(const QString& path, const AudioCaptureError& error,
                                                   const QString& logLine) {
    m_capture.reset();
    m_writer.reset();
    RecordingFiles::remove(path); // never handed over: nobody else would delete it
    AppLogger::error(logLine);
    return error;
}

void AudioCaptureService::abandonStart() {
    if (!m_starting)
        return;
    m_abandonStart = true;
    wakeOpenWait();
}

void AudioCaptureService::wakeOpenWait() {
    if (!m_openWaiter)
        return;
    // From the event loop, never from inside the capture's delivery or the caller of abandonStart().
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (const std::coroutine_handle<> waiter = std::exchange(m_openWaiter, {}))
                waiter.resume();
        },
        Qt::QueuedConnection);
}

bool AudioCaptureService::OpenWait::await_ready() const noexcept {
    return service.m_openState != OpenState::Opening || service.m_abandonStart || service.m_openTimedOut;
}

void AudioCaptureService::OpenWait::await_suspend(std::coroutine_handle<> handle) noexcept {
    service.m_openWaiter = handle;
}

void AudioCaptureService::consumeAudio(const QByteArray& bytes) {
    const qint64 size = bytes.size();
    if (!m_writer || size <= 0)
        return;
    QByteArray data;
    const char* start = bytes.constData();
    qint64 length = size;
    if (!m_pendingByte.isEmpty()) {
        data = m_pendingByte + bytes;
        m_pendingByte.clear();
        start = data.constData();
        length = data.size();
    }
    const qint64 whole = length - length % 2;
    if (whole < length)
        m_pendingByte = QByteArray(start + whole, 1);
    if (whole == 0)
        return;

    // The meter shows the loudest of the latest fragments, each measured on its own: a batch of several
    // held while the level stood still ends with the one whose level moved, and of a batch of a moving
    // level the louder fragment is the one to show.
    const qint64 count = whole / 2;
    const qint64 fragmentSamples = qint64(kSampleRate) * kFragment.count() / 1000;
    m_tickPower = kSilenceDb;
    for (qint64 end = count; end > 0 && end > count - kMeteredFragments * fragmentSamples;
         end -= fragmentSamples) {
        const qint64 begin = std::max<qint64>(0, end - fragmentSamples);
        double sumOfSquares = 0;
        for (qint64 i = begin; i < end; ++i) {
            const qint16 sample = qFromLittleEndian<qint16>(start + 2 * i);
            sumOfSquares += double(sample) * double(sample);
        }
        m_tickPower = std::max(m_tickPower, averagePowerDbfs(sumOfSquares, end - begin));
    }
    m_samplesSinceTick = true;

    if (!m_interruption && !m_writer->write(start, whole)) {
        // (After a break, what follows a gap or a lost block would be spliced onto the part before it.)
        fileRefusedSamples(true);
    }
    if (!m_releasing)
        meterTick(); // in the wake-up that brought the samples
}

void AudioCaptureService::captureEnded(const AudioCapture::Ending& ending) {
    if (!m_capture || m_releasing)
        return;
    if (!m_isRecording) {
        // The start is waiting for this capture: it fails with the reason.
        if (m_openState == OpenState::Opening) {
            m_openState = OpenState::Ended;
            m_openEnding = ending;
            wakeOpenWait();
        }
        return;
    }
    if (m_reopening) {
        // The capture opened during a gap did not run: another is tried a little later.
        reopenFailed(ending.reason);
        return;
    }
    // Only the stop ends the capture on this side, and it drops the handlers first: the audio server
    // ended it. The stream never moves to another input, so an input that went away ends it too; the
    // recording goes on once an input is there again.
    using Cause = AudioCaptureError::BreakCause;
    Cause cause = Cause::streamFailed;
    QString what = QStringLiteral("the audio server ended the stream");
    switch (ending.cause) {
    case AudioCapture::Ending::Cause::InputGone:
        cause = Cause::microphoneRemoved;
        what = QStringLiteral("the input went away: ") + m_inputId;
        break;
    case AudioCapture::Ending::Cause::ServerGone:
        cause = Cause::serverStopped;
        what = QStringLiteral("the connection to the audio server broke");
        break;
    case AudioCapture::Ending::Cause::Failed:
        break;
    }
    m_capture.reset(); // (a handler may end its capture)
    m_pendingByte.clear();
    beginGap(cause, ending.reason, Clock::current().monotonicSeconds(), true,
             QStringLiteral("Audio input stopped: ") + what + QStringLiteral(" (") + ending.reason +
                 QLatin1Char(')'));
    reopenSoon();
}

void AudioCaptureService::beginGap(AudioCaptureError::BreakCause cause, const QString& reason, double since,
                                   bool replaced, const QString& logLine) {
    const double at = double(framesWritten()) / double(kSampleRate);
    AppLogger::error(logLine + QStringLiteral(" at_s=") + QString::number(at, 'f', 2) +
                     QStringLiteral("; the recording goes on once an input is there again"));
    if (m_gap) {
        // The stream of a stalled recording ended meanwhile: another one is opened.
        m_gap->replaced = m_gap->replaced || replaced;
        return;
    }
    m_gap = OpenGap{cause, reason, since, at, replaced};
    setAveragePower(kSilenceDb);
}

void AudioCaptureService::endGap(double now) {
    if (!m_gap)
        return;
    const OpenGap gap = *std::exchange(m_gap, std::nullopt);
    const double length = std::max(0.0, now - gap.since);
    if (m_gaps.isEmpty()) {
        m_firstGapCause = gap.cause;
        m_firstGapReason = gap.reason;
    }
    m_gaps.append(AudioCaptureError::Gap{gap.at, length});
    AppLogger::info(QStringLiteral("Audio input back from ") + m_inputId + QStringLiteral(" after ") +
                    QString::number(length, 'f', 2) + QStringLiteral(" s without sound at_s=") +
                    QString::number(gap.at, 'f', 2));
    if (!gap.replaced || !m_writer || m_interruption)
        return; // a stream that stood goes on with its own timing
    // The words either side of the gap stay apart.
    const qint64 frames = qRound64(std::min(length, kLongestGapSilence) * kSampleRate);
    const QByteArray silence(frames * 2, '\0');
    if (frames > 0 && !m_writer->write(silence.constData(), silence.size())) {
        fileRefusedSamples(true);
    }
}

void AudioCaptureService::reopenSoon() {
    QPointer<AudioCaptureService> self(this);
    m_reopenTimer = Scheduler::current().singleShot(kReopenInterval, [self] {
        if (self)
            self->reopen();
    });
}

void AudioCaptureService::reopen() {
    if (!m_isRecording || !m_gap || m_capture || m_interruption)
        return;
    if (!m_inputs->isAnswering()) {
        reopenSoon();
        return;
    }
    // The microphone the recording was on, as soon as it is back; after a while without it, the default
    // one (a card whose new profile names its input anew, a microphone that stays away).
    const QList<AudioInputSystem::Input> inputs = m_inputs->inputs();
    const auto listed = [&inputs](const QString& id) {
        return std::any_of(inputs.begin(), inputs.end(),
                           [&id](const AudioInputSystem::Input& input) { return input.id == id; });
    };
    QString id;
    if (listed(m_inputId)) {
        id = m_inputId;
    } else if (Clock::current().monotonicSeconds() - m_gap->since >= kWaitForTheSameInput) {
        const std::optional<QString> defaultId = m_inputs->defaultInputId();
        if (defaultId && listed(*defaultId))
            id = *defaultId;
        else if (!inputs.isEmpty())
            id = inputs.first().id;
    }
    if (id.isEmpty()) {
        reopenSoon();
        return;
    }
    // The microphone taken up after a break is metered as the first was.
    m_capture = m_inputs->openCapture(id, kSampleRate, kFragment,
                                      captureHandlers(&AudioCaptureService::reopenStarted));
    if (!m_capture) {
        reopenSoon();
        return;
    }
    m_reopening = true;
    m_reopenInputId = id;
    QPointer<AudioCaptureService> self(this);
    m_reopenTimer = Scheduler::current().singleShot(
        std::chrono::milliseconds(qRound64(kLongestWaitForStart * 1000.0)), [self] {
            if (self && self->m_reopening)
                self->reopenFailed(QStringLiteral("the audio server did not start the recording in time"));
        });
}

void AudioCaptureService::reopenStarted() {
    if (!m_reopening)
        return;
    m_reopening = false;
    m_reopenTimer.cancel();
    if (m_reopenInputId != m_inputId)
        AppLogger::info(QStringLiteral("Audio recording goes on from another input: ") + m_reopenInputId +
                        QStringLiteral(" (") + m_inputId + QStringLiteral(" is gone)"));
    m_inputId = m_reopenInputId;
    const double now = Clock::current().monotonicSeconds();
    m_captureStartedAt = now;
    m_lastSamplesAt.reset();
    m_stallCheckedAt = -1.0;
    endGap(now);
    armWatchdog(kLongestWaitForFirstSamples);
}

void AudioCaptureService::reopenFailed(const QString& why) {
    AppLogger::info(QStringLiteral("Audio input not back yet: ") + m_reopenInputId + QStringLiteral(": ") +
                    why);
    m_reopening = false;
    m_reopenTimer.cancel();
    m_capture.reset();
    reopenSoon();
}

void AudioCaptureService::checkForStall(double now) {
    // No samples come any more while the stream stands: the server suspended the input, or the server
    // itself stopped answering (stalled, stopped by a signal).
    const double since = m_lastSamplesAt.value_or(m_captureStartedAt.value_or(now));
    const double longest = m_lastSamplesAt ? kLongestGapBetweenSamples : kLongestWaitForFirstSamples;
    if (now - since < longest) {
        armWatchdog(since + longest - now);
        return;
    }
    const bool suspended = m_capture && m_capture->isSuspended();
    const QString reason =
        QStringLiteral("no sound arrived for ") + QString::number(now - since, 'f', 1) +
        QStringLiteral(" s") +
        (suspended ? QStringLiteral(" (the input is suspended)") : QStringLiteral(" (the stream stands)"));
    // The stream stands: the recording goes on when sound comes again (or from another stream, should
    // this one end).
    beginGap(suspended ? AudioCaptureError::BreakCause::microphoneSuspended
                       : AudioCaptureError::BreakCause::serverStalled,
             reason, since, false, QStringLiteral("Audio input stopped: ") + reason);
}

void AudioCaptureService::recordingBrokeOff(const AudioCaptureError& error, const QString& logLine,
                                            bool tell) {
    if (m_interruption)
        return;
    m_interruption = error;
    AppLogger::error(logLine + QStringLiteral(" kept_s=") +
                     QString::number(double(framesWritten()) / double(kSampleRate), 'f', 2));
    if (tell)
        emit recordingInterrupted(error.message());
}

void AudioCaptureService::fileRefusedSamples(bool tell) {
    const double kept = double(framesWritten()) / double(kSampleRate);
    recordingBrokeOff(AudioCaptureError::recordingBrokeOff(AudioCaptureError::BreakCause::notWritten, kept,
                                                           m_writer->errorText()),
                      QStringLiteral("Audio recording write failed: ") + m_writer->errorText(), tell);
}

void AudioCaptureService::armWatchdog(double seconds) {
    m_timer.cancel();
    const double due = Clock::current().monotonicSeconds() + seconds;
    QPointer<AudioCaptureService> self(this);
    const auto delay = std::chrono::ceil<std::chrono::milliseconds>(std::chrono::duration<double>(seconds));
    m_timer = Scheduler::current().singleShot(delay, [self, due] {
        if (self)
            self->watchdogFired(due);
    });
}

void AudioCaptureService::watchdogFired(double due) {
    if (!m_capture || !m_isRecording || m_interruption || m_gap)
        return;
    const double now = Clock::current().monotonicSeconds();
    const double since = m_lastSamplesAt.value_or(m_captureStartedAt.value_or(now));
    const double longest = m_lastSamplesAt ? kLongestGapBetweenSamples : kLongestWaitForFirstSamples;
    if (now - since < longest) {
        armWatchdog(since + longest - now); // samples came meanwhile
        return;
    }
    // A gap is judged only on a second look, on time, a little later: a main thread that was busy let
    // neither the capture's deliveries nor this timer run, and the deliveries that waited meanwhile are
    // taken in before that second look. A busy thread is not taken for a silent microphone.
    if (now - due >= kMaximumTickGap || m_stallCheckedAt != m_lastSamplesAt) {
        m_stallCheckedAt = m_lastSamplesAt;
        armWatchdog(kMaximumTickGap);
        return;
    }
    checkForStall(now);
}

void AudioCaptureService::meterTick() {
    if (!m_capture || !m_isRecording)
        return;
    const double now = Clock::current().monotonicSeconds();
    if (m_samplesSinceTick) {
        setAveragePower(m_tickPower);
        const bool first = !m_lastSamplesAt;
        const bool resumed = m_gap && !m_reopening;
        m_lastSamplesAt = now;
        if (resumed)
            endGap(now); // a stream that stood silent delivers again
        if ((first || resumed) && !m_interruption)
            armWatchdog(kLongestGapBetweenSamples); // from now on a gap, not a slow start, is looked for
    }
    m_samplesSinceTick = false;
    if (m_recordingStartedAt)
        setElapsedDuration(now - *m_recordingStartedAt);
}

void AudioCaptureService::releaseRecorder() {
    m_reopenTimer.cancel();
    m_reopening = false;
    if (m_capture) {
        // What arrived since the last delivery goes into the file too.
        m_releasing = true;
        m_capture->flush();
        m_releasing = false;
        m_capture.reset();
    }
    m_pendingByte.clear();
    if (!m_writer || !m_writer->isOpen())
        return;
    // The samples still gathered for the file go there now; should that fail, the recording ends where the
    // file does.
    if (!m_writer->flush())
        fileRefusedSamples(false); // the stop says so itself
    if (!m_writer->finish())
        AppLogger::error(QStringLiteral("Audio recording could not be finished: ") + m_writer->errorText());
}

RecordedAudio AudioCaptureService::stopRecording() {
    AppLogger::info(QStringLiteral("Audio stop requested"));
    m_timer.cancel();
    m_timer = {};
    releaseRecorder();
    const qint64 frames = m_writer ? m_writer->frames() : 0;
    m_writer.reset();
    setRecording(false);

    if (m_currentOutputURL.isEmpty())
        throw AudioCaptureError::noRecordingURL();
    std::optional<AudioCaptureError> interruption = std::exchange(m_interruption, std::nullopt);
    if (const std::optional<OpenGap> gap = std::exchange(m_gap, std::nullopt); gap && !interruption) {
        // No input came back before the stop: the recording was cut where the input went.
        interruption = AudioCaptureError::recordingBrokeOff(gap->cause, gap->at, gap->reason);
    }
    const QList<AudioCaptureError::Gap> gaps = std::exchange(m_gaps, {});
    if (interruption && frames == 0) {
        RecordingFiles::remove(m_currentOutputURL.toLocalFile());
        m_currentOutputURL.clear();
        m_recordingStartedAt.reset();
        setElapsedDuration(0);
        AppLogger::error(QStringLiteral("Audio recording empty: ") + interruption->message());
        throw *interruption;
    }

    // The file's true length: every frame written, at 16000 frames per second.
    const double duration = double(frames) / double(kSampleRate);
    const QUrl url = m_currentOutputURL;
    m_currentOutputURL.clear();
    m_recordingStartedAt.reset();
    setElapsedDuration(0);

    AppLogger::info(QStringLiteral("Audio recording stopped duration=") + QString::number(duration, 'f', 2) +
                    QStringLiteral("s file=") + QFileInfo(url.toLocalFile()).fileName() +
                    (interruption ? QStringLiteral(" cut_short=1") : QString()) +
                    (gaps.isEmpty() ? QString() : QStringLiteral(" gaps=") + QString::number(gaps.size())));
    RecordedAudio recording{url, duration};
    if (interruption)
        recording.interruption = interruption->message();
    if (!gaps.isEmpty())
        recording.gaps = AudioCaptureError::gapsSentence(m_firstGapCause, gaps, m_firstGapReason);
    return recording;
}

void AudioCaptureService::setRecording(bool value) {
    if (m_isRecording == value)
        return;
    m_isRecording = value;
    emit isRecordingChanged(value);
}

void AudioCaptureService::setElapsedDuration(double value) {
    if (m_elapsedDuration == value)
        return;
    m_elapsedDuration = value;
    emit elapsedDurationChanged(value);
}

void AudioCaptureService::setAveragePower(float value) {
    if (m_averagePower == value)
        return;
    m_averagePower = value;
    emit averagePowerChanged(value);
}
