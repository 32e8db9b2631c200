/*
 * Tests the settings page against a rig of the dashboard's stores, with a fake sound system in
 * place of the real microphones. Each test slot builds its own PageRig, so nothing carries over
 * from one slot to the next. Any stored values are set first, then makePage builds and shows the
 * page, then the test drives controls it finds by object name. It drives them the way a user
 * would: mouse, keyboard, accessibility actions or the wheel. Then it reads back what AppSettings,
 * PromptSettingsStore and DashboardState hold. One test builds the whole DashboardView instead,
 * and one saves PNGs of the page.
 */
#include "DashboardRig.h"
#include "DashboardSheets.h"
#include "ModelSettingsCard.h"
#include "OutputSettingsCards.h"
#include "SettingsPage.h"
#include "SettingsRow.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpontaneKeyEvent>
#include <QStackedWidget>
#include <QWheelEvent>
#include <QWindow>

#include <QSignalSpy>
#include <QTest>
#include <functional>
#include <map>

namespace {

// Lists two microphones of which one has gone from the server by the time it is picked.
class VanishingInputs final : public AudioInputSystem {
public:
    // The system default is reported as "mic", the one device that still exists.
    std::optional<QString> defaultInputId() override { return QStringLiteral("mic"); }
    // Both devices are listed, but deviceExists says yes only for "mic". So picking "usb" looks
    // like a microphone that vanished after the list was read.
    QList<Input> inputs() override {
        return {{QStringLiteral("mic"), QStringLiteral("Built-in Microphone")},
                {QStringLiteral("usb"), QStringLiteral("USB Headset")}};
    }
    // The page's switch path is expected to ask this first; microphoneSwitchFailureIsShown checks
    // that a "usb" pick never reaches setDefaultInput.
    bool deviceExists(const QString& id) override { return id == QLatin1String("mic"); }
    // Counts each call whatever the id, so a test can tell whether a switch was actually sent to
    // the system.
    int setDefaultInput(const QString&) override {
        ++switches;
        return 0;
    }
    // Returns an empty pointer; no test in this file records audio.
    std::unique_ptr<AudioCapture> openCapture(const QString&, int, std::chrono::milliseconds,
                                              AudioCapture::Handlers) override {
        return {};
    }
    QString lastErrorText() const override { return {}; }
    int switches = 0;
};

// Uses the rig's own stores for everything but the microphone list, which comes from the fake
// system above.
struct PageRig : DashboardRig {
    // Held as shared_ptr because the store takes one. The rig keeps its own copy so tests can read
    // switches.
    std::shared_ptr<VanishingInputs> inputs = std::make_shared<VanishingInputs>();
    // Members are built in declaration order. So inputs must come before vanishing, and vanishing
    // before pageServices, which takes a reference to it.
    AudioInputDeviceStore vanishing{inputs};
    DashboardServices pageServices{auth,        session,       appSettings, promptSettings,
                                   history,     knowledgeBase, notes,       dictation.coordinator,
                                   permissions, vanishing,     account,     [] {},
                                   {},          std::nullopt};
    // Shared by the page and the tests. Tests set the open help id or the prompt draft here and
    // watch the page follow, or read the flags the page raises.
    DashboardState state;
    // Owned through unique_ptr so makePage can be called again. Each call destroys the previous
    // page and builds a new one.
    std::unique_ptr<SettingsPage> page;

