/*
 * Draws the selectable tier cards and builds the model settings card around them. Each
 * ModelOptionCard is a button that paints its own rounded frame and ring mark, with its labels
 * laid out to the right of the mark; setSelected changes only the look and the accessible checked
 * state. ModelSettingsCard writes the clicked tier to the prompt settings store. sync then reads
 * the stored tier back, marks the matching card and moves the tab stop to it. The prompt row's
 * button copies the stored custom prompt into the dashboard state and asks the state to show the
 * editor.
 */
#include "ModelSettingsCard.h"

#include "ArrowKeys.h"
#include "DashboardAccessible.h"
#include "DashboardLook.h"
#include "DashboardState.h"
#include "PageBits.h"
#include "PromptSettingsStore.h"
#include "SettingsRow.h"
#include "SettingsRules.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

using namespace SettingsRules;

namespace {

constexpr int kPadding = 14;
constexpr int kMark = 15;
// The text starts after the padding, the mark and a gap: 14 + 15 + 14 = 43 pixels from the left
// edge.
constexpr int kTextLeft = kPadding + kMark + 14;

// The layout of a card's text: it sits right of the mark and wraps inside the card.
QVBoxLayout* textLayout(QWidget* card) {
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(kTextLeft, kPadding, kPadding, kPadding);
    layout->setSpacing(4);
    return layout;
}

} // namespace

ModelOptionCard::ModelOptionCard(const QString& title, const QString& body, QString value, QWidget* parent)
    : QAbstractButton(parent), m_value(std::move(value)) {
    // The tier value doubles as the object name, so each card can be found by its value.
    setObjectName(m_value);
    setAccessibleName(title);
    setAccessibleDescription(body);
    // The cards are one choice of three: radio buttons to assistive technology and to the keyboard.
    DashboardAccessible::setRole(this, QAccessible::RadioButton);
    DashboardAccessible::setChecked(this, false);
    setFocusPolicy(Qt::StrongFocus);
    setProperty("focusRingRadius", 14);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    QVBoxLayout* layout = textLayout(this);
    QLabel* titleLabel =
        PageBits::label(title, PageBits::font(14, QFont::DemiBold), PageBits::titleColor, this);
    QLabel* bodyLabel = PageBits::label(body, PageBits::font(12), PageBits::mutedColor, this);
    bodyLabel->setWordWrap(true);
    for (QLabel* label : {titleLabel, bodyLabel}) {
        // The labels let mouse events through, so a press anywhere on the card reaches the button.
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        layout->addWidget(label);
    }
}

void ModelOptionCard::setSelected(bool selected) {
    // Unchanged state returns early, so no checked-state notice or repaint is sent for it.
    if (m_selected == selected)
        return;
    m_selected = selected;
    DashboardAccessible::setChecked(this, selected);
    update();
}

void ModelOptionCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The rectangle is inset by half a pixel so the one-pixel outline falls on pixel centres
    // inside the widget.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
    QColor fill = m_selected ? PageBits::accentColor : QColor(255, 255, 255);
    fill.setAlphaF(m_selected ? 0.1 : 0.62);
    painter.fillPath(path, fill);
    QColor stroke = m_selected ? PageBits::accentColor : QColor(0, 0, 0);
    stroke.setAlphaF(m_selected ? 0.45 : 0.04);
    painter.setPen(QPen(stroke, 1));
    painter.drawPath(path);

    // The mark: a ring, with a filled centre when selected.
    const QRectF mark(kPadding + 0.75, kPadding + 2 + 0.75, kMark - 1.5, kMark - 1.5);
    const QColor markColor = m_selected ? PageBits::accentColor : PageBits::mutedColor;
    // The ring's 15-pixel box starts at (14, 16). It is inset by 0.75, half of the 1.5 pen width,
    // so the stroke stays inside that box.
    painter.setPen(QPen(markColor, 1.5));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(mark);
    if (m_selected) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(markColor);
        painter.drawEllipse(mark.center(), 4, 4);
    }
}

