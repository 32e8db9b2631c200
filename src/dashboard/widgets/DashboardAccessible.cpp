#include "DashboardAccessible.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QScrollBar>
#include <QWidget>

#include <algorithm>

namespace {

constexpr char kRoleProperty[] = "dashboardAccessibleRole";
constexpr char kSelectedProperty[] = "dashboardAccessibleSelected";
constexpr char kCheckedProperty[] = "dashboardAccessibleChecked";
constexpr char kSubjectProperty[] = "dashboardAccessibleSubject";
constexpr char kActionProperty[] = "dashboardAccessibleAction";
constexpr char kSpokenProperty[] = "dashboardAccessibleSpoken";
constexpr char kChoiceSpokenProperty[] = "dashboardAccessibleChoiceSpoken";
constexpr char kChoiceByKeyProperty[] = "dashboardAccessibleChoiceByKey";
// How many objects `say` takes turns with: more than a screen reader could have queued unread.
constexpr int kSpokenObjects = 8;

// The first label under `widget` that shows text, in creation order (a sheet's title, then its message).
QString labelText(const QWidget* widget, int skip) {
    for (const QLabel* label : widget->findChildren<QLabel*>()) {
        if (label->text().isEmpty() || label->isHidden())
            continue;
        if (skip-- == 0)
            return label->text();
    }
    return {};
}

// A widget under a role of ours: the role, the name (its accessible name, else what it shows), the
// selected and checked states, and a press action for buttons.
class RoleAccessible final : public QAccessibleWidget {
public:
    RoleAccessible(QWidget* widget, QAccessible::Role role) : QAccessibleWidget(widget, role) {}

    // The role as the widget has it now: setRole changes it on this interface, which stays the widget's
    // (the one a screen reader already holds). A frame given no role keeps the one it was made with.
    QAccessible::Role role() const override {
        const QWidget* w = widget();
        const QVariant role = w ? w->property(kRoleProperty) : QVariant();
        return role.isValid() ? QAccessible::Role(role.toInt()) : QAccessibleWidget::role();
    }

    // An interface asked after its widget went (a screen reader still holding it) answers nothing.
    QString text(QAccessible::Text t) const override {
        const QWidget* w = widget();
        if (!w)
            return {};
        if (t == QAccessible::Name && w->accessibleName().isEmpty()) {
            const QString subject = w->property(kSubjectProperty).toString();
            if (!subject.isEmpty()) {
                // The button's text as it stands ("Disable" turns into "Enable"), else its icon's name.
                const auto* button = qobject_cast<const QAbstractButton*>(w);
                QString action = button ? QString(button->text()).remove(QLatin1Char('&')) : QString();
                if (action.isEmpty())
                    action = w->property(kActionProperty).toString();
                return action + QLatin1Char(' ') + subject;
            }
        }
        QString text = QAccessibleWidget::text(t);
        if (!text.isEmpty())
            return text;
        if (t == QAccessible::Name) {
            if (const auto* label = qobject_cast<const QLabel*>(w))
                return label->text();
            if (const auto* button = qobject_cast<const QAbstractButton*>(w))
                return QString(button->text()).remove(QLatin1Char('&'));
            if (role() == QAccessible::Dialog || role() == QAccessible::AlertMessage)
                return labelText(w, 0);
        }
        if (t == QAccessible::Description &&
            (role() == QAccessible::Dialog || role() == QAccessible::AlertMessage))
            return labelText(w, 1);
        return text;
    }

    QAccessible::State state() const override {
        const QWidget* w = widget();
        if (!w)
            return {};
        QAccessible::State state = QAccessibleWidget::state();
        const QVariant selected = w->property(kSelectedProperty);
        if (selected.isValid()) {
            state.selectable = true;
            state.selected = selected.toBool();
        }
        const QVariant checked = w->property(kCheckedProperty);
        const auto* button = qobject_cast<const QAbstractButton*>(w);
        if (checked.isValid()) {
            state.checkable = true;
            state.checked = checked.toBool();
        } else if (button && button->isCheckable()) {
            state.checkable = true;
            state.checked = button->isChecked();
        }
        if (button && button->isDown())
            state.pressed = true;
        if (role() == QAccessible::Dialog || role() == QAccessible::AlertMessage)
            state.modal = true;
        return state;
    }

