// The dictation, AI Mode and voice-note pipelines end to end against the stand-in backend: the fields as
// the backend received them, the combined e-mail route and its fall-back, authentication failures, the
// one-time model fall-back, silent clips, insertion failures, selections, note titles, the retry after
// signing in again and late answers after a sign-out.

#include "PipelineRig.h"
#include "RuntimeLogCapture.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using namespace rig;

// Runs the dictation, AI Mode and voice-note routes of DictationCoordinator through a fresh Rig
// per test slot. Each slot sets the rig's settings, recorder clip, selection, knowledge base,
// inserter behaviour and scripted backend answers, then calls record() or drives
// startRecording/stopRecording itself. It then checks the requests the backend received, what was
// pasted, typed or put on the clipboard, the history and note entries, and the coordinator's
// status, error, summary and retry line. Where it matters, it also checks the captured log lines.
// The metatype declarations let QTest carry these enums, std::string, optional strings, scripted
// responses and window-raise outcomes as data columns.
Q_DECLARE_METATYPE(RecordingMode)
Q_DECLARE_METATYPE(OutputMode)
Q_DECLARE_METATYPE(std::string)
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(standin::ScriptedResponse)
Q_DECLARE_METATYPE(WindowRaise)

namespace {

using Fields = QMap<QString, QString>;

// The value of `name=` in the latency line of a pipeline.
qint64 latencyField(const QString& pipeline, const QString& name) {
    // Reads the shared log capture through the static RuntimeLogCapture::entriesStartingWith, so
    // the line is found only if a capture is active for the test. For example, "INFO Latency
    // transcription_pipeline backend_ms=150 postprocess_ms=200" with name "backend_ms" yields 150.
    const QStringList lines =
        RuntimeLogCapture::entriesStartingWith(QStringLiteral("INFO Latency ") + pipeline);
    // Exactly one latency line is required. Zero lines, or several from a repeated run, log the
    // list and give -1, so a check such as ">= 0" fails instead of reading the wrong run.
    if (lines.size() != 1) {
        qWarning() << "latency lines:" << lines;
        return -1;
    }
    // Splits on single spaces and tests each part for the "name=" prefix. Because the '=' is part
    // of the prefix, "backend_ms" never matches a longer field name that merely starts with it.
    for (const QString& part : lines.first().split(QLatin1Char(' '))) {
        if (part.startsWith(name + QLatin1Char('='))) {
            // Skips the name and its '='. Text after it that is not a number reads as 0 through
            // toLongLong, not as -1.
            return part.mid(name.size() + 1).toLongLong();
        }
    }
    // A field absent from the one latency line also gives -1.
    return -1;
}

// Text that is not valid JSON or not an array yields an empty QJsonArray, so the comparisons that
// use it see an empty array rather than an error.
QJsonArray jsonArray(const QString& text) {
    return QJsonDocument::fromJson(text.toUtf8()).array();
}

} // namespace

// Holds one QTest slot per behaviour, each paired with a _data slot where rows are needed. Every
// slot builds its own Rig, so no backend scripts, history or session carry over between slots.
// Some slots do record twice on the same rig on purpose.
class TestPipelines : public QObject {
    Q_OBJECT

private slots:
    // ---- The fields of the upload -------------------------------------------------------------------------

