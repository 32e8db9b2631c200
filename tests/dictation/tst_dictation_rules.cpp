// The small rules around a transcription: which model transcribes a recording and how it is labelled, when
// the target is an e-mail composer, the e-mail formatter's fallbacks, and the user's output options.

#include "BackendClient.h"
#include "DictationFakes.h"
#include "FailureWording.h"
#include "ModelRouting.h"
#include "OutputPostProcessing.h"
#include "RunTask.h"
#include "RuntimeLogCapture.h"

#include <QTest>

using namespace fakes;

// Registering RecordingMode with the meta-type system lets QTest::addColumn and QFETCH carry it
// through QVariant. Without it, the data tables that take a mode do not compile.
Q_DECLARE_METATYPE(RecordingMode)

class TestDictationRules : public QObject {
    Q_OBJECT

private slots:
    // A failed trip to the backend is told by what happened, with what the user can do.
    void failureWording_data() {
        // The int picks which error the test body builds. The case labels do not follow row order:
        // 8, 9 and 10 sit among the earlier rows, and 7 reaches the default branch.
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("told");
        // Shared ending for the failures the user can retry: timeout, 5xx, an answer that is too
        // long, 429 and an undecodable answer.
        const QString later =
            QStringLiteral("Your recording is kept: press Retry Last Submission on Home in a moment.");
        // Kind 0 and kind 1 both throw BackendTransportError. The expected texts differ with the
        // third argument: false here gets connection advice, true in "timed out" gets the time
        // wording.
        QTest::newRow("unreachable")
            << 0
            << "Quillvane could not reach its service. Check your internet connection, "
               "then press Retry Last Submission on Home. Your recording is kept.";
        QTest::newRow("timed out") << 1 << "The Quillvane service did not answer in time. " + later;
        // The error body is quoted after the status inside the parentheses: "HTTP 503: down for
        // maintenance".
        QTest::newRow("503 with words") << 2
                                        << "The Quillvane service had a problem (HTTP 503: down for "
                                           "maintenance). " +
                                               later;
        // The body is an HTML page, and the expected text keeps only "HTTP 502". A markup body is
        // therefore left out of the wording.
        QTest::newRow("502 with a web page")
            << 3 << "The Quillvane service had a problem (HTTP 502). " + later;
        // For 400 the wording says that sending again will not help and that the user should
        // record again. The body still appears after the status.
        QTest::newRow("400") << 4
                             << "The Quillvane service refused this recording (HTTP 400: audio too short "
                                "for the model). Sending it again will not help: record it again.";
        // An empty body gives "HTTP 413" with no colon. Unlike 400, this case adds "shorter" to
        // the advice.
        QTest::newRow("413") << 8
                             << "The Quillvane service refused this recording (HTTP 413). Sending it "
                                "again will not help: record it again, shorter.";
        // 404 speaks of the request, not the recording, and still offers Retry. That differs from
        // 400 and 413.
        QTest::newRow("404") << 9
                             << "The Quillvane service refused the request (HTTP 404: no such route). Your "
                                "recording is kept: press Retry Last Submission on Home.";
        // answerTooLarge is given the client's own limit, and the expected text renders it as
        // "over 4 MiB".
        QTest::newRow("answer too long")
            << 10 << "The Quillvane service sent an answer too long to read (over 4 MiB). " + later;
        // 429 is worded as busy and retryable. Its body "slow down" does not appear.
        QTest::newRow("429") << 5 << "The Quillvane service is busy (HTTP 429). " + later;
        QTest::newRow("undecodable") << 6
                                     << "The Quillvane service sent an answer that could not be read. " +
                                            later;
        // An error that is not a backend error is passed through as its own message.
        QTest::newRow("another error") << 7 << "The recording could not be read.";
    }
    void failureWording() {
        QFETCH(int, kind);
        QFETCH(QString, told);
        // describe takes a std::exception_ptr, so each case wraps a concrete exception type with
        // make_exception_ptr.
        std::exception_ptr error;
        switch (kind) {
        case 0:
            error = std::make_exception_ptr(BackendTransportError(
                QNetworkReply::ConnectionRefusedError, QStringLiteral("Connection refused"), false));
            break;
        case 1:
            error = std::make_exception_ptr(BackendTransportError(QNetworkReply::OperationCanceledError,
                                                                  QStringLiteral("cancelled"), true));
            break;
        case 2:
            error = std::make_exception_ptr(
                BackendClientError::httpError(503, QStringLiteral("down for maintenance")));
            break;
        case 3:
            error = std::make_exception_ptr(
                BackendClientError::httpError(502, QStringLiteral("<html><body>Bad gateway</body></html>")));
            break;
        case 4:
            error = std::make_exception_ptr(
                BackendClientError::httpError(400, QStringLiteral("audio too short for the model")));
            break;
        case 8:
            error = std::make_exception_ptr(BackendClientError::httpError(413, QString()));
            break;
        case 9:
            error =
                std::make_exception_ptr(BackendClientError::httpError(404, QStringLiteral("no such route")));
            break;
        case 10:
            error =
                std::make_exception_ptr(BackendClientError::answerTooLarge(BackendClient::maxAnswerBytes));
            break;
        case 5:
            error = std::make_exception_ptr(BackendClientError::httpError(429, QStringLiteral("slow down")));
            break;
        case 6:
            error = std::make_exception_ptr(BackendClientError::decodingFailed());
            break;
        // Reached by kind 7, the only row without its own case.
        default:
            error =
                std::make_exception_ptr(fakes::TestError(QStringLiteral("The recording could not be read.")));
        }
        // An exact string comparison, so any change of punctuation or spacing in the wording fails
        // the row.
        QCOMPARE(FailureWording::describe(error), told);
    }

