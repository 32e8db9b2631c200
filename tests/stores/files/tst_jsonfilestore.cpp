/*
 * Tests JsonFileStore and the stores built on it against a real folder for each test. The tests
 * cover where files resolve, and how a load treats missing, malformed, oversized or non-regular
 * files by renaming them aside with kCorruptSuffix. They also cover how a save creates folders,
 * writes compact JSON and is refused when a bad file could not be moved, along with owner-only
 * modes, partial decoding of entries, notices for folders that cannot be written to, strict id and
 * date parsing, and retries of refused saves. Each test slot runs between init and cleanup, which
 * start and stop the shared Fixture. Most checks read the lines that takeLog collects and the
 * texts of the StorageNotices singleton, so tests that depend on notices clear it first.
 */
#include "AppPaths.h"
#include "JsonFileStore.h"
#include "KnowledgeBaseStore.h"
#include "ManualScheduler.h"
#include "NotesStore.h"
#include "StorageNotices.h"
#include "StoreTestSupport.h"
#include "TranscriptionHistoryStore.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QScopeGuard>
#include <QUuid>

#include <sys/stat.h>
#include <unistd.h>

using namespace storetest;

namespace {

// The file name used by the generic-store tests; set-aside copies take this path plus
// kCorruptSuffix, and a second one also gets "-2".
const QString kName = QStringLiteral("things.json");

// A decoder that accepts an array of numbers and remembers it.
struct NumberList {
    // The last decoded array; it stays empty when the load fails before or during decoding, as
    // checked after the failed loads.
    QList<double> values;
    // Counts decoder calls, so a test can show that load never reached decoding (a missing file
    // leaves it at 0).
    int calls = 0;
    // The returned callback captures this, so the NumberList must outlive the load that uses it; a
    // temporary such as NumberList().decoder() works because the load finishes within the same
    // full expression.
    std::function<void(const QJsonValue&)> decoder() {
        return [this](const QJsonValue& json) {
            ++calls;
            values =
                JsonDecode::decodeArray<double>(json, QString(), [](const QJsonValue& v, const QString& p) {
                    return JsonDecode::decode(v, p, JsonDecode::Tag<double>{});
                });
        };
    }
};

// The permission bits of a file or folder (0600, 0700…); -1 when it is not there.
int modeOf(const QString& path) {
    // Zero-initialised so the struct is defined even when stat fails.
    struct stat info {};
    // stat follows links; masking with 07777 drops the file-type bits and keeps the permission,
    // setuid, setgid and sticky bits, so a folder with mode 0700 compares equal to 0700.
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

// Makes `folder` one this process cannot create files in, for as long as it lives: its mode loses the write
// bits, and a privileged process (which writes anyway) acts as user "nobody" meanwhile, with the folders
// above it opened for reading so that "nobody" can look into it.
class ReadOnlyFolder {
public:
    // m_parent is the folder that holds `folder`; it is touched only when running as root.
    explicit ReadOnlyFolder(const QString& folder)
        : m_folder(folder), m_parent(QFileInfo(folder).absolutePath()) {
        // 0555 removes the write bits for everyone; if chmod fails, active() reports false, and
        // the test that checks it stops instead of running with a writable folder.
        m_active = ::chmod(QFile::encodeName(m_folder).constData(), 0555) == 0;
        // Root writes regardless of mode bits, so the refusal can only be seen after dropping the
        // effective uid.
        if (m_active && ::geteuid() == 0) {
            // The logger is flushed on both sides of each uid switch, so output buffered under one
            // identity is not written out under the other.
            AppLogger::flush();
            // The parent gets 0755 so the unprivileged user can pass into the folder; the guard
            // counts as active only if both this chmod and seteuid succeed, and seteuid keeps the
            // saved root uid so the destructor can return to 0.
            m_active = ::chmod(QFile::encodeName(m_parent).constData(), 0755) == 0 && ::seteuid(65534) == 0;
            // Tells the destructor it must restore root and the parent's mode.
            m_switched = m_active;
        }
    }
    // Returns to root first, because only then may the parent's and the folder's modes be changed
    // again.
    ~ReadOnlyFolder() {
        if (m_switched) {
            AppLogger::flush();
            // The result of seteuid is held in a variable only so the call's result is not
            // discarded; a failure is not acted on.
            [[maybe_unused]] const int back = ::seteuid(0);
            ::chmod(QFile::encodeName(m_parent).constData(), 0700);
        }
        ::chmod(QFile::encodeName(m_folder).constData(), 0755);
    }
    // True when the folder was made read-only (and, as root, the effective user was switched), so
    // a test can refuse to go on otherwise.
    bool active() const { return m_active; }

private:
    QString m_folder;
    QString m_parent;
    // False if the folder chmod failed or, as root, the parent chmod or the seteuid failed.
    bool m_active = false;
    // True only when the effective uid was changed and must be put back.
    bool m_switched = false;
};

} // namespace

// Each private slot is a test case; a slot with a matching _data slot runs once for each row added
// there.
class TestJsonFileStore : public QObject {
    Q_OBJECT

private slots:
    // Runs once before all tests; the Fixture is set up with the run's temporary runtime
    // directory, which lives as long as the test object.
    void initTestCase() { Fixture::setUpProcess(m_runtime.path()); }
    // init and cleanup bracket every test function and every data row, so each one starts from a
    // fresh fixture.
    void init() { m_fixture.start(); }
    void cleanup() { m_fixture.stop(); }

