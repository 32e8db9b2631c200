/*
 * Tests for the notes page that run against a real NotesStore in a fresh temporary folder, a
 * DashboardState, and a FakeVoice recorder that the test sets and that records the calls it
 * receives. Tests create, delete and edit notes through the store or through clicks and keys. They
 * then check the state's selected note, the list rows, what the accessibility tree reports as
 * focused, and the text that reaches the notes file. Two tests rebuild the store on a
 * ManualScheduler so that delayed saves run only when the test advances the clock. Those tests
 * reset the page and store before the scheduler leaves scope.
 */
#include "BackgroundFileWriter.h"
#include "DashboardState.h"
#include "ManualScheduler.h"
#include "NoteList.h"
#include "NotesPage.h"
#include "NotesStore.h"
#include "PageTestSupport.h"
#include "RuntimeLogCapture.h"
#include "VoiceNoteControl.h"

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// Registering the enum as a metatype lets RecordingMode be a QTest data column in voiceNoteButton.
Q_DECLARE_METATYPE(RecordingMode)

namespace {

// The getters return the public fields, which the test sets before emitting changed().
// startRecording and stopRecording only append a line to calls and finish at once, so a test can
// check exactly what the page asked for.
class FakeVoice : public VoiceNoteControl {
public:
    bool running = false;
    RecordingMode mode = RecordingMode::Transcription;
    std::optional<QString> summary;
    QStringList calls;

    bool recorderIsRecording() const override { return running; }
    RecordingMode activeMode() const override { return mode; }
    std::optional<QString> lastRecordingSummary() const override { return summary; }
    QCoro::Task<> startRecording(RecordingMode m, OutputMode o) override {
        // A call records the log labels of the recording mode and output mode, for example "start
        // note paste".
        calls << QStringLiteral("start %1 %2").arg(logLabel(m), logLabel(o));
        co_return;
    }
    QCoro::Task<> stopRecording() override {
        calls << QStringLiteral("stop");
        co_return;
    }
};

NoteList* listOf(const QWidget* page) {
    return page->findChild<NoteList*>(QStringLiteral("notesList"));
}

// Reads each row's title through the list, in the list's own order.
QStringList rowTitles(const QWidget* page) {
    QStringList result;
    const NoteList* list = listOf(page);
    for (qsizetype i = 0; i < list->count(); ++i)
        result << list->titleText(i);
    return result;
}

// Clicks the row of note `id`.
void clickNote(const QWidget* page, const QUuid& id) {
    NoteList* list = listOf(page);
    QVERIFY(list->indexOf(id) >= 0);
    // The click lands at the center of the note's row. The QVERIFY above stops the helper if the
    // note has no row.
    QTest::mouseClick(list, Qt::LeftButton, {}, list->rowRect(list->indexOf(id)).center());
}

// What a screen reader is told has the keyboard: a list's focused row, else the focused widget; its name
// and where it is on the screen.
QAccessibleInterface* focusedFace() {
    // The focus child of the focused widget's accessible object is the focused row when that
    // widget is a list. For any other widget, the widget's own object is used.
    QWidget* focused = QApplication::focusWidget();
    QAccessibleInterface* face = focused ? QAccessible::queryAccessibleInterface(focused) : nullptr;
    QAccessibleInterface* child = face ? face->focusChild() : nullptr;
    return child ? child : face;
}

} // namespace

// Init gives each slot a fresh folder, store, state and voice recorder. Cleanup drops the store
// first and the folder last, so nothing still refers to the folder when it is removed.
class TestNotesPage : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<NotesStore> m_store;
    std::unique_ptr<DashboardState> m_state;
    std::unique_ptr<FakeVoice> m_voice;

    // Width sets the layout: above sideBySideWidth() the list and editor sit side by side. Events
    // are processed after show() so that the first selection and layout are done.
    std::unique_ptr<NotesPage> makePage(int width = 1000) {
        auto page = std::make_unique<NotesPage>(*m_store, *m_voice, *m_state);
        page->resize(width, 700);
        page->show();
        QCoreApplication::processEvents();
        return page;
    }

