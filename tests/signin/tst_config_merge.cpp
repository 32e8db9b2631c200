// The three-way merge of the cloud configuration, rule by rule: what each side changed since the agreed
// state, what the merge keeps and which choices it reports. And the cloud's own history as it travels in
// the settings map.
#include "ConfigMerge.h"

#include <QTest>

using ConfigMerge::Config;
using ConfigMerge::Decision;

namespace {

// A configuration written as "t:Term=note, s:Title=value, @setting=value" (a term without "=" has no note).
Config config(const QString& spec) {
    // Each comma-separated part is trimmed and read by its prefix; any part without "t:", "s:" or
    // "@" is ignored. For example "t:Gadzook=old" gives the term "Gadzook" with the note "old",
    // and "t:Hobnob" gives a term with no note.
    Config c;
    for (const QString& part : spec.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString item = part.trimmed();
        // The name skips the two-character prefix and stops at the first "="; for a setting this
        // drops one character too many, so the setting branch takes its key from mid(1) instead.
        const QString name = item.mid(2).section(QLatin1Char('='), 0, 0);
        // hasText tells "t:Hobnob" (note left unset) apart from "t:Hobnob=" (an empty note), which
        // the merge may treat as different texts.
        const bool hasText = item.contains(QLatin1Char('='));
        // Everything after the first "=" is the text, further "=" signs included, so "s:Sig=a=b"
        // has the value "a=b".
        const QString text = item.section(QLatin1Char('='), 1);
        if (item.startsWith(QLatin1String("t:"))) {
            DictionaryEntryDTO entry;
            entry.term = name;
            // Setting the note only when "=" was written lets spec() print the entry back exactly
            // as it was given.
            if (hasText) {
                entry.note = text;
            }
            c.dictionary << entry;
        } else if (item.startsWith(QLatin1String("s:"))) {
            SnippetDTO entry;
            entry.title = name;
            // A snippet always gets a value, the empty string when the part has no "=".
            entry.value = text;
            c.snippets << entry;
        } else if (item.startsWith(QLatin1Char('@'))) {
            // Setting values are always JSON strings here, so "@custom_prompt=x" becomes the key
            // "custom_prompt" with the string "x".
            c.settings[item.mid(1).section(QLatin1Char('='), 0, 0)] = JSONValue::string(text);
        }
    }
    return c;
}

// Renders a configuration in the same notation as config(), so a merge result and an expected row
// can be compared as one string.
QString spec(const Config& c) {
    QStringList parts;
    for (const DictionaryEntryDTO& entry : c.dictionary) {
        parts << QStringLiteral("t:") + entry.term +
                     (entry.note ? QLatin1Char('=') + *entry.note : QString());
    }
    for (const SnippetDTO& entry : c.snippets) {
        parts << QStringLiteral("s:%1=%2").arg(entry.title, entry.value);
    }
    for (const auto& [name, value] : c.settings) {
        // Each value is printed with stringValue(), which fits the string settings that config()
        // builds.
        parts << QStringLiteral("@%1=%2").arg(name, value.stringValue());
    }
    // Sorting makes the comparison ignore order: a merge that returns "t:Hobnob, t:Gadzook=A"
    // still matches the row "t:Gadzook=A, t:Hobnob".
    parts.sort();
    return parts.join(QStringLiteral(", "));
}

// Turns each reported choice into "kind: label (key)", such as "both changed: “Gadzook”
// (term:gadzook)", keeping the merge's order so the comparison checks order too.
QStringList decisions(const ConfigMerge::Result& result) {
    QStringList list;
    for (const Decision& decision : result.decisions) {
        // Any kind other than the first three prints as "deleted here".
        const char* kind = decision.kind == Decision::Kind::BothChanged         ? "both changed"
                           : decision.kind == Decision::Kind::DeletedThere      ? "deleted there"
                           : decision.kind == Decision::Kind::MaybeDeletedThere ? "maybe deleted there"
                                                                                : "deleted here";
        list << QStringLiteral("%1: %2 (%3)").arg(QLatin1String(kind), decision.label, decision.key);
    }
    return list;
}

} // namespace

