#include "DictationPipelines.h"

#include "AppLogger.h"
#include "BackendClient.h"
#include "Clock.h"
#include "LatencyClock.h"
#include "ModelRouting.h"
#include "OutputPostProcessing.h"
#include "SessionCoordinator.h"
#include "SpeechDetection.h"
#include "StartupFile.h"
#include "TextUtilities.h"
#include "TranscriptionSubmission.h"
#include "UserFacingError.h"

#include <QFile>

#include <cmath>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

// Named rather than anonymous: values of these types live in coroutine frames, which GCC gives
// linkage (a frame holding a type of an anonymous namespace is warned about).
namespace pipelines_detail {

const QString transcriptionLabel = QStringLiteral("Transcription");
const QString smartEditLabel = QStringLiteral("AI Mode");
const QString voiceNoteLabel = QStringLiteral("Voice Note");

// Nine hours of 16 kHz speech; what is larger is no recording of ours.
constexpr qint64 kMaxRecordingBytes = 1024LL * 1024 * 1024;

class RecordingReadError : public UserFacingError {
public:
    using UserFacingError::UserFacingError;
};

// The recording, opened for reading, or the error that says why it could not be.
std::unique_ptr<QFile> openRecording(const RecordedAudio& recording, std::exception_ptr& failure) {
    auto file = std::make_unique<QFile>();
    QString problem;
    if (!StartupFile::open(recording.url.toLocalFile(), kMaxRecordingBytes, *file, &problem)) {
        failure = std::make_exception_ptr(RecordingReadError(
            QStringLiteral("The recording could not be read: it ") + problem + QLatin1Char('.')));
        return nullptr;
    }
    return file;
}

// The session token to send, or nothing when the user is signed out.
std::optional<QString> usableToken(const PipelineServices& services) {
    std::optional<QString> token = services.session.activeSessionToken();
    if (!token || token->isEmpty()) {
        return std::nullopt;
    }
    return token;
}

// The user's output options applied to a text about to be inserted.
QString prepareOutputText(const PipelineServices& services, const QString& text) {
    return OutputPostProcessing::prepareOutputText(text, services.settings.forceLowercaseOutput(),
                                                   services.settings.autoSpaceEnabled());
}

QString describe(std::exception_ptr error) {
    return SessionCoordinator::describe(error);
}

// "name=value" pairs after the lead, blank-separated.
QString latencyLine(const QString& pipeline, std::initializer_list<std::pair<const char*, qint64>> fields) {
    QString line = QStringLiteral("Latency ") + pipeline;
    for (const auto& [name, value] : fields) {
        line += QLatin1Char(' ') + QLatin1String(name) + QLatin1Char('=') + QString::number(value);
    }
    return line;
}

qint64 since(double stamp) {
    return LatencyClock::millisecondsSince(stamp);
}

double now() {
    return LatencyClock::now();
}

const QString nothingRecognisedText = QStringLiteral("No speech was recognised.");
const QString nothingRecognisedSummary =
    QStringLiteral("The recording was sent, but no words came back, so nothing was inserted.");

// The answer held no words: nothing is inserted, stored or sounded, and there is nothing to retry.
PipelineOutcome nothingRecognised() {
    AppLogger::info(QStringLiteral("Transcription returned no text; nothing inserted"));
    return PipelineOutcome::silent(nothingRecognisedText, nothingRecognisedSummary);
}

// How a mode's text is delivered and told.
struct Ending {
    QString providerLabel;            // recorded in the history and shown as the provider
    bool typing = false;              // typed character by character instead of pasted
    std::optional<QString> replacing; // pasted in place of this selection (AI Mode)
    QString failureLog;               // logged, with the cause, when the text could not be inserted
    QString failureLead;              // shown then, before the cause
    QString failureSummary;           // and this as the summary
    QString successLog;               // logged once the text was inserted
    QString heldLog;     // logged, with what the target does, when it may not have taken all of it
    QString successLine; // shown then
    QString successSummary;
    QString latencyName; // the latency line's pipeline, and its fields between the release and the insertion
    std::vector<std::pair<const char*, qint64>> latencyFields;
};

// Where a retry's text goes when its window is not there to take it.
QString clipboardLine(WindowRaise raised) {
    return raised == WindowRaise::Refused
               ? QStringLiteral("The window you dictated into did not come to the front; the text is on the "
                                "clipboard.")
               : QStringLiteral("The window you dictated into is closed; the text is on the clipboard.");
}

// The part of `text` that a typing stopped partway did not reach (none: it did not stop partway).
std::optional<QString> untypedRest(const std::exception_ptr& failure, const QString& text) {
    try {
        std::rethrow_exception(failure);
    } catch (const PartlyTyped& stopped) {
        const QList<uint> scalars = text.toUcs4();
        if (stopped.typed() >= 0 && stopped.typed() < scalars.size()) {
            const QList<uint> rest = scalars.mid(stopped.typed());
            return QString::fromUcs4(reinterpret_cast<const char32_t*>(rest.constData()), rest.size());
        }
    } catch (...) {
    }
    return std::nullopt;
}

// What the target may not have taken, when `failure` says it went out all the same.
std::optional<QString> notAllTaken(const std::exception_ptr& failure) {
    if (!failure) {
        return std::nullopt;
    }
    try {
        std::rethrow_exception(failure);
    } catch (const NotAllTaken& held) {
        return held.message();
    } catch (...) {
    }
    return std::nullopt;
}

// Pastes or types `text` and records it in the history (also when it could not be inserted: the failure
// points the user there). A retry's text goes to the window the recording was made for, brought to the
// front first; never into whatever is frontmost then (the dashboard, most likely). When that window is
// closed, is ours, or does not come to the front, the text is left on the clipboard and the user told.
QCoro::Task<PipelineOutcome> deliver(PipelineRequest request, const PipelineServices& services, QString text,
                                     Ending ending) {
    std::exception_ptr failure;
    std::optional<WindowRaise> elsewhere; // the retry's window did not take the text
    const double insertStamp = LatencyClock::now();
    if (request.isRetry) {
        const ActiveAppContext& context = request.promptResult.context;
        const WindowRaise raised =
            context.windowId ? co_await services.inserter.bringToFront(*context.windowId, context.processId)
                             : WindowRaise::Closed;
        if (raised != WindowRaise::Raised) {
            elsewhere = raised;
            if (!services.inserter.copyToClipboard(text)) {
                failure = std::make_exception_ptr(
                    UserFacingError(QStringLiteral("The text could not be put on the clipboard.")));
            }
        }
    }
    if (!request.isRetry) {
        // A window that came up while the words were on their way (a keyring's password prompt, which
        // takes the keys) is not where they were meant to go: they wait for Retry, which brings the
        // window they were meant for back.
        if (const std::optional<QString> cameUp =
                services.inserter.windowThatCameUp(request.promptResult.context)) {
            AppLogger::error(QStringLiteral("Insertion withheld: a window that came up during the dictation "
                                            "is in front instead of ") +
                             request.promptResult.context.logDescription());
            failure = std::make_exception_ptr(UserFacingError(
                QStringLiteral(
                    "\u201c%1\u201d came up while Quillvane was working, so the words were not put "
                    "into it. Retry Last Submission puts them into %2.")
                    .arg(Text::leadingGraphemes(*cameUp, 60), request.promptResult.context.appName)));
        }
    }
    // The history names the window that takes the words: the one in front now, which the user may have
    // switched to (an open window brought to the front) since the recording began.
    QString receivedBy = request.promptResult.context.debugDescription;
    if (!request.isRetry && !failure) {
        const std::optional<ActiveAppContext> front = services.inserter.contextInFront();
        if (front && front->windowId && front->windowId != request.promptResult.context.windowId) {
            receivedBy = front->debugDescription;
        }
    }
    if (!elsewhere && !failure) {
        try {
            if (ending.typing) {
                co_await services.inserter.typeText(text, services.settings.vdiTypingDelay());
            } else if (ending.replacing) {
                co_await services.inserter.pasteReplacingSelection(text, *ending.replacing);
            } else {
                co_await services.inserter.pasteText(text);
            }
        } catch (...) {
            failure = std::current_exception();
        }
    }
    const qint64 insertMs = LatencyClock::millisecondsSince(insertStamp);
    // The text is the user's once the target has fetched it (or the last key went): what follows (the
    // history entry) does not hold it up.
    const qint64 releaseToInsertedMs = LatencyClock::millisecondsSince(request.releaseStart);

    const double historyStamp = LatencyClock::now();
    if (!request.untypedRest) { // the rest of a text in the history already
        services.history.addEntry(text, ending.providerLabel, receivedBy, request.recording.duration);
    }
    const qint64 historyMs = LatencyClock::millisecondsSince(historyStamp);

    PipelineOutcome outcome;
    if (const std::optional<QString> held = notAllTaken(failure)) {
        AppLogger::info(ending.heldLog + *held);
        outcome = PipelineOutcome::delivered(ending.typing ? PipelineOutcome::Destination::Typed
                                                           : PipelineOutcome::Destination::Pasted,
                                             *held, ending.successSummary);
        outcome.unconfirmed = true;
    } else if (failure) {
        const QString description = SessionCoordinator::describe(failure);
        AppLogger::error(ending.failureLog + description);
        outcome = PipelineOutcome::failed(ending.failureLead + description, ending.failureSummary);
        if (const std::optional<QString> rest = untypedRest(failure, text)) {
            outcome.untypedRest = rest;
            const qsizetype left = QStringView(*rest).toUcs4().size();
            outcome.line += QStringLiteral(" Retry types the other ") + QString::number(left) +
                            (left == 1 ? QStringLiteral(" character") : QStringLiteral(" characters")) +
                            QStringLiteral(" into that window.");
            outcome.summary = QStringLiteral("Part of the dictation was typed; the rest is kept for Retry.");
        }
    } else if (elsewhere) {
        AppLogger::info(QStringLiteral("Retried text left on the clipboard: its window is not there"));
        outcome =
            PipelineOutcome::delivered(PipelineOutcome::Destination::Clipboard, clipboardLine(*elsewhere),
                                       QStringLiteral("Paste it where you want it."));
    } else {
        AppLogger::info(ending.successLog);
        // Ends when the target has fetched the pasted text (drawing it follows), or when the last typed
        // key was sent.
        QString line = QStringLiteral("Latency ") + ending.latencyName +
                       (ending.typing ? QStringLiteral(" release_to_keys_typed_ms=")
                                      : QStringLiteral(" release_to_paste_fetched_ms=")) +
                       QString::number(releaseToInsertedMs);
        for (const auto& [name, value] : ending.latencyFields) {
            line += QLatin1Char(' ') + QLatin1String(name) + QLatin1Char('=') + QString::number(value);
        }
        line += QStringLiteral(" insert_ms=") + QString::number(insertMs) + QStringLiteral(" history_ms=") +
                QString::number(historyMs);
        AppLogger::info(line);
        outcome = PipelineOutcome::delivered(ending.typing ? PipelineOutcome::Destination::Typed
                                                           : PipelineOutcome::Destination::Pasted,
                                             ending.successLine, ending.successSummary);
    }
    outcome.transcript = text;
    outcome.provider = ending.providerLabel;
    co_return outcome;
}

} // namespace pipelines_detail
using namespace pipelines_detail;

