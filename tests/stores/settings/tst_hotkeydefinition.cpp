/*
 * Exercises HotkeyDefinition's key tables, the mapping from event modifier flags to Carbon bits,
 * capturing a definition from a key-down or flags-changed event, the display text, the JSON round
 * trip and equality. Each data-driven pair has a _data method that builds named rows and a method
 * of the same name that fetches one row at a time and compares the result. The def helper fixes
 * the id at 7, the same id the captured test passes in, so expected rows differ only in the four
 * fields under test. No test depends on another or shares state with it.
 */
#include "HotkeyDefinition.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTest>

// QTest columns can only hold types registered as metatypes, so the enum and the optional
// definition must be declared before addColumn can use them.
Q_DECLARE_METATYPE(HotkeyKeyEvent::Kind)
Q_DECLARE_METATYPE(std::optional<HotkeyDefinition>)

namespace {
using Kind = HotkeyKeyEvent::Kind;
// Event-flag bits that the rows OR together to build an event's flags; results hold Carbon bits
// instead, which carbonModifiersFromEventFlags maps between.
constexpr std::uint64_t Cmd = ModifierFlag::Command;
constexpr std::uint64_t Shift = ModifierFlag::Shift;
constexpr std::uint64_t Opt = ModifierFlag::Option;
constexpr std::uint64_t Ctrl = ModifierFlag::Control;
constexpr std::uint64_t Fn = ModifierFlag::Function;
constexpr std::uint64_t CapsLock = 0x10000; // outside the shortcut mask

// Every expected value from this helper has id 7, matching the id captured() is given, so a row
// only has to spell out key code, modifiers and the two flags.
HotkeyDefinition def(std::uint32_t keyCode, std::uint32_t modifiers, bool fn, bool modifierOnly) {
    return HotkeyDefinition{7, keyCode, modifiers, fn, modifierOnly};
}
} // namespace

class TestHotkeyDefinition : public QObject {
    Q_OBJECT

private slots:
    // The standalone table must be a subset of the supported table with identical names; codes 63
    // (Right Ctrl) and 40 must be missing from it, so neither can be a hotkey without a modifier.
    void keyTablesHoldEveryKeyOnce() {
        const auto& supported = HotkeyDefinition::supportedKeyNames();
        const auto& standalone = HotkeyDefinition::standaloneSafeKeyNames();
        QCOMPARE(supported.size(), 75);
        QCOMPARE(standalone.size(), 20);
        const QList<QString> names = supported.values();
        // A set drops repeated names, so a set size still equal to 75 proves that every display
        // name is distinct.
        QCOMPARE(QSet<QString>(names.begin(), names.end()).size(), 75); // no name twice
        for (auto it = standalone.begin(); it != standalone.end(); ++it) {
            // value() returns an empty string for a missing key, so a standalone code absent from
            // the supported table would fail this comparison.
            QCOMPARE(supported.value(it.key()), it.value());
        }
        // A sample of each group against the macOS virtual key codes.
        const QList<std::pair<std::uint16_t, QString>> samples{
            {0, "A"},      {11, "B"},         {6, "Z"},       {29, "0"},         {25, "9"},
            {49, "Space"}, {51, "Backspace"}, {53, "Escape"}, {126, "Up Arrow"}, {125, "Down Arrow"},
            {122, "F1"},   {111, "F12"},      {64, "F17"},    {90, "F20"},       {63, "Right Ctrl"},
            {39, "'"},     {30, "]"},         {24, "="},      {27, "-"},         {43, ","},
        };
        for (const auto& [code, name] : samples) {
            QCOMPARE(supported.value(code), name);
        }
        QVERIFY(!standalone.contains(63));
        QVERIFY(!standalone.contains(40));
    }

    // Each flag maps to one Carbon bit: Command 0x100, Shift 0x200, Option 0x800, Control 0x1000.
    // Fn and the bit outside the mask contribute nothing, so all six together give
    // 0x100+0x200+0x800+0x1000 = 0x1B00.
    void carbonModifiersFromEventFlags() {
        QCOMPARE(HotkeyDefinition::carbonModifiersFrom(0), 0u);
        QCOMPARE(HotkeyDefinition::carbonModifiersFrom(Cmd), 0x100u);
        QCOMPARE(HotkeyDefinition::carbonModifiersFrom(Shift), 0x200u);
        QCOMPARE(HotkeyDefinition::carbonModifiersFrom(Opt), 0x800u);
        QCOMPARE(HotkeyDefinition::carbonModifiersFrom(Ctrl), 0x1000u);
        QCOMPARE(HotkeyDefinition::carbonModifiersFrom(Cmd | Shift | Opt | Ctrl | Fn | CapsLock), 0x1B00u);
    }

