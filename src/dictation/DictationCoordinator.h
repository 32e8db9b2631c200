#pragma once

#include "DictationModes.h"
#include "DictationPipeline.h"
#include "DictationServices.h"
#include "ModelRouting.h"
#include "MouseTriggerMode.h"
#include "PressCapture.h"
#include "PromptCompositionResult.h"
#include "RetrySlot.h"
#include "Scheduler.h"
#include "SpeechDetection.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QUuid>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>
#include <set>
#include <vector>

class PromptComposer;

// The blocking prompt shown when a recording needs a signed-in user; the dashboard shows it as a sheet and
// sets the coordinator's `upgradePrompt` back to none when the sheet is dismissed.
struct UpgradePrompt {
    QUuid id; // a new one for every prompt
    QString title;
    QString message;

    friend bool operator==(const UpgradePrompt&, const UpgradePrompt&) = default;
};

// Turns shortcut presses, middle-mouse presses and menu or dashboard buttons into recordings, and hands
// each finished recording with its prompt to the pipeline of its mode. It keeps the last dictation or
// voice-note recording for a retry and publishes a few texts for the menu and the dashboard.
//
// A recording: the start needs a session token, shows the overlay, plays the start cue and starts the
// recorder; while the user speaks, a task on the Scheduler prepares the prompt (or only the frontmost
// context); the stop finalises the file, restores system output, reuses what was prepared when it still
// fits, copies the file to the retry slot, runs the pipeline, and deletes the temporary file whatever the
// pipeline did. A press while a pipeline is still processing starts a new recording at once.
//
// While the recorder is starting, a second start is refused and a stop is remembered: it runs as soon as
// the start completes (and if the start fails, nothing is left running). What the microphone does for the
// press, and so which presses and releases count, is one PressCapture state.
//
// A press is a recording only once it has lasted `minimumHold`: only then do the overlay, the start cue,
// the "Recording..." texts and the muting of other applications begin. The microphone listens from the
// press on all the same (from the key-down, for a shortcut whose press the debounce still decides), so
// nothing said meanwhile is lost. A tap or a click released sooner leaves no trace: its clip is dropped,
// nothing is shown, played or published and the retry slot keeps what it held.
//
// Every recording that passed the speech check is noted before it is uploaded, and copied if its run ends
// without delivering: the copy becomes the retry slot's, unless the slot holds a newer failed one already
// (the newest failure wins, whatever order the answers come in; see RetrySlot). A failure of an earlier
// recording that arrives after a later one has begun is published as that earlier dictation's failure. The
// slot is emptied (and its copy deleted) once a retry delivers the text or the user discards it; it
// outlives the process, and start() takes back what an earlier run kept.
//
// A pipeline run may report a step while it runs and ends with one outcome (delivered, and where; failed,
// and why; silent; cancelled). The coordinator alone applies it, in one place: the run's texts (while it is
// the newest run), the overlay and the completion cue, the retry slot, and `retryLine`, the line Home shows
// beside "Retry Last Submission", which always belongs to the recording Retry sends (or says where the
// text of the last retry went).
//
// No operation throws: failures are published (`lastErrorMessage`, then `statusText`, then the summary).
// Main thread only.
class DictationCoordinator : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString statusText READ statusText NOTIFY statusTextChanged)
    Q_PROPERTY(std::optional<QString> lastRecordingSummary READ lastRecordingSummary NOTIFY
                   lastRecordingSummaryChanged)
    Q_PROPERTY(std::optional<QString> lastTranscript READ lastTranscript NOTIFY lastTranscriptChanged)
    Q_PROPERTY(std::optional<QString> lastProvider READ lastProvider NOTIFY lastProviderChanged)
    Q_PROPERTY(std::optional<QString> lastPromptDebug READ lastPromptDebug NOTIFY lastPromptDebugChanged)
    Q_PROPERTY(std::optional<QString> lastErrorMessage READ lastErrorMessage NOTIFY lastErrorMessageChanged)
    Q_PROPERTY(RecordingMode activeMode READ activeMode NOTIFY activeModeChanged)
    Q_PROPERTY(OutputMode activeOutputMode READ activeOutputMode NOTIFY activeOutputModeChanged)
    Q_PROPERTY(std::optional<UpgradePrompt> upgradePrompt READ upgradePrompt WRITE setUpgradePrompt NOTIFY
                   upgradePromptChanged)
    Q_PROPERTY(bool canRetryLastSubmission READ canRetryLastSubmission NOTIFY canRetryLastSubmissionChanged)
    Q_PROPERTY(std::optional<QString> retryLine READ retryLine NOTIFY retryLineChanged)

