// The capture sheet over key events as the X server delivers them (keycode and keysym): which keys make
// which shortcut, that the sheet takes every key of the application while it is shown and none after any
// way out, and the sheet inside the dashboard window over real settings.

#include "DashboardHotkeyCaptureSheet.h"
#include "DashboardRig.h"
#include "HotkeyCaptureApply.h"
#include "PresentationHost.h"
#include "X11KeyboardMap.h"

#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <memory>

using Intent = DashboardHotkeyCaptureIntent;

namespace {

// A key as X11 reports it: Qt key, X keycode (the usual pc105 map) and keysym.
struct Key {
    int qt;
    quint32 keycode;
    quint32 keysym;
};
// Each keycode and keysym becomes the event's native scan code and native virtual key, which
// X11KeyboardMap::keyOfEvent is given to read.
const Key superL{Qt::Key_Super_L, 133, 0xffeb};
const Key superR{Qt::Key_Super_R, 134, 0xffec};
const Key altL{Qt::Key_Alt, 64, 0xffe9};
const Key altAsMeta{Qt::Key_Meta, 64, 0xffe7}; // Alt_L pressed while Shift is held
const Key ctrlL{Qt::Key_Control, 37, 0xffe3};
// Same Qt key as ctrlL: only the keycode and keysym tell Right Ctrl apart, and the Right Ctrl rows
// depend on that.
const Key ctrlR{Qt::Key_Control, 105, 0xffe4};
const Key shiftL{Qt::Key_Shift, 50, 0xffe1};
const Key capsLock{Qt::Key_CapsLock, 66, 0xffe5};
const Key keyS{Qt::Key_S, 39, 0x73};
// keyS's keycode with the upper-case keysym, for the row that expects both to give the same key.
const Key keyShiftS{Qt::Key_S, 39, 0x53};
const Key keyF1{Qt::Key_F1, 67, 0xffbe};
const Key keyHome{Qt::Key_Home, 110, 0xff50};
const Key keyEscape{Qt::Key_Escape, 9, 0xff1b};

// One event of a scripted key sequence; autoRepeat marks presses the sheet must ignore.
struct Step {
    bool press;
    Key key;
    bool autoRepeat = false;
};
// Short builders so each data row reads as a key script.
Step P(Key key) {
    return {true, key};
}
Step R(Key key) {
    return {false, key};
}
Step Repeat(Key key) {
    return {true, key, true};
}
using Steps = QList<Step>;

// The modifier flags, native modifiers and text are always empty; only the Qt key, keycode, keysym
// and auto-repeat flag vary from step to step.
void send(QWidget* receiver, const Step& step) {
    QKeyEvent event(step.press ? QEvent::KeyPress : QEvent::KeyRelease, step.key.qt, Qt::NoModifier,
                    step.key.keycode, step.key.keysym, 0, QString(), step.autoRepeat);
    // sendEvent delivers at once, so the number of captures can be checked straight after each
    // step.
    QCoreApplication::sendEvent(receiver, &event);
}

// Every expected definition carries this id, because a capture keeps the id of the shortcut it
// replaces.
constexpr std::uint32_t id = 3;
// The shortcut shown as current; the content test expects it displayed as "Alt + Ctrl + Space".
const HotkeyDefinition replaced{id, 49, CarbonModifier::Control | CarbonModifier::Option, false, false};

using Definition = std::optional<HotkeyDefinition>;

// The sheet shown in its own window, and a text field in another window that receives whatever keys the
// sheet lets through.
struct SheetRig {
    // Definitions passed to the capture callback, in order; the tests expect at most one.
    QList<HotkeyDefinition> captures;
    int cancels = 0;
    // A unique_ptr, so the destroy case can delete the sheet mid-test with reset().
    std::unique_ptr<DashboardHotkeyCaptureSheet> sheet;
    QLineEdit field;

