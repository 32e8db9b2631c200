// MediaControlService on sound servers of the test's own that keep each application's mute for its next
// stream: PulseAudio with module-stream-restore and PipeWire with its PulseAudio service and WirePlumber.
// Real players (paplay of a long tone, a player that changes track, pw-play on PipeWire itself) are muted
// for a dictation; what counts is each player's mute as `pactl -f json list sink-inputs` shows it, and what
// the server saved for the player's next stream, after a restart of the server, a change of track, and a
// mute set by someone else.

#include "AudioTestMain.h"
#include "AudioTestTools.h"
#include "DesktopStateGuard.h"
#include "MediaControlService.h"
#include "PulseConnection.h"
#include "PulseOutputMuteControl.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <pulse/context.h>
#include <pulse/ext-stream-restore.h>
#include <pulse/mainloop.h>

#include <csignal>
#include <map>

using namespace audiotest;

namespace {

enum class ServerKind { PulseAudio, PulseAudioWithRestore, PipeWire };

// Polls `condition` until it holds, for at most 20 s. The players and the service work in processes and
// threads of their own: this thread's event loop does not run meanwhile (QProcess's waits for pactl, run
// from inside the event loop of a QTRY_ wait, were seen to miss pactl's end).
template <typename Condition> bool eventually(Condition condition) {
    const QDeadlineTimer deadline(20000);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(20);
    }
    return true;
}
#define POLL_VERIFY(condition)                                                                               \
    do {                                                                                                     \
        eventually([&] { return bool(condition); });                                                         \
        QVERIFY(condition);                                                                                  \
    } while (false)
#define POLL_COMPARE(actual, expected)                                                                       \
    do {                                                                                                     \
        eventually([&] { return (actual) == (expected); });                                                  \
        QCOMPARE(actual, expected);                                                                          \
    } while (false)

// A process of the server under test, with the environment the server's clients need.
bool startProcess(QProcess& process, const QString& program, const QStringList& arguments,
                  const QProcessEnvironment& environment) {
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, arguments);
    return process.waitForStarted(10000);
}