    // Anything stored before this call is what the new page shows at construction. The microphone
    // list is refreshed first, against the stored choice, so the picker is filled from current
    // data.
    SettingsPage& makePage(QSize size = {900, 900}) {
        vanishing.refresh(appSettings.selectedInputDeviceUID());
        page = std::make_unique<SettingsPage>(state, pageServices);
        page->resize(size);
        page->show();
        return *page;
    }
    // Returns null when no child has that object name.
    template <class T> T* child(const QString& name) const { return page->findChild<T*>(name); }
    // Rows carry their title as object name, e.g. row("Microphone").
    SettingsRow* row(const QString& title) const { return child<SettingsRow>(title); }
};

// What a control shows: the chosen item, the knob's position or the text.
QVariant controlValue(QWidget* control) {
    // An invalid QVariant means "not a control"; wheelScrollsThePage uses that to pick which
    // widgets to test. Scroll bars are QAbstractSliders too, so they pass this check and are
    // excluded there separately.
    if (auto* combo = qobject_cast<QComboBox*>(control))
        return combo->currentIndex();
    if (auto* slider = qobject_cast<QAbstractSlider*>(control))
        return slider->value();
    if (auto* spin = qobject_cast<QAbstractSpinBox*>(control))
        return spin->text();
    return {};
}

// One notch of the mouse wheel over the middle of `target`, delivered as the window system delivers it.
void wheel(QWidget* target, int delta) {
    // Centre of the target in its own coordinates; the global position is derived from it.
    const QPointF local = QRectF(target->rect()).center();
    // Angle delta (0, delta) is a vertical wheel turn, and 120 is one standard notch. No pixel
    // delta, no buttons, no modifiers, not inverted.
    QWheelEvent event(local, target->mapToGlobal(local), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    // Marked spontaneous so widgets handle it as input from the window system rather than as an
    // event a program posted.
    QSpontaneKeyEvent::setSpontaneous(&event);
    // notify delivers synchronously to the target. If the target ignores the event, Qt passes it
    // on to the parents, which is how the scroll area can receive it.
    QApplication::instance()->notify(target, &event);
}

// Saves a PNG of the widget into the gallery directory. On failure QVERIFY records it and returns
// from this helper only, so the calling test goes on to its next step.
void savePicture(QWidget* widget, const QString& name) {
    // mkpath creates missing parent directories and succeeds when the directory already exists.
    QDir().mkpath(SETTINGS_GALLERY_DIR);
    QVERIFY(widget->grab().toImage().save(QStringLiteral(SETTINGS_GALLERY_DIR "/%1.png").arg(name)));
}

} // namespace

class SettingsPageTest : public QObject {
    Q_OBJECT

private slots:
    // A segment turned on is what is saved, by a click or a screen reader's toggle action; turning the
    // chosen one off that way changes nothing.
    void segmentsSaveWhatTheyShow_data() {
        // Two segments, each driven two ways, gives four rows.
        QTest::addColumn<QString>("segment");
        QTest::addColumn<bool>("accessible");
        for (const char* segment : {"strict", "english_only"}) {
            QTest::addRow("%s, mouse", segment) << QString::fromLatin1(segment) << false;
            QTest::addRow("%s, accessible action", segment) << QString::fromLatin1(segment) << true;
        }
    }
    // "strict" lives in the verbatim style and "english_only" in the language mode. In both cases
    // the segment's object name is the value that gets stored.
    void segmentsSaveWhatTheyShow() {
        QFETCH(QString, segment);
        QFETCH(bool, accessible);
        PageRig rig;
        rig.makePage({900, 2600});
        // Reads the store at call time, from whichever store holds this segment.
        const auto stored = [&] {
            return segment == QLatin1String("strict")
                       ? rig.appSettings.verbatimModeStyle()
                       : rig.promptSettings.settings().transcriptionLanguageMode;
        };
        auto* button = rig.child<QAbstractButton>(segment);
        // The segment must start unchecked, so the first flip is a real change.
        QVERIFY(button && !button->isChecked());
        const auto flip = [&] {
            if (accessible) {
                // The toggle action comes through the accessibility layer, which flips the button
                // without any mouse event.
                QAccessibleInterface* face = QAccessible::queryAccessibleInterface(button);
                QVERIFY(face && face->actionInterface());
                face->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
            } else {
                QTest::mouseClick(button, Qt::LeftButton);
            }
        };
        flip();
        QCOMPARE(stored(), segment);
        // Names of every checked button that shares the segment's parent. Exactly one name means
        // the segments stay exclusive.
        const auto checked = [&] {
            QStringList names;
            for (QAbstractButton* sibling : button->parentWidget()->findChildren<QAbstractButton*>())
                if (sibling->isChecked())
                    names << sibling->objectName();
            return names;
        };
        QCOMPARE(checked(), QStringList{segment});
        // A second flip of the already chosen segment must neither store anything else nor leave
        // the group empty.
        flip(); // the chosen one again
        QCOMPARE(stored(), segment);
        QCOMPARE(checked(), QStringList{segment});
    }

