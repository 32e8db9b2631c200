/*
 * Judges whether a 16-bit PCM clip holds speech without reading it whole. The caller's device is
 * read in blocks into FrameAnalysis, which skips the trimmed ends and reduces each frame of
 * samples to an RMS value, counting frames above the silence threshold. hasMeaningfulAudio() then
 * applies a duration-dependent speech-ratio test, a peak test and, for short quiet clips, an
 * average-energy test. Any failing test rejects the clip, and the reasons are logged.
 */
#include "SpeechDetection.h"

#include "AppLogger.h"

#include <QBuffer>
#include <QByteArrayView>
#include <QStringList>
#include <QtEndian>

#include <algorithm>
#include <cmath>

namespace SpeechDetection {
namespace {

QByteArrayView payloadView(QByteArrayView data) {
    // Data of 44 bytes or fewer is returned whole, header bytes included.
    if (data.size() < 45) {
        return data;
    }
    if (data.first(4) == QByteArrayView("RIFF") && data.sliced(8, 4) == QByteArrayView("WAVE")) {
        return data.sliced(44);
    }
    return data;
}

QString fixed(double value, int decimals) {
    // printf-style fixed notation, so 0.456 with 2 decimals gives "0.46".
    return QString::asprintf("%.*f", decimals, value);
}

struct FrameStatistics {
    qsizetype frames = 0;
    qsizetype speechFrames = 0;
    double maxRMS = 0;
    double sumRMS = 0;
};

// The frames' RMS, fed samples in order: frames of frameLength samples from `first`, the last one
// shorter, up to `end`.
class FrameAnalysis {
public:
    // Trimming applies only above 2,560 samples. Example: 16,000 samples (1 s) analyse indices
    // 1,280 to 14,719. That is 13,440 samples: 13 full frames of 1,024 plus a last frame of 128,
    // so 14 frames.
    FrameAnalysis(qsizetype sampleCount, double threshold) : m_end(sampleCount), m_threshold(threshold) {
        if (sampleCount > 2 * trimmedSamplesPerEnd) {
            m_first = trimmedSamplesPerEnd;
            m_end = sampleCount - trimmedSamplesPerEnd;
        }
    }

    // Little-endian 16-bit samples, `count` of them, continuing where the last call ended.
    void feed(const char* bytes, qsizetype count) {
        // m_index counts every sample ever fed, trimmed ones included, so successive blocks
        // continue the same frame positions.
        for (qsizetype k = 0; k < count; ++k, ++m_index) {
            if (m_index < m_first || m_index >= m_end) {
                continue;
            }
            const double sample = qFromLittleEndian<qint16>(bytes + 2 * k);
            m_sumOfSquares += sample * sample;
            // The second condition closes the shorter last frame at m_end, so the trailing samples
            // are still counted.
            if (++m_inFrame == frameLength || m_index + 1 == m_end) {
                closeFrame();
            }
        }
    }

    const FrameStatistics& statistics() const { return m_stats; }

private:
    void closeFrame() {
        // m_inFrame is at least 1 here, because it is incremented before every close.
        const double rms = std::sqrt(m_sumOfSquares / double(m_inFrame));
        ++m_stats.frames;
        if (rms > m_threshold) {
            ++m_stats.speechFrames;
        }
        m_stats.maxRMS = std::max(m_stats.maxRMS, rms);
        m_stats.sumRMS += rms;
        m_sumOfSquares = 0;
        m_inFrame = 0;
    }

