#pragma once

#include "PaintedList.h"
#include "Scheduler.h"
#include "TranscriptionHistoryEntry.h"

#include <QDateTime>
#include <QHash>
#include <QList>

#include <chrono>
#include <functional>
#include <optional>

// One day's transcripts on the home page, painted by one widget (PaintedList). Each row shows the clock
// time, the text, a meta line (public label • application • how long ago) and a copy button: beside the
// time and the button where the row is wide enough for them and the text's longest word, else the time
// and the button above the text. A click anywhere on a row, or on its button, copies the transcript once
// and shows "Copied" beside the button for a moment (and says it to a screen reader); the pointer over the
// button's column is reported as hovered. From the keyboard the list is one Tab stop with a current row:
// Space or Return copies it, and Up and Down go on into the day above or below.
//
// To assistive technology the rows are list items read as the screen shows them ("09:30 PM, text"), each
// with its copy button ("Copy Transcript from 09:30 PM: the first words"). Main thread only.
class HistoryList : public PaintedList {
    Q_OBJECT

public:
    // How long "Copied" shows after a copy.
    static constexpr std::chrono::milliseconds kCopiedFor{1500};

    std::function<void(const std::optional<QUuid>&)> hovered; // the pointer entered or left a copy button
    std::function<void()> leaveUp;                            // Up on the first row
    std::function<void()> leaveDown;                          // Down on the last row

    explicit HistoryList(QWidget* parent = nullptr);
    ~HistoryList() override;

    // Shows `entries`, in this order, their relative times as of `now`.
    void setEntries(const QList<TranscriptionHistoryEntry>& entries, const QDateTime& now);
    const TranscriptionHistoryEntry& entry(qsizetype index) const { return m_rows.at(index).entry; }

    // What row `index` shows: its text (the start of a long transcript), its meta line, and whether
    // "Copied" shows beside its button.
    QString text(qsizetype index) const { return m_rows.at(index).text; }
    QString meta(qsizetype index) const { return m_rows.at(index).meta; }
    bool showsCopied(qsizetype index) const { return m_copied.contains(m_rows.at(index).entry.id); }
    // Where row `index`'s copy button and meta line are, in the widget's coordinates.
    QRect copyButtonRect(qsizetype index) const { return buttonRect(index, 0); }
    QRect metaRect(qsizetype index) const;
    // The row is in its wide arrangement (time, text, button side by side).
    bool isWide(qsizetype index) const;

    QString accessibleRowName(qsizetype index) const override;

protected:
    int rowHeight(qsizetype index) const override;
    bool heightsFollowWidth() const override { return true; }
    void paintRow(QPainter& painter, qsizetype index, const QRect& rect, const RowLook& look) override;
    void press(qsizetype index, std::optional<int> button) override;
    int buttonCount() const override { return 1; }
    QRect buttonRect(qsizetype index, int button) const override;
    QString accessibleButtonName(qsizetype index, int button) const override;
    QList<std::pair<QString, std::optional<int>>> menuEntries() const override {
        return {{QStringLiteral("Copy"), 0}};
    }
    void keyPressEvent(QKeyEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    struct Row {
        TranscriptionHistoryEntry entry;
        QString time;
        QString text;
        QString meta;
        int longestWord = 0; // in the text's font
    };
    // Where the parts of row `index` are, for its arrangement at the list's width, from the row's top.
    struct Parts {
        QRect time, text, meta, button;
        bool wide = false;
        int height = 0; // without the divider
    };
    Parts partsOf(qsizetype index) const;
    void setHovered(const std::optional<QUuid>& id);

    QList<Row> m_rows;
    QHash<QUuid, TimerHandle> m_copied;
    std::optional<QUuid> m_hovered;
};
