// Cloud sync between two computers signed in to one account (two rigs with their own data folders,
// settings files and keyrings, one stand-in backend), and two accounts taking turns on one computer. Each
// sequence ends with both computers synced, and is checked on both and in the stand-in's stored
// configuration.
#include "StandinBackend.h"
#include "SyncRig.h"

#include <QTemporaryDir>

using namespace std::chrono_literals;

namespace {

const QString kAccount = QStringLiteral("google/ada@example.test");

DictionaryEntryDTO entry(const QString& term, const QString& note = {}) {
    DictionaryEntryDTO e;
    e.term = term;
    if (!note.isEmpty()) {
        e.note = note;
    }
    return e;
}

QStringList sorted(QStringList list) {
    list.sort();
    return list;
}

} // namespace

class TestConfigSyncComputers : public QObject {
    Q_OBJECT

    standin::StandinBackend m_backend;
    QString m_base;
    QString m_token;
    QTemporaryDir m_dirA;
    QTemporaryDir m_dirB;
    std::unique_ptr<QTemporaryDir> m_folderA;
    std::unique_ptr<QTemporaryDir> m_folderB;
    std::unique_ptr<SyncRig> m_a;
    std::unique_ptr<SyncRig> m_b;

    std::unique_ptr<SyncRig> start(const QTemporaryDir& folder, const QString& token,
                                   const QString& account = kAccount) {
        auto rig = std::make_unique<SyncRig>(m_base, folder.path());
        rig->account = account;
        rig->signIn(token);
        runTask(rig->sync.pullAndMerge()); // as at start-up
        return rig;
    }

    // The computer's next sync after an edit: the debounced push (which merges first) has finished.
    static void syncEdit(SyncRig& rig) {
        rig.scheduler.advance(ConfigSyncCoordinator::kPushDebounce);
        QTRY_VERIFY(rig.sync.statusText() != ConfigSyncCoordinator::kSyncingText);
    }

    // The computer's window is activated: it pulls.
    static void activate(SyncRig& rig) {
        rig.sync.pullFromCloud(true);
        QTRY_VERIFY(rig.sync.statusText() != ConfigSyncCoordinator::kSyncingText);
    }

    CloudConfigDTO cloud(const QString& token = {}) {
        BackendClient reader{QUrl(m_base)};
        return runTask(reader.getUserConfig(token.isEmpty() ? m_token : token, std::nullopt)).config;
    }

    static QStringList terms(const QList<DictionaryEntryDTO>& entries) {
        QStringList list;
        for (const DictionaryEntryDTO& e : entries) {
            list << e.term;
        }
        return sorted(list);
    }

    static QString note(const QList<DictionaryEntryDTO>& entries, const QString& term) {
        for (const DictionaryEntryDTO& e : entries) {
            if (e.term == term) {
                return e.note.value_or(QString());
            }
        }
        return QStringLiteral("<absent>");
    }

    static QString note(const SyncRig& rig, const QString& term) {
        return note(rig.knowledgeBase.dictionaryDTOs(), term);
    }

    static void editNote(SyncRig& rig, const QString& term, const QString& text) {
        rig.knowledgeBase.updateDictionaryTerm(rig.termId(term), term, text);
    }

    static void setDomain(SyncRig& rig, const QString& domain) {
        PromptSettings settings = rig.promptSettings.settings();
        settings.workDomainSelection = domain;
        rig.promptSettings.setSettings(settings);
    }

private slots:
    void initTestCase() {
        m_backend.start();
        m_base = QString::fromStdString(m_backend.baseUrl());
    }

    void init() {
        m_token = QString::fromStdString(m_backend.openSession());
        CloudConfigDTO seed;
        seed.settings = JSONValue::Object{
            {QStringLiteral("work_domain_selection"), JSONValue::string(QStringLiteral("general"))}};
        seed.dictionary = QList<DictionaryEntryDTO>{
            entry(QStringLiteral("Zorblax")), entry(QStringLiteral("Gadzook"), QStringLiteral("old note")),
            entry(QStringLiteral("Hobnob"))};
        ConfigEnvelopeDTO envelope;
        envelope.session_token = m_token;
        envelope.config = seed;
        BackendClient writer{QUrl(m_base)};
        runTask(writer.updateUserConfig(envelope));
        m_folderA = std::make_unique<QTemporaryDir>();
        m_folderB = std::make_unique<QTemporaryDir>();
        // Both computers are running and synced.
        m_a = start(*m_folderA, m_token);
        m_b = start(*m_folderB, m_token);
    }