    // Whatever a switch shows is what is saved, whichever way it was flipped: the mouse, the keyboard, or a
    // screen reader's toggle action (which flips it without a click).
    void switchesSaveWhatTheyShow_data() {
        QTest::addColumn<QString>("name");
        // For example, row "Auto-add space, space" carries how = 1.
        QTest::addColumn<int>("how"); // 0 mouse, 1 space key, 2 accessible toggle action
        // Five switches times three ways gives fifteen rows.
        for (const char* name : {"toggleModeSwitch", "Auto-add space", "Email Formatting",
                                 "Mute audio while dictating", "Force lowercase output"}) {
            for (int how : {0, 1, 2}) {
                QTest::addRow("%s, %s", name,
                              how == 0   ? "mouse"
                              : how == 1 ? "space"
                                         : "accessible action")
                    << QString::fromLatin1(name) << how;
            }
        }
    }
    void switchesSaveWhatTheyShow() {
        QFETCH(QString, name);
        QFETCH(int, how);
        PageRig rig;
        rig.makePage({900, 2600});
        // Maps each switch's object name to the value it stands for. Email Formatting is shown as
        // the negation of disableEmailFormatting.
        const std::map<QString, std::function<bool()>> stored{
            {"toggleModeSwitch", [&] { return rig.appSettings.toggleHotkeyMode(); }},
            {"Auto-add space", [&] { return rig.appSettings.autoSpaceEnabled(); }},
            {"Email Formatting", [&] { return !rig.appSettings.disableEmailFormatting(); }},
            {"Mute audio while dictating", [&] { return rig.appSettings.autoPauseMedia(); }},
            {"Force lowercase output", [&] { return rig.appSettings.forceLowercaseOutput(); }},
        };
        auto* box = rig.child<QCheckBox>(name);
        QVERIFY(box);
        // Two flips check both directions, on to off and off to on, whatever the starting state.
        for (int flip = 0; flip < 2; ++flip) {
            const bool before = box->isChecked();
            if (how == 0) {
                QTest::mouseClick(box, Qt::LeftButton);
            } else if (how == 1) {
                // The space key toggles a check box only when it has focus, so focus is set before
                // the key is sent.
                box->setFocus();
                QTest::keyClick(box, Qt::Key_Space);
            } else {
                QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(box);
                QVERIFY(accessible && accessible->actionInterface());
                accessible->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
            }
            QCOMPARE(box->isChecked(), !before);
            // What is stored must match what the box now shows, not just differ from before.
            QCOMPARE(stored.at(name)(), box->isChecked());
        }
    }

    // Stored values that match no option select nothing, and showing them never writes them back.
    void unmatchedValuesShowNoSelection() {
        PageRig rig;
        // Neither "astrology" nor "french_only" is among the page's options; both are stored
        // before the page exists.
        PromptSettings settings = rig.promptSettings.settings();
        settings.workDomainSelection = QStringLiteral("astrology");
        settings.transcriptionLanguageMode = QStringLiteral("french_only");
        rig.promptSettings.setSettings(settings);
        // "unplugged" is not in VanishingInputs' list, so the picker has no item for it.
        rig.appSettings.setSelectedInputDeviceUID(QStringLiteral("unplugged"));
        // The spies start before makePage, so any write-back made while the page is built is
        // counted.
        QSignalSpy writes(&rig.promptSettings, &PromptSettingsStore::settingsChanged);
        QSignalSpy micWrites(&rig.appSettings, &AppSettings::selectedInputDeviceUIDChanged);

        rig.makePage();
        // Index -1 means the combo box shows no item at all.
        QCOMPARE(rig.child<QComboBox>("domainPicker")->currentIndex(), -1);
        QCOMPARE(rig.child<QComboBox>("microphonePicker")->currentIndex(), -1);
        for (const char* segment : {"auto_detect", "english_only"})
            QVERIFY(!rig.child<QAbstractButton>(segment)->isChecked());
        // Showing an unmatched value must not quietly replace it with a default.
        QCOMPARE(writes.count(), 0);
        QCOMPARE(micWrites.count(), 0);
        QCOMPARE(rig.promptSettings.settings().workDomainSelection, QStringLiteral("astrology"));
        QCOMPARE(rig.appSettings.selectedInputDeviceUID(),
                 std::optional<QString>(QStringLiteral("unplugged")));
    }

