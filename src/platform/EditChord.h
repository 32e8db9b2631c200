#pragma once

#include "FrontmostWindowSource.h"

#include <QString>

#include <chrono>
#include <optional>

enum class EditAction { Copy, Paste };

// A key chord that copies or pastes: Ctrl+C / Ctrl+V, Ctrl+Shift+C / Ctrl+Shift+V, Shift+Insert or
// Ctrl+Shift+Insert; or the Delete key alone, which deletes the selection in the windows that paste beside
// it.
struct EditChord {
    enum class Key { Letter, Insert, Delete };

    EditAction action = EditAction::Paste;
    bool shift = false;
    Key key = Key::Letter; // Letter: C or V, always with Ctrl; Insert: with Ctrl only where `control`
    bool control = true;

    friend bool operator==(const EditChord&, const EditChord&) = default;

    static EditChord ctrl(EditAction action) { return {action, false, Key::Letter, true}; }
    static EditChord ctrlShift(EditAction action) { return {action, true, Key::Letter, true}; }
    static EditChord shiftInsert() { return {EditAction::Paste, true, Key::Insert, false}; }
    static EditChord ctrlShiftInsert() { return {EditAction::Paste, true, Key::Insert, true}; }
    static EditChord deleteKey() { return {EditAction::Paste, false, Key::Delete, false}; }

    // Whether a window class hint (class or instance name, any case) belongs to a terminal emulator.
    static bool isTerminal(const QString& windowClass, const QString& instanceName);

    QString text() const; // "Ctrl+Shift+V", "Shift+Insert", "Delete"
};

// What a window is offered for a paste, and what is known to happen to it there.
struct PasteOffer {
    QString text;
    int lineEndsDropped = 0;     // trailing line ends left out (terminals)
    int heldForConfirmation = 0; // characters the window asks about before it pastes (0: none)

    // For the paste's log line: "" when the text goes as given and the window pastes it at once.
    QString logNote() const;
};

// What the keys of a window do to the clipboard, from what each application is known to do by default.
//
// Ordinary windows (browsers, GTK, Qt, LibreOffice): Ctrl+C copies, Ctrl+V pastes the clipboard.
// Terminals read Ctrl+C as an interrupt and Ctrl+V as a literal-next key (0x03, 0x16 to the running
// program), so only a terminal known to bind Ctrl+Shift+C / Ctrl+Shift+V to the clipboard (konsole,
// kitty, alacritty, xfce4-terminal, ...) gets those. gnome-terminal (and mate-terminal) bind Ctrl+Shift+V
// too, but turn their paste on only once they have read the formats of a new clipboard owner (TARGETS),
// which we answer only after the keys: their terminal widget's own Ctrl+Shift+Insert pastes the clipboard
// without that wait.
// Any other terminal (xterm, rxvt) has no clipboard key: it pastes the PRIMARY selection with
// Shift+Insert, and copies by selecting, so no key is sent to copy there. Emacs reads Ctrl+V as
// "scroll" and Ctrl+C as a prefix key: Shift+Insert yanks the clipboard, and its selection is on PRIMARY.
struct WindowEditKeys {
    EditChord paste = EditChord::ctrl(EditAction::Paste);
    // The paste chord pastes the PRIMARY selection: the text must be offered there.
    bool pasteReadsPrimary = false;
    std::optional<EditChord> copy = EditChord::ctrl(EditAction::Copy); // none: no key known to copy
    bool terminal = false;
    // A paste goes in at the cursor and leaves the selection beside it (Emacs without delete-selection-mode,
    // Tk's widgets on X11): to replace a selection, it is deleted first.
    bool pasteKeepsSelection = false;
    // What the window puts on PRIMARY is a copy of the text, which stays there after the selection is gone
    // (Emacs sets PRIMARY to the region's text and keeps it when the region is deactivated): PRIMARY cannot
    // tell that the text is still selected, so it is never deleted on PRIMARY's word.
    bool primaryOutlivesSelection = false;
    // The terminal asks before it pastes text with control characters (urxvt's confirm-paste, on by
    // default): the paste waits, and every key typed goes to its question, until the user answers.
    bool confirmsControlCharacters = false;
    // The terminal asks before it pastes text with line breaks (xfce4-terminal's "Potentially Unsafe
    // Paste", on by default).
    bool confirmsLineBreaks = false;
    // Characters beyond U+FFFF (most emoji) typed as keys are dropped (KDE's text editor component: KWrite,
    // Kate); pasted they arrive.
    bool dropsTypedSupplementaryCharacters = false;
    // How long the window needs after the clipboard changed hands before a paste key finds the new text.
    // Chromium-based browsers read the text for a paste key that comes sooner, but their own handling of the
    // new owner then drops the paste (about one first paste in seven, seen here): nothing lands.
    std::chrono::milliseconds settleBeforePaste{0};

    static WindowEditKeys forWindow(const std::optional<FrontmostWindow>& window);

    // The text offered for a paste of `text`: a terminal gets it without trailing line ends (one would run
    // the line, or leave it waiting in a confirmation); bracketed paste keeps the line ends inside as text.
    PasteOffer offerForPaste(const QString& text) const;
    // The text typed into the window for `text`: offerForPaste's, and in a terminal every line break left
    // inside (with the blanks around it, a run of them as one) typed as one space: a line break typed is a
    // Return that runs the line so far. `joined`: how many runs became a space.
    PasteOffer offerForTyping(const QString& text, int* joined) const;
};
