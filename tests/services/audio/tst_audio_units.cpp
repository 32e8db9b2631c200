// The audio services' pure parts (meter math, WAV header, device order and status sentence), their
// behaviour when no audio server answers, and the media control's decisions on a scripted sound server.
// Runs without the test session: PULSE_SERVER points nowhere.

#include "AudioCaptureService.h"
#include "AudioInputDeviceStore.h"
#include "AudioInputSystem.h"

#include "AudioTestMain.h"
#include "AudioTestTools.h"
#include "DesktopStateGuard.h"
#include "FileSizeLimit.h"
#include "MediaControlService.h"
#include "MutedStreamsRecord.h"
#include "OutputMuteControl.h"
#include "RecordingFiles.h"
#include "RunTask.h"
#include "TestDesktop.h"
#include "WavFileWriter.h"
#include <QAudioSource>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cmath>
#include <numbers>

using namespace audiotest;

Q_DECLARE_METATYPE(std::vector<qint16>)

namespace {
// Holds the messages of the "runtime" category caught by collect. Every test that installs the
// handler clears it first, so each test only sees its own lines.
QStringList g_lines;
// Message handler installed around a service's calls: it keeps only messages whose category is
// exactly "runtime". While it is installed, messages of any other category, and those with no
// category, are dropped rather than printed.
void collect(QtMsgType, const QMessageLogContext& context, const QString& message) {
    if (context.category && QByteArray(context.category) == "runtime")
        g_lines << message;
}

// A flat block of one sample value, 1600 samples long unless told otherwise; its power is
// value²/32768², so 16384 gives 20·log10(0.5) ≈ -6.02 dBFS.
std::vector<qint16> constant(qint16 value, int count = 1600) {
    return std::vector<qint16>(std::size_t(count), value);
}

// A 440 Hz tone sampled at 16000 Hz, peaking at amplitude × 32767. The default count of 16000
// samples is one second, which holds exactly 440 whole cycles, so the RMS is amplitude/√2 and the
// level is about 20·log10(amplitude) - 3.01 dB.
std::vector<qint16> sine(double amplitude, int count = 16000) {
    std::vector<qint16> samples(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        samples[std::size_t(i)] =
            qint16(std::lround(amplitude * 32767.0 * std::sin(2 * std::numbers::pi * 440.0 * i / 16000.0)));
    return samples;
}

using Devices = QList<AudioInputDevice>;

// Runs action and hands back a copy of the E it threw, or nullopt when it returned normally.
// Exceptions of any other type are not caught here and reach the test framework.
template <class E, class F> std::optional<E> thrownBy(F action) {
    try {
        action();
    } catch (const E& error) {
        return error;
    }
    return std::nullopt;
}

// A sound server as the test scripts it; records the default switches asked of it.
class ScriptedInputs : public AudioInputSystem {
public:
    // What defaultInputId answers. When it is unset, the store and the capture service see no
    // default input at all, which the tests read as "no server".
    std::optional<QString> defaultId;
    QList<Input> list;
    // Status returned by setDefaultInput. Zero means success and moves defaultId; anything else is
    // returned as is, and the default stays where it was.
    int switchStatus = 0;
    // Every id passed to setDefaultInput, in order, including refused ones, so a test can prove
    // that an id was never sent.
    QStringList switches;

    std::optional<QString> defaultInputId() override { return defaultId; }
    QList<Input> inputs() override { return list; }
    // Reports an id as present only when it is in list. The store checks this before asking for a
    // switch, which is why an unknown id never shows up in switches.
    bool deviceExists(const QString& id) override {
        return std::any_of(list.begin(), list.end(), [&](const Input& input) { return input.id == id; });
    }
    // Records the request before deciding, then changes the default only on status 0. For example,
    // with switchStatus = 7 a call for "b.mic" is logged, defaultId keeps its old value, and 7 is
    // returned.
    int setDefaultInput(const QString& id) override {
        switches << id;
        if (switchStatus == 0)
            defaultId = id;
        return switchStatus;
    }
    // What the server makes of a capture asked for: none (no connection to ask on), one it ends before it
    // starts, one it never answers, or one it runs (the test hands over its samples through `handlers`).
    enum class Open { Refused, Ends, Silent, Runs };
    Open open = Open::Refused;
    AudioCapture::Ending ending;
    AudioCapture::Handlers handlers;
    // Builds a capture according to open. The Ends and Runs callbacks are queued with
    // singleShot(0) against the capture object, so they only fire once control returns to the
    // event loop, and Qt drops them if the capture is destroyed first. The handlers are stored
    // afterwards, which lets a test push samples through handlers.samples once the start has gone
    // through.
    std::unique_ptr<AudioCapture> openCapture(const QString&, int, std::chrono::milliseconds,
                                              AudioCapture::Handlers handlers) override {
        // Refused stands for a server with no connection to ask on. A null capture is what the
        // service gets from it.
        if (open == Open::Refused)
            return nullptr;
        auto capture = std::make_unique<SilentCapture>();
        // The ended callback and the scripted ending are captured by value before handlers is
        // moved into the member below.
        if (open == Open::Ends)
            QTimer::singleShot(0, capture.get(),
                               [ended = handlers.ended, ending = ending] { ended(ending); });
        if (open == Open::Runs)
            QTimer::singleShot(0, capture.get(), [started = handlers.started] { started(); });
        // Kept so that tests can feed sample batches and read longestSteadyHold.
        this->handlers = std::move(handlers);
        return capture;
    }
    // Text returned whenever a caller asks this scripted server for its last error.
    QString lastErrorText() const override { return QStringLiteral("Connection refused"); }

    // One microphone, the default, whose captures run.
    static std::shared_ptr<ScriptedInputs> oneRunningMicrophone() {
        auto system = std::make_shared<ScriptedInputs>();
        system->defaultId = "mic";
        system->list = {{"mic", "Microphone"}};
        system->open = Open::Runs;
        return system;
    }

private:
    // A capture that produces nothing by itself: all its activity comes from the callbacks queued
    // in openCapture. QObject is a base here so that it can act as the singleShot context.
    class SilentCapture final : public QObject, public AudioCapture {
    public:
        void flush() override {}
    };
};

// The sound server's playback streams as the test scripts them: which requests fail, and every mute change
// asked of it ("7=1": stream 7 muted). Used on the service's worker thread; read after the service has
// flushed.
struct MuteScript {
    bool listFails = false;
    bool muteFails = false;
    bool unmuteFails = false;
    // The streams the server lists. The test edits them between calls to simulate streams ending,
    // starting or being muted by someone else.
    QList<PlaybackStream> streams;
    // Each setStreamMuted request in order, as "index=1" or "index=0". A request is logged even
    // when it fails or names a stream that is gone.
    QStringList changes;
    QList<QStringList> forgotten;   // each request to forget saved mutes, by key
    std::function<void()> watching; // what the service gave watch(): the server's "something changed"
};

// Gives the service a view of the shared MuteScript. Every output the factory makes reads and
// writes the same script, so the test sees every request however many outputs the service opens.
class ScriptedOutput : public OutputMuteControl {
public:
    explicit ScriptedOutput(std::shared_ptr<MuteScript> script) : m_script(std::move(script)) {}
    // Returns nothing at all when listFails is set. That is the service's "cannot read mute state"
    // case, which is different from an empty list.
    std::optional<QList<PlaybackStream>> playbackStreams() override {
        return m_script->listFails ? std::nullopt : std::optional(m_script->streams);
    }
    // Logs the request first, then looks for the stream by index. A missing stream gives
    // NoSuchStream, a scripted failure gives Failed, and the stream's muted flag changes only when
    // Done is returned.
    Result setStreamMuted(quint32 index, bool muted) override {
        m_script->changes << QString::number(index) + (muted ? "=1" : "=0");
        const auto stream = std::find_if(m_script->streams.begin(), m_script->streams.end(),
                                         [index](const PlaybackStream& s) { return s.index == index; });
        if (stream == m_script->streams.end())
            return Result::NoSuchStream;
        // A failure is scripted separately for each direction. This lets the unmute row mute
        // successfully and then fail every restore.
        if (muted ? m_script->muteFails : m_script->unmuteFails)
            return Result::Failed;
        stream->muted = muted;
        return Result::Done;
    }
    // Always succeeds. It only records the keys so a test can check what the service asked the
    // server to forget.
    Result forgetSavedMute(const QStringList& keys) override {
        m_script->forgotten << keys;
        return Result::Done;
    }
    // This text appears in the service's "mute request ... failed: Timeout" log line.
    QString lastErrorText() const override { return QStringLiteral("Timeout"); }
    // Stores the service's change callback. A test calls script->watching() to stand in for the
    // server announcing a change, and an empty stored function means the service has stopped
    // watching.
    void watch(std::function<void()> changed) override { m_script->watching = std::move(changed); }

private:
    std::shared_ptr<MuteScript> m_script;
};

// The factory captures the shared script by value, so the script outlives the test body for as
// long as any output built from it is alive.
MediaControlService::OutputFactory scripted(const std::shared_ptr<MuteScript>& script) {
    return [script] { return std::make_unique<ScriptedOutput>(script); };
}

// Streams owned by this pid are the program's own cues, which the service must never mute.
const qint64 kOwnPid = QCoreApplication::applicationPid();

// The pid of a process that has ended.
qint64 endedProcess() {
    // The shell prints its own pid ($$) and exits. Once run has returned with that output, the pid
    // is that of a finished process.
    const CommandResult shell = run(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("echo $$")});
    return shell.output.toLongLong();
}

// Overwrites the muted-streams record file with raw bytes, so tests can plant records that were
// not written by MutedStreamsRecord.
void writeRecord(const QByteArray& bytes) {
    QFile file(MutedStreamsRecord().path());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// Builds a record in the same JSON shape that MutedStreamsRecord writes: writer {pid, started} and
// streams [{index, pid, app}]. The index and start time are converted to qint64 so they fit in a
// JSON number without a change of sign.
QByteArray recordOf(qint64 writerPid, quint64 writerStart, const QList<PlaybackStream>& streams) {
    QJsonArray list;
    for (const PlaybackStream& stream : streams)
        list.append(
            QJsonObject{{"index", qint64(stream.index)}, {"pid", stream.ownerPid}, {"app", stream.appName}});
    return QJsonDocument(
               QJsonObject{{"writer", QJsonObject{{"pid", writerPid}, {"started", qint64(writerStart)}}},
                           {"streams", list}})
        .toJson();
}
} // namespace

class TestAudioUnits : public QObject {
    Q_OBJECT

