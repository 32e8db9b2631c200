#include "EditChord.h"

#include <QSet>

namespace {
// Class or instance names of terminal emulators (lower case) that bind Ctrl+Shift+C and Ctrl+Shift+V to the
// clipboard by default: the VTE terminals, the Qt ones and the GPU terminals.
const QSet<QString>& clipboardKeyTerminals() {
    static const QSet<QString> names{
        "gnome-terminal",
        "gnome-terminal-server",
        "org.gnome.terminal",
        "xfce4-terminal",
        "mate-terminal",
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
        "xterm", "uxterm", "lxterm",   "rxvt",    "urxvt",   "urxvt-unicode", "rxvt-unicode",
        "aterm", "eterm",  "kterm",    "mlterm",  "xiterm",  "zutty",         "yaft",
        "wayst", "kermit", "lilyterm", "evilvte", "termite", "9term",
    };
    return names;
}

enum class TerminalKind { None, ClipboardKeys, PrimaryOnly };

TerminalKind terminalKind(const QString& name) {
    const QString lower = name.trimmed().toLower();
    if (lower.isEmpty()) {
        return TerminalKind::None;
    }
    if (clipboardKeyTerminals().contains(lower)) {
        return TerminalKind::ClipboardKeys;
    }
    if (otherTerminals().contains(lower) || lower.contains(QLatin1String("terminal"))) {
        return TerminalKind::PrimaryOnly;
    }
    return TerminalKind::None;
}

TerminalKind terminalKind(const QString& windowClass, const QString& instanceName) {
    const TerminalKind byClass = terminalKind(windowClass);
    const TerminalKind byInstance = terminalKind(instanceName);
    if (byClass == TerminalKind::ClipboardKeys || byInstance == TerminalKind::ClipboardKeys) {
        return TerminalKind::ClipboardKeys;
    }
    return byClass != TerminalKind::None ? byClass : byInstance;
}
} // namespace

bool EditChord::isTerminal(const QString& windowClass, const QString& instanceName) {
    return terminalKind(windowClass, instanceName) != TerminalKind::None;
}

WindowEditKeys WindowEditKeys::forWindow(const std::optional<FrontmostWindow>& window) {
    WindowEditKeys keys;
    if (!window) {
        return keys;
    }
    switch (terminalKind(window->windowClass.value_or(QString()), window->instanceName.value_or(QString()))) {
    case TerminalKind::None:
        break;
    case TerminalKind::ClipboardKeys:
        keys.terminal = true;
        keys.paste = EditChord::ctrlShift(EditAction::Paste);
        keys.copy = EditChord::ctrlShift(EditAction::Copy);
        break;
    case TerminalKind::PrimaryOnly:
        keys.terminal = true;
        keys.paste = EditChord::shiftInsert();
        keys.pasteReadsPrimary = true;
        keys.copy.reset();
        break;
    }
    return keys;
}

QString EditChord::text() const {
    if (key == Key::Insert) {
        return QStringLiteral("Shift+Insert");
    }
    return QStringLiteral("Ctrl+") + (shift ? QStringLiteral("Shift+") : QString()) +
           (action == EditAction::Copy ? QStringLiteral("C") : QStringLiteral("V"));
}
