#include "SoundFeedbackService.h"

#include "Scheduler.h"
#include "StartupFile.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <chrono>
#include <utility>

// The cue files are compiled into the services library; a static library keeps them only when
// something refers to their registration.
static void registerSoundResources() {
    Q_INIT_RESOURCE(sounds);
}

using namespace std::chrono_literals;

namespace {
const QString kResourceFolder = QStringLiteral(":/sounds/");

// Short, quiet stand-ins for the desktop sounds of the same name.
const ToneSequence kTinkTone{{2093.0}, 0.07, 0.0, 0.5};
const ToneSequence kPopTone{{622.0}, 0.06, 0.0, 0.5};

// The server has taken the last sample before it is heard: the stream stays open this much longer (closing
// it takes back what the output has not played yet).
constexpr auto kStopAfterEnd = 500ms;
// A server that accepts a stream and then says nothing (stopped) has the cue's own length and this much
// more before its stream is closed.
constexpr auto kGiveUpAfter = 5s;
} // namespace

// One cue: its samples kept in memory, played through a stream of its own that exists only while the cue
// sounds.
class SoundFeedbackService::CuePlayer {
public:
    CuePlayer(Scheduler& scheduler, std::shared_ptr<SoundOutput> output, SoundOutput::Clip clip)
        : m_scheduler(scheduler), m_output(std::move(output)), m_clip(std::move(clip)) {}

    ~CuePlayer() { release(); }

    // A stream is open: the cue sounds, or has just been handed over and is about to be released.
    bool isActive() const { return m_playback != nullptr; }

    // Plays the cue from its beginning, cutting off a previous play. False when there is no output now.
    bool play(double volume) {
        release();
        if (!m_output || !m_clip.isValid()) {
            return false;
        }
        m_playback = m_output->play(m_clip, volume, [this] { releaseAfter(kStopAfterEnd); });
        if (!m_playback) {
            return false;
        }
        releaseAfter(std::chrono::milliseconds(m_clip.duration()) + kGiveUpAfter);
        return true;
    }

    // Closes the stream at once.
    void release() {
        m_releaseTimer.cancel();
        m_playback.reset();
    }

private:
    void releaseAfter(std::chrono::milliseconds delay) {
        m_releaseTimer.cancel();
        m_releaseTimer = m_scheduler.singleShot(delay, [this] { release(); });
    }

    Scheduler& m_scheduler;
    std::shared_ptr<SoundOutput> m_output;
    SoundOutput::Clip m_clip;
    std::unique_ptr<SoundOutput::Playback> m_playback;
    TimerHandle m_releaseTimer;
};

namespace {

// The samples and format of a PCM WAV file (16-bit integer or 32-bit float, any rate and channel count);
// nothing when the bytes are not such a file.
std::optional<SoundOutput::Clip> decodeWav(const QByteArray& bytes) {
    if (bytes.size() < 12 || !bytes.startsWith("RIFF") || bytes.mid(8, 4) != "WAVE") {
        return std::nullopt;
    }
    SoundOutput::Clip format;
    bool haveFormat = false;
    qsizetype at = 12;
    while (at + 8 <= bytes.size()) {
        const QByteArray tag = bytes.mid(at, 4);
        const qsizetype size = qFromLittleEndian<quint32>(bytes.constData() + at + 4);
        const qsizetype body = at + 8;
        if (size > bytes.size() - body) {
            return std::nullopt;
        }
        if (tag == "fmt " && size >= 16) {
            const char* fmt = bytes.constData() + body;
            const quint16 encoding = qFromLittleEndian<quint16>(fmt);
            const quint16 channels = qFromLittleEndian<quint16>(fmt + 2);
            const quint32 rate = qFromLittleEndian<quint32>(fmt + 4);
            const quint16 bits = qFromLittleEndian<quint16>(fmt + 14);
            if (encoding == 1 && bits == 16) {
                format.encoding = SoundOutput::Clip::Encoding::Int16;
            } else if (encoding == 3 && bits == 32) {
                format.encoding = SoundOutput::Clip::Encoding::Float32;
            } else {
                return std::nullopt;
            }
            format.channels = channels;
            format.sampleRate = int(rate);
            haveFormat = channels > 0 && rate > 0 && rate <= 384000;
        } else if (tag == "data" && haveFormat) {
            const qsizetype whole = size - size % format.bytesPerFrame();
            if (whole <= 0) {
                return std::nullopt;
            }
            format.samples = bytes.mid(body, whole);
            return format;
        }
        at = body + size + size % 2; // chunks are padded to an even size
    }
    return std::nullopt;
}

// The cue file at `url` (a resource or a local file), decoded; nothing when it cannot be read.
std::optional<SoundOutput::Clip> loadCueFile(const QUrl& url) {
    if (url.scheme() == QLatin1String("qrc")) {
        QFile resource(QLatin1Char(':') + url.path());
        if (!resource.open(QIODevice::ReadOnly)) {
            return std::nullopt;
        }
        return decodeWav(resource.readAll());
    }
    // A cue is a second or two of sound; nothing at the path may hold the start up.
    const StartupFile::Result file = StartupFile::read(url.toLocalFile(), 16 * 1024 * 1024);
    if (file.status != StartupFile::Status::Read) {
        return std::nullopt;
    }
    return decodeWav(file.bytes);
}

std::unique_ptr<SoundFeedbackService::CuePlayer>
filePlayer(Scheduler& scheduler, const std::shared_ptr<SoundOutput>& output, const QStringList& candidates) {
    if (const auto url = SoundFeedbackService::findToneFile(candidates)) {
        if (auto decoded = loadCueFile(*url)) {
            return std::make_unique<SoundFeedbackService::CuePlayer>(scheduler, output, std::move(*decoded));
        }
    }
    return nullptr;
}

std::unique_ptr<SoundFeedbackService::CuePlayer>
tonePlayer(Scheduler& scheduler, const std::shared_ptr<SoundOutput>& output, const ToneSequence& tone) {
    const std::vector<float> samples = ToneRenderer::render(tone);
    SoundOutput::Clip clip;
    clip.samples =
        QByteArray(reinterpret_cast<const char*>(samples.data()), qsizetype(samples.size() * sizeof(float)));
    clip.encoding = SoundOutput::Clip::Encoding::Float32;
    clip.sampleRate = ToneRenderer::kSampleRate;
    clip.channels = 1;
    return std::make_unique<SoundFeedbackService::CuePlayer>(scheduler, output, std::move(clip));
}

} // namespace

