// Cloud configuration sync against the stand-in backend's stored configuration: what a pull merges and
// reports, what a push sends, the one-second debounce on a manual scheduler, the signed-out path, a push
// that must not overwrite the cloud before a pull has succeeded, edits and deletions made while the
// backend was unreachable (kept through the next pull and across a restart), and when a failed sync is
// retried (and when not: a rotated session token is no reason to pull).
#include "AppSettings.h"
#include "BackendClient.h"
#include "ConfigSyncCoordinator.h"
#include "KnowledgeBaseStore.h"
#include "ManualScheduler.h"
#include "PendingConfigEdits.h"
#include "PromptSettingsStore.h"
#include "RunTask.h"
#include "RuntimeLogCapture.h"
#include "SecureStore.h"
#include "SessionCoordinator.h"
#include "StandinBackend.h"
#include "SyncRig.h"
#include "SyncWording.h"
#include "UserDefaults.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <stdexcept>
#include <tuple>
#include <vector>

#include <sys/stat.h>

using namespace std::chrono_literals;

namespace {

DictionaryEntryDTO entry(const QString& term) {
    DictionaryEntryDTO e;
    e.term = term;
    return e;
}

QStringList termTexts(const QList<DictionaryEntryDTO>& entries) {
    QStringList texts;
    for (const DictionaryEntryDTO& e : entries) {
        texts << e.term;
    }
    texts.sort();
    return texts;
}

const std::string kConfigPath = "/api/user/config";

SnippetDTO snippet(const QString& title, const QString& value) {
    SnippetDTO s;
    s.title = title;
    s.value = value;
    return s;
}

QStringList snippetTitles(const QList<SnippetDTO>& snippets) {
    QStringList titles;
    for (const SnippetDTO& s : snippets) {
        titles << s.title;
    }
    titles.sort();
    return titles;
}

QStringList localSnippetTitles(const KnowledgeBaseStore& store) {
    QStringList titles;
    for (const KnowledgeSnippet& s : store.snippets()) {
        titles << s.title;
    }
    titles.sort();
    return titles;
}

} // namespace

class TestConfigSync : public QObject {
    Q_OBJECT

    standin::StandinBackend m_backend;
    QString m_base;
    QString m_token;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<SyncRig> m_rig;

    // The same computer started again: new stores and a new coordinator over the same files.
    void restart() {
        m_rig.reset();
        m_rig = std::make_unique<SyncRig>(m_base, m_dir->path());
    }

    int configRequests(const std::string& method) const {
        int count = 0;
        for (const auto& request : m_backend.received()) {
            if (request.path == "/api/user/config" && request.method == method) {
                ++count;
            }
        }
        return count;
    }

    // Stores `config` as the cloud copy of the session, as another device would.
    void seedCloud(const CloudConfigDTO& config, const QString& token = {}) {
        ConfigEnvelopeDTO envelope;
        envelope.session_token = token.isEmpty() ? m_token : token;
        envelope.config = config;
        BackendClient otherDevice{QUrl(m_base)};
        runTask(otherDevice.updateUserConfig(envelope));
    }

    CloudConfigDTO cloudCopy(const QString& token = {}) {
        BackendClient otherDevice{QUrl(m_base)};
        return runTask(otherDevice.getUserConfig(token.isEmpty() ? m_token : token, std::nullopt)).config;
    }

    // An earlier run synced: the cloud and this computer agree on the threshold 200, the prompt "From the
    // cloud", the terms Kubernetes and Quillvane and the snippets Address and Signature. Then the computer
    // starts again, not yet signed in.
    void syncedInAnEarlierRun() {
        CloudConfigDTO config;
        config.settings = JSONValue::Object{
            {QStringLiteral("silence_threshold"), JSONValue::number(200)},
            {QStringLiteral("custom_prompt"), JSONValue::string(QStringLiteral("From the cloud"))}};
        config.snippets = QList<SnippetDTO>{snippet(QStringLiteral("Address"), QStringLiteral("1 Main St")),
                                            snippet(QStringLiteral("Signature"), QStringLiteral("Ann"))};
        config.dictionary = QList<DictionaryEntryDTO>{entry(QStringLiteral("Quillvane")),
                                                      entry(QStringLiteral("Kubernetes"))};
        seedCloud(config);
        m_rig->signIn(m_token);
        runTask(m_rig->sync.pullAndMerge());
        QCOMPARE(m_rig->sync.statusText(), ConfigSyncCoordinator::kUpdatedText);
        QCOMPARE(m_rig->appSettings.silenceThreshold(), 200);
        QVERIFY(m_rig->sync.pendingEdits().isEmpty());
        restart();
        m_backend.reset();
    }

    // The stand-in cannot give the configuration: a 503 for the next request, or the endpoint missing
    // until reset().
    void failConfigRequests(const QString& how) {
        if (how == QLatin1String("503")) {
            m_backend.scriptNext(kConfigPath, {503, R"({"detail":"maintenance"})"});
        } else {
            m_backend.setMissing(kConfigPath, 404);
        }
    }

