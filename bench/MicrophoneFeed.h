#pragma once
// Feeds the test session's virtual microphone until destroyed. The virtual microphone is the monitor of a
// null sink, which passes on blocks as long as the streams into it allow: the feed's latency (in ms; 0:
// pacat's default, long blocks) sets how often the server hands a recording its samples, where a real
// microphone's source runs at the latency the recording asks for (its fragment).

#include <QProcess>
#include <QStringList>
#include <QTest>

namespace bench {

struct MicrophoneFeed {
    QProcess source;
    QProcess process;

    // Plays `path` (/dev/zero: silence, /dev/urandom: loud noise).
    bool playFile(const QString& path, qint64 latencyMs) { return play(latencyMs, path); }

    // Plays white noise through sox's `effects` ("vol 0.01": a quiet room's hiss).
    bool playNoise(const QStringList& effects, qint64 latencyMs) {
        // pacat's raw format: 44.1 kHz stereo, 16-bit.
        source.setStandardOutputProcess(&process);
        source.start(QStringLiteral("sox"),
                     QStringList{QStringLiteral("-n"), QStringLiteral("-t"), QStringLiteral("raw"),
                                 QStringLiteral("-r"), QStringLiteral("44100"), QStringLiteral("-c"),
                                 QStringLiteral("2"), QStringLiteral("-e"), QStringLiteral("signed"),
                                 QStringLiteral("-b"), QStringLiteral("16"), QStringLiteral("-"),
                                 QStringLiteral("synth"), QStringLiteral("3600"),
                                 QStringLiteral("whitenoise")} +
                         effects);
        return source.waitForStarted(10000) && play(latencyMs, {});
    }

    ~MicrophoneFeed() {
        for (QProcess* feeder : {&process, &source}) {
            feeder->kill();
            feeder->waitForFinished(5000);
        }
    }

private:
    bool play(qint64 latencyMs, const QString& path) {
        QStringList arguments{QStringLiteral("--playback"), QStringLiteral("--raw"), QStringLiteral("-d"),
                              qEnvironmentVariable("QUILLVANE_TEST_MIC_SINK")};
        if (latencyMs > 0) {
            arguments.prepend(QStringLiteral("--latency-msec=%1").arg(latencyMs));
        }
        if (!path.isEmpty()) {
            arguments << path;
        }
        process.start(QStringLiteral("pacat"), arguments);
        if (!process.waitForStarted(10000)) {
            return false;
        }
        QTest::qWait(2500); // the sink finishes its current long block first
        return true;
    }
};

} // namespace bench
