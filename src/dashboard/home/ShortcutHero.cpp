#include "ShortcutHero.h"

#include "AppSettings.h"
#include "DashboardLook.h"
#include "DictationCoordinator.h"
#include "ElidedLabel.h"
#include "HomeRules.h"
#include "RetryLine.h"
#include "SessionCoordinator.h"
#include "SymbolIcons.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
using namespace DashboardPalette;

// One shortcut card: the caption over the keys, on a tile that darkens the hero (white text stays at
// 4.5:1 or more over the gradient's light end).
class ShortcutPill : public RoundedBackground {
public:
    ShortcutPill(const QString& caption, QLabel*& value, QWidget* parent)
        : RoundedBackground(12, black(0.16), {}, parent) {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(12, 9, 12, 9);
        column->setSpacing(3);
        column->setSizeConstraint(QLayout::SetMinimumSize);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        column->addWidget(makeLabel(caption, DashboardFonts::font(11, QFont::DemiBold), white(0.92), this));
        value = makeLabel({}, DashboardFonts::font(13, QFont::Bold), Qt::white, this);
        column->addWidget(value);
    }
};

QCoro::Task<> retryFrom(QPointer<ShortcutHero> hero, DictationCoordinator& dictation,
                        std::function<void()> finished) {
    co_await dictation.retryLastSubmission();
    if (hero) {
        finished();
    }
}
} // namespace

ShortcutHero::ShortcutHero(AppSettings& settings, SessionCoordinator& session,
                           DictationCoordinator& dictation, QWidget* parent)
    : QWidget(parent), m_settings(settings), m_session(session), m_dictation(dictation) {
    setObjectName(QStringLiteral("shortcutHero"));
    setMinimumHeight(178);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    auto* column = new QVBoxLayout(this);
    column->setSizeConstraint(QLayout::SetMinimumSize);
    column->setContentsMargins(28, 28, 28, 28);
    column->setSpacing(14);

    m_title = makeLabel({}, DashboardFonts::serif(33, QFont::DemiBold), Qt::white, this);
    m_title->setObjectName(QStringLiteral("shortcutHeroTitle"));
    m_title->setWordWrap(true);
    column->addWidget(m_title);

    m_subtitle = makeLabel({}, DashboardFonts::font(15, QFont::Medium), white(0.92), this);
    m_subtitle->setObjectName(QStringLiteral("shortcutHeroSubtitle"));
    m_subtitle->setWordWrap(true);
    m_subtitle->setMaximumWidth(620);
    // In a row of its own, so the height it is given is measured at the width it gets.
    auto* subtitleRow = new QHBoxLayout();
    subtitleRow->setContentsMargins(0, 0, 0, 0);
    subtitleRow->addWidget(m_subtitle, 1);
    subtitleRow->addStretch(0);
    column->addLayout(subtitleRow);

    auto* pills = new QHBoxLayout();
    pills->setSpacing(12);
    auto* dictate = new ShortcutPill(QStringLiteral("Dictate"), m_dictateValue, this);
    auto* aiMode = new ShortcutPill(QStringLiteral("AI Mode"), m_aiModeValue, this);
    m_dictateValue->setObjectName(QStringLiteral("dictatePillValue"));
    m_aiModeValue->setObjectName(QStringLiteral("aiModePillValue"));
    pills->addWidget(dictate);
    pills->addWidget(aiMode);
    pills->addStretch(1);
    column->addLayout(pills);

    auto* saved = new QHBoxLayout();
    saved->setSpacing(8);
    saved->addWidget(new SymbolView(QStringLiteral("hourglass.bottomhalf.filled"), 13, white(0.96), this));
    m_timeSaved = makeLabel({}, DashboardFonts::font(13, QFont::DemiBold), white(0.96), this);
    m_timeSaved->setObjectName(QStringLiteral("timeSaved"));
    saved->addWidget(m_timeSaved);
    saved->addStretch(1);
    column->addSpacing(4);
    column->addLayout(saved);

    m_retryRow = new QWidget(this);
    m_retryRow->setObjectName(QStringLiteral("retryRow"));
    m_retryLayout = new QGridLayout(m_retryRow);
    auto* retry = m_retryLayout;
    retry->setContentsMargins(0, 2, 0, 0);
    retry->setHorizontalSpacing(10);
    retry->setVerticalSpacing(8);
    m_retryButton =
        new DashboardSecondaryButton(QStringLiteral("Retry Last Submission"), accentColor(), m_retryRow);
    m_retryButton->setObjectName(QStringLiteral("retryButton"));
    retry->addWidget(m_retryButton, 0, 0, Qt::AlignVCenter);
    m_discardButton =
        new DashboardSecondaryButton(QStringLiteral("Discard Recording"), accentColor(), m_retryRow);
    m_discardButton->setObjectName(QStringLiteral("discardRetryButton"));
    retry->addWidget(m_discardButton, 0, 1, Qt::AlignVCenter);
    m_errorLine = new RetryLine(m_retryRow);
    m_errorLine->setObjectName(QStringLiteral("retryError"));
    m_errorLine->setFont(DashboardFonts::font(12, QFont::DemiBold));
    m_errorLine->setColor(white(0.92));
    // The message beside the buttons, centred on them (under them where the banner is too narrow for it:
    // see placeRetryLine); without a message the buttons keep their own width.
    retry->addWidget(m_errorLine, 0, 2, Qt::AlignVCenter);
    retry->setColumnStretch(2, 1);
    column->addWidget(m_retryRow);
    connect(m_retryButton, &QPushButton::clicked, this, &ShortcutHero::startRetry);
    connect(m_discardButton, &QPushButton::clicked, this, &ShortcutHero::askToDiscard);

    connect(&m_settings, &AppSettings::hotkeyChanged, this, &ShortcutHero::sync);
    connect(&m_settings, &AppSettings::smartEditHotkeyChanged, this, &ShortcutHero::sync);
    connect(&m_session, &SessionCoordinator::totalWordsChanged, this, &ShortcutHero::sync);
    connect(&m_session, &SessionCoordinator::totalMinutesChanged, this, &ShortcutHero::sync);
    connect(&m_dictation, &DictationCoordinator::canRetryLastSubmissionChanged, this, &ShortcutHero::sync);
    connect(&m_dictation, &DictationCoordinator::retryLineChanged, this, &ShortcutHero::sync);
    sync();
}

