/*
 * Tests for the dictionary and snippet pages that run against a real KnowledgeBaseStore in a fresh
 * temporary folder and a fresh DashboardState for each test. Each test builds a page with
 * makePage, then changes the store directly or clicks and types on the page's list and editor. It
 * then processes events and checks the rows, the chips, the accessible names, the state's editor
 * flag and drafts, and what the store holds. The helpers find widgets only by object name, so
 * those names are part of what is tested. Each page lives in a unique_ptr local to its test, so it
 * is destroyed before cleanup resets the store and state it refers to.
 */
#include "DashboardState.h"
#include "KnowledgeBaseStore.h"
#include "KnowledgeList.h"
#include "KnowledgePage.h"
#include "PageTestSupport.h"
#include "RuntimeLogCapture.h"
#include "TextUtilities.h"

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <memory>

namespace {

// Gathers the text of every QLabel under root with the given object name, in findChildren order.
// This lets a test read chips or titles without depending on the layout that holds them.
QStringList texts(const QWidget* root, const QString& name) {
    QStringList result;
    for (const QLabel* label : root->findChildren<QLabel*>(name)) {
        result << label->text();
    }
    return result;
}

// The helpers below dereference this result without a check, so every page they are given must
// have a KnowledgeList named "rows".
KnowledgeList* listOf(const QWidget* page) {
    return page->findChild<KnowledgeList*>(QStringLiteral("rows"));
}

// The titles of the rows as listed, and as the accessibility tree gives them (a screen reader's order).
QStringList rowTitles(const QWidget* page) {
    KnowledgeList* list = listOf(page);
    QStringList listed;
    for (const KnowledgeRow& row : list->rows())
        listed << row.title;
    QStringList inTree;
    // Each accessible name begins with the title, and the note follows after ", ", so section()
    // keeps only the title: "beta, a note" becomes "beta".
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(list);
    for (int i = 0; i < face->childCount(); ++i)
        inTree << face->child(i)->text(QAccessible::Name).section(QStringLiteral(", "), 0, 0);
    // When the two orders agree, the titles come back as they are. When they differ, the result is
    // a single entry, "differ: " followed by the tree's order, so a failing QCOMPARE shows both
    // orders.
    return listed == inTree ? listed
                            : QStringList{QStringLiteral("differ: ") + inTree.join(QLatin1Char(','))};
}

// Clicks row `index` of the page's list: on its Edit or Delete, or on its blank space.
void clickRow(const QWidget* page, qsizetype index, std::optional<KnowledgeList::Button> button = {}) {
    KnowledgeList* list = listOf(page);
    const QRect row = list->rowRect(index);
    // Without a button, the click lands at half the list's width and 8 px below the row's top. For
    // a row at top 120 in a 900 px list, that is (450, 128).
    const QPoint at =
        button ? list->buttonRect(index, *button).center() : QPoint(row.width() / 2, row.top() + 8);
    QTest::mouseClick(list, Qt::LeftButton, {}, at);
}

} // namespace

// Qt Test runs init before each slot and cleanup after it. Cleanup drops the store, then the
// state, then the temporary folder, so the store is gone before its folder is removed.
class TestKnowledgePages : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<KnowledgeBaseStore> m_store;
    std::unique_ptr<DashboardState> m_state;

    // The flag chooses between the dictionary and snippets factories. The page is tall (1400 px)
    // so that short lists fit without scrolling. Events are processed after show() so that layout
    // and the first fill are done before any check. Callers take ownership of the raw pointer.
    KnowledgePage* makePage(bool dictionary) {
        KnowledgePage* page = dictionary ? KnowledgePage::dictionary(*m_store, *m_state)
                                         : KnowledgePage::snippets(*m_store, *m_state);
        page->resize(900, 1400);
        page->show();
        QCoreApplication::processEvents();
        return page;
    }

