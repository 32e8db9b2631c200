// Cloud sync between two computers signed in to one account (two rigs with their own data folders,
// settings files and keyrings, one stand-in backend), and two accounts taking turns on one computer. Each
// sequence ends with both computers synced, and is checked on both and in the stand-in's stored
// configuration.
#include "StandinBackend.h"
#include "SyncRig.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace std::chrono_literals;

namespace {

const QString kAccount = QStringLiteral("google/ada@example.test");
// What a computer hears where a merge chose between two computers' changes.
const QString kKeptHere =
    QStringLiteral("Changed on this computer and on another: %1; this computer's version was kept.");
const QString kKeptThere =
    QStringLiteral("Changed on this computer and on another: %1; the other computer's version was kept.");
// What the computer whose version was not kept is given of it.
const QString kLost = QStringLiteral(" This computer's version of %1 was \u201c%2\u201d.");
const QString kKeptEdited =
    QStringLiteral("Deleted on one computer and edited on another: %1; the edited entry was kept.");
// What the computers hear of an entry kept where nothing could tell whether it had been deleted.
const QString kMaybeDeleted = QStringLiteral("Kept because this computer had them and the cloud did not, "
                                             "though they may have been deleted on another computer: %1.");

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

    // The computer's window is activated: it pulls (its pause after the last activation is over).
    static void activate(SyncRig& rig) {
        rig.scheduler.advance(ConfigSyncCoordinator::kActivationPullPause);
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

    // Both computers agree with a cloud whose history numbers its pushes (A pushed once since the seed).
    void agreeOnANumberedCloud() {
        m_a->knowledgeBase.createDictionaryTerm(QStringLiteral("Early"), QString());
        syncEdit(*m_a);
        activate(*m_b);
        QVERIFY(m_b->terms().contains(QStringLiteral("Early")));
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
        QTest::addColumn<QString>("noteOnB");     // a part of B's status line and B's notice
        QTest::addColumn<QString>("noteOnA");     // A's notice ("": nothing to say)

        const QStringList seed{"Gadzook", "Hobnob", "Zorblax"};
        QTest::newRow("1 both add while running")
            << "add" << QStringList{"Flimflam", "Gadzook", "Hobnob", "Quibbit", "Zorblax"} << "old note"
            << ""
            << "general"
            << ""
            << "";
        QTest::newRow("2 A deletes, B edits something else, A restarts")
            << "delete" << QStringList{"Gadzook", "Hobnob", "Snorkel"} << "old note"
            << "<absent>"
            << "general"
            << ""
            << "";
        QTest::newRow("2 A deletes while B edits that entry's note")
            << "delete vs edit" << seed << "old note"
            << "B's note"
            << "general" << kKeptEdited.arg("\u201cZorblax\u201d") << kKeptEdited.arg("\u201cZorblax\u201d");
        QTest::newRow("2 A edits an entry's note, B deletes that entry later")
            << "edit vs delete" << seed << "old note"
            << "A's note"
            << "general" << kKeptEdited.arg("\u201cZorblax\u201d") << kKeptEdited.arg("\u201cZorblax\u201d");
        QTest::newRow("3 A edits a note, B restarts") << "note" << seed << "A's note"
                                                      << ""
                                                      << "general"
                                                      << ""
                                                      << "";
        QTest::newRow("3 A sets the domain, B pushes an edit, A restarts")
            << "domain" << QStringList{"Gadzook", "Hobnob", "Snorkel", "Zorblax"} << "old note"
            << ""
            << "Accounting & Tax"
            << ""
            << "";
        QTest::newRow("3 both edit the same note: the later sync wins")
            << "both edit" << seed << "B's note"
            << ""
            << "general" << kKeptHere.arg("\u201cGadzook\u201d")
            << kKeptThere.arg("\u201cGadzook\u201d") + kLost.arg("\u201cGadzook\u201d", "A's note");
        QTest::newRow("4 A's offline edits, then B's next push")
            << "offline" << QStringList{"Gadzook", "Offline1", "Snorkel", "Zorblax"} << "old note"
            << ""
            << "general"
            << ""
            << "";
    }

    void twoComputersAgree() {
        QFETCH(QString, sequence);
        QFETCH(QStringList, terms);
        QFETCH(QString, gadzookNote);
        QFETCH(QString, zorblaxNote);
        QFETCH(QString, domain);
        QFETCH(QString, noteOnB);
        QFETCH(QString, noteOnA);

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
        } else if (sequence == "edit vs delete") {
            editNote(*m_a, QStringLiteral("Zorblax"), QStringLiteral("A's note"));
            syncEdit(*m_a);
            m_b->knowledgeBase.deleteDictionaryTerm(m_b->termId(QStringLiteral("Zorblax")));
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
        } else {
            QVERIFY2(!statusB.contains(QStringLiteral("was kept")), qPrintable(statusB));
        }
        // What the windows' notices show.
        QCOMPARE(m_b->sync.mergeNote(), noteOnB);
        QCOMPARE(m_a->sync.mergeNote(), noteOnA);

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
        // The notices stay until the user has seen them.
        QCOMPARE(m_b->sync.mergeNote(), noteOnB);
        QCOMPARE(m_a->sync.mergeNote(), noteOnA);
    }

