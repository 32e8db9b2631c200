#include "DictationCoordinator.h"

#include "AppLogger.h"
#include "AppPaths.h"
#include "AudioCaptureService.h"
#include "Clock.h"
#include "FailureWording.h"
#include "LatencyClock.h"
#include "OrderlyExit.h"
#include "PromptComposer.h"
#include "RecordingFiles.h"
#include "Scheduler.h"
#include "SessionCoordinator.h"
#include "TextUtilities.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QThread>

#include <algorithm>
#include <stdexcept>
#include <utility>

// Named rather than anonymous: values of these types live in coroutine frames, which GCC gives
// linkage (a frame holding a type of an anonymous namespace is warned about).
namespace coordinator_detail {

struct ModePair {
    RecordingMode mode;
    OutputMode output;
};

ModePair modesFor(HotkeyIntent intent) {
    switch (intent) {
    case HotkeyIntent::Dictation:
        return {RecordingMode::Transcription, OutputMode::Paste};
    case HotkeyIntent::SmartEdit:
        return {RecordingMode::SmartEdit, OutputMode::Paste};
    case HotkeyIntent::Vdi:
        return {RecordingMode::Transcription, OutputMode::Type};
    }
    return {RecordingMode::Transcription, OutputMode::Paste};
}

// The recording broke off before the stop (its own sentence says what happened and where it was cut).
bool brokeOff(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const AudioCaptureError& failure) {
        return failure.kind() == AudioCaptureError::Kind::recordingInterrupted;
    } catch (...) {
        return false;
    }
}

// What a pipeline run may call of the services itself.
PipelineServices pipelineServices(const DictationServices& services) {
    return {services.session,  services.settings, services.knowledgeBase, services.selection,
            services.inserter, services.history,  services.notes,         services.sounds};
}

} // namespace coordinator_detail
using namespace coordinator_detail;

DictationCoordinator::DictationCoordinator(DictationServices services, PromptComposer& composer,
                                           QObject* parent)
    : QObject(parent), m_services(services), m_composer(composer), m_retrySlot(AppPaths::retryFolder()) {}

// The recording kept for Retry stays in its folder when the coordinator goes (the next start offers it),
// and so does the newest one still being sent.
DictationCoordinator::~DictationCoordinator() {
    if (m_exitFlush) {
        OrderlyExit::removeFlush(*m_exitFlush);
    }
    keepWhatIsBeingSent();
}

void DictationCoordinator::keepWhatIsBeingSent() {
    if (m_retrySlot.keepUnsent(QStringLiteral("Quillvane quit before its text arrived."))) {
        AppLogger::info(QStringLiteral("Kept the recording still being sent for Retry"));
    }
}

// ---- One run's view --------------------------------------------------------------------------------

class DictationCoordinator::RunHandle final : public PipelineProgress {
public:
    RunHandle(DictationCoordinator& coordinator, const PipelineRequest& request)
        : m_coordinator(coordinator), m_request(request),
          m_services(pipelineServices(coordinator.m_services)) {}

    const PipelineServices& services() const override { return m_services; }

    void report(const QString& status) override {
        if (m_coordinator.isCurrentRun(m_request.runId)) {
            m_coordinator.setStatusText(status);
        }
    }
    void uploading(const std::optional<QString>& selection) override {
        if (m_coordinator.isCurrentRun(m_request.runId)) {
            m_coordinator.setLastPromptDebug(m_request.promptResult.context.debugDescription);
        }
        m_coordinator.m_retrySlot.note(m_request, selection);
    }

private:
    DictationCoordinator& m_coordinator;
    const PipelineRequest m_request;
    const PipelineServices m_services;
};

// ---- Published state ----------------------------------------------------------------------------

void DictationCoordinator::setStatusText(const QString& text) {
    publish(m_statusText, text, &DictationCoordinator::statusTextChanged);
}

void DictationCoordinator::setLastRecordingSummary(const std::optional<QString>& summary) {
    publish(m_lastRecordingSummary, summary, &DictationCoordinator::lastRecordingSummaryChanged);
}

void DictationCoordinator::setLastTranscript(const std::optional<QString>& transcript) {
    publish(m_lastTranscript, transcript, &DictationCoordinator::lastTranscriptChanged);
}

void DictationCoordinator::setLastProvider(const std::optional<QString>& provider) {
    publish(m_lastProvider, provider, &DictationCoordinator::lastProviderChanged);
}

void DictationCoordinator::setLastPromptDebug(const std::optional<QString>& debug) {
    publish(m_lastPromptDebug, debug, &DictationCoordinator::lastPromptDebugChanged);
}

void DictationCoordinator::setLastErrorMessage(const std::optional<QString>& message) {
    publish(m_lastErrorMessage, message, &DictationCoordinator::lastErrorMessageChanged);
    notifyCanRetryIfChanged();
}

void DictationCoordinator::setUpgradePrompt(const std::optional<UpgradePrompt>& prompt) {
    publish(m_upgradePrompt, prompt, &DictationCoordinator::upgradePromptChanged);
}

void DictationCoordinator::publishFailure(const QString& message) {
    setLastErrorMessage(message);
    setStatusText(message);
    tell(message);
}

void DictationCoordinator::showBlockedStart(const QString& message) {
    // The prompt published with it says it to a screen reader as it comes up; said here as well, it was
    // heard twice.
    setLastErrorMessage(message);
    setStatusText(message);
}

