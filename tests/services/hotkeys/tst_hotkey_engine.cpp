// The shortcut state machines, driven by tables of event sequences: modifier-only combinations with the
// 120 ms debounce, standalone keys, Right Ctrl combinations, grabbed chords, and the releases that must never
// be lost. Time is a ManualScheduler; no X server.

#include "HotkeyEngine.h"
#include "ManualScheduler.h"
#include "RuntimeLogCapture.h"

#include <QTest>

// Registers the binding list with Qt's meta-type system, so that QTest::addColumn and QFETCH can
// carry a QList<HotkeyBinding> through each data row.
Q_DECLARE_METATYPE(QList<HotkeyBinding>)

namespace {

// These key codes serve in two places: in bindings, and as plain numbers in sequence strings.
// "down 96 none" presses F5 and "down 49 fn" presses Space.
constexpr std::uint16_t kSpace = 49, kF5 = 96, kK = 40, kA = 0;

// The fifth field of the definition is true here and false in keyShortcut, which is what separates
// the two kinds of binding in these tables. The key code defaults to 0, and logsNameMatchedEdges
// passes 63 for Fn.
HotkeyBinding modifierOnly(HotkeyIntent intent, std::uint32_t id, std::uint32_t carbon, bool fn,
                           std::uint32_t keyCode = 0) {
    return {intent, HotkeyDefinition{id, keyCode, carbon, fn, true}};
}
// The key code comes before the Carbon modifiers here, the reverse of modifierOnly's argument
// order, so check the order when adding a row.
HotkeyBinding keyShortcut(HotkeyIntent intent, std::uint32_t id, std::uint32_t keyCode, std::uint32_t carbon,
                          bool fn = false) {
    return {intent, HotkeyDefinition{id, keyCode, carbon, fn, false}};
}

// fnAlone and controlFn form the default pair. controlFn is a longer combination that contains Fn,
// so the tables expect Fn alone to wait out the debounce before it is pressed. controlFn's log
// display is "Ctrl + Right Ctrl".
const HotkeyBinding fnAlone = modifierOnly(HotkeyIntent::Dictation, 1, 0, true);
const HotkeyBinding controlFn = modifierOnly(HotkeyIntent::SmartEdit, 2, CarbonModifier::Control, true);

// Turns "fn+ctrl" into ModifierFlag::Function | ModifierFlag::Control. Names are split on '+' and
// OR'ed together, so their order does not matter.
std::uint64_t parseFlags(const QString& text) {
    std::uint64_t flags = 0;
    // "none" must return before the split, or it would reach the unknown-name branch and abort.
    if (text == "none") {
        return 0;
    }
    for (const QString& name : text.split('+')) {
        if (name == "fn") {
            flags |= ModifierFlag::Function;
        } else if (name == "ctrl") {
            flags |= ModifierFlag::Control;
        } else if (name == "opt") {
            flags |= ModifierFlag::Option;
        } else if (name == "shift") {
            flags |= ModifierFlag::Shift;
        } else if (name == "cmd") {
            flags |= ModifierFlag::Command;
        } else if (name == "caps") {
            flags |= 0x10000; // caps lock: never part of a shortcut
        } else {
            // A misspelled name in a table row stops the run here, instead of quietly testing a
            // sequence with no modifier held.
            qFatal("unknown flag %s", qPrintable(name));
        }
    }
    return flags;
}

// Builds the strings the expected lists hold. For example, Dictation with Pressed gives "dictation
// pressed". Intent names come from hotkeyIntentName, so "smartEdit" keeps its capital.
QString edgeText(HotkeyIntent intent, HotkeyEvent event) {
    return hotkeyIntentName(intent) + (event == HotkeyEvent::Pressed ? " pressed" : " released");
}

// Runs one sequence: steps separated by ";", each one of
//   flags <f>            a flags change to <f> ("none", or names joined by "+": fn ctrl opt shift cmd caps)
//   down|repeat|up <key> <f>   a key-down (repeat: an auto-repeat), key-up of a stored key code
//   grab <id> down|up    an edge of a grabbed chord
//   wait <ms>            time passes
//   reset                the monitors are installed anew
//   regrab               the grabs are replaced
class Driver {
public:
    // The manual scheduler is made current before the engine gets its bindings. Time inside the
    // engine then moves only when a "wait" step advances m_scheduler.
    explicit Driver(const QList<HotkeyBinding>& hotkeys) : m_scheduler(m_clock) {
        Scheduler::setCurrent(&m_scheduler);
        m_engine.setHotkeys(hotkeys);
        // Every edge the engine delivers is appended in delivery order, and the tests compare the
        // whole list, so order matters as much as content.
        m_engine.deliver = [this](HotkeyIntent intent, HotkeyEvent event) {
            edges << edgeText(intent, event);
        };
    }
    // m_scheduler dies with this driver, so it is unregistered first; otherwise the current
    // scheduler would point at a destroyed object.
    ~Driver() { Scheduler::setCurrent(nullptr); }

