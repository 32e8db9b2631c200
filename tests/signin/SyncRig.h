#pragma once

// One computer's side of cloud sync for tests: every store and service the sync touches, on the files of
// one folder, with a keyring of its own and a manual scheduler.
#include "../stores/session/FakeSecretBackend.h"
#include "AppSettings.h"
#include "BackendClient.h"
#include "ConfigSyncCoordinator.h"
#include "KnowledgeBaseStore.h"
#include "ManualScheduler.h"
#include "PromptSettingsStore.h"
#include "RunTask.h"
#include "SecureStore.h"
#include "SessionCoordinator.h"
#include "UserDefaults.h"

#include <QDir>
#include <QTest>

#include <memory>
#include <optional>

// Talks to one stand-in. A second rig over the same folder is the same computer after a restart.
struct SyncRig {
    SyncRig(const QString& baseUrl, const QString& folder)
        : defaults(QDir(folder).filePath(QStringLiteral("settings.json"))), appSettings(defaults),
          promptSettings(defaults), knowledgeBase(folder), client(QUrl(baseUrl)),
          secrets(std::make_shared<FakeSecretBackend>()), secureStore(secrets), session(client, secureStore),
          scheduler(clock),
          sync(client, appSettings, session, promptSettings, knowledgeBase, scheduler, folder) {
        sync.setAccountSource([this] { return account; });
        knowledgeBase.onChange = [this] { sync.schedulePush(); };
        promptSettings.onChange = [this] { sync.schedulePush(); };
        appSettings.onChange = [this] { sync.schedulePush(); };
    }

    // Signs in with a session the stand-in knows.
    void signIn(const QString& token) {
        secrets->items[{SecureStore::kDefaultService, SecureStore::kDefaultSessionTokenAccount}] =
            token.toUtf8();
        runTask(session.bootstrapFromSecureStore());
        QCOMPARE(session.activeSessionToken(), std::optional<QString>(token));
    }

    QStringList terms() const {
        QStringList list;
        for (const DictionaryTerm& term : knowledgeBase.dictionaryTerms()) {
            list << term.term;
        }
        return list;
    }

    QUuid termId(const QString& text) const {
        for (const DictionaryTerm& term : knowledgeBase.dictionaryTerms()) {
            if (term.term == text) {
                return term.id;
            }
        }
        return {};
    }

    QUuid snippetId(const QString& title) const {
        for (const KnowledgeSnippet& snippet : knowledgeBase.snippets()) {
            if (snippet.title == title) {
                return snippet.id;
            }
        }
        return {};
    }

    UserDefaults defaults;
    AppSettings appSettings;
    PromptSettingsStore promptSettings;
    KnowledgeBaseStore knowledgeBase;
    BackendClient client;
    std::shared_ptr<FakeSecretBackend> secrets;
    SecureStore secureStore;
    SessionCoordinator session;
    ManualClock clock;
    ManualScheduler scheduler;
    ConfigSyncCoordinator sync;
    std::optional<QString> account = QStringLiteral("google/ann@example.test"); // who is signed in
};