// Checks the three-way merge row by row through the config()/spec() notation, then the cloud
// history: how it numbers pushes, records deletions and choices, and survives a round trip through
// the settings map.
class TestConfigMerge : public QObject {
    Q_OBJECT

private slots:
    // Each row gives the agreed state, this computer's state, the cloud's state, the expected
    // merge and the expected reports. The rows show this computer winning real conflicts and an
    // edit beating a deletion, each reported; changes made on one side only are taken silently.
    void threeWay_data() {
        QTest::addColumn<QString>("agreed");
        QTest::addColumn<QString>("local");
        QTest::addColumn<QString>("remote");
        QTest::addColumn<QString>("merged");
        QTest::addColumn<QStringList>("decided");

        // Gadzook carries a note so that rows can edit it; Hobnob has none, so it can only be kept
        // or deleted.
        const QString seed = QStringLiteral("t:Gadzook=old, t:Hobnob");
        QTest::newRow("nothing changed") << seed << seed << seed << seed << QStringList{};
        QTest::newRow("added here") << seed << seed + ", t:Quibbit" << seed << seed + ", t:Quibbit"
                                    << QStringList{};
        QTest::newRow("added there") << seed << seed << seed + ", t:Racer" << seed + ", t:Racer"
                                     << QStringList{};
        QTest::newRow("deleted here") << seed << "t:Gadzook=old" << seed << "t:Gadzook=old" << QStringList{};
        QTest::newRow("deleted there") << seed << seed << "t:Hobnob"
                                       << "t:Hobnob" << QStringList{};
        QTest::newRow("deleted on both") << seed << "t:Hobnob"
                                         << "t:Hobnob"
                                         << "t:Hobnob" << QStringList{};
        QTest::newRow("edited here") << seed << "t:Gadzook=A, t:Hobnob" << seed << "t:Gadzook=A, t:Hobnob"
                                     << QStringList{};
        QTest::newRow("edited there") << seed << seed << "t:Gadzook=B, t:Hobnob"
                                      << "t:Gadzook=B, t:Hobnob" << QStringList{};
        QTest::newRow("edited alike on both") << seed << "t:Gadzook=A, t:Hobnob"
                                              << "t:Gadzook=A, t:Hobnob"
                                              << "t:Gadzook=A, t:Hobnob" << QStringList{};
        // Edited differently on both sides: this computer's note wins and the conflict is
        // reported. Edited the same way on both (the row above) reports nothing.
        QTest::newRow("edited on both: this computer's kept")
            << seed << "t:Gadzook=A, t:Hobnob"
            << "t:Gadzook=B, t:Hobnob"
            << "t:Gadzook=A, t:Hobnob" << QStringList{"both changed: \u201cGadzook\u201d (term:gadzook)"};
        // The edit made in the cloud outlives the deletion made here, and the report names the
        // lost deletion as "deleted here".
        QTest::newRow("deleted here, edited there: the edit kept")
            << seed << "t:Hobnob"
            << "t:Gadzook=B, t:Hobnob"
            << "t:Gadzook=B, t:Hobnob" << QStringList{"deleted here: \u201cGadzook\u201d (term:gadzook)"};
        QTest::newRow("edited here, deleted there: the edit kept")
            << seed << "t:Gadzook=A, t:Hobnob"
            << "t:Hobnob"
            << "t:Gadzook=A, t:Hobnob" << QStringList{"deleted there: \u201cGadzook\u201d (term:gadzook)"};
        // Two snippets added with the same title are matched by title, so differing values count
        // as a conflict under the key "snippet:sig".
        QTest::newRow("added on both with different text: this computer's kept")
            << seed << seed + ", s:Sig=A" << seed + ", s:Sig=B" << seed + ", s:Sig=A"
            << QStringList{"both changed: the snippet \u201cSig\u201d (snippet:sig)"};

        // The title changed on one side and the value on the other; the expected result is a
        // single snippet that carries both changes, so the rename is recognised through its
        // unchanged text.
        QTest::newRow("renamed there, edited here: one entry, renamed, with the edit")
            << "s:Sig=Best"
            << "s:Sig=Cheers"
            << "s:Signature=Best"
            << "s:Signature=Cheers" << QStringList{};
        QTest::newRow("renamed here, edited there: one entry, renamed, with the edit")
            << "s:Sig=Best"
            << "s:Signature=Best"
            << "s:Sig=Cheers"
            << "s:Signature=Cheers" << QStringList{};
        QTest::newRow("renamed there, unchanged here") << "s:Sig=Best"
                                                       << "s:Sig=Best"
                                                       << "s:Signature=Best"
                                                       << "s:Signature=Best" << QStringList{};
        QTest::newRow("a term renamed there with its note, its note edited here")
            << seed << "t:Gadzook=A, t:Hobnob"
            << "t:Gadzooks=old, t:Hobnob"
            << "t:Gadzooks=A, t:Hobnob" << QStringList{};
        // Hobnob had no note in the agreed state, so nothing links it to Racer. It is kept, with
        // this computer's edit, and reported as deleted there, while Racer comes in as an
        // addition.
        QTest::newRow("no text to tell a rename by: both stay")
            << "t:Hobnob"
            << "t:Hobnob=A"
            << "t:Racer"
            << "t:Hobnob=A, t:Racer" << QStringList{"deleted there: \u201cHobnob\u201d (term:hobnob)"};

        // Settings follow the same rules as entries, and the expected report shows the label with
        // the key's underscore turned into a space.
        QTest::newRow("setting changed there") << "@custom_prompt=x"
                                               << "@custom_prompt=x"
                                               << "@custom_prompt=y"
                                               << "@custom_prompt=y" << QStringList{};
        QTest::newRow("setting changed here") << "@custom_prompt=x"
                                              << "@custom_prompt=z"
                                              << "@custom_prompt=x"
                                              << "@custom_prompt=z" << QStringList{};
        QTest::newRow("setting changed on both: this computer's kept")
            << "@custom_prompt=x"
            << "@custom_prompt=z"
            << "@custom_prompt=y"
            << "@custom_prompt=z"
            << QStringList{"both changed: the setting \u201ccustom prompt\u201d (setting:custom_prompt)"};
    }

