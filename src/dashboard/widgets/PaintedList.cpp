#include "PaintedList.h"

#include "AccessibleSelectionOffer.h"
#include "DashboardLook.h"

#include <QAbstractScrollArea>
#include <QAccessibleActionInterface>
#include <QAccessibleWidget>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QToolTip>
#include <QWindow>

#include <algorithm>

// The list to assistive technology: its rows as children, by position.
class PaintedListAccessible final : public QAccessibleWidget {
public:
    explicit PaintedListAccessible(PaintedList* list) : QAccessibleWidget(list, QAccessible::List) {}
    PaintedList* list() const { return static_cast<PaintedList*>(widget()); }

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name && list())
            return list()->m_name;
        return QAccessibleWidget::text(t);
    }
    // Where the list is on screen: the part of it its page shows (a list of ten thousand rows is not a
    // rectangle a hundred thousand pixels tall to a reader that checks where the focus is).
    QRect rect() const override {
        if (!list() || !list()->isVisible())
            return {};
        const QRect shown = list()->shownPart();
        return QRect(list()->mapToGlobal(shown.topLeft()), shown.size());
    }
    int childCount() const override { return list() ? int(list()->count()) : 0; }
    QAccessible::State state() const override;
    QAccessibleInterface* child(int index) const override {
        if (!list() || index < 0 || index >= list()->count())
            return nullptr;
        return QAccessible::accessibleInterface(list()->rowId(index));
    }
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override {
        if (!list())
            return nullptr;
        const qsizetype row = list()->rowAt(list()->mapFromGlobal(QPoint(x, y)));
        return row < 0 ? nullptr : child(int(row));
    }
    QAccessibleInterface* focusChild() const override {
        if (!list() || !list()->hasFocus() || list()->currentIndex() < 0)
            return nullptr;
        return child(int(list()->currentIndex()));
    }
};

// What a row's object and its buttons' objects share: the entry they stand for (found by id, so that an
// object a reader holds follows its row as rows come and go), and where they are.
class PaintedRowPart : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    PaintedRowPart(PaintedList* list, const QUuid& id) : m_list(list), m_id(id) {}

    qsizetype index() const { return m_list ? m_list->indexOf(m_id) : -1; }

    bool isValid() const override { return index() >= 0; }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return m_list ? m_list->window()->windowHandle() : nullptr; }
    QAccessibleInterface* focusChild() const override { return nullptr; }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        const QRect local = localRect();
        return local.isNull() ? QRect() : QRect(m_list->mapToGlobal(local.topLeft()), local.size());
    }
    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this)
                                                    : nullptr;
    }

protected:
    // Where the part is in the list, or a null rectangle once its entry is gone.
    virtual QRect localRect() const = 0;
    // Gone, hidden with the list, or scrolled out of the page.
    QAccessible::State placeState() const {
        QAccessible::State state;
        const QRect local = localRect();
        if (local.isNull())
            state.invalid = true;
        else if (!m_list->isVisible())
            state.invisible = true;
        else if (!m_list->shownPart().intersects(local))
            state.offscreen = true;
        return state;
    }

    QPointer<PaintedList> m_list;
    QUuid m_id;
};

