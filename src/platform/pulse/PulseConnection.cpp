/*
 * Keeps one connection to the sound server on a threaded main loop, retries it with growing pauses
 * when it drops, and mirrors the server's defaults and its source and sink lists into a snapshot
 * guarded by `m_mutex`. The loop thread runs the chain startAttempt, onContextState,
 * onStateChanged, onReady, then the three initial answers, and initialAnswerIn marks the snapshot
 * Ready; later events patch the snapshot and tell the device watchers. Reader threads call
 * awaitReady, which waits on `m_settled` for at most the timeout and starts an attempt at once
 * when the connection is down. Requests take the loop's lock and wait in awaitOperation with a
 * timer of their own. Where both locks are held, the loop's lock is always taken first and
 * `m_mutex` second, and reader methods return early when called on the loop thread.
 */
#include "PulseConnection.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/ext-stream-restore.h>
#include <pulse/introspect.h>
#include <pulse/operation.h>
#include <pulse/proplist.h>
#include <pulse/rtclock.h>
#include <pulse/stream.h>
#include <pulse/subscribe.h>
#include <pulse/thread-mainloop.h>

#include <algorithm>
#include <array>

#include <pthread.h>
#include <sched.h>

namespace {

using namespace std::chrono_literals;

// scheduleRetry doubles the pause and clamps it between these two: starting from 0 ms the pauses
// run 250 ms, 500 ms, 1 s, 2 s, 4 s, 8 s, 16 s, then 30 s (32 s clamped) for every later retry.
constexpr std::chrono::milliseconds kFirstRetryPause = 250ms;
constexpr std::chrono::milliseconds kLongestRetryPause = 30s;

// The loop's timers count in microseconds, so for example 250 ms becomes 250000; the conversion
// from milliseconds is exact.
pa_usec_t microseconds(std::chrono::milliseconds duration) {
    return pa_usec_t(std::chrono::duration_cast<std::chrono::microseconds>(duration).count());
}

PulseConnection::Device deviceOf(const char* name, const char* description, bool isMonitor) {
    return {QString::fromUtf8(name), description ? QString::fromUtf8(description) : QString(), isMonitor};
}

// Filled by onSuccess on the loop thread and read by the caller only after awaitOperation reports
// the operation done.
struct SuccessAnswer {
    bool ok = false;
    int error = 0;
};

void onSuccess(pa_context* context, int success, void* userdata) {
    auto* answer = static_cast<SuccessAnswer*>(userdata);
    // The error code is taken at the moment of the failure, before a later call can set the
    // context's error to something else.
    answer->ok = success != 0;
    answer->error = success ? 0 : pa_context_errno(context);
}

// The three lists are appended together, one entry per stream, so the same position in each
// describes the same stream.
struct SinkInputsAnswer {
    bool failed = false;
    QList<PlaybackStream> streams;
    QList<quint32> sinks;   // the sink of each stream
    QList<quint32> clients; // the client of each stream whose process only its client names
};

// Returns 0 when the property is missing, is not a number, or is not positive: " 1234 " gives
// 1234, while "abc" and "-5" both give 0.
qint64 processIdIn(const pa_proplist* properties) {
    const char* pid = pa_proplist_gets(properties, PA_PROP_APPLICATION_PROCESS_ID);
    if (!pid)
        return 0;
    bool ok = false;
    const qint64 value = QByteArray(pid).trimmed().toLongLong(&ok);
    return ok && value > 0 ? value : 0;
}

// Called once for each stream, then one last time with `eol` set and no info.
void onSinkInputInfo(pa_context*, const pa_sink_input_info* info, int eol, void* userdata) {
    auto* answer = static_cast<SinkInputsAnswer*>(userdata);
    if (eol != 0) { // end of list (eol > 0) or a failure (eol < 0)
        answer->failed = eol < 0;
        return;
    }
    if (!info)
        return;
    PlaybackStream stream;
    stream.index = info->index;
    stream.muted = info->mute != 0;
    // A stream without a client (a module's loopback) is the server's own, whatever process it names.
    // PipeWire's own clients (a player on PipeWire itself) name their process on their client only.
    const bool servers = info->client == PA_INVALID_INDEX;
    stream.ownerPid = servers ? 0 : processIdIn(info->proplist);
    if (const char* name = pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_NAME))
        stream.appName = QString::fromUtf8(name);
    // The stream-restore module names the entry it keeps the stream under; PipeWire's service does too.
    if (const char* key = pa_proplist_gets(info->proplist, "module-stream-restore.id"))
        stream.restoreKey = QString::fromUtf8(key);
    answer->streams.append(stream);
    answer->sinks.append(info->sink);
    // A client index is kept only for a stream that has a client but named no process itself;
    // sinkInputs later asks for those clients' processes. Every other stream gets PA_INVALID_INDEX
    // here.
    answer->clients.append(!servers && stream.ownerPid == 0 ? info->client : PA_INVALID_INDEX);
}

// Maps each client's index to its process id, which is 0 when the client names no process.
void onClientInfo(pa_context*, const pa_client_info* info, int eol, void* userdata) {
    if (eol == 0 && info)
        (*static_cast<std::map<quint32, qint64>*>(userdata))[info->index] = processIdIn(info->proplist);
}

// The stream-restore entries asked for, as the server lists them.
struct RestoreEntry {
    // Kept as byte arrays so that the pa_ext_stream_restore_info records built in forgetSavedMute
    // can point into them while the write is awaited; an empty device is passed on as null.
    QByteArray name, device;
    pa_channel_map channelMap{};
    pa_cvolume volume{};
    bool mute = false;
};