    QStringList actionNames() const override {
        if (!widget())
            return {};
        QStringList names = QAccessibleWidget::actionNames();
        const auto* button = qobject_cast<const QAbstractButton*>(widget());
        if (button && button->isEnabled()) {
            names.prepend(pressAction());
            if (button->isCheckable() && !names.contains(toggleAction()))
                names.append(toggleAction());
        }
        return names;
    }

    void doAction(const QString& name) override {
        if (!widget())
            return;
        // Toggling a segment or a radio card is choosing it, as a click is (the group keeps one chosen).
        if (name == pressAction() || name == toggleAction()) {
            if (auto* button = qobject_cast<QAbstractButton*>(widget())) {
                button->click();
                return;
            }
        }
        QAccessibleWidget::doAction(name);
    }
};

// One of the objects `say` raises: a notification named by what it says, showing to assistive technology
// (its window is never mapped, so nothing of it is seen).
class SpokenAccessible final : public QAccessibleWidget {
public:
    explicit SpokenAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::Notification) {}

    QString text(QAccessible::Text t) const override {
        return t == QAccessible::Name && widget() ? widget()->property(kSpokenProperty).toString()
                                                  : QString();
    }
    QAccessible::State state() const override { return {}; }
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
};

// A drop-down named by its label ("Microphone"), its choice the value ("System Default"). Qt's own
// interface names a drop-down by its current text on Linux, so a screen reader never says what it is for.
// The popup's list is its child, as in Qt's own.
//
// The choice is also the drop-down's text (read only): Qt's AT-SPI bridge offers a drop-down's value
// neither as a selected child nor as a value interface, and a screen reader that finds neither (Orca)
// reads the drop-down's text as its current choice; without one it says only "Microphone combo box".
class ComboAccessible final : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit ComboAccessible(QComboBox* combo) : QAccessibleWidget(combo, QAccessible::ComboBox) {}

    QComboBox* combo() const { return static_cast<QComboBox*>(widget()); }

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    // The text interface: the current choice, without a caret or selection.
    QString choice() const { return combo() ? combo()->currentText() : QString(); }
    QString text(int startOffset, int endOffset) const override {
        const QString all = choice();
        startOffset = std::clamp(startOffset, 0, int(all.size()));
        endOffset = endOffset < 0 ? int(all.size()) : std::clamp(endOffset, startOffset, int(all.size()));
        return all.mid(startOffset, endOffset - startOffset);
    }
    int characterCount() const override { return int(choice().size()); }
    void selection(int, int* startOffset, int* endOffset) const override { *startOffset = *endOffset = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int offset, int* startOffset, int* endOffset) const override {
        *startOffset = offset;
        *endOffset = offset;
        return {};
    }

    QString text(QAccessible::Text t) const override {
        if (!combo())
            return {};
        if (t == QAccessible::Value)
            return combo()->currentText();
        if (t == QAccessible::Name && combo()->accessibleName().isEmpty())
            return combo()->currentText();
        return QAccessibleWidget::text(t);
    }

    int childCount() const override { return combo() ? 1 : 0; }
    QAccessibleInterface* child(int index) const override {
        return index == 0 && combo() ? QAccessible::queryAccessibleInterface(combo()->view()) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        return combo() && child && child->object() == combo()->view() ? 0 : -1;
    }

    QAccessible::State state() const override {
        if (!combo())
            return {};
        QAccessible::State state = QAccessibleWidget::state();
        state.expandable = true;
        state.expanded = combo()->view()->isVisible();
        state.collapsed = !state.expanded;
        return state;
    }

    QStringList actionNames() const override {
        return combo() && combo()->isEnabled() ? QStringList{showMenuAction(), pressAction()} : QStringList();
    }
    void doAction(const QString& name) override {
        if (combo() && (name == showMenuAction() || name == pressAction())) {
            if (combo()->view()->isVisible())
                combo()->hidePopup();
            else
                combo()->showPopup();
        }
    }
};

// Marks a drop-down while it handles a key press of its own (its list closed: the open list takes the
// keys), until the events of that moment are handled.
class ChoiceKeyWatch final : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress && !watched->property(kChoiceByKeyProperty).toBool()) {
            watched->setProperty(kChoiceByKeyProperty, true);
            QMetaObject::invokeMethod(
                watched, [watched] { watched->setProperty(kChoiceByKeyProperty, QVariant()); },
                Qt::QueuedConnection);
        }
        return false;
    }
};

