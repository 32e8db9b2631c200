/*
 * Builds the multipart text fields for a dictation upload from the run's settings and knowledge
 * base, sends the recording through BackendClient and turns each failure into the run's
 * PipelineOutcome. submitTranscription and submitRefinedTranscription both route the model by
 * duration, log the submission and await the backend. Any thrown exception is captured and
 * classified afterwards: an authentication rejection first, then, for plain transcription only,
 * the one provider failure that earns a single retry with fallbackModel, otherwise a logged
 * request failure. m_failure starts as a plain cancellation and each classified failure overwrites
 * it, so failure() reflects the latest one. Request-building time and upload sending time add up
 * across calls for the latency report.
 */
#include "TranscriptionSubmission.h"

#include "AppLogger.h"
#include "BackendClient.h"
#include "DictationPipeline.h"
#include "FailureWording.h"
#include "JsonDecoding.h"
#include "LatencyClock.h"
#include "ModelRouting.h"
#include "SessionCoordinator.h"
#include "TextUtilities.h"

#include <QFileInfo>

namespace {

// Shared by both encodeKnowledgeBase overloads: any std::exception from encoding is logged and
// yields nullopt, so makeTranscriptionFields leaves the field out instead of failing the request.
template <class Record> std::optional<QString> encodeRecords(const QList<Record>& records) {
    try {
        return QString::fromUtf8(JsonEncode::compactText(JsonEncode::encode(records)));
    } catch (const std::exception& error) {
        AppLogger::error(QStringLiteral("Failed to encode knowledge base payload: ") +
                         QString::fromUtf8(error.what()));
        return std::nullopt;
    }
}

// Rethrows the captured exception only to test its type; any exception other than a
// BackendClientError gives nullptr, which callers read as "not a backend error".
const BackendClientError* asBackendError(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const BackendClientError& e) {
        return &e; // the exception object lives as long as `error` holds it
    } catch (...) {
        return nullptr;
    }
}

} // namespace

// m_failure starts as a plain cancellation, so failure() has an outcome before any call has
// failed; sessionGeneration is kept for applySessionSnapshot.
TranscriptionSubmission::TranscriptionSubmission(PipelineProgress& progress, BackendClient& backend,
                                                 RecordingMode mode, quint64 sessionGeneration)
    : m_run(progress), m_backend(backend), m_mode(mode), m_sessionGeneration(sessionGeneration),
      m_failure(std::make_unique<PipelineOutcome>(PipelineOutcome::cancelled())) {}

TranscriptionSubmission::~TranscriptionSubmission() = default;

const PipelineOutcome& TranscriptionSubmission::failure() const {
    return *m_failure;
}

std::optional<QString>
TranscriptionSubmission::encodeKnowledgeBase(const QList<DictionaryEntryDTO>& entries) {
    return encodeRecords(entries);
}

std::optional<QString> TranscriptionSubmission::encodeKnowledgeBase(const QList<SnippetDTO>& snippets) {
    return encodeRecords(snippets);
}

std::optional<QString> KnowledgeBaseSource::dictionaryJson() const {
    return TranscriptionSubmission::encodeKnowledgeBase(dictionaryDTOs());
}

std::optional<QString> KnowledgeBaseSource::snippetsJson() const {
    return TranscriptionSubmission::encodeKnowledgeBase(snippetDTOs());
}

// The routing input joins the configured transcription model, the work domain, the verbatim style
// and this run's recording mode, and the duration is passed alongside, so the same settings can
// yield different models for short and long recordings.
QString TranscriptionSubmission::routedModel(double duration) const {
    const DictationSettings& settings = m_run.services().settings;
    const PromptSettings prompts = settings.promptSettings();
    const ModelRouting::RoutingInput input{prompts.transcriptionModel, prompts.workDomainSelection,
                                           settings.verbatimModeStyle(), m_mode};
    return ModelRouting::effectiveTranscriptionModel(input, duration);
}

// A prompt is attached only when the model needs the full prompt and the prompt has some
// non-whitespace text; a prompt of spaces alone is never sent.
bool TranscriptionSubmission::sendsPrompt(const QString& model, const QString& prompt) const {
    return ModelRouting::needsFullPrompt(m_mode, model) && !Text::trimmed(prompt).isEmpty();
}