    // Empty parts are skipped, so a trailing ";" is harmless. Each step is trimmed and split on
    // spaces. For example, " up 49 fn" becomes the words up, 49, fn.
    void run(const QString& sequence) {
        for (const QString& rawStep : sequence.split(';', Qt::SkipEmptyParts)) {
            const QStringList step = rawStep.trimmed().split(' ', Qt::SkipEmptyParts);
            const QString& verb = step.at(0);
            if (verb == "flags") {
                // A flags change carries key code 0 and is never a repeat.
                m_engine.handleKeyEvent(
                    {GlobalKeyEvent::Kind::FlagsChanged, 0, parseFlags(step.at(1)), false});
            } else if (verb == "down" || verb == "repeat" || verb == "up") {
                // "repeat" is a KeyDown with the repeat field set, and "up" is a KeyUp whose
                // repeat field is always false. So "repeat 49 fn" yields KeyDown, 49, Function,
                // true.
                const auto kind = verb == "up" ? GlobalKeyEvent::Kind::KeyUp : GlobalKeyEvent::Kind::KeyDown;
                m_engine.handleKeyEvent({kind, static_cast<std::uint16_t>(step.at(1).toUInt()),
                                         parseFlags(step.at(2)), verb == "repeat"});
            } else if (verb == "grab") {
                // The second word is the grab id and the third picks the edge. "grab 2 down" calls
                // handleGrabbedHotKey(2, Pressed); any word other than "down" means Released.
                m_engine.handleGrabbedHotKey(
                    step.at(1).toUInt(), step.at(2) == "down" ? HotkeyEvent::Pressed : HotkeyEvent::Released);
            } else if (verb == "wait") {
                // This is the only step that moves time, so any debounce timer can fire only
                // inside a "wait".
                m_scheduler.advance(std::chrono::milliseconds(step.at(1).toInt()));
            } else if (verb == "reset") {
                // "reset" asks the engine to reset its monitor state. The rows below expect that
                // to release anything held and to drop a pending press.
                m_engine.resetMonitorState();
            } else if (verb == "regrab") {
                // "regrab" asks the engine to release its grabbed hotkeys. The table expects a
                // held chord to be released once, so a later "grab up" adds nothing.
                m_engine.releaseGrabbedHotkeys();
            } else {
                qFatal("unknown step %s", qPrintable(rawStep));
            }
        }
    }

    // Exposed so a test can replace the bindings between two run calls, as
    // releaseCarriesTheIntentThatWasPressed does.
    HotkeyEngine& engine() { return m_engine; }
    // Writes the engine's decision reports among the edges: "deciding", "undecided".
    void recordDecisions() {
        // Decisions go into the same list as edges, so the expected lists also check where
        // "deciding" falls relative to the pressed edge.
        m_engine.decision = [this](bool deciding) { edges << (deciding ? "deciding" : "undecided"); };
    }
    QStringList edges;

private:
    // m_clock is declared before m_scheduler, so it is built first and m_scheduler(m_clock)
    // receives a constructed clock. Swapping the two declarations would break that.
    ManualClock m_clock;
    ManualScheduler m_scheduler;
    // Declared last, so the engine is built after the scheduler and destroyed before it.
    HotkeyEngine m_engine;
};

} // namespace

