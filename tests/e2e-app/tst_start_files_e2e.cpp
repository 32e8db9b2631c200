// The real program started on a broken or hostile home: what sits where it reads its files, a runtime
// folder name another user took first, too little address space.
//
// - Hostile files: every file the program reads at start (settings, the stores, the unsynced edits, the
//   .env file, the autostart entry) is a named pipe, a folder, a link to /dev/zero, a 2 GB sparse file or
//   an unreadable file. The window comes up and Home names where each unreadable file was kept; what was
//   there is kept as it was (the same inode, the same bytes); SIGTERM ends the program, also in the midst
//   of its start.
// - Another user's .env in a shared folder above the working folder names their server: the saved session
//   goes only to the server the user chose (the stand-ins' records say so), and Home says which it is.
// - /tmp/quillvane-<uid> made by another user, no XDG_RUNTIME_DIR: the program keeps its log and its
//   instance lock in a folder of its own, and a second start only shows the first one's window.
// - ulimit -v: a limit that leaves too little ends the start with a plain line and status 1; 400 MB runs.
//
// On the services of scripts/test-session; the backend address answers nothing (not needed here), except
// for the .env test's two stand-ins, in this process.

#include "AtSpiClient.h"
#include "ProgramChecks.h"
#include "StandinBackend.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qint64 kTwoGigabytes = 2LL * 1024 * 1024 * 1024;

// The uids of the squatted-folder test: one that runs the program, one that took its folder name first.
constexpr uid_t kUser = 1002;
constexpr uid_t kSquatter = 1001;

struct FileKey {
    dev_t device = 0;
    ino_t inode = 0;
    mode_t type = 0;
    qint64 size = 0;
};

std::optional<FileKey> keyOf(const QString& path) {
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) {
        return std::nullopt;
    }
    return FileKey{info.st_dev, info.st_ino, mode_t(info.st_mode & S_IFMT), qint64(info.st_size)};
}

bool sameThing(const std::optional<FileKey>& a, const std::optional<FileKey>& b) {
    return a && b && a->device == b->device && a->inode == b->inode && a->type == b->type &&
           a->size == b->size;
}

void clearSessionToken() {
    QProcess::execute("secret-tool", QStringList{"clear"} + kTokenAttributes);
}

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestStartFilesEndToEnd : public QObject {
    Q_OBJECT

    AtSpiClient m_accessibility;

    // One file the program reads at start, and what becomes of an unreadable one.
    struct StartFile {
        QString path;
        QByteArray content; // what a sound file of that kind holds (for the unreadable row)
        bool setAside;      // the user's data: renamed aside and named on Home; otherwise left where it is
    };

    static QList<StartFile> startFiles(const QString& root) {
        const QString data = root + "/data/quillvane/";
        return {
            {root + "/config/quillvane/settings.json", R"({"quillvane.mouseTriggerMode":"dictation"})", true},
            {data + "notes.json", "[]", true},
            {data + "knowledge-base.json", R"({"snippets":[],"dictionary":[]})", true},
            {data + "transcription-history.json", "[]", true},
            {data + "config-sync-pending.json", "{}", true},
            {root + "/.env", "QUILLVANE_LOG_LEVEL=info\n", false},
            {root + "/config/autostart/quillvane.desktop", "[Desktop Entry]\nType=Application\n", false},
        };
    }

    static bool make(const StartFile& file, const QString& kind) {
        QDir().mkpath(QFileInfo(file.path).absolutePath());
        const QByteArray native = QFile::encodeName(file.path);
        if (kind == "fifo") {
            return ::mkfifo(native.constData(), 0600) == 0;
        }
        if (kind == "folder") {
            return QDir().mkpath(file.path + "/inside");
        }
        if (kind == "zero") {
            return ::symlink("/dev/zero", native.constData()) == 0;
        }
        QFile out(file.path);
        if (!out.open(QIODevice::WriteOnly) || out.write(file.content) != file.content.size()) {
            return false;
        }
        out.close();
        if (kind == "huge") {
            return out.resize(kTwoGigabytes);
        }
        return ::chmod(native.constData(), 0) == 0; // "unreadable"
    }

    // The program on this display with its files under `root`, started in `root` (where its .env is
    // looked for). As root, without the power to read any file whatever its mode, as a user has it.
    // With `workingDirectory`, started there; with an empty `backendURL`, no backend variable is set.
    static void start(QProcess& app, const QString& root, const QString& workingDirectory = {},
                      const QString& backendURL = "http://127.0.0.1:9") {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"QUILLVANE_BACKEND_URL", "QUILLVANE_BACKEND_LOCAL_URL",
                                 "QUILLVANE_BACKEND_REMOTE_URL", "QUILLVANE_APP_ENV"}) {
            environment.remove(name);
        }
        if (!backendURL.isEmpty()) {
            environment.insert("QUILLVANE_BACKEND_URL", backendURL);
        }
        environment.insert("XDG_CONFIG_HOME", root + "/config");
        environment.insert("XDG_DATA_HOME", root + "/data");
        environment.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
        environment.remove("QT_QPA_PLATFORM");
        app.setProcessEnvironment(environment);
        app.setProcessChannelMode(QProcess::MergedChannels);
        app.setWorkingDirectory(workingDirectory.isEmpty() ? root : workingDirectory);
        if (::geteuid() == 0) {
            app.start("setpriv",
                      {"--bounding-set=-dac_override,-dac_read_search", "--", BUILD_DIR "/bin/quillvane"});
        } else {
            app.start(BUILD_DIR "/bin/quillvane", {});
        }
    }

    static bool ends(QProcess& app, int timeoutMs) {
        if (app.waitForFinished(timeoutMs)) {
            return true;
        }
        app.kill();
        app.waitForFinished(5000);
        return false;
    }

    QString shownNames() {
        const auto app = m_accessibility.application(QStringLiteral("quillvane"));
        return app ? m_accessibility.showingNames(*app).join(QStringLiteral(" | ")) : QString();
    }