    // The backend loses every session and cloud after B's addition reached it (A never pulled it); A signs
    // in first and fills the cloud from its own state. The cloud A filled is no record of B's entry being
    // deleted: B keeps it, and it reaches the cloud and A.
    void anEmptiedCloudDeletesNothing() {
        m_b->knowledgeBase.createDictionaryTerm(QStringLiteral("OnlyB"), QString());
        syncEdit(*m_b);
        QVERIFY(terms(cloud().dictionary.value_or(QList<DictionaryEntryDTO>{})).contains("OnlyB"));
        m_backend.forgetSessionsAndClouds();
        m_token = QString::fromStdString(m_backend.openSession());
        for (SyncRig* rig : {m_a.get(), m_b.get()}) {
            rig->session.clearSavedSession();
            rig->signIn(m_token);
            runTask(rig->sync.pullAndMerge());
        }
        activate(*m_a);
        const QStringList expected{"Gadzook", "Hobnob", "OnlyB", "Zorblax"};
        QCOMPARE(sorted(m_b->terms()), expected);
        QCOMPARE(sorted(m_a->terms()), expected);
        QCOMPARE(terms(cloud().dictionary.value_or(QList<DictionaryEntryDTO>{})), expected);
    }

    // Two saves within a second, each request taking 1.5 s: B's push was merged with the cloud as it was
    // before A's landed, and overwrites it. Neither edit is lost, and where both changed the same entry
    // each computer hears which version was kept.
    void savesWithinASecond_data() {
        QTest::addColumn<QString>("editOnB"); // B adds this entry, or gives Gadzook this note
        QTest::newRow("A edits a note, B adds an entry") << "add Racer";
        QTest::newRow("both edit the same note") << "note B's note";
    }
    void savesWithinASecond() {
        QFETCH(QString, editOnB);
        const std::string path = "/api/user/config";
        m_backend.setRecordLimit(1000);
        const std::size_t mark = m_backend.received().size();
        m_backend.setDelay(path, 1500ms);
        editNote(*m_a, QStringLiteral("Gadzook"), QStringLiteral("A's note"));
        m_a->scheduler.advance(ConfigSyncCoordinator::kPushDebounce);
        // B saves once A's push has begun (its read of the cloud arrived), long before A's upload can.
        const auto requestsSince = [&] {
            QStringList methods;
            const std::vector<standin::ReceivedRequest> all = m_backend.received();
            for (std::size_t i = mark; i < all.size(); ++i) {
                if (all[i].path == path) {
                    methods << QString::fromStdString(all[i].method);
                }
            }
            return methods;
        };
        QTRY_VERIFY_WITH_TIMEOUT(!requestsSince().isEmpty(), 10000);
        if (editOnB.startsWith("add ")) {
            m_b->knowledgeBase.createDictionaryTerm(editOnB.mid(4), QString());
        } else {
            editNote(*m_b, QStringLiteral("Gadzook"), editOnB.mid(5));
        }
        m_b->scheduler.advance(ConfigSyncCoordinator::kPushDebounce);
        for (SyncRig* rig : {m_a.get(), m_b.get()}) {
            QTRY_VERIFY_WITH_TIMEOUT(rig->sync.statusText() != ConfigSyncCoordinator::kSyncingText, 10000);
        }
        // The two overlapped: both had read the cloud before either upload arrived, and each request
        // waits as long, so B merged with the cloud as it was before A's landed.
        const QStringList overlapped = requestsSince();
        QVERIFY2(overlapped.mid(0, 2) == (QStringList{"GET", "GET"}), qPrintable(overlapped.join(' ')));
        QVERIFY2(overlapped.count("POST") >= 2, qPrintable(overlapped.join(' ')));
        m_backend.setDelay(path, 0ms);
        activate(*m_a);
        activate(*m_b);
        activate(*m_a);

        const CloudConfigDTO stored = cloud();
        const QList<DictionaryEntryDTO> inCloud = stored.dictionary.value_or(QList<DictionaryEntryDTO>{});
        const QString kept = note(inCloud, QStringLiteral("Gadzook"));
        QCOMPARE(note(*m_a, QStringLiteral("Gadzook")), kept);
        QCOMPARE(note(*m_b, QStringLiteral("Gadzook")), kept);
        QCOMPARE(sorted(m_a->terms()), terms(inCloud));
        QCOMPARE(sorted(m_b->terms()), terms(inCloud));
        if (editOnB.startsWith("add ")) {
            QCOMPARE(kept, QStringLiteral("A's note"));
            QVERIFY(terms(inCloud).contains(editOnB.mid(4)));
            QCOMPARE(m_a->sync.mergeNote(), QString());
            QCOMPARE(m_b->sync.mergeNote(), QString());
        } else {
            const QString gadzook = QStringLiteral("\u201cGadzook\u201d");
            SyncRig* keeper = kept == QStringLiteral("A's note") ? m_a.get() : m_b.get();
            SyncRig* other = keeper == m_a.get() ? m_b.get() : m_a.get();
            QCOMPARE(keeper->sync.mergeNote(), kKeptHere.arg(gadzook));
            const QString lost = other == m_a.get() ? QStringLiteral("A's note") : editOnB.mid(5);
            QCOMPARE(other->sync.mergeNote(), kKeptThere.arg(gadzook) + kLost.arg(gadzook, lost));
        }
    }

