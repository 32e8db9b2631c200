#pragma once

#include "KnowledgeRow.h"

#include <QAccessible>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <optional>

#include <QMenu>

// The rows of a knowledge page, painted by one widget: a row costs its texts, not a dozen widgets, so ten
// thousand entries take a few megabytes and showing the page tells a screen reader of one object, not of
// every row's labels and buttons. The widget is as tall as all its rows and lies in the page's scrolling
// area, which shows a part of it; only the rows in that part are painted.
//
// Each row shows its title, the first line of its subtitle and two icon buttons (Edit, Delete). A click on
// a button does its action; a click anywhere else on the row edits it. From the keyboard the list is one
// Tab stop with a current row: the arrows, Home, End, Page Up and Page Down move it (the page scrolls it
// into view), Space or Return edits it, Delete deletes it, and the Menu key (or Shift+F10, or a right
// click) opens a menu with both.
//
// To assistive technology (AT-SPI) the widget is a list whose rows are list items, every one of them on the
// tree whether it is scrolled into view or not, each with its Edit and Delete as push buttons named after
// the row ("Edit Quillvane"). Their objects are made when a reader asks for them. Main thread only.
class KnowledgeList : public QWidget {
    Q_OBJECT

public:
    enum class Button { Edit, Delete };

    std::function<void(const KnowledgeRow&)> activated;       // edit the row
    std::function<void(const KnowledgeRow&)> deleteRequested; // delete the row

    explicit KnowledgeList(const QString& name, QWidget* parent = nullptr);
    ~KnowledgeList() override;

    // Shows `rows`, in this order. The current row stays with its entry; when that goes, the row now in its
    // place (the one above at the end) becomes current.
    void setRows(const QList<KnowledgeRow>& rows);
    const QList<KnowledgeRow>& rows() const { return m_rows; }
    qsizetype count() const { return m_rows.size(); }
    // The position of entry `id`, or -1.
    qsizetype indexOf(const QUuid& id) const { return m_index.value(id, -1); }

    // The current row (the keyboard's), or -1 when the list is empty.
    qsizetype currentIndex() const { return m_current; }
    void setCurrentIndex(qsizetype index);

    // Where row `index` and its buttons are, in the widget's coordinates.
    QRect rowRect(qsizetype index) const;
    QRect buttonRect(qsizetype index, Button button) const;
    // The row at `point`, or -1.
    qsizetype rowAt(const QPoint& point) const;

    // The row's menu while it is open.
    QMenu* openMenu() const { return m_menu; }
    // Opens the menu of the current row under it, as the Menu key does.
    void showMenu(bool fromKeyboard);

    // The part of the list its scrolling page shows now, in the widget's coordinates.
    QRect shownPart() const;

    // What the row reads as to a screen reader: its title, then the first line of its subtitle.
    QString accessibleRowName(qsizetype index) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool event(QEvent* event) override;

private:
    friend class KnowledgeListAccessible;
    friend class KnowledgeRowPart;
    friend class KnowledgeRowAccessible;
    friend class KnowledgeRowButtonAccessible;

    void relayout();
    int heightOf(qsizetype index) const;
    void revealCurrent();
    class QScrollArea* scrollArea() const;
    void tellFocus();
    void press(qsizetype index, std::optional<Button> button);
    // The accessible object of row `index` (made on first use), and its id.
    QAccessible::Id rowId(qsizetype index);
    QAccessible::Id buttonId(qsizetype index, Button button);

    QString m_name;
    QList<KnowledgeRow> m_rows;
    QHash<QUuid, qsizetype> m_index;
    QList<int> m_tops; // each row's top; one more entry: the bottom of the last row
    qsizetype m_current = -1;
    int m_titleHeight = 0;
    int m_subtitleHeight = 0;
    // The pointer's row and button, for the hover look.
    qsizetype m_hoverRow = -1;
    std::optional<Button> m_hoverButton;
    std::optional<std::pair<qsizetype, std::optional<Button>>> m_pressed;
    bool m_ringShown = false; // the focus came from the keyboard: the current row shows the ring
    QPointer<QMenu> m_menu;
    // The accessible objects made so far, by entry: the row's, then its Edit and Delete.
    struct Faces {
        QAccessible::Id row = 0, edit = 0, remove = 0;
    };
    QHash<QUuid, Faces> m_faces;
};
