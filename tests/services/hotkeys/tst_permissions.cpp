// The permissions coordinator's states, button titles and actions, with the system's answers faked; and
// its default probe on a session without an X display.

#include "AudioInputSystem.h"
#include "AudioTestMain.h"
#include "DesktopInputAccess.h"
#include "ManualScheduler.h"
#include "PermissionsCoordinator.h"
#include "RuntimeLogCapture.h"

#include <QSignalSpy>
#include <QTest>

using State = PermissionsCoordinator::PermissionState;
using Kind = PermissionsCoordinator::PermissionKind;

namespace {

// The system's answers, kept in plain fields so a test can change them after the coordinator is
// built; brace-initialised in field order, as in FakeSystem{state, true, programs}.
struct FakeSystem {
    State microphone = State::Granted;
    bool trusted = true;
    QStringList programsOnPath;
    QList<QStringList> launched;
    // Counts calls of the accessibility probe, so a test can tell whether and when the coordinator
    // asked again.
    int accessibilityProbes = 0;

    // The four lambdas capture this, so the FakeSystem must outlive any coordinator built from it,
    // and each probe reads the field's value at the time of the call.
    PermissionsCoordinator::Platform platform() {
        return {[this] { return microphone; },
                [this] {
                    ++accessibilityProbes;
                    return trusted;
                },
                [this](const QString& program) {
                    // A listed program is found under /usr/bin (gnome-control-center gives
                    // "/usr/bin/gnome-control-center"); an unlisted one gives an empty string.
                    return programsOnPath.contains(program) ? "/usr/bin/" + program : QString();
                },
                [this](const QString& program, const QStringList& arguments) {
                    // Records the whole command line, program first, and always reports a
                    // successful launch.
                    launched << (QStringList{program} + arguments);
                    return true;
                }};
    }
};

// The sound server's answers for the desktop's microphone check.
class ScriptedInputs final : public AudioInputSystem {
public:
    std::optional<QString> defaultInput;
    QList<Input> listed;

    // Only the default input and the input list are scripted; every other member gives a fixed
    // empty or failing answer.
    std::optional<QString> defaultInputId() override { return defaultInput; }
    QList<Input> inputs() override { return listed; }
    bool deviceExists(const QString&) override { return false; }
    int setDefaultInput(const QString&) override { return noSuchInput; }
    std::unique_ptr<AudioCapture> openCapture(const QString&, int, std::chrono::milliseconds,
                                              AudioCapture::Handlers) override {
        return {};
    }
    QString lastErrorText() const override { return {}; }
};

} // namespace

class TestPermissions : public QObject {
    Q_OBJECT

private slots:
    // Installs the manual scheduler as the current one before each test function and clears it
    // afterwards, so work the coordinator delays through Scheduler runs only when a test calls
    // m_scheduler.advance.
    void init() { Scheduler::setCurrent(&m_scheduler); }
    void cleanup() { Scheduler::setCurrent(nullptr); }

    // No sound server, a server without a microphone and one with a microphone are three states.
    void desktopMicrophoneCheck_data() {
        QTest::addColumn<bool>("answers");
        QTest::addColumn<bool>("hasInput");
        QTest::addColumn<State>("expected");
        // Leaving defaultInput unset stands for a sound server that does not answer; the listed
        // input carries the same id as the default.
        QTest::newRow("no sound server") << false << false << State::Unavailable;
        QTest::newRow("no microphone") << true << false << State::ReviewInSettings;
        QTest::newRow("microphone") << true << true << State::Granted;
    }
    void desktopMicrophoneCheck() {
        QFETCH(bool, answers);
        QFETCH(bool, hasInput);
        QFETCH(State, expected);
        auto inputs = std::make_shared<ScriptedInputs>();
        if (answers) {
            inputs->defaultInput = QStringLiteral("virtualmic");
        }
        if (hasInput) {
            inputs->listed = {{QStringLiteral("virtualmic"), QStringLiteral("Virtual microphone")}};
        }
        PermissionsCoordinator coordinator(
            PermissionsCoordinator::desktopChecks(inputs, [] { return true; }));
        // The state is read only on refresh; before it the microphone is still NotGranted, as
        // startsNotGranted shows.
        coordinator.refresh();
        QCOMPARE(coordinator.microphone(), expected);
        QCOMPARE(coordinator.hasMissingCriticalPermissions(), expected != State::Granted);
    }

    // Even with a fake that grants everything, both states stay NotGranted until the first
    // refresh, and onboarding starts lowered.
    void startsNotGranted() {
        FakeSystem system;
        PermissionsCoordinator coordinator(system.platform());
        QCOMPARE(coordinator.microphone(), State::NotGranted);
        QCOMPARE(coordinator.accessibility(), State::NotGranted);
        QVERIFY(coordinator.hasMissingCriticalPermissions());
        QCOMPARE(coordinator.showOnboarding(), false);
    }