    void makeEdit(const QString& edit) {
        if (edit == QLatin1String("threshold")) {
            m_rig->appSettings.setSilenceThreshold(350);
        } else if (edit == QLatin1String("prompt")) {
            PromptSettings prompt = m_rig->promptSettings.settings();
            prompt.customPrompt = QStringLiteral("Mine");
            m_rig->promptSettings.setSettings(prompt);
        } else if (edit == QLatin1String("delete term")) {
            m_rig->knowledgeBase.deleteDictionaryTerm(m_rig->termId(QStringLiteral("Kubernetes")));
        } else if (edit == QLatin1String("delete snippet")) {
            m_rig->knowledgeBase.deleteSnippet(m_rig->snippetId(QStringLiteral("Address")));
        } else if (edit == QLatin1String("rename snippet")) {
            m_rig->knowledgeBase.updateSnippet(m_rig->snippetId(QStringLiteral("Address")),
                                               QStringLiteral("Home address"), QStringLiteral("1 Main St"));
        } else {
            QFAIL("unknown edit");
        }
    }

    // This computer and the cloud both hold these values.
    void expectEverywhere(int threshold, const QString& prompt, const QStringList& terms,
                          const QStringList& snippets) {
        QCOMPARE(m_rig->appSettings.silenceThreshold(), threshold);
        QCOMPARE(m_rig->promptSettings.settings().customPrompt, prompt);
        QCOMPARE(m_rig->terms(), terms);
        QCOMPARE(localSnippetTitles(m_rig->knowledgeBase), snippets);
        const CloudConfigDTO stored = cloudCopy();
        QVERIFY(stored.settings);
        QCOMPARE(stored.settings->at(QStringLiteral("silence_threshold")).numberValue(), double(threshold));
        QCOMPARE(stored.settings->at(QStringLiteral("custom_prompt")).stringValue(), prompt);
        QCOMPARE(termTexts(stored.dictionary.value_or(QList<DictionaryEntryDTO>{})), terms);
        QCOMPARE(snippetTitles(stored.snippets.value_or(QList<SnippetDTO>{})), snippets);
    }

private slots:
    void initTestCase() {
        m_backend.start();
        m_base = QString::fromStdString(m_backend.baseUrl());
    }

    void init() {
        m_token = QString::fromStdString(m_backend.openSession());
        m_dir = std::make_unique<QTemporaryDir>();
        m_rig = std::make_unique<SyncRig>(m_base, m_dir->path());
        m_backend.reset();
    }

    void cleanup() {
        m_rig.reset();
        m_dir.reset();
        m_backend.reset();
    }

    void pullReportsWhatTheCloudHeld_data() {
        QTest::addColumn<QString>("cloud"); // "none", "equal", "extra snippet"
        QTest::addColumn<QString>("status");
        QTest::addColumn<QStringList>("localAfter");
        QTest::addColumn<int>("pushes");

        QTest::newRow("empty cloud: the local state is uploaded")
            << "none"
            << "Configuration synced to cloud." << QStringList{"Local"} << 1;
        QTest::newRow("cloud equals local: nothing to send")
            << "equal"
            << "Knowledge Base sync complete." << QStringList{"Local"} << 0;
        QTest::newRow("cloud has a new snippet")
            << "extra snippet"
            << "Knowledge Base updated from cloud sync." << QStringList{"Local", "Remote"} << 1;
    }

    void pullReportsWhatTheCloudHeld() {
        QFETCH(QString, cloud);
        QFETCH(QString, status);
        QFETCH(QStringList, localAfter);
        QFETCH(int, pushes);

        m_rig->knowledgeBase.createSnippet(QStringLiteral("Local"), QStringLiteral("from this computer"));
        m_rig->signIn(m_token);
        if (cloud == QLatin1String("equal")) {
            seedCloud(m_rig->sync.localConfig());
        } else if (cloud == QLatin1String("extra snippet")) {
            CloudConfigDTO config;
            config.snippets =
                QList<SnippetDTO>{snippet(QStringLiteral("Remote"), QStringLiteral("elsewhere"))};
            seedCloud(config);
        }
        m_backend.reset();

        RuntimeLogCapture log;
        QSignalSpy statusChanges(&m_rig->sync, &ConfigSyncCoordinator::statusTextChanged);
        runTask(m_rig->sync.pullAndMerge());

        QCOMPARE(m_rig->sync.statusText(), status);
        QCOMPARE(configRequests("GET"), 1);
        QCOMPARE(configRequests("POST"), pushes);
        QCOMPARE(localSnippetTitles(m_rig->knowledgeBase), localAfter);
        // The cloud holds what this computer holds.
        const CloudConfigDTO stored = cloudCopy();
        QCOMPARE(snippetTitles(stored.snippets.value_or(QList<SnippetDTO>{})), localAfter);
        QVERIFY(stored.settings && stored.settings->count(QStringLiteral("transcription_model")) == 1);
        QVERIFY(stored.settings->count(QStringLiteral("silence_threshold")) == 1);
        QVERIFY(log.entries().contains(QStringLiteral("INFO Knowledge base sync pull requested")));
        // The session token is a credential: no line shows it.
        for (const QString& line : log.entries()) {
            QVERIFY2(!line.contains(m_token), qPrintable(line));
        }
    }

    void promptSettingsWinOnASharedKey() {
        const JSONValue::Object merged = ConfigSyncCoordinator::mergedSettings(
            {{QStringLiteral("shared"), JSONValue::string(QStringLiteral("app"))},
             {QStringLiteral("only_app"), JSONValue::boolean(true)}},
            {{QStringLiteral("shared"), JSONValue::string(QStringLiteral("prompt"))},
             {QStringLiteral("only_prompt"), JSONValue::number(2)}});
        QCOMPARE(merged.size(), std::size_t(3));
        QCOMPARE(merged.at(QStringLiteral("shared")).stringValue(), QStringLiteral("prompt"));
        QCOMPARE(merged.at(QStringLiteral("only_app")).boolValue(), true);
        QCOMPARE(merged.at(QStringLiteral("only_prompt")).numberValue(), 2.0);
    }

