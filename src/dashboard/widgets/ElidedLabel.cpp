/*
 * Two plain-text labels that wrap text at word boundaries into a bounded number of lines through
 * DisplayText::fitLines, ending the last kept line in "…" when the text is cut. ElidedLabel is a
 * bare QWidget that keeps the lines of a single width and paints them from its top-left corner in
 * its own colour, or else in the palette's window text. ElidingLabel builds on QLabel, takes its
 * text and margins from it, and keeps the lines of the last few widths. In both, sizeHint,
 * heightForWidth and paintEvent read the same line cache, so every change that alters line breaks
 * must clear it.
 */
#include "ElidedLabel.h"

#include "DisplayText.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QStyle>

#include <cmath>

// A count below 1 becomes 1, so this label always has room for at least one line.
ElidedLabel::ElidedLabel(int maxLines, QWidget* parent) : QWidget(parent), m_maxLines(qMax(1, maxLines)) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Height-for-width makes layouts ask heightForWidth, so the label grows by whole lines as the
    // text wraps.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void ElidedLabel::setText(const QString& text) {
    // The same text keeps the cached lines and the geometry, with no relayout or repaint.
    if (m_text == text) {
        return;
    }
    m_text = text;
    // -1 marks the cached lines stale, so the next displayedLines call lays them out again.
    m_linesWidth = -1;
    // The line count may change with the text, so the layout must ask heightForWidth again.
    updateGeometry();
    update();
}

void ElidedLabel::setColor(const QColor& color) {
    m_color = color;
    update();
}

QStringList ElidedLabel::displayedLines(int width) const {
    // Only one width is cached: asking in turn for two widths lays the text out on every call.
    if (width != m_linesWidth) {
        m_lines = DisplayText::fitLines(m_text, font(), width, m_maxLines);
        m_linesWidth = width;
    }
    return m_lines;
}

bool ElidedLabel::isElided(int width) const {
    const QStringList lines = displayedLines(width);
    // Any last line ending in U+2026 counts, including a text that ends in "…" itself.
    return !lines.isEmpty() && lines.last().endsWith(QChar(0x2026));
}

QSize ElidedLabel::sizeHint() const {
    constexpr int kIdealWidth = 400;
    const QFontMetrics metrics(font());
    // The hint is the width of the text's start that fits one 400 px line, capped at 400; a start
    // measuring 250 px gives width 250 and heightForWidth(250) as height.
    const QString start = DisplayText::clip(m_text, DisplayText::lineBudget(metrics, kIdealWidth));
    const int width = qMin(metrics.horizontalAdvance(start), kIdealWidth);
    return {width, heightForWidth(width)};
}

QSize ElidedLabel::minimumSizeHint() const {
    const QFontMetrics metrics(font());
    // About four average characters wide and one line tall, so a layout can narrow the label a
    // long way.
    return {metrics.averageCharWidth() * 4, metrics.height()};
}

int ElidedLabel::heightForWidth(int width) const {
    const QFontMetrics metrics(font());
    // An empty text is still one line tall; three lines at a line spacing of 18 give 54.
    return int(qMax<qsizetype>(1, displayedLines(width).size())) * metrics.lineSpacing();
}

void ElidedLabel::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange) {
        // Line breaks depend on the font's metrics, so a new font invalidates the cached lines.
        m_linesWidth = -1;
    }
    QWidget::changeEvent(event);
}

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(m_color.isValid() ? m_color : palette().color(QPalette::WindowText));
    const QFontMetrics metrics(font());
    // The first baseline sits one ascent down, so the glyphs start at the top edge.
    int y = metrics.ascent();
    for (const QString& line : displayedLines(width())) {
        painter.drawText(0, y, line);
        y += metrics.lineSpacing();
    }
}

// Here 0 is kept and means no limit, which linesFor caps at kMostLines.
ElidingLabel::ElidingLabel(int maxLines, QWidget* parent) : QLabel(parent), m_maxLines(qMax(0, maxLines)) {
    setTextFormat(Qt::PlainText);
    // One line: a fixed height with no height-for-width, so the label never grows when wrapped.
    QSizePolicy policy(QSizePolicy::Preferred, m_maxLines == 1 ? QSizePolicy::Fixed : QSizePolicy::Preferred);
    policy.setHeightForWidth(m_maxLines != 1);
    setSizePolicy(policy);
}

