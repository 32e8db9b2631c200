// The sign-in page reaches the browser through the desktop's own opener, as in the app, while another
// user of the machine (uid 1001) reads every process's command line over and over: that user must never
// see the flow's state or code challenge, nor be able to read the page that forwards to it, and the
// sign-in still completes against the stand-in identity provider. The "browser" is a script that reads the
// forwarding page and follows it with curl, the address on its standard input.

#include "AppleOAuthService.h"
#include "BackendClient.h"
#include "GoogleOAuthService.h"
#include "MicrosoftOAuthService.h"
#include "RunTask.h"
#include "RuntimeDirectory.h"
#include "StandinBackend.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

constexpr int kOtherUser = 1001;

quint16 freePort() {
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    return server.serverPort();
}

// Writes `text` to `path` as an executable script.
bool writeScript(const QString& path, const QByteArray& text) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size() &&
           file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

} // namespace

class TestSignInHandoff : public QObject {
    Q_OBJECT

    standin::StandinBackend m_backend;
    QString m_base;
    QTemporaryDir m_dir;
    QTemporaryDir m_shared; // the other user may read and write here
    QNetworkAccessManager m_network;
    std::unique_ptr<BackendClient> m_client;

    // Every command line the other user saw that names the sign-in, and what it got reading the pages.
    QProcess m_watcher;

    void startWatcher() {
        const QString seen = m_shared.filePath("seen");
        const QString pages = m_shared.filePath("pages");
        // From a file, so that its own command line names nothing it looks for.
        const QString script = m_shared.filePath("watch.sh");
        QFile file(script);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("touch \"$1\"\n"
                   "while :; do\n"
                   "  cat /proc/[0-9]*/cmdline 2>/dev/null | tr '\\0' '\\n' |\n"
                   "    grep -a -f \"$3\" >> \"$1\"\n"
                   "  [ -s \"$2\" ] && while read -r page; do cat \"$page\" >> \"$1\" 2>&1; done < \"$2\"\n"
                   "done\n");
        file.close();
        QVERIFY(
            file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther));
        const QString patterns = m_shared.filePath("patterns");
        QFile patternFile(patterns);
        QVERIFY(patternFile.open(QIODevice::WriteOnly));
        patternFile.write("state\nchallenge\nauthorize\nsignin-\n");
        patternFile.close();
        QVERIFY(patternFile.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                           QFileDevice::ReadOther));
        m_watcher.setProgram(QStringLiteral("setpriv"));
        m_watcher.setArguments({QStringLiteral("--reuid=%1").arg(kOtherUser),
                                QStringLiteral("--regid=%1").arg(kOtherUser), "--clear-groups", "sh", script,
                                seen, pages, patterns});
        m_watcher.start();
        QVERIFY(m_watcher.waitForStarted());
        QTRY_VERIFY(QFile::exists(seen)); // sweeping
    }

    QStringList stopWatcher() {
        ::kill(pid_t(m_watcher.processId()), SIGKILL);
        m_watcher.waitForFinished(5000);
        QFile seen(m_shared.filePath("seen"));
        if (!seen.open(QIODevice::ReadOnly)) {
            return {};
        }
        QStringList lines = QString::fromUtf8(seen.readAll()).split('\n', Qt::SkipEmptyParts);
        lines.removeDuplicates();
        return lines;
    }