// `wanted` filters the listing down to the asked-for keys. `failed` and `error` record an end of
// list with `eol` < 0, which is also what the server answers when the stream-restore extension is
// missing.
struct RestoreEntriesAnswer {
    QStringList wanted;
    std::map<QString, RestoreEntry> entries;
    bool failed = false;
    int error = 0;
};

// When the server lists the same name twice, the later entry replaces the earlier one in the map.
void onRestoreEntry(pa_context* context, const pa_ext_stream_restore_info* info, int eol, void* userdata) {
    auto* answer = static_cast<RestoreEntriesAnswer*>(userdata);
    if (eol != 0) {
        answer->failed = eol < 0;
        answer->error = eol < 0 ? pa_context_errno(context) : 0;
        return;
    }
    if (!info || !info->name || !answer->wanted.contains(QString::fromUtf8(info->name)))
        return;
    RestoreEntry entry;
    entry.name = info->name;
    entry.device = info->device ? QByteArray(info->device) : QByteArray();
    entry.channelMap = info->channel_map;
    entry.volume = info->volume;
    entry.mute = info->mute != 0;
    answer->entries[QString::fromUtf8(info->name)] = entry;
}

// `server` takes the server's cookie and stays 0 when no info came; `name` stays empty when the
// server names no default sink.
struct DefaultSinkAnswer {
    std::optional<QString> name;
    quint32 server = 0;
};

void onServerDefaults(pa_context*, const pa_server_info* info, void* userdata) {
    if (!info)
        return;
    auto* answer = static_cast<DefaultSinkAnswer*>(userdata);
    answer->server = info->cookie;
    if (info->default_sink_name)
        answer->name = QString::fromUtf8(info->default_sink_name);
}

// Leaves the optional empty when no sink of that name answered, which sinkInputs reports as an
// error.
void onSinkIndex(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
    if (eol == 0 && info)
        *static_cast<std::optional<quint32>*>(userdata) = info->index;
}

// Lives on awaitOperation's stack. The timer's callback sets `fired` and signals the loop so that
// the waiting thread wakes; the timer is freed before this record goes out of scope.
struct OperationTimeout {
    pa_threaded_mainloop* loop;
    bool fired = false;
};

} // namespace

// If the loop cannot be made, `m_loop` stays null and the phase is published as Down; every later
// method then checks for the null loop and returns early.
PulseConnection::PulseConnection(QByteArray server, std::chrono::milliseconds timeout)
    : m_server(std::move(server)), m_timeout(timeout) {
    m_loop = pa_threaded_mainloop_new();
    if (!m_loop) {
        publishDown(QStringLiteral("Could not create the sound server connection's main loop"));
        return;
    }
    pa_threaded_mainloop_set_name(m_loop, "pulse-connection");
    m_api = pa_threaded_mainloop_get_api(m_loop);
    startAttempt(); // no thread runs the loop yet: no lock needed
    // The loop thread only passes messages on, a recording's samples among them: nothing waits on it to the
    // millisecond. As a batch thread it does not take the processor from the thread that wakes it, so the
    // server sends the pieces of a fragment one after the other and the thread takes them all in one
    // wake-up, rather than waking for each piece while it shares a processor with the server.
    pa_threaded_mainloop_once_unlocked(
        m_loop,
        [](pa_threaded_mainloop*, void*) {
            // SCHED_BATCH accepts only a static priority of 0, which the value-initialised
            // parameters give; the call's result is not checked.
            const sched_param parameters{};
            pthread_setschedparam(pthread_self(), SCHED_BATCH, &parameters);
        },
        nullptr);
    // The context made by startAttempt is dropped before the loop is freed. Because `m_loop` is
    // then null, the destructor returns at once.
    if (pa_threaded_mainloop_start(m_loop) < 0) {
        dropContext();
        pa_threaded_mainloop_free(m_loop);
        m_loop = nullptr;
        publishDown(QStringLiteral("Could not start the sound server connection's main loop"));
    }
}

// Under the loop's lock, `m_closing` is set and the timers and context callbacks are removed, so
// no callback can start a new attempt. The loop is stopped only after the lock is released, since
// stopping needs it free. The context is unreferenced after the loop's thread has ended, when no
// callback can still reach it.
PulseConnection::~PulseConnection() {
    if (!m_loop)
        return;
    pa_threaded_mainloop_lock(m_loop);
    m_closing = true;
    if (m_retryTimer)
        m_api->time_free(m_retryTimer);
    if (m_connectTimer)
        m_api->time_free(m_connectTimer);
    m_retryTimer = m_connectTimer = nullptr;
    if (m_context) {
        pa_context_set_state_callback(m_context, nullptr, nullptr);
        pa_context_set_subscribe_callback(m_context, nullptr, nullptr);
        pa_context_disconnect(m_context);
    }
    pa_threaded_mainloop_unlock(m_loop);
    pa_threaded_mainloop_stop(m_loop);
    if (m_context)
        pa_context_unref(m_context);
    pa_threaded_mainloop_free(m_loop);
}

