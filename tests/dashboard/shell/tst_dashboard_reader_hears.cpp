// What a screen reader hears of the dashboard, read where it hears it: on the accessibility bus, by a
// client in a thread of its own that answers each object taking the focus or showing as Orca does (its
// name, role, its text, which Orca reads as a drop-down's choice, and where it is on the screen). The
// window sits inside a top-level window of its own, as in the application.

#include "AtSpiReaderLog.h"
#include "DashboardAccessible.h"
#include "DashboardHotkeyCaptureSheet.h"
#include "DashboardRig.h"
#include "PaintedList.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

namespace {

QString pathOf(QObject* object) {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(object);
    return iface ? QStringLiteral("/org/a11y/atspi/accessible/%1").arg(QAccessible::uniqueId(iface))
                 : QString();
}

QString describe(const AtSpiReaderLog::Heard& h) {
    return QStringLiteral("%1 \"%2\" (%3, text \"%4\") at %5%6")
        .arg(h.kind == AtSpiReaderLog::Heard::Focused     ? QStringLiteral("focused")
             : h.kind == AtSpiReaderLog::Heard::Activated ? QStringLiteral("activated")
                                                          : QStringLiteral("shown"),
             h.name, h.role, h.text, QDebug::toString(h.extents),
             h.dialog.isEmpty() ? QString() : QStringLiteral(" in \"%1\"").arg(h.dialog));
}

// The dashboard inside a main window of its own, as the application shows it (a frame to a reader).
struct Window {
    QMainWindow top;
    DashboardView& view;
    explicit Window(DashboardRig& rig) : view(rig.makeView()) {
        top.setWindowTitle(QStringLiteral("Quillvane"));
        top.setCentralWidget(&view);
        top.resize(1100, 760);
    }
    ~Window() { top.takeCentralWidget(); } // the rig owns the view
    bool show() {
        top.show();
        top.activateWindow();
        return QTest::qWaitForWindowActive(&top);
    }
};

// The button a reader knows by that name.
QAbstractButton* buttonNamed(QWidget& under, const QString& name) {
    for (QAbstractButton* button : under.findChildren<QAbstractButton*>()) {
        if (QAccessible::queryAccessibleInterface(button)->text(QAccessible::Name) == name)
            return button;
    }
    return nullptr;
}

// The visible part of the scrolling area around `widget`, on the screen.
QRect viewportOnScreen(QWidget* widget) {
    for (QWidget* up = widget->parentWidget(); up; up = up->parentWidget()) {
        if (auto* area = qobject_cast<QAbstractScrollArea*>(up))
            return QRect(area->viewport()->mapToGlobal(QPoint(0, 0)), area->viewport()->size());
    }
    return QRect(widget->window()->mapToGlobal(QPoint(0, 0)), widget->window()->size());
}

} // namespace

class TestDashboardReaderHears : public QObject {
    Q_OBJECT

    QThread m_thread;
    AtSpiReaderLog* m_reader = nullptr;

    // Runs the event loop (the window answers the reader at once) until `done` or 10 s.
    bool waitFor(const std::function<bool()>& done) {
        QElapsedTimer timer;
        timer.start();
        while (!done()) {
            if (timer.elapsed() > 10000)
                return false;
            QEventLoop loop;
            connect(m_reader, &AtSpiReaderLog::heardOne, &loop, &QEventLoop::quit);
            QTimer::singleShot(50, &loop, &QEventLoop::quit);
            loop.exec();
        }
        return true;
    }

    // What the reader heard since `from`, once it went quiet for half a second.
    QList<AtSpiReaderLog::Heard> heardSince(qsizetype from) {
        qsizetype seen = -1;
        while (seen != m_reader->count()) {
            seen = m_reader->count();
            QTest::qWait(500);
        }
        return m_reader->heard().mid(from);
    }

