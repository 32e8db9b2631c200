// One dictation on the real services of the test session: Right Ctrl held through XTest on Xvfb while
// flite's speech plays into the virtual microphone, then released. The pipeline is handed a WAV that
// passes the speech check and a prompt describing the frontmost window; output is muted while recording
// and restored after; the token comes from the Secret Service. A silent hold is turned away by the speech
// check with the silent texts.

#include "AudioTestMain.h"

#include "DesktopDictationGraph.h"
#include "RunTask.h"
#include "SpeechDetection.h"

#include "../services/audio/AudioTestTools.h"

#include <algorithm>

#include <QApplication>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

// Xlib after Qt.
#include "../services/hotkeys/XTestInjector.h"

namespace {

constexpr int kRate = 16000;
const QString kTargetTitle = QStringLiteral("Quarterly report draft");

struct Handed {
    PipelineRequest request;
    QByteArray bytes;
};

// Stands in for the mode pipelines: keeps what it was handed and applies the speech check as they do.
class SpeechCheckingPipeline final : public DictationPipeline {
public:
    QList<Handed> runs;

    QCoro::Task<PipelineOutcome> run(PipelineRequest request, PipelineProgress& out) override {
        QFile file(request.recording.url.toLocalFile());
        file.open(QIODevice::ReadOnly);
        runs << Handed{request, file.readAll()};
        if (!SpeechDetection::hasMeaningfulAudio(runs.last().bytes, request.recording.duration,
                                                 out.services().settings.silenceThreshold())) {
            co_return PipelineOutcome::silent(DictationTexts::silent, DictationTexts::silentSummary);
        }
        out.uploading(std::nullopt);
        // Nothing is sent on: the recording stays for Retry.
        co_return PipelineOutcome::cancelled(QStringLiteral("Handed over."));
    }
};

} // namespace

class TestDictationSession : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_sink;
    QProcess m_silence;
    QString m_speechPath;
    double m_speechSeconds = 0;
    XTestInjector m_keys;

    SpeechCheckingPipeline m_pipeline;
    std::unique_ptr<DesktopDictationGraph> m_graph;
    QWidget m_target;

    bool play(const QString& path) {
        const audiotest::CommandResult result =
            audiotest::run(QStringLiteral("paplay"), {QStringLiteral("-d"), m_sink, path});
        if (!result.ok) {
            qWarning("paplay: %s", qPrintable(result.errors));
        }
        return result.ok;
    }

    // Holds Right Ctrl until the coordinator records, runs `whileHeld`, then lets go and waits
    // for the clip to reach the pipeline.
    template <class Action> void holdRightCtrl(Action whileHeld) {
        const qsizetype runsBefore = m_pipeline.runs.size();
        m_keys.press(XK_Control_R);
        QTRY_VERIFY_WITH_TIMEOUT(m_graph->recorder.isRecording(), 10000);
        whileHeld();
        m_keys.release(XK_Control_R);
        QTRY_COMPARE_WITH_TIMEOUT(m_pipeline.runs.size(), runsBefore + 1, 10000);
        QVERIFY(!m_graph->recorder.isRecording());
    }