// Hands out one connection for as long as anyone holds it; the weak pointer lets the last owner
// destroy it, and the next call then builds a new one. The mutex and the weak pointer are
// allocated and never freed, so they stay usable while the program exits.
std::shared_ptr<PulseConnection> PulseConnection::shared() {
    static auto* mutex = new std::mutex;
    static auto* current = new std::weak_ptr<PulseConnection>;
    std::lock_guard lock(*mutex);
    std::shared_ptr<PulseConnection> connection = current->lock();
    if (!connection) {
        connection = std::make_shared<PulseConnection>();
        *current = connection;
    }
    return connection;
}

// --- The loop thread's side -----------------------------------------------------------------------------

void PulseConnection::dropContext() {
    // The connect timer is freed here because it was made through this context. The state and
    // subscribe callbacks are cleared before the disconnect, so the resulting state change does
    // not reach onContextState.
    if (!m_context)
        return;
    if (m_connectTimer) {
        m_api->time_free(m_connectTimer);
        m_connectTimer = nullptr;
    }
    pa_context_set_state_callback(m_context, nullptr, nullptr);
    pa_context_set_subscribe_callback(m_context, nullptr, nullptr);
    pa_context_disconnect(m_context);
    pa_context_unref(m_context);
    m_context = nullptr;
}

// Runs either on the loop thread or under the loop's lock (the constructor calls it before the
// thread starts). The retry timer is freed before dropContext, because it too was made through the
// old context.
void PulseConnection::startAttempt() {
    if (m_retryTimer) {
        m_api->time_free(m_retryTimer);
        m_retryTimer = nullptr;
    }
    dropContext();
    {
        std::lock_guard lock(m_mutex);
        // Readers see no stale defaults or lists while the new attempt runs.
        m_snapshot = Snapshot{};
    }
    // The recordings come through this connection. Samples in shared memory are handed back block by block,
    // each hand-back a message of its own to the server; samples in the socket's messages cost nothing after
    // they are read (and 32 kB a second copied is nothing).
    pa_proplist* properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, "Quillvane");
    pa_proplist_sets(properties, PA_PROP_CONTEXT_FORCE_DISABLE_SHM, "yes");
    m_context = pa_context_new_with_proplist(m_api, "Quillvane", properties);
    pa_proplist_free(properties);
    if (!m_context) {
        publishDown(QStringLiteral("Could not create the sound server connection"));
        return;
    }
    pa_context_set_state_callback(m_context, &PulseConnection::onContextState, this);
    // An empty server name lets the library pick the default server. NOAUTOSPAWN stops the library
    // from starting a server when none runs.
    if (pa_context_connect(m_context, m_server.isEmpty() ? nullptr : m_server.constData(),
                           PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        publishDown(contextErrorText(QStringLiteral("Could not connect to the sound server")));
        // The context exists at this point, so scheduleRetry can make its timer through it.
        scheduleRetry();
        return;
    }
    // A server that accepts the connection and then says nothing is given up after the timeout.
    m_connectTimer = pa_context_rttime_new(m_context, pa_rtclock_now() + microseconds(m_timeout),
                                           &PulseConnection::onConnectTimeout, this);
}

// The retry timer is made through the context. When context creation itself failed, no retry is
// scheduled, and the connection stays down until a reader's awaitReady or isReadyNow starts the
// next attempt.
void PulseConnection::scheduleRetry() {
    if (m_closing || !m_context)
        return;
    m_retryPause = std::clamp(m_retryPause * 2, kFirstRetryPause, kLongestRetryPause);
    if (m_retryTimer)
        m_api->time_free(m_retryTimer);
    m_retryTimer = pa_context_rttime_new(m_context, pa_rtclock_now() + microseconds(m_retryPause),
                                         &PulseConnection::onRetry, this);
}

// Clears the whole snapshot, so the defaults and both device lists vanish along with the
// connection, and wakes every reader waiting in awaitReady.
void PulseConnection::publishDown(const QString& why) {
    std::lock_guard lock(m_mutex);
    m_snapshot = Snapshot{};
    m_snapshot.phase = Phase::Down;
    m_snapshot.error = why;
    m_settled.notify_all();
}

void PulseConnection::onContextState(pa_context* context, void* self) {
    auto* connection = static_cast<PulseConnection*>(self);
    // Requests waiting for an answer look again (their operations end with the connection).
    pa_threaded_mainloop_signal(connection->m_loop, 0);
    if (context != connection->m_context || connection->m_closing)
        return;
    connection->onStateChanged();
}

void PulseConnection::onStateChanged() {
    const pa_context_state_t state = pa_context_get_state(m_context);
    if (state == PA_CONTEXT_READY) {
        // After a good connection, the next loss starts over at the first pause of 250 ms.
        m_retryPause = 0ms;
        onReady(); // the connect timer runs on until the first answers are in
        return;
    }
    if (PA_CONTEXT_IS_GOOD(state))
        return; // still connecting
    if (m_connectTimer) {
        m_api->time_free(m_connectTimer);
        m_connectTimer = nullptr;
    }
    // Decides whether the text says the connection was lost or never made, depending on whether
    // the phase was already Ready.
    bool wasReady;
    {
        std::lock_guard lock(m_mutex);
        wasReady = m_snapshot.phase == Phase::Ready;
    }
    publishDown(contextErrorText(wasReady ? QStringLiteral("Lost the connection to the sound server")
                                          : QStringLiteral("Could not connect to the sound server")));
    scheduleRetry();
}

