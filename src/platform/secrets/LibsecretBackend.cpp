// Before any Qt header: GLib's headers use `signals` as a name, which Qt defines as a macro.
#include <libsecret/secret.h>

#include "LibsecretBackend.h"

#include "Scheduler.h"

#include <QAbstractEventDispatcher>

#include <memory>

namespace {
// Items are matched by the schema name too, so items of other programs with the same two attribute
// names are never touched.
const SecretSchema kSchema = {
    "app.quillvane.desktop.Secret",
    SECRET_SCHEMA_NONE,
    {
        {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
};

// How often the main GLib context is iterated while a call is open, when Qt's event loop does not run it.
constexpr std::chrono::milliseconds kContextPollInterval{10};

// Runs the main GLib context from a timer while any call is open, unless Qt's event dispatcher is GLib's
// own (then the context runs with every turn of the event loop). Main thread only.
class MainContextPump {
public:
    static void callOpened() {
        if (s_openCalls++ > 0 || dispatcherRunsGLib()) {
            return;
        }
        s_timer = Scheduler::current().repeating(kContextPollInterval, [] {
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
        });
    }

    static void callClosed() {
        if (--s_openCalls == 0) {
            s_timer.cancel();
        }
    }

private:
    static bool dispatcherRunsGLib() {
        const QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
        return dispatcher && dispatcher->inherits("QEventDispatcherGlib");
    }

    static inline int s_openCalls = 0;
    static inline TimerHandle s_timer;
};

// One call in flight: the texts libsecret may read until it answers, its cancellable, its deadline and
// where its outcome goes. Deleted when the call has finished; never touches the backend object, which
// may be gone by then.
struct OpenCall {
    explicit OpenCall(std::chrono::milliseconds limit) : limit(limit) {
        MainContextPump::callOpened();
        deadline = Scheduler::current().singleShot(limit, [this] {
            timedOut = true;
            g_cancellable_cancel(cancellable); // libsecret answers with G_IO_ERROR_CANCELLED
        });
    }
    ~OpenCall() {
        deadline.cancel();
        g_object_unref(cancellable);
        if (service) {
            g_object_unref(service);
        }
        g_list_free_full(items, g_object_unref);
        if (attributes) {
            g_hash_table_unref(attributes);
        }
        MainContextPump::callClosed();
    }
    OpenCall(const OpenCall&) = delete;
    OpenCall& operator=(const OpenCall&) = delete;

    // The status of a finished call; takes `error`. A call cut by the deadline says so.
    SecretBackend::Status status(GError* error, const char* fallbackReason) const {
        if (!error) {
            return SecretBackend::Status::failure(-1, QString::fromUtf8(fallbackReason));
        }
        SecretBackend::Status status;
        if (timedOut && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
            status =
                SecretBackend::Status::failure(G_IO_ERROR_TIMED_OUT,
                                               QStringLiteral("the Secret Service did not answer within %1 s")
                                                   .arg(static_cast<double>(limit.count()) / 1000.0),
                                               SecretBackend::Cause::NoAnswer);
        } else if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) {
            // One of its D-Bus calls went unanswered for the bus's own time-out (a stopped or hung daemon).
            status = SecretBackend::Status::failure(G_IO_ERROR_TIMED_OUT,
                                                    QStringLiteral("the Secret Service did not answer: ") +
                                                        QString::fromUtf8(error->message),
                                                    SecretBackend::Cause::NoAnswer);
        } else {
            const QString message = QString::fromUtf8(error->message);
            const bool locked = g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED) ||
                                message.contains(QLatin1String("locked"), Qt::CaseInsensitive);
            // Generic GIO and D-Bus failures have code 0, which would read as success.
            status = SecretBackend::Status::failure(error->code,
                                                    QString::fromUtf8(g_quark_to_string(error->domain)) +
                                                        QStringLiteral(": ") + message,
                                                    noService(error) ? SecretBackend::Cause::NoService
                                                    : locked         ? SecretBackend::Cause::Locked
                                                                     : SecretBackend::Cause::Other);
        }
        g_error_free(error);
        return status;
    }

    // Nothing on the session bus owns the Secret Service's name and none can be started for it (no
    // keyring is installed or running).
    static bool noService(const GError* error) {
        if (error->domain != G_DBUS_ERROR) {
            return false;
        }
        switch (error->code) {
        case G_DBUS_ERROR_SERVICE_UNKNOWN:
        case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
        case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
        case G_DBUS_ERROR_SPAWN_FORK_FAILED:
        case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
        case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
        case G_DBUS_ERROR_SPAWN_FAILED:
        case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
        case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
        case G_DBUS_ERROR_SPAWN_FILE_INVALID:
        case G_DBUS_ERROR_SPAWN_NO_MEMORY:
            return true;
        default:
            return false;
        }
    }

    // The failure of an item that stayed locked after the unlock was asked for.
    static SecretBackend::Status stillLocked() {
        return SecretBackend::Status::failure(SECRET_ERROR_IS_LOCKED,
                                              QStringLiteral("the keyring is locked and was not unlocked"),
                                              SecretBackend::Cause::Locked);
    }

    void finish(const SecretBackend::Status& status) {
        std::unique_ptr<OpenCall> self(this);
        const SecretBackend::StatusCallback done = std::move(statusDone);
        self.reset();
        done(status);
    }

    void finishRead(SecretBackend::ReadResult result) {
        std::unique_ptr<OpenCall> self(this);
        const SecretBackend::ReadCallback done = std::move(readDone);
        self.reset();
        done(std::move(result));
    }

    std::chrono::milliseconds limit;
    GCancellable* cancellable = g_cancellable_new();
    TimerHandle deadline;
    bool timedOut = false;
    QByteArray service_;
    QByteArray account;
    QByteArray collection;
    QByteArray label;
    QByteArray secret; // what a write stores
    SecretService* service = nullptr;
    GHashTable* attributes = nullptr;
    GList* items = nullptr;             // the items found, for a removal
    GList* deleting = nullptr;          // the next item of `items` to delete
    void (*begin)(OpenCall*) = nullptr; // starts the call from scratch
    bool retried = false;
    bool unlockAsked = false; // a write found the collection locked and asked the service to unlock it
    SecretBackend::StatusCallback statusDone;
    SecretBackend::ReadCallback readDone;
};

// A keyring daemon that was started again (to unlock it, or after a crash) no longer knows the session
// libsecret opened with the one before: its answers fail or come without secrets. The call then starts
// once more on a new connection. True when it does (the failure is not reported).
bool retryOnce(OpenCall* call, const SecretBackend::Status& failure) {
    // A service that did not answer would keep the call waiting as long again.
    if (call->retried || call->timedOut || failure.cause == SecretBackend::Cause::Locked ||
        failure.cause == SecretBackend::Cause::NoAnswer || !call->begin) {
        return false;
    }
    call->retried = true;
    secret_service_disconnect();
    if (call->service) {
        g_object_unref(call->service);
        call->service = nullptr;
    }
    call->begin(call);
    return true;
}

void withService(OpenCall* call, bool reading, void (*next)(OpenCall*));
void unlockDefaultCollection(OpenCall* call);

void stored(GObject*, GAsyncResult* result, gpointer data) {
    auto* call = static_cast<OpenCall*>(data);
    GError* error = nullptr;
    const gboolean ok = secret_password_store_finish(result, &error);
    if (error || !ok) {
        const SecretBackend::Status status = call->status(error, "the Secret Service did not store the item");
        if (status.cause == SecretBackend::Cause::Locked && !call->unlockAsked &&
            call->collection.isEmpty()) {
            // The user's collection is locked: the service asks the user to unlock it (its own prompt),
            // then the write runs again.
            call->unlockAsked = true;
            withService(call, false, &unlockDefaultCollection);
            return;
        }
        if (!retryOnce(call, status)) {
            call->finish(status);
        }
        return;
    }
    call->finish(SecretBackend::Status::success());
}

void unlockDefaultCollection(OpenCall* call) {
    secret_collection_for_alias(
        call->service, "default", SECRET_COLLECTION_NONE, call->cancellable,
        [](GObject*, GAsyncResult* result, gpointer data) {
            auto* call = static_cast<OpenCall*>(data);
            GError* error = nullptr;
            SecretCollection* collection = secret_collection_for_alias_finish(result, &error);
            if (error || !collection) {
                call->finish(error ? call->status(error, nullptr) : OpenCall::stillLocked());
                return;
            }
            GList* objects = g_list_append(nullptr, collection);
            secret_service_unlock(
                call->service, objects, call->cancellable,
                [](GObject* source, GAsyncResult* unlockResult, gpointer unlockData) {
                    auto* unlocking = static_cast<OpenCall*>(unlockData);
                    GError* unlockError = nullptr;
                    const gint unlocked = secret_service_unlock_finish(SECRET_SERVICE(source), unlockResult,
                                                                       nullptr, &unlockError);
                    if (unlockError) {
                        unlocking->finish(unlocking->status(unlockError, nullptr));
                    } else if (unlocked == 0) {
                        unlocking->finish(OpenCall::stillLocked()); // the prompt was dismissed
                    } else {
                        unlocking->begin(unlocking);
                    }
                },
                call);
            g_list_free_full(objects, g_object_unref);
        },
        call);
}

// Reading and removing go through the service's item search, which also finds locked items (libsecret's
// password lookup and clear pass over them silently, as if there were none) and unlocks them, with the
// service's own prompt where it has one.
void searchItems(OpenCall* call, SecretSearchFlags flags, GAsyncReadyCallback next) {
    secret_service_search(call->service, &kSchema, call->attributes, flags, call->cancellable, next, call);
}

// Takes the items a search found; false (and the call finished) when the search failed.
bool takeItems(OpenCall* call, GAsyncResult* result, bool reading) {
    GError* error = nullptr;
    GList* items = secret_service_search_finish(call->service, result, &error);
    if (error) {
        const SecretBackend::Status status = call->status(error, nullptr);
        if (retryOnce(call, status)) {
            return false;
        }
        if (reading) {
            call->finishRead({status, std::nullopt});
        } else {
            call->finish(status);
        }
        return false;
    }
    g_list_free_full(call->items, g_object_unref);
    call->items = items;
    return true;
}

bool anyLocked(GList* items) {
    for (GList* item = items; item; item = item->next) {
        if (secret_item_get_locked(SECRET_ITEM(item->data))) {
            return true;
        }
    }
    return false;
}

void foundForRead(GObject*, GAsyncResult* result, gpointer data) {
    auto* call = static_cast<OpenCall*>(data);
    if (!takeItems(call, result, true)) {
        return;
    }
    SecretBackend::ReadResult read;
    if (!call->items) {
        call->finishRead(std::move(read)); // no item
        return;
    }
    auto* item = SECRET_ITEM(call->items->data);
    if (secret_item_get_locked(item)) {
        read.status = OpenCall::stillLocked();
    } else if (SecretValue* value = secret_item_get_secret(item)) {
        gsize length = 0;
        const gchar* bytes = secret_value_get(value, &length);
        read.data = QByteArray(bytes, static_cast<qsizetype>(length));
        secret_value_unref(value);
    } else {
        read.status = SecretBackend::Status::failure(-1, QStringLiteral("the Secret Service sent no secret"));
        if (retryOnce(call, read.status)) {
            return;
        }
    }
    call->finishRead(std::move(read));
}

void verifiedRemoval(GObject*, GAsyncResult* result, gpointer data) {
    auto* call = static_cast<OpenCall*>(data);
    if (!takeItems(call, result, false)) {
        return;
    }
    if (call->items) {
        call->finish(anyLocked(call->items)
                         ? OpenCall::stillLocked()
                         : SecretBackend::Status::failure(
                               -1, QStringLiteral("the item is still in the keyring after its removal")));
        return;
    }
    call->finish(SecretBackend::Status::success());
}

void deleteNext(OpenCall* call);

void deleted(GObject* source, GAsyncResult* result, gpointer data) {
    auto* call = static_cast<OpenCall*>(data);
    GError* error = nullptr;
    secret_item_delete_finish(SECRET_ITEM(source), result, &error);
    if (error) {
        const SecretBackend::Status status = call->status(error, nullptr);
        if (!retryOnce(call, status)) {
            call->finish(status);
        }
        return;
    }
    deleteNext(call);
}

// Deletes the found items one after the other, then searches again: only an empty search means removed.
void deleteNext(OpenCall* call) {
    if (!call->deleting) {
        searchItems(call, SECRET_SEARCH_ALL, &verifiedRemoval);
        return;
    }
    auto* item = SECRET_ITEM(call->deleting->data);
    call->deleting = call->deleting->next;
    secret_item_delete(item, call->cancellable, &deleted, call);
}

void foundForRemoval(GObject*, GAsyncResult* result, gpointer data) {
    auto* call = static_cast<OpenCall*>(data);
    if (!takeItems(call, result, false)) {
        return;
    }
    if (anyLocked(call->items)) {
        call->finish(OpenCall::stillLocked()); // deleting the others would only half sign out
        return;
    }
    call->deleting = call->items;
    deleteNext(call);
}

// Connects to the service, then goes on with `next`.
void withService(OpenCall* call, bool reading, void (*next)(OpenCall*)) {
    struct Step {
        OpenCall* call;
        bool reading;
        void (*next)(OpenCall*);
    };
    secret_service_get(
        SECRET_SERVICE_OPEN_SESSION, call->cancellable,
        [](GObject*, GAsyncResult* result, gpointer data) {
            const std::unique_ptr<Step> step(static_cast<Step*>(data));
            GError* error = nullptr;
            if (step->call->service) {
                g_object_unref(step->call->service);
            }
            step->call->service = secret_service_get_finish(result, &error);
            if (error || !step->call->service) {
                const SecretBackend::Status status =
                    step->call->status(error, "the Secret Service could not be reached");
                if (retryOnce(step->call, status)) {
                    return;
                }
                if (step->reading) {
                    step->call->finishRead({status, std::nullopt});
                } else {
                    step->call->finish(status);
                }
                return;
            }
            step->next(step->call);
        },
        new Step{call, reading, next});
}
} // namespace

