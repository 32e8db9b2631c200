/*
 * Keeps one PromptSettings value in memory and mirrors it into UserDefaults as JSON text under a
 * single key. Local changes go through setSettings, which publishes, writes and then calls
 * onChange. applyRemoteSettings merges a cloud object into a copy field by field and reuses
 * setSettings with m_suppressChangeCallback raised around the call. The transcription model goes
 * through normalizePublicModelChoice on load and on remote apply, but setSettings takes whatever
 * it is given.
 */
#include "PromptSettingsStore.h"

#include "AppLogger.h"

#include <QHash>

namespace {
const QString promptSettingsKey = QStringLiteral("quillvane.prompt_settings");
} // namespace

PromptSettingsStore::PromptSettingsStore(UserDefaults& defaults, QObject* parent)
    : QObject(parent), m_defaults(defaults) {
    // When the key is missing or fromJsonText rejects the text, m_settings keeps its
    // default-constructed value.
    if (const auto data = m_defaults.dataValue(promptSettingsKey)) {
        if (auto stored = PromptSettings::fromJsonText(*data)) {
            // Only the in-memory copy is normalised; the stored text keeps an alias until the next
            // save writes the whole value again.
            stored->transcriptionModel = normalizePublicModelChoice(stored->transcriptionModel);
            m_settings = *stored;
        }
    }
}

void PromptSettingsStore::setSettings(const PromptSettings& settings) {
    m_settings = settings;
    emit settingsChanged(m_settings);
    save();
    // An empty std::function is skipped. The flag is raised only by applyRemoteSettings.
    if (!m_suppressChangeCallback && onChange) {
        onChange();
    }
}

void PromptSettingsStore::save() {
    // Encoding plain strings cannot fail.
    m_defaults.setData(promptSettingsKey, m_settings.toJsonText());
}

void PromptSettingsStore::resetToDefaults() {
    setSettings(PromptSettings{});
    AppLogger::info(QStringLiteral("Reset prompt settings to defaults"));
}

JSONValue::Object PromptSettingsStore::cloudSettingsPayload() const {
    return cloudPayloadOf(m_settings);
}

JSONValue::Object PromptSettingsStore::cloudPayloadOf(const PromptSettings& settings) {
    return JSONValue::Object{
        {QStringLiteral("work_domain_selection"), JSONValue::string(settings.workDomainSelection)},
        {QStringLiteral("work_domain_custom"), JSONValue::string(settings.workDomainCustom)},
        {QStringLiteral("custom_prompt"), JSONValue::string(settings.customPrompt)},
        {QStringLiteral("transcription_language_mode"),
         JSONValue::string(settings.transcriptionLanguageMode)},
        {QStringLiteral("transcription_model"), JSONValue::string(settings.transcriptionModel)},
    };
}

bool PromptSettingsStore::applyRemoteSettings(const JSONValue::Object& settings) {
    if (settings.empty()) {
        return false;
    }
    // Working on a copy means a merge of several fields reaches setSettings once: one signal, one
    // write.
    PromptSettings updated = m_settings;
    bool changed = false;
    // The pointers aim into `updated`, so the loop writes through them. Comparing a pointer with
    // &updated.transcriptionModel picks out the one field that is normalised.
    const std::pair<const char*, QString*> fields[] = {
        {"work_domain_selection", &updated.workDomainSelection},
        {"work_domain_custom", &updated.workDomainCustom},
        {"custom_prompt", &updated.customPrompt},
        {"transcription_language_mode", &updated.transcriptionLanguageMode},
        {"transcription_model", &updated.transcriptionModel},
    };
    for (const auto& [key, field] : fields) {
        const auto it = settings.find(QString::fromLatin1(key));
        // Missing keys and non-string values leave the field as it is; they neither fail nor count
        // as a change.
        if (it == settings.end() || it->second.kind() != JSONValue::Kind::String) {
            continue;
        }
        const QString& value = it->second.stringValue();
        // Compared before normalising: an alias of the current tier still counts as a change.
        if (value == *field) {
            continue;
        }
        *field = field == &updated.transcriptionModel ? normalizePublicModelChoice(value) : value;
        changed = true;
    }
    if (!changed) {
        return false;
    }
    // setSettings reads the flag, so it has to be up for exactly this call.
    m_suppressChangeCallback = true;
    setSettings(updated);
    m_suppressChangeCallback = false;
    AppLogger::info(QStringLiteral("Applied remote prompt settings"));
    return true;
}

QString PromptSettingsStore::normalizePublicModelChoice(const QString& choice) {
    // The static local builds the table on the first call only; every key is lower case.
    static const QHash<QString, QString> tiers = [] {
        QHash<QString, QString> table;
        for (const char* name : {"tidewell", "nova-3", "nova-3-medical", "medium", "balanced"}) {
            table.insert(QString::fromLatin1(name), QStringLiteral("tidewell"));
        }
        for (const char* name : {"zephyrix", "whisper-large-v3-turbo", "fast"}) {
            table.insert(QString::fromLatin1(name), QStringLiteral("zephyrix"));
        }
        for (const char* name :
             {"keystoner", "keystoner deck", "gpt-4o-transcribe", "large", "premium", "pro"}) {
            table.insert(QString::fromLatin1(name), QStringLiteral("keystoner"));
        }
        return table;
    }();
    const QString trimmed = choice.trimmed();
    // Example: "  Balanced " is trimmed and lowered to "balanced", which gives "tidewell". "
    // Custom-X" matches no key and comes back as "Custom-X". Inner spaces stay, so "keystoner
    // deck" matches only with a single space.
    return tiers.value(trimmed.toLower(), trimmed);
}