SoundFeedbackService::SoundFeedbackService(std::shared_ptr<SoundOutput> output, Scheduler& scheduler,
                                           Configuration configuration, QObject* parent)
    : QObject(parent) {
    registerSoundResources();
    m_startTonePlayer = filePlayer(scheduler, output, configuration.startCandidates);
    m_completionTonePlayer = filePlayer(scheduler, output, configuration.completionCandidates);
    m_completionFallbackPlayer = tonePlayer(scheduler, output, configuration.completionFallback);
    m_tinkPlayer = tonePlayer(scheduler, output, kTinkTone);
    m_popPlayer = tonePlayer(scheduler, output, kPopTone);
}

SoundFeedbackService::SoundFeedbackService(std::shared_ptr<SoundOutput> output, QObject* parent)
    : SoundFeedbackService(std::move(output), Scheduler::current(), Configuration{}, parent) {}

SoundFeedbackService::~SoundFeedbackService() = default;

std::optional<QUrl> SoundFeedbackService::findToneFile(const QStringList& candidateRelativePaths) {
    registerSoundResources();
    for (const QString& candidate : candidateRelativePaths) {
        const QString fileName = QFileInfo(candidate).fileName();
        if (!fileName.isEmpty() && QFileInfo(kResourceFolder + fileName).isFile()) {
            return QUrl(QStringLiteral("qrc:/sounds/") + fileName);
        }
    }
    const QDir workingDirectory = QDir::current();
    for (const QString& candidate : candidateRelativePaths) {
        const QFileInfo file(workingDirectory.absoluteFilePath(candidate));
        if (file.isFile()) {
            return QUrl::fromLocalFile(file.absoluteFilePath());
        }
    }
    return std::nullopt;
}

bool SoundFeedbackService::hasStartFile() const {
    return m_startTonePlayer != nullptr;
}

bool SoundFeedbackService::hasCompletionFile() const {
    return m_completionTonePlayer != nullptr;
}

bool SoundFeedbackService::isPlaying() const {
    for (const CuePlayer* player :
         {m_startTonePlayer.get(), m_completionTonePlayer.get(), m_completionFallbackPlayer.get(),
          m_tinkPlayer.get(), m_popPlayer.get()}) {
        if (player && player->isActive()) {
            return true;
        }
    }
    return false;
}

void SoundFeedbackService::playStartSound() {
    if (m_startTonePlayer) {
        m_startTonePlayer->play(kStartVolume);
        return;
    }
    playNamedSound(QStringLiteral("Tink"), kTinkVolume, kTinkFallbackVolume);
}

void SoundFeedbackService::playCompletionSound() {
    if (m_completionTonePlayer) {
        m_completionTonePlayer->play(kCompletionVolume);
        return;
    }
    m_completionFallbackPlayer->play(kFallbackToneVolume);
}

void SoundFeedbackService::playNamedSound(const QString& name, double volume, double fallbackVolume) {
    QMetaObject::invokeMethod(
        this, [this, name, volume, fallbackVolume] { playNamedSoundNow(name, volume, fallbackVolume); },
        Qt::QueuedConnection);
}

void SoundFeedbackService::playNamedSoundNow(const QString& name, double volume, double fallbackVolume) {
    CuePlayer* named = name == QLatin1String("Tink")  ? m_tinkPlayer.get()
                       : name == QLatin1String("Pop") ? m_popPlayer.get()
                                                      : nullptr;
    if (named && named->play(volume)) {
        return;
    }
    if (m_popPlayer->play(fallbackVolume)) {
        return;
    }
    QApplication::beep();
}
