// Launch at login on a temporary XDG_CONFIG_HOME, the brand-asset lookup in a temporary working tree, the
// update feed parser, and the launch probe against a feed served on 127.0.0.1.

#include "AppUpdater.h"
#include "BrandAssets.h"
#include "LaunchAtLoginManager.h"
#include "ManualScheduler.h"
#include "RuntimeLogCapture.h"
#include "UserDefaults.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Creates the parent folders first. If the open fails, QVERIFY records the failure and returns
// only from this helper, so the calling test carries on.
void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// A 4×4 PNG in a single colour. The tests read pixel (0, 0) to tell which of several candidate
// files was loaded.
QByteArray pngOf(QColor color) {
    QImage image(4, 4, QImage::Format_ARGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Serves one fixed HTTP answer to every request on 127.0.0.1 and counts the requests.
class FeedServer : public QObject {
public:
    // Listens on port 0 of the loopback address, so each test gets its own free port.
    explicit FeedServer(QByteArray body, QByteArray status = "200 OK", bool declaresLength = true)
        : m_body(body), m_status(status) {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this, declaresLength] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket, declaresLength] {
                    // Bytes pile up over readyRead calls until the blank line that ends the
                    // request head arrives. A request body is never waited for, and the request
                    // path is ignored.
                    m_pending += socket->readAll();
                    if (!m_pending.contains("\r\n\r\n")) {
                        return;
                    }
                    m_pending.clear();
                    // Counts request heads answered. The tests compare it to find out whether, and
                    // how often, the updater fetched the feed.
                    ++requests;
                    // Without a length the answer ends only when the connection closes.
                    const QByteArray length =
                        declaresLength ? "Content-Length: " + QByteArray::number(m_body.size()) + "\r\n"
                                       : QByteArray();
                    // Connection: close together with disconnectFromHost means one request per
                    // connection. Without Content-Length, the client learns where the body ends
                    // only from the close.
                    socket->write("HTTP/1.1 " + m_status + "\r\nContent-Type: application/xml\r\n" + length +
                                  "Connection: close\r\n\r\n" + m_body);
                    socket->disconnectFromHost();
                });
                // Each socket deletes itself once its peer has gone, so finished connections do
                // not pile up under the server.
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    QString url() const {
        return QStringLiteral("http://127.0.0.1:%1/appcast.xml").arg(m_server.serverPort());
    }
    int requests = 0;

private:
    QTcpServer m_server;
    QByteArray m_body;
    QByteArray m_status;
    QByteArray m_pending;
};

// A one-item feed with the given build, short version "2.0" and a web release page. The expected
// log lines "version=2.0 build=50" and the expected release URL come from here.
QByteArray feedWithBuild(const QByteArray& build) {
    return "<?xml version=\"1.0\"?><rss "
           "xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\">"
           "<channel><item><title>New</title><sparkle:version>" +
           build +
           "</sparkle:version><sparkle:shortVersionString>2.0</sparkle:shortVersionString>"
           "<link>https://example.invalid/releases/2.0</link></item></channel></rss>";
}

// Sets environment variables for one scope and puts the old values back.
class ScopedEnvironment {
public:
    // Records whether each variable was set at all. That way the destructor can unset a variable
    // that did not exist, instead of leaving it set to an empty string.
    ScopedEnvironment(std::initializer_list<std::pair<const char*, QString>> values) {
        for (const auto& [name, value] : values) {
            m_old.append({name, qEnvironmentVariableIsSet(name) ? std::optional<QByteArray>(qgetenv(name))
                                                                : std::nullopt});
            qputenv(name, value.toLocal8Bit());
        }
    }
    ~ScopedEnvironment() {
        for (const auto& [name, value] : m_old) {
            if (value) {
                qputenv(name, *value);
            } else {
                qunsetenv(name);
            }
        }
    }

private:
    QList<std::pair<const char*, std::optional<QByteArray>>> m_old;
};

