// AudioCaptureService against the test session's PulseAudio: speech played into the virtual microphone
// lands in a well-formed 16 kHz mono WAV of the right length and level; the duration counts the frames
// written; a second start is refused without harming the running recording.

#include "AudioCaptureService.h"
#include "AudioTestMain.h"
#include "AudioTestTools.h"
#include "Clock.h"
#include "FileSizeLimit.h"
#include "ManualScheduler.h"
#include "ManualTime.h"
#include "RunTask.h"
#include "RuntimeDirectory.h"
#include "RuntimeLogCapture.h"
#include "TestDesktop.h"
#include "WavWriter.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <optional>

#include <sys/resource.h>

using namespace audiotest;

namespace {
constexpr int kRate = 16000;
constexpr int kLoud = 1000; // a sample above this is speech, not silence

QStringList recordingsInRuntimeFolder() {
    return QDir(RuntimeDirectory::path())
        .entryList({QStringLiteral("quillvane-*.wav")}, QDir::Files, QDir::Name);
}

// Checks the canonical 44-byte header of a file the service wrote and returns the file.
Wav checkedRecording(const RecordedAudio& recording) {
    const std::optional<Wav> wav = readWav(recording.url.toLocalFile());
    if (!wav) {
        qWarning("recording %s is not a WAV file", qPrintable(recording.url.toString()));
        return {};
    }
    return *wav;
}
// Takes a source of the session's PulseAudio away by unloading the module that made it, as unplugging a
// microphone does, and puts it back (same arguments, default again) when destroyed.
class RemovedSource {
public:
    explicit RemovedSource(const QString& name) : m_name(name) {
        const CommandResult modules =
            pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("modules")});
        for (const QString& line : modules.output.split(QLatin1Char('\n'))) {
            const QStringList fields = line.split(QLatin1Char('\t'));
            if (fields.size() >= 3 && fields.at(2).contains(QStringLiteral("source_name=") + name)) {
                m_module = fields.at(1);
                m_arguments = fields.at(2).split(QLatin1Char(' '), Qt::SkipEmptyParts);
                const CommandResult unloaded = pactl({QStringLiteral("unload-module"), fields.at(0)});
                if (!unloaded.ok)
                    m_error = unloaded.errors;
                return;
            }
        }
        m_error = QStringLiteral("no module made the source ") + name;
    }
    ~RemovedSource() {
        if (m_module.isEmpty())
            return;
        pactl(QStringList{QStringLiteral("load-module"), m_module} + m_arguments);
        pactl({QStringLiteral("set-default-source"), m_name});
    }
    QString error() const { return m_error; }

private:
    QString m_name;
    QString m_module;
    QStringList m_arguments;
    QString m_error;
};

} // namespace

class TestAudioCapture : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QTemporaryDir m_runtime;
    QString m_sink;
    QString m_speechPath;
    Wav m_speech;

    // Plays a file into the virtual microphone (or another sink) and waits until the player is done.
    bool play(const QString& path, const QString& sink = {}) {
        QProcess player;
        player.setProcessChannelMode(QProcess::MergedChannels);
        player.start(QStringLiteral("paplay"), {QStringLiteral("-d"), sink.isEmpty() ? m_sink : sink, path});
        if (!player.waitForStarted())
            return false;
        const bool finished = QTest::qWaitFor([&] { return player.state() == QProcess::NotRunning; }, 60000);
        if (!finished) {
            player.kill();
            player.waitForFinished();
            return false;
        }
        if (player.exitCode() != 0)
            qWarning("paplay: %s", player.readAll().constData());
        return player.exitCode() == 0;
    }

