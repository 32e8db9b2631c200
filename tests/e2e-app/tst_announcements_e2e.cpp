// What a screen reader is told by the real program, read from the accessibility bus as Orca receives it:
// every object of the program that starts showing with the notification role (Orca speaks a notification
// as it shows), with the name it has when asked. scripts/run starts the program and the stand-in; the test
// signs in through the dashboard and dictates into a window of another process (Right Ctrl held through
// XTest while flite's sentence plays into the virtual microphone), with Home current, with Settings
// current and with the dashboard minimised, once with the backend answering and once with it down. Each
// outcome is told once, with its text, whatever is on screen; a retry into a closed window tells where the
// words went; a sign-in tells that it succeeded, and no notification is ever empty.

#include "AtSpiClient.h"
#include "AudioTestMain.h"
#include "ProgramChecks.h"
#include "RunScript.h"
#include "SpeakIntoRecording.h"

#include "../services/audio/AudioTestTools.h"
#include "../services/insertion/TargetProcess.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/types.h>

// Xlib after Qt.
#include "../services/hotkeys/XTestInjector.h"

namespace {

const QString kSentence = QStringLiteral("we need more time to finish the project");
const QString kPasted = QStringLiteral("Dictation pasted into the active app.");
const QString kUnreachable = QStringLiteral("Quillvane could not reach its service.");
const QString kKept = QStringLiteral("Your recording is kept.");
const QString kTargetTitle = QStringLiteral("Project notes");

// Every notification of one program that starts showing on the accessibility bus, as a screen reader
// hears of it: the registry is asked for "showing" changes (so the program's bridge sends them), and each
// is read back from the program (role and name) as it arrives.
class NotificationListener : public QObject {
    Q_OBJECT

public:
    struct Heard {
        QString name;
        QString path;
    };

    ~NotificationListener() override {
        if (m_connected) {
            QDBusConnection::disconnectFromBus(kConnection);
        }
    }

    bool start(QString* error) {
        const QString address = AtSpiClient::busAddress(error);
        if (address.isEmpty()) {
            return false;
        }
        QDBusConnection bus = QDBusConnection::connectToBus(address, kConnection);
        m_connected = true;
        if (!bus.isConnected()) {
            *error = QStringLiteral("cannot connect to the accessibility bus");
            return false;
        }
        if (!bus.connect(QString(), QString(), QStringLiteral("org.a11y.atspi.Event.Object"),
                         QStringLiteral("StateChanged"), this, SLOT(stateChanged(QDBusMessage)))) {
            *error = QStringLiteral("cannot listen to StateChanged");
            return false;
        }
        QDBusMessage registration = QDBusMessage::createMethodCall(
            QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("/org/a11y/atspi/registry"),
            QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("RegisterEvent"));
        registration << QStringLiteral("object:state-changed:showing") << QStringList() << QString();
        const QDBusMessage registered = bus.call(registration, QDBus::Block, 10000);
        if (registered.type() != QDBusMessage::ReplyMessage) {
            *error = QStringLiteral("RegisterEvent: ") + registered.errorMessage();
            return false;
        }
        return true;
    }

    // Only the objects of the program behind this bus name are kept from now on.
    void follow(const QString& service) { m_service = service; }