void DictationCoordinator::tell(const QString& sentence) {
    if (m_applying) {
        m_applying->toTell = sentence;
    } else {
        emit outcomeToTell(sentence);
    }
}

void DictationCoordinator::setModes(RecordingMode mode, OutputMode outputMode) {
    m_currentMode = mode;
    publish(m_activeMode, mode, &DictationCoordinator::activeModeChanged);
    m_currentOutputMode = outputMode;
    publish(m_activeOutputMode, outputMode, &DictationCoordinator::activeOutputModeChanged);
}

bool DictationCoordinator::canRetryLastSubmission() const {
    return m_retrySlot.submission().has_value() && !m_capture.recordingOrStarting();
}

bool DictationCoordinator::holdsUnsettledRecording() const {
    return m_capture.busy() || m_services.recorder.isRecording() || !m_runsInFlight.empty() ||
           m_retrySlot.hasInFlight() || m_retrySlot.submission().has_value();
}

void DictationCoordinator::notifyCanRetryIfChanged() {
    publish(m_canRetryLastSubmission, canRetryLastSubmission(),
            &DictationCoordinator::canRetryLastSubmissionChanged);
    if (!m_applying) {
        publish(m_retryLine, computeRetryLine(), &DictationCoordinator::retryLineChanged);
    }
}

std::optional<QUuid> DictationCoordinator::slotId() const {
    const std::optional<RetrySlot::Submission>& held = m_retrySlot.submission();
    return held ? std::optional<QUuid>(held->id) : std::nullopt;
}

void DictationCoordinator::slotChanged(const std::optional<QUuid>& before) {
    const std::optional<QUuid> now = slotId();
    if (now && now != before) {
        m_retryReply.reset(); // it was about another recording
    }
    notifyCanRetryIfChanged();
}

// ---- Helpers ------------------------------------------------------------------------------------

void DictationCoordinator::hideOverlay(quint64 runId) {
    // A pipeline of an earlier recording may end while the user is already speaking again, or while a
    // retry runs: the overlay then belongs to that one.
    if (!isCurrentRun(runId) || m_capture.recordingConfirmed()) {
        return;
    }
    m_services.overlay.hide();
}

QString DictationCoordinator::effectiveTranscriptionModel(std::optional<double> duration) const {
    const PromptSettings prompts = m_services.settings.promptSettings();
    const ModelRouting::RoutingInput input{prompts.transcriptionModel, prompts.workDomainSelection,
                                           m_services.settings.verbatimModeStyle(), m_currentMode};
    return ModelRouting::effectiveTranscriptionModel(input, duration);
}

// ---- Shortcuts and triggers ---------------------------------------------------------------------

void DictationCoordinator::start() {
    // What an earlier run kept for Retry (it quit, was killed or lost its X server) is offered again.
    if (m_retrySlot.load()) {
        notifyCanRetryIfChanged();
    }
    // A way out that skips the coordinator's end (the X server gone) keeps what is being sent all the
    // same: before the recordings of the runtime folder go, on this thread.
    if (!m_exitFlush) {
        QPointer<DictationCoordinator> self(this);
        m_exitFlush = OrderlyExit::addFlush([self, thread = thread()] {
            if (QThread::currentThread() == thread && self) {
                self->keepWhatIsBeingSent();
            }
        });
    }
    QPointer<DictationCoordinator> self(this);
    m_services.shortcuts.setEventHandler([self](HotkeyIntent intent, HotkeyEvent event) {
        if (!self) {
            return;
        }
        // Each event runs as its own task; the handler returns once it waits.
        QCoro::Task<> task = self->handleHotkeyEvent(intent, event);
        Q_UNUSED(task);
    });
    m_services.shortcuts.setDecisionHandler([self](bool deciding) {
        if (!self) {
            return;
        }
        if (deciding) {
            QCoro::Task<> task = self->openEarlyCapture();
            Q_UNUSED(task);
        } else {
            self->dropEarlyCapture();
        }
    });
    try {
        m_services.shortcuts.installHandlerIfNeeded();
        m_services.shortcuts.registerHotkey();
    } catch (...) {
        const QString description = SessionCoordinator::describe(std::current_exception());
        AppLogger::error(QStringLiteral("Hotkey registration failed: ") + description);
        noteShortcutActivation(description);
        return;
    }
    m_services.shortcuts.installFunctionKeyMonitors();
    AppLogger::info(QStringLiteral("Dictation coordinator started"));
    m_shortcutsFailed = false;
    setStatusText(QStringLiteral("Hotkey registered. Hold the shortcut to record."));
}

void DictationCoordinator::noteShortcutActivation(const std::optional<QString>& failure) {
    if (failure) {
        m_shortcutsFailed = true;
        setStatusText(QStringLiteral("Failed to register hotkey: ") + *failure);
    } else if (m_shortcutsFailed) {
        m_shortcutsFailed = false;
        setStatusText(QStringLiteral("Hotkey registered. Hold the shortcut to record."));
    }
}

QCoro::Task<> DictationCoordinator::handleHotkeyEvent(HotkeyIntent intent, HotkeyEvent event) {
    const ModePair modes = modesFor(intent);
    if (!m_services.settings.toggleHotkeyMode()) {
        if (event == HotkeyEvent::Pressed) {
            co_await startRecording(modes.mode, modes.output);
        } else {
            co_await stopRecording();
        }
        co_return;
    }
    if (event == HotkeyEvent::Released) {
        co_return;
    }
    if (m_capture.recordingOrStarting()) {
        co_await stopRecording();
    } else {
        co_await startRecording(modes.mode, modes.output);
    }
}

