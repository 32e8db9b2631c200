/*
 * Keeps the user's settings in memory and in a UserDefaults store, driven by one table of Setting
 * rows: each row names a Values member, its setter, its default and optional accept and limit
 * functions. Generic visitors walk that table to load from the store, reset through the setters,
 * apply a cloud JSON map and build cloud payloads. Every setter updates m_values, emits its
 * signal, writes the store and then runs the callbacks. The backend URL comes first from
 * environment variables and is never written by a load. Shortcuts are stored as JSON text,
 * normalised on write and on load, and the earlier on/off verbatim flag is read and sent beside
 * the style.
 */
#include "AppSettings.h"

#include "AppLogger.h"
#include "EnvLoader.h"

#include <QtGlobal>

#include <algorithm>
#include <cmath>
#include <tuple>
#include <type_traits>

namespace {

using Values = AppSettings::Values;

// One persisted setting: its name (the user-defaults key is "quillvane." + name; a synced setting has
// the name as its cloud key too), where its value lives, its setter and its default. Values read from
// the store or the cloud must pass `accepts` when it is given; otherwise they are taken as they are,
// unknown texts included (a newer client may know them). Numbers from either go through `limit`.
template <class T> struct Setting {
    using Param = std::conditional_t<std::is_scalar_v<T>, T, const T&>;
    const char* name;
    // Read and written as m_values.*setting.field by the load, the remote apply and the payload
    // builders.
    T Values::*field;
    // Param passes scalars by value and other types by const reference, so the pointer matches
    // setters such as setSilenceThreshold(int) and setHotkey(const HotkeyDefinition&); the reset
    // and the remote apply call through it.
    void (AppSettings::*set)(Param);
    T fallback;
    // Null accepts any value; of the rows below, only the verbatim style sets it.
    bool (*accepts)(const T&) = nullptr;
    // storedValue and cloudValue call this without a null check for every int or double row, so
    // any such row must set it, as the typing delay and the silence threshold do.
    T (*limit)(double) = nullptr;

    // For example "silence_threshold" gives the store key "quillvane.silence_threshold".
    QString key() const { return QStringLiteral("quillvane.") + QLatin1String(name); }
};

// Checks only texts read from the store or the cloud; setVerbatimModeStyle stores any text it is
// given.
bool isVerbatimModeStyle(const QString& style) {
    return style == QLatin1String("off") || style == QLatin1String("assisted") ||
           style == QLatin1String("strict");
}

// For example 0 or -5 become 0.001, while 0.02 stays 0.02.
double atLeastOneMillisecond(double seconds) {
    return std::max(seconds, 0.001);
}

// Rounded (halves away from zero), then clamped; clamping in floating point keeps numbers beyond the
// integer range from overflowing.
int silenceThresholdInRange(double value) {
    // For example 180.5 gives 181, 50 gives 100 and 1e12 gives 800.
    return int(std::clamp(std::round(value), 100.0, 800.0));
}

// The settings and their defaults, each written here once.
const Setting<QUrl> kBackendURL{.name = "backend_url",
                                .field = &Values::backendBaseURL,
                                .set = &AppSettings::setBackendBaseURL,
                                .fallback = QUrl(QStringLiteral("https://api.quillvane.app"))};
const Setting<bool> kAutoSpaceEnabled{.name = "auto_space_enabled",
                                      .field = &Values::autoSpaceEnabled,
                                      .set = &AppSettings::setAutoSpaceEnabled,
                                      .fallback = true};
const Setting<QString> kVerbatimModeStyle{.name = "verbatim_mode_style",
                                          .field = &Values::verbatimModeStyle,
                                          .set = &AppSettings::setVerbatimModeStyle,
                                          .fallback = QStringLiteral("off"),
                                          .accepts = &isVerbatimModeStyle};
const Setting<bool> kDisableEmailFormatting{.name = "disable_email_formatting",
                                            .field = &Values::disableEmailFormatting,
                                            .set = &AppSettings::setDisableEmailFormatting,
                                            .fallback = false};
const Setting<bool> kForceLowercaseOutput{.name = "force_lowercase_output",
                                          .field = &Values::forceLowercaseOutput,
                                          .set = &AppSettings::setForceLowercaseOutput,
                                          .fallback = false};
const Setting<bool> kAutoPauseMedia{.name = "auto_pause_media",
                                    .field = &Values::autoPauseMedia,
                                    .set = &AppSettings::setAutoPauseMedia,
                                    .fallback = true};
// No accepts function, so any stored or cloud text is taken as the mode.
const Setting<QString> kMouseShortcutMode{.name = "mouse_shortcut_mode",
                                          .field = &Values::mouseShortcutMode,
                                          .set = &AppSettings::setMouseShortcutMode,
                                          .fallback = QStringLiteral("dictation")};
const Setting<bool> kToggleHotkeyMode{.name = "toggle_hotkey_mode",
                                      .field = &Values::toggleHotkeyMode,
                                      .set = &AppSettings::setToggleHotkeyMode,
                                      .fallback = false};
// In seconds, as atLeastOneMillisecond reads it: 0.01 is ten milliseconds.
const Setting<double> kVdiTypingDelay{.name = "vdi_typing_delay",
                                      .field = &Values::vdiTypingDelay,
                                      .set = &AppSettings::setVdiTypingDelay,
                                      .fallback = 0.01,
                                      .limit = &atLeastOneMillisecond};
const Setting<int> kSilenceThreshold{.name = "silence_threshold",
                                     .field = &Values::silenceThreshold,
                                     .set = &AppSettings::setSilenceThreshold,
                                     .fallback = 180,
                                     .limit = &silenceThresholdInRange};
// The load reads this row with a plain stringValue and not through storedValue; a reset passes
// nullopt to the setter, which removes the key.
const Setting<std::optional<QString>> kSelectedInputDeviceUID{.name = "selected_input_device_uid",
                                                              .field = &Values::selectedInputDeviceUID,
                                                              .set = &AppSettings::setSelectedInputDeviceUID,
                                                              .fallback = std::nullopt};
const Setting<bool> kSmartEditHotkeyEnabled{.name = "smart_edit_hotkey_enabled",
                                            .field = &Values::smartEditHotkeyEnabled,
                                            .set = &AppSettings::setSmartEditHotkeyEnabled,
                                            .fallback = true};
const Setting<bool> kVdiHotkeyEnabled{.name = "vdi_hotkey_enabled",
                                      .field = &Values::vdiHotkeyEnabled,
                                      .set = &AppSettings::setVdiHotkeyEnabled,
                                      .fallback = false};
// Right Ctrl held alone (dictation), Ctrl and Right Ctrl held (AI Mode), Ctrl + Alt + Space (Typing Mode).
const Setting<HotkeyDefinition> kHotkey{.name = "hotkey",
                                        .field = &Values::hotkey,
                                        .set = &AppSettings::setHotkey,
                                        .fallback = HotkeyDefinition{1, 0, 0, true, true}};
const Setting<HotkeyDefinition> kSmartEditHotkey{
    .name = "smart_edit_hotkey",
    .field = &Values::smartEditHotkey,
    .set = &AppSettings::setSmartEditHotkey,
    .fallback = HotkeyDefinition{2, 0, CarbonModifier::Control, true, true}};
const Setting<HotkeyDefinition> kVdiHotkey{
    .name = "vdi_hotkey",
    .field = &Values::vdiHotkey,
    .set = &AppSettings::setVdiHotkey,
    .fallback = HotkeyDefinition{3, 49, CarbonModifier::Control | CarbonModifier::Option, false, false}};

// The earlier form of the verbatim setting: read from the store and the cloud and sent in the cloud
// payload, never written to the store.
struct LegacyVerbatimFlag {
    // Only a name: no field, setter or default. Visitors of kCloudOrder must branch on this type
    // before touching those members.
    const char* name = "verbatim_mode_enabled";
    QString key() const { return QStringLiteral("quillvane.") + QLatin1String(name); }
};
const LegacyVerbatimFlag kVerbatimModeEnabled;

// Every setting in declaration order: the order of the load and of a reset.
const auto kSettings =
    std::tie(kBackendURL, kAutoSpaceEnabled, kVerbatimModeStyle, kDisableEmailFormatting,
             kForceLowercaseOutput, kAutoPauseMedia, kMouseShortcutMode, kToggleHotkeyMode, kVdiTypingDelay,
             kSilenceThreshold, kSelectedInputDeviceUID, kSmartEditHotkeyEnabled, kVdiHotkeyEnabled, kHotkey,
             kSmartEditHotkey, kVdiHotkey);
// The synced settings, in the order a cloud configuration is applied; the cloud payload holds these.
const auto kCloudOrder =
    std::tie(kAutoSpaceEnabled, kVerbatimModeStyle, kVerbatimModeEnabled, kDisableEmailFormatting,
             kForceLowercaseOutput, kAutoPauseMedia, kMouseShortcutMode, kToggleHotkeyMode,
             kSmartEditHotkeyEnabled, kVdiHotkeyEnabled, kVdiTypingDelay, kSilenceThreshold);

template <class Table, class Visit> void forEach(const Table& table, Visit&& visit) {
    // The comma fold calls visit once per tuple element, left to right; the elements have
    // different types, so visit must be a generic lambda.
    std::apply([&](const auto&... setting) { (visit(setting), ...); }, table);
}

// A value of the setting's kind from the store, accepted and limited; nothing when absent, of another
// kind or not accepted.
template <class T> std::optional<T> storedValue(const UserDefaults& store, const Setting<T>& setting) {
    std::optional<T> value;
    // Only bool, QString, int and double are read here; for any other T the result stays empty, so
    // the load handles URLs, optional texts and shortcuts itself.
    if constexpr (std::is_same_v<T, bool>) {
        value = store.boolValue(setting.key());
    } else if constexpr (std::is_same_v<T, QString>) {
        value = store.stringValue(setting.key());
    } else if constexpr (std::is_same_v<T, int>) {
        if (const auto number = store.integerValue(setting.key())) {
            // The integer goes through limit as a double, so a stored 50 loads as 100.
            value = setting.limit(double(*number));
        }
    } else if constexpr (std::is_same_v<T, double>) {
        if (const auto number = store.doubleValue(setting.key())) {
            value = setting.limit(*number);
        }
    }
    // The accept check runs on the already limited value.
    if (value && setting.accepts && !setting.accepts(*value)) {
        value.reset();
    }
    return value;
}

// The same for a value of the cloud map: only the expected JSON kind, never coerced; numbers that are
// not finite have no value.
template <class T> std::optional<T> cloudValue(const JSONValue::Object& settings, const Setting<T>& setting) {
    // Cloud keys are the bare name without the "quillvane." prefix.
    const auto it = settings.find(QLatin1String(setting.name));
    if (it == settings.end()) {
        return std::nullopt;
    }
    const JSONValue& json = it->second;
    std::optional<T> value;
    if constexpr (std::is_same_v<T, bool>) {
        if (json.kind() == JSONValue::Kind::Bool) {
            value = json.boolValue();
        }
    } else if constexpr (std::is_same_v<T, QString>) {
        if (json.kind() == JSONValue::Kind::String) {
            value = json.stringValue();
        }
    } else {
        // This branch serves both int and double rows: a JSON 180.7 for the silence threshold is
        // rounded and clamped to 181.
        if (json.kind() == JSONValue::Kind::Number && std::isfinite(json.numberValue())) {
            value = setting.limit(json.numberValue());
        }
    }
    if (value && setting.accepts && !setting.accepts(*value)) {
        value.reset();
    }
    return value;
}

template <class T> JSONValue cloudForm(const T& value) {
    if constexpr (std::is_same_v<T, bool>) {
        return JSONValue::boolean(value);
    } else if constexpr (std::is_same_v<T, QString>) {
        return JSONValue::string(value);
    } else {
        // Ints and doubles both leave as JSON numbers; URLs, optional texts and shortcuts are
        // never in kCloudOrder, so they never reach this.
        return JSONValue::number(double(value));
    }
}

// A URL text that parses; nothing for an empty or malformed text.
std::optional<QUrl> parsedURL(const QString& text) {
    // StrictMode reports invalid characters as an error rather than correcting them; isValid still
    // accepts relative texts.
    const QUrl url(text, QUrl::StrictMode);
    if (text.isEmpty() || !url.isValid()) {
        return std::nullopt;
    }
    return url;
}

// An environment value trimmed at both ends; nothing when absent or blank.
std::optional<QString> environmentValue(const char* name) {
    // qEnvironmentVariable yields an empty string for an unset variable, so unset and blank both
    // end here as nothing.
    const QString value = qEnvironmentVariable(name).trimmed();
    if (value.isEmpty()) {
        return std::nullopt;
    }
    return value;
}

} // namespace