    SheetRig() {
        // The arguments are the title, the shortcut being replaced, the cancel callback, the
        // capture callback and the function that reads a key from an event.
        sheet = std::make_unique<DashboardHotkeyCaptureSheet>(
            QStringLiteral("Capture Typing Mode Shortcut"), replaced, [this] { ++cancels; },
            [this](const HotkeyDefinition& captured) { captures << captured; }, &X11KeyboardMap::keyOfEvent);
        // Keys are sent straight to the field rather than through focus, so whatever the sheet
        // catches it takes from the whole application.
        field.show();
        sheet->show();
    }
    // A letter typed into the field: it arrives only when nothing takes the application's keys.
    bool fieldReceivesKeys() {
        // Cleared first, so text left from an earlier call cannot count.
        field.clear();
        QKeyEvent typed(QEvent::KeyPress, Qt::Key_Q, Qt::NoModifier, 24, 0x71, 0, QStringLiteral("q"));
        QCoreApplication::sendEvent(&field, &typed);
        // True only when the single q arrived; a filter that swallows the press leaves the field
        // empty.
        return field.text() == QLatin1String("q");
    }
};

} // namespace

// QTest::addColumn can hold a type only once it is declared as a metatype.
Q_DECLARE_METATYPE(Steps)
Q_DECLARE_METATYPE(Definition)

class TestHotkeyCaptureSheet : public QObject {
    Q_OBJECT