DictationPipelines::DictationPipelines(BackendClient& backend) : m_backend(backend) {}

QCoro::Task<PipelineOutcome> DictationPipelines::run(PipelineRequest request, PipelineProgress& progress) {
    // What no step expected (a store that throws, say) is for the coordinator to tell.
    try {
        switch (request.mode) {
        case RecordingMode::Transcription:
            co_return co_await transcribeAndInsert(request, progress);
        case RecordingMode::SmartEdit:
            co_return co_await transcribeAndSmartEdit(request, progress);
        case RecordingMode::Note:
            co_return co_await transcribeAndSaveNote(request, progress);
        }
    } catch (...) {
        co_return PipelineOutcome::failed(std::current_exception());
    }
    co_return PipelineOutcome::failed(
        std::make_exception_ptr(std::invalid_argument("Unknown recording mode.")));
}

// ---- The opening --------------------------------------------------------------------------------------

QCoro::Task<DictationPipelines::Opening>
DictationPipelines::open(PipelineRequest request, PipelineProgress& progress, OpeningTexts texts) {
    const PipelineServices& services = progress.services();
    Opening opening;
    std::optional<QString> token = usableToken(services);
    // Without a session that the keyring may still give (it has not answered yet), the recording is
    // checked and handed over first, then waits for it.
    const bool awaitsKeyring = !token && services.session.savedSessionMayCome();
    if (!token && !awaitsKeyring) {
        AppLogger::error(texts.noSessionLog);
        opening.ended = PipelineOutcome::failed(texts.noSessionText);
        co_return opening;
    }

    const double audioStamp = now();
    std::exception_ptr readFailure;
    // The recording is read a block at a time for the speech check and later sent from its file: a long
    // one is never held whole in memory.
    const std::unique_ptr<QFile> audioFile = openRecording(request.recording, readFailure);
    if (!audioFile) {
        opening.ended = PipelineOutcome::failed(readFailure);
        co_return opening;
    }
    opening.audio = RecordingFile{request.recording.url.toLocalFile(), audioFile->size()};
    const bool speech = SpeechDetection::hasMeaningfulAudio(*audioFile, request.recording.duration,
                                                            services.settings.silenceThreshold());
    opening.audioLoadMs = since(audioStamp);

    if (!speech) {
        if (!texts.silentLog.isEmpty()) {
            AppLogger::info(texts.silentLog);
        }
        opening.ended = PipelineOutcome::silent(texts.silentText, texts.silentSummary);
        co_return opening;
    }

    if (texts.capturesSelection) {
        // Any failure to read a selection (none, no access, the copy failed) means there is none; the
        // selection service leaves the user's clipboard as it was. A retry uses the selection of the
        // recording's own moment.
        opening.selectionStamp = now();
        if (request.isRetry) {
            opening.selection = request.savedSelection;
        } else {
            try {
                opening.selection = co_await services.selection.captureSelectedText();
            } catch (...) {
                opening.selection.reset();
            }
        }
        opening.selectionMs = since(opening.selectionStamp);
    }
    progress.uploading(opening.selection);
    if (awaitsKeyring) {
        AppLogger::info(QStringLiteral("Recording waits for the keyring to give the saved sign-in"));
        progress.report(waitingForKeyringText);
        co_await services.session.awaitSavedSession(request.keyringWait);
        token = usableToken(services);
        if (!token) {
            AppLogger::error(
                QStringLiteral("The keyring gave no sign-in in time; the recording waits for Retry"));
            opening.ended = PipelineOutcome::failed(keyringNoAnswerText);
            co_return opening;
        }
    }
    opening.sessionToken = *token;
    co_return opening;
}

