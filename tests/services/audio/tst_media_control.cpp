// MediaControlService against the test session's PulseAudio: the other applications' playback streams
// (pacat processes) are muted for a dictation and unmuted afterwards, only those the service muted, on
// every way out: the restore, the exit guard, the destruction, and the next start after a crash (a child
// process killed while it has them muted, the next start coming at once). The output itself is never muted.

#include "AudioTestMain.h"
#include "AudioTestTools.h"
#include "DesktopStateGuard.h"
#include "MediaControlService.h"
#include "MutedStreamsRecord.h"
#include "TestDesktop.h"

#include <QTemporaryDir>
#include <QTest>

#include <QDeadlineTimer>

#include <csignal>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace audiotest;

namespace {
const QString kSpeakers = QStringLiteral("speakers");
const QString kMicFeed = QStringLiteral("micfeed");

const std::optional<bool> kMuted(true);
const std::optional<bool> kUnmuted(false);

// The runtime log lines of the test, from the "runtime" logging category.
QStringList g_lines;
QtMessageHandler g_previous = nullptr;
void collect(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (context.category && QByteArray(context.category) == "runtime")
        g_lines << message;
    if (g_previous)
        g_previous(type, context, message);
}

int linesStartingWith(const QString& prefix) {
    return int(std::count_if(g_lines.begin(), g_lines.end(),
                             [&prefix](const QString& line) { return line.startsWith(prefix); }));
}

QString recordPath() {
    return MutedStreamsRecord().path();
}

// A run of the application (MUTE_CHILD_PATH) that mutes the other applications and is then killed. Not a
// QProcess, which reaps its children as soon as the event loop runs: this one stays a zombie (ended, not
// yet reaped) until the test reaps it.
class KilledRun {
public:
    ~KilledRun() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_output >= 0)
            ::close(m_output);
    }

    // Starts it and waits until it says it has muted.
    bool start() {
        int pipe[2];
        if (::pipe2(pipe, O_CLOEXEC) != 0)
            return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipe[1], STDOUT_FILENO);
        char* arguments[] = {const_cast<char*>(MUTE_CHILD_PATH), nullptr};
        const int spawned = ::posix_spawn(&m_pid, MUTE_CHILD_PATH, &actions, nullptr, arguments, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipe[1]);
        m_output = pipe[0];
        if (spawned != 0) {
            m_pid = 0;
            return false;
        }
        QByteArray said;
        QDeadlineTimer deadline(30000);
        while (!said.contains('\n') && !deadline.hasExpired()) {
            pollfd readable{m_output, POLLIN, 0};
            if (::poll(&readable, 1, int(deadline.remainingTime())) <= 0)
                break;
            char buffer[64];
            const ssize_t count = ::read(m_output, buffer, sizeof buffer);
            if (count <= 0)
                break;
            said.append(buffer, count);
        }
        return said == "muted\n";
    }

    // SIGKILL; true once it has ended (a zombie until reap()).
    bool kill() {
        if (::kill(m_pid, SIGKILL) != 0)
            return false;
        return QTest::qWaitFor(
            [this] {
                QFile stat(QStringLiteral("/proc/%1/stat").arg(m_pid));
                return stat.open(QIODevice::ReadOnly) && stat.readAll().contains(") Z ");
            },
            20000);
    }

    void reap() {
        if (m_pid > 0 && ::waitpid(m_pid, nullptr, 0) == m_pid)
            m_pid = 0;
    }

private:
    pid_t m_pid = 0;
    int m_output = -1;
};
} // namespace

class TestMediaControl : public QObject {
    Q_OBJECT

    QTemporaryDir m_runtime; // the private runtime folder of this test and its child, for the record

private slots:
    void initTestCase() {
        g_previous = qInstallMessageHandler(collect);
        QVERIFY(m_runtime.isValid());
        qputenv("XDG_RUNTIME_DIR", m_runtime.path().toUtf8());
        QCOMPARE(pactl({QStringLiteral("get-default-sink")}).output, kSpeakers);
        QVERIFY(recordPath().startsWith(m_runtime.path()));
    }

    void init() {
        QCOMPARE(sinkMuted(kSpeakers), kUnmuted);
        QVERIFY(!QFile::exists(recordPath()));
        g_lines.clear();
    }

    void cleanup() {
        // The output is never muted, whatever happened to the streams.
        QCOMPARE(sinkMuted(kSpeakers), kUnmuted);
        QCOMPARE(sinkMuted(kMicFeed), kUnmuted);
        QFile::remove(recordPath());
    }