QCoro::Task<> DictationCoordinator::startMouseTrigger(MouseTriggerMode mode) {
    switch (mode) {
    case MouseTriggerMode::Off:
        co_return;
    case MouseTriggerMode::Dictation:
        co_await startRecording(RecordingMode::Transcription, OutputMode::Paste);
        co_return;
    case MouseTriggerMode::Vdi:
        co_await startRecording(RecordingMode::Transcription, OutputMode::Type);
        co_return;
    case MouseTriggerMode::AiRefinement:
        co_await startRecording(RecordingMode::SmartEdit, OutputMode::Paste);
        co_return;
    }
}

// ---- Start --------------------------------------------------------------------------------------

QCoro::Task<> DictationCoordinator::startRecording(RecordingMode mode, OutputMode outputMode) {
    if (m_capture.recordingOrStarting()) {
        co_return;
    }
    if (!m_services.session.activeSessionToken() && m_services.session.savedSessionMayCome()) {
        // The keyring has not given the saved sign-in yet (slow, locked or hung): the words are recorded
        // all the same, and the pipeline waits for it once the recording is checked and kept.
        AppLogger::info(QStringLiteral("Recording while the keyring is read for the saved sign-in"));
    } else if (!m_services.session.activeSessionToken()) {
        dropEarlyCapture();
        // Nothing was recorded: the texts say what to do before pressing the shortcut again, as the
        // account card shows it (its sign-in buttons).
        setUpgradePrompt(UpgradePrompt{QUuid::createUuid(), QStringLiteral("Sign in to use Quillvane"),
                                       QStringLiteral("You must sign in to use Quillvane. Sign in from the "
                                                      "bottom-left corner of the app, then try again.")});
        showBlockedStart(signInToStartText);
        setLastRecordingSummary(signInToStartText);
        AppLogger::info(QStringLiteral("Blocked recording start because no active session is available"));
        co_return;
    }
    setModes(mode, outputMode);
    clearPrepared();
    const QUuid sessionId = QUuid::createUuid();
    m_activeRecordingSessionID = sessionId;
    m_othersMuted = false;
    AppLogger::info(QStringLiteral("Recording start requested mode=") + logLabel(mode) +
                    QStringLiteral(" output=") + logLabel(outputMode));
    if (mode == RecordingMode::Note) {
        AppLogger::info(QStringLiteral("Voice note recording requested"));
    }

    if (m_capture.deciding()) {
        // The microphone has been open since the key-down: what it heard belongs to this recording.
        const bool running = m_capture.claim();
        AppLogger::info(QStringLiteral("Recording keeps the audio heard since the key-down"));
        notifyCanRetryIfChanged();
        if (running) {
            captureActive(sessionId);
        }
        co_return; // else the open under way goes on with this recording
    }
    m_pressStartedAt = Clock::current().monotonicSeconds();
    co_await openCapture(true);
}

QCoro::Task<> DictationCoordinator::openEarlyCapture() {
    // In toggle mode a press while recording stops it: nothing to listen for then.
    if (m_capture.busy() ||
        (!m_services.session.activeSessionToken() && !m_services.session.savedSessionMayCome())) {
        co_return;
    }
    m_pressStartedAt = Clock::current().monotonicSeconds();
    AppLogger::info(QStringLiteral("Listening from the key-down while the press is decided"));
    co_await openCapture(false);
}

void DictationCoordinator::dropEarlyCapture() {
    // While the recorder starts it cannot be stopped: it is, once its start completes.
    if (!m_capture.dropUndecided()) {
        return;
    }
    RecordedAudio recording;
    try {
        recording = m_services.recorder.stopRecording();
    } catch (...) {
        // Nothing was recorded: nothing to throw away.
    }
    AppLogger::info(QStringLiteral("Press came to nothing; the audio heard since the key-down was dropped"));
    cleanupRecordingFile(recording);
    notifyCanRetryIfChanged();
}

QCoro::Task<> DictationCoordinator::openCapture(bool decided) {
    m_capture.open(decided);
    notifyCanRetryIfChanged();
    QPointer<DictationCoordinator> self(this);
    std::exception_ptr failure;
    try {
        co_await m_services.recorder.startRecording();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        co_return;
    }
    using State = PressCapture::State;
    const State before = m_capture.started(bool(failure));

    if (before == State::Deciding || before == State::DecidingDropped) {
        // No press has claimed the capture yet.
        if (failure) {
            // A press that follows opens the microphone again and reports what goes wrong.
            AppLogger::error(QStringLiteral("Listening from the key-down failed: ") +
                             SessionCoordinator::describe(failure));
            notifyCanRetryIfChanged();
        } else if (before == State::DecidingDropped) {
            dropEarlyCapture();
        }
        co_return;
    }

    const bool stopRequested = before != State::Starting;
    if (failure) {
        m_activeRecordingSessionID.reset();
        const QString description = SessionCoordinator::describe(failure);
        AppLogger::error(QStringLiteral("Dictation start failed: ") + description);
        if (before == State::StartingTapped) {
            // A tap leaves no trace, a failed one included; the next press reports what goes wrong.
            notifyCanRetryIfChanged();
            co_return;
        }
        // Nothing was shown yet, so nothing is hidden: a clip still processing keeps its overlay.
        publishFailure(QStringLiteral("Unable to start recording: ") + description);
        notifyCanRetryIfChanged();
        co_return;
    }

    if (before == State::StartingTapped) {
        // Let go before the minimum hold: a tap, however long the start took after the release.
        discardTap();
        co_return;
    }
    if (m_activeRecordingSessionID) {
        captureActive(*m_activeRecordingSessionID);
    }
    if (stopRequested) {
        co_await stopRecording();
    }
}

