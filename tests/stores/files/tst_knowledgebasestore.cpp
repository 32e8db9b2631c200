/*
 * Exercises the knowledge base store against a scratch folder. Each test builds a store on the
 * fixture folder and drives it through its create, update, delete and merge calls. It then checks
 * the in-memory lists, the JSON file named by kFile, the log lines collected by takeLog, the Qt
 * change signals and the onChange callback. Some tests write the file by hand first to set the
 * state a store loads. A second store opened on the same folder is how the tests prove that edits
 * were saved.
 */
#include "KnowledgeBaseStore.h"
#include "StoreTestSupport.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>

using namespace storetest;

namespace {

// Name of the one file the store keeps in its folder; tests join it to the folder with
// m_fixture.path to write, read, remove or find the set-aside copy of it.
const QString kFile = QStringLiteral("knowledge-base.json");

// Copies the titles in the store's current list order, so a comparison against it checks ordering
// as well as content.
QStringList titles(const KnowledgeBaseStore& store) {
    QStringList result;
    for (const KnowledgeSnippet& snippet : store.snippets()) {
        result << snippet.title;
    }
    return result;
}

// Same as titles, for dictionary terms; the sorting tests compare both lists against one expected
// list.
QStringList terms(const KnowledgeBaseStore& store) {
    QStringList result;
    for (const DictionaryTerm& term : store.dictionaryTerms()) {
        result << term.term;
    }
    return result;
}

// Builds the exact log line an edit must emit: the reason, then the list sizes after the edit. For
// example, ("snippet_add", 1, 0) gives "...reason=snippet_add snippets=1 dictionary=0".
QString updatedLine(const QString& reason, int snippets, int dictionary) {
    return QStringLiteral("INFO Knowledge base updated reason=%1 snippets=%2 dictionary=%3")
        .arg(reason)
        .arg(snippets)
        .arg(dictionary);
}

} // namespace

class TestKnowledgeBaseStore : public QObject {
    Q_OBJECT

private slots:
    // Runs once before any test; m_runtime keeps the directory handed to the process setup alive
    // for the whole run.
    void initTestCase() { Fixture::setUpProcess(m_runtime.path()); }
    // The fixture is started before and stopped after every test function, data rows included.
    void init() { m_fixture.start(); }
    void cleanup() { m_fixture.stop(); }

    void roundTripThroughTheFile() {
        QList<KnowledgeSnippet> snippets;
        QList<DictionaryTerm> terms;
        {
            // The store lives only in this block, so it is destroyed before the file is inspected;
            // its lists are copied out first.
            KnowledgeBaseStore store(m_fixture.folder());
            QSignalSpy snippetsChanged(&store, &KnowledgeBaseStore::snippetsChanged);
            QSignalSpy termsChanged(&store, &KnowledgeBaseStore::dictionaryTermsChanged);
            // A value with a line break, quotes and non-ASCII text, to check that it survives JSON
            // escaping and reloading unchanged.
            store.createSnippet(QStringLiteral("sig"), QStringLiteral("Best,\n  Ana \"A\" Müller 🎉"));
            // Blanks around a title are kept as given, but sorting ignores them: key "address"
            // comes before "sig", so this entry is first.
            store.createSnippet(QStringLiteral(" Address "), QString());
            store.createDictionaryTerm(QStringLiteral("Kubernetes"), QString());
            store.createDictionaryTerm(QStringLiteral("Zoë"), QStringLiteral("name"));
            QCOMPARE(snippetsChanged.count(), 2);
            QCOMPARE(termsChanged.count(), 2);
            snippets = store.snippets();
            terms = store.dictionaryTerms();
        }
        // Discards the edit log lines, so the final check sees only the line the reload writes.
        takeLog();

        // Compact, both members, ids as upper-case UUID text, lists in memory order.
        const QByteArray text = readFile(m_fixture.path(kFile));
        // Neither a newline nor ": " appears, which holds only for compact JSON output.
        QVERIFY(!text.contains('\n') && !text.contains(": "));
        const QJsonObject root = QJsonDocument::fromJson(text).object();
        // QJsonObject reports keys in sorted order, so this checks which members exist, not the
        // order they were written in.
        QCOMPARE(root.keys(), QStringList({"dictionary", "snippets"}));
        const QJsonObject first = root.value("snippets").toArray().at(0).toObject();
        // Compared against the first in-memory entry, so the file keeps list order and writes the
        // id brace-less and in upper case.
        QCOMPARE(first.value("id").toString(), snippets.at(0).id.toString(QUuid::WithoutBraces).toUpper());
        QCOMPARE(first.value("title").toString(), QStringLiteral(" Address "));
        // The first term is Kubernetes, created without a note; the note member is still written
        // as an empty string, since a missing member would give an undefined value.
        QCOMPARE(root.value("dictionary").toArray().at(0).toObject().value("note"), QJsonValue(QString()));

        KnowledgeBaseStore reloaded(m_fixture.folder());
        QCOMPARE(reloaded.snippets(), snippets);
        QCOMPARE(reloaded.dictionaryTerms(), terms);
        // Loading writes one line with both list sizes and nothing else.
        QCOMPARE(takeLog(), QStringList{"INFO Loaded knowledge base snippets=2 dictionary=2"});
    }

