// The sync's own units, each without the coordinator: the choice of the state a merge compares both sides
// with, the notices the user keeps until they no longer stand, and the sentences that say both.

#include "AgreedConfigs.h"
#include "BackendClient.h"
#include "PendingConfigEdits.h"
#include "RuntimeLogCapture.h"
#include "SyncMergeBase.h"
#include "SyncNotices.h"
#include "SyncWording.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <stdexcept>
#include <tuple>
#include <vector>

namespace {

using Notice = SyncNotices::Notice;

DictionaryEntryDTO term(const QString& word, const QString& note = {}) {
    DictionaryEntryDTO entry;
    entry.term = word;
    if (!note.isEmpty()) {
        entry.note = note;
    }
    return entry;
}

ConfigMerge::Config dictionary(const QStringList& words) {
    ConfigMerge::Config config;
    for (const QString& word : words) {
        config.dictionary << term(word);
    }
    return config;
}

QStringList words(const ConfigMerge::Config& config) {
    QStringList list;
    for (const DictionaryEntryDTO& entry : config.dictionary) {
        list << entry.term;
    }
    list.sort();
    return list;
}

ConfigMerge::CloudHistory historyOf(const QString& revision, const QStringList& earlier) {
    ConfigMerge::CloudHistory history;
    history.revision = revision;
    history.earlier = earlier;
    return history;
}

} // namespace

class TestSyncUnits : public QObject {
    Q_OBJECT

private slots:
    // This computer agreed on {Alpha, Beta} (revision r1, push 5 of lineage L, its push merged over r0,
    // push 4) and holds them still; another computer deleted Beta and added Gamma since. Which state the
    // merge compares with, and what the cloud's history says of deletions, decide whether Beta's absence is
    // a deletion there; where nothing can tell, Beta is kept and named.
    void mergeBaseFollowsWhatTheCloudStillHolds_data() {
        QTest::addColumn<QString>("cloudRevision"); // the pulled history: this (rN: push N), then `earlier`
        QTest::addColumn<QStringList>("earlier");
        QTest::addColumn<QString>("lineage");      // its numbering (empty: none)
        QTest::addColumn<qint64>("betaDeletedAt"); // the push its history names as Beta's deletion (0: none)
        QTest::addColumn<qint64>("deletedAfter");  // it names every deletion since this push
        QTest::addColumn<bool>("cloudEmpty");
        QTest::addColumn<QString>("mergedOver");
        QTest::addColumn<QStringList>("merged");
        QTest::addColumn<QStringList>("named"); // the entries kept as they may have been deleted
        QStringList longAgo;                    // 64 pushes after this computer's, its own outrun
        for (int i = 79; i > 15; --i) {
            longAgo << QStringLiteral("r%1").arg(i);
        }
        const QStringList withoutBeta{"Alpha", "Gamma", "Local"};
        const QStringList withBeta{"Alpha", "Beta", "Gamma", "Local"};
        QTest::newRow("the agreed state is held")
            << "r6" << QStringList{"r1", "r0"} << "L" << qint64(0) << qint64(0) << false << "r1"
            << withoutBeta << QStringList{};
        QTest::newRow("another push replaced this one's: its base is held")
            << "r6" << QStringList{"rX", "r0"} << "L" << qint64(0) << qint64(0) << false << "r0"
            << withoutBeta << QStringList{};
        QTest::newRow("away for more pushes than the list holds: the history names the deletion")
            << "r80" << longAgo << "L" << qint64(30) << qint64(0) << false << "r1" << withoutBeta
            << QStringList{};
        QTest::newRow("away: a deletion it does not name, naming all since, was none")
            << "r80" << longAgo << "L" << qint64(0) << qint64(3) << false << "r1" << withBeta
            << QStringList{};
        QTest::newRow("away for longer than the history names deletions: kept, and named")
            << "r80" << longAgo << "L" << qint64(0) << qint64(20) << false << "r1" << withBeta
            << QStringList{"term:beta"};
        QTest::newRow("emptied and filled again: kept, and named")
            << "r9" << QStringList{"r8"} << "M" << qint64(0) << qint64(0) << false << "" << withBeta
            << QStringList{"term:beta"};
        QTest::newRow("emptied and filled again by the computer that deleted it just before")
            << "r9" << QStringList{"r8"} << "M" << qint64(1) << qint64(0) << false << "" << withoutBeta
            << QStringList{};
        QTest::newRow("a history without numbers that lacks both: kept, and named")
            << "r9" << QStringList{"r8"} << "" << qint64(0) << qint64(0) << false << "" << withBeta
            << QStringList{"term:beta"};
        QTest::newRow("an empty cloud: this computer's state fills it")
            << "" << QStringList{} << "" << qint64(0) << qint64(0) << true << ""
            << QStringList{"Alpha", "Beta", "Local"} << QStringList{};
    }
    void mergeBaseFollowsWhatTheCloudStillHolds() {
        QFETCH(QString, cloudRevision);
        QFETCH(QStringList, earlier);
        QFETCH(QString, lineage);
        QFETCH(qint64, betaDeletedAt);
        QFETCH(qint64, deletedAfter);
        QFETCH(bool, cloudEmpty);
        QFETCH(QString, mergedOver);
        QFETCH(QStringList, merged);
        QFETCH(QStringList, named);
        QTemporaryDir folder;
        AgreedConfigs agreed(folder.path());
        agreed.agree(QStringLiteral("ada"), {dictionary({"Alpha", "Beta"}), QStringLiteral("r1"), "L", 5},
                     AgreedConfigs::State{dictionary({"Alpha", "Beta"}), QStringLiteral("r0"), "L", 4});
        const PendingConfigEdits pending(folder.path());
        const ConfigMerge::Config local = dictionary({"Alpha", "Beta", "Local"});
        const ConfigMerge::Config remote =
            cloudEmpty ? ConfigMerge::Config{} : dictionary({"Alpha", "Gamma"});
        std::optional<ConfigMerge::CloudHistory> history;
        if (!cloudEmpty) {
            history = historyOf(cloudRevision, earlier);
            if (!lineage.isEmpty()) {
                history->lineage = lineage;
                history->sequence = cloudRevision.mid(1).toLongLong();
                history->deletedAfter = deletedAfter;
                if (betaDeletedAt > 0) {
                    history->deleted << ConfigMerge::CloudHistory::Deletion{"term:beta", betaDeletedAt};
                }
            }
        }
        RuntimeLogCapture log;
        const SyncMergeBase::Merge merge =
            SyncMergeBase::merge(agreed, QStringLiteral("ada"), local, remote, history, pending, {});
        QCOMPARE(merge.mergedOver, mergedOver);
        QCOMPARE(words(merge.result.merged), merged);
        QStringList told;
        for (const Notice& notice : merge.notices) {
            QCOMPARE(notice.kind, Notice::Kind::Restored);
            told << notice.key;
        }
        QCOMPARE(told, named);
    }

