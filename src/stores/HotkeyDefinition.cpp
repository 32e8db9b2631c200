/*
 * Converts global shortcuts between captured key events, their stored integer form, readable text
 * and JSON. captured turns a live event into either a modifier-only shortcut or a key with
 * modifiers, and refuses codes missing from the ShortcutKeys tables. displayString names a
 * definition through those same tables. toJson and fromJson round-trip the struct, and fromJson
 * checks every number before building it. Because all three paths share one table, they agree on
 * which codes count as keys.
 */
#include "HotkeyDefinition.h"

#include <QJsonDocument>
#include <QJsonValue>
#include <QStringList>

#include <cmath>
#include <limits>

namespace {

// Events and tables use 16-bit key codes while the stored field is 32-bit, so this bound limits
// both decoding and name lookup.
constexpr std::uint32_t maxKeyCode = 0xFFFF;

// Reads a JSON number that holds an unsigned 32-bit integer exactly.
std::optional<std::uint32_t> unsigned32(const QJsonValue& value) {
    if (!value.isDouble()) {
        return std::nullopt;
    }
    // JSON numbers arrive as doubles. For example, 3 passes, while 3.5, -1, 4294967296 and NaN
    // each fail one of the checks below.
    const double number = value.toDouble();
    if (!std::isfinite(number) || number < 0 || number > double(std::numeric_limits<std::uint32_t>::max()) ||
        std::floor(number) != number) {
        return std::nullopt;
    }
    // The cast is exact because the range and whole-number checks above have passed.
    return static_cast<std::uint32_t>(number);
}

// Absent or null reads as false; any other kind than a Boolean fails the decoding.
std::optional<bool> optionalFlag(const QJsonObject& object, const QString& key) {
    const QJsonValue value = object.value(key);
    // An object that leaves out a flag therefore decodes as if that flag were false.
    if (value.isUndefined() || value.isNull()) {
        return false;
    }
    if (!value.isBool()) {
        return std::nullopt;
    }
    return value.toBool();
}

bool modifierOnlyCaptureFlags(std::uint64_t flags) {
    // A modifier-only shortcut needs at least one flag and may not be Shift alone, which matches
    // captured's refusal of Shift-only key shortcuts.
    return flags != 0 && flags != ModifierFlag::Shift;
}

} // namespace

QString HotkeyDefinition::displayString() const {
    return displayString(keyCode, carbonModifiers, includesFunctionKey, isModifierOnly);
}

QString HotkeyDefinition::displayString(std::uint32_t keyCode, std::uint32_t carbonModifiers,
                                        bool includesFunctionKey, bool isModifierOnly) {
    // The keys as this desktop names them: the stored Command bit is Super, Option is Alt, Control is
    // (left) Ctrl, and the stored Fn flag is Right Ctrl. The order stays the stored form's: Super, Shift,
    // Alt, Ctrl, Right Ctrl.
    QStringList words;
    if (carbonModifiers & CarbonModifier::Command) {
        words << QStringLiteral("Super");
    }
    if (carbonModifiers & CarbonModifier::Shift) {
        words << QStringLiteral("Shift");
    }
    if (carbonModifiers & CarbonModifier::Option) {
        words << QStringLiteral("Alt");
    }
    if (carbonModifiers & CarbonModifier::Control) {
        words << QStringLiteral("Ctrl");
    }
    // When the Right Ctrl key itself is the key code, it is named once through the branch below
    // and skipped by the key branch.
    const bool isFunctionKey = keyCode == functionKeyCode;
    if (includesFunctionKey || isFunctionKey) {
        // Both the flag and the key code print the table's name for functionKeyCode.
        words << supportedKeyNames().value(functionKeyCode);
    }
    if (!isModifierOnly && !isFunctionKey) {
        // A code beyond the 16-bit range is not a key of any table: it is shown by its number.
        const auto& names = supportedKeyNames();
        // This guards the narrowing cast: without it, 65653 would truncate to 117 and show that
        // key's name. With the guard, 70000 shows as "Key 70000".
        const auto it =
            keyCode <= maxKeyCode ? names.constFind(static_cast<std::uint16_t>(keyCode)) : names.constEnd();
        words << (it != names.constEnd() ? *it : QStringLiteral("Key %1").arg(keyCode));
    }
    // For example, the Command and Shift bits with a key whose table name is N give "Super + Shift
    // + N".
    return words.join(QStringLiteral(" + "));
}

// Only the four Carbon bits are produced, which is why captured passes Right Ctrl separately as
// includesFunctionKey.
std::uint32_t HotkeyDefinition::carbonModifiersFrom(std::uint64_t modifierFlags) {
    std::uint32_t result = 0;
    if (modifierFlags & ModifierFlag::Command) {
        result |= CarbonModifier::Command;
    }
    if (modifierFlags & ModifierFlag::Shift) {
        result |= CarbonModifier::Shift;
    }
    if (modifierFlags & ModifierFlag::Option) {
        result |= CarbonModifier::Option;
    }
    if (modifierFlags & ModifierFlag::Control) {
        result |= CarbonModifier::Control;
    }
    return result;
}

