/*
 * Decides which failed recording Retry sends and keeps it on disk across restarts. note() records
 * each upload before it starts. copy() duplicates the recording into an in-flight file while the
 * run's source still exists. runEnded() promotes that copy to the slot files (fileName plus a JSON
 * record) unless the slot already holds a later run's failure. settled() and discard() drop the
 * files, and load() rebuilds the slot at start from whatever files the folder holds. Entries in
 * m_inFlight link these calls by submission id, and m_run orders failures by run id.
 */
#include "RetrySlot.h"

#include "AppLogger.h"
#include "AppPaths.h"
#include "AtomicFile.h"
#include "IsoDate.h"
#include "RecordingFiles.h"
#include "StorageNotices.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <utility>

namespace {

// Writes the key only when the value is present, so an absent optional leaves no key and
// optionalString reads it back as nullopt.
void putOptional(QJsonObject& object, const char* key, const std::optional<QString>& value) {
    if (value) {
        object.insert(QLatin1String(key), *value);
    }
}

// A missing key, a null or any non-string value (a number, say) all read as nullopt.
std::optional<QString> optionalString(const QJsonObject& object, const char* key) {
    const QJsonValue value = object.value(QLatin1String(key));
    return value.isString() ? std::optional<QString>(value.toString()) : std::nullopt;
}

// A WAV of 16 kHz mono 16-bit samples after its 44-byte header.
double durationOfFile(const QFileInfo& file) {
    // 32,000 bytes per second of audio. A 32,044-byte file gives 1.0 s, and a file shorter than
    // the header gives 0 rather than a negative duration.
    return std::max<qint64>(0, file.size() - 44) / 32000.0;
}

} // namespace

// Linear search for the first entry with this id; returns end() when the submission was never
// noted or has already been removed.
std::vector<RetrySlot::InFlight>::iterator RetrySlot::find(const QUuid& submissionId) {
    return std::find_if(m_inFlight.begin(), m_inFlight.end(),
                        [&](const InFlight& kept) { return kept.submission.id == submissionId; });
}

// Each non-retry request adds one entry whose filePath stays empty until copy() succeeds. The
// selection is stored only for SmartEdit; in every other mode it is dropped, whatever is passed.
void RetrySlot::note(const PipelineRequest& request, const std::optional<QString>& selection) {
    if (request.isRetry) {
        return; // its recording is the slot's already
    }
    // Noted now, copied only if the run ends without delivering (most runs deliver: their recording is
    // never written to the data folder, and the upload does not wait for the disk). The recording stays in
    // the runtime folder until its run has ended.
    m_inFlight.push_back(InFlight{
        Submission{request.submissionId, QString(), request.recording.duration, request.mode,
                   request.outputMode, request.promptResult,
                   request.mode == RecordingMode::SmartEdit ? selection : std::nullopt, request.recordedAt},
        request.runId, request.recording.url.toLocalFile()});
}

