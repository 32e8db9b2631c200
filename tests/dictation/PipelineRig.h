#pragma once

// The coordinator with the real pipelines, the real backend client and session coordinator, talking to the
// stand-in backend in-process on a loopback port; the desktop services are recording fakes.

#include "../stores/session/FakeSecretBackend.h"
#include "DictationFakes.h"
#include "DictationServiceAdapters.h"
#include "RunTask.h"
#include "WavWriter.h"

#include "BackendClient.h"
#include "DictationPipelines.h"
#include "SecureStore.h"
#include "SessionCoordinator.h"
#include "StandinBackend.h"
#include "TranscriptionSubmission.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <chrono>
#include <memory>

namespace rig {

struct HistoryLine {
    QString text;
    std::optional<QString> provider;
    QString appContext;
    double durationSeconds = 0;
};

// Appends one line per addEntry call in call order, so a test can compare entries by index.
class RecordingHistory final : public HistoryRecorder {
public:
    QList<HistoryLine> entries;
    void addEntry(const QString& text, const std::optional<QString>& provider, const QString& appContext,
                  double durationSeconds) override {
        entries << HistoryLine{text, provider, appContext, durationSeconds};
    }
};

// Notes in memory; `deleteOnAdd` drops the note right after it was created (the user deleted it before
// its title arrived).
class RecordingNotes final : public NoteRecorder {
public:
    QList<NoteEntry> notes;
    bool deleteOnAdd = false;
    QStringList renames; // "expected -> title" per call

    NoteEntry addVoiceNote(const QString& body, const QDateTime& timestamp) override {
        // The title is the first 60 characters of the body, so renameIfTitleIs only matches when
        // expected equals body.left(60); a 100-character body gets a 60-character title.
        NoteEntry note{QUuid::createUuid(), body.left(60), body, timestamp};
        if (!deleteOnAdd) {
            // Prepended, so index 0 is always the newest note; with deleteOnAdd the note is
            // returned but never stored.
            notes.prepend(note);
        }
        return note;
    }
    bool renameIfTitleIs(const QUuid& id, const QString& expected, const QString& title) override {
        // Every call is logged, including ones that match nothing, so a test can see a rename
        // attempted on a dropped note.
        renames << expected + QStringLiteral(" -> ") + title;
        for (NoteEntry& note : notes) {
            // Renames only while the title still equals expected; a note renamed since, or never
            // stored, leaves the list unchanged and returns false.
            if (note.id == id && note.title == expected) {
                note.title = title;
                return true;
            }
        }
        return false;
    }
};

class ScriptedSelection final : public SelectionSource {
public:
    std::optional<QString> text; // nothing: the capture throws, as when nothing is selected
    int captures = 0;
    std::chrono::milliseconds takes{0}; // how long a capture takes
    QCoro::Task<QString> captureSelectedText() override {
        // Counts every attempt, including ones that end up throwing.
        ++captures;
        if (takes.count() > 0) {
            // Waits through the current Scheduler before deciding the outcome, so a test can make
            // the capture slow.
            co_await Scheduler::current().delay(takes);
        }
        if (!text) {
            throw fakes::TestError(QStringLiteral("No text is selected."));
        }
        co_return *text;
    }
};

class RecordingInserter final : public TextInserter {
public:
    QStringList pasted;
    QStringList typed;
    std::optional<QString> failure; // every insertion throws this
    // Every insertion goes out, then says the target holds it for the user's answer (or dropped some).
    std::optional<QString> notAllTaken;
    std::chrono::steady_clock::time_point lastPasteAt;
    QCoro::Task<> pasteText(QString text) override {
        // The failure is checked before anything is recorded, so a failing paste leaves pasted and
        // lastPasteAt unchanged.
        if (failure) {
            throw fakes::TestError(*failure);
        }
        lastPasteAt = std::chrono::steady_clock::now();
        pasted << text;
        // Thrown only after the text is recorded, so pasted holds the text even though the
        // insertion reports it was not all taken.
        if (notAllTaken) {
            throw NotAllTaken(*notAllTaken);
        }
        co_return;
    }
    QStringList replacedSelections; // what each paste in place of a selection (AI Mode) was to replace
    QCoro::Task<> pasteReplacingSelection(QString text, QString selection) override {
        // Delegates to pasteText, so failure and notAllTaken apply the same way and the text also
        // lands in pasted.
        replacedSelections << selection;
        return pasteText(std::move(text));
    }
    // Typing stops after this many characters (Unicode scalars), as when its window goes.
    std::optional<qsizetype> stopTypingAfter;
    QCoro::Task<> typeText(QString text, double) override {
        if (failure) {
            throw fakes::TestError(*failure);
        }
        // The cut happens only when the limit is strictly below the length: with a limit of 5,
        // "hello world" leaves "hello" in typed and throws PartlyTyped with 5, while "hello"
        // itself is typed whole.
        if (stopTypingAfter && *stopTypingAfter < text.size()) {
            typed << text.left(*stopTypingAfter);
            throw PartlyTyped(QStringLiteral("Typing stopped after %1 of %2 characters.")
                                  .arg(*stopTypingAfter)
                                  .arg(text.size()),
                              *stopTypingAfter);
        }
        typed << text;
        // Only reached when the whole text was typed.
        if (notAllTaken) {
            throw NotAllTaken(*notAllTaken);
        }
        co_return;
    }

