// The dictation coordinator on fakes: shortcut and mouse events in hold and toggle mode, a recorder whose
// start is slow or fails, the sign-in gate, the preparation task before and after the stop, output muting,
// pipeline failures, the temporary file's deletion and the retry slot.

#include "AppPaths.h"
#include "BackendClient.h"
#include "DictationFakes.h"
#include "FailureWording.h"
#include "LatencyClock.h"
#include "RunTask.h"
#include "RuntimeLogCapture.h"
#include "StorageNotices.h"

#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <stdexcept>

using namespace fakes;

Q_DECLARE_METATYPE(HotkeyIntent)
Q_DECLARE_METATYPE(RecordingMode)
Q_DECLARE_METATYPE(OutputMode)
Q_DECLARE_METATYPE(MouseTriggerMode)

namespace {

// Every published property, for "nothing changed" checks.
struct Snapshot {
    QString status;
    std::optional<QString> summary, transcript, provider, promptDebug, error;
    RecordingMode mode;
    OutputMode output;
    std::optional<UpgradePrompt> upgrade;
    bool canRetry;

    explicit Snapshot(const DictationCoordinator& c)
        : status(c.statusText()), summary(c.lastRecordingSummary()), transcript(c.lastTranscript()),
          provider(c.lastProvider()), promptDebug(c.lastPromptDebug()), error(c.lastErrorMessage()),
          mode(c.activeMode()), output(c.activeOutputMode()), upgrade(c.upgradePrompt()),
          canRetry(c.canRetryLastSubmission()) {}
    bool operator==(const Snapshot&) const = default;
};

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// "An earlier dictation (14:02) failed: " for a recording made at `at`.
QString earlierFailedAt(const QDateTime& at) {
    return QStringLiteral("An earlier dictation (") + at.toLocalTime().toString(QStringLiteral("HH:mm")) +
           QStringLiteral(") failed: ");
}
QString earlierFailed(const Harness& h) {
    return earlierFailedAt(h.time.clock.now());
}

// A dictation recorded and handed over: press, let the preparation run, release.
void dictate(Harness& h, HotkeyIntent intent = HotkeyIntent::Dictation) {
    h.shortcuts.press(intent);
    h.runScheduled();
    h.shortcuts.release(intent);
}

} // namespace

class TestDictationCoordinator : public QObject {
    Q_OBJECT

private slots:
    // ---- start() ------------------------------------------------------------------------------------------

    void startActivatesShortcutsInOrder() {
        RuntimeLogCapture log;
        Harness h(false);
        QCOMPARE(h.coordinator.statusText(), QStringLiteral("Ready to record."));
        h.settings.toggle = true; // the text is the same in toggle mode
        h.coordinator.start();
        QCOMPARE(h.shortcuts.calls, (QStringList{"setEventHandler", "installHandlerIfNeeded",
                                                 "registerHotkey", "installFunctionKeyMonitors"}));
        QCOMPARE(h.coordinator.statusText(),
                 QStringLiteral("Hotkey registered. Hold the shortcut to record."));
        QVERIFY(log.entries().contains(QStringLiteral("INFO Dictation coordinator started")));
    }

    void startFailurePublishesStatusOnly_data() {
        QTest::addColumn<bool>("installFails");
        QTest::addColumn<QStringList>("calls");
        QTest::newRow("install") << true << QStringList{"setEventHandler", "installHandlerIfNeeded"};
        QTest::newRow("register") << false
                                  << QStringList{"setEventHandler", "installHandlerIfNeeded",
                                                 "registerHotkey"};
    }
    void startFailurePublishesStatusOnly() {
        QFETCH(bool, installFails);
        QFETCH(QStringList, calls);
        RuntimeLogCapture log;
        Harness h(false);
        const QString reason = QStringLiteral("Failed to register global hotkey (10)");
        (installFails ? h.shortcuts.installError : h.shortcuts.registerError) = reason;
        h.coordinator.start();

        QCOMPARE(h.shortcuts.calls, calls);
        QCOMPARE(h.coordinator.statusText(), QStringLiteral("Failed to register hotkey: ") + reason);
        QCOMPARE(h.coordinator.lastErrorMessage(), std::nullopt);
        QCOMPARE(log.entriesStartingWith(QStringLiteral("ERROR ")),
                 QStringList{QStringLiteral("ERROR Hotkey registration failed: ") + reason});
        // The handler stays installed: a shortcut that does arrive still records.
        QVERIFY(h.shortcuts.hasHandler());
        h.shortcuts.press();
        QVERIFY(h.recorder.isRecording());
    }

    // A later activation (a settings change, a new keyboard layout) shows its failure, and its success
    // only where the status still says the shortcut failed.
    void laterActivationsFollowInTheStatus_data() {
        QTest::addColumn<bool>("startFails");
        QTest::addColumn<QString>("later"); // the later activation's failure; empty: it succeeded
        QTest::addColumn<QString>("status");
        const QString refused =
            QStringLiteral("Alt + Ctrl + Y cannot be used: this keyboard has no such key.");
        QTest::newRow("refused at start, registered later")
            << true << QString() << QStringLiteral("Hotkey registered. Hold the shortcut to record.");
        QTest::newRow("registered at start, refused later")
            << false << refused << QStringLiteral("Failed to register hotkey: ") + refused;
        QTest::newRow("registered at start and later: a later status stays")
            << false << QString() << QStringLiteral("Pasted.");
    }
    void laterActivationsFollowInTheStatus() {
        QFETCH(bool, startFails);
        QFETCH(QString, later);
        QFETCH(QString, status);
        Harness h(false);
        if (startFails) {
            h.shortcuts.registerError = QStringLiteral("Failed to register global hotkey (2)");
        }
        h.coordinator.start();
        if (!startFails) {
            h.coordinator.setStatusText(QStringLiteral("Pasted.")); // a dictation since
        }
        h.coordinator.noteShortcutActivation(later.isEmpty() ? std::nullopt : std::optional<QString>(later));
        QCOMPARE(h.coordinator.statusText(), status);
    }

    void eventsAfterTheCoordinatorIsGoneAreDropped() {
        Harness h(false);
        auto coordinator = std::make_unique<DictationCoordinator>(
            DictationServices{h.recorder, h.shortcuts, h.overlay, h.sounds, h.muter, h.context, h.selection,
                              h.inserter, h.settings, h.session, h.knowledgeBase, h.history, h.notes},
            h.composer);
        coordinator->start();
        coordinator.reset();
        h.shortcuts.press();
        QCOMPARE(h.recorder.startCalls, 0);
        QVERIFY(h.overlay.steps.isEmpty());
    }

    // ---- Hold mode ----------------------------------------------------------------------------------------

    void holdModeRecordsAndHandsOver_data() {
        QTest::addColumn<HotkeyIntent>("intent");
        QTest::addColumn<RecordingMode>("mode");
        QTest::addColumn<OutputMode>("output");
        QTest::addColumn<QString>("recordingStatus");
        QTest::addColumn<QString>("stopStatus");
        QTest::newRow("dictation") << HotkeyIntent::Dictation << RecordingMode::Transcription
                                   << OutputMode::Paste << "Recording..."
                                   << "Submitting audio to backend...";
        QTest::newRow("AI Mode") << HotkeyIntent::SmartEdit << RecordingMode::SmartEdit << OutputMode::Paste
                                 << "Recording AI Mode instruction..."
                                 << "Running AI Mode...";
        QTest::newRow("Typing Mode") << HotkeyIntent::Vdi << RecordingMode::Transcription << OutputMode::Type
                                     << "Recording..."
                                     << "Submitting audio to backend...";
    }
    void holdModeRecordsAndHandsOver() {
        QFETCH(HotkeyIntent, intent);
        QFETCH(RecordingMode, mode);
        QFETCH(OutputMode, output);
        QFETCH(QString, recordingStatus);
        QFETCH(QString, stopStatus);
        RuntimeLogCapture log;
        Harness h;
        h.coordinator.setLastPromptDebug(QStringLiteral("kept"));
        QString statusDuringPipeline;
        h.pipeline.behaviour = [&](PipelineProgress&) {
            statusDuringPipeline = h.coordinator.statusText();
            return PipelineOutcome::cancelled();
        };

        h.shortcuts.press(intent);
        QVERIFY(h.recorder.isRecording());
        QCOMPARE(h.coordinator.activeMode(), mode);
        QCOMPARE(h.coordinator.activeOutputMode(), output);
        QCOMPARE(h.coordinator.statusText(), recordingStatus);
        QCOMPARE(h.overlay.steps, QStringList{"recording"});
        QCOMPARE(h.sounds.starts, 1);
        QCOMPARE(h.muter.calls, QStringList{"mute"});
        QVERIFY(log.entries().contains(QStringLiteral("INFO Recording start requested mode=") +
                                       logLabel(mode) + " output=" + logLabel(output)));
        QVERIFY(log.entries().contains(QStringLiteral("INFO Dictation recording active")));

        h.runScheduled();
        h.shortcuts.release(HotkeyIntent::Dictation); // any shortcut's release stops
        QVERIFY(!h.recorder.isRecording());
        QCOMPARE(h.pipeline.runs.size(), 1);
        const Handed& handed = h.pipeline.runs.first();
        QCOMPARE(handed.request.mode, mode);
        QCOMPARE(handed.request.outputMode, output);
        QCOMPARE(handed.request.sessionGeneration, quint64(7));
        QCOMPARE(handed.request.recording.duration, 1.23);
        QVERIFY(!handed.request.isRetry);
        QVERIFY(handed.fileExisted);
        QCOMPARE(handed.bytes, h.recorder.clip);
        QCOMPARE(statusDuringPipeline, stopStatus);
        QCOMPARE(h.overlay.steps, (QStringList{"recording", "processing", "hidden"}));
        QCOMPARE(h.muter.calls, (QStringList{"mute", "restore"}));
        QCOMPARE(h.coordinator.lastRecordingSummary(),
                 QStringLiteral("Captured 1.2s WAV at quillvane-0.wav"));
        // The context the clip was sent with, once it passed the speech check.
        QCOMPARE(h.coordinator.lastPromptDebug(), handed.request.promptResult.context.debugDescription);
        // The temporary recording is gone once the pipeline has returned.
        QVERIFY(!QFileInfo::exists(h.recorder.filesHandedOut.first()));
        QVERIFY(
            log.entries().contains(QStringLiteral("INFO Deleted temporary recording file quillvane-0.wav")));
    }

