/*
 * Wraps the desktop's system services in the small interfaces the dictation code calls. These
 * cover recording, hotkeys, the overlay, sounds, media muting, app context, the selection, text
 * insertion, settings, the session, the knowledge base, history and notes. Each adapter holds a
 * reference to its service and mostly forwards calls unchanged. SystemDictationServices builds
 * every adapter once, in one heap-allocated Adapters block, from the service references it is
 * given; services() hands out references into that block, so the services must outlive it. Two
 * adapters do more than forward: the inserter turns insertion errors into the pipeline's own
 * exception kinds, and the knowledge-base adapter caches the JSON encodings of the dictionary and
 * snippets and remakes them after a change.
 */
#include "DictationServiceAdapters.h"

#include "ActiveAppContextService.h"
#include "AppSettings.h"
#include "AudioCaptureService.h"
#include "GlobalHotkeyService.h"
#include "KnowledgeBaseStore.h"
#include "MediaControlService.h"
#include "NotesStore.h"
#include "PromptSettingsStore.h"
#include "RecordingOverlayController.h"
#include "Scheduler.h"
#include "SelectedTextService.h"
#include "SessionCoordinator.h"
#include "SoundFeedbackService.h"
#include "TextInsertionService.h"
#include "TranscriptionHistoryStore.h"