class TestHotkeyEngine : public QObject {
    Q_OBJECT

private slots:
    // Each row lists its bindings, the step sequence, and every edge expected, in order, from a
    // fresh Driver.
    void sequences_data() {
        QTest::addColumn<QList<HotkeyBinding>>("hotkeys");
        QTest::addColumn<QString>("sequence");
        QTest::addColumn<QStringList>("expected");

        const QList<HotkeyBinding> defaults{fnAlone, controlFn};
        const HotkeyBinding controlShift =
            modifierOnly(HotkeyIntent::Dictation, 1, CarbonModifier::Control | CarbonModifier::Shift, false);
        const HotkeyBinding controlOption =
            modifierOnly(HotkeyIntent::SmartEdit, 2, CarbonModifier::Control | CarbonModifier::Option, false);
        const HotkeyBinding f5 = keyShortcut(HotkeyIntent::Dictation, 1, kF5, 0);
        const HotkeyBinding fnSpace = keyShortcut(HotkeyIntent::Vdi, 3, kSpace, 0, true);
        const HotkeyBinding controlOptionK =
            keyShortcut(HotkeyIntent::SmartEdit, 2, kK, CarbonModifier::Control | CarbonModifier::Option);

        // Modifier-only shortcuts.
        QTest::newRow("Fn then Control within 120 ms presses only the longer combination")
            << defaults << "flags fn; wait 50; flags fn+ctrl; flags fn; flags none"
            << QStringList{"smartEdit pressed", "smartEdit released"};
        // 119 ms is one short of the debounce, while the next row presses at exactly 120. Together
        // they fix the boundary as 120 ms inclusive.
        QTest::newRow("nothing is pressed before the 120 ms are over")
            << defaults << "flags fn; wait 119" << QStringList{};
        QTest::newRow("Fn held past 120 ms, then Control")
            << defaults << "flags fn; wait 120; flags fn+ctrl; flags fn; flags none"
            << QStringList{"dictation pressed", "dictation released", "smartEdit pressed",
                           "smartEdit released"};
        // With no binding longer than Fn, there is nothing to wait for, so the press comes on the
        // flags change itself.
        QTest::newRow("Fn alone without a longer combination presses at once")
            << QList<HotkeyBinding>{fnAlone} << "flags fn; flags none"
            << QStringList{"dictation pressed", "dictation released"};
        // Going from ctrl+shift straight to ctrl+opt counts as a new combination, not a release.
        // So the first binding is released and the second pressed, and "flags opt" reaches
        // nothing.
        QTest::newRow("swapping one modifier for another is no release transition")
            << QList<HotkeyBinding>{controlShift, controlOption}
            << "flags ctrl; flags ctrl+shift; flags ctrl+opt; flags opt; flags none"
            << QStringList{"dictation pressed", "dictation released", "smartEdit pressed",
                           "smartEdit released"};
        // Dropping Shift lands exactly on Control's flags, but arriving there by letting a key go
        // must not press.
        QTest::newRow("letting go of a modifier never presses")
            << QList<HotkeyBinding>{modifierOnly(HotkeyIntent::Dictation, 1, CarbonModifier::Control, false)}
            << "flags ctrl+shift; flags ctrl; flags none" << QStringList{};
        // Trace: ctrl+fn presses smartEdit at once and fn releases it. fn+caps is a change that is
        // not a release, so with controlFn longer, dictation is pressed after the 120 ms wait and
        // released by "none".
        QTest::newRow("caps lock toggle presses an idle combination that is held")
            << defaults << "flags ctrl+fn; flags fn; flags fn+caps; wait 120; flags none"
            << QStringList{"smartEdit pressed", "smartEdit released", "dictation pressed",
                           "dictation released"};
        // Fn seen both as a flags change and as key 63 must not double the edges.
        QTest::newRow("Fn reported both as flags and as key 63 gives one edge each way")
            << QList<HotkeyBinding>{fnAlone} << "flags fn; down 63 fn; up 63 none; flags none"
            << QStringList{"dictation pressed", "dictation released"};
        QTest::newRow("Fn key events alone") << QList<HotkeyBinding>{fnAlone} << "down 63 fn; up 63 none"
                                             << QStringList{"dictation pressed", "dictation released"};

        // Standalone keys.
        QTest::newRow("F5: one press however long it repeats, one release")
            << QList<HotkeyBinding>{f5} << "down 96 none; repeat 96 none; repeat 96 none; up 96 none"
            << QStringList{"dictation pressed", "dictation released"};
        // Shift and Fn each disqualify F5 as a standalone key, so neither pair of events delivers
        // anything.
        QTest::newRow("F5 with a modifier is not the standalone key")
            << QList<HotkeyBinding>{f5} << "down 96 shift; up 96 shift; down 96 fn; up 96 fn"
            << QStringList{};
        // The key-up is matched although Shift is now held, and the final key-down presses again,
        // which shows the held state was cleared.
        QTest::newRow("F5 released while a modifier is held is released")
            << QList<HotkeyBinding>{f5} << "down 96 none; flags shift; up 96 shift; flags none; down 96 none"
            << QStringList{"dictation pressed", "dictation released", "dictation pressed"};
        // Both bindings on F5 fire, and their releases follow the same list order as their
        // presses.
        QTest::newRow("two entries on the same key are both delivered in list order")
            << QList<HotkeyBinding>{f5, keyShortcut(HotkeyIntent::SmartEdit, 2, kF5, 0)}
            << "down 96 none; up 96 none"
            << QStringList{"dictation pressed", "smartEdit pressed", "dictation released",
                           "smartEdit released"};

        // Right Ctrl combinations.
        QTest::newRow("Fn + Space: one press per hold, auto-repeats included")
            << QList<HotkeyBinding>{fnSpace}
            << "flags fn; down 49 fn; repeat 49 fn; repeat 49 fn; up 49 fn; flags none; flags fn; down 49 fn"
            << QStringList{"vdi pressed", "vdi released", "vdi pressed"};
        // Once Fn is gone, the repeat adds no press, yet the key-up still releases the press made
        // with Fn held.
        QTest::newRow("Fn let go before Space still releases")
            << QList<HotkeyBinding>{fnSpace} << "flags fn; down 49 fn; flags none; repeat 49 none; up 49 none"
            << QStringList{"vdi pressed", "vdi released"};
        // Bare Space and Space with fn+ctrl both miss the binding, which requires exactly Fn.
        QTest::newRow("Fn combinations need exactly their flags")
            << QList<HotkeyBinding>{fnSpace} << "down 49 none; up 49 none; down 49 fn+ctrl; up 49 fn+ctrl"
            << QStringList{};

        // Grabbed chords.
        QTest::newRow("a grabbed chord repeating gives one press and one release")
            << QList<HotkeyBinding>{controlOptionK}
            << "grab 2 down; grab 2 down; grab 2 down; grab 2 up; grab 2 up"
            << QStringList{"smartEdit pressed", "smartEdit released"};
        // Id 9 belongs to no binding, so nothing is delivered. logsNameMatchedEdges shows that
        // such an id is still logged.
        QTest::newRow("a grabbed id no shortcut has is not delivered")
            << QList<HotkeyBinding>{controlOptionK} << "grab 9 down; grab 9 up" << QStringList{};

        // Re-activation releases what is held.
        QTest::newRow("replacing the grabs releases a held chord once")
            << QList<HotkeyBinding>{controlOptionK} << "grab 2 down; regrab; grab 2 up"
            << QStringList{"smartEdit pressed", "smartEdit released"};
        // The release edge comes from "reset", not from "flags none". The final "flags fn" presses
        // again, so the engine's state was cleared.
        QTest::newRow("new monitors release a held modifier-only shortcut once")
            << QList<HotkeyBinding>{fnAlone} << "flags fn; reset; flags none; flags fn"
            << QStringList{"dictation pressed", "dictation released", "dictation pressed"};
        // "reset" releases dictation, then vdi, matching the press order. The later up steps add
        // nothing.
        QTest::newRow("new monitors release held keys in press order")
            << QList<HotkeyBinding>{f5, fnSpace}
            << "down 96 none; flags fn; down 49 fn; reset; up 49 fn; up 96 fn"
            << QStringList{"dictation pressed", "vdi pressed", "dictation released", "vdi released"};
        // The 500 ms wait proves the pending debounce timer was dropped and never fires.
        QTest::newRow("new monitors drop a pending press without an edge")
            << defaults << "flags fn; reset; wait 500" << QStringList{};
    }