void DictationCoordinator::captureActive(QUuid sessionId) {
    AppLogger::info(QStringLiteral("Dictation recording active"));
    // The model the stop will choose, so that what is prepared here is what it reuses.
    startPreparation(sessionId, effectiveTranscriptionModel(std::nullopt), m_currentMode);
    m_holdTimer.cancel();
    // The hold counts from the press, which may have opened the microphone a while ago.
    const auto held = std::chrono::milliseconds(
        qRound64((Clock::current().monotonicSeconds() - m_pressStartedAt) * 1000.0));
    const std::chrono::milliseconds remaining = m_minimumHold - held;
    if (m_minimumHold.count() <= 0 || remaining.count() <= 0) {
        confirmHold(sessionId);
    } else {
        QPointer<DictationCoordinator> self(this);
        m_holdTimer = Scheduler::current().singleShot(remaining, [self, sessionId] {
            if (self) {
                self->confirmHold(sessionId);
            }
        });
    }
    notifyCanRetryIfChanged();
}

void DictationCoordinator::confirmHold(QUuid sessionId) {
    if (m_activeRecordingSessionID != sessionId || !m_services.recorder.isRecording() ||
        m_capture.state() != PressCapture::State::Held) {
        return;
    }
    m_capture.confirmHold();
    if (onPressDecided) {
        onPressDecided(true);
    }
    // From here on the texts are this recording's; an earlier recording's pipeline publishes nothing more.
    m_recordingRun = m_currentRun = ++m_runCounter;
    m_retryReply.reset();
    setLastErrorMessage(std::nullopt);
    setLastTranscript(std::nullopt);
    setLastProvider(std::nullopt);
    m_services.overlay.showRecording();
    // The cue says the press has become a recording; the microphone has been listening since the press.
    m_services.sounds.playStartSound();
    setStatusText(m_currentMode == RecordingMode::SmartEdit
                      ? QStringLiteral("Recording AI Mode instruction...")
                  : m_currentMode == RecordingMode::Note ? QStringLiteral("Recording voice note...")
                                                         : QStringLiteral("Recording..."));
    if (m_services.settings.autoPauseMedia()) {
        m_othersMuted = true;
        m_services.muter.muteIfNeeded();
    }
}

void DictationCoordinator::discardTap() {
    RecordedAudio recording;
    std::optional<QString> brokeOffText;
    try {
        recording = m_services.recorder.stopRecording();
        brokeOffText = recording.interruption;
    } catch (const AudioCaptureError& error) {
        if (error.kind() == AudioCaptureError::Kind::recordingInterrupted) {
            brokeOffText = error.message();
        }
    } catch (...) {
        // Nothing was recorded: nothing to throw away.
    }
    m_capture.stopped();
    m_activeRecordingSessionID.reset();
    clearPrepared();
    if (brokeOffText) {
        // The microphone or the sound server stopped before the press became a recording: too short to
        // send, but the user is told why nothing happens.
        AppLogger::error(QStringLiteral("Press broke off before it became a recording: ") + *brokeOffText);
        publishFailure(*brokeOffText + QStringLiteral(" Nothing was sent."));
    }
    AppLogger::info(QStringLiteral("Press released before it became a recording; nothing was kept"));
    if (onPressDecided) {
        onPressDecided(false);
    }
    cleanupRecordingFile(recording);
    notifyCanRetryIfChanged();
}

void DictationCoordinator::clearPrepared() {
    m_preparedPromptResult.reset();
    m_preparedContext.reset();
    m_preparedPromptModel.reset();
}

void DictationCoordinator::startPreparation(QUuid sessionId, QString model, RecordingMode mode) {
    QPointer<DictationCoordinator> self(this);
    Scheduler::current().singleShot(Scheduler::Duration(0), [self, sessionId, model, mode] {
        if (!self) {
            return;
        }
        const double stamp = LatencyClock::now();
        PromptCompositionResult result;
        if (ModelRouting::needsFullPrompt(mode, model)) {
            result = self->m_composer.composePrompt(self->m_services.settings.promptSettings());
        } else {
            result.context = self->m_composer.activeAppContextService().currentContext();
            AppLogger::info(QStringLiteral("Fast-path context prepared during recording context=") +
                            result.context.logDescription() + QStringLiteral(" model=") + model);
        }
        if (self->m_activeRecordingSessionID != sessionId) {
            return;
        }
        self->m_preparedPromptResult = result;
        self->m_preparedContext = result.context;
        self->m_preparedPromptModel = model;
        AppLogger::info(QStringLiteral("Prompt/context prepared during recording context=") +
                        result.context.logDescription() + QStringLiteral(" chars=") +
                        QString::number(Text::graphemeCount(result.prompt)) + QStringLiteral(" prep_ms=") +
                        QString::number(LatencyClock::millisecondsSince(stamp)) + QStringLiteral(" model=") +
                        model);
    });
}

// ---- Stop ---------------------------------------------------------------------------------------

