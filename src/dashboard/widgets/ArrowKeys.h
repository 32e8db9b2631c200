#pragma once

#include <QObject>
#include <QWidget>

#include <functional>

// The arrow keys of a group of controls that is one stop for Tab (a list's rows, a row of segments): Up
// and Down (and Left and Right, for a row) move the focus to the previous or next visible, enabled item,
// Home and End to the first and last. `moved` runs for the item that got the focus (a segment checks
// itself there, as radio buttons do). Main thread only.
class ArrowKeys : public QObject {
public:
    enum class Axis { Vertical, Both };
    using Items = std::function<QList<QWidget*>()>;

    // Watches `item` (the filter is owned by it).
    static void install(QWidget* item, Items items, Axis axis, std::function<void(QWidget*)> moved = {});

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    ArrowKeys(QWidget* item, Items items, Axis axis, std::function<void(QWidget*)> moved);

    Items m_items;
    Axis m_axis;
    std::function<void(QWidget*)> m_moved;
};