QUrl AppSettings::builtInDefaultBackendBaseURL() {
    return kBackendURL.fallback;
}

HotkeyDefinition AppSettings::defaultHotkey() {
    return kHotkey.fallback;
}

HotkeyDefinition AppSettings::defaultSmartEditHotkey() {
    return kSmartEditHotkey.fallback;
}

// The store is held by reference, so it must outlive this object; every value is read before the
// constructor returns.
AppSettings::AppSettings(UserDefaults& defaults, QObject* parent) : QObject(parent), m_defaults(defaults) {
    load();
}

// Precedence: QUILLVANE_BACKEND_URL, then QUILLVANE_BACKEND_LOCAL_URL only in a development or
// local environment, then QUILLVANE_BACKEND_REMOTE_URL. `name`, when given, receives the variable
// that supplied the text and is left untouched when none did. The text is not parsed here.
std::optional<QString> AppSettings::environmentBackendURLString(const char** name) {
    const auto named = [name](const char* variable) {
        auto url = environmentValue(variable);
        if (url && name) {
            *name = variable;
        }
        return url;
    };
    if (auto url = named("QUILLVANE_BACKEND_URL")) {
        return url;
    }
    // Trimmed and lowercased, so " Development " counts as "development".
    const QString environment = qEnvironmentVariable("QUILLVANE_APP_ENV").trimmed().toLower();
    if (environment == QLatin1String("development") || environment == QLatin1String("local")) {
        if (auto url = named("QUILLVANE_BACKEND_LOCAL_URL")) {
            return url;
        }
    }
    return named("QUILLVANE_BACKEND_REMOTE_URL");
}