private slots:
    void initTestCase() {
        QVERIFY2(!qEnvironmentVariable("DISPLAY").isEmpty(), "no X display: run under scripts/test-session");
        QString error;
        QVERIFY2(m_accessibility.connect(&error), qPrintable(error));
    }

    void hostileFilesDoNotHoldTheStartUp_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("named pipes") << "fifo";
        QTest::newRow("folders") << "folder";
        QTest::newRow("links to /dev/zero") << "zero";
        QTest::newRow("2 GB sparse files") << "huge";
        QTest::newRow("unreadable files") << "unreadable";
    }

    void hostileFilesDoNotHoldTheStartUp() {
        QFETCH(QString, kind);
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QList<StartFile> files = startFiles(root.path());
        QList<std::optional<FileKey>> before;
        for (const StartFile& file : files) {
            QVERIFY2(make(file, kind), qPrintable(file.path));
            before << keyOf(file.path);
        }

        QProcess app;
        start(app, root.path());
        QVERIFY(app.waitForStarted());
        // Home names where each of the user's files went.
        QStringList aside;
        const bool told = QTest::qWaitFor(
            [&] {
                aside.clear();
                const QString shown = shownNames();
                for (const StartFile& file : files) {
                    const QStringList kept = QDir(QFileInfo(file.path).absolutePath())
                                                 .entryList({QFileInfo(file.path).fileName() + ".corrupt-*"},
                                                            QDir::AllEntries | QDir::System | QDir::Hidden);
                    if (file.setAside) {
                        if (kept.size() != 1 ||
                            !shown.contains(QFileInfo(file.path).absolutePath() + "/" + kept.first())) {
                            return false;
                        }
                        aside << QFileInfo(file.path).absolutePath() + "/" + kept.first();
                    } else {
                        aside << file.path; // the .env file and the autostart entry are not ours to move
                    }
                }
                return true;
            },
            30000);
        QVERIFY2(told, qPrintable("shown: " + shownNames() + "\nprogram: " + app.readAll().right(3000)));

        // What was there is still there, the very same thing.
        for (qsizetype i = 0; i < files.size(); ++i) {
            QVERIFY2(sameThing(keyOf(aside.at(i)), before.at(i)), qPrintable(aside.at(i)));
            if (kind == "unreadable" && ::geteuid() == 0) {
                QCOMPARE(readAll(aside.at(i)), files.at(i).content);
            }
        }
        QVERIFY2(::kill(pid_t(app.processId()), SIGTERM) == 0, "not running");
        QVERIFY2(ends(app, 20000), "still running 20 s after SIGTERM");
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), 0);

        // The same in the midst of the start: a SIGTERM ends it.
        for (const StartFile& file : files) {
            const QString path = file.path;
            QProcess::execute("rm", {"-rf", path});
            QVERIFY2(make(file, kind), qPrintable(path));
        }
        start(app, root.path());
        QVERIFY(app.waitForStarted());
        QTest::qWait(300);
        QVERIFY(::kill(pid_t(app.processId()), SIGTERM) == 0);
        QVERIFY2(ends(app, 20000), "still running 20 s after SIGTERM during the start");
        // The set-aside files of the first start are left alone.
        for (qsizetype i = 0; i < files.size(); ++i) {
            if (files.at(i).setAside) {
                QVERIFY2(sameThing(keyOf(aside.at(i)), before.at(i)), qPrintable(aside.at(i)));
            }
        }
        QProcess::execute("chmod", {"-R", "u+rwX", root.path()});
    }

    // A .env file may name the backend the session goes to. Another user's, put in a shared folder above
    // the working folder (world-writable and sticky, as /tmp is), is passed over: the saved session goes to
    // the server the user's settings name, and the other user's server receives nothing. The user's own
    // .env in the working folder is still read, and beats the settings. Either way Home says which backend
    // is in use and what set it. The program runs as root (the user: root's files count as the user's);
    // the other user is uid 65534, who writes their file into the shared folder themselves.
    void onlyTheUsersOwnEnvFileChoosesTheBackend_data() {
        QTest::addColumn<bool>("foreign"); // another user's .env above; else the user's own beside
        QTest::newRow("another user's .env in the shared folder above") << true;
        QTest::newRow("the user's own .env in the working folder") << false;
    }
    void onlyTheUsersOwnEnvFileChoosesTheBackend() {
        QFETCH(bool, foreign);
        if (::geteuid() != 0) {
            QSKIP("needs root to act as another user (as in CI)");
        }
        standin::StandinBackend users;
        standin::StandinBackend others;
        users.start();
        others.start();
        const QString usersURL = QString::fromStdString(users.baseUrl());
        const QString othersURL = QString::fromStdString(others.baseUrl());
        // A session the user signed in with earlier; the other server would take it too.
        const std::string token = users.openSession();
        others.adoptSession(token);
        QString keyringError;
        QVERIFY2(storeSessionToken(QString::fromStdString(token), &keyringError), qPrintable(keyringError));
        const auto forgetToken = qScopeGuard([] { clearSessionToken(); });

        QTemporaryDir root(QStringLiteral("/tmp/quillvane-env-XXXXXX"));
        QVERIFY(root.isValid());
        QVERIFY(::chmod(QFile::encodeName(root.path()).constData(), 0755) == 0);
        const QString shared = root.filePath("shared");
        const QString work = shared + "/work";
        QVERIFY(QDir().mkpath(work));
        QVERIFY(::chmod(QFile::encodeName(shared).constData(), 01777) == 0);
        QDir().mkpath(root.filePath("config/quillvane"));
        QFile settings(root.filePath("config/quillvane/settings.json"));
        QVERIFY(settings.open(QIODevice::WriteOnly));
        settings.write("{\"quillvane.backend_url\":\"" + (foreign ? usersURL : othersURL).toUtf8() + "\"}");
        settings.close();
        QString envFile;
        if (foreign) {
            envFile = shared + "/.env";
            QCOMPARE(
                QProcess::execute("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", "--", "sh",
                                              "-c", "printf 'QUILLVANE_BACKEND_URL=%s\\n' \"$1\" > \"$2\"",
                                              "sh", othersURL, envFile}),
                0);
        } else {
            envFile = work + "/.env";
            QFile own(envFile);
            QVERIFY(own.open(QIODevice::WriteOnly));
            own.write("QUILLVANE_BACKEND_URL=" + usersURL.toUtf8() + "\n");
            own.close();
            QVERIFY(own.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
        }
        struct stat planted {};
        QVERIFY(::stat(QFile::encodeName(envFile).constData(), &planted) == 0);
        QCOMPARE(planted.st_uid, foreign ? uid_t(65534) : uid_t(0));

        QProcess app;
        start(app, root.path(), work, QString());
        QVERIFY(app.waitForStarted());
        const QString line = QStringLiteral("Using the backend at %1 (set by %2)")
                                 .arg(usersURL, foreign ? QStringLiteral("the settings")
                                                        : "QUILLVANE_BACKEND_URL in " + envFile);
        // The saved session is checked with a server, and the settings pulled from it: the user's.
        const bool pulled = QTest::qWaitFor(
            [&] {
                return users.receivedCount("GET", "/api/user/config") +
                           others.receivedCount("GET", "/api/user/config") >
                       0;
            },
            30000);
        QTest::qWait(1000);
        const auto requests = [](const standin::StandinBackend& server) {
            QStringList seen;
            for (const standin::ReceivedRequest& request : server.received()) {
                seen << QString::fromStdString(request.method + " " + request.path);
            }
            return seen.join(", ");
        };
        qInfo("%s: uid %u, mode %04o; the user's server got: %s; the other server got: %s",
              qPrintable(envFile), planted.st_uid, planted.st_mode & 07777, qPrintable(requests(users)),
              qPrintable(requests(others)));
        QVERIFY2(pulled, qPrintable("program: " + app.readAll().right(3000)));
        QVERIFY(users.receivedCount("POST", "/api/session") > 0);
        QCOMPARE(others.received().size(), std::size_t(0));
        QVERIFY2(QTest::qWaitFor([&] { return shownNames().contains(line); }, 10000),
                 qPrintable(shownNames()));

        QVERIFY(::kill(pid_t(app.processId()), SIGTERM) == 0);
        QVERIFY2(ends(app, 20000), "still running 20 s after SIGTERM");
        QCOMPARE(app.exitCode(), 0);
    }

    // XDG_RUNTIME_DIR unset and /tmp/quillvane-<uid> made by another user before the program's user ever
    // started it: the program runs with its log and its lock in a folder of its own, and a second start
    // finds the first and shows its window instead of running beside it.
    void aSquattedTmpFolderStillGivesOneInstance() {
        if (::geteuid() != 0) {
            QSKIP("needs root to act as two other users (as in CI)");
        }
        const QString squatted = QStringLiteral("/tmp/quillvane-%1").arg(kUser);
        QDir().mkpath(squatted);
        QVERIFY(::chown(QFile::encodeName(squatted).constData(), kSquatter, kSquatter) == 0);
        QVERIFY(::chmod(QFile::encodeName(squatted).constData(), 0777) == 0);
        const auto removeSquat = qScopeGuard([&] { QDir(squatted).removeRecursively(); });

        QTemporaryDir home(QStringLiteral("/tmp/quillvane-home-XXXXXX"));
        QVERIFY(home.isValid());
        QVERIFY(::chown(QFile::encodeName(home.path()).constData(), kUser, kUser) == 0);
        QProcessEnvironment environment;
        environment.insert("HOME", home.path());
        environment.insert("PATH", qEnvironmentVariable("PATH"));
        environment.insert("DISPLAY", qEnvironmentVariable("DISPLAY")); // the program's own X connection
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        environment.insert("QUILLVANE_BACKEND_URL", "http://127.0.0.1:9");
        environment.insert("DBUS_SESSION_BUS_ADDRESS", "disabled:");
        const QStringList asUser{"--reuid=" + QString::number(kUser), "--regid=" + QString::number(kUser),
                                 "--clear-groups", "--", BUILD_DIR "/bin/quillvane"};

        QProcess first;
        first.setProcessEnvironment(environment);
        first.setWorkingDirectory(home.path());
        first.setProcessChannelMode(QProcess::MergedChannels);
        first.start("setpriv", asUser);
        QVERIFY(first.waitForStarted());
        QString firstOutput;
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         return (firstOutput += QString::fromUtf8(first.readAll()))
                             .contains("Dictation coordinator started");
                     },
                     30000),
                 qPrintable(firstOutput.right(3000)));

        QProcess second;
        second.setProcessEnvironment(environment);
        second.setWorkingDirectory(home.path());
        second.setProcessChannelMode(QProcess::MergedChannels);
        second.start("setpriv", asUser);
        QVERIFY(second.waitForStarted());
        QVERIFY2(ends(second, 30000), "the second start did not end");
        const QString secondOutput = QString::fromUtf8(second.readAll());
        QVERIFY2(second.exitCode() == 0 &&
                     secondOutput.contains("Quillvane is already running; showed its window"),
                 qPrintable(secondOutput.right(3000)));
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         return (firstOutput += QString::fromUtf8(first.readAll()))
                             .contains("Another start of Quillvane asked for the dashboard");
                     },
                     10000),
                 qPrintable(firstOutput.right(3000)));

        // Nothing of the program went into the squatted folder; its log is in its own folder.
        QCOMPARE(
            QDir(squatted).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
            QStringList());
        const QStringList own = QDir(home.filePath(".cache/quillvane")).entryList({"runtime-*"}, QDir::Dirs);
        QCOMPARE(own.size(), 1);
        const QString folder = home.filePath(".cache/quillvane/") + own.first();
        struct stat info {};
        QVERIFY(::lstat(QFile::encodeName(folder).constData(), &info) == 0);
        QCOMPARE(info.st_uid, kUser);
        QCOMPARE(int(info.st_mode & 07777), 0700);
        QVERIFY(readAll(folder + "/quillvane-runtime.log").contains("Dictation coordinator started"));

        QVERIFY(::kill(pid_t(first.processId()), SIGTERM) == 0);
        QVERIFY2(ends(first, 20000), "still running 20 s after SIGTERM");
        QCOMPARE(first.exitCode(), 0);
    }

    // Too little address space for the program's threads ends the start with a plain line and status 1
    // (it used to abort inside GLib or wait forever); 400 MB is enough to run.
    void tooLittleMemoryIsSaidPlainly_data() {
        QTest::addColumn<int>("kilobytes");
        QTest::addColumn<bool>("runs");
        QTest::newRow("250 MB") << 250000 << false;
        QTest::newRow("400 MB") << 400000 << true;
    }

    void tooLittleMemoryIsSaidPlainly() {
        QFETCH(int, kilobytes);
        QFETCH(bool, runs);
        QTemporaryDir root;
        QVERIFY(root.isValid());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QUILLVANE_BACKEND_URL", "http://127.0.0.1:9");
        environment.insert("XDG_CONFIG_HOME", root.filePath("config"));
        environment.insert("XDG_DATA_HOME", root.filePath("data"));
        environment.remove("QT_QPA_PLATFORM");
        QProcess app;
        app.setProcessEnvironment(environment);
        app.setWorkingDirectory(root.path());
        app.start("sh", {"-c", QStringLiteral("ulimit -v %1 && exec \"$0\" --hidden").arg(kilobytes),
                         BUILD_DIR "/bin/quillvane"});
        QVERIFY(app.waitForStarted());
        if (!runs) {
            QVERIFY2(ends(app, 30000), "neither started nor ended within 30 s");
            const QString errors = QString::fromUtf8(app.readAllStandardError());
            QCOMPARE(app.exitStatus(), QProcess::NormalExit);
            QCOMPARE(app.exitCode(), 1);
            QVERIFY2(errors.contains(
                         QRegularExpression("^Quillvane could not start: not enough memory \\(.+\\)\\. ",
                                            QRegularExpression::MultilineOption)),
                     qPrintable(errors.right(3000)));
            return;
        }
        QString errors;
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         return (errors += QString::fromUtf8(app.readAllStandardError()))
                                    .contains("Dictation coordinator started") ||
                                app.state() == QProcess::NotRunning;
                     },
                     30000) &&
                     app.state() == QProcess::Running,
                 qPrintable(errors.right(3000)));
        QVERIFY(::kill(pid_t(app.processId()), SIGTERM) == 0);
        QVERIFY2(ends(app, 20000), "still running 20 s after SIGTERM");
        QCOMPARE(app.exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(TestStartFilesEndToEnd)
#include "tst_start_files_e2e.moc"
