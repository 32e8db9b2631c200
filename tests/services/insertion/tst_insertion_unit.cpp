// Pure logic of the frontmost-application context, the copy/paste chord, the typing plan and the clipboard
// restore after a paste (on the offscreen platform, whose clipboard is process-local).

#include "ActiveAppContextService.h"
#include "ClipboardRestorer.h"
#include "EditChord.h"
#include "FakeClipboardHandOff.h"
#include "FakeSelectionOffer.h"
#include "ManualScheduler.h"
#include "X11Typist.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>

#include <map>

using namespace std::chrono_literals;

namespace {
// A window system described by tables.
class FakeWindows : public FrontmostWindowSource {
public:
    // The frontmost window reported to the service; left empty, it models a desktop with no active
    // window.
    std::optional<FrontmostWindow> front;
    // Title per window id. An id missing here makes windowTitle return no value, while a blank
    // title is returned as it is, so the service's own trimming and fallbacks get exercised.
    std::map<quint64, QString> titles;
    // Maps a window to its main window, which the service asks when the focused window's title is
    // blank.
    std::map<quint64, quint64> owners;
    // Window ids of each process id, in the order the service will walk them.
    std::map<qint64, QList<quint64>> processWindows;

    std::optional<FrontmostWindow> frontmostWindow() override { return front; }
    std::optional<QString> windowTitle(quint64 window) override {
        auto it = titles.find(window);
        return it == titles.end() ? std::nullopt : std::optional<QString>(it->second);
    }
    std::optional<quint64> mainWindow(quint64 window) override {
        auto it = owners.find(window);
        return it == owners.end() ? std::nullopt : std::optional<quint64>(it->second);
    }
    // operator[] inserts an empty list for an unknown pid, so a process with no listed windows
    // yields an empty list.
    QList<quint64> windowsOfProcess(qint64 pid) override { return processWindows[pid]; }
};

// Builds a FrontmostWindow for the table rows. A null QString leaves instanceName or windowClass
// unset, while an empty non-null one would set it to an empty value, so rows pass QString() to
// mean "no hint".
FrontmostWindow window(quint64 id, std::optional<qint64> pid, const QString& instance, const QString& cls) {
    FrontmostWindow w;
    w.windowId = id;
    w.processId = pid;
    if (!instance.isNull()) {
        w.instanceName = instance;
    }
    if (!cls.isNull()) {
        w.windowClass = cls;
    }
    return w;
}

// Splits text into Unicode scalar values with toUcs4, so a character outside the BMP such as 🎉
// becomes one element instead of a surrogate pair, matching what the typing plan counts and
// indexes.
QList<char32_t> scalars(const QString& text) {
    QList<char32_t> result;
    for (uint scalar : text.toUcs4()) {
        result.append(static_cast<char32_t>(scalar));
    }
    return result;
}

using Stroke = X11TypingLayout::Stroke;
using Remaps = std::vector<std::pair<unsigned int, X11TypingLayout::KeySym>>;
} // namespace

// Lets the QTest columns and QFETCH carry an optional window, so "no window" can be a row of the
// same table.
Q_DECLARE_METATYPE(std::optional<FrontmostWindow>)

