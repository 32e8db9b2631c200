// Cloud sync between two computers of one account, on two real programs side by side: each has its own
// home and XDG folders, its own runtime folder and its own session bus with its own gnome-keyring, so
// nothing but the stand-in backend (in this process) and the X display is shared. Both sign in through
// the stand-in's Apple flow, which names the same account for both. Then, as two people at two desks:
//   1. A adds "Quibbit", B (already running) adds "Flimflam"; once each window is activated both
//      Dictionary pages show both words, and so does the cloud.
//   2. A deletes "Quibbit"; once B's window is activated it is gone there and in the cloud, and B's next
//      edit does not bring it back, neither to the cloud nor to A.
//   3. A gives "Gadzook" a note; B, which has not pulled since, is restarted: it takes the note from the
//      cloud instead of pushing its own copy back.
//   4. B, offline, adds "Offline1" and deletes "Flimflam"; back online it syncs them, and A's next edit
//      neither drops the one nor brings the other back.
//   5. Both give "Gadzook" a note within a second: one keeps its own, and both windows say which version
//      was kept; the notices stay when the windows are brought to the front again, until "Dismiss".
//   6. B adds "OnlyB"; before A pulls it the backend loses every session and cloud. A signs in again first
//      and fills the cloud from its own state; B signs in again and keeps "OnlyB", which reaches the
//      cloud and A.
//   7. On B, ada signs out and bob signs in: none of ada's words go to bob's cloud or stay on B's page.
// Each window is read by accessible name on the accessibility bus (the two programs told apart by process
// id), the cloud over the stand-in's GET /api/user/config. Activations pull at most once per 15 s, so
// the waits below activate a window every few seconds until it shows what it should.

#include "AccessibilityBusForwarder.h"
#include "AtSpiClient.h"
#include "AudioTestMain.h"
#include "BareSessionBus.h"
#include "KeyringControl.h"
#include "ProgramChecks.h"
#include "StandinBackend.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QUrlQuery>
#include <QWidget>

#include <algorithm>
#include <csignal>
#include <functional>
#include <memory>
#include <sys/types.h>
#include <utility>

// Xlib after Qt.
#include "../services/hotkeys/XTestInjector.h"

namespace {

const QStringList kWords{"Flimflam", "Gadzook", "Offline1", "OnlyB", "Quibbit", "Zorblax"};

// A loopback port that passes connections on to the stand-in while online, and while offline drops the
// ones open and refuses new ones, as a pulled network cable would. It runs on a thread of its own, so
// that the test's blocking calls (AT-SPI, secret-tool) never hold the traffic up.
class Relay : public QObject {
    Q_OBJECT

public:
    explicit Relay(quint16 target) : m_target(target) {}
    quint16 port() const { return m_port; }

    // Both on the relay's thread.
    void listen() {
        m_server = new QTcpServer(this);
        m_server->listen(QHostAddress::LocalHost);
        m_port = m_server->serverPort();
        connect(m_server, &QTcpServer::newConnection, this, &Relay::accept);
    }
    void setOnline(bool online) {
        m_online = online;
        if (!online) {
            for (QTcpSocket* socket : findChildren<QTcpSocket*>()) {
                socket->abort();
            }
        }
    }

private:
    void accept() {
        while (QTcpSocket* in = m_server->nextPendingConnection()) {
            in->setParent(this);
            if (!m_online) {
                in->abort();
                in->deleteLater();
                continue;
            }
            auto* out = new QTcpSocket(this);
            const auto forward = [](QTcpSocket* from, QTcpSocket* to) {
                if (to->state() == QAbstractSocket::ConnectedState) {
                    to->write(from->readAll());
                }
            };
            connect(in, &QTcpSocket::readyRead, out, [=] { forward(in, out); });
            connect(out, &QTcpSocket::connected, in, [=] { forward(in, out); });
            connect(out, &QTcpSocket::readyRead, in, [=] { forward(out, in); });
            for (const std::pair<QTcpSocket*, QTcpSocket*>& ends : {std::pair{in, out}, std::pair{out, in}}) {
                QTcpSocket* other = ends.second;
                connect(ends.first, &QTcpSocket::disconnected, other,
                        [other] { other->disconnectFromHost(); });
                connect(ends.first, &QTcpSocket::errorOccurred, other, [other] { other->abort(); });
                connect(ends.first, &QTcpSocket::disconnected, ends.first, &QObject::deleteLater);
            }
            out->connectToHost(QHostAddress::LocalHost, m_target);
        }
    }

    quint16 m_target;
    quint16 m_port = 0;
    bool m_online = true;
    QTcpServer* m_server = nullptr;
};

// One computer: its folders, its session bus, its keyring and its program.
struct Computer {
    explicit Computer(QString name) : name(std::move(name)) {}

