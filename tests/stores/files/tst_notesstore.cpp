/*
 * Tests the notes store: creating, editing, renaming and deleting notes in memory (newest first),
 * and saving them as a compact JSON array in notes.json. Saves run on the background writer's
 * thread, so tests call BackgroundFileWriter::waitUntilWritten before they read the file or remove
 * it. A ManualScheduler tied to the fixture clock holds the delayed saves and retries until a test
 * calls advance, which lets the exact moment of each write be checked. Every test runs between
 * Fixture::start and stop, and takeLog collects the log lines produced so far so they can be
 * compared whole.
 */
#include "BackgroundFileWriter.h"
#include "ManualScheduler.h"
#include "NotesStore.h"
#include "StoreTestSupport.h"
#include "TextUtilities.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>

using namespace storetest;

namespace {

// Name of the notes file inside the fixture folder; every file check joins it to the folder with
// m_fixture.path.
const QString kFile = QStringLiteral("notes.json");

// The id as the log lines and the file write it, with no braces and in upper case, so string
// comparisons against them match exactly.
QString idText(const QUuid& id) {
    return id.toString(QUuid::WithoutBraces).toUpper();
}

// The notes on disk once the writes started so far have ended (they run on the writer's thread).
QList<NoteEntry> storedNotes(const QString& folder) {
    // Without the wait, a reading store could see the file from before the latest write; a fresh
    // store then loads whatever is on disk.
    BackgroundFileWriter::waitUntilWritten();
    return NotesStore(folder).notes();
}

// Ways a note edit waiting for its delayed save reaches the disk at once.
enum class WriteNow { Flush, DestroyStore, CreateNote, DeleteOtherNote };

// Ways a save the disk refused is written once there is room again.
enum class RetryBy { Timer, NextChange, Flush, DestroyStore };

} // namespace

// Registers both enums with Qt's meta-type system so QTest::addColumn and QFETCH can carry them as
// data columns.
Q_DECLARE_METATYPE(WriteNow)
Q_DECLARE_METATYPE(RetryBy)

class TestNotesStore : public QObject {
    Q_OBJECT

private slots:
    // Runs once before any test, handing the process set-up the temporary runtime directory owned
    // by m_runtime.
    void initTestCase() { Fixture::setUpProcess(m_runtime.path()); }
    // Runs before each test function and before each of its data rows.
    void init() { m_fixture.start(); }
    void cleanup() { m_fixture.stop(); }

    // Two notes go through memory, the file and a reload; the second note carries 750 ms past a
    // whole second to show what the file drops.
    void roundTripThroughTheFile() {
        const QDateTime withFraction = kStart.addMSecs(750);
        QList<NoteEntry> notes;
        {
            NotesStore store(m_fixture.folder());
            QSignalSpy changed(&store, &NotesStore::notesChanged);
            const NoteEntry first = store.createNote(QStringLiteral("New Note"), QString(), kStart);
            const NoteEntry second = store.createNote(QStringLiteral("  Ünïcödé 🎉 "),
                                                      QStringLiteral("line\nline \"2\""), withFraction);
            // One notesChanged for each createNote.
            QCOMPARE(changed.count(), 2);
            QCOMPARE(store.notes(), QList<NoteEntry>({second, first})); // newest first
            QCOMPARE(second.timestamp, withFraction);                   // memory keeps the fraction
            // title_chars counts characters of the title as given: 8 for "New Note", and 12 for
            // the second title, which keeps its surrounding blanks and counts the emoji as one.
            QCOMPARE(takeLog(),
                     QStringList({"INFO Note created id=" + idText(first.id) + " title_chars=8",
                                  "INFO Note created id=" + idText(second.id) + " title_chars=12"}));
            // Copied before the block ends and destroys the store, and before the file is read.
            notes = store.notes();
        }

        const QByteArray text = readFile(m_fixture.path(kFile));
        // No newlines and no ": " show that the file is written compactly, without indentation.
        QVERIFY(!text.contains('\n') && !text.contains(": "));
        const QJsonArray array = QJsonDocument::fromJson(text).array();
        QCOMPARE(array.size(), 2);
        // Element 0 is the newest note, so the file keeps the in-memory order, and the id is
        // written in upper case.
        QCOMPARE(array.at(0).toObject().value("id").toString(), idText(notes.at(0).id));
        // The timestamp is written in UTC with a Z suffix and without the milliseconds.
        QCOMPARE(array.at(0).toObject().value("timestamp").toString(),
                 QStringLiteral("2026-03-14T15:09:26Z"));

        NotesStore reloaded(m_fixture.folder());
        // The 750 ms are dropped on writing, not rounded up, so the reloaded note has exactly
        // kStart.
        notes[0].timestamp = kStart; // written with whole seconds
        QCOMPARE(reloaded.notes(), notes);
        // Loading logs only the number of entries it read.
        QCOMPARE(takeLog(), QStringList{"INFO Loaded notes entries=2"});
    }