    // ---- Model routing ------------------------------------------------------------------------------------

    void tierToModel_data() {
        QTest::addColumn<QString>("tier");
        QTest::addColumn<QString>("model");
        // Tier names are trimmed and compared without case: " Tidewell \n" becomes "nova-3".
        QTest::newRow("balanced, blanks and capital") << " Tidewell \n"
                                                      << "nova-3";
        // An all-capital tier name maps like the lower-case one.
        QTest::newRow("fast") << "ZEPHYRIX"
                              << "whisper-large-v3-turbo";
        QTest::newRow("capable") << "keystoner"
                                 << "gpt-4o-transcribe";
        // The two-word form of the capable tier maps to the same model as its first word alone.
        QTest::newRow("capable, long name") << "Keystoner Deck"
                                            << "gpt-4o-transcribe";
        // A stored model id that is already a target passes unchanged.
        QTest::newRow("model name passes") << "nova-3"
                                           << "nova-3";
        // An unknown name comes back exactly as given, blanks included; it is not trimmed.
        QTest::newRow("anything else untouched") << " Some-Model "
                                                 << " Some-Model ";
    }
    // Checks only the name-to-model mapping, with no recording mode or duration involved.
    void tierToModel() {
        QFETCH(QString, tier);
        QFETCH(QString, model);
        QCOMPARE(ModelRouting::normalizedTranscriptionModel(tier), model);
    }