void stopProcess(QProcess& process, int signal = SIGTERM) {
    if (process.state() == QProcess::NotRunning)
        return;
    ::kill(pid_t(process.processId()), signal);
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

// The sound server of one test case, in a folder of its own, reached through its own socket; the default
// output is a "speakers" null sink.
class SoundServer {
public:
    SoundServer(ServerKind kind, const QString& folder) : m_kind(kind), m_folder(folder) {
        QDir(folder).mkpath(QStringLiteral("run"));
        QFile::setPermissions(runtime(),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        m_environment = QProcessEnvironment::systemEnvironment();
        m_environment.insert(QStringLiteral("HOME"), folder);
        m_environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime());
        m_environment.insert(QStringLiteral("PIPEWIRE_RUNTIME_DIR"), runtime());
        m_environment.insert(QStringLiteral("XDG_STATE_HOME"), folder + QStringLiteral("/state"));
        m_environment.insert(QStringLiteral("XDG_CONFIG_HOME"), folder + QStringLiteral("/config"));
        m_environment.insert(QStringLiteral("PULSE_STATE_PATH"), folder + QStringLiteral("/state"));
        m_environment.insert(QStringLiteral("PULSE_SERVER"), address());
        if (kind != ServerKind::PipeWire) {
            // Off the session bus: the session's own server holds the daemon's bus name there.
            m_environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        }
    }
    ~SoundServer() { stop(SIGKILL); }

    ServerKind kind() const { return m_kind; }
    QString runtime() const { return m_folder + QStringLiteral("/run"); }
    QString address() const { return QStringLiteral("unix:") + runtime() + QStringLiteral("/pulse/native"); }
    const QProcessEnvironment& environment() const { return m_environment; }

    // Why it cannot run here; empty when it can.
    static QString missingPrograms(ServerKind kind) {
        const QStringList programs = kind == ServerKind::PipeWire
                                         ? QStringList{"pipewire", "wireplumber", "pipewire-pulse", "pw-play"}
                                         : QStringList{"pulseaudio"};
        QStringList missing;
        for (const QString& program : programs) {
            if (QStandardPaths::findExecutable(program).isEmpty())
                missing << program;
        }
        return missing.isEmpty() ? QString() : missing.join(", ") + QStringLiteral(" not installed");
    }

    // Starts the whole server; false with the reason in `why`.
    bool start(QString* why) {
        if (m_kind != ServerKind::PipeWire)
            return startPulseAudio(why);
        if (!startProcess(m_pipewire, QStringLiteral("pipewire"), {}, m_environment) ||
            !waitFor([this] { return QFile::exists(runtime() + QStringLiteral("/pipewire-0")); })) {
            *why = QStringLiteral("pipewire did not start");
            return false;
        }
        if (!startProcess(m_wireplumber, QStringLiteral("wireplumber"), {}, m_environment)) {
            *why = QStringLiteral("wireplumber did not start");
            return false;
        }
        return startPulseLayer(why);
    }

    // Stops it as a restart of the service does (SIGTERM) or as a crash (SIGKILL).
    void stop(int signal) {
        stopProcess(m_pulse, signal);
        stopProcess(m_wireplumber, signal);
        stopProcess(m_pipewire, signal);
    }

    // PipeWire's PulseAudio service alone restarted; the rest of PipeWire plays on.
    bool restartPulseLayer(QString* why) {
        stopProcess(m_pulse);
        return startPulseLayer(why);
    }

    CommandResult pactl(const QStringList& arguments) const {
        return run(QStringLiteral("pactl"), QStringList{QStringLiteral("-s"), address()} + arguments);
    }

    // The playback streams as `pactl -f json list sink-inputs` gives them.
    QJsonArray sinkInputs() const {
        const CommandResult listed = pactl({"-f", "json", "list", "sink-inputs"});
        return listed.ok ? QJsonDocument::fromJson(listed.output.toUtf8()).array() : QJsonArray();
    }

    // The stream of process `pid`: the one that names it, else one whose client does (PipeWire's own
    // players name their process on their client only).
    std::optional<QJsonObject> streamOf(qint64 pid) const {
        const QString wanted = QString::number(pid);
        QStringList clients;
        const CommandResult listed = pactl({"-f", "json", "list", "clients"});
        for (const QJsonValue& client : QJsonDocument::fromJson(listed.output.toUtf8()).array()) {
            if (client["properties"]["application.process.id"].toString() == wanted)
                clients << QString::number(client["index"].toInteger());
        }
        for (const QJsonValue& value : sinkInputs()) {
            const QJsonObject stream = value.toObject();
            const QJsonValue owner = stream["properties"]["application.process.id"];
            if (owner.toString() == wanted ||
                (owner.isUndefined() && clients.contains(stream["client"].toString())))
                return stream;
        }
        return std::nullopt;
    }

    // What the server saved for the next stream under the stream-restore entry `key`: muted or not; none
    // when it saved no mute. PulseAudio lists its database; WirePlumber keeps its own file (written a
    // moment after each change).
    std::optional<bool> savedMute(const QString& key) const {
        if (m_kind == ServerKind::PipeWire)
            return wirePlumberSavedMute(key);
        return pulseAudioSavedMute(key);
    }

    // When WirePlumber last wrote what it saved (it writes a moment after each change); none elsewhere.
    QDateTime savedAt() const {
        return m_kind == ServerKind::PipeWire ? QFileInfo(wirePlumberFile()).lastModified() : QDateTime();
    }

private:
    template <typename Condition> static bool waitFor(Condition condition) { return eventually(condition); }

    bool startPulseAudio(QString* why) {
        QFile script(m_folder + QStringLiteral("/server.pa"));
        if (!script.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        QDir(runtime()).mkpath(QStringLiteral("pulse"));
        script.write(QStringLiteral("load-module module-native-protocol-unix socket=%1/pulse/native "
                                    "auth-anonymous=1 srbchannel=no\n"
                                    "load-module module-null-sink sink_name=speakers\n"
                                    "set-default-sink speakers\n")
                         .arg(runtime())
                         .toUtf8());
        if (m_kind == ServerKind::PulseAudioWithRestore)
            script.write("load-module module-stream-restore\n");
        script.close();
        if (!startProcess(m_pulse, QStringLiteral("pulseaudio"),
                          {"--daemonize=no", "--system=false", "-n", "-F", script.fileName(),
                           "--exit-idle-time=-1", "--use-pid-file=no", "--high-priority=no", "--realtime=no",
                           "--log-target=stderr", "--log-level=error"},
                          m_environment) ||
            !waitFor([this] { return pactl({"info"}).ok || m_pulse.state() != QProcess::Running; }) ||
            m_pulse.state() != QProcess::Running) {
            *why = QStringLiteral("pulseaudio did not start");
            return false;
        }
        return true;
    }

    // PipeWire's PulseAudio service, and the speakers on it as the default output (a null sink made
    // through the service goes with it).
    bool startPulseLayer(QString* why) {
        if (!startProcess(m_pulse, QStringLiteral("pipewire-pulse"), {}, m_environment) ||
            !waitFor([this] { return pactl({"info"}).ok; })) {
            *why = QStringLiteral("pipewire-pulse did not start");
            return false;
        }
        if (!pactl({"list", "short", "sinks"}).output.contains(QStringLiteral("speakers")) &&
            !pactl({"load-module", "module-null-sink", "sink_name=speakers"}).ok) {
            *why = QStringLiteral("no null sink on pipewire-pulse");
            return false;
        }
        // WirePlumber takes the choice over once it has seen the sink: asked again until it has.
        if (!waitFor([this] {
                if (pactl({"get-default-sink"}).output == QStringLiteral("speakers"))
                    return true;
                pactl({"set-default-sink", "speakers"});
                return false;
            })) {
            *why = QStringLiteral("WirePlumber did not take the speakers as the default output");
            return false;
        }
        return true;
    }

    std::optional<bool> pulseAudioSavedMute(const QString& key) const {
        struct Read {
            QString key;
            std::optional<bool> mute;
            bool done = false;
        } read{key, std::nullopt, false};
        pa_mainloop* loop = pa_mainloop_new();
        pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "saved-mute-reader");
        const QByteArray server = address().toUtf8();
        pa_context_connect(context, server.constData(), PA_CONTEXT_NOAUTOSPAWN, nullptr);
        bool asked = false;
        while (!read.done) {
            const pa_context_state_t state = pa_context_get_state(context);
            if (!PA_CONTEXT_IS_GOOD(state))
                break;
            if (state == PA_CONTEXT_READY && !asked) {
                asked = true;
                pa_operation_unref(pa_ext_stream_restore_read(
                    context,
                    [](pa_context*, const pa_ext_stream_restore_info* info, int eol, void* userdata) {
                        auto* into = static_cast<Read*>(userdata);
                        if (eol != 0) {
                            into->done = true;
                            return;
                        }
                        if (info && QString::fromUtf8(info->name) == into->key)
                            into->mute = info->mute != 0;
                    },
                    &read));
            }
            pa_mainloop_iterate(loop, 1, nullptr);
        }
        pa_context_disconnect(context);
        pa_context_unref(context);
        pa_mainloop_free(loop);
        return read.mute;
    }

    // "sink-input-by-application-name:paplay" is WirePlumber's "Output/Audio:application.name:paplay".
    std::optional<bool> wirePlumberSavedMute(const QString& key) const {
        QString entry = key;
        entry.replace(QStringLiteral("sink-input-by-"), QStringLiteral("Output/Audio:"));
        entry.replace(QStringLiteral("application-name:"), QStringLiteral("application.name:"));
        QFile saved(wirePlumberFile());
        if (!saved.open(QIODevice::ReadOnly))
            return std::nullopt;
        const QByteArray prefix = (entry + QStringLiteral(":mute=")).toUtf8();
        for (const QByteArray& line : saved.readAll().split('\n')) {
            if (line.startsWith(prefix))
                return line.mid(prefix.size()).trimmed() == "true";
        }
        return std::nullopt;
    }

    QString wirePlumberFile() const { return m_folder + QStringLiteral("/state/wireplumber/restore-stream"); }

    ServerKind m_kind;
    QString m_folder;
    QProcessEnvironment m_environment;
    QProcess m_pipewire, m_wireplumber, m_pulse; // m_pulse: pulseaudio, or pipewire-pulse
};

// A player of the server under test: `program` with `arguments`, its stream found by its pid.
class Player {
public:
    Player(const SoundServer& server, const QString& program, const QStringList& arguments)
        : m_server(server) {
        startProcess(m_process, program, arguments, server.environment());
    }
    ~Player() { stopProcess(m_process, SIGKILL); }

    qint64 pid() const { return m_process.processId(); }
    bool running() const { return m_process.state() == QProcess::Running; }
    std::optional<QJsonObject> stream() const { return m_server.streamOf(pid()); }
    // Its stream's mute; none while it has no stream on the speakers.
    std::optional<bool> muted() const {
        const std::optional<QJsonObject> found = stream();
        if (!found || (*found)["sink"].toInteger() != speakers())
            return std::nullopt;
        return (*found)["mute"].toBool();
    }
    bool setMuted(bool muted) const {
        const std::optional<QJsonObject> found = stream();
        return found && m_server
                            .pactl({"set-sink-input-mute", QString::number((*found)["index"].toInteger()),
                                    muted ? "1" : "0"})
                            .ok;
    }
    void waitForEnd() { m_process.waitForFinished(20000); }

    // The player's next track: the stream it plays now ends and another one opens (players made by
    // trackPlayer()).
    bool nextTrack() const {
        QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(pid()));
        if (!children.open(QIODevice::ReadOnly))
            return false;
        const QList<QByteArray> pids = children.readAll().simplified().split(' ');
        return !pids.isEmpty() && ::kill(pid_t(pids.first().toLongLong()), SIGTERM) == 0;
    }

private:
    qint64 speakers() const {
        const CommandResult listed = m_server.pactl({"-f", "json", "list", "sinks"});
        for (const QJsonValue& sink : QJsonDocument::fromJson(listed.output.toUtf8()).array()) {
            if (sink["name"].toString() == QStringLiteral("speakers"))
                return sink["index"].toInteger();
        }
        return -1;
    }

    const SoundServer& m_server;
    QProcess m_process;
};

