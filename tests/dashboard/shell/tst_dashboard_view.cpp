// The dashboard window on real stores: navigation, presentations, reset, the sidebar and its account card,
// the home page's figures, banner and history.

#include "DashboardRig.h"

#include "AccountRules.h"
#include "DashboardLook.h"
#include "DashboardSidebar.h"
#include "DashboardState.h"
#include "DisplayText.h"
#include "ElidedLabel.h"
#include "FitToWidth.h"
#include "HistoryList.h"
#include "HomePage.h"
#include "PresentationHost.h"
#include "RunTask.h"
#include "RuntimeLogCapture.h"
#include "StorageNotices.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QEnterEvent>
#include <QFileInfo>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace {
// Runs one whole dictation through the harness: the shortcut goes down, whatever the harness has
// scheduled runs, and only then the shortcut is let go, so the release lands after the work the
// press queued.
void dictate(fakes::Harness& h) {
    h.shortcuts.press();
    h.runScheduled();
    h.shortcuts.release();
}

// A label that cannot be found yields "<missing name>" rather than a null dereference, so a
// failing QCOMPARE prints which object name was absent.
QString labelText(const DashboardRig& rig, const QString& name) {
    QLabel* label = rig.find<QLabel>(name);
    return label ? label->text() : QStringLiteral("<missing %1>").arg(name);
}

// Visibility is judged against the view, not the screen: isVisibleTo says whether the widget would
// show once the view shows, so this works before view.show() and for a widget that is missing
// (false).
bool shown(const DashboardRig& rig, const QString& name) {
    QWidget* widget = rig.find<QWidget>(name);
    return widget && widget->isVisibleTo(rig.view.get());
}

// findChildren searches the whole subtree under root by object name; labels hidden relative to
// root are left out, so texts of collapsed alternatives or hidden days never reach the comparison.
QStringList visibleTexts(QWidget* root, const QString& name) {
    QStringList texts;
    for (QLabel* label : root->findChildren<QLabel*>(name)) {
        if (label->isVisibleTo(root)) {
            texts << label->text();
        }
    }
    return texts;
}

// The smallest the view gets inside the window.
QSize minimumViewSize() {
    return DashboardView::kMinimumSize;
}

// The point (-1, -1) stands for "no point given" and clicks the widget's centre; a null widget is
// recorded as a failure and nothing is clicked.
void click(QWidget* widget, QPoint at = {-1, -1}) {
    QVERIFY(widget);
    QTest::mouseClick(widget, Qt::LeftButton, {}, at == QPoint(-1, -1) ? widget->rect().center() : at);
}

// The texts of a history day list's rows, top to bottom.
QStringList historyTexts(const HistoryList* list) {
    // Reads the texts through the list's own row API, not child widgets, since the rows are drawn
    // by the list and are not widgets of their own.
    QStringList texts;
    for (qsizetype i = 0; i < list->count(); ++i)
        texts << list->text(i);
    return texts;
}

// A point on row `index` of `list` away from its copy button (at its bottom, as a user clicks a row).
QPoint onRow(const HistoryList* list, qsizetype index) {
    // One third across and four pixels above the row's bottom keeps clear of the copy button. For
    // a 300 by 60 row starting at y 0, bottom() is 59, so the click lands at (100, 55).
    const QRect row = list->rowRect(index);
    return QPoint(row.width() / 3, row.bottom() - 4);
}
} // namespace

// QtTest fixture: qExec runs the private slots in order, and each slot ending in _data feeds its
// rows to the slot of the same name. Tests that need the window build their own DashboardRig, so
// stores and view start fresh each time. The application palette, one environment variable and the
// StorageNotices singleton are shared process-wide; the tests that touch them put them back or
// clear them.
class TestDashboardView : public QObject {
    Q_OBJECT

private slots:
    // ---- Frame and navigation
    // ------------------------------------------------------------------------------

    void rowsSelectSectionsAcrossTheirWholeBand() {
        DashboardRig rig;
        DashboardView& view = rig.makeView();
        view.show();
        // A fresh view opens on Home with the home page in front; the click below must move both
        // the state and the page.
        QCOMPARE(view.state().selectedSection(), AppSection::Home);
        QCOMPARE(view.currentPage(), view.homePage());

        auto* settingsRow = rig.find<NavRow>(QStringLiteral("navRow_settings"));
        // Far right of the title, in the empty part of the row.
        click(settingsRow, QPoint(settingsRow->width() - 3, 3));
        // Selection lives in DashboardState: the click sets the section there, and the page stack
        // follows it.
        QCOMPARE(view.state().selectedSection(), AppSection::Settings);
        QCOMPARE(view.currentPage()->objectName(), QStringLiteral("settingsPage"));
        // Adding each row's isSelected (0 or 1) counts the selected rows; exactly one may be, and
        // every row's text colour must match its own state.
        int selected = 0;
        for (NavRow* row : view.findChildren<NavRow*>()) {
            selected += row->isSelected();
            QCOMPARE(row->foregroundColor(), row->isSelected() ? DashboardPalette::sidebarPrimaryText()
                                                               : DashboardPalette::sidebarSecondaryText());
        }
        QCOMPARE(selected, 1);
        QVERIFY(settingsRow->isSelected());

        // No section at all still shows the home page, but as a fallback: no row is drawn
        // selected.
        view.state().setSelectedSection(std::nullopt);
        QCOMPARE(view.currentPage(), view.homePage());
        for (NavRow* row : view.findChildren<NavRow*>()) {
            QVERIFY(!row->isSelected());
        }
    }

    void openSettingsSelectsSettingsOnce() {
        DashboardRig rig;
        DashboardView& view = rig.makeView();
        view.state().setSelectedSection(AppSection::Dictionary);
        // Counting change signals proves openSettings does not re-emit when Settings is already
        // selected; two calls must give exactly one change.
        QSignalSpy changes(&view.state(), &DashboardState::selectedSectionChanged);
        view.openSettings();
        view.openSettings();
        QCOMPARE(view.state().selectedSection(), AppSection::Settings);
        QCOMPARE(changes.count(), 1);
    }

    void initialStateMatchesAFreshWindow() {
        DashboardRig rig;
        DashboardState& state = rig.makeView().state();
        // These texts and empty fields are what the state holds before anything is shown or
        // changed.
        QCOMPARE(state.tutorialsStatusText(), QStringLiteral("Loading tutorials..."));
        QCOMPARE(state.hotkeyStatusText(), QStringLiteral("Click Change, then press a new global shortcut."));
        QVERIFY(!state.captureIntent() && !state.hoveredHistoryID() && !state.activeSettingsHelpID());
        QVERIFY(!state.showResetConfirmation() && !state.showDictionaryEditor() &&
                !state.showSnippetEditor());
        QVERIFY(state.customPromptDraft().isEmpty() && state.tutorials().isEmpty());
    }

    void launchAtLoginRefreshedOnEveryShow() {
        DashboardRig rig;
        DashboardView& view = rig.makeView();
        // Building the view alone must not refresh launch-at-login; only showing it does.
        QVERIFY(!rig.log.calls.contains(QStringLiteral("refreshLaunchAtLogin")));
        view.show();
        view.hide();
        view.show();
        // Two shows with a hide between give exactly two refreshes: each show refreshes, hide does
        // not.
        QCOMPARE(rig.log.calls.count(QStringLiteral("refreshLaunchAtLogin")), 2);
    }

    void darkDesktopThemeKeepsTheLightLook() {
        // The application palette is process-wide, so the test keeps the old one and puts it back
        // at the end, after the rig and view have gone.
        const QPalette previous = QApplication::palette();
        QPalette dark;
        dark.setColor(QPalette::Window, QColor(30, 30, 30));
        dark.setColor(QPalette::WindowText, Qt::white);
        dark.setColor(QPalette::Base, QColor(20, 20, 20));
        dark.setColor(QPalette::Text, Qt::white);
        // The dark palette is set before the rig exists, so the view and every child are built
        // under it and must override it themselves.
        QApplication::setPalette(dark);
        {
            DashboardRig rig;
            DashboardView& view = rig.makeView();
            view.show();
            QCOMPARE(view.palette().color(QPalette::Window), DashboardPalette::shellBackground());
            QCOMPARE(view.homePage()->palette().color(QPalette::Base), QColor(Qt::white));
            QCOMPARE(rig.find<QLabel>(QStringLiteral("homeTitle"))->palette().color(QPalette::WindowText),
                     DashboardPalette::titleColor());
            // A rendered pixel is checked too, since a palette entry can be right while the
            // painting ignores it.
            const QImage image = view.grab().toImage();
            const QWidget* canvas = rig.find<QWidget>(QStringLiteral("detailPanel"));
            const QPoint inside = canvas->mapTo(&view, QPoint(canvas->width() / 2, canvas->height() - 6));
            // mapTo gives logical coordinates; multiplying by the image's device pixel ratio finds
            // the same spot on a high-density grab. Grey above 230 of 255 counts as light.
            QVERIFY2(qGray(image.pixel(inside * image.devicePixelRatio())) > 230, "the canvas is light");
            // A sheet built later, apart from the window, takes the same light palette.
            view.state().setShowResetConfirmation(true);
            QWidget* sheet = rig.find<QWidget>(QStringLiteral("resetConfirmation"));
            QVERIFY(sheet);
            QCOMPARE(sheet->palette().color(QPalette::Base), QColor(Qt::white));
            QCOMPARE(sheet->palette().color(QPalette::WindowText), DashboardPalette::titleColor());
        }
        // Restored last, after the inner scope has destroyed the view built under the dark
        // palette.
        QApplication::setPalette(previous);
    }

    // ---- Look ---------------------------------------------------------------------------------------------

    // Every page opens with the one page header and lies straight on the rounded canvas: no page paints a
    // panel of its own behind its content.
    void pagesShareTheHeaderAndTheCanvas_data() {
        // One row per section, named by its raw identifier, so a failure names the page that
        // broke.
        QTest::addColumn<int>("section");
        for (const AppSection section : AppSections::all()) {
            QTest::newRow(qPrintable(AppSections::toRaw(section))) << int(section);
        }
    }
    void pagesShareTheHeaderAndTheCanvas() {
        QFETCH(int, section);
        DashboardRig rig;
        // Built at 960 by 640 so every page has room to lay out its header.
        DashboardView& view = rig.makeView({960, 640});
        view.state().setSelectedSection(AppSection(section));
        view.show();
        // Lets pending layout and polish events run before the page's children are read and
        // grabbed.
        QApplication::processEvents();
        QWidget* page = view.currentPage();
        const QList<PageHeader*> headers = page->findChildren<PageHeader*>();
        // Exactly one header per page; a page nesting a second one would fail here.
        QCOMPARE(headers.size(), 1);
        // Family, pixel size and weight are compared one by one instead of the whole QFont, so
        // other font properties may differ.
        const QFont expected = DashboardFonts::rounded(28, QFont::Bold);
        const QFont title = headers.first()->titleLabel()->font();
        QCOMPARE(title.families(), expected.families());
        QCOMPARE(title.pixelSize(), expected.pixelSize());
        QCOMPARE(title.weight(), expected.weight());

        const QImage image = view.grab().toImage();
        // Maps a point in a widget's own coordinates onto the grab of the whole view, scaled for
        // the device pixel ratio.
        const auto colourAt = [&](const QWidget* widget, QPoint at) {
            return image.pixelColor(widget->mapTo(&view, at) * image.devicePixelRatio());
        };
        const QWidget* panel = rig.find<QWidget>(QStringLiteral("detailPanel"));
        // The panel's own top padding, and the page's top-left corner just below it.
        QCOMPARE(colourAt(page, QPoint(4, 4)), colourAt(panel, QPoint(panel->width() / 2, 8)));
    }

