/*
 * Builds the home page: a header whose title and usage chips follow the account and the session
 * totals, the storage notice, a backend line with a forget button, the shortcut hero and the
 * history card. The three chips are built in three arrangements (one row, two rows, three rows),
 * each handed to FitToWidth as an alternative; every chip label is recorded in m_chipTexts with
 * its kind, so syncHeader fills the labels of all arrangements from the same totals. syncHeader
 * runs on auth and session changes, syncBackendLine on backend address changes, and each runs once
 * during construction.
 */
#include "HomePage.h"

#include "AccountRules.h"
#include "AppSettings.h"
#include "AuthStore.h"
#include "DashboardLook.h"
#include "DashboardServices.h"
#include "EnvLoader.h"
#include "FitToWidth.h"
#include "HistoryCard.h"
#include "HomeRules.h"
#include "SessionCoordinator.h"
#include "ShortcutHero.h"
#include "StorageNoticeLabel.h"
#include "SymbolIcons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace {
using namespace DashboardPalette;

// Selects the formatting in syncHeader: the one-row arrangement uses WordsWithSuffix and Minutes,
// the others Words and ShortMinutes.
enum ChipText { WordsWithSuffix, Words, Minutes, ShortMinutes, Pace };

// One usage figure: a symbol and one line of text on a pale capsule.
class StatChip : public RoundedBackground {
public:
    // `text` is an out-parameter: the constructor stores the label it creates there, for the
    // caller to record.
    StatChip(const QString& symbol, QLabel*& text, QWidget* parent)
        : RoundedBackground(-1, QColor::fromRgbF(0.96, 0.97, 1.0), {}, parent) {
        setObjectName(QStringLiteral("statChip"));
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(12, 8, 12, 8);
        row->setSpacing(8);
        row->addWidget(new SymbolView(symbol, 12, bodyColor(), this));
        text = makeLabel({}, DashboardFonts::font(12, QFont::DemiBold), bodyColor(), this);
        text->setObjectName(QStringLiteral("statChipText"));
        row->addWidget(text);
        // Fixed keeps each chip at its size hint, so the rows do not stretch them.
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
};
} // namespace

