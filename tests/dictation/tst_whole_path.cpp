// The whole path on the real services of the test session: Right Ctrl held through XTest on Xvfb while
// flite's speech plays into the virtual microphone, then released; the stand-in backend recognises the
// speech, and the text is pasted into a Qt window of another process. Afterwards the history holds the
// text, the overlay is hidden and the clipboard holds what the user had on it before. AI Mode the same way
// (Left Ctrl and Right Ctrl held): text selected in that window, a spoken instruction, and the selection
// replaced by its rewrite.

#include "AudioTestMain.h"

#include "DesktopDictationGraph.h"
#include "DictationPipelines.h"
#include "KeyringControl.h"
#include "RunTask.h"
#include "SpokenWords.h"
#include "StandinBackend.h"

#include "../services/audio/AudioTestTools.h"
#include "../services/insertion/TargetProcess.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

// Xlib after Qt.
#include "../services/hotkeys/XTestInjector.h"

namespace {

constexpr int kRate = 16000;
const QString kSentence = QStringLiteral("we need more time to finish the project");
const QString kTargetTitle = QStringLiteral("Project notes");
const QString kUserClipboard = QStringLiteral("what the user copied before");

} // namespace

class TestWholePath : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_sink;
    QString m_speechPath;
    XTestInjector m_keys;
    standin::StandinBackend m_standin;
    TargetProcess m_target{QStringLiteral(INSERTION_TARGET_PATH)};

    std::unique_ptr<DictationPipelines> m_pipelines;
    std::unique_ptr<DesktopDictationGraph> m_graph;

