#pragma once

#include "DictationPipeline.h"
#include "TranscriptionSubmission.h"

#include <QByteArray>
#include <QString>
#include <QUuid>
#include <qcoro/qcorotask.h>

#include <optional>

class BackendClient;

// The three pipelines behind the coordinator's recording modes:
// - dictation (and Typing Mode): transcribe, through the combined e-mail call in an e-mail composer (with a
//   fall-back to plain transcription and the e-mail formatter when that endpoint is missing), post-process,
//   paste or type, record the history entry;
// - AI Mode: capture the selection, transcribe the spoken instruction and rewrite the selection (or write
//   new text) in one combined call, falling back to transcription plus the generic formatter, and paste;
// - voice notes: transcribe, save the note and its history entry, then ask for a title.
// Each run opens the same way (see `open`), applies the answer's session snapshot with the generation taken
// at the stop, delivers the same way (one latency line) and returns its outcome for the coordinator to
// apply. An answer without words inserts and stores nothing. A retry delivers its text to the window the
// recording was made for, or to the clipboard when that window is gone, and its outcome says which. When
// the text cannot be inserted it is still written to the history, where the failure message sends the
// user. Main thread only.
class DictationPipelines final : public DictationPipeline {
public:
    // `backend` must outlive the pipelines.
    explicit DictationPipelines(BackendClient& backend);

    QCoro::Task<PipelineOutcome> run(PipelineRequest request, PipelineProgress& progress) override;

    static inline const QString noSessionTextDictation =
        QStringLiteral("No backend session token is available. Sign in again, then retry.");
    static inline const QString noSessionText =
        QStringLiteral("No backend session token is available. Sign in first.");
    // While a recording waits for the keyring to give the saved sign-in.
    static inline const QString waitingForKeyringText =
        QStringLiteral("Waiting for your keyring… Unlock it if it asks for your password.");
    // When it did not give it within the recording's wait: the recording is kept for Retry.
    static inline const QString keyringNoAnswerText = QStringLiteral(
        "Your keyring has not given Quillvane your sign-in yet, so this recording was not sent. It is kept: "
        "click Retry once your keyring answers (unlock it if it asks for your password).");

private:
    // What tells the modes' openings apart.
    struct OpeningTexts {
        QString noSessionLog;  // logged when there is no session token
        QString noSessionText; // shown then
        QString silentText;    // shown for a clip without speech, with its summary
        QString silentSummary;
        QString silentLog;        // logged then (nothing when empty)
        bool capturesSelection{}; // AI Mode: the selection is part of the context
    };

    // Where a run stands after the opening.
    struct Opening {
        std::optional<PipelineOutcome> ended; // the run ended here
        QString sessionToken;
        RecordingFile audio; // passed the speech check
        qint64 audioLoadMs = 0;
        double selectionStamp = 0;        // when the selection capture began (AI Mode)
        qint64 selectionMs = 0;           // how long the selection capture took (AI Mode)
        std::optional<QString> selection; // AI Mode: the selected text the instruction is about
    };

    // The opening every mode shares: the session token (none: the run fails), the recording's bytes, the
    // local speech check (a silent clip ends the run), the context the text is for (AI Mode: with the
    // selection; a retry's is the one captured with the recording), and then the recording is handed over
    // for a retry, before anything is uploaded.
    QCoro::Task<Opening> open(PipelineRequest request, PipelineProgress& progress, OpeningTexts texts);

    QCoro::Task<PipelineOutcome> transcribeAndInsert(PipelineRequest request, PipelineProgress& progress);
    QCoro::Task<PipelineOutcome> transcribeAndSmartEdit(PipelineRequest request, PipelineProgress& progress);
    QCoro::Task<PipelineOutcome> transcribeAndSaveNote(PipelineRequest request, PipelineProgress& progress);
    // Renames the note when the backend answers a title, unless the note no longer has `createdTitle`
    // (the user gave it a title of their own while the request ran), and says so for the summary; never
    // throws.
    QCoro::Task<std::optional<QString>> generateTitleIfPossible(NoteRecorder& notes, QUuid noteId,
                                                                QString createdTitle, QString text,
                                                                QString sessionToken);
    // `lead` + where the text went: "the active app", or on a retry the application it was recorded for.
    static QString retriedLine(const PipelineRequest& request, const QString& lead);

    BackendClient& m_backend;
};