    // The merged configuration is compared through the sorted spec(), the reports in the order
    // they were given.
    void threeWay() {
        QFETCH(QString, agreed);
        QFETCH(QString, local);
        QFETCH(QString, remote);
        QFETCH(QString, merged);
        QFETCH(QStringList, decided);
        const ConfigMerge::Result result =
            ConfigMerge::threeWay(config(agreed), config(local), config(remote));
        QCOMPARE(spec(result.merged), spec(config(merged)));
        QCOMPARE(decisions(result), decided);
    }

    // Against a cloud that may have been emptied and filled again, what it lacks was not deleted there;
    // this computer's own deletions and both sides' edits still count.
    void refilledCloudDeletesNothing() {
        // Hobnob was deleted here, OnlyB is missing only from the cloud, Gadzook was edited there,
        // and each side added one term.
        const Config agreed = config("t:Gadzook=old, t:Hobnob, t:OnlyB");
        const Config local = config("t:Gadzook=old, t:OnlyB, t:Mine");
        const Config remote = config("t:Gadzook=new, t:Hobnob, t:Theirs");
        ConfigMerge::Absence unknown;
        unknown.baseInCloud = false;
        // With baseInCloud false, OnlyB's absence from the cloud is no deletion: OnlyB is kept and
        // reported as "maybe deleted there", while the local deletion of Hobnob still holds.
        const ConfigMerge::Result result = ConfigMerge::threeWay(agreed, local, remote, unknown);
        QCOMPARE(spec(result.merged), spec(config("t:Gadzook=new, t:OnlyB, t:Mine, t:Theirs")));
        QCOMPARE(decisions(result), QStringList{"maybe deleted there: \u201cOnlyB\u201d (term:onlyb)"});
        // Without that Absence, the same inputs drop OnlyB as deleted in the cloud.
        QCOMPARE(spec(ConfigMerge::threeWay(agreed, local, remote).merged),
                 spec(config("t:Gadzook=new, t:Mine, t:Theirs")));
    }

