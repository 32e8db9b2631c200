#include "RetrySlot.h"

#include "AppLogger.h"
#include "AppPaths.h"
#include "RecordingFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <utility>

std::vector<RetrySlot::InFlight>::iterator RetrySlot::find(const QUuid& submissionId) {
    return std::find_if(m_inFlight.begin(), m_inFlight.end(),
                        [&](const InFlight& kept) { return kept.submission.id == submissionId; });
}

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
    QFile::setPermissions(m_directory,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString destination = inFlightPath(request.submissionId);
    const QFileInfo existing(destination);
    if ((existing.exists() || existing.isSymLink()) && !RecordingFiles::remove(destination)) {
        fail(QStringLiteral("The previous copy could not be removed."));
        return;
    }
    QFile source(sourcePath);
    if (!source.copy(destination)) {
        fail(QStringLiteral("The recording could not be copied: ") + source.errorString());
        return;
    }
    RecordingFiles::adopt(destination); // gone on the way out, whatever becomes of it
    QFile::setPermissions(destination, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    kept->submission.filePath = destination;
}

bool RetrySlot::copyFailed(const QUuid& submissionId) const {
    return std::any_of(m_inFlight.begin(), m_inFlight.end(), [&](const InFlight& copy) {
        return copy.submission.id == submissionId && copy.source.isEmpty() &&
               copy.submission.filePath.isEmpty();
    });
}

bool RetrySlot::hasCopy(const QUuid& submissionId) const {
    return std::any_of(m_inFlight.begin(), m_inFlight.end(), [&](const InFlight& copy) {
        return copy.submission.id == submissionId && !copy.submission.filePath.isEmpty();
    });
}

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
    removeSlotCopy();
    return true;
}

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
            return Failed{request.runId, *m_submission};
        }
        return std::nullopt;
    }
    InFlight failed = std::move(*copy);
    m_inFlight.erase(copy);
    failed.submission.failure = failure;
    failed.submission.untypedRest = untypedRest;
    if (failed.submission.filePath.isEmpty()) {
        if (!m_submission || m_run < failed.runId) {
            m_submission.reset(); // Retry would send an older recording than this one
            removeSlotCopy();
            return Failed{failed.runId, failed.submission};
        }
        return std::nullopt;
    }
    if (m_submission && m_run > failed.runId) {
        // A later recording failed already: the slot keeps that one, the one the user saw fail last.
        AppLogger::info(QStringLiteral("An earlier recording failed after a later one; the later one stays "
                                       "retryable"));
        RecordingFiles::remove(failed.submission.filePath);
        return std::nullopt;
    }
    removeSlotCopy();
    const QString destination = QDir(m_directory).filePath(fileName);
    if (!QFile::rename(failed.submission.filePath, destination)) {
        AppLogger::error(QStringLiteral("Failed to preserve retryable recording: the copy could not be moved "
                                        "to ") +
                         fileName);
        RecordingFiles::remove(failed.submission.filePath);
        m_submission.reset();
        return std::nullopt;
    }
    RecordingFiles::adopt(destination);
    failed.submission.filePath = destination;
    m_run = failed.runId;
    m_submission = failed.submission;
    AppLogger::info(QStringLiteral("Saved retryable recording to ") + fileName);
    return Failed{failed.runId, failed.submission};
}

QString RetrySlot::inFlightPath(const QUuid& submissionId) const {
    return QDir(m_directory)
        .filePath(inFlightFilePrefix + submissionId.toString(QUuid::WithoutBraces) + QStringLiteral(".wav"));
}

void RetrySlot::removeSlotCopy() {
    if (m_directory.isEmpty()) {
        return;
    }
    const QString path = QDir(m_directory).filePath(fileName);
    const QFileInfo info(path);
    if ((info.exists() || info.isSymLink()) && !RecordingFiles::remove(path)) {
        AppLogger::error(QStringLiteral("Failed to delete the retry copy ") + fileName);
    }
}

void RetrySlot::removeFiles() {
    removeSlotCopy();
    m_inFlight.clear();
    if (m_directory.isEmpty()) {
        return;
    }
    // Also what a run that never reached its exit left in the folder.
    const QDir folder(m_directory);
    const QStringList names = folder.entryList({inFlightFilePrefix + QStringLiteral("*.wav")},
                                               QDir::Files | QDir::System | QDir::Hidden);
    for (const QString& name : names) {
        if (!RecordingFiles::remove(folder.filePath(name))) {
            AppLogger::error(QStringLiteral("Failed to delete the retry copy ") + name);
        }
    }
}