// One row: a list item named by its texts, with its buttons as children.
class PaintedRowAccessible final : public PaintedRowPart {
public:
    using PaintedRowPart::PaintedRowPart;

    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(m_list); }
    int childCount() const override { return isValid() ? m_list->buttonCount() : 0; }
    QAccessibleInterface* child(int i) const override {
        const qsizetype at = index();
        if (at < 0 || i < 0 || i >= m_list->buttonCount())
            return nullptr;
        return QAccessible::accessibleInterface(m_list->buttonId(at, i));
    }
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override {
        for (int i = 0; i < childCount(); ++i) {
            QAccessibleInterface* button = child(i);
            if (button && button->rect().contains(x, y))
                return button;
        }
        return nullptr;
    }
    QString text(QAccessible::Text t) const override {
        const qsizetype at = index();
        return at >= 0 && t == QAccessible::Name ? m_list->accessibleRowName(at) : QString();
    }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override {
        QAccessible::State state = placeState();
        if (state.invalid)
            return state;
        const qsizetype at = index();
        state.focusable = true;
        state.selectable = true;
        state.selected = at == m_list->currentIndex();
        state.focused = state.selected && m_list->hasFocus();
        state.active = state.focused;
        return state;
    }

    QStringList actionNames() const override {
        if (!isValid())
            return {};
        if (m_list->menuEntries().isEmpty())
            return {pressAction(), setFocusAction()};
        return {pressAction(), showMenuAction(), setFocusAction()};
    }
    void doAction(const QString& name) override {
        const qsizetype at = index();
        if (at < 0)
            return;
        if (name == setFocusAction() || name == showMenuAction()) {
            m_list->setCurrentIndex(at);
            m_list->setFocus(Qt::OtherFocusReason);
            if (name == showMenuAction())
                m_list->showMenu(true);
        } else if (name == pressAction()) {
            m_list->doPress(at, std::nullopt);
        }
    }
    QStringList keyBindingsForAction(const QString& name) const override {
        if (name == pressAction())
            return {QStringLiteral("Return")};
        if (name == showMenuAction())
            return {QStringLiteral("Menu")};
        return {};
    }

protected:
    QRect localRect() const override {
        const qsizetype at = index();
        return at < 0 ? QRect() : m_list->rowRect(at);
    }
};

// One of a row's buttons: a push button named by the list.
class PaintedRowButtonAccessible final : public PaintedRowPart {
public:
    PaintedRowButtonAccessible(PaintedList* list, const QUuid& id, int button)
        : PaintedRowPart(list, id), m_button(button) {}

    int button() const { return m_button; }

