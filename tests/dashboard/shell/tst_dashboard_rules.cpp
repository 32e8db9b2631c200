// The dashboard's pure rules: sections, the account card's texts, the home title, the usage formatters,
// the history labels, the meta line and the clock time.

#include "AccountRules.h"
#include "AppSection.h"
#include "HomeRules.h"

#include <QTest>
#include <QTimeZone>

#include <optional>

using OptText = std::optional<QString>;
// Registering the optional string type lets it serve as a QTest data column and be fetched with
// QFETCH.
Q_DECLARE_METATYPE(OptText)
Q_DECLARE_METATYPE(AccountIdentity)

namespace {
// An empty optional stands for an absent identity or profile field in the tables below.
const OptText none;
OptText text(const char* value) {
    return QString::fromUtf8(value);
}
// Under the "apple" provider the rows below treat this address as one the card must not show, even
// upper-cased; under any other provider it is an ordinary address.
const QString relay = QStringLiteral("x7q2@privaterelay.appleid.com");

// Braces fill AccountIdentity in the order its fields are declared, so the parameter order here
// must match that struct: provider, email, display name, token, profile.
AccountIdentity identity(OptText provider, OptText email, OptText displayName, OptText token,
                         std::optional<UserProfileDTO> profile = std::nullopt) {
    return {provider, email, displayName, token, profile};
}
// The parameters come as name then email, but the braces fill the DTO with email first, then name;
// the third member is left empty in every row.
UserProfileDTO profile(OptText name, OptText email) {
    return {email, name, std::nullopt};
}
} // namespace

class TestDashboardRules : public QObject {
    Q_OBJECT

private slots:
    void sectionFromRaw_data() {
        QTest::addColumn<QString>("raw");
        // fromRaw returns an optional, so -1 encodes "no section" and lets one int column cover
        // both outcomes.
        QTest::addColumn<int>("section"); // -1: none
        QTest::newRow("settings") << "settings" << int(AppSection::Settings);
        QTest::newRow("home") << "home" << int(AppSection::Home);
        // Parsing is exact: these rows show it is case-sensitive, does not trim, and rejects a
        // name that is merely close to a real one.
        QTest::newRow("capitalised title") << "Home" << -1;
        QTest::newRow("empty") << "" << -1;
        QTest::newRow("letter missing") << "tutorial" << -1;
        QTest::newRow("padded") << " notes" << -1;
    }
    void sectionFromRaw() {
        QFETCH(QString, raw);
        QFETCH(int, section);
        const auto parsed = AppSections::fromRaw(raw);
        // An empty result maps to -1 before comparing, matching the table's encoding.
        QCOMPARE(parsed ? int(*parsed) : -1, section);
    }

    // The order of all() is pinned to the sidebar's order, and every section's raw text must parse
    // back to the same section.
    void sectionsRoundTripInSidebarOrder() {
        QStringList raws;
        for (const AppSection section : AppSections::all()) {
            raws << AppSections::toRaw(section);
            QCOMPARE(AppSections::fromRaw(AppSections::toRaw(section)), section);
        }
        QCOMPARE(raws,
                 QStringList({"home", "dictionary", "snippets", "notes", "guide", "tutorials", "settings"}));
    }