// Named rather than anonymous: values of these types live in coroutine frames, which GCC gives
// linkage (a frame holding a type of an anonymous namespace is warned about).
namespace service_adapters {

class RecorderAdapter final : public Recorder {
public:
    explicit RecorderAdapter(AudioCaptureService& service) : m_service(service) {}
    bool isRecording() const override { return m_service.isRecording(); }
    // The service's start task is returned as it is, not awaited here, so the caller awaits the
    // service's own task and sees its errors unchanged.
    QCoro::Task<> startRecording() override { return m_service.startRecording(); }
    RecordedAudio stopRecording() override { return m_service.stopRecording(); }
    void abandonStart() override { m_service.abandonStart(); }

private:
    AudioCaptureService& m_service;
};

class ShortcutAdapter final : public ShortcutSource {
public:
    explicit ShortcutAdapter(GlobalHotkeyService& service) : m_service(service) {}
    // The handler is moved into the service's public field, replacing any handler set before, so
    // only the last one set is kept; the decision handler below works the same way.
    void setEventHandler(std::function<void(HotkeyIntent, HotkeyEvent)> handler) override {
        m_service.eventHandler = std::move(handler);
    }
    void setDecisionHandler(std::function<void(bool)> handler) override {
        m_service.decisionHandler = std::move(handler);
    }
    void installHandlerIfNeeded() override { m_service.installHandlerIfNeeded(); }
    void registerHotkey() override { m_service.registerHotkey(); }
    void installFunctionKeyMonitors() override { m_service.installFunctionKeyMonitors(); }

private:
    GlobalHotkeyService& m_service;
};

class OverlayAdapter final : public RecordingOverlay {
public:
    explicit OverlayAdapter(RecordingOverlayController& controller) : m_controller(controller) {}
    // Each state of the interface maps to one OverlayState value of the controller.
    void showRecording() override { m_controller.show(RecordingOverlayController::OverlayState::Recording); }
    void showProcessing() override {
        m_controller.show(RecordingOverlayController::OverlayState::Processing);
    }
    void hide() override { m_controller.hide(); }

private:
    RecordingOverlayController& m_controller;
};

class SoundsAdapter final : public CueSounds {
public:
    explicit SoundsAdapter(SoundFeedbackService& service) : m_service(service) {}
    void playStartSound() override { m_service.playStartSound(); }
    void playCompletionSound() override { m_service.playCompletionSound(); }

private:
    SoundFeedbackService& m_service;
};

class MuterAdapter final : public OutputMuter {
public:
    explicit MuterAdapter(MediaControlService& service) : m_service(service) {}
    void muteIfNeeded() override { m_service.muteIfNeeded(); }
    void restoreMuteStateIfNeeded() override { m_service.restoreMuteStateIfNeeded(); }

private:
    MediaControlService& m_service;
};

class ContextAdapter final : public AppContextSource {
public:
    explicit ContextAdapter(ActiveAppContextService& service) : m_service(service) {}
    ActiveAppContext currentContext() override { return m_service.currentContext(); }

private:
    ActiveAppContextService& m_service;
};

class SelectionAdapter final : public SelectionSource {
public:
    explicit SelectionAdapter(SelectedTextService& service) : m_service(service) {}
    QCoro::Task<QString> captureSelectedText() override { return m_service.captureSelectedText(); }

private:
    SelectedTextService& m_service;
};

class InserterAdapter final : public TextInserter {
    // The insertion errors the pipeline tells apart, as its own kinds; the others as they are.
    [[noreturn]] static void rethrowForPipeline(const TextInsertionError& error) {
        // The kinds are checked in this order. A stop because the target changed becomes
        // PartlyTyped, carrying how much was typed before the stop so the caller knows what
        // already reached the window. NotAllTaken keeps only the message. Any other kind is thrown
        // again as a TextInsertionError.
        if (error.kind() == TextInsertionError::Kind::TargetChanged) {
            throw PartlyTyped(error.message(), error.typedBeforeStop());
        }
        if (error.kind() == TextInsertionError::Kind::NotAllTaken) {
            throw NotAllTaken(error.message());
        }
        throw error;
    }

public:
    InserterAdapter(TextInsertionService& service, ActiveAppContextService& contexts)
        : m_service(service), m_contexts(contexts) {}
    // The try must enclose the co_await, because the service task's exception surfaces only when
    // awaited inside this coroutine; that is where it is translated before it reaches the
    // pipeline.
    QCoro::Task<> pasteText(QString text) override {
        try {
            co_await m_service.pasteText(std::move(text));
        } catch (const TextInsertionError& error) {
            rethrowForPipeline(error);
        }
    }
    QCoro::Task<> pasteReplacingSelection(QString text, QString selection) override {
        try {
            // Uses the same service paste call as plain pasting, with the selection given as its
            // optional second argument.
            co_await m_service.pasteText(std::move(text), std::optional<QString>(std::move(selection)));
        } catch (const TextInsertionError& error) {
            rethrowForPipeline(error);
        }
    }
    QCoro::Task<> typeText(QString text, double delay) override {
        try {
            co_await m_service.typeText(std::move(text), delay);
        } catch (const TextInsertionError& error) {
            rethrowForPipeline(error);
        }
    }
    // Returned directly and not awaited here, so errors from raising a window are not translated
    // into the pipeline's kinds.
    QCoro::Task<WindowRaise> bringToFront(quint64 window, std::optional<qint64> processId) override {
        return m_service.bringToFront(window, processId);
    }
    bool copyToClipboard(const QString& text) override { return m_service.copyToClipboard(text); }
    std::optional<QString> windowThatCameUp(const ActiveAppContext& context) override {
        return m_service.windowThatCameUp(context);
    }
    // Answers from the context service rather than the insertion service, giving whatever app
    // context is in front at the moment of the call.
    std::optional<ActiveAppContext> contextInFront() override { return m_contexts.currentContext(); }

private:
    TextInsertionService& m_service;
    ActiveAppContextService& m_contexts;
};

class SettingsAdapter final : public DictationSettings {
public:
    SettingsAdapter(AppSettings& settings, PromptSettingsStore& prompts)
        : m_settings(settings), m_prompts(prompts) {}
    // Every getter reads the stores on each call and caches nothing, so a changed setting takes
    // effect at the next read; prompt settings come from their own store.
    bool toggleHotkeyMode() const override { return m_settings.toggleHotkeyMode(); }
    bool autoPauseMedia() const override { return m_settings.autoPauseMedia(); }
    int silenceThreshold() const override { return m_settings.silenceThreshold(); }
    QString verbatimModeStyle() const override { return m_settings.verbatimModeStyle(); }
    bool disableEmailFormatting() const override { return m_settings.disableEmailFormatting(); }
    bool forceLowercaseOutput() const override { return m_settings.forceLowercaseOutput(); }
    bool autoSpaceEnabled() const override { return m_settings.autoSpaceEnabled(); }
    double vdiTypingDelay() const override { return m_settings.vdiTypingDelay(); }
    PromptSettings promptSettings() const override { return m_prompts.settings(); }

private:
    AppSettings& m_settings;
    PromptSettingsStore& m_prompts;
};

// Every transcription request carries the whole knowledge base as JSON: with thousands of entries making
// that text took tens of milliseconds after each release. It is made once after the lists change (on the
// next pass of the event loop, while nobody waits for a dictation) and kept until they change again.
class KnowledgeBaseAdapter final : public KnowledgeBaseSource {
public:
    // Each connection uses the store as its context object, so Qt drops it if the store is
    // destroyed first. A change to one list forgets only that list's encoding.
    explicit KnowledgeBaseAdapter(KnowledgeBaseStore& store) : m_store(store) {
        m_connections = {
            QObject::connect(&store, &KnowledgeBaseStore::dictionaryTermsChanged, &store,
                             [this] { changed(m_dictionaryJson); }),
            QObject::connect(&store, &KnowledgeBaseStore::snippetsChanged, &store,
                             [this] { changed(m_snippetsJson); }),
        };
    }
    // The lambdas of the connections and of the pending remake capture this; disconnecting and
    // cancelling here stops either from running against a destroyed adapter.
    ~KnowledgeBaseAdapter() override {
        for (const QMetaObject::Connection& connection : m_connections) {
            QObject::disconnect(connection);
        }
        m_remake.cancel();
    }
    QList<DictionaryTerm> dictionaryTerms() const override { return m_store.dictionaryTerms(); }
    QList<KnowledgeSnippet> snippets() const override { return m_store.snippets(); }
    QList<DictionaryEntryDTO> dictionaryDTOs() const override { return m_store.dictionaryDTOs(); }
    QList<SnippetDTO> snippetDTOs() const override { return m_store.snippetDTOs(); }
    // Encodes through the base class on the first call after a change and keeps the result, an
    // empty answer included, so later calls return the stored value. The fields are mutable so
    // this const getter can fill them.
    std::optional<QString> dictionaryJson() const override {
        if (!m_dictionaryJson) {
            m_dictionaryJson = KnowledgeBaseSource::dictionaryJson();
        }
        return *m_dictionaryJson;
    }
    std::optional<QString> snippetsJson() const override {
        if (!m_snippetsJson) {
            m_snippetsJson = KnowledgeBaseSource::snippetsJson();
        }
        return *m_snippetsJson;
    }

private:
    using Encoded = std::optional<std::optional<QString>>; // outer: not made yet
    // Forgets one encoding and schedules a single zero-delay remake unless one is already pending.
    // Example: both lists change in the same pass. The first change clears the dictionary cache
    // and schedules; the second clears the snippets cache, finds the timer active and schedules
    // nothing. The one run then remakes both, and a getter whose list is still cached returns at
    // once.
    void changed(Encoded& encoded) {
        encoded.reset();
        if (!m_remake.isActive()) {
            m_remake = Scheduler::current().singleShot(Scheduler::Duration(0), [this] {
                dictionaryJson();
                snippetsJson();
            });
        }
    }

