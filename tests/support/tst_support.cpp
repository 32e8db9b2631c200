/*
 * Tests the support layer: a hand-advanced clock and scheduler alongside the Qt-timer scheduler,
 * coroutine delays, text cleanup and grapheme counting, ISO date parsing, private runtime and data
 * folders, the file-backed UserDefaults store and how it treats unreadable files, SaveRetry's
 * backoff, and the StorageNotices list. Several tests change process-wide state (environment
 * variables, the umask, the current Clock, the StorageNotices singleton) and either restore it
 * with a scope guard or clear the singleton before use. File-system tests work inside
 * QTemporaryDir folders. PipeOpenWatch runs a thread beside the code under test, so that a
 * blocking open of a named pipe fails the test instead of hanging it.
 */
#include "AppPaths.h"
#include "Clock.h"
#include "IsoDate.h"
#include "ManualScheduler.h"
#include "RuntimeDirectory.h"
#include "SaveRetry.h"
#include "StorageNotices.h"
#include "TextUtilities.h"
#include "UserDefaults.h"

#include <QDir>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <qcoro/qcorotask.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string_view>
#include <thread>

#include <fcntl.h>

using namespace std::chrono_literals;

namespace {
// Appends the label only after the delay resumes the coroutine, so the order of the log shows the
// order in which the delays ran out. The scheduler and log are references and must outlive the
// task.
QCoro::Task<void> waitThenRecord(Scheduler& scheduler, std::chrono::milliseconds delay, QStringList& log,
                                 QString label) {
    co_await scheduler.delay(delay);
    log << label;
}
} // namespace