    void accountCard_data() {
        QTest::addColumn<AccountIdentity>("who");
        QTest::addColumn<QString>("label");
        QTest::addColumn<OptText>("emailLine");
        QTest::addColumn<bool>("signOutShown");

        QTest::newRow("signed out") << identity(none, none, none, none) << "Not signed in" << none << false;
        // With no name anywhere, an Apple relay address yields the provider label and no e-mail
        // line.
        QTest::newRow("apple relay, no name")
            << identity(text("apple"), relay, none, text("t"), profile(none, relay)) << "Signed in with Apple"
            << none << true;
        // A profile name wins over the provider label and is trimmed: "  Ada Lovelace " becomes
        // "Ada Lovelace".
        QTest::newRow("apple relay with profile name")
            << identity(text("apple"), relay, none, text("t"), profile(text("  Ada Lovelace "), relay))
            << "Ada Lovelace" << none << true;
        // The relay check ignores case and takes precedence over a display name.
        QTest::newRow("apple relay beats a display name")
            << identity(text("apple"), relay.toUpper(), text("Ada"), none) << "Signed in with Apple" << none
            << true;
        QTest::newRow("relay under another provider is a plain address")
            << identity(text("google"), relay, none, none) << "Signed in with Google" << OptText(relay)
            << true;
        QTest::newRow("provider without token or e-mail")
            << identity(text("microsoft"), none, none, none) << "Signed in with Microsoft" << none << true;
        // A blank name is shown untrimmed rather than skipped, so the label is three spaces.
        QTest::newRow("display name of blanks shown")
            << identity(text("google"), none, text("   "), text("t"), profile(text("   "), none)) << "   "
            << none << true;
        // The profile address is trimmed and then used both as the label and as the e-mail line.
        QTest::newRow("profile address, trimmed, on both lines")
            << identity(none, none, none, text("t"), profile(none, text(" ada@example.org ")))
            << "ada@example.org" << text("ada@example.org") << true;
        QTest::newRow("stored address as stored")
            << identity(text("google"), text("ada@example.org"), none, none) << "ada@example.org"
            << text("ada@example.org") << true;
        QTest::newRow("token only") << identity(none, none, none, text("t")) << "Signed in" << none << true;
        // An empty provider string still counts as present for the sign-out button, yet the label
        // falls back to "Not signed in".
        QTest::newRow("empty provider counts as signed in")
            << identity(text(""), none, none, none) << "Not signed in" << none << true;
    }
    void accountCard() {
        QFETCH(AccountIdentity, who);
        QFETCH(QString, label);
        QFETCH(OptText, emailLine);
        QFETCH(bool, signOutShown);
        QCOMPARE(AccountRules::accountLabel(who), label);
        QCOMPARE(AccountRules::sidebarEmailLine(who), emailLine);
        QCOMPARE(AccountRules::showsSignOut(who), signOutShown);
    }

    void homeTitle_data() {
        QTest::addColumn<AccountIdentity>("who");
        QTest::addColumn<QString>("title");
        QTest::newRow("nobody") << identity(none, none, none, none) << "Quillvane";
        // Only the first word after trimming is kept; the no-break space ends "Grace" just as an
        // ordinary space would.
        QTest::newRow("profile name, first word")
            << identity(none, none, none, text("t"), profile(text("  Grace \u00a0 Hopper  "), none))
            << "Welcome back, Grace";
        QTest::newRow("display name's first word")
            << identity(text("google"), none, text("Ada Lovelace"), none) << "Welcome back, Ada";
        // A blank display name is not skipped: "Welcome back, " plus the two blanks gives three
        // trailing spaces.
        QTest::newRow("blank display name kept")
            << identity(text("google"), none, text("  "), none) << "Welcome back,   ";
        // Without any name the title drops the comma, whatever other fields are set.
        QTest::newRow("e-mail only") << identity(none, text("a@b.c"), none, none) << "Welcome back";
        QTest::newRow("empty e-mail") << identity(none, text(""), none, none) << "Welcome back";
        QTest::newRow("provider only") << identity(text("apple"), none, none, none) << "Welcome back";
        QTest::newRow("token only") << identity(none, none, none, text("t")) << "Welcome back";
    }
    void homeTitle() {
        QFETCH(AccountIdentity, who);
        QFETCH(QString, title);
        QCOMPARE(HomeRules::homeTitle(who), title);
    }

    void wordCounts_data() {
        QTest::addColumn<qint64>("words");
        QTest::addColumn<QString>("shown");
        // Negative counts are not abbreviated.
        QTest::newRow("negative") << qint64(-5) << "-5";
        QTest::newRow("999") << qint64(999) << "999";
        QTest::newRow("1000") << qint64(1000) << "1.0K";
        // The unit is chosen from the raw count, which is still under a million: 999999 / 1000 =
        // 999.999 rounds to "1000.0K", not "1.0M".
        QTest::newRow("999999 stays in thousands") << qint64(999999) << "1000.0K";
        // 1260000 / 1000000 = 1.26, shown with one decimal as "1.3M".
        QTest::newRow("1260000") << qint64(1260000) << "1.3M";
    }
    void wordCounts() {
        QFETCH(qint64, words);
        QFETCH(QString, shown);
        QCOMPARE(HomeRules::abbreviatedWordCount(words), shown);
    }

