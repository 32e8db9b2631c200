/*
 * Builds the tray panel as a fixed-width column of labels and buttons, and keeps it in step with
 * the coordinator, the settings and the updater through sync. While the panel is hidden, a change
 * only sets m_stale, and the next show catches up. When shown as its own window, the panel is
 * placed beside the tray icon by placement, closes on Escape or when it loses activation, and
 * drops its native window after each hide. Pressing Start hides the panel and then polls the focus
 * probe, starting the recording only once our windows no longer hold the focus or the wait runs
 * out.
 */
#include "TrayPanel.h"

#include "AppLogger.h"
#include "AppNavigation.h"
#include "AppSettings.h"
#include "AppUpdater.h"
#include "DashboardAccessible.h"
#include "DashboardLook.h"
#include "DictationCoordinator.h"
#include "DisplayText.h"
#include "FrontmostWindowSource.h"
#include "HotkeyDefinition.h"

#include <QApplication>
#include <QCursor>
#include <QFontDatabase>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

#include <unistd.h>

#include <algorithm>

namespace {

// A sunken horizontal rule, used between the header, the state block and the buttons, and above
// the transcript.
QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

// Plain text, so a status or transcript that looks like markup is shown as written. Word wrap
// keeps long sentences inside the fixed width, and the font size follows the desktop scale.
QLabel* captionLabel(QWidget* parent, const QString& objectName) {
    auto* label = new QLabel(parent);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setStyleSheet(
        QStringLiteral("color: palette(placeholder-text); font-size: %1px;").arg(DashboardFonts::scaled(11)));
    return label;
}

// The prefix followed by the hotkey as HotkeyDefinition spells it.
QString lineText(const QString& prefix, const HotkeyDefinition& hotkey) {
    return prefix + HotkeyDefinition::displayString(hotkey.keyCode, hotkey.carbonModifiers,
                                                    hotkey.includesFunctionKey, hotkey.isModifierOnly);
}

} // namespace

// Falls back to AppUpdater's version text when the application version is empty. A version of
// "2.1" with build number 57 reads "Version 2.1 (57)".
QString TrayPanel::appVersionDisplay() {
    const QString version = QCoreApplication::applicationVersion().isEmpty()
                                ? AppUpdater::versionText()
                                : QCoreApplication::applicationVersion();
    return QStringLiteral("Version %1 (%2)").arg(version).arg(AppUpdater::buildConfiguration().buildNumber);
}