    void eventsWithoutARecordingChangeNothing() {
        RuntimeLogCapture log;
        Harness h;
        const Snapshot before(h.coordinator);
        log.clear();
        h.shortcuts.release();                  // hold mode: release while idle
        runTask(h.coordinator.stopRecording()); // stop while idle
        runTask(h.coordinator.startMouseTrigger(MouseTriggerMode::Off));
        QVERIFY(Snapshot(h.coordinator) == before);
        QCOMPARE(h.recorder.startCalls, 0);
        QCOMPARE(h.recorder.stopCalls, 0);
        QVERIFY(log.entries().isEmpty());

        h.shortcuts.press();
        const Snapshot recording(h.coordinator);
        log.clear();
        h.shortcuts.press(HotkeyIntent::SmartEdit); // a start while recording
        QVERIFY(Snapshot(h.coordinator) == recording);
        QCOMPARE(h.recorder.startCalls, 1);
        QVERIFY(log.entries().isEmpty());
    }

    void mouseTriggerStartsItsMode_data() {
        QTest::addColumn<MouseTriggerMode>("trigger");
        QTest::addColumn<RecordingMode>("mode");
        QTest::addColumn<OutputMode>("output");
        QTest::newRow("dictation") << MouseTriggerMode::Dictation << RecordingMode::Transcription
                                   << OutputMode::Paste;
        QTest::newRow("vdi") << MouseTriggerMode::Vdi << RecordingMode::Transcription << OutputMode::Type;
        QTest::newRow("ai") << MouseTriggerMode::AiRefinement << RecordingMode::SmartEdit
                            << OutputMode::Paste;
    }
    void mouseTriggerStartsItsMode() {
        QFETCH(MouseTriggerMode, trigger);
        QFETCH(RecordingMode, mode);
        QFETCH(OutputMode, output);
        Harness h;
        h.settings.toggle = true; // the middle button holds whatever the shortcut mode
        runTask(h.coordinator.startMouseTrigger(trigger));
        QVERIFY(h.recorder.isRecording());
        QCOMPARE(h.coordinator.activeMode(), mode);
        QCOMPARE(h.coordinator.activeOutputMode(), output);
        runTask(h.coordinator.stopRecording());
        QCOMPARE(h.pipeline.runs.size(), 1);
    }

    // ---- Toggle mode --------------------------------------------------------------------------------------

    void toggleModeStartsAndStopsOnPresses() {
        Harness h;
        h.settings.toggle = true;
        h.shortcuts.press(HotkeyIntent::Dictation);
        QVERIFY(h.recorder.isRecording());
        h.shortcuts.release(HotkeyIntent::Dictation);
        QVERIFY(h.recorder.isRecording());
        h.shortcuts.press(HotkeyIntent::SmartEdit); // any shortcut stops
        QVERIFY(!h.recorder.isRecording());
        QCOMPARE(h.pipeline.runs.size(), 1);
        QCOMPARE(h.pipeline.runs[0].request.mode, RecordingMode::Transcription);
        h.shortcuts.press(HotkeyIntent::Vdi); // the third press starts with its own intent
        QVERIFY(h.recorder.isRecording());
        QCOMPARE(h.coordinator.activeOutputMode(), OutputMode::Type);

        // The setting is read at every event: back in hold mode the release stops.
        h.settings.toggle = false;
        h.shortcuts.release(HotkeyIntent::Vdi);
        QVERIFY(!h.recorder.isRecording());
        QCOMPARE(h.pipeline.runs.size(), 2);
    }

    // A press while the previous clip is still being processed starts a new recording at once; each
    // pipeline keeps what it was handed; an earlier pipeline failing leaves the new recording alone.
    void pressDuringProcessingStartsANewRecording() {
        Harness h;
        h.settings.toggle = true;
        h.pipeline.hold = true;
        h.shortcuts.press(HotkeyIntent::Dictation);
        h.shortcuts.press(HotkeyIntent::Dictation);
        QCOMPARE(h.pipeline.heldRuns(), 1);
        QCOMPARE(h.overlay.state(), QStringLiteral("processing"));

        h.shortcuts.press(HotkeyIntent::Vdi);
        QVERIFY(h.recorder.isRecording());
        QCOMPARE(h.coordinator.statusText(), QStringLiteral("Recording..."));
        QCOMPARE(h.overlay.state(), QStringLiteral("recording"));
        const QStringList mutesBefore = h.muter.calls;

        // The earlier clip's outcome, whatever it says, never replaces the texts of the recording in
        // progress; its failure is shown as the earlier dictation's, beside the status of this one.
        h.pipeline.behaviour = [](PipelineProgress& out) {
            out.report(QStringLiteral("Primary model failed. Retrying with nova-3..."));
            return PipelineOutcome::failed(std::make_exception_ptr(std::runtime_error("backend down")));
        };
        h.pipeline.finish();
        QCOMPARE(h.coordinator.statusText(), QStringLiteral("Recording..."));
        QCOMPARE(h.coordinator.lastErrorMessage(),
                 earlierFailed(h) +
                     FailureWording::describe(std::make_exception_ptr(std::runtime_error("backend down"))));
        QCOMPARE(h.overlay.state(), QStringLiteral("recording")); // not hidden under the speaker
        QCOMPARE(h.muter.calls, mutesBefore);                     // the new mute stays
        QVERIFY(!QFileInfo::exists(h.recorder.filesHandedOut[0]));

        h.pipeline.behaviour = nullptr;
        h.shortcuts.press(HotkeyIntent::Dictation);
        h.pipeline.finish();
        QCOMPARE(h.pipeline.runs.size(), 2);
        QCOMPARE(h.pipeline.runs[0].request.outputMode, OutputMode::Paste);
        QCOMPARE(h.pipeline.runs[1].request.outputMode, OutputMode::Type);
    }

    // ---- Taps
    // -----------------------------------------------------------------------------------------------

    // A tap of the shortcut or a middle click shorter than the minimum hold leaves no trace: no overlay, no
    // start cue, no texts, no muting, no pipeline, and the retry slot keeps the recording it held.
    void tapLeavesNoTrace_data() {
        // 0 shortcut held, 1 middle click, 2 toggle mode pressed twice, 3 a press the debounce decided to be
        // nothing, 4 the same while the microphone was still opening
        QTest::addColumn<int>("trigger");
        QTest::newRow("shortcut tap") << 0;
        QTest::newRow("middle click") << 1;
        QTest::newRow("toggle double press") << 2;
        QTest::newRow("tap shorter than the debounce") << 3;
        QTest::newRow("tap shorter than the debounce, microphone still opening") << 4;
    }
    void tapLeavesNoTrace() {
        QFETCH(int, trigger);
        Harness h;
        h.coordinator.setMinimumHold(DictationCoordinator::defaultMinimumHold);
        const auto wait = [&h](int ms) { h.time.scheduler.advance(std::chrono::milliseconds(ms)); };
        // A 6 s dictation that failed: its copy waits for a retry.
        h.pipeline.behaviour = [](PipelineProgress&) {
            return PipelineOutcome::failed(QStringLiteral("The service failed."));
        };
        h.shortcuts.press();
        wait(500);
        h.shortcuts.release();
        QVERIFY(h.coordinator.canRetryLastSubmission());
        const QByteArray kept = readFile(h.retryFile());
        const Snapshot before(h.coordinator);
        const QStringList overlay = h.overlay.steps;
        const QStringList mutes = h.muter.calls;
        const int cues = h.sounds.starts;
        const int opened = h.recorder.startCalls;

        if (trigger == 3) {
            h.shortcuts.deciding(true);
            QVERIFY(h.recorder.isRecording()); // listening from the key-down
            wait(60);
            h.shortcuts.deciding(false);
        } else if (trigger == 4) {
            h.recorder.holdStart = true;
            h.shortcuts.deciding(true);
            h.shortcuts.deciding(false);
            h.recorder.completeStart();
            h.recorder.holdStart = false;
        } else if (trigger == 0) {
            h.shortcuts.press();
            wait(200);
            h.shortcuts.release();
        } else if (trigger == 1) {
            runTask(h.coordinator.startMouseTrigger(MouseTriggerMode::Dictation));
            wait(120);
            runTask(h.coordinator.stopRecording());
        } else {
            h.settings.toggle = true;
            h.shortcuts.press();
            wait(300);
            h.shortcuts.press();
        }
        QVERIFY(!h.recorder.isRecording());
        QCOMPARE(h.recorder.startCalls, opened + 1);
        QCOMPARE(h.pipeline.runs.size(), 1);
        QVERIFY(Snapshot(h.coordinator) == before);
        QCOMPARE(h.overlay.steps, overlay);
        QCOMPARE(h.sounds.starts, cues);
        QCOMPARE(h.muter.calls, mutes);
        QCOMPARE(readFile(h.retryFile()), kept);
        QVERIFY(!QFileInfo::exists(h.recorder.filesHandedOut.last()));
        wait(1000); // nothing was left waiting either
        QVERIFY(Snapshot(h.coordinator) == before);
        QCOMPARE(h.overlay.steps, overlay);

        // Held on past the minimum, a press is a recording as usual.
        h.settings.toggle = false;
        h.shortcuts.press();
        wait(449);
        QCOMPARE(h.overlay.steps, overlay);
        QCOMPARE(h.sounds.starts, cues);
        wait(1);
        QCOMPARE(h.overlay.state(), QStringLiteral("recording"));
        QCOMPARE(h.sounds.starts, cues + 1);
        QCOMPARE(h.coordinator.statusText(), QStringLiteral("Recording..."));
        QCOMPARE(h.muter.calls.last(), QStringLiteral("mute"));
    }