public:
    static constexpr double minRecordingDuration = SpeechDetection::minRecordingDuration;
    static constexpr double shortClipZephyrixCutoff = ModelRouting::shortClipZephyrixCutoff;

    static inline const QString& initialStatus = DictationTexts::ready;
    static inline const QString notAuthenticatedText =
        QStringLiteral("Quillvane is not authenticated right now. Sign in again, then retry your recording.");
    // A shortcut pressed without a session: nothing was recorded.
    static inline const QString signInToStartText =
        QStringLiteral("Sign in from the bottom-left corner of the app to start dictating.");
    static inline const QString& retryFileName = RetrySlot::fileName;

    // Told whether the press being held became a recording (true) or was let go before (false): the
    // middle button's own click goes to the application under the pointer only in the second case.
    std::function<void(bool becameRecording)> onPressDecided;
    // The copies of the recordings still in flight: "in-flight-<submission id>.wav".
    static inline const QString& inFlightFilePrefix = RetrySlot::inFlightFilePrefix;
    static constexpr std::chrono::milliseconds defaultMinimumHold{450};

    // `composer` must outlive the coordinator, as must every service. Calls no service.
    DictationCoordinator(DictationServices services, PromptComposer& composer, QObject* parent = nullptr);
    ~DictationCoordinator() override;

    // The pipelines of the three modes; set once by the composition root before the first stop.
    void setPipeline(DictationPipeline* pipeline) { m_pipeline = pipeline; }
    // The retry copy's folder; by default the "Retry" folder of the app's data folder.
    void setRetryDirectory(const QString& directory) { m_retrySlot.setDirectory(directory); }
    // How long a press must last to become a recording (tests shorten it).
    void setMinimumHold(std::chrono::milliseconds hold) { m_minimumHold = hold; }
    // How long a recording made before the keyring gave the saved sign-in waits for it (tests shorten it).
    void setKeyringWait(std::chrono::milliseconds wait) { m_keyringWait = wait; }

    // Installs the shortcut handler and activates the shortcuts. A failure is published as the status.
    void start();
    // Told how a later activation of the shortcuts (a settings change, a new keyboard layout) came out,
    // with the failure's description: a failure is published as the status, as at start; a success after
    // a failure says that the shortcut works now.
    void noteShortcutActivation(const std::optional<QString>& failure);

    QCoro::Task<> startMouseTrigger(MouseTriggerMode mode);
    QCoro::Task<> startRecording(RecordingMode mode, OutputMode outputMode);
    QCoro::Task<> stopRecording();
    QCoro::Task<> retryLastSubmission();

    // True while the slot holds a recording whose text did not reach the user, and no recording is being
    // made (or started).
    bool canRetryLastSubmission() const;
    // Whether the user's voice is still at stake here: a recording being made (or started) or on its way,
    // or one kept for Retry.
    bool holdsUnsettledRecording() const;
    // What a quit asked for by the user should say first, if anything: a dictation under way would be
    // lost; a recording kept for Retry stays for the next start.
    std::optional<QString> quitWarning() const;
    // "Discard" beside Retry: the recording kept for Retry goes (not while it is being sent again).
    void discardRetryRecording();
    // The line beside "Retry Last Submission": what the last press of Retry came to (refused, or where its
    // text went); else, while the slot holds a recording, what it was for and when if an earlier run kept
    // it, else its failure ("An earlier dictation (14:02) failed: …" once a later recording or retry has
    // begun); else the last error message.
    const std::optional<QString>& retryLine() const { return m_retryLine; }

    const QString& statusText() const { return m_statusText; }
    const std::optional<QString>& lastRecordingSummary() const { return m_lastRecordingSummary; }
    const std::optional<QString>& lastTranscript() const { return m_lastTranscript; }
    const std::optional<QString>& lastProvider() const { return m_lastProvider; }
    const std::optional<QString>& lastPromptDebug() const { return m_lastPromptDebug; }
    const std::optional<QString>& lastErrorMessage() const { return m_lastErrorMessage; }
    RecordingMode activeMode() const { return m_activeMode; }
    OutputMode activeOutputMode() const { return m_activeOutputMode; }
    const std::optional<UpgradePrompt>& upgradePrompt() const { return m_upgradePrompt; }
    void setUpgradePrompt(const std::optional<UpgradePrompt>& prompt);

    // The published texts, set directly (the views' tests show a state this way; the pipelines publish
    // through their run, which applies only while it is the newest).
    void setStatusText(const QString& text);
    void setLastRecordingSummary(const std::optional<QString>& summary);
    void setLastTranscript(const std::optional<QString>& transcript);
    void setLastProvider(const std::optional<QString>& provider);
    void setLastPromptDebug(const std::optional<QString>& debug);
    void setLastErrorMessage(const std::optional<QString>& message);
    // `message` as `lastErrorMessage`, then as `statusText`.
    void publishFailure(const QString& message);
    // A recording refused before it started, with a prompt that says why: shown, not told.
    void showBlockedStart(const QString& message);

    // The services it was given (the views ask the recorder whether a recording is under way).
    const DictationServices& services() const { return m_services; }