    QString name;
    QString root;
    QProcess bus;
    QString busAddress;
    std::unique_ptr<AccessibilityBusForwarder> forwarder;
    QProcess keyring;
    QProcess app;
    QString log;
    QString backendUrl; // the stand-in, or a relay to it

    QString connectionName() const { return QStringLiteral("computer-") + name; }

    // Where this computer's programs keep everything, and which bus they talk to.
    QProcessEnvironment environment() const {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("HOME", root + "/home");
        environment.insert("XDG_CONFIG_HOME", root + "/home/.config");
        environment.insert("XDG_DATA_HOME", root + "/home/.local/share");
        environment.insert("XDG_CACHE_HOME", root + "/home/.cache");
        environment.insert("XDG_STATE_HOME", root + "/home/.local/state");
        environment.insert("XDG_RUNTIME_DIR", root + "/runtime");
        environment.insert("DBUS_SESSION_BUS_ADDRESS", busAddress);
        return environment;
    }

    QString output(const QString& program, const QStringList& arguments) const {
        QProcess process;
        process.setProcessEnvironment(environment());
        process.start(program, arguments);
        if (!process.waitForFinished(10000)) {
            process.kill();
            process.waitForFinished(2000);
        }
        return QString::fromUtf8(process.readAllStandardOutput());
    }

    // The session token in this computer's keyring.
    QString storedToken() const { return output("secret-tool", QStringList{"lookup"} + kTokenAttributes); }

    QString readLog() {
        log += QString::fromUtf8(app.readAll());
        return log;
    }
};

} // namespace

