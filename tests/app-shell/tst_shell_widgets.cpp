// The shell's widgets on the offscreen platform: the Apple sign-in button, the onboarding dialog's states,
// the tray panel's lines and its start from the tray, and the version line.

#include "AppSettings.h"
#include "AppUpdater.h"
#include "AppleSignInButton.h"
#include "AuthStore.h"
#include "DictationFakes.h"
#include "PermissionsOnboardingDialog.h"
#include "TrayPanel.h"
#include "UserDefaults.h"

#include <QAccessible>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

using State = PermissionsCoordinator::PermissionState;
using Kind = PermissionsCoordinator::PermissionKind;

namespace {

// Declares the temporary directory before the store so the directory exists when the settings file
// path is built; members are destroyed in reverse, so the store goes before the directory is
// removed.
struct Defaults {
    QTemporaryDir dir;
    UserDefaults defaults{dir.filePath("settings.json")};
};

// Builds fake platform hooks that read the microphone state and trust flag through pointers, so a
// test can change them after the coordinator exists and only a later refresh sees the change. The
// pointees must outlive the coordinator. Any program lookup succeeds under /usr/bin, and each
// launch is counted and reported as successful.
PermissionsCoordinator::Platform permissions(State* microphone, bool* trusted, int* launches) {
    PermissionsCoordinator::Platform platform;
    platform.microphoneState = [microphone] { return *microphone; };
    platform.accessibilityTrusted = [trusted] { return *trusted; };
    platform.findProgram = [](const QString& program) { return "/usr/bin/" + program; };
    platform.launch = [launches](const QString&, const QStringList&) {
        ++*launches;
        return true;
    };
    return platform;
}

// Looks a child up by object name and stops the whole run with qFatal when it is missing, so a
// renamed widget fails loudly instead of being dereferenced as null.
template <class T> T* child(QWidget& parent, const char* name) {
    T* found = parent.findChild<T*>(QString::fromLatin1(name));
    if (!found) {
        qFatal("no child %s", name);
    }
    return found;
}

} // namespace

class TestShellWidgets : public QObject {
    Q_OBJECT

private slots:
    // Each row gives the button's expected height and square glyph size for its style: compact is
    // 34 px high with a 14 px glyph, regular is 36 px with 15 px.
    void appleButton_data() {
        QTest::addColumn<bool>("compact");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("glyph");
        QTest::newRow("compact") << true << 34 << 14;
        QTest::newRow("regular") << false << 36 << 15;
    }
    // The button follows the auth store's busy state. It starts with the sign-in text at full
    // opacity. While any attempt is in progress it shows the retry text and the busy opacity, but
    // stays enabled and still emits clicked. A failure brings it back to its first look.
    void appleButton() {
        QFETCH(bool, compact);
        QFETCH(int, height);
        QFETCH(int, glyph);
        Defaults d;
        AuthStore auth(d.defaults);
        AppleSignInButton button(auth, compact);
        QCOMPARE(button.height(), height);
        QCOMPARE(button.iconSize(), QSize(glyph, glyph));
        QCOMPARE(button.text(), AppleSignInButton::kSignInText);
        QCOMPARE(button.opacity(), 1.0);

        auth.beginAuth("Google"); // any provider's attempt counts
        QCOMPARE(button.text(), AppleSignInButton::kRetryText);
        QCOMPARE(button.opacity(), AppleSignInButton::kBusyOpacity);
        QVERIFY(button.isEnabled());
        int presses = 0;
        connect(&button, &QPushButton::clicked, [&] { ++presses; });
        QTest::mouseClick(&button, Qt::LeftButton);
        QCOMPARE(presses, 1);

        auth.fail("Sign-in was cancelled.");
        QCOMPARE(button.text(), AppleSignInButton::kSignInText);
        QCOMPARE(button.opacity(), 1.0);
    }

