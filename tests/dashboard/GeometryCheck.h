#pragma once

// The geometry check of a window's widget tree: every visible widget is walked and checked against its
// parent (inside it; what scrolls is no wider than its view and ends where its content ends) and its laid
// out siblings (no overlap), and every label and button against its text (it fits, wraps whole or is
// elided). `faults` names each fault with the path of object names that leads to it.

#include "ElidedLabel.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QFontMetrics>
#include <QLabel>
#include <QLayout>
#include <QScrollArea>
#include <QStringList>
#include <QWidget>

namespace geometry_check {

inline QString describe(const QWidget* widget) {
    const QRect g = widget->geometry();
    return QStringLiteral("%1 \"%2\" [%3,%4 %5x%6]")
        .arg(QString::fromLatin1(widget->metaObject()->className()), widget->objectName())
        .arg(g.x())
        .arg(g.y())
        .arg(g.width())
        .arg(g.height());
}

// The chain of object names from the root, so a fault names where it is.
inline QString path(const QWidget* widget, const QWidget* root) {
    QStringList names;
    for (const QWidget* w = widget->parentWidget(); w && w != root; w = w->parentWidget()) {
        if (!w->objectName().isEmpty() && !w->objectName().startsWith(QLatin1String("qt_"))) {
            names.prepend(w->objectName());
        }
    }
    return names.join(QLatin1Char('/'));
}

inline bool layoutHolds(const QLayout* layout, const QWidget* widget) {
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (item->widget() == widget) {
            return true;
        }
        if (item->layout() && layoutHolds(item->layout(), widget)) {
            return true;
        }
    }
    return false;
}

// A child its parent's layout places; the others float above their siblings on purpose (hover labels,
// the presentation layer) and are only held to their parent's rectangle.
inline bool laidOut(const QWidget* child) {
    const QLayout* layout = child->parentWidget()->layout();
    return layout && layoutHolds(layout, child);
}

inline QStringList labelLines(const QLabel* label) {
    return label->text().split(QLatin1Char('\n'));
}

struct GeometryCheck {
    const QWidget* root;
    QStringList faults;

    void fault(const QWidget* widget, const QString& what) {
        faults << QStringLiteral("%1 (in %2): %3").arg(describe(widget), path(widget, root), what);
    }

    void walk(QWidget* widget) {
        checkText(widget);
        const auto* area = qobject_cast<const QAbstractScrollArea*>(widget->parentWidget());
        QList<QWidget*> placed;
        for (QObject* object : widget->children()) {
            auto* child = qobject_cast<QWidget*>(object);
            if (!child || child->isWindow() || !child->isVisibleTo(widget)) {
                continue;
            }
            const bool scrolled = area && widget == area->viewport();
            if (scrolled) {
                checkScrolled(qobject_cast<const QScrollArea*>(area), widget, child);
            } else if (!widget->rect().contains(child->geometry())) {
                fault(child, QStringLiteral("lies outside its parent %1").arg(describe(widget)));
            }
            if (laidOut(child)) {
                placed << child;
            }
            walk(child);
        }
        for (qsizetype i = 0; i < placed.size(); ++i) {
            for (qsizetype j = i + 1; j < placed.size(); ++j) {
                if (placed[i]->geometry().intersects(placed[j]->geometry())) {
                    fault(placed[i], QStringLiteral("overlaps its sibling %1").arg(describe(placed[j])));
                }
            }
        }
    }

    // What scrolls may be taller than its viewport, never wider where there is no sideways scroll bar, and
    // it ends where its content ends.
    void checkScrolled(const QScrollArea* area, const QWidget* viewport, const QWidget* content) {
        if (area && area->horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOff &&
            content->width() > viewport->width()) {
            fault(content,
                  QStringLiteral("is wider than its scroll area's view (%1 px)").arg(viewport->width()));
        }
        if (content->height() <= viewport->height() || !content->layout()) {
            return;
        }
        int bottom = 0;
        for (QObject* object : content->children()) {
            auto* child = qobject_cast<QWidget*>(object);
            if (child && !child->isWindow() && child->isVisibleTo(content) && laidOut(child)) {
                bottom = std::max(bottom, child->geometry().bottom() + 1);
            }
        }
        const int slack = content->height() - bottom - content->layout()->contentsMargins().bottom();
        if (slack > 8) {
            fault(content, QStringLiteral("scrolls %1 px past its last child").arg(slack));
        }
    }

    void checkText(const QWidget* widget) {
        if (const auto* eliding = qobject_cast<const ElidingLabel*>(widget)) {
            if (!eliding->text().isEmpty() && eliding->heightForWidth(eliding->width()) > eliding->height()) {
                fault(eliding, QStringLiteral("is too low for its lines"));
            }
        } else if (const auto* label = qobject_cast<const QLabel*>(widget)) {
            if (label->text().isEmpty() || !label->pixmap().isNull()) {
                return;
            }
            const QRect room = label->contentsRect();
            const QFontMetrics metrics(label->font());
            if (label->wordWrap()) {
                if (label->minimumSizeHint().width() > label->width()) {
                    fault(label, QStringLiteral("cuts a word wider than itself (needs %1 px)")
                                     .arg(label->minimumSizeHint().width()));
                }
                const int need = label->heightForWidth(label->width());
                if (need > label->height()) {
                    fault(label, QStringLiteral("needs %1 px of height for its wrapped text").arg(need));
                }
                return;
            }
            for (const QString& line : labelLines(label)) {
                const int need = metrics.horizontalAdvance(line);
                if (need > room.width()) {
                    fault(label, QStringLiteral("cuts its text \"%1\" (needs %2 px, has %3)")
                                     .arg(line.left(40))
                                     .arg(need)
                                     .arg(room.width()));
                    return;
                }
            }
            if (metrics.height() * labelLines(label).size() > room.height() + 1) {
                fault(label, QStringLiteral("is too low for its text (%1 px)").arg(room.height()));
            }
        } else if (const auto* elided = qobject_cast<const ElidedLabel*>(widget)) {
            if (!elided->text().isEmpty() && elided->heightForWidth(elided->width()) > elided->height()) {
                fault(elided, QStringLiteral("is too low for its lines"));
            }
        } else if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
            // The title and icon with a little room either side, or the button's own size where that is less
            // (the style's minimum button width does not count).
            const QString title = QString(button->text()).remove(QLatin1Char('&'));
            const int need = std::min(button->fontMetrics().horizontalAdvance(title) +
                                          (button->icon().isNull() ? 0 : button->iconSize().width() + 4) + 12,
                                      button->sizeHint().width());
            if (!title.isEmpty() && button->width() < need) {
                fault(button, QStringLiteral("cuts its title (needs %1 px)").arg(need));
            }
        }
    }
};

} // namespace geometry_check
