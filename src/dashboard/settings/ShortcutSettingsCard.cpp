/*
 * Builds the "Shortcuts & Triggers" card: rows for the dictation, AI mode and typing mode
 * shortcuts (the last with its typing delay), the silence sensitivity slider, the toggle mode
 * switch, the middle mouse picker, and a status line. User actions write AppSettings. Each
 * AppSettings change signal runs a sync method that shows the stored value, under a QSignalBlocker
 * where the control would otherwise report it back. Changing a shortcut is only requested here:
 * startCapture puts a sentence and a capture intent into DashboardState. The constructor ends by
 * running every sync once, because the controls start empty.
 */
#include "ShortcutSettingsCard.h"

#include "AppSettings.h"
#include "DashboardLook.h"
#include "DashboardState.h"
#include "PageBits.h"
#include "SettingsRow.h"
#include "ShortcutSettingsRules.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QStringList>
#include <QVBoxLayout>

#include <algorithm>

using namespace ShortcutSettingsRules;
using Intent = DashboardHotkeyCaptureIntent;

ShortcutSettingsCard::ShortcutSettingsCard(DashboardState& state, DashboardServices services, QWidget* parent)
    : SettingsGroupCard(QStringLiteral("Shortcuts & Triggers"),
                        QStringLiteral("Set the keyboard and mouse controls you use day to day."), parent),
      m_state(state), m_services(services) {
    setObjectName(QStringLiteral("shortcutsCard"));
    QVBoxLayout* stack = contentLayout();

    // The subtitle starts empty; syncShortcuts fills it with the stored shortcut.
    m_dictationRow =
        new SettingsRow(m_state, QStringLiteral("Dictation Shortcut"), QString(),
                        QStringLiteral("This is your main push-to-talk shortcut for standard dictation."),
                        shortcutButtons(Intent::Dictation, nullptr));
    // shortcutButtons stores the Enable button it creates into m_aiModeSwitch. syncShortcuts
    // dereferences that pointer, so this row has to be built before the first sync.
    m_aiModeRow = new SettingsRow(
        m_state, QStringLiteral("AI Mode Shortcut"), QString(),
        QStringLiteral(
            "Use this shortcut when you want Quillvane to rewrite selected text, generate something "
            "new, or follow a spoken instruction."),
        shortcutButtons(Intent::SmartEdit, &m_aiModeSwitch));
    m_typingModeRow = new SettingsRow(
        m_state, QStringLiteral("Typing Mode Shortcut"), QString(),
        QStringLiteral("Typing Mode is for apps that do not handle paste well. Quillvane types the result "
                       "character by character instead."),
        typingModeAccessory());
    stack->addWidget(m_dictationRow);
    stack->addWidget(m_aiModeRow);
    stack->addWidget(m_typingModeRow);

    stack->addWidget(new SettingsRow(
        m_state, QStringLiteral("Silence Sensitivity"),
        QStringLiteral("Higher blocks quiet noise more aggressively before Quillvane sends a clip."),
        QStringLiteral(
            "Raise this if silent or near-silent recordings still hallucinate. Lower it if Quillvane "
            "is missing quiet speech in your environment."),
        silenceAccessory()));

    m_toggleMode = new DashboardSwitch;
    m_toggleMode->setObjectName(QStringLiteral("toggleModeSwitch"));
    m_toggleMode->setAccessibleName(QStringLiteral("Toggle Mode"));
    stack->addWidget(new SettingsRow(
        m_state, QStringLiteral("Toggle Mode"),
        QStringLiteral("Press once to start and press again to stop, instead of hold-to-record."),
        QStringLiteral(
            "Turn this on if you prefer tap-to-start and tap-to-stop. Leave it off if you want the "
            "usual hold-to-record behavior."),
        settingsAccessory(m_toggleMode)));
    // Fires on every toggled, so syncToggleMode blocks signals to stop showing a value from
    // storing it again.
    connect(m_toggleMode, &QCheckBox::toggled, this,
            [this](bool checked) { m_services.appSettings.setToggleHotkeyMode(checked); });

    m_middleMouse = new QComboBox;
    m_middleMouse->setObjectName(QStringLiteral("middleMousePicker"));
    m_middleMouse->setAccessibleName(QStringLiteral("Middle Mouse"));
    m_middleMouse->setFixedWidth(DashboardFonts::scaled(160));
    // The items follow the order of middleMouseOptions(), so the index from activated maps
    // straight back to an option's value.
    for (const Option& option : middleMouseOptions())
        m_middleMouse->addItem(option.label, option.value);
    stack->addWidget(new SettingsRow(
        m_state, QStringLiteral("Middle Mouse"),
        QStringLiteral("Optional mouse trigger for dictation, Typing Mode, or AI Mode."),
        QStringLiteral(
            "You can map the middle mouse button to standard dictation, Typing Mode, or AI Mode if "
            "you prefer mouse-based control."),
        settingsAccessory(m_middleMouse)));
    // activated is sent only for a choice made by the user, not for setCurrentIndex, so syncing
    // never writes the setting.
    connect(m_middleMouse, &QComboBox::activated, this, [this](int index) {
        m_services.appSettings.setMouseShortcutMode(middleMouseOptions().at(index).value);
    });

    // Always present, even while the sentence is empty.
    const QFont caption = PageBits::font(11);
    m_status = PageBits::label(m_state.hotkeyStatusText(), caption, PageBits::mutedColor);
    m_status->setObjectName(QStringLiteral("hotkeyStatus"));
    m_status->setWordWrap(true);
    // One line of the caption font is reserved, so the card keeps its height while the sentence
    // comes and goes.
    m_status->setMinimumHeight(QFontMetrics(caption).height());
    stack->addWidget(m_status);
    connect(&m_state, &DashboardState::hotkeyStatusTextChanged, this,
            [this] { m_status->setText(m_state.hotkeyStatusText()); });

    AppSettings& settings = m_services.appSettings;
    // The rows' subtitles depend on both the shortcuts and their enabled flags, so all five
    // signals run the same sync.
    for (auto signal :
         {&AppSettings::hotkeyChanged, &AppSettings::smartEditHotkeyChanged, &AppSettings::vdiHotkeyChanged})
        connect(&settings, signal, this, &ShortcutSettingsCard::syncShortcuts);
    for (auto signal : {&AppSettings::smartEditHotkeyEnabledChanged, &AppSettings::vdiHotkeyEnabledChanged})
        connect(&settings, signal, this, &ShortcutSettingsCard::syncShortcuts);
    connect(&settings, &AppSettings::vdiTypingDelayChanged, this, &ShortcutSettingsCard::syncTypingDelay);
    connect(&settings, &AppSettings::silenceThresholdChanged, this, &ShortcutSettingsCard::syncSilence);
    connect(&settings, &AppSettings::toggleHotkeyModeChanged, this, &ShortcutSettingsCard::syncToggleMode);
    connect(&settings, &AppSettings::mouseShortcutModeChanged, this, &ShortcutSettingsCard::syncMiddleMouse);
    // The first syncTypingDelay finds the empty drop-down different from the wanted labels, and
    // that is what fills it.
    syncShortcuts();
    syncTypingDelay();
    syncSilence();
    syncToggleMode();
    syncMiddleMouse();
}