class TestSyncTwoComputersEndToEnd : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    standin::StandinBackend m_standin;
    Computer m_a{QStringLiteral("A")};
    Computer m_b{QStringLiteral("B")};
    XTestInjector m_input;
    AtSpiClient m_accessibility;
    QString m_accessibilityBus;
    QNetworkAccessManager m_network;
    QWidget m_otherWindow; // the test's own window, to take the focus from the programs'
    QString m_token;       // A's session token, to read the cloud as any client does
    QElapsedTimer m_clock;
    bool m_signedIn = false;
    bool m_sequence1 = false;
    bool m_sequence2 = false;
    bool m_sequence4 = false;
    bool m_sequence5 = false;
    bool m_sequence6 = false;
    QThread m_relayThread;
    std::unique_ptr<Relay> m_relay;

    // ---- Starting a computer ------------------------------------------------------------------------

    bool startBus(Computer& c) {
        const QString folder = c.root + "/bus";
        if (!QDir().mkpath(folder)) {
            return false;
        }
        c.busAddress = startBareSessionBus(c.bus, folder, c.root + "/bus.conf");
        if (c.busAddress.isEmpty()) {
            return false;
        }
        QDBusConnection bus = QDBusConnection::connectToBus(c.busAddress, c.connectionName());
        c.forwarder = std::make_unique<AccessibilityBusForwarder>(m_accessibilityBus);
        return bus.isConnected() &&
               bus.registerObject("/org/a11y/bus", c.forwarder.get(), QDBusConnection::ExportAllSlots) &&
               bus.registerService("org.a11y.Bus");
    }

    // gnome-keyring as scripts/test-session starts it: the login keyring made with a password read from
    // standard input, unlocked from the start.
    bool startKeyring(Computer& c) {
        c.keyring.setProcessEnvironment(c.environment());
        c.keyring.setStandardOutputFile(QProcess::nullDevice());
        c.keyring.setStandardErrorFile(c.root + "/gnome-keyring.log");
        c.keyring.start("gnome-keyring-daemon", {"--foreground", "--unlock", "--components=secrets"});
        if (!c.keyring.waitForStarted()) {
            return false;
        }
        c.keyring.write(KeyringControl::kTestSessionPassword);
        c.keyring.closeWriteChannel();
        QDBusConnection bus(c.connectionName());
        return QTest::qWaitFor(
            [&] { return bus.interface()->isServiceRegistered("org.freedesktop.secrets").value(); }, 20000);
    }

    bool startApp(Computer& c) {
        QProcessEnvironment environment = c.environment();
        environment.insert("QUILLVANE_BACKEND_URL", c.backendUrl);
        environment.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
        environment.insert("PATH", m_dir.filePath("bin") + ":" + environment.value("PATH"));
        environment.insert("BROWSER", m_dir.filePath("bin/xdg-open"));
        environment.remove("QT_QPA_PLATFORM");
        c.app.setProcessEnvironment(environment);
        c.app.setProcessChannelMode(QProcess::MergedChannels);
        c.app.setWorkingDirectory(c.root);
        c.app.start(QStringLiteral(BUILD_DIR "/bin/quillvane"), {});
        if (!c.app.waitForStarted()) {
            return false;
        }
        if (QTest::qWaitFor([&] { return !names(c).isEmpty() && !window(c).isEmpty(); }, 30000)) {
            return true;
        }
        qWarning("computer %s: quillvane is not on the accessibility bus: %s", qPrintable(c.name),
                 qPrintable(c.readLog()));
        return false;
    }

    bool startComputer(Computer& c) {
        c.root = m_dir.filePath(c.name);
        for (const char* folder : {"/home", "/runtime"}) {
            if (!QDir().mkpath(c.root + folder) ||
                !QFile::setPermissions(c.root + folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                            QFileDevice::ExeOwner)) {
                return false;
            }
        }
        return startBus(c) && startKeyring(c) && startApp(c);
    }

    void stopComputer(Computer& c) {
        if (c.app.state() != QProcess::NotRunning) {
            ::kill(pid_t(c.app.processId()), SIGTERM);
            if (!c.app.waitForFinished(30000)) {
                c.app.kill();
                c.app.waitForFinished(5000);
            }
        }
        for (QProcess* process : {&c.keyring, &c.bus}) {
            if (process->state() != QProcess::NotRunning) {
                process->terminate();
                if (!process->waitForFinished(5000)) {
                    process->kill();
                    process->waitForFinished(2000);
                }
            }
        }
        QDBusConnection::disconnectFromBus(c.connectionName());
    }

    // ---- Reading and using a window -----------------------------------------------------------------

    // The program of that computer on the accessibility bus: both are called "quillvane", so it is the one
    // whose connection belongs to the computer's process.
    std::optional<AtSpiClient::Object> application(const Computer& c) {
        for (const AtSpiClient::Object& app : m_accessibility.applications()) {
            if (m_accessibility.processId(app) == c.app.processId() &&
                m_accessibility.name(app) == QLatin1String("quillvane")) {
                return app;
            }
        }
        return std::nullopt;
    }
    QStringList names(const Computer& c) {
        const std::optional<AtSpiClient::Object> app = application(c);
        return app ? m_accessibility.showingNames(*app) : QStringList();
    }
    // The words of kWords that the computer's window shows.
    QStringList shownWords(const Computer& c) {
        const QStringList all = names(c);
        QStringList shown;
        for (const QString& word : kWords) {
            if (all.contains(word)) {
                shown << word;
            }
        }
        return shown;
    }
    QString window(const Computer& c) {
        return firstLine("xdotool", {"search", "--all", "--onlyvisible", "--pid",
                                     QString::number(c.app.processId()), "--name", "^Quillvane$"});
    }
    static bool activate(const QString& window) {
        return !window.isEmpty() && audiotest::run("xdotool", {"windowactivate", "--sync", window}, 10000).ok;
    }

    // The user turns to another window and back to the computer's.
    bool activateAgain(const Computer& c) {
        activate(QString::number(m_otherWindow.winId()));
        QTest::qWait(200);
        return activate(window(c));
    }

    // Activates the computer's window every few seconds until `done` holds (at most a minute).
    bool activateUntil(const Computer& c, const std::function<bool()>& done) {
        for (int i = 0; i < 12; ++i) {
            activateAgain(c);
            if (QTest::qWaitFor(done, 5000)) {
                return true;
            }
        }
        return false;
    }

    bool showsButton(const Computer& c, const QString& name) {
        const std::optional<AtSpiClient::Object> app = application(c);
        return app && m_accessibility.findShowing(*app, "push button", name);
    }
    // The account card offers Sign Out.
    bool signedIn(const Computer& c) { return showsButton(c, "Sign Out"); }

    // The showing, enabled object of that role and name in the computer's window, brought to the front and
    // clicked as a person clicks (XTest).
    bool click(const Computer& c, const QString& role, const QString& name) {
        if (!activate(window(c))) {
            return false;
        }
        // The place twice alike in a row: a page that scrolls its focused control into view as the window
        // comes to the front moves the button between one read and the click.
        QRect where;
        QRect before;
        const bool found = QTest::qWaitFor(
            [&] {
                const std::optional<AtSpiClient::Object> app = application(c);
                const std::optional<AtSpiClient::Object> object =
                    app ? m_accessibility.findShowing(*app, role, name) : std::nullopt;
                if (!object || !m_accessibility.hasState(*object, AtSpiClient::stateEnabled)) {
                    return false;
                }
                before = std::exchange(where, m_accessibility.screenExtents(*object).value_or(QRect()));
                return !where.isEmpty() && where == before;
            },
            20000);
        if (!found) {
            qWarning("computer %s: no showing, enabled %s \"%s\": %s", qPrintable(c.name), qPrintable(role),
                     qPrintable(name), qPrintable(names(c).join(" | ")));
            return false;
        }
        return clickAt(c, where.center());
    }
    // Both computers' windows open at the same place: the click is made only once the pointer is over the
    // computer's own window (brought to the front again while the other one covers it).
    bool clickAt(const Computer& c, const QPoint& point) {
        const QString own = window(c);
        for (int attempt = 0; attempt < 3; ++attempt) {
            m_input.moveTo(point.x(), point.y());
            QTest::qWait(150);
            const QStringList under = windowsUnderPointer();
            if (!own.isEmpty() && under.contains(own)) {
                m_input.button(1, true);
                QTest::qWait(60);
                m_input.button(1, false);
                return true;
            }
            qWarning("computer %s: the pointer at %d,%d is over window %s, not its window %s",
                     qPrintable(c.name), point.x(), point.y(), qPrintable(under.join(QLatin1Char('/'))),
                     qPrintable(own));
            audiotest::run("xdotool", {"windowraise", own}, 5000);
            activate(own);
        }
        return false;
    }
    // The windows under the pointer, from the root's child (a window manager's frame) down to the deepest.
    QStringList windowsUnderPointer() {
        QStringList chain;
        Display* display = m_input.display();
        Window at = DefaultRootWindow(display);
        for (int depth = 0; depth < 8; ++depth) {
            Window root = None, child = None;
            int rootX = 0, rootY = 0, x = 0, y = 0;
            unsigned int mask = 0;
            if (!XQueryPointer(display, at, &root, &child, &rootX, &rootY, &x, &y, &mask) || child == None) {
                break;
            }
            chain << QString::number(child);
            at = child;
        }
        return chain;
    }

    // "Add new", the word typed into its field, "Save changes".
    bool addWord(const Computer& c, const QString& word) {
        if (!click(c, "push button", "Add new") || !click(c, "text", "Word or phrase to preserve")) {
            return false;
        }
        QTest::qWait(100);
        if (!audiotest::run("xdotool", {"type", "--delay", "20", word}, 10000).ok) {
            return false;
        }
        return click(c, "push button", "Save changes") &&
               QTest::qWaitFor([&] { return shownWords(c).contains(word); }, 10000);
    }

    // The Delete button of that word's row (named after the word it deletes).
    bool deleteWord(const Computer& c, const QString& word) {
        if (click(c, "push button", "Delete " + word) &&
            QTest::qWaitFor([&] { return !shownWords(c).contains(word); }, 10000)) {
            return true;
        }
        qWarning("computer %s: %s still shown: %s", qPrintable(c.name), qPrintable(word),
                 qPrintable(names(c).join(" | ")));
        return false;
    }

    // ---- The cloud ----------------------------------------------------------------------------------

    QJsonObject cloud() {
        QUrl url(QStringLiteral("http://127.0.0.1:%1/api/user/config")
                     .arg(QUrl(QString::fromStdString(m_standin.baseUrl())).port()));
        url.setQuery(QUrlQuery{{QStringLiteral("session_token"), m_token}});
        QNetworkReply* reply = m_network.get(QNetworkRequest(url));
        if (!QTest::qWaitFor([reply] { return reply->isFinished(); }, 10000)) {
            return {};
        }
        reply->deleteLater();
        return QJsonDocument::fromJson(reply->readAll()).object().value(QStringLiteral("config")).toObject();
    }
    QStringList cloudWords() {
        QStringList terms;
        for (const QJsonValue& entry : cloud().value(QStringLiteral("dictionary")).toArray()) {
            terms << entry.toObject().value(QStringLiteral("term")).toString();
        }
        terms.sort();
        return terms;
    }

    // The note the cloud holds for that word; empty when none (or no such word).
    QString cloudNote(const QString& word) {
        for (const QJsonValue& entry : cloud().value(QStringLiteral("dictionary")).toArray()) {
            if (entry.toObject().value(QStringLiteral("term")).toString() == word) {
                return entry.toObject().value(QStringLiteral("note")).toString();
            }
        }
        return {};
    }

    QString seen() {
        // The keyrings by the last characters of the session each holds (the stand-in's throwaway tokens).
        const auto keyring = [](const Computer& c) {
            const QString token = c.storedToken();
            return token.isEmpty() ? QStringLiteral("no session") : "session …" + token.right(6);
        };
        return QStringLiteral("A shows [%1], B shows [%2], the cloud holds [%3]; A's keyring: %4, B's: %5")
            .arg(shownWords(m_a).join(", "), shownWords(m_b).join(", "), cloudWords().join(", "),
                 keyring(m_a), keyring(m_b));
    }
    void report(const QByteArray& when) {
        qInfo("%5.1f s, %s: %s", m_clock.elapsed() / 1000.0, when.constData(), qPrintable(seen()));
    }

    // B's network cable.
    void setBOnline(bool online) {
        QMetaObject::invokeMethod(
            m_relay.get(), [this, online] { m_relay->setOnline(online); }, Qt::BlockingQueuedConnection);
    }