    // The rows fix the capture rules: a flags event yields only a modifier-only definition with
    // key code 0; a single Shift, or no masked flag at all, yields nothing; a key-down needs a
    // modifier other than Shift, Fn, or a standalone-safe key; and codes outside the table never
    // yield anything.
    void captured_data() {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<int>("keyCode");
        QTest::addColumn<quint64>("flags");
        QTest::addColumn<std::optional<HotkeyDefinition>>("expected");
        const std::optional<HotkeyDefinition> none;

        // Control+Option maps to 0x1000 | 0x800 = 0x1800; the key code of the flags event (59
        // here) is not kept.
        QTest::newRow("flags Control+Option: modifier-only")
            << Kind::FlagsChanged << 59 << quint64(Ctrl | Opt) << std::optional(def(0, 0x1800, false, true));
        // Shift is the only masked flag here and yields nothing, unlike Shift with Fn further
        // down.
        QTest::newRow("flags Shift alone: nothing") << Kind::FlagsChanged << 56 << quint64(Shift) << none;
        QTest::newRow("flags none: nothing") << Kind::FlagsChanged << 56 << quint64(0) << none;
        QTest::newRow("flags Shift+Fn: modifier-only with Fn")
            << Kind::FlagsChanged << 63 << quint64(Shift | Fn) << std::optional(def(0, 0x200, true, true));
        QTest::newRow("flags outside the mask are ignored")
            << Kind::FlagsChanged << 57 << quint64(CapsLock) << none;
        // Pressing code 63 counts as a modifier-only definition only when the Fn flag is set; it
        // is then recorded as includesFunctionKey with no Carbon bits.
        QTest::newRow("Fn key down with Fn: Fn alone")
            << Kind::KeyDown << 63 << quint64(Fn) << std::optional(def(0, 0, true, true));
        QTest::newRow("Fn key down, no flags: nothing") << Kind::KeyDown << 63 << quint64(0) << none;
        QTest::newRow("Fn key down with Command (no Fn flag): modifier-only, no Fn")
            << Kind::KeyDown << 63 << quint64(Cmd) << std::optional(def(0, 0x100, false, true));
        QTest::newRow("Space with Fn: Fn combination")
            << Kind::KeyDown << 49 << quint64(Fn) << std::optional(def(49, 0, true, false));
        // Key A has code 0, the same value a modifier-only definition stores, so only
        // isModifierOnly separates this row from the Command+A row below.
        QTest::newRow("A with Fn+Control: modifier-only Control+Fn")
            << Kind::KeyDown << 0 << quint64(Fn | Ctrl) << std::optional(def(0, 0x1000, true, true));
        QTest::newRow("A with Command: combination with A")
            << Kind::KeyDown << 0 << quint64(Cmd) << std::optional(def(0, 0x100, false, false));
        QTest::newRow("F6 alone: standalone key")
            << Kind::KeyDown << 97 << quint64(0) << std::optional(def(97, 0, false, false));
        // The bit outside the mask is dropped before deciding, so F6 is treated as pressed alone.
        QTest::newRow("F6 with CapsLock only: standalone key")
            << Kind::KeyDown << 97 << quint64(CapsLock) << std::optional(def(97, 0, false, false));
        QTest::newRow("K alone: nothing") << Kind::KeyDown << 40 << quint64(0) << none;
        QTest::newRow("K with Shift alone: nothing") << Kind::KeyDown << 40 << quint64(Shift) << none;
        // Shift alone does not count as a modifier even for a standalone-safe key: the row yields
        // nothing.
        QTest::newRow("F6 with Shift alone: nothing") << Kind::KeyDown << 97 << quint64(Shift) << none;
        QTest::newRow("K with Shift+Command")
            << Kind::KeyDown << 40 << quint64(Shift | Cmd) << std::optional(def(40, 0x300, false, false));
        // Code 117 is absent from the supported table, so even three modifiers do not make it
        // capturable.
        QTest::newRow("key outside the table with modifiers: nothing")
            << Kind::KeyDown << 117 << quint64(Cmd | Ctrl | Opt) << none;
        QTest::newRow("Return with all four modifiers")
            << Kind::KeyDown << 36 << quint64(Cmd | Shift | Opt | Ctrl)
            << std::optional(def(36, 0x1B00, false, false));
    }