    QAccessibleInterface* parent() const override {
        const qsizetype at = index();
        return at < 0 ? nullptr : QAccessible::accessibleInterface(m_list->rowId(at));
    }
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QString text(QAccessible::Text t) const override {
        const qsizetype at = index();
        if (at < 0 || t != QAccessible::Name)
            return {};
        return m_list->accessibleButtonName(at, m_button);
    }
    QAccessible::Role role() const override { return QAccessible::Button; }
    QAccessible::State state() const override { return placeState(); }
    QStringList actionNames() const override {
        return isValid() ? QStringList{pressAction()} : QStringList();
    }
    void doAction(const QString& name) override {
        const qsizetype at = index();
        if (at >= 0 && name == pressAction())
            m_list->doPress(at, m_button);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

protected:
    QRect localRect() const override {
        const qsizetype at = index();
        return at < 0 ? QRect() : m_list->buttonRect(at, m_button);
    }

private:
    int m_button;
};

int PaintedListAccessible::indexOfChild(const QAccessibleInterface* child) const {
    const auto* row = dynamic_cast<const PaintedRowAccessible*>(child);
    return row ? int(row->index()) : -1;
}

int PaintedRowAccessible::indexOfChild(const QAccessibleInterface* child) const {
    const auto* button = dynamic_cast<const PaintedRowButtonAccessible*>(child);
    if (!button || button->index() != index())
        return -1;
    return button->button();
}

namespace {

// The list's current row is its selection: a reader finds it with a call or two instead of asking every
// row and button whether it has the focus.
std::optional<QList<int>> selectedRows(QAccessibleInterface* face) {
    auto* list = dynamic_cast<PaintedListAccessible*>(face);
    if (!list)
        return std::nullopt;
    if (!list->list() || list->list()->currentIndex() < 0)
        return QList<int>();
    return QList<int>{int(list->list()->currentIndex())};
}

QAccessibleInterface* listFactory(const QString&, QObject* object) {
    if (auto* list = qobject_cast<PaintedList*>(object)) {
        AccessibleSelectionOffer::offer(selectedRows);
        return new PaintedListAccessible(list);
    }
    return nullptr;
}

void deleteFaces(QAccessible::Id row, const QList<QAccessible::Id>& buttons) {
    if (row)
        QAccessible::deleteAccessibleInterface(row);
    for (QAccessible::Id id : buttons) {
        if (id)
            QAccessible::deleteAccessibleInterface(id);
    }
}

} // namespace

QAccessible::State PaintedListAccessible::state() const {
    // Asked as a reader first meets the list: the Selection interface is offered from then on.
    AccessibleSelectionOffer::offer(selectedRows);
    return QAccessibleWidget::state();
}

PaintedList::PaintedList(const QString& name, QWidget* parent) : QWidget(parent), m_name(name) {
    static const bool installed = [] {
        QAccessible::installFactory(listFactory);
        return true;
    }();
    Q_UNUSED(installed);
    // Its current row comes into view with the focus, not the whole list (FocusInView).
    setProperty("bringsItselfIntoView", true);
    setAccessibleName(name);
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    setProperty("ownFocusRing", true);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    m_tops = {0};
}

PaintedList::~PaintedList() {
    // The row's menu closes while the list is still whole (a menu destroyed open hands a screen reader's
    // bridge a window half gone).
    if (m_menu) {
        m_menu->hide();
        delete m_menu;
    }
    for (auto it = m_faces.cbegin(); it != m_faces.cend(); ++it)
        deleteFaces(it->row, it->buttons);
}

bool PaintedList::relayout() {
    QList<int> tops(m_ids.size() + 1);
    tops[0] = 0;
    for (qsizetype i = 0; i < m_ids.size(); ++i)
        tops[i + 1] = tops[i] + rowHeight(i);
    if (tops == m_tops)
        return false;
    m_tops = std::move(tops);
    update();
    if (height() == m_tops.last() && maximumHeight() == m_tops.last())
        return true;
    setFixedHeight(m_tops.last());
    // The card around the list takes the new height only when told that its own size changed (a layout
    // does not pass on a child's new height by itself), and so on up to the page's content.
    for (QWidget* up = parentWidget(); up && !up->isWindow(); up = up->parentWidget()) {
        up->updateGeometry();
        if (qobject_cast<QAbstractScrollArea*>(up->parentWidget() ? up->parentWidget()->parentWidget()
                                                                  : nullptr))
            break;
    }
    return true;
}

void PaintedList::setIds(QList<QUuid> ids) {
    const QUuid currentId = m_current >= 0 ? m_ids.at(m_current) : QUuid();
    const qsizetype currentAt = m_current;
    std::swap(ids, m_ids);
    const QList<QUuid>& previous = ids;
    m_index.clear();
    m_index.reserve(m_ids.size());
    for (qsizetype i = 0; i < m_ids.size(); ++i)
        m_index.insert(m_ids.at(i), i);
    // Objects a reader was given for entries no longer listed go, each told to it as a child removed.
    for (auto it = m_faces.begin(); it != m_faces.end();) {
        if (m_index.contains(it.key())) {
            ++it;
            continue;
        }
        const Faces faces = it.value();
        it = m_faces.erase(it);
        if (faces.row) {
            QAccessibleEvent gone(QAccessible::accessibleInterface(faces.row), QAccessible::ObjectDestroyed);
            QAccessible::updateAccessibility(&gone);
        }
        deleteFaces(faces.row, faces.buttons);
    }
    if (m_ids.isEmpty()) {
        m_current = -1;
    } else if (const qsizetype at = m_index.value(currentId, -1); at >= 0) {
        m_current = at;
    } else {
        m_current = currentAt < 0 ? 0 : std::min(currentAt, m_ids.size() - 1);
    }
    m_hoverRow = -1;
    m_hoverButton.reset();
    m_pressed.reset();
    // The menu of an entry that went (another computer deleted it, or its own Delete did) closes while it
    // is whole, and goes once control is back in the event loop (its own action may be running).
    if (m_menu && !m_index.contains(m_menu->property("entryId").toUuid())) {
        m_menu->hide();
        m_menu->deleteLater();
        m_menu = nullptr;
    }
    const bool moved = relayout();
    // A few entries added are told as children added where a reader already holds the list's rows (its
    // copy is then up to date); the rest are made when asked for.
    constexpr qsizetype kToldOneByOne = 8;
    if (!m_faces.isEmpty() && previous.size() < m_ids.size() &&
        m_ids.size() - previous.size() <= kToldOneByOne) {
        const QSet<QUuid> before(previous.begin(), previous.end());
        for (qsizetype i = 0; i < m_ids.size(); ++i) {
            if (!before.contains(m_ids.at(i))) {
                QAccessibleEvent made(QAccessible::accessibleInterface(rowId(i)), QAccessible::ObjectCreated);
                QAccessible::updateAccessibility(&made);
            }
        }
    }
    setFocusPolicy(m_ids.isEmpty() ? Qt::NoFocus : Qt::StrongFocus);
    if (!moved && m_ids != previous)
        update();
    if (hasFocus() && m_current >= 0 && (currentId.isNull() || m_ids.at(m_current) != currentId)) {
        revealCurrent();
        tellFocus();
    }
}

void PaintedList::setListName(const QString& name) {
    if (name == m_name)
        return;
    m_name = name;
    setAccessibleName(name);
}

void PaintedList::rowChanged(qsizetype index) {
    update(rowRect(index));
    const QAccessible::Id face = m_faces.value(m_ids.value(index)).row;
    if (face) {
        QAccessibleEvent renamed(QAccessible::accessibleInterface(face), QAccessible::NameChanged);
        QAccessible::updateAccessibility(&renamed);
    }
}

void PaintedList::setCurrentIndex(qsizetype index) {
    if (m_ids.isEmpty())
        return;
    index = std::clamp<qsizetype>(index, 0, m_ids.size() - 1);
    if (index == m_current)
        return;
    const qsizetype was = m_current;
    m_current = index;
    if (was >= 0 && was < m_ids.size())
        update(rowRect(was));
    update(rowRect(index));
    revealCurrent();
    if (hasFocus())
        tellFocus();
}

void PaintedList::placeCurrent(qsizetype index) {
    if (index < 0 || index >= m_ids.size() || index == m_current)
        return;
    update(rowRect(m_current));
    m_current = index;
    update(rowRect(m_current));
}

QRect PaintedList::rowRect(qsizetype index) const {
    if (index < 0 || index >= m_ids.size())
        return {};
    return QRect(0, m_tops.at(index), width(), m_tops.at(index + 1) - m_tops.at(index));
}

qsizetype PaintedList::rowAt(const QPoint& point) const {
    if (m_ids.isEmpty() || point.y() < 0 || point.y() >= m_tops.last() || point.x() < 0 ||
        point.x() >= width())
        return -1;
    const auto it = std::upper_bound(m_tops.begin(), m_tops.end(), point.y());
    return qsizetype(it - m_tops.begin()) - 1;
}

std::optional<int> PaintedList::buttonAt(qsizetype row, const QPoint& point) const {
    if (row < 0)
        return std::nullopt;
    for (int button = 0; button < buttonCount(); ++button) {
        if (buttonRect(row, button).contains(point))
            return button;
    }
    return std::nullopt;
}

QRect PaintedList::shownPart() const {
    for (QWidget* up = parentWidget(); up; up = up->parentWidget()) {
        if (auto* area = qobject_cast<QAbstractScrollArea*>(up)) {
            const QWidget* view = area->viewport();
            return rect() & QRect(mapFrom(view, QPoint(0, 0)), view->size());
        }
    }
    return rect();
}

QSize PaintedList::sizeHint() const {
    return QSize(320, m_tops.last());
}

QSize PaintedList::minimumSizeHint() const {
    return QSize(160, m_tops.last());
}

void PaintedList::paintFocusRing(QPainter& painter, const QRect& body, qreal radius) const {
    QColor accent = DashboardPalette::accentColor();
    accent.setAlphaF(0.9);
    const QRectF outer = QRectF(body).adjusted(1, 1, -1, -1);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(accent, 2));
    painter.drawRoundedRect(outer, radius, radius);
    painter.setPen(QPen(DashboardPalette::white(0.9), 1));
    painter.drawRoundedRect(outer.adjusted(1.5, 1.5, -1.5, -1.5), radius - 1.5, radius - 1.5);
}

