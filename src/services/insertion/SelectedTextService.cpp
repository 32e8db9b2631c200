#include "SelectedTextService.h"

#include "AppLogger.h"
#include "ClipboardRestorer.h"
#include "Scheduler.h"
#include "TextUtilities.h"

#include <QClipboard>
#include <QMimeData>
#include <QPointer>

// Named rather than anonymous: values of these types live in coroutine frames, which GCC gives
// linkage (a frame holding a type of an anonymous namespace is warned about).
namespace selected_text_detail {
QString messageFor(SelectedTextError::Kind kind) {
    switch (kind) {
    case SelectedTextError::Kind::AccessibilityPermissionRequired:
        return QStringLiteral(
            "Reading the selected text needs an X11 display with the XTest and XInput2 extensions, and "
            "none could be used. Run Quillvane in an X11 session (or under XWayland) with DISPLAY set.");
    case SelectedTextError::Kind::ClipboardReadFailed:
        return QStringLiteral("Failed to read the selected text from the clipboard.");
    case SelectedTextError::Kind::CopyCommandFailed:
        return QStringLiteral("Failed to synthesize the copy shortcut.");
    case SelectedTextError::Kind::NoSelectionCaptured:
        return QStringLiteral("No selected text was captured. Select text in the target app first.");
    }
    return {};
}

void throwIfCancelled(const std::function<bool()>& isCancelled) {
    if (isCancelled && isCancelled()) {
        throw SelectedTextCaptureCancelled();
    }
}

// The user's clipboard while we borrow it: put back when the capture ends, however it ends (an error,
// or the capture's coroutine destroyed while it waits).
class BorrowedClipboard {
public:
    BorrowedClipboard(ClipboardRestorer& restorer, ClipboardSnapshot snapshot)
        : m_restorer(restorer), m_snapshot(std::move(snapshot)) {}
    BorrowedClipboard(const BorrowedClipboard&) = delete;
    BorrowedClipboard& operator=(const BorrowedClipboard&) = delete;
    ~BorrowedClipboard() { giveBack(); }

    void giveBack() {
        if (!m_returned) {
            m_returned = true;
            m_restorer.restoreNow(m_snapshot);
        }
    }

private:
    ClipboardRestorer& m_restorer;
    ClipboardSnapshot m_snapshot;
    bool m_returned = false;
};

// A window whose program does not put its selection on PRIMARY: Wine's windows (their class hint is the
// Windows program, "notepad.exe"). Only the copy key reaches their selection.
bool keepsSelectionToItself(const std::optional<FrontmostWindow>& front) {
    const auto isWindowsProgram = [](const std::optional<QString>& name) {
        return name && name->endsWith(QStringLiteral(".exe"), Qt::CaseInsensitive);
    };
    return front && (isWindowsProgram(front->instanceName) || isWindowsProgram(front->windowClass));
}

} // namespace selected_text_detail
using namespace selected_text_detail;

SelectedTextError::SelectedTextError(Kind kind) : UserFacingError(messageFor(kind)), m_kind(kind) {}

SelectedTextService::SelectedTextService(std::shared_ptr<KeySynthesizer> keys,
                                         std::shared_ptr<FrontmostWindowSource> windows,
                                         std::shared_ptr<AccessibleSelectionReader> accessibility,
                                         ClipboardRestorer* restorer)
    : m_keys(std::move(keys)), m_windows(std::move(windows)), m_accessibility(std::move(accessibility)),
      m_restorer(restorer) {
    isAccessibilityTrusted = [keys = m_keys] { return keys && keys->isTrusted(); };
}

SelectedTextService::~SelectedTextService() = default;

ClipboardRestorer& SelectedTextService::restorer() {
    return *m_restorer;
}