    void modelForTheRecording_data() {
        QTest::addColumn<QString>("tier");
        QTest::addColumn<QString>("domain");
        QTest::addColumn<QString>("verbatim");
        QTest::addColumn<RecordingMode>("mode");
        // Duration is optional; an absent duration never triggers short-clip routing.
        QTest::addColumn<std::optional<double>>("duration");
        QTest::addColumn<QString>("model");
        QTest::addColumn<QStringList>("log");
        using D = std::optional<double>;
        // Short aliases keep the rows on one line each.
        const auto T = RecordingMode::Transcription;
        const auto A = RecordingMode::SmartEdit;
        const auto N = RecordingMode::Note;
        // The model the fast tier maps to, and the target of every automatic move below.
        const QString fast = "whisper-large-v3-turbo";
        // At exactly 3.0 s the balanced tier is moved to the fast model, so the cutoff is
        // inclusive. The log names the configured model and the cutoff with two decimals.
        QTest::newRow("balanced, 3.0 s")
            << "tidewell"
            << "general"
            << "off" << T << D(3.0) << fast
            << QStringList{"INFO Auto-routing short clip to Zephyrix duration=3.00s "
                           "configured_model=nova-3 cutoff=3.00s"};
        // 3.01 s is past the cutoff, so the model stays and nothing is logged. The tier here also
        // carries blanks.
        QTest::newRow("balanced, 3.01 s") << " Tidewell "
                                          << "general"
                                          << "off" << T << D(3.01) << "nova-3" << QStringList{};
        // A zero duration is not treated as a short clip: the model stays.
        QTest::newRow("balanced, 0 s") << "tidewell"
                                       << "general"
                                       << "off" << T << D(0.0) << "nova-3" << QStringList{};
        // No duration leaves the balanced model unmoved and silent.
        QTest::newRow("balanced, no duration") << "tidewell"
                                               << "general"
                                               << "off" << T << D() << "nova-3" << QStringList{};
        // A stored "nova-3" is routed like the balanced tier, and the log again names nova-3 as
        // configured.
        QTest::newRow("stored nova-3 counts as balanced")
            << "nova-3"
            << "general"
            << "off" << T << D(2.0) << fast
            << QStringList{"INFO Auto-routing short clip to Zephyrix "
                           "duration=2.00s configured_model=nova-3 "
                           "cutoff=3.00s"};
        // Already on the fast model, so no move is logged even for a 1 s clip.
        QTest::newRow("fast tier, no log") << "zephyrix"
                                           << "general"
                                           << "off" << T << D(1.0) << fast << QStringList{};
        // Short clips on the capable tier keep its model.
        QTest::newRow("capable tier is never moved")
            << "keystoner"
            << "general"
            << "off" << T << D(1.0) << "gpt-4o-transcribe" << QStringList{};
        // Verbatim "strict" with the medical domain picks the medical model, overriding the
        // capable tier.
        QTest::newRow("verbatim, medical dictation")
            << "keystoner"
            << "medical"
            << "strict" << T << D(1.0) << "nova-3-medical" << QStringList{};
        // On a voice note, strict verbatim moves the fast tier to nova-3 for the legal domain.
        // Note mode is not sent to the fast model.
        QTest::newRow("verbatim, legal voice note") << "zephyrix"
                                                    << "legal"
                                                    << "strict" << N << D(2.0) << "nova-3" << QStringList{};
        // With "Off" capitalised the fast tier still goes to nova-3, while "off" in the row "fast
        // tier, no log" keeps it fast. Only the exact lower-case "off" turns verbatim off.
        QTest::newRow("verbatim in another case still applies")
            << "zephyrix"
            << "general"
            << "Off" << T << D(1.0) << "nova-3" << QStringList{};
        // AI Mode on the balanced tier goes to the fast model even with strict verbatim and the
        // medical domain. Its log line has no duration or cutoff.
        QTest::newRow("verbatim, medical, AI Mode")
            << "tidewell"
            << "medical"
            << "strict" << A << D(1.0) << fast
            << QStringList{"INFO Auto-routing AI Mode transcription to "
                           "Zephyrix configured_model=nova-3"};
        // AI Mode already on the fast tier logs nothing, and needs no duration.
        QTest::newRow("AI Mode on the fast tier, no log") << "zephyrix"
                                                          << "general"
                                                          << "off" << A << D() << fast << QStringList{};
        // A 2 s voice note on the balanced tier stays, so short-clip routing does not apply to
        // Note mode.
        QTest::newRow("voice note, 2 s") << "tidewell"
                                         << "general"
                                         << "off" << N << D(2.0) << "nova-3" << QStringList{};
    }
    void modelForTheRecording() {
        QFETCH(QString, tier);
        QFETCH(QString, domain);
        QFETCH(QString, verbatim);
        QFETCH(RecordingMode, mode);
        QFETCH(std::optional<double>, duration);
        QFETCH(QString, model);
        QFETCH(QStringList, log);
        // The capture must exist before the call so that the log lines written during routing are
        // recorded. Entries read as "LEVEL message".
        RuntimeLogCapture capture;
        // The braces fill the routing input in the order tier, domain, verbatim, mode.
        QCOMPARE(ModelRouting::effectiveTranscriptionModel({tier, domain, verbatim, mode}, duration), model);
        QCOMPARE(capture.entries(), log);
    }

    void publicLabels_data() {
        QTest::addColumn<std::optional<QString>>("name");
        QTest::addColumn<QString>("label");
        using S = std::optional<QString>;
        // An absent or blank name falls back to the product label.
        QTest::newRow("absent") << S() << "Quillvane";
        QTest::newRow("blank") << S("  \n") << "Quillvane";
        // Matching ignores case and surrounding blanks. Provider names and model ids are both
        // shown under the tier label.
        QTest::newRow("Nova-3") << S("Nova-3") << "Tidewell";
        QTest::newRow("deepgram") << S(" deepgram ") << "Tidewell";
        QTest::newRow("medical") << S("nova-3-medical") << "Tidewell";
        QTest::newRow("groq") << S("groq") << "Zephyrix";
        QTest::newRow("whisper") << S("whisper-large-v3") << "Zephyrix";
        QTest::newRow("openai") << S("OpenAI") << "Keystoner Deck";
        QTest::newRow("mini") << S("gpt-4o-mini-transcribe") << "Keystoner Deck";
        // A tier's own display name labels as itself.
        QTest::newRow("tier name") << S("Keystoner Deck") << "Keystoner Deck";
        // "nova-4" gets the default label even though "nova-3" variants map to Tidewell.
        QTest::newRow("another version") << S("nova-4") << "Quillvane";
    }
    void publicLabels() {
        QFETCH(std::optional<QString>, name);
        QFETCH(QString, label);
        QCOMPARE(ModelRouting::publicModelLabel(name), label);
    }