void PaintedList::paintEvent(QPaintEvent* event) {
    if (m_ids.isEmpty())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRect exposed = event->rect();
    const qsizetype first = std::max<qsizetype>(0, rowAt(QPoint(0, exposed.top())));
    for (qsizetype i = first; i < m_ids.size() && m_tops.at(i) <= exposed.bottom(); ++i) {
        RowLook look;
        look.current = i == m_current;
        look.focusRing = look.current && m_ringShown && hasFocus();
        look.hovered = i == m_hoverRow;
        if (look.hovered)
            look.hoveredButton = m_hoverButton;
        if (m_pressed && m_pressed->first == i)
            look.pressedButton = m_pressed->second;
        painter.save();
        paintRow(painter, i, rowRect(i), look);
        painter.restore();
    }
}

void PaintedList::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (heightsFollowWidth())
        relayout();
}

QScrollArea* PaintedList::scrollArea() const {
    for (QWidget* up = parentWidget(); up; up = up->parentWidget()) {
        auto* area = qobject_cast<QScrollArea*>(up);
        if (area && area->widget() && area->widget()->isAncestorOf(this))
            return area;
    }
    return nullptr;
}

void PaintedList::revealCurrent() {
    QScrollArea* area = scrollArea();
    if (m_current < 0 || !area)
        return;
    // The scrolling page around the list brings the row into view, as it does a focused widget.
    const QRect row = rowRect(m_current);
    const QPoint center = mapTo(area->widget(), row.center());
    area->ensureVisible(center.x(), center.y(), 0, row.height() / 2 + 8);
}

