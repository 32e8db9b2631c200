/*
 * Keeps the notes newest first in memory and saves the whole list as a JSON array, encoded and
 * written on the background writer's thread. Creating and deleting a note save at once, while
 * updateNote() edits are grouped by saveLater(): a quiet timer restarts on each edit, and a
 * deadline timer caps the wait. m_savesStarted and m_savesEnded count background saves, so
 * written() can await them and flush() can block on them. Failed saves are retried through
 * SaveRetry, whose unsavedChanged signal the store forwards.
 */
#include "NotesStore.h"

#include "AppLogger.h"
#include "BackgroundFileWriter.h"
#include "IsoDate.h"
#include "JsonDecoding.h"
#include "TextUtilities.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <qcoro/qcorosignal.h>

#include <algorithm>

namespace {

const QString kVoiceNoteTitle = QStringLiteral("Voice Note");
const QString kUntitled = QStringLiteral("Untitled");
// Counted with Text::leadingGraphemes(), so a combined emoji or an accented letter counts as one
// character.
constexpr qsizetype kTitleLength = 60; // user-perceived characters

// Breaks are LF, VT, FF, CR, NEL, LINE SEPARATOR and PARAGRAPH SEPARATOR.
bool isLineBreak(char16_t unit) {
    return (unit >= 0x000A && unit <= 0x000D) || unit == 0x0085 || unit == 0x2028 || unit == 0x2029;
}

// The first line that is not empty; a carriage return and line feed pair counts as one break.
std::optional<QString> firstNonEmptyLine(const QString& text) {
    // The loop runs to i == size so that a last line with no break after it is still found. For
    // "\r\nHi", the CR sets start to 1, the LF at 1 is an empty span, and "Hi" is returned.
    qsizetype start = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && !isLineBreak(text.at(i).unicode())) {
            continue;
        }
        if (i > start) {
            return text.mid(start, i - start);
        }
        start = i + 1;
    }
    return std::nullopt;
}

// All four fields are required; any throw leaves only this note out of the loaded list.
NoteEntry decodeNote(const QJsonValue& value, const QString& path) {
    JsonReader reader(value, path);
    QString id;
    QString timestamp;
    NoteEntry note;
    reader.required("id", id);
    reader.required("title", note.title);
    reader.required("body", note.body);
    reader.required("timestamp", timestamp);
    note.id = JsonFileStore::parseId(id, JsonDecode::childPath(path, QStringLiteral("id")));
    note.timestamp =
        JsonFileStore::parseDate(timestamp, JsonDecode::childPath(path, QStringLiteral("timestamp")));
    return note;
}

} // namespace

NotesStore::NotesStore(const QString& folder, Scheduler* scheduler, QObject* parent)
    : QObject(parent), m_file(QLatin1String(kFileName), QStringLiteral("notes"), folder),
      m_scheduler(scheduler ? *scheduler : Scheduler::current()) {
    m_file.restrictToOwner(); // the user's own words
    // SaveRetry's timers run on the store's own scheduler. The connect must follow
    // retryFailedSaves(), because saveRetry() is null until then.
    m_file.retryFailedSaves([this] { save(); }, &m_scheduler);
    connect(m_file.saveRetry(), &SaveRetry::unsavedChanged, this, &NotesStore::unsavedChanged);
    load();
}

// This can block until the background writer has finished the saves still running.
NotesStore::~NotesStore() {
    flush();
}

NoteEntry NotesStore::createNote(const QString& title, const QString& body, const QDateTime& timestamp) {
    const NoteEntry note{QUuid::createUuid(), title, body, timestamp};
    // New notes go first; the list is never sorted, so its order is the order of creation. The
    // save is immediate and also covers any edits still waiting.
    m_notes.prepend(note);
    emit notesChanged();
    // A title is the user's words (a voice note's are its first words): only its length is logged.
    AppLogger::info(QStringLiteral("Note created id=%1 title_chars=%2")
                        .arg(Text::uuidText(note.id))
                        .arg(Text::graphemeCount(title)));
    save();
    return note;
}

// Example: the body "Buy milk\nthen bread" gives the title "Buy milk". A first line of 80
// characters is cut to 60, and an empty body gives "Voice Note".
NoteEntry NotesStore::addVoiceNote(const QString& body, const QDateTime& timestamp) {
    const QString storedBody = Text::trimmed(body);
    QString candidate;
    if (const auto line = firstNonEmptyLine(storedBody)) {
        candidate = Text::trimmed(*line);
    }
    if (candidate.isEmpty()) {
        candidate = kVoiceNoteTitle;
    }
    QString title = Text::leadingGraphemes(candidate, kTitleLength);
    // Covers the case where leadingGraphemes() returns nothing.
    if (title.isEmpty()) {
        title = kVoiceNoteTitle;
    }
    const NoteEntry note = createNote(title, storedBody, timestamp);
    AppLogger::info(QStringLiteral("Voice note added id=%1 chars=%2")
                        .arg(Text::uuidText(note.id))
                        .arg(Text::graphemeCount(storedBody)));
    return note;
}

