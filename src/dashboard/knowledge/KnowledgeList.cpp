#include "KnowledgeList.h"

#include "DashboardLook.h"
#include "PageBits.h"

#include <QAbstractScrollArea>
#include <QAccessibleActionInterface>
#include <QAccessibleWidget>
#include <QApplication>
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

namespace {

constexpr int kPadX = 18;
constexpr int kPadY = 16;
constexpr int kTextGap = 5;
constexpr int kButton = 24;        // an icon button's square
constexpr int kIcon = 16;          // its icon
constexpr int kButtonGap = 14;     // between Edit and Delete
constexpr int kBeforeButtons = 24; // from the texts to Edit (the row's spacing and its spacer)
constexpr int kDivider = 1;

QFont titleFont() {
    return PageBits::font(15, QFont::Medium);
}
QFont subtitleFont() {
    return PageBits::font(13);
}

QString buttonText(KnowledgeList::Button button) {
    return button == KnowledgeList::Button::Edit ? QStringLiteral("Edit") : QStringLiteral("Delete");
}

QString firstLine(const QString& text) {
    return text.section(QLatin1Char('\n'), 0, 0);
}

} // namespace

// The list to assistive technology: its rows as children, by position.
class KnowledgeListAccessible final : public QAccessibleWidget {
public:
    explicit KnowledgeListAccessible(KnowledgeList* list) : QAccessibleWidget(list, QAccessible::List) {}
    KnowledgeList* list() const { return static_cast<KnowledgeList*>(widget()); }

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
class KnowledgeRowPart : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    KnowledgeRowPart(KnowledgeList* list, const QUuid& id) : m_list(list), m_id(id) {}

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

    QPointer<KnowledgeList> m_list;
    QUuid m_id;
};