QCoro::Task<> DictationCoordinator::stopRecording() {
    using State = PressCapture::State;
    switch (m_capture.state()) {
    case State::Idle:
    case State::Deciding:
    case State::DecidingDropped:
    case State::Listening:
        co_return; // nothing recorded, or the microphone listens for a press no recording has claimed yet
    case State::Starting:
    case State::StartingReleased:
    case State::StartingTapped: {
        // Released before the recorder started: the stop runs once the start completes. A press held long
        // enough to be a recording is not kept waiting for a sound server that has not started the
        // recorder by now: the start gives up and says so. A tap is left to its start (quick when the
        // server is well), which then drops it.
        const double held = Clock::current().monotonicSeconds() - m_pressStartedAt;
        const bool tap = held * 1000.0 < double(m_minimumHold.count());
        m_capture.releasedWhileStarting(tap);
        if (!tap) {
            m_services.recorder.abandonStart();
        }
        co_return;
    }
    case State::Held:
    case State::Recording:
        break;
    }
    if (!m_services.recorder.isRecording()) {
        co_return;
    }
    m_holdTimer.cancel();
    if (m_capture.state() == State::Held) {
        discardTap();
        co_return;
    }
    m_capture.stopped();
    const quint64 runId = m_recordingRun;
    AppLogger::info(QStringLiteral("Dictation stop requested"));
    const double releaseStart = LatencyClock::now();
    m_services.overlay.showProcessing();
    setStatusText(m_currentMode == RecordingMode::SmartEdit
                      ? QStringLiteral("Running AI Mode...")
                      : QStringLiteral("Submitting audio to backend..."));

    const double stopStamp = LatencyClock::now();
    RecordedAudio recording;
    std::exception_ptr stopFailure;
    try {
        recording = m_services.recorder.stopRecording();
    } catch (...) {
        stopFailure = std::current_exception();
    }
    m_activeRecordingSessionID.reset();
    // Whatever the setting says now: what was muted for this recording is given back.
    if (std::exchange(m_othersMuted, false)) {
        m_services.muter.restoreMuteStateIfNeeded();
    }
    if (stopFailure) {
        stopFailed(stopFailure, runId);
        notifyCanRetryIfChanged();
        co_return;
    }
    AppLogger::info(QStringLiteral("Audio stop finalize_ms=") +
                    QString::number(LatencyClock::millisecondsSince(stopStamp)));
    if (recording.interruption) {
        // What was recorded before the break is sent all the same, and the user is told it was cut.
        AppLogger::error(QStringLiteral("Recording broke off; sending what was recorded duration=") +
                         QString::number(recording.duration, 'f', 2) + QStringLiteral("s: ") +
                         *recording.interruption);
        setStatusText(*recording.interruption + QStringLiteral(" Sending what was recorded..."));
    }
    if (recording.gaps) {
        // The input broke off and came back while the key was held: the recording went on after the gap.
        AppLogger::info(QStringLiteral("Recording went on after a break of the input: ") + *recording.gaps);
    }
    setLastRecordingSummary(QStringLiteral("Captured ") + QString::asprintf("%.1f", recording.duration) +
                            QStringLiteral("s WAV at ") + QFileInfo(recording.url.toLocalFile()).fileName());

    const QString model = effectiveTranscriptionModel(std::nullopt);
    PipelineRequest request;
    request.recording = recording;
    request.promptResult = chooseStopPromptResult(model);
    request.mode = m_currentMode;
    request.outputMode = m_currentOutputMode;
    request.releaseStart = releaseStart;
    request.sessionGeneration = m_services.session.sessionGeneration();
    request.runId = runId;
    request.submissionId = QUuid::createUuid();
    request.recordedAt = Clock::current().now();
    request.keyringWait = m_keyringWait;
    clearPrepared();
    notifyCanRetryIfChanged();

    QPointer<DictationCoordinator> self(this);
    m_runsInFlight.insert(runId);
    RunHandle run(*this, request);
    PipelineOutcome outcome = co_await runPipeline(request, run);
    if (self && outcome.keepsRecording()) {
        m_retrySlot.copy(request); // before the recording goes
    }
    cleanupRecordingFile(recording);
    if (!self) {
        co_return;
    }
    if (recording.interruption || recording.gaps) {
        outcome = withBreaks(std::move(outcome), request);
    }
    co_await applyOutcome(request, std::move(outcome));
}

PipelineOutcome DictationCoordinator::withBreaks(PipelineOutcome outcome,
                                                 const PipelineRequest& request) const {
    const std::optional<QString>& cut = request.recording.interruption;
    const QString gaps = request.recording.gaps ? QLatin1Char(' ') + *request.recording.gaps : QString();
    using Kind = PipelineOutcome::Kind;
    switch (outcome.kind) {
    case Kind::Delivered:
        outcome.notice = cut ? *cut + QStringLiteral(" The text ends there.") + gaps : gaps.mid(1);
        outcome.line += QLatin1Char(' ') + *outcome.notice;
        break;
    case Kind::Failed: {
        QString failure = outcome.line;
        if (failure.isEmpty()) {
            AppLogger::error(QStringLiteral("Dictation stop/transcribe failed: ") +
                             SessionCoordinator::describe(outcome.error));
            failure = FailureWording::describe(outcome.error);
        }
        if (!cut) {
            outcome.line = failure + gaps;
            break;
        }
        // Its copy becomes the retry slot's once the outcome is applied.
        const bool kept = m_retrySlot.hasCopy(request.submissionId);
        outcome.line = *cut + QLatin1Char(' ') + failure +
                       (kept ? QStringLiteral(" What was recorded is kept for Retry.") : QString()) + gaps;
        break;
    }
    case Kind::Silent:
        if (cut) {
            outcome.line = *cut + QStringLiteral(" No speech was recorded before that.");
        }
        outcome.line += gaps;
        break;
    case Kind::Cancelled:
        break;
    }
    return outcome;
}