// The state callback is removed before the disconnect, so the resulting terminated state does not
// publish and schedule a second time. The context is kept, because scheduleRetry makes its timer
// through it; startAttempt drops it later.
void PulseConnection::onConnectTimeout(pa_mainloop_api* api, pa_time_event* event, const timeval*,
                                       void* self) {
    auto* connection = static_cast<PulseConnection*>(self);
    api->time_free(event);
    connection->m_connectTimer = nullptr;
    pa_context_set_state_callback(connection->m_context, nullptr, nullptr);
    pa_context_disconnect(connection->m_context);
    connection->publishDown(QStringLiteral("The sound server did not answer in time"));
    connection->scheduleRetry();
}

void PulseConnection::onRetry(pa_mainloop_api* api, pa_time_event* event, const timeval*, void* self) {
    auto* connection = static_cast<PulseConnection*>(self);
    // A time event fires only once here: it is freed inside its own callback, and the pointer is
    // cleared so that startAttempt does not free it again.
    api->time_free(event);
    connection->m_retryTimer = nullptr;
    connection->startAttempt();
}

// Subscribes to the changes first, then reads the defaults and the lists: a change between the two is
// answered after the list and wins.
void PulseConnection::onReady() {
    // The callback is set before subscribing, so no event arrives without a handler.
    pa_context_set_subscribe_callback(
        m_context,
        [](pa_context*, pa_subscription_event_type_t type, uint32_t index, void* self) {
            static_cast<PulseConnection*>(self)->onEvent(unsigned(type), index);
        },
        this);
    subscribe();
    // Each request calls initialAnswerIn exactly once: the server info in its single callback,
    // each list on its end (`eol` != 0, a failure included).
    std::array<pa_operation*, 3> operations{
        pa_context_get_server_info(
            m_context,
            [](pa_context* context, const pa_server_info* info, void* self) {
                onServerInfo(context, info, self);
                static_cast<PulseConnection*>(self)->initialAnswerIn();
            },
            this),
        pa_context_get_source_info_list(
            m_context,
            [](pa_context* context, const pa_source_info* info, int eol, void* self) {
                onSourceInfo(context, info, eol, self);
                if (eol != 0)
                    static_cast<PulseConnection*>(self)->initialAnswerIn();
            },
            this),
        pa_context_get_sink_info_list(
            m_context,
            [](pa_context* context, const pa_sink_info* info, int eol, void* self) {
                onSinkInfo(context, info, eol, self);
                if (eol != 0)
                    static_cast<PulseConnection*>(self)->initialAnswerIn();
            },
            this),
    };
    // Set after the requests are queued. This runs on the loop thread, so none of their answers
    // can arrive before onReady returns.
    m_initialAnswersPending = 3;
    for (pa_operation* operation : operations) {
        if (!operation) {
            // The connection broke meanwhile: its state callback takes it from here.
            continue;
        }
        pa_operation_unref(operation);
    }
}

// The playback streams' events only while someone watches them: other applications' streams change
// often (each volume step), and each event wakes this thread.
void PulseConnection::subscribe() {
    // Sources and sinks always, and the server for its defaults; playback streams only while a
    // playback watch is set.
    auto mask = pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SOURCE |
                                       PA_SUBSCRIPTION_MASK_SINK);
    if (m_playbackWatch)
        mask = pa_subscription_mask_t(mask | PA_SUBSCRIPTION_MASK_SINK_INPUT);
    if (pa_operation* operation = pa_context_subscribe(m_context, mask, nullptr, nullptr))
        pa_operation_unref(operation);
}

// Only the last of the three initial answers goes past the countdown. It publishes Ready with a
// new connection number, which sinkInputs stamps on each stream so that readers can tell a
// reconnection apart. The watchers are told once the snapshot is complete.
void PulseConnection::initialAnswerIn() {
    if (--m_initialAnswersPending > 0)
        return;
    if (m_connectTimer) {
        m_api->time_free(m_connectTimer);
        m_connectTimer = nullptr;
    }
    {
        std::lock_guard lock(m_mutex);
        m_snapshot.phase = Phase::Ready;
        m_snapshot.error.clear();
        m_snapshot.connection = ++m_connections;
        m_settled.notify_all();
    }
    if (m_playbackWatch)
        m_playbackWatch();
    devicesChanged();
}

// An empty function stops the watch. The subscription is changed only when watching turns on or
// off on a ready context; otherwise onReady's subscribe picks up the mask when the connection
// comes up.
void PulseConnection::watchPlaybackStreams(std::function<void()> changed) {
    if (!m_loop || pa_threaded_mainloop_in_thread(m_loop))
        return;
    LoopLock lock(m_loop);
    const bool wasWatching = bool(m_playbackWatch);
    m_playbackWatch = std::move(changed);
    if (wasWatching != bool(m_playbackWatch) && m_context &&
        pa_context_get_state(m_context) == PA_CONTEXT_READY)
        subscribe();
}

// Keyed by the watcher's pointer: a second call from the same watcher replaces its function, and
// an empty function removes it.
void PulseConnection::watchDevices(const void* watcher, std::function<void()> changed) {
    if (!m_loop || pa_threaded_mainloop_in_thread(m_loop))
        return;
    LoopLock lock(m_loop);
    if (changed)
        m_deviceWatches[watcher] = std::move(changed);
    else
        m_deviceWatches.erase(watcher);
}

// Runs on the loop thread with the loop's lock held. A watcher that calls one of the reader
// methods from here gets no result, because those methods return early on the loop thread.
void PulseConnection::devicesChanged() {
    if (m_closing)
        return;
    for (const auto& [watcher, changed] : m_deviceWatches)
        changed();
}