// ---- Dictation and Typing Mode ----------------------------------------------------------------------------

QCoro::Task<PipelineOutcome> DictationPipelines::transcribeAndInsert(PipelineRequest request,
                                                                     PipelineProgress& progress) {
    const RecordedAudio recording = request.recording;
    const PromptCompositionResult promptResult = request.promptResult;
    const ActiveAppContext context = promptResult.context;
    const PipelineServices& services = progress.services();

    if (request.isRetry && request.untypedRest) {
        // The text came back before: typing reached part of it, then its window went. Only the rest goes,
        // into that window; the recording is not sent again.
        const qsizetype left = QStringView(*request.untypedRest).toUcs4().size();
        Ending rest;
        rest.providerLabel = ModelRouting::publicModelLabel(std::nullopt);
        rest.typing = true;
        rest.failureLog = QStringLiteral("Typing the rest of a dictation failed: ");
        rest.failureLead = QStringLiteral("The rest of the dictation was not typed: ");
        rest.failureSummary = QStringLiteral("The rest of the dictation is kept for Retry.");
        rest.successLog = QStringLiteral("Rest of the dictation typed chars=") + QString::number(left);
        rest.heldLog = QStringLiteral("Rest of the dictation typed, not all taken: ");
        rest.successLine = retriedLine(request, QStringLiteral("The rest of the dictation was typed into "));
        rest.successSummary = QStringLiteral("Typed the remaining ") + QString::number(left) +
                              (left == 1 ? QStringLiteral(" character.") : QStringLiteral(" characters."));
        rest.latencyName = QStringLiteral("transcription_pipeline");
        co_return co_await deliver(request, services, *request.untypedRest, rest);
    }
    const OpeningTexts texts{QStringLiteral("Transcription skipped: no backend session token"),
                             noSessionTextDictation,
                             DictationTexts::silent,
                             DictationTexts::silentSummary,
                             QString(),
                             false};
    const Opening opening = co_await open(request, progress, texts);
    if (opening.ended) {
        co_return *opening.ended;
    }
    const QString sessionToken = opening.sessionToken;
    const RecordingFile& audio = opening.audio;

    TranscriptionSubmission submission(progress, m_backend, request.mode, request.sessionGeneration);
    const bool combined = OutputPostProcessing::isEmailContext(context, request.mode) &&
                          !services.settings.disableEmailFormatting();
    QString outputText;
    SessionResponseDTO session;
    std::optional<QString> provider;
    qint64 words = 0;
    qint64 backendMs = 0;
    qint64 postprocessMs = 0;
    bool answered = false;
    // The backend's time: from the request's start to its answer, less the app's own work of making the
    // request (with a large knowledge base, the bulk of it) and of sending its body.
    const std::function<double()> appWork = [&submission]() {
        return submission.requestBuildSeconds() + submission.uploadSendingSeconds();
    };
    const std::function<qint64(double, double)> backendSince = [&appWork](double stamp, double workBefore) {
        return since(stamp) - qint64(std::llround((appWork() - workBefore) * 1000));
    };

    double backendStamp = now();
    double workBefore = appWork();
    if (combined) {
        const TranscriptionSubmission::RefinedAnswer refined = co_await submission.submitRefinedTranscription(
            audio, recording, promptResult, sessionToken, transcriptionLabel, QStringLiteral("email"),
            std::nullopt, std::nullopt);
        if (refined.answer) {
            const CombinedTranscriptionResponseDTO& answer = *refined.answer;
            backendMs = backendSince(backendStamp, workBefore);
            outputText = prepareOutputText(services, answer.text);
            AppLogger::info(
                QStringLiteral("Combined transcription/email refinement applied in single backend call"));
            session = answer.session;
            provider = answer.provider;
            words = answer.words;
            answered = true;
        } else if (!refined.endpointMissing) {
            co_return submission.failure();
        } else {
            AppLogger::info(
                QStringLiteral("Combined transcription/email endpoint unavailable. Falling back to "
                               "legacy two-call pipeline."));
            backendStamp = now();
            workBefore = appWork();
        }
    }
    if (!answered) {
        const std::optional<TranscriptionResponseDTO> answer = co_await submission.submitTranscription(
            audio, recording, promptResult, sessionToken, transcriptionLabel);
        if (!answer) {
            co_return submission.failure();
        }
        backendMs = backendSince(backendStamp, workBefore);
        const double postprocessStamp = now();
        BackendClient& backend = m_backend;
        OutputPostProcessing::EmailFormatter formatter = [&backend](FormatEmailRequestDTO body) {
            return backend.formatEmail(std::move(body));
        };
        const QString processed = co_await OutputPostProcessing::applyPostProcessing(
            answer->text, context, sessionToken, request.mode, services.settings, std::move(formatter));
        postprocessMs = since(postprocessStamp);
        outputText = prepareOutputText(services, processed);
        session = answer->session;
        provider = answer->provider;
        words = answer->words;
    }

    submission.applySessionSnapshot(session);
    if (Text::trimmed(outputText).isEmpty()) {
        co_return nothingRecognised();
    }
    AppLogger::info(QStringLiteral("Transcription succeeded provider=") +
                    provider.value_or(QStringLiteral("unknown")) + QStringLiteral(" words=") +
                    QString::number(words));

    Ending ending;
    ending.providerLabel = ModelRouting::publicModelLabel(provider);
    ending.typing = request.outputMode == OutputMode::Type;
    ending.failureLog = ending.typing ? QStringLiteral("Transcript typing failed: ")
                                      : QStringLiteral("Transcript paste failed: ");
    ending.failureLead = QStringLiteral("Transcribed successfully, but output insertion failed: ");
    ending.failureSummary =
        QStringLiteral("Transcript captured. Copy it manually from the dashboard if needed.");
    ending.successLog =
        ending.typing ? QStringLiteral("Transcript typed") : QStringLiteral("Transcript paste succeeded");
    ending.heldLog = ending.typing ? QStringLiteral("Transcript typed, not all taken: ")
                                   : QStringLiteral("Transcript pasted, not yet taken: ");
    ending.successLine = retriedLine(request, ending.typing ? QStringLiteral("Dictation typed into ")
                                                            : QStringLiteral("Dictation pasted into "));
    ending.successSummary = QStringLiteral("Transcribed ") + QString::number(words) +
                            QStringLiteral(" words in ") + QString::asprintf("%.1f", recording.duration) +
                            QStringLiteral("s");
    ending.latencyName = QStringLiteral("transcription_pipeline");
    ending.latencyFields = {
        {"audio_load_ms", opening.audioLoadMs},
        {"prompt_ms", 0},
        {"request_build_ms", qint64(std::llround(submission.requestBuildSeconds() * 1000))},
        {"upload_ms", qint64(std::llround(submission.uploadSendingSeconds() * 1000))},
        {"backend_ms", backendMs},
        {"postprocess_ms", postprocessMs}};
    co_return co_await deliver(request, services, outputText, ending);
}