QWidget* ShortcutSettingsCard::shortcutButtons(Intent intent, QAbstractButton** switchButton) {
    // The table is indexed by the intent's integer value. This gives object names such as
    // "dictationChangeButton".
    static const char* const names[] = {"dictation", "aiMode", "typingMode"};
    const QString name = QString::fromLatin1(names[int(intent)]);
    QBoxLayout* layout = nullptr;
    QWidget* box = settingsAccessoryBox(layout, QBoxLayout::LeftToRight, 8);
    auto* change = new QPushButton(QStringLiteral("Change"));
    change->setObjectName(name + QStringLiteral("ChangeButton"));
    layout->addWidget(change);
    connect(change, &QPushButton::clicked, this, [this, intent] { startCapture(intent); });
    // Only callers that pass a slot get an Enable button; the dictation row passes nullptr. The
    // button's text is set later by syncShortcuts.
    if (switchButton) {
        auto* toggle = new QPushButton;
        toggle->setObjectName(name + QStringLiteral("SwitchButton"));
        layout->addWidget(toggle);
        connect(toggle, &QPushButton::clicked, this, [this, intent] { switchMode(intent); });
        *switchButton = toggle;
    }
    return box;
}

QWidget* ShortcutSettingsCard::typingModeAccessory() {
    QBoxLayout* layout = nullptr;
    QWidget* box = settingsAccessoryBox(layout, QBoxLayout::TopToBottom, 10);
    // Both lines carry an explicit alignment, and SettingsRow::arrange switches only aligned lines
    // between right (beside the text) and left (below it).
    layout->addWidget(shortcutButtons(Intent::Vdi, &m_typingModeSwitch), 0, Qt::AlignRight);

    auto* delay = new QWidget;
    auto* delayLayout = new QHBoxLayout(delay);
    delayLayout->setContentsMargins(0, 0, 0, 0);
    delayLayout->setSpacing(10);
    delayLayout->addWidget(PageBits::label(QStringLiteral("Typing delay"), PageBits::font(12, QFont::Medium),
                                           PageBits::mutedColor));
    m_typingDelay = new QComboBox;
    m_typingDelay->setObjectName(QStringLiteral("typingDelayPicker"));
    // A name of its own makes SettingsRow::nameControls keep "Typing delay" instead of naming the
    // drop-down after the row.
    m_typingDelay->setAccessibleName(QStringLiteral("Typing delay"));
    m_typingDelay->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    delayLayout->addWidget(m_typingDelay);
    layout->addWidget(delay, 0, Qt::AlignRight);
    connect(m_typingDelay, &QComboBox::activated, this, &ShortcutSettingsCard::pickTypingDelay);
    return box;
}