// The stream-restore entry of paplay's streams.
const QString kPaplayEntry = QStringLiteral("sink-input-by-application-name:paplay");

const std::optional<bool> kMuted(true);
const std::optional<bool> kUnmuted(false);

} // namespace

Q_DECLARE_METATYPE(ServerKind)

class TestMuteAcrossServers : public QObject {
    Q_OBJECT

    QTemporaryDir m_folder;
    QString m_tone; // a long tone, WAV
    int m_case = 0;

    // A server of `kind` for this case, started; null, with the reason in `why`, when it cannot run here.
    std::unique_ptr<SoundServer> startServer(ServerKind kind, QString* why) {
        *why = SoundServer::missingPrograms(kind);
        if (!why->isEmpty())
            return nullptr;
        auto server = std::make_unique<SoundServer>(kind, m_folder.filePath(QString::number(++m_case)));
        if (!server->start(why))
            return nullptr;
        return server;
    }

    Player paplay(const SoundServer& server) { return Player(server, QStringLiteral("paplay"), {m_tone}); }

    // A player that changes track: a pacat per track, each naming the player's one process (the loop's).
    static Player trackPlayer(const SoundServer& server) {
        return Player(server, QStringLiteral("bash"),
                      {QStringLiteral("-c"),
                       QStringLiteral("while :; do pacat --playback --client-name=Jukebox "
                                      "--property=application.process.id=$$ --format=s16le --rate=44100 "
                                      "--channels=1 /dev/zero 2>/dev/null; sleep 0.1; done")});
    }