class TestInsertionUnit : public QObject {
    Q_OBJECT

private slots:
    // Each application gets the keys it is known to paste and copy with by default. Terminals get no key
    // they read as a control character: Ctrl+Shift+C/V only where bound to the clipboard, else
    // Shift+Insert with the text on PRIMARY and no copy key at all ("none"). gnome-terminal and mate-terminal
    // paste with their terminal widget's Ctrl+Shift+Insert (their Ctrl+Shift+V waits for the new clipboard's
    // formats); Emacs yanks the clipboard with Shift+Insert (Ctrl+V scrolls, Ctrl+C is a prefix key).
    void chordForWindow_data() {
        QTest::addColumn<std::optional<FrontmostWindow>>("front");
        QTest::addColumn<QString>("copy");
        QTest::addColumn<QString>("paste");
        QTest::addColumn<bool>("primary");
        QTest::addColumn<bool>("terminal");
        // Every row uses window id 1 and pid 10, so the chord can only depend on the instance and
        // class names.
        auto row = [](const char* name, const QString& instance, const QString& cls, const char* copy,
                      const char* paste, bool primary, bool terminal) {
            QTest::newRow(name) << std::optional<FrontmostWindow>(window(1, 10, instance, cls))
                                << QString(copy) << QString(paste) << primary << terminal;
        };
        row("xterm", "xterm", "XTerm", "none", "Shift+Insert", true, true);
        row("uxterm", "uxterm", "UXTerm", "none", "Shift+Insert", true, true);
        row("urxvt", "urxvt", "URxvt", "none", "Shift+Insert", true, true);
        row("urxvt started as rxvt", "rxvt", "URxvt", "none", "Shift+Insert", true, true);
        row("unknown terminal", "someterminal", "SomeTerminal", "none", "Shift+Insert", true, true);
        row("gnome-terminal", "gnome-terminal-server", "Gnome-terminal", "Ctrl+Shift+C", "Ctrl+Shift+Insert",
            false, true);
        row("mate-terminal", "mate-terminal", "Mate-terminal", "Ctrl+Shift+C", "Ctrl+Shift+Insert", false,
            true);
        row("lxterminal", "lxterminal", "Lxterminal", "Ctrl+Shift+C", "Ctrl+Shift+V", false, true);
        row("konsole", "konsole", "konsole", "Ctrl+Shift+C", "Ctrl+Shift+V", false, true);
        row("kitty", "kitty", "kitty", "Ctrl+Shift+C", "Ctrl+Shift+V", false, true);
        row("alacritty", "Alacritty", "Alacritty", "Ctrl+Shift+C", "Ctrl+Shift+V", false, true);
        row("wezterm", "org.wezfurlong.wezterm", "org.wezfurlong.wezterm", "Ctrl+Shift+C", "Ctrl+Shift+V",
            false, true);
        row("xfce4-terminal", "xfce4-terminal", "Xfce4-terminal", "Ctrl+Shift+C", "Ctrl+Shift+V", false,
            true);
        row("ghostty", "ghostty", "com.mitchellh.ghostty", "Ctrl+Shift+C", "Ctrl+Shift+V", false, true);
        row("class only", QString(), "Tilix", "Ctrl+Shift+C", "Ctrl+Shift+V", false, true);
        // A listed class wins over the "...terminal" guess of a renamed instance, and over a listed instance.
        row("renamed konsole", "myterminal", "konsole", "Ctrl+Shift+C", "Ctrl+Shift+V", false, true);
        // The class XTerm decides even though the instance is kitty, itself a listed name.
        row("xterm named kitty", "kitty", "XTerm", "none", "Shift+Insert", true, true);
        row("emacs", "emacs", "Emacs", "none", "Shift+Insert", false, false);
        row("emacs-gtk", "emacs-gtk", "Emacs", "none", "Shift+Insert", false, false);
        row("firefox", "Navigator", "firefox", "Ctrl+C", "Ctrl+V", false, false);
        row("chromium", "chromium", "Chromium", "Ctrl+C", "Ctrl+V", false, false);
        row("gtk (gedit)", "gedit", "Gedit", "Ctrl+C", "Ctrl+V", false, false);
        row("qt (kate)", "kate", "kate", "Ctrl+C", "Ctrl+V", false, false);
        row("libreoffice", "libreoffice", "libreoffice-writer", "Ctrl+C", "Ctrl+V", false, false);
        row("code editor", "code", "Code", "Ctrl+C", "Ctrl+V", false, false);
        row("chat", "slack", "Slack", "Ctrl+C", "Ctrl+V", false, false);
        // Neither name is set: the row expects the default chord and no terminal, the same as the
        // "no window" row.
        row("no class", QString(), QString(), "Ctrl+C", "Ctrl+V", false, false);
        QTest::newRow("no window") << std::optional<FrontmostWindow>() << QString("Ctrl+C")
                                   << QString("Ctrl+V") << false << false;
    }
    // The whole expected result is checked: the copy chord, the paste chord, whether the paste
    // reads PRIMARY, and whether the window counts as a terminal.
    void chordForWindow() {
        QFETCH(std::optional<FrontmostWindow>, front);
        QFETCH(QString, copy);
        QFETCH(QString, paste);
        QFETCH(bool, primary);
        QFETCH(bool, terminal);
        const WindowEditKeys keys = WindowEditKeys::forWindow(front);
        // A terminal without a copy key has an empty copy chord, which the table writes as "none".
        QCOMPARE(keys.copy ? keys.copy->text() : QString("none"), copy);
        QCOMPARE(keys.paste.text(), paste);
        QCOMPARE(keys.pasteReadsPrimary, primary);
        QCOMPARE(keys.terminal, terminal);
        // The static isTerminal test must agree with the terminal flag of forWindow; unset names
        // are passed to it as empty strings.
        QCOMPARE(EditChord::isTerminal(front ? front->windowClass.value_or(QString()) : QString(),
                                       front ? front->instanceName.value_or(QString()) : QString()),
                 terminal);
    }