    // The page's scroll handle stands out from the canvas it moves over.
    void scrollHandleShowsOnTheCanvas() {
        DashboardRig rig;
        // Twelve long entries overflow the history at the smallest view size, which makes the
        // page's vertical scroll bar appear.
        for (int i = 0; i < 12; ++i) {
            rig.history.addEntry(QStringLiteral("Entry %1 with enough words to take a line.").arg(i),
                                 QStringLiteral("Tidewell"), QString(), 2.0);
        }
        DashboardView& view = rig.makeView(minimumViewSize());
        view.show();
        QApplication::processEvents();
        // The page stack holds each page inside a QScrollArea; the cast fails, and the test stops,
        // if the current page is not scrollable.
        auto* area =
            qobject_cast<QScrollArea*>(rig.find<QStackedWidget>(QStringLiteral("pages"))->currentWidget());
        QVERIFY(area);
        QScrollBar* bar = area->verticalScrollBar();
        QVERIFY(bar->isVisible());
        const QImage image = view.grab().toImage();
        // The bar's rectangle in view coordinates, so every pixel of its track can be read from
        // the view's grab.
        const QRect track(bar->mapTo(&view, QPoint(0, 0)), bar->size());
        // Starts at 255, the lightest grey, and keeps the darkest pixel found anywhere on the
        // track, where the handle is.
        int darkest = 255;
        for (int y = track.top(); y <= track.bottom(); ++y) {
            for (int x = track.left(); x <= track.right(); ++x) {
                darkest = std::min(darkest, qGray(image.pixel(QPoint(x, y) * image.devicePixelRatio())));
            }
        }
        const int canvas = qGray(DashboardPalette::contentCanvas().rgb());
        // The handle must be at least 40 grey levels darker than the canvas: on a canvas of grey
        // 240 the darkest track pixel must be below 200.
        QVERIFY2(darkest < canvas - 40,
                 qPrintable(QStringLiteral("darkest %1 on %2").arg(darkest).arg(canvas)));
    }

    // Destructive actions are drawn in red wherever they are: the filled "Reset" buttons and the
    // bordered "Delete" of the notes page.
    void destructiveActionsAreRed() {
        DashboardRig rig;
        DashboardView& view = rig.makeView();
        view.show();
        view.state().setSelectedSection(AppSection::Settings);
        // rgb() drops alpha, so the fill is matched by colour alone.
        QCOMPARE(rig.find<DashboardPrimaryButton>(QStringLiteral("resetSettingsButton"))->fillColor().rgb(),
                 DashboardPalette::destructiveColor().rgb());
        view.state().setShowResetConfirmation(true);
        QCOMPARE(rig.find<DashboardPrimaryButton>(QStringLiteral("resetConfirmButton"))->fillColor().rgb(),
                 DashboardPalette::destructiveColor().rgb());
        view.state().setShowResetConfirmation(false);
        view.state().setSelectedSection(AppSection::Notes);
        auto* remove = rig.find<QPushButton>(QStringLiteral("deleteNoteButton"));
        // The delete button's colour comes with its polish, so it is polished before its palette
        // is read.
        remove->ensurePolished();
        QCOMPARE(remove->palette().color(QPalette::Active, remove->foregroundRole()),
                 DashboardPalette::destructiveColor());
    }

    // A painted button shows its ring when the keyboard brings the focus to it, not when a click does.
    void focusRingComesWithTheKeyboard_data() {
        // Each row names the section whose page holds the widget, and the widget's object name;
        // the section is selected first so the widget is on screen.
        QTest::addColumn<int>("section");
        QTest::addColumn<QString>("name");
        QTest::newRow("section row") << int(AppSection::Home) << "navRow_notes";
        QTest::newRow("sign-in button") << int(AppSection::Home) << "googleSignInButton";
        QTest::newRow("transcripts") << int(AppSection::Home) << "historyRows";
        QTest::newRow("primary button") << int(AppSection::Settings) << "resetSettingsButton";
        QTest::newRow("switch") << int(AppSection::Settings) << "toggleModeSwitch";
        QTest::newRow("model card") << int(AppSection::Settings) << "tidewell";
        QTest::newRow("secondary button") << int(AppSection::Tutorials) << "tutorialsReloadButton";
    }
    void focusRingComesWithTheKeyboard() {
        QFETCH(int, section);
        QFETCH(QString, name);
        DashboardRig rig;
        // One history entry, so the transcript list exists to take the focus.
        rig.history.addEntry(QStringLiteral("One entry."), QStringLiteral("Tidewell"), QString(), 1.0);
        DashboardView& view = rig.makeView();
        view.state().setSelectedSection(AppSection(section));
        view.show();
        view.activateWindow();
        // Keyboard focus only moves in the active window, so the test waits for activation before
        // giving or tabbing focus.
        QVERIFY(QTest::qWaitForWindowActive(&view));
        auto* button = rig.find<QWidget>(name);
        QVERIFY(button);
        // The unfocused look, taken before any focus, is the reference for both halves.
        const QImage plain = button->grab().toImage();

        // Focus from a mouse: the widget has it, yet neither the look flag nor a single pixel may
        // change.
        button->setFocus(Qt::MouseFocusReason);
        QVERIFY(button->hasFocus());
        QVERIFY(!DashboardLook::showsFocusRing(button));
        QCOMPARE(button->grab().toImage(), plain);

        button->clearFocus();
        // Tab is sent to whatever holds the focus (the view if nothing does) until the widget is
        // reached; 200 presses bound the walk if it never is.
        for (int i = 0; i < 200 && !button->hasFocus(); ++i) {
            QWidget* focus = QApplication::focusWidget();
            QTest::keyClick(focus ? focus : &view, Qt::Key_Tab);
        }
        QVERIFY(button->hasFocus());
        QVERIFY(DashboardLook::showsFocusRing(button));
        // Reached by the keyboard, the ring shows both in the flag and in the painted pixels.
        QVERIFY(button->grab().toImage() != plain);
    }

    // ---- Presentations ------------------------------------------------------------------------------------

    // The global shortcuts let go while the capture sheet is the one shown, not while it waits, and come
    // back when it closes or the view goes.
    void shortcutsSuspendedWhileCaptureShows() {
        DashboardRig rig;
        QList<bool> calls;
        // Every call to suspend or resume the global shortcuts is recorded in order.
        rig.services.suspendGlobalShortcuts = [&calls](bool suspended) { calls << suspended; };
        DashboardView& view = rig.makeView();
        // The reset sheet is shown first, so the capture sheet only waits in the queue and nothing
        // is suspended yet.
        view.state().setShowResetConfirmation(true);
        view.state().setCaptureIntent(DashboardHotkeyCaptureIntent::Vdi);
        QVERIFY(calls.isEmpty());
        // Closing the reset sheet brings the capture sheet to the front, which suspends the
        // shortcuts once.
        view.state().setShowResetConfirmation(false);
        QCOMPARE(calls, QList<bool>{true});
        // Withdrawing the capture intent closes the sheet and resumes them.
        view.state().setCaptureIntent(std::nullopt);
        QCOMPARE(calls, (QList<bool>{true, false}));
        view.state().setCaptureIntent(DashboardHotkeyCaptureIntent::Dictation);
        // Destroying the view while a capture sheet shows must resume the shortcuts too, giving
        // the fourth call.
        rig.view.reset();
        QCOMPARE(calls, (QList<bool>{true, false, true, false}));
    }

