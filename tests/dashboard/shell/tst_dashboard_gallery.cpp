// Pictures of the dashboard in its key states, for people to look at (offscreen, Fusion, the packaged
// fonts, en_US, UTC, a fixed clock). Each picture is only checked for not being blank.

#include "DashboardRig.h"
#include "HistoryList.h"
#include "NoticeFakes.h"

#include <QApplication>
#include <QDir>
#include <QSet>
#include <QTest>

namespace {
// Uses the folder named by QUILLVANE_GALLERY_DIR when that variable is set, else the folder fixed
// at build time, and creates it on every call so each save can go straight into it.
QString galleryFolder() {
    const QString folder = qEnvironmentVariableIsSet("QUILLVANE_GALLERY_DIR")
                               ? qEnvironmentVariable("QUILLVANE_GALLERY_DIR")
                               : QStringLiteral(DASHBOARD_GALLERY_DIR);
    QDir().mkpath(folder);
    return folder;
}

// Fills the history with 14 entries 37 minutes apart, starting from 21:00. The first lands at
// 21:37 and the last at 21:00 + 14 × 37 min = 05:38 the next morning, so the entries span
// midnight.
void fillHistory(DashboardRig& rig) {
    const QList<std::pair<QString, QString>> samples{
        {QStringLiteral(
             "Let's move the design review to Thursday at 3 pm and invite the whole platform team."),
         QStringLiteral("Tidewell")},
        {QStringLiteral("Rewrite this paragraph so it sounds friendlier."), QStringLiteral("AI Mode")},
        {QStringLiteral("Groceries: oat milk, two lemons, basil, sourdough."), QStringLiteral("Voice Note")},
        {QStringLiteral(
             "The quarterly numbers look good; revenue is up eleven percent over last year, driven "
             "mostly by the new subscription tier and lower churn in Europe."),
         QStringLiteral("Keystoner Deck")},
        {QStringLiteral("Thanks, that works for me."), QStringLiteral("Zephyrix")},
    };
    // From the evening before: the card shows two days.
    rig.dictation.time.clock.setNow(QDateTime(QDate(2025, 12, 31), QTime(21, 0), Qt::UTC));
    // Cycles through the five samples: entry i uses sample i % 5, so sample 0 is used at i = 0, 5
    // and 10.
    for (int i = 0; i < 14; ++i) {
        const auto& [text, provider] = samples[i % samples.size()];
        rig.dictation.time.clock.advance(std::chrono::minutes(37));
        // Entries where i % 3 is 0 (i = 0, 3, 6, 9, 12) get an empty window title, and the other
        // nine get the editor title. This puts rows with and without that detail in the same list.
        rig.history.addEntry(text, provider, i % 3 ? QStringLiteral("Kate (CODE) - notes.txt") : QString(),
                             4.2);
    }
    // Moves the clock 3 minutes past the last entry, to 05:41, so the newest row is shortly in the
    // past rather than at the present instant.
    rig.dictation.time.clock.advance(std::chrono::minutes(3));
}

// Shows the widget, lets it lay out, grabs it, rejects a picture that looks blank, then writes it
// as <name>.png into the gallery folder.
void save(QWidget& view, const QString& name) {
    view.show();
    // Layouts that depend on their width settle over a few passes of posted events.
    for (int i = 0; i < 4; ++i) {
        // Runs the event loop four times rather than once, so size changes posted during one pass
        // are handled in a later pass before the grab.
        QApplication::processEvents();
    }
    const QImage image = view.grab().toImage();
    QSet<QRgb> colours;
    // Samples every 7th pixel in both directions: a 1100 × 760 picture gives 158 × 109 = 17222
    // samples, which is enough to count colours without reading every pixel.
    for (int y = 0; y < image.height(); y += 7) {
        for (int x = 0; x < image.width(); x += 7) {
            colours.insert(image.pixel(x, y));
        }
    }
    // More than 20 distinct sampled colours counts as a real picture. A flat fill, or a window
    // with only a few plain areas, fails with the picture's name in the message.
    QVERIFY2(colours.size() > 20, qPrintable(name + QStringLiteral(" looks blank")));
    const QString path = QDir(galleryFolder()).filePath(name + QStringLiteral(".png"));
    QVERIFY(image.save(path));
    qInfo("wrote %s", qPrintable(path));
}
} // namespace