    // What a paste offers: a terminal gets the text without its trailing line ends (blanks after the first
    // of them go too); the line ends inside stay (bracketed paste keeps them as text). urxvt asks before it
    // pastes any control character, which the paste's log line says. Other windows get the text as is.
    void pasteOffer_data() {
        QTest::addColumn<QString>("instance");
        QTest::addColumn<QString>("cls");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("offered");
        QTest::addColumn<QString>("note");
        const auto row = [](const char* name, const char* instance, const char* cls, const QString& text,
                            const QString& offered, const QString& note) {
            QTest::newRow(name) << QString(instance) << QString(cls) << text << offered << note;
        };
        row("terminal, newline", "xterm", "XTerm", "RAWREAD READY\n", "RAWREAD READY",
            " trailing_line_ends_dropped=1");
        // CRLF counts as one dropped line end, and the blanks after it go too. The blank before it
        // stays, giving "ls -la ".
        row("terminal, CRLF and blanks", "kitty", "kitty", "ls -la \r\n \t", "ls -la ",
            " trailing_line_ends_dropped=1");
        // "\n\n\r" counts as three dropped line ends, one for each character.
        row("terminal, several", "gnome-terminal-server", "Gnome-terminal", "make\n\n\r", "make",
            " trailing_line_ends_dropped=3");
        row("terminal, paragraph separator", "xterm", "XTerm", QString::fromUtf8("ok\u2029"), "ok",
            " trailing_line_ends_dropped=1");
        row("terminal, lines inside kept", "xterm", "XTerm", "a\nb\n", "a\nb",
            " trailing_line_ends_dropped=1");
        // Trailing blanks with no line end after them are kept, and the note is empty.
        row("terminal, trailing blanks kept", "xterm", "XTerm", "echo hi  ", "echo hi  ", "");
        // A text that is only a line end is offered as an empty text.
        row("terminal, only a line end", "xterm", "XTerm", "\n", "", " trailing_line_ends_dropped=1");
        row("urxvt, one line", "urxvt", "URxvt", "RAWREAD READY\n", "RAWREAD READY",
            " trailing_line_ends_dropped=1");
        // urxvt counts both the inner line end and the tab (2). On the same text xfce4-terminal
        // reports 1, so the count depends on the terminal.
        row("urxvt, two lines", "urxvt", "URxvt", "one\ntwo\tthree\n", "one\ntwo\tthree",
            " trailing_line_ends_dropped=1 control_characters=2 held by the terminal until the user answers "
            "its paste confirmation");
        row("xfce4-terminal, two lines", "xfce4-terminal", "Xfce4-terminal", "one\ntwo\tthree\n",
            "one\ntwo\tthree",
            " trailing_line_ends_dropped=1 control_characters=1 held by the terminal until the user answers "
            "its paste confirmation");
        // Windows that are not terminals keep their trailing line ends, with an empty note.
        row("emacs", "emacs", "Emacs", "defun\n", "defun\n", "");
        row("browser", "Navigator", "firefox", "Dear Sam,\n\n", "Dear Sam,\n\n", "");
    }
    void pasteOffer() {
        QFETCH(QString, instance);
        QFETCH(QString, cls);
        QFETCH(QString, text);
        QFETCH(QString, offered);
        QFETCH(QString, note);
        // The window id and pid are fixed here, so the offer depends only on the two names.
        const PasteOffer offer = WindowEditKeys::forWindow(window(1, 10, instance, cls)).offerForPaste(text);
        QCOMPARE(offer.text, offered);
        QCOMPARE(offer.logNote(), note);
    }

