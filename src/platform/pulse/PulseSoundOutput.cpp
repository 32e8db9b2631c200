#include "PulseSoundOutput.h"

#include "PulseConnection.h"
#include "Scheduler.h"

#include <pulse/context.h>
#include <pulse/sample.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>

#include <QObject>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace {

using namespace std::chrono_literals;

// The latency asked of the server: a cue starts about this soon after its play (a shorter one asks the
// output to wake more often, and a busy machine may then miss its turn).
constexpr auto kTargetLatency = 150ms;
// A play while the connection is being made (again: the server has just come back) waits this long for it,
// looking every so often, before it gives up.
constexpr auto kWaitForConnection = 500ms;
constexpr auto kConnectionPoll = 50ms;

// The clip's samples multiplied by `volume`.
QByteArray scaledSamples(const SoundOutput::Clip& clip, double volume) {
    const double factor = std::clamp(volume, 0.0, 1.0);
    QByteArray samples = clip.samples;
    char* data = samples.data(); // detaches
    if (clip.encoding == SoundOutput::Clip::Encoding::Int16) {
        for (qsizetype at = 0; at + 2 <= samples.size(); at += 2) {
            const double value = std::round(qFromLittleEndian<qint16>(data + at) * factor);
            qToLittleEndian<qint16>(qint16(std::clamp(value, -32768.0, 32767.0)), data + at);
        }
    } else {
        for (qsizetype at = 0; at + 4 <= samples.size(); at += 4) {
            quint32 bits = qFromLittleEndian<quint32>(data + at);
            float value;
            std::memcpy(&value, &bits, sizeof value);
            value = float(value * factor);
            std::memcpy(&bits, &value, sizeof bits);
            qToLittleEndian<quint32>(bits, data + at);
        }
    }
    return samples;
}

} // namespace

// One play's stream. It lives while the server has it: the answers to a playback destroyed meanwhile (its
// drain, the setting up of a stream not yet set up, which is closed then) still come here, and go no further.
struct PulseSoundOutput::Stream : std::enable_shared_from_this<Stream> {
    PulseConnection* connection = nullptr; // held by the playback; the stream ends before it does
    // Under the loop's lock.
    pa_stream* stream = nullptr;
    std::shared_ptr<Stream> self; // while `stream` is set
    bool abandoned = false;       // its playback is gone: close it once the server has set it up
    bool endPosted = false;
    QByteArray samples; // what is written once the stream is ready

    // Lives on the playing thread; the end is posted to it.
    QObject* receiver = nullptr;
    // The playing thread's alone.
    std::function<void()> ended;

    // On the connection's thread.
    static void onState(pa_stream* stream, void* userdata) {
        auto* shared = static_cast<Stream*>(userdata);
        switch (pa_stream_get_state(stream)) {
        case PA_STREAM_READY:
            if (shared->abandoned) {
                pa_stream_disconnect(stream);
            } else {
                shared->writeAll();
            }
            break;
        case PA_STREAM_FAILED:
        case PA_STREAM_TERMINATED:
            shared->connection->afterStreamFailed(stream);
            shared->postEnd();
            shared->forget(); // may be the last reference: nothing after this
            break;
        default:
            break;
        }
    }

    static void onDrained(pa_stream*, int, void* userdata) { static_cast<Stream*>(userdata)->postEnd(); }

    // The whole sound at once (the server keeps up to megabytes for a stream), then a drain, which also
    // starts the playback of a sound shorter than the server's start threshold.
    void writeAll() {
        if (pa_stream_write(stream, samples.constData(), size_t(samples.size()), nullptr, 0,
                            PA_SEEK_RELATIVE) < 0) {
            postEnd();
            return;
        }
        samples.clear();
        if (pa_operation* drain = pa_stream_drain(stream, &Stream::onDrained, this)) {
            pa_operation_unref(drain); // answered, or cancelled when the stream has closed
        } else {
            postEnd();
        }
    }

    // Under the loop's lock, or on the playing thread while there is no stream.
    void postEnd() {
        if (abandoned || std::exchange(endPosted, true)) {
            return;
        }
        QMetaObject::invokeMethod(
            receiver,
            [shared = shared_from_this()] {
                if (const auto ended = std::exchange(shared->ended, nullptr)) {
                    ended();
                }
            },
            Qt::QueuedConnection);
    }

    void forget() {
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        pa_stream_unref(std::exchange(stream, nullptr));
        const std::shared_ptr<Stream> last = std::move(self);
    }
};