    qsizetype mark() const { return m_heard.size(); }
    // The outcomes heard since `from`: the recording overlay's phases left out.
    QStringList outcomesSince(qsizetype from) const {
        QStringList names;
        for (qsizetype i = from; i < m_heard.size(); ++i) {
            const QString& name = m_heard[i].name;
            if (name != QLatin1String("Recording") && name != QLatin1String("Transcribing")) {
                names << name;
            }
        }
        return names;
    }
    QStringList allSince(qsizetype from) const {
        QStringList names;
        for (qsizetype i = from; i < m_heard.size(); ++i) {
            names << m_heard[i].name;
        }
        return names;
    }

private slots:
    void stateChanged(const QDBusMessage& message) {
        const QList<QVariant> arguments = message.arguments();
        if (arguments.size() < 2 || arguments[0].toString() != QLatin1String("showing") ||
            arguments[1].toInt() != 1 || m_service.isEmpty() || message.service() != m_service) {
            return;
        }
        QDBusConnection bus(kConnection);
        const QDBusMessage role =
            bus.call(QDBusMessage::createMethodCall(message.service(), message.path(),
                                                    QStringLiteral("org.a11y.atspi.Accessible"),
                                                    QStringLiteral("GetRoleName")),
                     QDBus::Block, 5000);
        if (role.type() != QDBusMessage::ReplyMessage ||
            role.arguments().value(0).toString() != "notification") {
            return;
        }
        QDBusMessage get = QDBusMessage::createMethodCall(message.service(), message.path(),
                                                          QStringLiteral("org.freedesktop.DBus.Properties"),
                                                          QStringLiteral("Get"));
        get << QStringLiteral("org.a11y.atspi.Accessible") << QStringLiteral("Name");
        const QDBusMessage name = bus.call(get, QDBus::Block, 5000);
        m_heard.append(
            {name.arguments().value(0).value<QDBusVariant>().variant().toString(), message.path()});
    }

private:
    static inline const QString kConnection = QStringLiteral("notification-listener");
    bool m_connected = false;
    QString m_service;
    QList<Heard> m_heard;
};

} // namespace

class TestAnnouncements : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QProcess m_run;
    QProcess m_standin; // the stand-in this test starts in place of run's
    QString m_log;
    quint16 m_port = 0;
    QString m_token;
    XTestInjector m_keys;
    AtSpiClient m_accessibility;
    NotificationListener m_heard;
    TargetProcess m_target{QStringLiteral(INSERTION_TARGET_PATH)};
    QString m_speech;
    bool m_signedIn = false;

    bool logHas(const QString& text, qsizetype from = 0) {
        m_log += QString::fromUtf8(m_run.readAll());
        return m_log.indexOf(text, from) >= 0;
    }
    QByteArray logSince(qsizetype from) {
        m_log += QString::fromUtf8(m_run.readAll());
        return m_log.mid(from).toLocal8Bit();
    }
    qsizetype logMark() {
        m_log += QString::fromUtf8(m_run.readAll());
        return m_log.size();
    }

    // Clicks the showing object of that role and name in the program, as a person does.
    bool click(const QString& role, const QString& name) {
        QRect where;
        const auto found = [&] {
            const std::optional<AtSpiClient::Object> app = m_accessibility.application("quillvane");
            const std::optional<AtSpiClient::Object> object =
                app ? m_accessibility.findShowing(*app, role, name) : std::nullopt;
            where = object ? m_accessibility.screenExtents(*object).value_or(QRect()) : QRect();
            return !where.isEmpty();
        };
        if (!QTest::qWaitFor(found, 20000)) {
            qWarning("no showing %s named \"%s\"", qPrintable(role), qPrintable(name));
            return false;
        }
        m_keys.moveTo(where.center().x(), where.center().y());
        QTest::qWait(150);
        m_keys.button(1, true);
        QTest::qWait(60);
        m_keys.button(1, false);
        return true;
    }

    QString dashboardWindow() { return firstLine("xdotool", {"search", "--name", "^Quillvane$"}); }
    bool activate(const QString& window) {
        return !window.isEmpty() && audiotest::run("xdotool", {"windowactivate", "--sync", window}).ok;
    }
    // The dashboard on screen with `page` current (none: minimised), then the user's window in front.
    void putOnScreen(const QString& page) {
        const QString dashboard = dashboardWindow();
        QVERIFY(!dashboard.isEmpty());
        if (page.isEmpty()) {
            QVERIFY(audiotest::run("xdotool", {"windowminimize", "--sync", dashboard}).ok);
        } else {
            QVERIFY(activate(dashboard));
            QVERIFY(click(QStringLiteral("page tab"), page));
            QTRY_VERIFY_WITH_TIMEOUT(
                m_accessibility.application("quillvane") &&
                    m_accessibility.findShowing(*m_accessibility.application("quillvane"),
                                                QStringLiteral("page tab"), page),
                10000);
        }
        QVERIFY(activate(firstLine("xdotool", {"search", "--name", "^" + kTargetTitle + "$"})));
        QTRY_VERIFY_WITH_TIMEOUT(m_target.isActive(), 10000);
    }

    // Holds Right Ctrl while the sentence plays into the virtual microphone.
    bool dictate(qsizetype from) {
        return speaking::dictateHeld(
            m_keys, XK_Control_R, [&] { return QString::fromUtf8(logSince(from)); }, m_speech);
    }

    // The outcomes told since `from`, once one has been told and a while has passed for a second.
    QStringList toldSince(qsizetype from) {
        if (!QTest::qWaitFor([&] { return !m_heard.outcomesSince(from).isEmpty(); }, 30000)) {
            return {};
        }
        QTest::qWait(1500);
        return m_heard.outcomesSince(from);
    }

    QString standinPid() {
        return firstLine("pgrep", {"-P", QString::number(m_run.processId()), "-x", "quillvane-stand"});
    }
    void stopBackend() {
        if (const QString standin = standinPid(); !standin.isEmpty()) {
            QVERIFY(::kill(pid_t(standin.toLongLong()), SIGTERM) == 0);
            QTRY_VERIFY_WITH_TIMEOUT(!alive(standin.toLongLong()), 10000);
        }
        if (m_standin.state() != QProcess::NotRunning) {
            m_standin.terminate();
            QVERIFY(m_standin.waitForFinished(15000));
        }
        QTRY_VERIFY_WITH_TIMEOUT(!listening(m_port), 10000);
    }
    // The stand-in again on the same port, knowing the program's session.
    void startBackend() {
        m_standin.setProcessChannelMode(QProcess::MergedChannels);
        m_standin.start(
            QStringLiteral(BUILD_DIR "/standin-backend/quillvane-standin-backend"),
            {"--host", "127.0.0.1", "--port", QString::number(m_port), "--session-token", m_token});
        QVERIFY(m_standin.waitForStarted());
        QByteArray output;
        QTRY_VERIFY2_WITH_TIMEOUT((output += m_standin.readAll()).contains("Stand-in backend listening"),
                                  output.constData(), 15000);
    }