    // The prompt editor takes the typing when it opens; Escape closes it like Cancel, keeping the draft.
    void promptEditorTakesTheTyping() {
        DashboardRig rig;
        DashboardView& view = rig.makeView();
        view.show();
        view.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&view));
        // An empty draft first, so the typed text is all the draft will hold.
        view.state().setCustomPromptDraft(QString());
        view.state().setShowCustomPromptEditor(true);
        auto* editor = rig.find<QPlainTextEdit>(QStringLiteral("customPromptEditor"));
        QVERIFY(editor);
        // QTRY_VERIFY polls while events run, so the focus may arrive after the editor is built.
        QTRY_VERIFY(editor->hasFocus());
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("Be brief."));
        // The draft follows each keystroke while the editor is open.
        QCOMPARE(view.state().customPromptDraft(), QStringLiteral("Be brief."));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QVERIFY(!view.state().showCustomPromptEditor());
        QCOMPARE(view.state().customPromptDraft(), QStringLiteral("Be brief."));
        // Escape closes like Cancel: the draft stays in the state but the prompt store still holds
        // its default.
        QCOMPARE(rig.promptSettings.settings().customPrompt, PromptSettings{}.customPrompt);
    }

    // The view goes from its window (as the program quits) while a control of a presentation has the
    // focus: the control gives the focus up as it goes, and nothing of the presentation, half gone by then,
    // answers that (the sanitizer build stops on a call into it).
    void viewGoesWithTheFocusInAPresentation() {
        DashboardRig rig;
        // A separate top-level window holds the view, so destroying the view happens while its
        // window is still open and focused, as at quit.
        QWidget window;
        DashboardView& view = rig.makeView();
        view.setParent(&window);
        window.resize(view.size());
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        view.state().setShowCustomPromptEditor(true);
        // QPointer turns null when the editor is deleted, so its removal can be checked
        // afterwards.
        QPointer<QPlainTextEdit> editor = rig.find<QPlainTextEdit>(QStringLiteral("customPromptEditor"));
        QVERIFY(editor);
        QTRY_VERIFY(editor->hasFocus());
        // Deletes the view and with it the presentation whose editor holds the focus.
        rig.view.reset();
        QVERIFY(!editor);
        // The focus went with the editor and landed nowhere inside the destroyed view.
        QVERIFY(!QApplication::focusWidget());
    }

    void oneAtATimeTheRestQueued() {
        DashboardRig rig;
        DashboardView& view = rig.makeView();
        PresentationHost& host = view.presentations();
        // Nothing presented yet: the host's current key is empty.
        QVERIFY(host.currentKey().isEmpty());

        // Four presentations are asked for in this order while the first still shows.
        view.state().setShowResetConfirmation(true);
        rig.publishPrompt();
        view.state().setCaptureIntent(DashboardHotkeyCaptureIntent::SmartEdit);
        rig.permissions.setShowOnboarding(true);
        // The first request is shown; the other three wait in the order they were asked for.
        QCOMPARE(host.currentKey(), DashboardView::kResetPresentation);
        QCOMPARE(host.queuedKeys(),
                 (QStringList{DashboardView::kSignInPromptPresentation, DashboardView::kCapturePresentation,
                              DashboardView::kOnboardingPresentation}));

        // Cancelling the reset sheet clears its flag in the state, and the host moves to the next
        // in line.
        click(rig.find<QPushButton>(QStringLiteral("resetCancelButton")));
        QVERIFY(!view.state().showResetConfirmation());
        QCOMPARE(host.currentKey(), DashboardView::kSignInPromptPresentation);

        // A waiting presentation withdrawn by its owner leaves the queue without being shown.
        view.state().setCaptureIntent(std::nullopt);
        QCOMPARE(host.queuedKeys(), QStringList{DashboardView::kOnboardingPresentation});

        // Escape on the host closes the sign-in prompt, which clears the coordinator's prompt, and
        // onboarding comes up.
        QTest::keyClick(&host, Qt::Key_Escape);
        QVERIFY(!rig.dictation.coordinator.upgradePrompt());
        QCOMPARE(host.currentKey(), DashboardView::kOnboardingPresentation);
        click(rig.find<QPushButton>(QStringLiteral("placeholderCloseButton")));
        QVERIFY(!rig.permissions.showOnboarding());
        // With the queue drained the host has no key and hides itself.
        QVERIFY(host.currentKey().isEmpty());
        QVERIFY(!host.isVisible());
    }

    void promptClosesThreeWays_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("close symbol") << "close";
        QTest::newRow("Got It") << "gotIt";
        QTest::newRow("Escape") << "escape";
    }
    void promptClosesThreeWays() {
        QFETCH(QString, how);
        DashboardRig rig;
        DashboardView& view = rig.makeView();
        view.show();
        // No session token, so the next dictation cannot start and publishes the sign-in prompt
        // instead.
        rig.dictation.session.token.reset();
        runTaskOnce(rig);
        DictationCoordinator& coordinator = rig.dictation.coordinator;
        QVERIFY(coordinator.upgradePrompt());
        // The coordinator's status, error and summary are kept to prove that closing the prompt
        // changes none of them.
        const QString status = coordinator.statusText();
        const auto error = coordinator.lastErrorMessage();
        const auto summary = coordinator.lastRecordingSummary();
        QCOMPARE(view.presentations().currentKey(), DashboardView::kSignInPromptPresentation);
        QCOMPARE(labelText(rig, QStringLiteral("promptTitle")), QStringLiteral("Sign in to use Quillvane"));
        QCOMPARE(labelText(rig, QStringLiteral("promptMessage")),
                 QStringLiteral(
                     "You must sign in to use Quillvane. Sign in from the bottom-left corner of the app, "
                     "then try again."));
        // The close button carries the accessible name "Close".
        QCOMPARE(rig.find<QPushButton>(QStringLiteral("promptCloseButton"))->accessibleName(),
                 QStringLiteral("Close"));

        if (how == QLatin1String("close")) {
            click(rig.find<QPushButton>(QStringLiteral("promptCloseButton")));
        } else if (how == QLatin1String("gotIt")) {
            click(rig.find<QPushButton>(QStringLiteral("promptGotItButton")));
        } else {
            // Escape is sent to a control inside the sheet, as a key pressed while the sheet has
            // the focus.
            QTest::keyClick(rig.find<QPushButton>(QStringLiteral("promptGotItButton")), Qt::Key_Escape);
        }
        QVERIFY(!coordinator.upgradePrompt());
        QVERIFY(view.presentations().currentKey().isEmpty());
        QCOMPARE(coordinator.statusText(), status);
        QCOMPARE(coordinator.lastErrorMessage(), error);
        QCOMPARE(coordinator.lastRecordingSummary(), summary);
        // Closing the prompt does not navigate away from Home.
        QCOMPARE(view.state().selectedSection(), AppSection::Home);
    }

    void newPromptReplacesTheOpenOne() {
        DashboardRig rig;
        DashboardView& view = rig.makeView();
        rig.publishPrompt();
        // Keeps the first prompt's content under a QPointer so it can be told apart from what
        // replaces it.
        QPointer<QWidget> first = view.presentations().currentContent();
        // The second prompt's title and message hold characters that look like markup, to check
        // that they are shown as typed.
        rig.dictation.coordinator.setUpgradePrompt(UpgradePrompt{
            QUuid::createUuid(), QStringLiteral("**Second** [prompt]"), QStringLiteral("<b>plain</b>")});
        // A newer prompt replaces the one shown in place instead of queueing behind it.
        QCOMPARE(view.presentations().currentKey(), DashboardView::kSignInPromptPresentation);
        QVERIFY(view.presentations().queuedKeys().isEmpty());
        QVERIFY(view.presentations().currentContent() != first.data());
        QCOMPARE(labelText(rig, QStringLiteral("promptTitle")), QStringLiteral("**Second** [prompt]"));
        // Plain-text format keeps the markup in the message from being rendered.
        QCOMPARE(rig.find<QLabel>(QStringLiteral("promptMessage"))->textFormat(), Qt::PlainText);
        click(rig.find<QPushButton>(QStringLiteral("promptGotItButton")));
        QVERIFY(!rig.dictation.coordinator.upgradePrompt());
        QVERIFY(view.presentations().currentKey().isEmpty());
    }

    void promptPublishedBeforeTheWindowShowsWhenItOpens() {
        DashboardRig rig;
        // The prompt is published before the view exists; the view has to pick it up from the
        // coordinator.
        rig.publishPrompt();
        DashboardView& view = rig.makeView();
        view.show();
        QCOMPARE(view.presentations().currentKey(), DashboardView::kSignInPromptPresentation);
        QVERIFY(view.presentations().isVisible());
        // Wider than its content needs: the sheet keeps its width and grows in height.
        QCOMPARE(view.presentations().currentContent()->width(), 460);
    }

    // ---- Reset --------------------------------------------------------------------------------------------

    void resetRunsInOrderAndCancelChangesNothing() {
        DashboardRig rig;
        DashboardView& view = rig.makeView();
        // Non-default prompt settings, so the reset has something to undo.
        PromptSettings custom = rig.promptSettings.settings();
        custom.customPrompt = QStringLiteral("Be terse.");
        custom.workDomainSelection = QStringLiteral("legal");
        rig.promptSettings.setSettings(custom);
        // Non-default app settings too, including a chosen input device the reset must forget.
        rig.appSettings.setSilenceThreshold(500);
        rig.appSettings.setSelectedInputDeviceUID(QStringLiteral("usb-mic"));
        view.state().setCustomPromptDraft(QStringLiteral("unsaved draft"));
        view.state().setSelectedSection(AppSection::Settings);
        // The stores' change signals are written into the rig's call log, so their order can be
        // compared with the calls the rig records.
        connect(&rig.promptSettings, &PromptSettingsStore::settingsChanged, &rig.promptSettings,
                [&rig] { rig.log.calls << QStringLiteral("promptSettings.changed"); });
        connect(&rig.appSettings, &AppSettings::silenceThresholdChanged, &rig.appSettings,
                [&rig] { rig.log.calls << QStringLiteral("appSettings.changed"); });
        // The setup above already logged; only what cancel and reset log counts.
        rig.log.calls.clear();

        view.state().setShowResetConfirmation(true);
        click(rig.find<QPushButton>(QStringLiteral("resetCancelButton")));
        QVERIFY(!view.state().showResetConfirmation());
        // Cancel neither touches a store nor calls anything, and the status line keeps its initial
        // text.
        QVERIFY(rig.log.calls.isEmpty());
        QCOMPARE(rig.promptSettings.settings(), custom);
        QCOMPARE(rig.appSettings.silenceThreshold(), 500);
        QCOMPARE(view.state().hotkeyStatusText(),
                 QStringLiteral("Click Change, then press a new global shortcut."));

        view.state().setShowResetConfirmation(true);
        auto* reset = rig.find<DashboardPrimaryButton>(QStringLiteral("resetConfirmButton"));
        // The confirm button is the destructive kind, drawn in red.
        QVERIFY(reset->isDestructive());
        click(reset);
        // The reset order: prompt settings, then app settings, then the launch-at-login refresh,
        // then the audio input refresh.
        QCOMPARE(rig.log.calls, (QStringList{"promptSettings.changed", "appSettings.changed",
                                             "refreshLaunchAtLogin", "audioInputs.refresh"}));
        QVERIFY(!view.state().showResetConfirmation());
        QCOMPARE(rig.promptSettings.settings(), PromptSettings{});
        QCOMPARE(rig.appSettings.selectedInputDeviceUID(), std::nullopt);
        // With no device stored, the audio inputs fall back to the computer's default microphone.
        QCOMPARE(rig.audioInputs.statusText(),
                 QStringLiteral("Using your computer's default microphone: Built-in "
                                "Microphone"));
        QCOMPARE(view.state().hotkeyStatusText(), QStringLiteral("Settings reset to defaults."));
        // The draft is replaced by the default prompt, not emptied.
        QCOMPARE(view.state().customPromptDraft(), PromptSettings::defaultCustomPrompt());
        // The reset keeps the user on Settings.
        QCOMPARE(view.state().selectedSection(), AppSection::Settings);
    }

    // ---- Sidebar ------------------------------------------------------------------------------------------

    void signedOutCardOffersTheProviders() {
        DashboardRig rig;
        // Microsoft sign-in is unavailable, so its button is built disabled with a note beside it.
        rig.account.microsoftAvailable = false;
        rig.makeView().show();
        QCOMPARE(labelText(rig, QStringLiteral("accountLabel")), QStringLiteral("Not signed in"));
        QVERIFY(!shown(rig, QStringLiteral("accountEmail")));
        QVERIFY(!shown(rig, QStringLiteral("defaultTriggerGroup")));
        QVERIFY(!shown(rig, QStringLiteral("signOutButton")));
        QVERIFY(shown(rig, QStringLiteral("signInBlock")));
        auto* apple = rig.find<QPushButton>(QStringLiteral("appleSignInButton"));
        auto* google = rig.find<QPushButton>(QStringLiteral("googleSignInButton"));
        auto* microsoft = rig.find<QPushButton>(QStringLiteral("microsoftSignInButton"));
        QCOMPARE(apple->text(), QStringLiteral("Sign in with Apple"));
        QCOMPARE(google->text(), QStringLiteral("Sign In With Google"));
        QCOMPARE(microsoft->text(), QStringLiteral("Sign In With Microsoft"));
        QVERIFY(!microsoft->isEnabled());
        QVERIFY(shown(rig, QStringLiteral("microsoftNote")));

        // Clicking the disabled Microsoft button reaches nothing; only the two enabled providers
        // are called.
        click(apple);
        click(google);
        click(microsoft); // disabled: nothing
        // filter keeps every logged call whose text contains "signIn".
        QCOMPARE(rig.log.calls.filter(QStringLiteral("signIn")),
                 (QStringList{"signInWithApple", "signInWithGoogle"}));

        // Any attempt in progress turns every title into its retry, the disabled one too.
        rig.auth.beginAuth(QStringLiteral("Apple"));
        QCOMPARE(apple->text(), QStringLiteral("Retry Apple Sign-In"));
        QCOMPARE(google->text(), QStringLiteral("Retry Google Sign-In"));
        QCOMPARE(microsoft->text(), QStringLiteral("Retry Microsoft Sign-In"));
        QVERIFY(!microsoft->isEnabled());
    }

    void signOutClearsSessionThenSyncThenIdentity_data() {
        QTest::addColumn<bool>("withProvider");
        QTest::addColumn<bool>("withToken");
        // Three ways to be signed in: provider and token, a token with no provider, and a provider
        // with no session behind it.
        QTest::newRow("provider and token") << true << true;
        QTest::newRow("token only") << false << true;
        QTest::newRow("provider only: no session behind it") << true << false;
    }
    void signOutClearsSessionThenSyncThenIdentity() {
        QFETCH(bool, withProvider);
        QFETCH(bool, withToken);
        DashboardRig rig;
        // Signing in sets both the token and the provider.
        if (withToken) {
            rig.signIn(QStringLiteral("google"), QStringLiteral("Ada Lovelace"),
                       QStringLiteral("ada@example.org"));
        }
        // auth.signOut drops the provider but leaves the session token from signIn in place.
        if (!withProvider) {
            rig.auth.signOut();
        } else if (!withToken) {
            // Stores a provider with no email or name while no token exists.
            rig.auth.completeAuth(QStringLiteral("google"), std::nullopt, std::nullopt);
        }
        rig.makeView().show();
        // Without a token the card first waits for the keyring, then, once the bootstrap finds no
        // session, offers the sign-in buttons.
        if (!withToken) {
            // A stored identity claims no session: while the keyring is asked, the card says so; once it
            // answered that it holds none, nobody is signed in.
            QVERIFY(!shown(rig, QStringLiteral("signOutButton")));
            QVERIFY(!shown(rig, QStringLiteral("signInBlock")));
            QCOMPARE(labelText(rig, QStringLiteral("accountLabel")), AccountRules::kWaitingForKeyring);
            QCOMPARE(labelText(rig, QStringLiteral("homeTitle")), QStringLiteral("Quillvane")); // no welcome
            // The bootstrap reads the keyring; finding no token, the card drops to signed out.
            runTask(rig.session.bootstrapFromSecureStore());
            QVERIFY(!shown(rig, QStringLiteral("signOutButton")));
            QVERIFY(shown(rig, QStringLiteral("signInBlock")));
            QCOMPARE(labelText(rig, QStringLiteral("homeTitle")), QStringLiteral("Quillvane"));
            QCOMPARE(labelText(rig, QStringLiteral("accountLabel")), QStringLiteral("Not signed in"));
            return;
        }
        QVERIFY(shown(rig, QStringLiteral("signOutButton")));
        QVERIFY(!shown(rig, QStringLiteral("signInBlock")));
        QVERIFY(shown(rig, QStringLiteral("defaultTriggerGroup")));

        // A change of the session's status text is logged as the session being cleared.
        connect(&rig.session, &SessionCoordinator::statusTextChanged, &rig.session,
                [&rig] { rig.log.calls << QStringLiteral("session.cleared"); });
        // When the sync status is reset, the session is gone and the identity not yet.
        rig.account.onSyncIdle = [&rig] {
            rig.log.calls << QStringLiteral("token=%1 provider=%2")
                                 .arg(rig.session.activeSessionToken().has_value())
                                 .arg(rig.auth.provider().has_value());
        };
        rig.log.calls.clear();
        click(rig.find<QPushButton>(QStringLiteral("signOutButton")));
        // Expected order: the session is cleared first, then the sync status is reset with the
        // token gone and the provider still as it was, then the identity is cleared.
        QCOMPARE(rig.log.calls, (QStringList{"session.cleared", "showSyncIdle",
                                             QStringLiteral("token=0 provider=%1").arg(withProvider)}));
        // After that the auth store says signed out and the card offers the providers again.
        QCOMPARE(rig.auth.statusText(), QStringLiteral("Signed out"));
        QVERIFY(!rig.session.activeSessionToken() && !rig.auth.provider());
        QCOMPARE(labelText(rig, QStringLiteral("accountLabel")), QStringLiteral("Not signed in"));
        QVERIFY(shown(rig, QStringLiteral("signInBlock")));
        QVERIFY(!shown(rig, QStringLiteral("defaultTriggerGroup")));
    }

    // The keyring as the card shows it: a sign-out the keyring cannot carry out keeps the card signed in
    // and says why; a keyring that cannot be read at start offers the sign-in buttons with the reason; a
    // sign-in that cannot be saved says it will not be remembered.
    void keyringStatesInTheAccountCard() {
        // A keyring failure marked as locked, reused by the three cases below.
        const SecretBackend::Status locked = SecretBackend::Status::failure(
            2, QStringLiteral("the keyring is locked"), SecretBackend::Cause::Locked);
        // The notice's text only while it would show inside the view; a hidden or missing notice
        // reads as empty.
        const auto notice = [](DashboardRig& rig) {
            auto* label = rig.find<ElidedLabel>(QStringLiteral("keyringNotice"));
            return label && label->isVisibleTo(rig.view.get()) ? label->text() : QString();
        };
        {
            DashboardRig rig;
            rig.signIn(QStringLiteral("google"), QStringLiteral("Ada Lovelace"),
                       QStringLiteral("ada@example.org"));
            rig.makeView().show();
            // Removing the token fails as locked, and the fake keyring holds its answers until
            // released one by one.
            rig.secrets->removeFailure = locked;
            rig.secrets->holdAnswers = true;
            auto* signOut = rig.find<QPushButton>(QStringLiteral("signOutButton"));
            click(signOut);
            // While the removal is pending the button says the keyring is awaited.
            QCOMPARE(signOut->text(), AccountRules::kWaitingForKeyring);
            // A second press while the keyring works asks nothing more of it.
            click(signOut);
            // Exactly one answer is held, so the second press sent no second request.
            QVERIFY(rig.secrets->releaseOne());
            QVERIFY(!rig.secrets->releaseOne());
            // The failed removal leaves the card signed in, the button ready again and the
            // provider kept.
            QVERIFY(shown(rig, QStringLiteral("signOutButton")));
            QVERIFY(signOut->isEnabled());
            QCOMPARE(signOut->text(), QStringLiteral("Sign Out"));
            QVERIFY(!shown(rig, QStringLiteral("signInBlock")));
            QCOMPARE(labelText(rig, QStringLiteral("accountLabel")), QStringLiteral("Ada Lovelace"));
            QVERIFY2(notice(rig).contains(
                         QStringLiteral("still saved in the keyring. Unlock it and sign out again")),
                     qPrintable(notice(rig)));
            QVERIFY(rig.auth.provider());
        }
        {
            DashboardRig rig;
            // A stored identity with an email but no name, plus a token in the keyring under the
            // default service and account.
            rig.auth.completeAuth(QStringLiteral("google"), QStringLiteral("ada@example.org"), std::nullopt);
            rig.secrets->items[{SecureStore::kDefaultService, SecureStore::kDefaultSessionTokenAccount}] =
                "t";
            // Reading that token fails as locked, so the bootstrap cannot restore the session.
            rig.secrets->readFailure = locked;
            rig.makeView().show();
            runTask(rig.session.bootstrapFromSecureStore());
            // An unreadable keyring at start gives the sign-in buttons together with the
            // locked-keyring reason.
            QVERIFY(!shown(rig, QStringLiteral("signOutButton")));
            QVERIFY(shown(rig, QStringLiteral("signInBlock")));
            QCOMPARE(labelText(rig, QStringLiteral("accountLabel")), QStringLiteral("Not signed in"));
            QCOMPARE(notice(rig),
                     QStringLiteral("Quillvane cannot read your saved sign-in because your keyring is "
                                    "locked. Unlock it and restart Quillvane, or sign in again."));
        }
        {
            DashboardRig rig;
            // Saving a new token fails as locked; the sign-in itself goes through.
            rig.secrets->replaceFailure = locked;
            rig.makeView().show();
            rig.signIn(QStringLiteral("google"), QStringLiteral("Ada Lovelace"),
                       QStringLiteral("ada@example.org"));
            QVERIFY(shown(rig, QStringLiteral("signOutButton")));
            // The session works but the card warns that it will not be remembered.
            QVERIFY2(notice(rig).startsWith(QStringLiteral("This sign-in will not be remembered")),
                     qPrintable(notice(rig)));
        }
    }

    // Under the sign-in buttons: the attempt's progress, then its failure, verbatim and within the column;
    // nothing once signed in; why the session ended after the backend refused it.
    void signInNoticeUnderTheButtons() {
        DashboardRig rig;
        rig.account.microsoftAvailable = false;
        // The smallest view gives the narrowest sidebar, where a long notice is most likely to
        // overflow.
        DashboardView& view = rig.makeView(minimumViewSize());
        view.show();
        auto* notice = rig.find<ElidedLabel>(QStringLiteral("signInNotice"));
        QVERIFY(notice && !notice->isVisibleTo(&view)); // nothing tried yet

        // Beginning an attempt shows its progress text under the buttons.
        rig.auth.beginAuth(QStringLiteral("Google"));
        QVERIFY(notice->isVisibleTo(&view));
        QCOMPARE(notice->text(), QStringLiteral("Opening Google sign-in..."));

        // A long failure containing markup-like text, longer than the notice's line limit.
        const QString failure = QStringLiteral(
            "Google sign-in failed: <b>port</b> 127.0.0.1:53682 is in use by another program, so the browser "
            "could not hand the sign-in back. Close the other program (it may be a second Quillvane) and try "
            "again; if that does not help, restart the computer and sign in before opening anything else.");
        rig.auth.fail(failure);
        // Text and tooltip both carry the failure verbatim; the markup is not interpreted.
        QCOMPARE(notice->text(), failure); // markup stays text
        QCOMPARE(notice->toolTip(), failure);
        QApplication::processEvents();
        auto* sidebar = view.sidebar();
        // The notice's rectangle in sidebar coordinates, to check it stays within the sidebar.
        const QRect area(notice->mapTo(sidebar, QPoint(0, 0)), notice->size());
        QVERIFY2(sidebar->rect().contains(area), qPrintable(QStringLiteral("notice at %1,%2 %3x%4")
                                                                .arg(area.x())
                                                                .arg(area.y())
                                                                .arg(area.width())
                                                                .arg(area.height())));
        // The notice is cut to its maximum number of lines and reports itself elided at its width.
        const QStringList lines = notice->displayedLines(notice->width());
        QCOMPARE(lines.size(), DashboardSidebar::kSignInNoticeMaxLines);
        QVERIFY(notice->isElided(notice->width()));
        QVERIFY2(
            lines.join(QLatin1Char(' ')).startsWith(QStringLiteral("Google sign-in failed: <b>port</b>")),
            qPrintable(lines.join(QLatin1Char('|'))));
        // Every shown line fits the notice's width by the font's own measure.
        const QFontMetrics metrics(notice->font());
        for (const QString& line : lines) {
            QVERIFY2(metrics.horizontalAdvance(line) <= notice->width(), qPrintable(line));
        }

        // Signing in hides the buttons and clears the sign-in notice.
        rig.signIn(QStringLiteral("google"), QStringLiteral("Ada"), std::nullopt);
        QVERIFY(!shown(rig, QStringLiteral("signInBlock")));
        QCOMPARE(rig.auth.signInNotice(), QString());

        // The session is invalidated and the auth store ends the rejected session with its notice.
        rig.session.invalidateSessionDueToAuthenticationFailure(QStringLiteral("Session refresh failed."));
        rig.auth.endRejectedSession(AuthStore::kSessionEndedNotice);
        QVERIFY(shown(rig, QStringLiteral("signInBlock")));
        QCOMPARE(labelText(rig, QStringLiteral("accountLabel")), QStringLiteral("Not signed in"));
        // Signed out again, the notice now says why the session ended.
        QCOMPARE(notice->text(), AuthStore::kSessionEndedNotice);
        QVERIFY(notice->isVisibleTo(&view));
    }

    // The container publishes nothing: the sidebar and the home page follow the stores themselves.
    void identityAndFiguresFollowTheStores() {
        DashboardRig rig;
        DashboardView& view = rig.makeView();
        view.show();
        // Before any sign-in the home title carries no welcome.
        QCOMPARE(labelText(rig, QStringLiteral("homeTitle")), QStringLiteral("Quillvane"));

        rig.signIn(QStringLiteral("apple"), QStringLiteral("Ada Lovelace"),
                   QStringLiteral("a1@privaterelay.appleid.com"), 700, 10);
        QCOMPARE(labelText(rig, QStringLiteral("accountLabel")), QStringLiteral("Ada Lovelace"));
        // The email line stays hidden for this sign-in.
        QVERIFY(!shown(rig, QStringLiteral("accountEmail")));
        // The welcome uses the first word of the name.
        QCOMPARE(labelText(rig, QStringLiteral("homeTitle")), QStringLiteral("Welcome back, Ada"));
        QCOMPARE(labelText(rig, QStringLiteral("defaultTriggerValue")),
                 rig.appSettings.hotkey().displayString());
        QCOMPARE(labelText(rig, QStringLiteral("timeSaved")),
                 QStringLiteral("10 min saved compared with typing"));

        // A refresh that changes only the word count.
        SessionResponseDTO snapshot;
        snapshot.total_words = 2500;
        snapshot.total_minutes = 10;
        snapshot.profile = rig.session.profile();
        rig.session.applySessionSnapshot(snapshot);
        // 2,500 words reads as "2.5K words" on the chips.
        QVERIFY(visibleTexts(view.homePage()->statChips(), QStringLiteral("statChipText"))
                    .contains(QStringLiteral("2.5K words")));
        // Time saved follows the word count: with minutes unchanged it moves from 10 min to 1.0
        // hr.
        QCOMPARE(labelText(rig, QStringLiteral("timeSaved")),
                 QStringLiteral("1.0 hr saved compared with typing"));

        // A new chord built from the current hotkey; every place that shows the shortcut must
        // follow setHotkey.
        HotkeyDefinition chord = rig.appSettings.hotkey();
        chord.keyCode = 49; // Space
        chord.carbonModifiers = CarbonModifier::Control | CarbonModifier::Option;
        chord.includesFunctionKey = false;
        chord.isModifierOnly = false;
        rig.appSettings.setHotkey(chord);
        QCOMPARE(labelText(rig, QStringLiteral("defaultTriggerValue")), chord.displayString());
        // The hero title embeds the chord's display string.
        QCOMPARE(labelText(rig, QStringLiteral("shortcutHeroTitle")),
                 QStringLiteral("Hold ") + chord.displayString() + QStringLiteral(" to dictate anywhere."));
        QCOMPARE(labelText(rig, QStringLiteral("dictatePillValue")), chord.displayString());
    }

    // ---- Home ---------------------------------------------------------------------------------------------

    // Home says where the recordings and the session go whenever that is not the built-in service, and what
    // set it; the line follows the setting and fits the page at the window's smallest size.
    void homeSaysWhichBackendIsUsed() {
        // The backend can also be set from this environment variable; it is saved, then unset so
        // that only the setting decides.
        const QByteArray before = qgetenv("QUILLVANE_BACKEND_URL");
        qunsetenv("QUILLVANE_BACKEND_URL");
        // Restores the variable at scope exit, but only if it had been set before.
        const auto restore = qScopeGuard([&] {
            if (!before.isNull()) {
                qputenv("QUILLVANE_BACKEND_URL", before);
            }
        });
        DashboardRig rig;
        DashboardView& view = rig.makeView();
        // The smallest view is where the line is most likely to run past the page.
        view.resize(view.minimumSize());
        view.show();
        auto* line = rig.find<QLabel>(QStringLiteral("homeBackendLine"));
        QVERIFY(line);
        // The built-in address shows no line.
        rig.appSettings.setBackendBaseURL(AppSettings::builtInDefaultBackendBaseURL());
        QVERIFY(!line->isVisible());

        rig.appSettings.setBackendBaseURL(QUrl(QStringLiteral("http://127.0.0.1:8080")));
        const QString text =
            QStringLiteral("Using the backend at http://127.0.0.1:8080 (set by the settings)");
        QCOMPARE(line->text(), text);
        QCOMPARE(line->accessibleName(), text);
        // QTRY waits for the line to be shown after the setting changes.
        QTRY_VERIFY(line->isVisible());
        // A short wait lets the layout settle before the geometry is read.
        QTest::qWait(50);
        QVERIFY(line->geometry().right() <= line->parentWidget()->width());

        rig.appSettings.setBackendBaseURL(AppSettings::builtInDefaultBackendBaseURL());
        QVERIFY(!line->isVisible());

        // An address the settings store is forgotten from the window: the built-in one is used, none is
        // stored, and the line goes.
        rig.appSettings.setBackendBaseURL(QUrl(QStringLiteral("http://127.0.0.1:8080")));
        auto* forget = rig.find<QPushButton>(QStringLiteral("homeForgetBackendButton"));
        QVERIFY(forget);
        QTRY_VERIFY(forget->isVisible());
        QCOMPARE(forget->accessibleName(), QStringLiteral("Forget this address"));
        // The minimum size and a large one: at both the button stays within the page and to the
        // right of the line.
        for (const QSize size : {view.minimumSize(), QSize(1100, 760)}) {
            view.resize(size);
            QTRY_VERIFY(forget->geometry().right() <= forget->parentWidget()->width());
            QVERIFY(line->geometry().right() < forget->geometry().left());
            // With QUILLVANE_SCREENSHOTS set, each size is saved as a PNG into that folder.
            if (const QString shots = qEnvironmentVariable("QUILLVANE_SCREENSHOTS"); !shots.isEmpty()) {
                view.grab().save(QDir(shots).filePath(
                    QStringLiteral("home-forget-backend-%1x%2.png").arg(size.width()).arg(size.height())));
            }
        }
        QTest::mouseClick(forget, Qt::LeftButton);
        QCOMPARE(rig.appSettings.backendBaseURL(), AppSettings::builtInDefaultBackendBaseURL());
        // Forgetting removes the stored key rather than storing the built-in address.
        QVERIFY(!rig.defaults.contains(QStringLiteral("quillvane.backend_url")));
        QVERIFY(!line->isVisible());
        QVERIFY(!forget->isVisible());
    }

    // A store that set its file aside says so on Home, with the path the file was kept at; the line goes
    // when the notice does. With QUILLVANE_SCREENSHOTS set to a folder, the page is saved there as PNGs.
    void homeTellsOfAStoreFileSetAside() {
        // StorageNotices is a process-wide singleton; it is cleared so earlier notices cannot make
        // the line show.
        StorageNotices::instance().clear();
        DashboardRig rig;
        DashboardView& view = rig.makeView();
        view.show();
        auto* notice = rig.find<QLabel>(QStringLiteral("storageNotice"));
        QVERIFY(notice);
        QVERIFY(!notice->isVisible());

        QTemporaryDir folder;
        const QString file = folder.filePath(QStringLiteral("notes.json"));
        {
            QFile bad(file);
            QVERIFY(bad.open(QIODevice::WriteOnly));
            // A one-item notes file that, as the expected text says, loads with one item left out.
            bad.write(R"([{"id":"1","title":"t","body":"b","timestamp":"2026-03-14T15:09:26Z"}])");
        }
        // Constructing the store reads the file, sets it aside and posts a notice, without the
        // view being told directly.
        NotesStore notes(folder.path());
        // The file set aside is named after the original with a ".corrupt-" suffix, and exactly
        // one such file is expected.
        const QStringList aside = QDir(folder.path()).entryList({QStringLiteral("notes.json.corrupt-*")});
        QCOMPARE(aside.size(), 1);
        QTRY_VERIFY(notice->isVisible());
        // The notice names the count left out and the full path of the file kept.
        QCOMPARE(notice->text(),
                 QStringLiteral("Part of your notes could not be read (1 left out). The file as it "
                                "was is kept at ") +
                     folder.filePath(aside.first()));
        for (const QSize size : {view.minimumSize(), QSize(1100, 760)}) {
            view.resize(size);
            QTest::qWait(50);
            QVERIFY(notice->geometry().right() <= notice->parentWidget()->width());
            if (const QString shots = qEnvironmentVariable("QUILLVANE_SCREENSHOTS"); !shots.isEmpty()) {
                view.grab().save(QDir(shots).filePath(
                    QStringLiteral("home-storage-notice-%1x%2.png").arg(size.width()).arg(size.height())));
            }
        }

        // Clearing the singleton hides the line; the view follows the notices themselves.
        StorageNotices::instance().clear();
        QVERIFY(!notice->isVisible());
    }

    void chipsShowTheFirstLayoutThatFits() {
        DashboardRig rig;
        rig.signIn(QStringLiteral("google"), QStringLiteral("Ada"), std::nullopt, 0, 0);
        DashboardView& view = rig.makeView();
        FitToWidth* chips = view.homePage()->statChips();
        // The size hint is the width of the first, widest layout.
        const int one = chips->sizeHint().width();
        // Exactly that width picks layout 0, one pixel less picks 1, and zero width falls to the
        // last, 2.
        QCOMPARE(chips->indexForWidth(one), 0);
        QCOMPARE(chips->indexForWidth(one - 1), 1);
        QCOMPARE(chips->indexForWidth(0), 2);
        // The minimum hint is below the first layout's width, so the window can shrink past it.
        QVERIFY(chips->minimumSizeHint().width() < one);

        view.resize(1400, 800);
        view.show();
        // Polled, because the layout changes once the resize has been processed.
        QTRY_COMPARE(chips->currentIndex(), 0);
        QCOMPARE(visibleTexts(chips, QStringLiteral("statChipText")),
                 (QStringList{"0 words", "0.0 min", "0 WPM"}));
        view.resize(720, 800);
        QTRY_VERIFY(chips->currentIndex() > 0);
        // The narrower layout shortens the words and minutes chips and keeps the WPM chip as is.
        QCOMPARE(visibleTexts(chips, QStringLiteral("statChipText")), (QStringList{"0", "0m", "0 WPM"}));
    }

    void fitToWidthPicksByWidthAlone() {
        QWidget window;
        // The window owns the FitToWidth through parenting and deletes it.
        FitToWidth& fit = *new FitToWidth(&window);
        window.show();
        // Alternatives 300, 200 and 120 wide, added widest first.
        for (const int width : {300, 200, 120}) {
            auto* alternative = new QWidget();
            alternative->setFixedSize(width, 20);
            fit.addAlternative(alternative);
        }
        // The first alternative no wider than the space wins: 299 picks the 200 one (index 1), 150
        // the 120 one (2); below every width the last stays chosen, so 50 still gives 2.
        const QList<std::pair<int, int>> cases{{400, 0}, {300, 0}, {299, 1}, {200, 1}, {150, 2}, {50, 2}};
        for (const auto& [width, index] : cases) {
            fit.resize(width, 40);
            QCOMPARE(fit.currentIndex(), index);
            QVERIFY(fit.currentWidget()->isVisibleTo(&fit));
        }
        // The minimum hint is the narrowest alternative's width.
        QCOMPARE(fit.minimumSizeHint().width(), 120);
    }

    void historyShowsTheTwelveNewestWithDividers() {
        DashboardRig rig;
        DashboardView& view = rig.makeView();
        // Before any entry the empty text shows, the list does not, and the day heading already
        // reads TODAY.
        QVERIFY(shown(rig, QStringLiteral("historyEmpty")));
        QVERIFY(!shown(rig, QStringLiteral("historyList")));
        QCOMPARE(visibleTexts(&view, QStringLiteral("historyHeading")), QStringList{"TODAY"});

        // Thirteen entries, one more than the card holds.
        for (int i = 1; i <= 13; ++i) {
            rig.history.addEntry(QStringLiteral("entry %1").arg(i), QStringLiteral("Tidewell"),
                                 QStringLiteral("Kate"), 1);
        }
        auto* list = rig.find<HistoryList>(QStringLiteral("historyRows"));
        // Only twelve rows are kept even before the view is shown.
        QCOMPARE(list->count(), 12);
        QVERIFY(!shown(rig, QStringLiteral("historyEmpty")));
        view.show();
        QCOMPARE(visibleTexts(&view, QStringLiteral("historyHeading")), QStringList{"TODAY"});
        const QStringList texts = historyTexts(list); // in the order shown
        // Newest first: entry 13 heads the list and entry 1, the oldest, is dropped, so entry 2
        // ends it.
        QCOMPARE(texts.first(), QStringLiteral("entry 13"));
        QCOMPARE(texts.last(), QStringLiteral("entry 2"));
        // A divider under every row but the last: the rows between take one pixel more.
        QVERIFY(list->rowRect(0).height() == list->rowRect(11).height() + 1);
        // The meta line joins the two fields given with bullets, followed by the relative time.
        QVERIFY(list->meta(0).startsWith(QStringLiteral("Tidewell \u2022 Kate \u2022 ")));
    }

    // One heading per day, newest day first, each over its own entries; the last row of a day has no
    // divider. Past midnight the headings move on by themselves while the card is shown.
    void historyGroupsByDay() {
        DashboardRig rig;
        ManualClock& clock = rig.dictation.time.clock;
        // Sets the clock first, so each entry is stamped with the time given.
        const auto add = [&](QDate day, QTime time, const QString& text) {
            clock.setNow(QDateTime(day, time, Qt::UTC));
            rig.history.addEntry(text, std::nullopt, QStringLiteral("Kate"), 1);
        };
        // Entries one second before and exactly at midnight test where one day ends and the next
        // begins.
        add(QDate(2025, 12, 30), QTime(10, 0), QStringLiteral("last year"));
        add(QDate(2026, 12, 5), QTime(23, 59, 59), QStringLiteral("saturday"));
        add(QDate(2026, 12, 6), QTime(0, 0), QStringLiteral("sunday early"));
        add(QDate(2026, 12, 6), QTime(23, 59, 59), QStringLiteral("sunday late"));
        add(QDate(2026, 12, 7), QTime(0, 0), QStringLiteral("monday"));
        // Now is nine in the morning on the last entry's day, which makes that day TODAY.
        clock.setNow(QDateTime(QDate(2026, 12, 7), QTime(9, 0), Qt::UTC));
        DashboardView& view = rig.makeView();
        view.show();
        QCoreApplication::processEvents();

        // Each day becomes its visible heading, a marker if the day is hidden, a marker if the
        // list's accessible name differs from the heading, then its rows.
        const auto days = [&] {
            QList<QStringList> result; // each day top to bottom: its heading, then its texts
            QLayout* dayLayout = rig.find<QWidget>(QStringLiteral("historyDays"))->layout();
            for (int d = 0; d < dayLayout->count(); ++d) {
                QWidget* day = dayLayout->itemAt(d)->widget();
                QStringList texts = visibleTexts(day, QStringLiteral("historyHeading"));
                if (!day->isVisibleTo(&view)) {
                    texts << QStringLiteral("<hidden>");
                }
                const auto* list = day->findChild<HistoryList*>(QStringLiteral("historyRows"));
                if (list->accessibleName() != texts.value(0))
                    texts << QStringLiteral("<list named ") + list->accessibleName() + QLatin1Char('>');
                texts << historyTexts(list);
                result << texts;
            }
            return result;
        };
        // Days in the current year omit the year; an older day carries it.
        QCOMPARE(days(), (QList<QStringList>{{"TODAY", "monday"},
                                             {"YESTERDAY", "sunday late", "sunday early"},
                                             {"SATURDAY, 5 DECEMBER", "saturday"},
                                             {"TUESDAY, 30 DECEMBER 2025", "last year"}}));

        // Midnight passes while the page is shown: the next minute's refresh moves the headings on.
        clock.setNow(QDateTime(QDate(2026, 12, 7), QTime(23, 59, 30), Qt::UTC));
        // The expected headings show that the day has turned, so advancing the scheduler by a
        // minute also carries the clock past midnight and fires the refresh.
        rig.dictation.time.scheduler.advance(std::chrono::minutes(1));
        QCOMPARE(days(), (QList<QStringList>{{"YESTERDAY", "monday"},
                                             {"SUNDAY, 6 DECEMBER", "sunday late", "sunday early"},
                                             {"SATURDAY, 5 DECEMBER", "saturday"},
                                             {"TUESDAY, 30 DECEMBER 2025", "last year"}}));
    }

    // The "... ago" times move on once a minute while the card is shown; hidden (another page, or the
    // window closed) the card schedules nothing, and shown again it is up to date at once.
    void historyTimesMoveOnOnlyWhileShown() {
        DashboardRig rig;
        ManualScheduler& scheduler = rig.dictation.time.scheduler;
        rig.history.addEntry(QStringLiteral("one"), std::nullopt, QStringLiteral("Kate"), 1);
        DashboardView& view = rig.makeView();
        // Timers already pending before the view shows; the history card's own timer is counted
        // against this.
        const int atRest = scheduler.pendingCount();
        const auto meta = [&] { return rig.find<HistoryList>(QStringLiteral("historyRows"))->meta(0); };
        view.show();
        // Showing adds the card's one timer.
        QCOMPARE(scheduler.pendingCount(), atRest + 1);
        QCOMPARE(meta(), QStringLiteral("Quillvane \u2022 Kate \u2022 0 sec. ago"));
        // 59 seconds still read as 0 sec.; the 60th second gives 1 min.
        scheduler.advance(std::chrono::seconds(59));
        QCOMPARE(meta(), QStringLiteral("Quillvane \u2022 Kate \u2022 0 sec. ago"));
        scheduler.advance(std::chrono::seconds(1));
        QCOMPARE(meta(), QStringLiteral("Quillvane \u2022 Kate \u2022 1 min. ago"));
        scheduler.advance(std::chrono::hours(3));
        QCOMPARE(meta(), QStringLiteral("Quillvane \u2022 Kate \u2022 3 hr. ago"));

        // Another page cancels the timer; coming back to Home schedules it again.
        view.state().setSelectedSection(AppSection::Settings);
        QCOMPARE(scheduler.pendingCount(), atRest);
        view.state().setSelectedSection(AppSection::Home);
        QCOMPARE(scheduler.pendingCount(), atRest + 1);

        // Hiding the window cancels it as well.
        view.hide();
        QCOMPARE(scheduler.pendingCount(), atRest);
        // Time passes while hidden and the text does not move.
        scheduler.advance(std::chrono::hours(2));
        QCOMPARE(meta(), QStringLiteral("Quillvane \u2022 Kate \u2022 3 hr. ago"));
        view.show();
        // Shown again, it refreshes at once: 3 hr plus the 2 hidden hours reads 5 hr.
        QCOMPARE(meta(), QStringLiteral("Quillvane \u2022 Kate \u2022 5 hr. ago"));
        QCOMPARE(scheduler.pendingCount(), atRest + 1);
    }

    void rowAndButtonEachCopyOnce() {
        RuntimeLogCapture log;
        DashboardRig rig;
        // The emoji with its skin-tone modifier counts as one character in the log: 6 + 1 + 6
        // gives the chars=13 below.
        rig.history.addEntry(QStringLiteral("Hello 👋🏽 world"), std::nullopt, QStringLiteral("Kate"), 1);
        DashboardView& view = rig.makeView();
        view.show();
        QClipboard* clipboard = QGuiApplication::clipboard();
        // Something else on the clipboard first, so a copy is seen as a change.
        clipboard->setText(QStringLiteral("before"));
        QSignalSpy copies(clipboard, &QClipboard::dataChanged);

        auto* list = rig.find<HistoryList>(QStringLiteral("historyRows"));
        // A click on the row away from its button copies once.
        click(list, onRow(list, 0));
        QCOMPARE(copies.count(), 1);
        QCOMPARE(clipboard->text(), QStringLiteral("Hello 👋🏽 world"));

        clipboard->setText(QStringLiteral("between"));
        copies.clear();
        // The copy button copies once too; a click on it is not also taken as a click on the row.
        click(list, list->copyButtonRect(0).center());
        QCOMPARE(copies.count(), 1);
        QCOMPARE(clipboard->text(), QStringLiteral("Hello 👋🏽 world"));
        // One log line per copy, two in all.
        QCOMPARE(log.entriesStartingWith(QStringLiteral("INFO Copied text to clipboard")),
                 (QStringList{"INFO Copied text to clipboard chars=13",
                              "INFO Copied text to clipboard chars=13"}));
    }

    // A copy says "Copied" beside the row's button for a moment; a second copy starts the moment again.
    void copyIsConfirmedForAMoment() {
        DashboardRig rig;
        ManualScheduler& scheduler = rig.dictation.time.scheduler;
        rig.history.addEntry(QStringLiteral("first"), std::nullopt, QStringLiteral("Kate"), 1);
        rig.history.addEntry(QStringLiteral("second"), std::nullopt, QStringLiteral("Kate"), 1);
        DashboardView& view = rig.makeView();
        view.show();
        auto* list = rig.find<HistoryList>(QStringLiteral("historyRows"));
        QCOMPARE(list->count(), 2);
        const auto confirmation = [&] {
            QList<bool> shown;
            for (qsizetype i = 0; i < list->count(); ++i)
                shown << list->showsCopied(i);
            return shown;
        };
        QCOMPARE(confirmation(), (QList<bool>{false, false}));
        // The row's look before any copy, to see "Copied" painted and then gone.
        const QImage before = list->grab(list->rowRect(0)).toImage();
        click(list, onRow(list, 0));
        QCOMPARE(confirmation(), (QList<bool>{true, false}));
        QVERIFY(list->grab(list->rowRect(0)).toImage() != before); // "Copied" painted
        // One second on, the confirmation still shows.
        scheduler.advance(std::chrono::milliseconds(1000));
        QCOMPARE(confirmation(), (QList<bool>{true, false}));
        // A second copy at the one-second mark restarts the confirmation.
        click(list, onRow(list, 0));
        // Two seconds after the first copy it still shows, which it would not if the first timing
        // had held.
        scheduler.advance(std::chrono::milliseconds(1000));
        QCOMPARE(confirmation(), (QList<bool>{true, false}));
        // 1.5 seconds after the second copy it is gone and the row looks as before, so the
        // confirmation lasts between 1 and 1.5 seconds.
        scheduler.advance(std::chrono::milliseconds(500));
        QCOMPARE(confirmation(), (QList<bool>{false, false}));
        QCOMPARE(list->grab(list->rowRect(0)).toImage(), before);
    }

    // From the keyboard each day's transcripts are one stop: Down goes along them and on into the day
    // below, Up back, and Space or Return copies the one reached; the reader is told each as the focus with
    // its text, and of its copy button.
    void historyKeysReachEveryTranscript() {
        DashboardRig rig;
        ManualClock& clock = rig.dictation.time.clock;
        for (int i = 0; i < 4; ++i) {
            // i / 2 puts entries 0 and 1 on the first day and 2 and 3 on the next, at 10:00 to
            // 13:00.
            clock.setNow(QDateTime(QDate(2026, 12, 6 + i / 2), QTime(10 + i, 0), Qt::UTC));
            rig.history.addEntry(QStringLiteral("transcript %1").arg(i), std::nullopt, QStringLiteral("Kate"),
                                 1);
        }
        DashboardView& view = rig.makeView();
        view.show();
        view.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&view));
        // The accessible name of the row that has the focus inside the focused list, or empty.
        const auto focusedName = [] {
            QWidget* focused = QApplication::focusWidget();
            QAccessibleInterface* face = focused ? QAccessible::queryAccessibleInterface(focused) : nullptr;
            QAccessibleInterface* row = face ? face->focusChild() : nullptr;
            return row ? row->text(QAccessible::Name) : QString();
        };
        // Two days, so two lists with the same object name.
        QList<HistoryList*> lists = view.findChildren<HistoryList*>(QStringLiteral("historyRows"));
        QCOMPARE(lists.size(), 2);
        // findChildren order is not screen order, so the lists are sorted top to bottom.
        std::sort(lists.begin(), lists.end(), [&](HistoryList* a, HistoryList* b) {
            return a->mapTo(&view, QPoint()).y() < b->mapTo(&view, QPoint()).y();
        });
        // The top list holds the newest day.
        lists.first()->setFocus(Qt::TabFocusReason);
        QStringList reached{focusedName()};
        // Four Downs walk three rows and cross into the next day; at the last row another Down
        // stays there, so the last name repeats.
        for (int i = 0; i < 4; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
            reached << focusedName();
        }
        // Names read as time then text, with 12-hour times from the US English locale set in main.
        QCOMPARE(reached,
                 (QStringList{"01:00 PM, transcript 3", "12:00 PM, transcript 2", "11:00 AM, transcript 1",
                              "10:00 AM, transcript 0", "10:00 AM, transcript 0"}));
        QCOMPARE(QApplication::focusWidget(), lists.last());
        // Two Ups go back from transcript 0 through transcript 1 into the upper list at transcript
        // 2.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
        QCOMPARE(focusedName(), QStringLiteral("12:00 PM, transcript 2"));
        QCOMPARE(QApplication::focusWidget(), lists.first());
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        // Space copies the row the focus has reached.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("transcript 2"));
        // The focused row exposes one child, its copy button, named with the row's time and text.
        QAccessibleInterface* row = QAccessible::queryAccessibleInterface(lists.first())->focusChild();
        QCOMPARE(row->childCount(), 1);
        QCOMPARE(row->child(0)->role(), QAccessible::Button);
        QCOMPARE(row->child(0)->text(QAccessible::Name),
                 QStringLiteral("Copy Transcript from 12:00 PM: transcript 2"));
    }

    void hoverShowsTheCopyLabel() {
        DashboardRig rig;
        rig.history.addEntry(QStringLiteral("one"), std::nullopt, QStringLiteral("Kate"), 1);
        DashboardView& view = rig.makeView();
        view.show();
        // The entry's id is what the state must report as hovered.
        const QUuid id = rig.history.entries().first().id;
        auto* list = rig.find<HistoryList>(QStringLiteral("historyRows"));
        const QPoint over = list->copyButtonRect(0).center();
        // A synthetic move over the copy button, so no real pointer is needed.
        QMouseEvent move(QEvent::MouseMove, over, list->mapToGlobal(over), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QApplication::sendEvent(list, &move);
        QCOMPARE(view.state().hoveredHistoryID(), id);
        QVERIFY(shown(rig, QStringLiteral("copyBubble")));
        QCOMPARE(labelText(rig, QStringLiteral("copyBubble")), QStringLiteral("Copy Transcript"));
        // Leaving the list clears the hover and hides the bubble.
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(list, &leave);
        QCOMPARE(view.state().hoveredHistoryID(), std::nullopt);
        QVERIFY(!shown(rig, QStringLiteral("copyBubble")));
    }

    // The row beside "Retry Last Submission" shows the failure of the recording Retry sends, named by its
    // time once a later recording has begun; another outcome never stands there as its reason.
    void retryRow_data() {
        QTest::addColumn<bool>("savedRecording"); // a dictation whose upload failed
        QTest::addColumn<bool>("error");          // another failure published afterwards
        QTest::addColumn<bool>("recording");
        QTest::addColumn<bool>("rowShown");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("line"); // empty: no line
        const QString failed = QStringLiteral("Transcription failed: the backend answered 502 Bad Gateway.");
        const QString other = QStringLiteral("No speech was recognised.");
        // Recorded at the harness clock's start, named in local time.
        const QString earlier = QStringLiteral("An earlier dictation (") +
                                ManualClock().now().toLocalTime().toString(QStringLiteral("HH:mm")) +
                                QStringLiteral(") failed: ") + failed;
        QTest::newRow("nothing") << false << false << false << false << false << QString();
        // Another outcome alone shows the row, with the button disabled and that outcome as the
        // line.
        QTest::newRow("error only") << false << true << false << true << false << other;
        QTest::newRow("saved, idle") << true << false << false << true << true << failed;
        // With a kept recording its own failure stays the reason even after another failure is
        // published.
        QTest::newRow("saved, idle, another error") << true << true << false << true << true << failed;
        // While a new recording runs, Retry is disabled and the line names the kept one by its
        // time.
        QTest::newRow("saved, recording") << true << false << true << true << false << earlier;
        QTest::newRow("saved, recording, another error") << true << true << true << true << false << earlier;
        QTest::newRow("recording only") << false << false << true << false << false << QString();
    }
    void retryRow() {
        QFETCH(bool, savedRecording);
        QFETCH(bool, error);
        QFETCH(bool, recording);
        QFETCH(bool, rowShown);
        QFETCH(bool, enabled);
        QFETCH(QString, line);
        DashboardRig rig;
        DashboardView& view = rig.makeView();
        view.show();
        if (savedRecording) {
            // The pipeline fails, so the dictation's recording is kept for Retry.
            rig.dictation.pipeline.behaviour = [](PipelineProgress&) {
                return PipelineOutcome::failed(
                    QStringLiteral("Transcription failed: the backend answered 502 Bad Gateway."));
            };
            dictate(rig.dictation);
        }
        if (recording) {
            rig.dictation.shortcuts.press(); // a start clears the last error: publish it afterwards
        }
        if (error) {
            rig.dictation.coordinator.publishFailure(QStringLiteral("No speech was recognised."));
        }
        QCOMPARE(shown(rig, QStringLiteral("retryRow")), rowShown);
        auto* button = rig.find<QPushButton>(QStringLiteral("retryButton"));
        QCOMPARE(button->isEnabled(), enabled);
        QCOMPARE(shown(rig, QStringLiteral("retryError")), !line.isEmpty());
        if (!line.isEmpty()) {
            QCOMPARE(rig.find<ElidedLabel>(QStringLiteral("retryError"))->text(), line);
        }
        // A screen reader on the button hears why it is offered.
        QCOMPARE(button->accessibleDescription(), enabled ? line : QString());
        // The recording can be let go while Retry could send it.
        QCOMPARE(shown(rig, QStringLiteral("discardRetryButton")), enabled);
    }

    // "Discard Recording" lets the kept recording go: its files leave the Retry folder, Retry is no longer
    // offered and the line says what happened; a retry under way keeps it from being pressed.
    void discardLetsTheKeptRecordingGo() {
        DashboardRig rig;
        DashboardView& view = rig.makeView();
        view.show();
        // A dictation through the harness's default pipeline leaves a recording in the Retry
        // folder.
        dictate(rig.dictation);
        auto* discard = rig.find<QPushButton>(QStringLiteral("discardRetryButton"));
        QVERIFY(QFileInfo::exists(rig.dictation.retryFile()));
        // Held, the retry run stays in progress until finish().
        rig.dictation.pipeline.hold = true;
        click(rig.find<QPushButton>(QStringLiteral("retryButton")));
        // The discard button is disabled while a retry is under way.
        QVERIFY(!discard->isEnabled());
        rig.dictation.pipeline.finish();
        QTRY_VERIFY(discard->isEnabled());

        // Asked first: "Keep" keeps it, "Discard" lets it go.
        for (const QString answer : {QStringLiteral("Keep"), QStringLiteral("Discard")}) {
            click(discard);
            QMessageBox* question = nullptr;
            // The assignment inside QTRY_VERIFY waits until the question box exists and keeps it.
            QTRY_VERIFY(question = view.findChild<QMessageBox*>(QStringLiteral("discardRetryQuestion")));
            QAbstractButton* button = nullptr;
            // The answer is chosen by button text.
            for (QAbstractButton* candidate : question->buttons()) {
                if (candidate->text() == answer) {
                    button = candidate;
                }
            }
            QVERIFY(button);
            button->click();
            QTRY_VERIFY(!view.findChild<QMessageBox*>(QStringLiteral("discardRetryQuestion")));
            // The file is still there only after Keep.
            QCOMPARE(QFileInfo::exists(rig.dictation.retryFile()), answer == QStringLiteral("Keep"));
        }
        QVERIFY(!shown(rig, QStringLiteral("discardRetryButton")));
        QVERIFY(!rig.find<QPushButton>(QStringLiteral("retryButton"))->isEnabled());
        QCOMPARE(rig.find<ElidedLabel>(QStringLiteral("retryError"))->text(),
                 QStringLiteral("The recording kept for Retry was discarded."));
        // Nothing is left in the Retry folder.
        QCOMPARE(QDir(rig.dictation.retryFolder()).entryList(QDir::Files), QStringList());
    }

    // The line is a status line for a screen reader, named by the whole line however it is cut on screen;
    // when it changes in place its name follows. (The outcome itself is said by the app, once: checked end
    // to end.)
    void retryLineIsAStatusLine() {
        DashboardRig rig;
        DashboardView& view = rig.makeView();
        view.show();
        // Repeated eight times, the failure is far too long to show whole.
        const QString failed = QStringLiteral("The backend could not be reached. ").repeated(8);
        rig.dictation.pipeline.behaviour = [failed](PipelineProgress&) {
            return PipelineOutcome::failed(failed);
        };
        dictate(rig.dictation);
        auto* line = rig.find<ElidedLabel>(QStringLiteral("retryError"));
        QVERIFY(line->isVisibleTo(&view));
        QAccessibleInterface* notice = QAccessible::queryAccessibleInterface(line);
        QVERIFY(notice);
        // Exposed to screen readers as a status bar, named by the full text however it is cut.
        QCOMPARE(notice->role(), QAccessible::StatusBar);
        QCOMPARE(notice->text(QAccessible::Name), failed);

        rig.dictation.pipeline.behaviour = [](PipelineProgress&) {
            return PipelineOutcome::failed(QStringLiteral("The service was busy."));
        };
        click(rig.find<QPushButton>(QStringLiteral("retryButton")));
        // A retry that fails differently changes the name in place; QTRY waits for the retry to
        // finish.
        QTRY_COMPARE(notice->text(QAccessible::Name), QStringLiteral("The service was busy."));
        QCOMPARE(rig.find<QPushButton>(QStringLiteral("retryButton"))->accessibleDescription(),
                 QStringLiteral("The service was busy."));
    }

    // The longest lines the app puts beside Retry end by naming the window Retry will use: at the smallest
    // window and the default one, each is whole on screen.
    void retryLineIsWholeAtEveryWindowSize() {
        // Sixty W's make a window title about as wide as such a title gets.
        const QString window = QString(60, QLatin1Char('W'));
        const QStringList lines{
            QStringLiteral("\u201c%1\u201d came up while Quillvane was working, so the words were not put "
                           "into it. Retry Last Submission puts them into %2.")
                .arg(window, QStringLiteral("org.gnome.TextEditor")),
            QStringLiteral("Transcribed successfully, but output insertion failed: Typing stopped after 120 "
                           "of 248 characters: the window you dictated into is no longer in front. Nothing "
                           "was typed into another window. Retry types the other 128 characters into that "
                           "window."),
        };
        // A fresh rig per line, so neither line's state carries into the other.
        for (const QString& failed : lines) {
            DashboardRig rig;
            DashboardView& view = rig.makeView();
            view.show();
            rig.dictation.pipeline.behaviour = [failed](PipelineProgress&) {
                return PipelineOutcome::failed(failed);
            };
            dictate(rig.dictation);
            auto* line = rig.find<ElidedLabel>(QStringLiteral("retryError"));
            // The smallest view and the default one.
            for (const QSize size : {view.minimumSize(), DashboardView::defaultSizeForText()}) {
                view.resize(size);
                // Waits until the resize has taken effect before measuring.
                QTRY_COMPARE(view.size(), size);
                QTRY_VERIFY(line->isVisible() && line->width() > 0);
                // Once the row has been laid out anew (at a narrow size the line moves under the buttons).
                QTRY_VERIFY2(!line->isElided(line->width()),
                             qPrintable(line->displayedLines(line->width()).join(QLatin1Char('|'))));
                // The label is tall enough for all its lines at its width.
                QTRY_VERIFY(line->height() >= line->heightForWidth(line->width()));
                // With QUILLVANE_SCREENSHOTS set, saved per line index and size.
                if (const QString shots = qEnvironmentVariable("QUILLVANE_SCREENSHOTS"); !shots.isEmpty()) {
                    view.grab().save(QDir(shots).filePath(QStringLiteral("home-retry-line-%1-%2x%3.png")
                                                              .arg(lines.indexOf(failed))
                                                              .arg(size.width())
                                                              .arg(size.height())));
                }
            }
        }
    }

    void secondRetryPressWaitsForTheFirst() {
        DashboardRig rig;
        DashboardView& view = rig.makeView();
        view.show();
        dictate(rig.dictation);
        // The dictation ran the pipeline once.
        QCOMPARE(rig.dictation.pipeline.runs.size(), 1);
        rig.dictation.pipeline.hold = true;
        auto* retry = rig.find<QPushButton>(QStringLiteral("retryButton"));
        QVERIFY(retry->isEnabled());
        click(retry);
        // Retry started a second run, held, and disabled the button.
        QCOMPARE(rig.dictation.pipeline.runs.size(), 2);
        QVERIFY(!retry->isEnabled());
        click(retry);
        // QAbstractButton::click does nothing on a disabled button, so neither press starts a run.
        retry->click(); // even a programmatic press is refused
        QCOMPARE(rig.dictation.pipeline.runs.size(), 2);

        rig.dictation.pipeline.finish();
        // Finished, the button comes back and a third press runs again.
        QTRY_VERIFY(retry->isEnabled());
        click(retry);
        QCOMPARE(rig.dictation.pipeline.runs.size(), 3);
        // Finishes the third run, so nothing is left held when the rig goes.
        rig.dictation.pipeline.finish();
    }

    // ---- Long texts ---------------------------------------------------------------------------------------

    // Only what shows is laid out: the lines fit the width, a cut ends in "…", line breaks start lines.
    // (A 100,000-character text here took seconds when every dropped word was measured again.)
    void longTextsAreFittedToTheirLines_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("lines");
        QTest::addColumn<bool>("cut");
        QTest::addColumn<QString>("first");
        const QString words = QStringLiteral("move the review to Thursday ").repeated(4000); // 112,000
        QTest::newRow("short") << "Hello there" << 1 << false << "Hello there";
        // 112,000 characters fit to four lines, the last ending in the ellipsis.
        QTest::newRow("100k words") << words << 4 << true << "move the review to";
        // With no space at all the text is broken inside the word and still cut at four lines.
        QTest::newRow("100k without a space") << QString(100'000, QLatin1Char('x')) << 4 << true << "xxx";
        // Each line break starts a line; three lines fit without a cut.
        QTest::newRow("line breaks") << "one\ntwo\nthree" << 3 << false << "one";
        // The last line takes the rest, its breaks read as spaces.
        QTest::newRow("more breaks than lines") << "a\nb\nc\nd\ne\nf" << 4 << false << "a";
    }
    void longTextsAreFittedToTheirLines() {
        QFETCH(QString, text);
        QFETCH(int, lines);
        QFETCH(bool, cut);
        QFETCH(QString, first);
        // Size 13 of the dashboard font, measured by the same metrics the fitting uses.
        QFont font = DashboardFonts::font(13);
        const QFontMetrics metrics(font);
        // At most four lines, each at most 268 wide.
        const QStringList shown = DisplayText::fitLines(text, font, 268, 4);
        QCOMPARE(shown.size(), lines);
        QVERIFY2(shown.first().startsWith(first), qPrintable(shown.first()));
        // The last line ends in the ellipsis exactly when text was dropped.
        QCOMPARE(shown.last().endsWith(DisplayText::kEllipsis), cut);
        for (const QString& line : shown) {
            QVERIFY2(metrics.horizontalAdvance(line) <= 268, qPrintable(line));
        }
        // The same through the label that shows such texts (its lines are kept per width).
        ElidedLabel label(4);
        label.setFont(font);
        label.setText(text);
        QCOMPARE(label.displayedLines(268), shown);
        QCOMPARE(label.isElided(268), cut);
    }

    void clipNeverSplitsACharacter() {
        const QString text = QStringLiteral("ab\U0001F600cd"); // an emoji is two UTF-16 units
        // With a limit of 3 units the emoji would be split, so the clip stops before it; at 4 it
        // fits whole; at 6, the full length, nothing is cut and no ellipsis is added.
        QCOMPARE(DisplayText::clip(text, 3), QStringLiteral("ab") + DisplayText::kEllipsis);
        QCOMPARE(DisplayText::clip(text, 4), QStringLiteral("ab\U0001F600") + DisplayText::kEllipsis);
        QCOMPARE(DisplayText::clip(text, 6), text);
    }

    // Cards and lists paint their rounded backgrounds from cached corners and edges where the pixels allow:
    // whatever the size, the scale, the offset or the part exposed, what shows is the shape itself.
    void roundedBackgroundsPaintTheirShape_data() {
        // The four kinds differ in fill, outline and radius, set in the test below.
        QTest::addColumn<int>("kind"); // 0: a card, 1: a list (outline), 2: a filled box, 3: a capsule
        QTest::addColumn<QSize>("size");
        QTest::addColumn<qreal>("ratio");
        QTest::addColumn<QRect>("exposed"); // empty: all of it
        QTest::addColumn<QPoint>("offset");
        QTest::newRow("card, large") << 0 << QSize(948, 598) << 1.0 << QRect() << QPoint();
        QTest::newRow("card, on a 2x screen") << 0 << QSize(301, 207) << 2.0 << QRect() << QPoint();
        QTest::newRow("card, at an offset") << 0 << QSize(300, 120) << 1.0 << QRect() << QPoint(7, 13);
        QTest::newRow("card, bottom corner exposed")
            << 0 << QSize(400, 300) << 1.0 << QRect(350, 260, 50, 40) << QPoint();
        QTest::newRow("card, a strip across")
            << 0 << QSize(400, 300) << 1.0 << QRect(0, 100, 400, 31) << QPoint();
        QTest::newRow("list, smaller than its corners") << 1 << QSize(30, 30) << 1.0 << QRect() << QPoint();
        QTest::newRow("card, at 1.5x (drawn as a shape)")
            << 0 << QSize(200, 100) << 1.5 << QRect() << QPoint();
        QTest::newRow("list") << 1 << QSize(500, 160) << 1.0 << QRect() << QPoint();
        QTest::newRow("list, 2x, exposed")
            << 1 << QSize(500, 160) << 2.0 << QRect(10, 0, 100, 80) << QPoint();
        QTest::newRow("filled box") << 2 << QSize(85, 51) << 1.0 << QRect() << QPoint();
        QTest::newRow("capsule") << 3 << QSize(91, 31) << 1.0 << QRect() << QPoint();
        QTest::newRow("capsule, long") << 3 << QSize(300, 31) << 2.0 << QRect() << QPoint();
    }
    void roundedBackgroundsPaintTheirShape() {
        QFETCH(int, kind);
        QFETCH(QSize, size);
        QFETCH(qreal, ratio);
        QFETCH(QRect, exposed);
        QFETCH(QPoint, offset);
        // Lists and boxes are translucent, so the background behind them has to blend into the
        // result.
        const QColor fill = kind == 0   ? DashboardPalette::surfaceBackground()
                            : kind == 1 ? DashboardPalette::white(0.55)
                                        : QColor::fromRgbF(0.2f, 0.4f, 0.9f, 0.8f);
        // Only cards and lists have an outline; an invalid colour means none.
        const QColor stroke = kind == 0   ? DashboardPalette::black(0.045)
                              : kind == 1 ? DashboardPalette::black(0.04)
                                          : QColor();
        // A capsule's radius is half its height: 31 high gives 15.5.
        const double radius = kind == 0 ? 18 : kind == 1 ? 16 : kind == 2 ? 12 : size.height() / 2.0;
        std::unique_ptr<QWidget> widget;
        // Cards are SurfaceCard; the other kinds are RoundedBackground, passed -1 for the capsule,
        // which the reference draws with half the height as radius.
        if (kind == 0)
            widget = std::make_unique<SurfaceCard>();
        else
            widget = std::make_unique<RoundedBackground>(kind == 3 ? -1 : radius, fill, stroke);
        widget->resize(size);
        // An empty exposed rectangle means the whole widget.
        const QRect area = exposed.isEmpty() ? QRect(QPoint(), size) : exposed;

        // The image covers the widget, the offset and a two-pixel margin, in device pixels: 301 by
        // 207 at ratio 2 gives 606 by 418.
        auto canvas = [&] {
            QImage image((size + QSize(offset.x(), offset.y()) + QSize(2, 2)) * ratio,
                         QImage::Format_ARGB32_Premultiplied);
            image.setDevicePixelRatio(ratio);
            // An opaque colour shows through the translucent fills and makes blending errors
            // visible.
            image.fill(QColor(40, 90, 30)); // what shows through the translucent fills
            return image;
        };
        QImage painted = canvas();
        // (The exposed part's top left lands at the offset given.)
        widget->render(&painted, offset + area.topLeft(), QRegion(area), QWidget::RenderFlags());
        // Rendering does not resize the widget.
        QCOMPARE(widget->size(), size);
        QImage expected = canvas();
        {
            QPainter painter(&expected);
            // The reference is clipped to the same region and shifted by the same offset.
            painter.setClipRect(area.translated(offset));
            painter.translate(offset);
            painter.setRenderHint(QPainter::Antialiasing);
            // With an outline the shape is inset by half a pixel so the one-pixel pen sits on
            // pixel centres; without one it fills the whole rectangle.
            const QRectF shape = stroke.isValid() ? QRectF(QPoint(), size).adjusted(0.5, 0.5, -0.5, -0.5)
                                                  : QRectF(QPoint(), size);
            QPainterPath path;
            path.addRoundedRect(shape, radius, radius);
            painter.fillPath(path, fill);
            if (stroke.isValid()) {
                painter.setPen(QPen(stroke, 1.0));
                painter.drawPath(path);
            }
        }
        // The largest difference over every channel and pixel, with where it occurs for the
        // failure message.
        int worst = 0;
        QPoint at;
        for (int y = 0; y < painted.height(); ++y) {
            for (int x = 0; x < painted.width(); ++x) {
                const QRgb a = painted.pixel(x, y);
                const QRgb b = expected.pixel(x, y);
                const int difference =
                    std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                              std::abs(qBlue(a) - qBlue(b)), std::abs(qAlpha(a) - qAlpha(b))});
                if (difference > worst) {
                    worst = difference;
                    at = QPoint(x, y);
                }
            }
        }
        // Rounding in the blends, never a misplaced corner or edge (which differs by far more).
        QVERIFY2(worst <= 2,
                 qPrintable(QStringLiteral("differs by %1 at %2,%3").arg(worst).arg(at.x()).arg(at.y())));
    }

private:
    // Starts a recording without a session: the coordinator publishes the sign-in prompt.
    static void runTaskOnce(DashboardRig& rig) { rig.dictation.shortcuts.press(); }
};

int main(int argc, char** argv) {
    // Local time is UTC, so the UTC times the tests set read the same in headings, times of day
    // and the earlier dictation's hour.
    qputenv("TZ", "UTC");
    // US English fixes the formats compared against: "12:00 PM" and "SATURDAY, 5 DECEMBER".
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QApplication app(argc, argv);
    TestDashboardView test;
    // Runs every test slot with the command-line options QtTest understands.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_dashboard_view.moc"