void PulseConnection::onEvent(unsigned type, quint32 index) {
    const unsigned facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const unsigned kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    pa_operation* operation = nullptr;
    // Playback stream events are only passed on to the watch; nothing is fetched for them.
    if (facility == PA_SUBSCRIPTION_EVENT_SINK_INPUT) {
        if (m_playbackWatch)
            m_playbackWatch();
        return;
    }
    if (facility == PA_SUBSCRIPTION_EVENT_SERVER) {
        operation = pa_context_get_server_info(m_context, &PulseConnection::onServerInfo, this);
    } else if (facility == PA_SUBSCRIPTION_EVENT_SOURCE || facility == PA_SUBSCRIPTION_EVENT_SINK) {
        const bool source = facility == PA_SUBSCRIPTION_EVENT_SOURCE;
        // A removal is applied to the snapshot straight away. Only the removal of a known source
        // tells the device watchers; sinks are never announced.
        if (kind == PA_SUBSCRIPTION_EVENT_REMOVE) {
            bool erased = false;
            {
                std::lock_guard lock(m_mutex);
                erased = (source ? m_snapshot.sources : m_snapshot.sinks).erase(index) > 0;
            }
            if (erased && source)
                devicesChanged();
            return;
        }
        // A new or changed device is fetched by its index, and its info callback decides whether
        // the list really changed.
        operation =
            source
                ? pa_context_get_source_info_by_index(m_context, index, &PulseConnection::onSourceInfo, this)
                : pa_context_get_sink_info_by_index(m_context, index, &PulseConnection::onSinkInfo, this);
    }
    if (operation)
        pa_operation_unref(operation);
}

// The default sink is updated silently. The watchers are told only when the default source
// changed, and not before the initial answers are all in.
void PulseConnection::onServerInfo(pa_context*, const pa_server_info* info, void* self) {
    auto* connection = static_cast<PulseConnection*>(self);
    if (!info)
        return;
    const QString defaultSource =
        info->default_source_name ? QString::fromUtf8(info->default_source_name) : QString();
    {
        std::lock_guard lock(connection->m_mutex);
        if (connection->m_snapshot.defaultSource == defaultSource) {
            connection->m_snapshot.defaultSink =
                info->default_sink_name ? QString::fromUtf8(info->default_sink_name) : QString();
            return;
        }
        connection->m_snapshot.defaultSource = defaultSource;
        connection->m_snapshot.defaultSink =
            info->default_sink_name ? QString::fromUtf8(info->default_sink_name) : QString();
    }
    // The initial answer is told once all of them are in (initialAnswerIn).
    if (connection->m_initialAnswersPending == 0)
        connection->devicesChanged();
}

// eol < 0: the source ended before the answer (its removal comes as an event of its own).
void PulseConnection::onSourceInfo(pa_context*, const pa_source_info* info, int eol, void* self) {
    if (eol != 0 || !info)
        return;
    auto* connection = static_cast<PulseConnection*>(self);
    Device device = deviceOf(info->name, info->description, info->monitor_of_sink != PA_INVALID_INDEX);
    {
        std::lock_guard lock(connection->m_mutex);
        // A new index is added here and then filled in. A change event that only altered the
        // source's volume or state finds the same Device and returns without telling anyone.
        Device& known = connection->m_snapshot.sources[info->index];
        if (known == device)
            return; // a change of its volume or state: the list stays as it was
        known = std::move(device);
    }
    if (connection->m_initialAnswersPending == 0)
        connection->devicesChanged();
}

// Sinks are stored without telling the watchers.
void PulseConnection::onSinkInfo(pa_context*, const pa_sink_info* info, int eol, void* self) {
    if (eol != 0 || !info)
        return;
    auto* connection = static_cast<PulseConnection*>(self);
    std::lock_guard lock(connection->m_mutex);
    connection->m_snapshot.sinks[info->index] = deviceOf(info->name, info->description, false);
}

// Called under the loop's lock with a stream still being set up. The capture's callbacks are
// cleared so that nothing reaches its shared state any more, and from now on the stream's state is
// handled by this connection.
void PulseConnection::letGoWhenSetUp(pa_stream* stream) {
    pa_stream_set_read_callback(stream, nullptr, nullptr);
    pa_stream_set_write_callback(stream, nullptr, nullptr);
    pa_stream_set_suspended_callback(stream, nullptr, nullptr);
    pa_stream_set_state_callback(stream, &PulseConnection::onLetGoState, this);
}

// A ready stream is disconnected, and its terminated state comes back here. A failed or terminated
// stream lets go of its callback and of the reference the capture handed over.
void PulseConnection::onLetGoState(pa_stream* stream, void* self) {
    switch (pa_stream_get_state(stream)) {
    case PA_STREAM_READY:
        pa_stream_disconnect(stream); // ends in TERMINATED, back here
        return;
    case PA_STREAM_FAILED:
    case PA_STREAM_TERMINATED:
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        static_cast<PulseConnection*>(self)->afterStreamFailed(stream);
        pa_stream_unref(stream); // the stream's own call holds it until it returns
        return;
    default:
        return;
    }
}