    // The last time the reader heard `widget` take the focus, since `from`.
    std::optional<AtSpiReaderLog::Heard> focusHeard(QWidget* widget, qsizetype from) {
        const QString path = pathOf(widget);
        std::optional<AtSpiReaderLog::Heard> found;
        waitFor([&] {
            const QList<AtSpiReaderLog::Heard> all = m_reader->heard().mid(from);
            for (const AtSpiReaderLog::Heard& h : all) {
                if (h.kind == AtSpiReaderLog::Heard::Focused && h.path == path)
                    found = h;
            }
            return found.has_value();
        });
        return found;
    }

    // How many times `text` was said: a notification showing with that name.
    static qsizetype saidCount(const QList<AtSpiReaderLog::Heard>& heard, const QString& text) {
        return std::count_if(heard.begin(), heard.end(), [&](const AtSpiReaderLog::Heard& h) {
            return h.kind == AtSpiReaderLog::Heard::Shown && h.role == QLatin1String("notification") &&
                   h.name == text;
        });
    }

    static QString heardList(const QList<AtSpiReaderLog::Heard>& heard) {
        QStringList lines;
        for (const AtSpiReaderLog::Heard& h : heard)
            lines << describe(h);
        return lines.join(QLatin1Char('\n'));
    }

private slots:
    void initTestCase() {
        QVERIFY2(QGuiApplication::platformName() == QLatin1String("xcb"), "needs an X server (xcb)");
        QString error;
        m_reader = startReader(m_thread, &error);
        QVERIFY2(m_reader, qPrintable(error));
    }
    void cleanupTestCase() {
        m_thread.quit();
        m_thread.wait();
    }

    // A drop-down is heard with its label and its choice as it takes the focus; a choice changed by a key
    // with the list closed is said once, as it is made; a choice made in the open list is heard there and
    // read again with the drop-down as the focus comes back, not said a second time.
    void dropDownsSayTheirChoice_data() {
        QTest::addColumn<QString>("picker");
        QTest::addColumn<QString>("label");
        QTest::newRow("domain") << QStringLiteral("domainPicker") << QStringLiteral("Domain");
        QTest::newRow("middle mouse")
            << QStringLiteral("middleMousePicker") << QStringLiteral("Middle Mouse");
        QTest::newRow("typing delay")
            << QStringLiteral("typingDelayPicker") << QStringLiteral("Typing delay");
    }
    void dropDownsSayTheirChoice() {
        QFETCH(QString, picker);
        QFETCH(QString, label);
        DashboardRig rig;
        Window window(rig);
        window.view.state().setSelectedSection(AppSection::Settings);
        QVERIFY(window.show());
        auto* combo = window.view.findChild<QComboBox*>(picker);
        QVERIFY(combo);
        QVERIFY(combo->count() >= 3);
        const QString first = combo->currentText();
        QVERIFY(!first.isEmpty());

        qsizetype from = m_reader->count();
        combo->setFocus(Qt::TabFocusReason);
        std::optional<AtSpiReaderLog::Heard> heard = focusHeard(combo, from);
        QVERIFY2(heard, qPrintable(heardList(heardSince(from))));
        QCOMPARE(heard->role, QStringLiteral("combo box"));
        QCOMPARE(heard->name, label);
        QCOMPARE(heard->text, first);

        // A key on the closed drop-down: the new choice is said, once, and is what it reads now. (Qt's
        // bridge hands each key to the readers first and to the window once they let it through.)
        from = m_reader->count();
        QTest::keyClick(window.top.windowHandle(),
                        combo->currentIndex() + 1 < combo->count() ? Qt::Key_Down : Qt::Key_Up);
        QTRY_VERIFY(combo->currentText() != first);
        const QString second = combo->currentText();
        QList<AtSpiReaderLog::Heard> after = heardSince(from);
        const auto said = [&](const QString& text) {
            return std::count_if(after.begin(), after.end(), [&](const AtSpiReaderLog::Heard& h) {
                return h.kind == AtSpiReaderLog::Heard::Shown && h.role == QLatin1String("notification") &&
                       h.name == text;
            });
        };
        QVERIFY2(said(second) == 1, qPrintable(heardList(after)));

        // The open list: its items are heard as the keys move along them, the choice is read as the
        // focus comes back to the drop-down, and nothing is said besides.
        from = m_reader->count();
        QTest::keyClick(window.top.windowHandle(), Qt::Key_Down, Qt::AltModifier);
        QTRY_VERIFY(combo->view()->isVisible());
        QWindow* list = combo->view()->window()->windowHandle();
        const QModelIndex was = combo->view()->currentIndex();
        QTest::keyClick(list, combo->currentIndex() + 1 < combo->count() ? Qt::Key_Down : Qt::Key_Up);
        QTRY_VERIFY(combo->view()->currentIndex() != was);
        QTest::keyClick(list, Qt::Key_Return);
        QTRY_VERIFY(!combo->view()->isVisible());
        QTRY_VERIFY(combo->hasFocus());
        const QString third = combo->currentText();
        QVERIFY(third != second);
        heard = focusHeard(combo, from);
        QVERIFY2(heard, qPrintable(heardList(heardSince(from))));
        QCOMPARE(heard->text, third);
        after = heardSince(from);
        QVERIFY2(said(third) == 0, qPrintable(heardList(after)));
    }