    void fileIsReadInAnyCaseAndMemberOrderAndKeepsItsOrder() {
        // Unknown extra member, members in any order and lower-case id text; none of these stops
        // the entries from loading.
        writeFile(
            m_fixture.path(kFile),
            R"({"extra":1,"dictionary":[{"note":"","term":"b","id":"aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee"}],)"
            R"("snippets":[{"value":"2","title":"zeta","id":"00000000-0000-0000-0000-000000000002"},)"
            R"({"title":"alpha","value":"1","id":"00000000-0000-0000-0000-000000000001"}]})");
        KnowledgeBaseStore store(m_fixture.folder());
        QCOMPARE(titles(store), QStringList({"zeta", "alpha"})); // loading does not sort
        // Ids in lower-case text compare equal to the same id parsed from upper case.
        QCOMPARE(store.dictionaryTerms().at(0).id,
                 QUuid::fromString(QStringLiteral("AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE")));

        // Nor does a delete; the next create does.
        store.deleteSnippet(QUuid::createUuid());
        // Deleting an id that is not held leaves the loaded order untouched.
        QCOMPARE(titles(store), QStringList({"zeta", "alpha"}));
        store.createSnippet(QStringLiteral("mid"), QString());
        // The create sorts the whole list by key, not just the new entry into place.
        QCOMPARE(titles(store), QStringList({"alpha", "mid", "zeta"}));
    }

