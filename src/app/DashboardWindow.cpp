#include "DashboardWindow.h"

#include "AppNavigation.h"
#include "AppUpdater.h"
#include "BackendClient.h"
#include "BrandAssets.h"
#include "ContainerAccountActions.h"
#include "DashboardAdapters.h"
#include "DashboardState.h"
#include "DashboardView.h"
#include "DependencyContainer.h"
#include "PermissionsOnboardingDialog.h"
#include "UserDefaults.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QLayout>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QWindow>

#include <algorithm>
#include <cmath>

DashboardWindow::DashboardWindow(DependencyContainer& container, std::function<void()> refreshLaunchAtLogin,
                                 QWidget* parent)
    : DashboardWindow(container, Hooks{std::move(refreshLaunchAtLogin)}, parent) {}

DashboardWindow::DashboardWindow(DependencyContainer& container, Hooks hooks, QWidget* parent)
    : QMainWindow(parent), m_defaults(container.userDefaults()),
      m_account(std::make_unique<ContainerAccountActions>(container)),
      m_syncFailures(std::make_unique<SyncCoordinatorFailures>(container.configSyncCoordinator())),
      m_hideOnClose([] { return true; }), m_quit([] { QCoreApplication::exit(0); }) {
    setObjectName(QStringLiteral("dashboardWindow"));
    setWindowTitle(QStringLiteral("Quillvane"));
    resize(DashboardView::defaultSizeForText());
    if (const auto icon = BrandAssets::appIcon()) {
        setWindowIcon(QIcon(QPixmap::fromImage(*icon)));
    }

    // No toolbar: the sidebar carries the name, and the window's actions live on the window itself.
    auto* settingsAction = new QAction(QStringLiteral("Settings..."), this);
    settingsAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    settingsAction->setShortcutContext(Qt::ApplicationShortcut);
    connect(settingsAction, &QAction::triggered, this, [] { AppNavigation::showSettings(); });
    addAction(settingsAction);
    auto* quitAction = new QAction(QStringLiteral("Quit"), this);
    quitAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quitAction->setShortcutContext(Qt::ApplicationShortcut);
    connect(quitAction, &QAction::triggered, this, [this] { m_quit(); });
    addAction(quitAction);

    PermissionsCoordinator& permissions = container.permissionsCoordinator();
    DashboardServices services{
        container.authStore(), container.sessionCoordinator(), container.appSettings(),
        container.promptSettingsStore(), container.transcriptionHistoryStore(),
        container.knowledgeBaseStore(), container.notesStore(), container.dictationCoordinator(), permissions,
        container.audioInputDeviceStore(), *m_account, std::move(hooks.refreshLaunchAtLogin),
        // Shown inside the dashboard's presentation, as a page-sized card.
        [&permissions, reason = container.desktop().inputAccessProblem]() -> QWidget* {
            return new PermissionsOnboardingDialog(permissions, reason);
        },
        BrandAssets::sidebarIcon()};
    services.loadTutorials = [&container] { return container.backendClient().getTutorials(); };
    services.keyOfEvent = container.desktop().keyOfEvent;
    services.suspendGlobalShortcuts = [&container](bool suspended) {
        container.setGlobalShortcutsSuspended(suspended);
    };
    services.shortVersion = AppUpdater::versionText();
    services.buildNumber = QString::number(AppUpdater::buildConfiguration().buildNumber);
    services.syncFailures = m_syncFailures.get();
    if (hooks.launchAtLogin) {
        m_launchAtLogin = std::make_unique<LaunchAtLoginSwitch>(*hooks.launchAtLogin);
        services.launchAtLogin = m_launchAtLogin.get();
    }
    if (AppUpdater* updater = hooks.updater; updater && updater->isConfigured()) {
        services.checkForUpdates = [updater] { updater->checkForUpdates(); };
    }
    m_view = new DashboardView(std::move(services));
    // The dashboard fills the window; only a window narrower than the dashboard's minimum (a small
    // screen at a large scale) scrolls it sideways.
    m_scroller = new QScrollArea(this);
    m_scroller->setObjectName(QStringLiteral("dashboardScroller"));
    m_scroller->setFrameShape(QFrame::NoFrame);
    m_scroller->setFocusPolicy(Qt::NoFocus);
    m_scroller->setWidgetResizable(true);
    m_scroller->setWidget(m_view);
    // The pages' thin bar, on the window's background (on the bar alone: a style sheet above the
    // dashboard would reach into it).
    m_scroller->horizontalScrollBar()->setStyleSheet(QStringLiteral(
        "QScrollBar:horizontal { background: #F0F5FC; height: 10px; margin: 0; }"
        "QScrollBar::handle:horizontal { background: rgba(0, 0, 0, 56); border-radius: 3px; margin: 2px;"
        " min-width: 32px; }"
        "QScrollBar::handle:horizontal:hover, QScrollBar::handle:horizontal:pressed { background: rgba(0, 0, "
        "0,"
        " 92); }"
        "QScrollBar::add-line:horizontal, QScrollBar::sub-line:horizontal { width: 0; border: none; }"
        "QScrollBar::add-page:horizontal, QScrollBar::sub-page:horizontal { background: none; }"));
    setCentralWidget(m_scroller);

    connect(&m_view->state(), &DashboardState::selectedSectionChanged, this,
            &DashboardWindow::selectedSectionChanged);
    connect(&AppNavigation::instance(), &AppNavigation::settingsRequested, m_view,
            &DashboardView::openSettings);
}

DashboardWindow::~DashboardWindow() {
    // The view refers to the account actions: it goes first.
    delete m_view;
}

QString DashboardWindow::selectedSection() const {
    const auto& section = m_view->state().selectedSection();
    return section ? AppSections::toRaw(*section) : QString();
}