void NotesStore::updateNote(const QUuid& idRef, const std::optional<QString>& titleRef,
                            const std::optional<QString>& bodyRef) {
    // Copies first: a caller may hand values out of the list itself, whose old copy a save under way may
    // let go on the writer's thread once the list changes.
    const QUuid id = idRef;
    const std::optional<QString> title = titleRef;
    const std::optional<QString> body = bodyRef;
    const auto it =
        std::find_if(m_notes.begin(), m_notes.end(), [&](const NoteEntry& note) { return note.id == id; });
    if (it == m_notes.end()) {
        return;
    }
    if (title) {
        // A blank title becomes "Untitled"; a non-blank one is stored untrimmed.
        it->title = Text::trimmed(*title).isEmpty() ? kUntitled : *title;
    }
    if (body) {
        it->body = *body;
    }
    if (title || body) {
        emit notesChanged();
    }
    // The save is scheduled even when neither title nor body was given.
    saveLater();
}

bool NotesStore::renameIfTitleIs(const QUuid& idRef, const QString& expectedRef, const QString& titleRef) {
    const QUuid id = idRef; // copies, as updateNote() takes them
    const QString expected = expectedRef;
    const QString title = titleRef;
    // Acts as compare-and-set: a title that has changed since `expected` was read is left as it
    // is, and an unknown id returns false.
    const auto current = note(id);
    if (!current || current->title != expected) {
        return false;
    }
    updateNote(id, title, std::nullopt);
    return true;
}

void NotesStore::deleteNote(const QUuid& idRef) {
    const QUuid id = idRef; // a copy, as updateNote() takes it
    const auto it =
        std::find_if(m_notes.cbegin(), m_notes.cend(), [&](const NoteEntry& note) { return note.id == id; });
    if (it == m_notes.cend()) {
        return;
    }
    // The title is copied before the erase because the log line needs its length afterwards.
    const QString title = it->title;
    m_notes.erase(it);
    emit notesChanged();
    AppLogger::info(QStringLiteral("Note deleted id=%1 title_chars=%2")
                        .arg(Text::uuidText(id))
                        .arg(Text::graphemeCount(title)));
    save();
}

std::optional<NoteEntry> NotesStore::note(const std::optional<QUuid>& id) const {
    if (!id) {
        return std::nullopt;
    }
    for (const NoteEntry& entry : m_notes) {
        if (entry.id == *id) {
            return entry;
        }
    }
    return std::nullopt;
}

void NotesStore::saveEdits() {
    // Saves only when updateNote() edits are still waiting for their timers.
    if (m_unsavedEdits) {
        save();
    }
}

void NotesStore::flush() {
    // Pending edits start a save first, then a failed save is retried, and only then does this
    // block. Example: 3 saves started and 2 ended means it waits.
    saveEdits();
    m_file.saveNowIfUnsaved();
    if (m_savesEnded < m_savesStarted) {
        BackgroundFileWriter::waitUntilWritten();
    }
}

QCoro::Task<bool> NotesStore::written() {
    // Only the saves started before this call are awaited. If the store is destroyed meanwhile,
    // the QPointer turns null and the result is false.
    const quint64 target = m_savesStarted;
    QPointer<NotesStore> self(this);
    while (self && self->m_savesEnded < target) {
        co_await qCoro(self.data(), &NotesStore::saveEnded);
    }
    // The result is the outcome of the save that ended last.
    co_return self && self->m_lastSaveWritten;
}

void NotesStore::saveLater() {
    m_unsavedEdits = true;
    // The quiet save restarts on each edit, but the deadline save starts only when it is not
    // already running, so steady typing still saves within kLongestSaveDelay of the first unsaved
    // edit.
    m_quietSave.cancel();
    m_quietSave = m_scheduler.singleShot(kSaveDelay, [this] { save(); });
    if (!m_deadlineSave.isActive()) {
        m_deadlineSave = m_scheduler.singleShot(kLongestSaveDelay, [this] { save(); });
    }
}

// Writes the whole list, the edits still waiting included.
void NotesStore::save() {
    m_unsavedEdits = false;
    m_quietSave.cancel();
    m_deadlineSave.cancel();
    // The count is raised before the write starts, so flush() and written() see this save as
    // pending at once.
    ++m_savesStarted;
    // A copy (shared until the list changes) to encode on the writer's thread.
    m_file.saveInBackground(
        [notes = m_notes] {
            QJsonArray array;
            for (const NoteEntry& note : notes) {
                array.append(QJsonObject{{QStringLiteral("id"), Text::uuidText(note.id)},
                                         {QStringLiteral("title"), note.title},
                                         {QStringLiteral("body"), note.body},
                                         {QStringLiteral("timestamp"), IsoDate::format(note.timestamp)}});
            }
            return QJsonValue(array);
        },
        [this](bool written) {
            // This runs only while the store lives; it marks the save as ended and records whether
            // it was written.
            ++m_savesEnded;
            m_lastSaveWritten = written;
            emit saveEnded();
        });
}

void NotesStore::load() {
    const bool loaded = m_file.load([this](const QJsonValue& json) {
        // A top-level value that is not an array throws, so the file is set aside and the store
        // starts empty.
        m_notes = m_file.decodeEntries<NoteEntry>(json, QString(), decodeNote);
        AppLogger::info(QStringLiteral("Loaded notes entries=%1").arg(m_notes.size()));
    });
    if (loaded && m_file.entriesLeftOut() > 0) {
        save(); // the entries kept, without the ones left out
    }
}