    // The custom domain field comes with "Custom", keeps its text while hidden, and saves each keystroke.
    void customDomainField() {
        PageRig rig;
        rig.makePage();
        auto* domain = rig.child<QComboBox>("domainPicker");
        auto* field = rig.child<QLineEdit>("customDomainField");
        QVERIFY(!field->isVisible());
        // The last of the 26 items, index 25, is "Custom" and stores "custom".
        QCOMPARE(domain->count(), 26);
        // activated is only emitted for user picks, not by setCurrentIndex, so the test sets the
        // index and emits the signal itself.
        domain->setCurrentIndex(25);
        emit domain->activated(25);
        QCOMPARE(rig.promptSettings.settings().workDomainSelection, QStringLiteral("custom"));
        QVERIFY(field->isVisible());
        // Three keystrokes are typed one at a time; the store holds "Bee" after the last, since
        // each keystroke is saved.
        QTest::keyClicks(field, "Bee");
        QCOMPARE(rig.promptSettings.settings().workDomainCustom, QStringLiteral("Bee"));
        // Index 16 stores "medical". The field hides, but neither the field nor the store loses
        // "Bee".
        emit domain->activated(16);
        QCOMPARE(rig.promptSettings.settings().workDomainSelection, QStringLiteral("medical"));
        QVERIFY(!field->isVisible());
        QCOMPARE(rig.promptSettings.settings().workDomainCustom, QStringLiteral("Bee"));
        QCOMPARE(field->text(), QStringLiteral("Bee"));
    }

    void languageSegments() {
        PageRig rig;
        rig.makePage();
        QTest::mouseClick(rig.child<QAbstractButton>("english_only"), Qt::LeftButton);
        QCOMPARE(rig.promptSettings.settings().transcriptionLanguageMode, QStringLiteral("english_only"));
        QVERIFY(rig.child<QAbstractButton>("english_only")->isChecked());
        QVERIFY(!rig.child<QAbstractButton>("auto_detect")->isChecked());
    }

    // A microphone that went away between listing and picking: the sentence shows, the stored id stays.
    void microphoneSwitchFailureIsShown() {
        PageRig rig;
        rig.makePage();
        auto* picker = rig.child<QComboBox>("microphonePicker");
        auto* error = rig.child<QLabel>("microphoneError");
        // With no stored choice (checked below), item 0 "System Default" is current.
        QCOMPARE(picker->itemText(0), QStringLiteral("System Default"));
        QCOMPARE(picker->currentIndex(), 0);
        const int usb = picker->findData(QStringLiteral("usb"));
        QVERIFY(usb > 0);
        // "usb" is listed but no longer exists, so the pick fails.
        emit picker->activated(usb);
        QCOMPARE(error->text(), QStringLiteral("Unable to find the selected microphone."));
        QVERIFY(error->isVisible());
        // After the failed pick the stored choice is still empty, the picker goes back to item 0,
        // and switches stays 0: the system was never asked.
        QCOMPARE(rig.appSettings.selectedInputDeviceUID(), std::nullopt);
        QCOMPARE(picker->currentIndex(), 0);
        QCOMPARE(rig.inputs->switches, 0);

        // A pick of an existing microphone hides the error, stores "mic" and sends exactly one
        // switch.
        emit picker->activated(picker->findData(QStringLiteral("mic")));
        QVERIFY(!error->isVisible());
        QCOMPARE(rig.appSettings.selectedInputDeviceUID(), std::optional<QString>(QStringLiteral("mic")));
        QCOMPARE(rig.inputs->switches, 1);
    }

    void reviewOpensOnboarding() {
        PageRig rig;
        rig.makePage();
        QTest::mouseClick(rig.child<QAbstractButton>("permissionsReviewButton"), Qt::LeftButton);
        // The click only raises the onboarding flag in the permissions store.
        QVERIFY(rig.permissions.showOnboarding());
    }