// The built-in address never counts as stored, even when the store holds that same text. Any other
// address counts as stored unless the environment names a text that parses to it.
bool AppSettings::backendBaseURLIsStored() const {
    if (m_values.backendBaseURL == builtInDefaultBackendBaseURL()) {
        return false;
    }
    const auto text = environmentBackendURLString();
    // Comparing an empty optional with the URL gives true, so with no environment text any
    // non-built-in address is stored.
    return !text || parsedURL(*text) != m_values.backendBaseURL;
}

QString AppSettings::backendBaseURLOrigin() const {
    if (m_values.backendBaseURL == builtInDefaultBackendBaseURL()) {
        return {};
    }
    if (backendBaseURLIsStored()) {
        return QStringLiteral("the settings");
    }
    // Reaching this point means the environment's text parsed to the address in use, so the call
    // below sets the variable's name.
    const char* variable = nullptr;
    // Called only to learn which variable supplied the address; the text itself is already known
    // to match.
    environmentBackendURLString(&variable);
    const QString name = QString::fromLatin1(variable);
    const QString file = EnvLoader::fileThatSet(name);
    // An empty file name selects the plain environment-variable wording; otherwise the result
    // reads like "QUILLVANE_BACKEND_URL in /path/.env".
    return file.isEmpty() ? QStringLiteral("the environment variable ") + name
                          : name + QStringLiteral(" in ") + file;
}