    // The first sync without the record of the last one: what only this computer holds is kept and named,
    // as it may have been deleted on another computer.
    void aLostRecordNamesWhatItKept() {
        QTemporaryDir folder;
        QFile broken(folder.filePath(AgreedConfigs::kFileName));
        QVERIFY(broken.open(QIODevice::WriteOnly));
        broken.write("{not json");
        broken.close();
        RuntimeLogCapture log;
        AgreedConfigs agreed(folder.path());
        QVERIFY(agreed.recordLost());
        const PendingConfigEdits pending(folder.path());
        const SyncMergeBase::Merge merge =
            SyncMergeBase::merge(agreed, QStringLiteral("ada"), dictionary({"Alpha", "Local"}),
                                 dictionary({"Alpha", "Gamma"}), std::nullopt, pending, {});
        QCOMPARE(words(merge.result.merged), (QStringList{"Alpha", "Gamma", "Local"}));
        QCOMPARE(merge.notices.size(), 1);
        QCOMPARE(merge.notices[0].kind, Notice::Kind::Restored);
        QCOMPARE(merge.notices[0].key, QStringLiteral("term:local"));
        QCOMPARE(SyncWording::noticeText(merge.notices),
                 QStringLiteral("Kept because this computer had them and the cloud did not, though they may "
                                "have been deleted on another computer: \u201cLocal\u201d."));
    }

    // A notice stays until its entry changes here, a later decision on the same entry replaces it, and
    // Dismiss clears them all; each change of the text is reported once.
    void noticesStandUntilTheirEntryChanges() {
        QHash<QString, QString> entries{{"term:gadzook", "Gadzook\nold"}, {"term:flim", "Flim\n"}};
        QTemporaryDir folder;
        SyncNotices notices([&](const QString& key) { return entries.value(key); }, folder.path());
        // Nobody signed in: nothing to keep them for.
        QVERIFY(!notices.add({{Notice::Kind::KeptHere, "term:gadzook", "\u201cGadzook\u201d", {}}}));
        QVERIFY(!notices.setAccount(QStringLiteral("ada")));
        QVERIFY(notices.add({{Notice::Kind::KeptHere, "term:gadzook", "\u201cGadzook\u201d", {}},
                             {Notice::Kind::KeptEdited, "term:flim", "\u201cFlim\u201d", {}}}));
        QCOMPARE(notices.text(),
                 QStringLiteral("Changed on this computer and on another: \u201cGadzook\u201d; "
                                "this computer's version was kept. Deleted on one computer and "
                                "edited on another: \u201cFlim\u201d; the edited entry was "
                                "kept."));
        // The same decision again changes nothing the user reads.
        QVERIFY(!notices.add({{Notice::Kind::KeptHere, "term:gadzook", "\u201cGadzook\u201d", {}}}));
        // A later decision on Gadzook replaces the earlier one.
        QVERIFY(notices.add({{Notice::Kind::KeptThere, "term:gadzook", "\u201cGadzook\u201d", {}}}));
        QVERIFY(notices.text().contains("the other computer's version was kept"));
        QVERIFY(!notices.text().contains("this computer's version was kept"));
        QVERIFY(!notices.settleChanged());
        entries["term:flim"] = QStringLiteral("Flim\nedited here");
        QVERIFY(notices.settleChanged());
        QCOMPARE(notices.notices().size(), 1);
        QVERIFY(!notices.text().contains("Flim"));
        QVERIFY(notices.dismiss());
        QVERIFY(notices.text().isEmpty());
        QVERIFY(!notices.dismiss());
    }