    // Each row builds its own Driver, so no engine state carries from one row to the next.
    void sequences() {
        QFETCH(QList<HotkeyBinding>, hotkeys);
        QFETCH(QString, sequence);
        QFETCH(QStringList, expected);
        Driver driver(hotkeys);
        driver.run(sequence);
        QCOMPARE(driver.edges, expected);
    }

    // The receiver opens the microphone at the first key-down of a press the debounce still decides, and
    // learns whether that press became a shortcut (its pressed edge) or nothing.
    void decisionWhileDebouncing_data() {
        QTest::addColumn<QList<HotkeyBinding>>("hotkeys");
        QTest::addColumn<QString>("sequence");
        QTest::addColumn<QStringList>("expected");
        const QList<HotkeyBinding> defaults{fnAlone, controlFn};
        // "deciding" is reported at the first change, before the debounce settles on the shorter
        // shortcut.
        QTest::newRow("the debounce runs out: the shorter shortcut is pressed")
            << defaults << "flags fn; wait 120; flags none"
            << QStringList{"deciding", "dictation pressed", "dictation released"};
        // The debounce is cut short by fn+ctrl, and the press goes to the longer combination.
        QTest::newRow("the longer combination is reached meanwhile")
            << defaults << "flags fn; wait 50; flags fn+ctrl; flags fn; flags none"
            << QStringList{"deciding", "smartEdit pressed", "smartEdit released"};
        // Right Ctrl pressed and let go with no other key is a tap, however short (toggle mode starts on it).
        for (const int held : {1, 40, 60, 90, 119}) {
            // Every hold here is below 120 ms, yet letting Fn go settles the press. For example,
            // with 40: flags fn reports "deciding", flags none gives the press then the release,
            // and wait 500 adds nothing.
            QTest::addRow("a tap of %d ms is a press and its release", held)
                << defaults << QStringLiteral("flags fn; wait %1; flags none; wait 500").arg(held)
                << QStringList{"deciding", "dictation pressed", "dictation released"};
        }
        // Ctrl+fn is reached at once, so there is no "deciding". Fn is then reached by a release,
        // so it presses nothing.
        QTest::newRow("Ctrl let go from Ctrl + Right Ctrl presses nothing")
            << defaults << "flags ctrl+fn; flags fn; wait 60; flags none; wait 500"
            << QStringList{"smartEdit pressed", "smartEdit released"};
        // fn+shift matches no binding, so the decision ends as "undecided", and "none" adds no
        // edge.
        QTest::newRow("a combination nobody configured comes to nothing")
            << defaults << "flags fn; flags fn+shift; wait 500; flags none"
            << QStringList{"deciding", "undecided"};
        // Installing new monitors during the wait reports "undecided" rather than leaving the
        // receiver waiting.
        QTest::newRow("new monitors end the wait")
            << defaults << "flags fn; reset; wait 500" << QStringList{"deciding", "undecided"};
        // No longer combination exists, so no decision is reported at all.
        QTest::newRow("nothing to decide without a longer combination")
            << QList<HotkeyBinding>{fnAlone} << "flags fn; flags none"
            << QStringList{"dictation pressed", "dictation released"};
        // Ctrl is held first and fn added after, so the longer combination is reached at once and
        // nothing is left to decide.
        QTest::newRow("the longer combination pressed at once decides nothing")
            << defaults << "flags ctrl; flags ctrl+fn; flags ctrl; flags none"
            << QStringList{"smartEdit pressed", "smartEdit released"};
    }

