#pragma once

#include "KnowledgeRow.h"
#include "PaintedList.h"

#include <QList>

#include <functional>

// The rows of a knowledge page, painted by one widget (PaintedList). Each row shows its title, the first
// line of its subtitle and two icon buttons (Edit, Delete). A click on a button does its action; a click
// anywhere else on the row edits it. From the keyboard the list is one Tab stop with a current row: the
// arrows, Home, End, Page Up and Page Down move it (the page scrolls it into view), Space or Return edits
// it, Delete deletes it, and the Menu key (or Shift+F10, or a right click) opens a menu with both.
//
// To assistive technology (AT-SPI) the widget is a list whose rows are list items, every one of them on the
// tree whether it is scrolled into view or not, each with its Edit and Delete as push buttons named after
// the row ("Edit Quillvane"). Their objects are made when a reader asks for them. Main thread only.
class KnowledgeList : public PaintedList {
    Q_OBJECT

public:
    enum class Button { Edit, Delete };

    std::function<void(const KnowledgeRow&)> activated;       // edit the row
    std::function<void(const KnowledgeRow&)> deleteRequested; // delete the row

    explicit KnowledgeList(const QString& name, QWidget* parent = nullptr);

    // Shows `rows`, in this order. The current row stays with its entry; when that goes, the row now in its
    // place (the one above at the end) becomes current.
    void setRows(const QList<KnowledgeRow>& rows);
    const QList<KnowledgeRow>& rows() const { return m_rows; }

    // Where row `index`'s buttons are, in the widget's coordinates.
    QRect buttonRect(qsizetype index, Button button) const { return buttonRect(index, int(button)); }

    // What the row reads as to a screen reader: its title, then the first line of its subtitle.
    QString accessibleRowName(qsizetype index) const override;

    QSize minimumSizeHint() const override;

protected:
    int rowHeight(qsizetype index) const override;
    void paintRow(QPainter& painter, qsizetype index, const QRect& rect, const RowLook& look) override;
    void press(qsizetype index, std::optional<int> button) override;
    bool rowKey(qsizetype index, QKeyEvent* event) override;
    int buttonCount() const override { return 2; }
    QRect buttonRect(qsizetype index, int button) const override;
    QString buttonText(int button) const override;
    QString accessibleButtonName(qsizetype index, int button) const override;
    QList<std::pair<QString, std::optional<int>>> menuEntries() const override;
    void changeEvent(QEvent* event) override;

private:
    QList<KnowledgeRow> m_rows;
    int m_titleHeight = 0;
    int m_subtitleHeight = 0;
};