    // Exactly one tier card is marked; a click writes even on the marked card; an unknown tier marks none.
    void tierCards() {
        PageRig rig;
        rig.makePage();
        // The model card holds three option cards, each carrying the tier value it stands for.
        auto cards = rig.page->findChild<ModelSettingsCard*>()->optionCards();
        QCOMPARE(cards.size(), 3);
        const auto marked = [&] {
            QStringList values;
            for (ModelOptionCard* card : cards)
                if (card->isSelected())
                    values << card->value();
            return values;
        };
        const QString stored = rig.promptSettings.settings().transcriptionModel;
        // Exactly one card is marked, and it is the stored tier.
        QCOMPARE(marked(), QStringList{stored});

        // Both the Qt signal and the plain onChange callback are counted, so a write must reach
        // both.
        QSignalSpy writes(&rig.promptSettings, &PromptSettingsStore::settingsChanged);
        int callbacks = 0;
        rig.promptSettings.onChange = [&callbacks] { ++callbacks; };
        // Dereferencing is fine here because the line above proved exactly one card is selected.
        ModelOptionCard* selected = *std::find_if(cards.begin(), cards.end(),
                                                  [](ModelOptionCard* card) { return card->isSelected(); });
        // Clicking the card that is already marked still writes exactly once.
        QTest::mouseClick(selected, Qt::LeftButton);
        QCOMPARE(writes.count(), 1);
        QCOMPARE(callbacks, 1);

        // The click lands 5 pixels in from the top right corner rather than at the centre, so the
        // whole card must answer to clicks. The third card stands for "keystoner".
        QTest::mouseClick(cards.at(2), Qt::LeftButton, {}, QPoint(cards.at(2)->width() - 5, 5));
        QCOMPARE(rig.promptSettings.settings().transcriptionModel, QStringLiteral("keystoner"));
        QCOMPARE(marked(), QStringList{"keystoner"});

        PromptSettings settings = rig.promptSettings.settings();
        settings.transcriptionModel = QStringLiteral("retired-tier");
        rig.promptSettings.setSettings(settings);
        // A stored tier that matches no card leaves every card unmarked.
        QVERIFY(marked().isEmpty());
    }

    // "Edit" loads the stored prompt as stored; Clear, Cancel and Save do what they say and nothing more.
    void customPromptEditor_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("buttons");
        QTest::addColumn<QString>("storedAfter");
        QTest::addColumn<QString>("draftAfter");
        QTest::addColumn<bool>("openAfter");
        const QString prompt = QStringLiteral("  Use bullet points.\n");
        // The stored value is trimmed ("Keep it short."), while the draft and the editor keep the
        // text exactly as typed.
        QTest::newRow("save trims") << ""
                                    << "  Keep it short.  \n\n"
                                    << QStringList{"Save"} << "Keep it short."
                                    << "  Keep it short.  \n\n"
                                    << false;
        // Whitespace alone saves as an empty prompt.
        QTest::newRow("blank saves empty") << prompt << " \n \t" << QStringList{"Save"} << ""
                                           << " \n \t" << false;
        // Cancel closes the editor without saving, and the draft keeps what was typed.
        QTest::newRow("cancel keeps draft")
            << prompt << "Draft" << QStringList{"Cancel"} << prompt << "Draft" << false;
        // A null typed string means nothing is typed; Clear empties the draft without touching the
        // store.
        QTest::newRow("clear then cancel")
            << prompt << QString() << QStringList{"Clear", "Cancel"} << prompt << "" << false;
        // Clear alone leaves the editor open.
        QTest::newRow("clear stays open")
            << prompt << QString() << QStringList{"Clear"} << prompt << "" << true;
        QTest::newRow("clear then save") << prompt << QString() << QStringList{"Clear", "Save"} << ""
                                         << "" << false;
    }
    void customPromptEditor() {
        QFETCH(QString, stored);
        QFETCH(QString, typed);
        QFETCH(QStringList, buttons);
        QFETCH(QString, storedAfter);
        QFETCH(QString, draftAfter);
        QFETCH(bool, openAfter);
        PageRig rig;
        PromptSettings settings = rig.promptSettings.settings();
        settings.customPrompt = stored;
        rig.promptSettings.setSettings(settings);
        // This leftover draft must be replaced by the stored prompt once Edit is pressed.
        rig.state.setCustomPromptDraft(QStringLiteral("left over from last time"));
        rig.makePage();
        QCOMPARE(rig.row("Custom system prompt")->subtitle(), SettingsRules::customPromptSummary(stored));

        QTest::mouseClick(rig.child<QAbstractButton>("editCustomPromptButton"), Qt::LeftButton);
        QVERIFY(rig.state.showCustomPromptEditor());
        QCOMPARE(rig.state.customPromptDraft(), stored);
        // The sheet is built here, separately from the page, over the same state and store, and
        // owned by the test.
        std::unique_ptr<QWidget> sheet(makeCustomPromptSheet(rig.state, rig.promptSettings));
        auto* editor = sheet->findChild<QPlainTextEdit*>("customPromptEditor");
        QCOMPARE(editor->toPlainText(), stored);
        // isNull, not isEmpty, decides: QString() skips typing, while the non-null rows replace
        // the editor text.
        if (!typed.isNull())
            editor->setPlainText(typed);
        // Buttons are found by composed object name, e.g. "Clear" becomes
        // "customPromptClearButton".
        for (const QString& button : buttons)
            QTest::mouseClick(sheet->findChild<QAbstractButton*>("customPrompt" + button + "Button"),
                              Qt::LeftButton);
        QCOMPARE(rig.promptSettings.settings().customPrompt, storedAfter);
        QCOMPARE(rig.state.customPromptDraft(), draftAfter);
        QCOMPARE(editor->toPlainText(), draftAfter);
        QCOMPARE(rig.state.showCustomPromptEditor(), openAfter);
        // The row's summary follows the stored prompt, not the draft.
        QCOMPARE(rig.row("Custom system prompt")->subtitle(),
                 SettingsRules::customPromptSummary(storedAfter));
    }

