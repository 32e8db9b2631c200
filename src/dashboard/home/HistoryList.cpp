/*
 * Paints one day's transcript rows in a single widget and keeps each row's state across refreshes.
 * setEntries rebuilds the rows by id, reusing a row already shown (its time, clipped text and
 * longest word) and recomputing only its meta line, which depends on `now`. partsOf lays a row out
 * for the current width, and rowHeight, buttonRect, metaRect and paintRow all derive from it, so
 * hit areas and painting agree. press copies the text and keeps a timer per id in m_copied; while
 * an id is there, paintRow draws "Copied", and setEntries cancels the timers of ids no longer
 * listed.
 */
#include "HistoryList.h"

#include "Clock.h"
#include "DashboardAccessible.h"
#include "DashboardClipboard.h"
#include "DashboardLook.h"
#include "DisplayText.h"
#include "HomeRules.h"
#include "SymbolIcons.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>

#include <algorithm>

namespace {

using namespace DashboardPalette;

// Spacing in unscaled pixels; only the time and copy columns below go through
// DashboardFonts::scaled.
constexpr int kHistoryPadX = 14;
constexpr int kHistoryPadY = 12;
constexpr int kHistoryTextGap = 6;
constexpr int kCopyButton = 44;
constexpr int kCopiedGap = 8;
constexpr int kNarrowGap = 10;
constexpr int kHistoryDivider = 1;
// Kept as an int so it can be OR'd with alignment flags in drawText and passed as boundingRect
// flags.
constexpr int kWrap = Qt::TextWordWrap;

QFont historyTimeFont() {
    return DashboardFonts::font(12, QFont::Medium);
}
QFont historyTextFont() {
    return DashboardFonts::font(14);
}
QFont historyMetaFont() {
    return DashboardFonts::font(11, QFont::Medium);
}
QFont copiedFont() {
    return DashboardFonts::font(12, QFont::DemiBold);
}
// The scaled time width plus padding on both sides; partsOf takes the padding off again for the
// time rect itself.
int timeColumn() {
    return DashboardFonts::scaled(84) + 2 * kHistoryPadX;
}
int copyColumn() {
    return DashboardFonts::scaled(128);
}

// Measures in a box 1<<20 tall so the height never clips the text; a width below 1 (before the
// list is laid out) is measured as 1.
int wrappedHeight(const QFont& font, int width, const QString& text) {
    return QFontMetrics(font).boundingRect(QRect(0, 0, std::max(1, width), 1 << 20), kWrap, text).height();
}

// The time and the first words of the transcript, as far as they tell entries apart.
QString subject(const TranscriptionHistoryEntry& entry) {
    // simplified() folds newlines and runs of spaces into single spaces so the name stays one
    // line; kWords counts characters, so a 60-character text becomes its first 48 characters,
    // trimmed, plus an ellipsis.
    const QString words = entry.text.simplified();
    constexpr int kWords = 48;
    return HomeRules::historyTime(entry.timestamp) + QStringLiteral(": ") +
           (words.size() > kWords ? words.left(kWords).trimmed() + QChar(0x2026) : words);
}

} // namespace

HistoryList::HistoryList(QWidget* parent) : PaintedList(QString(), parent) {
    setObjectName(QStringLiteral("historyRows"));
}

HistoryList::~HistoryList() {
    for (TimerHandle& timer : m_copied)
        timer.cancel();
}

void HistoryList::setEntries(const QList<TranscriptionHistoryEntry>& entries, const QDateTime& now) {
    // Compiled once and shared by every call.
    static const QRegularExpression spaces(QStringLiteral("\\s+"));
    const QFontMetrics metrics(historyTextFont());
    QList<Row> rows;
    rows.reserve(entries.size());
    QList<QUuid> ids;
    QList<qsizetype> changed;
    for (const TranscriptionHistoryEntry& entry : entries) {
        // `was` indexes m_rows as it stands before this call, since setIds runs only after the
        // loop.
        const qsizetype was = indexOf(entry.id);
        Row row;
        // A row already shown keeps its cached time, text and longest word; only the meta line is
        // computed again.
        if (was >= 0) {
            row = m_rows.at(was);
        } else {
            row.entry = entry;
            row.time = HomeRules::historyTime(entry.timestamp);
            row.text = DisplayText::clip(entry.text, DisplayText::kParagraphBudget);
            // The widest single word in the text font; isWide uses it so a long unbreakable word
            // sends the row into the narrow arrangement.
            for (const QString& word : row.text.split(spaces, Qt::SkipEmptyParts))
                row.longestWord = std::max(row.longestWord, metrics.horizontalAdvance(word));
        }
        const QString meta = HomeRules::historyMeta(entry, now);
        // Records the row's new index (ids.size() before the append) when an existing row's
        // relative time changed; new rows are not listed.
        if (was >= 0 && meta != row.meta)
            changed << ids.size();
        row.meta = meta;
        rows << row;
        ids << entry.id;
    }
    m_rows = std::move(rows);
    // Drops the "Copied" timers of ids no longer listed, cancelling them first.
    for (auto it = m_copied.begin(); it != m_copied.end();) {
        if (ids.contains(it.key())) {
            ++it;
        } else {
            it->cancel();
            it = m_copied.erase(it);
        }
    }
    // Read before setIds replaces the ids; a null QUuid when the list was empty.
    const QUuid newestBefore = count() > 0 ? idAt(0) : QUuid();
    setIds(std::move(ids));
    // A new transcript (a dictation just ended) is where the keyboard lands when it next comes into the
    // list, not the row it left.
    if (!hasFocus() && count() > 0 && idAt(0) != newestBefore && indexOf(newestBefore) > 0)
        placeCurrent(0);
    // The relative times moved on: repainted, not told (they are not part of a row's name).
    for (const qsizetype index : std::as_const(changed))
        update(rowRect(index));
}