void PaintedList::tellFocus() {
    if (m_current < 0 || !QAccessible::isActive())
        return;
    // A held arrow key moves the row at the keyboard's repeat rate, three events on the bus a row (the old
    // row no longer focused, the new one focused, the focus itself), faster than a reader speaks them: it
    // falls behind, skips to the last row anyway and, its queue long, drops what comes next, the outcomes'
    // announcements among it. While a key repeats only every kTellEveryNthRow-th row is told, and the row
    // the key stops on when it is let go; keys pressed one by one are told row by row.
    constexpr int kTellEveryNthRow = 4;
    if (m_keyRepeating && ++m_untoldMoves < kTellEveryNthRow)
        return;
    m_untoldMoves = 0;
    AccessibleSelectionOffer::offer(selectedRows);
    QAccessibleEvent focus(QAccessible::accessibleInterface(rowId(m_current)), QAccessible::Focus);
    QAccessible::updateAccessibility(&focus);
}

void PaintedList::doPress(qsizetype index, std::optional<int> button) {
    if (index >= 0 && index < m_ids.size())
        press(index, button);
}

void PaintedList::keyPressEvent(QKeyEvent* event) {
    // A key held down where the X server's repeats are not flagged as such (Qt tells them apart only when
    // the release and the press that follows it are read together, which a busy program, or one whose keys
    // pass through a screen reader first, may not do): each repeat is a release and a press that comes
    // before the release's own check below has run.
    m_keyRepeating = event->isAutoRepeat() || m_releaseUnchecked;
    ++m_presses;
    const int key = event->key();
    if (m_ids.isEmpty()) {
        QWidget::keyPressEvent(event);
        return;
    }
    if (m_current >= 0 && rowKey(m_current, event))
        return;
    const QWidget* view = nullptr;
    for (QWidget* up = parentWidget(); up && !view; up = up->parentWidget()) {
        if (auto* area = qobject_cast<QAbstractScrollArea*>(up))
            view = area->viewport();
    }
    const int page = view ? view->height() : 400;
    const qsizetype was = m_current;
    switch (key) {
    case Qt::Key_Up:
        setCurrentIndex(m_current - 1);
        break;
    case Qt::Key_Down:
        setCurrentIndex(m_current + 1);
        break;
    case Qt::Key_Home:
        setCurrentIndex(0);
        break;
    case Qt::Key_End:
        setCurrentIndex(m_ids.size() - 1);
        break;
    case Qt::Key_PageUp:
        setCurrentIndex(rowAt(QPoint(1, std::max(0, rowRect(m_current).top() - page))));
        break;
    case Qt::Key_PageDown: {
        const qsizetype at = rowAt(QPoint(1, rowRect(m_current).top() + page));
        setCurrentIndex(at < 0 ? m_ids.size() - 1 : at);
        break;
    }
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        doPress(m_current, std::nullopt);
        return;
    case Qt::Key_Menu:
        showMenu(true);
        return;
    case Qt::Key_F10:
        if (event->modifiers() == Qt::ShiftModifier) {
            showMenu(true);
            return;
        }
        QWidget::keyPressEvent(event);
        return;
    default:
        if (!typeAhead(event))
            QWidget::keyPressEvent(event);
        return;
    }
    if (m_current != was)
        currentMoved(m_current);
}