    // Reading accepts a lower-case id, members in any order, an unknown member ("x"), and a
    // timestamp with an offset that names the same instant as kStart.
    void fileAcceptsLowerCaseIdsAndAnyMemberOrder() {
        writeFile(
            m_fixture.path(kFile),
            R"([{"timestamp":"2026-03-14T17:09:26+02:00","body":"b","title":"t","id":"aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee","x":1}])");
        NotesStore store(m_fixture.folder());
        QCOMPARE(store.notes(),
                 QList<NoteEntry>({{QUuid::fromString(QStringLiteral("AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE")),
                                    "t", "b", kStart}}));
    }

    // Each row gives a spoken transcript, the title and body the voice note should get, and the
    // chars value expected in the "Voice note added" log line.
    void voiceNoteTitleAndBody_data() {
        QTest::addColumn<QString>("transcript");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("body");
        QTest::addColumn<int>("chars");
        // Blank lines and blanks around the text are dropped from both title and body; the body
        // "Buy milk\nand bread" has 8 + 1 + 9 = 18 characters.
        QTest::newRow("leading blank lines and spaces") << "\n\n   \t Buy milk\nand bread  \n"
                                                        << "Buy milk"
                                                        << "Buy milk\nand bread" << 18;
        // The first line has 75 characters; the title keeps its first 60 (12 times "word ", ending
        // in a blank), and the body stays whole: 75 + 1 + 6 = 82.
        QTest::newRow("first line longer than 60 characters")
            << QString("word ").repeated(15) + "\nsecond" << QString("word ").repeated(12)
            << QString("word ").repeated(15) + "\nsecond" << 82;
        // Text made only of blanks, tabs and a line separator leaves an empty body and the
        // fallback title "Voice Note".
        QTest::newRow("only white space") << " \n\t\u2028 "
                                          << "Voice Note"
                                          << "" << 0;
        QTest::newRow("empty") << ""
                               << "Voice Note"
                               << "" << 0;
        // The title is trimmed but the body keeps the blanks inside it; chars is 14 rather than 15
        // because "\r\n" counts as a single character.
        QTest::newRow("title line trimmed, carriage returns break lines") << "First  \r\nSecond"
                                                                          << "First"
                                                                          << "First  \r\nSecond" << 14;
        // Both separators end the title line; the body has 3 + 1 + 3 + 1 + 5 = 13 characters.
        QTest::newRow("line and paragraph separators break lines") << "One\u2029Two\u2028Three"
                                                                   << "One"
                                                                   << "One\u2029Two\u2028Three" << 13;
        // 61 family emoji (each several code points), a blank and a flag: the title keeps 60 whole
        // characters.
        const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467");
        // The body has 61 families, a blank and a flag, 63 characters; the title is cut at 60
        // whole families, never in the middle of one.
        QTest::newRow("characters are grapheme clusters")
            << family.repeated(61) + QStringLiteral(" \U0001F1EB\U0001F1F7") << family.repeated(60)
            << family.repeated(61) + QStringLiteral(" \U0001F1EB\U0001F1F7") << 63;
    }

    void voiceNoteTitleAndBody() {
        QFETCH(QString, transcript);
        QFETCH(QString, title);
        QFETCH(QString, body);
        QFETCH(int, chars);
        NotesStore store(m_fixture.folder());
        const NoteEntry note = store.addVoiceNote(transcript, kStart);
        QCOMPARE(note.title, title);
        QCOMPARE(note.body, body);
        QCOMPARE(note.timestamp, kStart);
        QCOMPARE(store.notes(), QList<NoteEntry>{note});
        // Each voice note logs two lines: the creation with the title's character count, then the
        // addition with the body's count taken from the row.
        QCOMPARE(
            takeLog(),
            QStringList(
                {"INFO Note created id=" + idText(note.id) +
                     " title_chars=" + QString::number(Text::graphemeCount(title)),
                 QStringLiteral("INFO Voice note added id=%1 chars=%2").arg(idText(note.id)).arg(chars)}));
        QCOMPARE(storedNotes(m_fixture.folder()), store.notes());
    }

