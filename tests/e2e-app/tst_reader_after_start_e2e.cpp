// A screen reader started after the program, on the real program: it runs on a session bus of the test's
// own where no accessibility bus is known when it starts. Then the accessibility bus comes, as
// at-spi-bus-launcher comes when the reader starts: first saying that accessibility is off, then turning
// it on. The program must then be on the accessibility bus, by its name and with its window, as it is when
// the reader ran first, without a restart.

#include "AtSpiClient.h"
#include "BareSessionBus.h"
#include "ProgramLog.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

// org.a11y.Bus as at-spi-bus-launcher offers it: where the accessibility bus is (the test session's own),
// and its org.a11y.Status, which says whether accessibility is on.
class LateBus : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.a11y.Bus")

public:
    LateBus(QObject* parent, QString address) : QDBusAbstractAdaptor(parent), m_address(std::move(address)) {}

public slots:
    QString GetAddress() { return m_address; }

private:
    QString m_address;
};

class LateStatus : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.a11y.Status")
    Q_PROPERTY(bool IsEnabled READ isEnabled)
    Q_PROPERTY(bool ScreenReaderEnabled READ isEnabled)

public:
    explicit LateStatus(QObject* parent) : QDBusAbstractAdaptor(parent) {}
    bool isEnabled() const { return m_enabled; }

    // Turns accessibility on and says so, as the launcher does when a reader asks for it.
    bool turnOn(QDBusConnection& bus) {
        m_enabled = true;
        QDBusMessage changed = QDBusMessage::createSignal(QStringLiteral("/org/a11y/bus"),
                                                          QStringLiteral("org.freedesktop.DBus.Properties"),
                                                          QStringLiteral("PropertiesChanged"));
        changed << QStringLiteral("org.a11y.Status")
                << QVariantMap{{QStringLiteral("IsEnabled"), true},
                               {QStringLiteral("ScreenReaderEnabled"), true}}
                << QStringList();
        return bus.send(changed);
    }

private:
    bool m_enabled = false;
};

class TestReaderAfterStart : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QProcess m_bus;
    QProcess m_app;
    ProgramLog m_log{m_app};
    AtSpiClient m_reader;

    std::optional<AtSpiClient::Object> application() {
        return m_reader.application(QStringLiteral("quillvane"));
    }

private slots:
    void initTestCase() {
        QString error;
        QVERIFY2(m_reader.connect(&error), qPrintable(error));
    }

    void aReaderStartedLaterFindsTheProgram() {
        const QString busFolder = m_dir.filePath("bus");
        QVERIFY(QDir().mkpath(busFolder));
        const QString bus = startBareSessionBus(m_bus, busFolder, m_dir.filePath("bus.conf"));
        QVERIFY(!bus.isEmpty());

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("DBUS_SESSION_BUS_ADDRESS", bus);
        environment.insert("QUILLVANE_BACKEND_URL", "http://127.0.0.1:9");
        environment.insert("XDG_CONFIG_HOME", m_dir.filePath("config"));
        environment.insert("XDG_DATA_HOME", m_dir.filePath("data"));
        environment.remove("QT_LINUX_ACCESSIBILITY_ALWAYS_ON");
        environment.remove("AT_SPI_BUS_ADDRESS");
        environment.remove("QT_QPA_PLATFORM");
        m_app.setProcessEnvironment(environment);
        m_app.setProcessChannelMode(QProcess::MergedChannels);
        m_app.start(QStringLiteral(BUILD_DIR "/bin/quillvane"), {});
        QVERIFY(m_app.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(m_log.has(QStringLiteral("Dictation coordinator started")), 30000);
        QTest::qWait(1000);
        QVERIFY(!application());

        // The reader starts: the accessibility bus comes up, accessibility off at first, then on.
        QDBusConnection session = QDBusConnection::connectToBus(bus, QStringLiteral("late"));
        QVERIFY(session.isConnected());
        QObject launcher;
        new LateBus(&launcher, AtSpiClient::busAddress());
        auto* status = new LateStatus(&launcher);
        QVERIFY(session.registerObject(QStringLiteral("/org/a11y/bus"), &launcher,
                                       QDBusConnection::ExportAdaptors));
        QVERIFY(session.registerService(QStringLiteral("org.a11y.Bus")));
        QTest::qWait(500);
        QVERIFY(status->turnOn(session));

        QTRY_VERIFY2_WITH_TIMEOUT(application().has_value(), m_log.tail().constData(), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(m_reader.showingNames(*application()).contains(QStringLiteral("Quillvane")),
                                 15000);

        m_app.terminate();
        QVERIFY(m_app.waitForFinished(15000));
        QDBusConnection::disconnectFromBus(QStringLiteral("late"));
        m_bus.kill();
        m_bus.waitForFinished();
    }

    void cleanupTestCase() {
        for (QProcess* process : {&m_app, &m_bus}) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(10000);
            }
        }
    }
};

QTEST_GUILESS_MAIN(TestReaderAfterStart)
#include "tst_reader_after_start_e2e.moc"