    // A press the debounce still decides opens the microphone at the key-down; the shortcut it turns out to
    // be (the shorter one once the debounce ran out, or the longer one reached meanwhile) records into that
    // same capture, and its hold counts from the key-down.
    void decidedPressKeepsTheAudioFromTheKeyDown_data() {
        QTest::addColumn<HotkeyIntent>("intent");
        QTest::addColumn<int>("decidedAfter"); // ms after the key-down
        QTest::addColumn<bool>("slowStart");   // the microphone still opening when the press is decided
        QTest::addColumn<RecordingMode>("mode");
        QTest::newRow("debounce ran out")
            << HotkeyIntent::Dictation << 120 << false << RecordingMode::Transcription;
        QTest::newRow("longer combination reached")
            << HotkeyIntent::SmartEdit << 50 << false << RecordingMode::SmartEdit;
        QTest::newRow("decided while the microphone opens")
            << HotkeyIntent::Dictation << 120 << true << RecordingMode::Transcription;
    }
    void decidedPressKeepsTheAudioFromTheKeyDown() {
        QFETCH(HotkeyIntent, intent);
        QFETCH(int, decidedAfter);
        QFETCH(bool, slowStart);
        QFETCH(RecordingMode, mode);
        Harness h;
        h.coordinator.setMinimumHold(DictationCoordinator::defaultMinimumHold);
        const auto wait = [&h](int ms) { h.time.scheduler.advance(std::chrono::milliseconds(ms)); };
        h.recorder.holdStart = slowStart;
        h.shortcuts.deciding(true);
        QCOMPARE(h.recorder.startCalls, 1);
        QVERIFY(!h.coordinator.canRetryLastSubmission());
        wait(decidedAfter);
        h.shortcuts.press(intent);
        if (slowStart) {
            h.recorder.completeStart();
        }
        QVERIFY(h.recorder.isRecording());
        QCOMPARE(h.recorder.startCalls, 1); // the capture opened at the key-down
        QCOMPARE(h.coordinator.activeMode(), mode);

        wait(449 - decidedAfter);
        QVERIFY(h.overlay.steps.isEmpty());
        QCOMPARE(h.sounds.starts, 0);
        wait(1);
        QCOMPARE(h.overlay.steps, QStringList{"recording"});
        QCOMPARE(h.sounds.starts, 1);
        h.runScheduled();
        h.shortcuts.release(intent);
        QCOMPARE(h.pipeline.runs.size(), 1);
        QCOMPARE(h.pipeline.runs[0].request.mode, mode);
        QCOMPARE(h.recorder.stopCalls, 1);
    }

    // A tap of Right Ctrl shorter than the 120 ms wait for Ctrl + Right Ctrl comes as a press and its
    // release at once. In toggle mode it starts a recording (also while the microphone still opens) and the
    // next tap stops it; held, it is a tap that leaves no trace.
    void quickTapWhileTheDebounceDecides_data() {
        QTest::addColumn<bool>("toggle");
        QTest::addColumn<bool>("slowStart");
        QTest::newRow("toggle mode") << true << false;
        QTest::newRow("toggle mode, microphone still opening") << true << true;
        QTest::newRow("hold mode") << false << false;
    }
    void quickTapWhileTheDebounceDecides() {
        QFETCH(bool, toggle);
        QFETCH(bool, slowStart);
        Harness h;
        h.settings.toggle = toggle;
        h.coordinator.setMinimumHold(DictationCoordinator::defaultMinimumHold);
        const auto wait = [&h](int ms) { h.time.scheduler.advance(std::chrono::milliseconds(ms)); };
        const auto tap = [&] {
            h.shortcuts.deciding(true);
            wait(60);
            h.shortcuts.press(HotkeyIntent::Dictation);
            h.shortcuts.release(HotkeyIntent::Dictation);
        };
        h.recorder.holdStart = slowStart;
        tap();
        if (slowStart) {
            h.recorder.completeStart();
        }
        wait(1000);
        if (!toggle) {
            QVERIFY(!h.recorder.isRecording());
            QVERIFY(h.overlay.steps.isEmpty());
            QCOMPARE(h.pipeline.runs.size(), 0);
            return;
        }
        QVERIFY(h.recorder.isRecording());
        QCOMPARE(h.overlay.steps, QStringList{"recording"});
        tap();
        QVERIFY(!h.recorder.isRecording());
        QCOMPARE(h.pipeline.runs.size(), 1);
        QCOMPARE(h.recorder.startCalls, 1);
    }

    // ---- A slow or failing recorder start -----------------------------------------------------------------

    void releaseDuringASlowStartStopsOnceStarted() {
        Harness h;
        h.recorder.holdStart = true;
        h.shortcuts.press();
        QVERIFY(h.recorder.isStartPending());
        h.shortcuts.press(HotkeyIntent::SmartEdit); // a second start while starting is refused
        h.shortcuts.release();                      // remembered
        QCOMPARE(h.recorder.abandonCalls, 1);       // told, in case the sound server is what is slow
        QCOMPARE(h.recorder.startCalls, 1);
        QCOMPARE(h.recorder.stopCalls, 0);
        QVERIFY(!h.coordinator.canRetryLastSubmission());

        h.recorder.completeStart();
        QVERIFY(!h.recorder.isRecording());
        QCOMPARE(h.recorder.stopCalls, 1);
        QCOMPARE(h.pipeline.runs.size(), 1);
        QCOMPARE(h.pipeline.runs[0].request.mode, RecordingMode::Transcription);
        QCOMPARE(h.muter.calls, (QStringList{"mute", "restore"}));
        QCOMPARE(h.overlay.steps, (QStringList{"recording", "processing", "hidden"}));
    }

    // A sound server that has not started the recorder by the release is not waited for: the start gives
    // up at once and says so; nothing is shown, played or sent.
    void releaseWhileTheServerHasNotStartedGivesUpAtOnce() {
        RuntimeLogCapture log;
        Harness h;
        h.recorder.holdStart = true;
        h.recorder.abandonable = true;
        h.shortcuts.press();
        QVERIFY(h.recorder.isStartPending());
        h.shortcuts.release();
        QVERIFY(!h.recorder.isStartPending());
        QVERIFY(!h.recorder.isRecording());
        QCOMPARE(h.recorder.stopCalls, 0);
        QVERIFY(h.pipeline.runs.isEmpty());
        QVERIFY(h.overlay.steps.isEmpty());
        QCOMPARE(h.sounds.starts, 0);
        QCOMPARE(h.coordinator.statusText(), QStringLiteral("Unable to start recording: ") +
                                                 AudioCaptureError::startAbandoned().message());
        h.recorder.holdStart = false;
        h.shortcuts.press();
        QVERIFY(h.recorder.isRecording());
    }

    // A tap released while the recorder starts is left to its start, which then drops it: nothing is said,
    // even when the start fails. The hold counts to the release, however long the start took after it.
    void aTapDuringASlowStartIsNotGivenUp_data() {
        QTest::addColumn<bool>("startFails");
        QTest::addColumn<int>("startedAfterReleaseMs");
        QTest::newRow("start completes") << false << 0;
        QTest::newRow("start completes after the minimum hold") << false << 500;
        QTest::newRow("start fails") << true << 0;
    }
    void aTapDuringASlowStartIsNotGivenUp() {
        QFETCH(bool, startFails);
        QFETCH(int, startedAfterReleaseMs);
        Harness h;
        h.coordinator.setMinimumHold(DictationCoordinator::defaultMinimumHold);
        h.recorder.holdStart = true;
        h.recorder.abandonable = true;
        const Snapshot before(h.coordinator);
        h.shortcuts.press();
        h.time.scheduler.advance(std::chrono::milliseconds(100));
        h.shortcuts.release();
        h.time.scheduler.advance(std::chrono::milliseconds(startedAfterReleaseMs));
        QCOMPARE(h.recorder.abandonCalls, 0);
        if (startFails) {
            h.recorder.failStart(AudioCaptureError::audioServerNotResponding().message());
        } else {
            h.recorder.completeStart();
        }
        QVERIFY(!h.recorder.isRecording());
        QCOMPARE(h.recorder.startCalls, 1);
        QVERIFY(h.pipeline.runs.isEmpty());
        QVERIFY(h.overlay.steps.isEmpty());
        QCOMPARE(h.sounds.starts, 0);
        QVERIFY(Snapshot(h.coordinator) == before);
    }

    void toggleSecondPressDuringASlowStartStops() {
        Harness h;
        h.settings.toggle = true;
        h.recorder.holdStart = true;
        h.shortcuts.press();
        h.shortcuts.press();
        h.recorder.completeStart();
        QVERIFY(!h.recorder.isRecording());
        QCOMPARE(h.recorder.startCalls, 1);
        QCOMPARE(h.pipeline.runs.size(), 1);
    }

    void failedStartLeavesNothingRunning_data() {
        QTest::addColumn<bool>("releasedWhileStarting");
        QTest::newRow("held") << false;
        QTest::newRow("released while starting") << true;
    }
    void failedStartLeavesNothingRunning() {
        QFETCH(bool, releasedWhileStarting);
        RuntimeLogCapture log;
        Harness h;
        h.recorder.holdStart = true;
        h.shortcuts.press();
        if (releasedWhileStarting) {
            h.shortcuts.release();
        }
        h.recorder.failStart(QStringLiteral("Microphone permission was denied."));

        QVERIFY(!h.recorder.isRecording());
        QCOMPARE(h.recorder.stopCalls, 0);
        QVERIFY(h.pipeline.runs.isEmpty());
        QCOMPARE(h.sounds.starts, 0); // nothing was played or shown yet
        QVERIFY(h.overlay.steps.isEmpty());
        QVERIFY(h.muter.calls.isEmpty());
        const QString text = QStringLiteral("Unable to start recording: Microphone permission was denied.");
        QCOMPARE(h.coordinator.statusText(), text);
        QCOMPARE(h.coordinator.lastErrorMessage(), text);
        QCOMPARE(log.entriesStartingWith(QStringLiteral("ERROR ")),
                 QStringList{"ERROR Dictation start failed: Microphone permission was denied."});
        h.runScheduled();
        QVERIFY(!log.entries().join('\n').contains(QStringLiteral("prepared")));

        // The next press records normally.
        h.recorder.holdStart = false;
        h.shortcuts.press();
        QVERIFY(h.recorder.isRecording());
    }

    // While the keyring has not given the saved sign-in yet (slow, locked or hung), the shortcut records all
    // the same and hands the recording to the pipeline, which waits for the keyring; Retry is not refused
    // either, until the keyring has answered that no sign-in is saved.
    void dictationWhileTheKeyringIsReadIsRecorded() {
        RuntimeLogCapture log;
        Harness h;
        h.session.token.reset();
        h.session.keyringPending = true;
        dictate(h);
        QCOMPARE(h.recorder.startCalls, 1);
        QVERIFY(!h.coordinator.upgradePrompt());
        QCOMPARE(h.pipeline.runs.size(), 1);
        QCOMPARE(h.pipeline.runs[0].request.keyringWait, PipelineRequest().keyringWait);
        QVERIFY(h.coordinator.canRetryLastSubmission());
        runTask(h.coordinator.retryLastSubmission());
        QCOMPARE(h.pipeline.runs.size(), 2);

        h.session.keyringPending = false; // it answered: nothing saved
        runTask(h.coordinator.retryLastSubmission());
        QCOMPARE(h.pipeline.runs.size(), 2);
        h.shortcuts.press();
        QCOMPARE(h.recorder.startCalls, 1);
        QVERIFY(h.coordinator.upgradePrompt());
    }