private slots:
    void initTestCase() {
        // The recordings go to a runtime folder of this process's own: the session's is shared with the
        // other tests that run beside this one (a recording left there, a started program sweeping it),
        // and the checks below count and read the files in it.
        QVERIFY(m_runtime.isValid());
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime.path()));
        m_sink = qEnvironmentVariable("QUILLVANE_TEST_MIC_SINK");
        QVERIFY2(!m_sink.isEmpty(), "QUILLVANE_TEST_MIC_SINK is not set: run under scripts/test-session");
        QCOMPARE(pactl({QStringLiteral("get-default-source")}).output, QStringLiteral("virtualmic"));
        QVERIFY(m_dir.isValid());
        QString error;
        m_speechPath = m_dir.filePath(QStringLiteral("speech.wav"));
        QVERIFY2(makeSpeech(QStringLiteral("Please send the quarterly report to Margaret before Friday."),
                            m_dir.filePath(QStringLiteral("speech-raw.wav")), m_speechPath, &error),
                 qPrintable(error));
        const std::optional<Wav> speech = readWav(m_speechPath);
        QVERIFY(speech);
        QCOMPARE(speech->sampleRate, quint32(kRate));
        QCOMPARE(speech->channels, quint16(1));
        QVERIFY(loudSpan(speech->samples, kLoud));
        m_speech = *speech;
    }

    void cleanup() {
        for (const QString& name : recordingsInRuntimeFolder())
            QFile::remove(QDir(RuntimeDirectory::path()).filePath(name));
    }

    void recordsSpeechIntoA16kMonoWav() {
        AudioCaptureService service(testDesktop(PlatformServices::PulseAudio).audioInputs);
        QList<bool> states;
        QList<float> powers;
        double longestElapsed = 0;
        connect(&service, &AudioCaptureService::isRecordingChanged, this, [&](bool on) { states << on; });
        connect(&service, &AudioCaptureService::averagePowerChanged, this, [&](float db) { powers << db; });
        connect(&service, &AudioCaptureService::elapsedDurationChanged, this,
                [&](double seconds) { longestElapsed = std::max(longestElapsed, seconds); });

        runTask(service.startRecording());
        QVERIFY(service.isRecording());
        QCOMPARE(service.averagePower(), -160.0f);
        QVERIFY(play(m_speechPath));
        // Let the clip's end travel through the server into the file.
        const qint64 atEnd = service.framesWritten();
        QTRY_VERIFY_WITH_TIMEOUT(service.framesWritten() >= atEnd + kRate / 2, 20000);
        const float levelBeforeStop = service.averagePower();
        const RecordedAudio recording = service.stopRecording();

        QCOMPARE(states, (QList<bool>{true, false}));
        QCOMPARE(service.elapsedDuration(), 0.0);
        QCOMPARE(service.averagePower(), levelBeforeStop); // kept until the next start
        QVERIFY(longestElapsed > 0);

        // The file: a new name in the private folder, readable by its owner only.
        QVERIFY(recording.url.isLocalFile());
        const QFileInfo info(recording.url.toLocalFile());
        QCOMPARE(info.absolutePath(), QDir(RuntimeDirectory::path()).absolutePath());
        QVERIFY2(
            QRegularExpression(QStringLiteral("^quillvane-[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\\.wav$"))
                .match(info.fileName())
                .hasMatch(),
            qPrintable(info.fileName()));
        QCOMPARE(info.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther |
                                       QFileDevice::WriteGroup | QFileDevice::WriteOther),
                 QFileDevice::Permissions());

        // The header, with the sizes patched at stop.
        const Wav wav = checkedRecording(recording);
        QCOMPARE(wav.riff, QByteArray("RIFF"));
        QCOMPARE(wav.wave, QByteArray("WAVE"));
        QCOMPARE(wav.fmtTag, QByteArray("fmt "));
        QCOMPARE(wav.dataTag, QByteArray("data"));
        QCOMPARE(qint64(wav.riffSize), wav.fileSize - 8);
        QCOMPARE(wav.fmtSize, 16u);
        QCOMPARE(wav.formatTag, quint16(1));
        QCOMPARE(wav.channels, quint16(1));
        QCOMPARE(wav.sampleRate, quint32(kRate));
        QCOMPARE(wav.byteRate, quint32(2 * kRate));
        QCOMPARE(wav.blockAlign, quint16(2));
        QCOMPARE(wav.bitsPerSample, quint16(16));
        QCOMPARE(qint64(wav.dataSize), wav.fileSize - 44);

        // The duration is the file's own length, and the file holds the whole clip.
        QCOMPARE(recording.duration, double(wav.samples.size()) / kRate);
        const double clipSeconds = double(m_speech.samples.size()) / kRate;
        QVERIFY2(recording.duration >= clipSeconds, qPrintable(QString::number(recording.duration)));

        // The speech arrived whole (no gap, no loss) and at its level.
        const auto clipSpan = *loudSpan(m_speech.samples, kLoud);
        const auto heard = loudSpan(wav.samples, kLoud);
        QVERIFY2(heard, "no speech reached the recording");
        const double clipSpanSeconds = double(clipSpan.second - clipSpan.first) / kRate;
        const double heardSpanSeconds = double(heard->second - heard->first) / kRate;
        qInfo("clip %.3f s (speech %.3f s), recording %.3f s (speech %.3f s)", clipSeconds, clipSpanSeconds,
              recording.duration, heardSpanSeconds);
        QVERIFY2(std::abs(heardSpanSeconds - clipSpanSeconds) < 0.1,
                 qPrintable(QString("speech lasted %1 s in the recording, %2 s in the clip")
                                .arg(heardSpanSeconds)
                                .arg(clipSpanSeconds)));
        const double clipLevel = levelDb(m_speech.samples, clipSpan.first, clipSpan.second);
        const double heardLevel = levelDb(wav.samples, heard->first, heard->second);
        qInfo("speech level: clip %.1f dBFS, recording %.1f dBFS", clipLevel, heardLevel);
        QVERIFY2(std::abs(heardLevel - clipLevel) < 6.0, qPrintable(QString::number(heardLevel)));

        // The published meter followed the speech and stayed within its range.
        QVERIFY(!powers.isEmpty());
        for (float db : powers)
            QVERIFY2(db >= -160.0f && db <= 0.0f, qPrintable(QString::number(db)));
        const float loudest = *std::max_element(powers.begin(), powers.end());
        QVERIFY2(loudest > clipLevel - 12.0, qPrintable(QString::number(loudest)));

        // The next recording goes to a new file and starts from silence on the meter.
        runTask(service.startRecording());
        QCOMPARE(service.averagePower(), -160.0f);
        const RecordedAudio second = service.stopRecording();
        QVERIFY(second.url != recording.url);
    }

    // A steady tone, whose fragments the capture hands over several at a time (its level holds), reaches
    // the file whole: as long as it was played, at its level, with no gap where a held batch could be lost.
    void aSteadyToneIsRecordedWhole() {
        const QString tone = m_dir.filePath(QStringLiteral("tone.wav"));
        {
            QFile file(tone);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(testwav::monoPcm16Wav(testwav::sineTone(440, 2.0, kRate, 0.5), kRate));
        }
        AudioCaptureService service(testDesktop(PlatformServices::PulseAudio).audioInputs);
        runTask(service.startRecording());
        // The virtual microphone hears the tone whole only once sound flows: its feed (an idle null sink)
        // renders ahead in blocks of up to 2 s, so a new recording stream gets nothing until that block has
        // run out, and a sound that starts before then has its first 0.1 s (what the sink rewinds for the
        // player) dropped by the server for every recorder on the microphone, parecord's too.
        QTRY_VERIFY_WITH_TIMEOUT(service.framesWritten() > 0, 20000);
        QVERIFY(play(tone));
        const qint64 atEnd = service.framesWritten();
        QTRY_VERIFY_WITH_TIMEOUT(service.framesWritten() >= atEnd + kRate, 20000);
        const Wav wav = checkedRecording(service.stopRecording());

        const auto heard = loudSpan(wav.samples, kLoud);
        QVERIFY2(heard, "the tone did not reach the recording");
        const double seconds = double(heard->second - heard->first) / kRate;
        QVERIFY2(std::abs(seconds - 2.0) < 0.05, qPrintable(QString::number(seconds)));
        // A sine of amplitude 0.5 is at -9 dBFS: every 20 ms of it stays near that.
        constexpr std::size_t kWindow = kRate / 50;
        for (std::size_t from = heard->first; from + kWindow <= heard->second; from += kWindow) {
            const double level = levelDb(wav.samples, from, from + kWindow);
            QVERIFY2(level > -15.0,
                     qPrintable(QStringLiteral("%1 dBFS at %2 s").arg(level).arg(double(from) / kRate)));
        }
    }

    // A stop before the meter's first tick still reports the true length, not 0.
    void stopBeforeTheFirstMeterTickCountsTheFramesWritten() {
        ManualTime time;
        AudioCaptureService service(testDesktop(PlatformServices::PulseAudio).audioInputs);
        runTask(service.startRecording());
        QTRY_VERIFY_WITH_TIMEOUT(service.framesWritten() > 0, 20000);
        QCOMPARE(service.elapsedDuration(), 0.0); // no tick ran
        const RecordedAudio recording = service.stopRecording();
        const Wav wav = checkedRecording(recording);
        QVERIFY(!wav.samples.empty());
        QCOMPARE(qint64(wav.dataSize), wav.fileSize - 44);
        QCOMPARE(recording.duration, double(wav.samples.size()) / kRate);
        QVERIFY(recording.duration > 0);
        QCOMPARE(time.scheduler.pendingCount(), 0); // the meter timer is gone
    }

    void secondStartIsRefusedAndKeepsTheFirstRecording() {
        AudioCaptureService service(testDesktop(PlatformServices::PulseAudio).audioInputs);
        runTask(service.startRecording());
        QTRY_VERIFY_WITH_TIMEOUT(service.framesWritten() > 0, 20000);
        const QStringList files = recordingsInRuntimeFolder();
        QCOMPARE(files.size(), 1);

        const auto error = expectFailure<AudioCaptureError>(service.startRecording());
        QCOMPARE(error.kind(), AudioCaptureError::Kind::recorderUnavailable);
        QCOMPARE(error.message(), QStringLiteral("A recording is already running."));

        QVERIFY(service.isRecording());
        QCOMPARE(recordingsInRuntimeFolder(), files);
        const qint64 framesAtRefusal = service.framesWritten();
        QTRY_VERIFY_WITH_TIMEOUT(service.framesWritten() > framesAtRefusal, 20000); // still recording

        const RecordedAudio recording = service.stopRecording();
        QCOMPARE(QFileInfo(recording.url.toLocalFile()).fileName(), files.first());
        const Wav wav = checkedRecording(recording);
        QVERIFY(qint64(wav.samples.size()) > framesAtRefusal);
        QCOMPARE(recording.duration, double(wav.samples.size()) / kRate);
    }

    // The recording broke off: the microphone's source removed from the server mid-recording (as when it
    // is unplugged) and no other there to go on from, or the file refusing more samples (a full runtime
    // folder, here a file size limit: this one is told at once). The recording stops growing at the break;
    // the stop hands over the file as far as it was recorded, its header telling that length, with a
    // sentence saying what happened and where it was cut.
    void aRecordingThatBrokeOffKeepsWhatWasRecorded_data() {
        QTest::addColumn<bool>("removeMicrophone");
        QTest::addColumn<QString>("message");
        QTest::newRow("microphone removed for good")
            << true << "^The microphone was disconnected; the recording was cut at [1-9][0-9]* s\\.$";
        QTest::newRow("file cannot grow") << false
                                          << "^The recording could not be saved \\(File too large\\); the "
                                             "recording was cut at 1 s\\.$";
    }

    void aRecordingThatBrokeOffKeepsWhatWasRecorded() {
        QFETCH(bool, removeMicrophone);
        QFETCH(QString, message);
        RuntimeLogCapture log;
        AudioCaptureService service(testDesktop(PlatformServices::PulseAudio).audioInputs);
        QSignalSpy interrupted(&service, &AudioCaptureService::recordingInterrupted);
        std::optional<RemovedSource> removed;
        std::optional<FileSizeLimit> limit;
        if (!removeMicrophone)
            limit.emplace(44 + 2 * kRate); // one second of samples after the header
        runTask(service.startRecording());
        QTRY_VERIFY_WITH_TIMEOUT(service.framesWritten() >= kRate / 2, 20000);
        if (removeMicrophone) {
            removed.emplace(QStringLiteral("virtualmic"));
            QVERIFY2(removed->error().isEmpty(), qPrintable(removed->error()));
        }
        if (removeMicrophone) {
            QTRY_VERIFY_WITH_TIMEOUT(
                !log.entriesStartingWith(QStringLiteral("ERROR Audio input stopped: the input went away"))
                     .isEmpty(),
                10000);
        } else {
            QVERIFY(interrupted.wait(10000));
        }
        limit.reset();
        QVERIFY(service.isRecording()); // until the user lets go
        const qint64 framesAtBreak = service.framesWritten();
        if (removeMicrophone)
            QTest::qWait(1500); // nothing from any other source follows, the wait for the same one over
        const RecordedAudio recording = service.stopRecording();
        QVERIFY(!service.isRecording());
        QCOMPARE(interrupted.count(), removeMicrophone ? 0 : 1);
        QVERIFY(recording.interruption);
        QVERIFY(!recording.gaps);
        QVERIFY2(QRegularExpression(message).match(*recording.interruption).hasMatch(),
                 qPrintable(*recording.interruption));
        if (!removeMicrophone)
            QCOMPARE(interrupted.first().first().toString(), *recording.interruption);

        const Wav wav = checkedRecording(recording);
        QCOMPARE(qint64(wav.dataSize), wav.fileSize - 44);
        QVERIFY(qint64(wav.samples.size()) >= kRate / 2);
        QVERIFY2(qint64(wav.samples.size()) <= framesAtBreak + kRate / 10,
                 qPrintable(QString::number(wav.samples.size())));
        QCOMPARE(recording.duration, double(wav.samples.size()) / kRate);
        QCOMPARE(recordingsInRuntimeFolder(), QStringList{QFileInfo(recording.url.toLocalFile()).fileName()});

        // With the microphone back, the next recording works.
        removed.reset();
        runTask(service.startRecording());
        QTRY_VERIFY_WITH_TIMEOUT(service.framesWritten() > 0, 20000);
        const RecordedAudio next = service.stopRecording();
        QVERIFY(next.duration > 0);
        QVERIFY(!next.interruption);
    }

    // The microphone went away mid-recording and came back (its module loaded again 0.3 s later, as a card
    // changing its profile does), or another microphone is the default by then: the recording goes on
    // from it into the same file, without a word of a break to the caller until the stop, and speech
    // played after the break is in the file after the break. The stop tells where the gap was and how long.
    void aMicrophoneBackCarriesOnTheRecording_data() {
        QTest::addColumn<bool>("sameMicrophone");
        QTest::newRow("the same microphone, back 0.3 s later") << true;
        QTest::newRow("another microphone, the default") << false;
    }
    void aMicrophoneBackCarriesOnTheRecording() {
        QFETCH(bool, sameMicrophone);
        RuntimeLogCapture log;
        CommandResult feed, mic;
        auto restore = qScopeGuard([&] {
            if (mic.ok)
                pactl({QStringLiteral("unload-module"), mic.output});
            if (feed.ok)
                pactl({QStringLiteral("unload-module"), feed.output});
        });
        if (!sameMicrophone) {
            feed = pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                          QStringLiteral("sink_name=otherfeed")});
            QVERIFY2(feed.ok, qPrintable(feed.errors));
            mic = pactl({QStringLiteral("load-module"), QStringLiteral("module-remap-source"),
                         QStringLiteral("source_name=othermic"), QStringLiteral("master=otherfeed.monitor")});
            QVERIFY2(mic.ok, qPrintable(mic.errors));
        }
        const QString other = sameMicrophone ? QStringLiteral("virtualmic") : QStringLiteral("othermic");

        AudioCaptureService service(testDesktop(PlatformServices::PulseAudio).audioInputs);
        QSignalSpy interrupted(&service, &AudioCaptureService::recordingInterrupted);
        runTask(service.startRecording());
        QTRY_VERIFY_WITH_TIMEOUT(service.framesWritten() >= kRate / 2, 20000);
        std::optional<RemovedSource> removed(std::in_place, QStringLiteral("virtualmic"));
        QVERIFY2(removed->error().isEmpty(), qPrintable(removed->error()));
        if (sameMicrophone) {
            QTest::qWait(300); // the microphone's time away
            removed.reset();   // loaded again
        } else {
            QVERIFY(pactl({QStringLiteral("set-default-source"), other}).ok);
        }
        QTRY_VERIFY_WITH_TIMEOUT(
            !log.entriesStartingWith(QStringLiteral("INFO Audio input back from ") + other).isEmpty(), 20000);
        const qint64 backAt = service.framesWritten();
        QVERIFY(service.isRecording());
        QVERIFY(play(m_speechPath, sameMicrophone ? m_sink : QStringLiteral("otherfeed")));
        const qint64 played = service.framesWritten();
        QTRY_VERIFY_WITH_TIMEOUT(service.framesWritten() >= played + kRate / 2, 20000);
        const RecordedAudio recording = service.stopRecording();
        removed.reset();
        QCOMPARE(interrupted.count(), 0);
        QVERIFY2(!recording.interruption, qPrintable(recording.interruption.value_or(QString())));
        QVERIFY(recording.gaps);
        qInfo("%s", qPrintable(*recording.gaps));
        const QRegularExpressionMatch gap =
            QRegularExpression(
                QStringLiteral("^The recording has a gap of ([0-9.]+) s at ([0-9]+) s: the "
                               "microphone was disconnected\\. What was said then is missing\\.$"))
                .match(*recording.gaps);
        QVERIFY2(gap.hasMatch(), qPrintable(*recording.gaps));
        // Away 0.3 s, or the 1 s the same one is waited for: the time until the stream ran again is more.
        QVERIFY2(gap.captured(1).toDouble() >= (sameMicrophone ? 0.3 : 1.0), qPrintable(*recording.gaps));

        const Wav wav = checkedRecording(recording);
        QCOMPARE(recording.duration, double(wav.samples.size()) / kRate);
        const std::vector<qint16> after(wav.samples.begin() + backAt, wav.samples.end());
        const auto heard = loudSpan(after, kLoud);
        QVERIFY2(heard, "the speech after the break is missing");
        qInfo("after the break: %.2f s of speech in %.2f s", double(heard->second - heard->first) / kRate,
              double(after.size()) / kRate);
        QVERIFY(double(heard->second - heard->first) / kRate > 0.8 * double(m_speech.samples.size()) / kRate);
    }

    // Stopped the moment the sound ends (the player done): the end of the sound is in the file, not left
    // in the server or in a batch not yet handed over.
    void stopAtTheEndOfTheSoundKeepsItsTail() {
        const QString tone = m_dir.filePath(QStringLiteral("tone.wav"));
        QVERIFY(run(QStringLiteral("sox"),
                    {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("16000"),
                     QStringLiteral("-c"), QStringLiteral("1"), QStringLiteral("-b"), QStringLiteral("16"),
                     tone, QStringLiteral("synth"), QStringLiteral("1.0"), QStringLiteral("sine"),
                     QStringLiteral("440"), QStringLiteral("vol"), QStringLiteral("0.5")})
                    .ok);
        AudioCaptureService service(testDesktop(PlatformServices::PulseAudio).audioInputs);
        runTask(service.startRecording());
        QTRY_VERIFY_WITH_TIMEOUT(service.framesWritten() > 0, 20000);
        QVERIFY(play(m_speechPath)); // the microphone path is under way before the sound that counts
        QVERIFY(play(tone));
        const RecordedAudio recording = service.stopRecording();
        const Wav wav = checkedRecording(recording);
        const auto heard = loudSpan(wav.samples, kLoud);
        QVERIFY(heard);
        // The tone is the last loud sound: a second of it, whole, up to the end of the file's loud part.
        std::size_t loud = 0;
        for (std::size_t i = heard->second > std::size_t(kRate) ? heard->second - kRate : 0;
             i < heard->second; ++i)
            loud += std::abs(wav.samples[i]) > kLoud ? 1 : 0;
        const double tailSeconds = double(wav.samples.size() - heard->second) / kRate;
        qInfo("recording %.3f s, %.3f s after the last loud sample", recording.duration, tailSeconds);
        // A 440 Hz sine at half scale is above kLoud about 96 % of the time.
        QVERIFY2(loud > std::size_t(kRate * 0.9), qPrintable(QString::number(loud)));
    }

    // The default source switched to another microphone mid-recording: the rest of the recording still
    // comes from the microphone it began on. Sound played into the new default is not in it; sound played
    // into the first one is.
    void aNewDefaultMicrophoneDoesNotTakeOverTheRecording() {
        const CommandResult feed = pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                                          QStringLiteral("sink_name=otherfeed")});
        QVERIFY2(feed.ok, qPrintable(feed.errors));
        const CommandResult mic =
            pactl({QStringLiteral("load-module"), QStringLiteral("module-remap-source"),
                   QStringLiteral("source_name=othermic"), QStringLiteral("master=otherfeed.monitor")});
        auto restore = qScopeGuard([&] {
            pactl({QStringLiteral("set-default-source"), QStringLiteral("virtualmic")});
            pactl({QStringLiteral("unload-module"), mic.output});
            pactl({QStringLiteral("unload-module"), feed.output});
        });
        QVERIFY2(mic.ok, qPrintable(mic.errors));

        AudioCaptureService service(testDesktop(PlatformServices::PulseAudio).audioInputs);
        runTask(service.startRecording());
        QTRY_VERIFY_WITH_TIMEOUT(service.framesWritten() > 0, 20000);
        QVERIFY(pactl({QStringLiteral("set-default-source"), QStringLiteral("othermic")}).ok);
        const qint64 switchedAt = service.framesWritten();

        QProcess other;
        other.start(QStringLiteral("paplay"),
                    {QStringLiteral("-d"), QStringLiteral("otherfeed"), m_speechPath});
        QVERIFY(other.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(other.state() == QProcess::NotRunning, 60000);
        QCOMPARE(other.exitCode(), 0);
        const qint64 afterOther = service.framesWritten();
        QTRY_VERIFY_WITH_TIMEOUT(service.framesWritten() >= afterOther + kRate / 2, 20000);
        const qint64 ownFrom = service.framesWritten();
        QVERIFY(play(m_speechPath)); // into the microphone the recording began on
        const qint64 ownPlayed = service.framesWritten();
        QTRY_VERIFY_WITH_TIMEOUT(service.framesWritten() >= ownPlayed + kRate / 2, 20000);
        const RecordedAudio recording = service.stopRecording();
        QVERIFY(!recording.interruption);

        const Wav wav = checkedRecording(recording);
        const std::vector<qint16> whileOtherSpoke(wav.samples.begin() + switchedAt,
                                                  wav.samples.begin() + ownFrom);
        QVERIFY2(!loudSpan(whileOtherSpoke, kLoud), "the other microphone's sound is in the recording");
        const std::vector<qint16> own(wav.samples.begin() + ownFrom, wav.samples.end());
        QVERIFY2(loudSpan(own, kLoud), "the first microphone's sound is missing after the switch");
    }

    void stopWithoutRecordingThrows() {
        AudioCaptureService service(testDesktop(PlatformServices::PulseAudio).audioInputs);
        try {
            service.stopRecording();
            QFAIL("stop without a recording did not throw");
        } catch (const AudioCaptureError& error) {
            QCOMPARE(error.kind(), AudioCaptureError::Kind::noRecordingURL);
            QCOMPARE(error.message(), QStringLiteral("No recording file was created."));
        }
        QVERIFY(!service.isRecording());

        runTask(service.startRecording());
        service.stopRecording();
        QVERIFY_THROWS_EXCEPTION(AudioCaptureError, service.stopRecording()); // a second stop has nothing
    }
};

QUILLVANE_AUDIO_TEST_MAIN(TestAudioCapture, QApplication)
#include "tst_audio_capture.moc"
