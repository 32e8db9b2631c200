// Paste and selection capture against real programs on a private X server, with their stock settings:
// xterm, urxvt, xfce4-terminal, gnome-terminal and alacritty running a stand-in for a shell's line editor
// (raw mode, bracketed paste on; tty_reader.py records every byte and signal it gets), a GUI Emacs whose
// buffer is recorded, LibreOffice Writer and KWrite whose text is copied out with their own keys, a page
// in Chromium that shows its text area's text in its title, and the CopyQ clipboard manager watching the
// clipboard.

#include "ClipboardRestorer.h"
#include "GlobalHotkeyService.h"
#include "InsertionTestSupport.h"
#include "RunTask.h"
#include "SelectedTextService.h"
#include "TestDesktop.h"
#include "TextInsertionService.h"
#include "X11Display.h"
#include "X11PrimarySelection.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QMimeData>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include "HeldKeys.h"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {
const QByteArray kPasteStart = "\x1b[200~";
const QByteArray kPasteEnd = "\x1b[201~";
// Accents, ß, dashes, curly quotes, CJK, an emoji and Hebrew.
const QString kMixed = QString::fromUtf8("Crème brûlée – Straße “quoted” 東京 😀 שלום end");

// Asks a program to end, and ends it when it does not.
void stopProgram(QProcess& process) {
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

// What Emacs runs: a buffer of its own in front, written whole to OUT after every change, the name of
// every command it has finished appended to OUT.commands, and OUT.ready once its first frame is up.
// With a word to show, the buffer starts with it, at the frame's top left (no menu and tool bar).
QString emacsSetUp(const QString& out, const QString& show) {
    const auto quoted = [](const QString& path) { return QLatin1Char('"') + path + QLatin1Char('"'); };
    const QString word =
        show.isEmpty()
            ? QString()
            : QStringLiteral("(menu-bar-mode -1) (tool-bar-mode -1) (insert %1) ").arg(quoted(show));
    return QStringLiteral(
               "(progn (switch-to-buffer \"dictation\") %3"
               " (add-hook 'after-change-functions (lambda (&rest _) (let ((coding-system-for-write "
               "'utf-8-unix)) (write-region (point-min) (point-max) %1 nil 'silent))) nil t)"
               " (add-hook 'post-command-hook (lambda () (write-region (format \"%s\\n\" this-command) nil "
               "%4 t 'silent)))"
               " (run-with-timer 0.2 nil (lambda () (write-region \"\" nil %2 nil 'silent))))")
        .arg(quoted(out), quoted(out + ".ready"), word, quoted(out + ".commands"));
}

// A real program in front: a terminal emulator running tty_reader.py, a GUI Emacs (stock settings, -Q)
// whose buffer is recorded, or a stock Tk text widget ("tk", wish) whose text is recorded.
class Terminal {
public:
    Terminal(const QString& kind, const QTemporaryDir& home)
        : m_kind(kind), m_out(home.filePath(kind + QString::number(++s_started) + ".bytes")) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("LC_ALL", "C.UTF-8");
        environment.insert("XDG_CONFIG_HOME", home.filePath("config"));
        environment.insert("NO_AT_BRIDGE", "1");
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    }
    ~Terminal() { stopProgram(m_process); }

    // Starts it with the reader (given `readerArguments`) and waits until the reader listens.
    bool start(const QStringList& readerArguments) {
        const QStringList reader =
            QStringList{"/usr/bin/python3", TTY_READER_PATH} + readerArguments + QStringList{m_out};
        if (m_kind == "xterm") {
            m_process.start("xterm", QStringList{"-u8", "-geometry", "80x10+0+0", "-e"} + reader);
        } else if (m_kind == "alacritty") {
            m_process.start("alacritty", QStringList{"-o", "window.dimensions.columns=80", "-o",
                                                     "window.dimensions.lines=10", "-e"} +
                                             reader);
        } else if (m_kind == "urxvt") {
            m_process.start("urxvt", QStringList{"-geometry", "80x10+0+0", "-e"} + reader);
        } else if (m_kind == "emacs") {
            const qsizetype show = readerArguments.indexOf("--show");
            m_process.start("emacs",
                            {"-Q", "--geometry", "80x10+0+0", "--eval",
                             emacsSetUp(m_out, show >= 0 ? readerArguments.value(show + 1) : QString())});
        } else if (m_kind == "tk") {
            const qsizetype show = readerArguments.indexOf("--show");
            m_process.start("wish", {TK_TEXT_TARGET_PATH, readerArguments.value(show + 1), m_out});
        } else if (m_kind == "gnome-terminal") {
            if (!startGnomeTerminal(reader)) {
                return false;
            }
        } else {
            m_process.start("xfce4-terminal",
                            QStringList{"--disable-server", "--hide-menubar", "--hide-toolbar",
                                        "--hide-scrollbar", "--geometry", "80x10+0+0", "-x"} +
                                reader);
        }
        return m_process.waitForStarted(10000) &&
               QTest::qWaitFor([this] { return QFile::exists(m_out + ".ready"); }, 30000);
    }

    // The process that owns its windows (for gnome-terminal, its server).
    qint64 pid() const { return m_process.processId(); }
    // Whether `window` is its window (Tk names no process on its windows: by its class hint then).
    bool owns(const FrontmostWindow& window) const {
        return m_kind == "tk" ? window.instanceName == QStringLiteral("tk_text_target.tcl")
                              : window.processId == pid();
    }
    QByteArray bytes() const { return readAll(m_out); }
    QByteArray signalsReceived() const { return readAll(m_out + ".signals"); }
    // Emacs: the commands it has finished, one per line.
    QByteArray commandsDone() const { return readAll(m_out + ".commands"); }

private:
    static QByteArray readAll(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // gnome-terminal opens its windows in a server on the session bus, which holds the X display it was
    // started on: a server of our own (a name of its own on the bus), on our X server, as the desktop's
    // is on the user's.
    bool startGnomeTerminal(const QStringList& reader) {
        const QString appId = QStringLiteral("org.gnome.Terminal.Test%1_%2")
                                  .arg(QCoreApplication::applicationPid())
                                  .arg(s_started);
        m_process.start("/usr/libexec/gnome-terminal-server", {"--app-id", appId});
        if (!m_process.waitForStarted(10000)) {
            return false;
        }
        // The client reports success even when no server answers: wait for the server's name first.
        QProcess client;
        client.setProcessEnvironment(m_process.processEnvironment());
        client.setProcessChannelMode(QProcess::ForwardedChannels);
        client.start("gdbus", {"wait", "--session", "--timeout", "20", appId});
        if (!client.waitForFinished(30000) || client.exitCode() != 0) {
            qWarning("gnome-terminal-server did not take its name on the session bus");
            return false;
        }
        client.start("gnome-terminal",
                     QStringList{"--app-id", appId, "--hide-menubar", "--geometry", "80x10+0+0", "--"} +
                         reader);
        return client.waitForFinished(20000) && client.exitCode() == 0;
    }

    static inline int s_started = 0;
    QString m_kind;
    QString m_out;
    QProcess m_process;
};

// The real synthesizer; the user presses `key` just before the `at`th character of a typing goes out, and
// lets it go `hold` later.
class KeyPressedWhileTyping final : public KeySynthesizer {
public:
    KeyPressedWhileTyping(std::shared_ptr<KeySynthesizer> real, X11Display& display, KeySym key, int at,
                          std::chrono::milliseconds hold)
        : m_real(std::move(real)), m_display(display), m_key(key), m_at(at), m_hold(hold) {}
    bool pressed = false;

    bool isTrusted() const override { return m_real->isTrusted(); }
    bool isAvailable() const override { return m_real->isAvailable(); }
    QCoro::Task<bool> waitForModifiersReleased(std::chrono::milliseconds limit) override {
        return m_real->waitForModifiersReleased(limit);
    }
    bool sendChord(const EditChord& chord) override { return m_real->sendChord(chord); }
    QCoro::Task<> typeText(QString text, std::chrono::milliseconds delay) override {
        return m_real->typeText(std::move(text), delay);
    }
    QCoro::Task<> typeTextWhile(QString text, std::chrono::milliseconds delay,
                                std::function<bool()> mayGoOn) override {
        auto asked = std::make_shared<int>(0);
        return m_real->typeTextWhile(std::move(text), delay, [this, asked, mayGoOn] {
            if (++*asked == m_at) {
                fakeKey(m_display, m_key, true);
                pressed = true;
                QTimer::singleShot(m_hold, [this] { fakeKey(m_display, m_key, false); });
            }
            return !mayGoOn || mayGoOn();
        });
    }

private:
    std::shared_ptr<KeySynthesizer> m_real;
    X11Display& m_display;
    KeySym m_key;
    int m_at;
    std::chrono::milliseconds m_hold;
};

// `copyq` of a server with its own settings, on our X server.
QByteArray copyq(const QTemporaryDir& home, const QStringList& arguments) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_CONFIG_HOME", home.filePath("copyq"));
    environment.insert("XDG_DATA_HOME", home.filePath("copyq"));
    process.setProcessEnvironment(environment);
    process.start("copyq", arguments);
    // Our process may own the clipboard the server asks for: keep its event loop running.
    if (!QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 20000)) {
        process.kill();
        process.waitForFinished();
        return "(timed out)";
    }
    return process.readAllStandardOutput();
}
} // namespace