namespace {
// The permission bits of a file or folder (0600, 0700…); -1 when it is not there.
int modeOf(const QString& path) {
    struct stat info {};
    // Masking with 07777 keeps the permission bits plus setuid, setgid and sticky while dropping
    // the file-type bits, so a folder reads back as 0700. stat follows symbolic links, so a link
    // reports its target's mode.
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

// Watches a named pipe while the code under test runs: should that code open it for reading (and wait
// there for a writer for good), the watcher sees the reader, lets it go on by opening and closing the
// writing end, and remembers it, so that the test fails at once instead of at its time limit.
class PipeOpenWatch {
public:
    // The thread starts in the initializer list. m_thread is declared last so that m_path, m_stop
    // and m_opened are already constructed when the lambda first reads them.
    explicit PipeOpenWatch(const QByteArray& path)
        : m_path(path), m_thread([this] {
              // Polls every 10 ms until stop() is called, so a reader is noticed within about one
              // sleep.
              while (!m_stop) {
                  // Opening the writing end without blocking succeeds only while a reader has it open.
                  const int fd = ::open(m_path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                  if (fd >= 0) {
                      ::close(fd);
                      // Atomic because the watcher thread writes it while the test thread reads it
                      // in stop().
                      m_opened = true;
                  }
                  std::this_thread::sleep_for(10ms);
              }
          }) {}
    // Joining in the destructor ensures the thread never outlives the members it reads; destroying
    // a joinable std::thread would terminate the process.
    ~PipeOpenWatch() { stop(); }
    // Whether anyone opened the pipe for reading while it was watched.
    bool stop() {
        // Set before join so the loop ends after its current sleep.
        m_stop = true;
        if (m_thread.joinable()) {
            m_thread.join();
        }
        return m_opened;
    }

private:
    QByteArray m_path;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_opened{false};
    std::thread m_thread;
};
} // namespace

class TestSupport : public QObject {
    Q_OBJECT

private slots:
    // advance runs only the actions due by the new time: after 99 ms nothing has run, and at 100
    // ms both 100 ms actions run in the order they were scheduled. The cancelled action never
    // runs, and nothing is pending at the end.
    void manualSchedulerRunsActionsInDueOrder() {
        ManualClock clock;
        ManualScheduler scheduler(clock);
        QStringList log;
        scheduler.singleShot(300ms, [&] { log << "c"; });
        scheduler.singleShot(100ms, [&] { log << "a"; });
        scheduler.singleShot(100ms, [&] { log << "b"; }); // same due time: scheduling order
        auto cancelled = scheduler.singleShot(200ms, [&] { log << "cancelled"; });
        cancelled.cancel();
        QVERIFY(!cancelled.isActive());

        scheduler.advance(99ms);
        QVERIFY(log.isEmpty());
        scheduler.advance(1ms);
        QCOMPARE(log, QStringList({"a", "b"}));
        scheduler.advance(1s);
        QCOMPARE(log, QStringList({"a", "b", "c"}));
        QCOMPARE(scheduler.pendingCount(), 0);
    }

    // Fires at 100, 200 and 300 ms and then cancels itself from inside its own action. The clock
    // still ends at the full 1 s, so advance moves the clock to each due time before running the
    // action there, and then on to the end.
    void manualSchedulerRepeatsAndSeesItsOwnTime() {
        ManualClock clock;
        ManualScheduler scheduler(clock);
        const auto start = clock.monotonic();
        QList<std::chrono::nanoseconds> firedAt;
        // Declared before the lambda so the lambda can capture it by reference and cancel through
        // it.
        TimerHandle handle;
        handle = scheduler.repeating(100ms, [&] {
            firedAt << clock.monotonic() - start;
            if (firedAt.size() == 3) {
                handle.cancel(); // cancelling from inside the action stops it
            }
        });
        scheduler.advance(1s);
        QCOMPARE(firedAt, (QList<std::chrono::nanoseconds>{100ms, 200ms, 300ms}));
        QCOMPARE(clock.monotonic() - start, std::chrono::nanoseconds(1s));
    }

    // The inner action falls due at 50 + 50 = 100 ms, inside the same advance(100ms) call, so
    // actions scheduled during an advance still run if they fall due within its window.
    void manualSchedulerActionMayScheduleAnother() {
        ManualClock clock;
        ManualScheduler scheduler(clock);
        QStringList log;
        scheduler.singleShot(50ms, [&] {
            log << "first";
            scheduler.singleShot(50ms, [&] { log << "second"; });
        });
        scheduler.advance(100ms);
        QCOMPARE(log, QStringList({"first", "second"}));
    }

    // Each delay counts from when its task was created: "fast" appears exactly at 40 ms, and
    // "slow" only once the total passes 400 ms.
    void delayResumesCoroutineAfterItsTime() {
        ManualClock clock;
        ManualScheduler scheduler(clock);
        QStringList log;
        auto slow = waitThenRecord(scheduler, 400ms, log, "slow");
        auto fast = waitThenRecord(scheduler, 40ms, log, "fast");
        scheduler.advance(39ms);
        QVERIFY(log.isEmpty());
        scheduler.advance(1ms);
        QCOMPARE(log, QStringList({"fast"}));
        scheduler.advance(400ms);
        QCOMPARE(log, QStringList({"fast", "slow"}));
    }

    // Uses real timers. The QTRY_ macros keep the event loop running until the condition holds or
    // they time out. The cancelled 10 ms shot never fires, even though it was due before the 20 ms
    // one.
    void qtSchedulerFiresAndCancels() {
        QtScheduler scheduler;
        int fired = 0;
        bool cancelledFired = false;
        auto cancelled = scheduler.singleShot(10ms, [&] { cancelledFired = true; });
        scheduler.singleShot(20ms, [&] { ++fired; });
        cancelled.cancel();
        QTRY_COMPARE(fired, 1);
        QVERIFY(!cancelledFired);

        int ticks = 0;
        TimerHandle repeating = scheduler.repeating(5ms, [&] { ++ticks; });
        QTRY_VERIFY(ticks >= 3);
        repeating.cancel();
        const int afterCancel = ticks;
        // A 30 ms wait covers several 5 ms periods, so any tick after cancel would show up as a
        // changed count.
        QTest::qWait(30);
        QCOMPARE(ticks, afterCancel);

        QStringList log;
        // waitFor runs an event loop until the coroutine finishes, so the Qt scheduler's delay can
        // fire.
        QCoro::waitFor(waitThenRecord(scheduler, 5ms, log, "done"));
        QCOMPARE(log, QStringList({"done"}));
    }

    // Wall time moves with advance: 1500 ms after a whole-second start shows .500 and the next
    // second. Resetting to nullptr makes current() stop returning this stack object, which would
    // dangle once the test returns.
    void manualClockMovesWallTimeWithMonotonicTime() {
        ManualClock clock(QDateTime(QDate(2026, 12, 9), QTime(9, 43, 6), Qt::UTC));
        clock.advance(1500ms);
        QCOMPARE(IsoDate::formatWithMilliseconds(clock.now()), QStringLiteral("2026-12-09T09:43:07.500Z"));
        Clock::setCurrent(&clock);
        QCOMPARE(Clock::current().now(), clock.now());
        Clock::setCurrent(nullptr);
        QVERIFY(&Clock::current() != &clock);
    }

    // Counts user-perceived characters: a ZWJ family sequence, a regional-indicator pair and a
    // letter with a combining accent are each one; a skin-tone emoji plus "!" is two; CR LF forms
    // one cluster, so "a\r\nb" counts three.
    void graphemeCount_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qsizetype>("expected");
        QTest::newRow("empty") << QString() << qsizetype(0);
        QTest::newRow("ascii") << QStringLiteral("hello") << qsizetype(5);
        QTest::newRow("zwj family") << QString::fromUtf8(
                                           "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466")
                                    << qsizetype(1);
        QTest::newRow("flag") << QString::fromUtf8("\U0001F1E9\U0001F1EA") << qsizetype(1);
        QTest::newRow("combining accent") << QString::fromUtf8("e\u0301") << qsizetype(1);
        QTest::newRow("skin tone") << QString::fromUtf8("\U0001F44D\U0001F3FD!") << qsizetype(2);
        QTest::newRow("crlf is one") << QStringLiteral("a\r\nb") << qsizetype(3);
    }
    void graphemeCount() {
        QFETCH(QString, text);
        QFETCH(qsizetype, expected);
        QCOMPARE(Text::graphemeCount(text), expected);
    }

    void controlCharactersAreRemoved_data() {
        QTest::addColumn<QString>("received");
        QTest::addColumn<QString>("kept");
        // Views keep embedded NULs.
        const auto u = [](std::u16string_view text) { return QString::fromUtf16(text.data(), text.size()); };
        // The right-to-left mark U+200F is kept, while the embedding, override and isolate
        // controls in a later row are removed.
        QTest::newRow("plain text untouched") << u(u"Grüße, مرحبا \u200F👍🏽 done.")
                                              << u(u"Grüße, مرحبا \u200F👍🏽 done.");
        QTest::newRow("line feeds, tabs and separators stay")
            << u(u"a\tb\nc\u2028d\u2029") << u(u"a\tb\nc\u2028d\u2029");
        QTest::newRow("CR LF and a bare CR, VT, FF or NEL become a line feed")
            << u(u"one\r\ntwo\rthree\u000bfour\u000cfive\u0085six\r")
            << u(u"one\ntwo\nthree\nfour\nfive\nsix\n");
        // Only ESC and BEL go; the printable rest of each escape sequence stays as ordinary text.
        QTest::newRow("escape sequences lose their ESC")
            << u(u"\u001b[2J\u001b]0;title\u0007red\u001b[0m") << u(u"[2J]0;titlered[0m");
        // The explicit length 7 is needed because the literal contains a NUL.
        QTest::newRow("NUL, DEL, other C0")
            << u(std::u16string_view(u"a\0b\u007f\u0008c\u0001", 7)) << u(u"abc");
        QTest::newRow("C1 controls") << u(u"x\u009b31myz\u0080") << u(u"x31myz");
        QTest::newRow("bidirectional overrides and isolates")
            << u(u"\u202Etxt.exe\u202C \u202A\u202B\u202D\u2066\u2067\u2068\u2069ok") << u(u"txt.exe ok");
        QTest::newRow("only controls") << u(std::u16string_view(u"\u001b\u0007\0", 3)) << QString();
    }
    // Running the function again on its own output must change nothing.
    void controlCharactersAreRemoved() {
        QFETCH(QString, received);
        QFETCH(QString, kept);
        QCOMPARE(Text::withoutControlCharacters(received), kept);
        QCOMPARE(Text::withoutControlCharacters(kept), kept);
    }

    void trimmingAndUuidText() {
        // Leading and trailing tab, newline, CR and U+00A0 are removed while the inner space
        // stays.
        QCOMPARE(Text::trimmed(QString::fromUtf8(" \t\n x y \u00A0\r\n")), QStringLiteral("x y"));
        // The UUID text is 36 characters long, upper case, parses back as a UUID, and differs
        // between calls.
        const QString uuid = Text::newUuidText();
        QCOMPARE(uuid.size(), 36);
        QCOMPARE(uuid, uuid.toUpper());
        QVERIFY(!QUuid::fromString(uuid).isNull());
        QVERIFY(Text::newUuidText() != uuid);
    }

    // Rows fix the rules: a zone or offset is required, offsets are converted to UTC, and digits
    // beyond milliseconds are truncated rather than rounded.
    void isoDates_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("utc"); // empty: not a date
        QTest::newRow("whole seconds") << "2026-12-09T09:43:06Z"
                                       << "2026-12-09T09:43:06.000Z";
        QTest::newRow("milliseconds") << "2026-12-09T09:43:06.123Z"
                                      << "2026-12-09T09:43:06.123Z";
        QTest::newRow("microseconds truncated") << "2026-12-09T09:43:06.123456Z"
                                                << "2026-12-09T09:43:06.123Z";
        QTest::newRow("offset") << "2026-12-09T10:43:06+01:00"
                                << "2026-12-09T09:43:06.000Z";
        QTest::newRow("no zone") << "2026-12-09T09:43:06"
                                 << "";
        QTest::newRow("bad month") << "2026-13-09T09:43:06Z"
                                   << "";
        QTest::newRow("garbage") << "yesterday"
                                 << "";
    }
    void isoDates() {
        QFETCH(QString, text);
        QFETCH(QString, utc);
        const auto parsed = IsoDate::parse(text);
        if (utc.isEmpty()) {
            QVERIFY(!parsed);
            return;
        }
        QVERIFY(parsed);
        QCOMPARE(IsoDate::formatWithMilliseconds(*parsed), utc);
        // format drops the milliseconds: the first 19 characters of the millisecond form, followed
        // by Z.
        QCOMPARE(IsoDate::format(*parsed), utc.left(19) + "Z");
    }