    // Kept per account in the data folder: another run finds them, shows only the account signed in, and
    // gives the text this computer lost; a file that cannot be read keeps nothing and is set aside.
    void noticesOutliveTheRun() {
        QTemporaryDir folder;
        const auto same = [](const QString&) { return QStringLiteral("as it was"); };
        const QString lostText = QStringLiteral("Tuesday's words");
        {
            SyncNotices notices(same, folder.path());
            notices.setAccount(QStringLiteral("ada"));
            QVERIFY(notices.add(
                {{Notice::Kind::KeptThere, "term:gadzook", "\u201cGadzook\u201d", {}, lostText}}));
            notices.setAccount(QStringLiteral("bob"));
            QVERIFY(notices.add({{Notice::Kind::KeptEdited, "term:flim", "\u201cFlim\u201d", {}}}));
        }
        QFile file(folder.filePath(SyncNotices::kFileName));
        QCOMPARE(file.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
                 QFileDevice::Permissions());
        SyncNotices again(same, folder.path());
        QVERIFY(again.text().isEmpty()); // nobody signed in yet
        QVERIFY(again.setAccount(QStringLiteral("ada")));
        QCOMPARE(again.text(),
                 QStringLiteral("Changed on this computer and on another: \u201cGadzook\u201d; the "
                                "other computer's version was kept. This computer's version of "
                                "\u201cGadzook\u201d was \u201cTuesday's words\u201d."));
        QVERIFY(again.setAccount(QStringLiteral("bob")));
        QVERIFY(again.text().startsWith(QStringLiteral("Deleted on one computer")));
        QVERIFY(again.dismiss());
        QVERIFY(again.setAccount(QStringLiteral("ada")));
        QVERIFY(!SyncNotices(same, folder.path()).setAccount(QStringLiteral("bob"))); // dismissed for good

        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(R"({"accounts":[{"account":"ada","notices":[{"kind":"nonsense"}]}]})");
        file.close();
        RuntimeLogCapture log;
        SyncNotices broken(same, folder.path());
        QVERIFY(!broken.setAccount(QStringLiteral("ada")));
        QVERIFY(broken.text().isEmpty());
    }

    // What the user is told to do, by the cause of the failure.
    void failureAdviceFollowsTheCause() {
        using Make = std::function<std::exception_ptr()>;
        const auto transport = [](bool timedOut) {
            return std::make_exception_ptr(BackendTransportError(
                timedOut ? QNetworkReply::OperationCanceledError : QNetworkReply::ConnectionRefusedError,
                QStringLiteral("Connection refused"), timedOut));
        };
        const auto http = [](qint64 status) {
            return std::make_exception_ptr(BackendClientError::httpError(status, QStringLiteral("x")));
        };
        const std::vector<std::tuple<const char*, Make, QString>> cases{
            {"offline", [&] { return transport(false); }, SyncWording::kOfflineAdvice},
            {"timed out", [&] { return transport(true); }, SyncWording::kTimedOutAdvice},
            {"401", [&] { return http(401); }, SyncWording::kSignInAdvice},
            {"403", [&] { return http(403); }, SyncWording::kSignInAdvice},
            {"429", [&] { return http(429); }, SyncWording::kServiceAdvice},
            {"503", [&] { return http(503); }, SyncWording::kServiceAdvice},
            {"400", [&] { return http(400); }, SyncWording::kOtherAdvice},
            {"bad base URL", [] { return std::make_exception_ptr(BackendClientError::invalidBaseURL()); },
             SyncWording::kAddressAdvice},
            {"undecodable answer",
             [] { return std::make_exception_ptr(BackendClientError::decodingFailed()); },
             SyncWording::kOtherAdvice},
            {"anything else", [] { return std::make_exception_ptr(std::runtime_error("boom")); },
             SyncWording::kOtherAdvice},
        };
        for (const auto& [name, make, advice] : cases) {
            QVERIFY2(SyncWording::adviceFor(make()) == advice, name);
        }
    }
};

QTEST_GUILESS_MAIN(TestSyncUnits)
#include "tst_sync_units.moc"
