// The dashboard with long lists, walked by the keyboard while a screen reader follows the focus over the
// accessibility bus. The reader is a client of the bus in a thread of its own, as a screen reader is a
// process of its own: it registers with the registry for the events Orca asks for (so Qt's bridge sends
// them all: windows activated, objects shown, children and names changed) and, for every object that takes
// the focus, asks what a screen reader asks (name, role, states, where it is, its parent and its place
// there, its relations), and reads every window activated or deactivated, while the window goes on
// handling keys and rebuilding rows. Every focused object must answer with a name and a role that is not a
// window's or a filler's, and lie on screen: inside the window and not scrolled out of its page. Run under
// AddressSanitizer, an interface left behind by a widget that is gone ends the test.

#include "DashboardRig.h"

#include "AtSpiClient.h"
#include "DashboardAccessible.h"
#include "DashboardSidebar.h"
#include "NotesRules.h"
#include "PaintedList.h"
#include "PresentationHost.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QAtomicInt>
#include <QComboBox>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QMutex>
#include <QPlainTextEdit>
#include <QSet>
#include <QTest>
#include <QThread>
#include <QTimer>

namespace {

// What the reader learned about one object that took the focus.
struct Heard {
    QString path;
    QString name;
    QString role;
    QRect extents;
    bool showing = false;
    int indexInParent = -1;
};

// The screen reader: lives in its own thread, answers every focus change with the questions a reader
// asks, and keeps what it heard.
class FocusFollower : public QObject {
    Q_OBJECT
public:
    QString error;

    // Connects to the accessibility bus and registers for focus changes; in the follower's thread.
    Q_INVOKABLE bool start() {
        m_client = std::make_unique<AtSpiClient>();
        if (!m_client->connect(&error))
            return false;
        QDBusConnection bus = m_client->bus();
        const struct {
            const char* interface;
            const char* member;
            const char* slot;
        } listened[] = {
            {"org.a11y.atspi.Event.Object", "StateChanged", SLOT(stateChanged(QDBusMessage))},
            {"org.a11y.atspi.Event.Window", "Activate", SLOT(windowChanged(QDBusMessage))},
            {"org.a11y.atspi.Event.Window", "Deactivate", SLOT(windowChanged(QDBusMessage))},
        };
        // Every event the bridge sends, in order, for the cases that count what a reader is told.
        for (const char* member : {"StateChanged", "ChildrenChanged", "PropertyChange", "SelectionChanged",
                                   "ActiveDescendantChanged", "TextChanged", "TextCaretMoved",
                                   "VisibleDataChanged", "BoundsChanged"}) {
            bus.connect(QString(), QString(), QStringLiteral("org.a11y.atspi.Event.Object"),
                        QLatin1String(member), this, SLOT(anyEvent(QDBusMessage)));
        }
        for (const auto& wanted : listened) {
            if (!bus.connect(QString(), QString(), QLatin1String(wanted.interface),
                             QLatin1String(wanted.member), this, wanted.slot)) {
                error = QStringLiteral("cannot listen to ") + QLatin1String(wanted.member);
                return false;
            }
        }
        // A reader tells the registry which events it wants; Qt's bridge sends only those. These are the
        // ones Orca asks for: with them the bridge also tells of windows activated, objects shown and
        // hidden, children added and removed, names and values changed. This reader answers the focus and
        // the windows; the rest come by the hundred as rows are built (a reader drowning in them answers
        // none, as Orca does), and the bridge's part of them is what matters here.
        return m_client->registerEvents({"focus:",
                                         "window:activate",
                                         "window:deactivate",
                                         "window:create",
                                         "window:destroy",
                                         "object:state-changed:focused",
                                         "object:state-changed:showing",
                                         "object:state-changed:selected",
                                         "object:state-changed:checked",
                                         "object:state-changed:active",
                                         "object:state-changed:expanded",
                                         "object:state-changed:sensitive",
                                         "object:children-changed:add",
                                         "object:children-changed:remove",
                                         "object:property-change:accessible-name",
                                         "object:property-change:accessible-value",
                                         "object:property-change:accessible-description",
                                         "object:selection-changed",
                                         "object:active-descendant-changed",
                                         "object:text-caret-moved",
                                         "object:text-changed:insert",
                                         "object:text-changed:delete",
                                         "object:value-changed"},
                                        &error);
    }

signals:
    // Something was heard (sent to the main thread, where it ends a wait).
    void heardOne();

public:
    QList<Heard> heard() const {
        QMutexLocker lock(&m_mutex);
        return m_heard;
    }
    qsizetype count() const {
        QMutexLocker lock(&m_mutex);
        return m_heard.size();
    }
    // How many window activations and deactivations the reader answered.
    int windowEvents() const { return m_windowEvents.loadRelaxed(); }
    // Every object event heard so far, in order: "member detail path".
    QStringList events() const {
        QMutexLocker lock(&m_mutex);
        return m_events;
    }

    // What a reader's list navigation finds in the list at `path`: the names of its children, and of the
    // children of the one at `probe`. Asked from the reader's thread; `done` is set at the end.
    struct ListSeen {
        QStringList rows;
        QStringList probeChildren;
        QAtomicInt done;
    };
    void readList(const QString& path, int probe, ListSeen* seen) {
        QMetaObject::invokeMethod(
            this,
            [this, path, probe, seen] {
                const AtSpiClient::Object list{m_service, path};
                const QList<AtSpiClient::Object> rows = m_client->children(list);
                for (const AtSpiClient::Object& row : rows)
                    seen->rows << m_client->name(row);
                if (probe >= 0 && probe < rows.size()) {
                    for (const AtSpiClient::Object& child : m_client->children(rows.at(probe)))
                        seen->probeChildren
                            << m_client->roleName(child) + QLatin1Char(':') + m_client->name(child);
                }
                seen->done.storeRelease(1);
            },
            Qt::QueuedConnection);
    }