private slots:
    void initTestCase() {
        QVERIFY2(m_keys.isOpen(), "no X display: run under scripts/test-session");
        QVERIFY2(!qEnvironmentVariable("QUILLVANE_TEST_MIC_SINK").isEmpty(),
                 "run under scripts/test-session");
        QVERIFY(m_dir.isValid());
        QString error;
        QVERIFY2(m_accessibility.connect(&error), qPrintable(error));
        QVERIFY2(m_heard.start(&error), qPrintable(error));
        m_speech = m_dir.filePath("speech.wav");
        QVERIFY2(
            audiotest::makeSpeech(kSentence, m_dir.filePath("raw.wav"), m_dir.filePath("s.wav"), &error) &&
                speaking::padWithSilence(m_dir.filePath("s.wav"), m_speech, &error),
            qPrintable(error));
        m_port = freePort();
        startRunScript(m_run, m_dir, m_port);
        QVERIFY(m_run.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(logHas("Dictation coordinator started"), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(m_accessibility.application("quillvane").has_value(), 20000);
        m_heard.follow(m_accessibility.application("quillvane")->service);
    }

    // The sign-in's steps are told as they come, its success once it shows; never an empty notification.
    void signInIsTold() {
        const qsizetype from = m_heard.mark();
        QVERIFY(click(QStringLiteral("push button"), QStringLiteral("Sign in with Apple")));
        QTRY_VERIFY_WITH_TIMEOUT(logHas("Apple-backed session established"), 30000);
        QTRY_VERIFY2_WITH_TIMEOUT(
            m_heard.outcomesSince(from).filter(QRegularExpression("^Signed in")).size() == 1,
            qPrintable(m_heard.allSince(from).join(" | ")), 10000);
        QTest::qWait(1500);
        const QStringList told = m_heard.outcomesSince(from);
        QVERIFY2(told.filter(QRegularExpression("^Signed in")).size() == 1, qPrintable(told.join(" | ")));
        QVERIFY2(told.first().startsWith(QStringLiteral("Opening Apple sign-in")),
                 qPrintable(told.join(" | ")));
        QVERIFY2(!told.contains(QString()), qPrintable(told.join(" | ")));

        const audiotest::CommandResult token =
            audiotest::run("secret-tool", QStringList{"lookup"} + kTokenAttributes);
        QVERIFY2(token.ok && !token.output.isEmpty(), qPrintable(token.errors));
        m_token = token.output;
        QVERIFY(m_target.start({QStringLiteral("--title"), kTargetTitle}));
        QTRY_VERIFY_WITH_TIMEOUT(m_target.isActive(), 10000);
        m_signedIn = true;
    }

    // A dictation that arrived and one that failed with the backend down are each told once, with their
    // text, with Home current, with Settings current and with the dashboard minimised.
    void dictationOutcomesAreToldOnce_data() {
        QTest::addColumn<QString>("page");
        QTest::newRow("Home current") << QStringLiteral("Home");
        QTest::newRow("Settings current") << QStringLiteral("Settings");
        QTest::newRow("dashboard minimised") << QString();
    }
    void dictationOutcomesAreToldOnce() {
        QFETCH(QString, page);
        QVERIFY2(m_signedIn, "needs the sign-in above");
        putOnScreen(page);

        QVERIFY(m_target.setText(QString()) == "done");
        qsizetype from = m_heard.mark();
        qsizetype log = logMark();
        QVERIFY(dictate(log));
        QTRY_VERIFY2_WITH_TIMEOUT(!m_target.text().isEmpty(), logSince(log).constData(), 30000);
        QStringList told = toldSince(from);
        QCOMPARE(told, QStringList{kPasted});
        // The overlay told its phases as before.
        QVERIFY2(m_heard.allSince(from).contains(QStringLiteral("Transcribing")),
                 qPrintable(m_heard.allSince(from).join(" | ")));

        stopBackend();
        from = m_heard.mark();
        log = logMark();
        QVERIFY(dictate(log));
        QTRY_VERIFY2_WITH_TIMEOUT(logHas("request failed", log), logSince(log).constData(), 30000);
        told = toldSince(from);
        QVERIFY2(told.size() == 1 && told.first().startsWith(kUnreachable) && told.first().contains(kKept),
                 qPrintable(told.join(" | ")));
        startBackend();
    }

    // Retry sends the failed recording while the window it was spoken for is closed: where the words went
    // is told once (the line beside Retry on Home is not told again), also when the user has gone on to
    // Settings before the answer came.
    void retryIntoAClosedWindowTellsWhereTheWordsWent_data() {
        QTest::addColumn<QString>("page"); // where the user goes once Retry is pressed
        QTest::newRow("Home current") << QStringLiteral("Home");
        QTest::newRow("Settings current") << QStringLiteral("Settings");
    }
    void retryIntoAClosedWindowTellsWhereTheWordsWent() {
        QFETCH(QString, page);
        QVERIFY2(m_signedIn, "needs the sign-in above");
        if (m_target.pid() <= 0) { // closed by the row before: a failed dictation into a new window
            QVERIFY(m_target.start({QStringLiteral("--title"), kTargetTitle}));
            QTRY_VERIFY_WITH_TIMEOUT(m_target.isActive(), 10000);
            stopBackend();
            const qsizetype log = logMark();
            QVERIFY(dictate(log));
            QTRY_VERIFY2_WITH_TIMEOUT(logHas("request failed", log), logSince(log).constData(), 30000);
            QTest::qWait(500);
            startBackend();
        }
        putOnScreen(QStringLiteral("Home"));
        m_target.stop();
        QVERIFY(activate(dashboardWindow()));
        const qsizetype from = m_heard.mark();
        QVERIFY(click(QStringLiteral("push button"), QStringLiteral("Retry Last Submission")));
        if (page != QLatin1String("Home")) {
            QVERIFY(click(QStringLiteral("page tab"), page));
        }
        const QStringList told = toldSince(from);
        QCOMPARE(told,
                 QStringList{QStringLiteral("The window you dictated into is closed; the text is on the "
                                            "clipboard. Paste it where you want it.")});
    }

    void cleanupTestCase() {
        m_target.stop();
        stopRunScript(m_run);
        if (m_standin.state() != QProcess::NotRunning) {
            m_standin.terminate();
            m_standin.waitForFinished(15000);
        }
    }
};

QUILLVANE_AUDIO_TEST_MAIN(TestAnnouncements, QApplication)
#include "tst_announcements_e2e.moc"
