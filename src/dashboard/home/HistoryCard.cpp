#include "HistoryCard.h"

#include "Clock.h"
#include "DashboardState.h"
#include "HistoryList.h"
#include "HomeRules.h"
#include "Scheduler.h"
#include "TranscriptionHistoryStore.h"
#include "WidgetLifetime.h"

#include <QBoxLayout>
#include <QCoreApplication>
#include <QHash>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace {
using namespace DashboardPalette;

// The hover label above a copy button.
class HoverBubble : public QLabel {
public:
    explicit HoverBubble(QWidget* parent) : QLabel(parent) {
        setObjectName(QStringLiteral("copyBubble"));
        setTextFormat(Qt::PlainText);
        setText(QStringLiteral("Copy Transcript"));
        setFont(DashboardFonts::font(11, QFont::DemiBold));
        setContentsMargins(8, 5, 8, 5);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        adjustSize();
        hide();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
        painter.fillPath(path, black(0.72));
        painter.setPen(Qt::white);
        painter.setFont(font());
        painter.drawText(rect(), Qt::AlignCenter, text());
    }
};

QLabel* dayHeading(QWidget* parent) {
    QLabel* heading = makeLabel(QString(), DashboardFonts::font(12, QFont::DemiBold), mutedColor(), parent);
    heading->setObjectName(QStringLiteral("historyHeading"));
    return heading;
}

} // namespace

HistoryCard::HistoryCard(TranscriptionHistoryStore& store, DashboardState& state, QWidget* parent)
    : SurfaceCard(parent), m_store(store), m_state(state) {
    setObjectName(QStringLiteral("historyCard"));
    contentLayout()->setSpacing(14);
    m_emptyHeading = dayHeading(this);
    m_emptyHeading->setText(QStringLiteral("Today").toUpper());
    contentLayout()->addWidget(m_emptyHeading);
    m_empty =
        makeLabel(QStringLiteral("No saved transcripts yet."), DashboardFonts::font(13), mutedColor(), this);
    m_empty->setObjectName(QStringLiteral("historyEmpty"));
    contentLayout()->addWidget(m_empty);
    m_days = new QWidget(this);
    m_days->setObjectName(QStringLiteral("historyDays"));
    auto* days = new QVBoxLayout(m_days);
    days->setContentsMargins(0, 0, 0, 0);
    days->setSpacing(14);
    contentLayout()->addWidget(m_days);

    m_bubble = new HoverBubble(this);
    connect(&m_state, &DashboardState::hoveredHistoryIDChanged, this, &HistoryCard::syncBubble);
    connect(&m_store, &TranscriptionHistoryStore::entriesChanged, this, &HistoryCard::rebuild);
    rebuild();
}

HistoryCard::~HistoryCard() {
    m_ticks.cancel();
}

void HistoryCard::showEvent(QShowEvent* event) {
    SurfaceCard::showEvent(event);
    // The relative times and the day headings move on while the card is shown, once a minute; while it
    // is hidden nothing wakes up, and showing it again brings them up to date at once.
    rebuild();
    m_ticks.cancel();
    m_ticks = Scheduler::current().repeating(kRefreshInterval, [this] { rebuild(); });
}

void HistoryCard::hideEvent(QHideEvent* event) {
    SurfaceCard::hideEvent(event);
    m_ticks.cancel();
}

void HistoryCard::syncBubble() {
    const auto hovered = m_state.hoveredHistoryID();
    m_bubble->hide();
    if (!hovered) {
        return;
    }
    for (const Day& day : std::as_const(m_dayGroups)) {
        const qsizetype index = day.list->indexOf(*hovered);
        if (index < 0 || !day.list->isVisibleTo(this))
            continue;
        const QRect button = day.list->copyButtonRect(index);
        const QPoint topRight = day.list->mapTo(this, button.topRight() + QPoint(1, 0));
        // Above the button's trailing edge, inside the card (its text grows with the desktop's font).
        const int x =
            std::clamp(topRight.x() - m_bubble->width(), 0, std::max(0, width() - m_bubble->width()));
        m_bubble->move(x, std::max(0, topRight.y() - std::max(28, m_bubble->height() + 4)));
        m_bubble->show();
        m_bubble->raise();
    }
}