    // An empty optional leaves that field as it was; a value replaces it.
    void updateNote_data() {
        QTest::addColumn<std::optional<QString>>("title");
        QTest::addColumn<std::optional<QString>>("body");
        QTest::addColumn<QString>("expectedTitle");
        QTest::addColumn<QString>("expectedBody");
        QTest::newRow("title and body") << std::optional<QString>("T") << std::optional<QString>("B") << "T"
                                        << "B";
        // A title made only of blanks becomes "Untitled", while a title with text keeps its
        // surrounding blanks as typed.
        QTest::newRow("blank title becomes Untitled")
            << std::optional<QString>(" \n ") << std::optional<QString>() << "Untitled"
            << "body";
        QTest::newRow("surrounding blanks kept")
            << std::optional<QString>("  x  ") << std::optional<QString>() << "  x  "
            << "body";
        // A body may be set to the empty string.
        QTest::newRow("body only, may be empty")
            << std::optional<QString>() << std::optional<QString>("") << "title"
            << "";
        // With neither field given, the note stays the same, but a save is still made (checked
        // below).
        QTest::newRow("neither") << std::optional<QString>() << std::optional<QString>() << "title"
                                 << "body";
    }

    void updateNote() {
        QFETCH(std::optional<QString>, title);
        QFETCH(std::optional<QString>, body);
        QFETCH(QString, expectedTitle);
        QFETCH(QString, expectedBody);
        // The scheduler runs delayed saves only when advance moves the fixture clock past their
        // due time.
        ManualScheduler scheduler(m_fixture.clock());
        NotesStore store(m_fixture.folder(), &scheduler);
        const NoteEntry target = store.createNote(QStringLiteral("title"), QStringLiteral("body"), kStart);
        const NoteEntry newer = store.createNote(QStringLiteral("newer"), QString(), kStart.addSecs(60));
        // Deletes the file left by the two creations, so the file read later can only come from
        // the save that follows the update.
        QFile::remove(m_fixture.path(kFile));
        // Discards the creation log lines so that only lines from the update onward are compared.
        takeLog();

        store.updateNote(target.id, title, body);
        const QList<NoteEntry> expected{newer, {target.id, expectedTitle, expectedBody, kStart}};
        // The updated note keeps its place behind the newer note and keeps its original timestamp.
        QCOMPARE(store.notes(), expected); // neither moved nor re-stamped
        scheduler.advance(NotesStore::kSaveDelay);
        QCOMPARE(storedNotes(m_fixture.folder()), expected); // saved even when nothing changed
        // The update and its save log nothing; the only line comes from the reading store in
        // storedNotes.
        QCOMPARE(takeLog(), QStringList{"INFO Loaded notes entries=2"});
    }

    // Keystrokes are written together: `edits` are the moments (ms) of body changes, `writes` the moments
    // the file is replaced; each write holds the last keystroke made before it.
    void editsAreWrittenTogether_data() {
        // Both columns are milliseconds since the first edit.
        QTest::addColumn<QList<int>>("edits");
        QTest::addColumn<QList<int>>("writes");
        // One edit at 0 is written at 500, which is one save delay later.
        QTest::newRow("one keystroke") << QList<int>{0} << QList<int>{500};
        // Each key press pushes the write back, so the last press at 900 is written at 900 + 500 =
        // 1400.
        QTest::newRow("a burst is one write after the last key")
            << QList<int>{0, 100, 200, 300, 400, 500, 600, 700, 800, 900} << QList<int>{1400};
        // The first burst ends at 100 and is written at 600; the second ends at 1200 and is
        // written at 1700.
        QTest::newRow("two bursts") << QList<int>{0, 100, 1000, 1200} << QList<int>{600, 1700};
        QList<int> steady;
        for (int at = 0; at <= 6000; at += 400) {
            steady << at;
        }
        // Edits every 400 ms never leave a 500 ms pause, yet a write still comes at 5000, counted
        // from the first waiting edit; the last edit, at 6000, is written at 6500.
        QTest::newRow("steady typing still reaches the disk every 5 s") << steady << QList<int>{5000, 6500};
    }