// The environment's URL, or the built-in default when the environment names none or names one that
// does not parse.
QUrl AppSettings::environmentOrBuiltInBackendBaseURL() {
    if (const auto text = environmentBackendURLString()) {
        if (const auto url = parsedURL(*text)) {
            return *url;
        }
    }
    return builtInDefaultBackendBaseURL();
}

void AppSettings::load() {
    // A const view, so the table reads use only the store's read calls; loadHotkey goes through
    // m_defaults and may still write.
    const UserDefaults& store = m_defaults;
    forEach(kSettings, [&](const auto& setting) {
        using T = std::remove_cvref_t<decltype(setting.fallback)>;
        T& field = m_values.*setting.field;
        if constexpr (std::is_same_v<T, QUrl>) {
            // The environment beats the store; a text that does not parse falls back to the
            // environment or the built-in default. Loading never writes this key.
            const auto environmentURL = environmentBackendURLString();
            const QString chosen =
                environmentURL ? *environmentURL
                               : store.stringValue(setting.key()).value_or(setting.fallback.toString());
            // A text that does not parse, such as an environment value with invalid characters,
            // leaves the environment's parsed URL or the built-in one.
            field = parsedURL(chosen).value_or(environmentOrBuiltInBackendBaseURL());
        } else if constexpr (std::is_same_v<T, std::optional<QString>>) {
            // Any stored text is taken; an absent key leaves no device.
            field = store.stringValue(setting.key());
        } else if constexpr (std::is_same_v<T, HotkeyDefinition>) {
            field = loadHotkey(setting.key(), setting.fallback);
        } else {
            field = storedValue(store, setting).value_or(setting.fallback);
        }
    });
    // A missing or unknown style falls back to the earlier on/off flag.
    if (!storedValue(store, kVerbatimModeStyle)) {
        // A stored true gives "assisted"; false or absent gives "off". An unknown stored style
        // such as "fancy" is also replaced here, while the store keeps "fancy".
        m_values.verbatimModeStyle = store.boolValue(kVerbatimModeEnabled.key()).value_or(false)
                                         ? QStringLiteral("assisted")
                                         : QStringLiteral("off");
    }
}