    // Checks presence first, then compares each field separately, so a failing row names the field
    // that differs.
    void captured() {
        QFETCH(Kind, kind);
        QFETCH(int, keyCode);
        QFETCH(quint64, flags);
        QFETCH(std::optional<HotkeyDefinition>, expected);
        const auto result =
            HotkeyDefinition::captured(7, HotkeyKeyEvent{kind, std::uint16_t(keyCode), flags});
        QCOMPARE(result.has_value(), expected.has_value());
        if (expected) {
            QCOMPARE(result->id, expected->id);
            QCOMPARE(result->keyCode, expected->keyCode);
            QCOMPARE(result->carbonModifiers, expected->carbonModifiers);
            QCOMPARE(result->includesFunctionKey, expected->includesFunctionKey);
            QCOMPARE(result->isModifierOnly, expected->isModifierOnly);
        }
    }

    void displayString_data() {
        QTest::addColumn<uint>("keyCode");
        QTest::addColumn<uint>("modifiers");
        QTest::addColumn<bool>("fn");
        QTest::addColumn<bool>("modifierOnly");
        QTest::addColumn<QString>("expected");
        // The keys as pressed on this desktop, always in the order Super, Shift, Alt, Ctrl, Right Ctrl.
        QTest::newRow("Control+Option+Space") << 49u << 0x1800u << false << false << "Alt + Ctrl + Space";
        // Fn shows as "Right Ctrl" whether it is stored as the Fn flag, as here, or as key code 63
        // with no flag.
        QTest::newRow("default dictation: Fn") << 0u << 0u << true << true << "Right Ctrl";
        QTest::newRow("Command+A") << 0u << 0x100u << false << false << "Super + A";
        // A code missing from the name table shows as "Key" followed by its number.
        QTest::newRow("unknown key") << 117u << 0x100u << false << false << "Super + Key 117";
        QTest::newRow("modifier order is fixed")
            << 40u << 0x1B00u << false << false << "Super + Shift + Alt + Ctrl + K";
        QTest::newRow("modifier-only Control+Option") << 0u << 0x1800u << false << true << "Alt + Ctrl";
        QTest::newRow("Control+Fn modifier-only") << 0u << 0x1000u << true << true << "Ctrl + Right Ctrl";
        QTest::newRow("Fn combination") << 49u << 0u << true << false << "Right Ctrl + Space";
        QTest::newRow("Fn key code alone") << 63u << 0u << false << false << "Right Ctrl";
        QTest::newRow("standalone F6") << 97u << 0u << false << false << "F6";
        QTest::newRow("backspace") << 51u << 0x1000u << false << false << "Ctrl + Backspace";
        // A modifier-only definition with no Carbon bits and no Fn has no parts, so the text is
        // empty.
        QTest::newRow("nothing at all") << 0u << 0u << false << true << "";
        // 65536 is one past the 16-bit range; the text shows the full number rather than a
        // truncated value such as 0.
        QTest::newRow("code beyond 16 bits is not wrapped")
            << 65536u << 0x100u << false << false << "Super + Key 65536";
    }

    // The static form and the member form must agree for the same five fields.
    void displayString() {
        QFETCH(uint, keyCode);
        QFETCH(uint, modifiers);
        QFETCH(bool, fn);
        QFETCH(bool, modifierOnly);
        QFETCH(QString, expected);
        QCOMPARE(HotkeyDefinition::displayString(keyCode, modifiers, fn, modifierOnly), expected);
        QCOMPARE((HotkeyDefinition{1, keyCode, modifiers, fn, modifierOnly}.displayString()), expected);
    }

    void encodingWritesAllFiveKeys() {
        // 6144 is 0x1800, the Control+Option bits.
        const HotkeyDefinition hotkey{3, 49, 6144, false, true};
        const QJsonObject json = QJsonDocument::fromJson(hotkey.toJsonText()).object();
        QCOMPARE(json.size(), 5);
        QCOMPARE(json.value("id"), QJsonValue(3));
        QCOMPARE(json.value("keyCode"), QJsonValue(49));
        QCOMPARE(json.value("carbonModifiers"), QJsonValue(6144));
        QCOMPARE(json.value("includesFunctionKey"), QJsonValue(false));
        QCOMPARE(json.value("isModifierOnly"), QJsonValue(true));
        QVERIFY(!hotkey.toJsonText().contains(' ')); // compact
        QCOMPARE(HotkeyDefinition::fromJsonText(hotkey.toJsonText()), std::optional(hotkey));
        // The top of each accepted range: 32 bits for id and modifiers, 16 bits for the key code.
        // The decoding rows reject values one step beyond these.
        const HotkeyDefinition largest{0xFFFFFFFFu, 0xFFFF, 0xFFFFFFFFu, true, false};
        QCOMPARE(HotkeyDefinition::fromJsonText(largest.toJsonText()), std::optional(largest));
    }