QString DictationPipelines::retriedLine(const PipelineRequest& request, const QString& lead) {
    // A retry's text goes to the window it was recorded for: the line names it rather than "the active app".
    if (!request.isRetry) {
        return lead + QStringLiteral("the active app.");
    }
    const QString app = Text::trimmed(request.promptResult.context.appName);
    return lead +
           (app.isEmpty() ? QStringLiteral("the window you dictated into.") : app + QStringLiteral("."));
}

// ---- AI Mode ----------------------------------------------------------------------------------------------

QCoro::Task<PipelineOutcome> DictationPipelines::transcribeAndSmartEdit(PipelineRequest request,
                                                                        PipelineProgress& progress) {
    const RecordedAudio recording = request.recording;
    const PromptCompositionResult promptResult = request.promptResult;
    const ActiveAppContext context = promptResult.context;
    const PipelineServices& services = progress.services();
    const std::function<std::optional<QString>()> customInstructions =
        [&services]() -> std::optional<QString> {
        const QString prompt = services.settings.promptSettings().customPrompt;
        return prompt.isEmpty() ? std::nullopt : std::optional<QString>(prompt);
    };

    const OpeningTexts texts{QStringLiteral("Smart Edit skipped: no backend session token"),
                             noSessionText,
                             QStringLiteral("No spoken AI Mode instruction detected."),
                             QStringLiteral("AI Mode skipped because the recording was silent."),
                             QStringLiteral("Smart Edit skipped due to insufficient speech content"),
                             true};
    const Opening opening = co_await open(request, progress, texts);
    if (opening.ended) {
        co_return *opening.ended;
    }
    const QString sessionToken = opening.sessionToken;
    const RecordingFile& audio = opening.audio;
    const std::optional<QString> selection = opening.selection;

    TranscriptionSubmission submission(progress, m_backend, request.mode, request.sessionGeneration);
    double transcriptionStamp = now();
    qint64 transcriptionMs = 0;
    qint64 formatterMs = 0;
    QString outputText;
    bool answered = false;
    const TranscriptionSubmission::RefinedAnswer refined = co_await submission.submitRefinedTranscription(
        audio, recording, promptResult, sessionToken, smartEditLabel, QStringLiteral("generic"),
        customInstructions(), selection);
    if (refined.answer) {
        transcriptionMs = since(transcriptionStamp);
        submission.applySessionSnapshot(refined.answer->session);
        outputText = prepareOutputText(services, refined.answer->text);
        answered = true;
    } else if (!refined.endpointMissing) {
        co_return submission.failure();
    } else {
        AppLogger::info(QStringLiteral(
            "Combined AI mode endpoint unavailable. Falling back to legacy two-call pipeline."));
        transcriptionStamp = now();
    }
    if (!answered) {
        const std::optional<TranscriptionResponseDTO> answer = co_await submission.submitTranscription(
            audio, recording, promptResult, sessionToken, smartEditLabel);
        if (!answer) {
            co_return submission.failure();
        }
        transcriptionMs = since(transcriptionStamp);
        submission.applySessionSnapshot(answer->session);

        const double formatterStamp = now();
        FormatGenericRequestDTO body;
        body.session_token = sessionToken;
        body.text = answer->text;
        body.app_name = context.appName;
        body.window_title = context.windowTitle;
        body.custom_instructions = customInstructions();
        body.selected_text = selection;
        body.verbatim = false;
        body.snippets = services.knowledgeBase.snippetDTOs();
        std::optional<FormatResponseDTO> formatted;
        std::exception_ptr formatFailure;
        try {
            formatted = co_await m_backend.formatGeneric(body);
        } catch (...) {
            formatFailure = std::current_exception();
        }
        if (formatFailure) {
            // A rejected session is the same failure here as on the transcription itself.
            if (submission.handleIfAuthenticationFailure(formatFailure, sessionToken)) {
                co_return submission.failure();
            }
            co_return PipelineOutcome::failed(formatFailure);
        }
        formatterMs = since(formatterStamp);
        outputText = prepareOutputText(services, formatted->text);
    }

    if (Text::trimmed(outputText).isEmpty()) {
        co_return nothingRecognised();
    }

    Ending ending;
    ending.providerLabel = smartEditLabel;
    ending.typing = false; // AI Mode always pastes, whatever the output mode
    ending.replacing = selection;
    ending.failureLog = QStringLiteral("Smart Edit paste failed: ");
    ending.failureLead = QStringLiteral("AI Mode succeeded, but paste failed: ");
    ending.failureSummary = QStringLiteral("AI Mode result is available in the dashboard history.");
    ending.heldLog = QStringLiteral("Smart Edit pasted, not yet taken: ");
    ending.successLog = QStringLiteral("Smart Edit paste succeeded result_chars=") +
                        QString::number(Text::graphemeCount(outputText));
    ending.successLine = retriedLine(request, QStringLiteral("AI Mode applied and pasted into "));
    ending.successSummary = selection
                                ? QStringLiteral("AI Mode completed using selected text.")
                                : QStringLiteral("AI Mode generated new content from your spoken prompt.");
    ending.latencyName = QStringLiteral("smart_edit_pipeline");
    ending.latencyFields = {{"audio_load_ms", opening.audioLoadMs},
                            {"selected_text_ms", opening.selectionMs},
                            {"prompt_ms", 0},
                            {"transcription_ms", transcriptionMs},
                            {"formatter_ms", formatterMs}};
    PipelineOutcome outcome = co_await deliver(request, services, outputText, ending);
    if (!selection && outcome.kind == PipelineOutcome::Kind::Delivered &&
        outcome.destination == PipelineOutcome::Destination::Pasted) {
        // The user may have meant to edit a selection: that there was none is the first thing to hear.
        outcome.spoken =
            retriedLine(request, QStringLiteral("Nothing was selected, so AI Mode wrote new text "
                                                "from what you said and pasted it into "));
    }
    co_return outcome;
}