    // How a reader finds a list's current item as it reads the list (Orca's own way): through the list's
    // Selection interface where it offers one, else by asking each child, depth first, whether it has the
    // focus. The item's path, and the calls that took. Asked from the reader's thread; `done` is set at
    // the end.
    struct ItemFound {
        QString path;
        int calls = 0;
        QAtomicInt done;
    };
    void findCurrentItem(const AtSpiClient::Object& list, ItemFound* found) {
        QMetaObject::invokeMethod(
            this,
            [this, list, found] {
                const int before = m_client->calls();
                std::optional<AtSpiClient::Object> item;
                if (m_client->interfaces(list).contains(QStringLiteral("org.a11y.atspi.Selection"))) {
                    if (m_client->selectedChildCount(list) > 0)
                        item = m_client->selectedChild(list, 0);
                } else {
                    item = focusedDescendant(list);
                }
                found->path = item ? item->path : QString();
                found->calls = m_client->calls() - before;
                found->done.storeRelease(1);
            },
            Qt::QueuedConnection);
    }

private slots:
    void anyEvent(const QDBusMessage& message) {
        const QVariantList args = message.arguments();
        QMutexLocker lock(&m_mutex);
        m_service = message.service(); // the window's bridge: the one program that sends here
        m_events << QStringLiteral("%1 %2 %3")
                        .arg(message.member(), args.isEmpty() ? QString() : args.at(0).toString(),
                             message.path());
    }
    // A window activated or deactivated: a reader reads its title and states, and looks at what it holds.
    void windowChanged(const QDBusMessage& message) {
        const AtSpiClient::Object window{message.service(), message.path()};
        m_client->name(window);
        m_client->roleName(window);
        m_client->states(window);
        m_client->children(window);
        m_windowEvents.fetchAndAddRelaxed(1);
    }
    void stateChanged(const QDBusMessage& message) {
        const QVariantList args = message.arguments();
        if (args.size() < 2 || args.at(0).toString() != QLatin1String("focused") || args.at(1).toInt() != 1)
            return;
        const AtSpiClient::Object object{message.service(), message.path()};
        Heard heard;
        heard.path = object.path;
        heard.name = m_client->name(object);
        heard.role = m_client->roleName(object);
        heard.showing = m_client->hasState(object, AtSpiClient::stateShowing);
        heard.extents = m_client->screenExtents(object).value_or(QRect());
        heard.indexInParent = m_client->indexInParent(object);
        // It may have gone while it was asked (a menu closed at once deletes its items): then its last
        // answers (an empty place) are not its own, and it counts as gone.
        if (m_client->roleName(object).isEmpty())
            heard.role.clear();
        // The rest of what a reader reads around the object: its parent, its siblings' count, its
        // relations (a label), its description.
        // A list item is read with its place ("3 of 50"): the reader goes through its siblings.
        if (const std::optional<AtSpiClient::Object> parent = m_client->parent(object)) {
            m_client->name(*parent);
            m_client->roleName(*parent);
            for (const AtSpiClient::Object& sibling : m_client->children(*parent)) {
                m_client->roleName(sibling);
                m_client->states(sibling);
            }
        }
        m_client->relationCount(object);
        m_client->description(object);
        {
            QMutexLocker lock(&m_mutex);
            m_heard.append(heard);
        }
        emit heardOne();
    }

private:
    std::optional<AtSpiClient::Object> focusedDescendant(const AtSpiClient::Object& parent) {
        const int count = m_client->childCount(parent);
        for (int i = 0; i < count; ++i) {
            const std::optional<AtSpiClient::Object> child = m_client->childAtIndex(parent, i);
            if (!child)
                continue;
            if (m_client->hasState(*child, AtSpiClient::stateFocused))
                return child;
            if (std::optional<AtSpiClient::Object> deeper = focusedDescendant(*child))
                return deeper;
        }
        return std::nullopt;
    }

    std::unique_ptr<AtSpiClient> m_client;
    mutable QMutex m_mutex;
    QList<Heard> m_heard;
    QStringList m_events;
    QString m_service;
    QAtomicInt m_windowEvents;
};

QString pathOf(QWidget* widget) {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(widget);
    return iface ? QStringLiteral("/org/a11y/atspi/accessible/%1").arg(QAccessible::uniqueId(iface))
                 : QString();
}

// The object with the keyboard focus as a reader knows it: a painted list's current row, else the widget.
QString focusedPath() {
    QWidget* focused = QApplication::focusWidget();
    if (auto* list = qobject_cast<PaintedList*>(focused); list && list->currentIndex() >= 0)
        return QStringLiteral("/org/a11y/atspi/accessible/%1")
            .arg(QAccessible::uniqueId(
                QAccessible::queryAccessibleInterface(list)->child(int(list->currentIndex()))));
    return focused ? pathOf(focused) : QString();
}

// The entry of the focused row, or a null id.
QUuid focusedEntry() {
    auto* list = qobject_cast<PaintedList*>(QApplication::focusWidget());
    return list && list->currentIndex() >= 0 ? list->idAt(list->currentIndex()) : QUuid();
}

QString nameOf(const QWidget* widget) {
    return widget ? QStringLiteral("%1 \"%2\"").arg(widget->metaObject()->className(), widget->objectName())
                  : QStringLiteral("<none>");
}

// Fifty of everything a page lists.
void fill(DashboardRig& rig) {
    rig.signIn(QStringLiteral("google"), QStringLiteral("Ada Lovelace"), QStringLiteral("ada@example.com"),
               1200, 30);
    const QDateTime start = QDateTime::currentDateTimeUtc().addDays(-1);
    for (int i = 0; i < 50; ++i) {
        const QString n = QString::number(i + 1);
        rig.knowledgeBase.createDictionaryTerm(QStringLiteral("Term ") + n, QStringLiteral("note ") + n);
        rig.knowledgeBase.createSnippet(QStringLiteral("snippet ") + n, QStringLiteral("Expansion ") + n);
        rig.history.addEntry(QStringLiteral("Transcript number %1 of the day.").arg(n),
                             QStringLiteral("Tidewell"), QStringLiteral("Mail"), 1.0);
        rig.notes.createNote(QStringLiteral("Note ") + n, QStringLiteral("Body ") + n, start.addSecs(60 * i));
    }
}

} // namespace