    KnowledgeBaseStore& m_store;
    // An empty outer optional means not encoded since the last change; an empty inner optional
    // means the base class gave no JSON.
    mutable Encoded m_dictionaryJson;
    mutable Encoded m_snippetsJson;
    QList<QMetaObject::Connection> m_connections;
    TimerHandle m_remake;
};

class HistoryAdapter final : public HistoryRecorder {
public:
    explicit HistoryAdapter(TranscriptionHistoryStore& store) : m_store(store) {}
    void addEntry(const QString& text, const std::optional<QString>& provider, const QString& appContext,
                  double durationSeconds) override {
        m_store.addEntry(text, provider, appContext, durationSeconds);
    }

private:
    TranscriptionHistoryStore& m_store;
};

class NotesAdapter final : public NoteRecorder {
public:
    explicit NotesAdapter(NotesStore& store) : m_store(store) {}
    NoteEntry addVoiceNote(const QString& body, const QDateTime& timestamp) override {
        return m_store.addVoiceNote(body, timestamp);
    }
    QCoro::Task<bool> written() override { return m_store.written(); }
    bool renameIfTitleIs(const QUuid& id, const QString& expected, const QString& title) override {
        return m_store.renameIfTitleIs(id, expected, title);
    }

private:
    NotesStore& m_store;
};

} // namespace service_adapters
using namespace service_adapters;