class TestDashboardGallery : public QObject {
    Q_OBJECT

private slots:
    // The signed-out window at 1100 × 760 with the Microsoft sign-in turned off.
    void signedOut() {
        DashboardRig rig;
        rig.account.microsoftAvailable = false;
        DashboardView& view = rig.makeView({1100, 760});
        save(view, QStringLiteral("dashboard-signed-out"));
    }

    // Signed in with history and one dictation started and stopped. It then publishes a retry
    // failure, so the failure notice shows on a tall, wide window.
    void signedInWide() {
        DashboardRig rig;
        rig.signIn(QStringLiteral("google"), QStringLiteral("Ada Lovelace"),
                   QStringLiteral("ada@example.org"), 48210, 412.5);
        fillHistory(rig);
        // The press, scheduled work and release run in this order to go through one dictation
        // before the failure is published.
        rig.dictation.shortcuts.press();
        rig.dictation.runScheduled();
        rig.dictation.shortcuts.release();
        rig.dictation.coordinator.publishFailure(QStringLiteral(
            "Retry failed: the backend did not answer in time. Check your connection, then retry."));
        DashboardView& view = rig.makeView({1400, 1300});
        save(view, QStringLiteral("dashboard-signed-in-wide"));
    }

    // Signed in without a display name and with a relay address, with large counts, so the account
    // block has to cope without a name on a narrow window.
    void signedInNarrow() {
        DashboardRig rig;
        rig.signIn(QStringLiteral("apple"), std::nullopt, QStringLiteral("x1@privaterelay.appleid.com"),
                   999999, 59);
        fillHistory(rig);
        DashboardView& view = rig.makeView({760, 1100});
        save(view, QStringLiteral("dashboard-signed-in-narrow"));
    }

    // A dictation delivered from a recording that went on after a break of the microphone: Home says where
    // the gap is, at the window's smallest and default sizes.
    void dictationWithAGap_data() {
        // Two rows: the view's minimum size and 1100 × 760.
        QTest::addColumn<QSize>("size");
        QTest::newRow("smallest") << DashboardView::kMinimumSize;
        QTest::newRow("default") << QSize(1100, 760);
    }
    void dictationWithAGap() {
        QFETCH(QSize, size);
        DashboardRig rig;
        rig.signIn(QStringLiteral("google"), QStringLiteral("Ada Lovelace"),
                   QStringLiteral("ada@example.org"), 48210, 412.5);
        // The pipeline delivers its text, and the recorder reports one gap caused by the
        // microphone being removed.
        rig.dictation.pipeline.delivers = true;
        rig.dictation.recorder.gaps = AudioCaptureError::gapsSentence(
            AudioCaptureError::BreakCause::microphoneRemoved, {AudioCaptureError::Gap{3.2, 0.64}}, QString());
        rig.dictation.shortcuts.press();
        rig.dictation.runScheduled();
        rig.dictation.shortcuts.release();
        // Fails here if the coordinator produced no retry line, so a picture without the gap
        // message is never saved as if it showed one.
        QVERIFY(rig.dictation.coordinator.retryLine());
        DashboardView& view = rig.makeView(size);
        // The data tag is part of the file name, giving one picture per size.
        save(view, QStringLiteral("dashboard-dictation-with-a-gap-") +
                       QString::fromLatin1(QTest::currentDataTag()));
    }

    // The smallest view: a long sign-in failure under the buttons, cut to the notice's lines.
    void signInFailedSmallest() {
        DashboardRig rig;
        rig.account.microsoftAvailable = false;
        // Starts a Google sign-in and then fails it with a long message, so the picture shows how
        // the notice cuts that text at the smallest size.
        rig.auth.beginAuth(QStringLiteral("Google"));
        rig.auth.fail(QStringLiteral(
            "Google sign-in failed: port 53682 is in use by another program, so the browser could not hand "
            "the sign-in back. Close the other program and try again."));
        DashboardView& view = rig.makeView(DashboardView::kMinimumSize);
        save(view, QStringLiteral("dashboard-sign-in-failed-smallest"));
    }