    void pullWithoutSessionSendsNothing() {
        runTask(m_rig->sync.pullAndMerge());
        QCOMPARE(m_rig->sync.statusText(), ConfigSyncCoordinator::kNeedsSessionText);
        QVERIFY(m_backend.received().empty());
    }

    void burstOfEditsMakesOnePushOneSecondAfterTheLast() {
        m_rig->signIn(m_token);
        runTask(m_rig->sync.pullAndMerge());
        m_backend.reset();

        m_rig->knowledgeBase.createSnippet(QStringLiteral("One"), QStringLiteral("1"));
        m_rig->scheduler.advance(200ms);
        m_rig->knowledgeBase.createDictionaryTerm(QStringLiteral("Two"), QString());
        m_rig->scheduler.advance(200ms);
        m_rig->knowledgeBase.createSnippet(QStringLiteral("Three"), QStringLiteral("3"));

        m_rig->scheduler.advance(999ms);
        QTest::qWait(50);
        QCOMPARE(configRequests("POST"), 0);
        m_rig->scheduler.advance(1ms);
        QTRY_COMPARE(m_rig->sync.statusText(), ConfigSyncCoordinator::kSavedText);
        m_rig->scheduler.advance(5s);
        QTest::qWait(50);
        QCOMPARE(configRequests("POST"), 1);
        QCOMPARE(configRequests("GET"), 1); // the push merges the cloud's state first
        const CloudConfigDTO stored = cloudCopy();
        QCOMPARE(snippetTitles(stored.snippets.value_or(QList<SnippetDTO>{})), (QStringList{"One", "Three"}));
        QCOMPARE(stored.dictionary.value_or(QList<DictionaryEntryDTO>{}).size(), 1);
    }

    // Nothing is sent and nothing failed: the edit waits for a sign-in, and records no pending edit (the
    // next account's merge takes the local entries as they are).
    void editWhileSignedOutSaysItSyncsAfterSignIn() {
        m_rig->knowledgeBase.createDictionaryTerm(QStringLiteral("Quillvane"), QString());
        m_rig->knowledgeBase.deleteDictionaryTerm(m_rig->knowledgeBase.dictionaryTerms().first().id);
        QCOMPARE(m_rig->sync.statusText(), ConfigSyncCoordinator::kSyncsAfterSignInText);
        m_rig->scheduler.advance(1s);
        QTest::qWait(50);
        QCOMPARE(m_rig->sync.statusText(), ConfigSyncCoordinator::kSyncsAfterSignInText);
        QCOMPARE(m_rig->sync.failureText(), QString());
        QVERIFY(m_rig->sync.pendingEdits().isEmpty());
        QVERIFY(m_backend.received().empty());
    }