    void editsAreWrittenTogether() {
        QFETCH(QList<int>, edits);
        QFETCH(QList<int>, writes);
        ManualScheduler scheduler(m_fixture.clock());
        NotesStore store(m_fixture.folder(), &scheduler);
        const QUuid id = store.createNote(QStringLiteral("t"), QString(), kStart).id;
        // The creation's own save must finish before the file is deleted, or it could appear later
        // and be counted as a write.
        BackgroundFileWriter::waitUntilWritten();
        QFile::remove(m_fixture.path(kFile));

        QList<int> written;
        QString lastTyped;
        // Each 100 ms step first advances the clock, then records and deletes any new file, and
        // only then makes that moment's edit, so a write seen at a given moment holds only edits
        // made before it.
        for (int at = 0; at <= 12000; at += 100) {
            if (at > 0) {
                scheduler.advance(std::chrono::milliseconds(100));
            }
            BackgroundFileWriter::waitUntilWritten();
            if (QFileInfo::exists(m_fixture.path(kFile))) {
                written << at;
                // The file must hold the latest edit typed before this step.
                QCOMPARE(storedNotes(m_fixture.folder()).first().body, lastTyped);
                // Deleting the file lets the next write be seen as a new file.
                QVERIFY(QFile::remove(m_fixture.path(kFile)));
            }
            if (edits.contains(at)) {
                lastTyped = QStringLiteral("typed until %1 ms").arg(at);
                store.updateNote(id, std::nullopt, lastTyped);
            }
        }
        QCOMPARE(written, writes);
        // After the quiet stretch at the end, no edit is still waiting to be saved.
        QVERIFY(!store.hasUnsavedEdits());
    }

    void waitingEditIsWrittenAtOnce_data() {
        QTest::addColumn<WriteNow>("how");
        QTest::newRow("flush") << WriteNow::Flush;
        QTest::newRow("store destroyed") << WriteNow::DestroyStore;
        QTest::newRow("a note created") << WriteNow::CreateNote;
        QTest::newRow("another note deleted") << WriteNow::DeleteOtherNote;
    }

    // Each way must write the waiting edit without the scheduler being advanced.
    void waitingEditIsWrittenAtOnce() {
        QFETCH(WriteNow, how);
        ManualScheduler scheduler(m_fixture.clock());
        auto store = std::make_unique<NotesStore>(m_fixture.folder(), &scheduler);
        const NoteEntry other = store->createNote(QStringLiteral("other"), QString(), kStart);
        const NoteEntry edited = store->createNote(QStringLiteral("t"), QString(), kStart);
        BackgroundFileWriter::waitUntilWritten();
        // The file is gone, so the file read below can only come from the way under test.
        QFile::remove(m_fixture.path(kFile));
        store->updateNote(edited.id, QStringLiteral("Plan"), QStringLiteral("last keystroke"));
        QVERIFY(store->hasUnsavedEdits());
        // Until the save delay runs out, the edit exists only in memory.
        QVERIFY(!QFileInfo::exists(m_fixture.path(kFile)));

        switch (how) {
        case WriteNow::Flush:
            store->flush();
            break;
        case WriteNow::DestroyStore:
            // Destroying the store must write the waiting edit on the way out.
            store.reset();
            break;
        case WriteNow::CreateNote:
            store->createNote(QStringLiteral("new"), QString(), kStart);
            break;
        case WriteNow::DeleteOtherNote:
            store->deleteNote(other.id);
            break;
        }
        BackgroundFileWriter::waitUntilWritten();
        // A fresh store reads the file to show that the edit was stored.
        const std::optional<NoteEntry> reloaded = NotesStore(m_fixture.folder()).note(edited.id);
        QVERIFY(reloaded);
        QCOMPARE(reloaded->title, QStringLiteral("Plan"));
        QCOMPARE(reloaded->body, QStringLiteral("last keystroke"));
        // The delayed save for the edit is cancelled once the edit has been written.
        QCOMPARE(scheduler.pendingCount(), 0); // no second write of the same edit later

        // With nothing waiting, a flush writes nothing.
        QVERIFY(QFile::remove(m_fixture.path(kFile)));
        // Empty after DestroyStore, so the flush check is made only while a store is left.
        if (store) {
            QVERIFY(!store->hasUnsavedEdits());
            store->flush();
        }
        // A flush with nothing waiting creates no file.
        QVERIFY(!QFileInfo::exists(m_fixture.path(kFile)));
    }