void DashboardWindow::selectSection(const QString& section) {
    m_view->state().setSelectedSection(AppSections::fromRaw(section));
}

QMargins DashboardWindow::frameMargins() const {
    return windowHandle() ? windowHandle()->frameMargins() : QMargins();
}

void DashboardWindow::fitToScreen() {
    const QScreen* shown = screen();
    if (!shown)
        return;
    const QMargins frame = frameMargins();
    // At a fractional scale the free area and the frame are rounded to whole pixels of the layout: one
    // pixel less keeps the window's last device pixel inside.
    const double ratio = shown->devicePixelRatio();
    const int rounding = ratio == std::floor(ratio) ? 0 : 1;
    const QSize room = shown->availableGeometry().size() - QSize(frame.left() + frame.right() + rounding,
                                                                 frame.top() + frame.bottom() + rounding);
    const QSize wanted = DashboardView::minimumSizeForText();
    // Narrower than the dashboard: it scrolls sideways, its height less the scroll bar's.
    const int bar =
        room.width() < wanted.width() ? m_scroller->horizontalScrollBar()->sizeHint().height() : 0;
    const QSize viewLeast(wanted.width(), std::max(1, std::min(wanted.height(), room.height() - bar)));
    const QSize windowLeast(std::min(wanted.width(), room.width()),
                            std::min(viewLeast.height() + bar, room.height()));
    if (m_view->minimumSize() != viewLeast || m_scroller->minimumSize() != windowLeast) {
        m_view->setMinimumSize(viewLeast);
        m_scroller->setMinimumSize(windowLeast);
        layout()->activate(); // the window's own minimum follows before the resize below
    }
    if (width() > room.width() || height() > room.height())
        resize(size().boundedTo(room));
}

void DashboardWindow::keepOnScreen() {
    const QScreen* shown = screen();
    if (!shown || !isVisible())
        return;
    const QRect free = shown->availableGeometry();
    const QRect outer = frameGeometry();
    if (free.contains(outer))
        return;
    const QPoint at(
        std::clamp(outer.x(), free.left(), std::max(free.left(), free.right() + 1 - outer.width())),
        std::clamp(outer.y(), free.top(), std::max(free.top(), free.bottom() + 1 - outer.height())));
    if (at != outer.topLeft())
        move(at);
}

void DashboardWindow::followScreen() {
    // The screen the window is on, as it is now: its own geometry changes, and another screen when the
    // window's one went (a monitor unplugged) or the window was moved there.
    QScreen* shown = screen();
    if (shown == m_followedScreen) {
        return;
    }
    if (m_followedScreen) {
        disconnect(m_followedScreen, nullptr, this, nullptr);
    }
    m_followedScreen = shown;
    if (shown) {
        connect(shown, &QScreen::geometryChanged, this, &DashboardWindow::settleOnScreen);
        connect(shown, &QScreen::availableGeometryChanged, this, &DashboardWindow::settleOnScreen);
    }
}

void DashboardWindow::settleOnScreen() {
    followScreen();
    fitToScreen();
    keepOnScreen();
}

void DashboardWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    m_knownFrame = frameMargins();
    settleOnScreen();
    if (QWindow* window = windowHandle(); window && !m_followsScreen) {
        m_followsScreen = true;
        // Moved to another screen (dragged there: it may stay across both), or handed one.
        connect(window, &QWindow::screenChanged, this, [this] {
            followScreen();
            fitToScreen();
        });
        // A screen that goes takes the window's place with it: Qt hands the window to another screen
        // (screenChanged above) where it keeps its old place, mostly or wholly off that screen. The list of
        // screens settles first.
        if (auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
            connect(application, &QGuiApplication::screenRemoved, this, &DashboardWindow::settleOnScreen,
                    Qt::QueuedConnection);
        }
    }
}

void DashboardWindow::moveEvent(QMoveEvent* event) {
    QMainWindow::moveEvent(event);
    // The window manager framed the window after it was shown (or framed it anew): the frame takes room
    // the window had, so it fits again and comes back inside the free area.
    if (isVisible() && frameMargins() != m_knownFrame) {
        m_knownFrame = frameMargins();
        fitToScreen();
        keepOnScreen();
    }
}

void DashboardWindow::closeEvent(QCloseEvent* event) {
    if (m_hideOnClose()) {
        event->ignore();
        hide();
        return;
    }
    // Without a tray nothing would be left to bring Quillvane back: closing quits, and the first time
    // the window says so and lets the user keep it running.
    if (!m_defaults.boolValue(QLatin1String(kCloseQuitsNoticeKey)).value_or(false)) {
        event->ignore();
        showCloseQuitsNotice();
        return;
    }
    event->accept();
    m_quit();
}

void DashboardWindow::showCloseQuitsNotice() {
    if (m_closeNotice) {
        m_closeNotice->raise();
        return;
    }
    m_defaults.setBool(QLatin1String(kCloseQuitsNoticeKey), true);
    auto* box =
        new QMessageBox(QMessageBox::Information, QStringLiteral("Quit Quillvane?"),
                        QStringLiteral("Closing this window quits Quillvane."), QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("closeQuitsNotice"));
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(QStringLiteral(
        "This desktop has no system tray to keep Quillvane in, so your shortcuts stop working until you "
        "start it again. Next time the window closes without asking."));
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton* quit = box->addButton(QStringLiteral("Quit Quillvane"), QMessageBox::AcceptRole);
    box->setDefaultButton(box->addButton(QStringLiteral("Keep Running"), QMessageBox::RejectRole));
    connect(box, &QMessageBox::buttonClicked, this, [this, quit](QAbstractButton* clicked) {
        if (clicked == quit) {
            m_quit();
        }
    });
    m_closeNotice = box;
    box->open();
}