    // What Typing Mode types: into a terminal, a line break typed would be a Return that runs the line
    // so far: the line breaks inside become one space each run (blanks around them included), those at
    // the end go. Other windows get every line break.
    void typingOffer_data() {
        QTest::addColumn<QString>("cls");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("joined");
        QTest::newRow("terminal, two commands") << "XTerm"
                                                << "touch ran1\ntouch ran2\n"
                                                << "touch ran1 touch ran2" << 1;
        QTest::newRow("terminal, paragraphs and blanks") << "kitty"
                                                         << "one \r\n\r\n  two\u2028three\tfour"
                                                         << "one two three\tfour" << 2;
        // A double space with no line break is left as it is, and no runs are joined.
        QTest::newRow("terminal, one line") << "XTerm"
                                            << "ls  -la"
                                            << "ls  -la" << 0;
        // An editor gets every line break, the trailing one included.
        QTest::newRow("editor") << "Gedit"
                                << "one\ntwo\n"
                                << "one\ntwo\n"
                                << 0;
    }
    void typingOffer() {
        QFETCH(QString, cls);
        QFETCH(QString, text);
        QFETCH(QString, typed);
        QFETCH(int, joined);
        // Starts at -1, so the test proves that offerForTyping writes the count even when it is
        // zero.
        int runs = -1;
        const PasteOffer offer =
            WindowEditKeys::forWindow(window(1, 10, cls.toLower(), cls)).offerForTyping(text, &runs);
        QCOMPARE(offer.text, typed);
        QCOMPARE(runs, joined);
    }

