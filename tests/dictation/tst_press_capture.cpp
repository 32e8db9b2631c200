// What a press does on the real services of the test session (Xvfb, PulseAudio, the stand-in backend): the
// microphone listens from the press on, so a tone burst started in the same instant as the press is found
// at the start of the uploaded recording, for Right Ctrl (whose press waits out the 120 ms debounce for the
// longer AI Mode combination), for that combination, and for the middle button. A held press shows the
// overlay (the X server maps its window) and sounds the start cue (heard on the speakers' monitor); a tap of
// Right Ctrl and a click of the middle button map nothing, sound nothing and upload nothing.
//
// The virtual microphone is the monitor of a null sink, which gives no samples while nothing plays into it
// (a real microphone always does): a stream of silence plays into it throughout.

#include "AudioTestMain.h"

#include "ActiveAppContextService.h"
#include "AppSettings.h"
#include "AudioCaptureService.h"
#include "BackendClient.h"
#include "DesktopDictationGraph.h"
#include "DictationCoordinator.h"
#include "DictationPipelines.h"
#include "DictationServiceAdapters.h"
#include "GlobalHotkeyService.h"
#include "KnowledgeBaseStore.h"
#include "MediaControlService.h"
#include "MouseTriggerService.h"
#include "NotesStore.h"
#include "PromptComposer.h"
#include "PromptSettingsStore.h"
#include "RecordingOverlayController.h"
#include "RecordingOverlayView.h"
#include "RunTask.h"
#include "SecureStore.h"
#include "SelectedTextService.h"
#include "SessionCoordinator.h"
#include "SoundFeedbackService.h"
#include "StandinBackend.h"
#include "TestDesktop.h"
#include "TextInsertionService.h"
#include "TranscriptionHistoryStore.h"
#include "UserDefaults.h"

#include "../services/audio/AudioTestTools.h"
#include "../services/insertion/TargetProcess.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <algorithm>
#include <csignal>

#include <sys/types.h>

// Xlib after Qt.
#include "../services/hotkeys/XTestInjector.h"