    void fieldsAsReceived_data() {
        // The values of each row below must follow this column order: mode, tier, verbatim,
        // duration, path, expected fields, absent fields, prompt expected.
        QTest::addColumn<RecordingMode>("mode");
        QTest::addColumn<QString>("tier");
        QTest::addColumn<QString>("verbatim");
        QTest::addColumn<double>("duration");
        QTest::addColumn<QString>("path");
        QTest::addColumn<Fields>("expected");
        QTest::addColumn<QStringList>("absent");
        QTest::addColumn<bool>("prompt");

        // Tier tidewell with verbatim off and a 1.5 s clip: the duration goes out with four
        // decimals as "1.5000". None of the verbatim, prompt or refinement fields are sent.
        QTest::newRow("balanced short dictation")
            << RecordingMode::Transcription << "tidewell"
            << "off" << 1.5 << "/api/transcription"
            << Fields{{"model", "whisper-large-v3-turbo"},
                      {"language_mode", "auto_detect"},
                      {"duration_seconds", "1.5000"}}
            << QStringList{"verbatim", "verbatim_mode", "prompt", "refinement_mode"} << false;
        // With 1.23456 s the duration rounds to "1.2346", showing four-decimal rounding rather
        // than truncation. Tier keystoner is the one whose upload must carry a prompt.
        QTest::newRow("capable tier sends the prompt")
            << RecordingMode::Transcription << "keystoner"
            << "off" << 1.23456 << "/api/transcription"
            << Fields{{"model", "gpt-4o-transcribe"}, {"duration_seconds", "1.2346"}}
            << QStringList{"verbatim", "verbatim_mode"} << true;
        // Verbatim "strict" becomes two fields, verbatim=true and verbatim_mode=strict, and this
        // tier sends no prompt.
        QTest::newRow("verbatim dictation")
            << RecordingMode::Transcription << "zephyrix"
            << "strict" << 4.0 << "/api/transcription"
            << Fields{{"model", "nova-3"}, {"verbatim", "true"}, {"verbatim_mode", "strict"}}
            << QStringList{"prompt"} << false;
        // A voice note with tier tidewell expects the same model as the zephyrix row, not the
        // tidewell row's. As checked here, note mode picks its model apart from the tier.
        QTest::newRow("voice note") << RecordingMode::Note << "tidewell"
                                    << "off" << 2.0 << "/api/transcription"
                                    << Fields{{"model", "nova-3"}, {"duration_seconds", "2.0000"}}
                                    << QStringList{"prompt", "verbatim"} << false;
        // AI Mode goes to the refine endpoint and sends no verbatim fields even with verbatim
        // "strict". It expects the turbo model although the tier is keystoner. app_name and
        // window_title come from the rig's context and selected_text from the selection, while the
        // blank custom prompt is left out.
        QTest::newRow("AI Mode: prompt, no verbatim")
            << RecordingMode::SmartEdit << "keystoner"
            << "strict" << 1.5 << "/api/transcription/refine"
            << Fields{{"model", "whisper-large-v3-turbo"},
                      {"refinement_mode", "generic"},
                      {"app_name", "Kate"},
                      {"window_title", "notes.txt"},
                      {"selected_text", "draft"}}
            << QStringList{"verbatim", "verbatim_mode", "custom_instructions"} << true;
    }
    void fieldsAsReceived() {
        // The names and types in QFETCH must match the columns added above, or QTest fails the
        // row.
        QFETCH(RecordingMode, mode);
        QFETCH(QString, tier);
        QFETCH(QString, verbatim);
        QFETCH(double, duration);
        QFETCH(QString, path);
        QFETCH(Fields, expected);
        QFETCH(QStringList, absent);
        QFETCH(bool, prompt);

        // A fresh Rig with its default session, so r.token() is the token every upload must carry.
        Rig r;
        r.settings.prompts.transcriptionModel = tier;
        r.settings.prompts.customPrompt = QStringLiteral("   "); // blank: never sent as instructions
        r.settings.verbatim = verbatim;
        r.recorder.clipDuration = duration;
        r.selection.text = QStringLiteral("draft");
        // The second entry has no note. It must serialise with the "note" key omitted, as the
        // expected array below shows, not as a null.
        r.knowledgeBase.dictionary = {DictionaryEntryDTO{"Quillvane", QStringLiteral("the app")},
                                      DictionaryEntryDTO{"Kubernetes", std::nullopt}};
        r.knowledgeBase.snippetList = {SnippetDTO{"signature", "Best, Ann"}};
        // record() with the default output mode runs the whole start/stop cycle for the row's
        // mode.
        r.record(mode);

        // Filters by the row's path. Exactly one request proves that no model retry or endpoint
        // fall-back happened on that route.
        const auto requests = r.requests(path.toStdString());
        QCOMPARE(requests.size(), std::size_t(1));
        const auto& request = requests.front();
        // Every route, including AI Mode's refine call, carries the session token as a form field.
        QCOMPARE(Rig::field(request, "session_token"), r.token());
        // Each expected field is compared exactly. The QString key is turned into UTF-8 because
        // Rig::field takes a char pointer.
        for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
            QCOMPARE(Rig::field(request, it.key().toUtf8().constData()), it.value());
        }
        // QVERIFY2 prints the offending field name when a field that must be absent was sent.
        for (const QString& name : absent) {
            QVERIFY2(!Rig::hasField(request, name.toUtf8().constData()), qPrintable(name));
        }
        // Presence of prompt is checked both ways. When it is sent it must mention the first
        // dictionary term, which shows that the dictionary feeds the prompt text.
        QCOMPARE(Rig::hasField(request, "prompt"), prompt);
        if (prompt) {
            QVERIFY(Rig::field(request, "prompt").contains(QStringLiteral("Quillvane")));
        }
        // Whole-array equality, so entry order, key names and the omitted note all matter.
        QCOMPARE(jsonArray(Rig::field(request, "dictionary_json")),
                 (QJsonArray{QJsonObject{{"term", "Quillvane"}, {"note", "the app"}},
                             QJsonObject{{"term", "Kubernetes"}}}));
        QCOMPARE(jsonArray(Rig::field(request, "snippets_json")),
                 (QJsonArray{QJsonObject{{"title", "signature"}, {"value", "Best, Ann"}}}));
        // The audio goes as a file part named "audio" of type audio/wav, byte for byte the
        // recorder's clip.
        QVERIFY(request.file.has_value());
        QCOMPARE(request.file->name, std::string("audio"));
        QCOMPARE(request.file->contentType, std::string("audio/wav"));
        QCOMPARE(QByteArray::fromStdString(request.file->content), r.recorder.clip);
    }

    // With no dictionary or snippets the two JSON fields are still sent, as the literal text "[]",
    // not left out.
    void emptyKnowledgeBaseIsSentAsEmptyArrays() {
        Rig r;
        r.record();
        const auto request = r.requests("/api/transcription").front();
        QCOMPARE(Rig::field(request, "dictionary_json"), QStringLiteral("[]"));
        QCOMPARE(Rig::field(request, "snippets_json"), QStringLiteral("[]"));
    }

    // ---- Dictation routes ---------------------------------------------------------------------------------

    void plainDictationPastesAndRecordsHistory_data() {
        // Each row pairs an output mode with the status text that names how the text was
        // delivered.
        QTest::addColumn<OutputMode>("output");
        QTest::addColumn<QString>("status");
        QTest::newRow("paste") << OutputMode::Paste << "Dictation pasted into the active app.";
        QTest::newRow("type") << OutputMode::Type << "Dictation typed into the active app.";
    }
    void plainDictationPastesAndRecordsHistory() {
        QFETCH(OutputMode, output);
        QFETCH(QString, status);
        // The capture is made before the Rig, so it already holds the latency and insertion lines
        // that latencyField and the log checks read.
        RuntimeLogCapture log;
        Rig r;
        r.standin.setTranscript("Hello there general Kenobi");
        // The word total before the run is kept so that the four-word increase from the answer can
        // be measured.
        const qint64 wordsBefore = r.session->totalWords();
        r.record(RecordingMode::Transcription, output);

        // Only the list for the chosen output mode is compared. Paste fills pasted and Type fills
        // typed.
        const QStringList inserted = output == OutputMode::Type ? r.inserter.typed : r.inserter.pasted;
        QCOMPARE(inserted, QStringList{"Hello there general Kenobi"});
        QCOMPARE(r.coordinator->statusText(), status);
        QCOMPARE(r.coordinator->lastErrorMessage(), std::nullopt);
        // The 4 is the word count of the transcript, and 1.5s matches the durationSeconds the
        // history entry records.
        QCOMPARE(r.coordinator->lastRecordingSummary(), QStringLiteral("Transcribed 4 words in 1.5s"));
        QCOMPARE(r.coordinator->lastTranscript(), QStringLiteral("Hello there general Kenobi"));
        QCOMPARE(r.history.entries.size(), 1);
        QCOMPARE(r.history.entries[0].text, QStringLiteral("Hello there general Kenobi"));
        QCOMPARE(r.history.entries[0].provider, QStringLiteral("Quillvane")); // "standin" is no known tier
        // The history entry's appContext is the rig context's debugDescription, not its window
        // title.
        QCOMPARE(r.history.entries[0].appContext, r.context.context.debugDescription);
        QCOMPARE(r.history.entries[0].durationSeconds, 1.5);
        // A successful dictation plays one completion sound and leaves the overlay hidden.
        QCOMPARE(r.sounds.completions, 1);
        QCOMPARE(r.overlay.state(), QStringLiteral("hidden"));
        QCOMPARE(r.session->totalWords(), wordsBefore + 4); // the answer's snapshot was adopted
        // Typing Mode's log says the text was typed, not pasted.
        QCOMPARE(log.entriesStartingWith(output == OutputMode::Type ? "INFO Transcript typed"
                                                                    : "INFO Transcript paste succeeded")
                     .size(),
                 1);
        // A non-negative postprocess_ms shows the single latency line was written; -1 would mean
        // it was missing or repeated.
        QCOMPARE(latencyField("transcription_pipeline", "postprocess_ms") >= 0, true);
        // The log names the application, never the window's title nor the words.
        const QString logText = log.entries().join('\n');
        // The context appears in the log in the "context=name (category)" form.
        QVERIFY(logText.contains(QStringLiteral("context=Kate (CODE)")));
        QVERIFY(!logText.contains(r.context.context.windowTitle));
        QVERIFY(!logText.contains(QStringLiteral("Kenobi")));
    }

    void emailContextUsesTheCombinedCall() {
        RuntimeLogCapture log;
        Rig r;
        // useEmailContext switches the rig's context to the window whose app_name and window_title
        // are checked below.
        r.useEmailContext();
        // The scripted answer applies to the next refine call only, and it carries the current
        // token.
        r.standin.scriptNext("/api/transcription/refine", transcriptionAnswer("Hi team,\n\nSee you tomorrow.",
                                                                              r.token(), "see you tomorrow"));
        r.record();

        // paths() lists every path the backend received, in order. A single refine entry proves
        // that no separate transcription or formatter call was made.
        QCOMPARE(r.paths(), QStringList{"/api/transcription/refine"});
        const auto request = r.requests("/api/transcription/refine").front();
        // The e-mail route sets refinement_mode "email" and sends neither custom instructions nor
        // a selection.
        QCOMPARE(Rig::field(request, "refinement_mode"), QStringLiteral("email"));
        QCOMPARE(Rig::field(request, "app_name"), QStringLiteral("Thunderbird"));
        QCOMPARE(Rig::field(request, "window_title"), QStringLiteral("Write: Weekly update"));
        QVERIFY(!Rig::hasField(request, "custom_instructions"));
        QVERIFY(!Rig::hasField(request, "selected_text"));
        QCOMPARE(r.inserter.pasted, QStringList{"Hi team,\n\nSee you tomorrow."});
        QCOMPARE(r.history.entries.size(), 1);
        // The e-mail route's history entry records a different provider name than the plain
        // route's default entry.
        QCOMPARE(r.history.entries[0].provider, QStringLiteral("Tidewell"));
        // Formatting happens inside the backend call, so the client-side post-processing figure is
        // exactly 0.
        QCOMPARE(latencyField("transcription_pipeline", "postprocess_ms"), 0);
        QVERIFY(log.entries().contains(
            "INFO Combined transcription/email refinement applied in single backend call"));
    }

    // With disableEmail set, an e-mail context still uses the plain transcription endpoint, and
    // the transcript is pasted unformatted.
    void emailFormattingTurnedOffTakesThePlainRoute() {
        Rig r;
        r.useEmailContext();
        r.settings.disableEmail = true;
        r.standin.setTranscript("see you tomorrow");
        r.record();
        QCOMPARE(r.paths(), QStringList{"/api/transcription"});
        QCOMPARE(r.inserter.pasted, QStringList{"see you tomorrow"});
    }

    // A missing combined endpoint: plain transcription, then the e-mail formatter. The failed call's time
    // is not counted in backend_ms; postprocess_ms covers the formatter.
    void missingCombinedEndpointFallsBack_data() {
        // Both 404 and 405 from the combined endpoint count as "not there" and trigger the
        // two-call route.
        QTest::addColumn<int>("status");
        QTest::newRow("404") << 404;
        QTest::newRow("405") << 405;
    }
    void missingCombinedEndpointFallsBack() {
        QFETCH(int, status);
        RuntimeLogCapture log;
        Rig r;
        r.useEmailContext();
        // Answering with the row's status marks the refine path as missing for this rig.
        r.standin.setMissing("/api/transcription/refine", status);
        // Delays of 1500, 150 and 200 ms separate the timings. backend_ms must lie in [150, 1500),
        // so it excludes the failed refine call, and postprocess_ms must be at least the
        // formatter's 200. The total from release must be at least 1500 + 150 + 200 = 1850, so it
        // includes all three calls.
        r.standin.setDelay("/api/transcription/refine", std::chrono::milliseconds(1500));
        r.standin.setDelay("/api/transcription", std::chrono::milliseconds(150));
        r.standin.setDelay("/api/format/email", std::chrono::milliseconds(200));
        r.standin.setTranscript("see you tomorrow");
        // The e-mail formatter answers JSON with a "text" member, and that text is what gets
        // pasted.
        r.standin.scriptNext("/api/format/email",
                             standin::ScriptedResponse{200, R"({"text":"Hi,\n\nSee you tomorrow."})"});
        r.record();

        // The order matters: the failed combined call first, then the plain upload, then the
        // formatter.
        QCOMPARE(r.paths(),
                 (QStringList{"/api/transcription/refine", "/api/transcription", "/api/format/email"}));
        QCOMPARE(r.inserter.pasted, QStringList{"Hi,\n\nSee you tomorrow."});
        QCOMPARE(r.coordinator->statusText(), QStringLiteral("Dictation pasted into the active app."));
        QCOMPARE(r.coordinator->lastErrorMessage(), std::nullopt);
        QVERIFY(log.entries().contains("INFO Combined transcription/email endpoint unavailable. Falling back "
                                       "to legacy two-call pipeline."));
        const qint64 backendMs = latencyField("transcription_pipeline", "backend_ms");
        const qint64 postprocessMs = latencyField("transcription_pipeline", "postprocess_ms");
        QVERIFY2(backendMs >= 150 && backendMs < 1500, qPrintable(QString::number(backendMs)));
        QVERIFY2(postprocessMs >= 200, qPrintable(QString::number(postprocessMs)));
        QVERIFY(latencyField("transcription_pipeline", "release_to_paste_fetched_ms") >= 1500 + 150 + 200);
    }

    // Each row gives the failure to script and the exact message the user must see.
    void otherCombinedFailuresAreNotFallenBackFrom_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<std::string>("body");
        QTest::addColumn<QString>("told");
        // The message embeds the status code and the body, here "HTTP 500: boom", and tells the
        // user the recording is kept for Retry.
        QTest::newRow("500")
            << 500 << std::string("boom")
            << "The Quillvane service had a problem (HTTP 500: boom). Your recording is kept: "
               "press Retry Last Submission on Home in a moment.";
        // The model fall-back applies to plain transcription only.
        QTest::newRow("500 with the model fall-back text")
            << 500 << std::string("OpenAI transcription failed: POST /v1/audio/transcriptions")
            << "The Quillvane service had a problem (HTTP 500: OpenAI transcription failed: POST "
               "/v1/audio/transcriptions). Your recording is kept: press Retry Last Submission on Home in a "
               "moment.";
        // A 200 whose JSON lacks the expected answer counts as unreadable and does not trigger the
        // two-call fall-back either.
        QTest::newRow("undecodable") << 200 << std::string("{\"nope\":1}")
                                     << "The Quillvane service sent an answer that could not be read. Your "
                                        "recording is kept: press Retry Last Submission on Home in a moment.";
    }
    // Only the single refine call may appear. Nothing is pasted or stored, and the session
    // survives.
    void otherCombinedFailuresAreNotFallenBackFrom() {
        QFETCH(int, status);
        QFETCH(std::string, body);
        QFETCH(QString, told);
        Rig r;
        r.useEmailContext();
        r.standin.scriptNext("/api/transcription/refine", failure(status, body));
        r.record();
        QCOMPARE(r.paths(), QStringList{"/api/transcription/refine"});
        QVERIFY(r.inserter.pasted.isEmpty());
        QVERIFY(r.history.entries.isEmpty());
        QVERIFY(r.session->activeSessionToken().has_value());
        // The failure is told by what happened, not as a failure to stop the recording.
        QCOMPARE(r.coordinator->statusText(), told);
        QCOMPARE(r.coordinator->lastErrorMessage(), told);
        // Every non-authentication backend failure here ends with the shared requestFailedSummary.
        QCOMPARE(r.coordinator->lastRecordingSummary(), TranscriptionSubmission::requestFailedSummary);
        QCOMPARE(r.overlay.state(), QStringLiteral("hidden"));
    }

    // ---- Authentication failures --------------------------------------------------------------------------

    void authenticationFailures_data() {
        // Each row names a route, the path whose next answer fails, the status and body, and
        // whether the user must end up signed out.
        QTest::addColumn<QString>("route");
        QTest::addColumn<std::string>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<std::string>("body");
        QTest::addColumn<bool>("signsOut");

        // 401 and 403 sign out. A 400 signs out only with the body "Session Expired". A 500 whose
        // body mentions authentication does not.
        QTest::newRow("401") << "dictation" << std::string("/api/transcription") << 401 << std::string("no")
                             << true;
        QTest::newRow("403") << "dictation" << std::string("/api/transcription") << 403 << std::string("no")
                             << true;
        QTest::newRow("400 Session Expired") << "dictation" << std::string("/api/transcription") << 400
                                             << std::string("Session Expired") << true;
        QTest::newRow("400 other") << "dictation" << std::string("/api/transcription") << 400
                                   << std::string("bad audio") << false;
        QTest::newRow("500 mentioning authentication")
            << "dictation" << std::string("/api/transcription") << 500
            << std::string("upstream authentication with the provider failed") << false;
        // The combined e-mail endpoint and voice notes follow the same sign-out rule as plain
        // dictation.
        QTest::newRow("combined 401") << "email" << std::string("/api/transcription/refine") << 401
                                      << std::string("invalid session") << true;
        QTest::newRow("voice note 403")
            << "note" << std::string("/api/transcription") << 403 << std::string("forbidden") << true;
        // In the ai-fallback route, refine is missing, so the request goes to transcription and
        // then the generic formatter. There a 401 must still sign the user out.
        QTest::newRow("generic formatter 401 after the AI Mode fall-back")
            << "ai-fallback" << std::string("/api/format/generic") << 401 << std::string("invalid session")
            << true;
    }
    void authenticationFailures() {
        QFETCH(QString, route);
        QFETCH(std::string, path);
        QFETCH(int, status);
        QFETCH(std::string, body);
        QFETCH(bool, signsOut);
        RuntimeLogCapture log;
        Rig r;
        // Plain dictation is the default. The route string either switches the context to e-mail
        // or picks the note or AI Mode, and for AI Mode it also makes refine answer 404.
        RecordingMode mode = RecordingMode::Transcription;
        if (route == "email") {
            r.useEmailContext();
        } else if (route == "note") {
            mode = RecordingMode::Note;
        } else if (route == "ai-fallback") {
            mode = RecordingMode::SmartEdit;
            r.standin.setMissing("/api/transcription/refine", 404);
        }
        // scriptNext affects only the next request to that path, so exactly one call fails.
        r.standin.scriptNext(path, failure(status, body));
        r.record(mode);

        QVERIFY(r.inserter.pasted.isEmpty());
        QVERIFY(r.history.entries.isEmpty());
        QVERIFY(r.notes.notes.isEmpty());
        QCOMPARE(r.overlay.state(), QStringLiteral("hidden"));
        // After the run a token is present exactly when the row does not sign out.
        QCOMPARE(r.session->activeSessionToken().has_value(), !signsOut);
        if (signsOut) {
            QCOMPARE(r.coordinator->statusText(), TranscriptionSubmission::sessionInvalidText);
            QCOMPARE(r.coordinator->lastErrorMessage(), TranscriptionSubmission::sessionInvalidText);
            QCOMPARE(r.coordinator->lastRecordingSummary(), TranscriptionSubmission::sessionInvalidSummary);
            // A sign-out is reported with the session texts, and not as the generic
            // stop/transcribe error line.
            QVERIFY(log.entriesStartingWith("ERROR Dictation stop/transcribe failed").isEmpty());
        } else {
            // Other failures show their body in the status and log exactly one "Backend error"
            // line.
            QVERIFY(r.coordinator->statusText().contains(QString::fromStdString(body)));
            QCOMPARE(r.coordinator->lastRecordingSummary(), TranscriptionSubmission::requestFailedSummary);
            QCOMPARE(log.entriesStartingWith("ERROR Transcription request failed: Backend error ").size(), 1);
        }
    }

    // A 401 that answers a token the user has already replaced leaves the new session alone.
    void rejectionOfAReplacedTokenKeepsTheNewSession() {
        Rig r;
        // The 1500 ms delay keeps the upload outstanding long enough for the timer below to
        // replace the session first.
        r.standin.setDelay("/api/transcription", std::chrono::milliseconds(1500));
        r.standin.scriptNext("/api/transcription", failure(401, "invalid session"));
        // Fires after 100 ms, while the delayed upload is still waiting. It clears the saved
        // session and starts a new sign-in, so the later 401 answers a token that is no longer in
        // use. The returned task is held only until the lambda returns.
        QTimer::singleShot(100, [&r] {
            r.session->clearSavedSession();
            QCoro::Task<bool> task = r.session->establishSession("google", "Google", "google-id-2",
                                                                 std::nullopt, std::nullopt, std::nullopt);
            Q_UNUSED(task);
        });
        r.record();
        // The new session stays, the status stays at initialStatus with no error, and the failed
        // recording is still offered for Retry.
        QVERIFY(r.session->activeSessionToken().has_value());
        // The session in use is fine: the user is not told that it expired.
        QCOMPARE(r.coordinator->statusText(), DictationCoordinator::initialStatus);
        QCOMPARE(r.coordinator->lastErrorMessage(), std::nullopt);
        QVERIFY(r.coordinator->canRetryLastSubmission());
    }

    // ---- The model fall-back ------------------------------------------------------------------------------

    void providerFailureRetriesOnceWithNova3_data() {
        // Each row is a 500 body that must trigger the one-time model retry.
        QTest::addColumn<std::string>("body");
        QTest::newRow("as sent") << std::string(
            "OpenAI transcription failed: POST /v1/audio/transcriptions 502");
        // An upper-case body with different wording before the path still triggers the retry.
        QTest::newRow("upper case") << std::string("OPENAI TRANSCRIPTION FAILED AT /V1/AUDIO/TRANSCRIPTIONS");
    }
    void providerFailureRetriesOnceWithNova3() {
        QFETCH(std::string, body);
        RuntimeLogCapture log;
        Rig r;
        // Tier keystoner makes the first upload use the capable model with a prompt, so the
        // retry's change of model and prompt can be seen.
        r.settings.prompts.transcriptionModel = QStringLiteral("keystoner");
        // Only the first upload fails. setTranscript answers the retry.
        r.standin.scriptNext("/api/transcription", failure(500, body));
        r.standin.setTranscript("second time lucky");
        r.record();

        const auto requests = r.requests("/api/transcription");
        // Exactly two uploads: the failed first attempt and one retry.
        QCOMPARE(requests.size(), std::size_t(2));
        QCOMPARE(Rig::field(requests[0], "model"), QStringLiteral("gpt-4o-transcribe"));
        QCOMPARE(Rig::field(requests[1], "model"), QStringLiteral("nova-3"));
        QVERIFY(Rig::hasField(requests[0], "prompt"));
        QVERIFY(!Rig::hasField(requests[1], "prompt")); // the prompt goes with the retry in AI Mode only
        // The retry resends the same recording's duration field unchanged.
        QCOMPARE(Rig::field(requests[1], "duration_seconds"), Rig::field(requests[0], "duration_seconds"));
        QCOMPARE(r.inserter.pasted, QStringList{"second time lucky"});
        QVERIFY(log.entries().contains(
            "ERROR Primary transcription model failed, retrying with fallback model=nova-3"));
    }

    // The retry's own failure is classified like the first attempt's, and there is no third upload.
    void failingRetryIsClassified_data() {
        // signsOut tells whether the retry's own failure must end the session.
        QTest::addColumn<int>("status");
        QTest::addColumn<std::string>("body");
        QTest::addColumn<bool>("signsOut");
        QTest::newRow("401") << 401 << std::string("invalid session") << true;
        QTest::newRow("the same provider failure")
            << 500 << std::string("openai transcription failed /v1/audio/transcriptions") << false;
    }
    void failingRetryIsClassified() {
        QFETCH(int, status);
        QFETCH(std::string, body);
        QFETCH(bool, signsOut);
        Rig r;
        // The two scripts are used in order: the provider failure for the first upload, then the
        // row's failure for the retry.
        r.standin.scriptNext("/api/transcription",
                             failure(500, "openai transcription failed /v1/audio/transcriptions"));
        r.standin.scriptNext("/api/transcription", failure(status, body));
        r.record();

        // Still two uploads: a failing retry is not itself retried.
        QCOMPARE(r.requests("/api/transcription").size(), std::size_t(2));
        QCOMPARE(r.session->activeSessionToken().has_value(), !signsOut);
        if (signsOut) {
            QCOMPARE(r.coordinator->statusText(), TranscriptionSubmission::sessionInvalidText);
            QCOMPARE(r.coordinator->lastRecordingSummary(), TranscriptionSubmission::sessionInvalidSummary);
        } else {
            QCOMPARE(r.coordinator->lastRecordingSummary(), TranscriptionSubmission::requestFailedSummary);
        }
    }

    // ---- Silent clips and missing sessions ----------------------------------------------------------------

    void silentClipsSendNothing_data() {
        // Each mode has its own status and summary for a silent clip.
        QTest::addColumn<RecordingMode>("mode");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("summary");
        QTest::newRow("dictation") << RecordingMode::Transcription << "No speech detected."
                                   << "The recording was silent, so Quillvane did not insert any text.";
        QTest::newRow("AI Mode") << RecordingMode::SmartEdit << "No spoken AI Mode instruction detected."
                                 << "AI Mode skipped because the recording was silent.";
        QTest::newRow("voice note") << RecordingMode::Note << "No speech detected. Voice note was not saved."
                                    << "The recording was silent, so Quillvane did not create a note.";
    }
    void silentClipsSendNothing() {
        QFETCH(RecordingMode, mode);
        QFETCH(QString, status);
        QFETCH(QString, summary);
        Rig r;
        // silentClip() fails the speech check before anything goes out. No path is hit, and the
        // selection is never captured, even in AI Mode.
        r.recorder.clip = silentClip();
        r.record(mode);
        QVERIFY(r.paths().isEmpty());
        QCOMPARE(r.coordinator->statusText(), status);
        // For a silent clip the status is also the error message.
        QCOMPARE(r.coordinator->lastErrorMessage(), status);
        QCOMPARE(r.coordinator->lastRecordingSummary(), summary);
        QCOMPARE(r.overlay.state(), QStringLiteral("hidden"));
        QVERIFY(r.history.entries.isEmpty());
        QCOMPARE(r.selection.captures, 0);
    }

    // A recording made before the keyring gave the saved sign-in (it has not answered: slow, locked or
    // hung) is checked, handed over and waits for it: sent once the keyring answers within the wait; else
    // kept for Retry with a line that says so, and Retry sends it once the keyring has answered.
    void aRecordingWaitsForTheKeyring_data() {
        // answersInTime chooses whether the keyring is released while the recording is still
        // within its wait.
        QTest::addColumn<bool>("answersInTime");
        QTest::newRow("the keyring answers during the wait") << true;
        QTest::newRow("the keyring answers after it") << false;
    }
    void aRecordingWaitsForTheKeyring() {
        QFETCH(bool, answersInTime);
        RuntimeLogCapture log;
        Rig r;
        r.standin.setTranscript("Hello there general Kenobi");
        // The token is saved before the restart, to check that the keyring later restores the same
        // one.
        const QString saved = r.token();
        r.restartProgram();
        // With holdAnswers set, keyring reads stay pending until releaseOne(). The bootstrap task
        // is started but not awaited, so the session is still unknown when recording stops.
        r.secrets->holdAnswers = true;
        QCoro::Task<> bootstrap = r.session->bootstrapFromSecureStore();
        // The wait is 60 s when the keyring must answer in time and 50 ms when it must not.
        r.coordinator->setKeyringWait(answersInTime ? std::chrono::milliseconds(60000)
                                                    : std::chrono::milliseconds(50));
        runTask(r.coordinator->startRecording(RecordingMode::Transcription, OutputMode::Paste));
        // The stop task has already run up to its wait when the log line and the waiting status
        // are checked, before the task is run to its end.
        QCoro::Task<> stop = r.coordinator->stopRecording();
        QCOMPARE(log.entriesStartingWith("INFO Recording waits for the keyring").size(), 1);
        QCOMPARE(r.coordinator->statusText(), DictationPipelines::waitingForKeyringText);
        if (answersInTime) {
            // releaseOne() must report that a held answer was released. Finishing stop then sends
            // exactly one upload and leaves nothing to retry.
            QVERIFY(r.secrets->releaseOne());
            runTask(std::move(stop));
            QCOMPARE(r.inserter.pasted, QStringList{"Hello there general Kenobi"});
            QCOMPARE(r.requests("/api/transcription").size(), size_t(1));
            QVERIFY(!r.coordinator->canRetryLastSubmission());
            return;
        }
        // With the 50 ms wait, stop ends with nothing sent. The recording is kept for Retry with
        // the keyring line, and its audio is written under Retry in the rig's directory.
        runTask(std::move(stop));
        QVERIFY(r.paths().isEmpty());
        QVERIFY(r.inserter.pasted.isEmpty());
        QVERIFY(r.coordinator->canRetryLastSubmission());
        QCOMPARE(r.coordinator->retryLine(), std::optional<QString>(DictationPipelines::keyringNoAnswerText));
        QVERIFY(QFile::exists(r.dir.filePath(QStringLiteral("Retry/last-recording.wav"))));

        // Only after the keyring answers and the bootstrap finishes is the saved token back, and
        // Retry sends and pastes the kept recording.
        QVERIFY(r.secrets->releaseOne());
        runTask(std::move(bootstrap));
        QCOMPARE(r.token(), saved);
        runTask(r.coordinator->retryLastSubmission());
        QCOMPARE(r.inserter.pasted, QStringList{"Hello there general Kenobi"});
        QVERIFY(!r.coordinator->canRetryLastSubmission());
    }

    // ---- Insertion failures -------------------------------------------------------------------------------

    void insertionFailureStillWritesHistory_data() {
        // Each row pairs a mode and output with the messages and the history provider expected
        // when insertion fails.
        QTest::addColumn<RecordingMode>("mode");
        QTest::addColumn<OutputMode>("output");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QString>("provider");
        // Paste and Type share one status and summary. AI Mode uses its own wording and records
        // "AI Mode" as the provider.
        QTest::newRow("paste")
            << RecordingMode::Transcription << OutputMode::Paste
            << "Transcribed successfully, but output insertion failed: XTest is unavailable."
            << "Transcript captured. Copy it manually from the dashboard if needed."
            << "Quillvane";
        QTest::newRow("type")
            << RecordingMode::Transcription << OutputMode::Type
            << "Transcribed successfully, but output insertion failed: XTest is unavailable."
            << "Transcript captured. Copy it manually from the dashboard if needed."
            << "Quillvane";
        QTest::newRow("AI Mode") << RecordingMode::SmartEdit << OutputMode::Paste
                                 << "AI Mode succeeded, but paste failed: XTest is unavailable."
                                 << "AI Mode result is available in the dashboard history."
                                 << "AI Mode";
    }
    void insertionFailureStillWritesHistory() {
        QFETCH(RecordingMode, mode);
        QFETCH(OutputMode, output);
        QFETCH(QString, status);
        QFETCH(QString, summary);
        QFETCH(QString, provider);
        RuntimeLogCapture log;
        Rig r;
        // Setting failure makes the inserter refuse, and its message is appended to the status
        // after the colon.
        r.inserter.failure = QStringLiteral("XTest is unavailable.");
        r.standin.setTranscript("keep this text");
        r.record(mode, output);

        QCOMPARE(r.coordinator->statusText(), status);
        QCOMPARE(r.coordinator->lastErrorMessage(), status);
        QCOMPARE(r.coordinator->lastRecordingSummary(), summary);
        QCOMPARE(r.history.entries.size(), 1);
        // The check is by containment and ignores case, so processing of the text may change the
        // history wording around the transcript.
        QVERIFY(r.history.entries[0].text.contains(QStringLiteral("keep this text"), Qt::CaseInsensitive));
        QCOMPARE(r.history.entries[0].provider, provider);
        QCOMPARE(r.coordinator->lastTranscript(), r.history.entries[0].text);
        // A failed insertion plays no completion sound and writes no latency line at all.
        QCOMPARE(r.sounds.completions, 0);
        QCOMPARE(r.overlay.state(), QStringLiteral("hidden"));
        QVERIFY(log.entriesStartingWith("INFO Latency").isEmpty());
    }

    // An empty transcript is still inserted on the dictation route.
    // An answer without words is not a success: nothing is inserted, stored or sounded, and the user is
    // told that nothing was recognised.
    void emptyAnswerInsertsNothing_data() {
        // Each row scripts an answer with no words for the route's endpoint.
        QTest::addColumn<RecordingMode>("mode");
        QTest::addColumn<std::string>("path");
        QTest::addColumn<QString>("text");
        QTest::newRow("dictation") << RecordingMode::Transcription << std::string("/api/transcription") << "";
        QTest::newRow("dictation, blanks")
            << RecordingMode::Transcription << std::string("/api/transcription") << " \n ";
        QTest::newRow("AI Mode") << RecordingMode::SmartEdit << std::string("/api/transcription/refine")
                                 << "";
    }
    void emptyAnswerInsertsNothing() {
        QFETCH(RecordingMode, mode);
        QFETCH(std::string, path);
        QFETCH(QString, text);
        Rig r;
        // autoSpace is on, yet an answer without words must still paste nothing.
        r.settings.autoSpace = true;
        r.standin.scriptNext(path, transcriptionAnswer(text, r.token(), QStringLiteral("make it shorter")));
        r.record(mode);
        QVERIFY(r.inserter.pasted.isEmpty());
        QVERIFY(r.history.entries.isEmpty());
        QCOMPARE(r.sounds.completions, 0);
        QCOMPARE(r.coordinator->statusText(), QStringLiteral("No speech was recognised."));
        QCOMPARE(r.coordinator->lastErrorMessage(), QStringLiteral("No speech was recognised."));
        QCOMPARE(r.overlay.state(), QStringLiteral("hidden"));
        // An empty answer leaves nothing for Retry.
        QVERIFY(!r.coordinator->canRetryLastSubmission());
    }

    // ---- The retry slot -----------------------------------------------------------------------------------

    // Only a recording that passed the speech check and went out replaces the slot.
    void silentClipKeepsTheFailedRecordingForRetry() {
        // The first recording fails with 503 and is kept for Retry. The second is silent, fails
        // the speech check and goes nowhere, so it must not replace the kept one.
        Rig r;
        r.standin.scriptNext("/api/transcription", failure(503, "maintenance"));
        r.record();
        QVERIFY(r.coordinator->canRetryLastSubmission());
        const QByteArray voiced = r.recorder.clip;
        r.recorder.clip = silentClip();
        r.record();
        QVERIFY(r.coordinator->canRetryLastSubmission());
        // The kept file must still hold the voiced clip's bytes, not the silent one's.
        QFile copy(r.dir.filePath(QStringLiteral("Retry/last-recording.wav")));
        QVERIFY(copy.open(QIODevice::ReadOnly));
        QCOMPARE(copy.readAll(), voiced);
    }

    // A failed dictation, then one whose answer holds no words: the later outcome is told, but the line
    // beside Retry is the failed one's, named as the earlier dictation, and Retry sends its recording.
    void emptyAnswerAfterAFailureLeavesRetryWithItsOwnRecording() {
        Rig r;
        r.standin.scriptNext("/api/transcription", failure(500, "internal error"));
        r.record();
        QVERIFY(r.coordinator->canRetryLastSubmission());
        // The first failure's retry line is kept, to find it again inside the later, prefixed
        // line.
        const std::optional<QString> failed = r.coordinator->retryLine();
        QVERIFY(failed && !failed->isEmpty());
        const QByteArray firstClip = r.recorder.clip;

        // A 2 s voiced clip differs from the first recording, so the retried upload can be told
        // apart by its content.
        r.recorder.clip = voicedClip(2.0);
        r.standin.scriptNext("/api/transcription", transcriptionAnswer(QString(), r.token()));
        r.record();
        QCOMPARE(r.coordinator->lastErrorMessage(), QStringLiteral("No speech was recognised."));
        QVERIFY(r.coordinator->canRetryLastSubmission());
        // After the empty answer the line beside Retry begins "An earlier dictation (" and ends
        // with " failed: " followed by the first line.
        QVERIFY2(r.coordinator->retryLine()->startsWith(QStringLiteral("An earlier dictation (")),
                 qPrintable(*r.coordinator->retryLine()));
        QVERIFY(r.coordinator->retryLine()->endsWith(QStringLiteral(" failed: ") + *failed));

        r.standin.setTranscript("the first words");
        runTask(r.coordinator->retryLastSubmission());
        // Three uploads: the failed one, the empty answer, and the retry. The retry carries the
        // first clip.
        const auto requests = r.requests("/api/transcription");
        QCOMPARE(requests.size(), std::size_t(3));
        QCOMPARE(QByteArray::fromStdString(requests[2].file->content), firstClip);
        QCOMPARE(r.inserter.pasted, QStringList{"the first words"});
        QVERIFY(!r.coordinator->canRetryLastSubmission());
    }

    // A retry's text goes to the window the recording was made for, brought back to the front; when that
    // window is gone (or is ours, or will not come back) it waits on the clipboard and the user is told.
    void retryDeliversToTheRecordedWindow_data() {
        // Each row gives the mode, the output, how raising the recorded window turns out, and the
        // status expected after Retry.
        QTest::addColumn<RecordingMode>("mode");
        QTest::addColumn<OutputMode>("output");
        QTest::addColumn<WindowRaise>("raise");
        QTest::addColumn<QString>("status");
        // One message serves a closed window, our own window and AI Mode with a closed window. A
        // window that refuses to come forward has its own message.
        const QString closed =
            QStringLiteral("The window you dictated into is closed; the text is on the clipboard.");
        QTest::newRow("paste") << RecordingMode::Transcription << OutputMode::Paste << WindowRaise::Raised
                               << "Dictation pasted into Kate.";
        QTest::newRow("typing") << RecordingMode::Transcription << OutputMode::Type << WindowRaise::Raised
                                << "Dictation typed into Kate.";
        QTest::newRow("AI Mode") << RecordingMode::SmartEdit << OutputMode::Paste << WindowRaise::Raised
                                 << "AI Mode applied and pasted into Kate.";
        QTest::newRow("window closed")
            << RecordingMode::Transcription << OutputMode::Type << WindowRaise::Closed << closed;
        QTest::newRow("our own window")
            << RecordingMode::Transcription << OutputMode::Paste << WindowRaise::Ours << closed;
        QTest::newRow("AI Mode, window closed")
            << RecordingMode::SmartEdit << OutputMode::Paste << WindowRaise::Closed << closed;
        QTest::newRow("window stays behind")
            << RecordingMode::Transcription << OutputMode::Paste << WindowRaise::Refused
            << "The window you dictated into did not come to the front; the text is on the clipboard.";
    }
    void retryDeliversToTheRecordedWindow() {
        QFETCH(RecordingMode, mode);
        QFETCH(OutputMode, output);
        QFETCH(WindowRaise, raise);
        QFETCH(QString, status);
        Rig r;
        // AI Mode uploads to refine and the others to transcription, so the failure is scripted on
        // the path the mode will use.
        const bool aiMode = mode == RecordingMode::SmartEdit;
        const std::string path = aiMode ? "/api/transcription/refine" : "/api/transcription";
        // The selection at recording time differs from the one set before Retry, so the check
        // below can tell which one was sent.
        r.selection.text = QStringLiteral("the draft as selected");
        r.standin.scriptNext(path, failure(503, "maintenance"));
        r.record(mode, output);
        QVERIFY(r.coordinator->canRetryLastSubmission());
        QVERIFY(r.inserter.raised.isEmpty()); // a first delivery goes to the frontmost window

        r.selection.text = QStringLiteral("something selected later");
        // raiseOutcome decides what the inserter reports when asked to raise the recorded window.
        r.inserter.raiseOutcome = raise;
        r.standin.setTranscript("the words again");
        runTask(r.coordinator->retryLastSubmission());

        // Retry raises exactly the recording's window, found by the context's windowId.
        QCOMPARE(r.inserter.raised, QList<quint64>{*r.context.context.windowId});
        const QStringList inserted = r.inserter.pasted + r.inserter.typed;
        // When raised, exactly one insertion happens and nothing goes to the clipboard. It is
        // typed only for Type output outside AI Mode, because AI Mode pastes.
        if (raise == WindowRaise::Raised) {
            QCOMPARE(inserted.size(), 1);
            QVERIFY(r.inserter.clipboard.isEmpty());
            QCOMPARE(r.inserter.typed.size(), output == OutputMode::Type && !aiMode ? 1 : 0);
        } else {
            // Otherwise nothing is inserted and the text is put on the clipboard once. This is not
            // an error, so no error message is set.
            QVERIFY(inserted.isEmpty());
            QCOMPARE(r.inserter.clipboard.size(), 1);
            QCOMPARE(r.coordinator->lastErrorMessage(), std::nullopt);
        }
        QCOMPARE(r.coordinator->statusText(), status);
        // Home says where the words went, beside the Retry that was pressed.
        QCOMPARE(r.coordinator->retryLine(), raise == WindowRaise::Raised
                                                 ? status
                                                 : status + QStringLiteral(" Paste it where you want it."));
        // Only the delivered retry writes a history entry, because the first attempt failed.
        QCOMPARE(r.history.entries.size(), 1);
        QVERIFY(!r.coordinator->canRetryLastSubmission()); // delivered: nothing more to retry
        // Once delivered, even to the clipboard, the kept audio file is deleted.
        QVERIFY(!QFileInfo::exists(r.dir.filePath(QStringLiteral("Retry/last-recording.wav"))));
        if (aiMode) {
            // The selection of the recording's own moment goes again; nothing is captured anew.
            QCOMPARE(r.selection.captures, 1);
            // The last refine request carries the selection from the recording's moment, not the
            // later one.
            const auto requests = r.requests("/api/transcription/refine");
            QCOMPARE(Rig::field(requests.back(), "selected_text"), QStringLiteral("the draft as selected"));
        }
    }

    // Typing reached part of the text before its window went: the rest is kept, and Retry types only the
    // rest into that window, without sending the recording again.
    void typingStoppedPartwayRetriesOnlyTheRest() {
        // stopTypingAfter makes the inserter stop typing after 10 characters, as if the window had
        // gone away.
        Rig r;
        r.standin.setTranscript("the words of a dictation whose window went away");
        r.inserter.stopTypingAfter = 10;
        r.record(RecordingMode::Transcription, OutputMode::Type);
        QCOMPARE(r.inserter.typed.size(), 1);
        // The whole text is taken from the history entry, because only its first 10 characters
        // were typed.
        const QString whole = r.history.entries.value(0).text;
        QCOMPARE(r.inserter.typed[0], whole.left(10));
        const QString rest = whole.mid(10);
        // If the history holds the 47-character transcript unchanged, 10 are typed and the status
        // speaks of "the other 37 characters".
        QVERIFY2(r.coordinator->statusText().endsWith(QStringLiteral(" Retry types the other %1 characters "
                                                                     "into that window.")
                                                          .arg(rest.size())),
                 qPrintable(r.coordinator->statusText()));
        // The line beside Retry repeats that status.
        QCOMPARE(r.coordinator->retryLine(), r.coordinator->statusText());
        QVERIFY(r.coordinator->canRetryLastSubmission());
        // The upload count is kept so the check below can prove Retry does not send the recording
        // again.
        const auto sent = r.requests("/api/transcription").size();

        // With the limit removed, Retry types the whole rest in one go into the raised window.
        r.inserter.stopTypingAfter.reset();
        runTask(r.coordinator->retryLastSubmission());
        QCOMPARE(r.inserter.raised, QList<quint64>{*r.context.context.windowId});
        // The typed list holds both parts in order, and together they make up the whole text.
        QCOMPARE(r.inserter.typed, (QStringList{whole.left(10), rest}));
        QCOMPARE(r.requests("/api/transcription").size(), sent); // the recording is not sent again
        QCOMPARE(r.history.entries.size(), 1);
        QCOMPARE(r.coordinator->statusText(),
                 QStringLiteral("The rest of the dictation was typed into Kate."));
        QVERIFY(!r.coordinator->canRetryLastSubmission());
    }

    // The text went out, but the target holds it for the user's answer (a terminal's paste question) or
    // dropped part of it: Home says that instead of "pasted", the words are in the history, and what was
    // recorded stays for Retry, beside that line.
    void textTheTargetMayNotHaveTaken_data() {
        // Both delivery methods must report a partial take the same way.
        QTest::addColumn<OutputMode>("output");
        QTest::newRow("pasted") << OutputMode::Paste;
        QTest::newRow("typed") << OutputMode::Type;
    }
    void textTheTargetMayNotHaveTaken() {
        QFETCH(OutputMode, output);
        Rig r;
        r.standin.setTranscript("first line of words");
        // Setting notAllTaken makes the inserter report the text as handed over but maybe not all
        // taken, with this message.
        const QString held = QStringLiteral("The terminal asks before it pastes text of several lines.");
        r.inserter.notAllTaken = held;
        r.record(RecordingMode::Transcription, output);
        // The text went out exactly once, by whichever method the row uses.
        QCOMPARE(r.inserter.pasted.size() + r.inserter.typed.size(), 1);
        QCOMPARE(r.coordinator->statusText(), held);
        // This is not an error. The history keeps the words, and the recording and its file stay
        // for Retry beside the held message.
        QCOMPARE(r.coordinator->lastErrorMessage(), std::nullopt);
        QCOMPARE(r.history.entries.size(), 1);
        QVERIFY(r.coordinator->canRetryLastSubmission());
        QVERIFY(QFileInfo::exists(r.dir.filePath(QStringLiteral("Retry/last-recording.wav"))));
        QCOMPARE(r.coordinator->retryLine(), held);
    }

    // ---- AI Mode ------------------------------------------------------------------------------------------

    void aiModeSelections_data() {
        QTest::addColumn<std::optional<QString>>("selection");
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QString>("told"); // what a screen reader is told
        // The status after a successful AI Mode paste, used as what is told for both rows that
        // have a selection.
        const QString applied = QStringLiteral("AI Mode applied and pasted into the active app.");
        // A non-empty and an empty selection both count as selected text. Only a capture that
        // yields nothing leads to new content and a longer spoken message.
        QTest::newRow("selected text") << std::optional<QString>("Dear Bob, the meeting moved.")
                                       << "AI Mode completed using selected text." << applied;
        QTest::newRow("empty selection")
            << std::optional<QString>(QString()) << "AI Mode completed using selected text." << applied;
        QTest::newRow("capture throws (nothing selected)")
            << std::optional<QString>() << "AI Mode generated new content from your spoken prompt."
            << "Nothing was selected, so AI Mode wrote new text from what you said and pasted it into the "
               "active app.";
    }
    void aiModeSelections() {
        QFETCH(std::optional<QString>, selection);
        QFETCH(QString, summary);
        QFETCH(QString, told);
        RuntimeLogCapture log;
        Rig r;
        // The spy is attached before recording, so the single outcomeToTell emission of the run is
        // caught.
        QSignalSpy telling(r.coordinator.get(), &DictationCoordinator::outcomeToTell);
        r.selection.text = selection;
        // The 60 ms capture time gives selected_text_ms a floor to check.
        r.selection.takes = std::chrono::milliseconds(60);
        // A non-blank custom prompt goes out as custom_instructions, unlike the blank one in the
        // field test.
        r.settings.prompts.customPrompt = QStringLiteral("Keep it short.");
        r.standin.scriptNext("/api/transcription/refine", transcriptionAnswer("The meeting moved to Friday.",
                                                                              r.token(), "make it formal"));
        r.record(RecordingMode::SmartEdit, OutputMode::Type); // AI Mode pastes whatever the output mode

        const auto request = r.requests("/api/transcription/refine").front();
        QCOMPARE(Rig::field(request, "custom_instructions"), QStringLiteral("Keep it short."));
        // selected_text is sent only for a non-empty selection.
        QCOMPARE(Rig::hasField(request, "selected_text"), selection && !selection->isEmpty());
        if (selection && !selection->isEmpty()) {
            QCOMPARE(Rig::field(request, "selected_text"), *selection);
        }
        QCOMPARE(r.inserter.pasted, QStringList{"The meeting moved to Friday."});
        // In place of the selection, where there was one.
        QCOMPARE(r.inserter.replacedSelections, selection ? QStringList{*selection} : QStringList{});
        QVERIFY(r.inserter.typed.isEmpty());
        QCOMPARE(r.coordinator->statusText(),
                 QStringLiteral("AI Mode applied and pasted into the active app."));
        QCOMPARE(r.coordinator->lastRecordingSummary(), summary);
        // Exactly one emission, whose first argument is the text for the screen reader.
        QCOMPARE(telling.size(), 1);
        QCOMPARE(telling.first().first().toString(), told);
        // Both the coordinator and the history entry record "AI Mode" as the provider.
        QCOMPARE(r.coordinator->lastProvider(), QStringLiteral("AI Mode"));
        QCOMPARE(r.history.entries.size(), 1);
        QCOMPARE(r.history.entries[0].provider, QStringLiteral("AI Mode"));
        // The selection's figure is the capture's own time, not the run's from there on.
        const qint64 selected = latencyField("smart_edit_pipeline", "selected_text_ms");
        QVERIFY2(selected >= 60, qPrintable(QString::number(selected)));
        QVERIFY(selected + latencyField("smart_edit_pipeline", "transcription_ms") <=
                latencyField("smart_edit_pipeline", "release_to_paste_fetched_ms"));

        // Neither the selection, the prompt, the result nor the token reaches the log.
        const QString logText = log.entries().join('\n');
        // The session token must not appear anywhere in the captured log.
        QVERIFY(!logText.contains(r.token()));
        QVERIFY(!logText.contains(QStringLiteral("meeting moved")));
        QVERIFY(!logText.contains(QStringLiteral("Keep it short.")));
        QVERIFY(!logText.contains(QStringLiteral("make it formal")));
    }

    // With refine answering 405, AI Mode uses plain transcription and then the generic formatter,
    // whose JSON body is checked field by field.
    void aiModeFallsBackToTheGenericFormatter() {
        Rig r;
        // An empty but present selection must still be sent as an empty string.
        r.selection.text = QString(); // an empty selection still counts
        r.settings.prompts.customPrompt = QStringLiteral("   ");
        r.knowledgeBase.snippetList = {SnippetDTO{"sig", "Ann"}};
        r.standin.setMissing("/api/transcription/refine", 405);
        // The transcript has spaces at both ends, which must reach the formatter untrimmed.
        r.standin.setTranscript(" write a haiku ");
        r.standin.scriptNext("/api/format/generic",
                             standin::ScriptedResponse{200, R"({"text":"Autumn moonlight"})"});
        r.record(RecordingMode::SmartEdit);

        QCOMPARE(r.paths(),
                 (QStringList{"/api/transcription/refine", "/api/transcription", "/api/format/generic"}));
        // The formatter takes a JSON body, unlike the multipart uploads, so it is parsed as an
        // object.
        const QJsonObject body =
            QJsonDocument::fromJson(QByteArray::fromStdString(r.requests("/api/format/generic").front().body))
                .object();
        QCOMPARE(body.value("text").toString(), QStringLiteral(" write a haiku "));
        // toString("absent") gives "absent" only when the member is missing or not a string, so an
        // empty string proves the member is present and empty.
        QCOMPARE(body.value("selected_text").toString("absent"), QString());
        // On this route the blank custom prompt is sent as it is, unlike the multipart refine
        // call, which leaves it out.
        QCOMPARE(body.value("custom_instructions").toString(), QStringLiteral("   "));
        QCOMPARE(body.value("verbatim"), QJsonValue(false));
        QCOMPARE(body.value("app_name").toString(), QStringLiteral("Kate"));
        QCOMPARE(body.value("session_token").toString(), r.token());
        // Snippets go as a JSON array member named snippets, not as a snippets_json text field.
        QCOMPARE(body.value("snippets").toArray(),
                 (QJsonArray{QJsonObject{{"title", "sig"}, {"value", "Ann"}}}));
        QCOMPARE(r.inserter.pasted, QStringList{"Autumn moonlight"});
        // Because the empty selection counts, the summary speaks of selected text.
        QCOMPARE(r.coordinator->lastRecordingSummary(),
                 QStringLiteral("AI Mode completed using selected text."));
    }

    // ---- Voice notes --------------------------------------------------------------------------------------

    void voiceNoteTitles_data() {
        // Each row gives the title endpoint's answer, whether the note is deleted on creation, an
        // optional title the user types, and the expected title, renames and summary.
        QTest::addColumn<standin::ScriptedResponse>("titleAnswer");
        QTest::addColumn<bool>("deleted");
        QTest::addColumn<std::optional<QString>>("typed");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QStringList>("renames");
        QTest::addColumn<QString>("summary");
        // A rename is recorded as "old -> new". Here the old title is the one the note was created
        // with.
        const QStringList renamed{"Notes from the team sync -> Team sync"};
        const std::optional<QString> none;
        // A padded title is trimmed before use.
        QTest::newRow("title") << standin::ScriptedResponse{200, R"({"title":"  Team sync \n"})"} << false
                               << none << "Team sync" << renamed << "Saved voice note and generated title.";
        // A blank title leaves the first title in place, records no rename, and leaves the summary
        // at "generating title...".
        QTest::newRow("blank title") << standin::ScriptedResponse{200, R"({"title":"  "})"} << false << none
                                     << "Notes from the team sync" << QStringList()
                                     << "Saved voice note and generating title...";
        // A 401 on the title request keeps the note and its first title, and does not sign the
        // user out.
        QTest::newRow("401") << failure(401, "invalid session") << false << none << "Notes from the team sync"
                             << QStringList() << "Voice note saved. Title generation failed.";
        // The note is deleted when added, yet the rename is still recorded.
        QTest::newRow("note deleted first")
            << standin::ScriptedResponse{200, R"({"title":"Team sync"})"} << true << none << QString()
            << renamed << "Saved voice note and generated title.";
        // The user's typed title must win. The rename is still recorded against the creation
        // title.
        QTest::newRow("user typed a title before the title arrived")
            << standin::ScriptedResponse{200, R"({"title":"Team sync"})"} << false
            << std::optional<QString>("Q3 planning") << "Q3 planning" << renamed
            << "Saved voice note and generated title.";
    }
    void voiceNoteTitles() {
        QFETCH(standin::ScriptedResponse, titleAnswer);
        QFETCH(bool, deleted);
        QFETCH(std::optional<QString>, typed);
        QFETCH(QString, title);
        QFETCH(QStringList, renames);
        QFETCH(QString, summary);
        RuntimeLogCapture log;
        Rig r;
        // deleteOnAdd removes the note as soon as it is created.
        r.notes.deleteOnAdd = deleted;
        r.settings.lowercase = true; // notes get no output processing
        // The transcript has spaces and a newline around it. The note body, the history and the
        // title request must all get the trimmed text.
        r.standin.setTranscript("  Notes from the team sync  \n");
        r.standin.scriptNext("/api/generate_title", titleAnswer);
        // The user types a title into the saved note while its title is on the way.
        QTimer typing;
        // Set only if the typed title lands after the note and the title request exist, and before
        // any rename.
        bool typedInTime = false;
        if (typed) {
            // The 800 ms delay on the title call gives the polling timer time to act between the
            // note being saved and the title arriving.
            r.standin.setDelay("/api/generate_title", std::chrono::milliseconds(800));
            // Polls every 5 ms, and is started only for the row that types a title.
            typing.setInterval(5);
            connect(&typing, &QTimer::timeout, this, [&] {
                // Acts once the note exists and the title request has gone out. It writes the
                // title directly on the note, bypassing renames, and stops polling.
                if (!r.notes.notes.isEmpty() && !r.requests("/api/generate_title").empty()) {
                    typing.stop();
                    typedInTime = r.notes.renames.isEmpty();
                    r.notes.notes[0].title = *typed;
                }
            });
            typing.start();
        }
        r.record(RecordingMode::Note);
        // The typed title landed in time exactly in the row that types one.
        QCOMPARE(typedInTime, typed.has_value());

        // A voice note makes exactly two calls: the upload, then the title request.
        QCOMPARE(r.paths(), (QStringList{"/api/transcription", "/api/generate_title"}));
        const QJsonObject titleRequest =
            QJsonDocument::fromJson(QByteArray::fromStdString(r.requests("/api/generate_title").front().body))
                .object();
        // The title request gets the trimmed transcript and the current token.
        QCOMPARE(titleRequest.value("text").toString(), QStringLiteral("Notes from the team sync"));
        QCOMPARE(titleRequest.value("session_token").toString(), r.token());
        QVERIFY(r.session->activeSessionToken().has_value()); // a title failure never signs out
        // A deleted note leaves no note. Otherwise the body is the trimmed text and the title is
        // the row's.
        QCOMPARE(r.notes.notes.size(), deleted ? 0 : 1);
        if (!deleted) {
            QCOMPARE(r.notes.notes[0].body, QStringLiteral("Notes from the team sync"));
            QCOMPARE(r.notes.notes[0].title, title);
        }
        QCOMPARE(r.notes.renames, renames); // only over the title the note was created with
        // The history records the trimmed text with "Voice Note" as both provider and context.
        QCOMPARE(r.history.entries.size(), 1);
        QCOMPARE(r.history.entries[0].text, QStringLiteral("Notes from the team sync"));
        QCOMPARE(r.history.entries[0].provider, QStringLiteral("Voice Note"));
        QCOMPARE(r.history.entries[0].appContext, QStringLiteral("Voice Note"));
        // The status is the same for every row, while the summary reflects how the title turned
        // out.
        QCOMPARE(r.coordinator->statusText(), QStringLiteral("Voice note saved."));
        QCOMPARE(r.coordinator->lastErrorMessage(), std::nullopt);
        QCOMPARE(r.coordinator->lastRecordingSummary(), summary);
        QVERIFY(r.inserter.pasted.isEmpty());
        // A completion sound plays even when the title fails.
        QCOMPARE(r.sounds.completions, 1);
        // Exactly one voice-note latency line, with release_to_save_ms first.
        QCOMPARE(log.entriesStartingWith("INFO Latency voice_note_pipeline release_to_save_ms=").size(), 1);
    }

    // An answer of only whitespace makes no note, no history entry and no title request.
    void blankVoiceNoteMakesNoNote() {
        Rig r;
        r.standin.scriptNext("/api/transcription", transcriptionAnswer(" \n ", r.token()));
        r.record(RecordingMode::Note);
        QCOMPARE(r.paths(), QStringList{"/api/transcription"});
        QVERIFY(r.notes.notes.isEmpty());
        QVERIFY(r.history.entries.isEmpty());
        QCOMPARE(r.coordinator->statusText(),
                 QStringLiteral("Voice note recorded, but no text was returned."));
        QCOMPARE(r.coordinator->lastRecordingSummary(),
                 QStringLiteral("Audio was captured, but the transcription was empty."));
    }

    // ---- Sessions -----------------------------------------------------------------------------------------

    void retryAfterSigningInAgain() {
        // A 401 signs the user out but keeps the recording for Retry.
        Rig r;
        const QString firstToken = r.token();
        r.standin.scriptNext("/api/transcription", failure(401, "invalid session"));
        r.record();
        QVERIFY(!r.session->activeSessionToken());
        QVERIFY(r.coordinator->canRetryLastSubmission());

        // Signing in with another id gives a new token, different from the first.
        r.signIn(QStringLiteral("google-id-2"));
        QVERIFY(r.token() != firstToken);
        r.standin.setTranscript("sent again");
        runTask(r.coordinator->retryLastSubmission());

        const auto requests = r.requests("/api/transcription");
        QCOMPARE(requests.size(), std::size_t(2));
        // The retried upload carries the new token and the same audio.
        QCOMPARE(Rig::field(requests[1], "session_token"), r.token());
        QCOMPARE(QByteArray::fromStdString(requests[1].file->content), r.recorder.clip);
        QCOMPARE(r.inserter.pasted, QStringList{"sent again"});
        // Retry delivers into the recorded window, so the status names it.
        QCOMPARE(r.coordinator->statusText(), QStringLiteral("Dictation pasted into Kate."));
    }

    // An answer that arrives after the user signed out cannot bring the session back.
    void lateAnswerAfterSignOutKeepsTheUserSignedOut() {
        // The 1000 ms delay keeps the upload outstanding while the timer signs out at 100 ms.
        Rig r;
        r.standin.setDelay("/api/transcription", std::chrono::milliseconds(1000));
        r.standin.setTranscript("late words");
        QTimer::singleShot(100, [&r] { r.session->clearSavedSession(); });
        r.record();
        // The late answer must not restore the session or adopt its word total, which stays 0.
        QVERIFY(!r.session->activeSessionToken());
        QCOMPARE(r.session->totalWords(), 0);
        QCOMPARE(r.inserter.pasted, QStringList{"late words"}); // the user's words are still delivered
    }

    // Dictation asks the user to sign in and then retry. AI Mode and voice notes only ask to sign
    // in first.
    void missingSessionSendsNothing_data() {
        QTest::addColumn<RecordingMode>("mode");
        QTest::addColumn<QString>("status");
        QTest::newRow("dictation") << RecordingMode::Transcription
                                   << "No backend session token is available. Sign in again, then retry.";
        QTest::newRow("AI Mode") << RecordingMode::SmartEdit
                                 << "No backend session token is available. Sign in first.";
        QTest::newRow("voice note") << RecordingMode::Note
                                    << "No backend session token is available. Sign in first.";
    }
    void missingSessionSendsNothing() {
        QFETCH(RecordingMode, mode);
        QFETCH(QString, status);
        Rig r;
        // Recording starts with a session that is cleared before stop. Stop then finds no token
        // and sends nothing.
        runTask(r.coordinator->startRecording(mode, OutputMode::Paste));
        r.session->clearSavedSession(); // signed out while speaking
        runTask(r.coordinator->stopRecording());
        QVERIFY(r.paths().isEmpty());
        QCOMPARE(r.coordinator->statusText(), status);
        QCOMPARE(r.overlay.state(), QStringLiteral("hidden"));
    }
};

// Runs the slots under a QCoreApplication with no GUI. The .moc include after it is needed because
// the Q_OBJECT class is defined in this .cpp file.
QTEST_GUILESS_MAIN(TestPipelines)
#include "tst_pipelines.moc"