QWidget* ShortcutSettingsCard::silenceAccessory() {
    QBoxLayout* layout = nullptr;
    QWidget* box = settingsAccessoryBox(layout, QBoxLayout::TopToBottom, 8);
    m_silence = new QSlider(Qt::Horizontal);
    m_silence->setObjectName(QStringLiteral("silenceSlider"));
    m_silence->setAccessibleName(QStringLiteral("Silence Sensitivity"));
    m_silence->setRange(silenceSliderMinimum, silenceSliderMaximum);
    m_silence->setSingleStep(silenceSliderStep);
    // Page step equals single step, so Page Up and Page Down also move one step.
    m_silence->setPageStep(silenceSliderStep);
    m_silence->setFixedWidth(150);
    layout->addWidget(m_silence, 0, Qt::AlignRight);
    const QFont valueFont = PageBits::font(12, QFont::DemiBold);
    m_silenceValue = PageBits::label(QString(), valueFont, PageBits::mutedColor);
    m_silenceValue->setObjectName(QStringLiteral("silenceValue"));
    m_silenceValue->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    layout->addWidget(m_silenceValue, 0, Qt::AlignRight);
    // Every user move of the knob (drag, keys, clicks on the track, wheel) arrives here, and a value set
    // through the accessibility interface (a screen reader's own slider commands), which moves the knob
    // without any action of the slider's: the model's own value is shown under a signal blocker.
    connect(m_silence, &QSlider::actionTriggered, this, &ShortcutSettingsCard::moveSilenceSlider);
    // A single move can arrive through both signals. The second call finds the threshold already
    // stored and only syncs again.
    connect(m_silence, &QSlider::valueChanged, this, &ShortcutSettingsCard::moveSilenceSlider);
    return box;
}

void ShortcutSettingsCard::startCapture(Intent intent) {
    // Nothing is stored here: the sentence reaches the status line through
    // hotkeyStatusTextChanged, and the intent is left in DashboardState.
    m_state.setHotkeyStatusText(captureSentence(intent));
    m_state.setCaptureIntent(intent);
}

void ShortcutSettingsCard::switchMode(Intent intent) {
    AppSettings& settings = m_services.appSettings;
    // Dictation has no switch, so any other intent leaves the settings alone. The sentence uses
    // the flag read back after setting it, so it matches what was stored.
    if (intent == Intent::SmartEdit) {
        settings.setSmartEditHotkeyEnabled(!settings.smartEditHotkeyEnabled());
        m_state.setHotkeyStatusText(switchedSentence(intent, settings.smartEditHotkeyEnabled()));
    } else if (intent == Intent::Vdi) {
        settings.setVdiHotkeyEnabled(!settings.vdiHotkeyEnabled());
        m_state.setHotkeyStatusText(switchedSentence(intent, settings.vdiHotkeyEnabled()));
    }
}