    // The expected list holds three entries per row, the badge text, the icon's symbol and the
    // button text, first for the microphone and then for accessibility. An empty button text means
    // the button is hidden.
    void onboarding_rows_data() {
        QTest::addColumn<int>("microphone");
        QTest::addColumn<bool>("trusted");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QStringList>("expect"); // badge, icon, button per row (mic, then accessibility)
        QTest::newRow("both ready") << int(State::Granted) << true << ""
                                    << QStringList{"Ready", "checkmark.circle.fill", "",
                                                   "Ready", "checkmark.circle.fill", ""};
        QTest::newRow("no microphone") << int(State::ReviewInSettings) << true << ""
                                       << QStringList{"Check in Settings",     "gearshape.circle.fill",
                                                      "Open Settings",         "Ready",
                                                      "checkmark.circle.fill", ""};
        QTest::newRow("no sound server")
            << int(State::Unavailable) << true << ""
            << QStringList{"Unavailable", "exclamationmark.triangle.fill", "Open Settings",
                           "Ready",       "checkmark.circle.fill",         ""};
        QTest::newRow("no usable display")
            << int(State::Granted) << false << "No X display is set (DISPLAY is empty)."
            << QStringList{"Ready",       "checkmark.circle.fill",         "",
                           "Unavailable", "exclamationmark.triangle.fill", "Check Again"};
    }
    // The coordinator is refreshed before the dialog is built, so the dialog reads settled states.
    // Raising the show flag makes the dialog visible. The reason callback's text is checked only
    // in the untrusted case, where it becomes the accessibility description.
    void onboarding_rows() {
        QFETCH(int, microphone);
        QFETCH(bool, trusted);
        QFETCH(QString, reason);
        QFETCH(QStringList, expect);
        State mic = State(microphone);
        int launches = 0;
        PermissionsCoordinator coordinator(permissions(&mic, &trusted, &launches));
        coordinator.refresh();
        PermissionsOnboardingDialog dialog(coordinator, [reason] { return reason; });
        coordinator.setShowOnboarding(true);
        QVERIFY(dialog.isVisible());
        const char* names[] = {"microphone", "accessibility"};
        // Row r reads entries r*3 to r*3+2; for the microphone row that is indexes 0 to 2, and for
        // accessibility 3 to 5.
        for (int row = 0; row < 2; ++row) {
            const QString name = QString::fromLatin1(names[row]);
            QCOMPARE(dialog.findChild<QLabel*>(name + "Badge")->text(), expect[row * 3]);
            QCOMPARE(dialog.findChild<QLabel*>(name + "Icon")->property("symbol").toString(),
                     expect[row * 3 + 1]);
            auto* button = dialog.findChild<QPushButton*>(name + "Button");
            QCOMPARE(button->isVisible(), !expect[row * 3 + 2].isEmpty());
            if (button->isVisible()) {
                QCOMPARE(button->text(), expect[row * 3 + 2]);
            }
        }
        if (!trusted) {
            QCOMPARE(dialog.findChild<QLabel*>("accessibilityDescription")->text(), reason);
        }
        // "No microphone" and "no sound server" are told apart.
        const QString micText = dialog.findChild<QLabel*>("microphoneDescription")->text();
        // The two microphone failures carry different descriptions: a missing device says no
        // microphone is listed, and a missing sound server says none answers. Neither text appears
        // when the microphone is granted.
        QCOMPARE(micText.contains("lists no microphone"), mic == State::ReviewInSettings);
        QCOMPARE(micText.contains("No sound server answers"), mic == State::Unavailable);
        // Only the missing-device state is clicked here. With the fake platform the click shows up
        // as exactly one counted launch.
        if (mic == State::ReviewInSettings) {
            QTest::mouseClick(dialog.findChild<QPushButton*>("microphoneButton"), Qt::LeftButton);
            QCOMPARE(launches, 1); // the desktop's sound settings
        }
    }