    // Two accounts on one computer. Ann edits while the backend cannot be reached, then her session ends
    // (she signs out, or the backend refuses it) and someone signs in. Her unsynced edits belong to her
    // session: they never reach Bob's cloud, and they do reach hers when she is the one signing in again.
    // The local entries still merge into whoever signs in next.
    void pendingEditsStayWithTheirAccount_data() {
        QTest::addColumn<QString>("edit");
        QTest::addColumn<QString>("ending");
        QTest::addColumn<bool>("annAgain");
        QTest::addColumn<bool>("bobEditsFirst"); // Bob edits a setting before his first merge
        QTest::addColumn<QStringList>("annTerms");
        QTest::addColumn<int>("annThreshold");
        QTest::addColumn<QStringList>("bobTerms");
        QTest::addColumn<int>("bobThreshold");
        const QStringList ann{"Epsilon"};
        const QStringList bob{"Beta", "Epsilon"};
        QTest::newRow("delete, sign-out, Bob") << "delete"
                                               << "sign-out" << false << false << ann << 200 << bob << 500;
        QTest::newRow("setting, sign-out, Bob") << "setting"
                                                << "sign-out" << false << false << ann << 200 << bob << 500;
        QTest::newRow("add, sign-out, Bob")
            << "add"
            << "sign-out" << false << false << ann << 200 << QStringList{"Beta", "Epsilon", "Zeta"} << 500;
        QTest::newRow("delete, refused, Bob") << "delete"
                                              << "refused" << false << false << ann << 200 << bob << 500;
        QTest::newRow("setting, refused, Bob") << "setting"
                                               << "refused" << false << false << ann << 200 << bob << 500;
        QTest::newRow("delete, refused, Ann again")
            << "delete"
            << "refused" << true << false << QStringList{} << 200 << bob << 500;
        QTest::newRow("setting, refused, Ann again")
            << "setting"
            << "refused" << true << false << ann << 350 << bob << 500;
        // Ann's deletion stays hers although Bob's own edit is recorded before his first merge; his
        // edit is his.
        QTest::newRow("delete, refused, Bob edits before his first merge")
            << "delete"
            << "refused" << false << true << ann << 200 << bob << 420;
    }
    void pendingEditsStayWithTheirAccount() {
        QFETCH(QString, edit);
        QFETCH(QString, ending);
        QFETCH(bool, annAgain);
        QFETCH(bool, bobEditsFirst);
        QFETCH(QStringList, annTerms);
        QFETCH(int, annThreshold);
        QFETCH(QStringList, bobTerms);
        QFETCH(int, bobThreshold);
        const auto cloud = [](int threshold, const QStringList& terms) {
            CloudConfigDTO config;
            config.settings =
                JSONValue::Object{{QStringLiteral("silence_threshold"), JSONValue::number(threshold)}};
            QList<DictionaryEntryDTO> entries;
            for (const QString& term : terms) {
                entries << entry(term);
            }
            config.dictionary = entries;
            return config;
        };
        const QString bobToken = QString::fromStdString(m_backend.openSession());
        seedCloud(cloud(200, {"Epsilon"}));
        seedCloud(cloud(500, {"Beta", "Epsilon"}), bobToken);
        m_rig->signIn(m_token);
        runTask(m_rig->sync.pullAndMerge());
        QCOMPARE(m_rig->terms(), QStringList{"Epsilon"});

        // Offline, Ann edits; the push fails and the edit stays pending.
        failConfigRequests(QStringLiteral("missing"));
        if (edit == "delete") {
            m_rig->knowledgeBase.deleteDictionaryTerm(m_rig->termId(QStringLiteral("Epsilon")));
        } else if (edit == "setting") {
            m_rig->appSettings.setSilenceThreshold(350);
        } else {
            m_rig->knowledgeBase.createDictionaryTerm(QStringLiteral("Zeta"), QString());
        }
        m_rig->scheduler.advance(1s);
        QTRY_VERIFY(m_rig->sync.statusText().startsWith(ConfigSyncCoordinator::kSaveFailedPrefix));
        QCOMPARE(m_rig->sync.pendingEdits().isEmpty(), edit == "add"); // an addition needs no record

        if (ending == "sign-out") {
            m_rig->session.clearSavedSession();
            QVERIFY(m_rig->sync.pendingEdits().isEmpty());
        } else {
            m_rig->session.invalidateSessionDueToAuthenticationFailure(QStringLiteral("Session ended."));
        }
        m_backend.reset();
        m_rig->account =
            annAgain ? QStringLiteral("google/ann@example.test") : QStringLiteral("google/bob@example.test");
        m_rig->signIn(annAgain ? m_token : bobToken);
        if (bobEditsFirst) {
            m_rig->appSettings.setSilenceThreshold(420);
            QCOMPARE(m_rig->sync.pendingEdits().owner(), m_rig->account);
        }
        runTask(m_rig->sync.pullAndMerge());
        QVERIFY(m_rig->sync.pendingEdits().isEmpty());

        const CloudConfigDTO annCloud = cloudCopy(m_token);
        const CloudConfigDTO bobCloud = cloudCopy(bobToken);
        QCOMPARE(termTexts(annCloud.dictionary.value_or(QList<DictionaryEntryDTO>{})), annTerms);
        QCOMPARE(annCloud.settings->at(QStringLiteral("silence_threshold")).numberValue(),
                 double(annThreshold));
        QCOMPARE(termTexts(bobCloud.dictionary.value_or(QList<DictionaryEntryDTO>{})), bobTerms);
        QCOMPARE(bobCloud.settings->at(QStringLiteral("silence_threshold")).numberValue(),
                 double(bobThreshold));
    }

    // The owner of pending edits is the account of the first one: a later edit under another account does
    // not make the earlier ones its own.
    void pendingEditsKeepTheOwnerOfTheFirstEdit_data() {
        QTest::addColumn<QString>("later"); // who records the later edit
        QTest::addColumn<QString>("owner");
        QTest::newRow("Ann then Ann") << "ann"
                                      << "ann";
        QTest::newRow("Ann then Bob, before his first merge") << "bob"
                                                              << "ann";
    }
    void pendingEditsKeepTheOwnerOfTheFirstEdit() {
        QFETCH(QString, later);
        QFETCH(QString, owner);
        PendingConfigEdits edits(m_dir->path());
        const QUuid id = QUuid::createUuid();
        PendingConfigEdits::State state;
        state.settings = {{QStringLiteral("silence_threshold"), JSONValue::number(200)}};
        state.dictionary = {{id, QStringLiteral("Epsilon")}};
        edits.rebase(state);
        state.dictionary.clear();
        edits.observe(state, QStringLiteral("ann"));
        state.settings = {{QStringLiteral("silence_threshold"), JSONValue::number(420)}};
        edits.observe(state, later);
        QCOMPARE(edits.owner(), std::optional<QString>(owner));
        QVERIFY(edits.isDeletedTerm(QStringLiteral("Epsilon")));
        // And so after a restart.
        PendingConfigEdits reloaded(m_dir->path());
        QCOMPARE(reloaded.owner(), std::optional<QString>(owner));
    }