    // Each page at the window's smallest, default and two more sizes, with some content, signed out; at
    // the smallest size signed in as well; and signed out with a 14 pt desktop font at the smallest size
    // the window takes with it.
    void pages_data() {
        // Each section gets six rows: four sizes signed out, the smallest size signed in, and the
        // 14 pt font row. With seven sections that makes 42 rows.
        QTest::addColumn<int>("section");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<double>("fontPoints");
        for (const AppSection section :
             {AppSection::Home, AppSection::Dictionary, AppSection::Snippets, AppSection::Notes,
              AppSection::Guide, AppSection::Settings, AppSection::Tutorials}) {
            for (const auto& [name, size] :
                 {std::pair{"smallest", DashboardView::kMinimumSize}, std::pair{"medium", QSize(960, 720)},
                  std::pair{"default", DashboardView::kDefaultSize}, std::pair{"large", QSize(1920, 1080)}}) {
                const QString row = AppSections::toRaw(section) + QLatin1Char('-') + QLatin1String(name);
                QTest::newRow(qPrintable(row)) << int(section) << size << false << 0.0;
            }
            QTest::addRow("%s-smallest-signed-in", qPrintable(AppSections::toRaw(section)))
                << int(section) << DashboardView::kMinimumSize << true << 0.0;
            // An invalid QSize marks the font row; the slot replaces it with the smallest size
            // that fits the enlarged text.
            QTest::addRow("%s-smallest-14pt", qPrintable(AppSections::toRaw(section)))
                << int(section) << QSize() << false << 14.0;
        }
    }
    void pages() {
        QFETCH(int, section);
        QFETCH(QSize, size);
        QFETCH(bool, signedIn);
        QFETCH(double, fontPoints);
        // The font object lives until the slot returns, so the view is built and grabbed under it.
        // Rows other than the 14 pt ones pass 0.
        const DesktopFont font(fontPoints);
        // Only the 14 pt rows reach this. The size is asked for after the font is set, so it
        // reflects that font.
        if (!size.isValid()) {
            size = DashboardView::minimumSizeForText();
        }
        DashboardRig rig;
        // Signed out: the sign-in block at its tallest, with the note under the Microsoft button.
        rig.account.microsoftAvailable = false;
        // Signed in with a long address, so the account block has to fit it at the smallest size.
        if (signedIn) {
            rig.signIn(QStringLiteral("google"), QStringLiteral("Ada Lovelace"),
                       QStringLiteral("ada.lovelace@analytical-engines.example.org"), 48210, 412.5);
        }
        fillHistory(rig);
        // Four short terms fill the dictionary list before the long one is added below.
        for (const char* term : {"Quillvane", "Kubernetes", "PostgreSQL", "Nguyen"}) {
            rig.knowledgeBase.createDictionaryTerm(QString::fromLatin1(term),
                                                   QStringLiteral("Spelled as written"));
        }
        rig.knowledgeBase.createSnippet(QStringLiteral("my address"),
                                        QStringLiteral("1 Main St, Springfield"));
        rig.knowledgeBase.createSnippet(QStringLiteral("sign off"), QStringLiteral("Best regards,\nAda"));
        // Long texts: they end in "…" instead of widening the page.
        rig.knowledgeBase.createDictionaryTerm(
            QStringLiteral("Pneumonoultramicroscopicsilicovolcanoconiosis-Kubernetes-PostgreSQL-Nguyen"),
            QStringLiteral("A very long term that must not push the edit and delete buttons off the page"));
        rig.knowledgeBase.createSnippet(
            QStringLiteral("the standard reply to a request for a refund after the thirty days"),
            QStringLiteral(
                "Thank you for getting in touch. Unfortunately we can only refund purchases within "
                "thirty days, but we would be glad to offer you a credit instead."));
        // Three notes: a two-line body, a long one-line body, and a title too long for one line
        // with an empty body.
        for (const auto& [title, body] :
             {std::pair{"Standup", "Yesterday: shipped the geometry check.\nToday: notes layout."},
              std::pair{"Groceries",
                        "Oat milk, two lemons, basil, sourdough, coffee beans and a very long list "
                        "of other things that goes on for a while"},
              std::pair{"A note whose title is far too long to fit the list of notes in one line", ""}}) {
            rig.notes.createNote(QString::fromUtf8(title), QString::fromUtf8(body),
                                 rig.dictation.time.clock.now());
        }
        // Nine more short notes, twelve in all, so the notes list holds more than a few rows.
        for (int i = 1; i <= 9; ++i) {
            rig.notes.createNote(QStringLiteral("Idea %1").arg(i),
                                 QStringLiteral("Something to come back to on Monday."),
                                 rig.dictation.time.clock.now());
        }
        // The section is chosen after the view is made, and the picture is named "page-" plus the
        // data tag.
        DashboardView& view = rig.makeView(size);
        view.state().setSelectedSection(AppSection(section));
        const QString name = QStringLiteral("page-%1").arg(QString::fromLatin1(QTest::currentDataTag()));
        save(view, name);
        // The whole page at that width, past the window's bottom edge too.
        const QImage page = view.currentPage()->grab().toImage();
        // This second file sits beside the window picture with "-whole" added, so each row writes
        // two files.
        QVERIFY(page.save(QDir(galleryFolder()).filePath(name + QStringLiteral("-whole.png"))));
    }