    // A push carries the revisions before it and the choices made against the pulled version; a cloud's
    // history that cannot be read is dropped from the settings, never handed to a store.
    void historyTravelsInTheSettings() {
        const Decision both{Decision::Kind::BothChanged, QStringLiteral("term:gadzook"),
                            QStringLiteral("\u201cGadzook\u201d")};
        const Decision lost{Decision::Kind::DeletedHere, QStringLiteral("term:hobnob"),
                            QStringLiteral("\u201cHobnob\u201d")};
        // The first history starts from none, so it has no earlier revisions, and the given choice
        // is not recorded.
        const ConfigMerge::CloudHistory first = ConfigMerge::CloudHistory::next(std::nullopt, {{both}});
        QVERIFY(first.earlier.isEmpty());
        QVERIFY(first.overridden.isEmpty()); // nothing pulled: nobody to tell
        const ConfigMerge::CloudHistory second = ConfigMerge::CloudHistory::next(first, {{both, lost}});
        // Each next() mints a new revision and lists the one it follows in earlier; holds()
        // accepts both of them and never the empty string.
        QVERIFY(second.revision != first.revision);
        QCOMPARE(second.earlier, QStringList{first.revision});
        QVERIFY(second.holds(first.revision) && second.holds(second.revision) && !second.holds(QString()));
        // Every choice against one side, the pulled edit kept over a deletion here included: the computer
        // that made the edit hears of the deletion too.
        QCOMPARE(second.overridden.size(), 2);
        QCOMPARE(second.overridden.first().revisions, QStringList{first.revision});
        QCOMPARE(second.overridden.last().decision.kind, Decision::Kind::DeletedHere);

        // putInto() writes the history into the settings map, and take() reads it back and removes
        // that key, leaving only custom_prompt.
        JSONValue::Object settings{{QStringLiteral("custom_prompt"), JSONValue::string(QStringLiteral("x"))}};
        second.putInto(settings);
        const std::optional<ConfigMerge::CloudHistory> read = ConfigMerge::CloudHistory::take(settings);
        QCOMPARE(settings.size(), std::size_t(1));
        QVERIFY(read);
        QCOMPARE(read->revision, second.revision);
        QCOMPARE(read->earlier, second.earlier);
        QCOMPARE(read->overridden.size(), 2);
        QCOMPARE(read->overridden.first().decision.label, both.label);
        QCOMPARE(read->overridden.first().decision.key, both.key);

        QCOMPARE(read->lineage, second.lineage);
        // Two next() calls starting from none give the sequence 2.
        QCOMPARE(read->sequence, 2);

        // A history stored as a bare string, as an empty object, or with a number for its revision
        // is unreadable: take() returns nothing and still removes the key.
        for (const JSONValue& broken :
             {JSONValue::string(QStringLiteral("r1")), JSONValue::object({}),
              JSONValue::object({{QStringLiteral("revision"), JSONValue::number(3)}})}) {
            JSONValue::Object withBroken{{QLatin1String(ConfigMerge::kHistorySetting), broken}};
            QVERIFY(!ConfigMerge::CloudHistory::take(withBroken));
            QVERIFY(withBroken.empty());
        }
    }

