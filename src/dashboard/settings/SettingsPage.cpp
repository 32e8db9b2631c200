/*
 * Builds the settings page as a top-to-bottom stack: header, sync-failure notice, intro, then the
 * six setting cards in display order, closed by a stretch. One help bubble floats over the stack
 * outside any layout. It follows the state's active settings help ID: each change of that ID runs
 * syncHelpBubble, which looks for the matching SettingsRow anywhere under the page, fills the
 * bubble with that row's help and moves it beside the row, or hides it when no row matches. While
 * the bubble is shown, a resize places it again after the rows have moved.
 */
#include "SettingsPage.h"

#include "DashboardLook.h"
#include "DashboardState.h"
#include "InputSettingsCard.h"
#include "ModelSettingsCard.h"
#include "OutputSettingsCards.h"
#include "PageBits.h"
#include "SettingsRow.h"
#include "ShortcutSettingsCard.h"
#include "StartupSettingsCard.h"
#include "SyncFailureNotice.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <algorithm>

using namespace SettingsRules;

// The open row's help: white, outlined in the accent, with a soft shadow. The whole layer lets the mouse
// through, so it never blocks the controls it covers.
class SettingsHelpBubble final : public QWidget {
public:
    // Margin kept on every side for the shadow. The layout margins add it to the text padding and
    // bubbleRect takes it off again, so the widget is 2 * kShadow wider and taller than the bubble
    // it draws.
    static constexpr int kShadow = 16;

    explicit SettingsHelpBubble(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("helpBubble"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(kShadow + 12, kShadow + 10, kShadow + 12, kShadow + 10);
        m_text = PageBits::label(QString(), PageBits::font(12, QFont::Medium), QColor(54, 71, 105));
        m_text->setObjectName(QStringLiteral("helpBubbleText"));
        m_text->setWordWrap(true);
        // With a fixed width and word wrap, adjustSize in setText makes long help taller, never
        // wider.
        m_text->setFixedWidth(DashboardFonts::scaled(270));
        layout->addWidget(m_text);
        hide();
    }

    QString text() const { return m_text->text(); }
    void setText(const QString& text) {
        m_text->setText(text);
        // syncHelpBubble reads bubbleRect straight after setText, so the size has to be recomputed
        // here for the new text.
        adjustSize();
    }
    // The bubble's own rectangle, without the margin its shadow is drawn in.
    QRect bubbleRect() const { return rect().adjusted(kShadow, kShadow, -kShadow, -kShadow); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The half-pixel inset puts the 1 px outline on pixel centres, so it is drawn sharp
        // instead of spread over two pixel rows.
        const QRectF bubble = QRectF(bubbleRect()).adjusted(0.5, 0.5, -0.5, -0.5);
        // A soft shadow below: rings of falling opacity, offset downwards.
        for (int ring = kShadow; ring > 0; ring -= 2) {
            // Rings 16, 14, …, 2 give eight fills. The largest reaches 8 px past the bubble, plus
            // the 6 px drop at the bottom, which is 14 px and still inside the 16 px margin. Where
            // the rings overlap, their alpha of 4 adds up.
            QPainterPath shade;
            shade.addRoundedRect(
                bubble.translated(0, 6).adjusted(-ring / 2.0, -ring / 2.0, ring / 2.0, ring / 2.0),
                12 + ring / 2.0, 12 + ring / 2.0);
            painter.fillPath(shade, QColor(0, 0, 0, 4));
        }
        QPainterPath path;
        path.addRoundedRect(bubble, 12, 12);
        // The white body is filled after the rings so it covers their inner part.
        painter.fillPath(path, Qt::white);
        painter.setPen(QPen(QColor(46, 99, 219, 61), 1));
        painter.drawPath(path);
    }

private:
    QLabel* m_text;
};

SettingsPage::SettingsPage(DashboardState& state, DashboardServices services, QWidget* parent)
    : QWidget(parent), m_state(state), m_services(services) {
    setObjectName(QStringLiteral("settingsPage"));
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(28, 42, 28, 28);
    stack->setSpacing(20);
    auto* header = new PageHeader(QStringLiteral("Settings"), nullptr);
    header->setObjectName(QStringLiteral("settingsHeader"));
    stack->addWidget(header);
    stack->addWidget(new SyncFailureNotice(m_services.syncFailures));
    stack->addWidget(
        new SectionIntro(QStringLiteral("Tune Quillvane to the way you work"),
                         QStringLiteral("Adjust microphone, language, models, shortcuts, and output "
                                        "behavior.")));
    stack->addWidget(new InputSettingsCard(m_state, m_services));
    stack->addWidget(new ModelSettingsCard(m_state, m_services));
    stack->addWidget(new ShortcutSettingsCard(m_state, m_services));
    stack->addWidget(new OutputSettingsCard(m_state, m_services));
    stack->addWidget(new StartupSettingsCard(m_state, m_services));
    stack->addWidget(new ResetSettingsCard(m_state, m_services));
    // Keeps the cards at the top when the page is taller than they are.
    stack->addStretch(1);

    // The bubble is a child of the page but is not added to the stack, so only syncHelpBubble's
    // move() places it.
    m_helpBubble = new SettingsHelpBubble(this);
    connect(&m_state, &DashboardState::activeSettingsHelpIDChanged, this, &SettingsPage::syncHelpBubble);
}

QWidget* SettingsPage::helpBubble() const {
    return m_helpBubble;
}

void SettingsPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The rows move when the page reflows; the bubble follows its row.
    if (m_helpBubble->isVisible())
        QMetaObject::invokeMethod(this, &SettingsPage::syncHelpBubble, Qt::QueuedConnection);
}

void SettingsPage::syncHelpBubble() {
    const std::optional<QString>& open = m_state.activeSettingsHelpID();
    SettingsRow* owner = nullptr;
    // findChildren searches the whole tree, so rows inside every card are checked. The first row
    // that bubbleVisible accepts owns the bubble.
    for (SettingsRow* row : findChildren<SettingsRow*>()) {
        if (bubbleVisible(open, row->rowID(), row->helpText().has_value())) {
            owner = row;
            break;
        }
    }
    if (!owner) {
        m_helpBubble->hide();
        return;
    }
    m_helpBubble->setText(*owner->helpText());
    // Below the row, indented from its text; above the row when the page ends too soon for it.
    const QRect bubble = m_helpBubble->bubbleRect();
    const QPoint text = owner->textBlock()->mapTo(this, QPoint(0, 0));
    const int rowTop = owner->mapTo(this, QPoint(0, 0)).y();
    const int rowBottom = rowTop + owner->height();
    // x and y are the drawn bubble's top-left corner. The clamp keeps the whole widget, shadow
    // margin included, about 8 px inside the right edge. For example, on an 800 px page with
    // bubble.right() at 315, x is at most 800 − 315 − 8 = 477.
    int x = std::min(text.x() + 28, width() - bubble.right() - 8);
    int y = rowBottom + 6;
    // The bubble flips above the row only when it would overrun the bottom and also fits above.
    // Otherwise it stays below, even if it is clipped.
    if (y + bubble.height() > height() && rowTop - 6 - bubble.height() >= 0)
        y = rowTop - 6 - bubble.height();
    // Subtracting the bubble's offset turns the corner into the widget position, so the shadow
    // margin hangs outside the corner. max(0, x) keeps the bubble's left edge on the page when the
    // page is narrow.
    m_helpBubble->move(std::max(0, x) - bubble.left(), y - bubble.top());
    m_helpBubble->raise();
    m_helpBubble->show();
}
