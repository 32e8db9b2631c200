/*
 * Builds the settings card for the microphone, work domain, transcription language and permission
 * review, and keeps its widgets in step with three stores. Each control writes back only on user
 * action: the pickers react to activated and the custom field to textEdited, so programmatic
 * updates never write. Store signals call syncMicrophone or syncPromptSettings, which refill or
 * recheck the widgets with their signals blocked. Domain and language changes read the whole
 * PromptSettings, change one field and write it back, so the other fields keep their stored
 * values.
 */
#include "InputSettingsCard.h"

#include "AppLogger.h"
#include "AppSettings.h"
#include "AudioInputDeviceStore.h"
#include "DashboardLook.h"
#include "PageBits.h"
#include "PermissionsCoordinator.h"
#include "PromptSettingsStore.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

using namespace SettingsRules;

InputSettingsCard::InputSettingsCard(DashboardState& state, DashboardServices services, QWidget* parent)
    : SettingsGroupCard(QStringLiteral("Input & Language"),
                        QStringLiteral("Choose the microphone and the general dictation "
                                       "context before you fine-tune output."),
                        parent),
      m_services(services) {
    setObjectName(QStringLiteral("inputAndLanguageCard"));
    QVBoxLayout* stack = contentLayout();

    auto* microphone = new QWidget;
    auto* microphoneLayout = new QVBoxLayout(microphone);
    microphoneLayout->setContentsMargins(0, 0, 0, 0);
    m_microphone = new QComboBox;
    m_microphone->setObjectName(QStringLiteral("microphonePicker"));
    m_microphone->setFixedWidth(DashboardFonts::scaled(240));
    // The error line starts hidden and empty. pickMicrophone fills it and shows it when a device
    // switch throws, and hides it again after the next successful switch.
    m_microphoneError = PageBits::label(QString(), PageBits::font(12), QColor(0xB4, 0x23, 0x18));
    m_microphoneError->setObjectName(QStringLiteral("microphoneError"));
    m_microphoneError->setWordWrap(true);
    m_microphoneError->setMaximumWidth(DashboardFonts::scaled(240));
    m_microphoneError->hide();
    microphoneLayout->addWidget(m_microphone);
    microphoneLayout->addWidget(m_microphoneError);
    m_microphoneRow = new SettingsRow(state, QStringLiteral("Microphone"), QString(), std::nullopt,
                                      settingsAccessory(microphone));
    stack->addWidget(m_microphoneRow);
    // activated fires only for picks made by the user, not for the index that syncMicrophone sets.
    connect(m_microphone, &QComboBox::activated, this, &InputSettingsCard::pickMicrophone);

    m_domain = new QComboBox;
    m_domain->setObjectName(QStringLiteral("domainPicker"));
    m_domain->setFixedWidth(DashboardFonts::scaled(180));
    for (const Option& option : workDomainOptions())
        m_domain->addItem(option.label, option.value);
    stack->addWidget(new SettingsRow(state, QStringLiteral("Domain"),
                                     QStringLiteral("Tune Quillvane for the work you do."), std::nullopt,
                                     settingsAccessory(m_domain)));
    connect(m_domain, &QComboBox::activated, this, [this](int index) {
        PromptSettings settings = m_services.promptSettingsStore.settings();
        // The items were added in workDomainOptions order, so the row index maps straight to its
        // option value.
        settings.workDomainSelection = workDomainOptions().at(index).value;
        m_services.promptSettingsStore.setSettings(settings);
    });

    m_customDomain = new QLineEdit;
    m_customDomain->setObjectName(QStringLiteral("customDomainField"));
    m_customDomain->setPlaceholderText(QStringLiteral("Custom Domain"));
    // The placeholder goes as the user types: the field keeps its name.
    m_customDomain->setAccessibleName(QStringLiteral("Custom domain"));
    stack->addWidget(m_customDomain);
    // textEdited is not emitted by setText, so syncPromptSettings can restore the stored text
    // without writing it back again.
    connect(m_customDomain, &QLineEdit::textEdited, this, [this](const QString& text) {
        PromptSettings settings = m_services.promptSettingsStore.settings();
        settings.workDomainCustom = text;
        m_services.promptSettingsStore.setSettings(settings);
    });

    m_language = new QButtonGroup(this);
    QWidget* segments =
        settingsSegments(QStringLiteral("languageSegments"), languageSegments(), 220, m_language);
    stack->addWidget(
        new SettingsRow(state, QStringLiteral("Language"),
                        QStringLiteral("Keep transcription flexible or constrain it to English."),
                        std::nullopt, settingsAccessory(segments)));
    // The segment id is used as an index into languageSegments, the same list the segments were
    // built from; the second callback hands syncPromptSettings to onSegmentChosen.
    onSegmentChosen(
        m_language, this,
        [this](int id) {
            PromptSettings settings = m_services.promptSettingsStore.settings();
            settings.transcriptionLanguageMode = languageSegments().at(id).value;
            m_services.promptSettingsStore.setSettings(settings);
        },
        [this] { syncPromptSettings(); });

    auto* review = new QPushButton(QStringLiteral("Review"));
    review->setObjectName(QStringLiteral("permissionsReviewButton"));
    stack->addWidget(
        new SettingsRow(state, QStringLiteral("Permissions Setup"),
                        QStringLiteral("Review microphone and accessibility permissions."),
                        QStringLiteral("Use this if Quillvane cannot hear you, react to global "
                                       "hotkeys, or interact with other apps the way you expect."),
                        settingsAccessory(review)));
    connect(review, &QPushButton::clicked, this, [this] {
        m_services.permissionsCoordinator.refresh();
        m_services.permissionsCoordinator.setShowOnboarding(true);
    });

    // A new device list, a new status text or a new stored choice all rebuild the picker the same
    // way.
    connect(&m_services.audioInputDeviceStore, &AudioInputDeviceStore::devicesChanged, this,
            &InputSettingsCard::syncMicrophone);
    connect(&m_services.audioInputDeviceStore, &AudioInputDeviceStore::statusTextChanged, this,
            &InputSettingsCard::syncMicrophone);
    connect(&m_services.appSettings, &AppSettings::selectedInputDeviceUIDChanged, this,
            &InputSettingsCard::syncMicrophone);
    connect(&m_services.promptSettingsStore, &PromptSettingsStore::settingsChanged, this,
            &InputSettingsCard::syncPromptSettings);
    syncMicrophone();
    syncPromptSettings();
}