    // Pictures for people to look at.
    static void savePicture(QWidget* widget, const QString& name) {
        // Lets pending layout and paint run before the grab.
        QCoreApplication::processEvents();
        QDir().mkpath(QStringLiteral(CAPTURE_GALLERY_DIR));
        // A QVERIFY failure here returns only from this helper; it is still recorded, but the
        // calling test goes on.
        QVERIFY(widget->grab().toImage().save(QStringLiteral(CAPTURE_GALLERY_DIR "/%1.png").arg(name)));
    }

private slots:
    // The keys are sent to another window: the sheet hears the whole application. `at` is the step whose
    // key saves the shortcut (-1: nothing saved, the sheet still capturing with `status`).
    void keys_data() {
        QTest::addColumn<Steps>("steps");
        QTest::addColumn<int>("at");
        QTest::addColumn<Definition>("saved");
        QTest::addColumn<QString>("status");
        // Short names for the modifier flags that the expected definitions combine.
        constexpr std::uint32_t Cmd = CarbonModifier::Command, Opt = CarbonModifier::Option,
                                Ctl = CarbonModifier::Control, Sft = CarbonModifier::Shift;
        const QString initial = HotkeyCaptureMachine::initialStatusText;

        // A chord made only of modifiers is saved on the last release (step 3), with key 0 and the
        // fifth field true.
        QTest::newRow("Super + Alt, saved when the last one is released")
            << Steps{P(superL), P(altL), R(altL), R(superL)} << 3
            << Definition({id, 0, Cmd | Opt, false, true}) << QString();
        // Right Ctrl alone sets the fourth field with no modifier flags.
        QTest::newRow("Right Ctrl alone is the Fn shortcut")
            << Steps{P(ctrlR), R(ctrlR)} << 1 << Definition({id, 0, 0, true, true}) << QString();
        // Left Ctrl adds Control to the Right Ctrl flag.
        QTest::newRow("left Ctrl and Right Ctrl") << Steps{P(ctrlL), P(ctrlR), R(ctrlR), R(ctrlL)} << 3
                                                  << Definition({id, 0, Ctl, true, true}) << QString();
        QTest::newRow("left Ctrl is Control")
            << Steps{P(ctrlL), R(ctrlL)} << 1 << Definition({id, 0, Ctl, false, true}) << QString();
        // After Super_L goes up, Super_R is still held, so nothing is saved before step 3; both
        // keys give the single Command flag.
        QTest::newRow("both Super keys: saved when the second is released")
            << Steps{P(superL), P(superR), R(superL), R(superR)} << 3 << Definition({id, 0, Cmd, false, true})
            << QString();
        // altAsMeta reports Qt::Key_Meta with Alt's keycode, and must still count as Option rather
        // than Command.
        QTest::newRow("Alt pressed under Shift reads as Meta and is still Alt")
            << Steps{P(shiftL), P(altAsMeta), R(altAsMeta), R(shiftL)} << 3
            << Definition({id, 0, Sft | Opt, false, true}) << QString();
        // A chord with an ordinary key is saved on that key's press (step 1); the count stays at 1
        // through the releases that follow.
        QTest::newRow("Super + S is saved on the press of S")
            << Steps{P(superL), P(keyS), R(keyS), R(superL)} << 1 << Definition({id, 1, Cmd, false, false})
            << QString();
        QTest::newRow("an upper-case letter is the same key")
            << Steps{P(superL), P(shiftL), P(keyShiftS)} << 2 << Definition({id, 1, Cmd | Sft, false, false})
            << QString();
        // With no modifier held, the F-key is saved on its own press at step 0.
        QTest::newRow("a standalone F-key")
            << Steps{P(keyF1)} << 0 << Definition({id, 122, 0, false, false}) << QString();
        // Caps Lock adds no flag, and the chord completes when Super is released (step 2) although
        // Caps Lock is still down.
        QTest::newRow("Caps Lock held is no modifier")
            << Steps{P(capsLock), P(superL), R(superL), R(capsLock)} << 2
            << Definition({id, 0, Cmd, false, true}) << QString();
        // The release at step 0 has no matching press, so it neither starts nor ends a chord.
        QTest::newRow("a release of a key held before the sheet opened is ignored")
            << Steps{R(altL), P(superL), R(superL)} << 2 << Definition({id, 0, Cmd, false, true})
            << QString();
        // Both repeats are dropped: F1 would otherwise have saved at once, and S would have
        // completed Super + S.
        QTest::newRow("auto-repeated presses are ignored")
            << Steps{Repeat(keyF1), P(superL), Repeat(keyS)} << -1 << Definition()
            << QStringLiteral("Release the keys to save Super.");
        // The Home press drops the chord; the following releases save nothing, and the status
        // stays on the unsupported text.
        QTest::newRow("an unsupported key drops the chord")
            << Steps{P(superL), P(keyHome), R(keyHome), R(superL)} << -1 << Definition()
            << HotkeyCaptureMachine::unsupportedKeyText;
        // Shift alone is no shortcut, and the status returns to the initial text.
        QTest::newRow("Shift alone saves nothing")
            << Steps{P(shiftL), R(shiftL)} << -1 << Definition() << initial;
    }
    void keys() {
        QFETCH(Steps, steps);
        QFETCH(int, at);
        QFETCH(Definition, saved);
        QFETCH(QString, status);

        SheetRig rig;
        for (qsizetype i = 0; i < steps.size(); ++i) {
            send(&rig.field, steps[i]);
            // The expected count is 0 before step `at` and 1 from it on, or 0 throughout when at
            // is -1; for the Super + Alt row this gives 0, 0, 0, 1.
            QCOMPARE(rig.captures.size(), i >= at && at >= 0 ? 1 : 0);
        }
        QCOMPARE(rig.cancels, 0);
        if (at >= 0) {
            QCOMPARE(rig.captures.first(), *saved);
            QVERIFY(!rig.sheet->isCapturing());
        } else {
            QVERIFY(rig.sheet->isCapturing());
            QCOMPARE(rig.sheet->statusText(), status);
        }
        QCOMPARE(rig.field.text(), QString()); // no key reached the other window
    }