    qsizetype m_first = 0;
    qsizetype m_end;
    double m_threshold;
    qsizetype m_index = 0;
    qsizetype m_inFrame = 0;
    double m_sumOfSquares = 0;
    FrameStatistics m_stats;
};

} // namespace

QByteArray extractPCM16Audio(const QByteArray& data) {
    const QByteArrayView payload = payloadView(data);
    // Without a WAV header the original array is returned as is, rather than rebuilt from the
    // view.
    return payload.size() == data.size() ? data : payload.toByteArray();
}

// Wraps the bytes in a read-only buffer so both overloads share one analysis.
bool hasMeaningfulAudio(const QByteArray& audioData, double duration, int silenceThreshold) {
    QBuffer buffer;
    buffer.setData(audioData);
    buffer.open(QIODevice::ReadOnly);
    return hasMeaningfulAudio(buffer, duration, silenceThreshold);
}

bool hasMeaningfulAudio(QIODevice& audio, double duration, int silenceThreshold) {
    if (duration < minRecordingDuration) {
        AppLogger::info(QStringLiteral("Recording too short for speech detection duration=") +
                        fixed(duration, 2) + QStringLiteral("s"));
        return false;
    }
    // Size and header are taken from the current position; peek() does not consume, so a non-WAV
    // stream starts at its first byte.
    const qint64 size = audio.size() - audio.pos();
    const QByteArray start = audio.peek(12);
    const bool wave =
        size >= 45 && start.size() == 12 && start.startsWith("RIFF") && start.mid(8, 4) == "WAVE";
    if (wave && audio.skip(44) != 44) {
        AppLogger::info(QStringLiteral("No audio frames available for speech detection"));
        return false;
    }
    const qint64 payloadSize = wave ? size - 44 : size;
    if (payloadSize <= 0) {
        AppLogger::info(QStringLiteral("No audio frames available for speech detection"));
        return false;
    }
    // An odd trailing byte is not a sample and is ignored.
    const qsizetype sampleCount = payloadSize / 2;
    if (sampleCount == 0) {
        AppLogger::info(QStringLiteral("No PCM samples available for speech detection"));
        return false;
    }

    const double threshold = silenceThreshold;
    // A block at a time: a long recording is never held whole for the check.
    FrameAnalysis analysis(sampleCount, threshold);
    // 64 KiB per read, which is 32,768 samples.
    QByteArray block(64 * 1024, Qt::Uninitialized);
    qsizetype samplesLeft = sampleCount;
    while (samplesLeft > 0) {
        const qint64 wanted = std::min<qint64>(block.size(), qint64(samplesLeft) * 2);
        const qint64 got = audio.read(block.data(), wanted);
        if (got <= 0) {
            break; // the file ended early: what was read is what is judged
        }
        analysis.feed(block.constData(), got / 2);
        samplesLeft -= got / 2;
        // An odd read splits a sample across blocks, so reading stops after the whole samples.
        if (got % 2 != 0) {
            break;
        }
    }
    const FrameStatistics stats = analysis.statistics();
    if (stats.frames == 0) {
        AppLogger::info(QStringLiteral("No PCM samples available for speech detection"));
        return false;
    }
    const double ratio = double(stats.speechFrames) / double(stats.frames);
    const double avgRMS = stats.sumRMS / double(stats.frames);
    AppLogger::info(QStringLiteral("Audio analysis duration=") + fixed(duration, 2) +
                    QStringLiteral(" speech_ratio=") + fixed(ratio, 2) + QStringLiteral(" max_rms=") +
                    fixed(stats.maxRMS, 0) + QStringLiteral(" avg_rms=") + fixed(avgRMS, 0));

    // The required share depends on the duration passed in, not on the samples read: 0.5 s needs
    // 0.2, 1.0 s needs 0.08 and 3.0 s needs 0.02.
    const double requiredRatio = duration < 0.75  ? veryShortRecordingSpeechRatio
                                 : duration < 2.0 ? shortRecordingSpeechRatio
                                                  : minSpeechRatio;
    // Example: threshold 100 gives max(36, 40) = 40, and threshold 500 gives a floor of 180.
    const double floor = std::max(threshold * shortClipLowEnergyRMSFloorMultiplier, lowEnergyFloorMinimum);
    const bool lowEnergy =
        duration <= shortClipLowEnergyMaxDuration && ratio < shortClipLowEnergySpeechRatio && avgRMS < floor;

    // The tests are independent; each failing one adds a reason, and any single reason rejects the
    // clip.
    QStringList reasons;
    if (ratio < requiredRatio) {
        reasons << QStringLiteral("speech ratio ") + fixed(ratio, 2) + QStringLiteral(" below threshold ") +
                       fixed(requiredRatio, 2);
    }
    if (stats.maxRMS <= threshold) {
        reasons << QStringLiteral("max RMS ") + fixed(stats.maxRMS, 0) +
                       QStringLiteral(" <= silence threshold ") + fixed(threshold, 0);
    }
    if (lowEnergy) {
        reasons << QStringLiteral("short low-energy clip (avg RMS ") + fixed(avgRMS, 0) +
                       QStringLiteral(" below floor ") + fixed(floor, 0) + QStringLiteral(")");
    }
    if (reasons.isEmpty()) {
        return true;
    }
    AppLogger::info(QStringLiteral("Audio contains insufficient speech content (") +
                    reasons.join(QStringLiteral("; ")) + QStringLiteral(")"));
    return false;
}

} // namespace SpeechDetection