    // ---- E-mail context -----------------------------------------------------------------------------------

    // A mail client by its name or class, or a browser showing mail; never a terminal, an editor or a chat,
    // whatever their titles say, and never a voice note.
    void emailContext_data() {
        QTest::addColumn<QString>("app");
        QTest::addColumn<std::optional<QString>>("windowClass");
        QTest::addColumn<QString>("title");
        QTest::addColumn<RecordingMode>("mode");
        QTest::addColumn<bool>("email");
        using S = std::optional<QString>;
        const auto T = RecordingMode::Transcription;
        // Mail clients, whatever the window shows.
        QTest::newRow("Thunderbird") << "Thunderbird" << S("thunderbird") << "Write: Weekly update" << T
                                     << true;
        // Without a window class, the application name alone is enough, whatever the title says.
        QTest::newRow("Thunderbird Mail, no class") << "Thunderbird Mail" << S() << "Calendar" << T << true;
        // A reverse-DNS window class identifies the client even under a generic application name.
        QTest::newRow("Evolution by its reverse-DNS class")
            << "Groupware Suite" << S("org.gnome.Evolution") << "Compose Message" << T << true;
        QTest::newRow("Geary") << "Geary" << S("Geary") << "Drafts" << T << true;
        QTest::newRow("KMail") << "KMail" << S("org.kde.kmail2") << "Composer" << T << true;
        QTest::newRow("Claws Mail") << "Claws Mail" << S("Claws-mail") << "Compose message" << T << true;
        QTest::newRow("Mailspring") << "Mailspring" << S("Mailspring") << "Mailspring" << T << true;
        QTest::newRow("Betterbird") << "Betterbird" << S("eu.betterbird.Betterbird") << "Write" << T << true;
        QTest::newRow("Proton Mail desktop") << "Proton Mail" << S("Proton Mail") << "Inbox" << T << true;
        // An application named after a web mail service counts, even when its class is a
        // browser's.
        QTest::newRow("web app window named Gmail") << "Gmail" << S("Google-chrome") << "Gmail" << T << true;
        QTest::newRow("application named Mail") << "Mail" << S("com.apple.mail") << "Drafts" << T << true;
        // "Mail" alone counts (next row up), but "Mail" as one word of a longer name does not.
        QTest::newRow("mail only as one word of a name")
            << "Mail Merge" << S("mail-merge") << "Letters" << T << false;
        // AI Mode is treated like Transcription here.
        QTest::newRow("AI Mode counts")
            << "Thunderbird" << S() << "Write" << RecordingMode::SmartEdit << true;
        // Note mode is never e-mail, even inside a mail client.
        QTest::newRow("voice note in a mail client")
            << "Thunderbird" << S("thunderbird") << "Write" << RecordingMode::Note << false;
        // Browsers: web mail services and mail words in the title, as whole words.
        QTest::newRow("Firefox on Gmail")
            << "Firefox Web Browser" << S("firefox") << "Inbox (3) - jane@gmail.com - Gmail — Mozilla Firefox"
            << T << true;
        // In a browser, the name of a web mail service in the title is enough.
        QTest::newRow("Chrome on Outlook") << "Google Chrome" << S("Google-chrome")
                                           << "Mail - Jane Doe - Outlook - Google Chrome" << T << true;
        // A mail domain in the title also counts.
        QTest::newRow("Epiphany on hey.com")
            << "Web" << S("org.gnome.Epiphany") << "app.hey.com" << T << true;
        QTest::newRow("Vivaldi composing in a webmail")
            << "Vivaldi" << S("Vivaldi-stable") << "Compose - Roundcube Webmail" << T << true;
        // Title words match without case: "INBOX" counts.
        QTest::newRow("Firefox ESR, INBOX") << "Firefox ESR" << S("firefox-esr") << "INBOX (3)" << T << true;
        // A client's name in a browser title is not a mail word, so the page stays non-e-mail.
        QTest::newRow("browser tab on evolution")
            << "Firefox Web Browser" << S("firefox") << "Evolution of birds - Wikipedia — Mozilla Firefox"
            << T << false;
        // Only whole words count: "inboxes" and "emails" do not match.
        QTest::newRow("browser title with longer words")
            << "Chromium" << S("Chromium") << "Frontend inboxes: replying to emails - Chromium" << T << false;
        // Mail words in a title count only when the application is a browser.
        QTest::newRow("mail words in a title, not a browser")
            << "Document Viewer" << S("Evince") << "Inbox - Gmail.pdf" << T << false;
        // Terminals, editors and chats are not written to as e-mail.
        QTest::newRow("terminal in ~/frontend")
            << "Terminal" << S("Gnome-terminal") << "jane@host: ~/frontend" << T << false;
        // A terminal is never e-mail, even when it runs a mail program.
        QTest::newRow("mutt in a terminal")
            << "Konsole" << S("konsole") << "mutt: Inbox - reply" << T << false;
        QTest::newRow("VS Code on frontend")
            << "Visual Studio Code" << S("Code") << "frontend/app.ts - Visual Studio Code" << T << false;
        QTest::newRow("editor titled Reply") << "Kate" << S("kate") << "Reply to review.txt" << T << false;
        // An IDE is never e-mail, even when its title carries a client's name and "Inbox".
        QTest::newRow("IDE on a mail module")
            << "IntelliJ IDEA" << S("jetbrains-idea") << "thunderbird-sync – Inbox.java" << T << false;
        QTest::newRow("chat titled Reply")
            << "Slack" << S("Slack") << "Reply in thread - Slack" << T << false;
    }
    void emailContext() {
        QFETCH(QString, app);
        QFETCH(std::optional<QString>, windowClass);
        QFETCH(QString, title);
        QFETCH(RecordingMode, mode);
        QFETCH(bool, email);
        // The window class and title come from the row, the fourth field stays empty, and the app
        // name fills the last field too.
        const ActiveAppContext context{app, windowClass, title, std::nullopt, app};
        QCOMPARE(OutputPostProcessing::isEmailContext(context, mode), email);
    }