// A drop-down's list as it opens: Qt tells of its current item while the list is still hidden (a reader
// passes over an object that does not show), then of the list taking the focus, so a reader says "list
// with 26 items" and never which one is current. Once the list has the focus, its current item is told
// again as the focus.
class OpenedListWatch final : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::FocusIn) {
            QPointer<QAbstractItemView> view = qobject_cast<QAbstractItemView*>(watched);
            QMetaObject::invokeMethod(
                watched,
                [view] {
                    if (!view || !view->hasFocus() || !view->currentIndex().isValid())
                        return;
                    QAccessibleEvent focus(view.data(), QAccessible::Focus);
                    focus.setChild(view->currentIndex().row());
                    QAccessible::updateAccessibility(&focus);
                },
                Qt::QueuedConnection);
        }
        return false;
    }
};

// A bare frame (a card, a divider, a panel) is a grouping or a separator, not a window: Qt's own
// interface gives every QFrame the role Border, which AT-SPI calls "frame", a window's role.
QAccessibleInterface* frameAccessible(QWidget* widget) {
    const auto* frame = qobject_cast<QFrame*>(widget);
    const bool line = frame && (frame->frameShape() == QFrame::HLine || frame->frameShape() == QFrame::VLine);
    return new RoleAccessible(widget, line ? QAccessible::Separator : QAccessible::Grouping);
}

QAccessibleInterface* roleFactory(const QString& className, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget)
        return nullptr;
    if (widget->property(kSpokenProperty).isValid())
        return new SpokenAccessible(widget);
    const QVariant role = widget->property(kRoleProperty);
    if (!role.isValid())
        return className == QLatin1String("QFrame") ? frameAccessible(widget) : nullptr;
    if (auto* combo = qobject_cast<QComboBox*>(widget); combo && role.toInt() == QAccessible::ComboBox)
        return new ComboAccessible(combo);
    return new RoleAccessible(widget, QAccessible::Role(role.toInt()));
}

// Whether `face` is the interface roleFactory makes for `widget` as it stands.
bool isOurs(QAccessibleInterface* face, QWidget* widget) {
    const bool combo =
        qobject_cast<QComboBox*>(widget) && DashboardAccessible::roleOf(widget) == QAccessible::ComboBox;
    return combo ? dynamic_cast<ComboAccessible*>(face) != nullptr
                 : dynamic_cast<RoleAccessible*>(face) != nullptr;
}

// Passes `event` on to whatever handles it below the handler now running: the one installed before it, or
// Qt's bridge.
void passOn(QAccessibleEvent* event, QAccessible::UpdateHandler below) {
    if (below) {
        below(event);
        return;
    }
    const QAccessible::UpdateHandler running = QAccessible::installUpdateHandler(nullptr);
    QAccessible::updateAccessibility(event);
    QAccessible::installUpdateHandler(running);
}

// The handler under every other of ours: it keeps back what a reader has no use for and pays for all the
// same. A page's scroll bar moves with every row a key brings into view, and each move is one more event
// in the reader's queue (Orca queries the bar, then drops it: a bar without the focus is not spoken);
// under a held arrow key those extra events are what pushes the reader's queue past the size at which it
// starts dropping events, the outcomes' announcements among them.
QAccessible::UpdateHandler g_handlerUnderNoise = nullptr;

//
// A window is told as activated only when it becomes active. Qt tells of a window's "active" state each
// time its X window gains or loses the keyboard focus, and a popup of the window's own (a row's menu, a
// drop-down's list) takes that focus and gives it back while the window stays the active one: the bridge
// told the window as activated as the popup opened and again as it closed, and a reader said "Quillvane
// frame" between the popup's items and before the focus it returned to. Qt marks the focus going to a
// popup as a popup's: the window's state told with it is passed over, and so is the window told active
// again as the focus comes back from the popup (the X server hands it back without that mark).
bool g_popupFocusChange = false;
constexpr char kActiveUnderPopupProperty[] = "dashboardAccessibleActiveUnderPopup";

class WindowFocusWatch final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if ((event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) &&
            watched->isWindowType())
            g_popupFocusChange = static_cast<QFocusEvent*>(event)->reason() == Qt::PopupFocusReason;
        return false;
    }
};

