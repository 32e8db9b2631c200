// The secure store against a Secret Service that never answers: a private session bus of the test's own,
// on which a small service holds the Secret Service's name and drops every call. The store's calls must
// return at once, the event loop must keep running while they wait, and each must end in an error that
// says what happened.
#include "BareSessionBus.h"
#include "LibsecretBackend.h"
#include "RunTask.h"
#include "RuntimeLogCapture.h"
#include "SecureStore.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace std::chrono_literals;

namespace {
const QString kService = QStringLiteral("app.quillvane.desktop.tests");
const QString kAccount = QStringLiteral("unanswered-store-test");
constexpr std::chrono::milliseconds kDeadline = 1s;

QByteArray firstLine(QProcess& process) {
    while (!process.canReadLine()) {
        if (!process.waitForReadyRead(10000)) {
            return {};
        }
    }
    return process.readLine().trimmed();
}
} // namespace

class TestSecureStoreUnanswered : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QProcess m_bus;
    QProcess m_silentService;
    std::optional<RuntimeLogCapture> m_log; // installed once QTest has its own handler

    bool stopSilentService() {
        if (m_silentService.state() == QProcess::NotRunning) {
            return true;
        }
        m_silentService.closeWriteChannel(); // it ends when its input closes
        return m_silentService.waitForFinished(5000);
    }

private slots:
    // Before anything in this process opens the session bus: GLib keeps the first connection for good.
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        qputenv("XDG_RUNTIME_DIR", m_dir.path().toUtf8());
        m_bus.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        const QString address =
            startBareSessionBus(m_bus, m_dir.path(), m_dir.filePath(QStringLiteral("bus.conf")));
        QVERIFY2(!address.isEmpty(), "dbus-daemon did not start or printed no address");
        qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());

        m_silentService.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_silentService.start(QStringLiteral(SILENT_SECRET_SERVICE_PATH), {address});
        QVERIFY2(m_silentService.waitForStarted(), "the silent service did not start");
        QCOMPARE(firstLine(m_silentService), QByteArray("ready"));
        m_log.emplace();
    }

    void cleanupTestCase() {
        m_log.reset();
        stopSilentService();
        m_bus.terminate();
        QVERIFY(m_bus.waitForFinished(5000));
    }

    void callsEndInAnErrorWhileTheEventLoopRuns() {
        SecureStore store(std::make_shared<LibsecretBackend>(kDeadline), kService, kAccount);
        int ticks = 0;
        QTimer timer;
        timer.setInterval(10);
        connect(&timer, &QTimer::timeout, this, [&ticks] { ++ticks; });
        timer.start();

        QCoro::Task<std::optional<QString>> read = store.readSessionToken();
        QVERIFY(!read.isReady()); // the call returned without waiting for the service
        store.writeSessionToken(QStringLiteral("new-token"));
        QCoro::Task<> settled = store.settled();

        QCOMPARE(runTask(std::move(read)), std::optional<QString>());
        const int ticksWhileReading = ticks;
        runTask(std::move(settled));

        // A blocking call would have let the timer fire once at most.
        QVERIFY2(ticksWhileReading >= 10, qPrintable(QString::number(ticksWhileReading)));
        QVERIFY2(ticks - ticksWhileReading >= 10, qPrintable(QString::number(ticks)));
        const QString tail = QStringLiteral(" status=24 reason=the Secret Service did not answer within 1 s");
        QCOMPARE(RuntimeLogCapture::entries(),
                 (QStringList{"ERROR Failed to load session token from the Secret Service" + tail,
                              "ERROR Failed to store session token in the Secret Service" + tail}));
    }

    // Nothing owns the Secret Service's name and nothing can be started for it (no keyring installed):
    // every call ends at once, with a cause of its own rather than "locked" or "refused".
    void noKeyringServiceAtAll() {
        QVERIFY(stopSilentService());
        LibsecretBackend backend(10s);
        std::optional<SecretBackend::ReadResult> read;
        std::optional<SecretBackend::Status> written, removed;
        backend.read(kService, kAccount, [&](SecretBackend::ReadResult result) { read = result; });
        backend.replace(kService, kAccount, "token", [&](SecretBackend::Status status) { written = status; });
        backend.remove(kService, kAccount, [&](SecretBackend::Status status) { removed = status; });
        QTRY_VERIFY_WITH_TIMEOUT(read && written && removed, 5000);
        for (const SecretBackend::Status& status : {read->status, *written, *removed}) {
            QVERIFY2(!status.ok(), qPrintable(status.reason));
            QVERIFY2(status.cause == SecretBackend::Cause::NoService, qPrintable(status.reason));
        }
        QVERIFY(!read->data);
    }
};

QTEST_GUILESS_MAIN(TestSecureStoreUnanswered)
#include "tst_securestore_unanswered.moc"
