#include "EditChord.h"

#include <QSet>

namespace {
// Class or instance names of terminal emulators (lower case) that bind Ctrl+Shift+C and Ctrl+Shift+V to the
// clipboard by default: the VTE terminals (gnome-terminal and mate-terminal apart, below), the Qt ones and
// the GPU terminals.
const QSet<QString>& clipboardKeyTerminals() {
    static const QSet<QString> names{
        "xfce4-terminal",
        "lxterminal",
        "io.elementary.terminal",
        "deepin-terminal",
        "qterminal",
        "kitty",
        "alacritty",
        "foot",
        "footclient",
        "wezterm",
        "org.wezfurlong.wezterm",
        "konsole",
        "yakuake",
        "st",
        "st-256color",
        "terminator",
        "tilix",
        "com.gexperts.tilix",
        "sakura",
        "guake",
        "tilda",
        "terminology",
        "cool-retro-term",
        "contour",
        "rio",
        "tabby",
        "hyper",
        "kgx",
        "org.gnome.console",
        "ptyxis",
        "org.gnome.ptyxis",
        "ghostty",
        "com.mitchellh.ghostty",
        "warp",
        "dev.warp.warp",
        "blackbox",
        "com.raggesilver.blackbox",
        "roxterm",
        "extraterm",
    };
    return names;
}

// Other terminal emulators: no clipboard key by default (Shift+Insert pastes PRIMARY). Names containing
// "terminal" that are not listed above count as these too.
const QSet<QString>& otherTerminals() {
    static const QSet<QString> names{
        "xterm", "uxterm", "lxterm", "rxvt",   "aterm",    "eterm",   "kterm",   "mlterm", "xiterm",
        "zutty", "yaft",   "wayst",  "kermit", "lilyterm", "evilvte", "termite", "9term",
    };
    return names;
}

// rxvt-unicode: no clipboard key either, and its confirm-paste extension (in its default set) holds a paste
// with any control character until the user answers y or n.
const QSet<QString>& confirmingTerminals() {
    static const QSet<QString> names{"urxvt", "urxvtc", "urxvt-unicode", "rxvt-unicode"};
    return names;
}

// gnome-terminal and mate-terminal: their Ctrl+Shift+V is a window action that is on only while the
// clipboard's owner is known to offer text. gnome-terminal turns it off when the clipboard changes owner
// and on again once the new owner has told it its formats (TARGETS, which we answer only after the keys),
// so a chord sent right after taking the clipboard is dropped; mate-terminal keeps the old state until
// then (dropped after a clipboard without text). Their terminal widget's own Ctrl+Shift+Insert pastes the
// clipboard without that wait.
const QSet<QString>& widgetPasteTerminals() {
    static const QSet<QString> names{"gnome-terminal", "gnome-terminal-server", "org.gnome.terminal",
                                     "mate-terminal"};
    return names;
}

// Terminals with a clipboard key that ask before they paste text with line breaks.
const QSet<QString>& lineBreakConfirmingTerminals() {
    static const QSet<QString> names{"xfce4-terminal"};
    return names;
}

// Programs built on KDE's text editor component, which drops typed characters beyond U+FFFF.
const QSet<QString>& editorComponentPrograms() {
    static const QSet<QString> names{"kwrite",       "org.kde.kwrite", "kate",
                                     "org.kde.kate", "kdevelop",       "org.kde.kdevelop"};
    return names;
}

// Chromium and the browsers built on it, by their window class.
const QSet<QString>& chromiumBrowsers() {
    static const QSet<QString> names{"chromium",           "chromium-browser",       "google-chrome",
                                     "google-chrome-beta", "google-chrome-unstable", "brave-browser",
                                     "microsoft-edge",     "vivaldi-stable",         "opera"};
    return names;
}

bool named(const std::optional<FrontmostWindow>& window, const QSet<QString>& names) {
    return window && (names.contains(window->windowClass.value_or(QString()).trimmed().toLower()) ||
                      names.contains(window->instanceName.value_or(QString()).trimmed().toLower()));
}

enum class Kind { Ordinary, ClipboardKeys, WidgetPaste, PrimaryOnly, PrimaryConfirming, Emacs };

// The kind a name (class or instance) is listed as; `listed` false for the "…terminal" guess.
std::optional<Kind> kindOf(const QString& name, bool* listed) {
    const QString lower = name.trimmed().toLower();
    *listed = true;
    if (lower.isEmpty()) {
        return std::nullopt;
    }
    if (widgetPasteTerminals().contains(lower)) {
        return Kind::WidgetPaste;
    }
    if (clipboardKeyTerminals().contains(lower)) {
        return Kind::ClipboardKeys;
    }
    if (confirmingTerminals().contains(lower)) {
        return Kind::PrimaryConfirming;
    }
    if (otherTerminals().contains(lower)) {
        return Kind::PrimaryOnly;
    }
    if (lower == QLatin1String("emacs")) {
        return Kind::Emacs;
    }
    if (lower.contains(QLatin1String("terminal"))) {
        *listed = false;
        return Kind::PrimaryOnly;
    }
    return std::nullopt;
}

// A listed name wins over a guess; between two listed names, the class (the program) over the instance
// name (which the user may set).
Kind kindOf(const QString& windowClass, const QString& instanceName) {
    bool classListed = false;
    bool instanceListed = false;
    const std::optional<Kind> byClass = kindOf(windowClass, &classListed);
    const std::optional<Kind> byInstance = kindOf(instanceName, &instanceListed);
    if (byClass && (classListed || !byInstance || !instanceListed)) {
        return *byClass;
    }
    return byInstance.value_or(Kind::Ordinary);
}

bool isLineEnd(QChar c) {
    return c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar(0x2028) || c == QChar(0x2029) ||
           c == QChar(0x0085) || c == QLatin1Char('\v') || c == QLatin1Char('\f');
}
} // namespace

