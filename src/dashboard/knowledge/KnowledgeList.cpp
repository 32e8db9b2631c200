/*
 * Paints a list of knowledge rows on top of PaintedList. Each row shows a title, the first line of
 * its subtitle, and Edit and Delete icon buttons. setRows replaces the data and hands PaintedList
 * the row ids in the same order. The overrides here supply PaintedList with row heights, button
 * rectangles, accessible names, menu entries and painting. Heights come from font metrics cached
 * at construction and refreshed on font or style changes. Presses and the Delete key end in the
 * activated or deleteRequested callbacks.
 */
#include "KnowledgeList.h"

#include "PageBits.h"

#include <QEvent>
#include <QKeyEvent>
#include <QPainter>

#include <algorithm>

namespace {

// The layout's sizes, in pixels.
constexpr int kPadX = 18;
constexpr int kPadY = 16;
constexpr int kTextGap = 5;
constexpr int kButton = 24;        // an icon button's square
constexpr int kIcon = 16;          // its icon
constexpr int kButtonGap = 14;     // between Edit and Delete
constexpr int kBeforeButtons = 24; // from the texts to Edit (the row's spacing and its spacer)
constexpr int kDivider = 1;

QFont titleFont() {
    return PageBits::font(15, QFont::Medium);
}
QFont subtitleFont() {
    return PageBits::font(13);
}

QString firstLine(const QString& text) {
    // section with 0, 0 keeps the text before the first newline, so "a\nb" gives "a", and text
    // without a newline is kept whole.
    return text.section(QLatin1Char('\n'), 0, 0);
}

} // namespace

KnowledgeList::KnowledgeList(const QString& name, QWidget* parent) : PaintedList(name, parent) {
    setObjectName(QStringLiteral("rows"));
    // These cached heights feed rowHeight and paintRow; changeEvent keeps them current.
    m_titleHeight = QFontMetrics(titleFont()).height();
    m_subtitleHeight = QFontMetrics(subtitleFont()).height();
}

void KnowledgeList::setRows(const QList<KnowledgeRow>& rows) {
    m_rows = rows;
    QList<QUuid> ids;
    ids.reserve(m_rows.size());
    for (const KnowledgeRow& row : std::as_const(m_rows))
        ids << row.id;
    // Ids go in the same order as m_rows, so an index means the same row to both classes.
    setIds(std::move(ids));
    // Whatever changed (a term or its note edited) is painted anew.
    update();
}

int KnowledgeList::rowHeight(qsizetype index) const {
    // The height is padding, the taller of the texts and a button, padding, and a divider on all
    // rows but the last. With a 20 px title and a 17 px subtitle, that is 16 + 42 + 16 + 1 = 75.
    const bool subtitle = !m_rows.at(index).subtitle.isEmpty();
    const int texts = m_titleHeight + (subtitle ? kTextGap + m_subtitleHeight : 0);
    const bool divider = index < m_rows.size() - 1;
    return kPadY + std::max(texts, kButton) + kPadY + (divider ? kDivider : 0);
}

QRect KnowledgeList::buttonRect(qsizetype index, int button) const {
    const QRect row = rowRect(index);
    // A null row rectangle gives an empty button rectangle.
    if (row.isNull())
        return {};
    const int divider = index < m_rows.size() - 1 ? kDivider : 0;
    // The button is centred in the row's height minus its divider.
    const int top = row.top() + (row.height() - divider - kButton) / 2;
    // QRect::right() is left + width - 1, hence the +1. In a 400 px row at x 0, Delete starts at
    // 358 and Edit at 358 - 14 - 24 = 320.
    const int deleteLeft = row.right() + 1 - kPadX - kButton;
    const int left = button == int(Button::Delete) ? deleteLeft : deleteLeft - kButtonGap - kButton;
    return QRect(left, top, kButton, kButton);
}

QString KnowledgeList::buttonText(int button) const {
    // Any value other than Edit is named Delete.
    return button == int(Button::Edit) ? QStringLiteral("Edit") : QStringLiteral("Delete");
}

QString KnowledgeList::accessibleButtonName(qsizetype index, int button) const {
    return buttonText(button) + QLatin1Char(' ') + m_rows.at(index).title;
}

QList<std::pair<QString, std::optional<int>>> KnowledgeList::menuEntries() const {
    // Edit carries no button, so press treats it as activating the row; Delete maps to the Delete
    // button.
    return {{QStringLiteral("Edit"), std::nullopt}, {QStringLiteral("Delete"), int(Button::Delete)}};
}

QString KnowledgeList::accessibleRowName(qsizetype index) const {
    const KnowledgeRow& row = m_rows.at(index);
    const QString line = firstLine(row.subtitle);
    // The name gives "Title, first note line", or the title alone when that line is empty.
    return line.isEmpty() ? row.title : row.title + QStringLiteral(", ") + line;
}