    // E-mail formatting is shown on while it is not disabled, and written inverted both ways.
    void emailFormattingInverted() {
        PageRig rig;
        rig.appSettings.setDisableEmailFormatting(false);
        rig.makePage();
        auto* toggle = rig.child<QCheckBox>("Email Formatting");
        QVERIFY(toggle->isChecked());
        toggle->click();
        QCOMPARE(rig.appSettings.disableEmailFormatting(), true);
        QVERIFY(!toggle->isChecked());
        toggle->click();
        QCOMPARE(rig.appSettings.disableEmailFormatting(), false);
        // The page also follows changes made to the store from elsewhere, not only its own clicks.
        rig.appSettings.setDisableEmailFormatting(true); // a change from elsewhere shows at once
        QVERIFY(!toggle->isChecked());
    }

    // An unknown stored style selects no segment, shows the Off sentence and is not rewritten until picked.
    void verbatimSegments() {
        PageRig rig;
        // "literal" is none of the three segment values.
        rig.appSettings.setVerbatimModeStyle(QStringLiteral("literal"));
        // The spy starts after the stored value is set, so it counts only writes made by the page.
        QSignalSpy writes(&rig.appSettings, &AppSettings::verbatimModeStyleChanged);
        rig.makePage();
        SettingsRow* row = rig.row("Verbatim Mode");
        for (const char* style : {"off", "assisted", "strict"})
            QVERIFY(!rig.child<QAbstractButton>(style)->isChecked());
        QCOMPARE(row->subtitle(), SettingsRules::verbatimSubtitle("off"));
        QCOMPARE(writes.count(), 0);
        // The segment strip has a fixed width of 200.
        QCOMPARE(rig.child<QWidget>("verbatimSegments")->width(), 200);

        QTest::mouseClick(rig.child<QAbstractButton>("strict"), Qt::LeftButton);
        QCOMPARE(rig.appSettings.verbatimModeStyle(), QStringLiteral("strict"));
        QCOMPARE(row->subtitle(), SettingsRules::verbatimSubtitle("strict"));
        QVERIFY(rig.child<QAbstractButton>("strict")->isChecked());
        QVERIFY(!rig.child<QAbstractButton>("off")->isChecked());
    }