    // Every other application's stream on the speakers is muted and unmuted; one playing into another sink
    // (here the one that feeds the microphone) is left alone. Meanwhile the record names the muted streams
    // in a file only we may read.
    void mutesOtherApplicationsAndRestoresThem() {
        OtherAppStream music(QStringLiteral("Music")), call(QStringLiteral("Call")),
            feed(QStringLiteral("Feed"));
        QVERIFY(music.start(kSpeakers));
        QVERIFY(call.start(kSpeakers));
        QVERIFY(feed.start(kMicFeed));
        MediaControlService service(testDesktop(PlatformServices::PulseAudio).openOutputMute,
                                    *testDesktop(PlatformServices::PulseAudio).stateGuard);
        service.muteIfNeeded();
        service.flush();
        QCOMPARE(music.muted(), kMuted);
        QCOMPARE(call.muted(), kMuted);
        QCOMPARE(feed.muted(), kUnmuted);
        QCOMPARE(sinkMuted(kSpeakers), kUnmuted);
        QVERIFY2(g_lines.contains(QStringLiteral("Muted system audio for dictation: 2 playback streams "
                                                 "(Music, Call)")),
                 qPrintable(g_lines.join('\n')));
        struct stat record {};
        QCOMPARE(::stat(QFile::encodeName(recordPath()).constData(), &record), 0);
        QCOMPARE(record.st_mode & 07777, mode_t(0600));

        service.restoreMuteStateIfNeeded();
        service.flush();
        QCOMPARE(music.muted(), kUnmuted);
        QCOMPARE(call.muted(), kUnmuted);
        QCOMPARE(feed.muted(), kUnmuted);
        QVERIFY(!QFile::exists(recordPath()));
        QVERIFY2(g_lines.contains(QStringLiteral("Restored system audio after dictation: 2 playback streams "
                                                 "(Music, Call)")),
                 qPrintable(g_lines.join('\n')));
    }

    // A stream the user muted is left alone, before, during and after a dictation.
    void theUsersMuteStays() {
        OtherAppStream muted(QStringLiteral("Muted player")), playing(QStringLiteral("Player"));
        QVERIFY(muted.start());
        QVERIFY(playing.start());
        QVERIFY(muted.setMuted(true));
        MediaControlService service(testDesktop(PlatformServices::PulseAudio).openOutputMute,
                                    *testDesktop(PlatformServices::PulseAudio).stateGuard);
        service.restoreMuteStateIfNeeded(); // nothing muted by us: nothing to do
        service.flush();
        QCOMPARE(muted.muted(), kMuted);
        QVERIFY(g_lines.isEmpty());

        service.muteIfNeeded();
        service.restoreMuteStateIfNeeded();
        service.flush();
        QCOMPARE(muted.muted(), kMuted);
        QCOMPARE(playing.muted(), kUnmuted);
        QVERIFY2(
            g_lines.contains(QStringLiteral("Muted system audio for dictation: 1 playback stream (Player); "
                                            "left alone, muted already: 1 playback stream (Muted player)")),
            qPrintable(g_lines.join('\n')));

        // Only muted streams play: the output counts as muted already.
        playing.stop();
        g_lines.clear();
        service.muteIfNeeded();
        service.restoreMuteStateIfNeeded();
        service.flush();
        QCOMPARE(muted.muted(), kMuted);
        QCOMPARE(g_lines, QStringList{"System audio already muted: 1 playback stream (Muted player)"});
    }

    // A second mute does not take our own mute for the user's: each stream is muted once and the restore
    // unmutes it; a stream that started in between is muted by the second call.
    void aSecondMuteKeepsOurMute() {
        OtherAppStream first(QStringLiteral("First")), second(QStringLiteral("Second"));
        QVERIFY(first.start());
        MediaControlService service(testDesktop(PlatformServices::PulseAudio).openOutputMute,
                                    *testDesktop(PlatformServices::PulseAudio).stateGuard);
        service.muteIfNeeded();
        service.muteIfNeeded();
        service.flush();
        QCOMPARE(first.muted(), kMuted);
        QCOMPARE(linesStartingWith(QStringLiteral("Muted system audio")), 1);
        QVERIFY(second.start());
        service.muteIfNeeded();
        service.flush();
        QCOMPARE(second.muted(), kMuted);
        QVERIFY(
            g_lines.contains(QStringLiteral("Muted system audio for dictation: 1 playback stream (Second)")));
        service.restoreMuteStateIfNeeded();
        service.flush();
        QCOMPARE(first.muted(), kUnmuted);
        QCOMPARE(second.muted(), kUnmuted);
        QVERIFY(!g_lines.join('\n').contains(QStringLiteral("already muted")));
        // And the next dictation works as the first one.
        service.muteIfNeeded();
        service.flush();
        QCOMPARE(first.muted(), kMuted);
        service.restoreMuteStateIfNeeded();
        service.flush();
        QCOMPARE(first.muted(), kUnmuted);
    }