private slots:
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        m_store = std::make_unique<NotesStore>(m_dir->path());
        m_state = std::make_unique<DashboardState>();
        m_voice = std::make_unique<FakeVoice>();
    }
    void cleanup() {
        m_store.reset();
        m_state.reset();
        m_voice.reset();
        m_dir.reset();
    }

    // With no notes, the list's empty label and the editor's empty state are shown, Delete is
    // disabled, and nothing is selected.
    void emptyStore() {
        auto page = makePage();
        QVERIFY(page->findChild<QLabel*>(QStringLiteral("notesEmpty"))->isVisible());
        QVERIFY(!page->findChild<QPushButton*>(QStringLiteral("deleteNoteButton"))->isEnabled());
        QVERIFY(page->findChild<QWidget*>(QStringLiteral("noteEmptyState"))->isVisible());
        QCOMPARE(m_state->selectedNoteID(), std::nullopt);
    }

    void newNoteAndDelete() {
        const NoteEntry old = m_store->createNote(QStringLiteral("Old"), QStringLiteral("a\nb\nc"),
                                                  QDateTime::currentDateTimeUtc());
        auto page = makePage();
        QCOMPARE(m_state->selectedNoteID(), std::optional(old.id)); // selected on show
        RuntimeLogCapture log;
        // The new note takes the top of the list and becomes the selected note.
        QTest::mouseClick(page->findChild<QPushButton*>(QStringLiteral("newNoteButton")), Qt::LeftButton);
        QCOMPARE(m_store->notes().size(), 2);
        const NoteEntry created = m_store->notes().first();
        QCOMPARE(created.title, QStringLiteral("New Note"));
        QCOMPARE(m_state->selectedNoteID(), std::optional(created.id));
        QCoreApplication::processEvents();
        QCOMPARE(rowTitles(page.get()), QStringList({"New Note", "Old"}));
        const QStringList created_lines = log.lines().filter(QStringLiteral("Note created id="));
        QCOMPARE(created_lines.size(), 1);
        // The title stays out of the log; only its length is there.
        QVERIFY(created_lines.first().endsWith(QStringLiteral(" title_chars=8")));
        QCOMPARE(page->findChild<QLineEdit*>(QStringLiteral("noteTitleField"))->text(),
                 QStringLiteral("New Note"));

        // A click on the older row selects it; Delete then selects the top note.
        m_store->createNote(QStringLiteral("Newest"), QString(), QDateTime::currentDateTimeUtc());
        QCoreApplication::processEvents();
        clickNote(page.get(), old.id);
        QCOMPARE(m_state->selectedNoteID(), std::optional(old.id));
        QTest::mouseClick(page->findChild<QPushButton*>(QStringLiteral("deleteNoteButton")), Qt::LeftButton);
        QCOMPARE(m_state->selectedNoteID(), std::optional(m_store->notes().first().id));
        QCOMPARE(m_store->notes().first().title, QStringLiteral("Newest"));
    }

    void voiceNotesAndSelection() {
        const NoteEntry typed =
            m_store->createNote(QStringLiteral("Typed"), QString(), QDateTime::currentDateTimeUtc());
        auto page = makePage();
        QCOMPARE(m_state->selectedNoteID(), std::optional(typed.id));
        // The row's accessible object is taken while "Typed" is row 0. It is checked again after
        // the voice note pushes "Typed" down.
        QAccessibleInterface* typedRow = QAccessible::queryAccessibleInterface(listOf(page.get()))->child(0);
        m_store->addVoiceNote(QStringLiteral("hello from a voice note"), QDateTime::currentDateTimeUtc());
        QCoreApplication::processEvents();
        // A voice note added while a note is selected leaves the selection on that note.
        QCOMPARE(m_state->selectedNoteID(), std::optional(typed.id));
        QCOMPARE(rowTitles(page.get()).size(), 2);
        // The object a screen reader holds for the row follows its note to its new place.
        QVERIFY(typedRow->isValid());
        QVERIFY(typedRow->text(QAccessible::Name).startsWith(QStringLiteral("Typed, Empty note, ")));
        QCOMPARE(typedRow->parent()->indexOfChild(typedRow), 1);

        m_store->deleteNote(typed.id);
        // With "Typed" gone, first() is the voice note, so this empties the store and the
        // selection becomes nullopt.
        m_store->deleteNote(m_store->notes().first().id);
        QCOMPARE(m_state->selectedNoteID(), std::nullopt);
        m_store->addVoiceNote(QStringLiteral("into an empty list"), QDateTime::currentDateTimeUtc());
        // A voice note added to an empty list becomes the selected note.
        QCOMPARE(m_state->selectedNoteID(), std::optional(m_store->notes().first().id));
    }

    // Three hundred notes, beside the editor and in one column: from "Delete" Tab reaches the list at the
    // selected note, and the keys reach every note: End the last one, Home the first, Page Down a later
    // one, Up the one above. Each is selected as it is reached, told as the focus with its texts and
    // scrolled into view; Return opens it at its title.
    void keyboardReachesEveryNote_data() {
        // Each row chooses between the side-by-side layout and the single-column layout.
        QTest::addColumn<bool>("sideBySide");
        QTest::newRow("beside the editor") << true;
        QTest::newRow("one column") << false;
    }
    void keyboardReachesEveryNote() {
        QFETCH(bool, sideBySide);
        const QDateTime start(QDate(2026, 3, 7), QTime(9, 0), Qt::UTC);
        // Notes are one minute apart and padded to three digits, so each has its own title and
        // time.
        for (int i = 0; i < 300; ++i)
            m_store->createNote(QStringLiteral("Note %1").arg(i, 3, 10, QLatin1Char('0')),
                                QStringLiteral("Body of %1").arg(i), start.addSecs(60 * i));
        // In one column the page scrolls as a whole, as the dashboard's page area does.
        QScrollArea area;
        // With widgetResizable the page takes the area's width, so the area's width decides the
        // layout.
        area.setWidgetResizable(true);
        auto* page = new NotesPage(*m_store, *m_voice, *m_state);
        area.setWidget(page);
        // 40 px above or 80 px below sideBySideWidth() picks one layout or the other, as checked
        // on the next line.
        area.resize(sideBySide ? NotesPage::sideBySideWidth() + 40 : NotesPage::sideBySideWidth() - 80, 700);
        area.show();
        area.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&area));
        QCOMPARE(page->isSideBySide(), sideBySide);
        const QList<NoteEntry>& notes = m_store->notes();
        // For the note at index, this checks that the focused accessible object names its title
        // and body, is focused and selected, is the note selected in the state, and lies inside
        // the area's viewport in global coordinates.
        const auto reached = [&](qsizetype index) {
            QCoreApplication::processEvents();
            const NoteEntry& note = notes.at(index);
            QAccessibleInterface* face = focusedFace();
            const QString name = face ? face->text(QAccessible::Name) : QString();
            QVERIFY2(name.startsWith(note.title + QStringLiteral(", ") + note.body), qPrintable(name));
            QVERIFY(face->state().focused && face->state().selected);
            QCOMPARE(m_state->selectedNoteID(), std::optional(note.id));
            const QRect shown(area.viewport()->mapToGlobal(QPoint(0, 0)), area.viewport()->size());
            QVERIFY2(shown.contains(face->rect()), qPrintable(QDebug::toString(face->rect())));
        };
        // Focus is set on Delete with a tab reason, and Tab then moves it on to the list at the
        // selected note.
        page->findChild<QWidget*>(QStringLiteral("deleteNoteButton"))->setFocus(Qt::TabFocusReason);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        reached(0);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_End);
        reached(299);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Home);
        reached(0);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_PageDown);
        // The index reached by Page Down is found from the selected id. Being greater than 1 shows
        // it moved more than one row.
        const qsizetype down = notes.indexOf(*m_store->note(m_state->selectedNoteID()));
        QVERIFY(down > 1);
        reached(down);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
        reached(down - 1);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        // Return moves the keyboard to the title field and keeps the same note selected.
        QCOMPARE(QApplication::focusWidget(), page->findChild<QWidget*>(QStringLiteral("noteTitleField")));
        QCOMPARE(m_state->selectedNoteID(), std::optional(notes.at(down - 1).id));
    }

    // Notes added and deleted elsewhere (a voice note saved, another computer's edit) while the keyboard
    // is on a note: it stays on that note, and the reader's object for it follows it.
    void focusStaysOnItsNoteAsNotesChange() {
        for (int i = 0; i < 20; ++i)
            m_store->createNote(QStringLiteral("Note %1").arg(i), QString(), QDateTime::currentDateTimeUtc());
        auto page = makePage();
        page->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(page.get()));
        // Index 5 holds "Note 14", because the list shows later notes first.
        const NoteEntry chosen = m_store->notes().at(5);
        m_state->setSelectedNoteID(chosen.id);
        listOf(page.get())->setFocus(Qt::TabFocusReason);
        QCoreApplication::processEvents();
        QAccessibleInterface* face = focusedFace();
        QVERIFY(face->text(QAccessible::Name).startsWith(QStringLiteral("Note 14, ")));
        // The voice note moves the chosen note to index 6. Deleting index 3 moves it back to 5,
        // and deleting the last note leaves it there, so currentIndex must be 5.
        m_store->addVoiceNote(QStringLiteral("a new voice note"), QDateTime::currentDateTimeUtc());
        m_store->deleteNote(m_store->notes().at(3).id);
        m_store->deleteNote(m_store->notes().last().id);
        QCoreApplication::processEvents();
        QCOMPARE(m_state->selectedNoteID(), std::optional(chosen.id));
        QCOMPARE(focusedFace()->text(QAccessible::Name), face->text(QAccessible::Name));
        QCOMPARE(listOf(page.get())->currentIndex(), 5);
        QVERIFY(face->state().focused);
        // The focused note itself deleted: its object goes, and the keyboard goes on at the note now
        // selected.
        const QAccessible::Id faceId = QAccessible::uniqueId(face);
        // Deleting the focused note itself moves the selection to the top note, and the keyboard
        // focus follows it there.
        m_store->deleteNote(chosen.id);
        QCoreApplication::processEvents();
        QCOMPARE(QAccessible::accessibleInterface(faceId), nullptr);
        QCOMPARE(m_state->selectedNoteID(), std::optional(m_store->notes().first().id));
        QVERIFY(focusedFace()->text(QAccessible::Name).startsWith(m_store->notes().first().title + ", "));
    }

    // The label is "Stop" only when a recording is running in Note mode. A running dictation, or
    // an idle recorder after another mode, shows "Record", and a click then starts a note
    // recording.
    void voiceNoteButton_data() {
        QTest::addColumn<bool>("running");
        QTest::addColumn<RecordingMode>("mode");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("call");
        QTest::newRow("idle") << false << RecordingMode::Note << "Record Voice Note"
                              << "start note paste";
        QTest::newRow("note recording") << true << RecordingMode::Note << "Stop Voice Note"
                                        << "stop";
        QTest::newRow("dictation recording") << true << RecordingMode::Transcription << "Record Voice Note"
                                             << "start note paste";
        QTest::newRow("idle after AI Mode") << false << RecordingMode::SmartEdit << "Record Voice Note"
                                            << "start note paste";
    }
    void voiceNoteButton() {
        QFETCH(bool, running);
        QFETCH(RecordingMode, mode);
        QFETCH(QString, label);
        QFETCH(QString, call);
        auto page = makePage();
        auto* button = page->findChild<QPushButton*>(QStringLiteral("voiceNoteButton"));
        m_voice->running = running;
        m_voice->mode = mode;
        m_voice->summary = QStringLiteral("Captured 2.0s WAV at a.wav");
        // The page re-reads the recorder only on changed(), so the signal is emitted after the
        // fields are set.
        emit m_voice->changed();
        QCOMPARE(button->text(), label);
        QCOMPARE(page->findChild<QLabel*>(QStringLiteral("recordingSummary"))->text(),
                 QStringLiteral("Captured 2.0s WAV at a.wav"));
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(m_voice->calls, QStringList({call}));
    }

    // Re-checked when pressed: a recording that started after the last repaint is stopped.
    void voiceNoteRecheckedOnPress() {
        auto page = makePage();
        m_voice->running = true;
        m_voice->mode = RecordingMode::Note;
        // No changed() is emitted here, so the page still believes it is idle. The "stop" call
        // shows that it read the recorder again at the press.
        page->pressVoiceNote();
        QCOMPARE(m_voice->calls, QStringList({"stop"}));
    }

    void layoutByWidth() {
        auto page = makePage(NotesPage::sideBySideWidth() + 40);
        QVERIFY(page->isSideBySide());
        auto* list = page->findChild<QWidget*>(QStringLiteral("notesListCard"));
        auto* editor = page->findChild<QWidget*>(QStringLiteral("notesEditorCard"));
        page->resize(NotesPage::sideBySideWidth() - 40, 900);
        QCoreApplication::processEvents();
        QVERIFY(!page->isSideBySide());
        // The same card widget is moved between layouts, not rebuilt.
        QCOMPARE(page->findChild<QWidget*>(QStringLiteral("notesListCard")), list);
        QVERIFY(list->geometry().bottom() < editor->geometry().top());
        // In one column, the list lies above the editor and the editor keeps at least 360 px of
        // height.
        QVERIFY(editor->height() >= 360);
        page->resize(NotesPage::sideBySideWidth() + 200, 700);
        QCoreApplication::processEvents();
        QVERIFY(page->isSideBySide());
        QVERIFY(list->geometry().right() < editor->geometry().left());
    }

    // Clearing the title and typing again gives what was typed, not "UntitledA"; the store keeps
    // "Untitled" for the blank title, and the field shows it once left.
    void titleClearAndRetype() {
        m_store->createNote(QStringLiteral("Hi"), QStringLiteral("body"), QDateTime::currentDateTimeUtc());
        auto page = makePage();
        page->activateWindow();
        auto* title = page->findChild<QLineEdit*>(QStringLiteral("noteTitleField"));
        auto* body = page->findChild<QPlainTextEdit*>(QStringLiteral("noteBodyField"));
        title->setFocus();
        QTRY_VERIFY(title->hasFocus());
        title->selectAll();
        // While the field is empty, the store already holds "Untitled", but the field stays empty
        // so that typing is not appended to it.
        QTest::keyClick(title, Qt::Key_Backspace);
        QCOMPARE(m_store->notes().first().title, QStringLiteral("Untitled"));
        QCOMPARE(title->text(), QString());
        QTest::keyClicks(title, QStringLiteral("Plan"));
        QCOMPARE(title->text(), QStringLiteral("Plan"));
        QCOMPARE(m_store->notes().first().title, QStringLiteral("Plan"));
        QCOMPARE(rowTitles(page.get()), QStringList({"Plan"}));

        title->selectAll();
        QTest::keyClick(title, Qt::Key_Backspace);
        body->setFocus();
        // The field shows "Untitled" only after focus leaves it, so QTRY waits for that update.
        QTRY_COMPARE(title->text(), QStringLiteral("Untitled"));
        const QDateTime created = m_store->notes().first().timestamp;
        body->moveCursor(QTextCursor::End);
        QTest::keyClick(body, Qt::Key_Return);
        QTest::keyClicks(body, QStringLiteral("more"));
        QCOMPARE(m_store->notes().first().body, QStringLiteral("body\nmore"));
        // Editing the body leaves the note's timestamp unchanged.
        QCOMPARE(m_store->notes().first().timestamp, created);
    }

    // Keystrokes reach the disk a moment later; choosing another note, or leaving the page, writes them
    // at once.
    void typedTextIsWrittenWhenTheNoteIsLeft() {
        ManualClock clock;
        ManualScheduler scheduler(clock);
        // The store is rebuilt on the manual scheduler. The clock never advances in this test, so
        // delayed saves run only when the page forces them.
        m_store = std::make_unique<NotesStore>(m_dir->path(), &scheduler);
        const NoteEntry first =
            m_store->createNote(QStringLiteral("First"), QString(), QDateTime::currentDateTimeUtc());
        const NoteEntry second =
            m_store->createNote(QStringLiteral("Second"), QString(), QDateTime::currentDateTimeUtc());
        // What is on disk once the writes started so far have ended (on the writer's thread).
        const auto stored = [this](const QUuid& id) {
            BackgroundFileWriter::waitUntilWritten();
            return NotesStore(m_dir->path()).note(id).value_or(NoteEntry{});
        };
        auto page = makePage();
        // The later note, "Second", is the one selected when the page opens.
        QCOMPARE(m_state->selectedNoteID(), std::optional(second.id));
        auto* title = page->findChild<QLineEdit*>(QStringLiteral("noteTitleField"));
        auto* body = page->findChild<QPlainTextEdit*>(QStringLiteral("noteBodyField"));

        QTest::keyClicks(body, QStringLiteral("draft"));
        // The title already reads "Second", so the typed text makes it "Second plan".
        QTest::keyClicks(title, QStringLiteral(" plan"));
        QCOMPARE(m_store->note(second.id)->body, QStringLiteral("draft"));
        QCOMPARE(stored(second.id).body, QString()); // not yet on disk

        // Choosing another note writes the edits of the note being left.
        clickNote(page.get(), first.id);
        QCOMPARE(m_state->selectedNoteID(), std::optional(first.id));
        QCOMPARE(stored(second.id).body, QStringLiteral("draft"));
        QCOMPARE(stored(second.id).title, QStringLiteral("Second plan"));

        QTest::keyClicks(body, QStringLiteral("more"));
        QCOMPARE(stored(first.id).body, QString());
        // Hiding the page writes the pending edits of the current note.
        page->hide();
        QCOMPARE(stored(first.id).body, QStringLiteral("more"));
        QVERIFY(!m_store->hasUnsavedEdits());
        page.reset();
        m_store.reset(); // before the scheduler it uses
    }

    // While the disk refuses the notes file, the note being edited says its text is not saved yet; once a
    // save is written (here the retry's), the line goes and the text is on disk. With QUILLVANE_SCREENSHOTS
    // set to a folder, the page is saved there as PNGs while it says so.
    void noteSaysWhileItsTextIsNotSaved() {
        ManualClock clock;
        ManualScheduler scheduler(clock);
        m_store = std::make_unique<NotesStore>(m_dir->path(), &scheduler);
        // The spy counts finished saves. The first one comes from createNote, and the test waits
        // for it before breaking the file.
        QSignalSpy ended(m_store.get(), &NotesStore::saveEnded);
        const NoteEntry note =
            m_store->createNote(QStringLiteral("Shopping"), QString(), QDateTime::currentDateTimeUtc());
        QTRY_COMPARE(ended.count(), 1);
        auto page = makePage(640);
        auto* line = page->findChild<QLabel*>(QStringLiteral("noteUnsavedLine"));
        QVERIFY(line);
        QVERIFY(!line->isVisible());
        const QString file = m_store->filePath();
        QVERIFY(QFile::remove(file));
        // A folder now stands at the file's path, so writing the notes file fails.
        QVERIFY(QDir().mkdir(file)); // the writer fails: a folder stands where the file is replaced

        QTest::keyClicks(page->findChild<QPlainTextEdit*>(QStringLiteral("noteBodyField")),
                         QStringLiteral("bread and cheese"));
        // Advancing by the save delay runs the delayed save, which fails and makes the unsaved
        // line appear.
        scheduler.advance(NotesStore::kSaveDelay);
        QTRY_VERIFY(line->isVisible());
        QCOMPARE(line->accessibleName(), line->text());
        QVERIFY(line->text().startsWith(QStringLiteral("Not saved yet")));
        for (int width : {640, 1000}) {
            page->resize(width, 700);
            // At both widths the line must fit inside its parent. The screenshots are taken only
            // when the environment variable names a folder.
            QTRY_VERIFY(line->geometry().right() <= line->parentWidget()->width());
            if (const QString shots = qEnvironmentVariable("QUILLVANE_SCREENSHOTS"); !shots.isEmpty()) {
                QVERIFY(page->grab().save(shots + QStringLiteral("/notes-not-saved-yet-%1.png").arg(width)));
            }
        }

        QVERIFY(QDir().rmdir(file)); // room again
        // With the folder removed, advancing by the first retry delay lets the retried save
        // succeed, which hides the line.
        scheduler.advance(SaveRetry::kFirstDelay);
        QTRY_VERIFY(!line->isVisible());
        BackgroundFileWriter::waitUntilWritten();
        // A second store on the same folder reads the typed body from the file.
        QCOMPARE(NotesStore(m_dir->path()).note(note.id)->body, QStringLiteral("bread and cheese"));
        page.reset();
        m_store.reset(); // before the scheduler it uses
    }

    void gallery() {
        const QString folder = galleryFolder();
        {
            // The inner block destroys the empty page before notes are added.
            auto page = makePage(1000);
            QVERIFY(page->grab().toImage().save(folder + "/notes-empty.png"));
        }
        for (int i = 0; i < 5; ++i) {
            m_store->createNote(QStringLiteral("Note %1").arg(i),
                                QStringLiteral("First line of %1\nsecond line\nthird").arg(i),
                                QDateTime(QDate(2026, 3, 7), QTime(9 + i, 30), Qt::UTC));
        }
        m_voice->summary = QStringLiteral("Captured 3.2s WAV at recording.wav");
        for (int width : {1000, 640}) {
            auto page = makePage(width);
            const QImage image = page->grab().toImage();
            QVERIFY(image.save(folder + QStringLiteral("/notes-full-%1.png").arg(width)));
            // One screenshot is taken per layout: 1000 px side by side and 640 px in one column.
            QVERIFY(distinctColours(image) > 16);
        }
    }
};

// QTEST_MAIN creates the application object and runs every private slot of the test class.
QTEST_MAIN(TestNotesPage)
#include "tst_notes_page.moc"