// One row: a list item named by its texts, with its two buttons as children.
class KnowledgeRowAccessible final : public KnowledgeRowPart {
public:
    using KnowledgeRowPart::KnowledgeRowPart;

    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(m_list); }
    int childCount() const override { return isValid() ? 2 : 0; }
    QAccessibleInterface* child(int i) const override {
        const qsizetype at = index();
        if (at < 0 || i < 0 || i > 1)
            return nullptr;
        return QAccessible::accessibleInterface(
            m_list->buttonId(at, i == 0 ? KnowledgeList::Button::Edit : KnowledgeList::Button::Delete));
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
        return isValid() ? QStringList{pressAction(), showMenuAction(), setFocusAction()} : QStringList();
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
            m_list->press(at, std::nullopt);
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

// A row's Edit or Delete: a push button named after the row.
class KnowledgeRowButtonAccessible final : public KnowledgeRowPart {
public:
    KnowledgeRowButtonAccessible(KnowledgeList* list, const QUuid& id, KnowledgeList::Button button)
        : KnowledgeRowPart(list, id), m_button(button) {}

    KnowledgeList::Button button() const { return m_button; }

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
        return buttonText(m_button) + QLatin1Char(' ') + m_list->rows().at(at).title;
    }
    QAccessible::Role role() const override { return QAccessible::Button; }
    QAccessible::State state() const override { return placeState(); }
    QStringList actionNames() const override {
        return isValid() ? QStringList{pressAction()} : QStringList();
    }
    void doAction(const QString& name) override {
        const qsizetype at = index();
        if (at >= 0 && name == pressAction())
            m_list->press(at, m_button);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

protected:
    QRect localRect() const override {
        const qsizetype at = index();
        return at < 0 ? QRect() : m_list->buttonRect(at, m_button);
    }

private:
    KnowledgeList::Button m_button;
};

int KnowledgeListAccessible::indexOfChild(const QAccessibleInterface* child) const {
    const auto* row = dynamic_cast<const KnowledgeRowAccessible*>(child);
    return row ? int(row->index()) : -1;
}

int KnowledgeRowAccessible::indexOfChild(const QAccessibleInterface* child) const {
    const auto* button = dynamic_cast<const KnowledgeRowButtonAccessible*>(child);
    if (!button || button->index() != index())
        return -1;
    return button->button() == KnowledgeList::Button::Edit ? 0 : 1;
}

namespace {

QAccessibleInterface* listFactory(const QString&, QObject* object) {
    if (auto* list = qobject_cast<KnowledgeList*>(object))
        return new KnowledgeListAccessible(list);
    return nullptr;
}

} // namespace

KnowledgeList::KnowledgeList(const QString& name, QWidget* parent) : QWidget(parent), m_name(name) {
    static const bool installed = [] {
        QAccessible::installFactory(listFactory);
        return true;
    }();
    Q_UNUSED(installed);
    setObjectName(QStringLiteral("rows"));
    // Its current row comes into view with the focus, not the whole list (FocusInView).
    setProperty("bringsItselfIntoView", true);
    setAccessibleName(name);
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    setProperty("ownFocusRing", true);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    m_titleHeight = QFontMetrics(titleFont()).height();
    m_subtitleHeight = QFontMetrics(subtitleFont()).height();
    m_tops = {0};
}

KnowledgeList::~KnowledgeList() {
    // The row's menu closes while the list is still whole (a menu destroyed open hands a screen reader's
    // bridge a window half gone).
    if (m_menu) {
        m_menu->hide();
        delete m_menu;
    }
    for (auto it = m_faces.cbegin(); it != m_faces.cend(); ++it) {
        for (QAccessible::Id id : {it->row, it->edit, it->remove}) {
            if (id)
                QAccessible::deleteAccessibleInterface(id);
        }
    }
}

int KnowledgeList::heightOf(qsizetype index) const {
    const bool subtitle = !m_rows.at(index).subtitle.isEmpty();
    const int texts = m_titleHeight + (subtitle ? kTextGap + m_subtitleHeight : 0);
    const bool divider = index < m_rows.size() - 1;
    return kPadY + std::max(texts, kButton) + kPadY + (divider ? kDivider : 0);
}

void KnowledgeList::relayout() {
    m_tops.resize(m_rows.size() + 1);
    m_tops[0] = 0;
    for (qsizetype i = 0; i < m_rows.size(); ++i)
        m_tops[i + 1] = m_tops[i] + heightOf(i);
    setFixedHeight(m_tops.last());
    // The card around the list takes the new height only when told that its own size changed (a layout
    // does not pass on a child's new height by itself), and so on up to the page's content.
    for (QWidget* up = parentWidget(); up && !up->isWindow(); up = up->parentWidget()) {
        up->updateGeometry();
        if (qobject_cast<QAbstractScrollArea*>(up->parentWidget() ? up->parentWidget()->parentWidget()
                                                                  : nullptr))
            break;
    }
}

void KnowledgeList::setRows(const QList<KnowledgeRow>& rows) {
    const QUuid currentId = m_current >= 0 ? m_rows.at(m_current).id : QUuid();
    const qsizetype currentAt = m_current;
    QList<KnowledgeRow> previous;
    std::swap(previous, m_rows);
    m_rows = rows;
    m_index.clear();
    m_index.reserve(m_rows.size());
    for (qsizetype i = 0; i < m_rows.size(); ++i)
        m_index.insert(m_rows.at(i).id, i);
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
        for (QAccessible::Id id : {faces.row, faces.edit, faces.remove}) {
            if (id)
                QAccessible::deleteAccessibleInterface(id);
        }
    }
    if (m_rows.isEmpty()) {
        m_current = -1;
    } else if (const qsizetype at = m_index.value(currentId, -1); at >= 0) {
        m_current = at;
    } else {
        m_current = currentAt < 0 ? 0 : std::min(currentAt, m_rows.size() - 1);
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
    relayout();
    // A few entries added are told as children added where a reader already holds the list's rows (its
    // copy is then up to date); the rest are made when asked for.
    constexpr qsizetype kToldOneByOne = 8;
    if (!m_faces.isEmpty() && previous.size() < m_rows.size() &&
        m_rows.size() - previous.size() <= kToldOneByOne) {
        QSet<QUuid> before;
        for (const KnowledgeRow& row : std::as_const(previous))
            before.insert(row.id);
        for (qsizetype i = 0; i < m_rows.size(); ++i) {
            if (!before.contains(m_rows.at(i).id)) {
                QAccessibleEvent made(QAccessible::accessibleInterface(rowId(i)), QAccessible::ObjectCreated);
                QAccessible::updateAccessibility(&made);
            }
        }
    }
    setFocusPolicy(m_rows.isEmpty() ? Qt::NoFocus : Qt::StrongFocus);
    update();
    if (hasFocus() && m_current >= 0 && (currentId.isNull() || m_rows.at(m_current).id != currentId)) {
        revealCurrent();
        tellFocus();
    }
}

void KnowledgeList::setCurrentIndex(qsizetype index) {
    if (m_rows.isEmpty())
        return;
    index = std::clamp<qsizetype>(index, 0, m_rows.size() - 1);
    if (index == m_current)
        return;
    const qsizetype was = m_current;
    m_current = index;
    if (was >= 0 && was < m_rows.size())
        update(rowRect(was));
    update(rowRect(index));
    revealCurrent();
    if (hasFocus())
        tellFocus();
}

QRect KnowledgeList::rowRect(qsizetype index) const {
    if (index < 0 || index >= m_rows.size())
        return {};
    return QRect(0, m_tops.at(index), width(), m_tops.at(index + 1) - m_tops.at(index));
}

QRect KnowledgeList::buttonRect(qsizetype index, Button button) const {
    const QRect row = rowRect(index);
    if (row.isNull())
        return {};
    const int divider = index < m_rows.size() - 1 ? kDivider : 0;
    const int top = row.top() + (row.height() - divider - kButton) / 2;
    const int deleteLeft = row.right() + 1 - kPadX - kButton;
    const int left = button == Button::Delete ? deleteLeft : deleteLeft - kButtonGap - kButton;
    return QRect(left, top, kButton, kButton);
}

qsizetype KnowledgeList::rowAt(const QPoint& point) const {
    if (m_rows.isEmpty() || point.y() < 0 || point.y() >= m_tops.last() || point.x() < 0 ||
        point.x() >= width())
        return -1;
    const auto it = std::upper_bound(m_tops.begin(), m_tops.end(), point.y());
    return qsizetype(it - m_tops.begin()) - 1;
}

QRect KnowledgeList::shownPart() const {
    for (QWidget* up = parentWidget(); up; up = up->parentWidget()) {
        if (auto* area = qobject_cast<QAbstractScrollArea*>(up)) {
            const QWidget* view = area->viewport();
            return rect() & QRect(mapFrom(view, QPoint(0, 0)), view->size());
        }
    }
    return rect();
}

QString KnowledgeList::accessibleRowName(qsizetype index) const {
    const KnowledgeRow& row = m_rows.at(index);
    const QString line = firstLine(row.subtitle);
    return line.isEmpty() ? row.title : row.title + QStringLiteral(", ") + line;
}

QSize KnowledgeList::sizeHint() const {
    return QSize(320, m_tops.last());
}

QSize KnowledgeList::minimumSizeHint() const {
    return QSize(2 * kPadX + 2 * kButton + kButtonGap + kBeforeButtons + 40, m_tops.last());
}

void KnowledgeList::paintEvent(QPaintEvent* event) {
    if (m_rows.isEmpty())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRect exposed = event->rect();
    const qsizetype first = std::max<qsizetype>(0, rowAt(QPoint(0, exposed.top())));
    const QFont title = titleFont();
    const QFont subtitle = subtitleFont();
    const QFontMetrics titleMetrics(title);
    const QFontMetrics subtitleMetrics(subtitle);
    static const QIcon pencil = PageBits::icon(QStringLiteral("pencil"), PageBits::mutedColor);
    static const QIcon trash = PageBits::icon(QStringLiteral("trash"), PageBits::mutedColor);
    for (qsizetype i = first; i < m_rows.size() && m_tops.at(i) <= exposed.bottom(); ++i) {
        const KnowledgeRow& row = m_rows.at(i);
        const QRect rect = rowRect(i);
        const bool divider = i < m_rows.size() - 1;
        const QRect body = rect.adjusted(0, 0, 0, divider ? -kDivider : 0);
        const QRect edit = buttonRect(i, Button::Edit);
        const int textLeft = kPadX;
        const int textWidth = std::max(0, edit.left() - kBeforeButtons - textLeft);
        const QString line = firstLine(row.subtitle);
        const int textsHeight =
            m_titleHeight + (line.isEmpty() && row.subtitle.isEmpty() ? 0 : kTextGap + m_subtitleHeight);
        int y = body.top() + (body.height() - textsHeight) / 2;
        painter.setFont(title);
        painter.setPen(PageBits::titleColor);
        painter.drawText(QRect(textLeft, y, textWidth, m_titleHeight), Qt::AlignLeft | Qt::AlignVCenter,
                         titleMetrics.elidedText(row.title, Qt::ElideRight, textWidth));
        if (!row.subtitle.isEmpty()) {
            y += m_titleHeight + kTextGap;
            painter.setFont(subtitle);
            painter.setPen(PageBits::mutedColor);
            painter.drawText(QRect(textLeft, y, textWidth, m_subtitleHeight),
                             Qt::AlignLeft | Qt::AlignVCenter,
                             subtitleMetrics.elidedText(line, Qt::ElideRight, textWidth));
        }
        for (const Button button : {Button::Edit, Button::Delete}) {
            const QRect square = buttonRect(i, button);
            const bool hovered = m_hoverRow == i && m_hoverButton == button;
            const bool down = m_pressed && m_pressed->first == i && m_pressed->second == button;
            if (hovered || down) {
                painter.setPen(Qt::NoPen);
                painter.setBrush(QColor(0, 0, 0, down ? 28 : 14));
                painter.drawRoundedRect(QRectF(square), 6, 6);
            }
            const QIcon& icon = button == Button::Edit ? pencil : trash;
            icon.paint(&painter,
                       QRect(square.center() - QPoint(kIcon / 2 - 1, kIcon / 2 - 1), QSize(kIcon, kIcon)));
        }
        if (divider) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(0, 0, 0, 20));
            painter.drawRect(QRect(kPadX, rect.bottom(), rect.width() - 2 * kPadX, kDivider));
        }
        if (i == m_current && m_ringShown && hasFocus()) {
            QColor accent = DashboardPalette::accentColor();
            accent.setAlphaF(0.9);
            const QRectF outer = QRectF(body).adjusted(1, 1, -1, -1);
            painter.setBrush(Qt::NoBrush);
            painter.setPen(QPen(accent, 2));
            painter.drawRoundedRect(outer, 12, 12);
            painter.setPen(QPen(DashboardPalette::white(0.9), 1));
            painter.drawRoundedRect(outer.adjusted(1.5, 1.5, -1.5, -1.5), 10.5, 10.5);
        }
    }
}