// Acts only on a stream of the current, still-ready context that failed with a timeout: the server
// stalled on setting the stream up, so the whole connection is started over.
void PulseConnection::afterStreamFailed(pa_stream* stream) {
    pa_context* context = pa_stream_get_context(stream);
    if (m_closing || context != m_context || pa_stream_get_state(stream) != PA_STREAM_FAILED ||
        pa_context_get_state(context) != PA_CONTEXT_READY || pa_context_errno(context) != PA_ERR_TIMEOUT)
        return;
    // Not from inside the stream's own call: the context goes with the attempt.
    if (m_retryTimer)
        m_api->time_free(m_retryTimer);
    // A timer due now fires on a later pass of the loop, outside the stream's callback. onRetry
    // then runs startAttempt, which drops this context. The retry pause is left as it was.
    m_retryTimer = pa_context_rttime_new(m_context, pa_rtclock_now(), &PulseConnection::onRetry, this);
}

QString PulseConnection::contextErrorText(const QString& what) const {
    // Without a context there is no error to read, so connection refused is reported instead.
    const int code = m_context ? pa_context_errno(m_context) : int(PA_ERR_CONNECTIONREFUSED);
    return what + QStringLiteral(": ") + QString::fromUtf8(pa_strerror(code));
}

// --- The readers' side ----------------------------------------------------------------------------------

bool PulseConnection::awaitReady() {
    std::unique_lock lock(m_mutex);
    if (m_snapshot.phase == Phase::Ready)
        return true;
    if (!m_loop || pa_threaded_mainloop_in_thread(m_loop))
        return false;
    // `m_mutex` is released before the loop's lock is taken, to keep the order used by the loop
    // thread (loop lock first, then `m_mutex`). The phase is checked again because it may have
    // changed in between.
    if (m_snapshot.phase == Phase::Down) {
        // Try now rather than at the next retry: the server may be back.
        lock.unlock();
        pa_threaded_mainloop_lock(m_loop);
        bool down;
        {
            std::lock_guard check(m_mutex);
            down = m_snapshot.phase == Phase::Down;
        }
        if (down && !m_closing)
            startAttempt();
        pa_threaded_mainloop_unlock(m_loop);
        lock.lock();
    }
    // Waits at most the timeout for the phase to leave Connecting; publishDown and initialAnswerIn
    // wake it. It returns false after a timeout or when the connection is down.
    m_settled.wait_for(lock, m_timeout, [this] { return m_snapshot.phase != Phase::Connecting; });
    return m_snapshot.phase == Phase::Ready;
}

bool PulseConnection::isConnected() {
    return awaitReady();
}

// Never waits for the server: when the connection is down it only starts a new attempt and answers
// false, and while connecting it answers false at once.
bool PulseConnection::isReadyNow() {
    {
        std::lock_guard lock(m_mutex);
        if (m_snapshot.phase == Phase::Ready)
            return true;
        if (m_snapshot.phase == Phase::Connecting || !m_loop || pa_threaded_mainloop_in_thread(m_loop))
            return false;
    }
    // Down: try now rather than at the next retry (the server may be back); the loop's lock is only
    // ever held briefly.
    pa_threaded_mainloop_lock(m_loop);
    bool down;
    {
        std::lock_guard check(m_mutex);
        down = m_snapshot.phase == Phase::Down;
    }
    if (down && !m_closing)
        startAttempt();
    pa_threaded_mainloop_unlock(m_loop);
    return false;
}

std::optional<QString> PulseConnection::defaultSourceName() {
    if (!awaitReady())
        return std::nullopt;
    std::lock_guard lock(m_mutex);
    // Checked again under the mutex, because the connection may drop between awaitReady and this
    // lock.
    return m_snapshot.phase == Phase::Ready ? std::optional(m_snapshot.defaultSource) : std::nullopt;
}

std::optional<QList<PulseConnection::Device>> PulseConnection::sources() {
    if (!awaitReady())
        return std::nullopt;
    std::lock_guard lock(m_mutex);
    if (m_snapshot.phase != Phase::Ready)
        return std::nullopt;
    QList<Device> devices;
    // The list comes in index order, because the snapshot is a map; monitor sources are included
    // and carry their flag.
    for (const auto& [index, device] : m_snapshot.sources)
        devices.append(device);
    return devices;
}

std::optional<QList<PulseConnection::Device>> PulseConnection::sinks() {
    if (!awaitReady())
        return std::nullopt;
    std::lock_guard lock(m_mutex);
    if (m_snapshot.phase != Phase::Ready)
        return std::nullopt;
    QList<Device> devices;
    for (const auto& [index, device] : m_snapshot.sinks)
        devices.append(device);
    return devices;
}

// Empty when ready. While still connecting, the wait has run out, so the text says the server did
// not answer in time.
QString PulseConnection::connectionErrorText() {
    std::lock_guard lock(m_mutex);
    switch (m_snapshot.phase) {
    case Phase::Ready:
        return {};
    case Phase::Connecting:
        return QStringLiteral("The sound server did not answer in time");
    case Phase::Down:
        break;
    }
    return m_snapshot.error;
}

