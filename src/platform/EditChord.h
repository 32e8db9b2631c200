#pragma once

#include "FrontmostWindowSource.h"

#include <QString>
#include <optional>

enum class EditAction { Copy, Paste };

// A key chord that copies or pastes: Ctrl+C / Ctrl+V, Ctrl+Shift+C / Ctrl+Shift+V, or Shift+Insert.
struct EditChord {
    enum class Key { Letter, Insert };

    EditAction action = EditAction::Paste;
    bool shift = false;
    Key key = Key::Letter; // Letter: C or V with Ctrl; Insert: Shift+Insert (no Ctrl)

    friend bool operator==(const EditChord&, const EditChord&) = default;

    static EditChord ctrl(EditAction action) { return {action, false, Key::Letter}; }
    static EditChord ctrlShift(EditAction action) { return {action, true, Key::Letter}; }
    static EditChord shiftInsert() { return {EditAction::Paste, true, Key::Insert}; }

    // Whether a window class hint (class or instance name, any case) belongs to a terminal emulator.
    static bool isTerminal(const QString& windowClass, const QString& instanceName);

    QString text() const; // "Ctrl+Shift+V", "Shift+Insert"
};

// What the keys of a window do to the clipboard.
//
// Ordinary windows: Ctrl+C copies, Ctrl+V pastes the clipboard. Terminals read Ctrl+C as an interrupt and
// Ctrl+V as a literal-next key (0x03, 0x16 to the running program), so only a terminal known to bind
// Ctrl+Shift+C / Ctrl+Shift+V to the clipboard (VTE terminals, konsole, kitty, ...) gets those. Any other
// terminal (xterm, rxvt) has no clipboard key: it pastes the PRIMARY selection with Shift+Insert, and
// copies by selecting, so no key is sent to copy there.
struct WindowEditKeys {
    EditChord paste = EditChord::ctrl(EditAction::Paste);
    // The paste chord pastes the PRIMARY selection: the text must be offered there.
    bool pasteReadsPrimary = false;
    std::optional<EditChord> copy = EditChord::ctrl(EditAction::Copy); // none: no key known to copy
    bool terminal = false;

    static WindowEditKeys forWindow(const std::optional<FrontmostWindow>& window);
};