// The default probe has no window source, so only a focused Qt window counts until setFocusProbe
// replaces it. The default quit ends the event loop with status 0.
TrayPanel::TrayPanel(DictationCoordinator& coordinator, AppSettings& settings, AppUpdater* updater,
                     QWidget* parent)
    : QWidget(parent), m_coordinator(coordinator), m_settings(settings), m_updater(updater),
      m_focusProbe(focusProbe(nullptr)), m_quit([] { QCoreApplication::exit(0); }) {
    setObjectName(QStringLiteral("trayPanel"));
    // A frameless tool window above the others, not a popup: Qt leaves popups out of the application's
    // accessible tree, so a screen reader could not find the panel. It closes as a popup does: when
    // another window takes the focus, and on Escape.
    if (!parent)
        setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setWindowTitle(QStringLiteral("Quillvane"));
    // A window of its own to a screen reader (a bare widget would be a "filler"), named by its title.
    DashboardAccessible::setRole(this, QAccessible::Window);
    // The width is fixed and only the height follows the content. sync wraps the transcript to
    // width() - 32, which matches the 16 px margins on both sides.
    setFixedWidth(DashboardFonts::scaled(kWidth));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(14);

    auto* header = new QVBoxLayout;
    header->setSpacing(6);
    auto* title = new QLabel(QStringLiteral("Quillvane"), this);
    title->setStyleSheet(
        QStringLiteral("font-size: %1px; font-weight: 600;").arg(DashboardFonts::scaled(17)));
    header->addWidget(title);
    m_status = captionLabel(this, QStringLiteral("statusLine"));
    header->addWidget(m_status);
    auto* version = captionLabel(this, QStringLiteral("versionLine"));
    version->setText(appVersionDisplay());
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(DashboardFonts::scaled(10));
    version->setFont(mono);
    header->addWidget(version);
    layout->addLayout(header);
    layout->addWidget(divider(this));

    auto* block = new QVBoxLayout;
    block->setSpacing(10);
    auto* stateLine = new QHBoxLayout;
    stateLine->setSpacing(6);
    // Matches the 16×16 pixmaps that sync sets.
    m_stateIcon = new QLabel(this);
    m_stateIcon->setFixedSize(16, 16);
    m_stateText = new QLabel(this);
    m_stateText->setObjectName(QStringLiteral("recordingState"));
    stateLine->addWidget(m_stateIcon);
    stateLine->addWidget(m_stateText, 1);
    block->addLayout(stateLine);
    // Holds one caption per shortcut line; sync adds rows to it and removes them.
    m_shortcuts = new QVBoxLayout;
    m_shortcuts->setSpacing(4);
    block->addLayout(m_shortcuts);
    m_summary = captionLabel(this, QStringLiteral("summaryLine"));
    block->addWidget(m_summary);
    m_transcriptDivider = divider(this);
    m_transcriptDivider->setObjectName(QStringLiteral("transcriptDivider"));
    block->addWidget(m_transcriptDivider);
    m_transcript = captionLabel(this, QStringLiteral("transcriptLines"));
    block->addWidget(m_transcript);
    layout->addLayout(block);
    layout->addWidget(divider(this));

    m_recordButton = new QPushButton(this);
    m_recordButton->setObjectName(QStringLiteral("recordButton"));
    connect(m_recordButton, &QPushButton::clicked, this, &TrayPanel::toggleRecording);
    layout->addWidget(m_recordButton);
    auto* settingsButton = new QPushButton(QStringLiteral("Settings"), this);
    settingsButton->setObjectName(QStringLiteral("settingsButton"));
    connect(settingsButton, &QPushButton::clicked, this, [this] {
        hide();
        AppNavigation::showSettings();
    });
    layout->addWidget(settingsButton);
    // Without a configured updater, m_updateButton stays null, and sync checks for that before
    // using it.
    if (m_updater && m_updater->isConfigured()) {
        m_updateButton = new QPushButton(QStringLiteral("Check for Updates…"), this);
        m_updateButton->setObjectName(QStringLiteral("checkForUpdatesButton"));
        connect(m_updateButton, &QPushButton::clicked, m_updater, &AppUpdater::checkForUpdates);
        connect(m_updater, &AppUpdater::canCheckForUpdatesChanged, this, &TrayPanel::syncWhenShown);
        layout->addWidget(m_updateButton);
    }
    auto* quit = new QPushButton(QStringLiteral("Quit"), this);
    quit->setObjectName(QStringLiteral("quitButton"));
    // Calls m_quit at click time, so a quit action set after construction still takes effect.
    connect(quit, &QPushButton::clicked, this, [this] { m_quit(); });
    layout->addWidget(quit);

    for (auto signal :
         {&DictationCoordinator::statusTextChanged, &DictationCoordinator::lastRecordingSummaryChanged,
          &DictationCoordinator::lastTranscriptChanged}) {
        connect(&m_coordinator, signal, this, &TrayPanel::syncWhenShown);
    }
    connect(&m_settings, &AppSettings::hotkeyChanged, this, &TrayPanel::syncWhenShown);
    connect(&m_settings, &AppSettings::smartEditHotkeyChanged, this, &TrayPanel::syncWhenShown);
    connect(&m_settings, &AppSettings::vdiHotkeyChanged, this, &TrayPanel::syncWhenShown);
    connect(&m_settings, &AppSettings::smartEditHotkeyEnabledChanged, this, &TrayPanel::syncWhenShown);
    connect(&m_settings, &AppSettings::vdiHotkeyEnabledChanged, this, &TrayPanel::syncWhenShown);
    // Fills every line once, so the panel has content before its first show and starts out not
    // stale.
    sync();
}

bool TrayPanel::isRecording() const {
    // Read from the recorder on each call rather than kept, so the panel never shows an old state.
    return m_coordinator.services().recorder.isRecording();
}