QCoro::Task<PipelineOutcome> DictationCoordinator::runPipeline(PipelineRequest request, RunHandle& run) {
    if (!m_pipeline) {
        co_return PipelineOutcome::failed(
            std::make_exception_ptr(std::runtime_error("No transcription pipeline is available.")));
    }
    std::exception_ptr thrown;
    try {
        co_return co_await m_pipeline->run(request, run);
    } catch (...) {
        thrown = std::current_exception();
    }
    co_return PipelineOutcome::failed(thrown);
}

// ---- Outcomes -----------------------------------------------------------------------------------

QCoro::Task<> DictationCoordinator::applyOutcome(PipelineRequest request, PipelineOutcome outcome) {
    const quint64 runId = request.runId;
    using Kind = PipelineOutcome::Kind;
    std::optional<QString> failure; // what went wrong, for the retry slot and an earlier run's line
    if (outcome.unconfirmed) {
        failure = outcome.line;
    } else if (outcome.kind == Kind::Failed) {
        if (!outcome.line.isEmpty()) {
            failure = outcome.line;
        } else {
            const QString description = SessionCoordinator::describe(outcome.error);
            AppLogger::error((request.isRetry ? QStringLiteral("Retry failed: ")
                                              : QStringLiteral("Dictation stop/transcribe failed: ")) +
                             description);
            failure = FailureWording::describe(outcome.error);
        }
        // Its wording says the recording is kept for Retry: when its copy could not be made after all, it
        // says that instead.
        if (!request.isRetry && m_retrySlot.copyFailed(request.submissionId)) {
            failure = FailureWording::withoutKeptRecording(*failure);
            if (outcome.summary) {
                outcome.summary = FailureWording::withoutKeptRecording(*outcome.summary);
            }
        }
    }
    // The line beside Retry changes once, when texts and slot agree again; what the outcome tells is told
    // then too.
    m_applying.emplace();
    // A retry's failure of its own worded is told as the retry's.
    const bool retryWorded = request.isRetry && outcome.kind == Kind::Failed && outcome.line.isEmpty();

    // The overlay first, as the user sees it: a newer recording or retry keeps its own.
    if (outcome.kind == Kind::Delivered) {
        if (outcome.destination != PipelineOutcome::Destination::Clipboard) {
            m_services.sounds.playCompletionSound();
        }
        hideOverlay(runId);
    } else if (request.isRetry) {
        hideOverlay(runId);
    } else {
        putAwayFailedStop(runId);
    }

    if (isCurrentRun(runId)) {
        if (outcome.transcript) {
            setLastTranscript(outcome.transcript);
            setLastProvider(outcome.provider);
        }
        switch (outcome.kind) {
        case Kind::Delivered: {
            // Home's line says what became of the recording on the way (cut, gaps), else nothing.
            setLastErrorMessage(outcome.notice);
            setStatusText(outcome.line);
            // Where the text went; a voice note is told once its title is decided (below).
            QString told = outcome.spoken.value_or(outcome.line);
            if (outcome.destination == PipelineOutcome::Destination::Clipboard && outcome.summary) {
                told += QLatin1Char(' ') + *outcome.summary;
            }
            if (!outcome.followUp) {
                tell(told);
            }
            break;
        }
        case Kind::Failed:
            publishFailure(retryWorded ? QStringLiteral("Retry failed: ") + *failure : *failure);
            break;
        case Kind::Silent:
            publishFailure(outcome.line);
            break;
        case Kind::Cancelled:
            if (!outcome.line.isEmpty()) {
                setLastErrorMessage(std::nullopt);
                setStatusText(outcome.line);
            }
            break;
        }
        if (outcome.summary) {
            setLastRecordingSummary(outcome.summary);
        }
        if (request.isRetry && outcome.kind == Kind::Delivered) {
            // Home shows where the text of the recording Retry sent went, beside the button pressed.
            const bool clipboard = outcome.destination == PipelineOutcome::Destination::Clipboard;
            m_retryReply = clipboard && outcome.summary ? outcome.line + QLatin1Char(' ') + *outcome.summary
                                                        : outcome.line;
        }
    }

    if (outcome.keepsRecording()) {
        runEnded(request, failure, outcome.untypedRest);
        // A failure is told with what became of the recording, unless its wording says so already.
        std::optional<QString>& toTell = m_applying->toTell;
        if (toTell && m_retrySlot.holds(request.submissionId) && !toTell->contains(QStringLiteral(" kept"))) {
            *toTell += QStringLiteral(" What was recorded is kept for Retry.");
        }
    } else {
        const std::optional<QUuid> before = slotId();
        m_retrySlot.settled(request.submissionId);
        slotChanged(before);
        m_runsInFlight.erase(runId);
    }
    const std::optional<QString> told = std::exchange(m_applying, std::nullopt)->toTell;
    notifyCanRetryIfChanged();
    if (told) {
        emit outcomeToTell(*told);
    }

    if (outcome.followUp) {
        QPointer<DictationCoordinator> self(this);
        const std::optional<QString> summary = co_await outcome.followUp();
        if (self && summary && isCurrentRun(runId)) {
            setLastRecordingSummary(summary);
        }
        if (self && outcome.kind == Kind::Delivered) {
            emit outcomeToTell(summary.value_or(outcome.line));
        }
    }
}