QScrollArea* KnowledgeList::scrollArea() const {
    for (QWidget* up = parentWidget(); up; up = up->parentWidget()) {
        auto* area = qobject_cast<QScrollArea*>(up);
        if (area && area->widget() && area->widget()->isAncestorOf(this))
            return area;
    }
    return nullptr;
}

void KnowledgeList::revealCurrent() {
    QScrollArea* area = scrollArea();
    if (m_current < 0 || !area)
        return;
    // The scrolling page around the list brings the row into view, as it does a focused widget.
    const QRect row = rowRect(m_current);
    const QPoint center = mapTo(area->widget(), row.center());
    area->ensureVisible(center.x(), center.y(), 0, row.height() / 2 + 8);
}

void KnowledgeList::tellFocus() {
    if (m_current < 0 || !QAccessible::isActive())
        return;
    QAccessibleEvent focus(QAccessible::accessibleInterface(rowId(m_current)), QAccessible::Focus);
    QAccessible::updateAccessibility(&focus);
}

void KnowledgeList::press(qsizetype index, std::optional<Button> button) {
    if (index < 0 || index >= m_rows.size())
        return;
    const KnowledgeRow row = m_rows.at(index);
    if (button == Button::Delete) {
        if (deleteRequested)
            deleteRequested(row);
    } else if (activated) {
        activated(row);
    }
}