namespace {

constexpr int kRate = 16000;
constexpr double kBurstSeconds = 0.4;
constexpr int kLoud = 2000; // a sample louder than this is the burst, or a cue
constexpr int kMonitorBytesPerSecond = kRate * 2;
const QString kTargetTitle = QStringLiteral("Press notes");

enum class Trigger { RightCtrl, AiModeCombination, MiddleButton };

// The speakers' monitor, recorded into a raw file (16 kHz mono 16-bit) for as long as it lives.
class SpeakersMonitor {
public:
    explicit SpeakersMonitor(QString path) : m_path(std::move(path)) {
        m_process.start(QStringLiteral("parec"),
                        {QStringLiteral("-d"), QStringLiteral("@DEFAULT_MONITOR@"), QStringLiteral("--raw"),
                         QStringLiteral("--format=s16le"), QStringLiteral("--rate=16000"),
                         QStringLiteral("--channels=1"), QStringLiteral("--latency-msec=20"),
                         QStringLiteral("--file-format=raw"), m_path});
    }
    ~SpeakersMonitor() {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    bool isRunning() { return m_process.waitForStarted(10000) && m_process.state() == QProcess::Running; }
    qint64 size() const { return QFileInfo(m_path).size(); }
    // Waits until the monitor has recorded `seconds` more than `from` (bytes).
    bool covers(qint64 from, double seconds) {
        return QTest::qWaitFor([&] { return size() >= from + qint64(seconds * kMonitorBytesPerSecond); },
                               20000);
    }
    // Waits until the last `seconds` recorded were quiet (an earlier dictation's cues are over).
    bool quietFor(double seconds) {
        const qint64 span = qint64(seconds * kMonitorBytesPerSecond);
        return QTest::qWaitFor(
            [&] {
                const qint64 end = size();
                return end >= span && !loudSince(end - span, end);
            },
            20000);
    }
    // Whether anything loud was heard after byte `from` (up to byte `to`, or the end).
    bool loudSince(qint64 from, qint64 to = -1) const {
        QFile file(m_path);
        if (!file.open(QIODevice::ReadOnly) || !file.seek(from & ~qint64(1))) {
            return false;
        }
        const QByteArray bytes = to < 0 ? file.readAll() : file.read((to - from) & ~qint64(1));
        const auto* samples = reinterpret_cast<const qint16*>(bytes.constData());
        for (qsizetype i = 0; i < bytes.size() / 2; ++i) {
            if (std::abs(int(samples[i])) > kLoud) {
                return true;
            }
        }
        return false;
    }

private:
    QString m_path;
    QProcess m_process;
};

// The X server's map events for top-level windows, read on a connection of its own.
class MapWatcher {
public:
    MapWatcher() : m_display(XOpenDisplay(nullptr)) {
        if (m_display) {
            XSelectInput(m_display, DefaultRootWindow(m_display), SubstructureNotifyMask);
            XSync(m_display, False);
        }
    }
    ~MapWatcher() {
        if (m_display) {
            XCloseDisplay(m_display);
        }
    }
    bool isOpen() const { return m_display != nullptr; }
    // How often `window` was mapped since the last call (every event the server sent so far is read).
    int mapsOf(unsigned long window) {
        XSync(m_display, False);
        int maps = 0;
        while (XPending(m_display) > 0) {
            XEvent event;
            XNextEvent(m_display, &event);
            if (event.type == MapNotify && event.xmap.window == window) {
                ++maps;
            }
        }
        return maps;
    }

private:
    Display* m_display;
};

} // namespace

Q_DECLARE_METATYPE(Trigger)

class TestPressCapture : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_sink;
    QString m_burstPath;
    XTestInjector m_keys;
    MapWatcher m_maps;
    standin::StandinBackend m_standin;
    TargetProcess m_target{QStringLiteral(INSERTION_TARGET_PATH)};
    QProcess m_silence;
    std::unique_ptr<SpeakersMonitor> m_monitor;
    std::unique_ptr<QWidget> m_clickPad;