// For example key code 0 with includesFunctionKey true and isModifierOnly false comes back
// modifier-only. A hotkey with functionKeyCode and the flag becomes key code 0 and modifier-only,
// and all other key codes pass unchanged.
HotkeyDefinition AppSettings::normalizedForStorage(const HotkeyDefinition& hotkey) {
    HotkeyDefinition result = hotkey;
    if (hotkey.keyCode == 0) {
        result.isModifierOnly = hotkey.includesFunctionKey || hotkey.isModifierOnly;
    } else if (hotkey.keyCode == HotkeyDefinition::functionKeyCode && hotkey.includesFunctionKey) {
        result.keyCode = 0;
        result.includesFunctionKey = true;
        result.isModifierOnly = true;
    }
    return result;
}

// The stored data is rewritten only when normalisation changed it, so loading an already normal
// shortcut writes nothing.
HotkeyDefinition AppSettings::loadHotkey(const QString& key, const HotkeyDefinition& fallback) {
    const auto data = m_defaults.dataValue(key);
    if (!data) {
        return fallback;
    }
    const auto decoded = HotkeyDefinition::fromJsonText(*data);
    if (!decoded) {
        // Same fallback as an absent key, so a broken entry and no entry behave alike.
        return fallback; // left in the store until the shortcut is next assigned
    }
    const HotkeyDefinition normalized = normalizedForStorage(*decoded);
    if (normalized != *decoded) {
        m_defaults.setData(key, normalized.toJsonText());
    }
    return normalized;
}

void AppSettings::fireChange() {
    // An unset std::function throws when called, hence the check on each callback.
    if (onChange) {
        onChange();
    }
}

void AppSettings::fireHotkeysChanged() {
    if (onHotkeysChanged) {
        onHotkeysChanged();
    }
}

// Only the stored copy is normalised; m_values and the signal keep the caller's form until the
// next load.
void AppSettings::persist(const HotkeyDefinition& hotkey, const QString& key) {
    // Encoding a shortcut cannot fail here: its fields are plain integers and Booleans.
    m_defaults.setData(key, normalizedForStorage(hotkey).toJsonText());
    // Shortcut changes run onHotkeysChanged only, never onChange.
    fireHotkeysChanged();
}

// Runs in this order even when the value is unchanged: field, signal, store write, onChange.
void AppSettings::setBool(bool& field, bool value, const QString& key, void (AppSettings::*signal)(bool)) {
    field = value;
    emit(this->*signal)(value);
    m_defaults.setBool(key, value);
    fireChange();
}

void AppSettings::setBackendBaseURL(const QUrl& url) {
    useBackendBaseURL(url, true);
}

void AppSettings::forgetStoredBackendBaseURL() {
    useBackendBaseURL(environmentOrBuiltInBackendBaseURL(), false);
}

// The stored text is the fully encoded form that the load's strict parse reads back. Removing the
// key makes the next load use the environment or the built-in address. Callbacks run
// onBackendURLChanged first, then onChange.
void AppSettings::useBackendBaseURL(const QUrl& url, bool store) {
    m_values.backendBaseURL = url;
    emit backendBaseURLChanged(url);
    if (store) {
        m_defaults.setString(kBackendURL.key(), url.toString(QUrl::FullyEncoded));
    } else {
        m_defaults.remove(kBackendURL.key());
    }
    if (onBackendURLChanged) {
        onBackendURLChanged(url);
    }
    fireChange();
}

