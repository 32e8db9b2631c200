#pragma once

#include <QAccessible>
#include <QHash>
#include <QList>
#include <QMenu>
#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <optional>
#include <utility>

class QPainter;
class QScrollArea;

// The rows of a long list, painted by one widget: a row costs its texts, not a dozen widgets, so ten
// thousand entries take a few megabytes and showing the page tells a screen reader of one object, not of
// every row's labels and buttons. The widget is as tall as all its rows and lies in a scrolling area,
// which shows a part of it; only the rows in that part are painted. What a row shows, its buttons (icon
// squares at places the subclass gives), what a press does and what its menu offers are the subclass's.
//
// From the keyboard the list is one Tab stop with a current row: the arrows, Home, End, Page Up and Page
// Down move it (the scrolling area brings it into view), typing the first letters of a row's name moves
// it to the next row that starts with them, Space or Return presses it (rowKey can take other keys
// first), and the Menu key, Shift+F10 or a right click opens the row's menu when it has one.
// A click on a button does the button's action; a click anywhere else on the row presses the row.
//
// To assistive technology (AT-SPI) the widget is a list whose rows are list items, every one of them on the
// tree whether it is scrolled into view or not, each with its buttons as push buttons. Their objects are
// made when a reader asks for them, and follow their entry (by id) as rows come and go. It sets the
// property "bringsItselfIntoView" (FocusInView leaves it alone). Main thread only.
class PaintedList : public QWidget {
    Q_OBJECT

public:
    explicit PaintedList(const QString& name, QWidget* parent = nullptr);
    ~PaintedList() override;

    qsizetype count() const { return m_ids.size(); }
    // The position of entry `id`, or -1.
    qsizetype indexOf(const QUuid& id) const { return m_index.value(id, -1); }
    QUuid idAt(qsizetype index) const { return m_ids.value(index); }

    // The current row (the keyboard's), or -1 when the list is empty.
    qsizetype currentIndex() const { return m_current; }
    void setCurrentIndex(qsizetype index);

    // Where row `index` is, in the widget's coordinates; the row at `point`, or -1.
    QRect rowRect(qsizetype index) const;
    qsizetype rowAt(const QPoint& point) const;

    // The row's menu while it is open.
    QMenu* openMenu() const { return m_menu; }
    // Opens the menu of the current row under it, as the Menu key does (nothing for a list without one).
    void showMenu(bool fromKeyboard);

    // The part of the list its scrolling area shows now, in the widget's coordinates.
    QRect shownPart() const;

    // What row `index` reads as to a screen reader.
    virtual QString accessibleRowName(qsizetype index) const = 0;
    // The list's own name to a screen reader.
    void setListName(const QString& name);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    // How the row is painted at this moment.
    struct RowLook {
        bool current = false;
        bool focusRing = false; // the keyboard's focus is on it: it shows the ring
        bool hovered = false;
        std::optional<int> hoveredButton;
        std::optional<int> pressedButton;
    };

    // The subclass keeps its rows' data and hands over their ids, in order, after each change. The current
    // row stays with its entry; when that goes, the row now in its place (the one above at the end). The
    // same rows in the same places are not painted again (rowChanged repaints one whose texts changed).
    void setIds(QList<QUuid> ids);
    // Makes row `index` current without bringing it into view or telling a reader: for a list without
    // the keyboard's focus, where the keyboard is to land when it comes back.
    void placeCurrent(qsizetype index);
    // The heights changed (a new width, font or text); whether any row moved or changed its height.
    bool relayout();
    // Row `index` shows other texts than before: repainted, and its new name told to a reader that holds
    // its object.
    void rowChanged(qsizetype index);

    virtual int rowHeight(qsizetype index) const = 0;
    // Whether a row's height depends on the list's width (then a new width lays the rows out again).
    virtual bool heightsFollowWidth() const { return false; }
    virtual void paintRow(QPainter& painter, qsizetype index, const QRect& rect, const RowLook& look) = 0;
    // The row (no button) or one of its buttons was pressed: by a click, a key or a reader.
    virtual void press(qsizetype index, std::optional<int> button) = 0;
    // A key on the current row before the list's own (return whether it was taken).
    virtual bool rowKey(qsizetype, QKeyEvent*) { return false; }
    // The keyboard moved the current row.
    virtual void currentMoved(qsizetype) {}

    // The buttons of a row: how many, where, their tooltips and their names to a reader.
    virtual int buttonCount() const { return 0; }
    virtual QRect buttonRect(qsizetype, int) const { return {}; }
    virtual QString buttonText(int) const { return {}; }
    virtual QString accessibleButtonName(qsizetype, int) const { return {}; }
    // The row's menu: each entry's text and the button it presses (none: the row). Empty: no menu.
    virtual QList<std::pair<QString, std::optional<int>>> menuEntries() const { return {}; }

    // The keyboard's ring around a row's `body`.
    void paintFocusRing(QPainter& painter, const QRect& body, qreal radius) const;

    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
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
    friend class PaintedListAccessible;
    friend class PaintedRowPart;
    friend class PaintedRowAccessible;
    friend class PaintedRowButtonAccessible;

    void revealCurrent();
    // A letter or digit typed on the list: the current row goes to the next whose name starts with what
    // was typed. Whether the key was one.
    bool typeAhead(QKeyEvent* event);
    QScrollArea* scrollArea() const;
    void tellFocus();
    void doPress(qsizetype index, std::optional<int> button);
    std::optional<int> buttonAt(qsizetype row, const QPoint& point) const;
    // The accessible object of row `index` or of one of its buttons (made on first use), and its id.
    QAccessible::Id rowId(qsizetype index);
    QAccessible::Id buttonId(qsizetype index, int button);

    QString m_name;
    QList<QUuid> m_ids;
    QHash<QUuid, qsizetype> m_index;
    QList<int> m_tops; // each row's top; one more entry: the bottom of the last row
    qsizetype m_current = -1;
    // The pointer's row and button, for the hover look.
    qsizetype m_hoverRow = -1;
    std::optional<int> m_hoverButton;
    std::optional<std::pair<qsizetype, std::optional<int>>> m_pressed;
    bool m_ringShown = false;        // the focus came from the keyboard: the current row shows the ring
    bool m_keyRepeating = false;     // the last key press was the keyboard repeating a held key
    int m_untoldMoves = 0;           // rows moved to since the last one told to assistive technology
    quint64 m_presses = 0;           // key presses so far
    bool m_releaseUnchecked = false; // a key was released and no press has followed yet
    std::optional<std::chrono::nanoseconds> m_toldAt; // when a row was last told (the monotonic clock)
    bool m_tellPending = false;                       // the current row is to be told once the pace allows
    QString m_typed;                                  // the letters typed so far, for type-ahead
    quint64 m_typedAt = 0; // when the last of them was typed (the key event's time)
    QPointer<QMenu> m_menu;
    // The accessible objects made so far, by entry: the row's, then its buttons'.
    struct Faces {
        QAccessible::Id row = 0;
        QList<QAccessible::Id> buttons;
    };
    QHash<QUuid, Faces> m_faces;
};
