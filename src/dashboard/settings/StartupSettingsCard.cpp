/*
 * Builds the settings card that holds an optional launch-at-login switch and an optional
 * update-check button, each created only when its service is present. If neither service is
 * present, the whole card is hidden. sync() copies the launch control's state into the switch and
 * the row's subtitle. It runs at construction, after every toggle, and whenever the control emits
 * changed, so the switch always shows what the control reports rather than what was clicked.
 */
#include "StartupSettingsCard.h"

#include "DashboardLook.h"

#include <QCheckBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

StartupSettingsCard::StartupSettingsCard(DashboardState& state, DashboardServices services, QWidget* parent)
    : SettingsGroupCard(QStringLiteral("Startup & Updates"),
                        QStringLiteral("Choose whether Quillvane starts with your session, and look for a "
                                       "newer version."),
                        parent),
      m_services(services) {
    setObjectName(QStringLiteral("startupCard"));
    QVBoxLayout* stack = contentLayout();

    // m_launchSwitch and m_launchRow are set only inside this branch; sync() relies on them
    // existing whenever launchAtLogin is non-null.
    if (LaunchAtLoginControl* launch = m_services.launchAtLogin) {
        auto* toggle = new DashboardSwitch;
        toggle->setObjectName(QStringLiteral("launchAtLoginSwitch"));
        toggle->setAccessibleName(QStringLiteral("Launch at login"));
        m_launchSwitch = toggle;
        m_launchRow = new SettingsRow(state, QStringLiteral("Launch at login"), QString(), std::nullopt,
                                      settingsAccessory(toggle));
        m_launchRow->setObjectName(QStringLiteral("launchAtLoginRow"));
        stack->addWidget(m_launchRow);
        connect(toggle, &QCheckBox::toggled, this, [this, launch](bool on) {
            launch->setEnabled(on);
            sync(); // a write that failed changes nothing: the switch goes back
        });
        connect(launch, &LaunchAtLoginControl::changed, this, &StartupSettingsCard::sync);
    }

    if (m_services.checkForUpdates) {
        auto* check = new DashboardSecondaryButton(QStringLiteral("Check for Updates…"),
                                                   DashboardPalette::accentColor());
        check->setObjectName(QStringLiteral("checkForUpdatesButton"));
        stack->addWidget(new SettingsRow(state, QStringLiteral("Updates"),
                                         QStringLiteral("Quillvane looks for a newer version each time it "
                                                        "starts."),
                                         std::nullopt, settingsAccessory(check)));
        connect(check, &QPushButton::clicked, this, [this] { m_services.checkForUpdates(); });
    }

    // With neither service there is nothing to show, so the empty card is hidden rather than left
    // as a bare title.
    if (!m_services.launchAtLogin && !m_services.checkForUpdates) {
        hide();
    }
    // The first sync gives the switch and subtitle the control's current state.
    sync();
}

void StartupSettingsCard::sync() {
    LaunchAtLoginControl* launch = m_services.launchAtLogin;
    if (!launch) {
        return;
    }
    {
        // Without the blocker, setChecked would emit toggled, which would call setEnabled again
        // and re-enter sync().
        const QSignalBlocker blocker(m_launchSwitch);
        m_launchSwitch->setChecked(launch->isEnabled());
    }
    const QString target = launch->targetText();
    // Shows the status alone when the target is empty, otherwise status and target on two lines,
    // e.g. "On" and "X" give "On\nX".
    m_launchRow->setSubtitle(target.isEmpty() ? launch->statusText()
                                              : launch->statusText() + QLatin1Char('\n') + target);
}