private slots:
    void initTestCase() {
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        QVERIFY2(m_keys.isOpen(), "no X display: run under scripts/test-session");
        m_sink = qEnvironmentVariable("QUILLVANE_TEST_MIC_SINK");
        QVERIFY2(!m_sink.isEmpty(), "QUILLVANE_TEST_MIC_SINK is not set: run under scripts/test-session");
        // The virtual microphone gives no samples while nothing plays into it (a real one always does):
        // silence plays into it throughout, at a short latency.
        m_silence.start(QStringLiteral("pacat"), {QStringLiteral("--playback"), QStringLiteral("--raw"),
                                                  QStringLiteral("--latency-msec=20"), QStringLiteral("-d"),
                                                  m_sink, QStringLiteral("/dev/zero")});
        QVERIFY(m_silence.waitForStarted(10000));
        QVERIFY(m_dir.isValid());
        QString error;
        m_speechPath = m_dir.filePath(QStringLiteral("speech.wav"));
        QVERIFY2(audiotest::makeSpeech(
                     QStringLiteral("Please send the quarterly report to Margaret before Friday."),
                     m_dir.filePath(QStringLiteral("speech-raw.wav")), m_speechPath, &error),
                 qPrintable(error));
        m_speechSeconds = double(audiotest::readWav(m_speechPath)->samples.size()) / kRate;

        // Settings and stores in a throwaway folder (dictation on Right Ctrl held alone); a backend that
        // does not answer.
        m_graph =
            std::make_unique<DesktopDictationGraph>(m_dir.path(), QUrl(QStringLiteral("http://127.0.0.1:9")));
        // The most capable tier, so the full prompt is composed.
        PromptSettings prompts = m_graph->prompts.settings();
        prompts.transcriptionModel = QStringLiteral("keystoner");
        m_graph->prompts.setSettings(prompts);
        m_graph->knowledgeBase.createDictionaryTerm(QStringLiteral("Margaret"), QString());

        // A session token from the Secret Service; the refresh finds no backend and keeps it.
        m_graph->secureStore.writeSessionToken(QStringLiteral("integration-session-token"));
        runTask(m_graph->session.bootstrapFromSecureStore());
        QCOMPARE(m_graph->session.activeSessionToken(), QStringLiteral("integration-session-token"));

        m_graph->coordinator->setPipeline(&m_pipeline);
        m_graph->coordinator->setRetryDirectory(m_dir.filePath(QStringLiteral("Retry")));
        m_graph->coordinator->start();
        QCOMPARE(m_graph->coordinator->statusText(),
                 QStringLiteral("Hotkey registered. Hold the shortcut to record."));

        // The window the user dictates into.
        m_target.setWindowTitle(kTargetTitle);
        m_target.resize(400, 200);
        m_target.show();
        m_target.activateWindow();
        QTRY_COMPARE_WITH_TIMEOUT(m_graph->context.currentContext().windowTitle, kTargetTitle, 10000);
    }

    void cleanupTestCase() {
        m_graph->coordinator.reset();
        m_graph->media.flush();
        m_graph->secureStore.deleteSessionToken();
        runTask(m_graph->secureStore.settled());
        m_silence.kill();
        m_silence.waitForFinished(5000);
    }

    void speechHeldOnRightCtrlReachesThePipeline() {
        // Another application plays: it is muted while the user dictates, the output itself never is.
        audiotest::OtherAppStream music(QStringLiteral("Music"));
        QVERIFY(music.start());
        holdRightCtrl([&] {
            QTRY_COMPARE_WITH_TIMEOUT(m_graph->coordinator->statusText(), QStringLiteral("Recording..."),
                                      5000);
            QTRY_COMPARE_WITH_TIMEOUT(music.muted(), std::optional<bool>(true), 10000);
            QCOMPARE(audiotest::sinkMuted(), false);
            const qint64 atStart = m_graph->recorder.framesWritten();
            QVERIFY(play(m_speechPath));
            // Let the clip's end travel through the server into the file: half a second past it, and at
            // least the clip's length (a loaded machine can drop frames of a lagging record stream).
            const qint64 atEnd =
                std::max(m_graph->recorder.framesWritten(), atStart + qint64(m_speechSeconds * kRate));
            QTRY_VERIFY_WITH_TIMEOUT(m_graph->recorder.framesWritten() >= atEnd + kRate / 2, 20000);
        });
        QTRY_COMPARE_WITH_TIMEOUT(music.muted(), std::optional<bool>(false), 10000);

        QVERIFY(!m_pipeline.runs.isEmpty());
        const Handed& handed = m_pipeline.runs.last();
        QCOMPARE(handed.request.mode, RecordingMode::Transcription);
        QCOMPARE(handed.request.outputMode, OutputMode::Paste);
        QCOMPARE(handed.request.sessionGeneration, m_graph->session.sessionGeneration());
        QVERIFY2(handed.request.recording.duration >= m_speechSeconds,
                 qPrintable(QString::number(handed.request.recording.duration)));
        QVERIFY(handed.bytes.startsWith("RIFF"));
        QVERIFY(SpeechDetection::hasMeaningfulAudio(handed.bytes, handed.request.recording.duration,
                                                    m_graph->settings.silenceThreshold()));
        QCOMPARE(m_graph->coordinator->statusText(), QStringLiteral("Handed over."));

        // The prompt describes the frontmost window and carries the vocabulary.
        const PromptCompositionResult& prompt = handed.request.promptResult;
        QCOMPARE(prompt.context.windowTitle, kTargetTitle);
        QVERIFY2(prompt.prompt.contains(QStringLiteral(" CONTEXT: User is currently in ") +
                                        prompt.context.appName + QStringLiteral(" (window: ") + kTargetTitle +
                                        QStringLiteral(").")),
                 qPrintable(prompt.prompt));
        QVERIFY(prompt.prompt.contains(QStringLiteral("\n\nPROTECTED VOCABULARY:\nMargaret")));

        // The temporary recording is gone; its copy waits in the retry folder.
        QVERIFY(!QFileInfo::exists(handed.request.recording.url.toLocalFile()));
        QFile copy(m_dir.filePath(QStringLiteral("Retry/last-recording.wav")));
        QVERIFY(copy.open(QIODevice::ReadOnly));
        QCOMPARE(copy.readAll(), handed.bytes);
        QVERIFY(m_graph->coordinator->canRetryLastSubmission());
    }

    // Every transcription request carries the knowledge base as JSON, which the app keeps between
    // dictations: each kind of change to the lists reaches the next request at once.
    void knowledgeBaseTextFollowsEveryChange() {
        KnowledgeBaseStore& store = m_graph->knowledgeBase;
        const KnowledgeBaseSource& source = m_graph->system.services().knowledgeBase;
        const auto dictionary = [&] { return source.dictionaryJson().value_or(QStringLiteral("(none)")); };
        const auto snippets = [&] { return source.snippetsJson().value_or(QStringLiteral("(none)")); };
        QVERIFY2(dictionary().contains(QStringLiteral("\"Margaret\"")), qPrintable(dictionary()));

        const QUuid term = store.createDictionaryTerm(QStringLiteral("Quillterm"), QStringLiteral("a name"));
        QVERIFY2(dictionary().contains(QStringLiteral("\"Quillterm\"")), qPrintable(dictionary()));
        store.updateDictionaryTerm(term, QStringLiteral("Quillword"), QStringLiteral("a name"));
        QVERIFY2(dictionary().contains(QStringLiteral("\"Quillword\"")) &&
                     !dictionary().contains(QStringLiteral("\"Quillterm\"")),
                 qPrintable(dictionary()));
        store.deleteDictionaryTerm(term);
        QVERIFY2(!dictionary().contains(QStringLiteral("Quillword")), qPrintable(dictionary()));

        const QUuid snippet = store.createSnippet(QStringLiteral("sig"), QStringLiteral("Kind regards"));
        QVERIFY2(snippets().contains(QStringLiteral("Kind regards")), qPrintable(snippets()));
        store.updateSnippet(snippet, QStringLiteral("sig"), QStringLiteral("Best wishes"));
        QVERIFY2(snippets().contains(QStringLiteral("Best wishes")), qPrintable(snippets()));

        // What a sync brings in, and what it takes away.
        QList<DictionaryEntryDTO> synced = store.dictionaryDTOs();
        synced.append(DictionaryEntryDTO{QStringLiteral("Cloudterm"), std::nullopt});
        store.applySynced(store.snippetDTOs(), synced);
        QVERIFY2(dictionary().contains(QStringLiteral("\"Cloudterm\"")), qPrintable(dictionary()));
        store.applySynced({}, store.dictionaryDTOs());
        QVERIFY2(!snippets().contains(QStringLiteral("Best wishes")), qPrintable(snippets()));
        store.mergeRemote({SnippetDTO{QStringLiteral("merged"), QStringLiteral("From the cloud")}}, {});
        QVERIFY2(snippets().contains(QStringLiteral("From the cloud")), qPrintable(snippets()));

        // Put back as the other cases found it, over copies: each deletion changes the store's own list.
        const QList<DictionaryTerm> terms = store.dictionaryTerms();
        for (const DictionaryTerm& entry : terms) {
            if (entry.term != QLatin1String("Margaret")) {
                store.deleteDictionaryTerm(entry.id);
            }
        }
        const QList<KnowledgeSnippet> allSnippets = store.snippets();
        for (const KnowledgeSnippet& entry : allSnippets) {
            store.deleteSnippet(entry.id);
        }
    }

    void silentHoldIsTurnedAway() {
        holdRightCtrl([&] {
            const qint64 start = m_graph->recorder.framesWritten();
            QTRY_VERIFY_WITH_TIMEOUT(m_graph->recorder.framesWritten() >= start + kRate * 3 / 2, 20000);
        });
        const Handed& handed = m_pipeline.runs.last();
        QVERIFY(handed.request.recording.duration >= 1.5);
        QCOMPARE(m_graph->coordinator->statusText(), QStringLiteral("No speech detected."));
        QCOMPARE(m_graph->coordinator->lastErrorMessage(), QStringLiteral("No speech detected."));
        QCOMPARE(m_graph->coordinator->lastRecordingSummary(),
                 QStringLiteral("The recording was silent, so Quillvane did not insert any text."));
        QCOMPARE(m_graph->overlay.state(), RecordingOverlayController::OverlayState::Hidden);
        QVERIFY(!QFileInfo::exists(handed.request.recording.url.toLocalFile()));
    }
};

QUILLVANE_AUDIO_TEST_MAIN(TestDictationSession, QApplication)
#include "tst_dictation_session.moc"