private slots:
    void initTestCase() {
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        QVERIFY2(m_keys.isOpen(), "no X display: run under scripts/test-session");
        m_sink = qEnvironmentVariable("QUILLVANE_TEST_MIC_SINK");
        QVERIFY2(!m_sink.isEmpty(), "QUILLVANE_TEST_MIC_SINK is not set: run under scripts/test-session");
        QVERIFY(m_dir.isValid());
        QString error;
        m_speechPath = m_dir.filePath(QStringLiteral("speech.wav"));
        QVERIFY2(audiotest::makeSpeech(kSentence, m_dir.filePath(QStringLiteral("speech-raw.wav")),
                                       m_speechPath, &error),
                 qPrintable(error));

        QVERIFY(m_standin.start() > 0);
        m_graph = std::make_unique<DesktopDictationGraph>(m_dir.path(),
                                                          QUrl(QString::fromStdString(m_standin.baseUrl())));

        // Signed in against the stand-in; the token lives in the session's Secret Service.
        QVERIFY(runTask(m_graph->session.establishSession(QStringLiteral("google"), QStringLiteral("Google"),
                                                          QStringLiteral("whole-path-id"), std::nullopt,
                                                          std::nullopt, std::nullopt)));
        QCOMPARE(runTask(m_graph->secureStore.readSessionToken()), m_graph->session.activeSessionToken());

        // Dictation on Right Ctrl held alone, AI Mode on Left Ctrl and Right Ctrl held.
        m_graph->hotkeys.setHotkeys({{HotkeyIntent::Dictation, AppSettings::defaultHotkey()},
                                     {HotkeyIntent::SmartEdit, AppSettings::defaultSmartEditHotkey()}});
        m_pipelines = std::make_unique<DictationPipelines>(m_graph->backend);
        m_graph->coordinator->setPipeline(m_pipelines.get());
        m_graph->coordinator->setRetryDirectory(m_dir.filePath(QStringLiteral("Retry")));
        m_graph->coordinator->start();

        // The window the user dictates into, frontmost, with the user's own text on the clipboard.
        QVERIFY(m_target.start({QStringLiteral("--title"), kTargetTitle}));
        QCOMPARE(m_target.setClipboard(kUserClipboard, false), QByteArray("done"));
        QTRY_COMPARE_WITH_TIMEOUT(m_graph->context.currentContext().windowTitle, kTargetTitle, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(m_target.isActive(), 10000);
    }

    void cleanupTestCase() {
        m_graph->coordinator.reset();
        m_graph->media.flush();
        m_graph->secureStore.deleteSessionToken();
        runTask(m_graph->secureStore.settled());
        m_target.stop();
        m_standin.stop();
    }

    void spokenSentenceLandsInTheFrontmostWindow() {
        m_keys.press(XK_Control_R);
        QTRY_VERIFY_WITH_TIMEOUT(m_graph->recorder.isRecording(), 10000);
        QVERIFY(playIntoTheMicrophone(m_speechPath));
        m_keys.release(XK_Control_R);

        QTRY_COMPARE_WITH_TIMEOUT(m_graph->coordinator->statusText(),
                                  QStringLiteral("Dictation pasted into the active app."), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(!m_target.text().isEmpty(), 10000);
        QCOMPARE(words(m_target.text()), words(kSentence));

        QVERIFY(!m_graph->history.entries().isEmpty());
        QCOMPARE(m_graph->history.entries().first().text, m_target.text());
        QCOMPARE(m_graph->overlay.state(), RecordingOverlayController::OverlayState::Hidden);
        QCOMPARE(m_graph->coordinator->lastErrorMessage(), std::nullopt);

        // The paste borrowed the clipboard and gave it back.
        std::optional<QString> clipboard;
        QTRY_VERIFY_WITH_TIMEOUT((clipboard = m_target.clipboard().text) == kUserClipboard, 5000);

        // The backend received the recording made from the microphone, and counted its words.
        const auto upload = m_standin.lastRequest("/api/transcription");
        QVERIFY(upload.has_value());
        QVERIFY(upload->file.has_value());
        QCOMPARE(m_graph->session.totalWords(), qint64(words(kSentence).size()));
    }

    void spokenInstructionRewritesTheSelection_data() {
        QTest::addColumn<QString>("instruction");
        QTest::addColumn<QString>("selection");
        QTest::addColumn<QString>("rewritten");
        QTest::newRow("upper case") << "make it upper case"
                                    << "draft text for the team"
                                    << "DRAFT TEXT FOR THE TEAM";
        QTest::newRow("lower case") << "lower case"
                                    << "Quarterly REPORT Draft"
                                    << "quarterly report draft";
    }
    void spokenInstructionRewritesTheSelection() {
        QFETCH(QString, instruction);
        QFETCH(QString, selection);
        QFETCH(QString, rewritten);
        const QString speech = m_dir.filePath(QStringLiteral("instruction.wav"));
        QString error;
        QVERIFY2(audiotest::makeSpeech(instruction, m_dir.filePath(QStringLiteral("instruction-raw.wav")),
                                       speech, &error),
                 qPrintable(error));
        QCOMPARE(m_target.setText(selection), QByteArray("done"));
        QCOMPARE(m_target.select(0, int(selection.size())), QByteArray("done"));
        QTRY_COMPARE_WITH_TIMEOUT(m_target.text(), selection, 5000);

        m_keys.press(XK_Control_L);
        m_keys.press(XK_Control_R);
        QTRY_VERIFY_WITH_TIMEOUT(m_graph->recorder.isRecording(), 10000);
        QVERIFY(playIntoTheMicrophone(speech));
        m_keys.release(XK_Control_R);
        m_keys.release(XK_Control_L);

        QTRY_COMPARE_WITH_TIMEOUT(m_graph->coordinator->statusText(),
                                  QStringLiteral("AI Mode applied and pasted into the active app."), 60000);
        QTRY_COMPARE_WITH_TIMEOUT(m_target.text(), rewritten, 10000);
        QCOMPARE(m_graph->history.entries().first().text, rewritten);
        QCOMPARE(m_graph->coordinator->lastErrorMessage(), std::nullopt);

        // The combined call carried the selection as AI Mode does.
        const auto request = m_standin.lastRequest("/api/transcription/refine");
        QVERIFY(request.has_value());
        QCOMPARE(QString::fromStdString(request->formFields.at("selected_text")), selection);
        QCOMPARE(QString::fromStdString(request->formFields.at("refinement_mode")),
                 QStringLiteral("generic"));

        // Reading the selection and pasting borrowed the clipboard; it is the user's again.
        std::optional<QString> clipboard;
        QTRY_VERIFY_WITH_TIMEOUT((clipboard = m_target.clipboard().text) == kUserClipboard, 5000);
    }

    // A keyring's password prompt (the stock gcr prompter, brought up by a program that needs the locked
    // keyring) comes up in front while the words are on their way. It gets none of them: the password
    // typed into it afterwards unlocks the keyring. They wait for Retry, Home says why, and Retry puts
    // them into the window they were dictated into.
    void aPromptThatCameUpMeanwhileGetsNothing() {
        // The session bus starts the prompter on this display, as a desktop session's does.
        KeyringControl::output(QStringLiteral("dbus-send"),
                               {"--session", "--print-reply", "--dest=org.freedesktop.DBus",
                                "/org/freedesktop/DBus", "org.freedesktop.DBus.UpdateActivationEnvironment",
                                "dict:string:string:DISPLAY," + qEnvironmentVariable("DISPLAY")});
        const QStringList item{"service", "quillvane-prompt-probe", "account", "someone"};
        KeyringControl::output(QStringLiteral("secret-tool"), QStringList{"store", "--label=probe"} + item,
                               "kept secret");
        QCOMPARE(KeyringControl::itemCount(item), 1);
        QVERIFY(KeyringControl::lock());
        QCOMPARE(m_target.setText(QString()), QByteArray("done"));
        QTRY_VERIFY_WITH_TIMEOUT(m_target.isActive(), 10000);
        m_standin.setDelay("/api/transcription", std::chrono::milliseconds(10000));
        const auto undelay =
            qScopeGuard([this] { m_standin.setDelay("/api/transcription", std::chrono::milliseconds(0)); });

        m_keys.press(XK_Control_R);
        QTRY_VERIFY_WITH_TIMEOUT(m_graph->recorder.isRecording(), 10000);
        QVERIFY(playIntoTheMicrophone(m_speechPath));
        m_keys.release(XK_Control_R);
        QProcess lookup;
        lookup.start(QStringLiteral("secret-tool"), QStringList{"lookup"} + item);
        const auto stopLookup = qScopeGuard([&lookup] {
            lookup.kill();
            lookup.waitForFinished(5000);
        });
        QTRY_COMPARE_WITH_TIMEOUT(
            testDesktop().windows->frontmostWindow().value_or(FrontmostWindow{}).instanceName,
            std::optional<QString>(QStringLiteral("gcr-prompter")), 30000);

        QTRY_VERIFY_WITH_TIMEOUT(m_graph->coordinator->lastErrorMessage().has_value(), 60000);
        QVERIFY2(m_graph->coordinator->lastErrorMessage()->contains(QStringLiteral("Unlock Login Keyring")),
                 qPrintable(*m_graph->coordinator->lastErrorMessage()));
        QVERIFY(m_graph->coordinator->canRetryLastSubmission());
        QCOMPARE(m_target.text(), QString());

        // The password alone unlocks the keyring: nothing else was in the prompt's field.
        runTask(testDesktop().keys->typeText(QString::fromLatin1(KeyringControl::kTestSessionPassword),
                                             std::chrono::milliseconds(0)));
        m_keys.press(XK_Return);
        m_keys.release(XK_Return);
        QTRY_COMPARE_WITH_TIMEOUT(lookup.state(), QProcess::NotRunning, 20000);
        QCOMPARE(lookup.readAllStandardOutput().trimmed(), QByteArray("kept secret"));
        QCOMPARE(KeyringControl::loginLocked(), std::optional<bool>(false));

        m_standin.setDelay("/api/transcription", std::chrono::milliseconds(0));
        runTask(m_graph->coordinator->retryLastSubmission());
        QTRY_VERIFY_WITH_TIMEOUT(!m_target.text().isEmpty(), 20000);
        QCOMPARE(words(m_target.text()), words(kSentence));
    }

    // The backend's text holds a lone carriage return, vertical tab or next line between two words: it
    // reaches the window as a line break between them, not as nothing (which glued "ran5" and "touch").
    void aLoneLineBreakInTheTextKeepsTheWordsApart_data() {
        QTest::addColumn<QString>("breaker");
        QTest::newRow("carriage return") << QStringLiteral("\r");
        QTest::newRow("vertical tab") << QStringLiteral("\v");
        QTest::newRow("next line") << QStringLiteral("\u0085");
    }
    void aLoneLineBreakInTheTextKeepsTheWordsApart() {
        QFETCH(QString, breaker);
        QCOMPARE(m_target.setText(QString()), QByteArray("done"));
        QTRY_VERIFY_WITH_TIMEOUT(m_target.isActive(), 10000);
        m_standin.setTranscript(
            (QStringLiteral("echo ran5") + breaker + QStringLiteral("touch six")).toStdString());
        const auto plain = qScopeGuard([this] { m_standin.setTranscript(std::string()); });

        m_keys.press(XK_Control_R);
        QTRY_VERIFY_WITH_TIMEOUT(m_graph->recorder.isRecording(), 10000);
        QVERIFY(playIntoTheMicrophone(m_speechPath));
        m_keys.release(XK_Control_R);

        QTRY_VERIFY_WITH_TIMEOUT(m_target.text().contains(QStringLiteral("six")), 60000);
        QCOMPARE(m_target.text().trimmed(), QStringLiteral("echo ran5\ntouch six"));
    }

    // The user brings another window, open since before the recording, to the front while the words are on
    // their way: it is where the user wants them, so it gets them (only a window that came up meanwhile is
    // passed over), and the history names it rather than the window of the press.
    void aWindowSwitchedToMeanwhileGetsTheWordsAndTheName() {
        const auto windowOf = [](const TargetProcess& target) -> quint64 {
            const auto front = testDesktop().windows->frontmostWindow();
            return front && front->processId == target.pid() ? front->windowId : 0;
        };
        QCOMPARE(m_target.setText(QString()), QByteArray("done"));
        QTRY_VERIFY_WITH_TIMEOUT(m_target.isActive(), 10000);
        const quint64 pressWindow = windowOf(m_target);
        QVERIFY(pressWindow != 0);
        TargetProcess other{QStringLiteral(INSERTION_TARGET_PATH)};
        QVERIFY(other.start({QStringLiteral("--title"), QStringLiteral("Meeting minutes")}));
        const auto stopOther = qScopeGuard([&other] { other.stop(); });
        QTRY_VERIFY_WITH_TIMEOUT(other.isActive() && windowOf(other) != 0, 10000);
        const quint64 otherWindow = windowOf(other);
        QVERIFY(testDesktop().windows->requestActivation(pressWindow));
        QTRY_VERIFY_WITH_TIMEOUT(m_target.isActive() && windowOf(m_target) == pressWindow, 10000);
        m_standin.setDelay("/api/transcription", std::chrono::milliseconds(4000));
        const auto noDelay =
            qScopeGuard([this] { m_standin.setDelay("/api/transcription", std::chrono::milliseconds(0)); });
        const int uploadsBefore = m_standin.receivedCount("POST", "/api/transcription");

        m_keys.press(XK_Control_R);
        QTRY_VERIFY_WITH_TIMEOUT(m_graph->recorder.isRecording(), 10000);
        QVERIFY(playIntoTheMicrophone(m_speechPath));
        m_keys.release(XK_Control_R);
        QTRY_COMPARE_WITH_TIMEOUT(m_standin.receivedCount("POST", "/api/transcription"), uploadsBefore + 1,
                                  20000);
        QVERIFY(testDesktop().windows->requestActivation(otherWindow));
        QTRY_VERIFY_WITH_TIMEOUT(other.isActive(), 10000);

        QTRY_VERIFY_WITH_TIMEOUT(!other.text().isEmpty(), 60000);
        QCOMPARE(words(other.text()), words(kSentence));
        QCOMPARE(m_target.text(), QString());
        QTRY_COMPARE_WITH_TIMEOUT(m_graph->coordinator->statusText(),
                                  QStringLiteral("Dictation pasted into the active app."), 20000);
        const QString named = m_graph->history.entries().first().appContext;
        QVERIFY2(named.contains(QStringLiteral("Meeting minutes")), qPrintable(named));
        QVERIFY2(!named.contains(kTargetTitle), qPrintable(named));

        other.stop();
        QVERIFY(testDesktop().windows->requestActivation(pressWindow));
        QTRY_VERIFY_WITH_TIMEOUT(m_target.isActive(), 10000);
    }

    // A voice note is said saved only once the notes file on disk holds it (read the moment Home's line
    // says so); when the file cannot be written (a folder stands where it goes, so the save's rename fails)
    // the line says it was not saved.
    void aVoiceNoteIsSaidSavedOnlyOnceItIsOnDisk_data() {
        QTest::addColumn<bool>("writable");
        QTest::newRow("written") << true;
        QTest::newRow("the file cannot be written") << false;
    }
    void aVoiceNoteIsSaidSavedOnlyOnceItIsOnDisk() {
        QFETCH(bool, writable);
        const QString file = m_dir.filePath(QString::fromLatin1(NotesStore::kFileName));
        const QString words = writable ? QStringLiteral("note about the quarterly budget")
                                       : QStringLiteral("note about the lost budget");
        if (!writable) {
            QFile::remove(file);
            QVERIFY(QDir().mkpath(file + QStringLiteral("/in-the-way")));
        }
        const auto clear = qScopeGuard([this, file] {
            m_standin.setTranscript(std::string());
            if (QFileInfo(file).isDir()) {
                QDir(file).removeRecursively();
            }
        });
        m_standin.setTranscript(words.toStdString());
        const QString saved = QStringLiteral("Voice note saved.");
        const QString notSaved =
            QStringLiteral("The voice note is in Notes, but it could not be saved to disk (see Home).");
        QByteArray onDiskWhenSaid;
        const QMetaObject::Connection watch =
            connect(m_graph->coordinator.get(), &DictationCoordinator::statusTextChanged, this, [&] {
                if (m_graph->coordinator->statusText() == saved) {
                    QFile notes(file);
                    onDiskWhenSaid = notes.open(QIODevice::ReadOnly) ? notes.readAll() : QByteArray("(none)");
                }
            });
        const auto unwatch = qScopeGuard([watch] { disconnect(watch); });

        runTask(m_graph->coordinator->startRecording(RecordingMode::Note, OutputMode::Paste));
        QTRY_VERIFY_WITH_TIMEOUT(m_graph->recorder.isRecording(), 10000);
        QVERIFY(playIntoTheMicrophone(m_speechPath));
        runTask(m_graph->coordinator->stopRecording());

        QTRY_VERIFY_WITH_TIMEOUT(m_graph->coordinator->statusText() == saved ||
                                     m_graph->coordinator->statusText() == notSaved,
                                 60000);
        QCOMPARE(m_graph->coordinator->statusText(), writable ? saved : notSaved);
        if (writable) {
            QVERIFY2(onDiskWhenSaid.contains(words.toUtf8()), onDiskWhenSaid.constData());
        } else {
            QVERIFY(!QFileInfo(file).isFile());
        }
    }

    // Right Ctrl held again for the next dictation while the last one's text is pasted (the backend takes
    // 2.5 s an answer): the paste lets go of the key and presses it again for the user, which is no press
    // of the user's. Two presses are two recordings: the words said before and after the paste are one
    // upload, one text.
    void heldShortcutThroughThePasteIsOneRecording() {
        QString error;
        QStringList halves;
        for (const QString& words :
             {QStringLiteral("first half of the note"), QStringLiteral("and the rest")}) {
            halves << m_dir.filePath(QStringLiteral("half%1.wav").arg(halves.size()));
            QVERIFY2(audiotest::makeSpeech(words, m_dir.filePath(QStringLiteral("half-raw.wav")),
                                           halves.last(), &error),
                     qPrintable(error));
        }
        QCOMPARE(m_target.setText(QString()), QByteArray("done"));
        QTRY_COMPARE_WITH_TIMEOUT(m_target.text(), QString(), 5000);
        const int uploadsBefore = m_standin.receivedCount("POST", "/api/transcription");
        const qsizetype entriesBefore = m_graph->history.entries().size();
        m_standin.setDelay("/api/transcription", std::chrono::milliseconds(2500));
        const auto noDelay =
            qScopeGuard([this] { m_standin.setDelay("/api/transcription", std::chrono::milliseconds(0)); });

        m_keys.press(XK_Control_R);
        QTRY_VERIFY_WITH_TIMEOUT(m_graph->recorder.isRecording(), 10000);
        QVERIFY(playIntoTheMicrophone(m_speechPath));
        m_keys.release(XK_Control_R);
        QTRY_VERIFY_WITH_TIMEOUT(!m_graph->recorder.isRecording(), 10000);

        m_keys.press(XK_Control_R);
        QTRY_VERIFY_WITH_TIMEOUT(m_graph->recorder.isRecording(), 10000);
        QVERIFY(playIntoTheMicrophone(halves[0]));
        // The first dictation's text arrives while the key is held.
        QTRY_VERIFY_WITH_TIMEOUT(!m_target.text().isEmpty(), 30000);
        QVERIFY(playIntoTheMicrophone(halves[1]));
        m_keys.release(XK_Control_R);
        QTRY_VERIFY_WITH_TIMEOUT(!m_graph->recorder.isRecording(), 10000);

        // The status is the last recording's: once it says so, that recording's text has arrived.
        QTRY_COMPARE_WITH_TIMEOUT(m_graph->coordinator->statusText(),
                                  QStringLiteral("Dictation pasted into the active app."), 60000);
        QCOMPARE(m_standin.receivedCount("POST", "/api/transcription"), uploadsBefore + 2);
        QCOMPARE(m_graph->history.entries().size(), entriesBefore + 2);
        QCOMPARE(words(m_target.text()).mid(0, words(kSentence).size()), words(kSentence));
    }

private:
    // Plays the clip into the virtual microphone while recording, and lets its end travel through the
    // server into the recording.
    bool playIntoTheMicrophone(const QString& path) {
        const audiotest::CommandResult played =
            audiotest::run(QStringLiteral("paplay"), {QStringLiteral("-d"), m_sink, path});
        if (!played.ok) {
            qWarning("paplay failed: %s", qPrintable(played.errors));
            return false;
        }
        const qint64 atEnd = m_graph->recorder.framesWritten();
        return QTest::qWaitFor([&] { return m_graph->recorder.framesWritten() >= atEnd + kRate / 2; }, 20000);
    }
};

QUILLVANE_AUDIO_TEST_MAIN(TestWholePath, QApplication)
#include "tst_whole_path.moc"