    void storesResolveTheirFileInTheDataFolder() {
        // $XDG_DATA_HOME/quillvane, and the retry recording in its Retry folder.
        QTemporaryDir dataHome;
        // The old value is saved so the guard can put it back even when a QCOMPARE returns early.
        const QByteArray savedDataHome = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome.path()));
        // QStandardPaths test mode redirects to test locations, so it is turned off here to honour
        // XDG_DATA_HOME; the guard turns it back on for the later tests.
        QStandardPaths::setTestModeEnabled(false);
        // qScopeGuard runs on every way out of the function, including the early return of a
        // failing QCOMPARE.
        const auto restore = qScopeGuard([&] {
            QStandardPaths::setTestModeEnabled(true);
            qputenv("XDG_DATA_HOME", savedDataHome);
        });
        const QString folder = dataHome.path() + QStringLiteral("/quillvane");
        QCOMPARE(AppPaths::dataFolder(), folder);
        QCOMPARE(AppPaths::retryFolder(), folder + QStringLiteral("/Retry"));
        // A default-constructed store resolves to the data folder plus its own file name.
        QCOMPARE(KnowledgeBaseStore().filePath(), folder + QStringLiteral("/knowledge-base.json"));
        QCOMPARE(NotesStore().filePath(), folder + QStringLiteral("/notes.json"));
        QCOMPARE(TranscriptionHistoryStore().filePath(),
                 folder + QStringLiteral("/transcription-history.json"));
        // Passing a folder overrides the default; the rest of the tests rely on this to keep their
        // files in the fixture.
        QCOMPARE(NotesStore(m_fixture.folder()).filePath(), m_fixture.path(QStringLiteral("notes.json")));
    }

    void missingFileIsSilentAndCreatesNothing() {
        JsonFileStore store(kName, QStringLiteral("things"), m_fixture.folder());
        NumberList list;
        // A missing file makes load return false without calling the decoder, logging, or creating
        // anything.
        QVERIFY(!store.load(list.decoder()));
        QCOMPARE(list.calls, 0);
        QCOMPARE(takeLog(), QStringList());
        // init does not create the fixture folder, so its absence proves that loading made
        // nothing.
        QVERIFY(!QFileInfo::exists(m_fixture.folder()));
    }

    void saveCreatesTheFolderAndWritesCompactJson() {
        // Two levels below the fixture folder, and neither exists yet, so save must create the
        // whole chain.
        const QString folder = m_fixture.folder() + QStringLiteral("/deeper/still");
        JsonFileStore store(kName, QStringLiteral("things"), folder);
        // save takes a callback that returns the value to write; the exact bytes show output with
        // no spaces and no trailing newline.
        QVERIFY(store.save([] { return QJsonValue(QJsonObject{{"k", QJsonArray{1, "two", 3.5}}}); }));
        QCOMPARE(readFile(store.filePath()), QByteArray(R"({"k":[1,"two",3.5]})"));
        // Hidden is included so that a leftover temporary file with a dot name would also be
        // caught.
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{kName}); // no temporary left

        // A second save replaces the content, and an empty array is written as "[]".
        QVERIFY(store.save([] { return QJsonValue(QJsonArray{}); }));
        QCOMPARE(readFile(store.filePath()), QByteArray("[]"));
        QCOMPARE(takeLog(), QStringList());
    }

    // Each row gives the bytes to write, what to put at the path, and a fragment that the first
    // log line must contain.
    void unreadableFileIsSetAsideAndNeverOverwritten_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        QTest::newRow("not JSON") << QByteArray("[1, 2,") << "file"
                                  << "dataCorrupted";
        QTest::newRow("empty file") << QByteArray() << "file"
                                    << "dataCorrupted";
        // Valid JSON; only the decoder's element check fails, at index 1.
        QTest::newRow("decoder refuses") << QByteArray(R"([1,"x"])") << "file"
                                         << "typeMismatch at [1]";
        // The byte 0xff cannot occur in UTF-8, so the text is refused as corrupted data.
        QTest::newRow("invalid UTF-8") << QByteArray("[\"\xff\"]") << "file"
                                       << "dataCorrupted";
        QTest::newRow("a folder in its place") << QByteArray() << "folder"
                                               << "is a folder, not a regular file";
        // Nothing at the path may block the start or fill the memory.
        QTest::newRow("a named pipe") << QByteArray() << "fifo"
                                      << "is a named pipe, not a regular file";
        // A link to a device, where a plain read would not end, so load must judge what the link
        // points to before reading.
        QTest::newRow("a link to /dev/zero") << QByteArray() << "zero"
                                             << "is a device, not a regular file";
        // After "[1]" is written, resize grows the file to 2 GiB and leaves a sparse hole; the
        // reason text shows that the size limit refuses it before it is read.
        QTest::newRow("2 GB sparse file") << QByteArray("[1]") << "huge"
                                          << "is 2.0 GB, more than the 128.0 MB";
    }

    void unreadableFileIsSetAsideAndNeverOverwritten() {
        QFETCH(QByteArray, content);
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        const QString path = m_fixture.path(kName);
        const QByteArray native = QFile::encodeName(path);
        // The fixture folder must exist before anything can be placed in it.
        QVERIFY(QDir().mkpath(m_fixture.folder()));
        if (kind == "folder") {
            QVERIFY(QDir().mkpath(path + QStringLiteral("/inside")));
        } else if (kind == "fifo") {
            QVERIFY(::mkfifo(native.constData(), 0600) == 0);
        } else if (kind == "zero") {
            QVERIFY(::symlink("/dev/zero", native.constData()) == 0);
        } else {
            writeFile(path, content);
            if (kind == "huge") {
                // 2LL keeps the product in 64 bits; with plain int it would overflow at 2^31.
                QVERIFY(QFile::resize(path, 2LL * 1024 * 1024 * 1024));
            }
        }

        JsonFileStore store(kName, QStringLiteral("things"), m_fixture.folder());
        NumberList list;
        QVERIFY(!store.load(list.decoder()));
        QVERIFY(list.values.isEmpty());

        // The set-aside name is the original path with kCorruptSuffix appended.
        const QString aside = path + kCorruptSuffix;
        const QStringList log = takeLog();
        // Exactly two lines are logged: the load failure with its reason, then where the file was
        // moved.
        QCOMPARE(log.size(), 2);
        QVERIFY2(log.at(0).startsWith(QStringLiteral("ERROR Failed to load things: ")),
                 qPrintable(log.at(0)));
        QVERIFY2(log.at(0).contains(reason), qPrintable(log.at(0)));
        QCOMPARE(log.at(1), QStringLiteral("ERROR Set aside the unreadable things file path=") + aside);
        // isSymLink is checked as well because exists follows links, so a link left behind would
        // otherwise go unseen.
        QVERIFY(!QFileInfo::exists(path) && !QFileInfo(path).isSymLink());
        // What was there is kept as it was: the link itself (never what it points to), the pipe, the folder.
        struct stat kept {};
        // lstat rather than stat, so the link itself is examined and not /dev/zero.
        QVERIFY(::lstat(QFile::encodeName(aside).constData(), &kept) == 0);
        if (kind == "folder") {
            QVERIFY(QFileInfo(aside + QStringLiteral("/inside")).isDir());
        } else if (kind == "fifo") {
            QVERIFY(S_ISFIFO(kept.st_mode));
        } else if (kind == "zero") {
            QCOMPARE(QFileInfo(aside).symLinkTarget(), QStringLiteral("/dev/zero"));
        } else if (kind == "huge") {
            QCOMPARE(qint64(kept.st_size), 2LL * 1024 * 1024 * 1024);
        } else {
            QCOMPARE(readFile(aside), content);
        }
        // The notice shown to the user must name the new location.
        QVERIFY2(StorageNotices::instance().texts().join('\n').contains(aside),
                 qPrintable(StorageNotices::instance().texts().join('\n')));

        // The store goes on: the next save writes a fresh file and leaves the set-aside one alone.
        QVERIFY(store.save([] { return QJsonValue(QJsonArray{7}); }));
        QCOMPARE(readFile(path), QByteArray("[7]"));
        // System is needed to list the fifo and AllEntries lists the folder; exactly two entries
        // show the set-aside item was neither removed nor replaced.
        QCOMPARE(QDir(m_fixture.folder()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot),
                 QStringList({kName, kName + kCorruptSuffix}));
        // Only a plain file can be compared byte for byte after the save.
        if (kind == "file") {
            QCOMPARE(readFile(aside), content);
        }
    }

    // A store kept elsewhere behind a link (dotfiles in a repository of their own) is read through it, and
    // a file as large as years of notes is read whole.
    void aLinkToARegularFileAndALargeFileAreRead() {
        // The target lives outside the fixture folder, so the link is the only way the store can
        // reach it.
        QTemporaryDir elsewhere;
        const QString target = elsewhere.filePath("things.json");
        writeFile(target, "[1,2,3]");
        QVERIFY(QDir().mkpath(m_fixture.folder()));
        QVERIFY(QFile::link(target, m_fixture.path(kName)));
        NumberList list;
        QVERIFY(JsonFileStore(kName, QStringLiteral("things"), m_fixture.folder()).load(list.decoder()));
        QCOMPARE(list.values, (QList<double>{1, 2, 3}));
        // Removes only the link; the target stays in the temporary directory.
        QVERIFY(QFile::remove(m_fixture.path(kName)));

        // 10,000 notes of a minute of speech each (10,000 of five minutes weigh 42 MB, well below the limit).
        const QString words = QStringLiteral("we need more time to finish the project ").repeated(20);
        // Each body is the 40-character sentence repeated 20 times, which is 800 characters, plus
        // its index.
        QJsonArray array;
        for (int i = 0; i < 10000; ++i) {
            array.append(QJsonObject{{"id", QUuid::createUuid().toString(QUuid::WithoutBraces)},
                                     {"title", QStringLiteral("Voice note %1").arg(i)},
                                     {"body", words + QString::number(i)},
                                     {"timestamp", "2026-12-12T12:00:00Z"}});
        }
        // toJson writes indented output here, so the file is larger than its compact form.
        writeFile(m_fixture.path(QLatin1String(NotesStore::kFileName)), QJsonDocument(array).toJson());
        NotesStore notes(m_fixture.folder());
        // The NotesStore constructor loads the file itself, and all 10,000 entries must come
        // through.
        QCOMPARE(notes.notes().size(), 10000);
        QVERIFY2(!takeLog().join('\n').contains("ERROR"), "the notes were not read");
    }

    void secondBadFileInTheSameSecondGetsItsOwnName() {
        const QString path = m_fixture.path(kName);
        // Not JSON, so the load fails and the file is renamed aside.
        writeFile(path, "first");
        QVERIFY(
            !JsonFileStore(kName, QStringLiteral("things"), m_fixture.folder()).load(NumberList().decoder()));
        // The second bad file's plain set-aside name is already taken, so "-2" is appended rather
        // than overwriting the first.
        writeFile(path, "second");
        QVERIFY(
            !JsonFileStore(kName, QStringLiteral("things"), m_fixture.folder()).load(NumberList().decoder()));

        QCOMPARE(readFile(path + kCorruptSuffix), QByteArray("first"));
        QCOMPARE(readFile(path + kCorruptSuffix + QStringLiteral("-2")), QByteArray("second"));
        QVERIFY(takeLog().contains(QStringLiteral("ERROR Set aside the unreadable things file path=") + path +
                                   kCorruptSuffix + QStringLiteral("-2")));
    }

    void badFileThatCannotBeSetAsideIsKeptAndSavesAreRefused() {
        // A name that fits the file system but is too long once ".corrupt-…" is added, so the rename
        // fails even for a privileged user.
        const QString longName = QString(230, QLatin1Char('n')) + QStringLiteral(".json");
        // 230 + 5 gives 235 characters, which the folder accepts; with the suffix added, the
        // rename target is too long.
        const QString path = m_fixture.path(longName);
        writeFile(path, "{broken");

        JsonFileStore store(longName, QStringLiteral("things"), m_fixture.folder());
        // Both the load and the rename fail, so the broken file stays where it is.
        QVERIFY(!store.load(NumberList().decoder()));
        // The save is refused so the bad file that could not be moved is not overwritten, as the
        // next check confirms.
        QVERIFY(!store.save([] { return QJsonValue(QJsonArray{1}); }));

        QCOMPARE(readFile(path), QByteArray("{broken"));
        const QStringList log = takeLog();
        // Three lines in order: the load failure, the failed set-aside with its error, and the
        // refused save.
        QCOMPARE(log.size(), 3);
        QVERIFY(log.at(0).startsWith(QStringLiteral("ERROR Failed to load things: ")));
        QVERIFY2(log.at(1).startsWith(
                     QStringLiteral("ERROR Failed to set aside the unreadable things file path=") + path +
                     QStringLiteral(" error=")),
                 qPrintable(log.at(1)));
        QVERIFY2(log.at(2).startsWith(QStringLiteral("ERROR Failed to save things: ")),
                 qPrintable(log.at(2)));
    }

    void saveFailuresAreLogged() {
        // The folder cannot be created: a plain file stands where it should go.
        writeFile(m_fixture.path(QStringLiteral("blocker")), "x");
        // The folder path runs through a regular file, so creating it cannot succeed.
        const QString folder = m_fixture.path(QStringLiteral("blocker")) + QStringLiteral("/sub");
        JsonFileStore blocked(kName, QStringLiteral("things"), folder);
        QVERIFY(!blocked.save([] { return QJsonValue(QJsonArray{}); }));
        // The log line names the folder that could not be created.
        QCOMPARE(takeLog(),
                 QStringList{QStringLiteral("ERROR Failed to save things: Could not create the folder ") +
                             folder});

        // A value JSON cannot hold: nothing is written, the old file stays.
        JsonFileStore store(kName, QStringLiteral("things"), m_fixture.folder());
        // A good file is written first, so the failed save can be shown to leave it unchanged.
        QVERIFY(store.save([] { return QJsonValue(QJsonArray{1}); }));
        // The encoder passes NaN through JsonEncode::finiteNumber; save must return false and log
        // exactly one line.
        QVERIFY(!store.save([] { return QJsonArray{JsonEncode::finiteNumber(qQNaN())}; }));
        QCOMPARE(readFile(store.filePath()), QByteArray("[1]"));
        const QStringList log = takeLog();
        QCOMPARE(log.size(), 1);
        QVERIFY2(log.at(0).startsWith(QStringLiteral("ERROR Failed to save things: Unable to encode")),
                 qPrintable(log.at(0)));
    }

    void ownerOnlyStoreKeepsItsFolderAndFileToItsOwner() {
        JsonFileStore store(kName, QStringLiteral("things"), m_fixture.folder());
        // Called before save, so the folder and the file it creates get owner-only modes.
        store.restrictToOwner();
        QVERIFY(store.save([] { return QJsonValue(QJsonArray{1}); }));
        // 0700 for the folder and 0600 for the file.
        QCOMPARE(modeOf(m_fixture.folder()), 0700);
        QCOMPARE(modeOf(store.filePath()), 0600);

        // A file an earlier version left readable by others is made its owner's when it is read.
        QVERIFY(::chmod(QFile::encodeName(store.filePath()).constData(), 0644) == 0);
        // A fresh store on the same path, also restricted, corrects the mode during load, with no
        // save involved.
        JsonFileStore again(kName, QStringLiteral("things"), m_fixture.folder());
        again.restrictToOwner();
        NumberList list;
        QVERIFY(again.load(list.decoder()));
        QCOMPARE(modeOf(store.filePath()), 0600);
        QCOMPARE(list.values, QList<double>{1});
    }

    void entriesThatCannotBeReadAreLeftOutAndTold_data() {
        QTest::addColumn<QByteArray>("content");
        // kept lists the values that must survive decoding; notice is the start of the expected
        // notice text.
        QTest::addColumn<QList<double>>("kept");
        QTest::addColumn<QString>("notice"); // its start; it ends with the path the file was kept at
        // The one string among the numbers is dropped and the other two are kept.
        QTest::newRow("one bad entry") << QByteArray(R"([1,"x",3])") << QList<double>{1, 3}
                                       << "Part of your things could not be read (1 left out). The file as "
                                          "it was is kept at ";
        // null and {} both fail as numbers, so every entry is left out, yet the load still
        // succeeds.
        QTest::newRow("no good entry") << QByteArray(R"([null,{}])") << QList<double>{}
                                       << "Part of your things could not be read (2 left out). The file as "
                                          "it was is kept at ";
        // Unparseable JSON is a failure of the whole file and gets a different notice.
        QTest::newRow("not JSON") << QByteArray("[1,") << QList<double>{}
                                  << "Your things could not be read. The file is kept at ";
    }

    void entriesThatCannotBeReadAreLeftOutAndTold() {
        QFETCH(QByteArray, content);
        QFETCH(QList<double>, kept);
        QFETCH(QString, notice);
        // The notices singleton outlives each test, so it is emptied first.
        StorageNotices::instance().clear();
        writeFile(m_fixture.path(kName), content);
        JsonFileStore store(kName, QStringLiteral("things"), m_fixture.folder());
        QList<double> values;
        // decodeEntries is called on the store itself, so the store can count dropped entries and
        // keep a copy of the file.
        const bool loaded = store.load([&](const QJsonValue& json) {
            values = store.decodeEntries<double>(json, QString(), [](const QJsonValue& v, const QString& p) {
                return JsonDecode::decode(v, p, JsonDecode::Tag<double>{});
            });
        });
        QCOMPARE(values, kept);
        // Only the "not JSON" row fails to load.
        QCOMPARE(loaded, content != "[1,");
        // After a load, the count is the array length minus the kept values, e.g. 3 - 2 = 1 for
        // the first row; a failed load reports 0.
        QCOMPARE(store.entriesLeftOut(),
                 loaded ? int(QJsonDocument::fromJson(content).array().size() - kept.size()) : 0);
        // In every row the original bytes are kept at the set-aside path, even when the load
        // succeeded with entries left out.
        QCOMPARE(readFile(m_fixture.path(kName) + kCorruptSuffix), content);
        // Exactly one notice, ending with that path.
        QCOMPARE(StorageNotices::instance().texts(),
                 QStringList{notice + m_fixture.path(kName) + kCorruptSuffix});
        StorageNotices::instance().clear();
    }

    void aFolderThatCannotBeWrittenToIsTold() {
        StorageNotices::instance().clear();
        // A readable file exists before the folder is locked.
        writeFile(m_fixture.path(kName), "[1]");
        const QString folder = m_fixture.folder();
        const QString expected =
            QStringLiteral("The folder %1 cannot be written to: changes to your history, "
                           "notes and knowledge base are not saved.")
                .arg(folder);
        {
            // Scoped so the destructor restores write access and identity before the second half
            // runs.
            ReadOnlyFolder readOnly(folder);
            QVERIFY(readOnly.active());
            JsonFileStore store(kName, QStringLiteral("things"), folder);
            NumberList list;
            // By the time load returns, the notice is already posted, before any save is tried.
            QVERIFY(store.load(list.decoder()));
            QCOMPARE(list.values, QList<double>{1}); // what is there is still shown
            QCOMPARE(StorageNotices::instance().texts(), QStringList{expected});
            QVERIFY(!store.save([] { return QJsonValue(QJsonArray{2}); }));
            // A failed save for the same folder adds no second notice.
            QCOMPARE(StorageNotices::instance().texts(), QStringList{expected}); // one notice, not two
        }
        // Writable again: the next save that succeeds takes the notice back.
        JsonFileStore store(kName, QStringLiteral("things"), folder);
        // A successful save removes the notice.
        QVERIFY(store.save([] { return QJsonValue(QJsonArray{2}); }));
        QCOMPARE(StorageNotices::instance().texts(), QStringList());
        QCOMPARE(readFile(store.filePath()), QByteArray("[2]"));
        // The lines this test produced are taken and ignored.
        takeLog();
    }

    void storedFormsAreReadStrictly_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("isId");
        QTest::addColumn<bool>("accepted");
        // Upper and lower case hex with dashes are accepted; braces, missing dashes, the wrong
        // length and non-hex characters are not.
        QTest::newRow("id upper case") << "E621E1F8-C36C-495A-93FC-0C247A3E6E5F" << true << true;
        QTest::newRow("id lower case") << "e621e1f8-c36c-495a-93fc-0c247a3e6e5f" << true << true;
        QTest::newRow("id in braces") << "{E621E1F8-C36C-495A-93FC-0C247A3E6E5F}" << true << false;
        QTest::newRow("id without dashes") << "E621E1F8C36C495A93FC0C247A3E6E5F" << true << false;
        QTest::newRow("id too short") << "E621E1F8-C36C-495A-93FC-0C247A3E6E5" << true << false;
        QTest::newRow("id not hex") << "G621E1F8-C36C-495A-93FC-0C247A3E6E5F" << true << false;
        // Only whole seconds with a zone are accepted; a fraction, a missing zone or a date alone
        // is refused.
        QTest::newRow("date with Z") << "2026-03-14T15:09:26Z" << false << true;
        // 17:09:26+02:00 is the same instant as 15:09:26Z, so both rows compare equal to kStart.
        QTest::newRow("date with offset") << "2026-03-14T17:09:26+02:00" << false << true;
        QTest::newRow("date with fraction") << "2026-03-14T15:09:26.5Z" << false << false;
        QTest::newRow("date without zone") << "2026-03-14T15:09:26" << false << false;
        QTest::newRow("date only") << "2026-03-14" << false << false;
        // February 30 does not exist, so the text is refused even though its form is right.
        QTest::newRow("impossible date") << "2026-02-30T15:09:26Z" << false << false;
    }

    void storedFormsAreReadStrictly() {
        QFETCH(QString, text);
        QFETCH(bool, isId);
        QFETCH(bool, accepted);
        // Accepted text must parse to the expected value and reach QVERIFY(accepted); refused text
        // must throw DecodingError before that point.
        try {
            if (isId) {
                // The expected id comes from QUuid::fromString, which ignores case, so both case
                // rows compare to the same value.
                QCOMPARE(JsonFileStore::parseId(text, "[0].id"), QUuid::fromString(text));
            } else {
                QCOMPARE(JsonFileStore::parseDate(text, "[0].timestamp"), kStart);
            }
            QVERIFY(accepted);
        } catch (const DecodingError& error) {
            QVERIFY2(!accepted, qPrintable(error.description()));
            // Every refusal is DataCorrupted and carries the path passed as the second argument.
            QCOMPARE(error.kind(), DecodingError::Kind::DataCorrupted);
            QCOMPARE(error.path(), isId ? QStringLiteral("[0].id") : QStringLiteral("[0].timestamp"));
        }
    }

    // The stores that save at once on each change keep what the disk refused and write it once there is
    // room: on the retry's timer, or when the store goes (the way out). Home's notice says meanwhile that it
    // is not saved yet, and goes once it is.
    void refusedSaveIsWrittenOnceThereIsRoom_data() {
        QTest::addColumn<QString>("store");
        QTest::addColumn<bool>("byTimer");
        // Six rows in all: each of the three stores, combined with each of the two ways of getting
        // the save written.
        for (const char* store : {"history", "dictionary", "snippets"}) {
            QTest::addRow("%s, the retry's timer", store) << QString(store) << true;
            QTest::addRow("%s, the way out", store) << QString(store) << false;
        }
    }

    void refusedSaveIsWrittenOnceThereIsRoom() {
        QFETCH(QString, store);
        QFETCH(bool, byTimer);
        // The manual scheduler runs due tasks only when advance is called, using the fixture
        // clock; it is installed as current so the stores' retries use it, and the guard removes
        // it.
        ManualScheduler scheduler(m_fixture.clock());
        Scheduler::setCurrent(&scheduler);
        const auto restore = qScopeGuard([] { Scheduler::setCurrent(nullptr); });
        StorageNotices::instance().clear();
        // The dictionary and snippet rows both use the knowledge base store; only the history row
        // uses the transcription store.
        const bool history = store == QLatin1String("history");
        const QString file =
            m_fixture.path(history ? TranscriptionHistoryStore::kFileName : KnowledgeBaseStore::kFileName);
        // owner holds whichever store was made, so resetting it destroys that store, which is the
        // way-out path.
        std::unique_ptr<QObject> owner;
        auto* entries = history ? new TranscriptionHistoryStore(m_fixture.folder()) : nullptr;
        auto* knowledge = history ? nullptr : new KnowledgeBaseStore(m_fixture.folder());
        owner.reset(history ? static_cast<QObject*>(entries) : knowledge);
        // mkpath puts a folder at the file's own path, so the writer cannot replace the file.
        QVERIFY(QDir().mkpath(file)); // the writer fails: a folder stands where the file is replaced
        if (history) {
            // The change is saved at once; the refused save leaves one notice saying it is not
            // saved yet.
            entries->addEntry(QStringLiteral("bread and cheese"), std::nullopt, QStringLiteral("c"), 1);
        } else {
            if (store == QLatin1String("dictionary")) {
                knowledge->createDictionaryTerm(QStringLiteral("bread and cheese"), QString());
            } else {
                knowledge->createSnippet(QStringLiteral("bread and cheese"), QStringLiteral("v"));
            }
        }
        QCOMPARE(StorageNotices::instance().texts().size(), 1);
        QVERIFY2(StorageNotices::instance().texts().constFirst().contains("could not be saved yet"),
                 qPrintable(StorageNotices::instance().texts().constFirst()));
        // Advancing by the first delay fires the retry, which fails again and schedules another,
        // so one task stays pending.
        scheduler.advance(SaveRetry::kFirstDelay); // still refused: tried again later
        QCOMPARE(scheduler.pendingCount(), 1);
        QVERIFY(!readFile(file).contains("bread and cheese"));

        // rmdir succeeds only on an empty folder, so the failed attempts left nothing inside it.
        QVERIFY(QDir().rmdir(file)); // room again
        if (byTimer) {
            // Twice the first delay reaches the next retry; once it has written, nothing stays
            // pending and the notice is gone.
            scheduler.advance(2 * SaveRetry::kFirstDelay);
            QCOMPARE(scheduler.pendingCount(), 0);
            QCOMPARE(StorageNotices::instance().texts(), QStringList());
        } else {
            // Destroying the store writes the kept change on its way out.
            owner.reset();
        }
        // The quotes show the entry was written as a JSON string.
        QVERIFY2(readFile(file).contains("\"bread and cheese\""), readFile(file).constData());
    }

private:
    // Declared before m_fixture, so it is destroyed after it.
    QTemporaryDir m_runtime;
    Fixture m_fixture;
};

// QTEST_GUILESS_MAIN builds a main with a QCoreApplication that runs every slot; the moc include
// supplies the meta-object code for the Q_OBJECT class defined in this file.
QTEST_GUILESS_MAIN(TestJsonFileStore)
#include "tst_jsonfilestore.moc"