// ---- Voice notes ------------------------------------------------------------------------------------------

QCoro::Task<PipelineOutcome> DictationPipelines::transcribeAndSaveNote(PipelineRequest request,
                                                                       PipelineProgress& progress) {
    const RecordedAudio recording = request.recording;
    const PromptCompositionResult promptResult = request.promptResult;
    const PipelineServices& services = progress.services();

    const OpeningTexts texts{QStringLiteral("Voice note skipped: no backend session token"),
                             noSessionText,
                             QStringLiteral("No speech detected. Voice note was not saved."),
                             QStringLiteral("The recording was silent, so Quillvane did not create a note."),
                             QString(),
                             false};
    const Opening opening = co_await open(request, progress, texts);
    if (opening.ended) {
        co_return *opening.ended;
    }
    const QString sessionToken = opening.sessionToken;

    TranscriptionSubmission submission(progress, m_backend, request.mode, request.sessionGeneration);
    const double transcriptionStamp = now();
    const std::optional<TranscriptionResponseDTO> answer = co_await submission.submitTranscription(
        opening.audio, recording, promptResult, sessionToken, voiceNoteLabel);
    if (!answer) {
        co_return submission.failure();
    }
    const qint64 transcriptionMs = since(transcriptionStamp);
    submission.applySessionSnapshot(answer->session);
    const QString text = Text::trimmed(answer->text);

    if (text.isEmpty()) {
        co_return PipelineOutcome::silent(
            QStringLiteral("Voice note recorded, but no text was returned."),
            QStringLiteral("Audio was captured, but the transcription was empty."));
    }

    const NoteEntry note = services.notes.addVoiceNote(text, Clock::current().now());
    services.history.addEntry(text, voiceNoteLabel, voiceNoteLabel, recording.duration);
    // "Saved" is said once the note is on disk, not while it is still being written.
    if (!co_await services.notes.written()) {
        // The note is in Notes (the next save that works keeps it): sending the recording again would
        // only make a second one.
        co_return PipelineOutcome::delivered(
            PipelineOutcome::Destination::Note,
            QStringLiteral("The voice note is in Notes, but it could not be saved to disk (see Home)."),
            QStringLiteral("Voice note not saved to disk."));
    }
    AppLogger::info(QStringLiteral("Voice note transcription saved id=") +
                    note.id.toString(QUuid::WithoutBraces) + QStringLiteral(" chars=") +
                    QString::number(Text::graphemeCount(text)));
    AppLogger::info(latencyLine(QStringLiteral("voice_note_pipeline"),
                                {{"release_to_save_ms", since(request.releaseStart)},
                                 {"audio_load_ms", opening.audioLoadMs},
                                 {"prompt_ms", 0},
                                 {"transcription_ms", transcriptionMs}}));
    PipelineOutcome outcome =
        PipelineOutcome::delivered(PipelineOutcome::Destination::Note, QStringLiteral("Voice note saved."),
                                   QStringLiteral("Saved voice note and generating title..."));
    outcome.transcript = text;
    outcome.provider = voiceNoteLabel;
    NoteRecorder& notes = services.notes;
    outcome.followUp = [this, &notes, id = note.id, title = note.title, text, sessionToken] {
        return generateTitleIfPossible(notes, id, title, text, sessionToken);
    };
    co_return outcome;
}