bool EditChord::isTerminal(const QString& windowClass, const QString& instanceName) {
    const Kind kind = kindOf(windowClass, instanceName);
    return kind != Kind::Ordinary && kind != Kind::Emacs;
}

WindowEditKeys WindowEditKeys::forWindow(const std::optional<FrontmostWindow>& window) {
    WindowEditKeys keys;
    if (!window) {
        return keys;
    }
    switch (kindOf(window->windowClass.value_or(QString()), window->instanceName.value_or(QString()))) {
    case Kind::Ordinary:
        keys.dropsTypedSupplementaryCharacters = named(window, editorComponentPrograms());
        if (named(window, chromiumBrowsers())) {
            keys.settleBeforePaste = std::chrono::milliseconds(150);
        }
        break;
    case Kind::ClipboardKeys:
        keys.terminal = true;
        keys.paste = EditChord::ctrlShift(EditAction::Paste);
        keys.copy = EditChord::ctrlShift(EditAction::Copy);
        keys.confirmsLineBreaks = named(window, lineBreakConfirmingTerminals());
        break;
    case Kind::WidgetPaste:
        keys.terminal = true;
        keys.paste = EditChord::ctrlShiftInsert();
        keys.copy = EditChord::ctrlShift(EditAction::Copy); // on only with a selection: no such wait
        break;
    case Kind::PrimaryConfirming:
        keys.confirmsControlCharacters = true;
        [[fallthrough]];
    case Kind::PrimaryOnly:
        keys.terminal = true;
        keys.paste = EditChord::shiftInsert();
        keys.pasteReadsPrimary = true;
        keys.copy.reset();
        break;
    case Kind::Emacs:
        // Shift+Insert yanks the clipboard. No copy key: Ctrl+C would start a key sequence that swallows
        // the next key, and its copy keys copy the region even when nothing is selected; a selection
        // there is on PRIMARY, which AI Mode reads first.
        keys.paste = EditChord::shiftInsert();
        keys.copy.reset();
        keys.pasteKeepsSelection = true;
        keys.primaryOutlivesSelection = true;
        break;
    }
    return keys;
}

PasteOffer WindowEditKeys::offerForPaste(const QString& text) const {
    PasteOffer offer{text, 0, 0};
    if (terminal) {
        // The trailing blanks from the first line end on: "ls\n" and "ls \r\n  " both give "ls ".
        qsizetype cut = text.size();
        for (qsizetype i = text.size(); i > 0 && (text[i - 1].isSpace() || isLineEnd(text[i - 1])); --i) {
            if (isLineEnd(text[i - 1])) {
                cut = i - 1;
            }
        }
        for (qsizetype i = cut; i < text.size(); ++i) {
            // \r\n is one line end
            if (isLineEnd(text[i]) &&
                !(text[i] == QLatin1Char('\r') && i + 1 < text.size() && text[i + 1] == QLatin1Char('\n'))) {
                ++offer.lineEndsDropped;
            }
        }
        offer.text = text.left(cut);
    }
    for (const QChar c : offer.text) {
        if ((confirmsControlCharacters && c.unicode() < 0x20) || (confirmsLineBreaks && isLineEnd(c))) {
            ++offer.heldForConfirmation;
        }
    }
    return offer;
}

PasteOffer WindowEditKeys::offerForTyping(const QString& text, int* joined) const {
    PasteOffer offer = offerForPaste(text);
    *joined = 0;
    if (!terminal) {
        return offer;
    }
    QString typed;
    typed.reserve(offer.text.size());
    const QString& from = offer.text;
    for (qsizetype i = 0; i < from.size();) {
        if (!isLineEnd(from[i]) && !from[i].isSpace()) {
            typed += from[i++];
            continue;
        }
        // A run of blanks: one space when it holds a line break, else as it is.
        qsizetype end = i;
        bool lineBreak = false;
        while (end < from.size() && (isLineEnd(from[end]) || from[end].isSpace())) {
            lineBreak = lineBreak || isLineEnd(from[end]);
            ++end;
        }
        if (lineBreak) {
            typed += QLatin1Char(' ');
            ++*joined;
        } else {
            typed += from.mid(i, end - i);
        }
        i = end;
    }
    offer.text = typed;
    return offer;
}

QString PasteOffer::logNote() const {
    QString note;
    if (lineEndsDropped > 0) {
        note += QStringLiteral(" trailing_line_ends_dropped=") + QString::number(lineEndsDropped);
    }
    if (heldForConfirmation > 0) {
        note += QStringLiteral(" control_characters=") + QString::number(heldForConfirmation) +
                QStringLiteral(" held by the terminal until the user answers its paste confirmation");
    }
    return note;
}

QString EditChord::text() const {
    QString text = control ? QStringLiteral("Ctrl+") : QString();
    if (shift) {
        text += QStringLiteral("Shift+");
    }
    if (key == Key::Insert) {
        return text + QStringLiteral("Insert");
    }
    if (key == Key::Delete) {
        return text + QStringLiteral("Delete");
    }
    return text + (action == EditAction::Copy ? QStringLiteral("C") : QStringLiteral("V"));
}