    // The backend refusing the session at the configuration endpoint ends the session as a refused
    // refresh does: the token is forgotten and removed, and no sync failure asks to "sign in to sync".
    void refusedSessionAtSyncEndsIt_data() {
        QTest::addColumn<QString>("request");
        QTest::newRow("pull") << "pull";
        QTest::newRow("scheduled push") << "push";
    }
    void refusedSessionAtSyncEndsIt() {
        QFETCH(QString, request);
        m_rig->signIn(m_token);
        QSignalSpy rejected(&m_rig->session, &SessionCoordinator::sessionRejected);
        if (request == "push") {
            runTask(m_rig->sync.pullAndMerge());
        }
        m_backend.scriptNext(kConfigPath, {401, R"({"error":"invalid session"})"});
        if (request == "pull") {
            runTask(m_rig->sync.pullAndMerge());
        } else {
            m_rig->knowledgeBase.createDictionaryTerm(QStringLiteral("Zeta"), QString());
            m_rig->scheduler.advance(1s);
        }
        QTRY_COMPARE(rejected.count(), 1);
        QCOMPARE(m_rig->session.activeSessionToken(), std::optional<QString>());
        QVERIFY(
            !m_rig->secrets->item(SecureStore::kDefaultService, SecureStore::kDefaultSessionTokenAccount));
        QCOMPARE(m_rig->sync.failureText(), QString());
        QCOMPARE(m_rig->sync.statusText(), ConfigSyncCoordinator::kIdleText);
        QVERIFY(!m_rig->sync.retryPending());
        QCOMPARE(m_rig->scheduler.pendingCount(), 0);
    }

