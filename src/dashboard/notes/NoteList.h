#pragma once

#include "NoteEntry.h"
#include "PaintedList.h"

#include <QList>

#include <functional>
#include <optional>

// The notes of the notes page, painted by one widget (PaintedList): each row shows the note's title (one
// line), the first lines of its body (up to two) and its time, on a rounded tile that is brighter for the
// selected note. A click selects a note. From the keyboard the list is one Tab stop whose current row is
// the selected note: the arrows, Home, End, Page Up and Page Down select the note they reach, Space
// selects the current one and Return opens it (the keyboard goes on to the editor). The Menu key opens the
// row's menu: Open and Delete.
//
// To assistive technology the rows are list items named by what they show ("Title, preview, time"), all
// on the tree whether scrolled into view or not. Main thread only.
class NoteList : public PaintedList {
    Q_OBJECT

public:
    std::function<void(const QUuid&)> selected; // a click, Space or an arrow key chose this note
    std::function<void(const QUuid&)> opened;   // Return on this note
    std::function<void(const QUuid&)> deleted;  // Delete in the row's menu

    explicit NoteList(QWidget* parent = nullptr);

    // Shows `notes`, in this order, with `selection` as the selected note. A note whose texts did not
    // change keeps what was worked out for its row.
    void setNotes(const QList<NoteEntry>& notes, const std::optional<QUuid>& selection);
    void setSelection(const std::optional<QUuid>& selection);

    // The row's three texts as they are shown (before cutting to the width): title, preview, time.
    QString titleText(qsizetype index) const;
    QString previewText(qsizetype index) const;
    QString timeText(qsizetype index) const;
    // The lines of the preview as painted at the list's width.
    QStringList previewLines(qsizetype index) const;
    // Where the row's time line is, in the widget's coordinates.
    QRect timeRect(qsizetype index) const;

    QString accessibleRowName(qsizetype index) const override;

protected:
    int rowHeight(qsizetype index) const override;
    bool heightsFollowWidth() const override { return true; }
    void paintRow(QPainter& painter, qsizetype index, const QRect& rect, const RowLook& look) override;
    void press(qsizetype index, std::optional<int> button) override;
    bool rowKey(qsizetype index, QKeyEvent* event) override;
    void currentMoved(qsizetype index) override;
    void changeEvent(QEvent* event) override;
    QList<std::pair<QString, std::optional<int>>> menuEntries() const override;

private:
    // What the row's menu presses (the rows show no buttons).
    enum MenuAction { Open, Delete };
    struct Row {
        NoteEntry note;
        QString preview;
        int previewWidth = 0; // of its first line alone; -1: more than one line
    };
    // The row of `note`; `before` is its row until now, if it had one. `looksSame`: it shows the same.
    Row rowFor(const NoteEntry& note, const Row* before, bool* looksSame) const;
    void measure();
    int textWidth() const;
    bool previewTakesTwoLines(qsizetype index) const;

    QList<Row> m_rows;
    std::optional<QUuid> m_selection;
    int m_titleHeight = 0;
    int m_previewHeight = 0;
    int m_previewSpacing = 0;
    int m_timeHeight = 0;
};