bool toldWithPopupFocus(QAccessibleEvent* event) {
    if (event->type() != QAccessible::StateChanged ||
        !static_cast<QAccessibleStateChangeEvent*>(event)->changedStates().active)
        return false;
    QObject* window = event->object();
    QAccessibleInterface* face = event->accessibleInterface();
    if (!window || !face || face->role() != QAccessible::Window)
        return false;
    const bool active = face->state().active;
    if (g_popupFocusChange) {
        window->setProperty(kActiveUnderPopupProperty, active);
        return true;
    }
    const bool wasActive = window->property(kActiveUnderPopupProperty).toBool();
    window->setProperty(kActiveUnderPopupProperty, QVariant());
    return wasActive && active;
}

void noiseHandler(QAccessibleEvent* event) {
    if (event->type() == QAccessible::ValueChanged) {
        if (const auto* bar = qobject_cast<QScrollBar*>(event->object()); bar && !bar->hasFocus())
            return;
    }
    if (toldWithPopupFocus(event))
        return;
    passOn(event, g_handlerUnderNoise);
}

void installFactory() {
    static const bool installed = [] {
        QAccessible::installFactory(roleFactory);
        g_handlerUnderNoise = QAccessible::installUpdateHandler(noiseHandler);
        if (qApp)
            qApp->installEventFilter(new WindowFocusWatch(qApp)); // goes with the application
        return true;
    }();
    Q_UNUSED(installed);
}

// The next of the objects `say` takes turns with, under a window of their own that is never shown.
QWidget* nextSpokenObject() {
    static QPointer<QWidget> host;
    static int next = 0;
    if (!host) {
        host = new QWidget;
        host->setObjectName(QStringLiteral("spokenAnnouncements"));
        host->setWindowTitle(QStringLiteral("Quillvane announcements"));
        for (int i = 0; i < kSpokenObjects; ++i)
            (new QWidget(host))->setProperty(kSpokenProperty, QString());
        next = 0;
    }
    const QList<QWidget*> objects = host->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    return objects.at(next++ % objects.size());
}

// While foldShowAndHide runs: the stack whose pages are told whole, and the handler it stands in front of.
QWidget* g_foldedStack = nullptr;
QAccessible::UpdateHandler g_handlerBefore = nullptr;

void foldingHandler(QAccessibleEvent* event) {
    if (g_foldedStack &&
        (event->type() == QAccessible::ObjectShow || event->type() == QAccessible::ObjectHide)) {
        const auto* widget = qobject_cast<QWidget*>(event->object());
        if (widget && widget->parentWidget() != g_foldedStack && g_foldedStack->isAncestorOf(widget))
            return;
    }
    passOn(event, g_handlerBefore);
}

// While untold runs: the area whose changes are kept back, and the handler it stands in front of.
QWidget* g_untoldArea = nullptr;
QAccessible::UpdateHandler g_handlerBeforeUntold = nullptr;

void untoldHandler(QAccessibleEvent* event) {
    if (g_untoldArea) {
        auto* widget = qobject_cast<QWidget*>(event->object());
        if (widget && !widget->hasFocus() && (widget == g_untoldArea || g_untoldArea->isAncestorOf(widget)))
            return;
    }
    passOn(event, g_handlerBeforeUntold);
}

void notifyState(QWidget* widget, QAccessible::State changed) {
    QAccessibleStateChangeEvent event(widget, changed);
    QAccessible::updateAccessibility(&event);
}

} // namespace