// Each session call below forwards to the session coordinator unchanged.
std::optional<QString> SessionAdapter::activeSessionToken() const {
    return m_session.activeSessionToken();
}
quint64 SessionAdapter::sessionGeneration() const {
    return m_session.sessionGeneration();
}
void SessionAdapter::applySessionSnapshot(const SessionResponseDTO& snapshot,
                                          std::optional<quint64> generation) {
    m_session.applySessionSnapshot(snapshot, generation);
}
bool SessionAdapter::savedSessionMayCome() const {
    return m_session.savedSessionMayCome();
}
QCoro::Task<> SessionAdapter::awaitSavedSession(std::chrono::milliseconds limit) {
    return m_session.awaitSavedSession(limit);
}

void SessionAdapter::invalidateSessionDueToAuthenticationFailure(const QString& message) {
    m_session.invalidateSessionDueToAuthenticationFailure(message);
}

struct SystemDictationServices::Adapters {
    // Each adapter is built from its own service reference; the inserter also takes the
    // app-context service, which answers contextInFront.
    explicit Adapters(const SystemServiceRefs& refs)
        : recorder(refs.audioCaptureService), shortcuts(refs.globalHotkeyService),
          overlay(refs.recordingOverlayController), sounds(refs.soundFeedbackService),
          muter(refs.mediaControlService), context(refs.activeAppContextService),
          selection(refs.selectedTextService),
          inserter(refs.textInsertionService, refs.activeAppContextService),
          settings(refs.appSettings, refs.promptSettingsStore), session(refs.sessionCoordinator),
          knowledgeBase(refs.knowledgeBaseStore), history(refs.transcriptionHistoryStore),
          notes(refs.notesStore) {}

    RecorderAdapter recorder;
    ShortcutAdapter shortcuts;
    OverlayAdapter overlay;
    SoundsAdapter sounds;
    MuterAdapter muter;
    ContextAdapter context;
    SelectionAdapter selection;
    InserterAdapter inserter;
    SettingsAdapter settings;
    SessionAdapter session;
    KnowledgeBaseAdapter knowledgeBase;
    HistoryAdapter history;
    NotesAdapter notes;
};

// The adapters live behind one pointer, so their addresses stay fixed even if this object is
// moved. The references handed out by services() remain valid while this object exists.
SystemDictationServices::SystemDictationServices(const SystemServiceRefs& refs)
    : m_adapters(std::make_unique<Adapters>(refs)) {}

// Defaulted here, where Adapters is a complete type, because the unique_ptr must be able to
// destroy it.
SystemDictationServices::~SystemDictationServices() = default;

// Returns references, not copies: every call shares the same adapters, and so the same
// knowledge-base cache and the same shortcut handlers.
DictationServices SystemDictationServices::services() {
    Adapters& a = *m_adapters;
    return DictationServices{a.recorder,      a.shortcuts, a.overlay,  a.sounds,   a.muter,
                             a.context,       a.selection, a.inserter, a.settings, a.session,
                             a.knowledgeBase, a.history,   a.notes};
}