class TestRealAppsX11 : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_home;
    std::unique_ptr<X11Display> m_display;
    std::shared_ptr<X11WindowInspector> m_windows;

    // Until a window `is` accepts is the active window and holds the keyboard focus: the window manager
    // names the active window as it moves the focus, and a key sent in between goes to the window it
    // leaves.
    bool waitForFront(const std::function<bool(const FrontmostWindow&)>& is, int timeoutMs = 20000) {
        return QTest::qWaitFor(
            [&] {
                const auto front = m_windows->frontmostWindow();
                return front && is(*front) && m_windows->focusedClientWindow() == front->windowId;
            },
            timeoutMs);
    }
    bool waitForTerminal(const Terminal& terminal) {
        return waitForFront([&](const FrontmostWindow& front) { return terminal.owns(front); });
    }
    // A window whose title holds `title`; long, for programs that start slowly.
    bool waitForTitle(const QString& title) {
        return waitForFront(
            [&](const FrontmostWindow& front) {
                return m_windows->windowTitle(front.windowId).value_or(QString()).contains(title);
            },
            90000);
    }

    // Ctrl + `key` through XTest.
    void control(KeySym key) {
        Display* dpy = m_display->display();
        const KeyCode ctrl = XKeysymToKeycode(dpy, XK_Control_L);
        const KeyCode code = XKeysymToKeycode(dpy, key);
        XTestFakeKeyEvent(dpy, ctrl, True, CurrentTime);
        XTestFakeKeyEvent(dpy, code, True, CurrentTime);
        XTestFakeKeyEvent(dpy, code, False, CurrentTime);
        XTestFakeKeyEvent(dpy, ctrl, False, CurrentTime);
        XSync(dpy, False);
    }

    // The editor's whole text, as its own copy (Ctrl+A, Ctrl+C) puts it on the clipboard; again until the
    // copy came (an editor may still be busy).
    QString editorText() {
        const QString marker = QStringLiteral("(not copied)");
        QGuiApplication::clipboard()->setText(marker);
        QString text = marker;
        for (int attempt = 0; attempt < 20 && text == marker; ++attempt) {
            control(XK_a);
            control(XK_c);
            (void)QTest::qWaitFor([&] { return (text = QGuiApplication::clipboard()->text()) != marker; },
                                  1000);
        }
        return text;
    }

    // Double-clicks the first word on the terminal's screen (the reader shows it at the top left), past
    // urxvt's scroll bar on the left.
    void doubleClickFirstWord() {
        const auto front = m_windows->frontmostWindow();
        if (!front) {
            return;
        }
        Window child = None;
        int x = 0, y = 0;
        XTranslateCoordinates(m_display->display(), front->windowId, m_display->root(), 30, 8, &x, &y,
                              &child);
        Display* dpy = m_display->display();
        XTestFakeMotionEvent(dpy, -1, x, y, CurrentTime);
        XSync(dpy, False);
        for (int click = 0; click < 2; ++click) {
            XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
            XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
            XSync(dpy, False);
        }
    }

    // Double-clicks the first word again until PRIMARY holds `word` (the program may not have drawn it yet).
    bool selectFirstWord(const QString& word) {
        X11PrimarySelection primary;
        for (int attempt = 0; attempt < 20; ++attempt) {
            doubleClickFirstWord();
            if (QTest::qWaitFor(
                    [&] { return primary.readOwnedBy(*m_windows->frontmostWindow()).text == word; }, 1000)) {
                return true;
            }
        }
        return false;
    }