PromptCompositionResult DictationCoordinator::chooseStopPromptResult(const QString& model) {
    const bool fullPrompt = ModelRouting::needsFullPrompt(m_currentMode, model);
    if (fullPrompt && m_preparedPromptModel == model && m_preparedPromptResult) {
        AppLogger::info(QStringLiteral("Reusing prepared prompt/context for model=") + model);
        return *m_preparedPromptResult;
    }
    if (!fullPrompt && m_preparedContext) {
        AppLogger::info(QStringLiteral("Reusing prepared fast-path context for model=") + model +
                        QStringLiteral(" context=") + m_preparedContext->logDescription());
        return {QString(), *m_preparedContext};
    }
    return makePromptResult(model);
}

PromptCompositionResult DictationCoordinator::makePromptResult(const QString& model) {
    if (ModelRouting::needsFullPrompt(m_currentMode, model)) {
        return m_composer.composePrompt(m_services.settings.promptSettings());
    }
    const ActiveAppContext context = m_composer.activeAppContextService().currentContext();
    AppLogger::info(QStringLiteral("Prompt skipped for model=") + model + QStringLiteral(" context=") +
                    context.logDescription());
    return {QString(), context};
}

void DictationCoordinator::putAwayFailedStop(quint64 runId) {
    // A newer recording may already be under way; its overlay, mute and preparation stay.
    if (!m_capture.recordingOrStarting()) {
        clearPrepared();
        m_activeRecordingSessionID.reset();
    }
    hideOverlay(runId);
}

void DictationCoordinator::stopFailed(std::exception_ptr error, quint64 runId) {
    putAwayFailedStop(runId);
    const QString description = SessionCoordinator::describe(error);
    AppLogger::error(QStringLiteral("Dictation stop/transcribe failed: ") + description);
    const QString message =
        brokeOff(error) ? description : QStringLiteral("Unable to stop recording: ") + description;
    if (isCurrentRun(runId)) {
        publishFailure(message);
    }
}

void DictationCoordinator::cleanupRecordingFile(const RecordedAudio& recording) {
    const QString path = recording.url.toLocalFile();
    const QFileInfo info(path);
    if (path.isEmpty() || (!info.exists() && !info.isSymLink())) {
        return;
    }
    QString error;
    if (RecordingFiles::remove(path, &error)) {
        AppLogger::info(QStringLiteral("Deleted temporary recording file ") + info.fileName());
    } else {
        AppLogger::error(QStringLiteral("Failed to delete temporary recording file ") + info.fileName() +
                         QStringLiteral(": ") + error);
    }
}

// ---- Retry --------------------------------------------------------------------------------------

void DictationCoordinator::runEnded(const PipelineRequest& request, const std::optional<QString>& failure,
                                    const std::optional<QString>& untypedRest) {
    m_runsInFlight.erase(request.runId);
    const std::optional<QUuid> before = slotId();
    const std::optional<RetrySlot::Failed> failed = m_retrySlot.runEnded(request, failure, untypedRest);
    slotChanged(before);
    if (failed) {
        publishEarlierFailure(failed->runId, failed->submission);
    }
}

QString DictationCoordinator::earlierFailureText(const RetrySlot::Submission& submission) {
    const QString when = submission.recordedAt.isValid()
                             ? QStringLiteral(" (") +
                                   submission.recordedAt.toLocalTime().toString(QStringLiteral("HH:mm")) +
                                   QLatin1Char(')')
                             : QString();
    return submission.failure ? QStringLiteral("An earlier dictation") + when + QStringLiteral(" failed: ") +
                                    *submission.failure
                              : QStringLiteral("An earlier dictation") + when +
                                    QStringLiteral(" failed before its text was inserted.");
}

void DictationCoordinator::publishEarlierFailure(quint64 runId, const RetrySlot::Submission& submission) {
    if (isCurrentRun(runId)) {
        return; // published as it happened
    }
    const QString text = earlierFailureText(submission);
    AppLogger::info(QStringLiteral("Showing the failure of an earlier recording after a later one began"));
    setLastErrorMessage(text);
    // A later recording or retry still under way keeps its own status line.
    const bool laterBusy =
        m_capture.recordingConfirmed() || (!m_runsInFlight.empty() && *m_runsInFlight.rbegin() > runId);
    if (!laterBusy) {
        setStatusText(text);
    }
    tell(text);
}