void TrayPanel::syncWhenShown() {
    if (isVisible()) {
        sync();
    } else {
        m_stale = true;
    }
}

// Catches up on changes missed while hidden before the base class shows the panel. Raising and
// activating it gives the panel the focus, which changeEvent needs in order to notice when the
// panel later loses it.
void TrayPanel::showEvent(QShowEvent* event) {
    if (m_stale) {
        sync();
    }
    QWidget::showEvent(event);
    if (isWindow()) {
        raise();
        activateWindow();
    }
}

void TrayPanel::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (!isWindow()) {
        return;
    }
    // Each opening gets a window of its own. A window shown again is framed anew by the window manager
    // without being told where the frame went: the toolkit then keeps the panel at the screen's corner
    // while it shows beside the tray, and every button's place as a screen reader is told it is wrong.
    // Not from inside the event that hid it (the window is still delivering it).
    QMetaObject::invokeMethod(
        this,
        [this] {
            // The panel may have been shown again between the hide and this queued call. The
            // checks keep a visible window, or one already destroyed, alone; the next show creates
            // a new native window.
            if (!isVisible() && testAttribute(Qt::WA_WState_Created)) {
                destroy();
            }
        },
        Qt::QueuedConnection);
}

void TrayPanel::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Closes the way a popup does: once another window becomes active. An embedded panel, or a
    // hidden one, is left as it is.
    if (event->type() == QEvent::ActivationChange && isWindow() && isVisible() && !isActiveWindow())
        hide();
}

void TrayPanel::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && isWindow()) {
        hide();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TrayPanel::sync() {
    // Cleared first, so a show after this sync does not sync again.
    m_stale = false;
    m_status->setText(DisplayText::clip(m_coordinator.statusText(), DisplayText::kParagraphBudget));
    const bool recording = isRecording();
    m_stateText->setText(recording ? QStringLiteral("Recording") : QStringLiteral("Idle"));
    m_stateText->setStyleSheet(recording ? QStringLiteral("color: #d93025;") : QString());
    m_stateIcon->setPixmap(QIcon(recording ? QStringLiteral(":/icons/status-recording.svg")
                                           : QStringLiteral(":/icons/status-idle.svg"))
                               .pixmap(16, 16));

    const QStringList lines = shortcutLines();
    // Removes surplus rows from the end, deleting both the label and its layout item. Going from
    // three lines to one, when AI Mode and Typing Mode are both turned off, deletes two rows and
    // relabels the first.
    while (m_shortcuts->count() > lines.size()) {
        QLayoutItem* item = m_shortcuts->takeAt(m_shortcuts->count() - 1);
        delete item->widget();
        delete item;
    }
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (i >= m_shortcuts->count()) {
            // New rows are added only past the existing count, so earlier labels are reused and
            // keep their object names shortcutLine0, shortcutLine1 and so on.
            m_shortcuts->addWidget(captionLabel(this, QStringLiteral("shortcutLine%1").arg(i)));
        }
        // The cast holds because only captionLabel widgets are ever added to m_shortcuts.
        auto* label = static_cast<QLabel*>(m_shortcuts->itemAt(int(i))->widget());
        label->setText(lines[i]);
    }

    const std::optional<QString>& summary = m_coordinator.lastRecordingSummary();
    // With no summary, the line is hidden and its text is emptied.
    m_summary->setVisible(summary.has_value());
    m_summary->setText(DisplayText::clip(summary.value_or(QString()), DisplayText::kParagraphBudget));

    const bool showTranscript = transcriptShown();
    m_transcriptDivider->setVisible(showTranscript);
    m_transcript->setVisible(showTranscript);
    if (showTranscript) {
        // Dereferencing is sound because transcriptShown has checked has_value. The transcript is
        // cut to at most four lines that fit the label's font within the panel's inner width.
        m_transcript->setText(
            DisplayText::fitLines(*m_coordinator.lastTranscript(), m_transcript->font(), width() - 32, 4)
                .join(QLatin1Char('\n')));
    }

    m_recordButton->setText(recording ? QStringLiteral("Stop Recording") : QStringLiteral("Start Recording"));
    if (m_updateButton) {
        // Follows the updater, which refreshes the panel through canCheckForUpdatesChanged.
        m_updateButton->setEnabled(m_updater->canCheckForUpdates());
    }
}