void AppSettings::setAutoSpaceEnabled(bool value) {
    setBool(m_values.autoSpaceEnabled, value, kAutoSpaceEnabled.key(), &AppSettings::autoSpaceEnabledChanged);
}

// No accept check here: an unknown text is stored, and the next load rejects it and falls back to
// the on/off flag.
void AppSettings::setVerbatimModeStyle(const QString& value) {
    m_values.verbatimModeStyle = value;
    emit verbatimModeStyleChanged(value);
    m_defaults.setString(kVerbatimModeStyle.key(), value);
    fireChange();
}

void AppSettings::setDisableEmailFormatting(bool value) {
    setBool(m_values.disableEmailFormatting, value, kDisableEmailFormatting.key(),
            &AppSettings::disableEmailFormattingChanged);
}

void AppSettings::setForceLowercaseOutput(bool value) {
    setBool(m_values.forceLowercaseOutput, value, kForceLowercaseOutput.key(),
            &AppSettings::forceLowercaseOutputChanged);
}

void AppSettings::setAutoPauseMedia(bool value) {
    setBool(m_values.autoPauseMedia, value, kAutoPauseMedia.key(), &AppSettings::autoPauseMediaChanged);
}

void AppSettings::setMouseShortcutMode(const QString& value) {
    m_values.mouseShortcutMode = value;
    emit mouseShortcutModeChanged(value);
    m_defaults.setString(kMouseShortcutMode.key(), value);
    fireChange();
    // This callback runs after onChange, unlike the backend URL's, which runs before it.
    if (onMouseShortcutModeChanged) {
        onMouseShortcutModeChanged(value);
    }
}

void AppSettings::setToggleHotkeyMode(bool value) {
    setBool(m_values.toggleHotkeyMode, value, kToggleHotkeyMode.key(), &AppSettings::toggleHotkeyModeChanged);
}

void AppSettings::setVdiTypingDelay(double value) {
    m_values.vdiTypingDelay = value;
    emit vdiTypingDelayChanged(value);
    // Stored without the floor: a 0 set here is stored as 0 and loads next time as 0.001.
    m_defaults.setDouble(kVdiTypingDelay.key(), value);
    fireChange();
}

void AppSettings::setSilenceThreshold(int value) {
    m_values.silenceThreshold = value;
    emit silenceThresholdChanged(value);
    // Likewise unclamped: a 50 stored here loads next time as 100.
    m_defaults.setInteger(kSilenceThreshold.key(), value);
    fireChange();
}

void AppSettings::setSelectedInputDeviceUID(const std::optional<QString>& value) {
    m_values.selectedInputDeviceUID = value;
    emit selectedInputDeviceUIDChanged(value);
    if (value) {
        m_defaults.setString(kSelectedInputDeviceUID.key(), *value);
    } else {
        m_defaults.remove(kSelectedInputDeviceUID.key());
    }
    fireChange();
}

void AppSettings::setSmartEditHotkeyEnabled(bool value) {
    setBool(m_values.smartEditHotkeyEnabled, value, kSmartEditHotkeyEnabled.key(),
            &AppSettings::smartEditHotkeyEnabledChanged);
    // The enable flags run onChange through setBool and then onHotkeysChanged.
    fireHotkeysChanged();
}

void AppSettings::setVdiHotkeyEnabled(bool value) {
    setBool(m_values.vdiHotkeyEnabled, value, kVdiHotkeyEnabled.key(), &AppSettings::vdiHotkeyEnabledChanged);
    fireHotkeysChanged();
}

void AppSettings::setHotkey(const HotkeyDefinition& value) {
    m_values.hotkey = value;
    emit hotkeyChanged(value);
    // The signal carries the unnormalised value.
    persist(value, kHotkey.key());
}

void AppSettings::setSmartEditHotkey(const HotkeyDefinition& value) {
    m_values.smartEditHotkey = value;
    emit smartEditHotkeyChanged(value);
    persist(value, kSmartEditHotkey.key());
}

void AppSettings::setVdiHotkey(const HotkeyDefinition& value) {
    m_values.vdiHotkey = value;
    emit vdiHotkeyChanged(value);
    persist(value, kVdiHotkey.key());
}

