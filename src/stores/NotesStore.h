#pragma once

#include "JsonFileStore.h"
#include "NoteEntry.h"
#include "Scheduler.h"

#include <QList>
#include <QObject>
#include <qcoro/qcorotask.h>

#include <optional>

// The user's notes, newest first: voice notes made from note-mode dictations and notes typed on the
// notes page. Kept in memory and rewritten whole to "notes.json". Creating and deleting a note start the
// write at once; edits (a keystroke in the editor, a generated title) are written together a moment after
// the last one (kSaveDelay, at the latest kLongestSaveDelay after the first), or at once by saveEdits(),
// which the note editor calls when the selection changes. The file is made and written on the background
// writer's thread (a thousand notes are megabytes: the window does not wait for them); written() says
// when what was saved so far is on disk, flush() waits for it (the application's way out, and destroying
// the store). A save that failed (a full disk) is tried again until it is written: with the next change, on
// a timer (SaveRetry) and in flush(); unsaved() says meanwhile that the notes are not on disk yet. Main
// thread only.
class NotesStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<NoteEntry> notes READ notes NOTIFY notesChanged)

public:
    static constexpr const char* kFileName = "notes.json";
    static constexpr Scheduler::Duration kSaveDelay{500};
    static constexpr Scheduler::Duration kLongestSaveDelay{5000};

    // `folder` holds the file; empty means the app's data folder (AppPaths::dataFolder()). The delayed
    // saves run on `scheduler` (null: Scheduler::current()).
    explicit NotesStore(const QString& folder = {}, Scheduler* scheduler = nullptr,
                        QObject* parent = nullptr);
    ~NotesStore() override;

    const QList<NoteEntry>& notes() const { return m_notes; }
    QString filePath() const { return m_file.filePath(); }

    // Inserts a note with a fresh id at the top, the three values unchanged.
    NoteEntry createNote(const QString& title, const QString& body, const QDateTime& timestamp);
    // A note from a transcript: the body trimmed, the title its first line cut to 60 characters
    // ("Voice Note" when there is none).
    NoteEntry addVoiceNote(const QString& body, const QDateTime& timestamp);
    // Changes the title (a blank one becomes "Untitled") and/or the body of the first note with this id.
    // The file follows after kSaveDelay.
    void updateNote(const QUuid& id, const std::optional<QString>& title, const std::optional<QString>& body);
    // Gives the note `title` only while its title is still `expected` (a title made for a note must not
    // replace one the user typed in the meantime). Returns whether the note was renamed; false also when
    // no note has this id. Saved as updateNote is.
    bool renameIfTitleIs(const QUuid& id, const QString& expected, const QString& title);
    void deleteNote(const QUuid& id);
    std::optional<NoteEntry> note(const std::optional<QUuid>& id) const;

    // Starts writing the edits still waiting for their delayed save now; nothing when none wait.
    void saveEdits();
    // saveEdits(), then waits until every save started so far is on disk (or failed).
    void flush();
    bool hasUnsavedEdits() const { return m_unsavedEdits; }
    // From a save that failed until one is written: what the notes hold is not on disk yet.
    bool unsaved() const { return m_file.saveRetry()->unsaved(); }
    // Once every save started so far has ended: whether the last one was written.
    QCoro::Task<bool> written();

signals:
    void notesChanged();
    // A save ended (written or failed).
    void saveEnded();
    void unsavedChanged(bool unsaved);

private:
    void load();
    void save();
    void saveLater();

    JsonFileStore m_file;
    Scheduler& m_scheduler;
    QList<NoteEntry> m_notes;
    bool m_unsavedEdits = false;
    quint64 m_savesStarted = 0;
    quint64 m_savesEnded = 0;
    bool m_lastSaveWritten = true;
    TimerHandle m_quietSave;    // kSaveDelay after the last edit
    TimerHandle m_deadlineSave; // kLongestSaveDelay after the first unsaved edit
};
