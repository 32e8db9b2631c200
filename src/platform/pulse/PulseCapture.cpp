#include "PulseCapture.h"

#include "PulseConnection.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>

#include <QObject>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <optional>
#include <utility>

struct PulseCapture::Shared : std::enable_shared_from_this<Shared> {
    size_t batchBytes = 0; // about a fragment: its level is looked at, and handed over unless steady
    size_t holdBytes = 0;  // steady fragments are handed over once this much has gathered (0: never held)
    size_t movingHoldBytes = 0;  // one whose level moved, once this much has gathered (0: at once)
    double steadyWithinDb = 1.0; // see Handlers::longestSteadyHold
    double quietBelowDb = -60.0;
    QObject* receiver = nullptr; // lives on the opening thread; deliveries are posted to it
    bool running = false;        // the stream has started (under the loop's lock)
    std::atomic<bool> suspended{false};

    // Under the loop's lock: the fragment being gathered, the level of the last one held back since the
    // last hand-over, and the level shown since then (the louder of the last two fragments handed over).
    double fragmentSquares = 0;
    size_t fragmentBytes = 0;
    std::optional<double> heldDb;
    std::optional<double> handedOverDb;

    // The opening thread's alone.
    Handlers handlers;

    std::mutex mutex;
    QByteArray pending;            // arrived, not handed over yet
    bool deliveryPosted = false;   // a delivery waits in the opening thread's queue
    bool startPending = false;     // the stream started; not told yet
    std::optional<Ending> endedBy; // the server ended the stream
    bool endDelivered = false;

    void gather(const void* data, size_t length) {
        if (!data) {
            pending.append(qsizetype(length), '\0'); // a hole: silence keeps the timing
            fragmentBytes += length;
            return;
        }
        const char* bytes = static_cast<const char*>(data);
        pending.append(bytes, qsizetype(length));
        double squares = 0;
        for (size_t i = 0; i + 1 < length; i += 2) {
            const double sample =
                double(qint16(quint16(quint8(bytes[i])) | quint16(quint8(bytes[i + 1])) << 8));
            squares += sample * sample;
        }
        fragmentSquares += squares;
        fragmentBytes += length;
    }

    // Whether the fragment gathered so far is due to be handed over: the first, one whose level moved once
    // the held samples reach `movingHoldBytes`, or one that brings them to `holdBytes`.
    bool fragmentDue() {
        if (fragmentBytes < batchBytes) {
            return false;
        }
        const double meanSquare = fragmentSquares / double(fragmentBytes / 2) / (32768.0 * 32768.0);
        const double db =
            std::max(meanSquare > 0 ? 10.0 * std::log10(meanSquare) : quietBelowDb, quietBelowDb);
        fragmentSquares = 0;
        fragmentBytes = 0;
        if (handedOverDb) {
            const bool steady = std::abs(db - *handedOverDb) < steadyWithinDb;
            if (size_t(pending.size()) < (steady ? holdBytes : movingHoldBytes)) {
                heldDb = db;
                return false;
            }
        }
        handedOverDb = std::max(db, std::exchange(heldDb, std::nullopt).value_or(db));
        return true;
    }

    // Under the loop's lock: takes everything the stream holds, and posts a delivery when a batch is due.
    void takeReadable(pa_stream* stream) {
        bool due = false;
        {
            std::lock_guard lock(mutex);
            const void* data = nullptr;
            size_t length = 0;
            while (pa_stream_peek(stream, &data, &length) == 0 && length > 0) {
                gather(data, length);
                pa_stream_drop(stream);
            }
            due = fragmentDue() && !std::exchange(deliveryPosted, true);
        }
        if (due) {
            postDelivery();
        }
    }

    // Not under `mutex`: the opening thread would wait for it meanwhile.
    void postDelivery() {
        QMetaObject::invokeMethod(
            receiver, [self = shared_from_this()] { self->deliver(); }, Qt::QueuedConnection);
    }