    // Each row loads the same out-of-order file, makes one edit and counts the signals of each
    // list.
    void anEditAnnouncesEveryListThatMoved_data() {
        QTest::addColumn<QString>("edit");
        QTest::addColumn<int>("snippetSignals");
        QTest::addColumn<int>("termSignals");
        // The file holds both lists out of order; one edit sorts both.
        QTest::newRow("create snippet") << "create snippet" << 1 << 1;
        // Only the value changes, yet both lists are sorted and both signal.
        QTest::newRow("update snippet") << "update snippet" << 1 << 1;
        QTest::newRow("create term") << "create term" << 1 << 1;
        QTest::newRow("update term") << "update term" << 1 << 1;
        // The first update sorts and signals both lists. The second finds the dictionary already
        // in order and signals only snippets, giving 2 and 1.
        QTest::newRow("second edit: the other list is in order already") << "twice" << 2 << 1;
    }
    void anEditAnnouncesEveryListThatMoved() {
        QFETCH(QString, edit);
        QFETCH(int, snippetSignals);
        QFETCH(int, termSignals);
        // Both lists are stored in reverse key order: b before a, y before x.
        writeFile(m_fixture.path(kFile),
                  R"({"snippets":[{"id":"00000000-0000-0000-0000-000000000002","title":"b","value":""},)"
                  R"({"id":"00000000-0000-0000-0000-000000000001","title":"a","value":""}],)"
                  R"("dictionary":[{"id":"00000000-0000-0000-0000-000000000004","term":"y","note":""},)"
                  R"({"id":"00000000-0000-0000-0000-000000000003","term":"x","note":""}]})");
        KnowledgeBaseStore store(m_fixture.folder());
        QSignalSpy snippetsChanged(&store, &KnowledgeBaseStore::snippetsChanged);
        QSignalSpy termsChanged(&store, &KnowledgeBaseStore::dictionaryTermsChanged);
        const QUuid snippetB = QUuid::fromString(QStringLiteral("00000000-0000-0000-0000-000000000002"));
        const QUuid termY = QUuid::fromString(QStringLiteral("00000000-0000-0000-0000-000000000004"));

        if (edit == "create snippet") {
            store.createSnippet(QStringLiteral("c"), QString());
        } else if (edit == "update snippet") {
            // The title stays "b", so nothing moves because of the edit itself; any reordering
            // comes from the sort.
            store.updateSnippet(snippetB, QStringLiteral("b"), QStringLiteral("new value"));
        } else if (edit == "create term") {
            store.createDictionaryTerm(QStringLiteral("z"), QString());
        } else if (edit == "update term") {
            store.updateDictionaryTerm(termY, QStringLiteral("y"), QStringLiteral("note"));
        } else {
            // The twice row runs the same update with the same values two times.
            store.updateSnippet(snippetB, QStringLiteral("b"), QString());
            store.updateSnippet(snippetB, QStringLiteral("b"), QString());
        }

        QCOMPARE(snippetsChanged.count(), snippetSignals);
        QCOMPARE(termsChanged.count(), termSignals);
        // Whatever the edit, both lists end sorted; mid(0, 2) leaves room for the entry a create
        // appends.
        QCOMPARE(titles(store).mid(0, 2), QStringList({"a", "b"}));
        QCOMPARE(terms(store).mid(0, 2), QStringList({"x", "y"}));
    }

    void sortOrder_data() {
        QTest::addColumn<QStringList>("created");
        QTest::addColumn<QStringList>("sorted");
        // Keys are trimmed and case-folded, so " apple" and "APPLE\n" tie with "Apple" and stay in
        // the order they were given.
        QTest::newRow("case and blanks ignored, ties keep creation order")
            << QStringList{"b", "Apple", " apple", "APPLE\n"}
            << QStringList{"Apple", " apple", "APPLE\n", "b"};
        QTest::newRow("leading blank sorts by its first visible character")
            << QStringList{"  zebra", "yak"} << QStringList{"yak", "  zebra"};
        // Digits compare as characters: "10" precedes "9" because '1' precedes '9'.
        QTest::newRow("no numeric ordering") << QStringList{"9", "10", "1"} << QStringList{"1", "10", "9"};
        // U+00E4 is above 'z' by code point, so "ärger" sorts last.
        QTest::newRow("no locale rules")
            << QStringList{"ärger", "zebra", "ab"} << QStringList{"ab", "zebra", "ärger"};
        // U+FF21 (fullwidth A, key U+FF41) is below U+1F600 by code point, above it by UTF-16 unit.
        QTest::newRow("code points, not UTF-16 units")
            << QStringList{QStringLiteral("\U0001F600 grin"), QStringLiteral("\uFF21 wide")}
            << QStringList{QStringLiteral("\uFF21 wide"), QStringLiteral("\U0001F600 grin")};
        // A decomposed é composes to U+00E9 and sorts after "f" (its first unit alone would be "e").
        QTest::newRow("canonically composed forms")
            << QStringList{QStringLiteral("e\u0301t\u00e9"), QStringLiteral("f"),
                           QStringLiteral("\u00e9t\u00e9")}
            << QStringList{QStringLiteral("f"), QStringLiteral("e\u0301t\u00e9"),
                           QStringLiteral("\u00e9t\u00e9")};
    }