QString DictationCoordinator::keptFromEarlierRunText(const RetrySlot::Submission& submission) {
    QString what;
    switch (submission.mode) {
    case RecordingMode::Transcription:
        what = submission.outputMode == OutputMode::Type ? QStringLiteral("A Typing Mode dictation")
                                                         : QStringLiteral("A dictation");
        break;
    case RecordingMode::SmartEdit:
        what = QStringLiteral("An AI Mode request");
        break;
    case RecordingMode::Note:
        what = QStringLiteral("A voice note");
        break;
    }
    const ActiveAppContext& context = submission.promptResult.context;
    const bool titled =
        !context.windowTitle.isEmpty() && context.windowTitle != QLatin1String("Unknown Window");
    if (submission.mode != RecordingMode::Note && titled) {
        what += QStringLiteral(" for \u201C") + context.windowTitle + QStringLiteral("\u201D");
    }
    if (submission.recordedAt.isValid()) {
        what += QStringLiteral(" (") +
                submission.recordedAt.toLocalTime().toString(QStringLiteral("d MMM, HH:mm")) +
                QLatin1Char(')');
    }
    what += QStringLiteral(" was not delivered before Quillvane last stopped") +
            (submission.failure ? QStringLiteral(": ") + *submission.failure : QStringLiteral("."));
    // Unless the failure's own wording says so already.
    return what.contains(QStringLiteral(" kept"))
               ? what
               : what + QStringLiteral(" Its recording is kept for Retry.");
}

std::optional<QString> DictationCoordinator::quitWarning() const {
    if (m_capture.busy() || m_services.recorder.isRecording()) {
        return QStringLiteral("A dictation is being recorded. If Quillvane quits now, it is lost.");
    }
    if (!m_runsInFlight.empty()) {
        return QStringLiteral(
            "A dictation is still being sent. If Quillvane quits now, its recording is kept "
            "for Retry: Home offers it again the next time Quillvane starts.");
    }
    if (const std::optional<RetrySlot::Submission>& held = m_retrySlot.submission()) {
        const QString when = held->recordedAt.isValid()
                                 ? QStringLiteral(" (") +
                                       held->recordedAt.toLocalTime().toString(QStringLiteral("HH:mm")) +
                                       QLatin1Char(')')
                                 : QString();
        return QStringLiteral("The text of a recording") + when +
               QStringLiteral(" was not delivered. Its recording stays kept for Retry: Home offers it again "
                              "the next time Quillvane starts.");
    }
    return std::nullopt;
}

void DictationCoordinator::discardRetryRecording() {
    if (m_capture.recordingOrStarting() || !m_retrySlot.submission() ||
        m_runsInFlight.count(m_retrySlot.run()) > 0) {
        return; // nothing kept, or it is being sent right now
    }
    m_retrySlot.discard();
    m_retryReply = QStringLiteral("The recording kept for Retry was discarded.");
    notifyCanRetryIfChanged();
    tell(*m_retryReply);
}

std::optional<QString> DictationCoordinator::computeRetryLine() const {
    if (m_retryReply) {
        return m_retryReply;
    }
    if (const std::optional<RetrySlot::Submission>& held = m_retrySlot.submission()) {
        if (m_retrySlot.restored()) {
            return keptFromEarlierRunText(*held);
        }
        // The failure of the very recording Retry sends, named by its time once a later one was made.
        if (!isCurrentRun(m_retrySlot.run())) {
            return held->failure ? std::optional<QString>(earlierFailureText(*held)) : std::nullopt;
        }
        return held->failure ? held->failure : m_lastErrorMessage;
    }
    return m_lastErrorMessage;
}

void DictationCoordinator::refuseRetry(const QString& text) {
    publishFailure(text);
    // Said beside the button that was pressed, even while the slot keeps its recording.
    m_retryReply = text;
    notifyCanRetryIfChanged();
}

QCoro::Task<> DictationCoordinator::retryLastSubmission() {
    if (m_capture.recordingOrStarting()) {
        co_return;
    }
    if (!m_retrySlot.submission()) {
        refuseRetry(QStringLiteral("There is no saved recording available to retry."));
        co_return;
    }
    const RetrySlot::Submission submission = *m_retrySlot.submission();
    if (!QFileInfo::exists(submission.filePath)) {
        m_retrySlot.forget();
        notifyCanRetryIfChanged();
        refuseRetry(QStringLiteral("The saved recording is no longer available. Record again and retry."));
        co_return;
    }
    if (!m_services.session.activeSessionToken() && !m_services.session.savedSessionMayCome()) {
        refuseRetry(QStringLiteral(
            "Your saved recording is ready, but Quillvane needs you to sign in again before it can retry."));
        setLastRecordingSummary(QStringLiteral("Sign in again, then click Retry Last Submission."));
        co_return;
    }
    const quint64 runId = m_currentRun = ++m_runCounter;
    m_retrySlot.retrying(runId);
    m_retryReply.reset();
    setLastErrorMessage(std::nullopt);
    setModes(submission.mode, submission.outputMode);
    m_services.overlay.showProcessing();
    setStatusText(QStringLiteral("Retrying last backend submission..."));

    PipelineRequest request;
    request.recording = RecordedAudio{QUrl::fromLocalFile(submission.filePath), submission.duration};
    request.promptResult = submission.promptResult;
    request.mode = submission.mode;
    request.outputMode = submission.outputMode;
    request.releaseStart = LatencyClock::now();
    request.sessionGeneration = m_services.session.sessionGeneration();
    request.isRetry = true;
    request.runId = runId;
    request.submissionId = submission.id;
    request.recordedAt = submission.recordedAt;
    request.savedSelection = submission.selection;
    request.untypedRest = submission.untypedRest;
    request.keyringWait = m_keyringWait;

    QPointer<DictationCoordinator> self(this);
    m_runsInFlight.insert(runId);
    RunHandle run(*this, request);
    PipelineOutcome outcome = co_await runPipeline(request, run);
    if (!self) {
        co_return;
    }
    co_await applyOutcome(request, std::move(outcome));
}