signals:
    void statusTextChanged();
    void lastRecordingSummaryChanged();
    void lastTranscriptChanged();
    void lastProviderChanged();
    void lastPromptDebugChanged();
    void lastErrorMessageChanged();
    void activeModeChanged();
    void activeOutputModeChanged();
    void upgradePromptChanged();
    void canRetryLastSubmissionChanged();
    void retryLineChanged();
    // Once for every outcome the user is to be told of, whatever is on screen: a run's end (where its text
    // went, why it failed and whether the recording is kept for Retry, that there were no words), a voice
    // note saved (once its title is decided), a press that recorded nothing or a Retry that sent nothing.
    // `sentence` is what a screen reader says.
    void outcomeToTell(const QString& sentence);

private:
    // One pipeline run's view of the coordinator (see PipelineProgress).
    class RunHandle;

    // Stores a published value and announces it when it changed.
    template <class T> void publish(T& field, const T& value, void (DictationCoordinator::*changed)()) {
        if (field == value) {
            return;
        }
        field = value;
        (this->*changed)();
    }

    QCoro::Task<> handleHotkeyEvent(HotkeyIntent intent, HotkeyEvent event);
    // A press is being decided: the microphone opens now, so that the recording it may become has the
    // audio from the key-down. Nothing is shown, played or muted.
    QCoro::Task<> openEarlyCapture();
    // The press being decided came to nothing: its audio is dropped (once the recorder has started).
    void dropEarlyCapture();
    // Awaits the recorder's start for a press, `decided` (a recording) or not; then goes on with the
    // recording that owns it, if one does yet.
    QCoro::Task<> openCapture(bool decided);
    // The recorder runs for the recording `sessionId`: prepare its prompt and time its hold.
    void captureActive(QUuid sessionId);
    void setModes(RecordingMode mode, OutputMode outputMode);
    void clearPrepared();
    void startPreparation(QUuid sessionId, QString model, RecordingMode mode);
    PromptCompositionResult chooseStopPromptResult(const QString& model);
    PromptCompositionResult makePromptResult(const QString& model);
    // The pipeline's outcome; an error it throws all the same is a failure for the coordinator to word.
    QCoro::Task<PipelineOutcome> runPipeline(PipelineRequest request, RunHandle& run);
    // The outcome of a recording that broke off before the stop or went on after a gap, its texts saying
    // where it was cut (and what became of what was recorded) and where its gaps are.
    PipelineOutcome withBreaks(PipelineOutcome outcome, const PipelineRequest& request) const;
    // Applies how the run of `request` ended (see the class comment), then awaits its follow-up.
    QCoro::Task<> applyOutcome(PipelineRequest request, PipelineOutcome outcome);
    void confirmHold(QUuid sessionId);
    void discardTap();
    // The recording in the retry slot, if any.
    std::optional<QUuid> slotId() const;
    // The slot may hold another recording than `before`: what the last Retry came to was about that one.
    void slotChanged(const std::optional<QUuid>& before);
    // The run of `request` ended without its text arriving (`failure`: why, when known): the retry slot
    // takes it (see RetrySlot::runEnded) and the failure it gives is shown.
    void runEnded(const PipelineRequest& request, const std::optional<QString>& failure,
                  const std::optional<QString>& untypedRest = std::nullopt);
    // The process is ending: the newest recording still being sent is kept for Retry (see RetrySlot).
    void keepWhatIsBeingSent();
    // "An earlier dictation (14:02) failed: …".
    static QString earlierFailureText(const RetrySlot::Submission& submission);
    // "A dictation for “Notes” (13 Dec, 14:02) was not delivered before Quillvane last stopped: …".
    static QString keptFromEarlierRunText(const RetrySlot::Submission& submission);
    void publishEarlierFailure(quint64 runId, const RetrySlot::Submission& submission);
    std::optional<QString> computeRetryLine() const;
    // A press of Retry that sends nothing: `text` is published and said beside the button.
    void refuseRetry(const QString& text);
    // `sentence` is told (outcomeToTell); while an outcome is applied, once it is applied whole.
    void tell(const QString& sentence);
    // After a failed stop or run: what the stop prepared goes (unless a newer recording is under way) and
    // the overlay is hidden (unless a later recording or retry has it).
    void putAwayFailedStop(quint64 runId);
    // The recorder failed to stop.
    void stopFailed(std::exception_ptr error, quint64 runId);
    static void cleanupRecordingFile(const RecordedAudio& recording);

    bool isCurrentRun(quint64 runId) const { return runId == m_currentRun; }
    // Hides the overlay unless a later recording or retry has it.
    void hideOverlay(quint64 runId);
    // The model for the recording in progress (current mode, prompt settings, verbatim style).
    QString effectiveTranscriptionModel(std::optional<double> duration) const;
    void notifyCanRetryIfChanged();

    DictationServices m_services;
    PromptComposer& m_composer;
    DictationPipeline* m_pipeline = nullptr;

    QString m_statusText = initialStatus;
    bool m_shortcutsFailed = false; // the last activation of the shortcuts failed
    std::optional<QString> m_lastRecordingSummary;
    std::optional<QString> m_lastTranscript;
    std::optional<QString> m_lastProvider;
    std::optional<QString> m_lastPromptDebug;
    std::optional<QString> m_lastErrorMessage;
    RecordingMode m_activeMode = RecordingMode::Transcription;
    OutputMode m_activeOutputMode = OutputMode::Paste;
    std::optional<UpgradePrompt> m_upgradePrompt;

    RecordingMode m_currentMode = RecordingMode::Transcription;
    OutputMode m_currentOutputMode = OutputMode::Paste;
    std::optional<PromptCompositionResult> m_preparedPromptResult;
    std::optional<ActiveAppContext> m_preparedContext;
    std::optional<QString> m_preparedPromptModel;
    std::optional<QUuid> m_activeRecordingSessionID;
    RetrySlot m_retrySlot;               // the recording Retry sends, and those that may become it
    std::optional<int> m_exitFlush;      // keepWhatIsBeingSent on the exit path
    std::set<quint64> m_runsInFlight;    // runs whose pipeline has not ended
    std::optional<QString> m_retryReply; // what the last press of Retry came to
    std::optional<QString> m_retryLine;
    bool m_canRetryLastSubmission = false; // as last published
    // While an outcome is applied: the retry line waits until it is applied whole, and what it tells is
    // told then.
    struct OutcomeBeingApplied {
        std::optional<QString> toTell;
    };
    std::optional<OutcomeBeingApplied> m_applying;

    PressCapture m_capture;      // what the microphone does for the press (see PressCapture)
    double m_pressStartedAt = 0; // Clock monotonic seconds of the press the hold counts from
    std::chrono::milliseconds m_keyringWait = PipelineRequest().keyringWait;
    std::chrono::milliseconds m_minimumHold = defaultMinimumHold;
    TimerHandle m_holdTimer;
    bool m_othersMuted = false; // other applications were muted for the recording in progress
    quint64 m_runCounter = 0;
    quint64 m_currentRun = 0;   // the newest recording or retry: only its texts are published
    quint64 m_recordingRun = 0; // the run of the recording in progress
};