    // The decision callback must be installed before run, or the first "deciding" would be lost.
    void decisionWhileDebouncing() {
        QFETCH(QList<HotkeyBinding>, hotkeys);
        QFETCH(QString, sequence);
        QFETCH(QStringList, expected);
        Driver driver(hotkeys);
        driver.recordDecisions();
        driver.run(sequence);
        QCOMPARE(driver.edges, expected);
    }

    void releaseCarriesTheIntentThatWasPressed() {
        // The composition root replaces the list, then re-activates: the release goes to what was started.
        Driver driver({fnAlone});
        // Presses dictation through fnAlone.
        driver.run("flags fn");
        // Keeps id 1 and Fn but maps them to Vdi.
        driver.engine().setHotkeys({modifierOnly(HotkeyIntent::Vdi, 1, 0, true)});
        // The expected release names dictation, the intent taken at press time, not the one now
        // bound to id 1.
        driver.run("reset");
        QCOMPARE(driver.edges, (QStringList{"dictation pressed", "dictation released"}));
    }

    // A static table of which definitions registersGrab says need an X key grab. No Driver is
    // involved.
    void grabRegistrationTable_data() {
        QTest::addColumn<HotkeyDefinition>("definition");
        QTest::addColumn<bool>("grabbed");
        QTest::newRow("Control + Option + K") << HotkeyDefinition{1, kK, 0x1800, false, false} << true;
        // Bare K is grabbed, while bare F5 in the next row goes by the standalone path.
        QTest::newRow("bare K (not standalone-safe)") << HotkeyDefinition{1, kK, 0, false, false} << true;
        QTest::newRow("bare F5 (standalone path)") << HotkeyDefinition{1, kF5, 0, false, false} << false;
        // Adding Shift moves F5 off the standalone path and onto a grab.
        QTest::newRow("Shift + F5") << HotkeyDefinition{1, kF5, CarbonModifier::Shift, false, false} << true;
        // Fn combinations, with or without a key, are never grabbed.
        QTest::newRow("Fn + Space") << HotkeyDefinition{1, kSpace, 0, true, false} << false;
        QTest::newRow("Fn alone") << HotkeyDefinition{1, 0, 0, true, true} << false;
        // Grabbing Ctrl + Alt + A for a modifier-only Ctrl + Alt would take that chord from
        // every application and fire the shortcut twice.
        QTest::newRow("modifier-only Control + Option")
            << HotkeyDefinition{1, kA, 0x1800, false, true} << false;
    }

