/*
 * Turns arrow, Home and End presses on a watched item into focus moves across a group of items.
 * `install` attaches a filter owned by the item. On each press the filter asks `m_items` for the
 * current list and keeps the visible, enabled items. It finds the watched item's place in that
 * list, focuses the target, scrolls it into view and then calls `moved`.
 */
#include "ArrowKeys.h"

#include <QKeyEvent>
#include <QScrollArea>

void ArrowKeys::install(QWidget* item, Items items, Axis axis, std::function<void(QWidget*)> moved) {
    item->installEventFilter(new ArrowKeys(item, std::move(items), axis, std::move(moved)));
}

ArrowKeys::ArrowKeys(QWidget* item, Items items, Axis axis, std::function<void(QWidget*)> moved)
    : QObject(item), m_items(std::move(items)), m_axis(axis), m_moved(std::move(moved)) {}

bool ArrowKeys::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress)
        return QObject::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    // Any modifier other than the keypad one lets the key through untouched, so Shift and Ctrl
    // combinations keep their own meaning.
    if (key->modifiers() & ~Qt::KeypadModifier)
        return false;
    int step = 0;
    switch (key->key()) {
    case Qt::Key_Up:
        step = -1;
        break;
    case Qt::Key_Down:
        step = 1;
        break;
    case Qt::Key_Left:
        step = m_axis == Axis::Both ? -1 : 0;
        break;
    case Qt::Key_Right:
        step = m_axis == Axis::Both ? 1 : 0;
        break;
    case Qt::Key_Home:
        // -2 and 2 stand for Home and End; ±1 is one step. Left and Right give 0 on the Vertical
        // axis and pass through.
        step = -2;
        break;
    case Qt::Key_End:
        step = 2;
        break;
    default:
        break;
    }
    if (step == 0)
        return false;
    QList<QWidget*> items;
    for (QWidget* item : m_items()) {
        // The watched item stays in even when hidden or disabled, so its own position can still be
        // found.
        if (item == watched || (item->isVisibleTo(item->window()) && item->isEnabled()))
            items << item;
    }
    const qsizetype at = items.indexOf(static_cast<QWidget*>(watched));
    if (at < 0 || items.isEmpty())
        return false;
    qsizetype to = at;
    if (step == -2)
        to = 0;
    else if (step == 2)
        to = items.size() - 1;
    else
        to = qBound<qsizetype>(0, at + step, items.size() - 1);
    // At either end the key does nothing (and goes no further: a page must not scroll under the list).
    if (to != at) {
        QWidget* target = items.at(to);
        target->setFocus(step < 0 ? Qt::BacktabFocusReason : Qt::TabFocusReason);
        // Every scrolling area around it brings it into view, as Tab does.
        for (QWidget* up = target->parentWidget(); up; up = up->parentWidget()) {
            if (auto* area = qobject_cast<QScrollArea*>(up))
                area->ensureWidgetVisible(target, 0, 0);
        }
        if (m_moved)
            m_moved(target);
    }
    return true;
}