// Each setter runs its own callbacks, so one reset runs onChange once per ordinary setting and
// onHotkeysChanged for the two enable flags and the three shortcuts.
void AppSettings::resetToDefaults() {
    // Every setting through its own setter, so each writes the store and fires its callbacks. The
    // backend URL goes back to the environment's, when it names one, without being stored: the next run
    // follows its own environment.
    forEach(kSettings, [this](const auto& setting) {
        using T = std::remove_cvref_t<decltype(setting.fallback)>;
        if constexpr (std::is_same_v<T, QUrl>) {
            forgetStoredBackendBaseURL();
        } else {
            (this->*setting.set)(setting.fallback);
        }
    });
    AppLogger::info(QStringLiteral("Reset app settings to defaults"));
}

bool AppSettings::applyRemoteSettings(const JSONValue::Object& settings) {
    // An empty map changes nothing and logs nothing.
    if (settings.empty()) {
        return false;
    }
    bool changed = false;
    forEach(kCloudOrder, [&](const auto& setting) {
        using Row = std::remove_cvref_t<decltype(setting)>;
        if constexpr (std::is_same_v<Row, LegacyVerbatimFlag>) {
            // Only from a client that sends no style at all.
            const auto it = settings.find(QLatin1String(setting.name));
            // Any style key, even one of the wrong kind or with an unknown text, silences the
            // flag. For example {"verbatim_mode_enabled": true} alone turns an "off" style into
            // "assisted".
            if (settings.contains(QLatin1String(kVerbatimModeStyle.name)) || it == settings.end() ||
                it->second.kind() != JSONValue::Kind::Bool) {
                return;
            }
            const QString style = it->second.boolValue() ? QStringLiteral("assisted") : QStringLiteral("off");
            if (style != m_values.verbatimModeStyle) {
                setVerbatimModeStyle(style);
                changed = true;
            }
        } else if (const auto value = cloudValue(settings, setting);
                   value && *value != m_values.*setting.field) {
            (this->*setting.set)(*value);
            changed = true;
        }
    });
    if (changed) {
        AppLogger::info(QStringLiteral("Applied remote app settings"));
    }
    return changed;
}

JSONValue::Object AppSettings::cloudSettingsPayload() const {
    // The current values as they are: no load limit applies to what is sent.
    JSONValue::Object payload;
    forEach(kCloudOrder, [&](const auto& setting) {
        using Row = std::remove_cvref_t<decltype(setting)>;
        if constexpr (std::is_same_v<Row, LegacyVerbatimFlag>) {
            // True for every style except "off", so "strict" is sent as true.
            payload[QLatin1String(setting.name)] =
                JSONValue::boolean(m_values.verbatimModeStyle != QLatin1String("off"));
        } else {
            // Values go out as they are: a typing delay of 0 set by the user is sent as 0, though
            // the next load would raise it.
            payload[QLatin1String(setting.name)] = cloudForm(m_values.*setting.field);
        }
    });
    return payload;
}

JSONValue::Object AppSettings::defaultCloudSettingsPayload() {
    JSONValue::Object payload;
    forEach(kCloudOrder, [&](const auto& setting) {
        using Row = std::remove_cvref_t<decltype(setting)>;
        if constexpr (std::is_same_v<Row, LegacyVerbatimFlag>) {
            payload[QLatin1String(setting.name)] =
                JSONValue::boolean(kVerbatimModeStyle.fallback != QLatin1String("off"));
        } else {
            payload[QLatin1String(setting.name)] = cloudForm(setting.fallback);
        }
    });
    return payload;
}

JSONValue::Object AppSettings::withoutCloudKeys(const JSONValue::Object& settings,
                                                const QSet<QString>& keys) {
    const QString style = QLatin1String(kVerbatimModeStyle.name);
    const QString flag = QLatin1String(kVerbatimModeEnabled.name);
    // For example keys {"verbatim_mode_enabled"} drop both that flag and "verbatim_mode_style".
    const bool verbatimLeftOut = keys.contains(style) || keys.contains(flag);
    JSONValue::Object result;
    for (const auto& [key, value] : settings) {
        if (keys.contains(key) || (verbatimLeftOut && (key == style || key == flag))) {
            continue;
        }
        // Entries not left out are copied unchanged, kinds included; nothing is checked against
        // the setting table.
        result.emplace(key, value);
    }
    return result;
}
