#include "DashboardSidebar.h"

#include "AccountRules.h"
#include "AppSettings.h"
#include "AppleSignInButton.h"
#include "ArrowKeys.h"
#include "AuthStore.h"
#include "DashboardAccessible.h"
#include "DashboardLook.h"
#include "DashboardServices.h"
#include "DashboardState.h"
#include "ElidedLabel.h"
#include "SessionCoordinator.h"
#include "SymbolIcons.h"

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QVBoxLayout>

using namespace DashboardPalette;

namespace {
// One line of account text: a long name or address ends in "…" (the whole of it in the tooltip).
ElidingLabel* elidingLabel(const QFont& font, const QColor& color, QWidget* parent) {
    auto* label = new ElidingLabel(1, parent);
    label->setFont(font);
    setLabelColor(label, color);
    return label;
}

void setLine(QLabel* label, const QString& text) {
    label->setText(text);
    label->setToolTip(text);
    label->setAccessibleName(text); // the whole line, however it is cut on screen
}
// The column's content scrolls under a thin handle laid over its right edge, in the padding right of the
// rows and the account card: the content keeps the column's whole width whether it scrolls or not, so
// nothing wraps anew as the handle comes and goes. The area's own bar (hidden) holds the range and the
// position; the handle follows it and moves it.
class ColumnArea : public QScrollArea {
public:
    explicit ColumnArea(QWidget* parent) : QScrollArea(parent), m_handle(new QScrollBar(Qt::Vertical, this)) {
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_handle->setObjectName(QStringLiteral("sidebarScrollHandle"));
        m_handle->setFocusPolicy(Qt::NoFocus);
        m_handle->hide();
        // A thin light handle on the dark column, no arrows and no track.
        m_handle->setStyleSheet(QStringLiteral(
            "QScrollBar:vertical { background: transparent; width: 6px; margin: 0; }"
            "QScrollBar::handle:vertical { background: rgba(255, 255, 255, 60); border-radius: "
            "3px; min-height: 24px; }"
            "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
            "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }"));
        QScrollBar* bar = verticalScrollBar();
        connect(bar, &QScrollBar::rangeChanged, m_handle, [this, bar](int min, int max) {
            m_handle->setRange(min, max);
            m_handle->setPageStep(bar->pageStep());
            m_handle->setSingleStep(bar->singleStep());
            m_handle->setVisible(max > min);
        });
        connect(bar, &QScrollBar::valueChanged, m_handle, &QScrollBar::setValue);
        connect(m_handle, &QScrollBar::valueChanged, bar, &QScrollBar::setValue);
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QScrollArea::resizeEvent(event);
        m_handle->setGeometry(width() - 8, 2, 6, height() - 4);
        m_handle->setPageStep(verticalScrollBar()->pageStep());
        m_handle->raise();
    }

private:
    QScrollBar* m_handle;
};
} // namespace

NavRow::NavRow(AppSection section, QWidget* parent) : QAbstractButton(parent), m_section(section) {
    setObjectName(QStringLiteral("navRow_") + AppSections::toRaw(section));
    setText(AppSections::title(section));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    setFont(DashboardFonts::font(14, QFont::Medium));
    // The rows are the window's page tabs: the open page's row is the selected tab.
    DashboardAccessible::setRole(this, QAccessible::PageTab);
    DashboardAccessible::setSelected(this, false);
}

void NavRow::setSelected(bool selected) {
    if (m_selected != selected) {
        m_selected = selected;
        DashboardAccessible::setSelected(this, selected);
        update();
    }
}

void NavRow::mouseReleaseEvent(QMouseEvent* event) {
    m_clickedByPointer = true;
    QAbstractButton::mouseReleaseEvent(event); // clicked() is emitted in here
    m_clickedByPointer = false;
}

QColor NavRow::foregroundColor() const {
    return m_selected ? sidebarPrimaryText() : sidebarSecondaryText();
}

void NavRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal bandHeight = qMin<qreal>(42, height() - 4);
    const QRectF band(0, (height() - bandHeight) / 2.0, width(), bandHeight);
    if (m_selected) {
        QPainterPath path;
        path.addRoundedRect(band, 9, 9);
        QColor fill = accentColor();
        fill.setAlphaF(0.95);
        painter.fillPath(path, fill);
    }
    const QColor color = foregroundColor();
    const int symbolSize = DashboardFonts::scaled(16);
    painter.drawPixmap(QPointF(12, band.center().y() - symbolSize / 2.0),
                       SymbolIcons::pixmap(AppSections::symbol(m_section), QSize(symbolSize, symbolSize),
                                           color, devicePixelRatioF()));
    painter.setPen(color);
    painter.setFont(font());
    painter.drawText(band.adjusted(12 + symbolSize + 12, 0, -12, 0), Qt::AlignVCenter | Qt::AlignLeft,
                     text());
}

SidebarButton::SidebarButton(Kind kind, QWidget* parent) : QPushButton(parent), m_kind(kind) {
    setCursor(Qt::PointingHandCursor);
    setFont(kind == Kind::Bordered ? DashboardFonts::font(12, QFont::Medium)
                                   : DashboardFonts::font(13, QFont::DemiBold));
    setSizePolicy(kind == Kind::Bordered ? QSizePolicy::Maximum : QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize SidebarButton::sizeHint() const {
    const QFontMetrics metrics(font());
    switch (m_kind) {
    case Kind::Outlined:
        return {metrics.horizontalAdvance(text()) + 24, metrics.height() + 20};
    case Kind::Bordered:
        return {metrics.horizontalAdvance(text()) + 20, metrics.height() + 10};
    }
    return {};
}

QSize SidebarButton::minimumSizeHint() const {
    return m_kind == Kind::Bordered ? sizeHint() : QSize(60, sizeHint().height());
}

void SidebarButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(isEnabled() ? (isDown() ? 0.8 : 1.0) : 0.45);
    const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    painter.setFont(font());
    switch (m_kind) {
    case Kind::Outlined:
        path.addRoundedRect(area, 10, 10);
        painter.setPen(QPen(white(0.14), 1));
        painter.drawPath(path);
        painter.setPen(sidebarPrimaryText());
        painter.drawText(rect(), Qt::AlignCenter, text());
        break;
    case Kind::Bordered:
        path.addRoundedRect(area, 6, 6);
        painter.fillPath(path, white(0.12));
        painter.setPen(QPen(white(0.18), 1));
        painter.drawPath(path);
        painter.setPen(sidebarPrimaryText());
        painter.drawText(rect(), Qt::AlignCenter, text());
        break;
    }
}

DashboardSidebar::DashboardSidebar(DashboardState& state, DashboardServices& services, QWidget* parent)
    : QWidget(parent), m_state(state), m_services(services) {
    setObjectName(QStringLiteral("sidebar"));
    setMinimumWidth(210);
    setMaximumWidth(230);
    // The mark, the rows and the account card scroll as one where the window is too short for all of them
    // (every row keeps its 50 px and the card its whole height); the focus brings what takes it into view.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_column = new ColumnArea(this);
    m_column->setObjectName(QStringLiteral("sidebarColumn"));
    // The rows and buttons take the focus; the area around them is no stop of its own.
    m_column->setFocusPolicy(Qt::NoFocus);
    m_column->setFrameShape(QFrame::NoFrame);
    m_column->setWidgetResizable(true);
    outer->addWidget(m_column);
    auto* content = new QWidget();
    content->setObjectName(QStringLiteral("sidebarContent"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    m_columnLayout = column;
    column->addWidget(makeHeader());

    auto* list = new QWidget();
    list->setObjectName(QStringLiteral("sectionList"));
    auto* rows = new QVBoxLayout(list);
    rows->setContentsMargins(12, 0, 12, 0);
    rows->setSpacing(0);
    for (const AppSection section : AppSections::all()) {
        auto* row = new NavRow(section, list);
        connect(row, &NavRow::clicked, this, [this, row, section] {
            m_state.setSelectedSection(section);
            // Opened from the keyboard (Space, Return) or by a reader's press, the focus stays on the tab
            // and a reader hears of the page from nothing else: Qt's bridge does not pass on a tab
            // becoming selected. A click moves the focus onto the tab, which a reader reads.
            if (!row->clickedByPointer())
                DashboardAccessible::say(AppSections::title(section) + QStringLiteral(" page"));
        });
        rows->addWidget(row);
        m_rows << row;
        // Up and Down move along the rows; Space or Return opens the page.
        ArrowKeys::install(
            row,
            [this] {
                QList<QWidget*> items;
                for (NavRow* r : std::as_const(m_rows))
                    items << r;
                return items;
            },
            ArrowKeys::Axis::Vertical);
    }
    DashboardAccessible::setRole(list, QAccessible::PageTabList);
    list->setAccessibleName(QStringLiteral("Sections"));
    column->addWidget(list);
    column->addStretch(1);
    column->addWidget(makeAccountCard());
    m_column->setWidget(content);
    content->installEventFilter(this);
    for (QWidget* widget : std::initializer_list<QWidget*>{m_column, m_column->viewport(), content}) {
        widget->setAutoFillBackground(false); // the column's own background shows through
    }
    // What the column brings into view stays there as the column settles, until it is scrolled by hand.
    QScrollBar* bar = m_column->verticalScrollBar();
    connect(bar, &QScrollBar::rangeChanged, this, &DashboardSidebar::keepInView, Qt::QueuedConnection);
    for (QScrollBar* moved : {bar, m_column->findChild<QScrollBar*>(QStringLiteral("sidebarScrollHandle"))}) {
        connect(moved, &QScrollBar::actionTriggered, this, [this] { m_keptInView.clear(); });
    }
    // Whatever takes the focus in the column is scrolled into view whole, however it got there (Tab from
    // the page, a click, the account card handing the focus on), once the column has laid it out. The
    // focus a window hands its first stop as it becomes active moves nothing: the column stays as it was
    // (on a notice it opened on, say).
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget* before, QWidget* now) {
        if (before && now && m_column->widget()->isAncestorOf(now)) {
            bringIntoView(now);
        }
    });

    setCompact(false);
    connect(&m_state, &DashboardState::selectedSectionChanged, this, &DashboardSidebar::syncSelection);
    AuthStore& auth = m_services.authStore;
    for (auto signal : {&AuthStore::providerChanged, &AuthStore::emailChanged, &AuthStore::displayNameChanged,
                        &AuthStore::isAuthenticatingChanged, &AuthStore::signInNoticeChanged}) {
        connect(&auth, signal, this, &DashboardSidebar::syncAccount);
    }
    SessionCoordinator& session = m_services.sessionCoordinator;
    for (auto signal : {&SessionCoordinator::activeSessionTokenChanged, &SessionCoordinator::profileChanged,
                        &SessionCoordinator::savedTokenStateChanged,
                        &SessionCoordinator::keyringNoticeChanged, &SessionCoordinator::signingOutChanged}) {
        connect(&session, signal, this, &DashboardSidebar::syncAccount);
    }
    // The identity and the sync status go once the keyring no longer holds the sign-in.
    connect(&session, &SessionCoordinator::signedOut, this, [this] {
        m_services.account.showSyncIdle();
        m_services.authStore.signOut();
    });
    connect(&m_services.appSettings, &AppSettings::hotkeyChanged, this, &DashboardSidebar::syncAccount);
    syncSelection();
    syncAccount();
}

QWidget* DashboardSidebar::makeHeader() {
    auto* header = new QWidget(this);
    auto* row = new QHBoxLayout(header);
    m_headerLayout = row;
    row->setSpacing(10);
    if (m_services.sidebarIcon && !m_services.sidebarIcon->isNull()) {
        auto* mark = new QLabel(header);
        mark->setObjectName(QStringLiteral("sidebarMark"));
        QPixmap pixmap = QPixmap::fromImage(
            m_services.sidebarIcon->scaled(56, 56, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        pixmap.setDevicePixelRatio(2.0);
        mark->setPixmap(pixmap);
        mark->setFixedSize(28, 28);
        row->addWidget(mark);
    } else {
        auto* mark = new SymbolView(QStringLiteral("waveform.path.ecg"), 20, sidebarPrimaryText(), header);
        mark->setObjectName(QStringLiteral("sidebarSymbol"));
        row->addWidget(mark);
    }
    QLabel* name = makeLabel(QStringLiteral("Quillvane"), DashboardFonts::rounded(18, QFont::Bold),
                             sidebarPrimaryText(), header);
    row->addWidget(name);
    row->addStretch(1);
    return header;
}

QWidget* DashboardSidebar::makeAccountCard() {
    auto* card = new QWidget(this);
    card->setObjectName(QStringLiteral("accountCard"));
    auto* column = new QVBoxLayout(card);
    m_cardLayout = column;
    column->addWidget(makeLabel(QStringLiteral("Account"), DashboardFonts::font(12, QFont::DemiBold),
                                sidebarSecondaryText(), card));
    m_accountLabel = elidingLabel(DashboardFonts::font(13, QFont::DemiBold), sidebarPrimaryText(), card);
    m_accountLabel->setObjectName(QStringLiteral("accountLabel"));
    column->addWidget(m_accountLabel);
    m_emailLine = elidingLabel(DashboardFonts::font(12), sidebarSecondaryText(), card);
    m_emailLine->setObjectName(QStringLiteral("accountEmail"));
    column->addWidget(m_emailLine);

    m_triggerGroup = new QWidget(card);
    m_triggerGroup->setObjectName(QStringLiteral("defaultTriggerGroup"));
    auto* trigger = new QVBoxLayout(m_triggerGroup);
    trigger->setContentsMargins(0, 0, 0, 0);
    m_triggerLayout = trigger;
    QFrame* divider = makeDivider(sidebarDivider(), m_triggerGroup);
    trigger->addSpacing(4);
    trigger->addWidget(divider);
    trigger->addSpacing(6);
    trigger->addWidget(makeLabel(QStringLiteral("Default trigger"), DashboardFonts::font(12, QFont::DemiBold),
                                 sidebarSecondaryText(), m_triggerGroup));
    m_triggerValue =
        elidingLabel(DashboardFonts::font(13, QFont::DemiBold), sidebarPrimaryText(), m_triggerGroup);
    m_triggerValue->setObjectName(QStringLiteral("defaultTriggerValue"));
    trigger->addWidget(m_triggerValue);
    column->addWidget(m_triggerGroup);

    m_signOut = new SidebarButton(SidebarButton::Kind::Outlined, card);
    m_signOut->setObjectName(QStringLiteral("signOutButton"));
    m_signOut->setText(QStringLiteral("Sign Out"));
    connect(m_signOut, &QPushButton::clicked, this, &DashboardSidebar::signOut);
    column->addWidget(m_signOut);

    m_signInBlock = new QWidget(card);
    m_signInBlock->setObjectName(QStringLiteral("signInBlock"));
    auto* block = new QVBoxLayout(m_signInBlock);
    block->setContentsMargins(0, 0, 0, 0);
    m_signInLayout = block;
    m_apple = new AppleSignInButton(m_services.authStore, true, m_signInBlock);
    m_google = new SidebarButton(SidebarButton::Kind::Bordered, m_signInBlock);
    m_google->setObjectName(QStringLiteral("googleSignInButton"));
    m_microsoft = new SidebarButton(SidebarButton::Kind::Bordered, m_signInBlock);
    m_microsoft->setObjectName(QStringLiteral("microsoftSignInButton"));
    m_microsoftNote = makeLabel(QStringLiteral("Microsoft sign-in is not configured yet."),
                                DashboardFonts::font(11), sidebarSecondaryText(), m_signInBlock);
    m_microsoftNote->setObjectName(QStringLiteral("microsoftNote"));
    m_microsoftNote->setWordWrap(true);
    block->addWidget(m_apple);
    block->addWidget(m_google, 0, Qt::AlignLeft);
    block->addWidget(m_microsoft, 0, Qt::AlignLeft);
    block->addWidget(m_microsoftNote);
    m_signInNotice = new ElidedLabel(kSignInNoticeMaxLines, m_signInBlock);
    m_signInNotice->setObjectName(QStringLiteral("signInNotice"));
    // How a sign-in goes is an outcome: the notice is a status line on the page, and each new notice is
    // said once (see syncAccount).
    DashboardAccessible::markStatusLine(m_signInNotice);
    m_signInNotice->setFont(DashboardFonts::font(12));
    m_signInNotice->setColor(sidebarPrimaryText());
    block->addWidget(m_signInNotice);
    DashboardAccountActions& account = m_services.account;
    connect(m_apple, &QPushButton::clicked, this, [&account] { account.signInWithApple(); });
    connect(m_google, &QPushButton::clicked, this, [&account] { account.signInWithGoogle(); });
    connect(m_microsoft, &QPushButton::clicked, this, [&account] { account.signInWithMicrosoft(); });
    column->addWidget(m_signInBlock);
    m_keyringNotice = new ElidedLabel(kSignInNoticeMaxLines, card);
    m_keyringNotice->setObjectName(QStringLiteral("keyringNotice"));
    m_keyringNotice->setFont(DashboardFonts::font(12));
    m_keyringNotice->setColor(sidebarPrimaryText());
    column->addWidget(m_keyringNotice);
    return card;
}

void DashboardSidebar::syncSelection() {
    for (NavRow* row : m_rows) {
        row->setSelected(m_state.selectedSection() == row->section());
        if (row->isSelected()) {
            bringIntoView(row);
        }
    }
}

void DashboardSidebar::syncAccount() {
    const AccountIdentity identity =
        AccountIdentity::from(m_services.authStore, m_services.sessionCoordinator);
    setLine(m_accountLabel, AccountRules::accountLabel(identity));
    const auto email = AccountRules::sidebarEmailLine(identity);
    setLine(m_emailLine, email.value_or(QString()));
    m_emailLine->setVisible(email.has_value());
    m_triggerGroup->setVisible(identity.sessionToken.has_value());
    setLine(m_triggerValue, m_services.appSettings.hotkey().displayString());
    const bool signedIn = AccountRules::showsSignOut(identity);
    SessionCoordinator& session = m_services.sessionCoordinator;
    // Someone was signed in at the last run and the keyring has not said yet whether the sign-in is there.
    const bool waiting = !signedIn && session.waitingForKeyring();
    if (waiting) {
        setLine(m_accountLabel, AccountRules::kWaitingForKeyring);
        m_emailLine->setVisible(false);
    }
    // Signing in or out hides the button that was pressed: the keyboard goes on at the button that
    // takes its place, not at whatever follows in the window.
    QWidget* focused = QApplication::focusWidget();
    bool accountHadFocus = focused && (focused == m_signOut || m_signInBlock->isAncestorOf(focused)) &&
                           m_signOut->isVisible() != signedIn;
    // While the keyring removes the token Sign Out says so and a press does nothing more (the session
    // coordinator takes one sign-out at a time). It stays enabled: a disabled button would lose the focus
    // to whatever follows in the window, and a screen reader would follow it there and back. Once the
    // keyring has answered, signed out or not, the focus is on the account card.
    if (session.signingOut() && focused == m_signOut) {
        m_focusAfterSignOut = true;
    } else if (!session.signingOut() && m_focusAfterSignOut) {
        m_focusAfterSignOut = false;
        accountHadFocus = true;
    }
    m_signOut->setText(session.signingOut() ? AccountRules::kWaitingForKeyring : QStringLiteral("Sign Out"));
    m_signOut->setAccessibleName(m_signOut->text());
    // What takes the pressed button's place is shown and focused before that button hides, so that the
    // focus moves once, from one to the other.
    const bool showSignIn = !signedIn && !waiting;
    if (signedIn)
        m_signOut->setVisible(true);
    if (showSignIn)
        m_signInBlock->setVisible(true);
    const QString& keyringNotice = session.keyringNotice();
    const bool keyringNoticeChanged = m_keyringNotice->text() != keyringNotice;
    m_keyringNotice->setText(keyringNotice);
    m_keyringNotice->setToolTip(keyringNotice);
    m_keyringNotice->setAccessibleName(keyringNotice);
    m_keyringNotice->setVisible(!keyringNotice.isEmpty());
    if (accountHadFocus && (signedIn || showSignIn))
        (signedIn ? static_cast<QWidget*>(m_signOut) : m_apple)->setFocus(Qt::OtherFocusReason);
    m_signOut->setVisible(signedIn);
    m_signInBlock->setVisible(showSignIn);

    const bool busy = m_services.authStore.isAuthenticating();
    m_google->setText(busy ? QStringLiteral("Retry Google Sign-In") : QStringLiteral("Sign In With Google"));
    m_microsoft->setText(busy ? QStringLiteral("Retry Microsoft Sign-In")
                              : QStringLiteral("Sign In With Microsoft"));
    const bool microsoft = m_services.account.microsoftSignInAvailable();
    m_microsoft->setEnabled(microsoft);
    m_microsoftNote->setVisible(!microsoft);
    const QString& notice = m_services.authStore.signInNotice();
    const bool noticeChanged = m_signInNotice->accessibleName() != notice;
    m_signInNotice->setText(notice);
    m_signInNotice->setToolTip(notice);
    m_signInNotice->setAccessibleName(notice);
    m_signInNotice->setVisible(!notice.isEmpty());
    if (noticeChanged && !notice.isEmpty()) {
        m_signedInSaid.cancel(); // a newer outcome
        DashboardAccessible::say(notice);
    }
    // A sign-in that succeeded leaves no notice: that it did is said once the account shows.
    // (The account and the end of the attempt come in either order; a new notice is a failure.)
    if (busy) {
        m_awaitingSignIn = true;
    } else if (m_awaitingSignIn && noticeChanged && !notice.isEmpty()) {
        m_awaitingSignIn = false; // it failed, and the notice said why
    } else if (m_awaitingSignIn && signedIn) {
        m_awaitingSignIn = false;
        const QString account = AccountRules::accountLabel(identity);
        const QString told = account.startsWith(QStringLiteral("Signed in"))
                                 ? account + QLatin1Char('.')
                                 : QStringLiteral("Signed in as ") + account + QLatin1Char('.');
        // Said once the window has settled: the account card taking the sign-in buttons' place is a flood
        // of changes, amid which a screen reader drops what is not the focus (Orca does past 50 events).
        m_signedInSaid.cancel();
        QPointer<DashboardSidebar> self(this);
        m_signedInSaid = Scheduler::current().singleShot(kSignedInSettle, [self, told] {
            if (self)
                DashboardAccessible::say(told);
        });
    }
    // A new notice is the outcome of what was just pressed: where the column scrolls, it comes into view.
    if (noticeChanged && !notice.isEmpty())
        bringIntoView(m_signInNotice);
    if (keyringNoticeChanged && !keyringNotice.isEmpty())
        bringIntoView(m_keyringNotice);
    for (QPushButton* button : std::initializer_list<QPushButton*>{m_apple, m_google, m_microsoft}) {
        button->updateGeometry();
    }
}

void DashboardSidebar::setCompact(bool compact) {
    if (m_compact == compact) {
        return;
    }
    m_compact = compact;
    m_columnLayout->setSpacing(compact ? 4 : 18);
    m_headerLayout->setContentsMargins(20, compact ? 6 : 14, 20, 0);
    m_cardLayout->setSpacing(compact ? 5 : 8);
    m_cardLayout->setContentsMargins(20, 0, 20, compact ? 8 : 20);
    m_triggerLayout->setSpacing(compact ? 4 : 8);
    m_signInLayout->setSpacing(compact ? 4 : 8);
}

void DashboardSidebar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    setCompact(height() < kRoomyHeight);
}

void DashboardSidebar::bringIntoView(QWidget* widget) {
    if (!isVisible()) {
        return; // showEvent() does it for a notice
    }
    // After the layout pass that places it, which is already queued, and again as long as the column's
    // layout settles (a notice's height follows its width), until the column is scrolled by hand.
    m_keptInView = widget;
    QMetaObject::invokeMethod(this, &DashboardSidebar::keepInView, Qt::QueuedConnection);
}

bool DashboardSidebar::eventFilter(QObject* watched, QEvent* event) {
    // The column's content laid out anew or resized: what is kept in view may have moved.
    if (m_keptInView && watched == m_column->widget() &&
        (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Resize)) {
        QMetaObject::invokeMethod(this, &DashboardSidebar::keepInView, Qt::QueuedConnection);
    }
    return QWidget::eventFilter(watched, event);
}

void DashboardSidebar::keepInView() {
    if (m_keptInView && m_keptInView->isVisible()) {
        m_column->ensureWidgetVisible(m_keptInView, 0, 0);
    }
}

void DashboardSidebar::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A notice left from before the window was shown is what the column opens on.
    for (QWidget* notice : std::initializer_list<QWidget*>{m_signInNotice, m_keyringNotice}) {
        if (!event->spontaneous() && notice->isVisibleTo(this)) {
            bringIntoView(notice);
        }
    }
}

void DashboardSidebar::signOut() {
    m_services.sessionCoordinator.clearSavedSession(); // signedOut() follows once the keyring has answered
}

void DashboardSidebar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), sidebarBackground());
}
