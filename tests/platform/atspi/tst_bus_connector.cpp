// Connecting to a D-Bus bus without waiting for it: a bus that does not answer its handshake (a stopped
// daemon, a socket nobody serves) is found out within the limit and a live one answers; a connection that
// hangs is given up at its limit, no other is tried until it ends, and it is closed when it does.
#include "BareSessionBus.h"
#include "BusConnector.h"
#include "RunTask.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace std::chrono_literals;

class TestBusConnector : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QProcess m_bus;
    QString m_address;

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        m_address = startBareSessionBus(m_bus, m_dir.path(), m_dir.filePath(QStringLiteral("bus.conf")));
        QVERIFY2(!m_address.isEmpty(), "dbus-daemon did not start");
    }

    void handshake_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("answers");
        QTest::newRow("a live bus") << "live" << true;
        QTest::newRow("its daemon stopped") << "stopped" << false;
        QTest::newRow("a socket nobody serves") << "silent" << false;
        QTest::newRow("nothing listening") << "absent" << false;
        QTest::newRow("an address that cannot be asked") << "tcp" << true;
    }
    void handshake() {
        QFETCH(QString, kind);
        QFETCH(bool, answers);
        QString address = m_address;
        int silent = -1;
        if (kind == QLatin1String("silent") || kind == QLatin1String("absent")) {
            const QByteArray path = m_dir.filePath(kind).toUtf8();
            address = QStringLiteral("unix:path=") + QString::fromUtf8(path);
            if (kind == QLatin1String("silent")) {
                silent = ::socket(AF_UNIX, SOCK_STREAM, 0);
                sockaddr_un socketAddress{};
                socketAddress.sun_family = AF_UNIX;
                qstrncpy(socketAddress.sun_path, path.constData(), sizeof socketAddress.sun_path);
                QVERIFY(::bind(silent, reinterpret_cast<sockaddr*>(&socketAddress), sizeof socketAddress) ==
                        0);
                QVERIFY(::listen(silent, 4) == 0); // connections wait in its queue, never accepted
            }
        } else if (kind == QLatin1String("tcp")) {
            address = QStringLiteral("tcp:host=127.0.0.1,port=9");
        }
        const pid_t daemon = pid_t(m_bus.processId());
        if (kind == QLatin1String("stopped")) {
            QVERIFY(::kill(daemon, SIGSTOP) == 0);
        }
        const auto cleanup = qScopeGuard([&] {
            if (kind == QLatin1String("stopped")) {
                ::kill(daemon, SIGCONT);
            }
            if (silent >= 0) {
                ::close(silent);
            }
        });
        // A bus that answers does so at once; one that does not never will, whatever the limit.
        const std::chrono::milliseconds limit = answers ? 20s : 300ms;
        QCOMPARE(runTask(BusConnector::answers(address, limit)), answers);
    }

    void aHangingConnectionIsGivenUpAndClosedWhenItEnds() {
        std::mutex mutex;
        std::condition_variable released;
        bool release = false;
        const QString address = m_address;
        const auto blocked = [&, address] {
            std::unique_lock lock(mutex);
            released.wait(lock, [&] { return release; });
            return QDBusConnection::connectToBus(address, QStringLiteral("late"));
        };
        BusConnector connector(200ms);
        QVERIFY(!runTask(connector.connect(blocked, QStringLiteral("late"))));
        QVERIFY(connector.hanging());

        std::atomic<bool> tried = false; // set on the connecting thread
        const auto quick = [&tried, address] {
            tried = true;
            return QDBusConnection::connectToBus(address, QStringLiteral("quick"));
        };
        QVERIFY(!runTask(connector.connect(quick, QStringLiteral("quick"))));
        QVERIFY(!tried);

        {
            std::lock_guard lock(mutex);
            release = true;
        }
        released.notify_all();
        QTRY_VERIFY_WITH_TIMEOUT(!connector.hanging(), 20000);
        QVERIFY(!QDBusConnection(QStringLiteral("late")).isConnected());

        BusConnector patient(20s);
        const std::optional<QDBusConnection> connected =
            runTask(patient.connect(quick, QStringLiteral("quick")));
        QVERIFY(connected && connected->isConnected());
        QVERIFY(tried);
        QDBusConnection::disconnectFromBus(QStringLiteral("quick"));
    }

    void cleanupTestCase() {
        m_bus.kill();
        m_bus.waitForFinished(10000);
    }
};

QTEST_GUILESS_MAIN(TestBusConnector)
#include "tst_bus_connector.moc"
