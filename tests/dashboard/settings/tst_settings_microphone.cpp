// The settings page's microphone picker on the test session's PulseAudio: a microphone that disappears
// between the listing and the pick is reported under the picker and logged, and the stored choice stays;
// the list follows microphones plugged in and unplugged while the page is up, and says which one
// recordings use.

#include "AudioTestMain.h"
#include "AudioTestTools.h"
#include "DashboardRig.h"
#include "RuntimeLogCapture.h"
#include "SettingsPage.h"
#include "SettingsRow.h"
#include "TestDesktop.h"

#include <QComboBox>
#include <QLabel>
#include <QTest>

using namespace audiotest;

namespace {
// The settings page over the real sound server, the virtual microphone chosen.
struct MicrophonePage {
    DashboardRig rig;
    AudioInputDeviceStore microphones{testDesktop(PlatformServices::PulseAudio).audioInputs};
    DashboardServices services{rig.auth,
                               rig.session,
                               rig.appSettings,
                               rig.promptSettings,
                               rig.history,
                               rig.knowledgeBase,
                               rig.notes,
                               rig.dictation.coordinator,
                               rig.permissions,
                               microphones,
                               rig.account,
                               [] {},
                               {},
                               std::nullopt};
    DashboardState state;
    bool chosen = choose(); // before the page is made
    SettingsPage page{state, services};

    MicrophonePage() {
        page.resize(900, 900);
        page.show();
    }
    bool choose() {
        rig.appSettings.setSelectedInputDeviceUID(QStringLiteral("virtualmic"));
        microphones.refresh(rig.appSettings.selectedInputDeviceUID());
        return true;
    }
    QComboBox* picker() const { return page.findChild<QComboBox*>(QStringLiteral("microphonePicker")); }
    QString status() const { return page.findChild<SettingsRow*>(QStringLiteral("Microphone"))->subtitle(); }
};

QString defaultSource() {
    return pactl({QStringLiteral("get-default-source")}).output;
}
} // namespace

class SettingsMicrophoneTest : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { pactl({QStringLiteral("set-default-source"), QStringLiteral("virtualmic")}); }

    void vanishedMicrophoneIsReported() {
        const QString source = QStringLiteral("quillvane_settings_vanishing_mic");
        const CommandResult loaded = pactl(
            {QStringLiteral("load-module"), QStringLiteral("module-null-source"),
             QStringLiteral("source_name=") + source, QStringLiteral("description=Vanishing_microphone")});
        QVERIFY2(loaded.ok, qPrintable(loaded.errors));
        auto unload = qScopeGuard([&] { pactl({QStringLiteral("unload-module"), loaded.output}); });

        MicrophonePage shown;
        DashboardRig& rig = shown.rig;
        SettingsPage& page = shown.page;
        QComboBox* picker = shown.picker();
        const int vanishing = picker->findData(source);
        QVERIFY2(vanishing > 0, "the new source is listed");
        QCOMPARE(picker->currentData().toString(), QStringLiteral("virtualmic"));

        unload.dismiss();
        QVERIFY(pactl({QStringLiteral("unload-module"), loaded.output}).ok);
        RuntimeLogCapture log;
        emit picker->activated(vanishing);

        auto* error = page.findChild<QLabel*>(QStringLiteral("microphoneError"));
        QCOMPARE(error->text(), QStringLiteral("Unable to find the selected microphone."));
        QVERIFY(error->isVisible());
        QCOMPARE(log.entries(),
                 QStringList{"ERROR Microphone switch failed: Unable to find the selected microphone."});
        QCOMPARE(rig.appSettings.selectedInputDeviceUID(),
                 std::optional<QString>(QStringLiteral("virtualmic")));
        QCOMPARE(pactl({QStringLiteral("get-default-source")}).output, QStringLiteral("virtualmic"));
    }

    // A microphone plugged in while the page is up (a sink's monitor remapped into a source, as a USB
    // microphone's module brings one) is listed and can be chosen; unplugged, it leaves the list, and the
    // status names the microphone the server fell back to, which recordings use.
    void followsMicrophonesAsTheyComeAndGo() {
        MicrophonePage shown;
        QComboBox* picker = shown.picker();
        const QString plugged = QStringLiteral("quillvane_settings_plugged_mic");
        QCOMPARE(picker->findData(plugged), -1);

        const CommandResult sink = pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                                          QStringLiteral("sink_name=quillvane_settings_plugged_sink")});
        QVERIFY2(sink.ok, qPrintable(sink.errors));
        auto unloadSink = qScopeGuard([&] { pactl({QStringLiteral("unload-module"), sink.output}); });
        const CommandResult source =
            pactl({QStringLiteral("load-module"), QStringLiteral("module-remap-source"),
                   QStringLiteral("master=quillvane_settings_plugged_sink.monitor"),
                   QStringLiteral("source_name=") + plugged,
                   QStringLiteral("source_properties=device.description=Plugged_microphone")});
        QVERIFY2(source.ok, qPrintable(source.errors));
        auto unloadSource = qScopeGuard([&] { pactl({QStringLiteral("unload-module"), source.output}); });

        QTRY_VERIFY_WITH_TIMEOUT(picker->findData(plugged) > 0, 10000);
        QCOMPARE(picker->itemText(picker->findData(plugged)), QStringLiteral("Plugged_microphone"));
        emit picker->activated(picker->findData(plugged));
        QCOMPARE(defaultSource(), plugged);
        QCOMPARE(picker->currentData().toString(), plugged);
        QCOMPARE(shown.status(), QStringLiteral("Selected microphone: Plugged_microphone"));

        unloadSource.dismiss();
        QVERIFY(pactl({QStringLiteral("unload-module"), source.output}).ok);
        QTRY_COMPARE_WITH_TIMEOUT(picker->findData(plugged), -1, 10000);
        // The server's own fallback, named as it lists it.
        QTRY_VERIFY_WITH_TIMEOUT(defaultSource() != plugged, 10000);
        const QString fallback = defaultSource();
        const int fallbackIndex = picker->findData(fallback);
        const QString inUse = fallbackIndex > 0
                                  ? QStringLiteral("Using your computer's default microphone: ") +
                                        picker->itemText(fallbackIndex) + QLatin1Char('.')
                                  : QStringLiteral("Using your computer's default microphone.");
        QTRY_COMPARE_WITH_TIMEOUT(
            shown.status(),
            QStringLiteral("The selected microphone (Plugged_microphone) is not connected. ") + inUse, 10000);
        QCOMPARE(picker->currentIndex(), -1); // the chosen one is not there to be shown as picked
        QCOMPARE(shown.rig.appSettings.selectedInputDeviceUID(), std::optional<QString>(plugged));
    }
};

QUILLVANE_AUDIO_TEST_MAIN(SettingsMicrophoneTest, QApplication)
#include "tst_settings_microphone.moc"