    // A title made for a note replaces only the title the note was created with.
    void renameIfTitleIs_data() {
        // Columns: the title the user leaves before the rename, whether the rename names the
        // note's own id, whether it should happen, and the title expected afterwards.
        QTest::addColumn<QString>("current");
        QTest::addColumn<bool>("sameId");
        QTest::addColumn<bool>("renamed");
        QTest::addColumn<QString>("title");
        QTest::newRow("title untouched") << "Notes from the sync" << true << true << "Team sync";
        QTest::newRow("user typed a title") << "Agenda" << true << false << "Agenda";
        QTest::newRow("user cleared the title") << "Untitled" << true << false << "Untitled";
        QTest::newRow("user added to the title")
            << "Notes from the sync!" << true << false << "Notes from the sync!";
        QTest::newRow("note deleted") << "Notes from the sync" << false << false << "Notes from the sync";
    }

    void renameIfTitleIs() {
        QFETCH(QString, current);
        QFETCH(bool, sameId);
        QFETCH(bool, renamed);
        QFETCH(QString, title);
        ManualScheduler scheduler(m_fixture.clock());
        NotesStore store(m_fixture.folder(), &scheduler);
        // The voice note's title comes from its transcript, "Notes from the sync", and note.title
        // is what renameIfTitleIs is later told to expect.
        const NoteEntry note = store.addVoiceNote(QStringLiteral("Notes from the sync"), kStart);
        // Stands for the user's own edit, made before the generated title arrives.
        store.updateNote(note.id, current, std::nullopt);
        QSignalSpy changed(&store, &NotesStore::notesChanged);

        const QUuid target = sameId ? note.id : QUuid::createUuid();
        // The rename happens only for an existing id whose current title matches the expected
        // title exactly, and it returns whether it happened.
        QCOMPARE(store.renameIfTitleIs(target, note.title, QStringLiteral("Team sync")), renamed);
        QCOMPARE(store.notes().first().title, title);
        QCOMPARE(store.notes().first().body, QStringLiteral("Notes from the sync"));
        // notesChanged fires only when the title really changed.
        QCOMPARE(changed.count(), renamed ? 1 : 0);
        store.flush();
        QCOMPARE(storedNotes(m_fixture.folder()).first().title, title);
    }

    // Updating or deleting an id that is not there changes nothing: no signal, no log line and no
    // save.
    void unknownIdsAreIgnored() {
        NotesStore store(m_fixture.folder());
        const NoteEntry only = store.createNote(QStringLiteral("t"), QStringLiteral("b"), kStart);
        // The creation's own save is written first (in the background), then the file goes.
        BackgroundFileWriter::waitUntilWritten();
        QFile::remove(m_fixture.path(kFile));
        takeLog();
        QSignalSpy changed(&store, &NotesStore::notesChanged);

        store.updateNote(QUuid::createUuid(), QStringLiteral("x"), QStringLiteral("y"));
        store.deleteNote(QUuid::createUuid());
        QCOMPARE(store.notes(), QList<NoteEntry>{only});
        QCOMPARE(changed.count(), 0);
        QCOMPARE(takeLog(), QStringList());
        // No file appears, so an update with no effect does not save.
        QVERIFY(!QFileInfo::exists(m_fixture.path(kFile)));

        QVERIFY(store.note(only.id) == only);
        // note() takes an optional id; without one it finds nothing.
        QVERIFY(!store.note(std::nullopt));
        QVERIFY(!store.note(QUuid::createUuid()));
    }

    // Deleting the last note writes an empty array and does not remove the file.
    void deletingTheOnlyNoteLeavesAnEmptyArray() {
        NotesStore store(m_fixture.folder());
        const NoteEntry note = store.createNote(QStringLiteral("Groceries"), QString(), kStart);
        takeLog();
        store.deleteNote(note.id);
        QVERIFY(store.notes().isEmpty());
        BackgroundFileWriter::waitUntilWritten();
        QCOMPARE(readFile(m_fixture.path(kFile)), QByteArray("[]"));
        // "Groceries" has 9 characters.
        QCOMPARE(takeLog(), QStringList{"INFO Note deleted id=" + idText(note.id) + " title_chars=9"});
    }