QCoro::Task<QString> SelectedTextService::captureSelectedText(std::function<bool()> isCancelled) {
    AppLogger::info(QStringLiteral("Selected text capture requested"));
    if (!isAccessibilityTrusted || !isAccessibilityTrusted()) {
        AppLogger::error(
            QStringLiteral("Selected text capture blocked: no X display with XTest and XInput2"));
        throw SelectedTextError(SelectedTextError::Kind::AccessibilityPermissionRequired);
    }
    const std::optional<FrontmostWindow> front = m_windows ? m_windows->frontmostWindow() : std::nullopt;
    bool nothingSelected = false;
    if (const std::optional<QString> primary = readPrimarySelection(front, nothingSelected)) {
        AppLogger::info(QStringLiteral("Selected text capture via PRIMARY chars=") +
                        QString::number(Text::graphemeCount(*primary)));
        co_return *primary;
    }
    const std::optional<QString> text = co_await readSelectedTextViaAccessibility(front);
    throwIfCancelled(isCancelled);
    if (text) {
        AppLogger::info(QStringLiteral("Selected text capture via accessibility chars=") +
                        QString::number(Text::graphemeCount(*text)));
        co_return *text;
    }
    if (nothingSelected && !keepsSelectionToItself(front)) {
        // No program holds a selection: a copy key would copy nothing (and a screen reader would say it
        // copied the selection).
        AppLogger::info(QStringLiteral("Selected text capture: nothing is selected (no copy key is sent)"));
        throw SelectedTextError(SelectedTextError::Kind::NoSelectionCaptured);
    }
    co_return co_await captureSelectedTextViaClipboard(front, std::move(isCancelled));
}

std::optional<QString> SelectedTextService::readPrimarySelection(const std::optional<FrontmostWindow>& front,
                                                                 bool& nothingSelected) {
    using Outcome = PrimarySelectionSource::Result::Outcome;
    if (!primarySelection || !front) {
        return std::nullopt;
    }
    if (restorer().clipboard().ownsSelection()) {
        AppLogger::info(QStringLiteral("PRIMARY selection not read: it is ours"));
        return std::nullopt;
    }
    const PrimarySelectionSource::Result result = primarySelection->readOwnedBy(*front);
    switch (result.outcome) {
    case Outcome::NoOwner:
        AppLogger::info(QStringLiteral("PRIMARY selection empty: nothing is selected"));
        nothingSelected = true;
        return std::nullopt;
    case Outcome::OtherProgram:
        AppLogger::info(QStringLiteral("PRIMARY selection belongs to another program than the frontmost "
                                       "window's"));
        return std::nullopt;
    case Outcome::NoText:
        AppLogger::info(QStringLiteral("PRIMARY selection offered no text"));
        return std::nullopt;
    case Outcome::Text:
        break;
    }
    if (Text::trimmed(result.text).isEmpty()) {
        AppLogger::info(QStringLiteral("PRIMARY selection holds only blanks"));
        return std::nullopt;
    }
    return result.text;
}

QCoro::Task<std::optional<QString>>
SelectedTextService::readSelectedTextViaAccessibility(std::optional<FrontmostWindow> front) {
    using Outcome = AccessibleSelectionReader::Result::Outcome;
    if (!m_accessibility) {
        AppLogger::info(QStringLiteral("Accessibility selected text lookup unavailable status=") +
                        QString::number(AccessibleSelectionReader::statusBusUnavailable));
        co_return std::nullopt;
    }
    if (!front || !front->processId) {
        // Without the process we cannot tell which application's focused object is the user's.
        AppLogger::info(QStringLiteral("Accessibility selected text lookup skipped: the frontmost window "
                                       "has no process id (_NET_WM_PID)"));
        co_return std::nullopt;
    }
    const AccessibleSelectionReader::Result result =
        co_await m_accessibility->readFocusedSelection(*front->processId);
    switch (result.outcome) {
    case Outcome::NoFocusedObject:
        AppLogger::info(QStringLiteral("Accessibility selected text lookup unavailable status=") +
                        QString::number(result.status));
        co_return std::nullopt;
    case Outcome::TextUnavailable:
        AppLogger::info(QStringLiteral("Accessibility selected text attribute unavailable status=") +
                        QString::number(result.status));
        co_return std::nullopt;
    case Outcome::Text:
        break;
    }
    if (Text::trimmed(result.text).isEmpty()) {
        AppLogger::info(QStringLiteral("Accessibility selected text attribute returned empty content"));
        co_return std::nullopt;
    }
    co_return result.text;
}