    // Three computers: A edits a note, C then adds an entry, and B, which saw neither, edits the same note
    // and keeps its version. A, whose edit was replaced, is told; C, whose push B had not seen either but
    // which changed nothing B replaced, is not.
    void onlyTheComputerWhoseEditWasReplacedIsTold() {
        QTemporaryDir folderC;
        std::unique_ptr<SyncRig> c = start(folderC, m_token);
        editNote(*m_a, QStringLiteral("Gadzook"), QStringLiteral("A's note"));
        syncEdit(*m_a);
        activate(*c);
        c->knowledgeBase.createDictionaryTerm(QStringLiteral("Quibbit"), QString());
        syncEdit(*c);
        editNote(*m_b, QStringLiteral("Gadzook"), QStringLiteral("B's note"));
        syncEdit(*m_b);
        for (SyncRig* rig : {m_a.get(), c.get()}) {
            activate(*rig);
            QCOMPARE(note(*rig, QStringLiteral("Gadzook")), QStringLiteral("B's note"));
        }
        const QString gadzook = QStringLiteral("\u201cGadzook\u201d");
        QCOMPARE(m_b->sync.mergeNote(), kKeptHere.arg(gadzook));
        QCOMPARE(m_a->sync.mergeNote(), kKeptThere.arg(gadzook) + kLost.arg(gadzook, "A's note"));
        QCOMPARE(c->sync.mergeNote(), QString());
        QCOMPARE(sorted(c->terms()), (QStringList{"Gadzook", "Hobnob", "Quibbit", "Zorblax"}));
    }