    void cleanup() {
        m_a.reset();
        m_b.reset();
        m_folderA.reset();
        m_folderB.reset();
        m_backend.reset();
    }

    void twoComputersAgree_data() {
        QTest::addColumn<QString>("sequence");
        QTest::addColumn<QStringList>("terms");   // on A, on B and in the cloud
        QTest::addColumn<QString>("gadzookNote"); // the same
        QTest::addColumn<QString>("zorblaxNote"); // the same ("<absent>": no such entry)
        QTest::addColumn<QString>("domain");      // the same
        QTest::addColumn<QString>("noteOnB");     // a part of B's status line ("": nothing to say)

        const QStringList seed{"Gadzook", "Hobnob", "Zorblax"};
        QTest::newRow("1 both add while running")
            << "add" << QStringList{"Flimflam", "Gadzook", "Hobnob", "Quibbit", "Zorblax"} << "old note"
            << ""
            << "general"
            << "";
        QTest::newRow("2 A deletes, B edits something else, A restarts")
            << "delete" << QStringList{"Gadzook", "Hobnob", "Snorkel"} << "old note"
            << "<absent>"
            << "general"
            << "";
        QTest::newRow("2 A deletes while B edits that entry's note")
            << "delete vs edit" << seed << "old note"
            << "B's note"
            << "general"
            << "Deleted on one computer and edited on another: \u201cZorblax\u201d; the edited entry was "
               "kept.";
        QTest::newRow("3 A edits a note, B restarts") << "note" << seed << "A's note"
                                                      << ""
                                                      << "general"
                                                      << "";
        QTest::newRow("3 A sets the domain, B pushes an edit, A restarts")
            << "domain" << QStringList{"Gadzook", "Hobnob", "Snorkel", "Zorblax"} << "old note"
            << ""
            << "Accounting & Tax"
            << "";
        QTest::newRow("3 both edit the same note: the later sync wins")
            << "both edit" << seed << "B's note"
            << ""
            << "general"
            << "Changed on this computer and on another: \u201cGadzook\u201d; this computer's version was "
               "kept.";
        QTest::newRow("4 A's offline edits, then B's next push")
            << "offline" << QStringList{"Gadzook", "Offline1", "Snorkel", "Zorblax"} << "old note"
            << ""
            << "general"
            << "";
    }