    // A failed cloud sync at the top of the dictionary and settings pages, the settings page also with
    // launch at login registered from a build tree and "Check for Updates…".
    void syncFailed_data() {
        // Two sections at two sizes, four rows. "default" here is 960 × 640, not the view's
        // default size.
        QTest::addColumn<int>("section");
        QTest::addColumn<QSize>("size");
        for (const AppSection section : {AppSection::Dictionary, AppSection::Settings}) {
            for (const auto& [name, size] : {std::pair{"smallest", DashboardView::kMinimumSize},
                                             std::pair{"default", QSize(960, 640)}}) {
                const QString row = AppSections::toRaw(section) + QLatin1Char('-') + QLatin1String(name);
                QTest::newRow(qPrintable(row)) << int(section) << size;
            }
        }
    }
    void syncFailed() {
        QFETCH(int, section);
        QFETCH(QSize, size);
        DashboardRig rig;
        FakeSyncFailures failures;
        // A failure text and a long advice line, so the banner has to wrap.
        failures.text = QStringLiteral("Knowledge Base save failed: Connection refused");
        failures.advice = QStringLiteral("Check your internet connection. Your changes are kept on this "
                                         "computer and sync once Quillvane reaches the server again.");
        FakeLaunchAtLogin launch;
        // Launch at login is on and points at a build-tree binary, so the settings page shows that
        // target line.
        launch.enabled = true;
        launch.target = QStringLiteral("Starts /home/ada/src/quillvane/build/bin/quillvane, not an installed "
                                       "copy of Quillvane.");
        rig.services.syncFailures = &failures;
        rig.services.launchAtLogin = &launch;
        // A callback that does nothing, set so the settings page offers "Check for Updates…".
        rig.services.checkForUpdates = [] {};
        rig.knowledgeBase.createDictionaryTerm(QStringLiteral("Quillvane"),
                                               QStringLiteral("Spelled as written"));
        DashboardView& view = rig.makeView(size);
        view.state().setSelectedSection(AppSection(section));
        const QString name =
            QStringLiteral("sync-failed-%1").arg(QString::fromLatin1(QTest::currentDataTag()));
        save(view, name);
        const QImage page = view.currentPage()->grab().toImage();
        QVERIFY(page.save(QDir(galleryFolder()).filePath(name + QStringLiteral("-whole.png"))));
    }

    // A row just copied: "Copied" beside its button.
    void copiedRow() {
        DashboardRig rig;
        fillHistory(rig);
        DashboardView& view = rig.makeView(DashboardView::kDefaultSize);
        // Shows and lays out the view first, so the history list exists and has geometry before
        // its first row is measured.
        view.show();
        QApplication::processEvents();
        auto* list = view.findChild<HistoryList*>(QStringLiteral("historyRows"));
        QVERIFY(list);
        const QRect row = list->rowRect(0);
        // Clicks inside the first row, a third of the way across and 4 px above its bottom, then
        // saves only the current page with the "Copied" state.
        QTest::mouseClick(list, Qt::LeftButton, {}, QPoint(row.width() / 3, row.bottom() - 4));
        save(*view.currentPage(), QStringLiteral("history-copied"));
        // The pointer on the newest row's copy button: its label above the button.
        view.state().setHoveredHistoryID(rig.history.entries().first().id);
        // Marks the newest entry as hovered and saves the whole view, a second picture from the
        // same rig.
        save(view, QStringLiteral("history-hover"));
    }

    // The custom prompt sheet in the smallest window: centred, its buttons in view.
    void customPromptSmallest() {
        // The smallest window with the custom prompt sheet open over Settings.
        DashboardRig rig;
        DashboardView& view = rig.makeView(DashboardView::kMinimumSize);
        view.state().setSelectedSection(AppSection::Settings);
        view.state().setShowCustomPromptEditor(true);
        save(view, QStringLiteral("custom-prompt-smallest"));
    }