LibsecretBackend::LibsecretBackend(std::chrono::milliseconds deadline, QString collection)
    : m_deadline(deadline), m_collection(collection.toUtf8()) {}

void LibsecretBackend::replace(const QString& service, const QString& account, const QByteArray& data,
                               StatusCallback done) {
    auto* call = new OpenCall(m_deadline);
    call->service_ = service.toUtf8();
    call->account = account.toUtf8();
    call->collection = m_collection;
    call->label = (account + QStringLiteral(" (") + service + QLatin1Char(')')).toUtf8();
    call->secret = data;
    call->statusDone = std::move(done);
    call->begin = [](OpenCall* c) {
        SecretValue* value = secret_value_new(c->secret.constData(), c->secret.size(), "text/plain");
        secret_password_store_binary(
            &kSchema, c->collection.isEmpty() ? SECRET_COLLECTION_DEFAULT : c->collection.constData(),
            c->label.constData(), value, c->cancellable, &stored, c, "service", c->service_.constData(),
            "account", c->account.constData(), nullptr);
        secret_value_unref(value); // libsecret holds its own reference until it answers
    };
    call->begin(call);
}

namespace {
OpenCall* openItemCall(std::chrono::milliseconds deadline, const QString& service, const QString& account) {
    auto* call = new OpenCall(deadline);
    call->service_ = service.toUtf8();
    call->account = account.toUtf8();
    call->attributes = secret_attributes_build(&kSchema, "service", call->service_.constData(), "account",
                                               call->account.constData(), nullptr);
    return call;
}
} // namespace

void LibsecretBackend::read(const QString& service, const QString& account, ReadCallback done) {
    OpenCall* call = openItemCall(m_deadline, service, account);
    call->readDone = std::move(done);
    call->begin = [](OpenCall* c) {
        withService(c, true, [](OpenCall* started) {
            searchItems(started,
                        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK |
                                                       SECRET_SEARCH_LOAD_SECRETS),
                        &foundForRead);
        });
    };
    call->begin(call);
}

void LibsecretBackend::remove(const QString& service, const QString& account, StatusCallback done) {
    OpenCall* call = openItemCall(m_deadline, service, account);
    call->statusDone = std::move(done);
    call->begin = [](OpenCall* c) {
        withService(c, false, [](OpenCall* started) {
            searchItems(started, static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK),
                        &foundForRemoval);
        });
    };
    call->begin(call);
}