    // The notice of a choice between two computers' changes stays through later syncs, sign-outs and
    // restarts until the user dismisses it or changes that entry again.
    void mergeNoticeStaysUntilSeen_data() {
        QTest::addColumn<QString>("settledBy");
        QTest::newRow("dismissed") << "dismiss";
        QTest::newRow("that entry changed again") << "edit";
        QTest::newRow("another entry changed: it stays") << "other";
    }
    void mergeNoticeStaysUntilSeen() {
        QFETCH(QString, settledBy);
        editNote(*m_a, QStringLiteral("Gadzook"), QStringLiteral("A's note"));
        syncEdit(*m_a);
        editNote(*m_b, QStringLiteral("Gadzook"), QStringLiteral("B's note"));
        syncEdit(*m_b);
        activate(*m_a);
        const QString gadzook = QStringLiteral("\u201cGadzook\u201d");
        const QString notice = kKeptThere.arg(gadzook) + kLost.arg(gadzook, "A's note");
        QCOMPARE(m_a->sync.mergeNote(), notice);
        activate(*m_a); // bringing the window to the front again
        QCOMPARE(m_a->sync.mergeNote(), notice);
        // A sign-out hides it until the next sign-in; a restart keeps it, the text A lost with it.
        m_a->sync.showIdle();
        QCOMPARE(m_a->sync.mergeNote(), QString());
        activate(*m_a);
        QCOMPARE(m_a->sync.mergeNote(), notice);
        m_a.reset();
        m_a = start(*m_folderA, m_token);
        activate(*m_a);
        QCOMPARE(m_a->sync.mergeNote(), notice);
        if (settledBy == "dismiss") {
            m_a->sync.dismissMergeNote();
        } else if (settledBy == "edit") {
            editNote(*m_a, QStringLiteral("Gadzook"), QStringLiteral("A's second note"));
            syncEdit(*m_a);
        } else {
            editNote(*m_a, QStringLiteral("Hobnob"), QStringLiteral("a note"));
            syncEdit(*m_a);
        }
        activate(*m_a);
        QCOMPARE(m_a->sync.mergeNote(), settledBy == "other" ? notice : QString());
        // However it was settled, a restart does not bring it back.
        m_a.reset();
        m_a = start(*m_folderA, m_token);
        activate(*m_a);
        QCOMPARE(m_a->sync.mergeNote(), settledBy == "other" ? notice : QString());
    }