    // "Reset Settings" only asks; the version line shows the build's version.
    void resetAndVersion() {
        PageRig rig;
        // The version fields are set before makePage because the page reads them when it is built.
        rig.pageServices.shortVersion = QStringLiteral("1.4.2");
        rig.pageServices.buildNumber = QStringLiteral("57");
        rig.appSettings.setAutoSpaceEnabled(false);
        rig.makePage();
        QCOMPARE(rig.child<QLabel>("versionLine")->text(), QStringLiteral("Version 1.4.2 (57)"));
        // The button only raises the confirmation flag in the state; the value set earlier stays
        // as it was.
        QTest::mouseClick(rig.child<QAbstractButton>("resetSettingsButton"), Qt::LeftButton);
        QVERIFY(rig.state.showResetConfirmation());
        QCOMPARE(rig.appSettings.autoSpaceEnabled(), false);
    }

    // The open help hangs below its row, above the later rows, and lets clicks through to their controls.
    void helpBubble() {
        PageRig rig;
        rig.makePage({900, 2600});
        // Lets layout settle before bubble positions are compared.
        QCoreApplication::processEvents();
        QWidget* bubble = rig.page->helpBubble();
        QVERIFY(!bubble->isVisible());
        // A row without help shows no bubble even when its id is the open one.
        rig.state.setActiveSettingsHelpID(QStringLiteral("Auto-add space"));
        QVERIFY(!bubble->isVisible());

        SettingsRow* owner = rig.row("Email Formatting");
        QTest::mouseMove(owner->helpIcon());
        // Hover handling may run after the move returns, so this waits until the open id changes.
        QTRY_COMPARE(rig.state.activeSettingsHelpID(), std::optional<QString>("Email Formatting"));
        QVERIFY(bubble->isVisible());
        QCOMPARE(rig.page->findChild<QLabel*>("helpBubbleText")->text(), *owner->helpText());
        const QRect below = bubble->geometry();
        // The bubble's centre lies below the bottom edge of its owning row, in page coordinates.
        QVERIFY(below.center().y() > owner->mapTo(rig.page.get(), QPoint(0, owner->height())).y());

        // The next row's toggle lies under the bubble; a click there reaches it.
        auto* toggle = rig.child<QCheckBox>("Mute audio while dictating");
        const QPoint toggleCentre = toggle->mapTo(rig.page.get(), toggle->rect().center());
        // The bubble is moved so it covers the next row's toggle centre.
        bubble->move(toggleCentre - QPoint(bubble->width() / 2, bubble->height() / 2));
        QVERIFY(bubble->geometry().contains(toggleCentre));
        const bool before = rig.appSettings.autoPauseMedia();
        QWindow* window = rig.page->windowHandle();
        // The click goes to the window, not to the toggle, so it lands on whatever is on top
        // there. The setting can only change if the bubble lets the click through.
        QTest::mouseClick(window, Qt::LeftButton, {}, rig.page->mapTo(rig.page->window(), toggleCentre));
        QTRY_COMPARE(rig.appSettings.autoPauseMedia(), !before);

        QTest::mouseMove(rig.row("Verbatim Mode")->helpIcon());
        QTRY_COMPARE(rig.state.activeSettingsHelpID(), std::optional<QString>("Verbatim Mode"));
        QCOMPARE(rig.page->findChild<QLabel*>("helpBubbleText")->text(),
                 *rig.row("Verbatim Mode")->helpText());
        // Clearing the open id hides the bubble.
        rig.state.setActiveSettingsHelpID(std::nullopt);
        QVERIFY(!bubble->isVisible());
    }