    // Rows give texts in creation order and the order the store must show for both lists.
    void sortOrder() {
        QFETCH(QStringList, created);
        QFETCH(QStringList, sorted);
        KnowledgeBaseStore store(m_fixture.folder());
        // Entries made in order, then given the texts (a key held already is not added twice, but an
        // entry renamed to it, or read from the file, ties with it).
        QList<std::pair<QUuid, QUuid>> ids;
        for (qsizetype i = 0; i < created.size(); ++i) {
            // Placeholders start with U+10FFFF, the highest code point, so they sort after any row
            // text and differ by index. Because each key is new, every create adds an entry.
            const QString placeholder = QStringLiteral("\U0010FFFF %1").arg(i);
            // A snippet and a term are created together, so both lists hold the same creation
            // order.
            ids.append({store.createSnippet(placeholder, QStringLiteral("v")),
                        store.createDictionaryTerm(placeholder, QString())});
        }
        for (qsizetype i = 0; i < created.size(); ++i) {
            // Renaming brings in the row text; unlike a create, a rename onto a held key keeps
            // both entries, which is how ties arise.
            store.updateSnippet(ids[i].first, created[i], QStringLiteral("v"));
            store.updateDictionaryTerm(ids[i].second, created[i], QString());
        }
        QCOMPARE(titles(store), sorted);
        QCOMPARE(terms(store), sorted);

        // An update re-sorts too.
        store.updateSnippet(store.snippets().first().id, QStringLiteral("\U0010FFFF last"), QString());
        QCOMPARE(titles(store).last(), QStringLiteral("\U0010FFFF last"));
    }

    void editsPersistLogAndNotify() {
        KnowledgeBaseStore store(m_fixture.folder());
        int changes = 0;
        // onChange is a plain callback; the lambda counts through a reference to the local.
        store.onChange = [&] { ++changes; };

        const QUuid snippet = store.createSnippet(QStringLiteral("a"), QStringLiteral("1"));
        const QUuid term = store.createDictionaryTerm(QStringLiteral("t"), QStringLiteral("n"));
        store.updateSnippet(snippet, QStringLiteral("b"), QStringLiteral("2"));
        store.updateDictionaryTerm(term, QStringLiteral("u"), QString());
        // Two creates and two updates, one call each.
        QCOMPARE(changes, 4);
        QCOMPARE(store.snippets(), QList<KnowledgeSnippet>({{snippet, "b", "2"}}));
        QCOMPARE(store.dictionaryTerms(), QList<DictionaryTerm>({{term, "u", ""}}));

        // An update of an unknown id does nothing at all.
        const QByteArray before = readFile(m_fixture.path(kFile));
        // Removing the file makes any save visible: it would bring the file back.
        QFile::remove(m_fixture.path(kFile));
        takeLog();
        store.updateSnippet(QUuid::createUuid(), QStringLiteral("x"), QStringLiteral("x"));
        store.updateDictionaryTerm(QUuid::createUuid(), QStringLiteral("x"), QStringLiteral("x"));
        QCOMPARE(changes, 4);
        QCOMPARE(takeLog(), QStringList());
        // An update of an unknown id neither saved, logged nor called back.
        QVERIFY(!QFileInfo::exists(m_fixture.path(kFile)));

        // A delete of an unknown id is saved, logged and notified like any delete.
        store.deleteDictionaryTerm(QUuid::createUuid());
        // The unknown-id delete rewrote the file byte for byte as it was before removal.
        QCOMPARE(changes, 5);
        QCOMPARE(readFile(m_fixture.path(kFile)), before);
        store.deleteSnippet(snippet);
        store.deleteDictionaryTerm(term);
        QCOMPARE(changes, 7);
        // Empty lists are still written as both members.
        QCOMPARE(readFile(m_fixture.path(kFile)), QByteArray(R"({"dictionary":[],"snippets":[]})"));
        // Each delete logs the sizes after it: 1/1, then 0/1, then 0/0; the unknown-id updates
        // added nothing between.
        QCOMPARE(takeLog(),
                 QStringList({updatedLine("dictionary_delete", 1, 1), updatedLine("snippet_delete", 0, 1),
                              updatedLine("dictionary_delete", 0, 0)}));
    }