namespace DashboardAccessible {

void setRole(QWidget* widget, QAccessible::Role role) {
    installFactory();
    const QVariant before = widget->property(kRoleProperty);
    if (before.isValid() && before.toInt() == int(role))
        return;
    widget->setProperty(kRoleProperty, int(role));
    // The widget's interface is ours from here on, for as long as the widget lives. One of ours already
    // made reads the new role, and is kept: deleting an interface of a widget that has more than one (Qt
    // makes a second when a base class's constructor named it, a button given its text there) drops the
    // cache's record of all of them, and the others then outlive the widget. With none made yet, the
    // question makes ours. Only an interface of Qt's own, made before the role was set (naming a widget
    // makes one), goes, so that the next question gets ours.
    QAccessibleInterface* made = QAccessible::queryAccessibleInterface(widget);
    if (made && !isOurs(made, widget))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
}

void foldShowAndHide(QWidget* stack, const std::function<void()>& change) {
    if (g_foldedStack || !QAccessible::isActive()) {
        change();
        return;
    }
    g_foldedStack = stack;
    g_handlerBefore = QAccessible::installUpdateHandler(foldingHandler);
    change();
    QAccessible::installUpdateHandler(g_handlerBefore);
    g_handlerBefore = nullptr;
    g_foldedStack = nullptr;
}

void untold(QWidget* area, const std::function<void()>& change) {
    if (g_untoldArea || !QAccessible::isActive()) {
        change();
        return;
    }
    g_untoldArea = area;
    g_handlerBeforeUntold = QAccessible::installUpdateHandler(untoldHandler);
    change();
    QAccessible::installUpdateHandler(g_handlerBeforeUntold);
    g_handlerBeforeUntold = nullptr;
    g_untoldArea = nullptr;
}

QAccessible::Role roleOf(const QWidget* widget) {
    const QVariant role = widget->property(kRoleProperty);
    return role.isValid() ? QAccessible::Role(role.toInt()) : QAccessible::NoRole;
}

void setSelected(QWidget* widget, bool selected) {
    const QVariant before = widget->property(kSelectedProperty);
    if (before.isValid() && before.toBool() == selected)
        return;
    widget->setProperty(kSelectedProperty, selected);
    QAccessible::State changed;
    changed.selected = true;
    notifyState(widget, changed);
}

void setChecked(QWidget* widget, bool checked) {
    const QVariant before = widget->property(kCheckedProperty);
    if (before.isValid() && before.toBool() == checked)
        return;
    widget->setProperty(kCheckedProperty, checked);
    QAccessible::State changed;
    changed.checked = true;
    notifyState(widget, changed);
}

void setSubject(QWidget* button, const QString& subject) {
    if (roleOf(button) == QAccessible::NoRole)
        setRole(button, QAccessible::Button);
    if (button->property(kSubjectProperty).toString() == subject)
        return;
    // An icon button's name ("Edit") is the action; the name proper is made from it and the subject.
    if (!button->accessibleName().isEmpty()) {
        button->setProperty(kActionProperty, button->accessibleName());
        button->setAccessibleName(QString());
    }
    button->setProperty(kSubjectProperty, subject);
    QAccessibleEvent event(button, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&event);
}

void nameByLabel(QComboBox* combo, const QString& label) {
    setRole(combo, QAccessible::ComboBox);
    if (combo->accessibleName() != label)
        combo->setAccessibleName(label);
    if (combo->property(kChoiceSpokenProperty).toBool())
        return;
    combo->setProperty(kChoiceSpokenProperty, true);
    // A choice changed by a key on the drop-down itself, its list closed (an arrow, a letter), is said:
    // the reader hears of it from Qt only as a change of name and of a selection it cannot read, and says
    // nothing. A choice made in the open list (its keys go to the list) was heard item by item there, and
    // the drop-down is read again with its new choice as the focus comes back to it; a choice set by the
    // program is not the user's doing and is not said.
    static ChoiceKeyWatch* const watch = new ChoiceKeyWatch;
    combo->installEventFilter(watch);
    static OpenedListWatch* const opened = new OpenedListWatch;
    combo->view()->installEventFilter(opened);
    QObject::connect(combo, &QComboBox::currentIndexChanged, combo, [combo] {
        if (combo->property(kChoiceByKeyProperty).toBool() && !combo->view()->isVisible())
            say(combo->currentText());
    });
}

void markHeading(QLabel* label) {
    setRole(label, QAccessible::Heading);
}

void markList(QWidget* list, const QString& name) {
    setRole(list, QAccessible::List);
    list->setAccessibleName(name);
}

void markListItem(QWidget* row, const QString& name) {
    if (roleOf(row) != QAccessible::ListItem) {
        setRole(row, QAccessible::ListItem);
        if (!row->property(kSelectedProperty).isValid())
            row->setProperty(kSelectedProperty, false);
    }
    if (row->accessibleName() != name)
        row->setAccessibleName(name);
}

void markNotification(QWidget* widget) {
    setRole(widget, QAccessible::Notification);
}

void announce(QWidget* widget) {
    if (!widget || !widget->isVisible())
        return;
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
    if (face)
        say(face->text(QAccessible::Name));
}

void markStatusLine(QWidget* widget) {
    setRole(widget, QAccessible::StatusBar);
}

void say(const QString& text) {
    if (text.trimmed().isEmpty())
        return;
    installFactory();
    QWidget* spoken = nextSpokenObject();
    spoken->setProperty(kSpokenProperty, text);
    // The name first, so that the reader has it when it asks on seeing the object show.
    QAccessibleEvent name(spoken, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&name);
    QAccessibleEvent shown(spoken, QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&shown);
}

} // namespace DashboardAccessible