// An executable file at `path`.
void writeProgram(const QString& path) {
    // Owner execute permission makes the file count as a program for the installed-entry and PATH
    // lookups.
    writeFile(path, "#!/bin/sh\n");
    QFile(path).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// Returns an empty array both when the file cannot be opened and when the file is empty.
QByteArray contentOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestShellServices : public QObject {
    Q_OBJECT

private slots:
    // ---- Launch at login -----------------------------------------------------------------------------

    void launchAtLogin_firstRun_data() {
        // The entry is written before refresh() runs, in the place the manager reports through
        // entryPath().
        QTest::addColumn<QByteArray>("existing"); // the entry before the first run; "-" for none
        QTest::addColumn<bool>("expectWritten");
        QTest::addColumn<bool>("expectEnabled");
        QTest::addColumn<QString>("expectText");
        QTest::newRow("no entry: written once")
            << QByteArray("-") << true << true << LaunchAtLoginManager::kEnabledText;
        QTest::newRow("entry present: left alone")
            << QByteArray("[Desktop Entry]\nType=Application\nExec=/opt/other\n") << false << true
            << LaunchAtLoginManager::kEnabledText;
        // An entry with Hidden=true in its [Desktop Entry] group counts as not registered, so the
        // first run overwrites it.
        QTest::newRow("switched off by the user: counts as not registered, written")
            << QByteArray("[Desktop Entry]\nExec=x\nHidden=true\n") << true << true
            << LaunchAtLoginManager::kEnabledText;
        // Hidden=true in an action group does not count, so the entry counts as present and is
        // left as it is.
        QTest::newRow("Hidden in another group does not count")
            << QByteArray("[Desktop Entry]\nExec=/opt/other\n[Desktop Action x]\nHidden=true\n") << false
            << true << LaunchAtLoginManager::kEnabledText;
    }
    // In every row the first-run key ends up stored as true, whether or not an entry was written.
    // The log line appears only when the entry was written.
    void launchAtLogin_firstRun() {
        QFETCH(QByteArray, existing);
        QFETCH(bool, expectWritten);
        QFETCH(bool, expectEnabled);
        QFETCH(QString, expectText);
        QTemporaryDir dir;
        UserDefaults defaults(dir.filePath("settings.json"));
        const QString config = dir.filePath("config");
        // The program path contains a space, so the expected Exec line quotes it.
        const QString program = QStringLiteral("/opt/Quill Vane/bin/quillvane");
        LaunchAtLoginManager manager(defaults, config, program);
        if (existing != "-") {
            writeFile(manager.entryPath(), existing);
        }
        RuntimeLogCapture log;
        manager.refresh();
        QCOMPARE(manager.isEnabled(), expectEnabled);
        QCOMPARE(manager.statusText(), expectText);
        QCOMPARE(defaults.boolValue(LaunchAtLoginManager::kDefaultConfiguredKey), std::optional<bool>(true));
        QFile file(manager.entryPath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray written = file.readAll();
        QCOMPARE(written.contains("Exec=\"/opt/Quill Vane/bin/quillvane\"\n"), expectWritten);
        QCOMPARE(log.lines().contains("Enabled launch at login by default on first run"), expectWritten);
    }

    // The second manager shares the same defaults. The key stored by the first refresh() is what
    // stops it from writing again.
    void launchAtLogin_laterRunsNeverWrite() {
        QTemporaryDir dir;
        UserDefaults defaults(dir.filePath("settings.json"));
        LaunchAtLoginManager manager(defaults, dir.filePath("config"), "/usr/bin/quillvane");
        manager.refresh();
        QVERIFY(manager.isEnabled());
        // The user removes the entry: the next start reports it and writes nothing.
        QVERIFY(QFile::remove(manager.entryPath()));
        LaunchAtLoginManager later(defaults, dir.filePath("config"), "/usr/bin/quillvane");
        later.refresh();
        QVERIFY(!later.isEnabled());
        QCOMPARE(later.statusText(), LaunchAtLoginManager::kNotRegisteredText);
        QVERIFY(!QFile::exists(later.entryPath()));
    }

    void launchAtLogin_failedWriteIsLoggedStoredAndNotRetried() {
        QTemporaryDir dir;
        UserDefaults defaults(dir.filePath("settings.json"));
        const QString config = dir.filePath("config");
        // A plain file where the autostart folder belongs makes the entry's folder impossible to
        // create, so the write fails.
        writeFile(config + "/autostart", "a file where the folder should be");
        LaunchAtLoginManager manager(defaults, config, "/usr/bin/quillvane");
        RuntimeLogCapture log;
        manager.refresh();
        QVERIFY(!manager.isEnabled());
        QCOMPARE(manager.statusText(), LaunchAtLoginManager::kNotRegisteredText);
        QCOMPARE(log.entriesStartingWith("ERROR Failed to enable launch at login by default: ").size(), 1);
        QCOMPARE(defaults.boolValue(LaunchAtLoginManager::kDefaultConfiguredKey), std::optional<bool>(true));

        // The obstacle goes away; the first-run write is still not tried again.
        QVERIFY(QFile::remove(config + "/autostart"));
        log.clear();
        // The key stored after the failure is what prevents a retry. The entry stays absent and
        // nothing is logged.
        manager.refresh();
        QVERIFY(!QFile::exists(manager.entryPath()));
        QVERIFY(log.entries().isEmpty());
    }

    // The desktop's startup settings switch an entry off without removing it; either way reads as off.
    void launchAtLogin_entrySwitchedOffByTheDesktop_data() {
        QTest::addColumn<QByteArray>("entry");
        QTest::addColumn<bool>("enabled");
        // The value is matched without regard to case or to blanks around '='. Only keys in the
        // [Desktop Entry] group count.
        QTest::newRow("Hidden=true") << QByteArray("[Desktop Entry]\nExec=/bin/sh\nHidden=true\n") << false;
        QTest::newRow("X-GNOME-Autostart-enabled=false")
            << QByteArray("[Desktop Entry]\nExec=/bin/sh\nX-GNOME-Autostart-enabled=false\n") << false;
        QTest::newRow("spaced and capitalised")
            << QByteArray("[Desktop Entry]\nExec=/bin/sh\nX-GNOME-Autostart-enabled = False\n") << false;
        QTest::newRow("both say on")
            << QByteArray("[Desktop Entry]\nExec=/bin/sh\nHidden=false\nX-GNOME-Autostart-enabled=true\n")
            << true;
        QTest::newRow("switched off in another group only")
            << QByteArray(
                   "[Desktop Entry]\nExec=/bin/sh\n[Desktop Action x]\nX-GNOME-Autostart-enabled=false\n")
            << true;
    }
    void launchAtLogin_entrySwitchedOffByTheDesktop() {
        QFETCH(QByteArray, entry);
        QFETCH(bool, enabled);
        QTemporaryDir dir;
        UserDefaults defaults(dir.filePath("settings.json"));
        // The first-run key is set beforehand, so refresh() only reads the entry written below and
        // never writes its own.
        defaults.setBool(LaunchAtLoginManager::kDefaultConfiguredKey, true);
        LaunchAtLoginManager manager(defaults, dir.filePath("config"), "/bin/sh", "/bin/sh");
        writeFile(manager.entryPath(), entry);
        manager.refresh();
        QCOMPARE(manager.isEnabled(), enabled);
        QCOMPARE(manager.statusText(),
                 enabled ? LaunchAtLoginManager::kEnabledText : LaunchAtLoginManager::kNotRegisteredText);
        QCOMPARE(contentOf(manager.entryPath()), entry); // only read
    }

    // The installed program is the one the installed desktop entry starts.
    void launchAtLogin_findsTheInstalledProgram_data() {
        // Besides {dir}, the data directories and PATH are pointed below the temporary folder by
        // the ScopedEnvironment further down.
        QTest::addColumn<QString>("exec"); // "-": no installed entry; {dir} stands for the temporary folder
        QTest::addColumn<QString>("expected"); // empty: none
        // The quotes and the arguments are stripped off, leaving the program's path.
        QTest::newRow("absolute, quoted, with arguments") << "\"{dir}/opt/Quill Vane/quillvane\" --hidden %U"
                                                          << "{dir}/opt/Quill Vane/quillvane";
        // The bare name is resolved through PATH, which is set to the temporary bin folder where
        // writeProgram put a copy.
        QTest::newRow("bare name through PATH") << "quillvane"
                                                << "{dir}/bin/quillvane";
        // The program in Exec does not exist, so no program is found.
        QTest::newRow("program gone") << "{dir}/opt/missing/quillvane"
                                      << "";
        QTest::newRow("no installed entry") << "-"
                                            << "";
    }
    void launchAtLogin_findsTheInstalledProgram() {
        QFETCH(QString, exec);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        exec.replace("{dir}", dir.path());
        expected.replace("{dir}", dir.path());
        writeProgram(dir.filePath("opt/Quill Vane/quillvane"));
        writeProgram(dir.filePath("bin/quillvane"));
        if (exec != "-") {
            writeFile(dir.filePath("share/applications/quillvane.desktop"),
                      "[Desktop Entry]\nType=Application\nName=Quillvane\nExec=" + exec.toUtf8() + "\n");
        }
        // XDG_DATA_HOME points at a folder that is never created, so only the entry under the
        // temporary share folder can be found. All three variables are restored when the test
        // ends.
        ScopedEnvironment environment{{"XDG_DATA_HOME", dir.filePath("home-data")},
                                      {"XDG_DATA_DIRS", dir.filePath("share")},
                                      {"PATH", dir.filePath("bin")}};
        // value_or turns "none found" into an empty string, to match the rows' empty expectation.
        QCOMPARE(LaunchAtLoginManager::findInstalledProgram().value_or(QString()), expected);
    }

    // A program that is not installed (a build tree) does not register itself on its first run; the
    // installed program's first run still does. The user's switch registers the running program and
    // the row says where the entry points; switched off, the entry goes.
    void launchAtLogin_buildTreeRegistersOnlyWhenTheUserSaysSo() {
        QTemporaryDir dir;
        const QString build = dir.filePath("src/build/bin/quillvane");
        writeProgram(build);
        ScopedEnvironment environment{{"XDG_DATA_HOME", dir.filePath("home-data")},
                                      {"XDG_DATA_DIRS", dir.filePath("share")}};
        UserDefaults defaults(dir.filePath("settings.json"));
        LaunchAtLoginManager manager(defaults, dir.filePath("config"), {}, build);
        QCOMPARE(manager.installedProgram(), std::nullopt);
        RuntimeLogCapture log;
        // refresh() runs twice, yet the log must hold exactly one "not installed" entry, and the
        // first-run key must stay unset.
        manager.refresh();
        manager.refresh();
        QVERIFY(!QFile::exists(manager.entryPath()));
        QVERIFY(!manager.isEnabled());
        QCOMPARE(manager.targetText(), QString());
        QVERIFY(!defaults.contains(LaunchAtLoginManager::kDefaultConfiguredKey));
        QCOMPARE(log.entriesStartingWith("INFO Launch at login left off: Quillvane is not installed").size(),
                 1);

        // Turning the switch on must change the target text exactly once, to the text that names
        // the build-tree program.
        QSignalSpy targetChanges(&manager, &LaunchAtLoginManager::targetTextChanged);
        manager.setEnabled(true);
        QVERIFY(manager.isEnabled());
        QCOMPARE(manager.entryProgram(), std::optional<QString>(build));
        QCOMPARE(manager.targetText(), LaunchAtLoginManager::kOtherTargetText.arg(build));
        QCOMPARE(targetChanges.size(), 1);
        QCOMPARE(defaults.boolValue(LaunchAtLoginManager::kDefaultConfiguredKey), std::optional<bool>(true));

        // The build tree goes away: the row says the entry starts nothing.
        QVERIFY(QFile::remove(build));
        manager.refresh();
        QCOMPARE(manager.targetText(), LaunchAtLoginManager::kMissingTargetText.arg(build));

        manager.setEnabled(false);
        QVERIFY(!QFile::exists(manager.entryPath()));
        QVERIFY(!manager.isEnabled());
        QCOMPARE(manager.targetText(), QString());

        // Installed later: its first run registers it (a fresh settings file, as on another computer).
        const QString installed = dir.filePath("prefix/bin/quillvane");
        writeProgram(installed);
        writeFile(dir.filePath("share/applications/quillvane.desktop"),
                  "[Desktop Entry]\nExec=" + installed.toUtf8() + "\n");
        // Fresh settings make the first-run logic apply again. The config folder is shared, but
        // setEnabled(false) already removed its entry.
        UserDefaults fresh(dir.filePath("fresh.json"));
        LaunchAtLoginManager installedRun(fresh, dir.filePath("config"), {}, build);
        installedRun.refresh();
        QVERIFY(installedRun.isEnabled());
        QCOMPARE(installedRun.entryProgram(), std::optional<QString>(installed));
        QCOMPARE(installedRun.targetText(), QString());
        // A switch turned on from the build tree registers the installed program too.
        installedRun.setEnabled(false);
        installedRun.setEnabled(true);
        QCOMPARE(installedRun.entryProgram(), std::optional<QString>(installed));
    }

    void launchAtLogin_unreadableEntryIsUnavailable() {
        QTemporaryDir dir;
        UserDefaults defaults(dir.filePath("settings.json"));
        defaults.setBool(LaunchAtLoginManager::kDefaultConfiguredKey, true);
        LaunchAtLoginManager manager(defaults, dir.filePath("config"), "/usr/bin/quillvane");
        // A folder where the entry file belongs cannot be read. That reports as unavailable, which
        // differs from not registered.
        QVERIFY(QDir().mkpath(manager.entryPath())); // a folder in the entry's place
        manager.refresh();
        QVERIFY(!manager.isEnabled());
        QCOMPARE(manager.statusText(), LaunchAtLoginManager::kUnavailableText);
    }

    // ---- Brand assets ----------------------------------------------------------------------------------

    void brandAssets_lookupFromWorkingTree() {
        // Candidates are tried in the order of appIconRelativePaths().
        QTemporaryDir tree;
        const QString checkout = tree.filePath("checkout");
        // The first candidate exists but is empty, the second is not an image: both are passed over.
        writeFile(checkout + "/macos/Resources/AppIconRounded1024.png", "");
        writeFile(checkout + "/macos/Resources/quillvane_icon.png", "not an image");
        // The first readable image wins, which is red here.
        writeFile(checkout + "/Resources/AppIconRounded1024.png", pngOf(Qt::red));
        writeFile(tree.filePath("client/assets/quillvane_icon.png"), pngOf(Qt::blue));

        const QStringList paths = BrandAssets::appIconRelativePaths();
        auto found = BrandAssets::loadImage({}, paths, checkout);
        QVERIFY(found);
        QCOMPARE(found->pixelColor(0, 0), QColor(Qt::red));

        // One level below a checkout root finds "../client/assets/".
        QDir().mkpath(tree.filePath("sub"));
        // From "sub", the lookup reaches tree/client/assets one level up and finds the blue file.
        found = BrandAssets::loadImage({}, paths, tree.filePath("sub"));
        QVERIFY(found);
        QCOMPARE(found->pixelColor(0, 0), QColor(Qt::blue));

        // A folder that does not exist, several levels below the tree, yields nothing.
        QVERIFY(!BrandAssets::loadImage({}, paths, tree.filePath("deep/below/nowhere")));
    }

    void brandAssets_compiledInImagesComeFirst() {
        QTemporaryDir tree;
        writeFile(tree.filePath("macos/Resources/AppIconRounded1024.png"), pngOf(Qt::red));
        // With compiled-in candidates supplied, they are tried before the working tree. The red
        // 4×4 file there is therefore not the one returned.
        const auto icon = BrandAssets::loadImage(BrandAssets::appIconResourceCandidates(),
                                                 BrandAssets::appIconRelativePaths(), tree.path());
        QVERIFY(icon);
        QVERIFY(icon->width() >= 64);                                   // the SVG, not the 4×4 file
        QVERIFY(BrandAssets::loadBundledImage("quillvane_nav@2x.png")); // found by its stem
        // A name with no bundled image yields nothing.
        QVERIFY(!BrandAssets::loadBundledImage("high_icon.png"));
        QVERIFY(BrandAssets::appIcon());
        QVERIFY(BrandAssets::sidebarIcon());
    }

    // ---- Update feed -----------------------------------------------------------------------------------

    void appcast_parse_data() {
        QTest::addColumn<QByteArray>("feed");
        QTest::addColumn<bool>("parses");
        QTest::addColumn<QString>("version");
        QTest::addColumn<qint64>("build");
        QTest::addColumn<QString>("page");
        QTest::newRow("prefixed build and version")
            << feedWithBuild("42") << true << "2.0" << qint64(42) << "https://example.invalid/releases/2.0";
        // A namespaced version tag beats the plain tag, even when it comes after the plain one.
        QTest::newRow("prefixed wins over plain wherever it stands")
            << QByteArray("<item><version>7</version><ns0:version>9</ns0:version></item>") << true << "9"
            << qint64(9) << "";
        QTest::newRow("no short version: the build stands in")
            << QByteArray("<item><sparkle:version>15</sparkle:version></item>") << true << "15" << qint64(15)
            << "";
        // Surrounding blanks and a leading '+' are accepted.
        QTest::newRow("blanks around the digits")
            << QByteArray("<item><version>  +31\n</version></item>") << true << "31" << qint64(31) << "";
        QTest::newRow("dotted build is not a build")
            << feedWithBuild("1.2.3") << false << "" << qint64(0) << "";
        // A build number too large for the integer type rejects the whole entry.
        QTest::newRow("beyond the integer range")
            << feedWithBuild("99999999999999999999") << false << "" << qint64(0) << "";
        QTest::newRow("only the first item counts")
            << QByteArray("<item><version>3</version></item><item><version>99</version></item>") << true
            << "3" << qint64(3) << "";
        // When the first item has no build, the feed is rejected. A later item does not stand in
        // for it.
        QTest::newRow("first item without a build")
            << QByteArray("<item><title/></item><item><version>5</version></item>") << false << ""
            << qint64(0) << "";
        QTest::newRow("unclosed item")
            << QByteArray("<item><version>5</version>") << false << "" << qint64(0) << "";
        QTest::newRow("HTML error page")
            << QByteArray("<html><body>502 Bad Gateway</body></html>") << false << "" << qint64(0) << "";
        // Bytes that are not valid UTF-8 reject the whole feed.
        QTest::newRow("not UTF-8") << QByteArray("<item><version>5</version>\xff\xfe</item>") << false << ""
                                   << qint64(0) << "";
        // The file: link is dropped, but the entry still parses, with an empty release page.
        QTest::newRow("a non-web release page is not kept")
            << QByteArray("<item><version>5</version><link>file:///etc/passwd</link></item>") << true << "5"
            << qint64(5) << "";
    }
    void appcast_parse() {
        QFETCH(QByteArray, feed);
        QFETCH(bool, parses);
        QFETCH(QString, version);
        QFETCH(qint64, build);
        QFETCH(QString, page);
        const auto entry = AppUpdater::parseLatestAppcastEntry(feed);
        QCOMPARE(entry.has_value(), parses);
        if (entry) {
            QCOMPARE(entry->version, version);
            QCOMPARE(entry->build, build);
            // A release page that was dropped or missing compares as an empty string.
            QCOMPARE(entry->releasePage.toString(), page);
        }
    }

    void updater_notConfiguredMakesNoRequest_data() {
        QTest::addColumn<QString>("key");
        // A key made only of whitespace counts as missing, just as an empty key does.
        QTest::newRow("blank key") << "  \n";
        QTest::newRow("empty key") << "";
    }
    void updater_notConfiguredMakesNoRequest() {
        QFETCH(QString, key);
        FeedServer feed(feedWithBuild("50"));
        RuntimeLogCapture log;
        AppUpdater updater({feed.url(), key, 1});
        QVERIFY(!updater.isConfigured());
        QVERIFY(!updater.canCheckForUpdates());
        updater.checkForUpdates();
        // Gives a request that should not happen time to arrive before the count is checked.
        QTest::qWait(200);
        QCOMPARE(feed.requests, 0);
        QVERIFY(log.lines().contains("Update checks disabled: no update feed URL or public key configured"));
    }

    // The installed build is compared with the feed's: 49 against 50 is an offer, 50 against 50 is
    // not.
    void updater_launchProbe_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<qint64>("installed");
        QTest::addColumn<QString>("expectLine");
        QTest::addColumn<bool>("offers");
        QTest::newRow("newer build")
            << feedWithBuild("50") << qint64(49)
            << "Presenting update offer from direct appcast probe version=2.0 build=50" << true;
        QTest::newRow("equal build") << feedWithBuild("50") << qint64(50)
                                     << "Launch update probe found no newer build" << false;
        QTest::newRow("unparseable build") << feedWithBuild("2.0.1") << qint64(1)
                                           << "Launch update probe found no parseable appcast entry" << false;
    }
    void updater_launchProbe() {
        QFETCH(QByteArray, body);
        QFETCH(qint64, installed);
        QFETCH(QString, expectLine);
        QFETCH(bool, offers);
        FeedServer feed(body);
        RuntimeLogCapture log;
        AppUpdater updater({feed.url(), "key", installed});
        int offered = 0;
        // A call with an entry adds 1, and a call with only a message adds 100. An expected count
        // of 1 or 0 therefore rules out both stray offers and stray messages.
        updater.setPresenter([&](const std::optional<AppcastEntry>& entry, const QString&,
                                 std::function<void()>) { offered += entry ? 1 : 100; });
        QTRY_VERIFY(log.lines().contains(expectLine));
        QCOMPARE(feed.requests, 1);
        QCOMPARE(offered, offers ? 1 : 0);
        if (offers) {
            QVERIFY(updater.sessionInProgress()); // the offer is open until dismissed
        }
    }

    // With the manual scheduler as current, the updater's timers fire only when the test runs or
    // advances them. The scheduler is cleared after the updater's scope ends, so the updater is
    // destroyed while the scheduler still exists.
    void updater_busyRetriesNineTimesThenGivesUp() {
        FeedServer feed(feedWithBuild("50"));
        ManualClock clock;
        ManualScheduler scheduler(clock);
        Scheduler::setCurrent(&scheduler);
        RuntimeLogCapture log;
        {
            AppUpdater updater({feed.url(), "key", 1});
            updater.setSessionInProgress(true); // another update dialog stays open throughout
            QSignalSpy attempts(&updater, &AppUpdater::launchPresentationAttempted);
            int offered = 0;
            updater.setPresenter([&](auto&&...) { ++offered; });
            // Runs the launch probe queued at construction. QTRY then waits for the feed to be
            // answered and the first attempt to be made.
            scheduler.runDue(); // the queued launch probe
            QTRY_COMPARE(attempts.size(), 1);
            // Twenty steps of 500 ms give 10 simulated seconds, more than the retries need.
            // Attempts are numbered 0 to 8, so the count stops at nine.
            for (int i = 0; i < 20; ++i) {
                scheduler.advance(std::chrono::milliseconds(500));
            }
            QCOMPARE(attempts.size(), 9);
            for (int i = 0; i < 9; ++i) {
                QCOMPARE(attempts.at(i).at(0).toInt(), i);
            }
            QCOMPARE(offered, 0);
            QVERIFY(log.lines().contains("Skipping launch update UI after retries version=2.0 build=50"));
            QCOMPARE(feed.requests, 1);
            // A second queue request on the same instance does nothing, so the feed count stays at
            // one.
            updater.queueInitialBackgroundCheckIfNeeded(); // queued once per instance
            scheduler.runDue();
            QTest::qWait(100);
            QCOMPARE(feed.requests, 1);
        }
        Scheduler::setCurrent(nullptr);
    }

    void updater_offerShownOnceTheOtherDialogCloses() {
        FeedServer feed(feedWithBuild("50"));
        ManualClock clock;
        ManualScheduler scheduler(clock);
        Scheduler::setCurrent(&scheduler);
        {
            AppUpdater updater({feed.url(), "key", 1});
            updater.setSessionInProgress(true);
            QSignalSpy attempts(&updater, &AppUpdater::launchPresentationAttempted);
            std::optional<AppcastEntry> offered;
            updater.setPresenter(
                [&](const std::optional<AppcastEntry>& entry, auto&&...) { offered = entry; });
            scheduler.runDue();
            QTRY_COMPARE(attempts.size(), 1);
            // Attempt 1 comes after 500 ms, with the session still busy. The session then ends,
            // and attempt 2, 500 ms later, presents the offer: three attempts in all.
            scheduler.advance(std::chrono::milliseconds(500));
            updater.setSessionInProgress(false);
            scheduler.advance(std::chrono::milliseconds(500));
            QCOMPARE(attempts.size(), 3);
            QVERIFY(offered);
            QCOMPARE(offered->build, qint64(50));
            QCOMPARE(offered->releasePage, QUrl("https://example.invalid/releases/2.0"));
        }
        Scheduler::setCurrent(nullptr);
    }

    void updater_checkOnDemandSaysUpToDateOrFails() {
        FeedServer feed(feedWithBuild("50"));
        // Installed build 50 equals the feed's build, so the launch probe finds nothing newer and
        // presents nothing.
        AppUpdater updater({feed.url(), "key", 50});
        QStringList messages;
        std::function<void()> dismiss;
        updater.setPresenter([&](const std::optional<AppcastEntry>& entry, const QString& message,
                                 std::function<void()> done) {
            QVERIFY(!entry);
            messages << message;
            dismiss = done;
        });
        QTRY_COMPARE(feed.requests, 1); // the launch probe
        updater.checkForUpdates();
        QVERIFY(!updater.canCheckForUpdates()); // a second press meanwhile does nothing
        QTRY_COMPARE(messages.size(), 1);
        QVERIFY(messages[0].startsWith("You're up to date"));
        QVERIFY(!updater.canCheckForUpdates());
        // Checking becomes possible again only once the presenter's done callback has run.
        dismiss();
        QVERIFY(updater.canCheckForUpdates());

        // Port 1 on the loopback address is expected to have no listener, so the fetch fails and
        // the failure message is presented.
        AppUpdater unreachable({"http://127.0.0.1:1/appcast.xml", "key", 50});
        QStringList failures;
        unreachable.setPresenter([&](auto&&, const QString& message, auto&&) { failures << message; });
        QTest::qWait(50);
        unreachable.checkForUpdates();
        QTRY_COMPARE(failures.size(), 1);
        QVERIFY(failures[0].startsWith("Quillvane could not reach the update feed"));
    }

    // A feed far longer than any feed (a valid item, then megabytes of padding) is refused as it arrives,
    // as the backend's answers are, however it is framed: no offer is made from it.
    void updater_overlongFeedIsRefused_data() {
        QTest::addColumn<bool>("declaresLength");
        QTest::newRow("declared length") << true;
        QTest::newRow("ends when the connection closes") << false;
    }
    void updater_overlongFeedIsRefused() {
        QFETCH(bool, declaresLength);
        // The 6 MiB of padding is longer than the 4 MiB limit in the expected message. Each row
        // frames the answer a different way.
        FeedServer feed(feedWithBuild("99") + QByteArray(6 * 1024 * 1024, ' '), "200 OK", declaresLength);
        AppUpdater updater({feed.url(), "key", 1});
        QList<std::pair<bool, QString>> shown;
        updater.setPresenter([&](const std::optional<AppcastEntry>& entry, const QString& message,
                                 std::function<void()> done) {
            shown.append({entry.has_value(), message});
            // Dismissing at once keeps any later check from being blocked by an open presentation.
            done();
        });
        QTRY_COMPARE(feed.requests, 1); // the launch probe: refused, so nothing is offered
        QTest::qWait(200);
        QCOMPARE(shown.size(), 0);
        // Only the on-demand check reports the refusal, and it does so as a message without an
        // entry.
        updater.checkForUpdates();
        QTRY_COMPARE(shown.size(), 1);
        QVERIFY2(!shown[0].first, qPrintable(shown[0].second));
        QCOMPARE(shown[0].second,
                 "The update feed sent an answer too long to be a feed: its answer was longer than "
                 "4 MiB and was not read. Try again later.");
    }
};

// QTEST_MAIN creates the application object whose event loop the sockets, qWait and the QTRY
// macros depend on.
QTEST_MAIN(TestShellServices)
#include "tst_shell_services.moc"
