/*
 * Adapts the real application services to the small contracts the dictation coordinator uses.
 * SessionAdapter answers SessionAccess from a SessionCoordinator it holds by reference.
 * SystemServiceRefs gathers every real object the composition root made, and
 * SystemDictationServices is built from it. It keeps its adapters behind a pointer to a type
 * defined elsewhere and hands them out through services() as one DictationServices bundle. Copying
 * is deleted, so a single instance owns the adapters.
 */
#pragma once

#include "DictationServices.h"

#include <memory>

class ActiveAppContextService;
class AppSettings;
class AudioCaptureService;
class GlobalHotkeyService;
class KnowledgeBaseStore;
class MediaControlService;
class NotesStore;
class PromptSettingsStore;
class RecordingOverlayController;
class SelectedTextService;
class SessionCoordinator;
class SoundFeedbackService;
class TextInsertionService;
class TranscriptionHistoryStore;

// The session contract over the real SessionCoordinator.
class SessionAdapter final : public SessionAccess {
public:
    // Stores only a reference, so the SessionCoordinator must outlive this adapter.
    explicit SessionAdapter(SessionCoordinator& session) : m_session(session) {}
    std::optional<QString> activeSessionToken() const override;
    quint64 sessionGeneration() const override;
    void applySessionSnapshot(const SessionResponseDTO& snapshot, std::optional<quint64> generation) override;
    void invalidateSessionDueToAuthenticationFailure(const QString& message) override;
    bool savedSessionMayCome() const override;
    QCoro::Task<> awaitSavedSession(std::chrono::milliseconds limit) override;

private:
    SessionCoordinator& m_session;
};

// The real objects the coordinator works with, as the composition root creates them; all must outlive the
// adapters.
struct SystemServiceRefs {
    AudioCaptureService& audioCaptureService;
    GlobalHotkeyService& globalHotkeyService;
    RecordingOverlayController& recordingOverlayController;
    SoundFeedbackService& soundFeedbackService;
    MediaControlService& mediaControlService;
    ActiveAppContextService& activeAppContextService;
    SelectedTextService& selectedTextService;
    TextInsertionService& textInsertionService;
    AppSettings& appSettings;
    PromptSettingsStore& promptSettingsStore;
    SessionCoordinator& sessionCoordinator;
    KnowledgeBaseStore& knowledgeBaseStore;
    TranscriptionHistoryStore& transcriptionHistoryStore;
    NotesStore& notesStore;
};

// Implements every contract of DictationServices over the real services, settings, session and stores.
class SystemDictationServices {
public:
    explicit SystemDictationServices(const SystemServiceRefs& refs);
    // Declared here and defined out of line because Adapters is incomplete in this header, and the
    // unique_ptr can only destroy it where its full type is known.
    ~SystemDictationServices();
    SystemDictationServices(const SystemDictationServices&) = delete;
    SystemDictationServices& operator=(const SystemDictationServices&) = delete;

    DictationServices services();

private:
    // Only declared here, which keeps the adapter classes and their includes out of every file
    // that includes this header.
    struct Adapters;
    std::unique_ptr<Adapters> m_adapters;
};