    // A delivery is posted unless one is waiting already (which then tells everything).
    void postDeliveryOnce() {
        bool due = false;
        {
            std::lock_guard lock(mutex);
            due = !std::exchange(deliveryPosted, true);
        }
        if (due) {
            postDelivery();
        }
    }

    // On the opening thread.
    void deliver() {
        QByteArray batch;
        std::optional<Ending> end;
        bool start = false;
        {
            std::lock_guard lock(mutex);
            batch.swap(pending);
            pending.reserve(qsizetype(holdBytes + 2 * batchBytes)); // no growing on the connection's thread
            deliveryPosted = false;
            start = std::exchange(startPending, false);
            if (endedBy && !std::exchange(endDelivered, true)) {
                end = endedBy;
            }
        }
        // Copies: a handler may end the capture, which drops the handlers.
        if (const auto started = handlers.started; started && start) {
            started();
        }
        if (const auto samples = handlers.samples; samples && !batch.isEmpty()) {
            samples(batch);
        }
        if (const auto ended = handlers.ended; ended && end) {
            ended(*end);
        }
    }

    static void onRead(pa_stream* stream, size_t, void* userdata) {
        static_cast<Shared*>(userdata)->takeReadable(stream);
    }

    static void onSuspended(pa_stream* stream, void* userdata) {
        static_cast<Shared*>(userdata)->suspended = pa_stream_is_suspended(stream) == 1;
    }

    static void onState(pa_stream* stream, void* userdata) {
        auto* shared = static_cast<Shared*>(userdata);
        const pa_stream_state_t state = pa_stream_get_state(stream);
        if (state == PA_STREAM_READY && !shared->running) {
            shared->running = true;
            {
                std::lock_guard lock(shared->mutex);
                shared->startPending = true;
            }
            shared->postDeliveryOnce();
            return;
        }
        if (PA_STREAM_IS_GOOD(state)) {
            return;
        }
        // Read before anything else sets the context's error (a peek at the failed stream does).
        pa_context* context = pa_stream_get_context(stream);
        const int code = pa_context_errno(context);
        if (shared->running) {
            shared->takeReadable(stream);
        }
        shared->running = false;
        Ending ending;
        ending.reason = QString::fromUtf8(pa_strerror(code));
        if (pa_context_get_state(context) != PA_CONTEXT_READY) {
            ending.cause = Ending::Cause::ServerGone;
        } else if (code == PA_ERR_KILLED || code == PA_ERR_NOENTITY) {
            // The source went away under a stream that may not move: the server kills the stream.
            ending.cause = Ending::Cause::InputGone;
        }
        {
            std::lock_guard lock(shared->mutex);
            if (!shared->endedBy) {
                shared->endedBy = ending;
            }
        }
        shared->postDeliveryOnce();
    }
};

PulseCapture::PulseCapture(std::shared_ptr<PulseConnection> connection, std::shared_ptr<Shared> shared)
    : m_connection(std::move(connection)), m_shared(std::move(shared)) {}