bool PaintedList::typeAhead(QKeyEvent* event) {
    const QString text = event->text();
    if ((event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) || text.isEmpty() ||
        !text.at(0).isPrint() || text.at(0).isSpace())
        return false;
    // Letters typed within a second of each other make one prefix; after a pause a letter starts anew.
    constexpr quint64 kTypingPause = 1000;
    if (m_typed.isEmpty() || event->timestamp() - m_typedAt > kTypingPause)
        m_typed.clear();
    m_typedAt = event->timestamp();
    m_typed += text;
    // The same letter again and again goes through the rows that start with it, one by one; more letters
    // narrow the search from the current row on.
    const bool oneLetter = m_typed.count(m_typed.at(0)) == m_typed.size();
    const QString prefix = oneLetter ? m_typed.left(1) : m_typed;
    const qsizetype from = oneLetter ? m_current + 1 : std::max<qsizetype>(m_current, 0);
    for (qsizetype step = 0; step < m_ids.size(); ++step) {
        const qsizetype at = (from + step) % m_ids.size();
        if (accessibleRowName(at).startsWith(prefix, Qt::CaseInsensitive)) {
            if (at != m_current) {
                setCurrentIndex(at);
                currentMoved(m_current);
            }
            break;
        }
    }
    return true;
}

void PaintedList::keyReleaseEvent(QKeyEvent* event) {
    if (!event->isAutoRepeat()) {
        // The key is let go, unless the press of a repeat follows: that comes with this release, and is
        // handled by the time this runs.
        m_releaseUnchecked = true;
        QMetaObject::invokeMethod(
            this,
            [this, presses = m_presses] {
                m_releaseUnchecked = false;
                if (m_presses != presses)
                    return;
                m_keyRepeating = false;
                if (m_untoldMoves > 0 && hasFocus())
                    tellFocus();
            },
            Qt::QueuedConnection);
    }
    QWidget::keyReleaseEvent(event);
}

void PaintedList::showMenu(bool fromKeyboard) {
    const QList<std::pair<QString, std::optional<int>>> entries = menuEntries();
    if (m_current < 0 || entries.isEmpty())
        return;
    const QRect row = rowRect(m_current);
    if (fromKeyboard)
        revealCurrent();
    QPoint at = mapToGlobal(QPoint(24, row.bottom()));
    if (m_menu)
        m_menu->close();
    auto* menu = new QMenu(this);
    m_menu = menu;
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setObjectName(QStringLiteral("rowMenu"));
    const QUuid id = m_ids.at(m_current);
    menu->setProperty("entryId", id);
    for (const auto& [text, button] : entries)
        menu->addAction(text, this, [this, id, button = button] { doPress(indexOf(id), button); });
    menu->popup(at);
    if (fromKeyboard)
        menu->setActiveAction(menu->actions().constFirst());
}

void PaintedList::mousePressEvent(QMouseEvent* event) {
    m_ringShown = false;
    const QPoint at = event->position().toPoint();
    const qsizetype row = rowAt(at);
    if (event->button() != Qt::LeftButton || row < 0) {
        QWidget::mousePressEvent(event);
        return;
    }
    m_pressed = std::pair{row, buttonAt(row, at)};
    if (m_current != row) {
        const qsizetype was = m_current;
        m_current = row;
        update(rowRect(was));
    }
    update(rowRect(row));
}