private slots:
    void initTestCase() {
        m_clock.start();
        QVERIFY2(m_input.isOpen(), "no X display: run under scripts/test-session");
        QVERIFY(m_dir.isValid());
        QString error;
        QVERIFY2(m_accessibility.connect(&error), qPrintable(error));
        m_accessibilityBus = AtSpiClient::busAddress(&error);
        QVERIFY2(!m_accessibilityBus.isEmpty(), qPrintable(error));
        // No browser here: sign-in pages are followed with curl, as scripts/run does; bin/sign-in-as, when
        // there, adds the stand-in's choice of identity to the page's address.
        QVERIFY(QDir(m_dir.path()).mkpath("bin"));
        QFile opener(m_dir.filePath("bin/xdg-open"));
        QVERIFY(opener.open(QIODevice::WriteOnly));
        // The program hands over a page of its own that forwards to the sign-in address.
        opener.write(
            "#!/bin/sh\n"
            "extra=\"$(cat \"$(dirname \"$0\")/sign-in-as\" 2>/dev/null)\"\n"
            "case \"$1\" in\n"
            "  file://*) url=$(sed -n 's/.*id=\"next\" href=\"\\([^\"]*\\)\".*/\\1/p' \"${1#file://}\" |"
            " sed 's/&amp;/\\&/g') ;;\n"
            "  *) url=\"$1\" ;;\n"
            "esac\n"
            "case \"$url\" in\n"
            "  http://127.0.0.1:*) printf 'url = \"%s\"\\n' \"$url$extra\" |"
            " exec curl -sS -L --max-time 30 -o /dev/null -K - ;;\n"
            "  *) exit 1 ;;\n"
            "esac\n");
        opener.close();
        opener.setPermissions(opener.permissions() | QFileDevice::ExeOwner);
        m_standin.start();
        m_relay = std::make_unique<Relay>(quint16(m_standin.port()));
        m_relay->moveToThread(&m_relayThread);
        m_relayThread.start();
        QMetaObject::invokeMethod(m_relay.get(), &Relay::listen, Qt::BlockingQueuedConnection);
        QVERIFY(m_relay->port() != 0);
        m_a.backendUrl = QString::fromStdString(m_standin.baseUrl());
        m_b.backendUrl = QStringLiteral("http://127.0.0.1:%1").arg(m_relay->port()); // B's network
        m_otherWindow.setWindowTitle(QStringLiteral("Another application"));
        m_otherWindow.setGeometry(900, 600, 200, 100);
        m_otherWindow.show();
        QVERIFY(QTest::qWaitForWindowExposed(&m_otherWindow));

        QVERIFY(startComputer(m_a));
        QVERIFY(startComputer(m_b));
        QVERIFY(window(m_a) != window(m_b));
    }

    // Both computers sign in to the one account; each keeps its own session in its own keyring.
    void bothSignInToOneAccount() {
        for (Computer* c : {&m_a, &m_b}) {
            QVERIFY(click(*c, "push button", "Sign in with Apple"));
            QTRY_VERIFY2_WITH_TIMEOUT(signedIn(*c), qPrintable(c->readLog().right(3000)), 30000);
            QTRY_VERIFY_WITH_TIMEOUT(!c->storedToken().isEmpty(), 10000);
        }
        m_token = m_a.storedToken();
        QVERIFY(m_token != m_b.storedToken());
        // Neither session went into the test session's own keyring.
        QCOMPARE(audiotest::run("secret-tool", QStringList{"lookup"} + kTokenAttributes, 10000).output,
                 QString());
        // The sign-ins' syncs have put the settings in the cloud.
        QTRY_VERIFY_WITH_TIMEOUT(cloud().contains(QStringLiteral("settings")), 15000);
        for (Computer* c : {&m_a, &m_b}) {
            QVERIFY(click(*c, "page tab", "Dictionary"));
            QTRY_VERIFY_WITH_TIMEOUT(names(*c).contains(QStringLiteral("No custom words yet")), 10000);
        }
        report("both signed in");
        m_signedIn = true;
    }

    // 1. Both add a word while both run: neither push erases the other's word.
    void bothAdditionsReachBothWindowsAndTheCloud() {
        QVERIFY2(m_signedIn, "needs the two signed-in computers above");
        QVERIFY(addWord(m_a, "Quibbit"));
        QTRY_COMPARE_WITH_TIMEOUT(cloudWords(), QStringList{"Quibbit"}, 15000);
        QVERIFY(addWord(m_b, "Flimflam"));
        const QStringList both{"Flimflam", "Quibbit"};
        QTRY_VERIFY2_WITH_TIMEOUT(cloudWords() == both, qPrintable(seen()), 15000);
        QVERIFY2(activateUntil(m_a, [&] { return shownWords(m_a) == both; }), qPrintable(seen()));
        QVERIFY2(activateUntil(m_b, [&] { return shownWords(m_b) == both; }), qPrintable(seen()));
        QTest::qWait(2000); // any push either program started would have landed
        QCOMPARE(cloudWords(), both);
        report("after sequence 1");
        m_sequence1 = true;
    }

    // 2. A deletes a word: it goes from B and the cloud, and B's next edit does not bring it back.
    void aDeletionStaysDeleted() {
        QVERIFY2(m_sequence1, "needs both words of the sequence above");
        QVERIFY(deleteWord(m_a, "Quibbit"));
        QTRY_VERIFY2_WITH_TIMEOUT(cloudWords() == QStringList{"Flimflam"}, qPrintable(seen()), 15000);
        QVERIFY2(activateUntil(m_b, [&] { return shownWords(m_b) == QStringList{"Flimflam"}; }),
                 qPrintable(seen()));
        report("after A's deletion and B's activation");

        QVERIFY(addWord(m_b, "Gadzook"));
        const QStringList after{"Flimflam", "Gadzook"};
        QTRY_VERIFY2_WITH_TIMEOUT(cloudWords() == after, qPrintable(seen()), 15000);
        QCOMPARE(shownWords(m_b), after);
        QVERIFY2(activateUntil(m_a, [&] { return shownWords(m_a) == after; }), qPrintable(seen()));
        QTest::qWait(2000);
        QCOMPARE(cloudWords(), after);
        QCOMPARE(shownWords(m_b), after);
        report("after sequence 2");
        m_sequence2 = true;
        QVERIFY2(m_a.readLog().contains("Knowledge base sync pull requested") &&
                     m_b.readLog().contains("Knowledge base sync pull requested"),
                 "the activations pulled");
    }

    // 3. A edits a word's note while B, which never saw the edit, is restarted: B's start takes the cloud's
    // note instead of pushing its own old one back, and the two computers agree from then on.
    void anEditSurvivesTheOtherComputersRestart() {
        QVERIFY2(m_sequence2, "needs the words of the sequences above");
        const QString note = QStringLiteral("Rhymes with bad book");
        const QString row = QStringLiteral("Gadzook, ") + note;
        QVERIFY(click(m_a, "push button", "Edit Gadzook"));
        QVERIFY(click(m_a, "text", "Context or note"));
        QTest::qWait(100);
        QVERIFY(audiotest::run("xdotool", {"type", "--delay", "20", note}, 10000).ok);
        QVERIFY(click(m_a, "push button", "Save changes"));
        QTRY_VERIFY2_WITH_TIMEOUT(names(m_a).contains(row), qPrintable(names(m_a).join(" | ")), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(cloudNote("Gadzook"), note, 15000);
        QVERIFY2(!names(m_b).contains(row), "B has not pulled since");

        ::kill(pid_t(m_b.app.processId()), SIGTERM);
        QVERIFY(m_b.app.waitForFinished(30000));
        m_b.log.clear();
        QVERIFY(startApp(m_b));
        // Signed in again from its own keyring.
        QTRY_VERIFY2_WITH_TIMEOUT(signedIn(m_b), qPrintable(names(m_b).join(" | ")), 20000);
        QVERIFY(click(m_b, "page tab", "Dictionary"));
        QTRY_VERIFY2_WITH_TIMEOUT(names(m_b).contains(row), qPrintable(names(m_b).join(" | ")), 20000);
        QTest::qWait(2000); // any push of B's start would have landed
        QCOMPARE(cloudNote("Gadzook"), note);
        QCOMPARE(cloudWords(), (QStringList{"Flimflam", "Gadzook"}));
        QVERIFY2(activateUntil(m_a, [&] { return names(m_a).contains(row); }), qPrintable(seen()));
        QCOMPARE(shownWords(m_a), (QStringList{"Flimflam", "Gadzook"}));
        QCOMPARE(shownWords(m_b), (QStringList{"Flimflam", "Gadzook"}));
        report("after sequence 3 (Gadzook's note in the cloud: " + cloudNote("Gadzook").toUtf8() + ")");
    }

    // 4. B, offline, adds a word and deletes one; back online it syncs them, and A's next edit (A never
    // pulled in between) neither drops the addition nor brings the deleted word back.
    void offlineEditsSurviveTheOtherComputersNextPush() {
        QVERIFY2(m_sequence2, "needs the words of the sequences above");
        setBOnline(false);
        QVERIFY(addWord(m_b, "Offline1"));
        // The failed push shows its notice above the list (moving the rows down) before the next click.
        QTRY_VERIFY2_WITH_TIMEOUT(showsButton(m_b, "Try Again"), qPrintable(names(m_b).join(" | ")), 20000);
        QVERIFY(deleteWord(m_b, "Flimflam"));
        QTest::qWait(2000);
        QCOMPARE(cloudWords(), (QStringList{"Flimflam", "Gadzook"}));
        report("B offline after its edits");
        setBOnline(true);
        const QStringList synced{"Gadzook", "Offline1"};
        QVERIFY2(activateUntil(m_b, [&] { return cloudWords() == synced; }), qPrintable(seen()));
        QVERIFY(addWord(m_a, "Zorblax"));
        const QStringList after{"Gadzook", "Offline1", "Zorblax"};
        QTRY_VERIFY2_WITH_TIMEOUT(cloudWords() == after, qPrintable(seen()), 15000);
        QVERIFY2(activateUntil(m_a, [&] { return shownWords(m_a) == after; }), qPrintable(seen()));
        QVERIFY2(activateUntil(m_b, [&] { return shownWords(m_b) == after; }), qPrintable(seen()));
        QTest::qWait(2000);
        QCOMPARE(cloudWords(), after);
        report("after sequence 4");
        m_sequence4 = true;
    }

    // 5. Both edit Gadzook's note, less than a second apart: each window says whose version was kept, and
    // the notices stay through the syncs that bringing a window to the front starts, until "Dismiss".
    void bothEditOneNoteAndBothAreTold() {
        QVERIFY2(m_sequence4, "needs the words of the sequences above");
        for (Computer* c : {&m_a, &m_b}) {
            QVERIFY(click(*c, "push button", "Edit Gadzook"));
            QVERIFY(click(*c, "text", "Context or note"));
            QVERIFY(audiotest::run("xdotool", {"key", "ctrl+a"}, 10000).ok);
            QVERIFY(audiotest::run("xdotool", {"type", "--delay", "20", "From " + c->name}, 10000).ok);
        }
        QVERIFY(click(m_a, "push button", "Save changes"));
        QVERIFY(click(m_b, "push button", "Save changes"));
        const QString prefix =
            QStringLiteral("Changed on this computer and on another: \u201cGadzook\u201d; ");
        const QString mine = prefix + QStringLiteral("this computer's version was kept.");
        const QString theirs = prefix + QStringLiteral("the other computer's version was kept.");
        // The notice as it begins: the computer whose version was not kept is also given its text.
        const auto shows = [&](const Computer& c, const QString& text) {
            const QStringList shown = names(c);
            return std::any_of(shown.begin(), shown.end(),
                               [&](const QString& name) { return name.startsWith(text); });
        };
        QVERIFY2(activateUntil(m_a, [&] { return shows(m_a, mine) || shows(m_a, theirs); }),
                 qPrintable(seen()));
        QVERIFY2(activateUntil(m_b, [&] { return shows(m_b, mine) || shows(m_b, theirs); }),
                 qPrintable(seen()));
        Computer& keeper = shows(m_a, mine) ? m_a : m_b;
        Computer& other = &keeper == &m_a ? m_b : m_a;
        const QString row = QStringLiteral("Gadzook, From ") + keeper.name;
        QVERIFY2(activateUntil(other, [&] { return names(other).contains(row); }), qPrintable(seen()));
        QVERIFY2(names(keeper).contains(row), qPrintable(names(keeper).join(" | ")));
        QTRY_COMPARE_WITH_TIMEOUT(cloudNote("Gadzook"), "From " + keeper.name, 15000);
        QVERIFY2(shows(keeper, mine) && shows(other, theirs),
                 qPrintable(names(keeper).join(" | ") + " || " + names(other).join(" | ")));
        const QString lost =
            QStringLiteral(" This computer's version of \u201cGadzook\u201d was \u201cFrom %1\u201d.")
                .arg(other.name);
        QVERIFY2(names(other).contains(theirs + lost), qPrintable(names(other).join(" | ")));
        qInfo("%5.1f s, after both edits: %s kept \"%s\"; the cloud holds \"%s\"; %s says \"%s\", %s says "
              "\"%s\"",
              m_clock.elapsed() / 1000.0, qPrintable(keeper.name), qPrintable(row),
              qPrintable(cloudNote("Gadzook")), qPrintable(keeper.name), qPrintable(mine),
              qPrintable(other.name), qPrintable(theirs));
        // Brought to the front again until each has pulled past the pause between activation pulls and
        // merged what it got: the notices stay.
        for (Computer* c : {&other, &keeper}) {
            const qsizetype mark = c->readLog().size();
            QVERIFY2(
                activateUntil(
                    *c, [&] { return c->readLog().indexOf("Knowledge base sync pull done", mark) >= 0; }),
                qPrintable(c->readLog().mid(mark)));
        }
        QVERIFY2(shows(keeper, mine) && shows(other, theirs),
                 qPrintable(names(keeper).join(" | ") + " || " + names(other).join(" | ")));
        QVERIFY(click(other, "push button", "Dismiss"));
        QTRY_VERIFY_WITH_TIMEOUT(!shows(other, theirs), 10000);
        QVERIFY(shows(keeper, mine));
        report("after sequence 5");
        m_sequence5 = true;
    }

    // 6. An entry only B had synced survives the loss of the backend's data, though A refills the cloud
    // first.
    void anEmptiedCloudLosesNothing() {
        QVERIFY2(m_sequence5, "needs the words of the sequences above");
        QVERIFY(addWord(m_b, "OnlyB"));
        const QStringList withOnlyB{"Gadzook", "Offline1", "OnlyB", "Zorblax"};
        QTRY_VERIFY2_WITH_TIMEOUT(cloudWords() == withOnlyB, qPrintable(seen()), 15000);
        m_standin.forgetSessionsAndClouds();
        report("B's addition in the cloud, then the backend's data lost");
        // Each program finds its session refused at its next sync and offers the sign-in again.
        for (Computer* c : {&m_a, &m_b}) {
            QVERIFY2(activateUntil(*c, [&] { return showsButton(*c, "Sign in with Apple"); }),
                     qPrintable(names(*c).join(" | ")));
        }
        QVERIFY(click(m_a, "push button", "Sign in with Apple"));
        QTRY_VERIFY2_WITH_TIMEOUT(signedIn(m_a), qPrintable(m_a.readLog().right(3000)), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!m_a.storedToken().isEmpty(), 10000);
        m_token = m_a.storedToken();
        const QStringList fromA{"Gadzook", "Offline1", "Zorblax"};
        QTRY_VERIFY2_WITH_TIMEOUT(cloudWords() == fromA, qPrintable(seen()), 15000);
        report("A signed in again and filled the cloud");
        QVERIFY(click(m_b, "push button", "Sign in with Apple"));
        QTRY_VERIFY2_WITH_TIMEOUT(signedIn(m_b), qPrintable(m_b.readLog().right(3000)), 30000);
        QTRY_VERIFY2_WITH_TIMEOUT(cloudWords() == withOnlyB, qPrintable(seen()), 15000);
        QVERIFY(click(m_b, "page tab", "Dictionary"));
        QTRY_VERIFY2_WITH_TIMEOUT(shownWords(m_b) == withOnlyB, qPrintable(seen()), 10000);
        QVERIFY(click(m_a, "page tab", "Dictionary"));
        QVERIFY2(activateUntil(m_a, [&] { return shownWords(m_a) == withOnlyB; }), qPrintable(seen()));
        QTest::qWait(2000);
        QCOMPARE(cloudWords(), withOnlyB);
        report("after sequence 6");
        m_sequence6 = true;
    }

    // 7. On B, ada signs out and bob signs in: bob's cloud and B's page hold none of ada's words, and ada's
    // cloud keeps them.
    void anotherAccountGetsNoneOfTheFirstOnesData() {
        QVERIFY2(m_sequence6, "needs the words of the sequences above");
        QVERIFY(click(m_b, "push button", "Sign Out"));
        QTRY_VERIFY_WITH_TIMEOUT(m_b.storedToken().isEmpty(), 10000);
        QFile signInAs(m_dir.filePath("bin/sign-in-as"));
        QVERIFY(signInAs.open(QIODevice::WriteOnly));
        signInAs.write("&standin_email=bob%40example.test&standin_name=Bob%20Babbage");
        signInAs.close();
        const qsizetype mark = m_b.readLog().size();
        QVERIFY(click(m_b, "push button", "Sign in with Apple"));
        QTRY_VERIFY2_WITH_TIMEOUT(signedIn(m_b), qPrintable(m_b.readLog().mid(mark)), 30000);
        QVERIFY(signInAs.remove());
        QVERIFY2(names(m_b).filter("bob@example.test").size() > 0, qPrintable(names(m_b).join(" | ")));
        QString bob;
        QTRY_VERIFY_WITH_TIMEOUT(!(bob = m_b.storedToken()).isEmpty(), 10000);
        QVERIFY(bob != m_token);
        // The sign-in's sync pushes to bob's empty cloud.
        QTRY_VERIFY2_WITH_TIMEOUT(m_b.readLog().indexOf("Knowledge base sync push", mark) >= 0,
                                  qPrintable(m_b.readLog().mid(mark)), 15000);
        QTest::qWait(1000);
        const QString ada = m_token;
        m_token = bob;
        const QStringList bobsCloud = cloudWords();
        const QJsonObject bobsConfig = cloud();
        m_token = ada;
        qInfo("bob's cloud: dictionary [%s], %d settings; B shows [%s]; ada's cloud: [%s]",
              qPrintable(bobsCloud.join(", ")), int(bobsConfig.value("settings").toObject().size()),
              qPrintable(shownWords(m_b).join(", ")), qPrintable(cloudWords().join(", ")));
        QCOMPARE(bobsCloud, QStringList());
        QCOMPARE(shownWords(m_b), QStringList());
        QCOMPARE(cloudWords(), (QStringList{"Gadzook", "Offline1", "OnlyB", "Zorblax"}));
        QCOMPARE(shownWords(m_a), (QStringList{"Gadzook", "Offline1", "OnlyB", "Zorblax"}));
    }

    void cleanupTestCase() {
        stopComputer(m_b);
        stopComputer(m_a);
        m_standin.stop();
        m_relayThread.quit();
        m_relayThread.wait(5000);
        qInfo("%5.1f s in all", m_clock.elapsed() / 1000.0);
    }
};

QUILLVANE_AUDIO_TEST_MAIN(TestSyncTwoComputersEndToEnd, QApplication)
#include "tst_sync_two_computers_e2e.moc"