    // Rows fix the decoding rules: id, keyCode and carbonModifiers are required whole,
    // non-negative numbers within range; the two flags may be absent or null (read as false) but
    // must otherwise be booleans; unknown keys are ignored; anything other than a valid JSON
    // object yields nothing.
    void decoding_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<std::optional<HotkeyDefinition>>("expected");
        const std::optional<HotkeyDefinition> none;
        QTest::newRow("flags absent read as false")
            << QByteArray(R"({"id":1,"keyCode":0,"carbonModifiers":0})")
            << std::optional(HotkeyDefinition{1, 0, 0, false, false});
        QTest::newRow("flags null read as false")
            << QByteArray(
                   R"({"id":1,"keyCode":5,"carbonModifiers":256,"includesFunctionKey":null,"isModifierOnly":null})")
            << std::optional(HotkeyDefinition{1, 5, 256, false, false});
        QTest::newRow("unknown keys ignored")
            << QByteArray(R"({"id":2,"keyCode":49,"carbonModifiers":4096,"isModifierOnly":true,"extra":[1]})")
            << std::optional(HotkeyDefinition{2, 49, 4096, false, true});
        // 2.0 is accepted because the check is on the numeric value, not on how it is written,
        // while 0.5 in a later row is refused.
        QTest::newRow("whole number written with a fraction")
            << QByteArray(R"({"id":2.0,"keyCode":49,"carbonModifiers":0})")
            << std::optional(HotkeyDefinition{2, 49, 0, false, false});
        QTest::newRow("missing carbonModifiers") << QByteArray(R"({"id":1,"keyCode":0})") << none;
        QTest::newRow("missing id") << QByteArray(R"({"keyCode":0,"carbonModifiers":0})") << none;
        QTest::newRow("id as string") << QByteArray(R"({"id":"1","keyCode":0,"carbonModifiers":0})") << none;
        QTest::newRow("keyCode null") << QByteArray(R"({"id":1,"keyCode":null,"carbonModifiers":0})") << none;
        QTest::newRow("negative") << QByteArray(R"({"id":1,"keyCode":0,"carbonModifiers":-1})") << none;
        QTest::newRow("fraction") << QByteArray(R"({"id":1,"keyCode":0.5,"carbonModifiers":0})") << none;
        QTest::newRow("beyond 32 bits")
            << QByteArray(R"({"id":4294967296,"keyCode":0,"carbonModifiers":0})") << none;
        QTest::newRow("key code beyond 16 bits")
            << QByteArray(R"({"id":1,"keyCode":65536,"carbonModifiers":0})") << none;
        QTest::newRow("flag as number")
            << QByteArray(R"({"id":1,"keyCode":0,"carbonModifiers":0,"includesFunctionKey":1})") << none;
        QTest::newRow("flag as string")
            << QByteArray(R"({"id":1,"keyCode":0,"carbonModifiers":0,"isModifierOnly":"true"})") << none;
        QTest::newRow("array") << QByteArray(R"([1,0,0])") << none;
        QTest::newRow("not JSON") << QByteArray("{id:1") << none;
        QTest::newRow("empty") << QByteArray() << none;
    }

    void decoding() {
        QFETCH(QByteArray, json);
        QFETCH(std::optional<HotkeyDefinition>, expected);
        // Comparing the optionals uses operator== on the definition, whose coverage of every field
        // the next test checks.
        QCOMPARE(HotkeyDefinition::fromJsonText(json), expected);
    }

    // Each inequality changes exactly one field, so leaving any field out of operator== makes one
    // of these lines fail.
    void equalityComparesEveryField() {
        const HotkeyDefinition base{1, 49, 0x100, false, false};
        QVERIFY(base == (HotkeyDefinition{1, 49, 0x100, false, false}));
        QVERIFY(base != (HotkeyDefinition{2, 49, 0x100, false, false}));
        QVERIFY(base != (HotkeyDefinition{1, 48, 0x100, false, false}));
        QVERIFY(base != (HotkeyDefinition{1, 49, 0x200, false, false}));
        QVERIFY(base != (HotkeyDefinition{1, 49, 0x100, true, false}));
        QVERIFY(base != (HotkeyDefinition{1, 49, 0x100, false, true}));
    }
};

// The test needs no GUI, and the .moc include is required because the Q_OBJECT class is declared
// in this .cpp file.
QTEST_GUILESS_MAIN(TestHotkeyDefinition)
#include "tst_hotkeydefinition.moc"
