#include "BusConnector.h"

#include "Scheduler.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <qcoro/qcorosignal.h>

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

// Named rather than anonymous: values of these types live in coroutine frames, which GCC gives linkage.
namespace bus_connector_detail {

// Says once, on the main thread, that something ended.
class Signal : public QObject {
    Q_OBJECT

public:
    bool done = false;
    bool ok = false;

    void finish(bool succeeded) {
        if (done) {
            return;
        }
        done = true;
        ok = succeeded;
        emit finished();
    }

signals:
    void finished();
};

// The socket address of a unix: D-Bus address entry, or false.
bool unixSocketAddress(const QString& address, sockaddr_un* socketAddress, socklen_t* length) {
    for (const QString& entry : address.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        if (!entry.startsWith(QLatin1String("unix:"))) {
            continue;
        }
        for (const QString& pair : entry.mid(5).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            const qsizetype equals = pair.indexOf(QLatin1Char('='));
            const QString key = pair.left(equals);
            // D-Bus escapes bytes as %xx.
            const QByteArray value = QByteArray::fromPercentEncoding(pair.mid(equals + 1).toUtf8());
            const bool abstract = key == QLatin1String("abstract");
            if ((!abstract && key != QLatin1String("path")) || value.isEmpty() ||
                size_t(value.size()) + 1 >= sizeof socketAddress->sun_path) {
                continue;
            }
            std::memset(socketAddress, 0, sizeof *socketAddress);
            socketAddress->sun_family = AF_UNIX;
            const size_t offset = abstract ? 1 : 0; // an abstract name starts with a zero byte
            std::memcpy(socketAddress->sun_path + offset, value.constData(), size_t(value.size()));
            *length = socklen_t(offsetof(sockaddr_un, sun_path) + offset + size_t(value.size()) +
                                (abstract ? 0 : 1));
            return true;
        }
    }
    return false;
}

// Opens a D-Bus client's conversation on a connected (or connecting) non-blocking socket and tells whether
// the bus answers: the client's first bytes are a zero byte and an authentication line, which a bus answers
// at once (OK or REJECTED, an answer either way). Owns the socket.
class HandshakeProbe : public Signal {
    Q_OBJECT

public:
    explicit HandshakeProbe(int fd)
        : m_fd(fd), m_writable(fd, QSocketNotifier::Write), m_readable(fd, QSocketNotifier::Read) {
        m_hello = QByteArrayLiteral("\0AUTH EXTERNAL ") + QByteArray::number(::getuid()).toHex() +
                  QByteArrayLiteral("\r\n");
        QObject::connect(&m_writable, &QSocketNotifier::activated, this, [this] {
            m_writable.setEnabled(false);
            // Small enough to go into an empty socket's buffer whole.
            m_sent =
                ::send(m_fd, m_hello.constData(), size_t(m_hello.size()), MSG_NOSIGNAL) == m_hello.size();
            if (!m_sent) {
                finish(false);
            }
        });
        QObject::connect(&m_readable, &QSocketNotifier::activated, this, [this] {
            m_readable.setEnabled(false);
            char answer[64];
            const ssize_t read = ::recv(m_fd, answer, sizeof answer, 0);
            finish(m_sent && read > 0);
        });
    }
    ~HandshakeProbe() override {
        m_writable.setEnabled(false);
        m_readable.setEnabled(false);
        ::close(m_fd);
    }
    HandshakeProbe(const HandshakeProbe&) = delete;
    HandshakeProbe& operator=(const HandshakeProbe&) = delete;

private:
    int m_fd;
    QByteArray m_hello;
    bool m_sent = false;
    QSocketNotifier m_writable;
    QSocketNotifier m_readable;
};

} // namespace bus_connector_detail
using namespace bus_connector_detail;

struct BusConnector::Attempt {
    bool ended = false;     // the thread's connection came back (main thread)
    bool abandoned = false; // given up: close it when it comes
    bool connected = false;
    QDBusConnection connection{QString()};
    QString name;
    QPointer<Signal> signal;
};

BusConnector::~BusConnector() {
    if (m_hanging) {
        m_hanging->abandoned = true;
    }
}

bool BusConnector::hanging() const {
    return m_hanging && !m_hanging->ended;
}

QCoro::Task<std::optional<QDBusConnection>> BusConnector::connect(std::function<QDBusConnection()> open,
                                                                  QString name) {
    if (hanging()) {
        co_return std::nullopt;
    }
    m_hanging.reset();
    auto attempt = std::make_shared<Attempt>();
    attempt->name = name;
    auto* signal = new Signal;
    attempt->signal = signal;
    // The thread holds nothing of this object: it may end long after it, or never (a bus stopped for
    // good), and is not waited for.
    std::thread([open = std::move(open), attempt] {
        QDBusConnection connection = open();
        const bool connected = connection.isConnected();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [attempt, connected, connection] {
                attempt->ended = true;
                attempt->connected = connected;
                attempt->connection = connection;
                if (attempt->abandoned) {
                    if (!attempt->name.isEmpty()) {
                        QDBusConnection::disconnectFromBus(attempt->name);
                    }
                    return;
                }
                if (attempt->signal) {
                    attempt->signal->finish(connected);
                }
            },
            Qt::QueuedConnection);
    }).detach();

    QPointer<Signal> guard(signal);
    TimerHandle deadline = Scheduler::current().singleShot(m_limit, [guard] {
        if (guard) {
            guard->finish(false);
        }
    });
    if (!signal->done) {
        co_await qCoro(signal, &Signal::finished);
    }
    deadline.cancel();
    signal->deleteLater();
    if (!attempt->ended) {
        attempt->abandoned = true;
        m_hanging = attempt;
        co_return std::nullopt;
    }
    if (!attempt->connected) {
        if (!name.isEmpty()) {
            QDBusConnection::disconnectFromBus(name);
        }
        co_return std::nullopt;
    }
    co_return attempt->connection;
}

QCoro::Task<bool> BusConnector::answers(QString address, std::chrono::milliseconds limit) {
    sockaddr_un socketAddress{};
    socklen_t length = 0;
    if (!unixSocketAddress(address, &socketAddress, &length)) {
        co_return true;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        co_return false;
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&socketAddress), length) != 0 && errno != EAGAIN &&
        errno != EINPROGRESS) {
        ::close(fd);
        co_return false;
    }
    // Deleted later: the coroutine resumes from within the probe's own notifiers.
    auto* probe = new HandshakeProbe(fd);
    QPointer<HandshakeProbe> guard(probe);
    TimerHandle deadline = Scheduler::current().singleShot(limit, [guard] {
        if (guard) {
            guard->finish(false);
        }
    });
    if (!probe->done) {
        co_await qCoro(static_cast<Signal*>(probe), &Signal::finished);
    }
    deadline.cancel();
    const bool answered = probe->ok;
    probe->deleteLater();
    co_return answered;
}

#include "BusConnector.moc"
