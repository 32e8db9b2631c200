#pragma once

#include "DashboardView.h"

#include <QMainWindow>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class AppUpdater;
class ContainerAccountActions;
class DependencyContainer;
class LaunchAtLoginManager;
class LaunchAtLoginSwitch;
class QMessageBox;
class QScreen;
class QScrollArea;
class SyncCoordinatorFailures;
class UserDefaults;

// The dashboard window's frame (1100×700 at first, 720×560 at least, the app icon) around the dashboard
// view built from the container's stores and services; its sign-in buttons start the container's attempts. It
// answers AppNavigation's settings request by selecting its settings section. Closing it hides it while the
// tray icon can bring it back; without a tray host closing it ends the application (the orderly way), so the
// app never runs on with no window and no icon. The first such close asks instead ("Quit Quillvane" or
// "Keep Running"); the user defaults remember that it was asked. Quitting ends the event loop with
// QCoreApplication::exit(): quit() would first ask this window to close, which it declines while it hides.
class DashboardWindow final : public QMainWindow {
    Q_OBJECT
    Q_PROPERTY(QString selectedSection READ selectedSection NOTIFY selectedSectionChanged)

public:
    static constexpr QSize kDefaultSize = DashboardView::kDefaultSize;
    // Set once the window has said that closing it quits.
    static constexpr const char* kCloseQuitsNoticeKey = "quillvane.close_quits_notice_shown";

    // What the window offers beside the container's services; each is optional.
    struct Hooks {
        // Re-reads the launch-at-login state each time the dashboard is shown.
        std::function<void()> refreshLaunchAtLogin;
        // The settings page's launch-at-login switch.
        LaunchAtLoginManager* launchAtLogin = nullptr;
        // "Check for Updates…" on the settings page, when it is configured.
        AppUpdater* updater = nullptr;
    };

    // `refreshLaunchAtLogin` re-reads the launch-at-login state each time the dashboard is shown.
    explicit DashboardWindow(DependencyContainer& container, std::function<void()> refreshLaunchAtLogin = {},
                             QWidget* parent = nullptr);
    DashboardWindow(DependencyContainer& container, Hooks hooks, QWidget* parent = nullptr);
    ~DashboardWindow() override;

    // True: closing hides (the tray brings it back). False: closing quits.
    void setHideOnClose(std::function<bool()> hideOnClose) { m_hideOnClose = std::move(hideOnClose); }
    void setQuitAction(std::function<void()> quit) { m_quit = std::move(quit); }

    DashboardView* view() const { return m_view; }
    // The selected section's raw name ("home", "settings", ...); empty with nothing selected.
    QString selectedSection() const;
    void selectSection(const QString& section);
    // The window within its screen's free area (its frame included): the minimum and the size shrink to
    // it on a small screen or at a large scale (1280 x 800 at 150 % leaves 853 x 533, at 200 % 640 x
    // 400), where the pages and the sidebar's rows scroll; narrower than the dashboard's minimum width, the
    // dashboard scrolls sideways in the window. Elsewhere the dashboard's own minimum holds.
    void fitToScreen();

signals:
    void selectedSectionChanged();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    void showCloseQuitsNotice();
    // Moves the window (its frame included) inside its screen's free area where it is not.
    void keepOnScreen();
    // Fits the window to its screen and keeps it on it; after a change of the screens too.
    void settleOnScreen();
    void followScreen();
    QMargins frameMargins() const;

    UserDefaults& m_defaults;
    QPointer<QMessageBox> m_closeNotice;
    bool m_followsScreen = false;
    QPointer<QScreen> m_followedScreen; // whose geometry changes the window follows
    // The window manager's frame as last seen: it is known only some time after the window is mapped.
    QMargins m_knownFrame;
    QScrollArea* m_scroller = nullptr;
    std::unique_ptr<ContainerAccountActions> m_account;
    std::unique_ptr<SyncCoordinatorFailures> m_syncFailures;
    std::unique_ptr<LaunchAtLoginSwitch> m_launchAtLogin;
    DashboardView* m_view = nullptr;
    std::function<bool()> m_hideOnClose;
    std::function<void()> m_quit;
};