void KnowledgeList::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    if (m_rows.isEmpty()) {
        QWidget::keyPressEvent(event);
        return;
    }
    const QWidget* view = nullptr;
    for (QWidget* up = parentWidget(); up && !view; up = up->parentWidget()) {
        if (auto* area = qobject_cast<QAbstractScrollArea*>(up))
            view = area->viewport();
    }
    const int page = view ? view->height() : 400;
    switch (key) {
    case Qt::Key_Up:
        setCurrentIndex(m_current - 1);
        return;
    case Qt::Key_Down:
        setCurrentIndex(m_current + 1);
        return;
    case Qt::Key_Home:
        setCurrentIndex(0);
        return;
    case Qt::Key_End:
        setCurrentIndex(m_rows.size() - 1);
        return;
    case Qt::Key_PageUp:
        setCurrentIndex(rowAt(QPoint(1, std::max(0, rowRect(m_current).top() - page))));
        return;
    case Qt::Key_PageDown: {
        const qsizetype at = rowAt(QPoint(1, rowRect(m_current).top() + page));
        setCurrentIndex(at < 0 ? m_rows.size() - 1 : at);
        return;
    }
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        press(m_current, std::nullopt);
        return;
    case Qt::Key_Delete:
        press(m_current, Button::Delete);
        return;
    case Qt::Key_Menu:
        showMenu(true);
        return;
    case Qt::Key_F10:
        if (event->modifiers() == Qt::ShiftModifier) {
            showMenu(true);
            return;
        }
        break;
    default:
        break;
    }
    QWidget::keyPressEvent(event);
}