    void figures_data() {
        QTest::addColumn<qint64>("words");
        QTest::addColumn<double>("minutes");
        QTest::addColumn<QString>("pace");
        QTest::addColumn<QString>("shortMinutes");
        QTest::addColumn<QString>("saved");
        const double nan = std::numeric_limits<double>::quiet_NaN();
        // Every saved figure in these rows fits words / 35 − minutes, floored at zero: 700 / 35 −
        // 10 = 10 min, and 3500 / 35 − 20 = 80 min = 1.3 hr.
        QTest::newRow("nothing yet") << qint64(0) << 0.0 << "0 WPM"
                                     << "0m"
                                     << "0 min saved";
        // At 0.05 minutes the pace is still reported as 0, although 3 / 0.05 would be 60.
        QTest::newRow("0.05 min") << qint64(3) << 0.05 << "0 WPM"
                                  << "0m"
                                  << "0 min saved";
        // At 0.06 minutes the pace is computed: 3 / 0.06 = 50.
        QTest::newRow("0.06 min") << qint64(3) << 0.06 << "50 WPM"
                                  << "0m"
                                  << "0 min saved";
        // A NaN duration yields zero pace and zero saved time; its short-minutes column is never
        // compared (see figures()).
        QTest::newRow("not a number") << qint64(10) << nan << "0 WPM"
                                      << "nanm"
                                      << "0 min saved";
        // 700 / 59 = 11.86 rounds to 12 WPM; 59 minutes is the last value shown in minutes.
        QTest::newRow("59 min") << qint64(700) << 59.0 << "12 WPM"
                                << "59m"
                                << "0 min saved";
        QTest::newRow("700 in 10") << qint64(700) << 10.0 << "70 WPM"
                                   << "10m"
                                   << "10 min saved";
        QTest::newRow("3500 in 20") << qint64(3500) << 20.0 << "175 WPM"
                                    << "20m"
                                    << "1.3 hr saved";
        QTest::newRow("35 in 5") << qint64(35) << 5.0 << "7 WPM"
                                 << "5m"
                                 << "0 min saved";
        // From 60 minutes the short form switches to hours: 60 / 60 gives "1.0h", and 6000 / 35 −
        // 60 = 111.4 min gives "1.9 hr".
        QTest::newRow("60 min") << qint64(6000) << 60.0 << "100 WPM"
                                << "1.0h"
                                << "1.9 hr saved";
        // 135 / 90 = 1.5 rounds away from zero to 2 WPM.
        QTest::newRow("90 min, halves away from zero") << qint64(135) << 90.0 << "2 WPM"
                                                       << "1.5h"
                                                       << "0 min saved";
        // 2765 / 35 − 78.5 = 0.5 min rounds up to 1; 78.5 / 60 = 1.308 shows as "1.3h".
        QTest::newRow("saved rounds half up") << qint64(2765) << 78.5 << "35 WPM"
                                              << "1.3h"
                                              << "1 min saved";
    }
    void figures() {
        QFETCH(qint64, words);
        QFETCH(double, minutes);
        QFETCH(QString, pace);
        QFETCH(QString, shortMinutes);
        QFETCH(QString, saved);
        QCOMPARE(HomeRules::averageWordsPerMinute(words, minutes), pace);
        // Skipping the short-minutes check for NaN means the "nanm" text is never asserted.
        if (!std::isnan(minutes)) {
            QCOMPARE(HomeRules::shortMinutesSummary(minutes), shortMinutes);
        }
        QCOMPARE(HomeRules::timeSavedSummary(words, minutes), saved);
    }

