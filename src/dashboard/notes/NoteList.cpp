/*
 * Paints each note as a rounded tile with an elided title, up to two wrapped preview lines and the
 * time, and keeps per-row data so that a keystroke in one note reworks only that note's row.
 * setNotes updates rows in place when the ids keep their order, or else rebuilds the list, reusing
 * each row whose note is unchanged; it then tells PaintedList which rows to repaint and which one
 * is selected. A row's height depends on whether its preview is one line that fits the text width,
 * using the cached previewWidth that measure recomputes when the font or style changes. Presses,
 * keys and menu entries become the selected, opened and deleted callbacks.
 */
#include "NoteList.h"

#include "DisplayText.h"
#include "NotesRules.h"
#include "PageBits.h"

#include <QEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace {

constexpr int kNotePadX = 14;
// Tight enough for five rows of two-line previews to show at once in the smallest window.
constexpr int kNotePadY = 10;
constexpr int kNoteLineGap = 4;
constexpr int kNoteRowGap = 6;
constexpr int kNoteRadius = 14;
constexpr int kNotePreviewLines = 2;

QFont noteTitleFont() {
    return PageBits::font(14, QFont::DemiBold);
}
QFont notePreviewFont() {
    return PageBits::font(12);
}
QFont noteTimeFont() {
    return PageBits::font(11, QFont::Medium);
}

// Comparing sizes first is cheap; strings sharing one buffer are equal without comparing
// characters.
bool sameNoteText(const QString& a, const QString& b) {
    return a.size() == b.size() && (a.constData() == b.constData() || a == b);
}

// A row is reused as it stands only when all four fields match.
bool sameNote(const NoteEntry& a, const NoteEntry& b) {
    return a.id == b.id && sameNoteText(a.title, b.title) && sameNoteText(a.body, b.body) &&
           a.timestamp == b.timestamp;
}

} // namespace

NoteList::NoteList(QWidget* parent) : PaintedList(QStringLiteral("Notes"), parent) {
    setObjectName(QStringLiteral("notesList"));
    measure();
}

// Heights are cached because rowHeight and timeRect read them for every row; a previewWidth of -1
// stays as it is, since a multi-line preview always takes two lines.
void NoteList::measure() {
    m_titleHeight = QFontMetrics(noteTitleFont()).height();
    const QFontMetrics preview(notePreviewFont());
    m_previewHeight = preview.height();
    m_previewSpacing = preview.lineSpacing();
    m_timeHeight = QFontMetrics(noteTimeFont()).height();
    for (Row& row : m_rows) {
        if (row.previewWidth >= 0)
            row.previewWidth = preview.horizontalAdvance(row.preview);
    }
}

// previewWidth starts at -1, meaning more than one line, and is measured only for a preview
// without a newline.
NoteList::Row NoteList::rowFor(const NoteEntry& note, const Row* before, bool* looksSame) const {
    Row row{note, NotesRules::rowPreview(note.body, kNotePreviewLines), -1};
    // A keystroke past the preview's lines changes what the row shows not at all.
    *looksSame = before && before->preview == row.preview && before->note.title == note.title &&
                 before->note.timestamp == note.timestamp;
    // Nothing shown changed, so the old measurement still holds and the font is not measured
    // again.
    if (*looksSame)
        row.previewWidth = before->previewWidth;
    else if (!row.preview.contains(QLatin1Char('\n')))
        row.previewWidth = QFontMetrics(notePreviewFont()).horizontalAdvance(row.preview);
    return row;
}

// With three notes and typing in the second, the ids keep their order, so only index 1 gets a new
// row; if its height is unchanged, no relayout happens and only row 1 is repainted.
void NoteList::setNotes(const QList<NoteEntry>& notes, const std::optional<QUuid>& selection) {
    QList<qsizetype> changed;
    // The same notes in the same order (a keystroke in one of them): only the rows that differ are
    // looked at again.
    bool sameOrder = notes.size() == m_rows.size();
    for (qsizetype i = 0; sameOrder && i < notes.size(); ++i)
        sameOrder = notes.at(i).id == m_rows.at(i).note.id;
    if (sameOrder) {
        bool heights = false;
        for (qsizetype i = 0; i < notes.size(); ++i) {
            if (sameNote(m_rows.at(i).note, notes.at(i)))
                continue;
            bool looksSame = false;
            Row row = rowFor(notes.at(i), &m_rows.at(i), &looksSame);
            // Read before replacing the row, because rowHeight reads m_rows.
            const int height = rowHeight(i);
            m_rows[i] = std::move(row);
            if (!looksSame) {
                heights = heights || rowHeight(i) != height;
                changed << i;
            }
        }
        if (heights)
            relayout();
    } else {
        QList<Row> rows;
        rows.reserve(notes.size());
        QList<QUuid> ids;
        ids.reserve(notes.size());
        for (const NoteEntry& note : notes) {
            const qsizetype was = indexOf(note.id);
            if (was >= 0 && sameNote(m_rows.at(was).note, note)) {
                rows << m_rows.at(was);
            } else {
                bool looksSame = false;
                rows << rowFor(note, was >= 0 ? &m_rows.at(was) : nullptr, &looksSame);
                // ids.size() is the row's position in the new list, taken before its id is
                // appended.
                if (was >= 0 && !looksSame)
                    changed << ids.size();
            }
            ids << note.id;
        }
        m_rows = std::move(rows);
        setIds(std::move(ids));
    }
    // Runs after relayout or setIds, so the indexes refer to the new rows.
    for (const qsizetype index : std::as_const(changed))
        rowChanged(index);
    setSelection(selection);
}