void InputSettingsCard::syncMicrophone() {
    // Blocking signals keeps clear and addItem from reporting index changes while the list is
    // rebuilt.
    const QSignalBlocker blocker(m_microphone);
    // The options are kept so that pickMicrophone can map the chosen row back to its value without
    // asking the device store again.
    m_microphoneOptions = microphoneOptions(m_services.audioInputDeviceStore.devices());
    m_microphone->clear();
    for (const Option& option : m_microphoneOptions)
        m_microphone->addItem(option.label, option.value);
    // The stored device UID decides which row is shown, not the device store's own state.
    m_microphone->setCurrentIndex(int(
        indexOfValue(m_microphoneOptions, microphoneValue(m_services.appSettings.selectedInputDeviceUID()))));
    m_microphoneRow->setSubtitle(m_services.audioInputDeviceStore.statusText());
}

void InputSettingsCard::pickMicrophone(int index) {
    // The option value is turned back into an optional UID, and whatever pickedDeviceUID returns
    // is passed unchanged to both the device store and the settings.
    const std::optional<QString> uid = pickedDeviceUID(m_microphoneOptions.at(index).value);
    try {
        m_services.audioInputDeviceStore.selectDevice(uid);
    } catch (const AudioInputDeviceError& error) {
        // The stored choice stays; say why the switch did not happen instead of snapping back silently.
        AppLogger::error(QStringLiteral("Microphone switch failed: ") + error.message());
        m_microphoneError->setText(error.message());
        m_microphoneError->show();
        // Rebuilding from the stored UID puts the picker back on the device that is still in use.
        syncMicrophone();
        return;
    }
    // The choice is stored only after the device store has accepted the switch, so a failed switch
    // leaves the stored UID unchanged.
    m_microphoneError->hide();
    m_services.appSettings.setSelectedInputDeviceUID(uid);
    syncMicrophone();
}

void InputSettingsCard::syncPromptSettings() {
    const PromptSettings settings = m_services.promptSettingsStore.settings();
    {
        const QSignalBlocker blocker(m_domain);
        m_domain->setCurrentIndex(int(indexOfValue(workDomainOptions(), settings.workDomainSelection)));
    }
    // The custom field is shown only for the selections that customDomainFieldVisible accepts, but
    // its text is synced even while it is hidden.
    m_customDomain->setVisible(customDomainFieldVisible(settings.workDomainSelection));
    // Equal text is not set again, so a store update caused by the user's own typing does not move
    // the cursor in the field.
    if (m_customDomain->text() != settings.workDomainCustom)
        m_customDomain->setText(settings.workDomainCustom);
    const qsizetype language = indexOfValue(languageSegments(), settings.transcriptionLanguageMode);
    for (QAbstractButton* button : m_language->buttons()) {
        const QSignalBlocker blocker(button);
        // Each button is blocked on its own so that setChecked does not run the segment handler. A
        // button is checked only when its id equals the stored mode's index, so none is checked
        // when no id matches.
        button->setChecked(m_language->id(button) == language);
    }
}