class PulseSoundOutput::Playing final : public SoundOutput::Playback {
public:
    Playing(std::shared_ptr<PulseConnection> connection, std::shared_ptr<Stream> shared, pa_sample_spec spec,
            Scheduler& scheduler)
        : m_connection(std::move(connection)), m_shared(std::move(shared)), m_spec(spec),
          m_scheduler(scheduler) {}

    ~Playing() override {
        m_poll.cancel();
        {
            PulseConnection::LoopLock lock(m_connection->m_loop);
            if (pa_stream* stream = m_shared->stream) {
                // From here on the stream's answers reach nobody; it goes once the server has let it go.
                m_shared->abandoned = true;
                switch (pa_stream_get_state(stream)) {
                case PA_STREAM_CREATING:
                    break; // closed as soon as it is set up
                case PA_STREAM_READY:
                    pa_stream_disconnect(stream);
                    break;
                default:
                    m_shared->forget();
                    break;
                }
            }
        }
        m_shared->ended = nullptr;
        // Ends already posted find no handler; the receiver goes after them.
        m_shared->receiver->deleteLater();
    }

    // Opens the stream once the connection stands, or ends when it does not in time.
    void start() {
        if (m_connection->isReadyNow() && open()) {
            return;
        }
        if (m_waited >= kWaitForConnection) {
            m_shared->postEnd(); // no stream, so the connection's thread has no part in this
            return;
        }
        m_waited += kConnectionPoll;
        m_poll = m_scheduler.singleShot(kConnectionPoll, [this] { start(); });
    }

private:
    bool open() {
        PulseConnection::LoopLock lock(m_connection->m_loop);
        pa_context* context = m_connection->m_context;
        if (!context || pa_context_get_state(context) != PA_CONTEXT_READY) {
            return false;
        }
        pa_stream* stream = pa_stream_new(context, "Quillvane cue", &m_spec, nullptr);
        if (!stream) {
            return false;
        }
        m_shared->stream = stream;
        m_shared->self = m_shared;
        pa_stream_set_state_callback(stream, &Stream::onState, m_shared.get());
        pa_buffer_attr attributes;
        attributes.maxlength = uint32_t(-1);
        attributes.tlength =
            uint32_t(pa_usec_to_bytes(pa_usec_t(std::chrono::microseconds(kTargetLatency).count()), &m_spec));
        attributes.prebuf = uint32_t(-1);
        attributes.minreq = uint32_t(-1);
        attributes.fragsize = uint32_t(-1);
        if (pa_stream_connect_playback(stream, nullptr, &attributes, PA_STREAM_ADJUST_LATENCY, nullptr,
                                       nullptr) < 0) {
            m_shared->forget();
            return false;
        }
        return true;
    }

    std::shared_ptr<PulseConnection> m_connection;
    std::shared_ptr<Stream> m_shared;
    pa_sample_spec m_spec;
    Scheduler& m_scheduler;
    TimerHandle m_poll;
    std::chrono::milliseconds m_waited{0};
};

PulseSoundOutput::PulseSoundOutput(std::shared_ptr<PulseConnection> connection)
    : PulseSoundOutput(std::move(connection), Scheduler::current()) {}

PulseSoundOutput::PulseSoundOutput(std::shared_ptr<PulseConnection> connection, Scheduler& scheduler)
    : m_connection(std::move(connection)), m_scheduler(scheduler) {}

std::unique_ptr<SoundOutput::Playback> PulseSoundOutput::play(const Clip& clip, double volume,
                                                              std::function<void()> ended) {
    pa_threaded_mainloop* loop = m_connection->m_loop;
    if (!clip.isValid() || !loop || pa_threaded_mainloop_in_thread(loop)) {
        return nullptr;
    }
    const pa_sample_spec spec{clip.encoding == Clip::Encoding::Int16 ? PA_SAMPLE_S16LE : PA_SAMPLE_FLOAT32LE,
                              uint32_t(clip.sampleRate), uint8_t(clip.channels)};
    if (!pa_sample_spec_valid(&spec)) {
        return nullptr;
    }
    auto shared = std::make_shared<Stream>();
    shared->connection = m_connection.get();
    shared->samples = scaledSamples(clip, volume);
    shared->ended = std::move(ended);
    shared->receiver = new QObject;
    auto playing = std::make_unique<Playing>(m_connection, std::move(shared), spec, m_scheduler);
    playing->start();
    return playing;
}