QMap<QString, QString>
TranscriptionSubmission::makeTranscriptionFields(const QString& sessionToken, double durationSeconds,
                                                 const QString& prompt,
                                                 const std::optional<QString>& modelOverride) const {
    // The time spent here is added to m_requestBuildSeconds, which is mutable because this method
    // is const. Each call adds to it, so the second field build made for a retry is counted too.
    const double stamp = LatencyClock::now();
    const DictationSettings& settings = m_run.services().settings;
    // An override wins over routing; either way the name is normalized, so the "model" field
    // always carries the normalized form.
    const QString model = ModelRouting::normalizedTranscriptionModel(
        modelOverride ? *modelOverride : routedModel(durationSeconds));
    QMap<QString, QString> fields;
    fields.insert(QStringLiteral("session_token"), sessionToken);
    fields.insert(QStringLiteral("model"), model);
    fields.insert(QStringLiteral("language_mode"), settings.promptSettings().transcriptionLanguageMode);
    const QString verbatim = settings.verbatimModeStyle();
    // The two verbatim fields appear together or not at all: only when the style is anything but
    // "off" and the mode is not SmartEdit.
    if (verbatim != QLatin1String("off") && m_mode != RecordingMode::SmartEdit) {
        fields.insert(QStringLiteral("verbatim"), QStringLiteral("true"));
        fields.insert(QStringLiteral("verbatim_mode"), verbatim);
    }
    if (sendsPrompt(model, prompt)) {
        fields.insert(QStringLiteral("prompt"), prompt);
    }
    // A zero or negative duration leaves the field out; otherwise it is written with four
    // decimals, e.g. 2.71828 seconds is sent as "2.7183".
    if (durationSeconds > 0) {
        fields.insert(QStringLiteral("duration_seconds"), QString::asprintf("%.4f", durationSeconds));
    }
    const KnowledgeBaseSource& knowledgeBase = m_run.services().knowledgeBase;
    // Dictionary and snippets are each left out independently when encoding failed (nullopt,
    // already logged) or produced empty text.
    if (const auto dictionary = knowledgeBase.dictionaryJson(); dictionary && !dictionary->isEmpty()) {
        fields.insert(QStringLiteral("dictionary_json"), *dictionary);
    }
    if (const auto snippets = knowledgeBase.snippetsJson(); snippets && !snippets->isEmpty()) {
        fields.insert(QStringLiteral("snippets_json"), *snippets);
    }
    m_requestBuildSeconds += LatencyClock::now() - stamp;
    return fields;
}

bool TranscriptionSubmission::isAuthenticationError(const BackendClientError& error) {
    if (error.kind() != BackendClientError::Kind::HttpError) {
        return false;
    }
    const qint64 status = error.statusCode();
    // Examples: 401 or 403 counts whatever the body says; a 400 whose body reads "Session Expired"
    // matches after lowercasing; a 500 that names authentication does not.
    if (status == 401 || status == 403) {
        return true;
    }
    // A server error may mention authentication in passing (an upstream provider's failure): only a
    // refusal of the request itself says anything about our session.
    if (status < 400 || status > 499) {
        return false;
    }
    // The phrases are matched as lowercase substrings anywhere in the body; the list is built
    // once, on first use.
    const QString message = error.body().toLower();
    static const QStringList phrases{"invalid session", "session expired", "not authenticated",
                                     "authentication", "id token"};
    for (const QString& phrase : phrases) {
        if (message.contains(phrase)) {
            return true;
        }
    }
    return false;
}

// Any HTTP status qualifies. The lowercased body must hold both the provider failure text and the
// transcription endpoint path, so a body with only one of them gets no retry.
bool TranscriptionSubmission::shouldFallbackFromTranscriptionError(const BackendClientError& error) {
    if (error.kind() != BackendClientError::Kind::HttpError) {
        return false;
    }
    const QString message = error.body().toLower();
    return message.contains(QLatin1String("openai transcription failed")) &&
           message.contains(QLatin1String("/v1/audio/transcriptions"));
}

void TranscriptionSubmission::applySessionSnapshot(const SessionResponseDTO& snapshot) {
    m_run.services().session.applySessionSnapshot(snapshot, m_sessionGeneration);
}