    // Under a German default locale, which uses a decimal comma, these texts must still use a full
    // stop.
    void minutesChipUsesFullStop() {
        QLocale::setDefault(QLocale(QLocale::German));
        QCOMPARE(HomeRules::minutesChipText(12.34), QStringLiteral("12.3 min"));
        QCOMPARE(HomeRules::abbreviatedWordCount(1500), QStringLiteral("1.5K"));
        // Restores the locale main() set, so later cases format as en_US.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }

    void publicLabels_data() {
        QTest::addColumn<OptText>("id");
        QTest::addColumn<QString>("label");
        QTest::newRow("absent") << none << "Quillvane";
        QTest::newRow("blank") << text("  ") << "Quillvane";
        // Ids are matched after trimming and without regard to case.
        QTest::newRow("deepgram in capitals") << text("  DEEPGRAM ") << "Tidewell";
        // Already-public labels map to themselves, so feeding a label back in gives the same
        // label.
        QTest::newRow("tier display name") << text("Tidewell") << "Tidewell";
        QTest::newRow("turbo") << text("whisper-large-v3-turbo") << "Zephyrix";
        QTest::newRow("deck") << text("Keystoner Deck") << "Keystoner Deck";
        QTest::newRow("smart-edit") << text("smart-edit") << "AI Mode";
        QTest::newRow("pipeline's AI Mode") << text("AI Mode") << "AI Mode";
        QTest::newRow("voice-note") << text("voice-note") << "Voice Note";
        QTest::newRow("note") << text("note") << "Voice Note";
        QTest::newRow("pipeline's Voice Note") << text("Voice Note") << "Voice Note";
        // Unknown ids fall back to the same label as absent or blank ones.
        QTest::newRow("unknown") << text("whisper-2") << "Quillvane";
    }
    void publicLabels() {
        QFETCH(OptText, id);
        QFETCH(QString, label);
        QCOMPARE(HomeRules::publicModelLabel(id), label);
    }

    void metaLine_data() {
        QTest::addColumn<qint64>("secondsAgo");
        QTest::addColumn<OptText>("provider");
        QTest::addColumn<QString>("app");
        QTest::addColumn<QString>("meta");
        QTest::newRow("seconds") << qint64(42) << text("nova-3") << "Kate"
                                 << "Tidewell \u2022 Kate \u2022 42 sec. ago";
        // An empty app name still keeps both separators, leaving two spaces between them.
        QTest::newRow("empty app keeps both separators") << qint64(5 * 60) << none << ""
                                                         << "Quillvane \u2022  \u2022 5 min. ago";
        // 3 h 59 s is shown as "3 hr.", so the relative time truncates to whole units.
        QTest::newRow("hours") << qint64(3 * 3600 + 59) << text("AI Mode") << "Mail"
                               << "AI Mode \u2022 Mail \u2022 3 hr. ago";
        QTest::newRow("one day") << qint64(86400) << none << "x"
                                 << "Quillvane \u2022 x \u2022 1 day ago";
        // Eight days is expressed in weeks: "1 wk.".
        QTest::newRow("last week") << qint64(8 * 86400) << none << "x"
                                   << "Quillvane \u2022 x \u2022 1 wk. ago";
        // A timestamp after now reads as "in 2 min." rather than "ago".
        QTest::newRow("future") << qint64(-120) << none << "x"
                                << "Quillvane \u2022 x \u2022 in 2 min.";
    }
    void metaLine() {
        QFETCH(qint64, secondsAgo);
        QFETCH(OptText, provider);
        QFETCH(QString, app);
        QFETCH(QString, meta);
        // A fixed now keeps the relative times deterministic; each timestamp is placed secondsAgo
        // before it.
        const QDateTime now(QDate(2026, 3, 4), QTime(15, 30), Qt::UTC);
        TranscriptionHistoryEntry entry{
            QUuid::createUuid(), now.addSecs(-secondsAgo), QStringLiteral("hi"), provider, app, 1.0};
        QCOMPARE(HomeRules::historyMeta(entry, now), meta);
    }

    // The day headings of the history, by the calendar day in the given zone.
    void dayHeadings_data() {
        QTest::addColumn<QDateTime>("timestamp");
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<int>("zoneOffsetHours");
        QTest::addColumn<QString>("heading");
        // Builds UTC date-times; the seconds argument defaults to zero.
        const auto utc = [](int y, int m, int d, int h, int min, int sec = 0) {
            return QDateTime(QDate(y, m, d), QTime(h, min, sec), Qt::UTC);
        };
        const QDateTime justAfterMidnight = utc(2026, 12, 7, 0, 0, 30);
        QTest::newRow("same moment") << justAfterMidnight << justAfterMidnight << 0 << "Today";
        QTest::newRow("midnight itself") << utc(2026, 12, 7, 0, 0) << justAfterMidnight << 0 << "Today";
        QTest::newRow("a second before midnight")
            << utc(2026, 12, 6, 23, 59, 59) << justAfterMidnight << 0 << "Yesterday";
        QTest::newRow("start of yesterday")
            << utc(2026, 12, 6, 0, 0) << utc(2026, 12, 7, 23, 59, 59) << 0 << "Yesterday";
        // Two calendar days back gets a weekday and date; within the same year the year is
        // omitted.
        QTest::newRow("end of the day before")
            << utc(2026, 12, 5, 23, 59, 59) << utc(2026, 12, 7, 0, 0) << 0 << "Saturday, 5 December";
        QTest::newRow("last week") << utc(2026, 11, 30, 12, 0) << justAfterMidnight << 0
                                   << "Monday, 30 November";
        QTest::newRow("new year's eve, seen on new year's day")
            << utc(2025, 12, 31, 23, 0) << utc(2026, 1, 1, 8, 0) << 0 << "Yesterday";
        // A different year adds the year to the date.
        QTest::newRow("a different year")
            << utc(2025, 12, 30, 10, 0) << utc(2026, 1, 1, 8, 0) << 0 << "Tuesday, 30 December 2025";
        // A timestamp after now's day gets its date, not "Today".
        QTest::newRow("a later date (clock set back)")
            << utc(2026, 12, 9, 10, 0) << justAfterMidnight << 0 << "Wednesday, 9 December";
        // The day is the local one: 23:30 UTC is already the next morning five hours east, and the
        // previous evening five hours west.
        QTest::newRow("east of UTC") << utc(2026, 12, 6, 23, 30) << utc(2026, 12, 7, 9, 0) << 5 << "Today";
        // At −5 h, 03:00 UTC is 22:00 on 6 December, while 18:00 UTC is 13:00 on 7 December, hence
        // "Yesterday".
        QTest::newRow("west of UTC") << utc(2026, 12, 7, 3, 0) << utc(2026, 12, 7, 18, 0) << -5
                                     << "Yesterday";
    }
    void dayHeadings() {
        QFETCH(QDateTime, timestamp);
        QFETCH(QDateTime, now);
        QFETCH(int, zoneOffsetHours);
        QFETCH(QString, heading);
        // Builds a fixed-offset zone from seconds east of UTC.
        const QTimeZone zone(zoneOffsetHours * 3600);
        QCOMPARE(HomeRules::historyDayHeading(timestamp, now, zone), heading);
        // Two moments fall on the same historyDay exactly when the heading is "Today", tying the
        // day key to the heading.
        QCOMPARE(HomeRules::historyDay(timestamp, zone) == HomeRules::historyDay(now, zone),
                 heading == QLatin1String("Today"));
    }

    // Hours are zero-padded, and midnight reads as "12:05 AM"; both depend on the UTC TZ set in
    // main().
    void clockTimeIsTwelveHourLocal() {
        // The test runs in UTC with en_US (see main).
        QCOMPARE(HomeRules::historyTime(QDateTime(QDate(2026, 3, 4), QTime(15, 7), Qt::UTC)),
                 QStringLiteral("03:07 PM"));
        QCOMPARE(HomeRules::historyTime(QDateTime(QDate(2025, 1, 1), QTime(0, 5), Qt::UTC)),
                 QStringLiteral("12:05 AM"));
    }
};

int main(int argc, char** argv) {
    // TZ is set before the application object exists, so local time is UTC for the clock test.
    qputenv("TZ", "UTC");
    // An en_US default makes the expected English texts match independently of the machine's
    // locale.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QCoreApplication app(argc, argv);
    TestDashboardRules test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_dashboard_rules.moc"