bool HistoryList::isWide(qsizetype index) const {
    // Example, if scaled returns its argument: width 600 gives body 600 - 112 - 128 - 28 = 332,
    // and 600 passes the 500 minimum, so the row is wide when its longest word is at most 332 px.
    const int body = width() - timeColumn() - copyColumn() - 2 * kHistoryPadX;
    return width() >= DashboardFonts::scaled(112 + 128 + 260) && m_rows.at(index).longestWord <= body;
}

// All rects are relative to the row's top-left corner; height leaves out the divider.
HistoryList::Parts HistoryList::partsOf(qsizetype index) const {
    const Row& row = m_rows.at(index);
    Parts parts;
    parts.wide = isWide(index);
    const int timeHeight = QFontMetrics(historyTimeFont()).height();
    if (parts.wide) {
        const int left = timeColumn() + kHistoryPadX;
        const int body = width() - timeColumn() - copyColumn() - 2 * kHistoryPadX;
        parts.time = QRect(kHistoryPadX, kHistoryPadY, timeColumn() - 2 * kHistoryPadX, timeHeight);
        parts.text = QRect(left, kHistoryPadY, body, wrappedHeight(historyTextFont(), body, row.text));
        parts.meta = QRect(left, parts.text.bottom() + 1 + kHistoryTextGap, body,
                           wrappedHeight(historyMetaFont(), body, row.meta));
        // The button's right edge sits 2 px into the padding: at width 600 its left is 600 - 14 +
        // 2 - 44 = 544.
        parts.button = QRect(width() - kHistoryPadX + 2 - kCopyButton, 10, kCopyButton, kCopyButton);
        // The tallest of the time column, the text-and-meta column and the button, so a one-line
        // transcript still fits the 44 px button.
        parts.height = std::max({parts.time.bottom() + 1 + kHistoryPadY,
                                 parts.meta.bottom() + 1 + kHistoryPadY, parts.button.bottom() + 1});
    } else {
        const int body = std::max(1, width() - 2 * kHistoryPadX);
        // The top band is as tall as the taller of the time line and the button; both are centred
        // vertically in it.
        const int top = std::max(timeHeight, kCopyButton);
        parts.time = QRect(kHistoryPadX, kHistoryPadY + (top - timeHeight) / 2, body, timeHeight);
        parts.button = QRect(width() - kHistoryPadX - kCopyButton, kHistoryPadY + (top - kCopyButton) / 2,
                             kCopyButton, kCopyButton);
        // The text starts under that band, kNarrowGap below it.
        const int below = kHistoryPadY + top + kNarrowGap;
        parts.text = QRect(kHistoryPadX, below, body, wrappedHeight(historyTextFont(), body, row.text));
        parts.meta = QRect(kHistoryPadX, parts.text.bottom() + 1 + kHistoryTextGap, body,
                           wrappedHeight(historyMetaFont(), body, row.meta));
        parts.height = parts.meta.bottom() + 1 + kHistoryPadY;
    }
    return parts;
}

int HistoryList::rowHeight(qsizetype index) const {
    // Every row but the last gets the divider's pixel, matching where paintRow draws it.
    return partsOf(index).height + (index < m_rows.size() - 1 ? kHistoryDivider : 0);
}

// The button number is ignored, since buttonCount is 1; an index without a row rect gives a null
// rect rather than one offset from 0.
QRect HistoryList::buttonRect(qsizetype index, int) const {
    const QRect row = rowRect(index);
    return row.isNull() ? QRect() : partsOf(index).button.translated(0, row.top());
}

QRect HistoryList::metaRect(qsizetype index) const {
    const QRect row = rowRect(index);
    return row.isNull() ? QRect() : partsOf(index).meta.translated(0, row.top());
}

QString HistoryList::accessibleRowName(qsizetype index) const {
    // Uses the clipped text, as painted.
    return m_rows.at(index).time + QStringLiteral(", ") + m_rows.at(index).text;
}

QString HistoryList::accessibleButtonName(qsizetype index, int) const {
    return QStringLiteral("Copy Transcript from ") + subject(m_rows.at(index).entry);
}