    // Each row names the button to click, or "escape" for the Escape key.
    void onboarding_closing_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("continue for now") << "continueButton";
        QTest::newRow("done") << "doneButton";
        QTest::newRow("escape") << "escape";
        QTest::newRow("refresh finds everything granted") << "refreshButton";
    }
    // The microphone is granted after the dialog is shown. Every way of closing clears the
    // coordinator's flag and hides the dialog, but only the refresh button re-reads the platform
    // and sees Granted. Raising the flag again shows the same dialog once more, so closing does
    // not destroy it.
    void onboarding_closing() {
        QFETCH(QString, how);
        State mic = State::ReviewInSettings;
        bool trusted = true;
        int launches = 0;
        PermissionsCoordinator coordinator(permissions(&mic, &trusted, &launches));
        coordinator.refresh();
        PermissionsOnboardingDialog dialog(coordinator, [] { return QString(); });
        coordinator.setShowOnboarding(true);
        QVERIFY(dialog.isVisible());
        mic = State::Granted; // only a refresh sees it
        if (how == "escape") {
            QTest::keyClick(&dialog, Qt::Key_Escape);
        } else {
            QTest::mouseClick(dialog.findChild<QPushButton*>(how), Qt::LeftButton);
        }
        QVERIFY(!coordinator.showOnboarding());
        QVERIFY(!dialog.isVisible());
        QCOMPARE(coordinator.microphone(), how == "refreshButton" ? State::Granted : State::ReviewInSettings);
        coordinator.setShowOnboarding(true); // comes back when the flag is raised again
        QVERIFY(dialog.isVisible());
    }

    // A transcript that is absent and one that is empty both leave the divider and transcript
    // lines hidden. The update item appears only when the updater has a feed URL. Each extra
    // hotkey that is turned on adds one shortcut line after the dictation line.
    void trayPanel_lines_data() {
        QTest::addColumn<bool>("smartEdit");
        QTest::addColumn<bool>("vdi");
        QTest::addColumn<std::optional<QString>>("transcript");
        QTest::addColumn<bool>("updater");
        QTest::addColumn<QStringList>("prefixes");
        QTest::addColumn<bool>("transcriptShown");
        QTest::addColumn<QStringList>("actions");
        const QStringList three{"Start Recording", "Settings", "Quit"};
        QTest::newRow("extras off, no transcript, no updater")
            << false << false << std::optional<QString>() << false << QStringList{"Dictation: "} << false
            << three;
        QTest::newRow("empty transcript: no divider")
            << false << true << std::optional<QString>("") << false
            << QStringList{"Dictation: ", "Typing Mode: "} << false << three;
        QTest::newRow("all lines and the update item")
            << true << true << std::optional<QString>("hello there") << true
            << QStringList{"Dictation: ", "AI Mode: ", "Typing Mode: "} << true
            << QStringList{"Start Recording", "Settings", "Check for Updates…", "Quit"};
    }
    void trayPanel_lines() {
        QFETCH(bool, smartEdit);
        QFETCH(bool, vdi);
        QFETCH(std::optional<QString>, transcript);
        QFETCH(bool, updater);
        QFETCH(QStringList, prefixes);
        QFETCH(bool, transcriptShown);
        QFETCH(QStringList, actions);
        fakes::Harness h;
        Defaults d;
        AppSettings settings(d.defaults);
        // An empty feed URL gives an updater without the update item. The loopback URL is never
        // fetched here; it only makes the updater count as configured.
        AppUpdater configured({updater ? "http://127.0.0.1:1/feed" : "", "key", 1});
        TrayPanel panel(h.coordinator, settings, &configured);
        panel.show();
        // The transcript and hotkey settings change after the panel is shown, so the panel must
        // pick up changes while visible.
        h.coordinator.setLastTranscript(transcript);
        settings.setSmartEditHotkeyEnabled(smartEdit);
        settings.setVdiHotkeyEnabled(vdi);

        const QStringList lines = panel.shortcutLines();
        QCOMPARE(lines.size(), prefixes.size());
        QCOMPARE(lines[0], "Dictation: " + settings.hotkey().displayString());
        // Line i must appear in the label named shortcutLine{i}. The label one past the last line
        // must be absent or hidden, so stale rows from a longer list do not stay on screen.
        for (qsizetype i = 0; i < lines.size(); ++i) {
            QVERIFY2(lines[i].startsWith(prefixes[i]), qPrintable(lines[i]));
            QCOMPARE(panel.findChild<QLabel*>(QStringLiteral("shortcutLine%1").arg(i))->text(), lines[i]);
        }
        QVERIFY(!panel.findChild<QLabel*>(QStringLiteral("shortcutLine%1").arg(lines.size())) ||
                !panel.findChild<QLabel*>(QStringLiteral("shortcutLine%1").arg(lines.size()))->isVisible());
        QCOMPARE(child<QFrame>(panel, "transcriptDivider")->isVisible(), transcriptShown);
        QCOMPARE(child<QLabel>(panel, "transcriptLines")->isVisible(), transcriptShown);
        QCOMPARE(panel.actionTitles(), actions);
        // Status text set on the coordinator is shown in the status line, while the recording
        // state stays "Idle" because nothing has started.
        h.coordinator.setStatusText("Processing your recording…");
        QCOMPARE(child<QLabel>(panel, "statusLine")->text(), "Processing your recording…");
        QCOMPARE(child<QLabel>(panel, "recordingState")->text(), "Idle");
        QCOMPARE(panel.width(), TrayPanel::kWidth);
    }

    // 200 words are far more than the label can hold. The panel shows the start of the transcript
    // in four lines, which means three newlines, and marks the cut with an ellipsis.
    void trayPanel_longTranscriptShowsFourLines() {
        fakes::Harness h;
        Defaults d;
        AppSettings settings(d.defaults);
        TrayPanel panel(h.coordinator, settings, nullptr);
        QStringList words;
        for (int i = 0; i < 200; ++i) {
            words << QStringLiteral("word%1").arg(i);
        }
        // The transcript is set before show() to check that a hidden panel catches up when it
        // appears.
        h.coordinator.setLastTranscript(words.join(' ')); // while hidden: caught up when shown
        panel.show();
        const QString shown = child<QLabel>(panel, "transcriptLines")->text();
        QCOMPARE(shown.count('\n'), 3);
        QVERIFY(shown.startsWith("word0 word1"));
        QVERIFY(shown.endsWith(QStringLiteral("…")));
    }

    // Where the panel opens: beside its tray icon on the side away from the tray's screen edge, inside
    // the free area of the icon's screen, on a 1280 x 800 screen (a second one to its right) with a 24 px
    // bar at the tray's edge kept out of the free area, or none.
    void trayPanel_placement_data() {
        // A null icon rect means the tray gave no geometry, and the cursor is used instead. When
        // the icon is known, the cursor is unused and set to (-1, -1).
        QTest::addColumn<QRect>("icon");
        QTest::addColumn<QPoint>("cursor");
        QTest::addColumn<QRect>("screen");
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QPoint>("expected");
        const QRect screen(0, 0, 1280, 800);
        const QRect second(1280, 0, 1920, 1080);
        const QPoint nowhere(-1, -1);
        // The panel is 300 x 420 in every row.
        QTest::newRow("top right") << QRect(1250, 0, 24, 24) << nowhere << screen << QRect(0, 24, 1280, 776)
                                   << QPoint(974, 28);
        QTest::newRow("top left") << QRect(6, 0, 24, 24) << nowhere << screen << QRect(0, 24, 1280, 776)
                                  << QPoint(6, 28);
        QTest::newRow("top right, no bar kept free")
            << QRect(1250, 0, 24, 24) << nowhere << screen << screen << QPoint(974, 28);
        // The icon's right edge is the screen edge, so 1280 - 300 = 980. The panel goes 4 px under
        // the 8 px icon, at y 12.
        QTest::newRow("top right corner, icon at the very edge")
            << QRect(1272, 0, 8, 8) << nowhere << screen << screen << QPoint(980, 12);
        // At the bottom the panel opens above the icon: 776 - 420 - 4 = 352.
        QTest::newRow("bottom right")
            << QRect(1250, 776, 24, 24) << nowhere << screen << QRect(0, 0, 1280, 776) << QPoint(974, 352);
        QTest::newRow("bottom left") << QRect(40, 776, 24, 24) << nowhere << screen << QRect(0, 0, 1280, 776)
                                     << QPoint(40, 352);
        // Beside a left-edge icon the panel starts at 24 + 4 = 28. Its bottom lines up with the
        // icon's bottom, 700 + 24 - 420 = 304. In the "high" row its top lines up with the icon's
        // top instead.
        QTest::newRow("left, low") << QRect(0, 700, 24, 24) << nowhere << screen << QRect(24, 0, 1256, 800)
                                   << QPoint(28, 304);
        QTest::newRow("left, high") << QRect(0, 40, 24, 24) << nowhere << screen << QRect(24, 0, 1256, 800)
                                    << QPoint(28, 40);
        // For a right-edge icon, x is 1256 - 300 - 4 = 952. Lining up with the icon's bottom would
        // pass the screen, so y is clamped to 800 - 420 = 380.
        QTest::newRow("right, at the bottom corner")
            << QRect(1256, 776, 24, 24) << nowhere << screen << QRect(0, 0, 1256, 800) << QPoint(952, 380);
        QTest::newRow("right, high") << QRect(1256, 100, 24, 24) << nowhere << screen
                                     << QRect(0, 0, 1256, 800) << QPoint(952, 100);
        // The second screen's origin is used as is: 3170 + 24 - 300 = 2894.
        QTest::newRow("second screen, top right")
            << QRect(3170, 0, 24, 24) << nowhere << second << QRect(1280, 24, 1920, 1056) << QPoint(2894, 28);
        QTest::newRow("no icon geometry, pointer in the middle")
            << QRect() << QPoint(600, 300) << screen << QRect(0, 24, 1280, 776) << QPoint(600, 300);
        // Without an icon, the panel's right edge goes to the pointer, 1270 - 300 = 970. Its top
        // is pushed down to the free area's top, 24. In the next row its bottom is pulled up to
        // 776 - 420 = 356.
        QTest::newRow("no icon geometry, pointer at the top right")
            << QRect() << QPoint(1270, 5) << screen << QRect(0, 24, 1280, 776) << QPoint(970, 24);
        QTest::newRow("no icon geometry, pointer at the bottom right")
            << QRect() << QPoint(1270, 790) << screen << QRect(0, 0, 1280, 776) << QPoint(970, 356);
    }
    // The placement function is static and takes the screen geometry as arguments, so it is
    // checked without a window. Beyond the exact point, the panel must fit inside the free area
    // and must not cover the icon.
    void trayPanel_placement() {
        QFETCH(QRect, icon);
        QFETCH(QPoint, cursor);
        QFETCH(QRect, screen);
        QFETCH(QRect, available);
        QFETCH(QPoint, expected);
        const QSize size(300, 420);
        const QPoint at = TrayPanel::placement(size, icon, cursor, screen, available);
        QCOMPARE(at, expected);
        const QRect panel(at, size);
        QVERIFY(available.contains(panel));
        QVERIFY(!panel.intersects(icon));
    }

    // Shown for an icon at the top right of the screen, the panel is whole on it (its width, not its
    // layout's narrower size hint, decides how far left it goes).
    void trayPanel_opensInsideTheScreen() {
        fakes::Harness h;
        Defaults d;
        AppSettings settings(d.defaults);
        TrayPanel panel(h.coordinator, settings, nullptr);
        // The icon is put 30 px in from the right of the primary screen's free area, on its top
        // edge. A panel placed by a narrower size hint would extend past the edge.
        const QRect free = QGuiApplication::primaryScreen()->availableGeometry();
        const QRect icon(free.right() - 30, free.top(), 24, 24);
        panel.showForIcon(icon);
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        QCOMPARE(panel.width(), TrayPanel::kWidth);
        QVERIFY2(free.contains(panel.frameGeometry()), qPrintable(QStringLiteral("%1,%2 %3x%4")
                                                                      .arg(panel.x())
                                                                      .arg(panel.y())
                                                                      .arg(panel.width())
                                                                      .arg(panel.height())));
        QVERIFY(!panel.frameGeometry().intersects(icon));
    }

    // The panel is a window of the application's accessible tree (a popup is left out of it, so a screen
    // reader never found it), named; Escape closes it as it closed as a popup.
    void trayPanel_isInTheAccessibleTree() {
        fakes::Harness h;
        Defaults d;
        AppSettings settings(d.defaults);
        TrayPanel panel(h.coordinator, settings, nullptr);
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        // The application's accessible children are searched for the one wrapping the panel, which
        // shows that the panel is a top-level entry and not hidden inside another node.
        QAccessibleInterface* app = QAccessible::queryAccessibleInterface(qApp);
        QAccessibleInterface* window = nullptr;
        for (int i = 0; i < app->childCount(); ++i) {
            if (app->child(i)->object() == &panel)
                window = app->child(i);
        }
        QVERIFY(window);
        QCOMPARE(window->text(QAccessible::Name), QStringLiteral("Quillvane"));
        // A window to a screen reader (a bare widget's role, Client, is a "filler" on AT-SPI); its divider
        // is a separator, not a window's frame.
        QCOMPARE(window->role(), QAccessible::Window);
        // Every horizontal-line frame, which is what the transcript divider uses, must report the
        // Separator role.
        for (auto* frame : panel.findChildren<QFrame*>()) {
            if (frame->frameShape() == QFrame::HLine)
                QCOMPARE(QAccessible::queryAccessibleInterface(frame)->role(), QAccessible::Separator);
        }
        QTest::keyClick(&panel, Qt::Key_Escape);
        QVERIFY(!panel.isVisible());
    }

    // Start Recording hides the panel and waits until the focus is back with the user's window.
    void trayPanel_startWaitsForFocusToLeave() {
        // The focus probe says whether our own window still holds focus, and each call is counted.
        // Time moves only through the fake scheduler, so every poll and timeout here is exact.
        fakes::Harness h;
        Defaults d;
        AppSettings settings(d.defaults);
        TrayPanel panel(h.coordinator, settings, nullptr);
        int polls = 0;
        bool ourFocus = true;
        panel.setFocusProbe([&] {
            ++polls;
            return ourFocus;
        });
        panel.show();
        QTest::mouseClick(child<QPushButton>(panel, "recordButton"), Qt::LeftButton);
        QVERIFY(!panel.isVisible());
        // A click on Start hides the panel at once but does not start recording while the probe
        // reports our focus, even after 100 ms.
        QCOMPARE(h.recorder.startCalls, 0);
        h.time.scheduler.advance(std::chrono::milliseconds(100));
        QCOMPARE(h.recorder.startCalls, 0);
        // When the probe turns false, the next poll starts recording exactly once.
        ourFocus = false;
        h.time.scheduler.advance(TrayPanel::kFocusPoll);
        QCOMPARE(h.recorder.startCalls, 1);
        QVERIFY(h.recorder.isRecording());
        // sync() is called to bring the panel's button and state label up to date with the
        // recorder before they are read.
        panel.sync();
        QCOMPARE(child<QPushButton>(panel, "recordButton")->text(), "Stop Recording");
        QCOMPARE(child<QLabel>(panel, "recordingState")->text(), "Recording");
        // A stop goes straight to the recorder with no focus wait, so the probe is not called
        // again.
        const int pollsBefore = polls;
        QTest::mouseClick(child<QPushButton>(panel, "recordButton"), Qt::LeftButton);
        QCOMPARE(h.recorder.stopCalls, 1); // a stop does not wait
        QCOMPARE(polls, pollsBefore);
    }

    // The probe never lets go of focus. Recording still starts once the whole kFocusWait has
    // passed, and not one poll before.
    void trayPanel_startGivesUpWaitingAfterASecond() {
        fakes::Harness h;
        Defaults d;
        AppSettings settings(d.defaults);
        TrayPanel panel(h.coordinator, settings, nullptr);
        panel.setFocusProbe([] { return true; });
        panel.toggleRecording();
        h.time.scheduler.advance(TrayPanel::kFocusWait - TrayPanel::kFocusPoll);
        QCOMPARE(h.recorder.startCalls, 0);
        h.time.scheduler.advance(TrayPanel::kFocusPoll);
        QCOMPARE(h.recorder.startCalls, 1);
    }

    void appVersionDisplay_showsVersionAndBuild() {
        // The expected form is "Version <text without spaces> (<digits>)", covering the whole
        // string.
        QVERIFY(TrayPanel::appVersionDisplay().contains(QRegularExpression("^Version \\S+ \\(\\d+\\)$")));
    }
};

QTEST_MAIN(TestShellWidgets)
#include "tst_shell_widgets.moc"