QStringList ElidingLabel::linesFor(int width) const {
    const QMargins margins = contentsMargins();
    // The cache holds only for one text and one set of margins; a change to either drops every
    // width.
    if (m_measuredText != text() || m_measuredMargins != margins) {
        m_measured.clear();
        m_measuredText = text();
        m_measuredMargins = margins;
    }
    for (const auto& [known, lines] : std::as_const(m_measured)) {
        if (known == width) {
            return lines;
        }
    }
    // No limit still means a bounded text: a label never lays out more than a page of lines.
    constexpr int kMostLines = 200;
    QStringList lines = DisplayText::fitLines(text(), font(), width - margins.left() - margins.right(),
                                              m_maxLines > 0 ? m_maxLines : kMostLines);
    // Newest first; past kRemembered widths the oldest is dropped.
    m_measured.prepend({width, lines});
    if (m_measured.size() > kRemembered) {
        m_measured.removeLast();
    }
    return lines;
}

void ElidingLabel::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        m_measured.clear();
    }
    QLabel::changeEvent(event);
}

QStringList ElidingLabel::displayedLines() const {
    return linesFor(width());
}

bool ElidingLabel::isElided() const {
    const QStringList lines = displayedLines();
    // A text that itself ends in "…" is never reported as elided.
    return !lines.isEmpty() && lines.last().endsWith(QChar(0x2026)) && !text().endsWith(QChar(0x2026));
}

QSize ElidingLabel::sizeHint() const {
    const QMargins margins = contentsMargins();
    // Rounded up, so the text laid out at that width keeps to one line.
    int width = int(std::ceil(QFontMetricsF(font()).horizontalAdvance(
                    QString(text()).replace(QLatin1Char('\n'), QLatin1Char(' '))))) +
                1;
    // Newlines are measured as spaces, so the hint is the whole text on one line: an advance of
    // 120.3 px gives 121 + 1 = 122, plus the margins.
    width += margins.left() + margins.right();
    return {width, heightForWidth(width)};
}

QSize ElidingLabel::minimumSizeHint() const {
    const QMargins margins = contentsMargins();
    // Room for "Wi…", so the narrowest label still shows two characters and the ellipsis.
    return {fontMetrics().horizontalAdvance(QStringLiteral("Wi\u2026")) + margins.left() + margins.right(),
            fontMetrics().height() + margins.top() + margins.bottom()};
}

int ElidingLabel::heightForWidth(int width) const {
    const QMargins margins = contentsMargins();
    // The first line costs the font's height and each further line one line spacing: three lines
    // at spacing 18 and height 16 give 2 × 18 + 16 = 52, plus the margins.
    const int lines = m_maxLines == 1 ? 1 : int(qMax<qsizetype>(1, linesFor(width).size()));
    return (lines - 1) * fontMetrics().lineSpacing() + fontMetrics().height() + margins.top() +
           margins.bottom();
}

void ElidingLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QStringList lines = displayedLines();
    const QRect room = contentsRect();
    const int lineSpacing = fontMetrics().lineSpacing();
    const int height = lines.isEmpty() ? 0 : (int(lines.size()) - 1) * lineSpacing + fontMetrics().height();
    // One line follows the label's vertical alignment; wrapped lines start at the top.
    int top = room.top();
    if (m_maxLines == 1 && (alignment() & Qt::AlignVCenter)) {
        top += (room.height() - height) / 2;
    } else if (m_maxLines == 1 && (alignment() & Qt::AlignBottom)) {
        top += room.height() - height;
    }
    // Only the horizontal alignment is kept; each line is centred vertically in its own band one
    // font height tall.
    const int horizontal = int(alignment() & Qt::AlignHorizontal_Mask);
    for (const QString& line : lines) {
        const QRect band(room.left(), top, room.width(), fontMetrics().height());
        // The style draws with the palette, the enabled state and the foreground role, so a
        // disabled label looks disabled.
        style()->drawItemText(&painter, band, horizontal | Qt::AlignVCenter, palette(), isEnabled(), line,
                              foregroundRole());
        top += lineSpacing;
    }
}