    // Every way out removes the app-wide filter; keys reach the other window again.
    void everyWayOutReleasesTheKeys_data() {
        QTest::addColumn<QString>("way");
        QTest::addColumn<int>("cancels");
        QTest::addColumn<int>("captures");
        QTest::newRow("capture") << "capture" << 0 << 1;
        // Super is held first, so Escape must cancel even in the middle of a chord.
        QTest::newRow("escape with a modifier held") << "escape" << 1 << 0;
        // QTest::keyClick gives no keycode or keysym; Escape must cancel anyway.
        QTest::newRow("escape without native data") << "synthesized escape" << 1 << 0;
        QTest::newRow("cancel button") << "cancel" << 1 << 0;
        // Hiding or destroying the sheet calls neither callback.
        QTest::newRow("hidden") << "hide" << 0 << 0;
        QTest::newRow("destroyed") << "destroy" << 0 << 0;
    }
    void everyWayOutReleasesTheKeys() {
        QFETCH(QString, way);
        QFETCH(int, cancels);
        QFETCH(int, captures);

        SheetRig rig;
        QVERIFY(rig.sheet->isCapturing());
        // While capturing, the sheet takes the application's keys, so the field gets nothing.
        QVERIFY(!rig.fieldReceivesKeys());
        if (way == QLatin1String("capture")) {
            send(&rig.field, P(keyF1));
        } else if (way == QLatin1String("escape")) {
            send(&rig.field, P(superL));
            send(&rig.field, P(keyEscape));
        } else if (way == QLatin1String("synthesized escape")) {
            QTest::keyClick(&rig.field, Qt::Key_Escape);
        } else if (way == QLatin1String("cancel")) {
            // The button is found by its object name, so the sheet must keep that name.
            QTest::mouseClick(rig.sheet->findChild<QPushButton*>(QStringLiteral("captureCancelButton")),
                              Qt::LeftButton);
        } else if (way == QLatin1String("hide")) {
            rig.sheet->hide();
        } else {
            // Destroys the sheet; fieldReceivesKeys then shows that destruction alone releases the
            // keys.
            rig.sheet.reset();
        }
        QCOMPARE(rig.cancels, cancels);
        QCOMPARE(rig.captures.size(), captures);
        QVERIFY(rig.fieldReceivesKeys());
        // After reset() in the destroy case there is no sheet to ask.
        if (rig.sheet) {
            QVERIFY(!rig.sheet->isCapturing());
        }
    }

    // Shown again after hiding, the sheet starts over: the chord held before is gone.
    void showingAgainStartsOver() {
        SheetRig rig;
        send(&rig.field, P(superL));
        rig.sheet->hide();
        rig.sheet->show();
        QVERIFY(rig.sheet->isCapturing());
        // This release matches the press made before hiding; after the restart it matches no press
        // and saves nothing.
        send(&rig.field, R(superL));
        QCOMPARE(rig.captures.size(), 0);
        // A fresh Alt chord saves Option alone, without Super carried over.
        send(&rig.field, P(altL));
        send(&rig.field, R(altL));
        QCOMPARE(rig.captures,
                 QList<HotkeyDefinition>{HotkeyDefinition({id, 0, CarbonModifier::Option, false, true})});
    }

    // Keys held when the application loses the keyboard are forgotten: their releases go elsewhere.
    void leavingTheApplicationStartsOver() {
        SheetRig rig;
        send(&rig.field, P(superL));
        send(&rig.field, P(altL));
        // Sent to the application object directly; the sheet drops the held chord and returns to
        // its initial text but keeps capturing.
        QApplicationStateChangeEvent away(Qt::ApplicationInactive);
        QCoreApplication::sendEvent(qApp, &away);
        QCOMPARE(rig.sheet->statusText(), HotkeyCaptureMachine::initialStatusText);
        QVERIFY(rig.sheet->isCapturing());
        QApplicationStateChangeEvent back(Qt::ApplicationActive);
        QCoreApplication::sendEvent(qApp, &back);
        // Left Ctrl alone now saves Control with no Super or Alt, so the keys held before leaving
        // were forgotten.
        send(&rig.field, P(ctrlL));
        send(&rig.field, R(ctrlL));
        QCOMPARE(rig.captures,
                 QList<HotkeyDefinition>{HotkeyDefinition({id, 0, CarbonModifier::Control, false, true})});
    }

    void content() {
        SheetRig rig;
        QCOMPARE(rig.sheet->width(), 520);
        QVERIFY(rig.sheet->height() >= 220);
        QStringList texts;
        // The list follows the order findChildren returns, so the expected texts must keep the
        // labels' order in the object tree.
        for (const QLabel* label : rig.sheet->findChildren<QLabel*>()) {
            texts << label->text();
        }
        QCOMPARE(texts,
                 (QStringList{QStringLiteral("Capture Typing Mode Shortcut"),
                              QStringLiteral("Current shortcut"), QStringLiteral("Alt + Ctrl + Space"),
                              QStringLiteral("How capture works"), HotkeyCaptureMachine::initialStatusText}));
        savePicture(rig.sheet.get(), QStringLiteral("capture-sheet"));
        send(&rig.field, P(superL));
        QCOMPARE(rig.sheet->statusText(), QStringLiteral("Release the keys to save Super."));
        savePicture(rig.sheet.get(), QStringLiteral("capture-sheet-chord"));
    }