std::optional<HotkeyDefinition> HotkeyDefinition::captured(std::uint32_t id, const HotkeyKeyEvent& event) {
    // Masking keeps only the shortcut bits, so other state bits in the event do not change the
    // result.
    const std::uint64_t flags = event.modifierFlags & ModifierFlag::ShortcutMask;
    const bool hasFn = (flags & ModifierFlag::Function) != 0;

    // A modifier change, or a key-down of Right Ctrl itself, with a usable modifier set becomes a
    // modifier-only shortcut with key code 0. For example, FlagsChanged with Command and Shift
    // gives carbon Command|Shift and isModifierOnly true.
    if ((event.kind == HotkeyKeyEvent::Kind::FlagsChanged || event.keyCode == functionKeyCode) &&
        modifierOnlyCaptureFlags(flags)) {
        return HotkeyDefinition{id, 0, carbonModifiersFrom(flags), hasFn, true};
    }

    const bool fnInvolved = hasFn || event.keyCode == functionKeyCode;
    // From here on the event must name a table key, and Shift alone is refused.
    if (!supportedKeyNames().contains(event.keyCode) || flags == ModifierFlag::Shift) {
        return std::nullopt;
    }
    // With no modifiers, only keys in the standalone-safe table are accepted, so any other bare
    // key is refused.
    if (flags == 0 && !standaloneSafeKeyNames().contains(event.keyCode)) {
        return std::nullopt;
    }
    // Right Ctrl together with key code 0 or its own code is stored in the modifier-only Right
    // Ctrl form, code 0 with the flag set.
    if (fnInvolved && (event.keyCode == 0 || event.keyCode == functionKeyCode)) {
        return HotkeyDefinition{id, 0, carbonModifiersFrom(flags), true, true};
    }
    // In every other case the result is a key shortcut; includesFunctionKey records that Right
    // Ctrl was held alongside the key.
    return HotkeyDefinition{id, event.keyCode, carbonModifiersFrom(flags), fnInvolved, false};
}

std::span<const ShortcutKey> HotkeyDefinition::shortcutKeys() {
    return ShortcutKeys::all();
}

const QMap<std::uint16_t, QString>& HotkeyDefinition::supportedKeyNames() {
    return ShortcutKeys::names();
}

const QMap<std::uint16_t, QString>& HotkeyDefinition::standaloneSafeKeyNames() {
    return ShortcutKeys::standaloneSafeNames();
}

QJsonObject HotkeyDefinition::toJson() const {
    // Numbers are stored as qint64 so values above 2^31 stay exact, and fromJson reads them back
    // through unsigned32.
    return QJsonObject{
        {QStringLiteral("id"), qint64(id)},
        {QStringLiteral("keyCode"), qint64(keyCode)},
        {QStringLiteral("carbonModifiers"), qint64(carbonModifiers)},
        {QStringLiteral("includesFunctionKey"), includesFunctionKey},
        {QStringLiteral("isModifierOnly"), isModifierOnly},
    };
}

QByteArray HotkeyDefinition::toJsonText() const {
    return QJsonDocument(toJson()).toJson(QJsonDocument::Compact);
}

std::optional<HotkeyDefinition> HotkeyDefinition::fromJson(const QJsonValue& json) {
    if (!json.isObject()) {
        return std::nullopt;
    }
    const QJsonObject object = json.toObject();
    const auto id = unsigned32(object.value(QStringLiteral("id")));
    const auto keyCode = unsigned32(object.value(QStringLiteral("keyCode")));
    const auto modifiers = unsigned32(object.value(QStringLiteral("carbonModifiers")));
    const auto includesFn = optionalFlag(object, QStringLiteral("includesFunctionKey"));
    const auto modifierOnly = optionalFlag(object, QStringLiteral("isModifierOnly"));
    // A single bad field rejects the whole object, and the 16-bit check keeps decoded codes in the
    // range that events and tables use.
    if (!id || !keyCode || !modifiers || !includesFn || !modifierOnly || *keyCode > maxKeyCode) {
        return std::nullopt;
    }
    return HotkeyDefinition{*id, *keyCode, *modifiers, *includesFn, *modifierOnly};
}

std::optional<HotkeyDefinition> HotkeyDefinition::fromJsonText(const QByteArray& text) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    // Parse errors and documents that are not objects, such as a bare array, yield nothing before
    // fromJson runs.
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        return std::nullopt;
    }
    return fromJson(document.object());
}