    // A stream that ended during the dictation is forgotten; the others are restored.
    void aStreamThatEndedIsForgotten() {
        OtherAppStream leaving(QStringLiteral("Leaving")), staying(QStringLiteral("Staying"));
        QVERIFY(leaving.start());
        QVERIFY(staying.start());
        MediaControlService service(testDesktop(PlatformServices::PulseAudio).openOutputMute,
                                    *testDesktop(PlatformServices::PulseAudio).stateGuard);
        service.muteIfNeeded();
        service.flush();
        leaving.stop();
        service.restoreMuteStateIfNeeded();
        service.flush();
        QCOMPARE(staying.muted(), kUnmuted);
        QVERIFY(!QFile::exists(recordPath()));
        QVERIFY2(g_lines.contains(QStringLiteral("Restored system audio after dictation: 1 playback stream "
                                                 "(Staying); ended meanwhile: 1 playback stream (Leaving)")),
                 qPrintable(g_lines.join('\n')));
        QVERIFY(!g_lines.join('\n').contains(QStringLiteral("Failed")));
        QVERIFY(testDesktop(PlatformServices::PulseAudio).stateGuard->held().isEmpty());
    }

    // Calls from other threads run in submission order on the service's own thread.
    void callsFromAnyThreadRunInOrder() {
        OtherAppStream music;
        QVERIFY(music.start());
        MediaControlService service(testDesktop(PlatformServices::PulseAudio).openOutputMute,
                                    *testDesktop(PlatformServices::PulseAudio).stateGuard);
        QThread* caller = QThread::create([&service] {
            service.muteIfNeeded();
            service.restoreMuteStateIfNeeded();
            service.muteIfNeeded();
        });
        caller->start();
        QVERIFY(caller->wait(20000));
        delete caller;
        service.flush();
        QCOMPARE(music.muted(), kMuted);
        service.restoreMuteStateIfNeeded();
        service.flush();
        QCOMPARE(music.muted(), kUnmuted);
    }

    // Whether the restore was submitted or not, a service that goes leaves nothing muted and no hold.
    void destructionLeavesNothingMuted_data() {
        QTest::addColumn<bool>("restoreSubmitted");
        QTest::newRow("restore submitted") << true;
        QTest::newRow("still muted") << false;
    }

    void destructionLeavesNothingMuted() {
        QFETCH(bool, restoreSubmitted);
        OtherAppStream music;
        QVERIFY(music.start());
        {
            MediaControlService service(testDesktop(PlatformServices::PulseAudio).openOutputMute,
                                        *testDesktop(PlatformServices::PulseAudio).stateGuard);
            service.muteIfNeeded();
            if (restoreSubmitted) {
                // Mute and restore are both queued: where the worker is in them when the service goes is
                // not known, which is the point of this case.
                service.restoreMuteStateIfNeeded();
            } else {
                service.flush();
                QCOMPARE(music.muted(), kMuted);
            }
        }
        QCOMPARE(music.muted(), kUnmuted);
        QVERIFY(testDesktop(PlatformServices::PulseAudio).stateGuard->held().isEmpty());
        QVERIFY(!QFile::exists(recordPath()));
    }

    // While streams are muted by the service, the exit guard holds its undo; the undo unmutes at once on
    // the calling thread, and a mute that comes later (queued before the exit, say) changes nothing.
    void theExitGuardUnmutesAndLaterMutesDoNothing() {
        DesktopStateGuard& guard = *testDesktop(PlatformServices::PulseAudio).stateGuard;
        OtherAppStream music;
        QVERIFY(music.start());
        MediaControlService service(testDesktop(PlatformServices::PulseAudio).openOutputMute,
                                    *testDesktop(PlatformServices::PulseAudio).stateGuard);
        QVERIFY(guard.held().isEmpty());
        service.muteIfNeeded();
        service.flush();
        QCOMPARE(guard.held(), QStringList{QStringLiteral("output mute")});
        guard.undoWithoutDisplay();
        QCOMPARE(music.muted(), kUnmuted);
        QVERIFY(!QFile::exists(recordPath()));
        service.muteIfNeeded();
        service.flush();
        QCOMPARE(music.muted(), kUnmuted);
        QVERIFY(guard.held().isEmpty());
    }