    // B's record of what it last agreed with the cloud cannot be read at its restart (it is set aside).
    // An entry A deleted meanwhile does not come back silently: where B pushed before, the state that push
    // was merged with stands in and the deletion holds, for an entry that reached B after that push too;
    // where B never pushed, B keeps it and says so.
    void unreadableAgreedRecord_data() {
        QTest::addColumn<bool>("bPushedBefore");
        QTest::addColumn<QString>("deleted");   // by A, after B last synced
        QTest::addColumn<QStringList>("terms"); // on A, B and in the cloud
        QTest::addColumn<QString>("noteOnB");
        QTest::addColumn<QString>("noteOnA");
        QTest::newRow("B pushed before")
            << true << "Hobnob" << QStringList{"Gadzook", "Snorkel", "Zorblax"} << ""
            << "";
        QTest::newRow("B pushed before; the entry reached B after its push")
            << true << "Later" << QStringList{"Gadzook", "Hobnob", "Snorkel", "Zorblax"} << ""
            << "";
        QTest::newRow("B never pushed: both are told")
            << false << "Hobnob" << QStringList{"Gadzook", "Hobnob", "Zorblax"}
            << kMaybeDeleted.arg("\u201cHobnob\u201d")
            << "Deleted on this computer, but kept because another computer still had them and could not "
               "tell "
               "they had been deleted: \u201cHobnob\u201d.";
    }
    void unreadableAgreedRecord() {
        QFETCH(bool, bPushedBefore);
        QFETCH(QString, deleted);
        QFETCH(QStringList, terms);
        QFETCH(QString, noteOnB);
        QFETCH(QString, noteOnA);
        if (bPushedBefore) {
            m_b->knowledgeBase.createDictionaryTerm(QStringLiteral("Snorkel"), QString());
            syncEdit(*m_b);
            activate(*m_a);
        }
        if (deleted == "Later") {
            m_a->knowledgeBase.createDictionaryTerm(deleted, QString());
            syncEdit(*m_a);
            activate(*m_b);
            QVERIFY(m_b->terms().contains(deleted));
        }
        m_a->knowledgeBase.deleteDictionaryTerm(m_a->termId(deleted));
        syncEdit(*m_a);
        m_b.reset();
        QFile record(QDir(m_folderB->path()).filePath(AgreedConfigs::kFileName));
        QVERIFY(record.open(QIODevice::WriteOnly | QIODevice::Truncate));
        record.write("{\"account\": ");
        record.close();
        m_b = start(*m_folderB, m_token);
        activate(*m_a);
        QCOMPARE(m_b->sync.mergeNote(), noteOnB);
        QCOMPARE(m_a->sync.mergeNote(), noteOnA);
        QCOMPARE(sorted(m_b->terms()), terms);
        QCOMPARE(sorted(m_a->terms()), terms);
        QCOMPARE(TestConfigSyncComputers::terms(cloud().dictionary.value_or(QList<DictionaryEntryDTO>{})),
                 terms);
    }

    // B is away while A deletes an entry and pushes many times more (more than the cloud's list of
    // revisions holds); B added an entry of its own meanwhile. B takes the deletion and keeps its entry,
    // and nothing comes back anywhere.
    void aComputerAwayForManyPushesRevivesNothing_data() {
        QTest::addColumn<int>("pushes");       // by A after its deletion
        QTest::addColumn<bool>("bPushedLast"); // B's last sync before it went away was a push of its own
        QTest::newRow("a few") << 5 << false;
        QTest::newRow("more than the list of revisions holds")
            << ConfigMerge::CloudHistory::kRevisionsKept + 6 << false;
        QTest::newRow("more than the list holds, after B's own push")
            << ConfigMerge::CloudHistory::kRevisionsKept + 6 << true;
    }
    void aComputerAwayForManyPushesRevivesNothing() {
        QFETCH(int, pushes);
        QFETCH(bool, bPushedLast);
        agreeOnANumberedCloud();
        if (bPushedLast) {
            editNote(*m_b, QStringLiteral("Gadzook"), QStringLiteral("B's note"));
            syncEdit(*m_b);
            activate(*m_a);
        }
        m_a->knowledgeBase.deleteDictionaryTerm(m_a->termId(QStringLiteral("Hobnob")));
        syncEdit(*m_a);
        for (int i = 1; i <= pushes; ++i) {
            editNote(*m_a, QStringLiteral("Zorblax"), QStringLiteral("note %1").arg(i));
            syncEdit(*m_a);
        }
        m_b->knowledgeBase.createDictionaryTerm(QStringLiteral("OnlyB"), QString());
        syncEdit(*m_b);
        activate(*m_a);
        const QStringList expected{"Early", "Gadzook", "OnlyB", "Zorblax"};
        QCOMPARE(sorted(m_b->terms()), expected);
        QCOMPARE(sorted(m_a->terms()), expected);
        QCOMPARE(terms(cloud().dictionary.value_or(QList<DictionaryEntryDTO>{})), expected);
        QCOMPARE(note(*m_b, QStringLiteral("Zorblax")), QStringLiteral("note %1").arg(pushes));
        QCOMPARE(note(*m_a, QStringLiteral("Gadzook")), bPushedLast ? "B's note" : "old note");
        QCOMPARE(m_b->sync.mergeNote(), QString());
        QCOMPARE(m_a->sync.mergeNote(), QString());
    }