    // The window a retry asked for, and how bringing it back goes.
    QList<quint64> raised;
    WindowRaise raiseOutcome = WindowRaise::Raised;
    QStringList clipboard;
    QCoro::Task<WindowRaise> bringToFront(quint64 window, std::optional<qint64>) override {
        // Every window asked for is logged; the answer is raiseOutcome whichever window it was.
        raised << window;
        co_return raiseOutcome;
    }
    bool copyToClipboard(const QString& text) override {
        // Copying always succeeds here; the text is only logged.
        clipboard << text;
        return true;
    }
};

class KnowledgeBase final : public KnowledgeBaseSource {
public:
    QList<DictionaryEntryDTO> dictionary;
    QList<SnippetDTO> snippetList;
    // Each call creates fresh random ids, so ids differ from one call to the next; a missing note
    // becomes an empty string.
    QList<DictionaryTerm> dictionaryTerms() const override {
        QList<DictionaryTerm> terms;
        for (const auto& entry : dictionary) {
            terms << DictionaryTerm{QUuid::createUuid(), entry.term, entry.note.value_or(QString())};
        }
        return terms;
    }
    QList<KnowledgeSnippet> snippets() const override {
        QList<KnowledgeSnippet> list;
        for (const auto& s : snippetList) {
            list << KnowledgeSnippet{QUuid::createUuid(), s.title, s.value};
        }
        return list;
    }
    QList<DictionaryEntryDTO> dictionaryDTOs() const override { return dictionary; }
    QList<SnippetDTO> snippetDTOs() const override { return snippetList; }
};

// 1.5 s of a loud tone: passes the local speech check.
inline QByteArray voicedClip(double seconds = 1.5) {
    // A 220 Hz sine at amplitude 0.4, mono 16-bit at 16 kHz; the default 1.5 s gives 24000
    // samples.
    return testwav::monoPcm16Wav(testwav::sineTone(220, seconds, 16000, 0.4), 16000);
}

inline QByteArray silentClip(double seconds = 1.5) {
    // All-zero samples; seconds * 16000 is truncated to whole samples, so 1.5 s gives 24000.
    return testwav::monoPcm16Wav(std::vector<std::int16_t>(std::size_t(seconds * 16000), 0), 16000);
}

inline std::string json(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

// Members initialise in declaration order, and that order is relied on: dir comes before recorder,
// which takes dir.path(), and secrets comes before secureStore, which takes it.
struct Rig {
    QTemporaryDir dir;
    standin::StandinBackend standin;
    std::unique_ptr<BackendClient> client;
    std::shared_ptr<FakeSecretBackend> secrets = std::make_shared<FakeSecretBackend>();
    SecureStore secureStore{secrets};
    std::unique_ptr<SessionCoordinator> session;
    // Refers to *session, so it must be destroyed before session is replaced.
    std::unique_ptr<SessionAdapter> sessionBridge; // the real SessionCoordinator, as the coordinator sees it

    fakes::FakeRecorder recorder{dir.path()};
    fakes::FakeShortcuts shortcuts;
    fakes::FakeOverlay overlay;
    fakes::FakeSounds sounds;
    fakes::FakeMuter muter;
    fakes::FakeContext context;
    ScriptedSelection selection;
    RecordingInserter inserter;
    fakes::FakeSettings settings;
    KnowledgeBase knowledgeBase;
    RecordingHistory history;
    RecordingNotes notes;
    std::unique_ptr<PromptComposer> composer;
    std::unique_ptr<DictationPipelines> pipelines;
    std::unique_ptr<DictationCoordinator> coordinator;

    Rig() {
        standin.start();
        client = std::make_unique<BackendClient>(QUrl(QString::fromStdString(standin.baseUrl())));
        composer = std::make_unique<PromptComposer>(context, knowledgeBase);
        pipelines = std::make_unique<DictationPipelines>(*client);
        // Must run before signIn, which uses the session it creates.
        restartProgram();
        // The default recording is the voiced clip, with a duration that matches it; autoSpace and
        // autoPause start off.
        recorder.clip = voicedClip();
        recorder.clipDuration = 1.5;
        settings.autoSpace = false;
        settings.autoPause = false;
        // QVERIFY inside signIn only returns from signIn on failure; the constructor still
        // finishes.
        signIn(QStringLiteral("google-id-1"));
    }
    ~Rig() {
        coordinator.reset();
        standin.stop();
    }

    // A new run of the program on the same keyring, backend and Retry folder: a session coordinator that has
    // read nothing yet, and a dictation coordinator over it.
    void restartProgram() {
        // Torn down in dependency order: the coordinator uses sessionBridge, and sessionBridge
        // uses session.
        coordinator.reset();
        sessionBridge.reset();
        session = std::make_unique<SessionCoordinator>(*client, secureStore);
        sessionBridge = std::make_unique<SessionAdapter>(*session);
        coordinator = std::make_unique<DictationCoordinator>(
            DictationServices{recorder, shortcuts, overlay, sounds, muter, context, selection, inserter,
                              settings, *sessionBridge, knowledgeBase, history, notes},
            *composer);
        // Composer and pipelines survive restarts; only the session and the coordinator are new.
        coordinator->setPipeline(pipelines.get());
        // The Retry folder lies under the same dir, so a restarted coordinator finds the files the
        // previous one left.
        coordinator->setRetryDirectory(dir.filePath(QStringLiteral("Retry")));
        // With a zero minimum hold, any press followed by a release counts as a recording.
        coordinator->setMinimumHold(std::chrono::milliseconds(0));
    }

    void signIn(const QString& idToken) {
        const bool ok = runTask(
            session->establishSession("google", "Google", idToken, std::nullopt, std::nullopt, std::nullopt));
        QVERIFY(ok);
    }
    // Empty string when there is no active session.
    QString token() const { return session->activeSessionToken().value_or(QString()); }

    // One recording from press to the pipeline's end.
    void record(RecordingMode mode = RecordingMode::Transcription, OutputMode output = OutputMode::Paste) {
        runTask(coordinator->startRecording(mode, output));
        runTask(coordinator->stopRecording());
    }

    // The requests the stand-in received on a path, oldest first.
    std::vector<standin::ReceivedRequest> requests(const std::string& path) const {
        std::vector<standin::ReceivedRequest> result;
        for (const auto& request : standin.received()) {
            // Exact path match only; no prefix or query handling.
            if (request.path == path) {
                result.push_back(request);
            }
        }
        return result;
    }
    QStringList paths() const {
        QStringList result;
        for (const auto& request : standin.received()) {
            // Session requests are left out, so sign-ins do not show up among the dictation calls.
            if (request.path != "/api/session") {
                result << QString::fromStdString(request.path);
            }
        }
        return result;
    }
    static QString field(const standin::ReceivedRequest& request, const char* name) {
        const auto it = request.formFields.find(name);
        // A missing field and an empty one both give an empty string; hasField tells them apart.
        return it == request.formFields.end() ? QString() : QString::fromStdString(it->second);
    }
    static bool hasField(const standin::ReceivedRequest& request, const char* name) {
        return request.formFields.count(name) > 0;
    }

    void useEmailContext() {
        // Points the fake context at a mail compose window in the communication category.
        context.context =
            ActiveAppContext{QStringLiteral("Thunderbird"), QStringLiteral("thunderbird"),
                             QStringLiteral("Write: Weekly update"), QStringLiteral("communication"),
                             QStringLiteral("Thunderbird (COMMUNICATION) - Write: Weekly update")};
    }
};

// A transcription answer as the backend gives it, carrying the session snapshot.
inline standin::ScriptedResponse
transcriptionAnswer(const QString& text, const QString& token,
                    const std::optional<QString>& transcript = std::nullopt) {
    // Fixed usage figures; session_token echoes the given token, so the client's session is
    // carried on unchanged.
    QJsonObject session{{"total_words", 3},
                        {"total_minutes", 0.5},
                        {"lifetime_words", 3},
                        {"lifetime_minutes", 0.5},
                        {"session_token", token}};
    QJsonObject answer{{"text", text},
                       {"words", qint64(text.split(' ', Qt::SkipEmptyParts).size())},
                       {"session", session},
                       {"provider", "nova-3"}};
    // transcript_text is only added when a transcript is given.
    if (transcript) {
        answer.insert("transcript_text", *transcript);
    }
    return standin::ScriptedResponse{200, json(answer), "application/json"};
}

inline standin::ScriptedResponse failure(int status, const std::string& body) {
    // A plain-text reply carrying the given status code and body.
    return standin::ScriptedResponse{status, body, "text/plain"};
}

} // namespace rig
