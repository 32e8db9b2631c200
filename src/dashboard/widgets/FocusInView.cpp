#include "FocusInView.h"

#include <QApplication>
#include <QPointer>
#include <QScrollArea>
#include <QWidget>

namespace {

// Room kept around the focused widget where the area has it, so its ring and its neighbours show too.
constexpr int kMargin = 24;

void bringIntoView(QWidget* focused) {
    // A list that shows its current row itself (the part of it that has the focus) is left to it.
    if (focused->property("bringsItselfIntoView").toBool())
        return;
    for (QWidget* up = focused->parentWidget(); up; up = up->parentWidget()) {
        auto* area = qobject_cast<QScrollArea*>(up);
        if (!area || !area->widget() || !area->widget()->isAncestorOf(focused))
            continue;
        // Already whole in view: the area stays where the user left it.
        const QRect shown(focused->mapTo(area->viewport(), QPoint(0, 0)), focused->size());
        if (area->viewport()->rect().contains(shown))
            continue;
        // A widget taller than the area shows its top.
        const int margin = focused->height() + 2 * kMargin <= area->viewport()->height() ? kMargin : 0;
        area->ensureWidgetVisible(focused, margin, margin);
    }
}

} // namespace

void keepFocusInView(QWidget* root) {
    QObject::connect(qApp, &QApplication::focusChanged, root, [root](QWidget*, QWidget* now) {
        // Only while the window is used from the keyboard (Qt marks the top-level window at Tab and clears
        // the mark at a click; `root` may be a widget inside it): a focus that moves by itself meanwhile
        // (a button hidden under the pointer) leaves the page where the user scrolled it.
        if (!now || !root->isAncestorOf(now) || !now->window()->testAttribute(Qt::WA_KeyboardFocusChange))
            return;
        bringIntoView(now);
        // The focus often moves as the page changes under it (a row saved, an editor closed, a sheet
        // gone): where the widget stands is known once the layouts have run, so it is brought into view
        // again then.
        QMetaObject::invokeMethod(
            root,
            [focused = QPointer<QWidget>(now)] {
                if (focused && focused->hasFocus())
                    bringIntoView(focused);
            },
            Qt::QueuedConnection);
    });
}