    void titlesAndOnboarding_data() {
        QTest::addColumn<State>("microphone");
        QTest::addColumn<bool>("trusted");
        QTest::addColumn<QString>("microphoneTitle");
        QTest::addColumn<QString>("accessibilityTitle");
        QTest::addColumn<bool>("onboardingAfterRefresh");
        // A microphone that is ReviewInSettings or Unavailable gets "Open Settings"; an untrusted
        // accessibility probe gets "Grant Access"; anything granted reads "Ready".
        QTest::newRow("both granted") << State::Granted << true << "Ready"
                                      << "Ready" << false;
        QTest::newRow("no input, display reachable") << State::ReviewInSettings << true << "Open Settings"
                                                     << "Ready" << true;
        QTest::newRow("microphone unavailable") << State::Unavailable << true << "Open Settings"
                                                << "Ready" << true;
        QTest::newRow("no X display") << State::Granted << false << "Ready"
                                      << "Grant Access" << true;
    }

    void titlesAndOnboarding() {
        QFETCH(State, microphone);
        QFETCH(bool, trusted);
        FakeSystem system{microphone, trusted};
        PermissionsCoordinator coordinator(system.platform());
        // Onboarding is raised first so each row can check whether refresh lowers it.
        coordinator.setShowOnboarding(true);
        coordinator.refresh();
        QTEST(coordinator.primaryActionTitle(Kind::Microphone), "microphoneTitle");
        QTEST(coordinator.primaryActionTitle(Kind::Accessibility), "accessibilityTitle");
        QTEST(coordinator.showOnboarding(), "onboardingAfterRefresh"); // lowered only when nothing is missing
        QCOMPARE(coordinator.hasMissingCriticalPermissions(), coordinator.showOnboarding());
    }

    // Even with both permissions missing, refresh leaves onboarding lowered: only
    // setShowOnboarding raises it.
    void refreshNeverRaisesOnboarding() {
        FakeSystem system{State::ReviewInSettings, false};
        PermissionsCoordinator coordinator(system.platform());
        coordinator.refresh();
        QCOMPARE(coordinator.showOnboarding(), false);
    }

    void publishesChanges() {
        FakeSystem system;
        PermissionsCoordinator coordinator(system.platform());
        QSignalSpy microphoneSpy(&coordinator, &PermissionsCoordinator::microphoneChanged);
        QSignalSpy accessibilitySpy(&coordinator, &PermissionsCoordinator::accessibilityChanged);
        // The first refresh moves both states from NotGranted to Granted; the second finds the
        // same answers, so each signal fires once, on change only.
        coordinator.refresh();
        coordinator.refresh();
        QCOMPARE(microphoneSpy.count(), 1);
        QCOMPARE(accessibilitySpy.count(), 1);
    }

    void grantedButtonsDoNothing() {
        FakeSystem system{State::Granted, true, {"gnome-control-center"}};
        PermissionsCoordinator coordinator(system.platform());
        coordinator.refresh();
        const int probes = system.accessibilityProbes;
        coordinator.performPrimaryAction(Kind::Microphone);
        coordinator.performPrimaryAction(Kind::Accessibility);
        // Five seconds are advanced so any delayed recheck would have run; the probe count must
        // not move.
        m_scheduler.advance(std::chrono::seconds(5));
        QCOMPARE(system.launched, QList<QStringList>{});
        QCOMPARE(system.accessibilityProbes, probes);
    }

    void accessibilityChecksAgainAfter700ms() {
        FakeSystem system{State::Granted, false};
        PermissionsCoordinator coordinator(system.platform());
        coordinator.refresh();
        QCOMPARE(coordinator.primaryActionTitle(Kind::Accessibility), QString("Grant Access"));
        const int probes = system.accessibilityProbes;
        // The fake becomes trusted only after the first refresh, so the recheck is what turns the
        // state to Granted.
        system.trusted = true;
        coordinator.performPrimaryAction(Kind::Accessibility);
        // The recheck is scheduled exactly 700 ms after the action: at 699 ms no probe, at 700 ms
        // one, and no further probe in the next five seconds.
        m_scheduler.advance(std::chrono::milliseconds(699));
        QCOMPARE(system.accessibilityProbes, probes);
        m_scheduler.advance(std::chrono::milliseconds(1));
        QCOMPARE(system.accessibilityProbes, probes + 1);
        QCOMPARE(coordinator.accessibility(), State::Granted);
        m_scheduler.advance(std::chrono::seconds(5));
        QCOMPARE(system.accessibilityProbes, probes + 1); // once
    }