    void twoComputersAgree() {
        QFETCH(QString, sequence);
        QFETCH(QStringList, terms);
        QFETCH(QString, gadzookNote);
        QFETCH(QString, zorblaxNote);
        QFETCH(QString, domain);
        QFETCH(QString, noteOnB);

        QString statusB;
        if (sequence == "add") {
            m_a->knowledgeBase.createDictionaryTerm(QStringLiteral("Quibbit"), QString());
            syncEdit(*m_a);
            m_b->knowledgeBase.createDictionaryTerm(QStringLiteral("Flimflam"), QString());
            syncEdit(*m_b);
            statusB = m_b->sync.statusText();
            activate(*m_a); // A's window is activated: B's addition appears without a restart
        } else if (sequence == "delete") {
            m_a->knowledgeBase.deleteDictionaryTerm(m_a->termId(QStringLiteral("Zorblax")));
            syncEdit(*m_a);
            m_b->knowledgeBase.createDictionaryTerm(QStringLiteral("Snorkel"), QString());
            syncEdit(*m_b);
            statusB = m_b->sync.statusText();
            m_a.reset();
            m_a = start(*m_folderA, m_token);
        } else if (sequence == "delete vs edit") {
            m_a->knowledgeBase.deleteDictionaryTerm(m_a->termId(QStringLiteral("Zorblax")));
            syncEdit(*m_a);
            editNote(*m_b, QStringLiteral("Zorblax"), QStringLiteral("B's note"));
            syncEdit(*m_b);
            statusB = m_b->sync.statusText();
            activate(*m_a);
        } else if (sequence == "note") {
            editNote(*m_a, QStringLiteral("Gadzook"), QStringLiteral("A's note"));
            syncEdit(*m_a);
            m_b.reset();
            m_b = start(*m_folderB, m_token);
            statusB = m_b->sync.statusText();
            // Later syncs change nothing: the cloud no longer flips.
            m_b->knowledgeBase.createDictionaryTerm(QStringLiteral("Tmp"), QString());
            m_b->knowledgeBase.deleteDictionaryTerm(m_b->termId(QStringLiteral("Tmp")));
            syncEdit(*m_b);
            activate(*m_a);
        } else if (sequence == "domain") {
            setDomain(*m_a, QStringLiteral("Accounting & Tax"));
            syncEdit(*m_a);
            m_b->knowledgeBase.createDictionaryTerm(QStringLiteral("Snorkel"), QString());
            syncEdit(*m_b);
            statusB = m_b->sync.statusText();
            m_a.reset();
            m_a = start(*m_folderA, m_token);
        } else if (sequence == "both edit") {
            editNote(*m_a, QStringLiteral("Gadzook"), QStringLiteral("A's note"));
            syncEdit(*m_a);
            editNote(*m_b, QStringLiteral("Gadzook"), QStringLiteral("B's note"));
            syncEdit(*m_b);
            statusB = m_b->sync.statusText();
            activate(*m_a);
        } else if (sequence == "offline") {
            m_backend.setMissing("/api/user/config", 404);
            m_a->knowledgeBase.createDictionaryTerm(QStringLiteral("Offline1"), QString());
            m_a->knowledgeBase.deleteDictionaryTerm(m_a->termId(QStringLiteral("Hobnob")));
            syncEdit(*m_a);
            QVERIFY(m_a->sync.retryPending());
            m_backend.reset();
            m_a->sync.retryIfPending(); // back online
            QTRY_VERIFY(!m_a->sync.retryPending());
            QTRY_VERIFY(m_a->sync.statusText() != ConfigSyncCoordinator::kSyncingText);
            m_b->knowledgeBase.createDictionaryTerm(QStringLiteral("Snorkel"), QString());
            syncEdit(*m_b);
            statusB = m_b->sync.statusText();
            activate(*m_a);
        }
        if (!noteOnB.isEmpty()) {
            QVERIFY2(statusB.contains(noteOnB), qPrintable(statusB));
            if (sequence != "note") {
                QCOMPARE(m_b->sync.mergeNote(), noteOnB); // what the window's notice shows
            }
        } else {
            QVERIFY2(!statusB.contains(QStringLiteral("was kept")), qPrintable(statusB));
        }

        const CloudConfigDTO stored = cloud();
        const QList<DictionaryEntryDTO> inCloud = stored.dictionary.value_or(QList<DictionaryEntryDTO>{});
        for (const auto& [name, rig] : {std::pair{"A", m_a.get()}, std::pair{"B", m_b.get()}}) {
            QVERIFY2(sorted(rig->terms()) == terms,
                     qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(name),
                                                             rig->terms().join(QLatin1Char(',')))));
            QCOMPARE(note(*rig, QStringLiteral("Gadzook")), gadzookNote);
            QCOMPARE(note(*rig, QStringLiteral("Zorblax")), zorblaxNote);
            QCOMPARE(rig->promptSettings.settings().workDomainSelection, domain);
        }
        QCOMPARE(TestConfigSyncComputers::terms(inCloud), terms);
        QCOMPARE(note(inCloud, QStringLiteral("Gadzook")), gadzookNote);
        QCOMPARE(note(inCloud, QStringLiteral("Zorblax")), zorblaxNote);
        QCOMPARE(stored.settings->at(QStringLiteral("work_domain_selection")).stringValue(), domain);

        // At rest: another round of syncs on both changes nothing anywhere.
        m_backend.reset();
        runTask(m_a->sync.pullAndMerge());
        runTask(m_b->sync.pullAndMerge());
        int gets = 0;
        int posts = 0;
        for (const auto& request : m_backend.received()) {
            gets += request.method == "GET" ? 1 : 0;
            posts += request.method == "POST" ? 1 : 0;
        }
        QCOMPARE(gets, 2);
        QCOMPARE(posts, 0);
    }

    // One computer, two accounts taking turns. What came from Ada's cloud never reaches Bob's (entries and
    // settings); what was made while nobody was signed in joins the next account; a deletion Ada made
    // offline stays with her until she signs in again, even with Bob's turn in between.
    void accountsTakeTurnsOnOneComputer_data() {
        QTest::addColumn<bool>("bobBetween");
        QTest::newRow("Ada, Bob, Ada") << true;
        QTest::newRow("Ada signs out and in again") << false;
    }
    void accountsTakeTurnsOnOneComputer() {
        QFETCH(bool, bobBetween);
        const QString bob = QStringLiteral("google/bob@example.test");
        const QString bobToken = QString::fromStdString(m_backend.openSession());
        QTemporaryDir folder;
        // Ada's cloud: ten entries and her domain.
        CloudConfigDTO ada;
        ada.settings = JSONValue::Object{
            {QStringLiteral("work_domain_selection"), JSONValue::string(QStringLiteral("Accounting & Tax"))}};
        QList<DictionaryEntryDTO> adaTerms;
        for (int i = 0; i < 10; ++i) {
            adaTerms << entry(QStringLiteral("Ada%1").arg(i));
        }
        ada.dictionary = adaTerms;
        ConfigEnvelopeDTO envelope;
        envelope.session_token = m_token;
        envelope.config = ada;
        BackendClient writer{QUrl(m_base)};
        runTask(writer.updateUserConfig(envelope));

        std::unique_ptr<SyncRig> rig = start(folder, m_token);
        QCOMPARE(rig->terms().size(), 10);
        QCOMPARE(rig->promptSettings.settings().workDomainSelection, QStringLiteral("Accounting & Tax"));
        // Offline, Ada deletes an entry; she signs out before it could sync.
        m_backend.setMissing("/api/user/config", 404);
        rig->knowledgeBase.deleteDictionaryTerm(rig->termId(QStringLiteral("Ada3")));
        syncEdit(*rig);
        m_backend.reset();
        rig->session.clearSavedSession();
        // Signed out, someone adds a word.
        rig->knowledgeBase.createDictionaryTerm(QStringLiteral("Loose"), QString());

        if (bobBetween) {
            rig->account = bob;
            rig->signIn(bobToken);
            runTask(rig->sync.pullAndMerge());
            const CloudConfigDTO bobCloud = cloud(bobToken);
            QCOMPARE(terms(bobCloud.dictionary.value_or(QList<DictionaryEntryDTO>{})), QStringList{"Loose"});
            QCOMPARE(bobCloud.settings->at(QStringLiteral("work_domain_selection")).stringValue(),
                     QStringLiteral("general"));
            QCOMPARE(rig->terms(), QStringList{"Loose"});
            QCOMPARE(rig->promptSettings.settings().workDomainSelection, QStringLiteral("general"));
            rig->session.clearSavedSession();
        }

        rig->account = kAccount;
        rig->signIn(m_token);
        runTask(rig->sync.pullAndMerge());
        QStringList expected;
        for (int i = 0; i < 10; ++i) {
            if (i != 3) {
                expected << QStringLiteral("Ada%1").arg(i);
            }
        }
        if (!bobBetween) {
            expected << QStringLiteral("Loose"); // made while signed out: joins whoever signs in next
        }
        expected.sort();
        QCOMPARE(terms(cloud().dictionary.value_or(QList<DictionaryEntryDTO>{})), expected);
        QCOMPARE(sorted(rig->terms()), expected);
        QCOMPARE(rig->promptSettings.settings().workDomainSelection, QStringLiteral("Accounting & Tax"));
        if (bobBetween) {
            QCOMPARE(terms(cloud(bobToken).dictionary.value_or(QList<DictionaryEntryDTO>{})),
                     QStringList{"Loose"});
        }
    }

    // A running computer that is left alone still takes the other's edits, at its interval.
    void runningComputerPullsAtItsInterval() {
        m_b->sync.startPeriodicPulls();
        m_a->knowledgeBase.createDictionaryTerm(QStringLiteral("Quibbit"), QString());
        syncEdit(*m_a);
        m_b->scheduler.advance(ConfigSyncCoordinator::kPeriodicPullInterval - 1ms);
        QTest::qWait(50);
        QVERIFY(!m_b->terms().contains(QStringLiteral("Quibbit")));
        m_b->scheduler.advance(1ms);
        QTRY_VERIFY(m_b->terms().contains(QStringLiteral("Quibbit")));
    }

    // An answer that arrives after the user signed out belongs to a session that is over: it is neither
    // merged nor reported as a refusal.
    void pullAnsweredAfterSignOutIsDropped() {
        editNote(*m_b, QStringLiteral("Gadzook"), QStringLiteral("from B"));
        syncEdit(*m_b);
        const auto pull = [](SyncRig* rig) -> QCoro::Task<> { co_await rig->sync.pullAndMerge(); };
        m_backend.setDelay("/api/user/config", 300ms);
        QCoro::Task<> running = pull(m_a.get());
        QTest::qWait(50);
        m_a->session.clearSavedSession();
        QTest::qWait(600);
        m_backend.setDelay("/api/user/config", 0ms);
        QCOMPARE(note(*m_a, QStringLiteral("Gadzook")), QStringLiteral("old note"));
        QCOMPARE(m_a->sync.failureText(), QString());
        QVERIFY2(!m_a->sync.statusText().contains(QStringLiteral("did not accept")),
                 qPrintable(m_a->sync.statusText()));
    }
};

QTEST_GUILESS_MAIN(TestConfigSyncComputers)
#include "tst_config_sync_computers.moc"