    void emailFormatting_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("app");
        QTest::addColumn<bool>("disabled");
        QTest::addColumn<std::optional<QString>>("answer"); // none: the formatter fails
        QTest::addColumn<QString>("result");
        QTest::addColumn<QStringList>("log");
        using S = std::optional<QString>;
        // The blanks at both ends and the trailing newline matter: the formatter receives the
        // trimmed text, while the unformatted paths return this exact string.
        const QString spoken = "  hi sam see you friday \n";
        // Logged before every call to the formatter.
        const QStringList asked{"INFO Email context detected. Applying backend email formatter."};
        // Not an e-mail context, so the text is returned untouched and no request is made.
        QTest::newRow("not an e-mail") << spoken << "Kate" << false << S("Hi Sam") << spoken << QStringList{};
        // The disableEmail setting skips formatting even in a mail client.
        QTest::newRow("formatting off")
            << spoken << "Geary" << true << S("Hi Sam") << spoken << QStringList{};
        // Blank text is returned as it came, with no request and no log.
        QTest::newRow("blank text") << " \n "
                                    << "Geary" << false << S("Hi Sam") << " \n " << QStringList{};
        // The answer is trimmed before use. chars_before=21 is the length of "hi sam see you
        // friday"; chars_after=24 is 7 for "Hi Sam,", plus 2 newlines, plus 15 for "See you
        // Friday.".
        QTest::newRow("formatted") << spoken << "Geary" << false << S("\nHi Sam,\n\nSee you Friday.\n")
                                   << "Hi Sam,\n\nSee you Friday."
                                   << asked + QStringList{"INFO Email formatter applied chars_before=21 "
                                                          "chars_after=24"};
        // An answer that equals the input after trimming counts as unchanged, and the original
        // untrimmed text is returned.
        QTest::newRow("same apart from blanks")
            << spoken << "Geary" << false << S(" hi sam see you friday ") << spoken
            << asked + QStringList{"INFO Email formatter returned unchanged output"};
        // A blank answer is treated as unchanged rather than replacing the text.
        QTest::newRow("blank answer")
            << spoken << "Geary" << false << S("   ") << spoken
            << asked + QStringList{"INFO Email formatter returned unchanged output"};
        // A formatter exception is logged as ERROR with its message, and the original text is
        // kept.
        QTest::newRow("formatter fails")
            << spoken << "Geary" << false << S() << spoken
            << asked + QStringList{"ERROR Email formatter failed: Request timed out."};
    }
    void emailFormatting() {
        QFETCH(QString, text);
        QFETCH(QString, app);
        QFETCH(bool, disabled);
        QFETCH(std::optional<QString>, answer);
        QFETCH(QString, result);
        QFETCH(QStringList, log);
        RuntimeLogCapture capture;
        FakeSettings settings;
        settings.disableEmail = disabled;
        QList<FormatEmailRequestDTO> requests;
        // Records each request and throws when the row gives no answer. requests is captured by
        // reference so the checks below can read it; answer is captured by value.
        OutputPostProcessing::EmailFormatter formatter =
            [&requests, answer](FormatEmailRequestDTO request) -> QCoro::Task<FormatResponseDTO> {
            requests << request;
            if (!answer) {
                throw TestError(QStringLiteral("Request timed out."));
            }
            co_return FormatResponseDTO{*answer};
        };
        // No window class and the title "Draft", so only the application name decides the e-mail
        // context.
        const ActiveAppContext context{app, std::nullopt, QStringLiteral("Draft"), std::nullopt, app};
        // runTask drives the coroutine to completion so the result can be compared directly.
        QCOMPARE(runTask(OutputPostProcessing::applyPostProcessing(text, context, QStringLiteral("tok"),
                                                                   RecordingMode::Transcription, settings,
                                                                   formatter)),
                 result);
        QCOMPARE(capture.entries(), log);
        // Exactly one request whenever something was logged, and none for the rows that log
        // nothing.
        QCOMPARE(requests.size(), log.isEmpty() ? 0 : 1);
        if (!requests.isEmpty()) {
            QCOMPARE(requests[0].session_token, QStringLiteral("tok"));
            // Only the session token is sent; the id token stays empty.
            QCOMPARE(requests[0].id_token, std::nullopt);
            QCOMPARE(requests[0].text, QStringLiteral("hi sam see you friday"));
        }
    }

    // ---- Output options -----------------------------------------------------------------------------------

    void outputOptions_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("lowercase");
        QTest::addColumn<bool>("autoSpace");
        QTest::addColumn<QString>("output");
        // Auto space appends one blank after a final ".", "?", ":" or ";".
        QTest::newRow("full stop gets a blank") << "Done." << false << true << "Done. ";
        QTest::newRow("each end mark") << "Why?" << false << true << "Why? ";
        QTest::newRow("colon") << "Items:" << false << true << "Items: ";
        QTest::newRow("semicolon") << "a;" << false << true << "a; ";
        // A final letter gets no blank.
        QTest::newRow("letter") << "Done" << false << true << "Done";
        // Text that already ends in a blank is left alone.
        QTest::newRow("blank already") << "Done. " << false << true << "Done. ";
        // A final line break gets no blank.
        QTest::newRow("line break") << "Done.\n" << false << true << "Done.\n";
        // The last character is the quote, not the full stop, so no blank is added.
        QTest::newRow("closing quote") << "\"Done.\"" << false << true << "\"Done.\"";
        QTest::newRow("auto space off") << "Done." << false << false << "Done.";
        // Lower-casing and auto space combine, and "!" also takes a blank.
        QTest::newRow("lower case and blank") << "Ship It Now!" << true << true << "ship it now! ";
        // Accented capitals are lower-cased as well.
        QTest::newRow("lower case, accents") << "ÉTÉ À PARIS" << true << false << "été à paris";
        // Empty text stays empty with both options on.
        QTest::newRow("empty") << "" << true << true << "";
    }
    void outputOptions() {
        QFETCH(QString, text);
        QFETCH(bool, lowercase);
        QFETCH(bool, autoSpace);
        QFETCH(QString, output);
        QCOMPARE(OutputPostProcessing::prepareOutputText(text, lowercase, autoSpace), output);
    }
};

// QTEST_GUILESS_MAIN runs the tests on a QCoreApplication. The moc include is needed because the
// Q_OBJECT class is declared in this .cpp.
QTEST_GUILESS_MAIN(TestDictationRules)
#include "tst_dictation_rules.moc"