void HistoryList::paintRow(QPainter& painter, qsizetype index, const QRect& rect, const RowLook& look) {
    const Row& row = m_rows.at(index);
    const Parts parts = partsOf(index);
    const QPoint at = rect.topLeft();
    painter.setPen(mutedColor());
    painter.setFont(historyTimeFont());
    painter.drawText(parts.time.translated(at), Qt::AlignLeft | Qt::AlignTop, row.time);
    painter.setPen(bodyColor());
    painter.setFont(historyTextFont());
    painter.drawText(parts.text.translated(at), Qt::AlignLeft | Qt::AlignTop | kWrap, row.text);
    painter.setPen(mutedColor());
    painter.setFont(historyMetaFont());
    painter.drawText(parts.meta.translated(at), Qt::AlignLeft | Qt::AlignTop | kWrap, row.meta);

    const QRect button = parts.button.translated(at);
    QPainterPath tile;
    tile.addRoundedRect(QRectF(button), 10, 10);
    // The tile is drawn at 0.6 opacity while its button is pressed, 0.82 otherwise.
    painter.fillPath(tile, white(look.pressedButton == 0 ? 0.6 : 0.82));
    // 13.5 centres the 17 px icon in the 44 px tile: (44 - 17) / 2.
    painter.drawPixmap(
        QPointF(button.left() + 13.5, button.top() + 13.5),
        SymbolIcons::pixmap(QStringLiteral("doc.on.doc"), QSize(17, 17), bodyColor(), devicePixelRatioF()));
    if (showsCopied(index)) {
        painter.setPen(accentColor());
        painter.setFont(copiedFont());
        // "Copied" is right-aligned in a box ending kCopiedGap left of the button; the extra 2 px
        // is slack for rounding.
        const int copiedWidth = QFontMetrics(copiedFont()).horizontalAdvance(QStringLiteral("Copied")) + 2;
        painter.drawText(
            QRect(button.left() - kCopiedGap - copiedWidth, button.top(), copiedWidth, button.height()),
            Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("Copied"));
    }
    // The divider is the row's last pixel line, inset by the padding; the last row has none.
    if (index < m_rows.size() - 1) {
        painter.fillRect(QRect(kHistoryPadX, rect.bottom(), rect.width() - 2 * kHistoryPadX, kHistoryDivider),
                         black(0.08));
    }
    if (look.focusRing)
        paintFocusRing(painter, rect.adjusted(0, 0, 0, index < m_rows.size() - 1 ? -kHistoryDivider : 0), 12);
}

// The button number is ignored: a click on the row and one on its button copy the same way.
void HistoryList::press(qsizetype index, std::optional<int>) {
    // Copies the transcript and says so beside the copy button for a moment; another copy restarts it.
    const Row& row = m_rows.at(index);
    copyToClipboard(row.entry.text);
    const QUuid id = row.entry.id;
    // operator[] makes a handle for a new id; an old one is cancelled so a second copy within
    // kCopiedFor restarts the timer instead of ending it early.
    TimerHandle& timer = m_copied[id];
    timer.cancel();
    // Captures the id, not the index, so the row is found again after later refreshes have moved
    // it.
    timer = Scheduler::current().singleShot(kCopiedFor, [this, id] {
        m_copied.remove(id);
        update(rowRect(indexOf(id)));
    });
    update(rowRect(index));
    DashboardAccessible::say(QStringLiteral("Copied"));
}

void HistoryList::keyPressEvent(QKeyEvent* event) {
    // Down on the last row, or Up on the first, moves into the neighbouring day only when a
    // handler is set; otherwise PaintedList handles the key.
    if (event->key() == Qt::Key_Down && currentIndex() == count() - 1 && leaveDown) {
        leaveDown();
        return;
    }
    if (event->key() == Qt::Key_Up && currentIndex() == 0 && leaveUp) {
        leaveUp();
        return;
    }
    PaintedList::keyPressEvent(event);
}

void HistoryList::setHovered(const std::optional<QUuid>& id) {
    // Only changes reach the callback, not every mouse move.
    if (id == m_hovered)
        return;
    m_hovered = id;
    if (hovered)
        hovered(id);
}

void HistoryList::mouseMoveEvent(QMouseEvent* event) {
    PaintedList::mouseMoveEvent(event);
    // The copy button's column: the button and, to its left, where "Copied" shows.
    const QPoint at = event->position().toPoint();
    const qsizetype row = rowAt(at);
    std::optional<QUuid> over;
    if (row >= 0) {
        const QRect button = copyButtonRect(row);
        // The hover area is copyColumn wide and ends at the button's right edge, button-high, so
        // it covers the button and where "Copied" shows to its left.
        if (QRect(button.right() + 1 - copyColumn(), button.top(), copyColumn(), button.height())
                .contains(at))
            over = m_rows.at(row).entry.id;
    }
    setHovered(over);
}

void HistoryList::leaveEvent(QEvent* event) {
    PaintedList::leaveEvent(event);
    // Leaving the widget always clears the hover.
    setHovered(std::nullopt);
}