    // A edits a note, then many pushes land (another computer's, or A's own on other entries) before C,
    // which saw none of them, edits the same note offline and syncs: C's version is kept, and A, whose
    // version lost, is told however many pushes came between.
    void aReplacedEditIsToldHoweverManyPushesCameBetween_data() {
        QTest::addColumn<bool>("byA"); // the pushes between are A's own
        QTest::addColumn<int>("pushes");
        QTest::newRow("a few by another computer") << false << 3;
        QTest::newRow("more than a merge names by revision, by another computer")
            << false << ConfigMerge::CloudHistory::kUnseenKept + 4;
        QTest::newRow("more than a merge names by revision, by A")
            << true << ConfigMerge::CloudHistory::kUnseenKept + 4;
    }
    void aReplacedEditIsToldHoweverManyPushesCameBetween() {
        QFETCH(bool, byA);
        QFETCH(int, pushes);
        QTemporaryDir folderC;
        agreeOnANumberedCloud();
        std::unique_ptr<SyncRig> c = start(folderC, m_token);
        editNote(*m_a, QStringLiteral("Gadzook"), QStringLiteral("A's note"));
        syncEdit(*m_a);
        SyncRig& pusher = byA ? *m_a : *m_b;
        for (int i = 1; i <= pushes; ++i) {
            editNote(pusher, QStringLiteral("Zorblax"), QStringLiteral("note %1").arg(i));
            syncEdit(pusher);
        }
        editNote(*c, QStringLiteral("Gadzook"), QStringLiteral("C's note"));
        syncEdit(*c);
        for (SyncRig* rig : {m_a.get(), m_b.get()}) {
            activate(*rig);
            QCOMPARE(note(*rig, QStringLiteral("Gadzook")), QStringLiteral("C's note"));
            QCOMPARE(note(*rig, QStringLiteral("Zorblax")), QStringLiteral("note %1").arg(pushes));
        }
        QCOMPARE(note(cloud().dictionary.value_or(QList<DictionaryEntryDTO>{}), QStringLiteral("Gadzook")),
                 QStringLiteral("C's note"));
        const QString gadzook = QStringLiteral("\u201cGadzook\u201d");
        QCOMPARE(c->sync.mergeNote(), kKeptHere.arg(gadzook));
        QCOMPARE(m_a->sync.mergeNote(), kKeptThere.arg(gadzook) + kLost.arg(gadzook, "A's note"));
        QCOMPARE(m_b->sync.mergeNote(), QString());
    }

    // A deletes an entry just before the backend loses every cloud (its push landed, or not yet), and fills
    // the emptied cloud first; B, which still holds the entry and saw no deletion, signs in after. The
    // deletion holds on both and in the cloud.
    void aDeletionJustBeforeTheCloudWasEmptiedHolds_data() {
        QTest::addColumn<bool>("pushedBefore");
        QTest::newRow("A's push landed") << true;
        QTest::newRow("A's push had not been sent") << false;
    }
    void aDeletionJustBeforeTheCloudWasEmptiedHolds() {
        QFETCH(bool, pushedBefore);
        agreeOnANumberedCloud();
        m_a->knowledgeBase.deleteDictionaryTerm(m_a->termId(QStringLiteral("Hobnob")));
        if (pushedBefore) {
            syncEdit(*m_a);
        }
        m_backend.forgetSessionsAndClouds();
        m_token = QString::fromStdString(m_backend.openSession());
        for (SyncRig* rig : {m_a.get(), m_b.get()}) {
            rig->session.clearSavedSession();
            rig->signIn(m_token);
            runTask(rig->sync.pullAndMerge());
        }
        activate(*m_a);
        const QStringList expected{"Early", "Gadzook", "Zorblax"};
        QCOMPARE(sorted(m_b->terms()), expected);
        QCOMPARE(sorted(m_a->terms()), expected);
        QCOMPARE(terms(cloud().dictionary.value_or(QList<DictionaryEntryDTO>{})), expected);
        QCOMPARE(m_b->sync.mergeNote(), QString());
    }

