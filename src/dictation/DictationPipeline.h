#pragma once

#include "DictationModes.h"
#include "DictationServices.h"
#include "PromptCompositionResult.h"
#include "RecordedAudio.h"

#include <QDateTime>
#include <QString>
#include <QUuid>
#include <QtGlobal>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>

// Texts the coordinator and the pipelines both show.
namespace DictationTexts {
inline const QString ready = QStringLiteral("Ready to record.");
inline const QString silent = QStringLiteral("No speech detected.");
inline const QString silentSummary =
    QStringLiteral("The recording was silent, so Quillvane did not insert any text.");
} // namespace DictationTexts

// One finished recording on its way to the backend, as the coordinator hands it over at a stop or a retry.
struct PipelineRequest {
    RecordedAudio recording; // the WAV and its duration; the coordinator deletes a temporary file afterwards
    PromptCompositionResult promptResult; // the prepared prompt (possibly empty) and frontmost context
    RecordingMode mode = RecordingMode::Transcription;
    OutputMode outputMode = OutputMode::Paste;
    double releaseStart = 0;       // Clock monotonic seconds at the release (or the start of the retry)
    quint64 sessionGeneration = 0; // SessionAccess::sessionGeneration() at the release (or the retry)
    bool isRetry = false;
    // The run's place among the coordinator's recordings and retries: only the newest publishes.
    quint64 runId = 0;
    // The recording itself, the same for its retries: names it in the retry slot.
    QUuid submissionId;
    // When the recording was made (UTC): names it beside Retry once a later one has been made.
    QDateTime recordedAt;
    // AI Mode, on a retry: the selection captured when the recording was made (none: there was none).
    std::optional<QString> savedSelection;
    // On a retry: the part of the recording's text that typing did not reach before its window went. It is
    // typed into that window; the recording is not sent again.
    std::optional<QString> untypedRest;
    // How long the run may wait for the keyring to give the saved sign-in, when it has not yet (the run then
    // hands the recording over first, so it is kept for Retry if the keyring does not answer in time).
    std::chrono::milliseconds keyringWait{10000};
};

// The services a pipeline calls itself.
struct PipelineServices {
    SessionAccess& session;
    DictationSettings& settings;
    KnowledgeBaseSource& knowledgeBase;
    SelectionSource& selection;
    TextInserter& inserter;
    HistoryRecorder& history;
    NoteRecorder& notes;
    CueSounds& sounds;
};

// How a pipeline run ended: the one value the coordinator applies. It sets the run's texts (while the run
// is the coordinator's newest), puts the overlay away, plays the completion cue for text that reached the
// window, and decides the retry slot from the same value, so what Home shows beside Retry and what Retry
// sends always agree.
struct PipelineOutcome {
    enum class Kind {
        Delivered, // the text reached the user (pasted, typed, left on the clipboard) or the note was saved
        Failed,    // it did not: `line` says why (or, when empty, `error`, as the coordinator words it)
        Silent,    // there were no words: the speech check found none, or the backend returned none
        Cancelled, // ended with nothing to tell: `line`, when set, is the status to show instead
    };
    // Where delivered text went.
    enum class Destination { Pasted, Typed, Clipboard, Note };

    Kind kind = Kind::Cancelled;
    Destination destination = Destination::Pasted;
    QString line;                   // the status line; for Failed and Silent also the error message
    std::optional<QString> summary; // replaces the recording's summary when set
    // What a screen reader is told of delivered text, where the line alone would leave out what matters
    // (AI Mode found nothing selected); else the line.
    std::optional<QString> spoken;
    std::exception_ptr error;          // Failed without a line: the cause, for the coordinator to word
    std::optional<QString> transcript; // the text that came back (also when it could not be inserted)
    std::optional<QString> provider;   // its public label
    // Delivered, with what the user is to know of the recording all the same (it was cut, it has gaps): Home
    // shows it.
    std::optional<QString> notice;
    // Typing stopped partway (its window went): the text not typed, for Retry to type.
    std::optional<QString> untypedRest;
    // What follows once the outcome is applied (a voice note's title); the text it returns, if any,
    // replaces the summary while the run is still the newest.
    std::function<QCoro::Task<std::optional<QString>>()> followUp;

    // Whether the recording stays for Retry when a copy of it was made: everything but text that arrived,
    // or an answer without words.
    bool keepsRecording() const { return kind == Kind::Failed || kind == Kind::Cancelled || unconfirmed; }
    // Delivered, but the target holds the text for the user's answer or dropped part of it (`line` says
    // which): what was recorded stays for Retry.
    bool unconfirmed = false;

    static PipelineOutcome delivered(Destination where, QString line, std::optional<QString> summary) {
        PipelineOutcome outcome;
        outcome.kind = Kind::Delivered;
        outcome.destination = where;
        outcome.line = std::move(line);
        outcome.summary = std::move(summary);
        return outcome;
    }
    static PipelineOutcome failed(QString line, std::optional<QString> summary = std::nullopt) {
        PipelineOutcome outcome;
        outcome.kind = Kind::Failed;
        outcome.line = std::move(line);
        outcome.summary = std::move(summary);
        return outcome;
    }
    static PipelineOutcome failed(std::exception_ptr error) {
        PipelineOutcome outcome;
        outcome.kind = Kind::Failed;
        outcome.error = std::move(error);
        return outcome;
    }
    static PipelineOutcome silent(QString line, QString summary) {
        PipelineOutcome outcome;
        outcome.kind = Kind::Silent;
        outcome.line = std::move(line);
        outcome.summary = std::move(summary);
        return outcome;
    }
    static PipelineOutcome cancelled(QString status = QString()) {
        PipelineOutcome outcome;
        outcome.kind = Kind::Cancelled;
        outcome.line = std::move(status);
        return outcome;
    }
};

// What a run may do while it runs, besides calling its services: report a step and hand its recording
// over for Retry. Everything it has to say at the end goes into its outcome.
class PipelineProgress {
public:
    virtual ~PipelineProgress() = default;

    virtual const PipelineServices& services() const = 0;
    // A step the user may want to follow ("Primary model failed. Retrying with nova-3..."); shown while
    // the run is the newest.
    virtual void report(const QString& status) = 0;
    // The recording passed the speech check and is about to be uploaded: a copy of its file is kept with
    // its prompt and, for AI Mode, `selection`, and becomes the retry slot's if the run ends without its
    // text arriving. A retry's recording is the slot's already.
    virtual void uploading(const std::optional<QString>& selection) = 0;
};

// Turns a finished recording into text in the frontmost application (on a retry: in the window it was
// recorded for), a note, or an AI Mode edit, by `request.mode`, and returns how that ended. It hands the
// recording over once it passed the speech check and before it is uploaded (`uploading`). It never throws
// and never deletes the recording. Runs on the main thread; `progress` outlives the task.
class DictationPipeline {
public:
    virtual ~DictationPipeline() = default;
    virtual QCoro::Task<PipelineOutcome> run(PipelineRequest request, PipelineProgress& progress) = 0;
};