void TranscriptionSubmission::handleAuthenticationFailure(const QString& sessionToken) {
    SessionAccess& session = m_run.services().session;
    // A rejection of a token the user has since replaced (signed out and in again) says nothing about
    // the session in use now: the user is not told that it expired.
    if (session.activeSessionToken() != sessionToken) {
        AppLogger::info(QStringLiteral("Authentication failure for a replaced session token; the current "
                                       "session is kept"));
        *m_failure = PipelineOutcome::cancelled(DictationTexts::ready);
        return;
    }
    // Only a rejection of the active token reaches this point: the session is invalidated with the
    // sign-in text, and the run fails with the sign-in summary.
    session.invalidateSessionDueToAuthenticationFailure(sessionInvalidText);
    *m_failure = PipelineOutcome::failed(sessionInvalidText, sessionInvalidSummary);
}

bool TranscriptionSubmission::handleIfAuthenticationFailure(std::exception_ptr error,
                                                            const QString& sessionToken) {
    // Non-backend exceptions and backend errors that are not authentication errors return false
    // and leave m_failure untouched, so the caller still classifies them.
    const BackendClientError* backendError = asBackendError(error);
    if (!backendError || !isAuthenticationError(*backendError)) {
        return false;
    }
    handleAuthenticationFailure(sessionToken);
    return true;
}

void TranscriptionSubmission::noteRequestFailure(const QString& modeLabel, std::exception_ptr error) {
    // The log line uses the coordinator's description of the exception, while the outcome carries
    // the user-facing wording of the same exception.
    AppLogger::error(modeLabel + QStringLiteral(" request failed: ") + SessionCoordinator::describe(error));
    *m_failure = PipelineOutcome::failed(FailureWording::describe(error), requestFailedSummary);
}

void TranscriptionSubmission::logSubmission(const QString& lead, const QString& modeLabel,
                                            const RecordingFile& audio, const RecordedAudio& recording,
                                            const PromptCompositionResult& promptResult, const QString& model,
                                            const QString& tail) const {
    // Duration is logged with two decimals, alongside the byte count, the context description and
    // the model. tail is appended as given: empty for plain transcription, the refinement mode for
    // the combined call.
    AppLogger::info(lead + modeLabel.toLower() + QStringLiteral(" duration=") +
                    QString::asprintf("%.2f", recording.duration) + QStringLiteral(" bytes=") +
                    QString::number(audio.bytes) + QStringLiteral(" context=") +
                    promptResult.context.logDescription() + QStringLiteral(" model=") + model + tail);
    // The prompt carries the user's vocabulary and snippets: only its length is logged.
    if (ModelRouting::needsFullPrompt(m_mode, model) && !promptResult.prompt.isEmpty()) {
        AppLogger::info(modeLabel + QStringLiteral(" prompt attached chars=") +
                        QString::number(Text::graphemeCount(promptResult.prompt)));
    } else {
        AppLogger::info(modeLabel + QStringLiteral(" prompt skipped for fast path model=") + model);
    }
}