void KnowledgeList::showMenu(bool fromKeyboard) {
    if (m_current < 0)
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
    const QUuid id = m_rows.at(m_current).id;
    menu->setProperty("entryId", id);
    menu->addAction(QStringLiteral("Edit"), this, [this, id] { press(indexOf(id), std::nullopt); });
    menu->addAction(QStringLiteral("Delete"), this, [this, id] { press(indexOf(id), Button::Delete); });
    menu->popup(at);
    if (fromKeyboard)
        menu->setActiveAction(menu->actions().constFirst());
}

void KnowledgeList::mousePressEvent(QMouseEvent* event) {
    m_ringShown = false;
    const QPoint at = event->position().toPoint();
    const qsizetype row = rowAt(at);
    if (event->button() != Qt::LeftButton || row < 0) {
        QWidget::mousePressEvent(event);
        return;
    }
    std::optional<Button> button;
    for (const Button candidate : {Button::Edit, Button::Delete}) {
        if (buttonRect(row, candidate).contains(at))
            button = candidate;
    }
    m_pressed = std::pair{row, button};
    if (m_current != row) {
        const qsizetype was = m_current;
        m_current = row;
        update(rowRect(was));
    }
    update(rowRect(row));
}

void KnowledgeList::mouseReleaseEvent(QMouseEvent* event) {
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
        press(pressed.first, pressed.second);
}

void KnowledgeList::mouseMoveEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    const qsizetype row = rowAt(at);
    std::optional<Button> button;
    if (row >= 0) {
        for (const Button candidate : {Button::Edit, Button::Delete}) {
            if (buttonRect(row, candidate).contains(at))
                button = candidate;
        }
    }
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

void KnowledgeList::leaveEvent(QEvent* event) {
    if (m_hoverRow >= 0)
        update(rowRect(m_hoverRow));
    m_hoverRow = -1;
    m_hoverButton.reset();
    QWidget::leaveEvent(event);
}

void KnowledgeList::contextMenuEvent(QContextMenuEvent* event) {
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

void KnowledgeList::focusInEvent(QFocusEvent* event) {
    m_ringShown = event->reason() != Qt::MouseFocusReason;
    QWidget::focusInEvent(event);
    if (m_current < 0 && !m_rows.isEmpty())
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

void KnowledgeList::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    if (m_current >= 0)
        update(rowRect(m_current));
}

void KnowledgeList::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        m_titleHeight = QFontMetrics(titleFont()).height();
        m_subtitleHeight = QFontMetrics(subtitleFont()).height();
        relayout();
    }
    QWidget::changeEvent(event);
}

bool KnowledgeList::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const qsizetype row = rowAt(help->pos());
        for (const Button button : {Button::Edit, Button::Delete}) {
            if (row >= 0 && buttonRect(row, button).contains(help->pos())) {
                QToolTip::showText(help->globalPos(), buttonText(button), this, buttonRect(row, button));
                return true;
            }
        }
        QToolTip::hideText();
        event->ignore();
        return true;
    }
    return QWidget::event(event);
}

QAccessible::Id KnowledgeList::rowId(qsizetype index) {
    const QUuid id = m_rows.at(index).id;
    Faces& faces = m_faces[id];
    if (!faces.row)
        faces.row = QAccessible::registerAccessibleInterface(new KnowledgeRowAccessible(this, id));
    return faces.row;
}

QAccessible::Id KnowledgeList::buttonId(qsizetype index, Button button) {
    const QUuid id = m_rows.at(index).id;
    Faces& faces = m_faces[id];
    QAccessible::Id& slot = button == Button::Edit ? faces.edit : faces.remove;
    if (!slot)
        slot = QAccessible::registerAccessibleInterface(new KnowledgeRowButtonAccessible(this, id, button));
    return slot;
}