private slots:
    void initTestCase() {
        QVERIFY(m_home.isValid());
        m_display = X11Display::open();
        QVERIFY2(m_display, "no X display");
        m_windows = std::make_shared<X11WindowInspector>(m_display.get());
    }

    void cleanup() { QTRY_VERIFY_WITH_TIMEOUT(!testDesktop().clipboard->hasPendingRestore(), 10000); }

    // A paste arrives as the exact text and nothing else: no ^V, no other key, no control byte. In a
    // terminal it comes inside the bracketed-paste marks, without a trailing line end (which would run the
    // line, or make urxvt hold the paste until the user answers its confirm-paste question), and line
    // breaks inside reach the program as carriage returns, as from any terminal paste. xterm and urxvt have
    // no clipboard key: the text goes by PRIMARY and Shift+Insert. gnome-terminal gets Ctrl+Shift+Insert.
    // Emacs yanks the clipboard with Shift+Insert, line ends and all.
    void pasteArrivesExactly_data() {
        QTest::addColumn<QString>("terminal");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("received");
        const QString line = QString::fromUtf8("echo 'ünïcode ✓' $HOME");
        const QString lines = QString::fromUtf8("first line\nsecond – line");
        const QByteArray bracketed = kPasteStart + line.toUtf8() + kPasteEnd;
        // AI Mode on a triple-clicked line: the selection, and so the result, ends in a line end.
        const QString selectedLine = QStringLiteral("RAWREAD READY\n");
        const QByteArray lineWithoutEnd = kPasteStart + "RAWREAD READY" + kPasteEnd;
        QTest::newRow("xterm, one line") << "xterm" << line << bracketed;
        QTest::newRow("xterm, two lines")
            << "xterm" << lines << kPasteStart + QString(lines).replace('\n', '\r').toUtf8() + kPasteEnd;
        QTest::newRow("xterm, line end") << "xterm" << selectedLine << lineWithoutEnd;
        QTest::newRow("urxvt, one line") << "urxvt" << line << bracketed;
        QTest::newRow("urxvt, line end") << "urxvt" << selectedLine << lineWithoutEnd;
        // (Text of several lines makes xfce4-terminal ask first: "Potentially Unsafe Paste".)
        QTest::newRow("xfce4-terminal, one line") << "xfce4-terminal" << line << bracketed;
        QTest::newRow("xfce4-terminal, line end") << "xfce4-terminal" << selectedLine << lineWithoutEnd;
        QTest::newRow("gnome-terminal, one line") << "gnome-terminal" << line << bracketed;
        QTest::newRow("gnome-terminal, two lines")
            << "gnome-terminal" << lines
            << kPasteStart + QString(lines).replace('\n', '\r').toUtf8() + kPasteEnd;
        QTest::newRow("gnome-terminal, line end") << "gnome-terminal" << selectedLine << lineWithoutEnd;
        // alacritty asks for the clipboard from another X connection than its window's; inside bracketed
        // paste it leaves line breaks as they are.
        QTest::newRow("alacritty, one line") << "alacritty" << line << bracketed;
        QTest::newRow("alacritty, two lines")
            << "alacritty" << lines << kPasteStart + lines.toUtf8() + kPasteEnd;
        QTest::newRow("emacs, one line") << "emacs" << line << line.toUtf8();
        QTest::newRow("emacs, line ends kept") << "emacs" << lines + "\n" << (lines + "\n").toUtf8();
    }
    void pasteArrivesExactly() {
        QFETCH(QString, terminal);
        QFETCH(QString, text);
        QFETCH(QByteArray, received);
        Terminal target(terminal, m_home);
        QVERIFY(target.start({}));
        QVERIFY(waitForTerminal(target));
        QGuiApplication::clipboard()->setText(kUserText);
        QGuiApplication::clipboard()->setText(QStringLiteral("the user's selection"), QClipboard::Selection);

        TextInsertionService service(testDesktop().keys, m_windows, testDesktop().clipboard.get());
        runTask(service.pasteText(text)); // returns once the terminal took the text
        QTRY_COMPARE_WITH_TIMEOUT(target.bytes(), received, 10000);
        // The user's clipboard and selection come back.
        QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::clipboard()->text(), kUserText, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::clipboard()->text(QClipboard::Selection),
                                  QStringLiteral("the user's selection"), 10000);
        // Nothing waits in the program for an answer: the next dictation arrives as well.
        runTask(service.pasteText(QStringLiteral("next")));
        const QByteArray next = terminal == "emacs" ? QByteArray("next") : kPasteStart + "next" + kPasteEnd;
        QTRY_COMPARE_WITH_TIMEOUT(target.bytes(), received + next, 10000);
        QCOMPARE(target.signalsReceived(), QByteArray());
    }

    // Typing Mode into a terminal: a trailing line end would be a Return that runs the line; it is left
    // out, and the rest arrives as typed.
    void typingIntoATerminalRunsNothing() {
        Terminal target("xterm", m_home);
        QVERIFY(target.start({}));
        QVERIFY(waitForTerminal(target));
        TextInsertionService service(testDesktop().keys, m_windows, testDesktop().clipboard.get());
        runTask(service.typeText(QStringLiteral("echo typed\n"), 0.0));
        runTask(testDesktop().keys->typeText(QStringLiteral("z"), std::chrono::milliseconds(0)));
        QTRY_COMPARE_WITH_TIMEOUT(target.bytes(), QByteArray("echo typedz"), 10000);
    }

    // Typing Mode into a terminal running bash: a dictation of two lines arrives as one line and runs
    // nothing until the user presses Return; then bash runs that one line (what it ran is in its history,
    // what the line did in the files).
    void typedLinesRunNothingInBash() {
        QTemporaryDir work;
        QVERIFY(work.isValid());
        QProcess terminal;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("LC_ALL", "C.UTF-8");
        environment.insert("HISTFILE", work.filePath("history"));
        environment.insert("PS1", "$ ");
        // Each command line bash has read goes to its history file at once; "ready" once it first waits.
        environment.insert("PROMPT_COMMAND", "history -a; touch ready");
        terminal.setProcessEnvironment(environment);
        terminal.setWorkingDirectory(work.path());
        terminal.start("xterm",
                       {"-u8", "-geometry", "80x10+0+0", "-e", "bash", "--norc", "--noprofile", "-i"});
        const auto stop = qScopeGuard([&] {
            terminal.terminate();
            if (!terminal.waitForFinished(5000)) {
                terminal.kill();
                terminal.waitForFinished(5000);
            }
        });
        QVERIFY(terminal.waitForStarted(10000));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(work.filePath("ready")), 20000);
        QVERIFY(QTest::qWaitFor(
            [&] {
                const auto front = m_windows->frontmostWindow();
                return front && front->processId == terminal.processId() &&
                       m_windows->focusedClientWindow() == front->windowId;
            },
            20000));

        TextInsertionService service(testDesktop().keys, m_windows, testDesktop().clipboard.get());
        runTask(service.typeText(QStringLiteral("echo ran1 > one\necho two\n"), 0.0));
        // The user's Return, typed after the dictation.
        runTask(testDesktop().keys->typeText(QStringLiteral("\n"), std::chrono::milliseconds(0)));
        const auto read = [&](const QString& name) {
            QFile file(work.filePath(name));
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        QTRY_COMPARE_WITH_TIMEOUT(read("one"), QByteArray("ran1 echo two\n"), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(read("history"), QByteArray("echo ran1 > one echo two\n"), 10000);
    }

    // The dictation shortcut's Right Ctrl held for the next dictation when the text of the last one
    // reaches a terminal: the paste (Shift+Insert) and the typing let go of it and press it again for the
    // user, and the shortcut service takes neither for the user's: one held press, one release when the
    // user lets go, and the key still down for the user meanwhile.
    void heldShortcutStaysOnePressThroughInsertion_data() {
        QTest::addColumn<bool>("paste");
        QTest::newRow("paste") << true;
        QTest::newRow("typing") << false;
    }
    void heldShortcutStaysOnePressThroughInsertion() {
        QFETCH(bool, paste);
        Terminal target("xterm", m_home);
        QVERIFY(target.start({}));
        QVERIFY(waitForTerminal(target));
        GlobalHotkeyService shortcuts(testDesktop().openKeyGrabber, testDesktop().openInputMonitor);
        // F5 alone is a second shortcut, read from the same raw key events as Right Ctrl: once its edges
        // have arrived, every key event before it has been through the service.
        constexpr std::uint16_t kF5 = 96;
        QList<HotkeyBinding> hotkeys = shortcuts.hotkeys();
        hotkeys.append({HotkeyIntent::Vdi, HotkeyDefinition{3, kF5, 0, false, false}});
        shortcuts.setHotkeys(hotkeys);
        QStringList edges;
        shortcuts.eventHandler = [&edges](HotkeyIntent intent, HotkeyEvent event) {
            const QString edge = event == HotkeyEvent::Pressed ? "pressed" : "released";
            edges << (intent == HotkeyIntent::Vdi ? "marker " + edge : edge);
        };
        shortcuts.installHandlerIfNeeded();
        shortcuts.registerHotkey();
        shortcuts.installFunctionKeyMonitors();

        fakeKey(*m_display, XK_Control_R, true);
        auto letGo = qScopeGuard([this] { fakeKey(*m_display, XK_Control_R, false); });
        QTRY_COMPARE_WITH_TIMEOUT(edges, QStringList{"pressed"}, 5000);

        TextInsertionService service(testDesktop().keys, m_windows, testDesktop().clipboard.get());
        if (paste) {
            runTask(service.pasteText(QStringLiteral("first words")));
        } else {
            runTask(service.typeText(QStringLiteral("first words"), 0.0));
        }
        const QByteArray arrived =
            paste ? kPasteStart + "first words" + kPasteEnd : QByteArray("first words");
        QTRY_COMPARE_WITH_TIMEOUT(target.bytes(), arrived, 10000);
        QVERIFY(keyDown(*m_display, XK_Control_R));

        // The user lets go, then the marker: whatever our own keys became during the insertion would stand
        // between the press and the user's release.
        letGo.dismiss();
        fakeKey(*m_display, XK_Control_R, false);
        fakeKey(*m_display, XK_F5, true);
        fakeKey(*m_display, XK_F5, false);
        QTRY_VERIFY_WITH_TIMEOUT(edges.contains("marker released"), 10000);
        QCOMPARE(edges, (QStringList{"pressed", "released", "marker pressed", "marker released"}));
        QTRY_VERIFY_WITH_TIMEOUT(!keyDown(*m_display, XK_Control_R), 5000);
    }

    // AI Mode reads a terminal's selection from PRIMARY; no key reaches the running program (no Ctrl+C,
    // which would interrupt it), and it gets no signal. With nothing selected no terminal gets any key, and
    // the capture says nothing was selected.
    void terminalSelectionWithoutKeys_data() {
        QTest::addColumn<QString>("terminal");
        QTest::addColumn<bool>("selected");
        QTest::addColumn<int>("failure"); // -1: the word is captured
        QTest::addColumn<int>("chords");
        for (const char* terminal : {"xterm", "urxvt", "xfce4-terminal", "gnome-terminal", "emacs"}) {
            QTest::addRow("%s, word selected", terminal) << terminal << true << -1 << 0;
        }
        // Nothing selected anywhere (no program owns PRIMARY): no terminal gets a key, not even the copy key
        // of one that binds it (it would copy nothing).
        for (const char* terminal : {"xterm", "urxvt", "xfce4-terminal", "gnome-terminal", "emacs"}) {
            QTest::addRow("%s, nothing selected", terminal)
                << terminal << false << int(SelectedTextError::Kind::NoSelectionCaptured) << 0;
        }
    }
    void terminalSelectionWithoutKeys() {
        QFETCH(QString, terminal);
        QFETCH(bool, selected);
        QFETCH(int, failure);
        QFETCH(int, chords);
        QGuiApplication::clipboard()->clear(QClipboard::Selection);
        Terminal target(terminal, m_home);
        QVERIFY(target.start({"--signals", "--show", "Selectme"}));
        QVERIFY(waitForTerminal(target));
        if (selected) {
            QVERIFY(selectFirstWord("Selectme"));
        }

        auto keys = std::make_shared<ScriptedKeys>(testDesktop().keys);
        SelectedTextService service(keys, m_windows, nullptr, testDesktop().clipboard.get());
        service.primarySelection = std::make_shared<X11PrimarySelection>();
        if (failure < 0) {
            QCOMPARE(runTask(service.captureSelectedText()), QStringLiteral("Selectme"));
        } else {
            QCOMPARE(int(expectFailure<SelectedTextError>(service.captureSelectedText()).kind()), failure);
        }
        QCOMPARE(keys->chordsSent, chords);
        // A marker typed after it all: once it arrived, whatever the capture sent had arrived before it (in
        // Emacs, after the word and the point: a prefix key such as Ctrl+C would have swallowed it).
        runTask(testDesktop().keys->typeText(QStringLiteral("z"), std::chrono::milliseconds(0)));
        QTRY_COMPARE_WITH_TIMEOUT(target.bytes(), QByteArray(terminal == "emacs" ? "Selectmez" : "z"), 10000);
        QCOMPARE(target.signalsReceived(), QByteArray());
    }

    // What `apt-get install libreoffice-writer` gives (no toolkit plug-in: its own X11 backend), with a
    // new profile that has seen its first start (no Tip of the Day in front).
    void libreOfficeWriterTakesAPaste() {
        const QString profile = m_home.filePath("lo-profile");
        QVERIFY(QDir().mkpath(profile + "/user"));
        QFile settings(profile + "/user/registrymodifications.xcu");
        QVERIFY(settings.open(QIODevice::WriteOnly));
        settings.write(
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<oor:items xmlns:oor=\"http://openoffice.org/2001/registry\" "
            "xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" "
            "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n"
            "<item oor:path=\"/org.openoffice.Office.Common/Misc\"><prop oor:name=\"ShowTipOfTheDay\" "
            "oor:op=\"fuse\"><value>false</value></prop></item>\n"
            "<item oor:path=\"/org.openoffice.Office.Common/Misc\"><prop oor:name=\"FirstRun\" "
            "oor:op=\"fuse\"><value>false</value></prop></item>\n"
            "</oor:items>\n");
        settings.close();
        QProcess writer;
        writer.setProcessEnvironment(environmentWithHome(m_home.filePath("lo-home")));
        writer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        writer.start("soffice", {"--norestore", "--nologo", "--writer",
                                 "-env:UserInstallation=" + QUrl::fromLocalFile(profile).toString()});
        const auto stop = qScopeGuard([&writer] { stopProgram(writer); });
        QVERIFY(writer.waitForStarted(10000));
        QVERIFY2(waitForTitle(QStringLiteral("LibreOffice Writer")), "no Writer window in front");
        QTest::qWait(2000); // its document takes the keys a moment after the window is up
        QGuiApplication::clipboard()->setText(kUserText);

        TextInsertionService service(testDesktop().keys, m_windows, testDesktop().clipboard.get());
        runTask(service.pasteText(kMixed));
        QTRY_VERIFY_WITH_TIMEOUT(!testDesktop().clipboard->hasPendingRestore(), 10000);
        QCOMPARE(QGuiApplication::clipboard()->text(), kUserText);
        QCOMPARE(editorText(), kMixed);
    }

    // Typing Mode into KWrite, which drops emoji typed as keys: they go in by a paste, each in its place
    // between the typed words, and the whole text arrives at the first go (nothing is left for a Retry to
    // type again). The user's clipboard comes back after.
    void kwriteGetsEmojiByAPasteInTheirPlace() {
        // With a file to edit (without one it opens on its welcome page).
        QFile file(m_home.filePath("typed.txt"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QProcess kwrite;
        kwrite.setProcessEnvironment(environmentWithHome(m_home.filePath("kwrite-home")));
        kwrite.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        kwrite.start("kwrite", {file.fileName()});
        const auto stop = qScopeGuard([&kwrite] { stopProgram(kwrite); });
        QVERIFY(kwrite.waitForStarted(10000));
        QVERIFY2(waitForTitle(QStringLiteral("KWrite")), "no KWrite window in front");
        QTest::qWait(2000);
        QGuiApplication::clipboard()->setText(kUserText);
        const QString text = kMixed + QString::fromUtf8(" thumbs 👍🏽 up");
        TextInsertionService service(testDesktop().keys, m_windows, testDesktop().clipboard.get());
        runTask(service.typeText(text, 0.0));
        QTRY_VERIFY_WITH_TIMEOUT(!testDesktop().clipboard->hasPendingRestore(), 10000);
        QCOMPARE(QGuiApplication::clipboard()->text(), kUserText);
        QCOMPARE(editorText(), text);
    }

    // Chromium, freshly started with a page whose text area has the focus: the first paste lands there
    // (the page puts the area's text in its title, which the window shows). Sent at once after the clipboard
    // changed hands, Chromium read the text but dropped the paste in about one first paste in seven.
    void chromiumTakesTheFirstPaste() {
        const QString page = m_home.filePath("area.html");
        QFile html(page);
        QVERIFY(html.open(QIODevice::WriteOnly));
        html.write(
            "<!doctype html><meta charset=utf-8><title>empty</title><textarea id=t autofocus></textarea>"
            "<script>const t = document.getElementById('t');"
            "t.addEventListener('input', () => { document.title = 'got:' + t.value; });"
            "t.focus();</script>");
        html.close();
        QProcess chromium;
        chromium.setProcessEnvironment(environmentWithHome(m_home.filePath("chromium-home")));
        chromium.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        chromium.start("chromium",
                       {"--no-sandbox", "--no-first-run", "--no-default-browser-check", "--disable-gpu",
                        "--password-store=basic", "--user-data-dir=" + m_home.filePath("chromium-profile"),
                        "--app=" + QUrl::fromLocalFile(page).toString()});
        const auto stop = qScopeGuard([&chromium] { stopProgram(chromium); });
        QVERIFY(chromium.waitForStarted(10000));
        QVERIFY2(waitForTitle(QStringLiteral("empty")), "no Chromium window in front");
        QGuiApplication::clipboard()->setText(kUserText);

        TextInsertionService service(testDesktop().keys, m_windows, testDesktop().clipboard.get());
        runTask(service.pasteText(QStringLiteral("first words")));
        const auto title = [this] {
            const auto front = m_windows->frontmostWindow();
            return front ? m_windows->windowTitle(front->windowId).value_or(QString()) : QString();
        };
        QTRY_COMPARE_WITH_TIMEOUT(title(), QStringLiteral("got:first words"), 10000);
        // The next dictation comes after the user's clipboard is back, as a person's does.
        QTRY_VERIFY_WITH_TIMEOUT(!testDesktop().clipboard->hasPendingRestore(), 10000);
        runTask(service.pasteText(QStringLiteral(" and more")));
        QTRY_COMPARE_WITH_TIMEOUT(title(), QStringLiteral("got:first words and more"), 10000);
    }

    // Terminals that ask before they paste text of several lines (xfce4-terminal's "Potentially Unsafe
    // Paste", urxvt's confirm-paste): the paste says the text waits for the user's answer instead of
    // passing for arrived, and the text arrives once the user says yes.
    void aTerminalThatAsksHoldsThePaste_data() {
        QTest::addColumn<QString>("terminal");
        QTest::addColumn<KeySym>("yes");
        QTest::addColumn<QByteArray>("received");
        const QByteArray lines = "first line\rsecond line";
        QTest::newRow("xfce4-terminal")
            << "xfce4-terminal" << KeySym(XK_Return) << kPasteStart + lines + kPasteEnd;
        QTest::newRow("urxvt") << "urxvt" << KeySym(XK_y) << kPasteStart + lines + kPasteEnd;
    }
    void aTerminalThatAsksHoldsThePaste() {
        QFETCH(QString, terminal);
        QFETCH(KeySym, yes);
        QFETCH(QByteArray, received);
        Terminal target(terminal, m_home);
        QVERIFY(target.start({}));
        QVERIFY(waitForTerminal(target));
        TextInsertionService service(testDesktop().keys, m_windows, testDesktop().clipboard.get());
        const auto error =
            expectFailure<TextInsertionError>(service.pasteText(QStringLiteral("first line\nsecond line")));
        QCOMPARE(error.kind(), TextInsertionError::Kind::NotAllTaken);
        QTest::qWait(500);
        QCOMPARE(target.bytes(), QByteArray()); // held by the question
        Display* dpy = m_display->display();
        QTRY_VERIFY_WITH_TIMEOUT(m_windows->focusedClientWindow().has_value(), 5000);
        const KeyCode key = XKeysymToKeycode(dpy, yes);
        XTestFakeKeyEvent(dpy, key, True, CurrentTime);
        XTestFakeKeyEvent(dpy, key, False, CurrentTime);
        XSync(dpy, False);
        QTRY_COMPARE_WITH_TIMEOUT(target.bytes(), received, 10000);
    }

    // The user presses a key while Typing Mode types (the next dictation's Right Ctrl, a Shift): no typed
    // character combines with it. Typing waits until it is let go, and then the text arrives as it is (a
    // Ctrl chord would be a control byte that runs or ends the shell's line, a Shift a capital).
    void aKeyPressedWhileTypingCombinesWithNothing_data() {
        QTest::addColumn<KeySym>("key");
        QTest::addColumn<int>("at"); // the character the key goes down before
        QTest::newRow("right ctrl") << KeySym(XK_Control_R) << 10;
        // Right Shift: the typing's own Shift (for ">") is the left one, whose release would end the hold.
        QTest::newRow("shift") << KeySym(XK_Shift_R) << 2;
        QTest::newRow("alt") << KeySym(XK_Alt_L) << 10;
    }
    void aKeyPressedWhileTypingCombinesWithNothing() {
        QFETCH(KeySym, key);
        QFETCH(int, at);
        Terminal target("xterm", m_home);
        QVERIFY(target.start({"--signals"}));
        QVERIFY(waitForTerminal(target));
        const QString text = QStringLiteral("echo ran1 > one; touch two; cat /dev/null; done with it");
        auto keys = std::make_shared<KeyPressedWhileTyping>(testDesktop().keys, *m_display, key, at,
                                                            std::chrono::milliseconds(400));
        const auto letGo = qScopeGuard([&] { fakeKey(*m_display, key, false); });
        TextInsertionService service(keys, m_windows, testDesktop().clipboard.get());
        runTask(service.typeText(text, 0.002));
        QVERIFY(keys->pressed);
        QTRY_COMPARE_WITH_TIMEOUT(target.bytes(), text.toUtf8(), 10000);
        QCOMPARE(target.signalsReceived(), QByteArray());
    }

    // The program in the terminal exits partway through Typing Mode and the terminal closes: the count of
    // typed characters is never more than what reached the program (keys sent to the window on its way
    // out are not counted).
    void typingCountsNoKeysSentToAClosingWindow() {
        Terminal target("xterm", m_home);
        QVERIFY(target.start({"--exit-after", "10"}));
        QVERIFY(waitForTerminal(target));
        TextInsertionService service(testDesktop().keys, m_windows, testDesktop().clipboard.get());
        const auto error =
            expectFailure<TextInsertionError>(service.typeText(QString(400, QLatin1Char('k')), 0.005));
        QCOMPARE(error.kind(), TextInsertionError::Kind::TargetChanged);
        const qsizetype arrived = target.bytes().size();
        QVERIFY(arrived >= 10);
        QVERIFY2(
            error.typedBeforeStop() <= arrived,
            qPrintable(QStringLiteral("counted %1, arrived %2").arg(error.typedBeforeStop()).arg(arrived)));
    }

    // AI Mode's result in the programs whose paste goes in beside the selection: a stock Tk text (Tk on
    // X11 inserts a paste at the cursor) and a stock Emacs (no delete-selection-mode: it yanks at the
    // point). The word is selected by a double click, as a user does, and read as AI Mode reads it; then
    // the user may leave it selected or cancel the selection (Tk: Home; Emacs: C-g, which leaves the
    // region's text on PRIMARY) before the result comes. Tk's PRIMARY answers with what is selected now:
    // the result replaces a selection still there. Emacs's PRIMARY keeps the text of a region already gone,
    // so it cannot say that the word is still selected: the result goes in at the point and nothing of the
    // user's text is deleted, whether the region is still there or not.
    void aiResultReplacesOnlyWhatIsSelected_data() {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("result");
        QTest::addColumn<int>("cancel"); // the key that cancels the selection (0: it stays)
        QTest::addColumn<QString>("text");
        QTest::newRow("tk") << "tk"
                            << "HELLO" << 0 << "HELLO tail";
        QTest::newRow("tk, a long result")
            << "tk" << QString(5000, QLatin1Char('x')) << 0 << QString(5000, QLatin1Char('x')) + " tail";
        QTest::newRow("tk, selection cancelled") << "tk"
                                                 << "HELLO" << int(XK_Home) << "HELLOSelectme tail";
        QTest::newRow("emacs") << "emacs"
                               << "HELLO" << 0 << "SelectmeHELLO tail";
        QTest::newRow("emacs, region cancelled") << "emacs"
                                                 << "HELLO" << int(XK_g) << "SelectmeHELLO tail";
    }
    void aiResultReplacesOnlyWhatIsSelected() {
        QFETCH(QString, program);
        QFETCH(QString, result);
        QFETCH(int, cancel);
        QFETCH(QString, text);
        QGuiApplication::clipboard()->clear(QClipboard::Selection);
        Terminal target(program, m_home);
        QVERIFY(target.start({"--show", "Selectme tail"}));
        QVERIFY(waitForTerminal(target));
        QVERIFY(selectFirstWord("Selectme"));
        SelectedTextService selection(testDesktop().keys, m_windows, nullptr, testDesktop().clipboard.get());
        selection.primarySelection = std::make_shared<X11PrimarySelection>();
        const QString selected = runTask(selection.captureSelectedText());
        QCOMPARE(selected, QStringLiteral("Selectme"));
        if (cancel == XK_g) {
            // Emacs may still be busy with C-g on a loaded machine: the paste's keys come once it is done.
            control(XK_g);
            QTRY_VERIFY_WITH_TIMEOUT(target.commandsDone().contains("keyboard-quit\n"), 20000);
        } else if (cancel != 0) {
            fakeKey(*m_display, KeySym(cancel), true);
            fakeKey(*m_display, KeySym(cancel), false);
            X11PrimarySelection primary;
            QTRY_VERIFY_WITH_TIMEOUT(primary.readOwnedBy(*m_windows->frontmostWindow()).text != selected,
                                     10000);
        }

        TextInsertionService service(testDesktop().keys, m_windows, testDesktop().clipboard.get());
        service.primarySelection = std::make_shared<X11PrimarySelection>();
        runTask(service.pasteText(result, std::optional<QString>(selected)));
        QTRY_COMPARE_WITH_TIMEOUT(QString::fromUtf8(target.bytes()), text, 10000);
        // Nothing else was deleted: a marker typed after it lands right after the result.
        runTask(testDesktop().keys->typeText(QStringLiteral("z"), std::chrono::milliseconds(0)));
        const qsizetype after = text.indexOf(result) + result.size();
        QTRY_COMPARE_WITH_TIMEOUT(QString::fromUtf8(target.bytes()), QString(text).insert(after, "z"), 10000);
    }

    // With a clipboard manager running, a dictation leaves no entry in its history; the user's clipboard,
    // given back after the paste, is kept as usual.
    //
    // CopyQ honours the hint by itself from 7.1 on; Debian 12's 6.4 with the command its documentation
    // gives for it (ignore clipboard content that has the hint's format), set up here.
    void clipboardManagerKeepsNoDictation() {
        QVERIFY(QDir().mkpath(m_home.filePath("copyq/copyq")));
        QFile commands(m_home.filePath("copyq/copyq/copyq-commands.ini"));
        QVERIFY(commands.open(QIODevice::WriteOnly));
        commands.write("[Commands]\n1\\Automatic=true\n1\\Command=copyq ignore\n"
                       "1\\Input=x-kde-passwordManagerHint\n1\\Name=Ignore secrets\n1\\Remove=true\n"
                       "size=1\n");
        commands.close();
        QProcess server;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("XDG_CONFIG_HOME", m_home.filePath("copyq"));
        environment.insert("XDG_DATA_HOME", m_home.filePath("copyq"));
        environment.insert("QT_QPA_PLATFORM", "xcb");
        server.setProcessEnvironment(environment);
        server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        server.start("copyq", {"--start-server"});
        QVERIFY(server.waitForStarted(10000));
        const auto stop = qScopeGuard([&] {
            copyq(m_home, {"exit"});
            if (!server.waitForFinished(10000)) {
                server.kill();
                server.waitForFinished();
            }
        });
        QTRY_COMPARE_WITH_TIMEOUT(copyq(m_home, {"monitoring"}).trimmed(), QByteArray("true"), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(copyq(m_home, {"count"}).trimmed(), QByteArray("0"), 20000);
        // Its clipboard monitor starts after the server answers: owned again until it has seen it (it
        // skips content equal to what it saw last).
        bool seen = false;
        for (int attempt = 0; attempt < 10 && !seen; ++attempt) {
            const QString copied = QStringLiteral("copied by the user %1").arg(attempt);
            QGuiApplication::clipboard()->setText(copied);
            seen = QTest::qWaitFor([&] { return copyq(m_home, {"read", "0"}) == copied.toUtf8(); }, 2000);
        }
        QVERIFY(seen);

        Terminal target("xfce4-terminal", m_home);
        QVERIFY(target.start({}));
        QVERIFY(waitForTerminal(target));
        const QString dictated = QStringLiteral("a dictated sentence for nobody's history");
        TextInsertionService service(testDesktop().keys, m_windows, testDesktop().clipboard.get());
        runTask(service.pasteText(dictated));
        QTRY_COMPARE_WITH_TIMEOUT(target.bytes(), kPasteStart + dictated.toUtf8() + kPasteEnd, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!testDesktop().clipboard->hasPendingRestore(), 10000);
        // A marker after the restore: once the manager has it, it has seen everything before.
        QGuiApplication::clipboard()->setText(QStringLiteral("marker"));
        QTRY_COMPARE_WITH_TIMEOUT(copyq(m_home, {"read", "0"}), QByteArray("marker"), 20000);
        const int count = copyq(m_home, {"count"}).trimmed().toInt();
        for (int row = 0; row < count; ++row) {
            QVERIFY(!copyq(m_home, {"read", QString::number(row)}).contains("dictated"));
        }
        QVERIFY(count >= 2); // the user's text (given back) and the marker
    }
};

INSERTION_X11_TEST_MAIN(TestRealAppsX11)
#include "tst_real_apps_x11.moc"
