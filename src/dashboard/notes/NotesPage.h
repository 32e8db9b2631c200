#pragma once

#include <QUuid>
#include <QWidget>
#include <qcoro/qcorotask.h>

class DashboardState;
class NoteEditor;
class NoteList;
class NotesStore;
class QBoxLayout;
class QFrame;
class QLabel;
class QPushButton;
class QScrollArea;
class VoiceNoteControl;

// The notes page: the list card (title, the voice-note, "New Note" and "Delete" buttons, the last
// recording summary, the notes) beside the editor card where the width allows; there the list scrolls on
// its own. Narrower, the page is one column that scrolls as a whole: the list card's title and buttons,
// the editor (as tall as its text), then the notes in a card of their own. The notes are the painted rows
// of one widget (NoteList), which lets go of them while the page is hidden. The selection lives in the
// dashboard state and follows the rules of NotesRules. Object names: "voiceNoteButton", "newNoteButton",
// "deleteNoteButton", "recordingSummary", "notesList" (the rows, a NoteList), "notesEmpty", "notesListCard",
// "notesEditorCard", "notesRowsCard" (the notes, narrow only).
class NotesPage : public QWidget {
    Q_OBJECT

public:
    NotesPage(NotesStore& store, VoiceNoteControl& voice, DashboardState& state, QWidget* parent = nullptr);

    // The widths at or above which the two cards stand side by side.
    static int sideBySideWidth();
    bool isSideBySide() const;

    void createNote();
    void deleteSelectedNote();
    // Deletes note `id`; from the keyboard, the keyboard goes on at its neighbour and the deletion is said.
    void deleteNote(const QUuid& id, bool fromKeyboard);
    // Starts the voice-note task; it decides between start and stop when it runs.
    void pressVoiceNote();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QCoro::Task<> runVoiceNote();
    void notesChanged();
    void syncRows();
    void syncVoice();
    void syncSelection();
    void applyLayout(int width);

    NotesStore& m_store;
    VoiceNoteControl& m_voice;
    DashboardState& m_state;
    QBoxLayout* m_arrangement = nullptr;
    QFrame* m_listCard = nullptr;
    NoteEditor* m_editor = nullptr;
    QPushButton* m_voiceButton = nullptr;
    QPushButton* m_deleteButton = nullptr;
    bool m_deletePressedByKey = false; // the last press of "Delete" came from a key, not the pointer
    QPushButton* m_newButton = nullptr;
    QLabel* m_summary = nullptr;
    QLabel* m_empty = nullptr;
    QScrollArea* m_scroll = nullptr;
    NoteList* m_rowsBox = nullptr;
    QFrame* m_rowsCard = nullptr;
    bool m_rowsStale = false; // the rows wait for the page to be shown
};