    void restoreForExitUnmutes() {
        OtherAppStream music;
        QVERIFY(music.start());
        MediaControlService service(testDesktop(PlatformServices::PulseAudio).openOutputMute,
                                    *testDesktop(PlatformServices::PulseAudio).stateGuard);
        service.muteIfNeeded();
        service.flush();
        QCOMPARE(music.muted(), kMuted);
        service.restoreForExit();
        QCOMPARE(music.muted(), kUnmuted);
        QVERIFY(testDesktop(PlatformServices::PulseAudio).stateGuard->held().isEmpty());
    }

    // A restore done by the service itself drops the hold: the guard then leaves a later user mute alone.
    void anOrdinaryRestoreDropsTheHold() {
        OtherAppStream music;
        QVERIFY(music.start());
        MediaControlService service(testDesktop(PlatformServices::PulseAudio).openOutputMute,
                                    *testDesktop(PlatformServices::PulseAudio).stateGuard);
        service.muteIfNeeded();
        service.restoreMuteStateIfNeeded();
        service.flush();
        QVERIFY(testDesktop(PlatformServices::PulseAudio).stateGuard->held().isEmpty());
        QVERIFY(music.setMuted(true));
        testDesktop(PlatformServices::PulseAudio).stateGuard->undoAll();
        QCOMPARE(music.muted(), kMuted);
    }

    // A run that dies with streams muted (SIGKILL) and the next start at once: the record of a run that
    // still runs is left alone and looked at again when that run ends; the killed run counts as ended
    // before its parent has reaped it. The next start unmutes what it muted and leaves the user's mute
    // alone.
    void theNextStartRestoresWhatAKilledRunMuted_data() {
        QTest::addColumn<bool>("lookedAtWhileItRuns");
        QTest::newRow("started while the killed run is not yet reaped") << false;
        QTest::newRow("started while the other run still runs") << true;
    }

    void theNextStartRestoresWhatAKilledRunMuted() {
        QFETCH(bool, lookedAtWhileItRuns);
        OtherAppStream music(QStringLiteral("Music")), usersMute(QStringLiteral("Quiet"));
        QVERIFY(music.start());
        QVERIFY(usersMute.start());
        QVERIFY(usersMute.setMuted(true));

        KilledRun child;
        QVERIFY(child.start());
        QCOMPARE(music.muted(), kMuted);
        QVERIFY(QFile::exists(recordPath()));

        MediaControlService service(testDesktop(PlatformServices::PulseAudio).openOutputMute,
                                    *testDesktop(PlatformServices::PulseAudio).stateGuard);
        if (lookedAtWhileItRuns) {
            service.restoreLeftoverMutes(); // not ours to restore yet
            service.flush();
            QCOMPARE(music.muted(), kMuted);
            QVERIFY(QFile::exists(recordPath()));
            QVERIFY(child.kill());
            child.reap();
        } else {
            QVERIFY(child.kill());
            service.restoreLeftoverMutes();
            service.flush();
            child.reap();
        }
        // The service works on its own thread: polled without running this thread's event loop.
        const QDeadlineTimer deadline(20000);
        while (music.muted() != kUnmuted && !deadline.hasExpired())
            QThread::msleep(20);
        QCOMPARE(music.muted(), kUnmuted);
        service.flush();
        QCOMPARE(usersMute.muted(), kMuted);
        QVERIFY(!QFile::exists(recordPath()));
        QVERIFY2(g_lines.contains(QStringLiteral(
                     "Restored system audio left muted by an earlier run: 1 playback stream (Music)")),
                 qPrintable(g_lines.join('\n')));
        QVERIFY(testDesktop(PlatformServices::PulseAudio).stateGuard->held().isEmpty());

        // Nothing left: a further start does nothing.
        g_lines.clear();
        service.restoreLeftoverMutes();
        service.flush();
        QVERIFY(g_lines.isEmpty());
    }

    // A record that cannot be read is logged and deleted; nothing is touched.
    void anUnreadableRecordIsIgnored() {
        OtherAppStream music;
        QVERIFY(music.start());
        QVERIFY(music.setMuted(true));
        QFile record(recordPath());
        QVERIFY(record.open(QIODevice::WriteOnly));
        record.write("{\"writer\": {\"pid\": 1, \"started\": 0}, \"streams\": [{\"index\": ");
        record.close();
        MediaControlService service(testDesktop(PlatformServices::PulseAudio).openOutputMute,
                                    *testDesktop(PlatformServices::PulseAudio).stateGuard);
        service.restoreLeftoverMutes();
        service.flush();
        QCOMPARE(music.muted(), kMuted);
        QVERIFY(!QFile::exists(recordPath()));
        QCOMPARE(linesStartingWith(QStringLiteral("Ignoring an unreadable record of muted streams: ")), 1);
    }
};

QUILLVANE_AUDIO_TEST_MAIN(TestMediaControl, QApplication)
#include "tst_media_control.moc"