class TestDashboardScreenReader : public QObject {
    Q_OBJECT

    QThread m_thread;
    FocusFollower* m_follower = nullptr;

    // Runs the event loop (the window answers the reader's questions at once) until `done` or 10 s.
    bool waitFor(const std::function<bool()>& done, qint64 limitMs = 10000) {
        QElapsedTimer timer;
        timer.start();
        while (!done()) {
            if (timer.elapsed() > limitMs)
                return false;
            QEventLoop loop;
            connect(m_follower, &FocusFollower::heardOne, &loop, &QEventLoop::quit);
            QTimer::singleShot(50, &loop, &QEventLoop::quit);
            loop.exec();
        }
        return true;
    }

    // Waits until the reader has gone through every focus change so far (nothing new for half a second).
    void waitUntilQuiet() {
        qsizetype seen = -1;
        while (seen != m_follower->count()) {
            seen = m_follower->count();
            QEventLoop loop;
            QTimer::singleShot(500, &loop, &QEventLoop::quit);
            loop.exec();
        }
    }

    // Presses `key` and waits for the focus to move (a reader that listens to the keyboard gets each key
    // first: Qt hands it to the window once the reader let it through) and for the reader to have asked
    // about the object that has it now. Gives the object, or nothing when the key moved no focus (the end
    // of a list) or the reader never heard of the move (`why` says).
    QWidget* pressAndHear(DashboardView& view, Qt::Key key, Qt::KeyboardModifiers modifiers, QString* why) {
        const QString was = focusedPath();
        const qsizetype before = m_follower->count();
        QTest::keyClick(view.windowHandle(), key, modifiers);
        QElapsedTimer timer;
        timer.start();
        while (focusedPath() == was && timer.elapsed() < 1000)
            QTest::qWait(20);
        QWidget* now = QApplication::focusWidget();
        if (!now || focusedPath() == was)
            return nullptr;
        const QString path = focusedPath();
        const bool heard = waitFor([&] {
            const QList<Heard> all = m_follower->heard();
            return std::any_of(all.begin() + std::min(before, all.size()), all.end(),
                               [&](const Heard& h) { return h.path == path; });
        });
        if (!heard) {
            *why = QStringLiteral("the reader never heard of the focus on %1 (%2); it heard last:")
                       .arg(nameOf(now), path);
            const QList<Heard> all = m_follower->heard();
            for (const Heard& h : all.mid(std::max<qsizetype>(0, all.size() - 3)))
                *why += QStringLiteral(" \"%1\" (%2, %3)").arg(h.name, h.role, h.path);
            return nullptr;
        }
        return now;
    }

private slots:
    void initTestCase() {
        QVERIFY2(QGuiApplication::platformName() == QLatin1String("xcb"), "needs an X server (xcb)");
        QVERIFY(QAccessible::queryAccessibleInterface(qApp));
        QString error;
        QVERIFY2(!AtSpiClient::busAddress(&error).isEmpty(), qPrintable(error));
        QTRY_VERIFY_WITH_TIMEOUT(QAccessible::isActive(), 20000);

        m_follower = new FocusFollower;
        m_follower->moveToThread(&m_thread);
        connect(&m_thread, &QThread::finished, m_follower, &QObject::deleteLater);
        m_thread.start();
        bool started = false;
        QMetaObject::invokeMethod(m_follower, "start", Qt::BlockingQueuedConnection,
                                  Q_RETURN_ARG(bool, started));
        QVERIFY2(started, qPrintable(m_follower->error));
    }
    void cleanup() { waitUntilQuiet(); }
    void cleanupTestCase() {
        m_thread.quit();
        m_thread.wait();
    }