    // Whatever takes the keyboard focus is scrolled into view, however it got there: the reader hears it
    // where the page shows it (no focus ring off the page while the reader names it).
    void focusComesIntoView_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("Tab from Sign Out into a Settings page scrolled to its end") << QStringLiteral("tab");
        QTest::newRow("a new snippet saved at the end of fifty") << QStringLiteral("save");
        QTest::newRow("the custom prompt sheet closed by Escape") << QStringLiteral("sheet");
    }
    void focusComesIntoView() {
        QFETCH(QString, how);
        DashboardRig rig;
        rig.signIn(QStringLiteral("google"), QStringLiteral("Ada Lovelace"),
                   QStringLiteral("ada@example.com"));
        for (int i = 0; i < 50; ++i)
            rig.knowledgeBase.createSnippet(QStringLiteral("snippet %1").arg(i + 1, 2, 10, QLatin1Char('0')),
                                            QStringLiteral("Expansion %1").arg(i + 1));
        Window window(rig);
        QVERIFY(window.show());
        DashboardView& view = window.view;
        const auto press = [&](Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
            QTest::keyClick(window.top.windowHandle(), key, modifiers);
        };
        // The window is used from the keyboard (Qt marks it at the first Tab; a click clears the mark).
        QWidget* start = QApplication::focusWidget();
        press(Qt::Key_Tab);
        QTRY_VERIFY(QApplication::focusWidget() != start);
        const auto scrollToEnd = [&] {
            for (QScrollArea* area :
                 view.currentPage()->parentWidget()->parentWidget()->findChildren<QScrollArea*>()) {
                area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
            }
            if (auto* area = qobject_cast<QScrollArea*>(view.pages()->currentWidget()))
                area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
            QApplication::processEvents();
        };

        QWidget* expected = nullptr;
        qsizetype from = 0;
        if (how == QLatin1String("tab")) {
            view.state().setSelectedSection(AppSection::Settings);
            QApplication::processEvents();
            scrollToEnd();
            view.findChild<QWidget*>(QStringLiteral("signOutButton"))->setFocus(Qt::TabFocusReason);
            from = m_reader->count();
            press(Qt::Key_Tab);
            QTRY_VERIFY(!QApplication::focusWidget()->objectName().startsWith(QLatin1String("signOut")));
            expected = QApplication::focusWidget();
            QVERIFY2(view.currentPage()->isAncestorOf(expected), qPrintable(expected->objectName()));
        } else if (how == QLatin1String("save")) {
            view.state().setSelectedSection(AppSection::Snippets);
            QApplication::processEvents();
            auto* add = view.currentPage()->findChild<QWidget*>(QStringLiteral("addNewButton"));
            add->setFocus(Qt::TabFocusReason);
            press(Qt::Key_Space);
            QTRY_VERIFY(qobject_cast<QLineEdit*>(QApplication::focusWidget()));
            view.state().setSnippetDraftTitle(QStringLiteral("zz last"));
            scrollToEnd();
            from = m_reader->count();
            view.currentPage()
                ->findChild<QWidget*>(QStringLiteral("saveButton"))
                ->setFocus(Qt::TabFocusReason);
            press(Qt::Key_Space);
            QTRY_COMPARE(rig.knowledgeBase.snippets().size(), 51);
            expected = QApplication::focusWidget();
            QVERIFY(expected);
        } else {
            view.state().setSelectedSection(AppSection::Settings);
            QApplication::processEvents();
            auto* edit = view.findChild<QWidget*>(QStringLiteral("editCustomPromptButton"));
            QVERIFY(edit);
            edit->setFocus(Qt::TabFocusReason);
            press(Qt::Key_Space);
            QTRY_VERIFY(view.state().showCustomPromptEditor());
            QTRY_VERIFY(!edit->hasFocus());
            scrollToEnd(); // the page moved on under the sheet (a sync, a longer prompt summary)
            from = m_reader->count();
            press(Qt::Key_Escape);
            QTRY_VERIFY(!view.state().showCustomPromptEditor());
            expected = edit;
            QTRY_COMPARE(QApplication::focusWidget(), edit);
        }
        std::optional<AtSpiReaderLog::Heard> heard = focusHeard(expected, from);
        QVERIFY2(heard, qPrintable(heardList(heardSince(from))));
        // Where it stands once the page settled, as the reader finds it when it asks again.
        heardSince(from);
        const qsizetype asked = m_reader->count();
        QMetaObject::invokeMethod(m_reader, "askAgain", Qt::QueuedConnection, Q_ARG(QString, heard->service),
                                  Q_ARG(QString, heard->path));
        QVERIFY(waitFor([&] { return m_reader->count() > asked; }));
        heard = m_reader->heard().at(asked);
        QCOMPARE(heard->kind, AtSpiReaderLog::Heard::Asked);
        const QRect shown = viewportOnScreen(expected);
        QVERIFY2(shown.contains(heard->extents.center()),
                 qPrintable(QStringLiteral("%1 outside the page's view %2")
                                .arg(describe(*heard), QDebug::toString(shown))));
    }

    // What comes of the user's doing is said once: a recording refused for want of a sign-in by the
    // prompt that comes up (not by a notification too), a deleted word and a saved snippet (the row goes
    // or the editor closes without a trace the reader would find).
    void outcomesAreSaidOnce() {
        DashboardRig rig;
        // As the application shell does: what came of a dictation is said.
        connect(&rig.dictation.coordinator, &DictationCoordinator::outcomeToTell, this,
                [](const QString& sentence) { DashboardAccessible::say(sentence); });
        rig.knowledgeBase.createDictionaryTerm(QStringLiteral("Quillvane"), QString());
        rig.knowledgeBase.createDictionaryTerm(QStringLiteral("Tidewell"), QString());
        Window window(rig);
        window.view.state().setSelectedSection(AppSection::Dictionary);
        QVERIFY(window.show());
        const auto said = [](const QList<AtSpiReaderLog::Heard>& heard, const QString& text) {
            return std::count_if(heard.begin(), heard.end(), [&](const AtSpiReaderLog::Heard& h) {
                return h.kind == AtSpiReaderLog::Heard::Shown && h.name.contains(text) &&
                       (h.role == QLatin1String("notification") || h.role == QLatin1String("alert message"));
            });
        };

        qsizetype from = m_reader->count();
        rig.dictation.session.token.reset(); // nobody signed in
        rig.dictation.shortcuts.press();
        rig.dictation.runScheduled();
        rig.dictation.shortcuts.release();
        QTRY_VERIFY(rig.dictation.coordinator.upgradePrompt().has_value());
        QList<AtSpiReaderLog::Heard> heard = heardSince(from);
        QVERIFY2(said(heard, QStringLiteral("Sign in")) == 1, qPrintable(heardList(heard)));
        rig.dictation.coordinator.setUpgradePrompt(std::nullopt);

        // The list's first row is current once the list has the focus; Delete deletes it.
        QWidget* row = window.view.currentPage()->findChild<QWidget*>(QStringLiteral("rows"));
        QVERIFY(row);
        const QString term = rig.knowledgeBase.dictionaryTerms().first().term;
        row->setFocus(Qt::TabFocusReason);
        from = m_reader->count();
        QTest::keyClick(window.top.windowHandle(), Qt::Key_Delete);
        QTRY_COMPARE(rig.knowledgeBase.dictionaryTerms().size(), 1);
        heard = heardSince(from);
        QVERIFY2(said(heard, QStringLiteral("Deleted \"%1\".").arg(term)) == 1, qPrintable(heardList(heard)));

        window.view.state().setSelectedSection(AppSection::Snippets);
        QApplication::processEvents();
        window.view.currentPage()
            ->findChild<QWidget*>(QStringLiteral("addNewButton"))
            ->setFocus(Qt::TabFocusReason);
        QTest::keyClick(window.top.windowHandle(), Qt::Key_Space);
        QTRY_VERIFY(qobject_cast<QLineEdit*>(QApplication::focusWidget()));
        window.view.state().setSnippetDraftTitle(QStringLiteral("sign off"));
        window.view.state().setSnippetDraftValue(QStringLiteral("Kind regards"));
        from = m_reader->count();
        window.view.currentPage()
            ->findChild<QWidget*>(QStringLiteral("saveButton"))
            ->setFocus(Qt::TabFocusReason);
        QTest::keyClick(window.top.windowHandle(), Qt::Key_Space);
        QTRY_COMPARE(rig.knowledgeBase.snippets().size(), 1);
        heard = heardSince(from);
        QVERIFY2(said(heard, QStringLiteral("Saved \"sign off\".")) == 1, qPrintable(heardList(heard)));
    }

    // A page tab opened from the keyboard keeps the focus, so a reader hears of the page only if it is
    // said: Space and Return each say it once. A click moves the focus onto the tab, which is read.
    void pageTabSaysThePageItOpens_data() {
        QTest::addColumn<int>("key");
        QTest::newRow("Space") << int(Qt::Key_Space);
        QTest::newRow("Return") << int(Qt::Key_Return);
    }
    void pageTabSaysThePageItOpens() {
        QFETCH(int, key);
        DashboardRig rig;
        Window window(rig);
        QVERIFY(window.show());
        auto* tab = window.view.findChild<QWidget*>(QStringLiteral("navRow_snippets"));
        QVERIFY(tab);
        tab->setFocus(Qt::TabFocusReason);
        QVERIFY(focusHeard(tab, 0));
        const qsizetype from = m_reader->count();
        QTest::keyClick(window.top.windowHandle(), Qt::Key(key));
        QTRY_COMPARE(window.view.state().selectedSection(), AppSection::Snippets);
        QCOMPARE(QApplication::focusWidget(), tab);
        const QList<AtSpiReaderLog::Heard> heard = heardSince(from);
        QVERIFY2(saidCount(heard, QStringLiteral("Snippets page")) == 1, qPrintable(heardList(heard)));
    }

    // The shortcut capture sheet opened from the keyboard: a reader names the sheet once, with what it
    // asks for, as the keyboard enters it (nothing in it speaks up as it shows), and says each change of
    // what the capture has seen once, as it comes.
    void captureSheetIsNamedOnce() {
        DashboardRig rig;
        Window window(rig);
        window.view.state().setSelectedSection(AppSection::Settings);
        QVERIFY(window.show());
        QWidget* change = buttonNamed(window.view, QStringLiteral("Change Dictation Shortcut"));
        QVERIFY(change);
        change->setFocus(Qt::TabFocusReason);
        QVERIFY(focusHeard(change, 0));
        qsizetype from = m_reader->count();
        QTest::keyClick(window.top.windowHandle(), Qt::Key_Space);
        QTRY_VERIFY(window.view.state().captureIntent().has_value());
        auto* sheet = window.view.findChild<DashboardHotkeyCaptureSheet*>();
        QTRY_VERIFY(sheet && sheet->isVisible());
        auto* cancel = sheet->findChild<QWidget*>(QStringLiteral("captureCancelButton"));
        QTRY_COMPARE(QApplication::focusWidget(), cancel);
        QVERIFY(focusHeard(cancel, from));
        QList<AtSpiReaderLog::Heard> heard = heardSince(from);
        const QString title = QStringLiteral("Capture Dictation Shortcut");
        const auto voiced = std::count_if(heard.begin(), heard.end(), [&](const AtSpiReaderLog::Heard& h) {
            const bool voices =
                h.kind == AtSpiReaderLog::Heard::Focused ||
                (h.kind == AtSpiReaderLog::Heard::Shown && h.role == QLatin1String("notification"));
            return voices && h.dialog == title;
        });
        QVERIFY2(voiced == 1, qPrintable(heardList(heard)));
        const auto entered = std::find_if(heard.begin(), heard.end(), [&](const AtSpiReaderLog::Heard& h) {
            return h.kind == AtSpiReaderLog::Heard::Focused && h.dialog == title;
        });
        QCOMPARE(entered->dialogDescription, sheet->statusText());

        from = m_reader->count();
        const QString before = sheet->statusText();
        QTest::keyPress(window.top.windowHandle(), Qt::Key_Control, Qt::ControlModifier);
        QTRY_VERIFY(sheet->statusText() != before);
        heard = heardSince(from);
        QVERIFY2(saidCount(heard, sheet->statusText()) == 1, qPrintable(heardList(heard)));
        QTest::keyClick(window.top.windowHandle(), Qt::Key_Escape, Qt::ControlModifier);
        QTRY_VERIFY(!window.view.findChild<DashboardHotkeyCaptureSheet*>());
    }

    // A row's menu opened from the keyboard: the reader hears its items as the keys move along them and
    // the row again once it closes, and never the window in between (its popup taking the keyboard is no
    // window of the program's becoming active).
    void rowMenuSaysOnlyItsItems() {
        DashboardRig rig;
        rig.knowledgeBase.createDictionaryTerm(QStringLiteral("Quillvane"), QString());
        rig.knowledgeBase.createDictionaryTerm(QStringLiteral("Tidewell"), QString());
        Window window(rig);
        window.view.state().setSelectedSection(AppSection::Dictionary);
        QVERIFY(window.show());
        auto* list = window.view.currentPage()->findChild<PaintedList*>();
        QVERIFY(list);
        list->setFocus(Qt::TabFocusReason);
        QVERIFY(focusHeard(list, 0));
        heardSince(0);
        const qsizetype from = m_reader->count();
        QTest::keyClick(window.top.windowHandle(), Qt::Key_F10, Qt::ShiftModifier);
        QTRY_VERIFY(list->openMenu() && list->openMenu()->isVisible());
        QMenu* menu = list->openMenu();
        const auto itemHeard = [&](const QString& name, int times) {
            return waitFor([&] {
                const QList<AtSpiReaderLog::Heard> all = m_reader->heard().mid(from);
                return std::count_if(all.begin(), all.end(), [&](const AtSpiReaderLog::Heard& h) {
                           return h.kind == AtSpiReaderLog::Heard::Focused &&
                                  h.role == QLatin1String("menu item") && h.name == name;
                       }) >= times;
            });
        };
        const QString first = menu->actions().at(0)->text();
        const QString second = menu->actions().at(1)->text();
        QVERIFY2(itemHeard(first, 1), qPrintable(heardList(heardSince(from))));
        QTest::keyClick(menu->windowHandle(), Qt::Key_Down);
        QVERIFY2(itemHeard(second, 1), qPrintable(heardList(heardSince(from))));
        QTest::keyClick(menu->windowHandle(), Qt::Key_Escape);
        QTRY_VERIFY(!list->openMenu());
        QCOMPARE(QApplication::focusWidget(), list);
        const QString row =
            QAccessible::queryAccessibleInterface(list)->focusChild()->text(QAccessible::Name);
        QVERIFY(waitFor([&] {
            const QList<AtSpiReaderLog::Heard> all = m_reader->heard().mid(from);
            return std::any_of(all.begin(), all.end(), [&](const AtSpiReaderLog::Heard& h) {
                return h.kind == AtSpiReaderLog::Heard::Focused && h.role == QLatin1String("list item") &&
                       h.name == row;
            });
        }));
        const QList<AtSpiReaderLog::Heard> heard = heardSince(from);
        QVERIFY2(std::none_of(heard.begin(), heard.end(),
                              [](const AtSpiReaderLog::Heard& h) {
                                  return h.kind == AtSpiReaderLog::Heard::Activated;
                              }),
                 qPrintable(heardList(heard)));
    }

    // A shortcut turned off: its row says "Disabled", and its buttons, which work, are not described so.
    // The silence slider set through the accessibility interface (a reader's own slider commands) stores
    // the setting and shows it, as a key on it would.
    void controlsAreWhatTheySay() {
        DashboardRig rig;
        rig.appSettings.setSmartEditHotkeyEnabled(false);
        Window window(rig);
        window.view.state().setSelectedSection(AppSection::Settings);
        QVERIFY(window.show());
        QWidget* change = buttonNamed(window.view, QStringLiteral("Change AI Mode Shortcut"));
        QVERIFY(change);
        qsizetype from = m_reader->count();
        change->setFocus(Qt::TabFocusReason);
        std::optional<AtSpiReaderLog::Heard> heard = focusHeard(change, from);
        QVERIFY(heard);
        QVERIFY2(!heard->description.contains(QLatin1String("isabled")), qPrintable(heard->description));

        auto* slider = window.view.findChild<QAbstractSlider*>(QStringLiteral("silenceSlider"));
        auto* shown = window.view.findChild<QLabel*>(QStringLiteral("silenceValue"));
        QVERIFY(slider && shown);
        from = m_reader->count();
        slider->setFocus(Qt::TabFocusReason);
        heard = focusHeard(slider, from);
        QVERIFY(heard);
        const int before = rig.appSettings.silenceThreshold();
        const int wanted = before + 2 * slider->singleStep() <= slider->maximum()
                               ? before + 2 * slider->singleStep()
                               : before - 2 * slider->singleStep();
        const qsizetype asked = m_reader->count();
        QMetaObject::invokeMethod(m_reader, "setCurrentValue", Qt::QueuedConnection,
                                  Q_ARG(QString, heard->service), Q_ARG(QString, heard->path),
                                  Q_ARG(double, wanted));
        QVERIFY(waitFor([&] { return m_reader->count() > asked; }));
        QCOMPARE(rig.appSettings.silenceThreshold(), wanted);
        QCOMPARE(shown->text(), QString::number(wanted));
        QCOMPARE(slider->value(), wanted);
    }
};

int main(int argc, char** argv) {
    qputenv("TZ", "UTC");
    qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QApplication app(argc, argv);
    TestDashboardReaderHears test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_dashboard_reader_hears.moc"