    void noSessionTokenAsksToSignIn() {
        RuntimeLogCapture log;
        Harness h;
        h.session.token.reset();
        QSignalSpy upgrade(&h.coordinator, &DictationCoordinator::upgradePromptChanged);
        h.shortcuts.press();

        QCOMPARE(h.recorder.startCalls, 0);
        QCOMPARE(h.sounds.starts, 0);
        QVERIFY(h.overlay.steps.isEmpty());
        QCOMPARE(upgrade.count(), 1);
        const std::optional<UpgradePrompt> prompt = h.coordinator.upgradePrompt();
        QVERIFY(prompt && !prompt->id.isNull());
        QCOMPARE(prompt->title, QStringLiteral("Sign in to use Quillvane"));
        QCOMPARE(prompt->message,
                 QStringLiteral("You must sign in to use Quillvane. Sign in from the bottom-left "
                                "corner of the app, then try again."));
        // Nothing was recorded: no "retry your recording".
        const QString text =
            QStringLiteral("Sign in from the bottom-left corner of the app to start dictating.");
        QCOMPARE(h.coordinator.statusText(), text);
        QCOMPARE(h.coordinator.lastErrorMessage(), text);
        QCOMPARE(h.coordinator.lastRecordingSummary(),
                 QStringLiteral("Sign in from the bottom-left corner of the app to start dictating."));
        QVERIFY(log.entries().contains(
            QStringLiteral("INFO Blocked recording start because no active session is available")));

        // A second attempt brings a new prompt; dismissal clears it.
        h.shortcuts.press();
        QVERIFY(h.coordinator.upgradePrompt()->id != prompt->id);
        h.coordinator.setUpgradePrompt(std::nullopt);
        QCOMPARE(h.coordinator.upgradePrompt(), std::nullopt);
    }

    // ---- Preparation while the user speaks ----------------------------------------------------------------

    void preparationBeforeOrAfterTheStop_data() {
        QTest::addColumn<QString>("tier");
        QTest::addColumn<HotkeyIntent>("intent");
        QTest::addColumn<bool>("preparedInTime");
        QTest::addColumn<QString>("stopLog");
        QTest::addColumn<bool>("fullPrompt");
        QTest::newRow("context, in time") << "tidewell" << HotkeyIntent::Dictation << true
                                          << "Reusing prepared fast-path context for model=nova-3" << false;
        QTest::newRow("context, late")
            << "tidewell" << HotkeyIntent::Dictation << false << "Prompt skipped for model=nova-3" << false;
        QTest::newRow("full prompt, in time")
            << "keystoner" << HotkeyIntent::Dictation << true
            << "Reusing prepared prompt/context for model=gpt-4o-transcribe" << true;
        QTest::newRow("full prompt, late")
            << "keystoner" << HotkeyIntent::Dictation << false << "Prompt composed" << true;
        QTest::newRow("AI Mode, late")
            << "tidewell" << HotkeyIntent::SmartEdit << false << "Prompt composed" << true;
    }
    void preparationBeforeOrAfterTheStop() {
        QFETCH(QString, tier);
        QFETCH(HotkeyIntent, intent);
        QFETCH(bool, preparedInTime);
        QFETCH(QString, stopLog);
        QFETCH(bool, fullPrompt);
        RuntimeLogCapture log;
        Harness h;
        h.settings.prompts.transcriptionModel = tier;
        h.shortcuts.press(intent);
        if (preparedInTime) {
            h.runScheduled();
            QCOMPARE(h.context.reads, 1);
        }
        log.clear();
        h.shortcuts.release(intent);
        QCOMPARE(h.context.reads, 1); // read once, either while speaking or at the stop
        QVERIFY2(!log.entriesStartingWith("INFO " + stopLog).isEmpty(), qPrintable(log.entries().join('\n')));
        const PipelineRequest& request = h.pipeline.runs.first().request;
        QCOMPARE(request.promptResult.context, h.context.context);
        QCOMPARE(request.promptResult.prompt.startsWith(PromptComposer::defaultBasePrompt()), fullPrompt);
        QCOMPARE(request.promptResult.prompt.isEmpty(), !fullPrompt);

        // A preparation that runs after the stop stores nothing: the next recording composes afresh.
        log.clear();
        h.runScheduled();
        QVERIFY(log.entriesStartingWith("INFO Prompt/context prepared").isEmpty());
    }

    // AI Mode always routes to the fast model: the prompt prepared while the user speaks is the one the
    // stop uses, whatever tier is chosen (it is not composed a second time).
    void aiModePromptPreparedWhileSpeakingIsReused_data() {
        QTest::addColumn<QString>("tier");
        QTest::newRow("balanced (the default)") << "tidewell";
        QTest::newRow("fast") << "zephyrix";
        QTest::newRow("most capable") << "keystoner";
    }
    void aiModePromptPreparedWhileSpeakingIsReused() {
        QFETCH(QString, tier);
        RuntimeLogCapture log;
        Harness h;
        h.settings.prompts.transcriptionModel = tier;
        h.shortcuts.press(HotkeyIntent::SmartEdit);
        h.runScheduled();
        h.shortcuts.release(HotkeyIntent::SmartEdit);
        QCOMPARE(h.context.reads, 1);
        QVERIFY2(log.entries().contains(
                     QStringLiteral("INFO Reusing prepared prompt/context for model=whisper-large-v3-turbo")),
                 qPrintable(log.entries().join('\n')));
        QVERIFY(!h.pipeline.runs.first().request.promptResult.prompt.isEmpty());
    }

    // The context alone is reused whatever model it was prepared for; a full prompt only for its model.
    void settingsChangedWhileSpeaking_data() {
        QTest::addColumn<QString>("tierAtStart");
        QTest::addColumn<QString>("tierAtStop");
        QTest::addColumn<QString>("verbatimAtStop");
        QTest::addColumn<QString>("stopLog");
        QTest::addColumn<bool>("fullPrompt");
        QTest::newRow("fast tier, then verbatim")
            << "zephyrix"
            << "zephyrix"
            << "on"
            << "Reusing prepared fast-path context for model=nova-3" << false;
        QTest::newRow("capable tier, then verbatim")
            << "keystoner"
            << "keystoner"
            << "on"
            << "Reusing prepared fast-path context for model=nova-3" << false;
        QTest::newRow("balanced, then capable") << "tidewell"
                                                << "keystoner"
                                                << "off"
                                                << "Prompt composed" << true;
    }
    void settingsChangedWhileSpeaking() {
        QFETCH(QString, tierAtStart);
        QFETCH(QString, tierAtStop);
        QFETCH(QString, verbatimAtStop);
        QFETCH(QString, stopLog);
        QFETCH(bool, fullPrompt);
        RuntimeLogCapture log;
        Harness h;
        h.settings.prompts.transcriptionModel = tierAtStart;
        h.shortcuts.press();
        h.runScheduled();
        h.settings.prompts.transcriptionModel = tierAtStop;
        h.settings.verbatim = verbatimAtStop;
        log.clear();
        h.shortcuts.release();
        QVERIFY2(!log.entriesStartingWith("INFO " + stopLog).isEmpty(), qPrintable(log.entries().join('\n')));
        QCOMPARE(h.pipeline.runs.first().request.promptResult.prompt.isEmpty(), !fullPrompt);
    }

    // ---- Output muting ------------------------------------------------------------------------------------

    void outputIsRestoredWhateverTheSettingSays_data() {
        QTest::addColumn<bool>("autoPauseAtStart");
        QTest::addColumn<bool>("pipelineFails");
        QTest::addColumn<QStringList>("calls");
        QTest::newRow("switched off while recording") << true << false << QStringList{"mute", "restore"};
        QTest::newRow("failing pipeline") << true << true << QStringList{"mute", "restore"};
        QTest::newRow("never muted") << false << false << QStringList{};
    }
    void outputIsRestoredWhateverTheSettingSays() {
        QFETCH(bool, autoPauseAtStart);
        QFETCH(bool, pipelineFails);
        QFETCH(QStringList, calls);
        Harness h;
        h.settings.autoPause = autoPauseAtStart;
        if (pipelineFails) {
            h.pipeline.behaviour = [](PipelineProgress&) {
                return PipelineOutcome::failed(QStringLiteral("The service failed."));
            };
        }
        h.shortcuts.press();
        h.settings.autoPause = false; // for instance by a cloud pull
        h.shortcuts.release();
        QCOMPARE(h.muter.calls, calls);
    }

    // ---- Failures at the stop -----------------------------------------------------------------------------

    void stopFailuresAreReported_data() {
        // 0 recorder stop, 1 pipeline error, 2 pipeline already reported, 3 the recording broke off
        QTest::addColumn<int>("failure");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QStringList>("errorLog");
        QTest::newRow("recorder") << 0 << "Unable to stop recording: No recording file was created."
                                  << QStringList{
                                         "ERROR Dictation stop/transcribe failed: No recording file was "
                                         "created."};
        QTest::newRow("pipeline") << 1 << "The file could not be read."
                                  << QStringList{
                                         "ERROR Dictation stop/transcribe failed: The file could not be "
                                         "read."};
        QTest::newRow("reported") << 2 << "Transcription failed: 500" << QStringList{};
        // Said as it is: what happened to the recording (nothing was recorded, nothing is sent).
        QTest::newRow("recording broke off")
            << 3 << "The microphone was disconnected before anything was recorded."
            << QStringList{
                   "ERROR Dictation stop/transcribe failed: The microphone was disconnected before anything "
                   "was recorded."};
    }
    void stopFailuresAreReported() {
        QFETCH(int, failure);
        QFETCH(QString, status);
        QFETCH(QStringList, errorLog);
        RuntimeLogCapture log;
        Harness h;
        if (failure == 0) {
            h.recorder.stopError = QStringLiteral("No recording file was created.");
        } else if (failure == 3) {
            h.recorder.brokeOff = AudioCaptureError::recordingBrokeOff(
                AudioCaptureError::BreakCause::microphoneRemoved, 0, QStringLiteral("Entity killed"));
        } else if (failure == 1) {
            h.pipeline.behaviour = [](PipelineProgress&) {
                return PipelineOutcome::failed(
                    std::make_exception_ptr(TestError("The file could not be read.")));
            };
        } else {
            h.pipeline.behaviour = [](PipelineProgress&) {
                return PipelineOutcome::failed(QStringLiteral("Transcription failed: 500"));
            };
        }
        dictate(h);
        QCOMPARE(h.coordinator.statusText(), status);
        QCOMPARE(h.coordinator.lastErrorMessage(), status);
        QCOMPARE(log.entriesStartingWith(QStringLiteral("ERROR ")), errorLog);
        QCOMPARE(h.overlay.state(), QStringLiteral("hidden"));
        // A clip that reached the pipeline stays retryable whatever the pipeline did.
        const bool reachedPipeline = failure == 1 || failure == 2;
        QCOMPARE(h.coordinator.canRetryLastSubmission(), reachedPipeline);
        QCOMPARE(readFile(h.retryFile()), reachedPipeline ? h.recorder.clip : QByteArray());
        for (const QString& file : h.recorder.filesHandedOut) {
            QVERIFY2(!QFileInfo::exists(file), qPrintable(file));
        }
        // The next recording starts from a clean slate.
        h.shortcuts.press();
        QVERIFY(h.recorder.isRecording());
    }