std::unique_ptr<PulseCapture> PulseCapture::open(std::shared_ptr<PulseConnection> connection,
                                                 const QString& name, int sampleRate,
                                                 std::chrono::milliseconds fragment, Handlers handlers,
                                                 QString* error) {
    error->clear();
    if (!connection->isReadyNow() || pa_threaded_mainloop_in_thread(connection->m_loop)) {
        *error = connection->connectionErrorText();
        if (error->isEmpty()) {
            *error = QStringLiteral("Lost the connection to the sound server");
        }
        return nullptr;
    }
    pa_threaded_mainloop* loop = connection->m_loop;
    const pa_sample_spec spec{PA_SAMPLE_S16LE, uint32_t(sampleRate), 1};
    const size_t fragmentBytes =
        pa_usec_to_bytes(pa_usec_t(std::chrono::microseconds(fragment).count()), &spec);
    auto shared = std::make_shared<Shared>();
    // A source's pieces need not add up to exactly a fragment: a batch a little short of one is handed over.
    shared->batchBytes = fragmentBytes * 9 / 10;
    if (handlers.longestSteadyHold > fragment) {
        shared->holdBytes =
            pa_usec_to_bytes(pa_usec_t(std::chrono::microseconds(handlers.longestSteadyHold).count()), &spec);
    }
    if (handlers.movingHold > fragment) {
        // Fragments are due a little short of their length: so is the hold that a few of them make up.
        const auto hold = pa_usec_t(std::chrono::microseconds(handlers.movingHold).count());
        shared->movingHoldBytes = pa_usec_to_bytes(hold, &spec) * 9 / 10;
    }
    shared->steadyWithinDb = handlers.steadyWithinDb;
    shared->quietBelowDb = handlers.quietBelowDb;
    shared->pending.reserve(qsizetype(shared->holdBytes + 2 * shared->batchBytes));
    shared->handlers = std::move(handlers);
    shared->receiver = new QObject;
    std::unique_ptr<PulseCapture> capture(new PulseCapture(connection, shared));

    // Only for the calls below, which queue messages to the server and never wait for its answer.
    PulseConnection::LoopLock lock(loop); // released before `capture` is destroyed on a failure
    pa_context* context = connection->m_context;
    if (!context || pa_context_get_state(context) != PA_CONTEXT_READY) {
        *error = QStringLiteral("Lost the connection to the sound server");
        return nullptr;
    }
    pa_stream* stream = pa_stream_new(context, "Quillvane recording", &spec, nullptr);
    if (!stream) {
        *error = connection->contextErrorText(QStringLiteral("Could not create the recording stream"));
        return nullptr;
    }
    capture->m_stream = stream;
    pa_stream_set_state_callback(stream, &Shared::onState, shared.get());
    pa_stream_set_read_callback(stream, &Shared::onRead, shared.get());
    pa_stream_set_suspended_callback(stream, &Shared::onSuspended, shared.get());
    pa_buffer_attr attributes;
    attributes.maxlength = uint32_t(-1);
    attributes.tlength = uint32_t(-1);
    attributes.prebuf = uint32_t(-1);
    attributes.minreq = uint32_t(-1);
    attributes.fragsize = uint32_t(fragmentBytes);
    const QByteArray source = name.toUtf8();
    // Not moved: a recording that went on from another microphone (a new default, or whatever the server
    // picks when this one goes away) would splice someone else's sound onto the user's.
    if (pa_stream_connect_record(stream, source.constData(), &attributes,
                                 pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE)) < 0) {
        *error = connection->contextErrorText(QStringLiteral("Could not record from ") + name);
        return nullptr;
    }
    return capture;
}

PulseCapture::~PulseCapture() {
    close();
    m_shared->handlers = {};
    // Deliveries already posted find no handlers; the receiver goes after them.
    m_shared->receiver->deleteLater();
}

void PulseCapture::close() {
    PulseConnection::LoopLock lock(m_connection->m_loop);
    m_shared->running = false;
    if (!m_stream) {
        return;
    }
    if (pa_stream_get_state(m_stream) == PA_STREAM_CREATING) {
        // The server has not set the stream up yet (it may be stalled), and a stream can only be ended
        // once it is: the connection ends it then, or makes a new connection when the answer never comes.
        m_connection->letGoWhenSetUp(std::exchange(m_stream, nullptr));
        return;
    }
    pa_stream_set_read_callback(m_stream, nullptr, nullptr);
    pa_stream_set_state_callback(m_stream, nullptr, nullptr);
    pa_stream_set_suspended_callback(m_stream, nullptr, nullptr);
    if (pa_stream_get_state(m_stream) == PA_STREAM_READY) {
        pa_stream_disconnect(m_stream);
    }
    pa_stream_unref(m_stream);
    m_stream = nullptr;
}

void PulseCapture::flush() {
    {
        PulseConnection::LoopLock lock(m_connection->m_loop);
        if (m_stream && m_shared->running) {
            m_shared->takeReadable(m_stream);
        }
    }
    m_shared->deliver();
}

bool PulseCapture::isSuspended() const {
    return m_shared->suspended;
}