    // Every page with fifty entries in each list, walked with Tab (and Down along a list) from its tab in
    // the sidebar through the page, round through the sidebar and into the page again as the first pass
    // left it scrolled, until the focus leaves it; at the default and the smallest window size.
    void walkEveryPage_data() {
        QTest::addColumn<AppSection>("section");
        QTest::addColumn<QSize>("size");
        for (const QSize size : {QSize(1100, 760), QSize()}) {
            for (const AppSection section : AppSections::all()) {
                QTest::newRow(qPrintable(
                    AppSections::toRaw(section) +
                    (size.isValid() ? QStringLiteral(", default size") : QStringLiteral(", smallest size"))))
                    << section << size;
            }
        }
    }
    void walkEveryPage() {
        QFETCH(AppSection, section);
        QFETCH(QSize, size);
        DashboardRig rig;
        fill(rig);
        DashboardView& view = rig.makeView();
        view.resize(size.isValid() ? size : view.minimumSize());
        view.show();
        view.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&view));
        view.state().setSelectedSection(section);
        QApplication::processEvents();
        NavRow* start = navRow(view, section);
        start->setFocus(Qt::TabFocusReason);

        const qsizetype before = m_follower->count();
        QWidget* page = view.currentPage();
        QStringList problems;
        QSet<QString> downFrom; // the rows Down was pressed on
        bool inPage = false;
        int passes = 0;
        int stops = 0;
        for (; stops < 600; ++stops) {
            QWidget* was = QApplication::focusWidget();
            // Tab types a tab in a note's text; Ctrl+Tab leaves it. Along a list, Down goes to its end.
            const auto* text = qobject_cast<QPlainTextEdit*>(was);
            const QAccessibleInterface* face = was ? QAccessible::queryAccessibleInterface(was) : nullptr;
            const bool down = face &&
                              (face->role() == QAccessible::ListItem || qobject_cast<PaintedList*>(was)) &&
                              page->isAncestorOf(was) && !downFrom.contains(focusedPath());
            QString why;
            QWidget* now = nullptr;
            if (down) {
                downFrom.insert(focusedPath());
                now = pressAndHear(view, Qt::Key_Down, {}, &why);
                if (!now && why.isEmpty())
                    continue; // the end of the list: Tab leaves it
            } else {
                now = pressAndHear(view, Qt::Key_Tab,
                                   text && !text->tabChangesFocus() ? Qt::ControlModifier : Qt::NoModifier,
                                   &why);
            }
            if (!now) {
                problems << (why.isEmpty() ? QStringLiteral("Tab moved the focus nowhere from ") + nameOf(was)
                                           : why);
                break;
            }
            // Out of the page (in the sidebar): the walk goes round once more, into the page as the first
            // pass left it scrolled, and is over when it leaves the page again.
            if (!page->isAncestorOf(now)) {
                if (inPage && ++passes == 2)
                    break;
                inPage = false;
                if (passes == 0 && now == start)
                    break;
                continue;
            }
            inPage = true;
            if (now->visibleRegion().isEmpty())
                problems << QStringLiteral("focus off screen (scrolled out of its page): ") + nameOf(now);
        }
        QVERIFY2(stops < 600, "the walk never left the page");
        // A list of fifty is one stop for Tab (the arrows go along it), not one or three per entry.
        const QList<QWidget*> inside = page->findChildren<QWidget*>();
        const auto tabStops = std::count_if(inside.begin(), inside.end(), [](QWidget* w) {
            return w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus);
        });
        QVERIFY2(tabStops < 50, qPrintable(QStringLiteral("%1 Tab stops on the page").arg(tabStops)));
        QVERIFY2(passes > 0 || std::none_of(inside.begin(), inside.end(),
                                            [](QWidget* w) {
                                                return w->isVisible() && (w->focusPolicy() & Qt::TabFocus);
                                            }),
                 "Tab never entered the page");
        waitUntilQuiet();

        const QList<Heard> heard = m_follower->heard().mid(before);
        QVERIFY(!heard.isEmpty());
        problems << problemsHeard(heard, view);
        problems.removeDuplicates();
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    }

    // Snippets with fifty entries while the reader follows: rows deleted and renamed from the keyboard
    // (the list rebuilt under the focus), entries changed elsewhere as a sync changes them (the focused
    // one among them), the row's menu opened and closed, the window minimised and brought back. Every
    // object that took the focus answers with a name and a role, and the reader answers every window
    // activation; under AddressSanitizer, nothing of a row outlives it.
    void rowsRebuiltUnderTheReader() {
        DashboardRig rig;
        fill(rig);
        DashboardView& view = rig.makeView();
        view.show();
        view.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&view));
        view.state().setSelectedSection(AppSection::Snippets);
        QApplication::processEvents();
        QWidget* page = view.currentPage();
        const qsizetype before = m_follower->count();
        const int windowEventsBefore = m_follower->windowEvents();
        const auto row = [] { return !focusedEntry().isNull(); };
        QString why;
        const auto press = [&](Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
            return pressAndHear(view, key, modifiers, &why) != nullptr;
        };

        // Into the list from "Add new", and down it.
        page->findChild<QWidget*>(QStringLiteral("addNewButton"))->setFocus(Qt::TabFocusReason);
        for (int i = 0; i < 10 && !row(); ++i)
            QVERIFY2(press(Qt::Key_Tab), qPrintable(why));
        QVERIFY(row());
        for (int i = 0; i < 3; ++i)
            QVERIFY2(press(Qt::Key_Down), qPrintable(why));
        // Two rows deleted under the focus: it goes to the row that takes their place.
        for (int i = 0; i < 2; ++i) {
            QVERIFY2(press(Qt::Key_Delete), qPrintable(why));
            QVERIFY(row());
        }
        // Renamed in the editor: the row moves to its place in the order and has the focus again.
        QVERIFY2(press(Qt::Key_Return), qPrintable(why));
        auto* key = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        QVERIFY(key);
        key->selectAll();
        QTest::keyClicks(key, QStringLiteral("zz renamed"));
        QVERIFY2(press(Qt::Key_Return), qPrintable(why));
        QVERIFY(row());
        QCOMPARE(focusedEntry(), rig.knowledgeBase.snippets().last().id);
        // The row's menu, opened and closed from the keyboard.
        QTest::keyClick(view.windowHandle(), Qt::Key_Menu);
        QTRY_VERIFY(QApplication::activePopupWidget());
        QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_Escape);
        QTRY_VERIFY(!QApplication::activePopupWidget());
        // A sync deletes the focused entry and moves another to the top: the focus leaves the row as it
        // goes, and the reader hears where it went.
        const QUuid was = focusedEntry();
        QVERIFY(!was.isNull());
        const QString wasPath = focusedPath();
        const qsizetype heardBefore = m_follower->count();
        rig.knowledgeBase.updateSnippet(rig.knowledgeBase.snippets().at(20).id, QStringLiteral("aa first"),
                                        QStringLiteral("Moved to the top"));
        rig.knowledgeBase.deleteSnippet(was);
        QTRY_VERIFY(focusedPath() != wasPath);
        QVERIFY(waitFor([&] { return m_follower->count() > heardBefore; }));
        // Minimised and brought back.
        view.showMinimized();
        QTRY_VERIFY(!view.isActiveWindow());
        view.showNormal();
        view.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&view));
        QVERIFY(waitFor([&] { return m_follower->windowEvents() >= windowEventsBefore + 2; }));
        QVERIFY2(press(Qt::Key_Tab), qPrintable(why));
        waitUntilQuiet();

        QStringList problems = problemsHeard(m_follower->heard().mid(before), view);
        problems.removeDuplicates();
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    }

    // A page of fifty rows shown (Home: its twelve transcripts), a row added and a row deleted each tell the
    // reader a few things, not one for every label and button of every row: a reader drowning in them
    // drops what comes next, and what comes next is "Recording." said as the user starts a dictation.
    void aListTellsTheReaderAFewThings_data() {
        QTest::addColumn<AppSection>("section");
        QTest::newRow("dictionary") << AppSection::Dictionary;
        QTest::newRow("snippets") << AppSection::Snippets;
        QTest::newRow("notes") << AppSection::Notes;
        QTest::newRow("transcripts") << AppSection::Home;
    }
    void aListTellsTheReaderAFewThings() {
        QFETCH(AppSection, section);
        DashboardRig rig;
        fill(rig);
        DashboardView& view = rig.makeView();
        QVERIFY(shownActive(view));
        // The window opens on Home: it is shown again from another page.
        if (section == AppSection::Home)
            view.state().setSelectedSection(AppSection::Settings);
        waitUntilQuietOnTheBus();
        // More than a reader's screenful of rows, fewer than hundreds of things to tell it.
        constexpr qsizetype kFew = 30;
        const auto told = [&](const std::function<void()>& act, const QString& what) {
            const qsizetype before = m_follower->events().size();
            act();
            // Said at once after it: it reaches the reader behind what the step told it.
            DashboardAccessible::say(QStringLiteral("Recording."));
            QString spokenPath;
            const QStringList spokenPaths = this->spokenPaths();
            QVERIFY2(waitFor([&] {
                         const QStringList events = m_follower->events().mid(before);
                         return std::any_of(events.begin(), events.end(), [&](const QString& e) {
                             return e.startsWith(QLatin1String("StateChanged showing ")) &&
                                    spokenPaths.contains(e.section(QLatin1Char(' '), 2));
                         });
                     }),
                     "the announcement never reached the reader");
            waitUntilQuietOnTheBus();
            const QStringList events = m_follower->events().mid(before);
            const qsizetype spokenAt =
                std::find_if(
                    events.begin(), events.end(),
                    [&](const QString& e) { return spokenPaths.contains(e.section(QLatin1Char(' '), 2)); }) -
                events.begin();
            QVERIFY2(spokenAt <= kFew && events.size() <= kFew + 4,
                     qPrintable(QStringLiteral("%1 told the reader %2 things before the announcement, %3 "
                                               "in all; the first: %4")
                                    .arg(what)
                                    .arg(spokenAt)
                                    .arg(events.size())
                                    .arg(events.mid(0, 12).join(QLatin1String("; ")))));
        };
        told([&] { view.state().setSelectedSection(section); }, QStringLiteral("showing the page"));
        if (QTest::currentTestFailed())
            return;
        const bool dictionary = section == AppSection::Dictionary;
        const bool notes = section == AppSection::Notes;
        told(
            [&] {
                if (section == AppSection::Home)
                    rig.history.addEntry(QStringLiteral("One more transcript."), QStringLiteral("Tidewell"),
                                         QStringLiteral("Mail"), 1.0);
                else if (notes)
                    rig.notes.addVoiceNote(QStringLiteral("A new voice note"),
                                           QDateTime::currentDateTimeUtc());
                else if (dictionary)
                    rig.knowledgeBase.createDictionaryTerm(QStringLiteral("Term 25b"), QStringLiteral("new"));
                else
                    rig.knowledgeBase.createSnippet(QStringLiteral("snippet 25b"), QStringLiteral("new"));
            },
            QStringLiteral("adding a row"));
        // Transcripts are not deleted one by one.
        if (QTest::currentTestFailed() || section == AppSection::Home)
            return;
        told(
            [&] {
                if (notes)
                    rig.notes.deleteNote(rig.notes.notes().at(3).id);
                else if (dictionary)
                    rig.knowledgeBase.deleteDictionaryTerm(rig.knowledgeBase.dictionaryTerms().at(3).id);
                else
                    rig.knowledgeBase.deleteSnippet(rig.knowledgeBase.snippets().at(3).id);
            },
            QStringLiteral("deleting a row"));
    }

    // An arrow key held in a long list: the rows go by at the keyboard's repeat rate, faster than a reader
    // speaks them, and each row's focus is three events in its queue, the page's scroll bar one more. The
    // reader hears some of the rows on the way and the one the key stops on, nothing of the scroll bar,
    // and then, not drowned, what is said next.
    void aHeldArrowKeyLeavesTheReaderRoomToSpeak() {
        DashboardRig rig;
        fill(rig);
        DashboardView& view = rig.makeView();
        QVERIFY(shownActive(view));
        view.state().setSelectedSection(AppSection::Dictionary);
        auto* list =
            qobject_cast<PaintedList*>(view.currentPage()->findChild<QWidget*>(QStringLiteral("rows")));
        QVERIFY(list);
        list->setFocus(Qt::TabFocusReason);
        list->setCurrentIndex(0);
        waitUntilQuietOnTheBus();

        const qsizetype before = m_follower->events().size();
        constexpr int kKeys = 40;
        for (int i = 0; i < kKeys; ++i) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier, QString(), i > 0);
            QApplication::sendEvent(list, &press);
        }
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Down, Qt::NoModifier);
        QApplication::sendEvent(list, &release);
        QCOMPARE(list->currentIndex(), kKeys);
        const QString last = focusedPath();
        QVERIFY2(waitFor([&] {
                     return m_follower->events().mid(before).contains("StateChanged focused " + last);
                 }),
                 qPrintable(last + QStringLiteral(" never told; heard: ") +
                            m_follower->events().mid(before).join(QStringLiteral("; "))));
        DashboardAccessible::say(QStringLiteral("Transcribing."));
        const QStringList spoken = spokenPaths();
        QVERIFY(waitFor([&] {
            const QStringList events = m_follower->events().mid(before);
            return std::any_of(events.begin(), events.end(), [&](const QString& e) {
                return e.startsWith(QLatin1String("StateChanged showing ")) &&
                       spoken.contains(e.section(' ', 2));
            });
        }));
        waitUntilQuietOnTheBus();

        const QStringList events = m_follower->events().mid(before);
        QStringList rowsFocused;
        for (const QString& e : events) {
            if (e.startsWith(QLatin1String("StateChanged focused ")) &&
                !rowsFocused.contains(e.section(' ', 2)))
                rowsFocused << e.section(' ', 2);
        }
        QVERIFY2(rowsFocused.size() <= kKeys / 3 && rowsFocused.last() == last,
                 qPrintable(QStringLiteral("%1 rows' focus told, the last %2 (the current row: %3)")
                                .arg(rowsFocused.size())
                                .arg(rowsFocused.value(rowsFocused.size() - 1), last)));
        const QStringList values = events.filter(QStringLiteral("PropertyChange accessible-value"));
        QVERIFY2(values.isEmpty(), qPrintable(values.join(QStringLiteral("; "))));
    }

    // A reader that reads a list finds its current row (the keyboard's) in a few calls wherever the row
    // is, not one call for every row and button before it: at fifty rows, and at the end of 510 (where
    // End goes).
    void aReaderFindsTheCurrentRowInAFewCalls_data() {
        QTest::addColumn<AppSection>("section");
        QTest::addColumn<int>("rows");
        QTest::addColumn<Qt::Key>("key");
        QTest::newRow("dictionary, 50 terms, Page Down") << AppSection::Dictionary << 50 << Qt::Key_PageDown;
        QTest::newRow("dictionary, 510 terms, End") << AppSection::Dictionary << 510 << Qt::Key_End;
        QTest::newRow("notes, 510 notes, End") << AppSection::Notes << 510 << Qt::Key_End;
    }
    void aReaderFindsTheCurrentRowInAFewCalls() {
        QFETCH(AppSection, section);
        QFETCH(int, rows);
        QFETCH(Qt::Key, key);
        DashboardRig rig;
        const QDateTime start(QDate(2026, 3, 7), QTime(9, 0), Qt::UTC);
        for (int i = 0; i < rows; ++i) {
            const QString n = QString::number(i + 1);
            if (section == AppSection::Notes)
                rig.notes.createNote(QStringLiteral("Note ") + n, QStringLiteral("Body ") + n, start);
            else
                rig.knowledgeBase.createDictionaryTerm(QStringLiteral("Term ") + n, QString());
        }
        DashboardView& view = rig.makeView();
        QVERIFY(shownActive(view));
        view.state().setSelectedSection(section);
        auto* list = qobject_cast<PaintedList*>(view.currentPage()->findChild<QWidget*>(
            section == AppSection::Notes ? QStringLiteral("notesList") : QStringLiteral("rows")));
        QVERIFY(list);
        list->setFocus(Qt::TabFocusReason);
        QTRY_COMPARE(list->currentIndex(), 0);
        QTest::keyClick(view.windowHandle(), key);
        QTRY_VERIFY(list->currentIndex() > 5);
        const QString current = focusedPath();
        // The reader's thread goes through the events of 510 rows first, slowly under the sanitizers on a
        // busy machine; what it fills in outlives a test that gave up on it.
        auto* found = new FocusFollower::ItemFound;
        auto release = qScopeGuard([found] {
            if (found->done.loadAcquire() == 1)
                delete found;
        });
        m_follower->findCurrentItem({QDBusConnection(QStringLiteral("a11y")).baseService(), pathOf(list)},
                                    found);
        QVERIFY(waitFor([&] { return found->done.loadAcquire() == 1; }, 120000));
        QCOMPARE(found->path, current);
        QVERIFY2(found->calls <= 4, qPrintable(QStringLiteral("%1 calls").arg(found->calls)));
    }

    // Moving along a list tells the reader the same few things whatever the page shows beside it: in
    // Notes the editor that follows the selection changes its text, caret and time under it, and none of
    // that is told (the reader reads the fields when it goes into them). Keys pressed one by one tell the
    // row's focus each time (three events); a held key tells every few rows and the last.
    void aRowMoveTellsTheReaderOnlyTheRow_data() {
        QTest::addColumn<AppSection>("section");
        QTest::addColumn<QString>("keys");
        QTest::newRow("dictionary, one by one") << AppSection::Dictionary << QStringLiteral("one by one");
        QTest::newRow("notes, one by one") << AppSection::Notes << QStringLiteral("one by one");
        QTest::newRow("notes, held") << AppSection::Notes << QStringLiteral("held");
        // The X server's repeats as Qt passes them on when it cannot tell them apart (a busy program, keys
        // that went through a screen reader first): a release and a press for each, neither flagged.
        QTest::newRow("dictionary, held, repeats unflagged")
            << AppSection::Dictionary << QStringLiteral("held, unflagged");
    }
    void aRowMoveTellsTheReaderOnlyTheRow() {
        QFETCH(AppSection, section);
        QFETCH(QString, keys);
        DashboardRig rig;
        fill(rig);
        DashboardView& view = rig.makeView();
        QVERIFY(shownActive(view));
        view.state().setSelectedSection(section);
        auto* list = qobject_cast<PaintedList*>(view.currentPage()->findChild<QWidget*>(
            section == AppSection::Notes ? QStringLiteral("notesList") : QStringLiteral("rows")));
        QVERIFY(list);
        list->setFocus(Qt::TabFocusReason);
        QTRY_COMPARE(list->currentIndex(), 0);
        waitUntilQuietOnTheBus();
        // A marker: once the reader has heard its name change, whatever the page told while it was set up
        // has arrived too (one sender's signals keep their order), however late on a busy machine.
        auto* marker = new QLabel(view.currentPage());
        marker->resize(1, 1);
        marker->show();
        const QString markerEvent = QStringLiteral("PropertyChange accessible-name ") + pathOf(marker);
        marker->setAccessibleName(QStringLiteral("marker"));
        QVERIFY(waitFor([&] { return m_follower->events().contains(markerEvent); }));
        const qsizetype before = m_follower->events().lastIndexOf(markerEvent) + 1;
        const bool held = keys != QLatin1String("one by one");
        const bool flagged = keys == QLatin1String("held");
        const int presses = held ? 40 : 10;
        const auto send = [&](QEvent::Type type, bool repeat) {
            QKeyEvent key(type, Qt::Key_Down, Qt::NoModifier, QString(), repeat);
            QApplication::sendEvent(list, &key);
        };
        for (int i = 0; i < presses; ++i) {
            if (held && !flagged && i > 0)
                send(QEvent::KeyRelease, false);
            send(QEvent::KeyPress, flagged && i > 0);
            if (!held) {
                send(QEvent::KeyRelease, false);
                QApplication::processEvents();
            }
        }
        if (held)
            send(QEvent::KeyRelease, false);
        QCOMPARE(list->currentIndex(), presses);
        const QString last = focusedPath();
        QVERIFY(waitFor(
            [&] { return m_follower->events().mid(before).contains("StateChanged focused " + last); }));
        waitUntilQuietOnTheBus();
        // (Objects of an earlier case's window, going, may still report that they stop showing.)
        QStringList events = m_follower->events().mid(before);
        events.removeIf([](const QString& e) { return e.startsWith(QLatin1String("StateChanged showing")); });
        // Three a row told: the old row's focus lost, the new row's gained, the focus itself (the
        // last is a signal of another interface, not counted here).
        const int told = held ? presses / 4 + 1 : presses;
        QVERIFY2(events.size() <= 2 * told,
                 qPrintable(QStringLiteral("%1 events for %2 rows told: %3")
                                .arg(events.size())
                                .arg(told)
                                .arg(events.mid(0, 20).join(QLatin1String("; ")))));
    }

    // Typing on a list moves to the first row (from the current one) whose name starts with what was
    // typed, and the reader hears that row take the focus. The same letter again goes to the next row
    // with it; after a pause of more than a second the typing starts anew ("|" in the table).
    void typingFindsARowByItsFirstLetters_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("heard");
        QTest::newRow("a letter") << QStringLiteral("b") << QStringLiteral("Banana");
        QTest::newRow("letters, in another case") << QStringLiteral("BLU") << QStringLiteral("Blueberry");
        QTest::newRow("the same letter again") << QStringLiteral("bb") << QStringLiteral("Blackberry");
        QTest::newRow("after a pause") << QStringLiteral("b|c") << QStringLiteral("Cherry");
        QTest::newRow("nothing starts so") << QStringLiteral("z") << QStringLiteral("Apple");
    }
    void typingFindsARowByItsFirstLetters() {
        QFETCH(QString, typed);
        QFETCH(QString, heard);
        DashboardRig rig;
        for (const char* term : {"Cherry", "Blueberry", "Apple", "Banana", "Date", "Blackberry"})
            rig.knowledgeBase.createDictionaryTerm(QString::fromLatin1(term), QString());
        DashboardView& view = rig.makeView();
        QVERIFY(shownActive(view));
        view.state().setSelectedSection(AppSection::Dictionary);
        auto* list =
            qobject_cast<PaintedList*>(view.currentPage()->findChild<QWidget*>(QStringLiteral("rows")));
        QVERIFY(list);
        list->setFocus(Qt::TabFocusReason);
        QTRY_COMPARE(list->currentIndex(), 0);
        QCOMPARE(list->accessibleRowName(0), QStringLiteral("Apple"));
        waitUntilQuietOnTheBus();

        const qsizetype before = m_follower->count();
        ulong time = 100000;
        for (const QChar c : typed) {
            time += c == QLatin1Char('|') ? 1500 : 120;
            if (c == QLatin1Char('|'))
                continue;
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
            press.setTimestamp(time);
            QApplication::sendEvent(list, &press);
        }
        QCOMPARE(list->accessibleRowName(list->currentIndex()), heard);
        if (list->currentIndex() == 0)
            return;
        const QString path = focusedPath();
        QVERIFY(waitFor([&] {
            const QList<Heard> all = m_follower->heard().mid(before);
            return std::any_of(all.begin(), all.end(), [&](const Heard& h) { return h.path == path; });
        }));
        const QList<Heard> all = m_follower->heard().mid(before);
        QCOMPARE(all.last().name, heard);
    }

    // Every row of a long list is on the accessibility tree, scrolled to or not: a reader's list
    // navigation and its search by name find the last of 510 terms, with its Edit and Delete, and the last
    // of 510 notes.
    void everyRowOfALongListIsOnTheTree_data() {
        QTest::addColumn<AppSection>("section");
        QTest::newRow("dictionary") << AppSection::Dictionary;
        QTest::newRow("notes") << AppSection::Notes;
    }
    void everyRowOfALongListIsOnTheTree() {
        QFETCH(AppSection, section);
        DashboardRig rig;
        const QDateTime start(QDate(2026, 3, 7), QTime(9, 0), Qt::UTC);
        for (int i = 0; i < 510; ++i) {
            const QString n = QStringLiteral("%1").arg(i + 1, 3, 10, QLatin1Char('0'));
            if (section == AppSection::Notes)
                rig.notes.createNote(QStringLiteral("Note ") + n, QStringLiteral("Body ") + n, start);
            else
                rig.knowledgeBase.createDictionaryTerm(
                    QStringLiteral("Term ") + n, i % 2 ? QStringLiteral("note %1").arg(i + 1) : QString());
        }
        DashboardView& view = rig.makeView();
        QVERIFY(shownActive(view));
        view.state().setSelectedSection(section);
        QApplication::processEvents();
        const bool notes = section == AppSection::Notes;
        QWidget* list = view.currentPage()->findChild<QWidget*>(notes ? QStringLiteral("notesList")
                                                                      : QStringLiteral("rows"));
        QVERIFY(list);
        FocusFollower::ListSeen seen;
        m_follower->readList(pathOf(list), 509, &seen);
        QVERIFY(waitFor([&] { return seen.done.loadAcquire() == 1; }));
        QCOMPARE(seen.rows.size(), 510);
        if (notes) {
            // Newest first: the last note made is on top.
            const QString time = NotesRules::timeText(start.toLocalTime());
            QCOMPARE(seen.rows.first(), QStringLiteral("Note 510, Body 510, ") + time);
            QCOMPARE(seen.rows.last(), QStringLiteral("Note 001, Body 001, ") + time);
            return;
        }
        QCOMPARE(seen.rows.first(), QStringLiteral("Term 001"));
        QCOMPARE(seen.rows.at(301), QStringLiteral("Term 302, note 302"));
        QCOMPARE(seen.rows.last(), QStringLiteral("Term 510, note 510"));
        QCOMPARE(seen.probeChildren, (QStringList{QStringLiteral("push button:Edit Term 510"),
                                                  QStringLiteral("push button:Delete Term 510")}));
    }

