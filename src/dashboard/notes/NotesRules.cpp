/*
 * Pure helpers for the notes page. They turn a note's title, body and time into display text,
 * choose which note stays selected as the list changes, and label the voice-note button. None of
 * them holds state: each reads only its arguments and the NotesRules constants, so callers may run
 * them on every change.
 */
#include "NotesRules.h"

#include "DisplayText.h"

#include <QRegularExpression>

namespace NotesRules {

QString rowTitle(const QString& title) {
    // An empty title becomes the untitled text. Any other title, even one made only of spaces, is
    // clipped to the row budget.
    return title.isEmpty() ? untitled : DisplayText::clip(title, rowLineBudget);
}

QString rowPreview(const QString& body, int maxLines) {
    if (body.isEmpty()) {
        return QStringLiteral("Empty note");
    }
    // Only the lines shown are looked at, each cut to what a row can show: a keystroke in a long note
    // costs no more than in a short one.
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|[\n\r\v\f\u0085\u2028\u2029]"));
    QStringList lines;
    qsizetype start = 0;
    QRegularExpressionMatchIterator breaks = lineBreak.globalMatch(body);
    // A maxLines below 1 still yields one line. With body "a\nb\nc" and maxLines 2, the loop
    // collects "a" and "b" and stops before reaching "c".
    while (lines.size() < std::max(1, maxLines)) {
        const QRegularExpressionMatch next = breaks.hasNext() ? breaks.next() : QRegularExpressionMatch();
        const qsizetype end = next.hasMatch() ? next.capturedStart() : body.size();
        // At most rowLineBudget + 1 characters are taken, so clip can see that the line is longer
        // than the budget and add its ending mark, without the whole line being copied.
        lines << DisplayText::clip(body.mid(start, std::min(end - start, rowLineBudget + 1)), rowLineBudget);
        // There is no further break, so this was the last line; the loop ends even when fewer than
        // maxLines lines were found.
        if (!next.hasMatch()) {
            break;
        }
        start = next.capturedEnd();
    }
    return lines.join(QLatin1Char('\n'));
}

QString timeText(const QDateTime& time, const QLocale& locale) {
    // The locale's short time, without seconds where its short format carries them (the C locale does).
    static const QRegularExpression seconds(QStringLiteral("[:.]ss?"));
    QString timeFormat = locale.timeFormat(QLocale::ShortFormat);
    // Removes a seconds field together with its separator, so "HH:mm:ss" becomes "HH:mm".
    timeFormat.remove(seconds);
    return locale.toString(time.date(), QStringLiteral("MMM d, yyyy")) + QStringLiteral(" at ") +
           locale.toString(time.time(), timeFormat);
}

namespace {
std::optional<QUuid> first(const QList<NoteEntry>& notes) {
    if (notes.isEmpty()) {
        return std::nullopt;
    }
    return notes.first().id;
}
} // namespace

std::optional<QUuid> selectionOnShow(const std::optional<QUuid>& selected, const QList<NoteEntry>& notes) {
    return selected ? selected : first(notes);
}

std::optional<QUuid> selectionAfterChange(const std::optional<QUuid>& selected,
                                          const QList<NoteEntry>& notes) {
    if (selected) {
        for (const NoteEntry& note : notes) {
            if (note.id == *selected) {
                return selected;
            }
        }
    }
    return first(notes);
}

std::optional<QUuid> selectionAfterDelete(const QList<NoteEntry>& notes) {
    return first(notes);
}

bool isRecordingVoiceNote(bool recorderIsRecording, RecordingMode activeMode) {
    return recorderIsRecording && activeMode == RecordingMode::Note;
}

QString voiceNoteButtonLabel(bool recordingVoiceNote) {
    return recordingVoiceNote ? QStringLiteral("Stop Voice Note") : QStringLiteral("Record Voice Note");
}

} // namespace NotesRules