    std::unique_ptr<DesktopDictationGraph> m_graph;
    std::unique_ptr<MouseTriggerService> m_mouse;
    std::unique_ptr<DictationPipelines> m_pipelines;

private slots:
    void initTestCase() {
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        QVERIFY2(m_keys.isOpen() && m_maps.isOpen(), "no X display: run under scripts/test-session");
        m_sink = qEnvironmentVariable("QUILLVANE_TEST_MIC_SINK");
        QVERIFY2(!m_sink.isEmpty(), "QUILLVANE_TEST_MIC_SINK is not set: run under scripts/test-session");
        QVERIFY(m_dir.isValid());
        m_burstPath = m_dir.filePath(QStringLiteral("burst.wav"));
        const audiotest::CommandResult made = audiotest::run(
            QStringLiteral("sox"),
            {QStringLiteral("-n"), QStringLiteral("-r"), QString::number(kRate), QStringLiteral("-c"),
             QStringLiteral("1"), QStringLiteral("-b"), QStringLiteral("16"), m_burstPath,
             QStringLiteral("synth"), QString::number(kBurstSeconds), QStringLiteral("sine"),
             QStringLiteral("880"), QStringLiteral("vol"), QStringLiteral("0.5")});
        QVERIFY2(made.ok, qPrintable(made.errors));

        QVERIFY(m_standin.start() > 0);
        m_standin.setTranscript("the burst");
        m_graph = std::make_unique<DesktopDictationGraph>(m_dir.path(),
                                                          QUrl(QString::fromStdString(m_standin.baseUrl())));
        QVERIFY(runTask(m_graph->session.establishSession(QStringLiteral("google"), QStringLiteral("Google"),
                                                          QStringLiteral("press-capture-id"), std::nullopt,
                                                          std::nullopt, std::nullopt)));

        // Composed as the application composes them: dictation on Right Ctrl, AI Mode on Left Ctrl and
        // Right Ctrl, dictation on the middle button, the overlay following the recorder.
        m_graph->hotkeys.setHotkeys({{HotkeyIntent::Dictation, AppSettings::defaultHotkey()},
                                     {HotkeyIntent::SmartEdit, AppSettings::defaultSmartEditHotkey()}});
        m_graph->overlay.prepare();
        m_graph->overlay.observe(m_graph->recorder);
        m_pipelines = std::make_unique<DictationPipelines>(m_graph->backend);
        m_graph->coordinator->setPipeline(m_pipelines.get());
        m_graph->coordinator->setRetryDirectory(m_dir.filePath(QStringLiteral("Retry")));
        m_graph->coordinator->start();
        m_mouse = std::make_unique<MouseTriggerService>(
            MouseTriggerService::buttonMonitors(testDesktop().openInputMonitor));
        QPointer<DictationCoordinator> coordinator(m_graph->coordinator.get());
        m_mouse->eventHandler = [coordinator](const MouseTriggerEvent& event) {
            if (coordinator) {
                QCoro::Task<> task = event.kind == MouseTriggerEvent::Kind::Pressed
                                         ? coordinator->startMouseTrigger(event.mode)
                                         : coordinator->stopRecording();
                Q_UNUSED(task);
            }
        };
        m_graph->coordinator->onPressDecided = [this](bool becameRecording) {
            m_mouse->decideCurrentPress(becameRecording ? ButtonPressDecision::Keep
                                                        : ButtonPressDecision::Replay);
        };
        m_mouse->setMode(MouseTriggerMode::Dictation);

        QVERIFY(m_target.start({QStringLiteral("--title"), kTargetTitle}));
        QTRY_VERIFY_WITH_TIMEOUT(m_target.isActive(), 10000);
        // The middle button is clicked over a window of this test that the window manager does not manage
        // (over the bare desktop, the window manager would open its menu and keep it open; over a managed
        // window it would move the focus).
        m_clickPad = std::make_unique<QWidget>(nullptr, Qt::Tool | Qt::FramelessWindowHint |
                                                            Qt::X11BypassWindowManagerHint |
                                                            Qt::WindowDoesNotAcceptFocus);
        m_clickPad->setAttribute(Qt::WA_ShowWithoutActivating);
        m_clickPad->setGeometry(0, 0, 120, 120);
        m_clickPad->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_clickPad.get()));
        const QPoint pad = m_clickPad->geometry().center();
        m_keys.moveTo(pad.x(), pad.y());
        QTRY_VERIFY_WITH_TIMEOUT(m_target.isActive(), 10000);

        // Silence into the virtual microphone from now on; the microphone runs in real time once the
        // sink has finished its current long block, which a recording that receives samples shows.
        // (A short latency: the null sink renders in blocks as long as its streams allow, up to 2 s.)
        m_silence.start(QStringLiteral("pacat"), {QStringLiteral("--playback"), QStringLiteral("--raw"),
                                                  QStringLiteral("--latency-msec=20"), QStringLiteral("-d"),
                                                  m_sink, QStringLiteral("/dev/zero")});
        QVERIFY(m_silence.waitForStarted(10000));
        runTask(m_graph->recorder.startRecording());
        QTRY_VERIFY_WITH_TIMEOUT(m_graph->recorder.framesWritten() > kRate / 2, 20000);
        QFile::remove(m_graph->recorder.stopRecording().url.toLocalFile());

        m_monitor = std::make_unique<SpeakersMonitor>(m_dir.filePath(QStringLiteral("speakers.raw")));
        QVERIFY(m_monitor->isRunning());
        QVERIFY(m_monitor->covers(0, 0.2));
    }

    void cleanupTestCase() {
        m_mouse.reset();
        if (m_graph) {
            m_graph->coordinator.reset();
            m_graph->media.flush();
            m_graph->secureStore.deleteSessionToken();
            runTask(m_graph->secureStore.settled());
        }
        m_monitor.reset();
        m_silence.kill();
        m_silence.waitForFinished(5000);
        m_target.stop();
        m_standin.stop();
    }

    // A press held past the minimum hold with a tone burst started in the same instant: the upload begins
    // with the whole burst, the overlay was mapped and the start cue heard while the press was held.
    void heldPressKeepsTheAudioFromThePress_data() {
        QTest::addColumn<Trigger>("trigger");
        QTest::addColumn<QString>("uploadPath");
        QTest::newRow("Right Ctrl") << Trigger::RightCtrl << "/api/transcription";
        QTest::newRow("AI Mode: Right Ctrl, then Left Ctrl")
            << Trigger::AiModeCombination << "/api/transcription/refine";
        QTest::newRow("middle button") << Trigger::MiddleButton << "/api/transcription";
    }
    void heldPressKeepsTheAudioFromThePress() {
        QFETCH(Trigger, trigger);
        QFETCH(QString, uploadPath);
        const std::string path = uploadPath.toStdString();
        if (trigger == Trigger::AiModeCombination) {
            const QString selection = QStringLiteral("draft text for the team");
            QCOMPARE(m_target.setText(selection), QByteArray("done"));
            QCOMPARE(m_target.select(0, int(selection.size())), QByteArray("done"));
        }
        const int uploads = m_standin.receivedCount("POST", path);
        const unsigned long overlayWindow = m_graph->overlay.panel()->winId();
        m_maps.mapsOf(overlayWindow);
        QVERIFY(m_monitor->quietFor(0.5));
        const qint64 heardFrom = m_monitor->size();

        QProcess burst;
        press(trigger);
        auto letGo = qScopeGuard([&] { release(trigger); });
        burst.start(QStringLiteral("paplay"), {QStringLiteral("-d"), m_sink, m_burstPath});
        QTRY_VERIFY_WITH_TIMEOUT(m_graph->overlay.isPanelVisible(), 10000);
        QVERIFY(m_monitor->covers(m_monitor->size(), 0.6)); // the start cue has had its time
        QTRY_COMPARE_WITH_TIMEOUT(burst.state(), QProcess::NotRunning, 20000);
        QCOMPARE(burst.exitCode(), 0);
        QVERIFY(m_monitor->loudSince(heardFrom));
        letGo.dismiss();
        const qint64 releasedAt = m_monitor->size();
        release(trigger);

        QTRY_COMPARE_WITH_TIMEOUT(m_standin.receivedCount("POST", path), uploads + 1, 60000);
        QCOMPARE(m_maps.mapsOf(overlayWindow), 1);
        const auto upload = m_standin.lastRequest(path);
        QVERIFY(upload && upload->file);
        const QString wavPath = m_dir.filePath(QStringLiteral("upload.wav"));
        QFile wavFile(wavPath);
        QVERIFY(wavFile.open(QIODevice::WriteOnly | QIODevice::Truncate));
        wavFile.write(QByteArray::fromStdString(upload->file->content));
        wavFile.close();
        const std::optional<audiotest::Wav> wav = audiotest::readWav(wavPath);
        QVERIFY(wav);
        const auto span = audiotest::loudSpan(wav->samples, kLoud);
        QVERIFY2(span, "the burst is not in the upload");
        const double startsAt = double(span->first) / kRate;
        const double lasts = double(span->second - span->first) / kRate;
        qInfo("burst in the upload: from %.3f s, %.3f s of %.3f s", startsAt, lasts, kBurstSeconds);
        // The burst begins when paplay has started and reached the server, a few tenths of a second
        // after the press on a busy machine: the recording holds it from there on.
        QVERIFY2(startsAt < 1.0, qPrintable(QString::number(startsAt)));
        // The debounce alone would have cut 120 ms, the overlay's hold 450 ms.
        QVERIFY2(lasts > kBurstSeconds - 0.08, qPrintable(QString::number(lasts)));
        QTRY_COMPARE_WITH_TIMEOUT(m_graph->overlay.state(), RecordingOverlayController::OverlayState::Hidden,
                                  30000);
        // The text was delivered: its completion cue is heard, and over before the next case listens.
        QVERIFY2(QTest::qWaitFor([&] { return m_monitor->loudSince(releasedAt); }, 20000),
                 "no completion cue after the dictation");
        QVERIFY(m_monitor->quietFor(0.5));
    }

    // A tap of Right Ctrl and a click of the middle button: the microphone opened and closed again, and
    // nothing else happened: no window mapped, no cue, no upload, no history. Also when the sound server
    // is paused through the tap (0.1 s) and a while after it (0.6 s in all), so that the microphone starts
    // only after the release: the hold is the press's, not the start's.
    void tapsLeaveNothing_data() {
        QTest::addColumn<Trigger>("trigger");
        QTest::addColumn<bool>("serverPaused");
        QTest::newRow("Right Ctrl tap") << Trigger::RightCtrl << false;
        QTest::newRow("middle click") << Trigger::MiddleButton << false;
        QTest::newRow("Right Ctrl tap, sound server paused") << Trigger::RightCtrl << true;
        QTest::newRow("middle click, sound server paused") << Trigger::MiddleButton << true;
    }
    void tapsLeaveNothing() {
        QFETCH(Trigger, trigger);
        QFETCH(bool, serverPaused);
        QTRY_COMPARE_WITH_TIMEOUT(m_graph->overlay.state(), RecordingOverlayController::OverlayState::Hidden,
                                  30000);
        const int transcriptions = m_standin.receivedCount("POST", "/api/transcription");
        const qsizetype history = m_graph->history.entries().size();
        const unsigned long overlayWindow = m_graph->overlay.panel()->winId();
        m_maps.mapsOf(overlayWindow);
        QVERIFY(m_monitor->quietFor(0.5));
        const qint64 heardFrom = m_monitor->size();
        QSignalSpy recording(&m_graph->recorder, &AudioCaptureService::isRecordingChanged);

        if (serverPaused) {
            const qint64 server = audiotest::soundServerPid();
            QVERIFY(server > 0);
            QElapsedTimer paused;
            QVERIFY(::kill(pid_t(server), SIGSTOP) == 0);
            paused.start();
            auto resume = qScopeGuard([server] { ::kill(pid_t(server), SIGCONT); });
            press(trigger);
            QTest::qWait(100); // the tap's own length
            release(trigger);
            QTest::qWait(int(std::max<qint64>(0, 600 - paused.elapsed()))); // the pause's own length
        } else {
            press(trigger);
            release(trigger);
        }
        QTRY_VERIFY_WITH_TIMEOUT(recording.count() >= 2 && !m_graph->recorder.isRecording(), 10000);
        QCOMPARE(recording.first().first().toBool(), true); // it did listen
        QVERIFY(m_monitor->covers(m_monitor->size(), 1.0)); // a cue would have been heard by now

        QCOMPARE(m_maps.mapsOf(overlayWindow), 0);
        QVERIFY(!m_graph->overlay.isPanelVisible());
        QVERIFY(!m_monitor->loudSince(heardFrom));
        QCOMPARE(m_standin.receivedCount("POST", "/api/transcription"), transcriptions);
        QCOMPARE(m_graph->history.entries().size(), history);
    }

private:
    void press(Trigger trigger) {
        switch (trigger) {
        case Trigger::RightCtrl:
            m_keys.press(XK_Control_R);
            break;
        case Trigger::AiModeCombination:
            m_keys.press(XK_Control_R);
            m_keys.press(XK_Control_L);
            break;
        case Trigger::MiddleButton:
            m_keys.button(2, true);
            break;
        }
    }
    void release(Trigger trigger) {
        switch (trigger) {
        case Trigger::RightCtrl:
            m_keys.release(XK_Control_R);
            break;
        case Trigger::AiModeCombination:
            m_keys.release(XK_Control_L);
            m_keys.release(XK_Control_R);
            break;
        case Trigger::MiddleButton:
            m_keys.button(2, false);
            break;
        }
    }
};

QUILLVANE_AUDIO_TEST_MAIN(TestPressCapture, QApplication)
#include "tst_press_capture.moc"