    QTemporaryDir m_runtime;

private slots:
    // Each test gets a private runtime folder, so record files and recordings from other runs
    // cannot interfere.
    void initTestCase() {
        QVERIFY(m_runtime.isValid());
        qputenv("XDG_RUNTIME_DIR", m_runtime.path().toUtf8());
        // The server address is a unix socket path inside the temporary folder that is never
        // created. Any connection through the real PulseAudio backend therefore fails.
        qputenv("PULSE_SERVER", QByteArray("unix:") + m_runtime.filePath("no-such-pulse-socket").toUtf8());
    }

    // ---- meter
    // -----------------------------------------------------------------------------------------------

    void meterFromSamples_data() {
        // Data-driven: the rows below each feed one sample vector into averagePowerDbfs and give
        // the dBFS level expected within 0.01 dB.
        QTest::addColumn<std::vector<qint16>>("samples");
        QTest::addColumn<double>("expected");
        // With no samples there is nothing to average, so the meter reports its floor of -160.
        QTest::newRow("no samples") << std::vector<qint16>{} << -160.0;
        QTest::newRow("digital silence") << constant(0) << -160.0;
        // -32768 is the most negative 16-bit sample. Its square equals the 32768² reference
        // exactly, so the level is 0 dB.
        QTest::newRow("full scale") << constant(-32768) << 0.0;
        QTest::newRow("half scale") << constant(16384) << -6.0206;
        // An RMS of 0.5/√2 gives -6.02 - 3.01 = -9.03 dB.
        QTest::newRow("sine at half scale") << sine(0.5) << -9.0309;
        // The peak is 32767 rather than 32768, but the difference is far below the 0.01 dB
        // tolerance, so the level is -3.01 dB.
        QTest::newRow("sine at full scale") << sine(1.0) << -3.0104;
        // A single step against full scale: 20·log10(1/32768) = -90.309 dB.
        QTest::newRow("one step") << constant(1) << -90.3090;
        // One nonzero sample among a million has mean power 1e-6 steps², which is 60 dB below "one
        // step": -150.309. That level is still above the -160 floor.
        QTest::newRow("one step in a million") << [] {
            auto samples = constant(0, 1'000'000);
            samples[500] = 1;
            return samples;
        }() << -150.3090;
    }

    void meterFromSamples() {
        QFETCH(std::vector<qint16>, samples);
        QFETCH(double, expected);
        // Calls the overload that takes a pointer and a sample count. The clamp cases below use
        // the overload that takes a sum of squares and a count directly.
        const float db = AudioCaptureService::averagePowerDbfs(samples.data(), qsizetype(samples.size()));
        QVERIFY2(std::abs(db - expected) < 0.01, qPrintable(QString::number(db)));
    }