QStringList TrayPanel::shortcutLines() const {
    // The Dictation line is always present. The AI Mode and Typing Mode lines follow in that
    // order, each only when its hotkey is enabled.
    QStringList lines{lineText(QStringLiteral("Dictation: "), m_settings.hotkey())};
    if (m_settings.smartEditHotkeyEnabled()) {
        lines << lineText(QStringLiteral("AI Mode: "), m_settings.smartEditHotkey());
    }
    if (m_settings.vdiHotkeyEnabled()) {
        lines << lineText(QStringLiteral("Typing Mode: "), m_settings.vdiHotkey());
    }
    return lines;
}

QStringList TrayPanel::actionTitles() const {
    QStringList titles;
    // Only the panel's own buttons, so the update button appears in the list only when it was
    // created.
    for (QPushButton* button : findChildren<QPushButton*>(QString(), Qt::FindDirectChildrenOnly)) {
        titles << button->text();
    }
    return titles;
}

bool TrayPanel::transcriptShown() const {
    const std::optional<QString>& transcript = m_coordinator.lastTranscript();
    // An empty transcript counts as none, and the divider is hidden with it.
    return transcript.has_value() && !transcript->isEmpty();
}

void TrayPanel::toggleRecording() {
    // Hiding first lets the focus leave the panel before the start waits for it to go. Cancelling
    // any pending wait keeps two presses from queueing two starts.
    hide();
    if (isRecording()) {
        m_focusWait.cancel();
        m_coordinator.stopRecording();
        return;
    }
    m_focusWait.cancel();
    startWhenFocusLeft(std::chrono::milliseconds(0));
}

void TrayPanel::startWhenFocusLeft(std::chrono::milliseconds waited) {
    // Polls every 20 ms while our window holds the focus. Tracing waited = 0, 20, …, 980 gives 50
    // reschedules; at 1000 the wait gives up and the recording starts anyway. The QPointer stops a
    // timer that fires after the panel is gone.
    if (m_focusProbe() && waited < kFocusWait) {
        QPointer<TrayPanel> self(this);
        m_focusWait = Scheduler::current().singleShot(kFocusPoll, [self, waited] {
            if (self) {
                self->startWhenFocusLeft(waited + kFocusPoll);
            }
        });
        return;
    }
    // Logged only when the wait ran out, not when the focus left in time.
    if (waited >= kFocusWait) {
        AppLogger::info(QStringLiteral("Starting the recording from the tray while one of our windows still "
                                       "has the focus waited_ms=%1")
                            .arg(waited.count()));
    }
    // The flag is read again now, as a press may have started a recording meanwhile.
    if (isRecording()) {
        m_coordinator.stopRecording();
    } else {
        // A start from the tray always records for transcription with a pasted result.
        m_coordinator.startRecording(RecordingMode::Transcription, OutputMode::Paste);
    }
}