    // The standard controls in the dashboard's look: text fields, a note being written, the sheets.
    void controls_data() {
        QTest::addColumn<QString>("name");
        // Four rows; each name picks a branch in the slot below and becomes part of the file name.
        for (const char* name : {"dictionary-editor", "note-open", "custom-prompt", "reset-confirmation"}) {
            QTest::newRow(name) << QString::fromLatin1(name);
        }
    }
    void controls() {
        QFETCH(QString, name);
        DashboardRig rig;
        rig.knowledgeBase.createDictionaryTerm(QStringLiteral("Quillvane"),
                                               QStringLiteral("Spelled as written"));
        // The note is kept so its id can be selected in the "note-open" row.
        const NoteEntry note =
            rig.notes.createNote(QStringLiteral("Standup"), QStringLiteral("Ship the release notes today."),
                                 rig.dictation.time.clock.now());
        DashboardView& view = rig.makeView({960, 640});
        DashboardState& state = view.state();
        // Each branch sets the section before opening its editor or sheet. Any name not matched
        // earlier ends in the reset confirmation.
        if (name == QLatin1String("dictionary-editor")) {
            state.setSelectedSection(AppSection::Dictionary);
            state.setDictionaryDraftTerm(QStringLiteral("Kubernetes"));
            state.setShowDictionaryEditor(true);
        } else if (name == QLatin1String("note-open")) {
            state.setSelectedSection(AppSection::Notes);
            state.setSelectedNoteID(note.id);
        } else if (name == QLatin1String("custom-prompt")) {
            state.setSelectedSection(AppSection::Settings);
            state.setCustomPromptDraft(QStringLiteral("Answer in short sentences."));
            state.setShowCustomPromptEditor(true);
        } else {
            state.setSelectedSection(AppSection::Settings);
            state.setShowResetConfirmation(true);
        }
        save(view, QStringLiteral("controls-") + name);
    }

    // The inline editors and the sheets at the window's smallest, a medium and a large size.
    void editorsAndSheets_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QSize>("size");
        // Four editors or sheets at three sizes, twelve rows, tagged like "capture-smallest".
        for (const char* name : {"dictionary-editor", "snippet-editor", "capture", "sign-in-prompt"}) {
            for (const auto& [sizeName, size] :
                 {std::pair{"smallest", DashboardView::kMinimumSize}, std::pair{"medium", QSize(960, 720)},
                  std::pair{"large", QSize(1920, 1080)}}) {
                QTest::addRow("%s-%s", name, sizeName) << QString::fromLatin1(name) << size;
            }
        }
    }
    void editorsAndSheets() {
        QFETCH(QString, name);
        QFETCH(QSize, size);
        DashboardRig rig;
        // Eight terms and eight snippets fill the lists behind the inline editors.
        for (int i = 0; i < 8; ++i) {
            rig.knowledgeBase.createDictionaryTerm(QStringLiteral("Term %1").arg(i),
                                                   QStringLiteral("Spelled as written"));
            rig.knowledgeBase.createSnippet(QStringLiteral("reply %1").arg(i), QStringLiteral("Thanks!"));
        }
        DashboardView& view = rig.makeView(size);
        DashboardState& state = view.state();
        if (name == QLatin1String("dictionary-editor")) {
            state.setSelectedSection(AppSection::Dictionary);
            state.setDictionaryDraftTerm(QStringLiteral("Kubernetes"));
            state.setShowDictionaryEditor(true);
        } else if (name == QLatin1String("snippet-editor")) {
            state.setSelectedSection(AppSection::Snippets);
            state.setSnippetDraftTitle(QStringLiteral("my address"));
            state.setSnippetDraftValue(QStringLiteral("1 Main St\nSpringfield"));
            state.setShowSnippetEditor(true);
        } else if (name == QLatin1String("capture")) {
            state.setSelectedSection(AppSection::Settings);
            // Starts capturing a shortcut for the SmartEdit action on the Settings page.
            state.setCaptureIntent(DashboardHotkeyCaptureIntent::SmartEdit);
        } else {
            // The last name, "sign-in-prompt", publishes the prompt instead of changing the state.
            rig.publishPrompt();
        }
        save(view, QStringLiteral("sheet-") + QString::fromLatin1(QTest::currentDataTag()));
    }

    // The sign-in prompt over a window with history, at 1100 × 760.
    void promptOpen() {
        DashboardRig rig;
        fillHistory(rig);
        rig.publishPrompt();
        DashboardView& view = rig.makeView({1100, 760});
        save(view, QStringLiteral("dashboard-sign-in-prompt"));
    }
};

int main(int argc, char** argv) {
    // The time zone and default locale are set before the application starts, so times and numbers
    // in the pictures come out in UTC and en_US.
    qputenv("TZ", "UTC");
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QApplication app(argc, argv);
    TestDashboardGallery test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_dashboard_gallery.moc"