    // The cloud holds a history written by an older version (revisions only, no numbers): both computers
    // sync with it as before, and the first push numbers it from there.
    void aCloudWithAnOlderHistoryKeepsWorking() {
        CloudConfigDTO seeded = cloud();
        JSONValue::Object settings = seeded.settings.value_or(JSONValue::Object{});
        settings[QLatin1String(ConfigMerge::kHistorySetting)] = JSONValue::object(
            {{QStringLiteral("revision"), JSONValue::string(QStringLiteral("older-2"))},
             {QStringLiteral("earlier"), JSONValue::array({JSONValue::string(QStringLiteral("older-1"))})},
             {QStringLiteral("overridden"), JSONValue::array({})}});
        seeded.settings = settings;
        ConfigEnvelopeDTO envelope;
        envelope.session_token = m_token;
        envelope.config = seeded;
        BackendClient writer{QUrl(m_base)};
        runTask(writer.updateUserConfig(envelope));
        activate(*m_a);
        activate(*m_b);
        m_a->knowledgeBase.deleteDictionaryTerm(m_a->termId(QStringLiteral("Hobnob")));
        syncEdit(*m_a);
        editNote(*m_b, QStringLiteral("Gadzook"), QStringLiteral("B's note"));
        syncEdit(*m_b);
        activate(*m_a);
        const QStringList expected{"Gadzook", "Zorblax"};
        QCOMPARE(sorted(m_a->terms()), expected);
        QCOMPARE(sorted(m_b->terms()), expected);
        const CloudConfigDTO now = cloud();
        QCOMPARE(terms(now.dictionary.value_or(QList<DictionaryEntryDTO>{})), expected);
        QCOMPARE(note(*m_a, QStringLiteral("Gadzook")), QStringLiteral("B's note"));
        JSONValue::Object nowSettings = now.settings.value_or(JSONValue::Object{});
        const std::optional<ConfigMerge::CloudHistory> history = ConfigMerge::CloudHistory::take(nowSettings);
        QVERIFY(history && history->sequence == 2 && history->earlier.contains(QStringLiteral("older-2")));
        QCOMPARE(m_a->sync.mergeNote(), QString());
        QCOMPARE(m_b->sync.mergeNote(), QString());
    }

    // A snippet renamed on B and its text edited on A before A synced: one snippet, renamed, with A's text.
    void renamedThereEditedHere() {
        const QUuid id = m_a->knowledgeBase.createSnippet(QStringLiteral("Sig"), QStringLiteral("Best, Ada"));
        syncEdit(*m_a);
        activate(*m_b);
        m_b->knowledgeBase.updateSnippet(m_b->snippetId(QStringLiteral("Sig")), QStringLiteral("Signature"),
                                         QStringLiteral("Best, Ada"));
        syncEdit(*m_b);
        m_a->knowledgeBase.updateSnippet(id, QStringLiteral("Sig"), QStringLiteral("Cheers, Ada"));
        syncEdit(*m_a);
        activate(*m_b);
        const auto snippets = [](const QList<SnippetDTO>& list) {
            QStringList all;
            for (const SnippetDTO& snippet : list) {
                all << snippet.title + QStringLiteral(": ") + snippet.value;
            }
            return all;
        };
        const QStringList expected{"Signature: Cheers, Ada"};
        QCOMPARE(snippets(m_a->knowledgeBase.snippetDTOs()), expected);
        QCOMPARE(snippets(m_b->knowledgeBase.snippetDTOs()), expected);
        QCOMPARE(snippets(cloud().snippets.value_or(QList<SnippetDTO>{})), expected);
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