    // A case's server and the service muting its players.
    struct Rig {
        std::unique_ptr<SoundServer> server;
        DesktopStateGuard guard;
        std::unique_ptr<MediaControlService> media;
    };

    // A rig on a server of `kind`; null, with the reason in `why`, when that server cannot run here.
    std::unique_ptr<Rig> rig(ServerKind kind, QString* why) {
        auto made = std::make_unique<Rig>();
        made->server = startServer(kind, why);
        if (!made->server)
            return nullptr;
        const auto pulse = std::make_shared<PulseConnection>(made->server->address().toUtf8());
        made->media = std::make_unique<MediaControlService>(
            [pulse]() -> std::unique_ptr<OutputMuteControl> {
                return std::make_unique<PulseOutputMuteControl>(pulse);
            },
            made->guard);
        return made;
    }

private slots:
    void initTestCase() {
        QVERIFY(m_folder.isValid());
        qputenv("XDG_RUNTIME_DIR", m_folder.path().toUtf8()); // the muted-streams record
        m_tone = m_folder.filePath(QStringLiteral("tone.wav"));
        QVERIFY(run(QStringLiteral("sox"), {"-n", "-r", "8000", "-c", "1", "-b", "16", m_tone, "synth", "900",
                                            "sine", "440", "vol", "0.3"})
                    .ok);
    }