void ShortcutHero::sync() {
    const QString dictation = m_settings.hotkey().displayString();
    const QString aiMode = m_settings.smartEditHotkey().displayString();
    m_title->setText(QStringLiteral("Hold ") + dictation + QStringLiteral(" to dictate anywhere."));
    m_subtitle->setText(
        QStringLiteral("Quillvane keeps punctuation, formatting, and app context aligned while you "
                       "work. AI Mode is always one shortcut away with ") +
        aiMode + QStringLiteral("."));
    m_dictateValue->setText(dictation);
    m_aiModeValue->setText(aiMode);
    m_timeSaved->setText(HomeRules::timeSavedSummary(m_session.totalWords(), m_session.totalMinutes()) +
                         QStringLiteral(" compared with typing"));

    // The line belongs to the recording Retry sends (or says where the last retry's text went).
    const bool canRetry = m_dictation.canRetryLastSubmission();
    const std::optional<QString>& line = m_dictation.retryLine();
    m_errorLine->present(line);
    m_retryRow->setVisible(canRetry || line.has_value());
    // While a retry runs the button refuses presses (startRetry). Disabled it would pass the keyboard on
    // down the page (to the history, which scrolls to its row), so the button that holds the keyboard
    // stays enabled until the retry ends; one that does not is disabled, as it shows.
    m_retryButton->setEnabled(canRetry && (!m_retryInFlight || m_retryButton->hasFocus()));
    m_discardButton->setVisible(canRetry);
    m_discardButton->setEnabled(canRetry && !m_retryInFlight);
    placeRetryLine();
    // Why it is offered, for a screen reader on the button.
    if (const QString why = canRetry ? line.value_or(QString()) : QString();
        why != m_retryButton->accessibleDescription()) {
        m_retryButton->setAccessibleDescription(why);
    }
}

void ShortcutHero::placeRetryLine() {
    // The line wants room for a few words a line beside the buttons; narrower, it goes under them.
    constexpr int kLeastLineWidth = 260;
    const int buttons = m_retryButton->sizeHint().width() +
                        (m_discardButton->isVisibleTo(this) ? m_discardButton->sizeHint().width() + 10 : 0);
    const bool under = width() - 56 - buttons - 10 < kLeastLineWidth;
    int row = 0, column = 0, rowSpan = 0, columnSpan = 0;
    m_retryLayout->getItemPosition(m_retryLayout->indexOf(m_errorLine), &row, &column, &rowSpan, &columnSpan);
    if ((row == 1) == under) {
        return;
    }
    m_retryLayout->removeWidget(m_errorLine);
    if (under) {
        m_retryLayout->addWidget(m_errorLine, 1, 0, 1, 3, Qt::AlignVCenter);
    } else {
        m_retryLayout->addWidget(m_errorLine, 0, 2, Qt::AlignVCenter);
    }
}

void ShortcutHero::askToDiscard() {
    if (m_retryInFlight || !m_dictation.canRetryLastSubmission()) {
        return;
    }
    if (m_discardQuestion) {
        m_discardQuestion->raise();
        return;
    }
    // The user's words go for good: asked once more, "Keep" by default.
    auto* box =
        new QMessageBox(QMessageBox::Question, QStringLiteral("Discard the recording?"),
                        QStringLiteral("The recording kept for Retry is deleted, and its words cannot be "
                                       "sent again."),
                        QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("discardRetryQuestion"));
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton* discard = box->addButton(QStringLiteral("Discard"), QMessageBox::DestructiveRole);
    box->setDefaultButton(box->addButton(QStringLiteral("Keep"), QMessageBox::RejectRole));
    connect(box, &QMessageBox::buttonClicked, this, [this, discard](QAbstractButton* clicked) {
        if (clicked == discard && !m_retryInFlight) {
            m_dictation.discardRetryRecording();
        }
    });
    m_discardQuestion = box;
    box->open();
}

void ShortcutHero::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeRetryLine();
}

void ShortcutHero::startRetry() {
    if (m_retryInFlight || !m_dictation.canRetryLastSubmission()) {
        return;
    }
    m_retryInFlight = true;
    sync();
    QPointer<ShortcutHero> self(this);
    retryFrom(self, m_dictation, [self] {
        self->m_retryInFlight = false;
        self->sync();
    });
}

void ShortcutHero::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), 24, 24);
    painter.setClipPath(clip);
    painter.fillPath(clip, heroBackground(QRectF(rect())));
    // The decorative circle: 230 px, moved 460 px right of the leading edge and 50 px up.
    const QRectF circle(460, (height() - 230) / 2.0 - 50, 230, 230);
    painter.setPen(Qt::NoPen);
    painter.setBrush(white(0.1));
    painter.drawEllipse(circle);
}