    void failedSaveKeepsTheNote() {
        // A plain file stands where the folder should be, so the save cannot create notes.json.
        writeFile(m_fixture.folder(), "a file where the folder should be");
        NotesStore store(m_fixture.folder());
        const NoteEntry note = store.createNote(QStringLiteral("t"), QString(), kStart);
        QCOMPARE(store.notes(), QList<NoteEntry>{note});
        const QStringList log = takeLog();
        // The first line is the creation's log line and the second is the save error.
        QCOMPARE(log.size(), 2);
        QVERIFY2(log.at(1).startsWith(QStringLiteral("ERROR Failed to save notes: ")), qPrintable(log.at(1)));
    }

    // What is typed while the disk refuses every write is kept, the store says it is not saved yet, and
    // it reaches the file once there is room: by the retry's timer, with the next change, or on the way out.
    void refusedSaveIsWrittenOnceThereIsRoom_data() {
        QTest::addColumn<RetryBy>("by");
        QTest::newRow("the retry's timer") << RetryBy::Timer;
        QTest::newRow("the next change") << RetryBy::NextChange;
        QTest::newRow("flush on the way out") << RetryBy::Flush;
        QTest::newRow("store destroyed") << RetryBy::DestroyStore;
    }

    // Drives a save that keeps failing through its retries, then frees the path and checks each
    // way that the kept edit is written.
    void refusedSaveIsWrittenOnceThereIsRoom() {
        QFETCH(RetryBy, by);
        ManualScheduler scheduler(m_fixture.clock());
        auto store = std::make_unique<NotesStore>(m_fixture.folder(), &scheduler);
        QSignalSpy ended(store.get(), &NotesStore::saveEnded);
        QSignalSpy unsaved(store.get(), &NotesStore::unsavedChanged);
        const QUuid id = store->createNote(QStringLiteral("Shopping"), QString(), kStart).id;
        // QTRY keeps processing events until the creation's save reports its end.
        QTRY_COMPARE(ended.count(), 1);
        // The writer fails from here on: a folder stands where the file is replaced.
        QVERIFY(QFile::remove(m_fixture.path(kFile)));
        // A folder at the file's path makes every later attempt to replace the file fail.
        QVERIFY(QDir().mkdir(m_fixture.path(kFile)));

        store->updateNote(id, std::nullopt, QStringLiteral("bread and cheese"));
        // The delayed save now fails, which makes the second saveEnded.
        scheduler.advance(NotesStore::kSaveDelay);
        QTRY_COMPARE(ended.count(), 2);
        QVERIFY(store->unsaved());
        // unsavedChanged fires once, on becoming unsaved.
        QCOMPARE(unsaved.count(), 1);
        // The timer tries again while the disk still refuses: still not saved, and tried again later.
        scheduler.advance(SaveRetry::kFirstDelay);
        QTRY_COMPARE(ended.count(), 3);
        QVERIFY(store->unsaved());
        QCOMPARE(scheduler.pendingCount(), 1);
        QCOMPARE(store->note(id)->body, QStringLiteral("bread and cheese"));

        QVERIFY(QDir().rmdir(m_fixture.path(kFile))); // room again
        QString expected = QStringLiteral("bread and cheese");
        switch (by) {
        case RetryBy::Timer:
            // Twice the first delay is enough to reach the retry that follows a failed one.
            scheduler.advance(2 * SaveRetry::kFirstDelay);
            break;
        case RetryBy::NextChange:
            expected += QStringLiteral(", apples");
            // The new edit's own delayed save writes both the kept text and the addition.
            store->updateNote(id, std::nullopt, expected);
            scheduler.advance(NotesStore::kSaveDelay);
            break;
        case RetryBy::Flush:
            store->flush();
            break;
        case RetryBy::DestroyStore:
            store.reset();
            break;
        }
        BackgroundFileWriter::waitUntilWritten();
        const QList<NoteEntry> stored = storedNotes(m_fixture.folder());
        QCOMPARE(stored.size(), 1);
        QCOMPARE(stored.first().body, expected);
        if (store) {
            // The second unsavedChanged is the return to saved, and no retry is left waiting.
            QTRY_VERIFY(!store->unsaved());
            QCOMPARE(unsaved.count(), 2);
            QCOMPARE(scheduler.pendingCount(), 0);
        }
    }

