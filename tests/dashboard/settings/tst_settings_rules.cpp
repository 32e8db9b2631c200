/*
 * Tests the widget-free helpers in SettingsRules that decide how the settings card behaves: which
 * help bubble is open after hover events, when a row stacks under its text, which picker options
 * exist and which one is selected, how a custom prompt is trimmed, and which display strings
 * appear. Most checks are data-driven, with a _data slot adding named rows and its partner slot
 * fetching each row and comparing one helper's result. No state is shared between slots, so they
 * may run in any order.
 */
#include "SettingsRules.h"

#include <QTest>

using namespace SettingsRules;
using OptionalText = std::optional<QString>;

// Registering these two types lets them serve as QTest data columns and as QFETCH types; without
// it the _data slots would not compile.
Q_DECLARE_METATYPE(OptionalText)
Q_DECLARE_METATYPE(SettingsRules::RowArrangement)

class SettingsRulesTest : public QObject {
    Q_OBJECT

private slots:
    // Moving from one info icon onto another: the second bubble ends open whichever order the events come in.
    void hoverEventsInEitherOrder_data() {
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<OptionalText>("open");
        // Each event is a sign plus a row name: "+A" means the pointer entered row A's icon, and
        // "-A" means it left.
        QTest::newRow("enter then leave") << QStringList{"+A", "-A"} << OptionalText();
        QTest::newRow("leave before next enter") << QStringList{"+A", "-A", "+B"} << OptionalText("B");
        // Trace: +A opens A, +B opens B, then the late -A names a row that is no longer open, so B
        // must stay open.
        QTest::newRow("late leave after next enter") << QStringList{"+A", "+B", "-A"} << OptionalText("B");
        QTest::newRow("late leave then own leave") << QStringList{"+A", "+B", "-A", "-B"} << OptionalText();
        // A leave event with no bubble open leaves the state at nullopt instead of failing.
        QTest::newRow("stray leave with nothing open") << QStringList{"-A"} << OptionalText();
    }
    void hoverEventsInEitherOrder() {
        QFETCH(QStringList, events);
        QFETCH(OptionalText, open);
        // The state starts with nothing open, and each event is folded into it in order, with the
        // previous result fed back in.
        OptionalText current;
        for (const QString& event : events) {
            // Dropping the first character removes the sign and leaves the row name.
            const QString row = event.mid(1);
            current = event.startsWith('+') ? helpAfterEnter(current, row) : helpAfterLeave(current, row);
        }
        QCOMPARE(current, open);
    }

    void bubbleNeedsHelpText() {
        // The bubble shows only when the open row matches this row and the row has help text; a
        // nullopt open row never shows.
        QVERIFY(bubbleVisible(QString("Domain"), "Domain", true));
        QVERIFY(!bubbleVisible(QString("Domain"), "Domain", false));
        QVERIFY(!bubbleVisible(QString("Language"), "Domain", true));
        QVERIFY(!bubbleVisible(std::nullopt, "Domain", true));
    }