    // The sync's texts name what happened in words, never the backend's raw answer.
    void failureTextsAreWordsNotRawAnswers_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("words");
        QTest::newRow("500") << 500 << QByteArray(R"({"error":"injected failure"})")
                             << QStringLiteral("the server could not take it right now (error 500).");
        // An answer past the client's limit is refused as it arrives; it is no HTTP status.
        QTest::newRow("answer too long")
            << 200 << QByteArray(R"({"config":{"injected":")") + QByteArray(5 * 1024 * 1024, 'x') + "\"}}"
            << QStringLiteral("the server's answer was too long to read.");
    }

    void failureTextsAreWordsNotRawAnswers() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, words);
        m_rig->signIn(m_token);
        m_backend.scriptNext(kConfigPath, {status, body.toStdString()});
        runTask(m_rig->sync.pullAndMerge());
        QCOMPARE(m_rig->sync.statusText(), ConfigSyncCoordinator::kSyncFailedPrefix + words);
        QCOMPARE(m_rig->sync.failureText(), QStringLiteral("Cloud sync failed: ") + words);
        QVERIFY(!m_rig->sync.failureText().contains(QStringLiteral("injected")));
    }

    // A failure stays published while the retry runs (the status says "Syncing..." then) and goes once a
    // push succeeds; the session-less failure is not one "Try Again" can mend; signing out forgets it.
    void failureLastsUntilASyncSucceeds() {
        m_rig->signIn(m_token);
        QSignalSpy failureChanges(&m_rig->sync, &ConfigSyncCoordinator::failureChanged);
        m_backend.scriptNext(kConfigPath, {503, R"({"detail":"maintenance"})"});
        runTask(m_rig->sync.pullAndMerge());
        QVERIFY2(m_rig->sync.statusText().startsWith(ConfigSyncCoordinator::kSyncFailedPrefix),
                 qPrintable(m_rig->sync.statusText()));
        // A pull alone failed: nothing of the user's waits, so it is the cloud's sync that failed.
        const QString failed = m_rig->sync.failureText();
        QVERIFY2(failed.startsWith(QLatin1String("Cloud sync failed: ")), qPrintable(failed));
        QCOMPARE(m_rig->sync.failureAdvice(), SyncWording::kServiceAdvice);
        QVERIFY(m_rig->sync.failureRetryable());
        QCOMPARE(failureChanges.size(), 1);

        QStringList failureWhileSyncing;
        auto watch = connect(&m_rig->sync, &ConfigSyncCoordinator::statusTextChanged, this, [&] {
            if (m_rig->sync.statusText() == ConfigSyncCoordinator::kSyncingText) {
                failureWhileSyncing << m_rig->sync.failureText();
            }
        });
        m_rig->sync.retryNow();
        m_rig->sync.retryNow(); // a second press while the first retry runs starts nothing
        QTRY_VERIFY(m_rig->sync.failureText().isEmpty());
        QCOMPARE(m_rig->sync.statusText(), ConfigSyncCoordinator::kUploadedText);
        disconnect(watch);
        QCOMPARE(failureWhileSyncing, QStringList{failed});
        QCOMPARE(m_rig->sync.failureAdvice(), QString());
        QCOMPARE(configRequests("GET"), 2);

        // Signing out forgets a failure.
        m_backend.scriptNext(kConfigPath, {503, R"({"detail":"maintenance"})"});
        runTask(m_rig->sync.pullAndMerge());
        QVERIFY(!m_rig->sync.failureText().isEmpty());
        m_rig->session.clearSavedSession();
        QCOMPARE(m_rig->sync.failureText(), QString());
        QCOMPARE(m_rig->sync.statusText(), ConfigSyncCoordinator::kIdleText);
    }

    void editAfterAFailedPullMergesBeforeItPushes() {
        CloudConfigDTO config;
        config.snippets =
            QList<SnippetDTO>{snippet(QStringLiteral("Other device"), QStringLiteral("added elsewhere"))};
        seedCloud(config);
        m_rig->signIn(m_token);
        m_backend.reset();

        // The start-up pull fails: the stand-in is unavailable for a moment.
        m_backend.scriptNext("/api/user/config", {503, R"({"detail":"maintenance"})"});
        runTask(m_rig->sync.pullAndMerge());
        QVERIFY2(m_rig->sync.statusText().startsWith(ConfigSyncCoordinator::kSyncFailedPrefix),
                 qPrintable(m_rig->sync.statusText()));

        // The first edit pulls and merges first; the push after it keeps the other device's snippet.
        m_rig->knowledgeBase.createSnippet(QStringLiteral("Mine"), QStringLiteral("typed here"));
        m_rig->scheduler.advance(1s);
        QTRY_COMPARE(m_rig->sync.statusText(), ConfigSyncCoordinator::kUpdatedText);
        QCOMPARE(localSnippetTitles(m_rig->knowledgeBase), (QStringList{"Mine", "Other device"}));
        QCOMPARE(snippetTitles(cloudCopy().snippets.value_or(QList<SnippetDTO>{})),
                 (QStringList{"Mine", "Other device"}));

        // Every later edit merges too, and with nothing new in the cloud says it was saved.
        m_backend.reset();
        m_rig->knowledgeBase.createSnippet(QStringLiteral("Later"), QStringLiteral("later"));
        m_rig->scheduler.advance(1s);
        QTRY_COMPARE(m_rig->sync.statusText(), ConfigSyncCoordinator::kSavedText);
        QCOMPARE(configRequests("GET"), 1);
        QCOMPARE(configRequests("POST"), 1);
    }

    void pullsAndPushesTakeTurns() {
        m_rig->signIn(m_token);
        runTask(m_rig->sync.pullAndMerge());
        m_backend.reset();
        m_backend.setDelay("/api/user/config", 300ms);

        // A pull is in flight when two debounced pushes fall due: they wait, and fold into one push.
        bool pullDone = false;
        auto pull = [&]() -> QCoro::Task<> {
            co_await m_rig->sync.pullAndMerge();
            pullDone = true;
        };
        QCoro::Task<> running = pull();
        m_rig->knowledgeBase.createSnippet(QStringLiteral("A"), QStringLiteral("a"));
        m_rig->scheduler.advance(1s);
        m_rig->knowledgeBase.createSnippet(QStringLiteral("B"), QStringLiteral("b"));
        m_rig->scheduler.advance(1s);
        QTRY_VERIFY(pullDone);
        QTRY_COMPARE(m_rig->sync.statusText(), ConfigSyncCoordinator::kSavedText);
        QTest::qWait(400);
        QCOMPARE(configRequests("GET"), 2);  // the pull, then the edits' push merging first
        QCOMPARE(configRequests("POST"), 1); // the pull found nothing to send; one push for both edits
        QCOMPARE(snippetTitles(cloudCopy().snippets.value_or(QList<SnippetDTO>{})), (QStringList{"A", "B"}));
        m_backend.setDelay("/api/user/config", 0ms);
    }
    void editAfterAFailedPullSurvivesTheMerge_data() {
        QTest::addColumn<QString>("edit");
        QTest::addColumn<QString>("failure"); // of the start-up pull: "503" or "missing" endpoint
        QTest::addColumn<int>("threshold");
        QTest::addColumn<QString>("prompt");
        QTest::addColumn<QStringList>("terms");
        QTest::addColumn<QStringList>("snippets");

        const QString cloudPrompt = QStringLiteral("From the cloud");
        const QStringList terms{"Kubernetes", "Quillvane"};
        const QStringList snippets{"Address", "Signature"};
        QTest::newRow("setting edited, pull answered 503")
            << "threshold"
            << "503" << 350 << cloudPrompt << terms << snippets;
        QTest::newRow("setting edited, endpoint missing")
            << "threshold"
            << "missing" << 350 << cloudPrompt << terms << snippets;
        QTest::newRow("prompt setting edited") << "prompt"
                                               << "503" << 200 << "Mine" << terms << snippets;
        QTest::newRow("dictionary term deleted")
            << "delete term"
            << "missing" << 200 << cloudPrompt << QStringList{"Quillvane"} << snippets;
        QTest::newRow("snippet deleted") << "delete snippet"
                                         << "503" << 200 << cloudPrompt << terms << QStringList{"Signature"};
        QTest::newRow("snippet renamed")
            << "rename snippet"
            << "missing" << 200 << cloudPrompt << terms << QStringList{"Home address", "Signature"};
    }

    void editAfterAFailedPullSurvivesTheMerge() {
        QFETCH(QString, edit);
        QFETCH(QString, failure);
        QFETCH(int, threshold);
        QFETCH(QString, prompt);
        QFETCH(QStringList, terms);
        QFETCH(QStringList, snippets);

        syncedInAnEarlierRun();
        // Started at login before the network was up: the start-up pull fails.
        failConfigRequests(failure);
        m_rig->signIn(m_token);
        runTask(m_rig->sync.pullAndMerge());
        QVERIFY2(m_rig->sync.statusText().startsWith(ConfigSyncCoordinator::kSyncFailedPrefix),
                 qPrintable(m_rig->sync.statusText()));
        m_backend.reset(); // the network is up

        QStringList shown;
        connect(&m_rig->sync, &ConfigSyncCoordinator::statusTextChanged, this,
                [&] { shown << m_rig->sync.statusText(); });
        makeEdit(edit);
        m_rig->scheduler.advance(1s);
        // The edit's push pulls first; the cloud's old values do not undo the edit.
        QTRY_COMPARE(m_rig->sync.statusText(), ConfigSyncCoordinator::kSavedText);
        expectEverywhere(threshold, prompt, terms, snippets);
        QVERIFY(m_rig->sync.pendingEdits().isEmpty());

        // The merge asked for no push of its own; nothing else runs later.
        m_rig->scheduler.advance(1min);
        QTest::qWait(50);
        QCOMPARE(configRequests("GET"), 2); // the edit's pull, and cloudCopy() above
        QCOMPARE(configRequests("POST"), 1);
        QCOMPARE(shown.count(ConfigSyncCoordinator::kSavedText), 1);
        QCOMPARE(m_rig->scheduler.pendingCount(), 0);
    }

    void pendingEditsSurviveARestart() {
        syncedInAnEarlierRun();
        // Offline for this whole run: the pull fails, and so does the save of the edits.
        failConfigRequests(QStringLiteral("missing"));
        m_rig->signIn(m_token);
        runTask(m_rig->sync.pullAndMerge());
        m_rig->appSettings.setSilenceThreshold(350);
        m_rig->knowledgeBase.deleteDictionaryTerm(m_rig->termId(QStringLiteral("Kubernetes")));
        m_rig->knowledgeBase.deleteSnippet(m_rig->snippetId(QStringLiteral("Address")));
        m_rig->scheduler.advance(1s);
        QTRY_VERIFY2(m_rig->sync.statusText().startsWith(ConfigSyncCoordinator::kSaveFailedPrefix),
                     qPrintable(m_rig->sync.statusText()));
        const QString file = m_rig->sync.pendingEdits().filePath();
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(file).constData(), &info), 0);
        QCOMPARE(info.st_mode & 07777, mode_t(0600));

        // Quit and start again, online this time.
        restart();
        QVERIFY(!m_rig->sync.pendingEdits().isEmpty());
        m_backend.reset();
        m_rig->signIn(m_token);
        runTask(m_rig->sync.pullAndMerge());
        QCOMPARE(m_rig->sync.statusText(), ConfigSyncCoordinator::kCompleteText);
        expectEverywhere(350, QStringLiteral("From the cloud"), {"Quillvane"}, {"Signature"});

        // Settled for good: the file holds nothing pending, and the cloud's values count again.
        restart();
        QVERIFY(m_rig->sync.pendingEdits().isEmpty());
        CloudConfigDTO config = cloudCopy();
        (*config.settings)[QStringLiteral("silence_threshold")] = JSONValue::number(420);
        config.dictionary->append(entry(QStringLiteral("Kubernetes")));
        seedCloud(config);
        m_rig->signIn(m_token);
        runTask(m_rig->sync.pullAndMerge());
        QCOMPARE(m_rig->appSettings.silenceThreshold(), 420);
        QCOMPARE(m_rig->terms(), (QStringList{"Kubernetes", "Quillvane"}));
    }

    void editDuringAPushStaysPendingUntilItsOwnPush() {
        m_rig->signIn(m_token);
        runTask(m_rig->sync.pullAndMerge());
        m_backend.setDelay(kConfigPath, 300ms);
        const int pushes = m_backend.receivedCount("POST", kConfigPath);
        m_rig->appSettings.setSilenceThreshold(300);
        m_rig->scheduler.advance(1s);
        QTRY_COMPARE(m_backend.receivedCount("POST", kConfigPath),
                     pushes + 1); // the push of 300 is on its way
        m_rig->appSettings.setSilenceThreshold(350);
        QTRY_COMPARE(m_rig->sync.statusText(), ConfigSyncCoordinator::kSavedText);
        // That push did not carry 350: the edit stays the user's until a push does.
        QCOMPARE(m_rig->sync.pendingEdits().editedSettings(), QSet<QString>{"silence_threshold"});
        m_backend.setDelay(kConfigPath, 0ms);
        m_rig->scheduler.advance(1s);
        QTRY_VERIFY(m_rig->sync.pendingEdits().isEmpty());
        QCOMPARE(cloudCopy().settings->at(QStringLiteral("silence_threshold")).numberValue(), 350.0);
    }

    void comingBackOnlineRetriesThePull_data() {
        QTest::addColumn<QString>("trigger");
        QTest::newRow("the application becomes active") << "active";
        QTest::newRow("another request succeeds") << "request";
        QTest::newRow("the back-off timer") << "timer";
    }

    void comingBackOnlineRetriesThePull() {
        QFETCH(QString, trigger);
        syncedInAnEarlierRun();
        // Meanwhile another device changed the threshold, turned auto-space off and added a term.
        CloudConfigDTO config = cloudCopy();
        (*config.settings)[QStringLiteral("silence_threshold")] = JSONValue::number(300);
        (*config.settings)[QStringLiteral("auto_space_enabled")] = JSONValue::boolean(false);
        config.dictionary->append(entry(QStringLiteral("Zephyr")));
        seedCloud(config);
        QVERIFY(m_rig->appSettings.autoSpaceEnabled());

        // Offline: the start-up pull fails (first failure), then the save of an edit (second failure).
        failConfigRequests(QStringLiteral("missing"));
        m_rig->signIn(m_token);
        runTask(m_rig->sync.pullAndMerge());
        m_rig->appSettings.setSilenceThreshold(350);
        m_rig->scheduler.advance(1s);
        QTRY_VERIFY2(m_rig->sync.statusText().startsWith(ConfigSyncCoordinator::kSaveFailedPrefix),
                     qPrintable(m_rig->sync.statusText()));
        QVERIFY(m_rig->sync.retryPending());

        m_backend.reset(); // back online; nothing pulls by itself before the trigger
        QTest::qWait(50);
        QCOMPARE(configRequests("GET"), 0);
        if (trigger == QLatin1String("active")) {
            m_rig->sync.retryIfPending();
        } else if (trigger == QLatin1String("request")) {
            runTask(m_rig->session.refreshSession(true));
        } else {
            m_rig->scheduler.advance(ConfigSyncCoordinator::kRetryDelayFirst * 2 - 1ms);
            QTest::qWait(50);
            QCOMPARE(configRequests("GET"), 0);
            m_rig->scheduler.advance(1ms);
        }
        // The edited key stays (changed on both sides: this computer's version, and the window says so);
        // the untouched ones and the new term come from the cloud.
        QTRY_VERIFY(m_rig->sync.statusText().startsWith(ConfigSyncCoordinator::kUpdatedText));
        QVERIFY2(m_rig->sync.statusText().contains(
                     QStringLiteral("Changed on this computer and on another: the setting \u201csilence "
                                    "threshold\u201d; this computer's version was kept.")),
                 qPrintable(m_rig->sync.statusText()));
        QCOMPARE(configRequests("GET"), 1);
        QCOMPARE(configRequests("POST"), 1);
        QVERIFY(!m_rig->appSettings.autoSpaceEnabled());
        expectEverywhere(350, QStringLiteral("From the cloud"), {"Kubernetes", "Quillvane", "Zephyr"},
                         {"Address", "Signature"});
        QVERIFY(!m_rig->sync.retryPending());
        QVERIFY(m_rig->sync.pendingEdits().isEmpty());
        QCOMPARE(m_rig->scheduler.pendingCount(), 0); // at rest again: no timer left
    }

    // The timed retries never give up while the failure lasts: the back-off doubles up to its cap, and
    // once the backend is back the next one syncs with the window left alone; then no timer runs.
    void timedRetriesBackOffAndKeepGoing() {
        m_rig->signIn(m_token);
        failConfigRequests(QStringLiteral("missing"));
        runTask(m_rig->sync.pullAndMerge());
        int pulls = 1;
        for (const std::chrono::seconds delay :
             {5s, 10s, 20s, 40s, 80s, 120s, 120s, 120s, 120s, 120s, 120s}) {
            QTRY_COMPARE(m_rig->scheduler.pendingCount(), 1); // the failure has set the next retry
            m_rig->scheduler.advance(delay - 1ms);
            QTest::qWait(20);
            QCOMPARE(configRequests("GET"), pulls);
            m_rig->scheduler.advance(1ms);
            ++pulls;
            QTRY_COMPARE(configRequests("GET"), pulls);
        }
        QTRY_VERIFY(m_rig->sync.statusText().startsWith(ConfigSyncCoordinator::kSyncFailedPrefix));
        QTRY_COMPARE(m_rig->scheduler.pendingCount(), 1);

        m_backend.reset();
        m_rig->scheduler.advance(ConfigSyncCoordinator::kRetryDelayMax);
        QTRY_COMPARE(m_rig->sync.statusText(), ConfigSyncCoordinator::kUploadedText);
        QVERIFY(!m_rig->sync.retryPending());
        QCOMPARE(m_rig->scheduler.pendingCount(), 0);
    }

    void rotatedTokensAreNoReasonToPull() {
        m_rig->signIn(m_token);
        runTask(m_rig->sync.pullAndMerge());
        m_backend.reset();
        // Each session answer carries a new token, as the backend may rotate it.
        const auto rotate = [this] {
            const std::string next = m_backend.openSession();
            m_backend.scriptNext("/api/session", {200, R"({"total_words":1,"total_minutes":0.5,)"
                                                       R"("lifetime_words":1,"lifetime_minutes":0.5,)"
                                                       R"("session_token":")" +
                                                           next + R"("})"});
            runTask(m_rig->session.refreshSession(true));
            QCOMPARE(m_rig->session.activeSessionToken(),
                     std::optional<QString>(QString::fromStdString(next)));
        };
        rotate();
        rotate();
        SessionResponseDTO snapshot; // a transcription answer rotates it too
        snapshot.session_token = QString::fromStdString(m_backend.openSession());
        m_rig->session.applySessionSnapshot(snapshot);
        QTest::qWait(50);
        QCOMPARE(configRequests("GET"), 0);

        // The session is the same whatever its token: an edit syncs with the rotated token.
        m_rig->knowledgeBase.createDictionaryTerm(QStringLiteral("Rotated"), QString());
        m_rig->scheduler.advance(1s);
        QTRY_COMPARE(m_rig->sync.statusText(), ConfigSyncCoordinator::kSavedText);
        QCOMPARE(configRequests("GET"), 1);
        QCOMPARE(configRequests("POST"), 1);

        // After a failed pull, the first successful answer retries it once; later rotations do not.
        failConfigRequests(QStringLiteral("503"));
        runTask(m_rig->sync.pullAndMerge());
        QVERIFY(m_rig->sync.retryPending());
        rotate();
        // (The stand-in's new token names a fresh, empty configuration.)
        QTRY_COMPARE(m_rig->sync.statusText(), ConfigSyncCoordinator::kUploadedText);
        QCOMPARE(configRequests("GET"), 3);
        rotate();
        rotate();
        QTest::qWait(50);
        QCOMPARE(configRequests("GET"), 3);
        QCOMPARE(m_rig->scheduler.pendingCount(), 0);
    }
};

QTEST_GUILESS_MAIN(TestConfigSync)
#include "tst_config_sync.moc"
