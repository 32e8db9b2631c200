#include "PulseCapture.h"

#include "PulseConnection.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/rtclock.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>

#include <QObject>

#include <mutex>
#include <optional>
#include <utility>

struct PulseCapture::Shared : std::enable_shared_from_this<Shared> {
    pa_threaded_mainloop* loop = nullptr;
    size_t batchBytes = 0;       // a batch this large is handed over at once
    QObject* receiver = nullptr; // lives on the opening thread; deliveries are posted to it
    bool running = false;        // the stream has started (under the loop's lock)

    // The opening thread's alone.
    Handlers handlers;

    std::mutex mutex;
    QByteArray pending;             // arrived, not handed over yet
    bool deliveryPosted = false;    // a delivery waits in the opening thread's queue
    std::optional<QString> endedBy; // the server ended the stream
    bool endDelivered = false;

    // Under the loop's lock: takes everything the stream holds, and posts a delivery when a batch is due.
    void takeReadable(pa_stream* stream) {
        QByteArray arrived;
        const void* data = nullptr;
        size_t length = 0;
        while (pa_stream_peek(stream, &data, &length) == 0 && length > 0) {
            if (data) {
                arrived.append(static_cast<const char*>(data), qsizetype(length));
            } else {
                arrived.append(qsizetype(length), '\0'); // a hole: silence keeps the timing
            }
            pa_stream_drop(stream);
        }
        bool due = false;
        {
            std::lock_guard lock(mutex);
            pending += arrived;
            due = size_t(pending.size()) >= batchBytes && !std::exchange(deliveryPosted, true);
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

    // On the opening thread.
    void deliver() {
        QByteArray batch;
        std::optional<QString> end;
        {
            std::lock_guard lock(mutex);
            batch.swap(pending);
            deliveryPosted = false;
            if (endedBy && !std::exchange(endDelivered, true)) {
                end = endedBy;
            }
        }
        // Copies: a handler may end the capture, which drops the handlers.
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

    static void onState(pa_stream* stream, void* userdata) {
        auto* shared = static_cast<Shared*>(userdata);
        pa_threaded_mainloop_signal(shared->loop, 0); // an open may be waiting for the start
        if (!shared->running || PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) {
            return;
        }
        shared->takeReadable(stream);
        const QString reason =
            QString::fromUtf8(pa_strerror(pa_context_errno(pa_stream_get_context(stream))));
        bool due = false;
        {
            std::lock_guard lock(shared->mutex);
            if (!shared->endedBy) {
                shared->endedBy = reason;
            }
            due = !std::exchange(shared->deliveryPosted, true);
        }
        if (due) {
            shared->postDelivery();
        }
    }
};

namespace {
struct StartTimeout {
    pa_threaded_mainloop* loop;
    bool fired = false;
};
} // namespace

PulseCapture::PulseCapture(std::shared_ptr<PulseConnection> connection, std::shared_ptr<Shared> shared)
    : m_connection(std::move(connection)), m_shared(std::move(shared)) {}

std::unique_ptr<PulseCapture> PulseCapture::open(std::shared_ptr<PulseConnection> connection,
                                                 const QString& name, int sampleRate,
                                                 std::chrono::milliseconds fragment, Handlers handlers,
                                                 QString* error) {
    error->clear();
    if (!connection->awaitReady() || pa_threaded_mainloop_in_thread(connection->m_loop)) {
        *error = connection->connectionErrorText();
        return nullptr;
    }
    pa_threaded_mainloop* loop = connection->m_loop;
    const pa_sample_spec spec{PA_SAMPLE_S16LE, uint32_t(sampleRate), 1};
    const size_t fragmentBytes =
        pa_usec_to_bytes(pa_usec_t(std::chrono::microseconds(fragment).count()), &spec);
    auto shared = std::make_shared<Shared>();
    shared->loop = loop;
    // A source's pieces need not add up to exactly a fragment: a batch a little short of one is handed over.
    shared->batchBytes = fragmentBytes * 9 / 10;
    shared->handlers = std::move(handlers);
    shared->receiver = new QObject;
    std::unique_ptr<PulseCapture> capture(new PulseCapture(connection, shared));

    PulseConnection::LoopLock lock(loop); // released before `capture` is destroyed on a failure
    pa_context* context = connection->m_context;
    if (!context || pa_context_get_state(context) != PA_CONTEXT_READY) {
        *error = QStringLiteral("Lost the connection to PulseAudio");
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
    pa_buffer_attr attributes;
    attributes.maxlength = uint32_t(-1);
    attributes.tlength = uint32_t(-1);
    attributes.prebuf = uint32_t(-1);
    attributes.minreq = uint32_t(-1);
    attributes.fragsize = uint32_t(fragmentBytes);
    const QByteArray source = name.toUtf8();
    if (pa_stream_connect_record(stream, source.constData(), &attributes, PA_STREAM_ADJUST_LATENCY) < 0) {
        *error = connection->contextErrorText(QStringLiteral("Could not record from ") + name);
        return nullptr;
    }
    StartTimeout timeout{loop};
    pa_time_event* timer = pa_context_rttime_new(
        context, pa_rtclock_now() + pa_usec_t(std::chrono::microseconds(connection->m_timeout).count()),
        [](pa_mainloop_api*, pa_time_event*, const timeval*, void* userdata) {
            auto* timeout = static_cast<StartTimeout*>(userdata);
            timeout->fired = true;
            pa_threaded_mainloop_signal(timeout->loop, 0);
        },
        &timeout);
    while (pa_stream_get_state(stream) == PA_STREAM_CREATING && !timeout.fired) {
        pa_threaded_mainloop_wait(loop);
    }
    if (timer) {
        connection->m_api->time_free(timer);
    }
    if (pa_stream_get_state(stream) != PA_STREAM_READY) {
        *error = timeout.fired
                     ? QStringLiteral("PulseAudio did not start the recording in time")
                     : connection->contextErrorText(QStringLiteral("Could not record from ") + name);
        return nullptr;
    }
    shared->running = true;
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
    pa_stream_set_read_callback(m_stream, nullptr, nullptr);
    pa_stream_set_state_callback(m_stream, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(m_stream))) {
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