void PaintedList::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !m_pressed) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    const auto pressed = *m_pressed;
    m_pressed.reset();
    update(rowRect(pressed.first));
    const QPoint at = event->position().toPoint();
    // A button acts when released over itself; the row when released anywhere on it.
    const bool over =
        pressed.second ? buttonRect(pressed.first, *pressed.second).contains(at) : rowAt(at) == pressed.first;
    if (over)
        doPress(pressed.first, pressed.second);
}

void PaintedList::mouseMoveEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    const qsizetype row = rowAt(at);
    const std::optional<int> button = buttonAt(row, at);
    if (row != m_hoverRow || button != m_hoverButton) {
        if (m_hoverRow >= 0)
            update(rowRect(m_hoverRow));
        m_hoverRow = row;
        m_hoverButton = button;
        if (row >= 0)
            update(rowRect(row));
    }
    setCursor(row >= 0 ? Qt::PointingHandCursor : Qt::ArrowCursor);
    QWidget::mouseMoveEvent(event);
}

void PaintedList::leaveEvent(QEvent* event) {
    if (m_hoverRow >= 0)
        update(rowRect(m_hoverRow));
    m_hoverRow = -1;
    m_hoverButton.reset();
    QWidget::leaveEvent(event);
}

void PaintedList::contextMenuEvent(QContextMenuEvent* event) {
    if (menuEntries().isEmpty()) {
        event->ignore();
        return;
    }
    const bool mouse = event->reason() == QContextMenuEvent::Mouse;
    if (mouse) {
        const qsizetype row = rowAt(event->pos());
        if (row < 0)
            return;
        setCurrentIndex(row);
    }
    showMenu(!mouse);
    if (mouse && m_menu)
        m_menu->move(event->globalPos());
}

void PaintedList::focusInEvent(QFocusEvent* event) {
    m_ringShown = event->reason() != Qt::MouseFocusReason;
    QWidget::focusInEvent(event);
    if (m_current < 0 && !m_ids.isEmpty())
        m_current = 0;
    if (m_current < 0)
        return;
    update(rowRect(m_current));
    // The page brings a widget that gets the focus into view as the focus arrives: the middle of a list
    // taller than the page. Once the focus change is over, the page goes back to where it was and scrolls
    // only as far as the current row needs, as it does for any other widget.
    QScrollArea* area = scrollArea();
    const QPointer<QScrollBar> bar = area ? area->verticalScrollBar() : nullptr;
    const int before = bar ? bar->value() : 0;
    QMetaObject::invokeMethod(
        this,
        [this, bar, before] {
            if (!hasFocus() || m_current < 0)
                return;
            if (m_ringShown) {
                if (bar)
                    bar->setValue(before);
                revealCurrent();
            }
            tellFocus();
        },
        Qt::QueuedConnection);
}

void PaintedList::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    if (m_current >= 0)
        update(rowRect(m_current));
}

void PaintedList::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        relayout();
        update();
    }
    QWidget::changeEvent(event);
}

bool PaintedList::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const qsizetype row = rowAt(help->pos());
        if (const std::optional<int> button = buttonAt(row, help->pos())) {
            QToolTip::showText(help->globalPos(), buttonText(*button), this, buttonRect(row, *button));
            return true;
        }
        QToolTip::hideText();
        event->ignore();
        return true;
    }
    return QWidget::event(event);
}

QAccessible::Id PaintedList::rowId(qsizetype index) {
    const QUuid id = m_ids.at(index);
    Faces& faces = m_faces[id];
    if (!faces.row)
        faces.row = QAccessible::registerAccessibleInterface(new PaintedRowAccessible(this, id));
    return faces.row;
}

QAccessible::Id PaintedList::buttonId(qsizetype index, int button) {
    const QUuid id = m_ids.at(index);
    Faces& faces = m_faces[id];
    if (faces.buttons.size() <= button)
        faces.buttons.resize(button + 1);
    QAccessible::Id& slot = faces.buttons[button];
    if (!slot)
        slot = QAccessible::registerAccessibleInterface(new PaintedRowButtonAccessible(this, id, button));
    return slot;
}