// Only the rows that lose or gain the selection are repainted, and only when the index moves.
void NoteList::setSelection(const std::optional<QUuid>& selection) {
    const qsizetype was = m_selection ? indexOf(*m_selection) : -1;
    m_selection = selection;
    const qsizetype now = selection ? indexOf(*selection) : -1;
    if (was != now) {
        update(rowRect(was));
        update(rowRect(now));
    }
    if (now >= 0)
        setCurrentIndex(now);
}

QString NoteList::titleText(qsizetype index) const {
    return NotesRules::rowTitle(m_rows.at(index).note.title);
}

QString NoteList::previewText(qsizetype index) const {
    return m_rows.at(index).preview;
}

QString NoteList::timeText(qsizetype index) const {
    return NotesRules::timeText(m_rows.at(index).note.timestamp.toLocalTime());
}

QStringList NoteList::previewLines(qsizetype index) const {
    return DisplayText::fitLines(m_rows.at(index).preview, notePreviewFont(), textWidth(), kNotePreviewLines);
}

QString NoteList::accessibleRowName(qsizetype index) const {
    return titleText(index) + QStringLiteral(", ") + previewText(index) + QStringLiteral(", ") +
           timeText(index);
}

// Kept at 1 or more, so a very narrow widget never gives a zero or negative width to eliding and
// line fitting.
int NoteList::textWidth() const {
    return std::max(1, width() - 2 * kNotePadX);
}

// In a widget 280 wide the text width is 252, so a one-line preview 300 wide wraps and takes two
// lines.
bool NoteList::previewTakesTwoLines(qsizetype index) const {
    const Row& row = m_rows.at(index);
    return row.previewWidth < 0 || row.previewWidth > textWidth();
}

// Follows the same stack as rowHeight: padding, title, gap, one or two preview lines, gap.
QRect NoteList::timeRect(qsizetype index) const {
    const QRect row = rowRect(index);
    if (row.isNull())
        return {};
    const int preview = m_previewHeight + (previewTakesTwoLines(index) ? m_previewSpacing : 0);
    const int top = row.top() + kNotePadY + m_titleHeight + kNoteLineGap + preview + kNoteLineGap;
    return QRect(kNotePadX, top, textWidth(), m_timeHeight);
}

// With a title 18 high, a one-line preview 15 high and a time 13 high, a row that is not the last
// is 10+18+4+15+4+13+10+6 = 80; the last row has no gap below it.
int NoteList::rowHeight(qsizetype index) const {
    const int preview = m_previewHeight + (previewTakesTwoLines(index) ? m_previewSpacing : 0);
    const int gap = index < m_rows.size() - 1 ? kNoteRowGap : 0;
    return kNotePadY + m_titleHeight + kNoteLineGap + preview + kNoteLineGap + m_timeHeight + kNotePadY + gap;
}

void NoteList::paintRow(QPainter& painter, qsizetype index, const QRect& rect, const RowLook& look) {
    const bool chosen = m_selection && m_rows.at(index).note.id == *m_selection;
    // Matches rowHeight: the gap below each row but the last is left unpainted.
    const QRect body = rect.adjusted(0, 0, 0, index < m_rows.size() - 1 ? -kNoteRowGap : 0);
    QPainterPath tile;
    // The half-pixel inset keeps the 1-pixel outline on whole pixels.
    tile.addRoundedRect(QRectF(body).adjusted(0.5, 0.5, -0.5, -0.5), kNoteRadius, kNoteRadius);
    painter.fillPath(tile, QColor(255, 255, 255, chosen ? 235 : 148));
    if (chosen)
        painter.strokePath(tile, QPen(QColor(0, 0, 0, 15), 1));

    const int width = textWidth();
    int y = body.top() + kNotePadY;
    painter.setFont(noteTitleFont());
    painter.setPen(PageBits::titleColor);
    painter.drawText(QRect(kNotePadX, y, width, m_titleHeight), Qt::AlignLeft | Qt::AlignVCenter,
                     painter.fontMetrics().elidedText(titleText(index), Qt::ElideRight, width));
    y += m_titleHeight + kNoteLineGap;
    painter.setFont(notePreviewFont());
    painter.setPen(PageBits::mutedColor);
    const QStringList lines = previewLines(index);
    const int ascent = painter.fontMetrics().ascent();
    for (qsizetype i = 0; i < lines.size(); ++i)
        painter.drawText(kNotePadX, y + ascent + int(i) * m_previewSpacing, lines.at(i));
    painter.setFont(noteTimeFont());
    painter.drawText(timeRect(index), Qt::AlignLeft | Qt::AlignVCenter,
                     painter.fontMetrics().elidedText(timeText(index), Qt::ElideRight, width));
    if (look.focusRing)
        paintFocusRing(painter, body, kNoteRadius);
}

// No action means a plain press, which only selects; each callback may be unset and is then
// skipped.
void NoteList::press(qsizetype index, std::optional<int> action) {
    const QUuid id = m_rows.at(index).note.id;
    if (action == Open && opened)
        opened(id);
    else if (action == Delete && deleted)
        deleted(id);
    else if (!action && selected)
        selected(id);
}

QList<std::pair<QString, std::optional<int>>> NoteList::menuEntries() const {
    return {{QStringLiteral("Open"), int(Open)}, {QStringLiteral("Delete"), int(Delete)}};
}

// Return and Enter are consumed even when no opened callback is set; other keys go back to
// PaintedList.
bool NoteList::rowKey(qsizetype index, QKeyEvent* event) {
    if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter)
        return false;
    if (opened)
        opened(m_rows.at(index).note.id);
    return true;
}

// Moving the current row from the keyboard selects its note, as a click does.
void NoteList::currentMoved(qsizetype index) {
    press(index, std::nullopt);
}

// A new font or style changes the metrics that every row height is built from.
void NoteList::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        measure();
    PaintedList::changeEvent(event);
}
