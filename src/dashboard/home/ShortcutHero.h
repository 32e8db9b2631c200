#pragma once

#include <QPointer>
#include <QWidget>

class AppSettings;
class DashboardSecondaryButton;
class DictationCoordinator;
class RetryLine;
class QGridLayout;
class QLabel;
class QMessageBox;
class SessionCoordinator;

// The home page's blue banner: the dictation and AI Mode shortcuts as this desktop names the keys, the time
// saved against typing, and "Retry Last Submission" while a saved recording or a line for it is there (the
// failure of the recording Retry sends, or where the last retry's text went), with "Discard Recording" beside
// it while a recording is kept (it asks first). A retry started here disables both buttons until it ends, so
// one saved recording is never sent twice.
class ShortcutHero : public QWidget {
    Q_OBJECT
public:
    ShortcutHero(AppSettings& settings, SessionCoordinator& session, DictationCoordinator& dictation,
                 QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void sync();
    void startRetry();
    // The line beside the buttons, or under them when the banner leaves it too little room.
    void placeRetryLine();
    // "Discard Recording": asks first ("Discard" or "Keep").
    void askToDiscard();

    AppSettings& m_settings;
    SessionCoordinator& m_session;
    DictationCoordinator& m_dictation;
    QLabel* m_title;
    QLabel* m_subtitle;
    QLabel* m_dictateValue;
    QLabel* m_aiModeValue;
    QLabel* m_timeSaved;
    QWidget* m_retryRow;
    QGridLayout* m_retryLayout;
    DashboardSecondaryButton* m_retryButton;
    DashboardSecondaryButton* m_discardButton;
    RetryLine* m_errorLine;
    bool m_retryInFlight = false;
    QPointer<QMessageBox> m_discardQuestion;
};