// The caller holds the loop's lock and is not on the loop thread; the wait releases the lock while
// it sleeps. The thread wakes on the operation's state change, on the timer, and on any context
// state change, because onContextState signals.
PulseConnection::Outcome PulseConnection::awaitOperation(pa_operation* operation, QString* error) {
    if (!operation) {
        *error = contextErrorText(QStringLiteral("The sound server refused the request"));
        return Outcome::Failed;
    }
    pa_operation_set_state_callback(
        operation,
        [](pa_operation*, void* loop) {
            pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
        },
        m_loop);
    OperationTimeout timeout{m_loop};
    pa_time_event* timer = pa_context_rttime_new(
        m_context, pa_rtclock_now() + microseconds(m_timeout),
        [](pa_mainloop_api*, pa_time_event*, const timeval*, void* userdata) {
            auto* timeout = static_cast<OperationTimeout*>(userdata);
            timeout->fired = true;
            pa_threaded_mainloop_signal(timeout->loop, 0);
        },
        &timeout);
    while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING && !timeout.fired)
        pa_threaded_mainloop_wait(m_loop);
    if (timer)
        m_api->time_free(timer);
    const pa_operation_state_t state = pa_operation_get_state(operation);
    // An operation still running has timed out. Cancelling it stops its callback from writing into
    // the caller's answer record, which lives on the caller's stack.
    if (state == PA_OPERATION_RUNNING) {
        // No callback may see the caller's vanished answer record.
        pa_operation_cancel(operation);
        pa_operation_unref(operation);
        *error = QStringLiteral("The sound server did not answer in time");
        return Outcome::TimedOut;
    }
    pa_operation_unref(operation);
    // A cancelled operation (for example when the context went away) counts as a failure and uses
    // the context's error text.
    if (state != PA_OPERATION_DONE) {
        *error = contextErrorText(QStringLiteral("A request to the sound server failed"));
        return Outcome::Failed;
    }
    return Outcome::Done;
}

// Scoped hold on the loop's lock. It cannot be taken on the loop thread itself, which is why every
// caller checks that first.
PulseConnection::LoopLock::LoopLock(pa_threaded_mainloop* loop) : m_loop(loop) {
    pa_threaded_mainloop_lock(m_loop);
}

PulseConnection::LoopLock::~LoopLock() {
    pa_threaded_mainloop_unlock(m_loop);
}

namespace {
// The context is usable only when it is ready.
bool usable(pa_context* context) {
    return context && pa_context_get_state(context) == PA_CONTEXT_READY;
}
} // namespace

// Returns 0 on success, otherwise a sound server error code. std::max keeps a failure from reading
// as 0 when the context reports no error.
int PulseConnection::setDefaultSource(const QString& name, QString* error) {
    error->clear();
    if (!awaitReady() || pa_threaded_mainloop_in_thread(m_loop)) {
        *error = connectionErrorText();
        return PA_ERR_CONNECTIONREFUSED;
    }
    SuccessAnswer answer;
    {
        LoopLock lock(m_loop);
        if (!usable(m_context)) {
            *error = contextErrorText(QStringLiteral("Could not connect to the sound server"));
            return PA_ERR_CONNECTIONREFUSED;
        }
        const QByteArray wanted = name.toUtf8();
        const Outcome outcome = awaitOperation(
            pa_context_set_default_source(m_context, wanted.constData(), onSuccess, &answer), error);
        if (outcome == Outcome::TimedOut)
            return PA_ERR_TIMEOUT;
        if (outcome == Outcome::Failed)
            return std::max(1, pa_context_errno(m_context));
    }
    // The answer is read after the lock is released, because onSuccess ran before awaitOperation
    // reported Done.
    if (!answer.ok) {
        *error = QStringLiteral("Could not set the default source: ") +
                 QString::fromUtf8(pa_strerror(answer.error));
        return std::max(1, answer.error);
    }
    // The server's change event says the same a moment later; readers see it now.
    std::lock_guard lock(m_mutex);
    // When the server's change event arrives, onServerInfo finds the same name, updates only the
    // default sink, and does not tell the watchers.
    m_snapshot.defaultSource = name;
    return 0;
}

std::optional<QList<PlaybackStream>> PulseConnection::sinkInputs(QString* error) {
    error->clear();
    if (!awaitReady() || pa_threaded_mainloop_in_thread(m_loop)) {
        *error = connectionErrorText();
        return std::nullopt;
    }
    LoopLock lock(m_loop);
    if (!usable(m_context)) {
        *error = contextErrorText(QStringLiteral("Could not connect to the sound server"));
        return std::nullopt;
    }
    SinkInputsAnswer answer;
    // Four requests, each awaited in turn, all under one hold of the loop's lock.
    if (!succeeded(pa_context_get_sink_input_info_list(m_context, onSinkInputInfo, &answer), error))
        return std::nullopt;
    if (answer.failed) {
        *error = contextErrorText(QStringLiteral("Could not list the playback streams"));
        return std::nullopt;
    }
    // Which streams play on the default output: a stream into another sink may be feeding a microphone.
    // Asked of the server with the list, not taken from the snapshot, so that both are of one moment.
    DefaultSinkAnswer defaultSink;
    if (!succeeded(pa_context_get_server_info(m_context, onServerDefaults, &defaultSink), error))
        return std::nullopt;
    if (!defaultSink.name || defaultSink.name->isEmpty()) {
        *error = QStringLiteral("The sound server names no default output");
        return std::nullopt;
    }
    std::optional<quint32> sinkIndex;
    const QByteArray sinkName = defaultSink.name->toUtf8();
    if (!succeeded(pa_context_get_sink_info_by_name(m_context, sinkName.constData(), onSinkIndex, &sinkIndex),
                   error))
        return std::nullopt;
    if (!sinkIndex) {
        *error = QStringLiteral("The sound server lists no default output");
        return std::nullopt;
    }
    std::map<quint32, qint64> clientProcesses;
    // The client list is asked for only when some stream named its process only through its
    // client.
    if (std::any_of(answer.clients.begin(), answer.clients.end(),
                    [](quint32 client) { return client != PA_INVALID_INDEX; }) &&
        !succeeded(pa_context_get_client_info_list(m_context, onClientInfo, &clientProcesses), error))
        return std::nullopt;
    quint32 connection;
    {
        std::lock_guard snapshot(m_mutex);
        connection = m_snapshot.connection;
    }
    for (qsizetype i = 0; i < answer.streams.size(); ++i) {
        PlaybackStream& stream = answer.streams[i];
        // A stream counts as going to the default output when its sink index matches: with a
        // default sink at index 3, a stream on sink 3 is marked, and one on sink 5 is not.
        stream.toDefaultOutput = answer.sinks[i] == *sinkIndex;
        stream.server = defaultSink.server;
        stream.connection = connection;
        // A stream whose client answered takes that client's process id; every other stream keeps
        // the one it named itself.
        if (const auto client = clientProcesses.find(answer.clients[i]); client != clientProcesses.end())
            stream.ownerPid = client->second;
    }
    return answer.streams;
}