// The source path is exchanged out before any attempt, so a second call for the same run returns
// at the early check. An empty source with an empty filePath is also what copyFailed() reads as a
// failed copy.
void RetrySlot::copy(const PipelineRequest& request) {
    const auto kept = find(request.submissionId);
    if (kept == m_inFlight.end() || kept->source.isEmpty()) {
        return;
    }
    const QString sourcePath = std::exchange(kept->source, QString());
    // Without a copy there is nothing to retry; the run stays noted, so that its failure does not leave an
    // older recording in the slot in its place.
    const auto fail = [](const QString& description) {
        AppLogger::error(QStringLiteral("Failed to preserve retryable recording: ") + description);
    };
    if (m_directory.isEmpty()) {
        fail(QStringLiteral("No data folder is available."));
        return;
    }
    // The data folder too, when this is the first recording: both are the user's only.
    if (!AppPaths::makeOwnerOnlyPath(m_directory)) {
        fail(QStringLiteral("The folder ") + m_directory + QStringLiteral(" could not be created."));
        return;
    }
    // Tightens the folder's permissions even when it already existed with wider ones.
    QFile::setPermissions(m_directory,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString destination = inFlightPath(request.submissionId);
    const QFileInfo existing(destination);
    // QFile::copy does not overwrite, so a leftover file must go first. isSymLink() also catches a
    // dangling link, which exists() reports as absent.
    if ((existing.exists() || existing.isSymLink()) && !RecordingFiles::remove(destination)) {
        fail(QStringLiteral("The previous copy could not be removed."));
        return;
    }
    QFile source(sourcePath);
    if (!source.copy(destination)) {
        fail(QStringLiteral("The recording could not be copied: ") + source.errorString());
        return;
    }
    // Not gone on the way out: a run that ends with the process is taken back at the next start.
    QFile::setPermissions(destination, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // A non-empty filePath is the marker that the copy exists; hasCopy() and runEnded() both test
    // it.
    kept->submission.filePath = destination;
    // The folder holds a recording again: whatever was said at start about what stood in its place is
    // over.
    StorageNotices::instance().withdraw(m_directory);
}

// True only after copy() has run (source emptied) without setting filePath. Before copy() runs,
// the source is still set, so this is false.
bool RetrySlot::copyFailed(const QUuid& submissionId) const {
    return std::any_of(m_inFlight.begin(), m_inFlight.end(), [&](const InFlight& copy) {
        return copy.submission.id == submissionId && copy.source.isEmpty() &&
               copy.submission.filePath.isEmpty();
    });
}

// True once copy() succeeded and until runEnded() or settled() removes the entry.
bool RetrySlot::hasCopy(const QUuid& submissionId) const {
    return std::any_of(m_inFlight.begin(), m_inFlight.end(), [&](const InFlight& copy) {
        return copy.submission.id == submissionId && !copy.submission.filePath.isEmpty();
    });
}

// The in-flight entry and its copy go whether or not the slot holds this recording. The slot files
// are removed only when the slot held this id, and only that case returns true.
bool RetrySlot::settled(const QUuid& submissionId) {
    const auto copy = find(submissionId);
    if (copy != m_inFlight.end()) {
        if (!copy->submission.filePath.isEmpty()) {
            RecordingFiles::remove(copy->submission.filePath);
        }
        m_inFlight.erase(copy);
    }
    if (!holds(submissionId)) {
        return false;
    }
    m_submission.reset();
    m_restored = false;
    removeSlotCopy();
    return true;
}

// Candidates are entries not yet copied whose recording file still exists, and the one with the
// highest runId wins. Example: with runs 3 and 4 pending and the slot holding run 6, it returns
// false. If the slot holds run 2 instead, run 4 is copied and made the slot's. If that copy fails,
// runEnded() empties the slot and this returns false.
bool RetrySlot::keepUnsent(const QString& failure) {
    auto newest = m_inFlight.end();
    for (auto it = m_inFlight.begin(); it != m_inFlight.end(); ++it) {
        if (!it->source.isEmpty() && QFileInfo::exists(it->source) &&
            (newest == m_inFlight.end() || it->runId > newest->runId)) {
            newest = it;
        }
    }
    if (newest == m_inFlight.end() || (m_submission && m_run > newest->runId)) {
        return false;
    }
    // Only the id and run are set, which is all that find() and the m_run comparisons in copy()
    // and runEnded() use here.
    PipelineRequest request;
    request.submissionId = newest->submission.id;
    request.runId = newest->runId;
    copy(request);
    return runEnded(request, failure, std::nullopt).has_value() && holds(request.submissionId);
}

// Unlike settled(), this leaves every in-flight entry alone.
bool RetrySlot::discard() {
    if (!m_submission) {
        return false;
    }
    m_submission.reset();
    m_restored = false;
    removeSlotCopy();
    AppLogger::info(QStringLiteral("Discarded the recording kept for Retry"));
    return true;
}

// Handles four cases: a retry of the slot's recording (no entry), a run with no copy, a run older
// than the slot's, and a run whose copy becomes the slot's. Only the last one replaces the slot
// files.
std::optional<RetrySlot::Failed> RetrySlot::runEnded(const PipelineRequest& request,
                                                     const std::optional<QString>& failure,
                                                     const std::optional<QString>& untypedRest) {
    const auto copy = find(request.submissionId);
    if (copy == m_inFlight.end()) {
        // Never uploaded, or a retry: a retry that did not deliver leaves the slot as it was, but what went
        // wrong this time is what Retry now stands beside.
        if (request.isRetry && holds(request.submissionId) && m_run == request.runId) {
            if (failure) {
                m_submission->failure = failure;
            }
            if (untypedRest) {
                m_submission->untypedRest = untypedRest; // what this retry did not reach either
            }
            saveRecord();
            return Failed{request.runId, *m_submission};
        }
        return std::nullopt;
    }
    // The entry is removed before any decision, so every path below forgets the run.
    InFlight failed = std::move(*copy);
    m_inFlight.erase(copy);
    failed.submission.failure = failure;
    failed.submission.untypedRest = untypedRest;
    if (failed.submission.filePath.isEmpty()) {
        // Example: the slot holds run 4 and run 6 ends with no copy. The slot is emptied, because
        // Retry would otherwise resend the older run 4, and run 6's failure is shown without a
        // recording. If the slot held run 8 instead, nothing is shown.
        if (!m_submission || m_run < failed.runId) {
            m_submission.reset(); // Retry would send an older recording than this one
            m_restored = false;
            removeSlotCopy();
            return Failed{failed.runId, failed.submission};
        }
        return std::nullopt;
    }
    // Example: run 7 failed and holds the slot when run 5's answer arrives. Since 7 > 5, run 5's
    // copy is deleted and no failure is shown.
    if (m_submission && m_run > failed.runId) {
        // A later recording failed already: the slot keeps that one, the one the user saw fail last.
        AppLogger::info(QStringLiteral("An earlier recording failed after a later one; the later one stays "
                                       "retryable"));
        RecordingFiles::remove(failed.submission.filePath);
        return std::nullopt;
    }
    // QFile::rename does not replace an existing file, so the old slot files must go first. This
    // also removes the old record before the new one is written.
    removeSlotCopy();
    const QString destination = QDir(m_directory).filePath(fileName);
    if (!QFile::rename(failed.submission.filePath, destination)) {
        AppLogger::error(QStringLiteral("Failed to preserve retryable recording: the copy could not be moved "
                                        "to ") +
                         fileName);
        // The old slot files are already gone at this point, so the slot is left empty rather than
        // pointing at deleted files.
        RecordingFiles::remove(failed.submission.filePath);
        m_submission.reset();
        m_restored = false;
        return std::nullopt;
    }
    failed.submission.filePath = destination;
    // From here on, later failures are compared against this run.
    m_run = failed.runId;
    m_submission = failed.submission;
    m_restored = false;
    saveRecord();
    AppLogger::info(QStringLiteral("Saved retryable recording to ") + fileName);
    return Failed{failed.runId, failed.submission};
}

// For example "in-flight-" followed by the id without braces and ".wav", inside the retry folder.
QString RetrySlot::inFlightPath(const QUuid& submissionId) const {
    return QDir(m_directory)
        .filePath(inFlightFilePrefix + submissionId.toString(QUuid::WithoutBraces) + QStringLiteral(".wav"));
}

// Does nothing without a folder. A removal failure is only logged, so the caller continues as
// though the files were gone.
void RetrySlot::removeSlotCopy() {
    if (m_directory.isEmpty()) {
        return;
    }
    // The record first: a record without its copy is never offered, a copy without its record is.
    for (const QString& name : {recordName, fileName}) {
        const QString path = QDir(m_directory).filePath(name);
        const QFileInfo info(path);
        if ((info.exists() || info.isSymLink()) && !RecordingFiles::remove(path)) {
            AppLogger::error(QStringLiteral("Failed to delete the retry copy ") + name);
        }
    }
}

// Only called while the slot holds a submission; AtomicFile::replace swaps the whole file with
// owner-only permissions.
void RetrySlot::saveRecord() const {
    if (!m_submission || m_directory.isEmpty()) {
        return;
    }
    QString error;
    if (!AtomicFile::replace(QDir(m_directory).filePath(recordName), recordOf(*m_submission), &error,
                             AtomicFile::OwnerOnly)) {
        AppLogger::error(QStringLiteral("Failed to save what the retryable recording was for: ") + error);
    }
}

// Window and process ids are written as strings, so 64-bit values stay exact; a JSON number is a
// double and loses precision above 2^53.
QByteArray RetrySlot::recordOf(const Submission& submission) {
    QJsonObject context;
    const ActiveAppContext& app = submission.promptResult.context;
    context.insert(QStringLiteral("appName"), app.appName);
    putOptional(context, "bundleIdentifier", app.bundleIdentifier);
    context.insert(QStringLiteral("windowTitle"), app.windowTitle);
    putOptional(context, "category", app.category);
    context.insert(QStringLiteral("debugDescription"), app.debugDescription);
    if (app.windowId) {
        context.insert(QStringLiteral("windowId"), QString::number(*app.windowId));
    }
    if (app.processId) {
        context.insert(QStringLiteral("processId"), QString::number(*app.processId));
    }
    QJsonArray windowsThen;
    for (const quint64 window : app.windowsThen) {
        windowsThen.append(QString::number(window));
    }
    context.insert(QStringLiteral("windowsThen"), windowsThen);

    QJsonObject record;
    record.insert(QStringLiteral("id"), submission.id.toString(QUuid::WithoutBraces));
    record.insert(QStringLiteral("duration"), submission.duration);
    record.insert(QStringLiteral("mode"), logLabel(submission.mode));
    record.insert(QStringLiteral("outputMode"), logLabel(submission.outputMode));
    // An invalid time is left out and reads back as an invalid QDateTime.
    if (submission.recordedAt.isValid()) {
        record.insert(QStringLiteral("recordedAt"), IsoDate::format(submission.recordedAt));
    }
    record.insert(QStringLiteral("prompt"), submission.promptResult.prompt);
    record.insert(QStringLiteral("context"), context);
    putOptional(record, "selection", submission.selection);
    putOptional(record, "failure", submission.failure);
    putOptional(record, "untypedRest", submission.untypedRest);
    return QJsonDocument(record).toJson(QJsonDocument::Indented);
}

// Rejects the whole record only on a parse error, a non-object, a missing or null id, a bad
// duration or an unknown mode. Every other field falls back to empty or nullopt.
std::optional<RetrySlot::Submission> RetrySlot::submissionOf(const QByteArray& bytes) {
    QJsonParseError parsed{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parsed);
    if (parsed.error != QJsonParseError::NoError || !document.isObject()) {
        return std::nullopt;
    }
    const QJsonObject record = document.object();
    Submission submission;
    submission.id = QUuid::fromString(record.value(QStringLiteral("id")).toString());
    if (submission.id.isNull()) {
        return std::nullopt;
    }
    // A missing or non-numeric duration yields the default -1 and is rejected; the negated
    // comparison also rejects NaN.
    const double duration = record.value(QStringLiteral("duration")).toDouble(-1);
    if (!(duration >= 0)) {
        return std::nullopt;
    }
    submission.duration = duration;
    const QString mode = record.value(QStringLiteral("mode")).toString();
    bool known = false;
    for (const RecordingMode candidate :
         {RecordingMode::Transcription, RecordingMode::SmartEdit, RecordingMode::Note}) {
        if (logLabel(candidate) == mode) {
            submission.mode = candidate;
            known = true;
        }
    }
    if (!known) {
        return std::nullopt;
    }
    // Any value other than Type's label, including a missing one, becomes Paste.
    submission.outputMode =
        record.value(QStringLiteral("outputMode")).toString() == logLabel(OutputMode::Type)
            ? OutputMode::Type
            : OutputMode::Paste;
    if (const std::optional<QString> at = optionalString(record, "recordedAt")) {
        // An unparseable time becomes an invalid QDateTime, the same as an absent one.
        submission.recordedAt = IsoDate::parse(*at).value_or(QDateTime());
    }
    submission.promptResult.prompt = record.value(QStringLiteral("prompt")).toString();
    const QJsonObject context = record.value(QStringLiteral("context")).toObject();
    ActiveAppContext& app = submission.promptResult.context;
    app.appName = context.value(QStringLiteral("appName")).toString();
    app.bundleIdentifier = optionalString(context, "bundleIdentifier");
    app.windowTitle = context.value(QStringLiteral("windowTitle")).toString();
    app.category = optionalString(context, "category");
    app.debugDescription = context.value(QStringLiteral("debugDescription")).toString();
    // ok is reused: each toULongLong or toLongLong call overwrites it, so each check sees only its
    // own conversion.
    bool ok = false;
    if (const quint64 window = context.value(QStringLiteral("windowId")).toString().toULongLong(&ok); ok) {
        app.windowId = window;
    }
    if (const qint64 process = context.value(QStringLiteral("processId")).toString().toLongLong(&ok); ok) {
        app.processId = process;
    }
    for (const QJsonValue& window : context.value(QStringLiteral("windowsThen")).toArray()) {
        if (const quint64 id = window.toString().toULongLong(&ok); ok) {
            app.windowsThen.append(id);
        }
    }
    submission.selection = optionalString(record, "selection");
    submission.failure = optionalString(record, "failure");
    submission.untypedRest = optionalString(record, "untypedRest");
    return submission;
}

// Wipes all in-memory state first, including in-flight entries from a previous load.
bool RetrySlot::load() {
    m_submission.reset();
    m_restored = false;
    m_inFlight.clear();
    if (m_directory.isEmpty()) {
        return false;
    }
    const QDir folder(m_directory);
    const QString copy = folder.filePath(fileName);
    // Copies a run left in flight: the newest becomes the slot's when the slot has none (its record is
    // not written yet), the others go.
    QFileInfoList inFlight = folder.entryInfoList({inFlightFilePrefix + QStringLiteral("*.wav")},
                                                  QDir::Files | QDir::System | QDir::Hidden, QDir::Time);
    if (!QFileInfo(copy).isFile() && !inFlight.isEmpty()) {
        const QFileInfo newest = inFlight.takeFirst();
        if (QFile::rename(newest.absoluteFilePath(), copy)) {
            QFile::remove(folder.filePath(recordName)); // an older recording's
            AppLogger::info(
                QStringLiteral("Took back a retryable recording left in flight by an earlier run"));
        }
    }
    // When the slot copy already existed, every in-flight copy lands here and is deleted.
    for (const QFileInfo& left : std::as_const(inFlight)) {
        AppLogger::error(QStringLiteral("Deleted a retry copy superseded by a later one: ") +
                         left.fileName());
        RecordingFiles::remove(left.absoluteFilePath());
    }
    const QFileInfo file(copy);
    if (!file.isFile()) {
        if (QFileInfo::exists(folder.filePath(recordName))) {
            QFile::remove(folder.filePath(recordName)); // its recording is gone: nothing to offer
        }
        return false;
    }
    std::optional<Submission> submission;
    QFile record(folder.filePath(recordName));
    if (record.open(QIODevice::ReadOnly)) {
        // Reads at most 1 MiB (1,048,576 bytes). A longer record is cut off, fails to parse, and
        // the copy is then offered alone.
        submission = submissionOf(record.read(1 << 20));
        if (!submission) {
            AppLogger::error(QStringLiteral("The record of the retryable recording could not be read; it is "
                                            "offered as a dictation"));
        }
    }
    if (!submission) {
        // The copy alone: a dictation into whatever window is in front, recorded when it was written.
        Submission alone;
        // A fresh id with the default mode, output and an empty context, since no record says
        // otherwise.
        alone.id = QUuid::createUuid();
        alone.duration = durationOfFile(file);
        alone.recordedAt = file.lastModified().toUTC();
        submission = std::move(alone);
    }
    submission->filePath = copy;
    m_submission = std::move(submission);
    // Run 0 never compares greater than a run id, so any later failing run whose copy exists
    // replaces the restored recording.
    m_run = 0;
    m_restored = true;
    AppLogger::info(QStringLiteral("Took back the retryable recording an earlier run kept"));
    return true;
}