    void grabRegistrationTable() {
        QFETCH(HotkeyDefinition, definition);
        QFETCH(bool, grabbed);
        QCOMPARE(HotkeyEngine::registersGrab(definition), grabbed);
    }

    // Each driver lives in its own block, so the next scenario starts with a fresh engine, and the
    // scheduler is cleared before the lines are compared.
    void logsNameMatchedEdges() {
        RuntimeLogCapture log;
        {
            Driver driver({fnAlone, controlFn});
            // Trace: fn logs the debounce, and fn+ctrl cancels it and presses id 2. fn releases id
            // 2, and the 120 ms wait logs nothing because the pending press is gone.
            driver.run("flags fn; wait 50; flags fn+ctrl; flags fn; wait 120; flags none");
        }
        QCOMPARE(log.lines(),
                 (QStringList{
                     "Debouncing modifier-only press id=1 intent=dictation waiting 120ms for longer combo",
                     "Cancelled pending debounce id=1 flags changed away",
                     "Modifier-only hotkey pressed id=2 intent=smartEdit display=Ctrl + Right Ctrl",
                     "Modifier-only hotkey released id=2 intent=smartEdit display=Ctrl + Right Ctrl",
                 }));
        log.clear();
        {
            // Here Fn's binding carries key code 63, and its release is logged as "Function-only"
            // rather than "Modifier-only".
            Driver driver({modifierOnly(HotkeyIntent::Dictation, 1, 0, true, 63), controlFn});
            driver.run("flags fn; wait 120; flags none");
        }
        QCOMPARE(log.lines(),
                 (QStringList{
                     "Debouncing modifier-only press id=1 intent=dictation waiting 120ms for longer combo",
                     "Debounced modifier-only pressed id=1 intent=dictation",
                     "Function-only hotkey released id=1 intent=dictation",
                 }));
        log.clear();
        {
            Driver driver({keyShortcut(HotkeyIntent::SmartEdit, 2, kK, 0x1800),
                           keyShortcut(HotkeyIntent::Dictation, 1, kF5, 0)});
            // Grab 7 has no binding: it is logged with intent=none but delivers no edge.
            driver.run("grab 2 down; grab 2 up; grab 7 down; down 96 none; up 96 none");
        }
        QCOMPARE(log.lines(), (QStringList{
                                  "Global hotkey pressed id=2 intent=smartEdit",
                                  "Global hotkey released id=2 intent=smartEdit",
                                  "Global hotkey pressed id=7 intent=none",
                                  "Standalone hotkey pressed id=1 intent=dictation display=F5",
                                  "Standalone hotkey released id=1 intent=dictation display=F5",
                              }));
    }

    void unmatchedKeysAreNeverLogged() {
        // Typing in any application (letters, shifted letters, modifiers, keys of no shortcut) leaves no
        // trace in the log: it would be a keylogger writing passwords to a file.
        RuntimeLogCapture log;
        // Vdi sits on Space with modifiers, so the bare "down 49 none" below matches nothing, and
        // neither do keys 35, 0, 1, 9 and 36.
        Driver driver({fnAlone, controlFn, keyShortcut(HotkeyIntent::Vdi, 3, kSpace, 0x1800)});
        driver.run("down 35 none; up 35 none; flags shift; down 0 shift; up 0 shift; flags none; "
                   "down 1 none; repeat 1 none; up 1 none; flags cmd; down 9 cmd; up 9 cmd; flags none; "
                   "down 49 none; up 49 none; down 36 none; up 36 none");
        // An empty edge list confirms that none of these keys matched a shortcut.
        QCOMPARE(driver.edges, QStringList{});
        QCOMPARE(log.lines(), QStringList{});
    }
};

// No QGuiApplication is created, which fits an engine test that runs without an X server.
QTEST_GUILESS_MAIN(TestHotkeyEngine)
#include "tst_hotkey_engine.moc"