ModelSettingsCard::ModelSettingsCard(DashboardState& state, DashboardServices services, QWidget* parent)
    : SettingsGroupCard(QStringLiteral("Model & Instructions"),
                        QStringLiteral("Pick the transcription style first, then add a custom system prompt "
                                       "if you want Quillvane to follow specific formatting rules."),
                        parent),
      m_state(state), m_services(services) {
    setObjectName(QStringLiteral("modelCard"));
    QVBoxLayout* stack = contentLayout();

    auto* tiers = new QVBoxLayout;
    tiers->setSpacing(10);
    for (const ModelTier& tier : modelTiers()) {
        auto* card = new ModelOptionCard(tier.title, tier.description, tier.value);
        tiers->addWidget(card);
        m_cards.append(card);
        // The card list is built by a callback from m_cards as it stands when the callback is
        // called, not copied here. Reaching a card through the arrows clicks it, so moving with
        // the arrows also stores the tier.
        ArrowKeys::install(
            card,
            [this] {
                QList<QWidget*> items;
                for (ModelOptionCard* c : std::as_const(m_cards))
                    items << c;
                return items;
            },
            ArrowKeys::Axis::Both, [](QWidget* reached) { static_cast<ModelOptionCard*>(reached)->click(); });
        // No check against the stored tier: a click on the selected card writes and notifies again.
        connect(card, &QAbstractButton::clicked, this, [this, value = tier.value] {
            PromptSettings settings = m_services.promptSettingsStore.settings();
            settings.transcriptionModel = value;
            m_services.promptSettingsStore.setSettings(settings);
        });
    }
    stack->addLayout(tiers);

    auto* edit = new QPushButton(QStringLiteral("Edit Custom System Prompt"));
    edit->setObjectName(QStringLiteral("editCustomPromptButton"));
    m_promptRow = new SettingsRow(
        m_state, QStringLiteral("Custom system prompt"), QString(),
        QStringLiteral(
            "For best results, use Keystoner Deck and AI Mode. Tidewell Blend and Zephyrix Dash may "
            "not reliably follow them."),
        settingsAccessory(edit));
    stack->addWidget(m_promptRow);
    connect(edit, &QPushButton::clicked, this, [this] {
        // The editor always starts from the prompt exactly as stored.
        m_state.setCustomPromptDraft(m_services.promptSettingsStore.settings().customPrompt);
        // The draft is set before the editor is shown, so the editor opens on it.
        m_state.setShowCustomPromptEditor(true);
    });

    QLabel* footnote = PageBits::label(
        QStringLiteral("Custom system prompts work best with Keystoner Deck and AI Mode. Tidewell Blend and "
                       "Zephyrix Dash may not reliably follow them."),
        PageBits::font(12, QFont::Medium), PageBits::mutedColor);
    footnote->setObjectName(QStringLiteral("customPromptFootnote"));
    footnote->setWordWrap(true);
    footnote->setContentsMargins(4, 0, 4, 0);
    stack->addWidget(footnote);

    // Every store change resyncs the cards and the subtitle, including a change caused by this
    // card's own click.
    connect(&m_services.promptSettingsStore, &PromptSettingsStore::settingsChanged, this,
            &ModelSettingsCard::sync);
    sync();
}

void ModelSettingsCard::sync() {
    const PromptSettings settings = m_services.promptSettingsStore.settings();
    // This is computed first because each card's tab-stop rule depends on whether any card
    // matched.
    const bool anySelected = std::any_of(m_cards.begin(), m_cards.end(), [&](const ModelOptionCard* card) {
        return card->value() == settings.transcriptionModel;
    });
    for (ModelOptionCard* card : m_cards) {
        const bool selected = card->value() == settings.transcriptionModel;
        card->setSelected(selected);
        // Tab stops at the chosen card (at the first while none is chosen); the arrows reach the others.
        const bool stop = selected || (!anySelected && card == m_cards.first());
        // The other cards keep ClickFocus, so a pointer can still focus them. With three cards and
        // a stored tier that matches none of them, the first card gets StrongFocus and the other
        // two get ClickFocus.
        card->setFocusPolicy(stop ? Qt::StrongFocus : Qt::ClickFocus);
    }
    m_promptRow->setSubtitle(customPromptSummary(settings.customPrompt));
}