QPoint TrayPanel::placement(const QSize& size, const QRect& icon, const QPoint& cursor, const QRect& screen,
                            const QRect& available) {
    // Falls back to the whole screen when there is no valid free area.
    const QRect area = available.isValid() ? available : screen;
    const auto inside = [&area, &size](QPoint at) {
        // Clamps the top-left corner so the panel fits inside the area. std::max keeps the range
        // valid when the panel is larger than the area, pinning it to the left or top. For an area
        // spanning x 0–1919 and a width of 300, x stays within 0–1620.
        at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() + 1 - size.width())));
        at.setY(std::clamp(at.y(), area.top(), std::max(area.top(), area.bottom() + 1 - size.height())));
        return at;
    };
    if (icon.isEmpty()) {
        QPoint at = cursor;
        // Flips the panel to the left when it would overflow. With the cursor at x 1800, a width
        // of 300 and the right edge at 1919, 2100 > 1920, so x becomes 1500.
        if (at.x() + size.width() > area.right() + 1)
            at.rx() -= size.width();
        if (at.y() + size.height() > area.bottom() + 1)
            at.ry() -= size.height();
        return inside(at);
    }
    constexpr int kGap = 4;
    const QPoint centre = icon.center();
    const QRect bounds = screen.isValid() ? screen : area;
    enum class Edge { Top, Bottom, Left, Right };
    // The tray's edge: the side of the free area the icon lies beyond (a panel that keeps its strip out
    // of the free area), else the screen edge nearest to it.
    Edge edge = Edge::Top;
    // An icon outside the free area sits on a reserved strip, and the side it lies on is the
    // tray's edge. Otherwise the nearest screen edge decides.
    const bool beyond = available.isValid() && !available.intersects(icon);
    if (beyond && icon.top() > available.bottom()) {
        edge = Edge::Bottom;
    } else if (beyond && icon.bottom() < available.top()) {
        edge = Edge::Top;
    } else if (beyond && icon.left() > available.right()) {
        edge = Edge::Right;
    } else if (beyond && icon.right() < available.left()) {
        edge = Edge::Left;
    } else {
        const std::pair<int, Edge> distances[] = {{centre.y() - bounds.top(), Edge::Top},
                                                  {bounds.bottom() - centre.y(), Edge::Bottom},
                                                  {centre.x() - bounds.left(), Edge::Left},
                                                  {bounds.right() - centre.x(), Edge::Right}};
        // On a tie, min_element keeps the first entry, so Top wins over Bottom, and Bottom over
        // Left and Right.
        edge = std::min_element(std::begin(distances), std::end(distances), [](const auto& a, const auto& b) {
                   return a.first < b.first;
               })->second;
    }
    // Along the tray, the panel starts at the icon and runs towards the screen's middle.
    const int alongX = centre.x() < bounds.center().x() ? icon.left() : icon.right() + 1 - size.width();
    const int alongY = centre.y() < bounds.center().y() ? icon.top() : icon.bottom() + 1 - size.height();
    QPoint at;
    switch (edge) {
    case Edge::Top:
        at = {alongX, icon.bottom() + 1 + kGap};
        break;
    case Edge::Bottom:
        // Above the icon with a 4 px gap. An icon top of 1056 and a height of 400 give y = 1056 −
        // 4 − 400 = 652.
        at = {alongX, icon.top() - kGap - size.height()};
        break;
    case Edge::Left:
        at = {icon.right() + 1 + kGap, alongY};
        break;
    case Edge::Right:
        at = {icon.left() - kGap - size.width(), alongY};
        break;
    }
    // The side-by-side position is still clamped, for an icon near a corner.
    return inside(at);
}

void TrayPanel::showForIcon(const QRect& icon) {
    // Syncing and adjusting the size first means size() is the final height when the placement is
    // worked out.
    sync();
    adjustSize();
    const QPoint cursor = QCursor::pos();
    // Tries the icon's screen, then the pointer's screen, then the primary screen.
    QScreen* screen = icon.isEmpty() ? nullptr : QGuiApplication::screenAt(icon.center());
    if (!screen)
        screen = QGuiApplication::screenAt(cursor);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (screen && isWindow()) {
        // On the icon's screen from the start, so the panel is laid out at that screen's scale.
        setScreen(screen);
    }
    const QRect bounds = screen ? screen->geometry() : QRect();
    const QRect area = screen ? screen->availableGeometry() : QRect();
    move(placement(size(), icon, cursor, bounds, area));
    show();
}

TrayPanel::FocusProbe TrayPanel::focusProbe(std::shared_ptr<FrontmostWindowSource> windows) {
    return [windows = std::move(windows)] {
        // Any focused Qt window of ours is enough. Otherwise, the frontmost window counts only
        // when it reports a process id equal to this process's; a window with no id counts as not
        // ours.
        if (QGuiApplication::focusWindow() != nullptr) {
            return true;
        }
        if (!windows) {
            return false;
        }
        const std::optional<FrontmostWindow> front = windows->frontmostWindow();
        return front && front->processId && *front->processId == qint64(::getpid());
    };
}