QCoro::Task<std::optional<QString>>
DictationPipelines::generateTitleIfPossible(NoteRecorder& notes, QUuid noteId, QString createdTitle,
                                            QString text, QString sessionToken) {
    TitleRequestDTO body;
    body.session_token = sessionToken;
    body.text = text;
    std::optional<TitleResponseDTO> answer;
    std::exception_ptr failure;
    try {
        answer = co_await m_backend.generateTitle(body);
    } catch (...) {
        failure = std::current_exception();
    }
    // A failed title never signs the user out: the note is saved, and the next transcription tells.
    if (failure) {
        AppLogger::error(QStringLiteral("Voice note title generation failed: ") + describe(failure));
        co_return QStringLiteral("Voice note saved. Title generation failed.");
    }
    const QString title = Text::trimmed(answer->title);
    if (title.isEmpty()) {
        co_return std::nullopt;
    }
    // A title the user typed (or a note they deleted) while the request ran stays as they left it.
    const bool renamed = notes.renameIfTitleIs(noteId, createdTitle, title);
    AppLogger::info(QStringLiteral("Voice note title generated id=") + noteId.toString(QUuid::WithoutBraces) +
                    QStringLiteral(" title_chars=") + QString::number(Text::graphemeCount(title)));
    if (!renamed) {
        AppLogger::info(QStringLiteral("Voice note kept its title: renamed or deleted meanwhile id=") +
                        noteId.toString(QUuid::WithoutBraces));
    }
    co_return QStringLiteral("Saved voice note and generated title.");
}