void ShortcutSettingsCard::pickTypingDelay(int index) {
    // The custom item only shows the delay in use; choosing it changes nothing.
    if (index < 0 || index >= typingDelayPresets().size())
        return;
    // A preset's value is a tag, and typingDelayForTag turns it into the delay that gets stored.
    m_services.appSettings.setVdiTypingDelay(typingDelayForTag(typingDelayPresets().at(index).value));
}

void ShortcutSettingsCard::moveSilenceSlider() {
    // sliderPosition rather than value: while actionTriggered is sent, the position already holds
    // the move but value does not yet.
    const int threshold = silenceThresholdForPosition(m_silence->sliderPosition());
    // Moving within one step is no new position: nothing to store or announce.
    if (threshold != m_services.appSettings.silenceThreshold())
        m_services.appSettings.setSilenceThreshold(threshold);
    // Snaps the knob to the stored threshold's position, which undoes a move inside one step, and
    // refreshes the label.
    syncSilence();
}

void ShortcutSettingsCard::syncShortcuts() {
    const AppSettings& settings = m_services.appSettings;
    // Dictation cannot be turned off, so it is always passed as enabled.
    m_dictationRow->setSubtitle(shortcutSubtitle(settings.hotkey(), true));
    // A shortcut turned off reads "Disabled" under its row; its Change and Enable buttons are not.
    const QString off = QStringLiteral("This shortcut is turned off.");
    // While the shortcut is on, the empty spoken text lets the subtitle itself describe the
    // controls to a screen reader.
    m_aiModeRow->setSubtitle(shortcutSubtitle(settings.smartEditHotkey(), settings.smartEditHotkeyEnabled()),
                             settings.smartEditHotkeyEnabled() ? QString() : off);
    m_aiModeSwitch->setText(enableButtonLabel(settings.smartEditHotkeyEnabled()));
    m_typingModeRow->setSubtitle(shortcutSubtitle(settings.vdiHotkey(), settings.vdiHotkeyEnabled()),
                                 settings.vdiHotkeyEnabled() ? QString() : off);
    m_typingModeSwitch->setText(enableButtonLabel(settings.vdiHotkeyEnabled()));
}

void ShortcutSettingsCard::syncTypingDelay() {
    const TypingDelayMenu menu = typingDelayMenu(m_services.appSettings.vdiTypingDelay());
    const QSignalBlocker blocker(m_typingDelay);
    QStringList shown;
    // The items are rebuilt only when their labels differ, for instance when a custom delay item
    // appears or goes away. Otherwise the drop-down keeps its items and width.
    for (int i = 0; i < m_typingDelay->count(); ++i)
        shown << m_typingDelay->itemText(i);
    QStringList wanted;
    for (const Option& option : menu.options)
        wanted << option.label;
    if (shown != wanted) {
        m_typingDelay->clear();
        for (const Option& option : menu.options)
            m_typingDelay->addItem(option.label, option.value);
        // 110 wide for the presets; wider while a custom delay needs the room to be read whole.
        m_typingDelay->setFixedWidth(
            std::max(DashboardFonts::scaled(110), m_typingDelay->sizeHint().width()));
    }
    // menu.selected can point at the custom item, which shows a delay that matches no preset.
    m_typingDelay->setCurrentIndex(menu.selected);
}

void ShortcutSettingsCard::syncSilence() {
    const int threshold = m_services.appSettings.silenceThreshold();
    const QSignalBlocker blocker(m_silence);
    // Without the blocker, setValue would send valueChanged into moveSilenceSlider, which calls
    // this method again.
    m_silence->setValue(silenceSliderPosition(threshold));
    m_silenceValue->setText(silenceThresholdLabel(threshold));
}

void ShortcutSettingsCard::syncToggleMode() {
    const QSignalBlocker blocker(m_toggleMode);
    m_toggleMode->setChecked(m_services.appSettings.toggleHotkeyMode());
}

void ShortcutSettingsCard::syncMiddleMouse() {
    const QSignalBlocker blocker(m_middleMouse);
    m_middleMouse->setCurrentIndex(
        int(SettingsRules::indexOfValue(middleMouseOptions(), m_services.appSettings.mouseShortcutMode())));
}