QCoro::Task<std::optional<TranscriptionResponseDTO>>
TranscriptionSubmission::submitTranscription(RecordingFile audio, RecordedAudio recording,
                                             PromptCompositionResult promptResult, QString sessionToken,
                                             QString modeLabel) {
    // Routed once, both for the log and for the first attempt. Passing this model as the override
    // makes the fields use exactly the model that was logged.
    const QString model = routedModel(recording.duration);
    logSubmission(QStringLiteral("Submitting "), modeLabel, audio, recording, promptResult, model, {});
    // The file name sent is the last path component of the recording URL, while the bytes
    // themselves are read from audio.path.
    const QString fileName = QFileInfo(recording.url.toLocalFile()).fileName();

    // The exception is captured and examined after the try, because co_await may not appear inside
    // a catch handler, and the retry below has to await.
    std::exception_ptr failure;
    try {
        co_return co_await m_backend.transcribeAudioFile(
            audio.path, fileName, audioMimeType,
            makeTranscriptionFields(sessionToken, recording.duration, promptResult.prompt, model),
            &m_uploadTiming);
    } catch (...) {
        failure = std::current_exception();
    }

    // Computed before the authentication check, though it is used only when that check declines.
    const BackendClientError* backendError = asBackendError(failure);
    // Order matters: an authentication rejection is handled before the fallback test, so a
    // rejected session never triggers the retry.
    if (handleIfAuthenticationFailure(failure, sessionToken)) {
        co_return std::nullopt;
    }
    // Transport errors, other exceptions and HTTP errors without the known provider failure all
    // end the call here with a logged request failure.
    if (!backendError || !shouldFallbackFromTranscriptionError(*backendError)) {
        noteRequestFailure(modeLabel, failure);
        co_return std::nullopt;
    }

    AppLogger::error(QStringLiteral("Primary transcription model failed, retrying with fallback model=") +
                     fallbackModel);
    // The progress text names the fallback model literally, so changing fallbackModel does not
    // change this message.
    m_run.report(QStringLiteral("Primary model failed. Retrying with nova-3..."));
    // Exactly one retry; its own failure is classified like the first one's, without a further retry.
    std::exception_ptr retryFailure;
    try {
        // This is the only place that sends fallbackModel as the override; a success here is
        // returned as the answer.
        co_return co_await m_backend.transcribeAudioFile(
            audio.path, fileName, audioMimeType,
            makeTranscriptionFields(sessionToken, recording.duration, promptResult.prompt, fallbackModel),
            &m_uploadTiming);
    } catch (...) {
        retryFailure = std::current_exception();
    }
    // A failed retry is classified like the first attempt, authentication first and otherwise a
    // request failure, but is never retried.
    if (!handleIfAuthenticationFailure(retryFailure, sessionToken)) {
        noteRequestFailure(modeLabel, retryFailure);
    }
    co_return std::nullopt;
}

QCoro::Task<TranscriptionSubmission::RefinedAnswer> TranscriptionSubmission::submitRefinedTranscription(
    RecordingFile audio, RecordedAudio recording, PromptCompositionResult promptResult, QString sessionToken,
    QString modeLabel, QString refinementMode, std::optional<QString> customInstructions,
    std::optional<QString> selectedText) {
    const QString model = routedModel(recording.duration);
    logSubmission(QStringLiteral("Submitting combined "), modeLabel, audio, recording, promptResult, model,
                  QStringLiteral(" refinement=") + refinementMode);

    // Starts from the shared fields, so routing, verbatim, prompt and knowledge-base rules match
    // plain transcription. The refine-only keys added below do not collide with those keys.
    QMap<QString, QString> fields =
        makeTranscriptionFields(sessionToken, recording.duration, promptResult.prompt, model);
    fields.insert(QStringLiteral("refinement_mode"), refinementMode);
    // App name and window title are always sent, even when empty. Custom instructions go only with
    // non-blank text; selected text goes whenever it is non-empty, whitespace included.
    fields.insert(QStringLiteral("app_name"), promptResult.context.appName);
    fields.insert(QStringLiteral("window_title"), promptResult.context.windowTitle);
    if (customInstructions && !Text::trimmed(*customInstructions).isEmpty()) {
        fields.insert(QStringLiteral("custom_instructions"), *customInstructions);
    }
    if (selectedText && !selectedText->isEmpty()) {
        fields.insert(QStringLiteral("selected_text"), *selectedText);
    }

    // result starts with no answer and endpointMissing false, which is what every failure path
    // except 404 or 405 returns.
    RefinedAnswer result;
    std::exception_ptr failure;
    try {
        result.answer = co_await m_backend.transcribeAndRefineAudioFile(
            audio.path, QFileInfo(recording.url.toLocalFile()).fileName(), audioMimeType, fields,
            &m_uploadTiming);
        co_return result;
    } catch (...) {
        failure = std::current_exception();
    }
    // An authentication rejection returns no answer and endpointMissing false; failure() then
    // holds either the sign-in outcome or the untold cancellation.
    if (handleIfAuthenticationFailure(failure, sessionToken)) {
        co_return result;
    }
    // A missing endpoint is the pipeline's to handle (it falls back to separate calls), untold.
    if (const BackendClientError* backendError = asBackendError(failure);
        backendError && backendError->kind() == BackendClientError::Kind::HttpError &&
        (backendError->statusCode() == 404 || backendError->statusCode() == 405)) {
        // m_failure is not touched on this path, so failure() keeps whatever outcome it held
        // before this call.
        result.endpointMissing = true;
        co_return result;
    }
    // Everything else, including transport errors and non-backend exceptions, becomes the run's
    // request failure.
    noteRequestFailure(modeLabel, failure);
    co_return result;
}
