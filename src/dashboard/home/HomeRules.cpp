/*
 * Turns account, session and history data into the home page's strings through free functions that
 * keep no state. The greeting picks the first usable name source. The usage figures use
 * printf-style patterns, so their decimal point ignores the locale. History labels join a model
 * label, the application and a relative time. Day headings compare calendar days taken in one
 * zone, and dates and clock times use the default QLocale.
 */
#include "HomeRules.h"

#include "ModelRouting.h"
#include "TextUtilities.h"

#include <QLocale>
#include <QStringList>

#include <cmath>

namespace {
// Halves away from zero.
qint64 roundedAway(double value) {
    // std::round takes halves away from zero, so 2.5 gives 3 and -2.5 gives -3; the cast then
    // drops the zero fraction.
    return qint64(std::round(value));
}
} // namespace

namespace HomeRules {

std::optional<QString> firstName(const std::optional<QString>& name) {
    if (!name) {
        return std::nullopt;
    }
    // The name is trimmed first; a name that is empty after trimming gives nothing rather than an
    // empty word.
    const QString trimmed = Text::trimmed(*name);
    if (trimmed.isEmpty()) {
        return std::nullopt;
    }
    QString word;
    // Characters are collected up to the first white space, so "Ana Maria" gives "Ana".
    for (const QChar character : trimmed) {
        if (character.isSpace()) {
            break;
        }
        word += character;
    }
    return word;
}

QString homeTitle(const AccountIdentity& identity) {
    static const QString welcome = QStringLiteral("Welcome back");
    // The sources are tried in order: the profile name's first word, then the display name, then a
    // plain welcome when any email, provider or session token exists, and otherwise the fixed
    // fallback title.
    if (const auto first = firstName(identity.profile ? identity.profile->name : std::nullopt)) {
        return welcome + QStringLiteral(", ") + *first;
    }
    // If the display name trims to nothing, firstName gives nothing and value_or falls back to the
    // display name as it stands.
    if (identity.displayName && !identity.displayName->isEmpty()) {
        return welcome + QStringLiteral(", ") +
               firstName(identity.displayName).value_or(*identity.displayName);
    }
    if (identity.email || identity.provider) {
        return welcome;
    }
    return identity.sessionToken ? welcome : QStringLiteral("Quillvane");
}

QString backendLine(const QUrl& url, const QString& origin) {
    if (origin.isEmpty()) {
        return {};
    }
    return QStringLiteral("Using the backend at %1 (set by %2)").arg(url.toDisplayString(), origin);
}

QString abbreviatedWordCount(qint64 words) {
    // The thresholds are checked before dividing: 999 prints as is, 1300 gives "1.3K", and 999999
    // stays in the K branch as "1000.0K".
    if (words < 1000) {
        return QString::number(words);
    }
    if (words < 1000000) {
        return QString::asprintf("%.1fK", double(words) / 1000.0);
    }
    return QString::asprintf("%.1fM", double(words) / 1000000.0);
}

QString averageWordsPerMinute(qint64 words, double minutes) {
    // The negated test also sends NaN to the zero result, and it keeps tiny times from dividing
    // into huge rates; 100 words over 2 minutes gives "50 WPM".
    if (!(minutes > 0.05)) {
        return QStringLiteral("0 WPM");
    }
    return QString::number(roundedAway(double(words) / minutes)) + QStringLiteral(" WPM");
}

QString shortMinutesSummary(double minutes) {
    // A value just under 60 can still print as "60m", since %.0f rounds 59.6 up; 90 minutes gives
    // "1.5h".
    if (minutes >= 60) {
        return QString::asprintf("%.1fh", minutes / 60.0);
    }
    return QString::asprintf("%.0fm", minutes);
}

QString timeSavedSummary(qint64 words, double minutes) {
    // Zero words, or minutes that are not positive or are NaN, report nothing saved.
    if (words < 1 || !(minutes > 0)) {
        return QStringLiteral("0 min saved");
    }
    // Saved time is the typing time at the baseline rate minus the time spoken, floored at zero.
    // For example, 700 words in 10 minutes is 20 - 10 = 10, giving "10 min saved", and 3500 words
    // in 20 minutes is 100 - 20 = 80, giving "1.3 hr saved".
    const double saved = qMax(0.0, double(words) / baselineTypingWordsPerMinute - minutes);
    if (saved >= 60) {
        return QString::asprintf("%.1f hr saved", saved / 60.0);
    }
    return QString::number(roundedAway(saved)) + QStringLiteral(" min saved");
}

QString minutesChipText(double minutes) {
    return QString::asprintf("%.1f min", minutes);
}

QString publicModelLabel(const std::optional<QString>& id) {
    if (id) {
        // Trimming and lowercasing let any spelling case of the mode names match; every other id,
        // and an absent one, goes to ModelRouting.
        const QString key = Text::trimmed(*id).toLower();
        // The pipelines record AI Mode and voice-note entries by their display names.
        if (key == QLatin1String("smart-edit") || key == QLatin1String("ai mode")) {
            return QStringLiteral("AI Mode");
        }
        if (key == QLatin1String("note") || key == QLatin1String("voice-note") ||
            key == QLatin1String("voice note")) {
            return QStringLiteral("Voice Note");
        }
    }
    return ModelRouting::publicModelLabel(id);
}

QString relativeTime(const QDateTime& moment, const QDateTime& now) {
    // Positive when the moment is in the past; the sign only picks "ago" or "in", while the unit
    // works on the absolute span.
    const qint64 seconds = moment.secsTo(now);
    const qint64 span = seconds < 0 ? -seconds : seconds;
    struct Unit {
        qint64 seconds;
        const char* one;
        const char* many;
    };
    static const Unit units[] = {
        {365 * 86400, "yr.", "yr."}, {30 * 86400, "mo.", "mo."}, {7 * 86400, "wk.", "wk."},
        {86400, "day", "days"},      {3600, "hr.", "hr."},       {60, "min.", "min."},
        {1, "sec.", "sec."},
    };
    qint64 count = 0;
    const char* name = "sec.";
    // Units run from largest to smallest, and the first one that fits wins, with the count
    // truncated. A span of 9000 s gives "2 hr.", and 90 s gives "1 min.". A zero span fits no unit
    // and stays "0 sec.".
    for (const Unit& unit : units) {
        if (span >= unit.seconds) {
            count = span / unit.seconds;
            name = count == 1 ? unit.one : unit.many;
            break;
        }
    }
    const QString amount = QString::number(count) + QLatin1Char(' ') + QLatin1String(name);
    return seconds < 0 ? QStringLiteral("in ") + amount : amount + QStringLiteral(" ago");
}

QString historyMeta(const TranscriptionHistoryEntry& entry, const QDateTime& now) {
    static const QString separator = QStringLiteral(" \u2022 ");
    return publicModelLabel(entry.provider) + separator + entry.appContext + separator +
           relativeTime(entry.timestamp, now);
}

QString historyTime(const QDateTime& timestamp) {
    // The default locale formats the local clock time on a 12-hour clock with an AM/PM marker.
    return QLocale().toString(timestamp.toLocalTime(), QStringLiteral("hh:mm AP"));
}

QDate historyDay(const QDateTime& moment, const QTimeZone& zone) {
    // An invalid zone falls back to the machine's local time.
    return (zone.isValid() ? moment.toTimeZone(zone) : moment.toLocalTime()).date();
}

QString historyDayHeading(const QDateTime& timestamp, const QDateTime& now, const QTimeZone& zone) {
    const QDate day = historyDay(timestamp, zone);
    const QDate today = historyDay(now, zone);
    // Calendar days are compared, not 24-hour spans. An entry at 23:50 seen at 00:10 the next day
    // is "Yesterday", and the year is added only when it differs from now's.
    if (day == today) {
        return QStringLiteral("Today");
    }
    if (day == today.addDays(-1)) {
        return QStringLiteral("Yesterday");
    }
    return QLocale().toString(day, day.year() == today.year() ? QStringLiteral("dddd, d MMMM")
                                                              : QStringLiteral("dddd, d MMMM yyyy"));
}

} // namespace HomeRules