    // Narrow widths stack the control under the text; a stacked row needs some slack before it turns back.
    void rowArrangementByWidth_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<RowArrangement>("current");
        QTest::addColumn<RowArrangement>("expected");
        const auto H = RowArrangement::Horizontal;
        const auto S = RowArrangement::Stacked;
        // The horizontal arrangement needs 500, the slack is 16.
        QTest::newRow("wide stays horizontal") << 800 << H << H;
        QTest::newRow("wide leaves stacked") << 800 << S << H;
        QTest::newRow("exact fit stays horizontal") << 500 << H << H;
        QTest::newRow("one short stacks") << 499 << H << S;
        QTest::newRow("just fitting keeps stacked") << 510 << S << S;
        QTest::newRow("past the slack turns horizontal") << 516 << S << H;
        QTest::newRow("narrow stays stacked") << 300 << S << S;
    }
    void rowArrangementByWidth() {
        QFETCH(int, width);
        QFETCH(RowArrangement, current);
        QFETCH(RowArrangement, expected);
        // The arguments are the available width, the width the horizontal layout needs, the
        // current arrangement, and the slack.
        QCOMPARE(rowArrangement(width, 500, current, 16), expected);
    }

    void microphoneOptionsStartWithSystemDefault() {
        // Even with no devices, the list holds System Default with an empty value. Devices follow
        // in input order, titled by name and valued by id, whatever their third field is.
        QCOMPARE(microphoneOptions({}), (QList<Option>{{"System Default", ""}}));
        const QList<AudioInputDevice> devices{{"alsa_input.usb", "USB Mic", true},
                                              {"alsa_input.pci", "Built-in", false}};
        QCOMPARE(microphoneOptions(devices),
                 (QList<Option>{
                     {"System Default", ""}, {"USB Mic", "alsa_input.usb"}, {"Built-in", "alsa_input.pci"}}));
    }

    // The picker's value for the stored id, the option it selects, and the id a pick stands for.
    void microphoneSelection_data() {
        QTest::addColumn<OptionalText>("stored");
        QTest::addColumn<qsizetype>("index");
        QTest::newRow("none shows System Default") << OptionalText() << qsizetype(0);
        QTest::newRow("listed device") << OptionalText("alsa_input.usb") << qsizetype(1);
        // A stored id that matches no listed device selects index -1, so the round-trip check
        // below is skipped.
        QTest::newRow("unplugged device shows nothing") << OptionalText("gone") << qsizetype(-1);
    }
    void microphoneSelection() {
        QFETCH(OptionalText, stored);
        QFETCH(qsizetype, index);
        const QList<Option> options = microphoneOptions({{"alsa_input.usb", "USB Mic", true}});
        QCOMPARE(indexOfValue(options, microphoneValue(stored)), index);
        // This round trip requires that picking System Default, whose value is empty, gives back
        // nullopt, and that picking a device gives back its id.
        if (index >= 0)
            QCOMPARE(pickedDeviceUID(options.at(index).value), stored);
    }

    void domainOptions() {
        const QList<Option>& options = workDomainOptions();
        // The list's size and its distinct values are both 26, so no two domain options share a
        // value.
        QCOMPARE(options.size(), 26);
        QCOMPARE(options.first(), (Option{"General / Other", "general"}));
        QCOMPARE(options.last(), (Option{"Custom", "custom"}));
        QSet<QString> values;
        for (const Option& option : options)
            values.insert(option.value);
        QCOMPARE(values.size(), 26);
    }

    // A stored value that matches no option selects nothing; matching is exact.
    void optionIndex_data() {
        QTest::addColumn<QString>("list");
        QTest::addColumn<QString>("value");
        QTest::addColumn<qsizetype>("index");
        QTest::newRow("domain medical") << "domain"
                                        << "medical" << qsizetype(16);
        QTest::newRow("domain custom") << "domain"
                                       << "custom" << qsizetype(25);
        QTest::newRow("domain wrong case") << "domain"
                                           << "Medical" << qsizetype(-1);
        QTest::newRow("domain empty") << "domain"
                                      << "" << qsizetype(-1);
        QTest::newRow("language auto") << "language"
                                       << "auto_detect" << qsizetype(0);
        QTest::newRow("language english") << "language"
                                          << "english_only" << qsizetype(1);
        QTest::newRow("language unknown") << "language"
                                          << "french_only" << qsizetype(-1);
    }
    void optionIndex() {
        QFETCH(QString, list);
        QFETCH(QString, value);
        QFETCH(qsizetype, index);
        // The list column chooses between the work-domain options and the language segments.
        QCOMPARE(indexOfValue(list == "domain" ? workDomainOptions() : languageSegments(), value), index);
    }

    void customDomainField() {
        QVERIFY(customDomainFieldVisible("custom"));
        // The custom-domain field appears only for the exact lowercase value "custom".
        QVERIFY(!customDomainFieldVisible("Custom"));
        QVERIFY(!customDomainFieldVisible("general"));
    }

    void tiers() {
        const QList<ModelTier>& tiers = modelTiers();
        QCOMPARE(tiers.size(), 3);
        const QStringList titles{tiers[0].title, tiers[1].title, tiers[2].title};
        const QStringList values{tiers[0].value, tiers[1].value, tiers[2].value};
        // Both the titles and the values are checked in a fixed order.
        QCOMPARE(titles, (QStringList{"Tidewell Blend", "Zephyrix Dash", "Keystoner Deck"}));
        QCOMPARE(values, (QStringList{"tidewell", "zephyrix", "keystoner"}));
    }

    void customPrompt_data() {
        QTest::addColumn<QString>("prompt");
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QString>("saved");
        // Empty or whitespace-only prompts show the fallback summary and are saved as an empty
        // string.
        QTest::newRow("empty") << "" << customPromptFallback << "";
        QTest::newRow("blank lines") << " \n\t \n" << customPromptFallback << "";
        // Only leading and trailing whitespace is trimmed; the inner double space and the newline
        // survive in both the summary and the saved prompt.
        QTest::newRow("outer space trimmed, inner kept") << "  Use  bullet points.\nNo emoji.\n"
                                                         << "Use  bullet points.\nNo emoji."
                                                         << "Use  bullet points.\nNo emoji.";
        // The phrase is 19 characters, so 40 copies make 760, and trimming the final space leaves
        // 759. The summary must not shorten it.
        const QString longPrompt = QString("Spell out numbers. ").repeated(40).trimmed();
        QTest::newRow("long kept whole") << longPrompt << longPrompt << longPrompt;
    }
    void customPrompt() {
        QFETCH(QString, prompt);
        QFETCH(QString, summary);
        QFETCH(QString, saved);
        QCOMPARE(customPromptSummary(prompt), summary);
        QCOMPARE(promptToSave(prompt), saved);
    }

    void verbatimSubtitles_data() {
        QTest::addColumn<QString>("style");
        QTest::addColumn<QString>("subtitle");
        const QString off = QStringLiteral("Off: standard smart formatting applied after transcription.");
        QTest::newRow("off") << "off" << off;
        QTest::newRow("assisted") << "assisted"
                                  << "Assisted: stays literal while the model auto-formats punctuation.";
        QTest::newRow("strict") << "strict"
                                << "Strict: speak punctuation commands for full manual control.";
        // Unknown styles, styles that differ only in case, and empty styles all get the Off
        // subtitle.
        QTest::newRow("unknown") << "literal" << off;
        QTest::newRow("case differs") << "Strict" << off;
        QTest::newRow("empty") << "" << off;
    }
    void verbatimSubtitles() {
        QFETCH(QString, style);
        QFETCH(QString, subtitle);
        QCOMPARE(verbatimSubtitle(style), subtitle);
    }

    void versionLine_data() {
        QTest::addColumn<OptionalText>("shortVersion");
        QTest::addColumn<OptionalText>("build");
        QTest::addColumn<QString>("line");
        QTest::newRow("both") << OptionalText("1.4.2") << OptionalText("57") << "Version 1.4.2 (57)";
        QTest::newRow("no build") << OptionalText("1.4.2") << OptionalText() << "Version 1.4.2 (Unknown)";
        // An empty version string is shown as Unknown, just like a missing one.
        QTest::newRow("empty version") << OptionalText("") << OptionalText("57") << "Version Unknown (57)";
        QTest::newRow("neither") << OptionalText() << OptionalText() << "Version Unknown (Unknown)";
    }
    void versionLine() {
        QFETCH(OptionalText, shortVersion);
        QFETCH(OptionalText, build);
        QFETCH(QString, line);
        QCOMPARE(appVersionDisplay(shortVersion, build), line);
    }
};

// This main starts only a core application, so the helpers under test must not need any widgets.
QTEST_GUILESS_MAIN(SettingsRulesTest)
#include "tst_settings_rules.moc"