QSize KnowledgeList::minimumSizeHint() const {
    // Both buttons, their gaps and the padding come to 122 px, plus 40 px left for the texts; the
    // height follows sizeHint.
    return QSize(2 * kPadX + 2 * kButton + kButtonGap + kBeforeButtons + 40, sizeHint().height());
}

void KnowledgeList::paintRow(QPainter& painter, qsizetype index, const QRect& rect, const RowLook& look) {
    const QFont title = titleFont();
    const QFont subtitle = subtitleFont();
    const QFontMetrics titleMetrics(title);
    const QFontMetrics subtitleMetrics(subtitle);
    static const QIcon pencil = PageBits::icon(QStringLiteral("pencil"), PageBits::mutedColor);
    static const QIcon trash = PageBits::icon(QStringLiteral("trash"), PageBits::mutedColor);
    const KnowledgeRow& row = m_rows.at(index);
    const bool divider = index < m_rows.size() - 1;
    const QRect body = rect.adjusted(0, 0, 0, divider ? -kDivider : 0);
    const QRect edit = buttonRect(index, int(Button::Edit));
    const int textLeft = kPadX;
    // The texts end kBeforeButtons before Edit, clamped at zero in narrow rows; with Edit at 320
    // that leaves 320 - 24 - 18 = 278 px.
    const int textWidth = std::max(0, edit.left() - kBeforeButtons - textLeft);
    const QString line = firstLine(row.subtitle);
    // Room for the subtitle is kept whenever the subtitle is non-empty, the same test rowHeight
    // uses; the block of texts is then centred in the body.
    const int textsHeight =
        m_titleHeight + (line.isEmpty() && row.subtitle.isEmpty() ? 0 : kTextGap + m_subtitleHeight);
    int y = body.top() + (body.height() - textsHeight) / 2;
    painter.setFont(title);
    painter.setPen(PageBits::titleColor);
    painter.drawText(QRect(textLeft, y, textWidth, m_titleHeight), Qt::AlignLeft | Qt::AlignVCenter,
                     titleMetrics.elidedText(row.title, Qt::ElideRight, textWidth));
    if (!row.subtitle.isEmpty()) {
        y += m_titleHeight + kTextGap;
        painter.setFont(subtitle);
        painter.setPen(PageBits::mutedColor);
        painter.drawText(QRect(textLeft, y, textWidth, m_subtitleHeight), Qt::AlignLeft | Qt::AlignVCenter,
                         subtitleMetrics.elidedText(line, Qt::ElideRight, textWidth));
    }
    for (const Button button : {Button::Edit, Button::Delete}) {
        const QRect square = buttonRect(index, int(button));
        const bool hovered = look.hoveredButton == int(button);
        const bool down = look.pressedButton == int(button);
        if (hovered || down) {
            painter.setPen(Qt::NoPen);
            // A pressed button gets a darker fill than a hovered one (alpha 28 against 14).
            painter.setBrush(QColor(0, 0, 0, down ? 28 : 14));
            painter.drawRoundedRect(QRectF(square), 6, 6);
        }
        const QIcon& icon = button == Button::Edit ? pencil : trash;
        // The centre of a 24 px square sits 11 px in, so the 16 px icon starts 4 px in and leaves
        // 4 px on each side.
        icon.paint(&painter,
                   QRect(square.center() - QPoint(kIcon / 2 - 1, kIcon / 2 - 1), QSize(kIcon, kIcon)));
    }
    if (divider) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0, 0, 0, 20));
        // The divider fills the row's last pixel line, the one cut from the body, and is inset by
        // kPadX on both sides.
        painter.drawRect(QRect(kPadX, rect.bottom(), rect.width() - 2 * kPadX, kDivider));
    }
    if (look.focusRing)
        paintFocusRing(painter, body, 12);
}

void KnowledgeList::press(qsizetype index, std::optional<int> button) {
    // This is a copy, so the row handed to a callback stays valid even if that callback replaces
    // the rows through setRows.
    const KnowledgeRow row = m_rows.at(index);
    // An unset callback is skipped; Edit, or no button at all, activates the row.
    if (button == int(Button::Delete)) {
        if (deleteRequested)
            deleteRequested(row);
    } else if (activated) {
        activated(row);
    }
}

bool KnowledgeList::rowKey(qsizetype index, QKeyEvent* event) {
    // Other keys return false, reporting them as not handled here.
    if (event->key() != Qt::Key_Delete)
        return false;
    press(index, int(Button::Delete));
    return true;
}

void KnowledgeList::changeEvent(QEvent* event) {
    // A font or style change measures the two fonts again before the base class handles the event.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        m_titleHeight = QFontMetrics(titleFont()).height();
        m_subtitleHeight = QFontMetrics(subtitleFont()).height();
    }
    PaintedList::changeEvent(event);
}
