// The dashboard as a screen reader and a keyboard-only user get it, on a real X display. What Qt's AT-SPI
// bridge puts on the bus is what QAccessible answers: the walk reads the window's accessible tree (every
// page and sheet, signed out and empty, signed in with entries) and fails on an unnamed control, a name
// its siblings share, a text field without its label's name, a focus stop that is not showing or has no
// name, a list without items. The keyboard walk reaches every control and list item with Tab and the
// arrows alone, and the keys do the actions. The outcomes a sighted user reads are raised on the bus as a
// screen reader speaks them (a notification or alert showing, with the text as its name): the events
// are recorded.

#include "AtSpiClient.h"
#include "DashboardRig.h"
#include "HistoryList.h"
#include "KnowledgeList.h"
#include "NoticeFakes.h"
#include "PaintedList.h"

#include "DashboardSidebar.h"
#include "PresentationHost.h"
#include "RecordingOverlayView.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <functional>

namespace {

QWidget* focused() {
    return QApplication::focusWidget();
}

QString nameOf(const QWidget* widget) {
    return widget ? QStringLiteral("%1 \"%2\"").arg(widget->metaObject()->className(), widget->objectName())
                  : QStringLiteral("<none>");
}

QAccessibleInterface* face(QObject* object) {
    return QAccessible::queryAccessibleInterface(object);
}

QString accessibleName(QObject* object) {
    QAccessibleInterface* iface = face(object);
    return iface ? iface->text(QAccessible::Name) : QString();
}

bool interactive(QAccessible::Role role) {
    switch (role) {
    case QAccessible::Button:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::ComboBox:
    case QAccessible::EditableText:
    case QAccessible::Slider:
    case QAccessible::SpinBox:
    case QAccessible::PageTab:
    case QAccessible::ListItem:
    case QAccessible::Link:
        return true;
    default:
        return false;
    }
}

// Every showing object under `root`, parents before children.
void walk(QAccessibleInterface* root, const std::function<void(QAccessibleInterface*)>& visit) {
    if (!root || root->state().invisible)
        return;
    visit(root);
    for (int i = 0; i < root->childCount(); ++i)
        walk(root->child(i), visit);
}

QString describe(QAccessibleInterface* iface) {
    QWidget* widget = qobject_cast<QWidget*>(iface->object());
    return QStringLiteral("%1 (role %2)").arg(nameOf(widget)).arg(int(iface->role()));
}

// What a screen reader would stumble on in `window` as it stands.
QStringList problems(QWidget* window) {
    QStringList found;
    QAccessibleInterface* root = face(window);
    walk(root, [&](QAccessibleInterface* iface) {
        const QString name = iface->text(QAccessible::Name);
        if (interactive(iface->role()) && name.trimmed().isEmpty())
            found << QStringLiteral("no name: ") + describe(iface);
        // A card or a divider is a grouping or a separator; Border is a window's frame to AT-SPI.
        if (iface->role() == QAccessible::Border)
            found << QStringLiteral("a container with a window's role: ") + describe(iface);
        // A stack of pages is layout to a reader, not a "layered pane" said before every page's first stop.
        if (iface->role() == QAccessible::LayeredPane)
            found << QStringLiteral("a layered pane: ") + describe(iface);
        // A control tells its help once: where an info icon before it reads the help, it does not.
        if (!iface->text(QAccessible::Description).isEmpty() && iface->role() != QAccessible::Button &&
            iface->text(QAccessible::Description) == iface->parent()->text(QAccessible::Description))
            found << QStringLiteral("description repeated from its parent: ") + describe(iface);
        if (iface->role() == QAccessible::List) {
            int items = 0;
            for (int i = 0; i < iface->childCount(); ++i)
                items += iface->child(i)->role() == QAccessible::ListItem;
            if (items == 0)
                found << QStringLiteral("list without items: ") + describe(iface);
        }
        // Siblings that say the same thing cannot be told apart.
        QHash<QString, int> names;
        for (int i = 0; i < iface->childCount(); ++i) {
            QAccessibleInterface* child = iface->child(i);
            if (!child->state().invisible && interactive(child->role()))
                names[child->text(QAccessible::Name)] += 1;
        }
        for (auto it = names.begin(); it != names.end(); ++it) {
            if (it.value() > 1 && !it.key().isEmpty())
                found << QStringLiteral("name shared by %1 siblings: \"%2\" in %3")
                             .arg(it.value())
                             .arg(it.key(), describe(iface));
        }
    });
    for (QLabel* label : window->findChildren<QLabel*>()) {
        QWidget* buddy = label->buddy();
        if (buddy && buddy->isVisible() && accessibleName(buddy) != QString(label->text()).remove('&'))
            found << QStringLiteral("field not named by its label \"%1\": %2")
                         .arg(label->text(), nameOf(buddy));
    }
    for (QWidget* widget : window->findChildren<QWidget*>()) {
        if (!widget->isVisible() || !widget->isEnabled() || !(widget->focusPolicy() & Qt::TabFocus))
            continue;
        QAccessibleInterface* iface = face(widget);
        if (!iface || iface->state().invisible || iface->text(QAccessible::Name).trimmed().isEmpty())
            found << QStringLiteral("focus stop without a name: ") + nameOf(widget);
    }
    return found;
}

// One recorded accessibility event: its kind and what its object was then.
struct Raised {
    QAccessible::Event type;
    QAccessible::Role role;
    QString name;
};
QList<Raised>* g_raised = nullptr;
QAccessible::UpdateHandler g_bridge = nullptr;

void record(QAccessibleEvent* event) {
    if (g_raised) {
        QAccessibleInterface* iface = event->accessibleInterface();
        g_raised->append({event->type(), iface ? iface->role() : QAccessible::NoRole,
                          iface ? iface->text(QAccessible::Name) : QString()});
    }
    if (g_bridge)
        g_bridge(event);
}

// Whether the events raised `name` on an object of `role` as a screen reader speaks it: the object
// showing (again) with that name. (Orca speaks a notification as it shows; an alert only when it takes the
// focus, as the sign-in prompt does.)
bool spoken(const QList<Raised>& raised, QAccessible::Role role, const QString& name) {
    return std::any_of(raised.begin(), raised.end(), [&](const Raised& r) {
        return r.type == QAccessible::ObjectShow && r.role == role && r.name.contains(name);
    });
}

// How many times the events raised a notification saying `name`.
qsizetype timesSpoken(const QList<Raised>& raised, const QString& name) {
    return std::count_if(raised.begin(), raised.end(), [&](const Raised& r) {
        return r.type == QAccessible::ObjectShow && r.role == QAccessible::Notification &&
               r.name.contains(name);
    });
}

void press(QWidget* window, Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
    QTest::keyClick(window->windowHandle(), key, modifiers);
}

void dictate(fakes::Harness& h) {
    h.shortcuts.press();
    h.runScheduled();
    h.shortcuts.release();
}

void fill(DashboardRig& rig) {
    rig.signIn(QStringLiteral("google"), QStringLiteral("Ada Lovelace"), QStringLiteral("ada@example.com"),
               1200, 30);
    rig.knowledgeBase.createDictionaryTerm(QStringLiteral("Quillvane"), QStringLiteral("the app"));
    rig.knowledgeBase.createDictionaryTerm(QStringLiteral("Tidewell"), QString());
    rig.knowledgeBase.createSnippet(QStringLiteral("sign off"), QStringLiteral("Kind regards"));
    rig.knowledgeBase.createSnippet(QStringLiteral("my address"), QStringLiteral("1 Main St"));
    rig.history.addEntry(QStringLiteral("First transcript of the day."), QStringLiteral("Tidewell"),
                         QStringLiteral("Mail"), 1.0);
    rig.history.addEntry(QStringLiteral("Second transcript, a little longer."), QStringLiteral("Tidewell"),
                         QStringLiteral("Notes"), 2.0);
    rig.notes.createNote(QStringLiteral("Plan"), QStringLiteral("Body"), QDateTime::currentDateTimeUtc());
    rig.notes.createNote(QStringLiteral("Groceries"), QStringLiteral("Milk"),
                         QDateTime::currentDateTimeUtc());
}

bool activate(DashboardView& view) {
    view.show();
    view.activateWindow();
    return QTest::qWaitForWindowActive(&view);
}

// The arrow keys reach from `item` to every item of its group: End, then Up to the start.
void walkGroup(DashboardView& view, QWidget* item, QSet<QWidget*>& reached) {
    press(&view, Qt::Key_End);
    QWidget* previous = nullptr;
    for (int i = 0; i < 50 && focused() != previous; ++i) {
        previous = focused();
        reached.insert(previous);
        press(&view, Qt::Key_Up);
    }
    item->setFocus(Qt::TabFocusReason);
}

} // namespace