OutputMuteControl::Result PulseConnection::forgetSavedMute(const QStringList& keys, QString* error) {
    using Result = OutputMuteControl::Result;
    error->clear();
    // No keys: the server is not contacted at all.
    if (keys.isEmpty())
        return Result::Done;
    if (!awaitReady() || pa_threaded_mainloop_in_thread(m_loop)) {
        *error = connectionErrorText();
        return Result::Failed;
    }
    LoopLock lock(m_loop);
    if (!usable(m_context)) {
        *error = contextErrorText(QStringLiteral("Could not connect to the sound server"));
        return Result::Failed;
    }
    RestoreEntriesAnswer listed;
    listed.wanted = keys;
    if (!succeeded(pa_ext_stream_restore_read(m_context, onRestoreEntry, &listed), error))
        return Result::Failed;
    if (listed.failed) {
        // No stream-restore module: nothing is kept for the next stream.
        if (listed.error == PA_ERR_NOEXTENSION || listed.error == PA_ERR_NOENTITY ||
            listed.error == PA_ERR_NOTSUPPORTED)
            return Result::Done;
        *error = QStringLiteral("Could not read the saved stream states: ") +
                 QString::fromUtf8(pa_strerror(listed.error));
        return Result::Failed;
    }
    // An entry the server lists is written back as it is, unmuted. One it does not list is written with
    // its mute alone: PipeWire's service lists none of WirePlumber's entries, and WirePlumber changes only
    // what an entry names.
    std::vector<RestoreEntry> entries;
    // For keys a, b and c, where a is listed unmuted, b is listed muted and c is not listed: a is
    // skipped, b is written back as listed but unmuted, and c is written with its name alone, a
    // zero channel map and volume, and no device.
    for (const QString& key : keys) {
        const auto found = listed.entries.find(key);
        if (found != listed.entries.end() && !found->second.mute)
            continue;
        RestoreEntry entry = found != listed.entries.end() ? found->second : RestoreEntry{key.toUtf8()};
        entry.mute = false;
        entries.push_back(entry);
    }
    if (entries.empty())
        return Result::Done;
    // Each info record points into the byte arrays in `entries`, which stay alive until the
    // awaited write has finished.
    std::vector<pa_ext_stream_restore_info> infos;
    for (const RestoreEntry& entry : entries) {
        pa_ext_stream_restore_info info{};
        info.name = entry.name.constData();
        info.channel_map = entry.channelMap;
        info.volume = entry.volume;
        info.device = entry.device.isEmpty() ? nullptr : entry.device.constData();
        info.mute = 0;
        infos.push_back(info);
    }
    // Each entry replaced on its own (PA_UPDATE_SET would empty the database first), not applied to the
    // streams playing now.
    SuccessAnswer answer;
    // The final 0 leaves the streams that are playing now untouched; only the saved entries
    // change.
    if (!succeeded(pa_ext_stream_restore_write(m_context, PA_UPDATE_REPLACE, infos.data(),
                                               unsigned(infos.size()), 0, onSuccess, &answer),
                   error))
        return Result::Failed;
    if (!answer.ok) {
        *error = QStringLiteral("Could not change the saved stream states: ") +
                 QString::fromUtf8(pa_strerror(answer.error));
        return Result::Failed;
    }
    return Result::Done;
}

OutputMuteControl::Result PulseConnection::setSinkInputMute(quint32 index, bool mute, QString* error) {
    using Result = OutputMuteControl::Result;
    error->clear();
    if (!awaitReady() || pa_threaded_mainloop_in_thread(m_loop)) {
        *error = connectionErrorText();
        return Result::Failed;
    }
    SuccessAnswer answer;
    {
        LoopLock lock(m_loop);
        if (!usable(m_context)) {
            *error = contextErrorText(QStringLiteral("Could not connect to the sound server"));
            return Result::Failed;
        }
        if (!succeeded(pa_context_set_sink_input_mute(m_context, index, mute ? 1 : 0, onSuccess, &answer),
                       error))
            return Result::Failed;
    }
    if (!answer.ok) {
        // The stream ended between being listed and being muted. This is reported as NoSuchStream
        // with `error` left empty, as cleared at the start.
        if (answer.error == PA_ERR_NOENTITY)
            return Result::NoSuchStream;
        *error = QStringLiteral("Could not set the stream's mute state: ") +
                 QString::fromUtf8(pa_strerror(answer.error));
        return Result::Failed;
    }
    return Result::Done;
}