    // A player that ends with the server (paplay) and is started again after the server's restart comes
    // up with the mute the server saved for it, ours: it gets its sound back, whether it is back before
    // the dictation ends or after, and the server keeps no mute of ours for a later start.
    void aPlayerStartedAgainAfterARestartPlaysAloud_data() {
        QTest::addColumn<ServerKind>("kind");
        QTest::addColumn<QString>("restart");
        QTest::addColumn<bool>("backBeforeTheEnd");
        QTest::newRow("PulseAudio, TERM") << ServerKind::PulseAudioWithRestore << "TERM" << true;
        QTest::newRow("PulseAudio, TERM, player back later")
            << ServerKind::PulseAudioWithRestore << "TERM" << false;
        QTest::newRow("PulseAudio, KILL") << ServerKind::PulseAudioWithRestore << "KILL" << true;
        QTest::newRow("PipeWire, its PulseAudio service") << ServerKind::PipeWire << "pulse" << true;
        QTest::newRow("PipeWire, whole stack") << ServerKind::PipeWire << "TERM" << true;
    }

    void aPlayerStartedAgainAfterARestartPlaysAloud() {
        QFETCH(ServerKind, kind);
        QFETCH(QString, restart);
        QFETCH(bool, backBeforeTheEnd);
        QString why;
        const std::unique_ptr<Rig> rigged = rig(kind, &why);
        if (!rigged)
            QSKIP(qPrintable(QStringLiteral("No sound server of this kind here: ") + why));
        SoundServer* const server = rigged->server.get();
        MediaControlService* const media = rigged->media.get();
        std::optional<Player> first;
        first.emplace(*server, QStringLiteral("paplay"), QStringList{m_tone});
        POLL_COMPARE(first->muted(), kUnmuted);
        media->muteIfNeeded();
        media->flush();
        QCOMPARE(first->muted(), kMuted);
        // When the whole of PipeWire goes, WirePlumber starts again with what it wrote on its disk, a moment
        // after the last change: given that moment, so that a mute saved there would be seen.
        const QDateTime afterTheMute = QDateTime::currentDateTime();
        if (server->savedAt().isValid() && restart != QStringLiteral("pulse"))
            eventually([&] { return server->savedAt() > afterTheMute; });

        if (restart == QStringLiteral("pulse")) {
            QVERIFY2(server->restartPulseLayer(&why), qPrintable(why));
        } else {
            server->stop(restart == QStringLiteral("KILL") ? SIGKILL : SIGTERM);
            QVERIFY2(server->start(&why), qPrintable(why));
        }
        first->waitForEnd();
        QVERIFY(!first->running());

        std::optional<Player> again;
        if (backBeforeTheEnd) {
            again.emplace(*server, QStringLiteral("paplay"), QStringList{m_tone});
            POLL_VERIFY(again->muted().has_value());
        }
        media->restoreMuteStateIfNeeded();
        media->flush();
        if (!backBeforeTheEnd) {
            again.emplace(*server, QStringLiteral("paplay"), QStringList{m_tone});
            POLL_VERIFY(again->muted().has_value());
        }
        POLL_COMPARE(again->muted(), kUnmuted);
        POLL_VERIFY(server->savedMute(kPaplayEntry) != kMuted);

        // And paplay started once more plays aloud from the start.
        Player later(*server, QStringLiteral("paplay"), {m_tone});
        POLL_VERIFY(later.muted().has_value());
        QCOMPARE(later.muted(), kUnmuted);
        QVERIFY(rigged->guard.held().isEmpty());
    }