private slots:
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        m_store = std::make_unique<KnowledgeBaseStore>(m_dir->path());
        m_state = std::make_unique<DashboardState>();
    }
    void cleanup() {
        m_store.reset();
        m_state.reset();
        m_dir.reset();
    }

    // On an empty store the empty state is shown and the chip strip is hidden. After six terms are
    // added, the empty state goes away, and the list and chips are refilled from the store while
    // the page is shown.
    void emptyAndFullLists() {
        std::unique_ptr<KnowledgePage> page(makePage(true));
        QVERIFY(page->findChild<QWidget*>(QStringLiteral("emptyState"))->isVisible());
        QVERIFY(!page->findChild<QWidget*>(QStringLiteral("chipStrip"))->isVisible());
        QVERIFY(
            texts(page.get(), QStringLiteral("emptyTitle")).contains(QStringLiteral("No custom words yet")));

        for (const char* term : {"zeta", "Alpha", "beta", "Gamma", "delta", "epsilon"}) {
            // Only "beta" gets a two-line note. The QByteArray comparison checks the characters,
            // not the pointer.
            m_store->createDictionaryTerm(QString::fromLatin1(term),
                                          term == QByteArray("beta") ? "a note\nline 2" : "");
        }
        QCoreApplication::processEvents();
        QVERIFY(!page->findChild<QWidget*>(QStringLiteral("emptyState"))->isVisible());
        // The strip holds five of the six terms, in case-insensitive order ("Alpha" before "beta",
        // "Gamma" after "epsilon"). "zeta" is not among them.
        QCOMPARE(texts(page.get(), QStringLiteral("chip")),
                 QStringList({"Alpha", "beta", "delta", "epsilon", "Gamma"}));
        KnowledgeList* list = listOf(page.get());
        // The list still holds all six rows, even though the strip shows five.
        QCOMPARE(list->count(), 6);
        // Only the row with a note has a subtitle, cut to one line; it is a line taller than the others.
        QCOMPARE(list->accessibleRowName(1), QStringLiteral("beta, a note"));
        QCOMPARE(list->accessibleRowName(0), QStringLiteral("Alpha"));
        // Row 1 is "beta", the one with a note, and row 2 is "delta", which has none.
        QVERIFY(list->rowRect(1).height() > list->rowRect(2).height());
        // Rows added while the page is shown: the card around the list grows with it.
        QVERIFY2(list->parentWidget()->rect().contains(list->geometry()),
                 qPrintable(QDebug::toString(list->geometry()) + QStringLiteral(" in its card of ") +
                            QDebug::toString(list->parentWidget()->size())));
    }

    // The rows stand in the store's order (by key) after an addition, a rename and a merge from the cloud,
    // on screen and in the widget tree (the order the accessibility tree, and so a screen reader, gives).
    void rowsFollowTheSortedList() {
        // These terms exist before the page is built, so the first check covers the initial fill
        // and the later checks cover updates on a live page.
        for (const char* term : {"Gamma", "beta", "delta"}) {
            m_store->createDictionaryTerm(QString::fromLatin1(term), QString());
        }
        std::unique_ptr<KnowledgePage> page(makePage(true));
        // Events are processed first so that the page has handled the store's change signals
        // before the rows are read.
        const auto titles = [&] {
            QCoreApplication::processEvents();
            return rowTitles(page.get());
        };
        QCOMPARE(titles(), QStringList({"beta", "delta", "Gamma"}));
        m_store->createDictionaryTerm(QStringLiteral("Alpha"), QString());
        QCOMPARE(titles(), QStringList({"Alpha", "beta", "delta", "Gamma"}));
        // After sorting, first() is "Alpha". Renamed to "omega", it moves from the top of the list
        // to the end.
        m_store->updateDictionaryTerm(m_store->dictionaryTerms().first().id, QStringLiteral("omega"),
                                      QString());
        QCOMPARE(titles(), QStringList({"beta", "delta", "Gamma", "omega"}));
        QList<DictionaryEntryDTO> synced;
        for (const char* term : {"omega", "Gamma", "delta", "beta", "Epsilon", "a-first"}) {
            DictionaryEntryDTO entry;
            entry.term = QString::fromLatin1(term);
            synced << entry;
        }
        // After the merge the rows are exactly the six synced terms in case-insensitive order.
        // "a-first" comes first because "a-" sorts before "beta".
        m_store->applySynced({}, synced);
        QCOMPARE(titles(), QStringList({"a-first", "beta", "delta", "Epsilon", "Gamma", "omega"}));
    }

    // The trash buttons delete their own entries one by one down to the empty list, from the middle of
    // the list so that rows stay on both sides.
    void trashButtonsDeleteTheirOwnRows_data() {
        // Each row sets whether the dictionary or the snippet page is used, and how many entries
        // to create and then delete.
        QTest::addColumn<bool>("dictionary");
        QTest::addColumn<int>("count");
        QTest::newRow("dictionary, three") << true << 3;
        QTest::newRow("snippets, three") << false << 3;
        QTest::newRow("dictionary, many") << true << 60;
    }
    void trashButtonsDeleteTheirOwnRows() {
        QFETCH(bool, dictionary);
        QFETCH(int, count);
        for (int i = 0; i < count; ++i) {
            // Keys are padded to three digits so that text order matches number order: "entry 007"
            // sorts before "entry 010".
            const QString key = QStringLiteral("entry %1").arg(i, 3, 10, QLatin1Char('0'));
            // The void casts make both branches of the ternary the same type, so it can pick
            // either call as a statement.
            dictionary ? (void)m_store->createDictionaryTerm(key, QStringLiteral("note"))
                       : (void)m_store->createSnippet(key, QStringLiteral("value"));
        }
        std::unique_ptr<KnowledgePage> page(makePage(dictionary));
        const auto listed = [&] {
            return dictionary ? m_store->dictionaryTerms().size() : m_store->snippets().size();
        };
        QStringList titles = rowTitles(page.get());
        QCOMPARE(titles.size(), count);
        while (!titles.isEmpty()) {
            // With three rows the middle pick is index 1, then index 1 of the two left, then index
            // 0 of the last one. Each deletion therefore has rows on both sides until only one or
            // two remain.
            const qsizetype pick = titles.size() / 2;
            clickRow(page.get(), pick, KnowledgeList::Button::Delete);
            titles.removeAt(pick);
            QCOMPARE(listed(), titles.size());
            QCOMPARE(rowTitles(page.get()), titles);
            // Deleting must not open either editor as a side effect of the click.
            QVERIFY(!m_state->showDictionaryEditor() && !m_state->showSnippetEditor());
        }
        QCOMPARE(listed(), 0);
        QVERIFY(page->findChild<QWidget*>(QStringLiteral("emptyState"))->isVisible());
    }

    // Covers a row click, the trash button and "Add new" against the state's drafts and the
    // runtime log.
    void rowActions() {
        const QUuid alpha =
            m_store->createDictionaryTerm(QStringLiteral("Alpha"), QStringLiteral("first\nsecond"));
        m_store->createDictionaryTerm(QStringLiteral("Beta"), QString());
        std::unique_ptr<KnowledgePage> page(makePage(true));
        // The log capture starts after the page is built, so only the lines caused by the clicks
        // below are seen. The first check expects exactly one line.
        RuntimeLogCapture log;

        // Blank space of the row opens the editor on its entry, drafts as stored.
        clickRow(page.get(), 0);
        QVERIFY(m_state->showDictionaryEditor());
        QCOMPARE(m_state->editingDictionaryTermID(), std::optional(alpha));
        QCOMPARE(m_state->dictionaryDraftTerm(), QStringLiteral("Alpha"));
        QCOMPARE(m_state->dictionaryDraftNote(), QStringLiteral("first\nsecond"));
        QCOMPARE(log.lines(), QStringList({"Dictionary edit requested id=" + Text::uuidText(alpha)}));
        QCOMPARE(page->findChild<QLabel*>(QStringLiteral("editorTitle"))->text(),
                 QStringLiteral("Edit word"));

        // The trash button deletes only; the editor is untouched (it turns into the add form, below).
        m_state->setShowDictionaryEditor(false);
        // Row 1 is "Beta". Deleting it leaves only "Alpha" in the store.
        clickRow(page.get(), 1, KnowledgeList::Button::Delete);
        QCOMPARE(m_store->dictionaryTerms().size(), 1);
        QVERIFY(!m_state->showDictionaryEditor());

        // "Add new" clears the drafts of an edit.
        QTest::mouseClick(page->findChild<QPushButton*>(QStringLiteral("addNewButton")), Qt::LeftButton);
        // The editing id goes back to nullopt, which puts the editor in add mode; its title
        // checked below changes with it.
        QCOMPARE(m_state->editingDictionaryTermID(), std::nullopt);
        QCOMPARE(m_state->dictionaryDraftTerm(), QString());
        QCOMPARE(page->findChild<QLabel*>(QStringLiteral("editorTitle"))->text(), QStringLiteral("Add word"));
        QCOMPARE(log.lines().last(), QStringLiteral("Dictionary add requested"));
    }

    // A row's menu is open when its entry goes (another computer deleted it): the menu closes while it is
    // still a whole menu, never from inside its base class's destructor.
    void aRowsOpenMenuClosesWhenTheRowGoes() {
        // "brb" sorts before "omw", so the entry that is deleted later is row 0, the current row
        // when the menu key is pressed.
        const QUuid gone = m_store->createSnippet(QStringLiteral("brb"), QStringLiteral("be right back"));
        m_store->createSnippet(QStringLiteral("omw"), QStringLiteral("on my way"));
        std::unique_ptr<KnowledgePage> page(makePage(false));
        KnowledgeList* row = listOf(page.get());
        row->setFocus();
        // The Menu key opens the context menu for the current row. openMenu() then returns that
        // menu, and the QPointer becomes null once the menu is deleted.
        QTest::keyClick(row, Qt::Key_Menu);
        QPointer<QMenu> menu = row->openMenu();
        QVERIFY(menu && menu->isVisible());
        // Opened from the keyboard, its first action is current (a screen reader says it).
        QVERIFY(menu->activeAction());
        QCOMPARE(menu->activeAction()->text(), QStringLiteral("Edit"));
        // The filter records which of two flags a Hide event sets. qobject_cast to QMenu succeeds
        // only while the object is still a whole QMenu, and fails once the QMenu part has been
        // destroyed. A Hide sent from QWidget's destructor would therefore set hiddenHalfGone.
        struct HideWatch : QObject {
            bool hiddenWhole = false, hiddenHalfGone = false;
            bool eventFilter(QObject* watched, QEvent* event) override {
                if (event->type() == QEvent::Hide) {
                    (qobject_cast<QMenu*>(watched) ? hiddenWhole : hiddenHalfGone) = true;
                }
                return false;
            }
        } watch;
        menu->installEventFilter(&watch);

        m_store->deleteSnippet(gone);
        // Deferred deletions are flushed so that a menu released with deleteLater is actually
        // destroyed before the QPointer is checked.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(menu.isNull());
        QVERIFY(watch.hiddenWhole);
        QVERIFY(!watch.hiddenHalfGone);
        // No popup may stay registered with the application after the menu is gone.
        QCOMPARE(QApplication::activePopupWidget(), nullptr);
    }

    // Covers the snippet editor from "Add new": Save enabling, the drafts kept in the state,
    // Cancel, Save, and a rename that moves the row.
    void editorTyping() {
        std::unique_ptr<KnowledgePage> page(makePage(false));
        QTest::mouseClick(page->findChild<QPushButton*>(QStringLiteral("addNewButton")), Qt::LeftButton);
        auto* key = page->findChild<QLineEdit*>(QStringLiteral("keyField"));
        auto* text = page->findChild<QPlainTextEdit*>(QStringLiteral("textField"));
        auto* save = page->findChild<QPushButton*>(QStringLiteral("saveButton"));
        QVERIFY(key->isVisible());
        QVERIFY(!save->isEnabled());
        key->setFocus();
        // Spaces alone keep Save disabled. The draft keeps the raw text with its spaces, while the
        // stored title below is trimmed to "addr".
        QTest::keyClicks(key, QStringLiteral("   "));
        QVERIFY(!save->isEnabled());
        QTest::keyClicks(key, QStringLiteral("addr "));
        QVERIFY(save->isEnabled());
        QCOMPARE(m_state->snippetDraftTitle(), QStringLiteral("   addr "));
        QTest::keyClicks(text, QStringLiteral("1 Main St"));
        // Return in the plain-text field adds "\n" to the draft. The saved value is "1 Main St"
        // without it.
        QTest::keyClick(text, Qt::Key_Return);
        QCOMPARE(m_state->snippetDraftValue(), QStringLiteral("1 Main St\n"));

        // Cancel keeps the drafts; reopening by hand shows them again.
        QTest::mouseClick(page->findChild<QPushButton*>(QStringLiteral("cancelButton")), Qt::LeftButton);
        QVERIFY(!m_state->showSnippetEditor());
        QCOMPARE(m_state->snippetDraftTitle(), QStringLiteral("   addr "));
        // Setting the state's flag by hand reopens the editor, and its field is refilled from the
        // kept drafts.
        m_state->setShowSnippetEditor(true);
        QCOMPARE(key->text(), QStringLiteral("   addr "));

        QTest::mouseClick(save, Qt::LeftButton);
        QVERIFY(!m_state->showSnippetEditor());
        QCOMPARE(m_store->snippets().size(), 1);
        QCOMPARE(m_store->snippets().first().title, QStringLiteral("addr"));
        QCOMPARE(m_store->snippets().first().value, QStringLiteral("1 Main St"));
        QCoreApplication::processEvents();
        QCOMPARE(texts(page.get(), QStringLiteral("chip")), QStringList({"\"addr\" -> 1 Main St"}));

        // An edit that changes the first letter moves the row.
        m_store->createSnippet(QStringLiteral("bio"), QString());
        QCoreApplication::processEvents();
        clickRow(page.get(), 0, KnowledgeList::Button::Edit);
        // selectAll makes the typed "zip" replace "addr". The row then moves after "bio", while
        // the value stays the same.
        key->selectAll();
        QTest::keyClicks(key, QStringLiteral("zip"));
        QTest::mouseClick(save, Qt::LeftButton);
        QCoreApplication::processEvents();
        QCOMPARE(rowTitles(page.get()), QStringList({"bio", "zip"}));
        QCOMPARE(m_store->snippets().at(1).title, QStringLiteral("zip"));
        QCOMPARE(m_store->snippets().at(1).value, QStringLiteral("1 Main St"));
    }

    // Deleting the entry being edited turns the editor into the add form with the same drafts, so
    // Save still keeps what was typed.
    void deleteWhileEditing_data() {
        QTest::addColumn<bool>("dictionary");
        QTest::newRow("dictionary") << true;
        QTest::newRow("snippets") << false;
    }
    void deleteWhileEditing() {
        QFETCH(bool, dictionary);
        const QUuid id =
            dictionary ? m_store->createDictionaryTerm(QStringLiteral("Kubernetes"), QStringLiteral("k8s"))
                       : m_store->createSnippet(QStringLiteral("sig"), QStringLiteral("Best"));
        std::unique_ptr<KnowledgePage> page(makePage(dictionary));
        clickRow(page.get(), 0, KnowledgeList::Button::Edit);
        auto* key = page->findChild<QLineEdit*>(QStringLiteral("keyField"));
        key->setFocus();
        // The field already holds the stored key, and the typed "X" is appended to it, giving
        // "KubernetesX" or "sigX".
        QTest::keyClicks(key, QStringLiteral("X"));
        // The entry is deleted through the store, not through the page, while its editor is open.
        dictionary ? m_store->deleteDictionaryTerm(id) : m_store->deleteSnippet(id);
        QCoreApplication::processEvents();
        auto* editor = page->findChild<QWidget*>(QStringLiteral("editor"));
        QVERIFY(editor->isVisible());
        QCOMPARE(page->findChild<QLabel*>(QStringLiteral("editorTitle"))->text(),
                 dictionary ? QStringLiteral("Add word") : QStringLiteral("Add snippet"));
        QCOMPARE(key->text(), dictionary ? QStringLiteral("KubernetesX") : QStringLiteral("sigX"));
        QTest::mouseClick(page->findChild<QPushButton*>(QStringLiteral("saveButton")), Qt::LeftButton);
        if (dictionary) {
            QCOMPARE(m_store->dictionaryTerms().size(), 1);
            QCOMPARE(m_store->dictionaryTerms().first().term, QStringLiteral("KubernetesX"));
            // The note comes from the draft taken from the deleted entry, so it survives the
            // delete.
            QCOMPARE(m_store->dictionaryTerms().first().note, QStringLiteral("k8s"));
        } else {
            QCOMPARE(m_store->snippets().size(), 1);
            QCOMPARE(m_store->snippets().first().title, QStringLiteral("sigX"));
        }
        QVERIFY(!editor->isVisible());
    }

    // Every row of a long list is reached from the keyboard, and the page scrolls it into view: the keys
    // from the first row, each with the row it leads to (-1: the last).
    void everyRowIsReachedByKeyboard_data() {
        // Each row gives a sequence of keys pressed from the first row and the index expected
        // afterwards. With 510 terms the last index is 509, so End followed by Up gives 508.
        QTest::addColumn<QList<int>>("keys");
        QTest::addColumn<int>("row");
        QTest::newRow("End") << QList<int>{Qt::Key_End} << -1;
        QTest::newRow("End, Up") << QList<int>{Qt::Key_End, Qt::Key_Up} << 508;
        QTest::newRow("End, Home") << QList<int>{Qt::Key_End, Qt::Key_Home} << 0;
        QTest::newRow("Down at the end") << QList<int>{Qt::Key_End, Qt::Key_Down} << -1;
        QTest::newRow("Up at the top") << QList<int>{Qt::Key_Up} << 0;
        QTest::newRow("Page Down, Page Up") << QList<int>{Qt::Key_PageDown, Qt::Key_PageUp} << 0;
    }
    void everyRowIsReachedByKeyboard() {
        QFETCH(QList<int>, keys);
        QFETCH(int, row);
        QList<DictionaryEntryDTO> terms;
        for (int i = 0; i < 510; ++i) {
            DictionaryEntryDTO term;
            // Padding to three digits keeps text order equal to number order, so the last row is
            // "term 509".
            term.term = QStringLiteral("term %1").arg(i, 3, 10, QLatin1Char('0'));
            terms << term;
        }
        // All 510 terms come in through one merge rather than 510 separate creates.
        m_store->applySynced({}, terms);
        std::unique_ptr<KnowledgePage> page(makePage(true));
        // The page is made shorter than the list so that rows lie outside the shown part and
        // reaching them requires scrolling.
        page->resize(900, 700);
        page->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(page.get()));
        KnowledgeList* list = listOf(page.get());
        list->setFocus(Qt::TabFocusReason);
        QCoreApplication::processEvents();
        for (const int key : keys)
            QTest::keyClick(list, Qt::Key(key));
        QCoreApplication::processEvents();
        // A row value of -1 stands for the last row, count() - 1.
        const qsizetype expected = row < 0 ? list->count() - 1 : row;
        QCOMPARE(list->currentIndex(), expected);
        // The current row must lie inside the part of the list that is scrolled into view.
        QVERIFY(list->shownPart().contains(list->rowRect(expected)));
        // Page Down goes a page of rows at a time, not one.
        QTest::keyClick(list, Qt::Key_Home);
        QTest::keyClick(list, Qt::Key_PageDown);
        // More than four rows below the first shows that Page Down moved by a page, not by one
        // row.
        QVERIFY2(list->currentIndex() > 4, qPrintable(QString::number(list->currentIndex())));
        // Return edits the current row.
        QTest::keyClick(list, Qt::Key_End);
        QTest::keyClick(list, Qt::Key_Return);
        QCOMPARE(m_state->dictionaryDraftTerm(), QStringLiteral("term 509"));
    }

    // The window made shorter while the editor is being used: the page scrolls to keep Save and Cancel
    // in view with it.
    void editorButtonsStayInViewAsThePageShrinks() {
        // Opening the editor moves the keyboard focus into it. The editor must be shorter than 460
        // px so that both buttons can fit once the page is shrunk.
        std::unique_ptr<KnowledgePage> page(makePage(true));
        page->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(page.get()));
        page->openNewEditor();
        QCoreApplication::processEvents();
        auto* editor = page->findChild<QWidget*>(QStringLiteral("editor"));
        QVERIFY(editor->isAncestorOf(QApplication::focusWidget()));
        QVERIFY(editor->height() < 460);
        page->resize(720, 460);
        for (const QString& name : {QStringLiteral("saveButton"), QStringLiteral("cancelButton")}) {
            auto* button = page->findChild<QWidget*>(name);
            // QTRY is used because scrolling may follow the resize only after events are
            // processed. Each button's rectangle is mapped into viewport coordinates before the
            // containment check.
            QTRY_VERIFY2(page->viewport()->rect().contains(
                             QRect(button->mapTo(page->viewport(), QPoint(0, 0)), button->size())),
                         qPrintable(name));
        }
    }

    // For each page, the test saves a screenshot of the empty page and one of the page with seven
    // entries and an open editor into the gallery folder. Odd entries in the dictionary get notes.
    void gallery() {
        const QString folder = galleryFolder();
        for (bool dictionary : {true, false}) {
            std::unique_ptr<KnowledgePage> page(makePage(dictionary));
            const QString name = dictionary ? QStringLiteral("dictionary") : QStringLiteral("snippets");
            QImage empty = page->grab().toImage();
            QVERIFY(empty.save(folder + "/" + name + "-empty.png"));
            for (int i = 0; i < 7; ++i) {
                dictionary ? (void)m_store->createDictionaryTerm(
                                 QStringLiteral("Term %1").arg(i),
                                 i % 2 ? QStringLiteral("Pronounced like term %1").arg(i) : QString())
                           : (void)m_store->createSnippet(QStringLiteral("trigger %1").arg(i),
                                                          QStringLiteral("Expansion text number %1").arg(i));
            }
            // The dictionary page opens the add form, and the snippet page opens the editor on its
            // first snippet, passing only its id.
            dictionary ? page->openNewEditor() : page->openEditor({m_store->snippets().first().id, {}, {}});
            QCoreApplication::processEvents();
            QImage full = page->grab().toImage();
            QVERIFY(full.save(folder + "/" + name + "-full.png"));
            // More than 16 distinct colours checks that the screenshot is not blank or flat.
            QVERIFY(distinctColours(full) > 16);
        }
    }
};

// QTEST_MAIN creates the application object and runs every private slot of the test class.
QTEST_MAIN(TestKnowledgePages)
#include "tst_knowledge_pages.moc"