private:
    static bool shownActive(DashboardView& view) {
        view.show();
        view.activateWindow();
        return QTest::qWaitForWindowActive(&view);
    }

    // The objects DashboardAccessible::say speaks through, as paths on the bus.
    static QStringList spokenPaths() {
        QStringList paths;
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top->objectName() != QLatin1String("spokenAnnouncements"))
                continue;
            for (QWidget* spoken : top->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
                paths << pathOf(spoken);
        }
        return paths;
    }

    // Waits until the bridge has sent nothing for half a second.
    void waitUntilQuietOnTheBus() {
        qsizetype seen = -1;
        while (seen != m_follower->events().size()) {
            seen = m_follower->events().size();
            QEventLoop loop;
            QTimer::singleShot(500, &loop, &QEventLoop::quit);
            loop.exec();
        }
    }

    // What is wrong with what the reader heard of the objects that took the focus in `view`.
    static QStringList problemsHeard(const QList<Heard>& heard, QWidget& view) {
        QStringList problems;
        const QRect window(view.mapToGlobal(QPoint(0, 0)), view.size());
        for (const Heard& h : heard) {
            const QString what = QStringLiteral("\"%1\" (%2, %3)").arg(h.name, h.role, h.path);
            // The object may be gone by now (a row rebuilt): then it answers nothing, and that is all.
            if (h.role.isEmpty())
                continue;
            if (h.name.trimmed().isEmpty())
                problems << QStringLiteral("focused without a name: ") + what;
            if (h.role == QLatin1String("frame") || h.role == QLatin1String("filler") ||
                h.role == QLatin1String("unknown"))
                problems << QStringLiteral("focused with a container's role: ") + what;
            if (!h.showing)
                problems << QStringLiteral("focused but not showing: ") + what;
            if (!window.contains(h.extents.center()))
                problems << QStringLiteral("focused outside the window %1: %2 at %3")
                                .arg(QDebug::toString(window), what, QDebug::toString(h.extents));
        }
        return problems;
    }
};

// Under AddressSanitizer, freed memory is overwritten: a widget used after it was deleted by Qt's own
// (uninstrumented) code, as its accessibility cache reads an object's class, then fails at once instead of
// reading the stale bytes unharmed.
extern "C" const char* __asan_default_options() {
    return "max_free_fill_size=4096:free_fill_byte=255";
}

int main(int argc, char** argv) {
    qputenv("TZ", "UTC");
    qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    // Two hundred entries are made for each case: their log lines would bury the findings.
    QLoggingCategory::setFilterRules(QStringLiteral("runtime.info=false"));
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QApplication app(argc, argv);
    TestDashboardScreenReader test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_dashboard_screen_reader.moc"