    // A recording that broke off (the microphone or the sound server stopped) is sent as far as it was
    // recorded: its text is delivered with a word that it was cut, or its failure keeps it for Retry, and
    // the texts say so. A recording that went on after a gap is delivered whole, and says where the gap
    // is. Home's line (beside Retry) says what became of the recording on the way.
    void aRecordingCutShortIsSentAndSaidToBeCut_data() {
        QTest::addColumn<int>("outcome"); // 0 delivered, 1 failed, 2 silent
        QTest::addColumn<bool>("cutShort");
        QTest::addColumn<bool>("withGap");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("home");
        QTest::addColumn<bool>("retryable");
        const QString cut = QStringLiteral("The sound server stopped; the recording was cut at 3 s.");
        const QString gap = gapSentence();
        QTest::newRow("delivered") << 0 << true << false
                                   << "Dictation pasted into Notes. " + cut + " The text ends there."
                                   << cut + " The text ends there." << false;
        QTest::newRow("failed") << 1 << true << false
                                << cut + " Transcription failed: 500 What was recorded is kept for Retry."
                                << cut + " Transcription failed: 500 What was recorded is kept for Retry."
                                << true;
        QTest::newRow("silent") << 2 << true << false << cut + " No speech was recorded before that."
                                << cut + " No speech was recorded before that." << false;
        QTest::newRow("delivered with a gap")
            << 0 << false << true << "Dictation pasted into Notes. " + gap << gap << false;
        QTest::newRow("failed with a gap") << 1 << false << true << "Transcription failed: 500 " + gap
                                           << "Transcription failed: 500 " + gap << true;
        QTest::newRow("delivered with a gap, then cut")
            << 0 << true << true << "Dictation pasted into Notes. " + cut + " The text ends there. " + gap
            << cut + " The text ends there. " + gap << false;
    }
    void aRecordingCutShortIsSentAndSaidToBeCut() {
        QFETCH(int, outcome);
        QFETCH(bool, cutShort);
        QFETCH(bool, withGap);
        QFETCH(QString, status);
        QFETCH(QString, home);
        QFETCH(bool, retryable);
        RuntimeLogCapture log;
        Harness h;
        if (cutShort) {
            h.recorder.cutShort =
                AudioCaptureError::recordingBrokeOff(AudioCaptureError::BreakCause::serverStopped, 3.2,
                                                     QStringLiteral("Connection terminated"))
                    .message();
        }
        if (withGap) {
            h.recorder.gaps = gapSentence();
        }
        QString statusWhileSending;
        h.pipeline.behaviour = [&](PipelineProgress& progress) {
            statusWhileSending = h.coordinator.statusText();
            if (outcome == 2) {
                return PipelineOutcome::silent(DictationTexts::silent, DictationTexts::silentSummary);
            }
            progress.uploading(std::nullopt);
            return outcome == 0 ? PipelineOutcome::delivered(PipelineOutcome::Destination::Pasted,
                                                             QStringLiteral("Dictation pasted into Notes."),
                                                             std::nullopt)
                                : PipelineOutcome::failed(QStringLiteral("Transcription failed: 500"));
        };
        dictate(h);
        QCOMPARE(h.pipeline.runs.size(), 1);
        QCOMPARE(h.pipeline.runs[0].bytes, h.recorder.clip); // what was recorded went to the pipeline
        if (cutShort) {
            QCOMPARE(statusWhileSending,
                     QStringLiteral("The sound server stopped; the recording was cut at 3 s. "
                                    "Sending what was recorded..."));
            QVERIFY(log.entries().join('\n').contains(
                QStringLiteral("Recording broke off; sending what was recorded")));
        }
        QCOMPARE(h.coordinator.statusText(), status);
        QCOMPARE(h.coordinator.retryLine(), std::optional<QString>(home));
        QCOMPARE(h.coordinator.canRetryLastSubmission(), retryable);
        QCOMPARE(readFile(h.retryFile()), retryable ? h.recorder.clip : QByteArray());
        QCOMPARE(h.overlay.state(), QStringLiteral("hidden"));
        for (const QString& file : h.recorder.filesHandedOut) {
            QVERIFY2(!QFileInfo::exists(file), qPrintable(file));
        }

        // The next dictation without a break clears Home's line.
        dictate(h);
        QCOMPARE(h.pipeline.runs.size(), 2);
        if (outcome == 0) {
            QCOMPARE(h.coordinator.retryLine(), std::nullopt);
        }
    }

    static QString gapSentence() {
        return AudioCaptureError::gapsSentence(AudioCaptureError::BreakCause::microphoneRemoved,
                                               {AudioCaptureError::Gap{3.2, 0.64}}, QString());
    }

    // ---- Retry --------------------------------------------------------------------------------------------

