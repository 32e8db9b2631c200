#pragma once

#include "AppSection.h"
#include "Scheduler.h"

#include <QAbstractButton>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include <optional>

class AppleSignInButton;
class QBoxLayout;
class DashboardState;
class ElidedLabel;
class QLabel;
class QScrollArea;
class SymbolView;
struct DashboardServices;

// One section's row: the symbol and the title, filled with the accent while selected. The whole band is
// clickable, the empty space right of the title included.
class NavRow : public QAbstractButton {
    Q_OBJECT
public:
    NavRow(AppSection section, QWidget* parent = nullptr);
    AppSection section() const { return m_section; }
    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }
    QColor foregroundColor() const;
    // Always 50 high: where the column is too short for every row and the account card, it scrolls.
    static constexpr int kHeight = 50;
    QSize sizeHint() const override { return {180, kHeight}; }
    QSize minimumSizeHint() const override { return {120, kHeight}; }
    // Whether the click now being handled came from the pointer (else from a key or a screen reader).
    bool clickedByPointer() const { return m_clickedByPointer; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    AppSection m_section;
    bool m_selected = false;
    bool m_clickedByPointer = false;
};

// The sidebar's buttons: "Sign Out" (outlined on the dark column) and the Google and Microsoft buttons
// (bordered, small); the Apple button is the app-wide AppleSignInButton.
class SidebarButton : public QPushButton {
    Q_OBJECT
public:
    enum class Kind { Outlined, Bordered };
    SidebarButton(Kind kind, QWidget* parent = nullptr);
    Kind kind() const { return m_kind; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Kind m_kind;
};

// The dark left column: the mark and name, the seven section rows, and the account card with either the
// sign-in buttons or "Sign Out". Under the sign-in buttons, the sign-in notice: how the running attempt is
// doing, why the last one failed, or that the session ended. The rows keep their 50 px and the card its
// whole height; in a short window the column ("sidebarColumn") scrolls as one, and a stop that takes the
// focus, or a notice that appears, is scrolled into view. It follows the identity, the session and the
// dictation shortcut as they change, and selecting a row sets the state's selected section.
// While the keyring is asked for the saved sign-in, the card says so instead of claiming a session; under
// the buttons, the keyring notice says what a failed read, save or removal of the sign-in means.
class DashboardSidebar : public QWidget {
    Q_OBJECT
public:
    // A longer notice is cut (with "…"); its whole text is the tooltip.
    static constexpr int kSignInNoticeMaxLines = 5;

    DashboardSidebar(DashboardState& state, DashboardServices& services, QWidget* parent = nullptr);

    // Signs out: the saved session (once the keyring has removed it), then the sync status, then the
    // identity.
    void signOut();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Below this height the column closes up the room between its parts (as far as to fit the rows and
    // the account card at the window's smallest height); only past that does it scroll.
    static constexpr int kRoomyHeight = 640;
    void setCompact(bool compact);
    // Scrolls the column to show `widget` whole once it is laid out (while the sidebar is shown).
    void bringIntoView(QWidget* widget);
    void keepInView();
    QWidget* makeHeader();
    QWidget* makeAccountCard();
    void syncSelection();
    void syncAccount();

    DashboardState& m_state;
    DashboardServices& m_services;
    QScrollArea* m_column = nullptr; // the whole column, scrolling where the window is short
    QBoxLayout* m_columnLayout = nullptr;
    QBoxLayout* m_headerLayout = nullptr;
    QBoxLayout* m_cardLayout = nullptr;
    QBoxLayout* m_triggerLayout = nullptr;
    QBoxLayout* m_signInLayout = nullptr;
    QPointer<QWidget> m_keptInView; // what the column last brought into view, kept there as it settles
    std::optional<bool> m_compact;  // none until the first setCompact()
    bool m_awaitingSignIn = false;  // a sign-in is under way: its success is said when the account shows
    TimerHandle m_signedInSaid;
    static constexpr std::chrono::milliseconds kSignedInSettle{1000};
    QList<NavRow*> m_rows;
    QLabel* m_accountLabel = nullptr;
    QLabel* m_emailLine = nullptr;
    QWidget* m_triggerGroup = nullptr;
    QLabel* m_triggerValue = nullptr;
    SidebarButton* m_signOut = nullptr;
    QWidget* m_signInBlock = nullptr;
    AppleSignInButton* m_apple = nullptr;
    SidebarButton* m_google = nullptr;
    SidebarButton* m_microsoft = nullptr;
    QLabel* m_microsoftNote = nullptr;
    ElidedLabel* m_signInNotice = nullptr;
    ElidedLabel* m_keyringNotice = nullptr;
    bool m_focusAfterSignOut = false;
};