    // Adding a title or term the store holds already (by key: any case, spaces around) adds no second
    // entry; the one held takes the text given, or stays as it is when none is given.
    void aKeyHeldAlreadyIsNotAddedTwice_data() {
        QTest::addColumn<QString>("again");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("kept"); // the held entry's text after
        QTest::addColumn<int>("changes");  // onChange calls for the second add
        // Same spelling, new text: the held entry takes the text, one onChange call per list.
        QTest::newRow("same spelling, a new text") << "Later1"
                                                   << "new"
                                                   << "new" << 1;
        // An empty text keeps the held text and counts as no change.
        QTest::newRow("another case and spaces, no text") << " later1 "
                                                          << ""
                                                          << "old" << 0;
        // Case differs but the text equals the held one, so nothing changes.
        QTest::newRow("the same text") << "LATER1"
                                       << "old"
                                       << "old" << 0;
    }
    void aKeyHeldAlreadyIsNotAddedTwice() {
        QFETCH(QString, again);
        QFETCH(QString, text);
        QFETCH(QString, kept);
        QFETCH(int, changes);
        KnowledgeBaseStore store(m_fixture.folder());
        // A term and a snippet share the title; keys are matched within one list only.
        const QUuid term = store.createDictionaryTerm(QStringLiteral("Later1"), QStringLiteral("old"));
        const QUuid snippet = store.createSnippet(QStringLiteral("Later1"), QStringLiteral("old"));
        // Counting starts after the first creates, so only the repeated adds count.
        int calls = 0;
        store.onChange = [&] { ++calls; };
        // The repeated create returns the held entry's id instead of a new one.
        QCOMPARE(store.createDictionaryTerm(again, text), term);
        QCOMPARE(store.createSnippet(again, text), snippet);
        QCOMPARE(calls, 2 * changes);
        // The held spelling "Later1" is kept; only its text can change.
        QCOMPARE(store.dictionaryTerms(), QList<DictionaryTerm>({{term, "Later1", kept}}));
        QCOMPARE(store.snippets(), QList<KnowledgeSnippet>({{snippet, "Later1", kept}}));
        // A fresh store confirms the file holds no second entry either.
        KnowledgeBaseStore reread(m_fixture.folder());
        QCOMPARE(reread.dictionaryTerms().size(), 1);
        QCOMPARE(reread.snippets().size(), 1);
    }

    void logReasonsOfEveryEdit() {
        KnowledgeBaseStore store(m_fixture.folder());
        const QUuid snippet = store.createSnippet(QStringLiteral("a"), QString());
        // Even an update that changes nothing logs snippet_update.
        store.updateSnippet(snippet, QStringLiteral("a"), QString());
        const QUuid term = store.createDictionaryTerm(QStringLiteral("t"), QString());
        store.updateDictionaryTerm(term, QStringLiteral("t"), QString());
        // Sizes after each edit; the term lines still count the one snippet.
        QCOMPARE(takeLog(),
                 QStringList({updatedLine("snippet_add", 1, 0), updatedLine("snippet_update", 1, 0),
                              updatedLine("dictionary_add", 1, 1), updatedLine("dictionary_update", 1, 1)}));
    }