    // kept is the number of notes read; leftOut is the number the log should report as left out.
    void unreadableNotesAreLeftOutAndTheFileSetAside_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("kept");
        QTest::addColumn<int>("leftOut"); // 0: nothing could be read
        const QByteArray good =
            R"({"id":"00000000-0000-0000-0000-000000000001","title":"t","body":"b","timestamp":"2026-03-14T15:09:26Z"})";
        // An entry with a fractional second is left out, because the file is expected to hold
        // whole seconds only.
        QTest::newRow("one note with a fractional second")
            << "[" + good +
                   R"(,{"id":"00000000-0000-0000-0000-000000000002","title":"t","body":"b","timestamp":"2026-03-14T15:09:26.5Z"}])"
            << 1 << 1;
        // A timestamp without a zone is left out.
        QTest::newRow("timestamp without zone")
            << QByteArray(
                   R"([{"id":"00000000-0000-0000-0000-000000000002","title":"t","body":"b","timestamp":"2026-03-14T15:09:26"}])")
            << 0 << 1;
        QTest::newRow("body missing")
            << "[" + good +
                   R"(,{"id":"00000000-0000-0000-0000-000000000002","title":"t","timestamp":"2026-03-14T15:09:26Z"}])"
            << 1 << 1;
        QTest::newRow("title null")
            << QByteArray(
                   R"([{"id":"00000000-0000-0000-0000-000000000002","title":null,"body":"b","timestamp":"2026-03-14T15:09:26Z"}])")
            << 0 << 1;
        // A bad id leaves out only its own entry; the good entry after it is still read.
        QTest::newRow("malformed id before a good one")
            << QByteArray(R"([{"id":"1","title":"t","body":"b","timestamp":"2026-03-14T15:09:26Z"},)") +
                   good + "]"
            << 1 << 1;
        // A top-level object is not read at all, so leftOut is 0.
        QTest::newRow("an object at the top") << "{\"notes\":[" + good + "]}" << 0 << 0;
        // Cut-off JSON cannot be parsed at all, so leftOut is 0.
        QTest::newRow("truncated") << "[" + good.left(40) << 0 << 0;
    }

    void unreadableNotesAreLeftOutAndTheFileSetAside() {
        QFETCH(QByteArray, content);
        QFETCH(int, kept);
        QFETCH(int, leftOut);
        writeFile(m_fixture.path(kFile), content);
        // The unreadable file is copied to this path, whose name is the file's name plus
        // kCorruptSuffix.
        const QString aside = m_fixture.path(kFile) + kCorruptSuffix;
        NotesStore store(m_fixture.folder());
        QCOMPARE(store.notes().size(), kept);
        for (const NoteEntry& note : store.notes()) {
            // Only the good entry, whose id ends in 1, can be kept.
            QCOMPARE(note.id, QUuid::fromString(QStringLiteral("00000000-0000-0000-0000-000000000001")));
        }
        // setAsideLogProblem returns an empty string when the log reports the set-aside copy and
        // the count left out as expected, and otherwise a description shown on failure.
        const QString problem = setAsideLogProblem(takeLog(), QStringLiteral("notes"), aside, leftOut);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        // The set-aside copy holds the original bytes unchanged.
        QCOMPARE(readFile(aside), content);
        QCOMPARE(storedNotes(m_fixture.folder()), store.notes());

        const NoteEntry note = store.createNote(QStringLiteral("fresh"), QString(), kStart);
        QCOMPARE(storedNotes(m_fixture.folder()), store.notes());
        QCOMPARE(store.notes().first(), note);
        // Later saves leave the set-aside copy alone.
        QCOMPARE(readFile(aside), content);
    }

private:
    // Declared before m_fixture, so it is constructed before the fixture and destroyed after it.
    QTemporaryDir m_runtime;
    Fixture m_fixture;
};

// Generates main with a QCoreApplication and no GUI, then runs every private slot as a test.
QTEST_GUILESS_MAIN(TestNotesStore)
#include "tst_notesstore.moc"