    // The wheel over any drop-down or slider of the page scrolls the page and changes no setting, in the
    // default window and in the smallest one (where the controls sit below their texts).
    void wheelScrollsThePage_data() {
        QTest::addColumn<QSize>("size");
        // Two sizes: the default window and the smallest allowed one.
        QTest::newRow("default window") << DashboardView::kDefaultSize;
        QTest::newRow("smallest window") << DashboardView::kMinimumSize;
    }
    void wheelScrollsThePage() {
        QFETCH(QSize, size);
        // This test builds the whole dashboard view rather than a PageRig, so it scrolls exactly
        // as the app does.
        DashboardRig rig;
        rig.audioInputs.refresh(std::nullopt); // the system default and one microphone
        DashboardView& view = rig.makeView(size);
        // Selecting Settings makes the stacked widget's current page a scroll area around the
        // settings page.
        view.state().setSelectedSection(AppSection::Settings);
        view.show();
        QCoreApplication::processEvents();
        auto* area = qobject_cast<QScrollArea*>(view.pages()->currentWidget());
        QVERIFY(area);
        QScrollBar* bar = area->verticalScrollBar();
        QList<QWidget*> controls;
        QStringList names;
        // Collects every visible widget that has a control value, leaving out scroll bars, which
        // are sliders too.
        for (QWidget* widget : area->widget()->findChildren<QWidget*>()) {
            if (!controlValue(widget).isValid() || qobject_cast<QScrollBar*>(widget) ||
                !widget->isVisibleTo(area->widget()))
                continue;
            controls << widget;
            names << widget->objectName();
        }
        // These named controls must be among those collected, so every test row covers them.
        for (const char* name :
             {"microphonePicker", "domainPicker", "middleMousePicker", "typingDelayPicker", "silenceSlider"})
            QVERIFY2(names.contains(QLatin1String(name)), name);
        const auto stored = [&] {
            // The raw bytes of the settings file. Comparing them before and after catches any
            // write, whatever key it touches; a file that cannot be opened reads as empty.
            QFile file(rig.defaults.filePath());
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        for (QWidget* control : controls) {
            // Brings the control into view, then lets the scroll settle, before the wheel turns
            // over it.
            area->ensureWidgetVisible(control);
            QCoreApplication::processEvents();
            const QByteArray before = stored();
            const QVariant value = controlValue(control);
            const int scrolled = bar->value();
            // The page must be taller than the view, or no wheel turn could scroll it.
            QVERIFY(bar->maximum() > 0);
            // Towards the end of the page unless it is there already.
            wheel(control, scrolled < bar->maximum() ? -120 : 120);
            QCOMPARE(controlValue(control), value);
            QCOMPARE(stored(), before);
            QVERIFY2(bar->value() != scrolled, qPrintable(control->objectName()));
        }
        // No wheel turn over the microphone picker may store a choice.
        QCOMPARE(rig.appSettings.selectedInputDeviceUID(), std::nullopt);
    }

    // The control sits beside the text in a wide page and below it in a narrow one; PNGs of both for people.
    void rowArrangementAndPictures() {
        PageRig rig;
        // A 900-wide page must put the control beside its text, and a 360-wide page below it.
        for (const auto& [width, arrangement, name] :
             {std::tuple{900, SettingsRules::RowArrangement::Horizontal, "settings-wide"},
              std::tuple{360, SettingsRules::RowArrangement::Stacked, "settings-narrow"}}) {
            // Each call replaces the previous page with a new one at this width.
            rig.makePage({width, 900});
            QTest::qWait(50);
            // As the scroll area shows it: the page as tall as its width needs.
            QVERIFY(rig.page->hasHeightForWidth());
            // The page is given exactly the height its layout asks for at this width, as a scroll
            // area would give it.
            rig.page->resize(width, rig.page->heightForWidth(width));
            QTest::qWait(50);
            auto* row = rig.page->findChild<SettingsRow*>(QStringLiteral("Microphone"));
            QCOMPARE(row->arrangement(), arrangement);
            savePicture(rig.page.get(), name);
        }
        rig.makePage({900, 2600});
        QCoreApplication::processEvents();
        // Opening this help id shows its bubble in the picture.
        rig.state.setActiveSettingsHelpID(QStringLiteral("Custom system prompt"));
        savePicture(rig.page.get(), "settings-help-open");
        PromptSettings settings = rig.promptSettings.settings();
        settings.customPrompt = QStringLiteral("Use British spelling.\nKeep paragraphs short.");
        rig.promptSettings.setSettings(settings);
        // The draft is what the sheet's editor shows, so it is set to the stored prompt.
        rig.state.setCustomPromptDraft(settings.customPrompt);
        std::unique_ptr<QWidget> sheet(makeCustomPromptSheet(rig.state, rig.promptSettings));
        sheet->show();
        savePicture(sheet.get(), "settings-prompt-sheet");
    }
};

// QTEST_MAIN creates the application object and runs every private slot in order, feeding each
// _data slot's rows to the test of the same name.
QTEST_MAIN(SettingsPageTest)
#include "tst_settings_page.moc"