    // Pushes are numbered within a lineage, and the history names what each deleted, however many pushes
    // follow; a choice names by number the pushes its merge had not seen. A history an older client wrote
    // (no numbers) starts a new lineage, and what it cannot read of a newer one it leaves out.
    void historyNumbersPushesAndNamesDeletions() {
        using History = ConfigMerge::CloudHistory;
        const Decision both{Decision::Kind::BothChanged, QStringLiteral("term:gadzook"),
                            QStringLiteral("\u201cGadzook\u201d")};
        // The stored history has a sequence of 7 but no lineage.
        JSONValue::Object old{{QLatin1String(ConfigMerge::kHistorySetting),
                               JSONValue::object({{QStringLiteral("revision"), JSONValue::string("r0")},
                                                  {QStringLiteral("sequence"), JSONValue::number(7)}})}};
        const std::optional<History> unnumbered = History::take(old);
        QVERIFY(unnumbered && unnumbered->sequence == 0); // a number without a lineage is none
        // The fourth and fifth fields give the cloud before and after the push; Hobnob is present
        // before and gone after, so push 1 records its deletion.
        History history =
            History::next(unnumbered, {{}, {}, 0, config("t:Gadzook, t:Hobnob"), config("t:Gadzook")});
        QCOMPARE(history.sequence, 1);
        QVERIFY(!history.lineage.isEmpty());
        QCOMPARE(history.deletedSince(0), QSet<QString>{"term:hobnob"});
        const qint64 agreedAt = history.sequence;
        // Far more pushes than the list of revisions holds: one re-adds Hobnob, one deletes Gadzook.
        const auto cloudAfter = [](int push) {
            return push < 30 ? "t:Gadzook" : push < 50 ? "t:Gadzook, t:Hobnob" : "t:Hobnob";
        };
        for (int i = 0; i < History::kRevisionsKept + 10; ++i) {
            history = History::next(history, {{}, {}, 0, config(cloudAfter(i - 1)), config(cloudAfter(i))});
        }
        // Every next() raises the sequence by exactly one.
        QCOMPARE(history.sequence, agreedAt + History::kRevisionsKept + 10);
        // Deletions stay known by sequence number for the same lineage, even after the list of
        // revisions has overflowed; another lineage gets no such answer.
        QVERIFY(!history.holds(QString()) && history.knowsDeletionsAfter(history.lineage, agreedAt));
        QCOMPARE(history.deletedSince(agreedAt), QSet<QString>{"term:gadzook"});
        QVERIFY(!history.knowsDeletionsAfter(QStringLiteral("another"), agreedAt));

        // A merge over push 3 that chose against the pulled version names pushes 4 up to the pulled one.
        const History chosen = History::next(
            history, {{both}, QStringLiteral("gone"), 3, config("t:Hobnob"), config("t:Hobnob")});
        QCOMPARE(chosen.overridden.last().after, 3);
        QCOMPARE(chosen.overridden.last().upTo, history.sequence);
        QCOMPARE(chosen.overridden.last().revisions.size(), History::kUnseenKept);

        // A field that this code does not know is added to the stored object, and the read still
        // succeeds with the numbers intact.
        JSONValue::Object settings;
        chosen.putInto(settings);
        // What a newer client may add is passed over.
        JSONValue::Object stored = settings.at(QLatin1String(ConfigMerge::kHistorySetting)).objectValue();
        stored[QStringLiteral("a_later_field")] = JSONValue::array({JSONValue::number(1)});
        settings[QLatin1String(ConfigMerge::kHistorySetting)] = JSONValue::object(stored);
        const std::optional<History> read = History::take(settings);
        QVERIFY(read);
        QCOMPARE(read->sequence, chosen.sequence);
        QCOMPARE(read->deletedSince(agreedAt), QSet<QString>{"term:gadzook"});
        QCOMPARE(read->overridden.last().after, 3);
        QCOMPARE(read->overridden.last().upTo, history.sequence);

        // The oldest deletions go when too many are kept, and the history says since when it names all.
        History many = History::next(std::nullopt, {});
        QString all;
        for (int i = 0; i <= History::kDeletedKept; ++i) {
            all += QStringLiteral("t:W%1, ").arg(i);
        }
        // chopped(2) strips the trailing ", " from the generated spec.
        many = History::next(many, {{}, {}, 0, config(all.chopped(2)), {}});
        many = History::next(many, {{}, {}, 0, config("t:Late"), {}});
        // The oldest deletions were dropped, so deletedAfter is 2: the history names every
        // deletion made after push 2 but not every one made at push 2.
        QCOMPARE(many.deleted.size(), History::kDeletedKept);
        QCOMPARE(many.deletedAfter, 2);
        QVERIFY(!many.knowsDeletionsAfter(many.lineage, 1) && many.knowsDeletionsAfter(many.lineage, 2));
    }
};

QTEST_GUILESS_MAIN(TestConfigMerge)
#include "tst_config_merge.moc"