private slots:
    void initTestCase() {
        if (::geteuid() != 0) {
            QSKIP("another user's view needs root to take uid 1001 (as in CI)");
        }
        QVERIFY(m_dir.isValid() && m_shared.isValid());
        QVERIFY(QFile::setPermissions(m_shared.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                           QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                                           QFileDevice::WriteOther | QFileDevice::ExeOther));
        m_backend.start();
        m_base = QString::fromStdString(m_backend.baseUrl());
        m_client = std::make_unique<BackendClient>(QUrl(m_base));
        QFile secret(m_dir.filePath("google_client_secret.json"));
        QVERIFY(secret.open(QIODevice::WriteOnly));
        secret.write(R"({"installed":{"client_id":"desktop-id","client_secret":"secret"}})");
        secret.close();

        // The user's browser: notes the page's path, mode and owner, waits for the other user's look at
        // it, then follows it.
        const QByteArray browser =
            "#!/bin/sh\n"
            "page=\"${1#file://}\"\n"
            "stat -c '%a %u %n' \"$page\" >> '" +
            m_dir.filePath("opened").toUtf8() +
            "'\n"
            "echo \"$page\" >> '" +
            m_shared.filePath("pages").toUtf8() +
            "'\n"
            // It goes on once the other user has seen its command line and been refused the page, so
            // that what the other user saw does not depend on how long this process lives.
            "seen='" +
            m_shared.filePath("seen").toUtf8() +
            "'\n"
            "i=0\n"
            "until grep -qxF \"$1\" \"$seen\" && grep -qF \"$page: Permission denied\" \"$seen\"; do\n"
            "  i=$((i + 1)); [ \"$i\" -gt 1200 ] && break; sleep 0.05\n"
            "done\n"
            "url=$(sed -n 's/.*id=\"next\" href=\"\\([^\"]*\\)\".*/\\1/p' \"$page\" | sed 's/&amp;/\\&/g')\n"
            "case \"$url\" in http://127.0.0.1:*) ;; *) exit 1 ;; esac\n"
            "printf 'url = \"%s\"\\n' \"$url\" | exec curl -sS -L --max-time 20 -o /dev/null -K -\n";
        const QString script = m_dir.filePath("bin/xdg-open");
        QVERIFY(QDir(m_dir.path()).mkpath("bin"));
        QVERIFY(writeScript(script, browser));
        qputenv("BROWSER", script.toUtf8());
        qputenv("PATH", m_dir.filePath("bin").toUtf8() + ':' + qgetenv("PATH"));
    }

    void init() {
        m_backend.reset();
        QFile::remove(m_dir.filePath("opened"));
        QFile::remove(m_shared.filePath("pages"));
        QFile::remove(m_shared.filePath("seen"));
        qputenv("MICROSOFT_CLIENT_ID", "ms-client");
        qputenv("MICROSOFT_REDIRECT_URI",
                "http://127.0.0.1:" + QByteArray::number(freePort()) + "/oauth/microsoft/callback");
    }

    void noOtherUserSeesTheFlow_data() {
        QTest::addColumn<QString>("provider");
        QTest::newRow("Apple") << "apple";
        QTest::newRow("Google") << "google";
        QTest::newRow("Microsoft") << "microsoft";
    }
    void noOtherUserSeesTheFlow() {
        QFETCH(QString, provider);
        startWatcher();
        std::optional<SignInIdentity> identity;
        QString failure;
        try {
            if (provider == "apple") {
                AppleOAuthService service(*m_client, systemUrlOpener(), AppleSignInOptions{120s});
                identity = runTask(service.signIn({}));
            } else if (provider == "google") {
                GoogleSignInOptions options;
                options.endpoints = {QUrl(m_base + "/google/o/oauth2/v2/auth"),
                                     QUrl(m_base + "/google/token"),
                                     QUrl(m_base + "/google/oauth2/v3/userinfo")};
                options.clientSecretSearch =
                    GoogleClientSecretSearch{{m_dir.path()}, {}, m_dir.path(), m_dir.path()};
                options.callbackTimeout = 120s;
                GoogleOAuthService service(&m_network, systemUrlOpener(), options);
                identity = runTask(service.signIn({}));
            } else {
                MicrosoftSignInOptions options;
                options.authority = QUrl(m_base + "/microsoft/");
                options.callbackTimeout = 120s;
                MicrosoftOAuthService service(&m_network, systemUrlOpener(), options);
                identity = runTask(service.signIn({}));
            }
        } catch (const std::exception& error) {
            failure = QString::fromUtf8(error.what());
        }
        const QStringList seen = stopWatcher();
        QVERIFY2(identity.has_value(), qPrintable(failure));
        QVERIFY(!identity->idToken.isEmpty());

        // The browser got a page of the user's own, in the private runtime folder, for this user alone.
        QFile opened(m_dir.filePath("opened"));
        QVERIFY(opened.open(QIODevice::ReadOnly));
        const QStringList page = QString::fromUtf8(opened.readAll()).trimmed().split(' ');
        QCOMPARE(page.size(), 3);
        QCOMPARE(page[0], QStringLiteral("600"));
        QCOMPARE(page[1], QString::number(::geteuid()));
        QCOMPARE(QFileInfo(page[2]).absolutePath(), RuntimeDirectory::path());
        // Gone once the sign-in ended.
        QVERIFY(!QFile::exists(page[2]));

        // The other user saw the browser's command line (only the page's path) and nothing of the flow.
        QVERIFY2(seen.filter(page[2]).size() >= 1, qPrintable(seen.join('\n')));
        QVERIFY2(seen.filter("Permission denied").size() >= 1, qPrintable(seen.join('\n')));
        for (const QString& line : seen) {
            QVERIFY2(!line.contains("state=") && !line.contains("code_challenge") &&
                         !line.contains("authorize") && !line.contains("href"),
                     qPrintable(line));
        }
    }
};

int main(int argc, char** argv) {
    // The desktop's opener is the X11 platform's (the offscreen one has none), as in the app.
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    TestSignInHandoff test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_signin_handoff.moc"