    void recheckDoesNothingOnceTheCoordinatorIsGone() {
        FakeSystem system{State::Granted, false};
        auto coordinator = std::make_unique<PermissionsCoordinator>(system.platform());
        // A delayed refresh is pending when the coordinator is destroyed; advancing past its delay
        // must probe nothing.
        coordinator->refreshAfterDelay();
        coordinator.reset();
        // Taken after the reset, so probes made during construction are not counted.
        const int probes = system.accessibilityProbes;
        m_scheduler.advance(std::chrono::seconds(1));
        QCOMPARE(system.accessibilityProbes, probes);
    }

    void microphoneOpensTheDesktopSettings_data() {
        QTest::addColumn<State>("state");
        QTest::addColumn<QStringList>("programsOnPath");
        QTest::addColumn<QList<QStringList>>("launched");
        QTest::addColumn<QString>("logLine");
        // With both pavucontrol and gnome-control-center on the path, only gnome-control-center is
        // launched, with the sound panel argument; with no known program nothing is launched and a
        // single "Cannot open" line is logged.
        QTest::newRow("GNOME") << State::ReviewInSettings
                               << QStringList{"pavucontrol", "gnome-control-center"}
                               << QList<QStringList>{{"/usr/bin/gnome-control-center", "sound"}}
                               << "Opened system settings kind=microphone program=gnome-control-center";
        QTest::newRow("KDE, unavailable") << State::Unavailable << QStringList{"systemsettings"}
                                          << QList<QStringList>{{"/usr/bin/systemsettings", "kcm_pulseaudio"}}
                                          << "Opened system settings kind=microphone program=systemsettings";
        QTest::newRow("no settings application")
            << State::ReviewInSettings << QStringList{} << QList<QStringList>{}
            << "Cannot open system settings kind=microphone: no settings application found";
    }

    void microphoneOpensTheDesktopSettings() {
        QFETCH(State, state);
        QFETCH(QStringList, programsOnPath);
        FakeSystem system{state, true, programsOnPath};
        PermissionsCoordinator coordinator(system.platform());
        coordinator.refresh();
        QCOMPARE(coordinator.primaryActionTitle(Kind::Microphone), QString("Open Settings"));
        // Capture starts after the refresh, so only the action's own log line is counted.
        RuntimeLogCapture log;
        coordinator.performPrimaryAction(Kind::Microphone);
        QTEST(system.launched, "launched");
        QCOMPARE(log.lines().size(), 1);
        QTEST(log.lines().constFirst(), "logLine");
    }

    void grantAccessForTheMicrophoneLooksAgainThenOpensSettings() {
        // Before the first refresh the microphone is "not granted": the button looks again, and sends the
        // user to the settings only when there is still no input.
        FakeSystem system{State::ReviewInSettings, true, {"gnome-control-center"}};
        PermissionsCoordinator coordinator(system.platform());
        // No refresh has happened: the action reads the microphone state itself and launches the
        // settings only because the answer is ReviewInSettings.
        coordinator.performPrimaryAction(Kind::Microphone);
        QCOMPARE(coordinator.microphone(), State::ReviewInSettings);
        QCOMPARE(system.launched, (QList<QStringList>{{"/usr/bin/gnome-control-center", "sound"}}));

        FakeSystem ready{State::Granted, true, {"gnome-control-center"}};
        PermissionsCoordinator second(ready.platform());
        second.performPrimaryAction(Kind::Microphone);
        QCOMPARE(second.microphone(), State::Granted);
        QCOMPARE(ready.launched, QList<QStringList>{});
    }

    void noXDisplayMeansNoAccessibility() {
        // A pure Wayland session: the desktop's probe finds no X display.
        const bool hadDisplay = qEnvironmentVariableIsSet("DISPLAY");
        // DISPLAY is saved and restored right after refresh, before the checks, so a failing
        // QCOMPARE cannot leave later tests with the altered variable.
        const QByteArray saved = qgetenv("DISPLAY");
        qputenv("DISPLAY", ":4242");
        // Only the two probes are set; program lookup and launching stay empty because this test
        // performs no action.
        PermissionsCoordinator::Platform platform;
        platform.microphoneState = [] { return State::Granted; };
        platform.accessibilityTrusted = &desktopInputAccessGranted;
        PermissionsCoordinator coordinator(platform);
        coordinator.refresh();
        if (hadDisplay) {
            qputenv("DISPLAY", saved);
        } else {
            qunsetenv("DISPLAY");
        }
        // The desktop probe, pointed at a display it cannot reach, leaves accessibility
        // NotGranted.
        QCOMPARE(coordinator.accessibility(), State::NotGranted);
    }

private:
    // Declared before the scheduler, which is built over this clock, so the clock exists for the
    // scheduler's whole life.
    ManualClock m_clock;
    ManualScheduler m_scheduler{m_clock};
};

QUILLVANE_AUDIO_TEST_MAIN(TestPermissions, QCoreApplication)
#include "tst_permissions.moc"