    // A player changes track while we dictate: its stream ends and a new one opens, unmuted (the server
    // has kept no mute of ours for it). It plays aloud after the dictation, and a mute set on it during
    // the dictation by another program, or afterwards by the user, is never undone: not by the next sound
    // of another program, not by the next dictation's restore.
    void aMuteSetByOthersStaysAfterATrackChange_data() {
        QTest::addColumn<ServerKind>("kind");
        QTest::addColumn<bool>("mutedDuringTheDictation");
        QTest::newRow("PulseAudio, the user's mute after") << ServerKind::PulseAudio << false;
        QTest::newRow("PulseAudio, another program's mute during") << ServerKind::PulseAudio << true;
        QTest::newRow("PulseAudio with stream restore, another program's mute during")
            << ServerKind::PulseAudioWithRestore << true;
        QTest::newRow("PipeWire, another program's mute during") << ServerKind::PipeWire << true;
        QTest::newRow("PipeWire, the user's mute after") << ServerKind::PipeWire << false;
    }

    void aMuteSetByOthersStaysAfterATrackChange() {
        QFETCH(ServerKind, kind);
        QFETCH(bool, mutedDuringTheDictation);
        QString why;
        const std::unique_ptr<Rig> rigged = rig(kind, &why);
        if (!rigged)
            QSKIP(qPrintable(QStringLiteral("No sound server of this kind here: ") + why));
        SoundServer* const server = rigged->server.get();
        MediaControlService* const media = rigged->media.get();
        Player jukebox = trackPlayer(*server);
        POLL_COMPARE(jukebox.muted(), kUnmuted);
        const qint64 firstTrack = jukebox.stream()->value("index").toInteger();
        media->muteIfNeeded();
        media->flush();
        QCOMPARE(jukebox.muted(), kMuted);

        QVERIFY(jukebox.nextTrack());
        POLL_VERIFY(jukebox.stream() && jukebox.stream()->value("index").toInteger() != firstTrack &&
                    jukebox.muted().has_value());
        media->flush();
        QCOMPARE(jukebox.muted(), kUnmuted);
        if (mutedDuringTheDictation)
            QVERIFY(jukebox.setMuted(true));
        media->restoreMuteStateIfNeeded();
        media->flush();
        if (!mutedDuringTheDictation) {
            QCOMPARE(jukebox.muted(), kUnmuted);
            QVERIFY(jukebox.setMuted(true));
        }
        QCOMPARE(jukebox.muted(), kMuted);

        // Another program's new sound, then the next dictation.
        Player other = paplay(*server);
        POLL_VERIFY(other.muted().has_value());
        media->flush();
        QCOMPARE(jukebox.muted(), kMuted);
        media->muteIfNeeded();
        media->flush();
        QCOMPARE(other.muted(), kMuted);
        media->restoreMuteStateIfNeeded();
        media->flush();
        QCOMPARE(other.muted(), kUnmuted);
        QCOMPARE(jukebox.muted(), kMuted);
    }

    // A player on PipeWire itself (pw-play) names its process on its client only: it is muted with the
    // others and given back.
    void aNativePipeWirePlayerIsMutedAndGivenBack() {
        QString why;
        const std::unique_ptr<Rig> rigged = rig(ServerKind::PipeWire, &why);
        if (!rigged)
            QSKIP(qPrintable(QStringLiteral("No sound server of this kind here: ") + why));
        SoundServer* const server = rigged->server.get();
        MediaControlService* const media = rigged->media.get();
        Player native(*server, QStringLiteral("pw-play"), {m_tone});
        Player pulse = paplay(*server);
        POLL_COMPARE(native.muted(), kUnmuted);
        POLL_COMPARE(pulse.muted(), kUnmuted);
        QVERIFY(!native.stream()->value("properties").toObject().contains("application.process.id"));
        media->muteIfNeeded();
        media->flush();
        QCOMPARE(native.muted(), kMuted);
        QCOMPARE(pulse.muted(), kMuted);
        media->restoreMuteStateIfNeeded();
        media->flush();
        QCOMPARE(native.muted(), kUnmuted);
        QCOMPARE(pulse.muted(), kUnmuted);
    }
};

QUILLVANE_AUDIO_TEST_MAIN(TestMuteAcrossServers, QCoreApplication)
#include "tst_mute_across_servers.moc"