    // Inputs that fall outside the meter's range or are invalid. Every result must be exactly -160
    // or 0, with no tolerance.
    void meterClampsToItsRange_data() {
        QTest::addColumn<double>("sumOfSquares");
        QTest::addColumn<qint64>("count");
        QTest::addColumn<float>("expected");
        constexpr double fullScale = 32768.0 * 32768.0;
        // A mean power of 1e-9 steps² is about -180.3 dBFS, which is below the floor, so the
        // result clamps to -160.
        QTest::newRow("below -160") << 1.0 << qint64(1'000'000'000) << -160.0f;
        // Four times full scale is +6.02 dB, which clamps down to 0.
        QTest::newRow("above full scale") << 4 * fullScale << qint64(1) << 0.0f;
        // A zero count is reported at the floor instead of dividing by zero.
        QTest::newRow("no samples") << 5.0 << qint64(0) << -160.0f;
        QTest::newRow("not a number") << std::nan("") << qint64(10) << -160.0f;
        QTest::newRow("negative") << -1.0 << qint64(10) << -160.0f;
    }

    void meterClampsToItsRange() {
        QFETCH(double, sumOfSquares);
        QFETCH(qint64, count);
        QFETCH(float, expected);
        // An exact comparison, since clamped values must hit the bounds precisely.
        QCOMPARE(AudioCaptureService::averagePowerDbfs(sumOfSquares, count), expected);
    }

    // ---- WAV file
    // ----------------------------------------------------------------------------------------------

    void wavHeaderIsCanonical() {
        // The expected 44-byte header, built byte by byte, with each field's meaning given beside
        // it.
        const QByteArray expected = QByteArray::fromHex("52494646" // RIFF
                                                        "a40c0000" // 36 + 3200
                                                        "57415645" // WAVE
                                                        "666d7420" // "fmt "
                                                        "10000000" // 16
                                                        "0100"
                                                        "0100"     // PCM, mono
                                                        "803e0000" // 16000
                                                        "007d0000" // 32000 bytes/s
                                                        "0200"
                                                        "1000"       // 2 bytes/frame, 16 bits
                                                        "64617461"   // data
                                                        "800c0000"); // 3200
        // The arguments are the sample rate, the channel count and the data byte count. The whole
        // header must match the expected bytes.
        QCOMPARE(WavFileWriter::header(16000, 1, 3200), expected);
    }

    // Written straight through or gathered (several writes to the file and what is left at the end): every
    // sample in its place, the sizes patched.
    void wavWriterPatchesSizesAndNeverOverwrites_data() {
        QTest::addColumn<qsizetype>("writeEvery");
        // A writeEvery of 0 sends each write straight to the file. A nonzero value gathers that
        // much before writing, and finish() flushes whatever is left.
        QTest::newRow("straight to the file") << qsizetype(0);
        QTest::newRow("gathered") << qsizetype(1000);
    }

    void wavWriterPatchesSizesAndNeverOverwrites() {
        QFETCH(qsizetype, writeEvery);
        QTemporaryDir dir;
        const QString path = dir.filePath("out.wav");
        {
            WavFileWriter writer(16000, 1, writeEvery);
            QVERIFY(writer.open(path));
            const std::vector<qint16> samples = sine(0.25, 1234);
            // The samples go in as chunks of 300 frames: 300, 300, 300, 300 and finally 34. In the
            // gathered row this means chunks cross the 1000-byte gathering boundary, and the
            // remainder is still held when finish() is called.
            for (std::size_t from = 0; from < samples.size(); from += 300) {
                const std::size_t count = std::min<std::size_t>(300, samples.size() - from);
                QVERIFY(
                    writer.write(reinterpret_cast<const char*>(samples.data() + from), qsizetype(count * 2)));
            }
            // frames() counts frames, not bytes: 1234 frames are 2468 bytes.
            QCOMPARE(writer.frames(), qint64(1234));
            QVERIFY(writer.finish());
        }
        const std::optional<Wav> wav = readWav(path);
        QVERIFY(wav);
        // The file is the 44-byte header plus the data. The RIFF size is everything after its own
        // 8-byte field (36 + data), and these sizes can only be right if finish() patched them.
        QCOMPARE(wav->fileSize, qint64(44 + 2468));
        QCOMPARE(wav->riffSize, quint32(36 + 2468));
        QCOMPARE(wav->dataSize, quint32(2468));
        QCOMPARE(wav->samples, sine(0.25, 1234));
        // Only the owner's read and write bits may be set. Any group or other permission fails the
        // comparison.
        QCOMPARE(QFileInfo(path).permissions() & ~(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                   QFileDevice::ReadUser | QFileDevice::WriteUser),
                 QFileDevice::Permissions());

        // A second writer on the same path must refuse to open. The size check that follows proves
        // the finished recording was not truncated or overwritten.
        WavFileWriter second(16000, 1);
        QVERIFY(!second.open(path));
        QVERIFY(!second.errorText().isEmpty());
        QCOMPARE(QFileInfo(path).size(), qint64(44 + 2468));
    }

    // ---- device order and status
    // -------------------------------------------------------------------------------

    void devicesAreSorted_data() {
        QTest::addColumn<Devices>("enumerated");
        QTest::addColumn<QStringList>("expectedIds");
        // The default goes first even though its name sorts last.
        QTest::newRow("default first")
            << Devices{{"a", "Alpha", false}, {"z", "Zulu", true}} << QStringList{"z", "a"};
        // Names are compared without regard to case, so "Alpha" comes before "beta".
        QTest::newRow("by name, ignoring case")
            << Devices{{"b", "beta", false}, {"a", "Alpha", false}, {"c", "Gamma", false}}
            << QStringList{"a", "b", "c"};
        // "USB Mic" and "usb mic" compare equal, so the sort must be stable and keep their input
        // order (2 before 1) after "Built-in".
        QTest::newRow("names equal but for case keep their order")
            << Devices{{"2", "USB Mic", false}, {"1", "usb mic", false}, {"0", "Built-in", false}}
            << QStringList{"0", "2", "1"};
        // With the input order reversed, the output follows it. This proves the tie is not broken
        // by id or by case.
        QTest::newRow("same, the other way round")
            << Devices{{"1", "usb mic", false}, {"2", "USB Mic", false}} << QStringList{"1", "2"};
        QTest::newRow("empty") << Devices{} << QStringList{};
    }

    void devicesAreSorted() {
        QFETCH(Devices, enumerated);
        QFETCH(QStringList, expectedIds);
        QStringList ids;
        // sorted takes the list as enumerated and returns it in display order. Only the ids are
        // compared here.
        for (const AudioInputDevice& device : AudioInputDeviceStore::sorted(enumerated))
            ids << device.id;
        QCOMPARE(ids, expectedIds);
    }

    // The sentence names the microphone recordings use: the server's default.
    void statusSentence_data() {
        QTest::addColumn<Devices>("devices");
        QTest::addColumn<std::optional<QString>>("selected");
        // Given for a selection that is missing from the devices. When it is empty, the sentence
        // falls back to the raw id, as in the "gone" row.
        QTest::addColumn<QString>("selectedName"); // of a selection no longer listed, when known
        QTest::addColumn<QString>("expected");
        const Devices devices{{"mic", "Desk Mic", true}, {"usb", "USB Headset", false}};
        // The selection is the default, so the sentence names it as selected.
        QTest::newRow("selected default") << devices << std::optional<QString>("mic") << ""
                                          << "Selected microphone: Desk Mic";
        // The selection exists but another device is the default. Recordings use the default, so
        // the sentence names the default and points out the difference.
        QTest::newRow("selected device present, another default chosen elsewhere")
            << devices << std::optional<QString>("usb") << ""
            << "Using your computer's default microphone: Desk Mic (not the selected USB Headset)";
        // Known name, not listed: the sentence uses selectedName and ends with a full stop.
        QTest::newRow("saved device unplugged")
            << devices << std::optional<QString>("usb2") << "USB Headset 2"
            << "The selected microphone (USB Headset 2) is not connected. Using your computer's default "
               "microphone: Desk Mic.";
        QTest::newRow("saved device never seen this run")
            << devices << std::optional<QString>("gone") << ""
            << "The selected microphone (gone) is not connected. Using your computer's default microphone: "
               "Desk Mic.";
        QTest::newRow("no selection") << devices << std::optional<QString>() << ""
                                      << "Using your computer's default microphone: Desk Mic";
        // With no default among the inputs, and no usable selection, the sentence falls back to
        // the generic one with no name.
        QTest::newRow("no default among inputs")
            << Devices{{"usb", "USB Headset", false}} << std::optional<QString>() << ""
            << "Using your computer's default microphone.";
        // Even when no input is marked as default, a selection that is listed is named as
        // selected.
        QTest::newRow("selection listed, no default among inputs")
            << Devices{{"usb", "USB Headset", false}} << std::optional<QString>("usb") << ""
            << "Selected microphone: USB Headset";
        // With no inputs at all, the selection cannot be shown and the generic sentence is used.
        QTest::newRow("no inputs") << Devices{} << std::optional<QString>("usb") << ""
                                   << "Using your computer's default microphone.";
    }

    void statusSentence() {
        QFETCH(Devices, devices);
        QFETCH(std::optional<QString>, selected);
        QFETCH(QString, selectedName);
        QFETCH(QString, expected);
        // statusFor is static, so these cases need no store or server.
        QCOMPARE(AudioInputDeviceStore::statusFor(devices, selected, selectedName), expected);
    }

    void errorSentences() {
        // The status code is put into the sentence in parentheses, sign included.
        QCOMPARE(AudioInputDeviceError::setDefaultFailed(-50).message(),
                 QStringLiteral("Unable to switch microphones (-50)."));
        QCOMPARE(AudioCaptureError::recorderInitializationFailed("Disk full").message(),
                 QStringLiteral("Audio recorder initialization failed: Disk full"));
        QCOMPARE(AudioCaptureError::microphonePermissionDenied().message(),
                 QStringLiteral("Microphone permission was denied."));
    }

    // ---- no audio server
    // ---------------------------------------------------------------------------------------

    // The user is told what is missing (the audio server), not that a permission was denied.
    void withoutAServerTheMicrophoneIsDeniedAndNoFileIsMade() {
        // The handler is swapped in for this test only, so the log lines it produces can be
        // counted. The previous handler is put back straight after the call.
        auto previous = qInstallMessageHandler(collect);
        g_lines.clear();
        AudioCaptureService service(testDesktop(PlatformServices::PulseAudio).audioInputs);
        // startRecording goes through the real PulseAudio backend. The address set in initTestCase
        // makes the connection fail.
        const auto error = expectFailure<AudioCaptureError>(service.startRecording());
        qInstallMessageHandler(previous);
        // The kind is the permission kind, but the message is the audio-server one. The checks
        // below pin down exactly that pairing.
        QCOMPARE(error.kind(), AudioCaptureError::Kind::microphonePermissionDenied);
        QCOMPARE(error.message(), AudioCaptureError::audioServerUnavailable().message());
        QVERIFY(error.message().contains("audio server cannot be reached"));
        QVERIFY(!service.isRecording());
        // Exactly two runtime lines are expected: the request and the refusal with its reason.
        QCOMPARE(g_lines.size(), 2);
        QCOMPARE(g_lines[0], QStringLiteral("Audio start requested"));
        QVERIFY2(g_lines[1].startsWith("Audio start refused: the sound server cannot be reached"),
                 qPrintable(g_lines[1]));
        QDir runtime(m_runtime.path());
        // Neither the runtime folder nor its "quillvane" subfolder may hold a .wav file after the
        // refused start.
        QCOMPARE(runtime.entryList({"*.wav"}, QDir::Files), QStringList());
        QCOMPARE(QDir(m_runtime.filePath("quillvane")).entryList({"*.wav"}, QDir::Files), QStringList());
    }

    // What the server lacks decides the sentence; no recording file is left behind.
    void startWithoutAUsableInput_data() {
        QTest::addColumn<bool>("server");
        QTest::addColumn<bool>("inputs");
        QTest::addColumn<QString>("message");
        // No default input is read as no server, and gives the audio-server sentence.
        QTest::newRow("no server") << false << false << AudioCaptureError::audioServerUnavailable().message();
        // A server is there but lists no inputs, so no device is found.
        QTest::newRow("no input device") << true << false << AudioCaptureError::noInputDevice().message();
        // Inputs are listed, but openCapture returns null (open stays Refused). This is read as
        // the connection having dropped.
        QTest::newRow("connection lost before opening")
            << true << true << AudioCaptureError::audioServerUnavailable().message();
        // The capture ends with InputGone before it starts. The scripted cause detail "No such
        // entity" does not appear in the expected message.
        QTest::newRow("input vanished before opening")
            << true << true << "Audio recorder initialization failed: The microphone is no longer available";
        // A Failed ending carries its detail, "Too large", into the sentence.
        QTest::newRow("server refused the stream")
            << true << true
            << "Audio recorder initialization failed: The sound server refused the recording: Too large";
        // Silent: the capture neither starts nor ends, so only abandonStart from the release timer
        // ends the wait.
        QTest::newRow("released before the server started it")
            << true << true << AudioCaptureError::startAbandoned().message();
    }
    void startWithoutAUsableInput() {
        QFETCH(bool, server);
        QFETCH(bool, inputs);
        QFETCH(QString, message);
        auto system = std::make_shared<ScriptedInputs>();
        if (server)
            system->defaultId = "alsa_input.usb";
        if (inputs)
            system->list = {{"alsa_input.usb", "USB Microphone"}};
        // The data tag selects how openCapture behaves. Rows not named here keep open at Refused.
        const QString row = QTest::currentDataTag();
        if (row == "input vanished before opening") {
            system->open = ScriptedInputs::Open::Ends;
            system->ending = {AudioCapture::Ending::Cause::InputGone, "No such entity"};
        } else if (row == "server refused the stream") {
            system->open = ScriptedInputs::Open::Ends;
            system->ending = {AudioCapture::Ending::Cause::Failed, "Too large"};
        } else if (row == "released before the server started it") {
            system->open = ScriptedInputs::Open::Silent;
        }
        AudioCaptureService service(system);
        // Armed in every row, 50 ms after the start. Only the Silent row depends on it to make
        // startRecording fail.
        QTimer release;
        release.setSingleShot(true);
        connect(&release, &QTimer::timeout, &service, &AudioCaptureService::abandonStart);
        release.start(50);
        const auto error = expectFailure<AudioCaptureError>(service.startRecording());
        QCOMPARE(error.message(), message);
        // A missing server, input or stream must never be reported as a denied permission.
        QVERIFY(!error.message().contains("permission"));
        QVERIFY(!service.isRecording());
        QCOMPARE(QDir(m_runtime.filePath("quillvane")).entryList({"*.wav"}, QDir::Files), QStringList());
    }

    // A batch comes over whole: all its fragments reach the file in their order, and the meter shows the
    // loudest of its last two fragments (each measured on its own, never their average): of fragments held
    // while the level stood still, the last, whose level moved; of a moving level's two, the louder.
    void aBatchIsWrittenWholeAndMeteredByItsLoudestLatestFragment_data() {
        // Each entry is one tenth-second fragment of a square wave alternating -a, +a, so its RMS
        // is a: 16384 gives -6.02 dB and 1024 gives 20·log10(1/32) = -30.1 dB.
        QTest::addColumn<QList<qint16>>("fragments"); // each fragment's amplitude (a square wave)
        QTest::addColumn<float>("level");
        QTest::newRow("held quiet, then loud") << QList<qint16>{0, 0, 0, 0, 16384} << -6.02f;
        // The last two fragments are 16384 and 0. The louder one, 16384, sets the meter to -6.02.
        QTest::newRow("held loud, then quiet") << QList<qint16>{16384, 16384, 16384, 16384, 0} << -6.02f;
        // Averaging the two fragments' power would give about -9 dB. The expected -6.02 shows each
        // fragment is measured on its own.
        QTest::newRow("moving: loud, then quiet") << QList<qint16>{16384, 0} << -6.02f;
        QTest::newRow("moving: quiet, then loud") << QList<qint16>{1024, 16384} << -6.02f;
        // The loud first fragment is not among the last two. The louder of 1024 and 512 gives
        // -30.1.
        QTest::newRow("loud before the last two") << QList<qint16>{16384, 1024, 512} << -30.1f;
        QTest::newRow("one fragment") << QList<qint16>{1024} << -30.1f;
    }

    void aBatchIsWrittenWholeAndMeteredByItsLoudestLatestFragment() {
        QFETCH(QList<qint16>, fragments);
        QFETCH(float, level);
        const std::shared_ptr<ScriptedInputs> system = ScriptedInputs::oneRunningMicrophone();
        AudioCaptureService service(system);
        runTask(service.startRecording());
        // The service must have asked the capture for a positive steady-hold window. Without one,
        // the fragment-based metering this test checks would have no basis.
        QVERIFY(system->handlers.longestSteadyHold > std::chrono::milliseconds(0));
        // One tenth of a second of frames. The last sample of each fragment is taken to be
        // +amplitude, which holds only when this count is even.
        constexpr qsizetype kFragmentFrames = AudioCaptureService::kSampleRate / 10;
        QByteArray batch;
        for (const qint16 amplitude : fragments) {
            for (qsizetype i = 0; i < kFragmentFrames; ++i) {
                // Even positions get -amplitude and odd positions +amplitude. The first and last
                // samples of each fragment are checked against this at the end.
                const qint16 sample = i % 2 ? amplitude : qint16(-amplitude);
                batch.append(reinterpret_cast<const char*>(&sample), 2);
            }
        }
        // The whole batch is delivered in a single call, the way the capture hands over a batch.
        system->handlers.samples(batch);
        // Read before stopRecording, while the recording is still running.
        const qint64 written = service.framesWritten();
        const float shown = service.averagePower();
        const RecordedAudio recording = service.stopRecording();
        const std::optional<Wav> wav = readWav(recording.url.toLocalFile());
        QFile::remove(recording.url.toLocalFile());
        QCOMPARE(written, fragments.size() * kFragmentFrames);
        QVERIFY2(std::abs(shown - level) < 0.05f, qPrintable(QString::number(shown)));
        QVERIFY(wav);
        QCOMPARE(qsizetype(wav->samples.size()), fragments.size() * kFragmentFrames);
        for (qsizetype f = 0; f < fragments.size(); ++f) {
            // The first and last sample of each fragment must be where they were sent, which shows
            // the fragments were written whole and in order.
            QCOMPARE(wav->samples[std::size_t(f * kFragmentFrames)], qint16(-fragments[f]));
            QCOMPARE(wav->samples[std::size_t((f + 1) * kFragmentFrames - 1)], fragments[f]);
        }
    }

    // The samples still gathered for the file at the stop go there then: all of them, or, when the file
    // cannot take them, as many as it took, the stop saying where the recording was cut.
    void samplesGatheredForTheFileReachItAtTheStop_data() {
        QTest::addColumn<bool>("roomInTheFile");
        QTest::newRow("room") << true;
        QTest::newRow("no room") << false;
    }

    void samplesGatheredForTheFileReachItAtTheStop() {
        QFETCH(bool, roomInTheFile);
        const std::shared_ptr<ScriptedInputs> system = ScriptedInputs::oneRunningMicrophone();
        AudioCaptureService service(system);
        runTask(service.startRecording());
        // Half a second of samples is sent, while the limited file has room for only a tenth of a
        // second.
        constexpr qsizetype kFrames = AudioCaptureService::kSampleRate / 2;
        constexpr qsizetype kRoom = AudioCaptureService::kSampleRate / 10;
        const std::vector<qint16> samples = sine(0.25, int(kFrames));
        std::optional<FileSizeLimit> limit;
        if (!roomInTheFile)
            limit.emplace(44 + 2 * kRoom);
        system->handlers.samples(QByteArray(reinterpret_cast<const char*>(samples.data()), 2 * kFrames));
        // framesWritten counts everything received, including samples still gathered and not yet
        // in the file.
        QCOMPARE(service.framesWritten(), qint64(kFrames));
        const RecordedAudio recording = service.stopRecording();
        // The limit is lifted before the file is read and removed, so those steps are not affected
        // by it.
        limit.reset();
        const std::optional<Wav> wav = readWav(recording.url.toLocalFile());
        QFile::remove(recording.url.toLocalFile());
        QVERIFY(wav);
        const qsizetype kept = roomInTheFile ? kFrames : kRoom;
        QCOMPARE(qsizetype(wav->samples.size()), kept);
        // Whatever is kept must be the start of what was sent, in order.
        QVERIFY(std::equal(wav->samples.begin(), wav->samples.end(), samples.begin()));
        // The duration is worked out from the frames actually kept. For example, in the "room" row
        // it is half a second.
        QCOMPARE(recording.duration, double(kept) / AudioCaptureService::kSampleRate);
        // An interruption is reported only when the file could not take all the frames.
        QCOMPARE(recording.interruption.has_value(), !roomInTheFile);
        if (!roomInTheFile)
            QCOMPARE(
                *recording.interruption,
                QStringLiteral("The recording could not be saved (File too large); the recording was cut "
                               "at 1 s."));
    }

    // The store lists the server's inputs with its default first, and switches the default through it.
    void deviceStoreThroughTheInputSystem() {
        auto system = std::make_shared<ScriptedInputs>();
        system->defaultId = "b.mic";
        system->list = {{"a.mic", "Alpha"}, {"b.mic", "Bravo"}};
        AudioInputDeviceStore store(system);
        store.refresh(std::nullopt);
        // The scripted list gives Alpha first, but Bravo is the default, so it is moved to the top
        // and marked as default.
        QCOMPARE(store.devices(), (Devices{{"b.mic", "Bravo", true}, {"a.mic", "Alpha", false}}));
        QCOMPARE(store.statusText(), QStringLiteral("Using your computer's default microphone: Bravo"));

        store.selectDevice(QStringLiteral("a.mic"));
        // The id is sent to the server as it is, once.
        QCOMPARE(system->switches, QStringList{"a.mic"});
        QCOMPARE(store.statusText(), QStringLiteral("Selected microphone: Alpha"));

        // From here the server refuses to switch. defaultId stays "a.mic", because ScriptedInputs
        // only moves it on status 0.
        system->switchStatus = 7;
        const auto refused =
            thrownBy<AudioInputDeviceError>([&] { store.selectDevice(QStringLiteral("b.mic")); });
        QVERIFY(refused);
        QCOMPARE(refused->message(), QStringLiteral("Unable to switch microphones (7)."));
        const auto unknown =
            thrownBy<AudioInputDeviceError>([&] { store.selectDevice(QStringLiteral("zz")); });
        QVERIFY(unknown);
        QCOMPARE(unknown->kind(), AudioInputDeviceError::Kind::deviceLookupFailed);
        // "b.mic" was sent and refused, while "zz" failed the existence check before any request
        // was made.
        QCOMPARE(system->switches, (QStringList{"a.mic", "b.mic"})); // an unknown id is never sent
    }

    void withoutAServerNothingIsMutedOrRestored() {
        auto previous = qInstallMessageHandler(collect);
        g_lines.clear();
        {
            // Output mute is opened through the real PulseAudio backend, which cannot connect
            // because of initTestCase.
            MediaControlService service(testDesktop(PlatformServices::PulseAudio).openOutputMute,
                                        *testDesktop(PlatformServices::PulseAudio).stateGuard);
            service.muteIfNeeded();
            service.restoreMuteStateIfNeeded();
            // flush waits for the service's worker to finish. The two log lines are therefore in
            // g_lines before the handler is removed.
            service.flush();
        }
        qInstallMessageHandler(previous);
        // The mute attempt logs the connection failure, and the restore logs that the mute state
        // could not be read. No other runtime line may appear.
        QCOMPARE(g_lines.size(), 2);
        QVERIFY2(g_lines[0].startsWith("Audio mute request to the sound server failed: "),
                 qPrintable(g_lines[0]));
        QCOMPARE(g_lines[1], QStringLiteral("Unable to read system mute state"));
    }

    // A failing request at each step: streams are unmuted only after a mute of ours went through; an
    // unmute that fails is tried again by the next restore and the exit, and what still fails then is
    // left in the record for the next start. The exit guard never keeps a mute that is not ours.
    void muteFailuresLeaveNothingBehind_data() {
        QTest::addColumn<QString>("failing");
        QTest::addColumn<QStringList>("changes");
        QTest::addColumn<QString>("logged");
        QTest::addColumn<bool>("heldWhileMuted");
        QTest::addColumn<bool>("heldAfterRestores");
        QTest::addColumn<bool>("recordLeft");
        // When listing fails, nothing is muted, so nothing is held, recorded or restored.
        QTest::newRow("stream list") << "list" << QStringList{} << "Unable to read system mute state" << false
                                     << false << false;
        // The mute request is sent once and fails, so nothing is held and there is nothing to
        // unmute later.
        QTest::newRow("mute") << "mute" << QStringList{"7=1"}
                              << "Failed to set system mute state to true: 1 playback stream (Music)" << false
                              << false << false;
        // One mute followed by three unmute attempts: two explicit restores and one at the
        // service's destruction. The last of them fails too, so the record file stays behind.
        QTest::newRow("unmute") << "unmute" << QStringList{"7=1", "7=0", "7=0", "7=0"}
                                << "Failed to set system mute state to false: 1 playback stream (Music)"
                                << true << true << true;
    }

    void muteFailuresLeaveNothingBehind() {
        QFETCH(QString, failing);
        QFETCH(QStringList, changes);
        QFETCH(QString, logged);
        QFETCH(bool, heldWhileMuted);
        QFETCH(bool, heldAfterRestores);
        QFETCH(bool, recordLeft);
        auto script = std::make_shared<MuteScript>();
        // A single stream owned by another process, playing unmuted, so it qualifies for muting.
        script->streams = {{7, 4242, "Music", false}};
        script->listFails = failing == "list";
        script->muteFails = failing == "mute";
        script->unmuteFails = failing == "unmute";
        DesktopStateGuard guard;
        // The guard holds "output mute" for as long as the service owns a mute it still has to
        // undo.
        const auto heldNow = [&guard] { return guard.held().contains(QStringLiteral("output mute")); };
        auto previous = qInstallMessageHandler(collect);
        g_lines.clear();
        {
            MediaControlService service(scripted(script), guard);
            service.muteIfNeeded();
            service.flush();
            QCOMPARE(heldNow(), heldWhileMuted);
            // The record file is written exactly when a mute was taken. This lets a later run undo
            // it if this one dies.
            QCOMPARE(QFile::exists(MutedStreamsRecord().path()), heldWhileMuted);
            service.restoreMuteStateIfNeeded();
            // Restoring twice is intended: in the unmute row, the second call retries the failed
            // unmute, giving the second "7=0".
            service.restoreMuteStateIfNeeded();
            service.flush();
            QCOMPARE(heldNow(), heldAfterRestores);
        }
        qInstallMessageHandler(previous);
        QCOMPARE(script->changes, changes);
        // Even when an unmute failed, the guard is released once the service is gone. What is left
        // to undo is kept only in the record.
        QVERIFY(!heldNow());
        QCOMPARE(QFile::exists(MutedStreamsRecord().path()), recordLeft);
        // The record is removed here so that later tests start without it. remove() must succeed
        // whether or not the file existed.
        QVERIFY(MutedStreamsRecord().remove());
        QVERIFY2(g_lines.contains(logged), qPrintable(g_lines.join('\n')));
        // Every row logs the Timeout text from ScriptedOutput, because every row has at least one
        // failing request.
        QVERIFY(g_lines.contains(QStringLiteral("Audio mute request to the sound server failed: Timeout")));
    }

    // Only other processes' streams that play unmuted are muted: never ours (the cues), never the sound
    // server's own (no owner), never one the user muted. A stream that ended meanwhile is not an error.
    void onlyOtherApplicationsPlayingStreamsAreMuted() {
        auto script = std::make_shared<MuteScript>();
        // Stream 1 is this process's own, stream 2 has no owner (pid 0), and stream 3 is already
        // muted. Only streams 4 and 5 qualify.
        script->streams = {{1, kOwnPid, "Quillvane", false},
                           {2, 0, "Loopback", false},
                           {3, 4242, "Muted by the user", true},
                           {4, 4343, "Music", false},
                           {5, 4444, "Video", false}};
        auto previous = qInstallMessageHandler(collect);
        g_lines.clear();
        DesktopStateGuard guard;
        MediaControlService service(scripted(script), guard);
        service.muteIfNeeded();
        service.flush();
        QCOMPARE(script->changes, (QStringList{"4=1", "5=1"}));
        // Stream 5 disappears before the restore.
        script->streams.removeLast(); // the video ends
        service.restoreMuteStateIfNeeded();
        service.flush();
        qInstallMessageHandler(previous);
        // Only stream 4 is unmuted. The ended stream gets no request and is reported as ended, not
        // as an error.
        QCOMPARE(script->changes, (QStringList{"4=1", "5=1", "4=0"}));
        QCOMPARE(script->streams[2].muted, true);
        QCOMPARE(g_lines, (QStringList{"Muted system audio for dictation: 2 playback streams (Music, Video); "
                                       "left alone, muted already: 1 playback stream (Muted by the user)",
                                       "Restored system audio after dictation: 1 playback stream (Music); "
                                       "ended meanwhile: 1 playback stream (Video)"}));
        // Once everything taken has been given back, the record is deleted.
        QVERIFY(!QFile::exists(MutedStreamsRecord().path()));
    }

    // Sound servers remember a stream's mute for the application's next stream: when a stream we muted
    // ends and the same program starts another one while we dictate, that one starts muted and is given
    // back with the rest. Streams of other programs, and ones that were there before, are not touched;
    // a stream into another output than the speakers is never muted.
    void aMuteTakenOverByTheNextStreamIsGivenBack() {
        auto script = std::make_shared<MuteScript>();
        script->streams = {
            {3, 4242, "Podcast", true}, {4, 4343, "Browser", false}, {5, 4444, "Player", false}};
        PlaybackStream feed{6, 4545, "Mic feed", false};
        // A stream that is not going to the default output is left alone even though it plays
        // unmuted.
        feed.toDefaultOutput = false;
        script->streams << feed;
        DesktopStateGuard guard;
        MediaControlService service(scripted(script), guard);
        service.muteIfNeeded();
        service.flush();
        QCOMPARE(script->changes, (QStringList{"4=1", "5=1"}));
        // After this the list is podcast 3, player 5, feed 6. Stream 9 shares the browser's owner
        // pid 4343 and starts muted, while stream 10 belongs to a program that did not have a
        // stream muted by the service.
        script->streams.removeAt(1);                                 // the browser's video ends...
        script->streams << PlaybackStream{9, 4343, "Browser", true}; // ...and the next starts muted
        script->streams << PlaybackStream{10, 4646, "Other", true};  // another program's, muted by its user
        service.restoreMuteStateIfNeeded();
        service.flush();
        // The browser's stream 4 is gone, so it gets no request. Its successor 9 is unmuted along
        // with 5, while 3 and 10 are left muted.
        QCOMPARE(script->changes, (QStringList{"4=1", "5=1", "5=0", "9=0"}));
        QCOMPARE(script->streams[0].muted, true); // the podcast the user had muted
        QCOMPARE(script->streams.last().muted, true);
    }

    // A stream is ours only while it stands as we left it: one someone else unmuted during the dictation
    // and muted again is theirs, and stays muted. What the server saved of our mute for the application's
    // next stream is forgotten at once, and again when the stream has ended.
    void onlyWhatStandsAsWeLeftItIsGivenBack() {
        auto script = std::make_shared<MuteScript>();
        PlaybackStream music{7, 4242, "Music", false};
        music.restoreKey = "sink-input-by-application-name:Music";
        PlaybackStream video{8, 4343, "Video", false};
        video.restoreKey = "sink-input-by-application-name:Video";
        script->streams = {music, video};
        DesktopStateGuard guard;
        MediaControlService service(scripted(script), guard);
        service.muteIfNeeded();
        service.flush();
        QCOMPARE(script->changes, (QStringList{"7=1", "8=1"}));
        // The first forget request covers the restore keys of every stream just muted.
        QCOMPARE(script->forgotten.value(0), (QStringList{music.restoreKey, video.restoreKey}));
        // Muting starts a watch, so the service is told about later changes.
        QVERIFY(script->watching);

        script->streams[0].muted = false; // the user unmutes the music...
        // The change is announced while the music is unmuted. The service sees that stream 7 no
        // longer stands as it left it, and stops treating its mute as its own.
        script->watching();
        service.flush();
        script->streams[0].muted = true; // ...and mutes it again
        script->streams.removeLast();    // the video ends
        script->watching();
        service.flush();
        // When the video ended, its key was forgotten a second time, this time on its own.
        QCOMPARE(script->forgotten.last(), QStringList{video.restoreKey});
        service.restoreMuteStateIfNeeded();
        service.flush();
        // No unmute is sent: stream 7 now belongs to the user, and stream 8 has ended.
        QCOMPARE(script->changes, (QStringList{"7=1", "8=1"}));
        QCOMPARE(script->streams[0].muted, true);
        // The restore empties the watch callback and releases the guard.
        QVERIFY(!script->watching);
        QVERIFY(guard.held().isEmpty());
    }

    // The next start unmutes what a dead run recorded, where the same stream (index, owner and name) still
    // plays muted; a record of a process still running, this one included, is left alone.
    void leftoverMutesAreRestoredOnlyForADeadWriter_data() {
        QTest::addColumn<QString>("writer");
        QTest::addColumn<bool>("restored");
        QTest::newRow("an ended process") << "ended" << true;
        // The same pid with a different start time counts as another process, so the record is
        // treated as one left by a dead run.
        QTest::newRow("this pid, started at another time") << "reused pid" << true;
        // The record was written by this very process, which is still running, so it must be left
        // untouched.
        QTest::newRow("this process") << "self" << false;
    }

    void leftoverMutesAreRestoredOnlyForADeadWriter() {
        QFETCH(QString, writer);
        QFETCH(bool, restored);
        const QList<PlaybackStream> recorded = {{7, 4242, "Music", true},
                                                {8, 4343, "Gone", true},
                                                {9, 4444, "Swapped", true},
                                                {10, 4545, "Unmuted by the user", true}};
        QString error;
        // The record is first written through MutedStreamsRecord itself. Reading it back proves
        // the writer's pid and start time are stored with the streams.
        QVERIFY(MutedStreamsRecord().write(recorded, &error));
        const auto mine = MutedStreamsRecord().read(&error);
        QVERIFY2(mine, qPrintable(error));
        QCOMPARE(mine->writerPid, kOwnPid);
        QVERIFY(mine->writerStart > 0);
        QCOMPARE(mine->streams, recorded);
        // These rows overwrite the genuine record with one whose writer does not match this
        // process. The "self" row keeps the genuine record.
        if (writer == "ended")
            writeRecord(recordOf(endedProcess(), 0, recorded));
        else if (writer == "reused pid")
            writeRecord(recordOf(kOwnPid, mine->writerStart + 1, recorded));

        auto script = std::make_shared<MuteScript>();
        // Stream 7 matches the record and is muted, so it is unmuted. Stream 8 is gone. Stream 9
        // now has a different owner, so it counts as ended. Stream 10 has already been unmuted by
        // the user, so it is counted as restored without any request.
        script->streams = {
            {7, 4242, "Music", true}, {9, 5555, "Swapped", true}, {10, 4545, "Unmuted by the user", false}};
        auto previous = qInstallMessageHandler(collect);
        g_lines.clear();
        {
            DesktopStateGuard guard;
            MediaControlService service(scripted(script), guard);
            // Only the record is consulted. No new mute is taken here.
            service.restoreLeftoverMutes();
            service.flush();
        }
        qInstallMessageHandler(previous);
        if (restored) {
            // Exactly one request, for the one stream that still matches and still plays muted.
            QCOMPARE(script->changes, QStringList{"7=0"});
            QVERIFY(!QFile::exists(MutedStreamsRecord().path()));
            QCOMPARE(g_lines,
                     QStringList{"Restored system audio left muted by an earlier run: 2 playback streams "
                                 "(Music, Unmuted by the user); ended meanwhile: 2 playback streams "
                                 "(Gone, Swapped)"});
        } else {
            QVERIFY(script->changes.isEmpty());
            QVERIFY(QFile::exists(MutedStreamsRecord().path()));
            // The record is kept so that its writer can still use it. The test deletes it by hand.
            QVERIFY(MutedStreamsRecord().remove());
        }
    }

    // A record that cannot be read or makes no sense is logged and deleted, and nothing is asked of the
    // sound server.
    void unreadableRecordsAreIgnored_data() {
        QTest::addColumn<QByteArray>("contents");
        // A record around `streams`, written with ' for ".
        const auto record = [](QByteArray streams) {
            return QByteArray("{'writer': {'pid': 1234567, 'started': 0}, 'streams': " + streams + "}")
                .replace('\'', '"');
        };
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("binary") << QByteArray("\x01\x02\xff\xfe", 4);
        // After the quotes are swapped, the last character is cut off, leaving JSON that is
        // truncated in the middle of an object.
        QTest::newRow("cut short") << record("[{'index': 7").chopped(1);
        QTest::newRow("a list") << QByteArray("[]");
        QTest::newRow("no writer") << QByteArray("{'streams': []}").replace('\'', '"');
        QTest::newRow("streams not a list") << record("{}");
        QTest::newRow("no owner") << record("[{'index': 7, 'app': 'A'}]");
        QTest::newRow("negative index") << record("[{'index': -1, 'pid': 42, 'app': 'A'}]");
        // 2³², one more than the largest 32-bit unsigned stream index.
        QTest::newRow("index too large") << record("[{'index': 4294967296, 'pid': 42, 'app': 'A'}]");
        QTest::newRow("fractional index") << record("[{'index': 7.5, 'pid': 42, 'app': 'A'}]");
        QTest::newRow("name not text") << record("[{'index': 7, 'pid': 42, 'app': 3}]");
        // A well-formed record made large by a 70000-character application name.
        QTest::newRow("too large") << record("[{'index': 7, 'pid': 42, 'app': '" + QByteArray(70000, 'x') +
                                             "'}]");
    }

    void unreadableRecordsAreIgnored() {
        QFETCH(QByteArray, contents);
        writeRecord(contents);
        auto script = std::make_shared<MuteScript>();
        // A live stream that would match a stream named in several of the records, so any request
        // would show up in changes.
        script->streams = {{7, 42, "A", true}};
        auto previous = qInstallMessageHandler(collect);
        g_lines.clear();
        {
            DesktopStateGuard guard;
            MediaControlService service(scripted(script), guard);
            service.restoreLeftoverMutes();
            service.flush();
        }
        qInstallMessageHandler(previous);
        QVERIFY(script->changes.isEmpty());
        // An unreadable record is deleted, so it is not looked at again on every later start.
        QVERIFY(!QFile::exists(MutedStreamsRecord().path()));
        // Exactly one runtime line: the warning that the record was ignored. No request is made
        // and nothing else is logged.
        QCOMPARE(g_lines.size(), 1);
        QVERIFY2(g_lines[0].startsWith("Ignoring an unreadable record of muted streams: "),
                 qPrintable(g_lines[0]));
    }

    // The recordings of this process go on the way out; what an earlier run left is swept at start, and
    // only that: newer recordings and other files of the runtime folder stay.
    void recordingFilesAreDeletedOnTheWayOutAndLeftoversSwept() {
        QTemporaryDir folder;
        const auto make = [&](const QString& name, const QDateTime& written) {
            const QString path = folder.filePath(name);
            QFile file(path);
            file.open(QIODevice::WriteOnly);
            file.write("RIFF");
            file.flush(); // before the time is set: a later write would set it again
            file.setFileTime(written, QFileDevice::FileModificationTime);
            return path;
        };
        const QDateTime start = QDateTime::currentDateTimeUtc();
        // The three files written after start count as recordings of this run. The three written a
        // minute before it count as leftovers.
        const QString ours = make(QStringLiteral("quillvane-1.wav"), start.addSecs(1));
        const QString settled = make(QStringLiteral("quillvane-2.wav"), start.addSecs(1));
        const QString retryCopy = make(QStringLiteral("last-recording.wav"), start.addSecs(1));
        make(QStringLiteral("quillvane-old.wav"), start.addSecs(-60));
        make(QStringLiteral("quillvane-runtime.log"), start.addSecs(-60));
        make(QStringLiteral("other-old.wav"), start.addSecs(-60));

        // Only quillvane-old.wav is swept. The old .log has the wrong extension and other-old.wav
        // has the wrong prefix, while the newer files postdate start.
        QCOMPARE(RecordingFiles::sweepLeftovers(folder.path(), start), 1);
        const auto names = [&] { return QDir(folder.path()).entryList(QDir::Files, QDir::Name); };
        QCOMPARE(names(), QStringList({"last-recording.wav", "other-old.wav", "quillvane-1.wav",
                                       "quillvane-2.wav", "quillvane-runtime.log"}));

        // Once adopted, the files are deleted by removeAll at the end, whatever their name.
        for (const QString& path : {ours, settled, retryCopy})
            RecordingFiles::adopt(path);
        QVERIFY(RecordingFiles::remove(settled)); // deleted by its taker, then forgotten
        QVERIFY(RecordingFiles::remove(settled)); // already gone: nothing to do
        // removeAll deletes the two adopted files that are still present (ours and retryCopy) and
        // counts them. The settled file was already forgotten by remove, so it is not counted.
        QCOMPARE(RecordingFiles::removeAll(), 2);
        QCOMPARE(names(), QStringList({"other-old.wav", "quillvane-runtime.log"}));
        // Adopted files are forgotten once removed, so a second removeAll finds nothing.
        QCOMPARE(RecordingFiles::removeAll(), 0); // each file goes once
    }
};

QUILLVANE_AUDIO_TEST_MAIN(TestAudioUnits, QApplication)
#include "tst_audio_units.moc"
