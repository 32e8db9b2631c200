#pragma once

// The application's dictation graph over the test session's own desktop (testDesktop()): settings and
// stores in a folder of the test's, the backend at a URL the test names, the session token in the
// Secret Service, the system services, the prompt composer and the coordinator. The test gives the
// coordinator its pipeline and starts it.

#include "ActiveAppContextService.h"
#include "AppSettings.h"
#include "AudioCaptureService.h"
#include "BackendClient.h"
#include "DictationCoordinator.h"
#include "DictationServiceAdapters.h"
#include "GlobalHotkeyService.h"
#include "KnowledgeBaseStore.h"
#include "MediaControlService.h"
#include "NotesStore.h"
#include "PromptComposer.h"
#include "PromptSettingsStore.h"
#include "RecordingOverlayController.h"
#include "Scheduler.h"
#include "SecureStore.h"
#include "SelectedTextService.h"
#include "SessionCoordinator.h"
#include "SoundFeedbackService.h"
#include "TestDesktop.h"
#include "TextInsertionService.h"
#include "TranscriptionHistoryStore.h"
#include "UserDefaults.h"

#include <QDir>
#include <QUrl>

#include <memory>

struct DesktopDictationGraph {
    // Settings in `folder`/settings.json, the knowledge base, history and notes in `folder`.
    DesktopDictationGraph(const QString& folder, const QUrl& backendURL)
        : defaults(QDir(folder).filePath(QStringLiteral("settings.json"))), settings(defaults),
          prompts(defaults), knowledgeBase(folder), history(folder), notes(folder), backend(backendURL),
          secureStore(testDesktop().secrets), session(backend, secureStore),
          recorder(testDesktop().audioInputs),
          hotkeys(testDesktop().openKeyGrabber, testDesktop().openInputMonitor),
          overlay(Scheduler::current(), testDesktop().windows), sounds(testDesktop().soundOutput),
          media(testDesktop().openOutputMute, *testDesktop().stateGuard), context(testDesktop().windows),
          selection(testDesktop().keys, testDesktop().windows, testDesktop().accessibleSelection,
                    testDesktop().clipboard.get()),
          insertion(testDesktop().keys, testDesktop().windows, testDesktop().clipboard.get()),
          system(SystemServiceRefs{recorder, hotkeys, overlay, sounds, media, context, selection, insertion,
                                   settings, prompts, session, knowledgeBase, history, notes}),
          composer(system.services().context, system.services().knowledgeBase),
          coordinator(std::make_unique<DictationCoordinator>(system.services(), composer)) {}

    UserDefaults defaults;
    AppSettings settings;
    PromptSettingsStore prompts;
    KnowledgeBaseStore knowledgeBase;
    TranscriptionHistoryStore history;
    NotesStore notes;
    BackendClient backend;
    SecureStore secureStore;
    SessionCoordinator session;
    AudioCaptureService recorder;
    GlobalHotkeyService hotkeys;
    RecordingOverlayController overlay;
    SoundFeedbackService sounds;
    MediaControlService media;
    ActiveAppContextService context;
    SelectedTextService selection;
    TextInsertionService insertion;
    SystemDictationServices system;
    PromptComposer composer;
    // Goes first when the test resets it (its last recording's clean-up runs on the services above).
    std::unique_ptr<DictationCoordinator> coordinator;
};