    void mergeAddsOnlyNewKeysAndNeverNotifies() {
        KnowledgeBaseStore store(m_fixture.folder());
        int changes = 0;
        store.onChange = [&] { ++changes; };
        const QUuid local = store.createSnippet(QStringLiteral("Hello"), QStringLiteral("local"));
        store.createSnippet(QStringLiteral("Caf\u00e9"), QStringLiteral("local"));
        store.createDictionaryTerm(QStringLiteral("Quillvane"), QStringLiteral("local note"));
        // Setup edits are cleared from the counter and log so only the merge is measured.
        changes = 0;
        takeLog();
        QSignalSpy snippetsChanged(&store, &KnowledgeBaseStore::snippetsChanged);

        // Remote snippets are title/value pairs and remote terms pair a term with an optional
        // note. An entry is added only when its key is non-blank and not yet held. Two new remote
        // entries with the same key are both added.
        const bool added = store.mergeRemote(
            {{QStringLiteral("  hello\t"), QStringLiteral("remote")},  // same key as a local one
             {QStringLiteral("Cafe\u0301"), QStringLiteral("remote")}, // canonically equal key
             {QStringLiteral(" \n "), QStringLiteral("has a value")},  // blank title
             {QStringLiteral(" New "), QStringLiteral("1")},           // new, added as received
             {QStringLiteral("new"), QStringLiteral("2")}},            // same new key: also added
            {{QStringLiteral("QUILLVANE"), QStringLiteral("remote")},
             {QStringLiteral("   "), std::nullopt},
             {QStringLiteral("Zed"), std::nullopt}});

        // True because at least one entry was added.
        QVERIFY(added);
        // The merge never calls onChange, though it signals snippetsChanged once.
        QCOMPARE(changes, 0);
        QCOMPARE(snippetsChanged.count(), 1);
        // Sorted by key: café, hello, new, new; " New " and "new" tie and keep their received
        // order.
        QCOMPARE(titles(store), QStringList({"Caf\u00e9", "Hello", " New ", "new"}));
        // The held entry keeps its id and local value; the remote value is dropped.
        QCOMPARE(store.snippets().at(1), (KnowledgeSnippet{local, "Hello", "local"}));
        QCOMPARE(terms(store), QStringList({"Quillvane", "Zed"}));
        // The held term keeps its local note; "Zed", received with no note, gets an empty one.
        QCOMPARE(store.dictionaryTerms().at(0).note, QStringLiteral("local note"));
        QCOMPARE(store.dictionaryTerms().at(1).note, QString());
        // One remote_merge line with the sizes after the merge: 4 snippets, 2 terms.
        QCOMPARE(takeLog(), QStringList{updatedLine("remote_merge", 4, 2)});
        // The merged lists were saved, as a fresh store reads them back.
        QCOMPARE(KnowledgeBaseStore(m_fixture.folder()).snippets(), store.snippets());

        // The callback is back for the next edit.
        store.createSnippet(QStringLiteral("after"), QString());
        // onChange fires again for ordinary edits.
        QCOMPARE(changes, 1);
    }

    void mergeWithNothingNewOnlySorts() {
        const QByteArray unsorted =
            R"({"snippets":[{"id":"00000000-0000-0000-0000-000000000002","title":"b","value":""},)"
            R"({"id":"00000000-0000-0000-0000-000000000001","title":"a","value":""}],"dictionary":[]})";
        // A file stored out of key order, to see whether the merge saves it.
        writeFile(m_fixture.path(kFile), unsorted);
        KnowledgeBaseStore store(m_fixture.folder());
        int changes = 0;
        store.onChange = [&] { ++changes; };
        takeLog();

        // "A" matches the held "a" and the blank term is skipped, so nothing is added and the call
        // returns false.
        QVERIFY(!store.mergeRemote({{QStringLiteral("A"), QStringLiteral("remote")}},
                                   {{QStringLiteral(" "), {}}}));
        // Empty input adds nothing either.
        QVERIFY(!store.mergeRemote({}, {}));
        // The lists are still sorted in memory, and the held "a" keeps its empty value.
        QCOMPARE(titles(store), QStringList({"a", "b"}));
        QCOMPARE(store.snippets().at(0).value, QString());
        QCOMPARE(changes, 0);
        QCOMPARE(takeLog(), QStringList());
        // No save, log or callback happened: the file keeps its unsorted bytes.
        QCOMPARE(readFile(m_fixture.path(kFile)), unsorted);
    }

    void exportsLeaveOutBlankKeys() {
        KnowledgeBaseStore store(m_fixture.folder());
        store.createSnippet(QStringLiteral("  "), QStringLiteral("value of a blank title"));
        store.createSnippet(QStringLiteral(" sig "), QStringLiteral(" v "));
        store.createDictionaryTerm(QStringLiteral("\t"), QStringLiteral("n"));
        store.createDictionaryTerm(QStringLiteral("a"), QString());
        store.createDictionaryTerm(QStringLiteral("b"), QStringLiteral("  "));

        // Entries with a blank key are left out; blanks inside a kept title or value are exported
        // as stored.
        const QList<SnippetDTO> snippets = store.snippetDTOs();
        QCOMPARE(snippets.size(), 1);
        QCOMPARE(snippets.at(0).title, QStringLiteral(" sig "));
        QCOMPARE(snippets.at(0).value, QStringLiteral(" v "));
        // An empty note is left out of the term export, but a note of spaces is kept. Members
        // appear in alphabetical order.
        QCOMPARE(toJsonText(store.dictionaryDTOs()),
                 QByteArray(R"([{"term":"a"},{"note":"  ","term":"b"}])"));
    }