    void stopKeepsACopyForRetry() {
        RuntimeLogCapture log;
        Harness h;
        QSignalSpy canRetry(&h.coordinator, &DictationCoordinator::canRetryLastSubmissionChanged);
        QVERIFY(!h.coordinator.canRetryLastSubmission());
        dictate(h);
        QVERIFY(h.coordinator.canRetryLastSubmission());
        QCOMPARE(canRetry.count(), 1);
        QCOMPARE(readFile(h.retryFile()), h.recorder.clip);
        QCOMPARE(QFileInfo(h.retryFile()).permissions() & (QFile::ReadOther | QFile::ReadGroup),
                 QFile::Permissions());
        // The first recording made the data folder and its Retry folder: both the user's only.
        for (const QString& folder : {QFileInfo(h.retryFolder()).path(), h.retryFolder()}) {
            QCOMPARE(QFileInfo(folder).permissions() & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser),
                     QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        QVERIFY(
            log.entries().contains(QStringLiteral("INFO Saved retryable recording to last-recording.wav")));
        const PipelineRequest original = h.pipeline.runs.first().request;

        h.session.generation = 8;
        runTask(h.coordinator.retryLastSubmission());
        QCOMPARE(h.pipeline.runs.size(), 2);
        const PipelineRequest& retried = h.pipeline.runs[1].request;
        QVERIFY(retried.isRetry);
        QCOMPARE(retried.recording.url.toLocalFile(), h.retryFile());
        QCOMPARE(retried.recording.duration, 1.23);
        QCOMPARE(retried.submissionId, original.submissionId);
        QCOMPARE(retried.promptResult, original.promptResult);
        QCOMPARE(retried.mode, RecordingMode::Transcription);
        QCOMPARE(retried.sessionGeneration, quint64(8));
        QCOMPARE(h.pipeline.runs[1].bytes, h.recorder.clip);
        QCOMPARE(h.coordinator.statusText(), QStringLiteral("Retrying last backend submission..."));
        QCOMPARE(h.overlay.state(), QStringLiteral("hidden"));
        QCOMPARE(h.sounds.starts, 1);
        QCOMPARE(h.muter.calls, (QStringList{"mute", "restore"}));
        // The copy survives a retry whose text did not reach the user either.
        QVERIFY(QFileInfo::exists(h.retryFile()));
        QVERIFY(h.coordinator.canRetryLastSubmission());

        // A recording in progress blocks the retry.
        h.shortcuts.press();
        QVERIFY(!h.coordinator.canRetryLastSubmission());
        runTask(h.coordinator.retryLastSubmission());
        QCOMPARE(h.pipeline.runs.size(), 2);
    }

    void retryKeepsModeAndOutput_data() {
        QTest::addColumn<HotkeyIntent>("intent");
        QTest::addColumn<bool>("voiceNote");
        QTest::addColumn<RecordingMode>("mode");
        QTest::addColumn<OutputMode>("output");
        QTest::newRow("Typing Mode") << HotkeyIntent::Vdi << false << RecordingMode::Transcription
                                     << OutputMode::Type;
        QTest::newRow("voice note") << HotkeyIntent::Dictation << true << RecordingMode::Note
                                    << OutputMode::Paste;
    }
    void retryKeepsModeAndOutput() {
        QFETCH(HotkeyIntent, intent);
        QFETCH(bool, voiceNote);
        QFETCH(RecordingMode, mode);
        QFETCH(OutputMode, output);
        Harness h;
        if (voiceNote) {
            runTask(h.coordinator.startRecording(RecordingMode::Note, OutputMode::Paste));
            runTask(h.coordinator.stopRecording());
        } else {
            dictate(h, intent);
        }
        runTask(h.coordinator.retryLastSubmission());
        QCOMPARE(h.pipeline.runs.last().request.mode, mode);
        QCOMPARE(h.pipeline.runs.last().request.outputMode, output);
        QCOMPARE(h.coordinator.activeMode(), mode);
        QCOMPARE(h.coordinator.activeOutputMode(), output);
    }

    // A saved voice note is told once, when its title is decided: what the title step came to, else that
    // the note was saved.
    void voiceNoteIsToldOnceItsTitleIsDecided_data() {
        QTest::addColumn<std::optional<QString>>("titled");
        QTest::addColumn<QString>("told");
        QTest::newRow("titled") << std::optional<QString>(
                                       QStringLiteral("Saved voice note and generated title."))
                                << QStringLiteral("Saved voice note and generated title.");
        QTest::newRow("no title") << std::optional<QString>() << QStringLiteral("Voice note saved.");
    }
    void voiceNoteIsToldOnceItsTitleIsDecided() {
        QFETCH(std::optional<QString>, titled);
        QFETCH(QString, told);
        Harness h;
        h.pipeline.behaviour = [titled](PipelineProgress&) {
            PipelineOutcome outcome = PipelineOutcome::delivered(
                PipelineOutcome::Destination::Note, QStringLiteral("Voice note saved."),
                QStringLiteral("Saved voice note and generating title..."));
            outcome.followUp = [titled]() -> QCoro::Task<std::optional<QString>> { co_return titled; };
            return outcome;
        };
        QSignalSpy telling(&h.coordinator, &DictationCoordinator::outcomeToTell);
        runTask(h.coordinator.startRecording(RecordingMode::Note, OutputMode::Paste));
        runTask(h.coordinator.stopRecording());
        QTRY_COMPARE(telling.size(), 1);
        QCOMPARE(telling.first().first().toString(), told);
        QTest::qWait(50);
        QCOMPARE(telling.size(), 1);
    }

    // The slot holds the last recording that went out, whatever its mode: a retry always sends the
    // recording the failure was about, AI Mode with the selection of its own moment.
    void aiModeRecordingIsRetriedAsAiMode() {
        Harness h;
        h.recorder.clip = "first clip";
        dictate(h);
        h.recorder.clip = "AI instruction";
        h.pipeline.selection = QStringLiteral("the selected draft");
        dictate(h, HotkeyIntent::SmartEdit);
        QCOMPARE(readFile(h.retryFile()), QByteArray("AI instruction"));
        h.pipeline.selection = QStringLiteral("something selected later");
        runTask(h.coordinator.retryLastSubmission());
        const PipelineRequest& retried = h.pipeline.runs.last().request;
        QCOMPARE(retried.mode, RecordingMode::SmartEdit);
        QCOMPARE(retried.savedSelection, QStringLiteral("the selected draft"));
        QCOMPARE(h.pipeline.runs.last().bytes, QByteArray("AI instruction"));
    }

    // Retry is offered only while the slot holds a recording whose text did not reach the user; once it
    // did, the copy of the user's voice is deleted.
    void deliveredTextEmptiesTheSlot() {
        Harness h;
        dictate(h);
        QVERIFY(h.coordinator.canRetryLastSubmission());
        h.pipeline.delivers = true;
        runTask(h.coordinator.retryLastSubmission());
        QVERIFY(!h.coordinator.canRetryLastSubmission());
        QVERIFY(!QFileInfo::exists(h.retryFile()));

        dictate(h); // delivered at once: nothing to offer
        QVERIFY(!h.coordinator.canRetryLastSubmission());
        QVERIFY(!QFileInfo::exists(h.retryFile()));

        // An earlier clip delivered late does not empty the slot of a later one that failed.
        h.pipeline.delivers = false;
        h.pipeline.hold = true;
        dictate(h);
        h.pipeline.hold = false;
        dictate(h);
        QVERIFY(h.coordinator.canRetryLastSubmission());
        h.pipeline.delivers = true;
        h.pipeline.finish();
        QVERIFY(h.coordinator.canRetryLastSubmission());
    }

    // Each clip keeps its own copy while it is uploaded, whatever order the answers come in: an earlier clip
    // that fails after a later one's text was pasted is shown as the earlier dictation's failure and Retry
    // sends its audio (never the later, pasted clip again); of two failures the later recording's stays.
    void lateOutcomesKeepTheirOwnRecording_data() {
        QTest::addColumn<int>("earlier");        // 0 delivered, 1 failure published by it, 2 thrown
        QTest::addColumn<bool>("laterDelivers"); // or publishes a failure
        QTest::addColumn<QString>("status");
        QTest::addColumn<std::optional<QString>>("error");
        QTest::addColumn<QByteArray>("retried"); // the clip Retry sends (none: nothing to retry)
        const QString earlierFailed = earlierFailedAt(ManualClock().now());
        const QString published = earlierFailed + QStringLiteral("The service did not answer.");
        const QString thrown =
            earlierFailed +
            FailureWording::describe(std::make_exception_ptr(std::runtime_error("backend down")));
        const QString busy = QStringLiteral("The service was busy.");
        QTest::newRow("both delivered")
            << 0 << true << "Dictation pasted." << std::optional<QString>() << QByteArray();
        QTest::newRow("earlier fails after later pasted, published")
            << 1 << true << published << std::optional<QString>(published) << QByteArray("earlier clip");
        QTest::newRow("earlier fails after later pasted, thrown")
            << 2 << true << thrown << std::optional<QString>(thrown) << QByteArray("earlier clip");
        QTest::newRow("earlier pasted after later failed")
            << 0 << false << busy << std::optional<QString>(busy) << QByteArray("later clip");
        QTest::newRow("both fail, earlier last")
            << 1 << false << busy << std::optional<QString>(busy) << QByteArray("later clip");
        QTest::newRow("both fail, thrown last")
            << 2 << false << busy << std::optional<QString>(busy) << QByteArray("later clip");
    }
    void lateOutcomesKeepTheirOwnRecording() {
        QFETCH(int, earlier);
        QFETCH(bool, laterDelivers);
        QFETCH(QString, status);
        QFETCH(std::optional<QString>, error);
        QFETCH(QByteArray, retried);
        Harness h;
        h.recorder.clip = "earlier clip";
        h.pipeline.hold = true;
        dictate(h);
        h.pipeline.hold = false;
        h.recorder.clip = "later clip";
        h.pipeline.delivers = laterDelivers;
        h.pipeline.behaviour = [laterDelivers](PipelineProgress&) {
            return laterDelivers
                       ? PipelineOutcome::delivered(PipelineOutcome::Destination::Pasted,
                                                    QStringLiteral("Dictation pasted."), std::nullopt)
                       : PipelineOutcome::failed(QStringLiteral("The service was busy."));
        };
        dictate(h);

        h.pipeline.delivers = earlier == 0;
        h.pipeline.behaviour = [earlier](PipelineProgress&) {
            if (earlier == 2) {
                return PipelineOutcome::failed(std::make_exception_ptr(std::runtime_error("backend down")));
            }
            if (earlier == 1) {
                return PipelineOutcome::failed(QStringLiteral("The service did not answer."));
            }
            return FakePipeline::pasted();
        };
        h.pipeline.finish();
        QCOMPARE(h.coordinator.statusText(), status);
        QCOMPARE(h.coordinator.lastErrorMessage(), error);
        QCOMPARE(h.coordinator.canRetryLastSubmission(), !retried.isEmpty());
        // Only the slot's copy is left; the copies of the clips that settled are gone.
        const QStringList left = QDir(h.retryFolder()).entryList(QDir::Files);
        const QStringList slotFiles{QStringLiteral("last-recording.json"),
                                    QStringLiteral("last-recording.wav")};
        QCOMPARE(left, retried.isEmpty() ? QStringList() : slotFiles);

        h.pipeline.behaviour = nullptr;
        h.pipeline.delivers = true;
        runTask(h.coordinator.retryLastSubmission());
        if (retried.isEmpty()) {
            QCOMPARE(h.pipeline.runs.size(), 2); // nothing sent again
            return;
        }
        QCOMPARE(h.pipeline.runs.size(), 3);
        const int original = retried == "earlier clip" ? 0 : 1;
        const PipelineRequest& retry = h.pipeline.runs[2].request;
        QVERIFY(retry.isRetry);
        QCOMPARE(h.pipeline.runs[2].bytes, retried);
        QCOMPARE(retry.submissionId, h.pipeline.runs[original].request.submissionId);
        QVERIFY(!h.coordinator.canRetryLastSubmission());
        QCOMPARE(QDir(h.retryFolder()).entryList(QDir::Files), QStringList());
    }

    // The recording kept for Retry outlives the coordinator (a quit, a crash: its files stay as they are),
    // and the next start offers it saying what it was for and when; Retry sends the same audio for the same
    // mode and window, and it goes once delivered, or when the user discards it. A copy whose record cannot
    // be read, or has none, is still offered, as a dictation. A copy left in flight is taken back.
    void keptRecordingOutlivesTheProcess_data() {
        QTest::addColumn<int>("record"); // 0 as saved, 1 unreadable, 2 missing, 3 left in flight, 4 sending
        QTest::addColumn<bool>("discard");
        QTest::newRow("retried") << 0 << false;
        QTest::newRow("still being sent when the coordinator went") << 4 << false;
        QTest::newRow("discarded") << 0 << true;
        QTest::newRow("record unreadable") << 1 << false;
        QTest::newRow("record missing") << 2 << false;
        QTest::newRow("copy left in flight") << 3 << false;
    }
    void keptRecordingOutlivesTheProcess() {
        QFETCH(int, record);
        QFETCH(bool, discard);
        QTemporaryDir data;
        const QString folder = data.filePath(QStringLiteral("Retry"));
        PipelineRequest original;
        {
            Harness h(false);
            h.coordinator.setRetryDirectory(folder);
            h.coordinator.start();
            h.recorder.clip = "typed clip";
            h.pipeline.behaviour = [](PipelineProgress&) {
                return PipelineOutcome::failed(QStringLiteral("The service did not answer."));
            };
            h.pipeline.hold = record == 4; // the answer never comes before the end
            dictate(h, HotkeyIntent::Vdi);
            QCOMPARE(h.coordinator.canRetryLastSubmission(), record != 4);
            QCOMPARE(h.coordinator.quitWarning().value_or(QString()).contains(QStringLiteral("being sent")),
                     record == 4);
            original = h.pipeline.runs.at(0).request;
        }
        const QString copy = QDir(folder).filePath(QStringLiteral("last-recording.wav"));
        const QString saved = QDir(folder).filePath(QStringLiteral("last-recording.json"));
        QVERIFY(QFileInfo::exists(copy));
        QVERIFY(QFileInfo::exists(saved));
        QCOMPARE(QFileInfo(saved).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
                 QFileDevice::Permissions());
        if (record == 1) {
            QFile broken(saved);
            QVERIFY(broken.open(QIODevice::WriteOnly));
            broken.write("{\"id\": 3");
        } else if (record == 2 || record == 3) {
            QVERIFY(QFile::remove(saved));
        }
        if (record == 3) {
            QVERIFY(QFile::rename(copy, QDir(folder).filePath(QStringLiteral("in-flight-1234.wav"))));
        }

        Harness h(false);
        h.coordinator.setRetryDirectory(folder);
        h.coordinator.start();
        QVERIFY(h.coordinator.canRetryLastSubmission());
        const QString line = h.coordinator.retryLine().value_or(QString());
        if (record == 0 || record == 4) {
            QVERIFY2(line.startsWith(QStringLiteral("A Typing Mode dictation for \u201Cnotes.txt\u201D (")),
                     qPrintable(line));
            const QString failure = record == 0 ? QStringLiteral("The service did not answer.")
                                                : QStringLiteral("Quillvane quit before its text arrived.");
            QVERIFY2(line.endsWith(QStringLiteral(") was not delivered before Quillvane last stopped: ") +
                                   failure + QStringLiteral(" Its recording is kept for Retry.")),
                     qPrintable(line));
        } else {
            QVERIFY2(line.startsWith(QStringLiteral("A dictation (")), qPrintable(line));
            QVERIFY2(line.endsWith(QStringLiteral(") was not delivered before Quillvane last stopped. Its "
                                                  "recording is kept for Retry.")),
                     qPrintable(line));
        }
        QVERIFY(h.coordinator.quitWarning().has_value());
        if (discard) {
            h.coordinator.discardRetryRecording();
            QVERIFY(!h.coordinator.canRetryLastSubmission());
            QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList());
            QCOMPARE(h.coordinator.retryLine(),
                     std::optional<QString>(QStringLiteral("The recording kept for Retry was discarded.")));
            QVERIFY(!h.coordinator.quitWarning());
            return;
        }
        h.pipeline.delivers = true;
        runTask(h.coordinator.retryLastSubmission());
        QCOMPARE(h.pipeline.runs.size(), 1);
        const PipelineRequest& retry = h.pipeline.runs.at(0).request;
        QCOMPARE(h.pipeline.runs.at(0).bytes, QByteArray("typed clip"));
        QVERIFY(retry.isRetry);
        if (record == 0 || record == 4) {
            QCOMPARE(retry.submissionId, original.submissionId);
            QCOMPARE(retry.mode, RecordingMode::Transcription);
            QCOMPARE(retry.outputMode, OutputMode::Type);
            QCOMPARE(retry.promptResult, original.promptResult);
            QCOMPARE(retry.recordedAt.toSecsSinceEpoch(), original.recordedAt.toSecsSinceEpoch());
        } else {
            QCOMPARE(retry.outputMode, OutputMode::Paste);
        }
        QVERIFY(!h.coordinator.canRetryLastSubmission());
        QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList());
    }

    // Something other than a folder stood where Retry belongs and was set aside at start; Home said so.
    // Once a failed recording is kept in the new Retry folder, that line is over.
    void theSetAsideNoticeEndsOnceANewRetryFolderHoldsARecording() {
        StorageNotices::instance().clear();
        QTemporaryDir data;
        const QString folder = data.filePath(QStringLiteral("Retry"));
        QFile file(folder);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        AppPaths::checkDataFolders(data.path());
        QCOMPARE(StorageNotices::instance().texts().size(), 1);

        Harness h(false);
        h.coordinator.setRetryDirectory(folder);
        h.coordinator.start();
        h.pipeline.delivers = true;
        dictate(h);
        QCOMPARE(StorageNotices::instance().texts().size(), 1); // nothing was kept there yet
        h.pipeline.delivers = false;
        dictate(h);
        QVERIFY(QFileInfo::exists(QDir(folder).filePath(QStringLiteral("last-recording.wav"))));
        QCOMPARE(StorageNotices::instance().texts(), QStringList());
    }

    void retryRefusals_data() {
        QTest::addColumn<int>("situation"); // 0 nothing saved, 1 file deleted, 2 signed out
        QTest::addColumn<QString>("text");
        QTest::addColumn<std::optional<QString>>("summary");
        QTest::addColumn<bool>("slotKept");
        QTest::newRow("nothing saved")
            << 0 << "There is no saved recording available to retry." << std::optional<QString>() << false;
        QTest::newRow("file deleted")
            << 1 << "The saved recording is no longer available. Record again and retry."
            << std::optional<QString>(QStringLiteral("Captured 1.2s WAV at quillvane-0.wav")) << false;
        QTest::newRow("signed out")
            << 2
            << "Your saved recording is ready, but Quillvane needs you to sign in again before it can retry."
            << std::optional<QString>(QStringLiteral("Sign in again, then click Retry Last Submission."))
            << true;
    }
    void retryRefusals() {
        QFETCH(int, situation);
        QFETCH(QString, text);
        QFETCH(std::optional<QString>, summary);
        QFETCH(bool, slotKept);
        Harness h;
        if (situation > 0) {
            dictate(h);
        }
        if (situation == 1) {
            QVERIFY(QFile::remove(h.retryFile()));
        }
        if (situation == 2) {
            h.session.token.reset();
        }
        const int runsBefore = int(h.pipeline.runs.size());
        QSignalSpy told(&h.coordinator, &DictationCoordinator::outcomeToTell);
        runTask(h.coordinator.retryLastSubmission());
        QCOMPARE(h.pipeline.runs.size(), runsBefore);
        QCOMPARE(told.size(), 1); // the press came to nothing: a screen reader is told why
        QCOMPARE(told.first().first().toString(), text);
        QCOMPARE(h.coordinator.statusText(), text);
        QCOMPARE(h.coordinator.lastErrorMessage(), text);
        QCOMPARE(h.coordinator.lastRecordingSummary(), summary);
        QCOMPARE(h.coordinator.canRetryLastSubmission(), slotKept);

        // After signing in again the same retry goes through.
        if (situation == 2) {
            h.session.token = QStringLiteral("new-token");
            runTask(h.coordinator.retryLastSubmission());
            QCOMPARE(h.pipeline.runs.size(), runsBefore + 1);
            QCOMPARE(h.coordinator.lastErrorMessage(), std::nullopt);
        }
    }

    // Only a recording whose run ends undelivered is copied for Retry: a delivered one never touches the
    // data folder, so its upload does not wait for the disk.
    void onlyUndeliveredRecordingsAreCopied() {
        RuntimeLogCapture log;
        Harness h;
        // A regular file where the Retry folder should be: any copy fails, and says so.
        QVERIFY(QDir().mkpath(QFileInfo(h.retryFolder()).path()));
        QFile blocker(h.retryFolder());
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const QString copyFailed = QStringLiteral("ERROR Failed to preserve retryable recording: ");

        h.pipeline.delivers = true;
        dictate(h);
        QCOMPARE(h.pipeline.runs.size(), 1);
        QCOMPARE(log.entriesStartingWith(copyFailed).size(), 0);

        h.pipeline.delivers = false;
        dictate(h);
        QCOMPARE(h.pipeline.runs.size(), 2);
        QCOMPARE(log.entriesStartingWith(copyFailed).size(), 1);
        QVERIFY(!h.coordinator.canRetryLastSubmission());
    }

    void copyFailureEmptiesTheSlotAndStillTranscribes() {
        RuntimeLogCapture log;
        Harness h;
        dictate(h);
        QVERIFY(h.coordinator.canRetryLastSubmission());
        // A regular file where the Retry folder should be.
        QVERIFY(QDir(h.retryFolder()).removeRecursively());
        QFile blocker(h.retryFolder());
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();

        dictate(h);
        QCOMPARE(h.pipeline.runs.size(), 2);
        QVERIFY(!h.coordinator.canRetryLastSubmission());
        QCOMPARE(
            log.entriesStartingWith(QStringLiteral("ERROR Failed to preserve retryable recording: ")).size(),
            1);
        runTask(h.coordinator.retryLastSubmission());
        QCOMPARE(h.coordinator.statusText(),
                 QStringLiteral("There is no saved recording available to retry."));
    }

    void retryFailures_data() {
        QTest::addColumn<bool>("alreadyReported");
        QTest::addColumn<QString>("status");
        QTest::newRow("reported by the pipeline") << true << "Session expired.";
        QTest::newRow("not reported") << false << "Retry failed: The network connection was lost.";
    }
    void retryFailures() {
        QFETCH(bool, alreadyReported);
        QFETCH(QString, status);
        RuntimeLogCapture log;
        Harness h;
        dictate(h);
        h.pipeline.behaviour = [alreadyReported](PipelineProgress&) {
            if (alreadyReported) {
                return PipelineOutcome::failed(QStringLiteral("Session expired."));
            }
            return PipelineOutcome::failed(
                std::make_exception_ptr(TestError(QStringLiteral("The network connection was lost."))));
        };
        log.clear();
        runTask(h.coordinator.retryLastSubmission());
        QCOMPARE(h.coordinator.statusText(), status);
        QCOMPARE(h.coordinator.lastErrorMessage(), status);
        QCOMPARE(h.overlay.state(), QStringLiteral("hidden"));
        QCOMPARE(log.entriesStartingWith(QStringLiteral("ERROR ")),
                 alreadyReported ? QStringList{} : QStringList{"ERROR " + status});
        QVERIFY(h.coordinator.canRetryLastSubmission()); // the slot stays for another try
        QVERIFY(QFileInfo::exists(h.retryFile()));
    }

    // ---- What the pipelines use ---------------------------------------------------------------------------

    // One outcome, applied in one place: the texts, the overlay and the completion cue, the retry slot and
    // the line Home shows beside Retry change together, after a stop and after a retry alike.
    void outcomeIsAppliedInOnePlace_data() {
        QTest::addColumn<bool>("retry");
        QTest::addColumn<int>("ending"); // 0 pasted, 1 clipboard, 2 failed, 3 failed with an error, 4 thrown,
                                         // 5 silent, 6 cancelled
        QTest::addColumn<QString>("status");
        QTest::addColumn<std::optional<QString>>("error");
        QTest::addColumn<int>("cues");
        QTest::addColumn<bool>("kept"); // Retry is offered afterwards
        QTest::addColumn<std::optional<QString>>("line");
        QTest::addColumn<QStringList>("told"); // what a screen reader is told of it, once
        using Line = std::optional<QString>;
        using Told = QStringList;
        const QString keptForRetry = QStringLiteral(" What was recorded is kept for Retry.");
        const QString pasted = QStringLiteral("Dictation pasted into the active app.");
        const QString closed =
            QStringLiteral("The window you dictated into is closed; the text is on the clipboard.");
        const QString failed = QStringLiteral("The service failed again.");
        const QString toTell =
            FailureWording::describe(std::make_exception_ptr(TestError("The upload broke off.")));
        const QString silent = QStringLiteral("No speech was recognised.");
        const QString first = QStringLiteral("The service failed.");

        QTest::newRow("stop, pasted")
            << false << 0 << pasted << Line() << 1 << false << Line() << Told{pasted};
        QTest::newRow("stop, failed") << false << 2 << failed << Line(failed) << 0 << true << Line(failed)
                                      << Told{failed + keptForRetry};
        QTest::newRow("stop, failed with an error") << false << 3 << toTell << Line(toTell) << 0 << true
                                                    << Line(toTell) << Told{toTell + keptForRetry};
        QTest::newRow("stop, thrown") << false << 4 << toTell << Line(toTell) << 0 << true << Line(toTell)
                                      << Told{toTell + keptForRetry};
        QTest::newRow("stop, silent")
            << false << 5 << silent << Line(silent) << 0 << false << Line(silent) << Told{silent};
        QTest::newRow("stop, cancelled")
            << false << 6 << "Submitting audio to backend..." << Line() << 0 << true << Line() << Told{};

        // The retried recording failed first with "The service failed.".
        QTest::newRow("retry, pasted")
            << true << 0 << pasted << Line() << 1 << false << Line(pasted) << Told{pasted};
        QTest::newRow("retry, window closed")
            << true << 1 << closed << Line() << 0 << false
            << Line(closed + QStringLiteral(" Paste it where you want it."))
            << Told{closed + QStringLiteral(" Paste it where you want it.")};
        QTest::newRow("retry, failed") << true << 2 << failed << Line(failed) << 0 << true << Line(failed)
                                       << Told{failed + keptForRetry};
        QTest::newRow("retry, failed with an error")
            << true << 3 << "Retry failed: " + toTell << Line("Retry failed: " + toTell) << 0 << true
            << Line(toTell) << Told{"Retry failed: " + toTell + keptForRetry};
        QTest::newRow("retry, thrown")
            << true << 4 << "Retry failed: " + toTell << Line("Retry failed: " + toTell) << 0 << true
            << Line(toTell) << Told{"Retry failed: " + toTell + keptForRetry};
        QTest::newRow("retry, silent")
            << true << 5 << silent << Line(silent) << 0 << false << Line(silent) << Told{silent};
        QTest::newRow("retry, cancelled") << true << 6 << "Retrying last backend submission..." << Line() << 0
                                          << true << Line(first) << Told{};
        // A wording that says the recording is kept is not told so twice.
        const QString unreachable = FailureWording::describe(std::make_exception_ptr(
            BackendTransportError(QNetworkReply::ConnectionRefusedError, QString(), false)));
        QTest::newRow("stop, unreachable") << false << 7 << unreachable << Line(unreachable) << 0 << true
                                           << Line(unreachable) << Told{unreachable};
    }
    void outcomeIsAppliedInOnePlace() {
        QFETCH(bool, retry);
        QFETCH(int, ending);
        QFETCH(QString, status);
        QFETCH(std::optional<QString>, error);
        QFETCH(int, cues);
        QFETCH(bool, kept);
        QFETCH(std::optional<QString>, line);
        QFETCH(QStringList, told);
        Harness h;
        if (retry) {
            h.pipeline.behaviour = [](PipelineProgress&) {
                return PipelineOutcome::failed(QStringLiteral("The service failed."));
            };
            dictate(h);
            QVERIFY(h.coordinator.canRetryLastSubmission());
            QCOMPARE(h.coordinator.retryLine(), QStringLiteral("The service failed."));
        }
        h.pipeline.behaviour = [ending](PipelineProgress&) -> PipelineOutcome {
            switch (ending) {
            case 0:
                return FakePipeline::pasted();
            case 1:
                return PipelineOutcome::delivered(
                    PipelineOutcome::Destination::Clipboard,
                    QStringLiteral("The window you dictated into is closed; the text is on the clipboard."),
                    QStringLiteral("Paste it where you want it."));
            case 2:
                return PipelineOutcome::failed(QStringLiteral("The service failed again."));
            case 3:
                return PipelineOutcome::failed(std::make_exception_ptr(TestError("The upload broke off.")));
            case 5:
                return PipelineOutcome::silent(QStringLiteral("No speech was recognised."),
                                               QStringLiteral("Nothing came back."));
            case 6:
                return PipelineOutcome::cancelled();
            case 7:
                return PipelineOutcome::failed(std::make_exception_ptr(
                    BackendTransportError(QNetworkReply::ConnectionRefusedError, QString(), false)));
            }
            throw TestError(QStringLiteral("The upload broke off."));
        };
        const qsizetype before = h.overlay.steps.size() + (retry ? 0 : 1); // a stop follows "recording"
        QSignalSpy telling(&h.coordinator, &DictationCoordinator::outcomeToTell);
        const int cuesBefore = h.sounds.completions;
        if (retry) {
            runTask(h.coordinator.retryLastSubmission());
        } else {
            dictate(h);
        }
        QCOMPARE(h.overlay.steps.mid(before), (QStringList{"processing", "hidden"}));
        QCOMPARE(h.coordinator.statusText(), status);
        QCOMPARE(h.coordinator.lastErrorMessage(), error);
        QCOMPARE(h.sounds.completions - cuesBefore, cues);
        QCOMPARE(h.coordinator.canRetryLastSubmission(), kept);
        QCOMPARE(QFileInfo::exists(h.retryFile()), kept);
        QCOMPARE(h.coordinator.retryLine(), line);
        QStringList toldNow;
        for (const QList<QVariant>& signal : telling) {
            toldNow << signal.first().toString();
        }
        QCOMPARE(toldNow, told);
    }

    // A plain file where the retry folder belongs: the failed recording cannot be kept, so nothing says it
    // is, Retry is not offered, and the line says to record again.
    void failureSaysKeptOnlyWhenTheRecordingIsKept_data() {
        QTest::addColumn<bool>("thrown"); // the wording comes from the error (else the pipeline's line)
        QTest::addColumn<QString>("line");
        const QString notKept =
            QStringLiteral("Your recording could not be kept for Retry: record it again.");
        QTest::newRow("backend unreachable")
            << true
            << "Quillvane could not reach its service. Check your internet connection, then record it again: "
               "your recording could not be kept for Retry.";
        QTest::newRow("a line of the pipeline's") << false << "The service failed. " + notKept;
    }
    void failureSaysKeptOnlyWhenTheRecordingIsKept() {
        QFETCH(bool, thrown);
        QFETCH(QString, line);
        Harness h;
        QVERIFY(QDir().mkpath(QFileInfo(h.retryFolder()).absolutePath()));
        QFile blocker(h.retryFolder());
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        h.pipeline.behaviour = [thrown](PipelineProgress&) {
            return thrown ? PipelineOutcome::failed(std::make_exception_ptr(BackendTransportError(
                                QNetworkReply::ConnectionRefusedError, QString(), false)))
                          : PipelineOutcome::failed(QStringLiteral("The service failed."));
        };
        QSignalSpy telling(&h.coordinator, &DictationCoordinator::outcomeToTell);
        dictate(h);
        QCOMPARE(h.coordinator.statusText(), line);
        QCOMPARE(h.coordinator.lastErrorMessage(), line);
        QVERIFY(!h.coordinator.canRetryLastSubmission());
        QCOMPARE(telling.size(), 1);
        QCOMPARE(telling.first().first().toString(), line);
        QVERIFY(QFileInfo(h.retryFolder()).isFile());
    }

    // Whenever Retry is offered, the line beside it is the failure of the recording it sends, named by its
    // time once a later recording has begun; what became of a later recording never stands there.
    void retryLineBelongsToTheRecordingRetrySends_data() {
        QTest::addColumn<int>("later"); // 0 silent, 1 pasted, 2 failed, 3 still recording
        QTest::addColumn<bool>("earlierStays");
        QTest::newRow("later answer held no words") << 0 << true;
        QTest::newRow("later pasted") << 1 << true;
        QTest::newRow("later failed: it is the one Retry sends") << 2 << false;
        QTest::newRow("later still recording") << 3 << true;
    }
    void retryLineBelongsToTheRecordingRetrySends() {
        QFETCH(int, later);
        QFETCH(bool, earlierStays);
        Harness h;
        h.time.clock.advance(std::chrono::hours(14) + std::chrono::minutes(2));
        const QDateTime firstAt = h.time.clock.now();
        h.recorder.clip = "earlier clip";
        h.pipeline.behaviour = [](PipelineProgress&) {
            return PipelineOutcome::failed(QStringLiteral("The backend could not be reached."));
        };
        dictate(h);
        QCOMPARE(h.coordinator.retryLine(), QStringLiteral("The backend could not be reached."));

        h.time.clock.advance(std::chrono::minutes(3));
        h.recorder.clip = "later clip";
        h.pipeline.behaviour = [later](PipelineProgress&) {
            return later == 0
                       ? PipelineOutcome::silent(QStringLiteral("No speech was recognised."), QString())
                   : later == 1 ? FakePipeline::pasted()
                                : PipelineOutcome::failed(QStringLiteral("The service was busy."));
        };
        h.shortcuts.press();
        if (later != 3) {
            h.runScheduled();
            // The line changes once an outcome is applied whole, never through another line on the way.
            QSignalSpy lineChanges(&h.coordinator, &DictationCoordinator::retryLineChanged);
            h.shortcuts.release();
            QCOMPARE(lineChanges.count(), earlierStays ? 0 : 1);
        }
        const QString earlier =
            earlierFailedAt(firstAt) + QStringLiteral("The backend could not be reached.");
        QCOMPARE(h.coordinator.retryLine(), earlierStays ? earlier : QStringLiteral("The service was busy."));
        if (later == 0) {
            // The later outcome is still told, but not beside Retry.
            QCOMPARE(h.coordinator.lastErrorMessage(), QStringLiteral("No speech was recognised."));
        }
        if (later == 3) {
            QVERIFY(!h.coordinator.canRetryLastSubmission());
            return;
        }
        QVERIFY(h.coordinator.canRetryLastSubmission());
        h.pipeline.behaviour = nullptr;
        h.pipeline.delivers = true;
        runTask(h.coordinator.retryLastSubmission());
        QCOMPARE(h.pipeline.runs.last().bytes,
                 earlierStays ? QByteArray("earlier clip") : QByteArray("later clip"));
        QVERIFY(h.pipeline.runs.last().request.isRetry);
    }

    void elapsedMillisecondsRoundsToWholeMilliseconds() {
        ManualTime time;
        const double stamp = LatencyClock::now();
        time.clock.advance(std::chrono::microseconds(1234600));
        QCOMPARE(LatencyClock::millisecondsSince(stamp), qint64(1235));
    }
};

QTEST_GUILESS_MAIN(TestDictationCoordinator)
#include "tst_dictation_coordinator.moc"