    void runtimeDirectoryIsPrivate() {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
        // The variable is overridden only around path() and restored at once, so a failing
        // comparison cannot leak it to later tests.
        qputenv("XDG_RUNTIME_DIR", root.path().toUtf8());
        const QString path = RuntimeDirectory::path();
        qputenv("XDG_RUNTIME_DIR", saved);
        QCOMPARE(path, root.filePath("quillvane"));
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
        QCOMPARE(info.st_mode & 0777, 0700u);

        // A folder left open to others is tightened; a file or a symbolic link in its place is refused.
        const QString loose = root.filePath("loose");
        QVERIFY(QDir().mkdir(loose));
        QVERIFY(QFile::setPermissions(loose, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                 QFile::ReadOther | QFile::ExeOther));
        // A folder at 0705 is tightened to 0700 rather than refused.
        QVERIFY(RuntimeDirectory::ensurePrivateDirectory(loose));
        QCOMPARE(::stat(QFile::encodeName(loose).constData(), &info), 0);
        QCOMPARE(info.st_mode & 0777, 0700u);

        QFile file(root.filePath("file"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QString why;
        QVERIFY(!RuntimeDirectory::ensurePrivateDirectory(file.fileName(), &why));
        QVERIFY(why.contains("not a folder"));
        QVERIFY(QFile::link(loose, root.filePath("link")));
        // A link is refused even though its target is a folder.
        QVERIFY(!RuntimeDirectory::ensurePrivateDirectory(root.filePath("link")));
    }

    // Without a runtime folder from the session, /tmp/quillvane-<uid> comes first and a folder in the user's
    // cache folder after it (for when another user took that name), the same at every start.
    void runtimeDirectoryFallsBackToTheCacheFolder() {
        const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
        const QByteArray savedCache = qgetenv("XDG_CACHE_HOME");
        // Restores both variables on every exit, including an early return from a failed QCOMPARE.
        const auto restore = qScopeGuard([&] {
            qputenv("XDG_RUNTIME_DIR", savedRuntime);
            qputenv("XDG_CACHE_HOME", savedCache);
        });
        QTemporaryDir cache;
        qunsetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_CACHE_HOME", cache.path().toUtf8());
        const QStringList candidates = RuntimeDirectory::candidates();
        QCOMPARE(candidates.size(), 2);
        QCOMPARE(candidates.at(0), QStringLiteral("/tmp/quillvane-%1").arg(::getuid()));
        QVERIFY2(candidates.at(1).startsWith(cache.filePath("quillvane/runtime-")),
                 qPrintable(candidates.at(1)));
        // A second call gives the same list, so the cache-folder name does not change from one
        // start to the next.
        QCOMPARE(RuntimeDirectory::candidates(), candidates);
    }

    // Every folder the app makes is its owner's only, the missing ones above it too, whatever the umask;
    // a folder that was there already keeps its mode.
    void createdFoldersAreTheOwnersOnly() {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        // With a umask of 0, any 0700 result comes from the code itself rather than from the
        // process mask.
        const mode_t savedMask = ::umask(0);
        const auto restoreMask = qScopeGuard([savedMask] { ::umask(savedMask); });
        // Root is set to 0750 and must still be 0750 afterwards: a folder that already exists
        // keeps its mode.
        QVERIFY(QFile::setPermissions(root.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                       QFile::ReadGroup | QFile::ExeGroup));
        const QString deep = root.filePath("share/quillvane/Retry");
        QVERIFY(AppPaths::makeOwnerOnlyPath(deep));
        QVERIFY(AppPaths::makeOwnerOnlyPath(deep)); // there already
        struct stat info {};
        for (const QString& folder : {root.filePath("share"), root.filePath("share/quillvane"), deep}) {
            QCOMPARE(::stat(QFile::encodeName(folder).constData(), &info), 0);
            QCOMPARE(info.st_mode & 0777, 0700u);
        }
        QCOMPARE(::stat(QFile::encodeName(root.path()).constData(), &info), 0);
        QCOMPARE(info.st_mode & 0777, 0750u);

        QFile file(root.filePath("file"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        // A path below a regular file and an empty path both fail instead of creating anything.
        QVERIFY(!AppPaths::makeOwnerOnlyPath(root.filePath("file/below")));
        QVERIFY(!AppPaths::makeOwnerOnlyPath(QString()));
    }

    void dataFolderReachedThroughALinkIsTightenedWhenOurs_data() {
        QTest::addColumn<bool>("ours");
        QTest::newRow("the user's own folder") << true;
        QTest::newRow("another user's folder") << false;
    }

    void dataFolderReachedThroughALinkIsTightenedWhenOurs() {
        QFETCH(bool, ours);
        QTemporaryDir root;
        QVERIFY(root.isValid());
        // A data folder moved to another disk and linked back, made at 0755 by an earlier version.
        const QString target = root.filePath("elsewhere/quillvane");
        QVERIFY(QDir().mkpath(target + "/Retry"));
        // Both folders start at 0755, so any 0700 afterwards was set by checkDataFolders.
        for (const QString& folder : {target, target + "/Retry"}) {
            QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
        }
        if (!ours) {
            if (::geteuid() != 0) {
                QSKIP("needs root to give the folder to another user (as in CI)");
            }
            // Handing the folder to uid + 1 requires root; otherwise the row is skipped.
            QCOMPARE(::chown(QFile::encodeName(target).constData(), ::geteuid() + 1, ::getegid()), 0);
        }
        const QString link = root.filePath("quillvane");
        QVERIFY(QFile::link(target, link));

        // Called through the link, so the target is reached by following it.
        AppPaths::checkDataFolders(link);

        QCOMPARE(modeOf(target), ours ? 0700 : 0755);
        QCOMPARE(modeOf(target + "/Retry"), 0700); // ours either way
        QVERIFY(QFileInfo(link).isSymLink());      // the link itself stays
    }

    // Each value keeps its kind across reopening: the string "true" is not read back as a bool,
    // and 3.0 stays a double. NaN is not stored, and the removed key is gone. The inner scope
    // destroys the first instance before the second one reads the file.
    void userDefaultsKeepKindsAcrossReopening() {
        QTemporaryDir folder;
        const QString path = folder.filePath("settings.json");
        {
            UserDefaults defaults(path);
            defaults.setBool("quillvane.flag", false);
            defaults.setInteger("quillvane.count", 7);
            defaults.setDouble("quillvane.threshold", -45.5);
            defaults.setDouble("quillvane.whole", 3.0);
            defaults.setString("quillvane.name", "true");
            defaults.setData("quillvane.hotkey", R"({"id":1})");
            defaults.setDouble("quillvane.nan", std::nan(""));
            defaults.setString("quillvane.gone", "x");
            defaults.remove("quillvane.gone");
        }
        UserDefaults reopened(path);
        QCOMPARE(reopened.boolValue("quillvane.flag"), std::optional<bool>(false));
        QCOMPARE(reopened.integerValue("quillvane.count"), std::optional<qint64>(7));
        QCOMPARE(reopened.doubleValue("quillvane.threshold"), std::optional<double>(-45.5));
        QCOMPARE(reopened.doubleValue("quillvane.whole"), std::optional<double>(3.0));
        QCOMPARE(reopened.stringValue("quillvane.name"), std::optional<QString>("true"));
        QCOMPARE(reopened.dataValue("quillvane.hotkey"), std::optional<QByteArray>(R"({"id":1})"));
        // Another kind is not the asked kind.
        QCOMPARE(reopened.boolValue("quillvane.name"), std::nullopt);
        QCOMPARE(reopened.stringValue("quillvane.flag"), std::nullopt);
        QCOMPARE(reopened.doubleValue("quillvane.flag"), std::nullopt);
        QCOMPARE(reopened.integerValue("quillvane.threshold"), std::nullopt);
        QVERIFY(!reopened.contains("quillvane.nan"));
        QVERIFY(!reopened.contains("quillvane.gone"));
    }

    void unreadableUserDefaultsAreKeptAside_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("not JSON") << "file";
        QTest::newRow("a folder") << "folder";
        QTest::newRow("a named pipe") << "fifo";
        QTest::newRow("a link to /dev/zero") << "zero";
        QTest::newRow("2 GB sparse file") << "huge";
    }

    // Whatever is in the settings file's place is renamed aside as it is (never opened to wait on, never
    // read whole when it is huge), the user is told where it went, and the next write starts a new file.
    void unreadableUserDefaultsAreKeptAside() {
        QFETCH(QString, kind);
        // Cleared first so that the notice check at the end sees only this test's texts.
        StorageNotices::instance().clear();
        QTemporaryDir folder;
        const QString path = folder.filePath("settings.json");
        const QByteArray native = QFile::encodeName(path);
        if (kind == "folder") {
            QVERIFY(QDir().mkpath(path));
        } else if (kind == "fifo") {
            QVERIFY(::mkfifo(native.constData(), 0600) == 0);
        } else if (kind == "zero") {
            QVERIFY(::symlink("/dev/zero", native.constData()) == 0);
        } else {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("{ not json");
            file.close();
            if (kind == "huge") {
                // resize extends the file sparsely to 2 GB, keeping the invalid JSON at its start.
                QVERIFY(QFile::resize(path, 2LL * 1024 * 1024 * 1024));
            }
        }
        struct stat before {};
        // lstat records the entry itself (for the link, the link rather than /dev/zero), so its
        // inode can later prove that this same entry was renamed.
        QVERIFY(::lstat(native.constData(), &before) == 0);

        std::optional<PipeOpenWatch> watch;
        if (kind == "fifo") {
            // Started before UserDefaults is constructed, so any open made during construction is
            // seen.
            watch.emplace(native);
        }
        UserDefaults defaults(path);
        // stop() joins the watcher and returns true if a reader opened the pipe.
        QVERIFY2(!watch || !watch->stop(),
                 "the named pipe was opened to be read (where nobody writes, that waits for good)");
        QVERIFY(!defaults.contains("quillvane.flag"));
        // Set aside on reading, before anything is written: a write into a named pipe left in place would
        // wait for a reader for good.
        const QStringList aside =
            QDir(folder.path()).entryList({"settings.json.corrupt-*"}, QDir::AllEntries | QDir::System);
        QCOMPARE(aside.size(), 1);
        struct stat left {};
        QVERIFY2(::lstat(native.constData(), &left) != 0, "the unreadable file is still in its place");
        QVERIFY(defaults.setBool("quillvane.flag", true));
        QCOMPARE(UserDefaults(path).boolValue("quillvane.flag"), std::optional<bool>(true));

        const QString kept = folder.filePath(aside.first());
        struct stat after {};
        QVERIFY(::lstat(QFile::encodeName(kept).constData(), &after) == 0);
        // An unchanged inode shows the entry was renamed, not copied and recreated.
        QCOMPARE(after.st_ino, before.st_ino); // the very thing that was there, renamed
        if (kind == "file") {
            QFile file(kept);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), QByteArray("{ not json"));
        }
        // The user is told where the old file went.
        QVERIFY2(StorageNotices::instance().texts().join('\n').contains(kept),
                 qPrintable(StorageNotices::instance().texts().join('\n')));
    }

    // When the unreadable file cannot be renamed aside, the defaults are used in memory and nothing is ever
    // written over it.
    void unreadableUserDefaultsThatStayInPlaceAreNeverWrittenOver() {
        StorageNotices::instance().clear();
        QTemporaryDir folder;
        // Too long a name once ".corrupt-…" is added: the rename fails even for a privileged user.
        const QString path = folder.filePath(QString(240, QLatin1Char('s')) + ".json");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("{ not json");
        file.close();

        UserDefaults defaults(path);
        // The write reports failure, yet the value is still held in memory for this run.
        QVERIFY(!defaults.setBool("quillvane.flag", true));
        QCOMPARE(defaults.boolValue("quillvane.flag"), std::optional<bool>(true)); // for this run
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("{ not json"));
        // Still one file in the folder, holding its original text: nothing was written beside it
        // or over it.
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files).size(), 1);
        QVERIFY2(StorageNotices::instance().texts().join('\n').contains("changes are not saved"),
                 qPrintable(StorageNotices::instance().texts().join('\n')));
    }

    void settingsAreReadableByTheirOwnerOnly() {
        // A new folder and file are made owner-only; a file an earlier run left readable by others is
        // tightened; the mode survives the replacing writes.
        QTemporaryDir folder;
        const QString fresh = folder.filePath("new/quillvane/settings.json");
        // Missing parent folders are created at 0700 and the new file at 0600.
        UserDefaults(fresh).setBool("quillvane.flag", true);
        QCOMPARE(modeOf(QFileInfo(fresh).absolutePath()), 0700);
        QCOMPARE(modeOf(fresh), 0600);

        const QString old = folder.filePath("settings.json");
        QFile file(old);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(R"({"quillvane.flag":true})");
        file.close();
        QVERIFY(::chmod(QFile::encodeName(old).constData(), 0644) == 0);
        UserDefaults defaults(old);
        QCOMPARE(defaults.boolValue("quillvane.flag"), std::optional<bool>(true));
        QVERIFY(defaults.setBool("quillvane.flag", false));
        // The 0644 file read fine and is 0600 after one write.
        QCOMPARE(modeOf(old), 0600);
    }

    void writesWithNothingToChangeAreNotFailures() {
        // QSettings leaves the file alone when nothing changed: that is no failed save.
        QTemporaryDir folder;
        StorageNotices::instance().clear();
        UserDefaults defaults(folder.filePath("settings.json"));
        // Removing an absent key succeeds both before the file exists and after it has been
        // written, and raises no notice.
        QVERIFY(defaults.remove("quillvane.absent"));
        QVERIFY(defaults.setBool("quillvane.flag", true));
        QVERIFY(defaults.remove("quillvane.absent"));
        QVERIFY2(StorageNotices::instance().texts().isEmpty(),
                 qPrintable(StorageNotices::instance().texts().join('\n')));
    }

    // A failed save is tried again after 2 s, then at doubling intervals up to 30 s; a save the owner starts
    // meanwhile takes the retry's place, and once one is written nothing more is tried.
    void saveRetryWaitsLongerEachTimeUpToItsLongest() {
        // Trace from the first failure at 0 s: retries at 2, 6, 14 and 30 s (gaps of 2, 4, 8 and
        // 16); the next doubling would be 32, which is capped at 30, giving 60, 90 and 120.
        ManualClock clock;
        ManualScheduler scheduler(clock);
        const auto start = clock.monotonic();
        QList<std::chrono::seconds> savedAt;
        bool refused = true;
        std::unique_ptr<SaveRetry> retry;
        // retry is declared first so the save action can report back through it: failed() while
        // refused is true, written() otherwise.
        retry = std::make_unique<SaveRetry>(
            [&] {
                savedAt << std::chrono::duration_cast<std::chrono::seconds>(clock.monotonic() - start);
                refused ? retry->failed() : retry->written();
            },
            &scheduler);
        QSignalSpy unsaved(retry.get(), &SaveRetry::unsavedChanged);
        retry->failed();
        QVERIFY(retry->unsaved());
        scheduler.advance(120s);
        using std::chrono::seconds;
        QCOMPARE(savedAt, (QList<seconds>{seconds(2), seconds(6), seconds(14), seconds(30), seconds(60),
                                          seconds(90), seconds(120)}));
        // started() replaces the pending retry; because the owner's save never reports an outcome,
        // 60 more seconds bring no retry and the count stays at 7.
        retry->started(); // the owner's own save: its outcome decides
        scheduler.advance(60s);
        QCOMPARE(savedAt.size(), 7);
        refused = false;
        // Runs the save once more (the 8th); it now succeeds, so unsaved turns false. The spy
        // counts two changes: true at the first failure, false here.
        retry->saveNowIfUnsaved(); // the way out
        QVERIFY(!retry->unsaved());
        QCOMPARE(unsaved.count(), 2);
        QCOMPARE(scheduler.pendingCount(), 0);
        // Already saved, so no save runs and the count stays at 8.
        retry->saveNowIfUnsaved(); // nothing left to save
        QCOMPARE(savedAt.size(), 8);
    }

    // A repeated key replaces its text in its original position; identical text and withdrawing an
    // unknown key raise no signal. That leaves four signals: a, b, a replaced, and a withdrawn.
    // Clearing at the end keeps the singleton empty for later tests.
    void storageNoticesKeepOnePerKeyInOrder() {
        StorageNotices& notices = StorageNotices::instance();
        notices.clear();
        QSignalSpy changed(&notices, &StorageNotices::changed);
        notices.report("a", "first");
        notices.report("b", "second");
        notices.report("a", "first again");
        notices.report("a", "first again"); // no change, no signal
        QCOMPARE(notices.texts(), QStringList({"first again", "second"}));
        notices.withdraw("a");
        notices.withdraw("unknown");
        QCOMPARE(notices.texts(), QStringList({"second"}));
        QCOMPARE(changed.count(), 4);
        notices.clear();
    }
};

// The test runs without a GUI application, and the .moc include is needed because the Q_OBJECT
// class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestSupport)
#include "tst_support.moc"