    void categoryAndDebugLine_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("identifier"); // null: absent
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("category"); // null: none
        QTest::addColumn<QString>("debug");
        // The debug line is the name, then the category upper-cased in parentheses, then " - " and
        // the title.
        QTest::newRow("browser") << "Safari"
                                 << "com.apple.Safari"
                                 << "Inbox"
                                 << "browser"
                                 << "Safari (BROWSER) - Inbox";
        // Categories are tried in one fixed order: browser comes before communication.
        QTest::newRow("order") << "Navigator"
                               << "firefox"
                               << "Slack | general"
                               << "browser"
                               << "Navigator (BROWSER) - Slack | general";
        QTest::newRow("by class only") << "gnome-terminal-server"
                                       << "Gnome-terminal"
                                       << "~/src"
                                       << "terminal"
                                       << "gnome-terminal-server (TERMINAL) - ~/src";
        // The expected category office comes from a keyword found inside a longer name, not from a
        // whole-word match.
        QTest::newRow("substring") << "keepassxc"
                                   << "KeePassXC"
                                   << "Password vault"
                                   << "office"
                                   << "keepassxc (OFFICE) - Password vault";
        // No identifier is given (a null column becomes std::nullopt at 264), and the title alone
        // still yields communication.
        QTest::newRow("first keyword wins") << "thunderbird" << QString() << "Inbox - Mail"
                                            << "communication"
                                            << "thunderbird (COMMUNICATION) - Inbox - Mail";
        // With no category detected, the debug line shows GENERAL.
        QTest::newRow("unknowns") << "Unknown Application" << QString() << "Unknown Window" << QString()
                                  << "Unknown Application (GENERAL) - Unknown Window";
    }
    void categoryAndDebugLine() {
        QFETCH(QString, name);
        QFETCH(QString, identifier);
        QFETCH(QString, title);
        QFETCH(QString, category);
        QFETCH(QString, debug);
        // The fake window source is left empty: detectCategory and buildDebugDescription work from
        // their arguments alone.
        ActiveAppContextService service(std::make_shared<FakeWindows>());
        // A null column means "no identifier". An empty non-null string would instead be passed as
        // a present, empty identifier.
        const auto id = identifier.isNull() ? std::nullopt : std::optional<QString>(identifier);
        const auto detected = service.detectCategory(name, id, title);
        QCOMPARE(detected.value_or(QString()), category);
        // Absence is checked too: a null expected category requires no value at all from
        // detectCategory, not an empty string.
        QCOMPARE(detected.has_value(), !category.isNull());
        QCOMPARE(ActiveAppContextService::buildDebugDescription(name, detected, title), debug);
        // Every category in categoryOrder must have its own keyword entry, so adding a category to
        // only one of the two fails here.
        QCOMPARE(service.categoryKeywords.keys().size(), ActiveAppContextService::categoryOrder().size());
    }

    void contextFallbacks_data() {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("appName");
        QTest::addColumn<QString>("identifier");
        QTest::addColumn<QString>("title");
        // The setup values mean: none, no frontmost window; focused and noclass, a title on the
        // focused window; main, a title through the owner map; any, a title through the process's
        // windows; untitled, a front window with no title anywhere.
        QTest::newRow("no window") << "none"
                                   << "Unknown Application" << QString() << "Unknown Window";
        // The app name and the identifier both come from the class Obsidian, not from the
        // lower-case instance.
        QTest::newRow("focused title trimmed") << "focused"
                                               << "Obsidian"
                                               << "Obsidian"
                                               << "Daily notes";
        QTest::newRow("blank focused title, main window's") << "main"
                                                            << "Obsidian"
                                                            << "Obsidian"
                                                            << "Vault";
        // Window 8 is blank and skipped, and 9 "Second" is taken before 10 "Third", so the
        // process's windows are tried in the listed order.
        QTest::newRow("any window of the process") << "any"
                                                   << "Obsidian"
                                                   << "Obsidian"
                                                   << "Second";
        QTest::newRow("no title anywhere") << "untitled"
                                           << "Obsidian"
                                           << "Obsidian"
                                           << "Unknown Window";
        // Without a class or instance the app name falls back to the default, yet the title is
        // still read from the focused window.
        QTest::newRow("no class hint") << "noclass"
                                       << "Unknown Application" << QString() << "Daily notes";
    }
    void contextFallbacks() {
        QFETCH(QString, setup);
        QFETCH(QString, appName);
        QFETCH(QString, identifier);
        QFETCH(QString, title);
        auto windows = std::make_shared<FakeWindows>();
        if (setup != "none") {
            // Every setup except none puts window 7 of process 42 in front.
            windows->front = setup == "noclass" ? window(7, 42, QString(), QString())
                                                : window(7, 42, "obsidian", "Obsidian");
        }
        if (setup == "focused" || setup == "noclass") {
            // The surrounding blanks and the trailing newline are trimmed, leaving "Daily notes".
            windows->titles[7] = "  Daily notes \n";
        } else if (setup == "main") {
            // Window 7's title is all blanks, so its owner, window 3, is asked, and " Vault " is
            // trimmed.
            windows->titles = {{7, "   "}, {3, " Vault "}};
            windows->owners[7] = 3;
        } else if (setup == "any") {
            // Window 7's title is empty and window 8's is a blank, so only the later process
            // windows can give a title.
            windows->titles = {{7, ""}, {8, " "}, {9, "Second"}, {10, "Third"}};
            windows->processWindows[42] = {8, 9, 10};
        }
        ActiveAppContextService service(windows);
        const ActiveAppContext context = service.currentContext();
        QCOMPARE(context.appName, appName);
        QCOMPARE(context.bundleIdentifier.value_or(QString()), identifier);
        QCOMPARE(context.bundleIdentifier.has_value(), !identifier.isNull());
        QCOMPARE(context.windowTitle, title);
        // The debug description must equal what buildDebugDescription makes from the context's own
        // fields.
        QCOMPARE(context.debugDescription, ActiveAppContextService::buildDebugDescription(
                                               context.appName, context.category, context.windowTitle));
    }

    void keysymsForCharacters() {
        // ASCII and Latin-1 characters map to keysyms equal to their code points.
        QCOMPARE(X11TypingLayout::keysymForCharacter(U'a'), 0x61UL);
        QCOMPARE(X11TypingLayout::keysymForCharacter(U'é'), 0xe9UL);
        // Other characters use the Unicode keysym range, 0x1000000 plus the code point, as €
        // (U+20AC) and 🎉 (U+1F389) show.
        QCOMPARE(X11TypingLayout::keysymForCharacter(U'€'), 0x10020acUL);
        QCOMPARE(X11TypingLayout::keysymForCharacter(U'🎉'), 0x101f389UL);
        QCOMPARE(X11TypingLayout::keysymForCharacter(U'\n'), 0xff0dUL); // Return
        QCOMPARE(X11TypingLayout::characterForKeysym(0x10020ac), std::optional<char32_t>(U'€'));
        // The reverse lookup accepts only the Unicode-range form, so 0x20ac gives no character.
        QCOMPARE(X11TypingLayout::characterForKeysym(0x20ac), std::optional<char32_t>()); // legacy keysym
    }

    void typingPlan() {
        X11TypingLayout layout;
        // Keycode 38 carries a on its plain level and A on its shifted level, so A is typed with
        // shift.
        layout.addKey(38, 'a', false);
        layout.addKey(38, 'A', true);
        layout.addKey(65, ' ', false);
        layout.addKey(36, 0xff0d, false); // Return
        layout.addKey(23, 0xff09, false); // Tab
        // Three empty keycodes that the plan may give symbols to.
        layout.addSpareKeycode(200);
        layout.addSpareKeycode(201);
        layout.addSpareKeycode(202);
        layout.setModifierKeys(50, 37);

        // Five characters the layout lacks, three spare keys: the second run gives new symbols to the keys
        // whose characters come back last (here never: € before ✓), so é keeps its key; CR LF is one Return;
        // other control characters type nothing.
        const auto plan = X11Typist::Plan::make(scalars(QString::fromUtf8("aé A€é\r\n✓\x01ü\t日üé")), layout);
        // A value here would be the index of the first scalar the plan cannot type.
        QVERIFY(!plan.untypableAt);
        QCOMPARE(plan.runs.size(), std::size_t(2));
        // The first run's remaps: é on 200, € on 201, ✓ on 202, in the order the characters first
        // appear.
        QCOMPARE(plan.runs[0].remaps, (Remaps{{200, 0xe9}, {201, 0x10020ac}, {202, 0x1002713}}));
        // The first run only fills spares that were empty, so it reassigns nothing.
        QVERIFY(!plan.runs[0].reassigns);
        QCOMPARE(plan.runs[0].strokes, (std::vector<Stroke>{{38, false},
                                                            {200, false},
                                                            {65, false},
                                                            {38, true},
                                                            {201, false},
                                                            {200, false},
                                                            {36, false},
                                                            {202, false}}));
        QCOMPARE(plan.runs[1].remaps, (Remaps{{201, 0xfc}, {202, 0x10065e5}}));
        // The second run overwrites keys that carried symbols in the first run, which reassigns
        // marks.
        QVERIFY(plan.runs[1].reassigns);
        // ü on 201, Tab on 23, 日 on 202, ü again on 201, and é still on 200, its key from run 0.
        QCOMPARE(plan.runs[1].strokes,
                 (std::vector<Stroke>{{201, false}, {23, false}, {202, false}, {201, false}, {200, false}}));

        // Keys an earlier typing left mapped are used as they are, and get new symbols after the empty
        // spares.
        X11TypingLayout fewer;
        fewer.addKey(38, 'a', false);
        fewer.addSpareKeycode(210);
        const auto reuse =
            X11Typist::Plan::make(scalars(QString::fromUtf8("é€ß✓")), fewer, {{211, 0xe9}, {212, 0x10020ac}});
        QCOMPARE(reuse.runs.size(), std::size_t(2));
        QCOMPARE(reuse.runs[0].remaps, (Remaps{{210, 0xdf}}));
        QVERIFY(!reuse.runs[0].reassigns);
        // é and € are typed on their old keys with no remap, so only ß needs the single empty
        // spare, 210.
        QCOMPARE(reuse.runs[0].strokes, (std::vector<Stroke>{{211, false}, {212, false}, {210, false}}));
        // ✓ finds no empty spare left, so a second run reassigns 210, the key ß used, rather than
        // 211 or 212.
        QCOMPARE(reuse.runs[1].remaps, (Remaps{{210, 0x1002713}}));
        QVERIFY(reuse.runs[1].reassigns);

        // Without any spare key, typing stops at the first character the layout lacks.
        X11TypingLayout bare;
        bare.addKey(38, 'a', false);
        const auto stopped = X11Typist::Plan::make(scalars(QString::fromUtf8("aaé a")), bare);
        // In "aaé a" the two a's can be typed, and é at index 2 stops the plan. The final a is not
        // planned.
        QCOMPARE(stopped.untypableAt, std::optional<qsizetype>(2));
        // The first run holds only the two strokes before the stop.
        QCOMPARE(stopped.runs.front().strokes.size(), std::size_t(2));
    }

    // The user's clipboard comes back no earlier than 400 ms after the paste, once the target fetched our
    // text (or after the wait limit), and never over something the user copied meanwhile.
    void restoreAfterPaste_data() {
        // -1 skips the fetch, leaving the restore to the restorer's wait limit.
        QTest::addColumn<int>("fetchAtMs");   // -1: never
        QTest::addColumn<bool>("userCopies"); // the user copies something at 200 ms (after any fetch)
        QTest::addColumn<int>("restoredByMs");
        QTest::addColumn<bool>("restored");
        // Fetched at 10 ms: nothing has finished at 379 ms, and the restore is done by 400 ms.
        QTest::newRow("fetched early") << 10 << false << 400 << true;
        // Fetched at 1000 ms, past the 400 ms floor: nothing at 999 ms, and the restore is done by
        // 1020 ms.
        QTest::newRow("fetched late") << 1000 << false << 1020 << true;
        // Never fetched: nothing at 2999 ms, and the restore is done by 3020 ms.
        QTest::newRow("never fetched") << -1 << false << 3020 << true;
        // The fetch comes at 10 ms and the user's copy at 200 ms, so the signal at 400 ms reports
        // false.
        QTest::newRow("user copied meanwhile") << 10 << true << 400 << false;
        // The data tag itself makes the user's snapshot empty (read at 424).
        QTest::newRow("the clipboard was empty") << 10 << false << 400 << true;
    }
    // The restorer's timers run only on the manual scheduler below, so every time in the table is
    // reached exactly and nothing waits in real time.
    void restoreAfterPaste() {
        QFETCH(int, fetchAtMs);
        QFETCH(bool, userCopies);
        QFETCH(int, restoredByMs);
        QFETCH(bool, restored);
        ManualClock clock;
        ManualScheduler scheduler(clock);
        // Installs the manual clock and scheduler as the process-wide ones, so time moves only
        // through scheduler.advance.
        Clock::setCurrent(&clock);
        Scheduler::setCurrent(&scheduler);
        // Declared after the clock and scheduler, so it is destroyed first and clears the globals
        // before the objects they point to go away.
        auto cleanup = qScopeGuard([] {
            Clock::setCurrent(nullptr);
            Scheduler::setCurrent(nullptr);
        });

        QClipboard& clipboard = *QGuiApplication::clipboard();
        DesktopStateGuard guard;
        // Its saveRequests counts how often restored content is handed to the manager.
        const auto manager = std::make_shared<FakeClipboardHandOff>();
        ClipboardRestorer restorer(clipboard, guard, manager);
        // pendingRestoreFinished carries one bool: whether the user's content came back.
        QSignalSpy finished(&restorer, &ClipboardRestorer::pendingRestoreFinished);
        const bool userHadNothing = QByteArray(QTest::currentDataTag()) == "the clipboard was empty";
        const auto user =
            userHadNothing
                ? ClipboardSnapshot()
                : ClipboardSnapshot::fromFormats({{"text/plain", "user's text"}, {"text/html", "<b>u</b>"}});
        // Starts the process-local clipboard empty, so any text read later was put there by the
        // restorer or by the simulated user copy.
        clipboard.clear();
        const auto offer = std::make_shared<FakeSelectionOffer>();
        // From here on, only the manual scheduler moves time for the pending restore.
        restorer.restoreAfterPaste(user, offer);

        int now = 0;
        // now holds the elapsed ms; advanceTo moves the scheduler by the difference, so a call
        // with the current time advances by zero.
        auto advanceTo = [&](int ms) {
            scheduler.advance(std::chrono::milliseconds(ms - now));
            now = ms;
        };
        if (fetchAtMs >= 0) {
            advanceTo(fetchAtMs);
            // Simulates the target reading the pasted text from the offer.
            offer->targetFetches();
        }
        if (userCopies) {
            advanceTo(200);
            // The clipboard takes ownership of the QMimeData given to setMimeData.
            auto* copied = new QMimeData;
            copied->setText("copied by the user");
            clipboard.setMimeData(copied);
            offer->owned = false; // the new owner took the selection from our offer
        }
        // Checks that nothing has finished 21 ms before the expected time. std::max stops the step
        // from going backwards, for example when the fetch at 1000 ms is already past 999 ms.
        advanceTo(std::max(now, restoredByMs - 21));
        QCOMPARE(finished.size(), 0);
        advanceTo(restoredByMs);
        QCOMPARE(finished.size(), 1);
        // The signal's only argument is the restored flag.
        QCOMPARE(finished.first().first().toBool(), restored);
        QVERIFY(!restorer.hasPendingRestore());
        if (userHadNothing) {
            // Nothing to give back: the clipboard is left without an owner, as it was.
            QCOMPARE(offer->withdrawals, 1);
            // Either no data at all or data without text counts as an empty clipboard here.
            QVERIFY(!clipboard.mimeData() || !clipboard.mimeData()->hasText());
            QCOMPARE(manager->saveRequests, 0);
            return;
        }
        // The trailing underscore keeps this apart from the int now used by advanceTo.
        const QMimeData* now_ = clipboard.mimeData();
        QCOMPARE(now_->text(), restored ? QString("user's text") : QString("copied by the user"));
        // The user's content, once back, is the manager's to keep; the user's own copy is not ours.
        QCOMPARE(manager->saveRequests, restored ? 1 : 0);
        if (restored) {
            // The restore brings back every saved format, the HTML as well as the plain text.
            QCOMPARE(now_->html(), QString("<b>u</b>"));
        }
    }

    // A copy or paste while a restore waits takes the user's snapshot over: the user's text comes back in
    // the end, never the text of the earlier paste.
    void nextOperationTakesPendingRestoreOver() {
        ManualClock clock;
        ManualScheduler scheduler(clock);
        Clock::setCurrent(&clock);
        Scheduler::setCurrent(&scheduler);
        auto cleanup = qScopeGuard([] {
            Clock::setCurrent(nullptr);
            Scheduler::setCurrent(nullptr);
        });
        QClipboard& clipboard = *QGuiApplication::clipboard();
        DesktopStateGuard guard;
        // No hand-off manager is passed to this restorer.
        ClipboardRestorer restorer(clipboard, guard);
        auto* placeholder = new QMimeData;
        placeholder->setText("first");
        // The clipboard holds the earlier paste's text, "first", while the restore of the user's
        // text waits.
        clipboard.setMimeData(placeholder);
        const auto first = std::make_shared<FakeSelectionOffer>();
        restorer.restoreAfterPaste(ClipboardSnapshot::fromFormats({{"text/plain", "user's text"}}), first);
        // 100 ms is short of the 400 ms floor, so the restore is still pending.
        scheduler.advance(100ms);

        // Taking the snapshot calls off the pending restore and hands the user's content to the
        // next operation.
        const ClipboardSnapshot taken = restorer.takeUserClipboard();
        QCOMPARE(taken.text(), std::optional<QString>("user's text"));
        QVERIFY(!restorer.hasPendingRestore());
        // This is well past the wait limit, so a restore that had survived would have run by now.
        scheduler.advance(5s);
        QCOMPARE(clipboard.mimeData()->text(), QString("first")); // the called-off restore did nothing
    }
};

// QTEST_MAIN creates the application object that gives QGuiApplication::clipboard() its clipboard,
// then runs each private slot with its _data table.
QTEST_MAIN(TestInsertionUnit)
#include "tst_insertion_unit.moc"
