#pragma once

#include "DictationModes.h"
#include "DictationPipeline.h"
#include "PromptCompositionResult.h"

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <optional>
#include <vector>

// The recording Retry sends, and the recordings still in flight that may become it.
//
// Every recording that passed the speech check is noted before it is uploaded (note()); only if its run
// ends without delivering is it copied into the retry folder (copy(), while the recording is still there),
// and that copy becomes the slot's, unless the slot holds a later recording's failure already: the newest
// failure wins, whatever order the answers come in (runEnded()). Once a recording's text is delivered (or
// there was none), its copy goes, and so does the slot if it held that recording (settled()). Files are the
// user's only.
//
// The slot's recording outlives the process: its copy and a record of what it was for (mode, target
// window, when, why it failed) stay in the retry folder through every way out (a quit, a termination
// signal, the X server gone, a crash), and the next start takes them back (load()). They go only once the
// recording is delivered, replaced by a newer failure, or discarded by the user (discard()). Main thread
// only.
class RetrySlot {
public:
    static inline const QString fileName = QStringLiteral("last-recording.wav");
    // Beside it: what the recording was for, when, and why it was not delivered.
    static inline const QString recordName = QStringLiteral("last-recording.json");
    // The copies of the recordings still in flight: "in-flight-<submission id>.wav".
    static inline const QString inFlightFilePrefix = QStringLiteral("in-flight-");

    struct Submission {
        QUuid id; // PipelineRequest::submissionId
        QString filePath;
        double duration = 0;
        RecordingMode mode = RecordingMode::Transcription;
        OutputMode outputMode = OutputMode::Paste;
        PromptCompositionResult promptResult;
        std::optional<QString> selection; // AI Mode: the selection captured when it was recorded
        QDateTime recordedAt;             // UTC
        std::optional<QString> failure;   // what went wrong the last time it was sent
        // Its text came back, and typing reached part of it before its window went: Retry types the rest.
        std::optional<QString> untypedRest;
    };

    explicit RetrySlot(QString directory) : m_directory(std::move(directory)) {}

    void setDirectory(const QString& directory) { m_directory = directory; }

    // What Retry sends, if anything.
    const std::optional<Submission>& submission() const { return m_submission; }
    bool holds(const QUuid& submissionId) const { return m_submission && m_submission->id == submissionId; }
    // The run that last failed to deliver the slot's recording.
    quint64 run() const { return m_run; }
    // A retry of the slot's recording is run `runId`.
    void retrying(quint64 runId) {
        m_run = runId;
        m_restored = false;
    }
    // The slot's file went: nothing to retry.
    void forget() {
        m_submission.reset();
        m_restored = false;
    }
    // The user no longer wants the slot's recording: its files go. False when there was none.
    bool discard();
    // The process is ending while recordings are still being sent: the newest of them (unless the slot
    // holds a later failure) becomes the slot's, with `failure`, so that the next start offers it. True
    // when one was kept.
    bool keepUnsent(const QString& failure);
    // At start: takes back the recording an earlier run kept (and its record), if any. A copy a run left
    // in flight becomes the slot's when the slot has none. True when the slot holds one.
    bool load();
    // The slot holds a recording kept by an earlier run, not yet sent again.
    bool restored() const { return m_submission && m_restored; }

    // The recording of `request` is about to be uploaded (with `selection` for AI Mode). A retry's
    // recording is the slot's already.
    void note(const PipelineRequest& request, const std::optional<QString>& selection);
    // The run of `request` ended undelivered: its recording, still there, is copied (or the failure to copy
    // it logged), before the recording itself is deleted.
    void copy(const PipelineRequest& request);
    // Whether the recording `submissionId` has its copy.
    bool hasCopy(const QUuid& submissionId) const;
    // Whether recordings are being uploaded (or their copies kept).
    bool hasInFlight() const { return !m_inFlight.empty(); }
    // Whether the recording `submissionId` was to be copied and its copy could not be made.
    bool copyFailed(const QUuid& submissionId) const;
    // The recording's text reached the user (or there was none to deliver): its copy goes, and the slot
    // with its copy if it held this recording. True when the slot was emptied.
    bool settled(const QUuid& submissionId);
    // A recording whose failure is to be shown, and the run it failed in (an earlier run's is shown as
    // that earlier dictation's).
    struct Failed {
        quint64 runId = 0;
        Submission submission;
    };
    // The run of `request` ended without its text arriving (`failure`: why, when known): a copy in flight
    // becomes the slot's, unless a later recording's failure holds it. Gives the failure to show, if any.
    std::optional<Failed> runEnded(const PipelineRequest& request, const std::optional<QString>& failure,
                                   const std::optional<QString>& untypedRest);
    // The record of `submission` as saved beside its copy, and back (none: not a record of ours).
    static QByteArray recordOf(const Submission& submission);
    static std::optional<Submission> submissionOf(const QByteArray& record);

private:
    struct InFlight {
        Submission submission; // its file path is empty until (and unless) the copy is made
        quint64 runId = 0;
        QString source; // the recording, while it is still to be copied
    };

    std::vector<InFlight>::iterator find(const QUuid& submissionId);
    QString inFlightPath(const QUuid& submissionId) const;
    void removeSlotCopy();
    // Writes the slot's record beside its copy (a failure is logged: the copy alone is still offered at
    // the next start).
    void saveRecord() const;

    QString m_directory;
    std::optional<Submission> m_submission;
    quint64 m_run = 0;
    bool m_restored = false;          // the slot's recording came from an earlier run
    std::vector<InFlight> m_inFlight; // recordings being uploaded, and their copies
};