HomePage::HomePage(DashboardState& state, DashboardServices& services, QWidget* parent)
    : QWidget(parent), m_services(services) {
    setObjectName(QStringLiteral("homePage"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(28, 42, 28, 28);
    column->setSpacing(24);

    m_chips = new FitToWidth();
    m_chips->setObjectName(QStringLiteral("homeStatChips"));
    // Records the new label with its kind; with three chips in each of three arrangements,
    // m_chipTexts ends up with nine entries.
    auto chip = [this](const QString& symbol, int text, QWidget* parent) {
        QLabel* label = nullptr;
        auto* widget = new StatChip(symbol, label, parent);
        m_chipTexts.append({label, text});
        return widget;
    };
    const QString rocket = QStringLiteral("rocket.fill");
    const QString clock = QStringLiteral("clock.fill");
    const QString medal = QStringLiteral("medal.fill");

    // The one-row arrangement, with the longer texts.
    auto* oneRow = new QWidget();
    auto* one = new QHBoxLayout(oneRow);
    one->setContentsMargins(0, 0, 0, 0);
    one->setSpacing(10);
    one->addWidget(chip(rocket, WordsWithSuffix, oneRow));
    one->addWidget(chip(clock, Minutes, oneRow));
    one->addWidget(chip(medal, Pace, oneRow));
    m_chips->addAlternative(oneRow);

    auto* twoRows = new QWidget();
    auto* two = new QVBoxLayout(twoRows);
    two->setContentsMargins(0, 0, 0, 0);
    two->setSpacing(8);
    // Both rows keep to the trailing edge, their chips side by side at their own widths.
    auto* firstRow = new QHBoxLayout();
    firstRow->setSpacing(8);
    // The leading stretch pushes this row's chips to the trailing edge.
    firstRow->addStretch(1);
    firstRow->addWidget(chip(rocket, Words, twoRows));
    firstRow->addWidget(chip(clock, ShortMinutes, twoRows));
    two->addLayout(firstRow);
    // The pace chip sits alone on the second row, right-aligned like the first.
    two->addWidget(chip(medal, Pace, twoRows), 0, Qt::AlignRight);
    m_chips->addAlternative(twoRows);

    auto* threeRows = new QWidget();
    auto* three = new QVBoxLayout(threeRows);
    three->setContentsMargins(0, 0, 0, 0);
    three->setSpacing(8);
    three->addWidget(chip(rocket, Words, threeRows), 0, Qt::AlignRight);
    three->addWidget(chip(clock, ShortMinutes, threeRows), 0, Qt::AlignRight);
    three->addWidget(chip(medal, Pace, threeRows), 0, Qt::AlignRight);
    m_chips->addAlternative(threeRows);

    m_header = new PageHeader(QString(), m_chips, this);
    m_header->titleLabel()->setObjectName(QStringLiteral("homeTitle"));
    column->addWidget(m_header);
    column->addWidget(new StorageNoticeLabel(this));
    // Where the recordings and the session go, when that is not the built-in service, and which of the
    // user's .env files were not read.
    m_backendLine = makeLabel({}, DashboardFonts::font(12), bodyColor(), this);
    m_backendLine->setObjectName(QStringLiteral("homeBackendLine"));
    m_backendLine->setWordWrap(true);
    // Selectable so the address can be copied.
    m_backendLine->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // An address the settings keep (typed, or left by an earlier version's reset) can be forgotten here:
    // the environment's or the built-in one is used from then on.
    m_forgetBackend =
        new DashboardSecondaryButton(HomeRules::forgetBackendTitle, DashboardPalette::accentColor(), this);
    m_forgetBackend->setObjectName(QStringLiteral("homeForgetBackendButton"));
    m_forgetBackend->setAccessibleName(HomeRules::forgetBackendTitle);
    // The click only changes the settings; the line itself is refreshed by syncBackendLine, not
    // here.
    connect(m_forgetBackend, &QPushButton::clicked, this,
            [this] { m_services.appSettings.forgetStoredBackendBaseURL(); });
    auto* backendRow = new QHBoxLayout();
    backendRow->setSpacing(12);
    backendRow->addWidget(m_backendLine, 1);
    backendRow->addWidget(m_forgetBackend, 0, Qt::AlignVCenter);
    column->addLayout(backendRow);
    // Connected first, then run once, so the page starts out with the current address.
    connect(&services.appSettings, &AppSettings::backendBaseURLChanged, this, &HomePage::syncBackendLine);
    syncBackendLine();
    column->addWidget(new ShortcutHero(services.appSettings, services.sessionCoordinator,
                                       services.dictationCoordinator, this));
    column->addWidget(new HistoryCard(services.historyStore, state, this));
    column->addStretch(1);

    AuthStore& auth = services.authStore;
    for (auto signal :
         {&AuthStore::providerChanged, &AuthStore::emailChanged, &AuthStore::displayNameChanged}) {
        connect(&auth, signal, this, &HomePage::syncHeader);
    }
    SessionCoordinator& session = services.sessionCoordinator;
    // The token and profile feed the title, the totals feed the chips; each signal runs the whole
    // of syncHeader.
    for (auto signal : {&SessionCoordinator::activeSessionTokenChanged, &SessionCoordinator::profileChanged,
                        &SessionCoordinator::totalWordsChanged, &SessionCoordinator::totalMinutesChanged}) {
        connect(&session, signal, this, &HomePage::syncHeader);
    }
    syncHeader();
}

void HomePage::syncBackendLine() {
    const AppSettings& settings = m_services.appSettings;
    // And the user's own .env files that the start-up passed over, which look as if they counted.
    QStringList lines = EnvLoader::refusedOwnFiles();
    const QString backend =
        HomeRules::backendLine(settings.backendBaseURL(), settings.backendBaseURLOrigin());
    if (!backend.isEmpty()) {
        lines.prepend(backend);
    }
    const QString text = lines.join(QLatin1Char('\n'));
    // setText runs only on a change.
    if (m_backendLine->text() != text) {
        m_backendLine->setText(text);
    }
    m_backendLine->setAccessibleName(text);
    // Empty text hides the line; the forget button shows only while an address is stored, whatever
    // the line says.
    m_backendLine->setVisible(!text.isEmpty());
    m_forgetBackend->setVisible(settings.backendBaseURLIsStored());
}

void HomePage::syncHeader() {
    const SessionCoordinator& session = m_services.sessionCoordinator;
    m_header->setTitle(HomeRules::homeTitle(AccountIdentity::from(m_services.authStore, session)));
    const qint64 words = session.totalWords();
    const double minutes = session.totalMinutes();
    // Every recorded label, in all three arrangements, is filled, so whichever arrangement
    // FitToWidth shows is current.
    for (const auto& [label, kind] : m_chipTexts) {
        QString text;
        switch (kind) {
        case WordsWithSuffix:
            text = HomeRules::abbreviatedWordCount(words) + QStringLiteral(" words");
            break;
        case Words:
            text = HomeRules::abbreviatedWordCount(words);
            break;
        case Minutes:
            text = HomeRules::minutesChipText(minutes);
            break;
        case ShortMinutes:
            text = HomeRules::shortMinutesSummary(minutes);
            break;
        case Pace:
            text = HomeRules::averageWordsPerMinute(words, minutes);
            break;
        }
        if (label->text() != text) {
            label->setText(text);
        }
    }
    // New text can change the chips' widths, so the layout is told their size hint may have
    // changed.
    m_chips->updateGeometry();
}