class TestDashboardA11y : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY2(QGuiApplication::platformName() == QLatin1String("xcb"), "needs an X server (xcb)");
        // Qt's bridge comes up once the session's accessibility bus is there (a screen reader starts it;
        // here asking for its address does): from then on events go out, and pass through the recorder on
        // their way.
        QVERIFY(QAccessible::queryAccessibleInterface(qApp)); // the bridge starts watching
        QString error;
        QVERIFY2(!AtSpiClient::busAddress(&error).isEmpty(), qPrintable(error));
        QTRY_VERIFY_WITH_TIMEOUT(QAccessible::isActive(), 20000);
        g_bridge = QAccessible::installUpdateHandler(record);
    }
    void cleanupTestCase() { QAccessible::installUpdateHandler(g_bridge); }

    void everyControlIsNamed_data() {
        QTest::addColumn<AppSection>("section");
        QTest::addColumn<bool>("filled");
        for (const AppSection section : AppSections::all()) {
            for (const bool filled : {false, true}) {
                QTest::newRow(qPrintable(AppSections::toRaw(section) + (filled ? QStringLiteral(", signed in")
                                                                               : QStringLiteral(", empty"))))
                    << section << filled;
            }
        }
    }
    void everyControlIsNamed() {
        QFETCH(AppSection, section);
        QFETCH(bool, filled);
        DashboardRig rig;
        FakeSyncFailures failures;
        rig.services.syncFailures = &failures;
        if (filled)
            fill(rig);
        DashboardView& view = rig.makeView();
        view.state().setSelectedSection(section);
        QVERIFY(activate(view));
        if (filled) {
            failures.set(QStringLiteral("Knowledge Base save failed"),
                         QStringLiteral("Check your connection."), true);
            TutorialItemDTO first{QStringLiteral("a"), QStringLiteral("Getting started"),
                                  QStringLiteral("The basics."), QStringLiteral("https://example.com/a")};
            TutorialItemDTO second{QStringLiteral("b"), QStringLiteral("AI Mode"),
                                   QStringLiteral("Editing by voice."),
                                   QStringLiteral("https://example.com/b")};
            view.state().setTutorials({first, second});
        }
        QApplication::processEvents();
        const QStringList found = problems(&view);
        QVERIFY2(found.isEmpty(), qPrintable(found.join(QLatin1Char('\n'))));

        // The open page's tab is the selected one, and its title is a heading.
        QAccessibleInterface* tab = face(navRow(view, section));
        QCOMPARE(tab->role(), QAccessible::PageTab);
        QVERIFY(tab->state().selected);
        QVERIFY(!face(navRow(view, section == AppSection::Home ? AppSection::Notes : AppSection::Home))
                     ->state()
                     .selected);
        const auto* title = view.currentPage()->findChild<QLabel*>(QStringLiteral("pageTitle"));
        if (title && title->isVisible())
            QCOMPARE(face(const_cast<QLabel*>(title))->role(), QAccessible::Heading);
    }

    // The chosen model card is the checked radio button; the segments are radio buttons in a named group.
    void choicesSpeakTheirState() {
        DashboardRig rig;
        DashboardView& view = rig.makeView();
        view.state().setSelectedSection(AppSection::Settings);
        QVERIFY(activate(view));
        int checked = 0;
        for (auto* card : view.findChildren<QAbstractButton*>()) {
            if (!card->inherits("ModelOptionCard"))
                continue;
            QCOMPARE(face(card)->role(), QAccessible::RadioButton);
            checked += face(card)->state().checked;
        }
        QCOMPARE(checked, 1);
        auto* english = view.findChild<QAbstractButton*>(QStringLiteral("english_only"));
        QVERIFY(english);
        QCOMPARE(face(english)->role(), QAccessible::RadioButton);
        QAccessibleInterface* group = face(english)->parent();
        QCOMPARE(group->role(), QAccessible::Grouping);
        QVERIFY(!group->text(QAccessible::Name).isEmpty());

        // A drop-down is named by its label; its choice is its value, and the help of its row is read at
        // the row's info icon, not again here.
        struct Expected {
            const char* objectName;
            QString name;
        };
        for (const Expected& expected : {Expected{"microphonePicker", QStringLiteral("Microphone")},
                                         Expected{"domainPicker", QStringLiteral("Domain")},
                                         Expected{"typingDelayPicker", QStringLiteral("Typing delay")},
                                         Expected{"middleMousePicker", QStringLiteral("Middle Mouse")}}) {
            auto* combo = view.findChild<QComboBox*>(QLatin1String(expected.objectName));
            QVERIFY2(combo, expected.objectName);
            QAccessibleInterface* iface = face(combo);
            QCOMPARE(iface->role(), QAccessible::ComboBox);
            QCOMPARE(iface->text(QAccessible::Name), expected.name);
            QCOMPARE(iface->text(QAccessible::Value), combo->currentText());
            QVERIFY(!combo->currentText().isEmpty());
            QCOMPARE(iface->childCount(), 1); // its list
        }
        QWidget* help = view.findChild<QWidget*>(QStringLiteral("helpIcon"));
        const QString helpText = face(help)->text(QAccessible::Description);
        QVERIFY(!helpText.isEmpty());
        for (QWidget* control : help->parentWidget()->parentWidget()->findChildren<QWidget*>()) {
            if (control != help && (control->focusPolicy() & Qt::TabFocus))
                QVERIFY2(face(control)->text(QAccessible::Description) != helpText,
                         qPrintable(nameOf(control)));
        }
    }

    void everySheetIsADialog_data() {
        QTest::addColumn<QString>("sheet");
        QTest::addColumn<int>("role");
        QTest::newRow("sign-in prompt") << "prompt" << int(QAccessible::AlertMessage);
        QTest::newRow("reset confirmation") << "reset" << int(QAccessible::Dialog);
        QTest::newRow("custom prompt") << "custom" << int(QAccessible::Dialog);
        QTest::newRow("shortcut capture") << "capture" << int(QAccessible::Dialog);
        QTest::newRow("permissions") << "permissions" << int(QAccessible::Dialog);
    }
    void everySheetIsADialog() {
        QFETCH(QString, sheet);
        QFETCH(int, role);
        for (const bool filled : {false, true}) {
            DashboardRig rig;
            if (filled)
                fill(rig);
            DashboardView& view = rig.makeView();
            QVERIFY(activate(view));
            QList<Raised> raised;
            g_raised = &raised;
            if (sheet == QLatin1String("prompt"))
                rig.publishPrompt();
            else if (sheet == QLatin1String("reset"))
                view.state().setShowResetConfirmation(true);
            else if (sheet == QLatin1String("custom"))
                view.state().setShowCustomPromptEditor(true);
            else if (sheet == QLatin1String("capture"))
                view.state().setCaptureIntent(DashboardHotkeyCaptureIntent::Dictation);
            else
                rig.permissions.setShowOnboarding(true);
            g_raised = nullptr;
            QWidget* content = view.presentations().currentContent();
            QVERIFY(content);
            QAccessibleInterface* dialog = face(content);
            QCOMPARE(int(dialog->role()), role);
            QVERIFY(!dialog->text(QAccessible::Name).isEmpty());
            // Opening it is raised; the keyboard is inside it, on a named control.
            QVERIFY(spoken(raised, QAccessible::Role(role), dialog->text(QAccessible::Name)));
            QVERIFY2(content->isAncestorOf(focused()), qPrintable(nameOf(focused())));
            const QStringList found = problems(content);
            QVERIFY2(found.isEmpty(), qPrintable(found.join(QLatin1Char('\n'))));
            if (role == QAccessible::AlertMessage)
                QVERIFY(!dialog->text(QAccessible::Description).isEmpty());
        }
    }

    // Tab and the arrow keys alone reach every control and every list item of each page.
    void keyboardReachesEverything_data() {
        QTest::addColumn<AppSection>("section");
        for (const AppSection section : AppSections::all())
            QTest::newRow(qPrintable(AppSections::toRaw(section))) << section;
    }
    void keyboardReachesEverything() {
        QFETCH(AppSection, section);
        DashboardRig rig;
        fill(rig);
        DashboardView& view = rig.makeView();
        view.state().setSelectedSection(section);
        QVERIFY(activate(view));
        QApplication::processEvents();
        QWidget* start = navRow(view, section);
        start->setFocus(Qt::TabFocusReason);
        QSet<QWidget*> reached{start};
        for (int i = 0; i < 400; ++i) {
            // Tab types a tab in a note's text; Ctrl+Tab leaves it.
            const auto* text = qobject_cast<QPlainTextEdit*>(focused());
            press(&view, Qt::Key_Tab,
                  text && !text->tabChangesFocus() ? Qt::ControlModifier : Qt::NoModifier);
            QWidget* now = focused();
            QVERIFY2(now && now->isVisible(), qPrintable(nameOf(now)));
            QCOMPARE(view.state().selectedSection().value_or(AppSection::Home), section);
            if (now == start)
                break;
            reached.insert(now);
            const QAccessible::Role role = face(now)->role();
            if (role == QAccessible::ListItem || role == QAccessible::RadioButton ||
                now->objectName() == QLatin1String("historyCopyButton"))
                walkGroup(view, now, reached);
        }
        QCOMPARE(focused(), start);
        QStringList missed;
        for (QWidget* widget : view.findChildren<QWidget*>()) {
            if (!widget->isVisible() || !widget->isEnabled() || widget->focusPolicy() == Qt::NoFocus ||
                reached.contains(widget))
                continue;
            QAccessibleInterface* iface = face(widget);
            if (iface && interactive(iface->role()))
                missed << nameOf(widget) + QStringLiteral(" ") + iface->text(QAccessible::Name);
        }
        QVERIFY2(missed.isEmpty(), qPrintable(missed.join(QLatin1Char('\n'))));
    }

    // Return and Space press buttons and open rows, Escape closes; editors open with the keyboard in them.
    void keysDoTheActions() {
        DashboardRig rig;
        fill(rig);
        DashboardView& view = rig.makeView();
        QVERIFY(activate(view));

        // A page tab opens with Return, another with Space.
        navRow(view, AppSection::Dictionary)->setFocus(Qt::TabFocusReason);
        press(&view, Qt::Key_Return);
        QCOMPARE(view.state().selectedSection(), AppSection::Dictionary);
        press(&view, Qt::Key_Down);
        QCOMPARE(focused(), navRow(view, AppSection::Snippets));
        press(&view, Qt::Key_Space);
        QCOMPARE(view.state().selectedSection(), AppSection::Snippets);

        // "Add new" by Return: the editor opens with the keyboard in its first field; Return saves.
        QWidget* page = view.currentPage();
        auto* add = page->findChild<QAbstractButton*>(QStringLiteral("addNewButton"));
        add->setFocus(Qt::TabFocusReason);
        press(&view, Qt::Key_Return);
        auto* key = page->findChild<QLineEdit*>(QStringLiteral("keyField"));
        QCOMPARE(focused(), key);
        QTest::keyClicks(key, QStringLiteral("brb"));
        press(&view, Qt::Key_Return);
        QVERIFY(!view.state().showSnippetEditor());
        QCOMPARE(rig.knowledgeBase.snippets().size(), 3);
        QCOMPARE(focused(), add);

        // A row opens with Return and its editor closes with Escape, the keyboard back on the row.
        auto* list = page->findChild<KnowledgeList*>(QStringLiteral("rows"));
        list->setFocus(Qt::TabFocusReason);
        const auto currentRow = [list] { return list->accessibleRowName(list->currentIndex()); };
        press(&view, Qt::Key_Down);
        const QString second = currentRow();
        press(&view, Qt::Key_Return);
        QVERIFY(view.state().showSnippetEditor());
        QCOMPARE(focused(), key);
        QCOMPARE(key->text(), second.section(QStringLiteral(", "), 0, 0));
        press(&view, Qt::Key_Escape);
        QVERIFY(!view.state().showSnippetEditor());
        QCOMPARE(focused(), list);
        QCOMPARE(currentRow(), second);
        // Delete on the row deletes it; the keyboard stays in the list.
        press(&view, Qt::Key_Delete);
        QCOMPARE(rig.knowledgeBase.snippets().size(), 2);
        QCOMPARE(focused(), list);
        QVERIFY(currentRow() != second);

        // The list is one Tab stop, at the row last current: the row's Edit and Delete are for the pointer,
        // the keys and the row's menu (the Menu key, Shift+F10) do both.
        for (int i = 0; i < 20; ++i)
            rig.knowledgeBase.createSnippet(QStringLiteral("more %1").arg(i), QStringLiteral("text"));
        QApplication::processEvents();
        QCOMPARE(list->count(), 22);
        const auto stops = [&] {
            QList<QWidget*> found;
            QList<QWidget*> inList = list->findChildren<QWidget*>();
            inList.prepend(list);
            for (QWidget* widget : std::as_const(inList)) {
                if (widget->isVisible() && (widget->focusPolicy() & Qt::TabFocus))
                    found << widget;
            }
            return found;
        };
        QCOMPARE(stops(), QList<QWidget*>{list});
        press(&view, Qt::Key_Down);
        press(&view, Qt::Key_Down);
        const QString third = currentRow();
        press(&view, Qt::Key_Tab, Qt::ShiftModifier);
        QVERIFY(!list->hasFocus());
        press(&view, Qt::Key_Tab);
        QCOMPARE(focused(), list);
        QCOMPARE(currentRow(), third);
        for (const auto& [key, modifiers] :
             {std::pair{Qt::Key_Menu, Qt::KeyboardModifiers()},
              std::pair{Qt::Key_F10, Qt::KeyboardModifiers(Qt::ShiftModifier)}}) {
            press(&view, key, modifiers);
            QMenu* menu = nullptr;
            QTRY_VERIFY((menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())));
            QStringList actions;
            for (QAction* action : menu->actions())
                actions << action->text();
            QCOMPARE(actions, (QStringList{QStringLiteral("Edit"), QStringLiteral("Delete")}));
            if (key == Qt::Key_Menu) {
                QTest::keyClick(menu, Qt::Key_Escape);
                QTRY_VERIFY(!QApplication::activePopupWidget());
                QCOMPARE(focused(), list);
            } else {
                menu->actions().last()->trigger();
                menu->close();
            }
        }
        QCOMPARE(rig.knowledgeBase.snippets().size(), 21);
        QCOMPARE(focused(), list);
        QVERIFY(currentRow() != third);

        // Notes: the arrows select, Return opens the note at its title, Ctrl+Tab leaves its text.
        view.state().setSelectedSection(AppSection::Notes);
        QApplication::processEvents();
        const std::optional<QUuid> first = view.state().selectedNoteID();
        QVERIFY(first);
        auto* notes = view.currentPage()->findChild<PaintedList*>(QStringLiteral("notesList"));
        QVERIFY(notes);
        QCOMPARE(notes->idAt(notes->currentIndex()), *first);
        QVERIFY(notes->focusPolicy() & Qt::TabFocus);
        notes->setFocus(Qt::TabFocusReason);
        press(&view, Qt::Key_Down);
        QVERIFY(view.state().selectedNoteID() != first);
        QCOMPARE(notes->idAt(notes->currentIndex()), *view.state().selectedNoteID());
        QVERIFY(face(focused())->focusChild()->state().selected);
        press(&view, Qt::Key_Return);
        auto* title = view.currentPage()->findChild<QLineEdit*>(QStringLiteral("noteTitleField"));
        QCOMPARE(focused(), title);
        press(&view, Qt::Key_Return);
        auto* body = view.currentPage()->findChild<QPlainTextEdit*>(QStringLiteral("noteBodyField"));
        QCOMPARE(focused(), body);
        press(&view, Qt::Key_Tab);
        QCOMPARE(focused(), body);
        QVERIFY(body->toPlainText().contains(QLatin1Char('\t')));
        press(&view, Qt::Key_Tab, Qt::ControlModifier);
        QVERIFY(focused() != body);
        body->setFocus(Qt::TabFocusReason);
        press(&view, Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(focused(), title);
        // The Menu key on a note, as on a term: Open goes to its title, Delete deletes it.
        const auto menuOn = [&](PaintedList* rows) {
            rows->setFocus(Qt::TabFocusReason);
            press(&view, Qt::Key_Menu);
            QMenu* menu = nullptr;
            QTest::qWaitFor([&] { return (menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())); });
            return menu;
        };
        const qsizetype notesBefore = rig.notes.notes().size();
        QMenu* noteMenu = menuOn(notes);
        QVERIFY(noteMenu);
        QStringList noteActions;
        for (QAction* action : noteMenu->actions())
            noteActions << action->text();
        QCOMPARE(noteActions, (QStringList{QStringLiteral("Open"), QStringLiteral("Delete")}));
        noteMenu->actions().first()->trigger();
        noteMenu->close();
        QCOMPARE(focused(), title);
        noteMenu = menuOn(notes);
        QVERIFY(noteMenu);
        noteMenu->actions().last()->trigger();
        noteMenu->close();
        QCOMPARE(rig.notes.notes().size(), notesBefore - 1);
        QCOMPARE(focused(), notes);

        // Settings: an info icon shows its help while it has the focus and reads it as its description;
        // the arrows choose a segment.
        view.state().setSelectedSection(AppSection::Settings);
        QApplication::processEvents();
        QWidget* help = view.currentPage()->findChild<QWidget*>(QStringLiteral("helpIcon"));
        QVERIFY(help);
        help->setFocus(Qt::TabFocusReason);
        QVERIFY(view.state().activeSettingsHelpID().has_value());
        QVERIFY(!face(help)->text(QAccessible::Description).isEmpty());
        press(&view, Qt::Key_Escape);
        QVERIFY(!view.state().activeSettingsHelpID().has_value());
        auto* english = view.findChild<QAbstractButton*>(QStringLiteral("english_only"));
        const QList<QAbstractButton*> segments = english->parentWidget()->findChildren<QAbstractButton*>();
        QAbstractButton* checked = nullptr;
        for (QAbstractButton* b : segments) {
            if (b->isChecked())
                checked = b;
        }
        QVERIFY(checked);
        checked->setFocus(Qt::TabFocusReason);
        press(&view, checked == segments.last() ? Qt::Key_Left : Qt::Key_Right);
        QVERIFY(focused() != checked);
        QVERIFY(static_cast<QAbstractButton*>(focused())->isChecked());
        QVERIFY(!checked->isChecked());

        // The capture sheet's Cancel holds the focus; Escape cancels through the capture.
        view.state().setCaptureIntent(DashboardHotkeyCaptureIntent::Dictation);
        QCOMPARE(focused()->objectName(), QStringLiteral("captureCancelButton"));
        press(&view, Qt::Key_Escape);
        QVERIFY(!view.state().captureIntent());
    }

    // After signing in or out and after deleting, the keyboard is on a control that stands where the
    // pressed one was, never on nothing.
    void focusSurvivesWhatItPressed() {
        DashboardRig rig;
        DashboardView& view = rig.makeView();
        QVERIFY(activate(view));
        auto* google = view.findChild<QAbstractButton*>(QStringLiteral("googleSignInButton"));
        google->setFocus(Qt::TabFocusReason);
        rig.signIn(QStringLiteral("google"), QStringLiteral("Ada"), QStringLiteral("ada@example.com"));
        QCOMPARE(focused(), view.findChild<QWidget*>(QStringLiteral("signOutButton")));
        press(&view, Qt::Key_Return);
        QCOMPARE(focused(), view.findChild<QWidget*>(QStringLiteral("appleSignInButton")));

        // A sign-out that waits for the keyring: the focus stays on Sign Out while it waits, then moves
        // once, to the sign-in buttons (a screen reader is not sent elsewhere and back).
        rig.signIn(QStringLiteral("google"), QStringLiteral("Ada"), QStringLiteral("ada@example.com"));
        auto* signOut = view.findChild<QWidget*>(QStringLiteral("signOutButton"));
        signOut->setFocus(Qt::TabFocusReason);
        rig.secrets->holdAnswers = true;
        QList<QWidget*> focusPath;
        const QMetaObject::Connection trail = connect(qApp, &QApplication::focusChanged, this,
                                                      [&](QWidget*, QWidget* now) { focusPath.append(now); });
        press(&view, Qt::Key_Return);
        QCOMPARE(focused(), signOut);
        QVERIFY(rig.secrets->releaseOne()); // the removal; the read that finds the keyring empty follows
        QTRY_VERIFY(!rig.secrets->releaseOne() && !focusPath.isEmpty());
        disconnect(trail);
        QCOMPARE(focusPath, QList<QWidget*>{view.findChild<QWidget*>(QStringLiteral("appleSignInButton"))});
        rig.secrets->holdAnswers = false;

        // "Delete" names the note it deletes. Deleted from the keyboard in the middle of the list, the
        // deletion is said and the keyboard goes on at the note that took its place, not the first.
        const QDateTime now = QDateTime::currentDateTimeUtc();
        for (const char* title : {"Fourth", "Third", "Second", "First"})
            rig.notes.createNote(QString::fromLatin1(title), QString(), now.addSecs(-600));
        view.state().setSelectedSection(AppSection::Notes);
        QApplication::processEvents();
        view.state().setSelectedNoteID(rig.notes.notes().at(1).id);
        auto* remove = view.currentPage()->findChild<QAbstractButton*>(QStringLiteral("deleteNoteButton"));
        QCOMPARE(face(remove)->text(QAccessible::Name), QStringLiteral("Delete Second"));
        QList<Raised> raised;
        g_raised = &raised;
        remove->setFocus(Qt::TabFocusReason);
        press(&view, Qt::Key_Space);
        g_raised = nullptr;
        QCOMPARE(timesSpoken(raised, QStringLiteral("Deleted \"Second\".")), 1);
        QWidget* list = focused();
        QVERIFY2(list && list->objectName() == QLatin1String("notesList"), qPrintable(nameOf(list)));
        QVERIFY(face(list)->focusChild()->text(QAccessible::Name).startsWith(QStringLiteral("Third")));
        QCOMPARE(face(remove)->text(QAccessible::Name), QStringLiteral("Delete Third"));
        // Over a copy: each deletion changes the store's own list.
        const QList<NoteEntry> all = rig.notes.notes();
        for (const NoteEntry& note : all)
            rig.notes.deleteNote(note.id);

        // Deleting a note from the keyboard puts the keyboard on the note selected now, which a screen reader
        // then reads; the next Space selects it rather than deleting it unheard.
        rig.notes.createNote(QStringLiteral("Only"), QString(), now.addSecs(-120));
        rig.notes.createNote(QStringLiteral("Second"), QString(), now.addSecs(-60));
        rig.notes.createNote(QStringLiteral("First"), QString(), now);
        view.state().setSelectedNoteID(rig.notes.notes().first().id);
        QApplication::processEvents();
        for (const QString& next : {QStringLiteral("Second"), QStringLiteral("Only")}) {
            remove->setFocus(Qt::TabFocusReason);
            press(&view, Qt::Key_Space);
            QWidget* list = focused();
            QVERIFY2(list && list->objectName() == QLatin1String("notesList"), qPrintable(nameOf(list)));
            QAccessibleInterface* row = face(list)->focusChild();
            QVERIFY(row && row->state().selected);
            QVERIFY2(row->text(QAccessible::Name).startsWith(next), qPrintable(row->text(QAccessible::Name)));
            const qsizetype left = rig.notes.notes().size();
            press(&view, Qt::Key_Space);
            QCOMPARE(rig.notes.notes().size(), left);
        }
        remove->setFocus(Qt::TabFocusReason);
        press(&view, Qt::Key_Return);
        QVERIFY(rig.notes.notes().isEmpty());
        QCOMPARE(focused(), view.currentPage()->findChild<QWidget*>(QStringLiteral("newNoteButton")));

        rig.knowledgeBase.createDictionaryTerm(QStringLiteral("Only"), QString());
        view.state().setSelectedSection(AppSection::Dictionary);
        QApplication::processEvents();
        view.currentPage()->findChild<QWidget*>(QStringLiteral("rows"))->setFocus(Qt::TabFocusReason);
        press(&view, Qt::Key_Delete);
        QVERIFY(rig.knowledgeBase.dictionaryTerms().isEmpty());
        QCOMPARE(focused(), view.currentPage()->findChild<QWidget*>(QStringLiteral("addNewButton")));
    }

    // After a dictation, Tab into Home's transcripts lands on the new one, not on the row the keyboard
    // left; the Menu key offers Copy there, as on a term.
    void tabLandsOnTheNewTranscript() {
        DashboardRig rig;
        for (int i = 1; i <= 3; ++i)
            rig.history.addEntry(QStringLiteral("Transcript %1.").arg(i), QStringLiteral("Tidewell"),
                                 QStringLiteral("Mail"), 1.0);
        DashboardView& view = rig.makeView();
        view.state().setSelectedSection(AppSection::Home);
        QVERIFY(activate(view));
        auto* list = view.currentPage()->findChild<HistoryList*>();
        QVERIFY(list);
        list->setFocus(Qt::TabFocusReason);
        press(&view, Qt::Key_Down);
        press(&view, Qt::Key_Down);
        QCOMPARE(list->currentIndex(), 2);
        press(&view, Qt::Key_Tab, Qt::ShiftModifier);
        QVERIFY(!list->hasFocus());
        rig.history.addEntry(QStringLiteral("The newest transcript."), QStringLiteral("Tidewell"),
                             QStringLiteral("Mail"), 1.0);
        QApplication::processEvents();
        press(&view, Qt::Key_Tab);
        QCOMPARE(focused(), list);
        QAccessibleInterface* row = face(list)->focusChild();
        QVERIFY(row);
        QVERIFY2(row->text(QAccessible::Name).contains(QStringLiteral("The newest transcript.")),
                 qPrintable(row->text(QAccessible::Name)));
        press(&view, Qt::Key_Menu);
        QMenu* menu = nullptr;
        QTRY_VERIFY((menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())));
        QCOMPARE(menu->actions().size(), 1);
        QCOMPARE(menu->actions().first()->text(), QStringLiteral("Copy"));
        QTest::keyClick(menu, Qt::Key_Escape);
        QTRY_VERIFY(!QApplication::activePopupWidget());
    }

    // A drop-down's list opened from the keyboard: after the list takes the focus (a reader says "list
    // with 26 items"), its current item is told as the focus, so the reader goes on with the choice.
    void anOpenedListTellsItsCurrentItem() {
        DashboardRig rig;
        DashboardView& view = rig.makeView();
        view.state().setSelectedSection(AppSection::Settings);
        QVERIFY(activate(view));
        for (const char* name : {"domainPicker", "typingDelayPicker"}) {
            auto* combo = view.findChild<QComboBox*>(QLatin1String(name));
            QVERIFY2(combo, name);
            combo->setFocus(Qt::TabFocusReason);
            combo->setCurrentIndex(combo->count() / 2);
            QList<Raised> raised;
            g_raised = &raised;
            press(&view, Qt::Key_Down, Qt::AltModifier);
            QTRY_VERIFY(combo->view()->hasFocus());
            const auto itemAfterList = [&] {
                const auto list = std::find_if(raised.begin(), raised.end(), [](const Raised& r) {
                    return r.type == QAccessible::Focus && r.role == QAccessible::List;
                });
                return list != raised.end() && std::any_of(list + 1, raised.end(), [&](const Raised& r) {
                           return r.type == QAccessible::Focus && r.role == QAccessible::ListItem &&
                                  r.name == combo->currentText();
                       });
            };
            QTRY_VERIFY2(itemAfterList(), name);
            g_raised = nullptr;
            QTest::keyClick(combo->view(), Qt::Key_Escape);
            QTRY_VERIFY(!combo->view()->isVisible());
        }
    }

    // Retry pressed from the keyboard, the history's keyboard row left at its end: the keyboard stays on
    // the busy button while the retry runs (a press is refused), and once the button is done with (nothing
    // left to retry) it lands on the new transcript at the top of the history, not on the old row at its
    // end: the page does not scroll away from the new result.
    void retryKeepsTheNewResultInView() {
        DashboardRig rig;
        for (int i = 1; i <= 40; ++i)
            rig.history.addEntry(QStringLiteral("Transcript %1.").arg(i), QStringLiteral("Tidewell"),
                                 QStringLiteral("Mail"), 1.0);
        DashboardView& view = rig.makeView();
        view.resize(view.minimumSize());
        view.state().setSelectedSection(AppSection::Home);
        QVERIFY(activate(view));
        rig.dictation.pipeline.behaviour = [](PipelineProgress&) {
            return PipelineOutcome::failed(QStringLiteral("The backend could not be reached."));
        };
        dictate(rig.dictation);
        auto* list = view.currentPage()->findChild<HistoryList*>();
        list->setFocus(Qt::TabFocusReason);
        press(&view, Qt::Key_End);
        QCOMPARE(list->currentIndex(), list->count() - 1);
        rig.dictation.pipeline.behaviour = [&rig](PipelineProgress&) {
            rig.history.addEntry(QStringLiteral("The retried transcript."), QStringLiteral("Tidewell"),
                                 QStringLiteral("Mail"), 1.0);
            return fakes::FakePipeline::pasted();
        };
        rig.dictation.pipeline.keeps = false;
        rig.dictation.pipeline.hold = true;
        auto* retry = view.findChild<QAbstractButton*>(QStringLiteral("retryButton"));
        retry->setFocus(Qt::TabFocusReason);
        auto* page = qobject_cast<QScrollArea*>(view.currentPage()->parentWidget()->parentWidget());
        QVERIFY(page);
        page->ensureWidgetVisible(retry);
        QTRY_VERIFY(!retry->visibleRegion().isEmpty());
        const int top = page->verticalScrollBar()->value();
        press(&view, Qt::Key_Space);
        QCOMPARE(rig.dictation.pipeline.runs.size(), 2);
        QCOMPARE(focused(), retry);
        press(&view, Qt::Key_Space);
        QCOMPARE(rig.dictation.pipeline.runs.size(), 2);
        QCOMPARE(page->verticalScrollBar()->value(), top);

        rig.dictation.pipeline.finish();
        QTRY_VERIFY(!retry->isEnabled());
        QCOMPARE(focused(), list);
        QVERIFY2(face(list)->focusChild()->text(QAccessible::Name).contains(QStringLiteral("The retried")),
                 qPrintable(face(list)->focusChild()->text(QAccessible::Name)));
        const auto newestShown = [&] {
            const QRect row = list->rowRect(list->currentIndex());
            return page->viewport()->rect().contains(
                QRect(list->mapTo(page->viewport(), row.topLeft()), row.size()));
        };
        QTRY_VERIFY(newestShown());
    }

    // Each outcome a sighted user reads is raised as a screen reader speaks it.
    void outcomesAreSpoken() {
        DashboardRig rig;
        FakeSyncFailures failures;
        rig.services.syncFailures = &failures;
        DashboardView& view = rig.makeView();
        view.state().setSelectedSection(AppSection::Dictionary);
        QVERIFY(activate(view));
        QList<Raised> raised;
        g_raised = &raised;

        // Sign-in failed (and failed again, the same way), while the notice stayed on screen: each step and
        // each failure is said once, and no notification is ever empty.
        rig.auth.beginAuth(QStringLiteral("Google"));
        rig.auth.fail(QStringLiteral("Google sign-in failed: the browser was closed."));
        QCOMPARE(timesSpoken(raised, QStringLiteral("the browser was closed")), 1);
        rig.auth.beginAuth(QStringLiteral("Google"));
        rig.auth.fail(QStringLiteral("Google sign-in failed: the browser was closed."));
        QCOMPARE(timesSpoken(raised, QStringLiteral("the browser was closed")), 2);
        QCOMPARE(timesSpoken(raised, QStringLiteral("Opening Google sign-in")), 2);
        rig.auth.beginAuth(QStringLiteral("Google"));
        rig.auth.fail(QStringLiteral("Google sign-in timed out."));
        QVERIFY(spoken(raised, QAccessible::Notification, QStringLiteral("timed out")));
        QVERIFY(std::none_of(raised.begin(), raised.end(), [](const Raised& r) {
            return r.type == QAccessible::ObjectShow && r.role == QAccessible::Notification &&
                   r.name.isEmpty();
        }));

        // The sync failed, then failed for another reason: said once, though three pages show it.
        failures.set(QStringLiteral("Knowledge Base save failed: Connection refused"),
                     QStringLiteral("Check your internet connection."), true);
        QCOMPARE(timesSpoken(raised, QStringLiteral("Connection refused")), 1);
        failures.set(QStringLiteral("Knowledge Base save failed: Server error"), QString(), true);
        QVERIFY(spoken(raised, QAccessible::Notification, QStringLiteral("Server error")));

        // The same failure again says nothing new; its end and a later failure do.
        QCOMPARE(timesSpoken(raised, QStringLiteral("Server error")), 1);
        failures.set(QStringLiteral("Knowledge Base save failed: Server error"), QString(), true);
        QCOMPARE(timesSpoken(raised, QStringLiteral("Server error")), 1);
        failures.set(QString(), QString(), false);
        failures.set(QStringLiteral("Knowledge Base save failed: Server error"), QString(), true);
        QCOMPARE(timesSpoken(raised, QStringLiteral("Server error")), 2);

        // A dictation failed, with Home on screen; then its retry failed for another reason. The app says
        // what came of a dictation whatever page is on screen: the line beside Retry is not spoken too.
        view.state().setSelectedSection(AppSection::Home);
        QApplication::processEvents();
        rig.dictation.pipeline.behaviour = [](PipelineProgress&) {
            return PipelineOutcome::failed(QStringLiteral("The backend could not be reached."));
        };
        dictate(rig.dictation);
        rig.dictation.pipeline.behaviour = [](PipelineProgress&) {
            return PipelineOutcome::failed(QStringLiteral("The service was busy."));
        };
        view.findChild<QAbstractButton*>(QStringLiteral("retryButton"))->click();
        QTRY_COMPARE(rig.dictation.coordinator.retryLine(), QStringLiteral("The service was busy."));
        QVERIFY(!spoken(raised, QAccessible::Notification, QStringLiteral("could not be reached")));
        QVERIFY(!spoken(raised, QAccessible::Notification, QStringLiteral("The service was busy.")));

        // The sign-in prompt came up.
        rig.publishPrompt();
        QVERIFY(spoken(raised, QAccessible::AlertMessage, QStringLiteral("Sign in to use Quillvane")));

        // The overlay says what it is doing.
        RecordingOverlayView overlay;
        overlay.show();
        overlay.setState(RecordingOverlayController::OverlayState::Recording);
        QVERIFY(spoken(raised, QAccessible::Notification, QStringLiteral("Recording")));
        overlay.setState(RecordingOverlayController::OverlayState::Processing);
        QVERIFY(spoken(raised, QAccessible::Notification, QStringLiteral("Transcribing")));
        overlay.setState(RecordingOverlayController::OverlayState::Hidden);
        QVERIFY(face(&overlay)->state().invisible);
        // A phase over before the screen reader asked is still named when it asks (not an empty
        // "notification").
        QCOMPARE(face(&overlay)->text(QAccessible::Name), QStringLiteral("Transcribing"));
        g_raised = nullptr;
    }
};

int main(int argc, char** argv) {
    qputenv("TZ", "UTC");
    // Qt's bridge stays on whatever the session bus says about screen readers (as the whole-program tests
    // run the app).
    qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QApplication app(argc, argv);
    TestDashboardA11y test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_dashboard_a11y.moc"