    // The sheet as the dashboard window presents it while a capture intent is set.
    void inTheDashboard_data() {
        QTest::addColumn<Intent>("intent");
        QTest::addColumn<Steps>("steps");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("stored");
        // The SmartEdit shortcut starts switched off; a stored capture must switch it on.
        QTest::newRow("AI Mode gets Super + Alt and is switched on")
            << Intent::SmartEdit << Steps{P(superL), P(altL), R(altL), R(superL)}
            << QStringLiteral("Updated AI Mode shortcut to Super + Alt.") << true;
        // Right Ctrl is already Dictation's in the rig's settings, so the Vdi capture is refused
        // with a status naming the clash and nothing is stored.
        QTest::newRow("Typing Mode cannot take dictation's Right Ctrl")
            << Intent::Vdi << Steps{P(ctrlR), R(ctrlR)}
            << QStringLiteral("Right Ctrl is already assigned to Dictation. Choose a different shortcut.")
            << false;
        // Escape cancels and leaves the status text that was set before the sheet opened.
        QTest::newRow("Escape keeps the sentence of the Change button")
            << Intent::Dictation << Steps{P(superL), P(keyEscape)}
            << QStringLiteral("Press the new shortcut.") << false;
    }
    void inTheDashboard() {
        QFETCH(Intent, intent);
        QFETCH(Steps, steps);
        QFETCH(QString, status);
        QFETCH(bool, stored);

        DashboardRig rig;
        // Both optional shortcuts start off, so the stored row can show that saving switches
        // SmartEdit on.
        rig.appSettings.setSmartEditHotkeyEnabled(false);
        rig.appSettings.setVdiHotkeyEnabled(false);
        const HotkeyDefinition before = currentHotkey(intent, rig.appSettings);
        DashboardView& view = rig.makeView();
        view.show();
        // Set before the intent, so the Escape row can show that a cancel keeps this text.
        view.state().setHotkeyStatusText(QStringLiteral("Press the new shortcut."));
        view.state().setCaptureIntent(intent);
        // A QPointer turns null once the sheet is deleted, which the last check waits for.
        QPointer<QWidget> sheet = view.presentations().currentContent();
        QVERIFY(qobject_cast<DashboardHotkeyCaptureSheet*>(sheet));
        QCOMPARE(sheet->findChild<QLabel*>(QStringLiteral("captureTitle"))->text(),
                 DashboardHotkeyCaptureIntents::sheetTitle(intent));
        QCOMPARE(sheet->findChild<QLabel*>(QStringLiteral("captureCurrentShortcut"))->text(),
                 before.displayString());
        // The data tag names the picture, giving one picture per row.
        savePicture(&view, QStringLiteral("capture-in-dashboard-") + QTest::currentDataTag());

        for (const Step& step : steps) {
            // Falls back to the view once nothing is presented.
            send(view.presentations().currentContent() ? view.presentations().currentContent() : &view, step);
        }
        QCOMPARE(view.state().hotkeyStatusText(), status);
        QCOMPARE(view.state().captureIntent(), std::nullopt);
        QCOMPARE(view.presentations().currentKey(), QString());
        const HotkeyDefinition after = currentHotkey(intent, rig.appSettings);
        // Only a stored capture changes the definition, so the comparison must equal stored.
        QCOMPARE(after != before, stored);
        QCOMPARE(after.id, before.id); // the stored shortcut keeps the replaced one's id
        if (stored) {
            // Only the SmartEdit row stores, so checking that flag covers every stored row.
            QVERIFY(rig.appSettings.smartEditHotkeyEnabled());
        }
        QTRY_VERIFY(!sheet); // deleted once the event loop runs
    }
};

QTEST_MAIN(TestHotkeyCaptureSheet)
#include "tst_hotkey_capture_sheet.moc"
