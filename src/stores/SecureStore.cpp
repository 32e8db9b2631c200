/*
 * Runs token writes, reads and deletes against a SecretBackend one at a time through a FIFO queue
 * of Operation values. enqueue appends, runQueue starts the front while nothing is running, and
 * begin hands it to the backend with a callback guarded by a weak copy of m_alive. The finish
 * functions clear m_running, update the Knowledge cache, report to the caller and restart the
 * queue. Readers and settled() waiters are coroutines resumed through Handoff objects. The cache
 * lets a write of the token already held finish without the backend.
 */
#include "SecureStore.h"

#include "AppLogger.h"

#include <QStringDecoder>

namespace {
// Builds the tail that every failure log line ends with. Example: code 5 with an empty reason
// gives " status=5".
QString statusTail(const SecretBackend::Status& status) {
    QString tail = QStringLiteral(" status=") + QString::number(status.code);
    if (!status.reason.isEmpty()) {
        tail += QStringLiteral(" reason=") + status.reason;
    }
    return tail;
}

// The token the bytes spell, or nothing when they are not UTF-8.
std::optional<QString> decodeToken(const QByteArray& bytes) {
    // Stateless, so no partial sequence carries over from one decode to the next. Any invalid
    // sequence sets the error flag checked below. No bytes decode to an empty string, which still
    // counts as a token.
    QStringDecoder utf8(QStringDecoder::Utf8,
                        QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    const QString token = utf8.decode(bytes);
    if (utf8.hasError()) {
        return std::nullopt;
    }
    return token;
}
} // namespace

SecureStore::SecureStore(std::shared_ptr<SecretBackend> backend, QString service, QString sessionTokenAccount)
    : m_backend(std::move(backend)), m_service(std::move(service)),
      m_sessionTokenAccount(std::move(sessionTokenAccount)) {}

SecureStore::~SecureStore() {
    // Set first, so an enqueue made by a coroutine resumed below answers at once instead of
    // queuing on a dying store.
    m_closing = true;
    // The waiting coroutines are told now rather than left suspended for ever; none of them touches
    // this store once resumed.
    if (const std::shared_ptr<ReadHandoff> read = std::exchange(m_runningRead, {})) {
        // The read the backend is running answers with an empty ReadOutcome: no token and a
        // default status. Its backend callback later finds m_alive expired and does nothing.
        read->deliver({});
    }
    // The queue is moved out before anyone is resumed, so a resumed coroutine cannot change the
    // list being walked. Queued writes and deletes are dropped without calling their done.
    const std::deque<Operation> dropped = std::exchange(m_queue, {});
    for (const Operation& operation : dropped) {
        if (operation.read) {
            operation.read->deliver({});
        }
        if (operation.settled) {
            operation.settled->deliver(true);
        }
    }
}

void SecureStore::writeSessionToken(const QString& token, Done done) {
    Operation operation{Kind::Write, token, nullptr, nullptr, std::move(done)};
    enqueue(std::move(operation));
}

QCoro::Task<std::optional<QString>> SecureStore::readSessionToken() {
    const ReadOutcome outcome = co_await readSavedToken();
    co_return outcome.token;
}

QCoro::Task<SecureStore::ReadOutcome> SecureStore::readSavedToken() {
    // The handoff is shared by the queued Operation and the awaiter. When deliver runs before the
    // co_await (a backend answering at once, or a closing store), await_ready sees the value and
    // the coroutine does not suspend.
    const auto handoff = std::make_shared<ReadHandoff>();
    Operation operation{Kind::Read, QString(), handoff, nullptr, {}};
    enqueue(std::move(operation));
    HandoffAwaiter<ReadOutcome> answer{handoff};
    co_return co_await answer;
}

void SecureStore::deleteSessionToken(Done done) {
    Operation operation{Kind::Delete, QString(), nullptr, nullptr, std::move(done)};
    enqueue(std::move(operation));
}

QCoro::Task<> SecureStore::settled() {
    const auto handoff = std::make_shared<SettledHandoff>();
    Operation operation{Kind::Settled, QString(), nullptr, handoff, {}};
    // begin reaches this operation only when no other is running, so every earlier one has
    // finished by then.
    enqueue(std::move(operation));
    HandoffAwaiter<bool> done{handoff};
    co_await done;
}

void SecureStore::enqueue(Operation operation) {
    // Reads get an empty outcome and settled waiters are released, while writes and deletes are
    // dropped without calling done.
    if (m_closing) {
        if (operation.read) {
            operation.read->deliver({});
        }
        if (operation.settled) {
            operation.settled->deliver(true);
        }
        return;
    }
    m_queue.push_back(std::move(operation));
    runQueue();
}

// Starts the next operation whenever none is with the backend. A backend that answers before its call
// returns re-enters here through the finish functions; the loop below then carries on.
void SecureStore::runQueue() {
    // A finish function called from inside begin lands here. It returns at once and leaves the
    // outer loop to take the next operation.
    if (m_inRunQueue) {
        return;
    }
    m_inRunQueue = true;
    const std::weak_ptr<const bool> alive = m_alive;
    // The loop stops while an operation is with the backend; that operation's finish function
    // calls runQueue again.
    while (!m_running && !m_queue.empty()) {
        const Operation operation = std::move(m_queue.front());
        m_queue.pop_front();
        begin(operation);
        // It returns without touching any member, m_inRunQueue included, because the object may
        // already be gone.
        if (alive.expired()) {
            return; // a resumed reader let the store go
        }
    }
    m_inRunQueue = false;
}

void SecureStore::begin(const Operation& operation) {
    const std::weak_ptr<const bool> alive = m_alive;
    switch (operation.kind) {
    case Kind::Write:
        // Example: after a read found "abc", a write of "abc" reports success synchronously.
        // m_running stays false, so runQueue goes straight on to the next operation.
        if (m_knowledge == Knowledge::Token && m_knownToken == operation.token) {
            if (operation.done) {
                operation.done(SecretBackend::Status::success()); // the item holds it already
            }
            return;
        }
        // Set before the call: a backend that answers synchronously clears it in finishWrite.
        // Setting it after the call would leave it true and stall the queue.
        m_running = true;
        // The token is captured by value so that finishWrite records the text actually sent,
        // whatever has been queued since.
        m_backend->replace(m_service, m_sessionTokenAccount, operation.token.toUtf8(),
                           [this, alive, token = operation.token,
                            done = operation.done](const SecretBackend::Status& status) {
                               if (!alive.expired()) {
                                   finishWrite(token, status, done);
                               }
                           });
        return;
    case Kind::Read:
        m_running = true;
        // Kept so the destructor can answer this reader if the backend never calls back.
        m_runningRead = operation.read;
        m_backend->read(m_service, m_sessionTokenAccount,
                        [this, alive, handoff = operation.read](const SecretBackend::ReadResult& result) {
                            if (!alive.expired()) {
                                finishRead(handoff, result);
                            }
                        });
        return;
    case Kind::Delete:
        m_running = true;
        m_backend->remove(m_service, m_sessionTokenAccount,
                          [this, alive, done = operation.done](const SecretBackend::Status& status) {
                              if (!alive.expired()) {
                                  finishDelete(status, done);
                              }
                          });
        return;
    case Kind::Settled:
        // Never reaches the backend and leaves m_running false.
        operation.settled->deliver(true);
        return;
    }
}

void SecureStore::finishWrite(const QString& token, const SecretBackend::Status& status, const Done& done) {
    m_running = false;
    if (status.ok()) {
        know(Knowledge::Token, token);
        AppLogger::info(QStringLiteral("Stored session token in the Secret Service"));
    } else {
        // The item may or may not have changed: the next write of any token goes to the backend again.
        know(Knowledge::Unknown);
        AppLogger::error(QStringLiteral("Failed to store session token in the Secret Service") +
                         statusTail(status));
    }
    // done may destroy the store, so liveness is copied first and checked before restarting the
    // queue.
    const std::weak_ptr<const bool> alive = m_alive;
    if (done) {
        done(status);
    }
    if (!alive.expired()) {
        runQueue();
    }
}

void SecureStore::finishRead(const std::shared_ptr<ReadHandoff>& handoff,
                             const SecretBackend::ReadResult& result) {
    m_running = false;
    m_runningRead.reset();
    std::optional<QString> token;
    SecretBackend::Status status = result.status;
    // There are four outcomes. A failure makes the state Unknown and passes on the failing status.
    // Ok with no data makes it Absent. Decodable bytes make it Token, the empty token included,
    // and log only when non-empty. Bytes that are not UTF-8 make it Unknown with the status still
    // ok, so the caller sees the same as for no item.
    if (!result.status.ok()) {
        know(Knowledge::Unknown);
        AppLogger::error(QStringLiteral("Failed to load session token from the Secret Service") +
                         statusTail(result.status));
    } else if (!result.data) {
        know(Knowledge::Absent); // no item: silent
    } else if ((token = decodeToken(*result.data))) {
        know(Knowledge::Token, *token);
        if (!token->isEmpty()) {
            AppLogger::info(QStringLiteral("Loaded session token from the Secret Service"));
        }
    } else {
        know(Knowledge::Unknown); // something that is no token of ours: written over at the next write
    }
    const std::weak_ptr<const bool> alive = m_alive;
    // deliver may resume the reader synchronously, and the reader may destroy the store.
    handoff->deliver(ReadOutcome{std::move(token), std::move(status)});
    if (!alive.expired()) {
        runQueue();
    }
}

void SecureStore::finishDelete(const SecretBackend::Status& status, const Done& done) {
    m_running = false;
    if (status.ok()) {
        // Absent never matches a write, so the next write goes to the backend.
        know(Knowledge::Absent);
        AppLogger::info(QStringLiteral("Cleared session token from the Secret Service"));
    } else {
        know(Knowledge::Unknown);
        AppLogger::error(QStringLiteral("Failed to clear session token from the Secret Service") +
                         statusTail(status));
    }
    const std::weak_ptr<const bool> alive = m_alive;
    if (done) {
        done(status);
    }
    if (!alive.expired()) {
        runQueue();
    }
}

// The token defaults to empty, so Unknown and Absent clear m_knownToken. It is only compared while
// the state is Token.
void SecureStore::know(Knowledge knowledge, const QString& token) {
    m_knowledge = knowledge;
    m_knownToken = token;
}