QCoro::Task<QString>
SelectedTextService::captureSelectedTextViaClipboard(std::optional<FrontmostWindow> front,
                                                     std::function<bool()> isCancelled) {
    const WindowEditKeys keys = WindowEditKeys::forWindow(front);
    if (!keys.copy) {
        // Its copy key is its interrupt key: a terminal without a clipboard key gets no key at all.
        AppLogger::error(QStringLiteral("Selected text capture failed: nothing is selected in the terminal "
                                        "(no copy key is sent to it)"));
        throw SelectedTextError(SelectedTextError::Kind::NoSelectionCaptured);
    }
    // Nothing touches the clipboard before we know the chord can be sent.
    if (!m_keys || !m_keys->isAvailable()) {
        AppLogger::error(QStringLiteral("Copy chord not sent: no XTest connection to the X display"));
        throw SelectedTextError(SelectedTextError::Kind::CopyCommandFailed);
    }
    co_await m_keys->waitForModifiersReleased(modifierReleaseLimit);
    throwIfCancelled(isCancelled);

    ClipboardRestorer& clipboard = restorer();
    BorrowedClipboard borrowed(clipboard, clipboard.takeUserClipboard());
    // "Clear" by owning the clipboard with nothing on it, so that whatever the copy puts there is new
    // (a clipboard manager may refill a clipboard that has no owner).
    auto* placeholder = new QMimeData;
    const QPointer<QMimeData> ours(placeholder);
    clipboard.clipboard().setMimeData(placeholder, QClipboard::Clipboard);
    if (!clipboard.serves(ours.data())) {
        // Without owning it we could not tell the copy from what was there before.
        AppLogger::error(QStringLiteral("Selected text capture failed: the clipboard could not be taken"));
        throw SelectedTextError(SelectedTextError::Kind::ClipboardReadFailed);
    }

    if (!m_keys->sendChord(*keys.copy)) {
        AppLogger::error(QStringLiteral("Copy chord could not be synthesized through XTest"));
        throw SelectedTextError(SelectedTextError::Kind::CopyCommandFailed);
    }

    Scheduler& scheduler = Scheduler::current();
    // A blank read is not the answer yet: a busy program can offer the clipboard before its text reads
    // back, so only a copy still blank at the last poll means that nothing (or only blanks) was selected.
    bool copiedBlank = false;
    for (int poll = 0; poll < clipboardPollCount; ++poll) {
        co_await scheduler.delay(clipboardPollInterval);
        throwIfCancelled(isCancelled); // the borrowed clipboard goes back on the way out
        if (clipboard.serves(ours.data())) {
            continue; // nothing copied yet
        }
        const QMimeData* copied = clipboard.clipboard().mimeData(QClipboard::Clipboard);
        if (!copied || !copied->hasText()) {
            continue; // nothing, or no text (an image): keep waiting
        }
        const QString text = copied->text();
        copiedBlank = Text::trimmed(text).isEmpty();
        if (copiedBlank) {
            continue;
        }
        borrowed.giveBack();
        AppLogger::info(QStringLiteral("Selected text capture result chars=") +
                        QString::number(Text::graphemeCount(text)));
        co_return text;
    }
    borrowed.giveBack();
    if (copiedBlank) {
        AppLogger::error(QStringLiteral("Selected text capture failed: no text is currently selected"));
        throw SelectedTextError(SelectedTextError::Kind::NoSelectionCaptured);
    }
    AppLogger::error(
        QStringLiteral("Selected text capture failed: the clipboard held no new text after the copy chord"));
    throw SelectedTextError(SelectedTextError::Kind::ClipboardReadFailed);
}