void HistoryCard::rebuild() {
    // One heading and list per day, newest day first. The lists of days still shown are kept (and their
    // rows with them); what is no longer shown goes after the current event.
    const QDateTime now = Clock::current().now();
    const QList<TranscriptionHistoryEntry>& entries = m_store.entries();
    const qsizetype shown = qMin<qsizetype>(entries.size(), kShownEntries);

    QHash<QDate, Day> previousDays;
    std::swap(previousDays, m_dayGroups);
    QList<QDate> dayOrder;
    QHash<QDate, QList<TranscriptionHistoryEntry>> entriesOfDay;
    for (qsizetype i = 0; i < shown; ++i) {
        const TranscriptionHistoryEntry& entry = entries[i];
        const QDate date = HomeRules::historyDay(entry.timestamp);
        if (!m_dayGroups.contains(date)) {
            Day day = previousDays.take(date);
            if (!day.group) {
                day = makeDay();
            }
            const QString heading = HomeRules::historyDayHeading(entry.timestamp, now).toUpper();
            if (day.heading->text() != heading) {
                day.heading->setText(heading);
                day.list->setListName(heading);
            }
            m_dayGroups.insert(date, day);
            dayOrder.append(date);
        }
        entriesOfDay[date].append(entry);
    }
    for (const Day& day : std::as_const(previousDays)) {
        m_days->layout()->removeWidget(day.group);
    }
    // Only what is out of place moves: a new day is one insertion.
    auto* box = static_cast<QBoxLayout*>(m_days->layout());
    QList<HistoryList*> lists;
    for (int i = 0; i < dayOrder.size(); ++i) {
        const Day& day = m_dayGroups[dayOrder.at(i)];
        day.list->setEntries(entriesOfDay.value(dayOrder.at(i)), now);
        lists << day.list;
        const QLayoutItem* item = box->itemAt(i);
        if (!item || item->widget() != day.group) {
            box->removeWidget(day.group);
            box->insertWidget(i, day.group);
        }
        day.group->show();
    }
    // Tab follows the screen, and Up and Down go on from one day's list into the next.
    for (qsizetype i = 0; i < lists.size(); ++i) {
        HistoryList* above = i > 0 ? lists.at(i - 1) : nullptr;
        HistoryList* below = i + 1 < lists.size() ? lists.at(i + 1) : nullptr;
        HistoryList* list = lists.at(i);
        if (above)
            QWidget::setTabOrder(above, list);
        list->leaveUp = above ? std::function<void()>([above] {
            above->setCurrentIndex(above->count() - 1);
            above->setFocus(Qt::OtherFocusReason);
        })
                              : std::function<void()>();
        list->leaveDown = below ? std::function<void()>([below] {
            below->setCurrentIndex(0);
            below->setFocus(Qt::OtherFocusReason);
        })
                                : std::function<void()>();
    }
    for (const Day& day : std::as_const(previousDays)) {
        discardLater(day.group);
    }
    m_emptyHeading->setVisible(shown == 0);
    m_empty->setVisible(shown == 0);
    m_days->setVisible(shown > 0);
    if (const auto hovered = m_state.hoveredHistoryID(); hovered) {
        syncBubble();
    }
    if (isVisible()) {
        settleLayouts();
    }
}

// A new row's height follows its width, known only once the list has laid it out, and the card, the
// days and the page follow the row: each level would settle on its own turn of the event loop, and
// the window would be painted (and sent to the X server) once per level. The layouts settle now instead,
// before the one paint that shows the new entry.
void HistoryCard::settleLayouts() {
    for (int round = 0; round < 8; ++round) {
        if (!QCoreApplication::instance()) {
            return;
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    }
}

HistoryCard::Day HistoryCard::makeDay() {
    Day day;
    day.group = new QWidget(m_days);
    day.group->setObjectName(QStringLiteral("historyDay"));
    auto* column = new QVBoxLayout(day.group);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    day.heading = dayHeading(day.group);
    column->addWidget(day.heading);
    day.background = new RoundedBackground(16, white(0.55), black(0.04), day.group);
    day.background->setObjectName(QStringLiteral("historyList"));
    auto* rows = new QVBoxLayout(day.background);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    day.list = new HistoryList(day.background);
    day.list->hovered = [this](const std::optional<QUuid>& id) { m_state.setHoveredHistoryID(id); };
    rows->addWidget(day.list);
    column->addWidget(day.background);
    return day;
}