    void failedSaveKeepsTheChangeAndStillLogsAndNotifies() {
        // A plain file occupies the folder path, so the store cannot write into it.
        writeFile(m_fixture.folder(), "a file where the folder should be");
        KnowledgeBaseStore store(m_fixture.folder());
        int changes = 0;
        store.onChange = [&] { ++changes; };
        // The edit still reaches memory and calls onChange even though the save fails.
        store.createDictionaryTerm(QStringLiteral("kept"), QString());
        QCOMPARE(terms(store), QStringList{"kept"});
        QCOMPARE(changes, 1);
        const QStringList log = takeLog();
        // The error line comes first, then the usual update line with the sizes.
        QCOMPARE(log.size(), 2);
        QVERIFY2(log.at(0).startsWith(QStringLiteral("ERROR Failed to save knowledge base store: ")),
                 qPrintable(log.at(0)));
        QCOMPARE(log.at(1), updatedLine("dictionary_add", 0, 1));
    }

    void unreadableEntriesAreLeftOutAndTheFileSetAside_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("keptTerms");
        QTest::addColumn<int>("leftOut"); // 0: nothing could be read
        const QByteArray good = R"({"id":"00000000-0000-0000-0000-000000000001","term":"t","note":""})";
        // A file without a dictionary member counts as nothing read, so leftOut is 0 rather than a
        // count.
        QTest::newRow("no dictionary member") << QByteArray(R"({"snippets":[]})") << 0 << 0;
        // The term without a note member is dropped while the good one is kept, leaving 1 term and
        // 1 left out.
        QTest::newRow("note missing")
            << QByteArray(R"({"snippets":[],"dictionary":[)" + good +
                          R"(,{"id":"00000000-0000-0000-0000-000000000002","term":"u"}]})")
            << 1 << 1;
        QTest::newRow("malformed snippet id")
            << QByteArray(R"({"snippets":[{"id":"not-a-uuid","title":"t","value":""}],"dictionary":[)" +
                          good + "]}")
            << 1 << 1;
        // A number where a title string belongs drops the snippet.
        QTest::newRow("title of the wrong kind")
            << QByteArray(
                   R"({"snippets":[{"id":"00000000-0000-0000-0000-000000000001","title":5,"value":""}],"dictionary":[]})")
            << 0 << 1;
        // A top-level array or broken JSON reads as nothing at all.
        QTest::newRow("an array at the top") << QByteArray("[]") << 0 << 0;
        QTest::newRow("not JSON") << QByteArray("{\"snippets\":") << 0 << 0;
    }

    void unreadableEntriesAreLeftOutAndTheFileSetAside() {
        QFETCH(QByteArray, content);
        QFETCH(int, keptTerms);
        QFETCH(int, leftOut);
        writeFile(m_fixture.path(kFile), content);
        // The unreadable file's bytes must end up at this path.
        const QString aside = m_fixture.path(kFile) + kCorruptSuffix;
        KnowledgeBaseStore store(m_fixture.folder());
        QVERIFY(store.snippets().isEmpty());
        QCOMPARE(store.dictionaryTerms().size(), keptTerms);
        // Returns an empty string when the log matches the expected set-aside lines, otherwise a
        // description shown on failure.
        const QString problem =
            setAsideLogProblem(takeLog(), QStringLiteral("knowledge base store"), aside, leftOut);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QCOMPARE(readFile(aside), content);
        // A second load yields the same kept terms.
        QCOMPARE(KnowledgeBaseStore(m_fixture.folder()).dictionaryTerms(), store.dictionaryTerms());

        // The next edit saves a good file and leaves the set-aside copy untouched.
        store.createSnippet(QStringLiteral("fresh"), QString());
        QCOMPARE(KnowledgeBaseStore(m_fixture.folder()).snippets(), store.snippets());
        QCOMPARE(readFile(aside), content);
    }

private:
    // Owns the runtime directory for the life of the test object.
    QTemporaryDir m_runtime;
    Fixture m_fixture;
};

// Runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(TestKnowledgeBaseStore)
#include "tst_knowledgebasestore.moc"
