#include "TextInsertionService.h"

#include "AppLogger.h"
#include "ClipboardPayload.h"
#include "ClipboardRestorer.h"
#include "Clock.h"
#include "Scheduler.h"
#include "TextUtilities.h"

#include <QClipboard>
#include <QMimeData>
#include <QPointer>

#include <charconv>
#include <cmath>

#include <unistd.h>

namespace {
QString messageFor(TextInsertionError::Kind kind) {
    switch (kind) {
    case TextInsertionError::Kind::AccessibilityPermissionRequired:
        return QStringLiteral(
            "Pasting or typing into other apps needs an X display with the XTest and XInput "
            "extensions. Start Quillvane in an X11 session (or a Wayland session with "
            "XWayland).");
    case TextInsertionError::Kind::ClipboardWriteFailed:
        return QStringLiteral("Failed to write text to the clipboard.");
    case TextInsertionError::Kind::EventCreationFailed:
        return QStringLiteral("Failed to synthesize the paste shortcut.");
    case TextInsertionError::Kind::PasteNotTaken:
        return QStringLiteral("The app in front did not take the pasted text. Click into a text field and "
                              "dictate again, or use Typing Mode for this app.");
    }
    return {};
}

// A double in its shortest exact decimal form, always with a fraction or an exponent: 0.0, 0.015, 1e-05.
QString shortestDecimal(double value) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    QString text = QString::fromLatin1(buffer, result.ptr - buffer);
    if (std::isfinite(value) && !text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e'))) {
        text += QStringLiteral(".0");
    }
    return text;
}
} // namespace

TextInsertionError::TextInsertionError(Kind kind) : UserFacingError(messageFor(kind)), m_kind(kind) {}

TextInsertionService::TextInsertionService(std::shared_ptr<KeySynthesizer> keys,
                                           std::shared_ptr<FrontmostWindowSource> windows,
                                           ClipboardRestorer* restorer)
    : m_keys(std::move(keys)), m_windows(std::move(windows)), m_restorer(restorer) {
    isAccessibilityTrusted = [keys = m_keys] { return keys && keys->isTrusted(); };
}

ClipboardRestorer& TextInsertionService::restorer() {
    return *m_restorer;
}

QCoro::Task<> TextInsertionService::pasteText(QString text) {
    AppLogger::info(QStringLiteral("Paste requested chars=") + QString::number(Text::graphemeCount(text)));
    // Permission and event source first: a paste that cannot happen leaves the clipboard alone.
    if (!isAccessibilityTrusted || !isAccessibilityTrusted()) {
        AppLogger::error(QStringLiteral("Paste blocked: no X display with XTest and XInput"));
        throw TextInsertionError(TextInsertionError::Kind::AccessibilityPermissionRequired);
    }
    if (!m_keys || !m_keys->isAvailable()) {
        AppLogger::error(QStringLiteral("XTest unavailable for paste"));
        throw TextInsertionError(TextInsertionError::Kind::EventCreationFailed);
    }
    co_await m_keys->waitForModifiersReleased(modifierReleaseLimit);
    const std::optional<FrontmostWindow> front = m_windows ? m_windows->frontmostWindow() : std::nullopt;
    const WindowEditKeys keys = WindowEditKeys::forWindow(front);
    const PasteOffer offer = keys.offerForPaste(text); // a terminal gets no line end to run or hold
    text = offer.text;

    ClipboardRestorer& clipboard = restorer();
    const ClipboardSnapshot previous = clipboard.takeUserClipboard();
    auto* payload = new ClipboardPayload(text);
    const QPointer<ClipboardPayload> ours(payload); // the clipboard owns it from here on
    // Counted here: the payload goes when the clipboard changes owner.
    const auto fetches = std::make_shared<int>(0);
    QObject::connect(payload, &ClipboardPayload::fetched, [fetches] { ++*fetches; });
    clipboard.clipboard().setMimeData(payload, QClipboard::Clipboard);
    if (!clipboard.serves(ours.data())) {
        clipboard.restoreNow(previous);
        throw TextInsertionError(TextInsertionError::Kind::ClipboardWriteFailed);
    }
    QPointer<ClipboardPayload> primary;
    std::optional<QString> previousPrimary;
    if (keys.pasteReadsPrimary) {
        const QMimeData* selection = clipboard.clipboard().mimeData(QClipboard::Selection);
        if (selection && selection->hasText()) {
            previousPrimary = selection->text();
        }
        primary = new ClipboardPayload(text);
        QObject::connect(primary.data(), &ClipboardPayload::fetched, [fetches] { ++*fetches; });
        // The clipboard's restore waits for the target's fetch, which comes from PRIMARY here.
        QObject::connect(primary.data(), &ClipboardPayload::fetched, payload, &ClipboardPayload::noteFetch);
        clipboard.clipboard().setMimeData(primary.data(), QClipboard::Selection);
        if (clipboard.clipboard().mimeData(QClipboard::Selection) != primary.data()) {
            clipboard.restoreNow(previous);
            throw TextInsertionError(TextInsertionError::Kind::ClipboardWriteFailed);
        }
    }
    if (!m_keys->sendChord(keys.paste)) {
        AppLogger::error(QStringLiteral("Failed to send the paste keys through XTest"));
        clipboard.restoreNow(previous);
        if (primary) {
            restorePrimaryAfterPaste(previousPrimary, nullptr);
        }
        throw TextInsertionError(TextInsertionError::Kind::EventCreationFailed);
    }
    AppLogger::info(QStringLiteral("Paste command sent keys=") + keys.paste.text() +
                    (keys.pasteReadsPrimary ? QStringLiteral(" selection=PRIMARY") : QString()) +
                    offer.logNote());
    if (!previous.isEmpty()) {
        clipboard.restoreAfterPaste(previous, ours.data());
    } // else nothing to give back: our text stays on the clipboard
    if (primary) {
        restorePrimaryAfterPaste(previousPrimary, primary.data());
    }

    // X11 pastes are pulled: the text has arrived only once the target asked for it.
    Scheduler& scheduler = Scheduler::current();
    const auto sentAt = Clock::current().monotonic();
    while (*fetches == 0) {
        const auto waited =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::current().monotonic() - sentAt);
        if (waited >= arrivalLimit) {
            AppLogger::error(QStringLiteral("Paste not taken: the target did not ask for the text within ") +
                             QString::number(arrivalLimit.count()) + QStringLiteral(" ms after ") +
                             keys.paste.text());
            throw TextInsertionError(TextInsertionError::Kind::PasteNotTaken);
        }
        co_await scheduler.delay(arrivalPoll);
    }
    AppLogger::info(QStringLiteral("Paste fetched by the target fetch_ms=") +
                    QString::number(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        Clock::current().monotonic() - sentAt)
                                        .count()));
}

void TextInsertionService::restorePrimaryAfterPaste(std::optional<QString> previous,
                                                    ClipboardPayload* payload) {
    // The user's PRIMARY text comes back once the target has fetched ours (or the clipboard's wait is
    // over), while PRIMARY still holds our text: a new selection made meanwhile stays.
    QClipboard* clipboard = &restorer().clipboard();
    const QPointer<ClipboardPayload> ours(payload);
    const auto giveBack = [clipboard, previous] {
        if (previous) {
            auto* data = new QMimeData;
            data->setText(*previous);
            clipboard->setMimeData(data, QClipboard::Selection);
        } else {
            clipboard->clear(QClipboard::Selection);
        }
    };
    if (!payload) {
        giveBack();
        return;
    }
    const auto startedAt = Clock::current().monotonic();
    auto check = std::make_shared<std::function<void()>>();
    *check = [clipboard, ours, giveBack, startedAt, weakCheck = std::weak_ptr(check)] {
        if (!ours || clipboard->mimeData(QClipboard::Selection) != ours.data()) {
            return; // PRIMARY has another owner now
        }
        const auto waited = Clock::current().monotonic() - startedAt;
        if ((ours->fetchCount() > 0 && waited >= ClipboardRestorer::minimumRestoreDelay) ||
            waited >= ClipboardRestorer::fetchWaitLimit) {
            giveBack();
            return;
        }
        if (const auto next = weakCheck.lock()) {
            Scheduler::current().singleShot(ClipboardRestorer::fetchPollInterval, [next] { (*next)(); });
        }
    };
    Scheduler::current().singleShot(ClipboardRestorer::fetchPollInterval, [check] { (*check)(); });
}

QCoro::Task<> TextInsertionService::typeText(QString text, double delay) {
    AppLogger::info(QStringLiteral("Typing insertion requested chars=") +
                    QString::number(Text::graphemeCount(text)) + QStringLiteral(" delay=") +
                    shortestDecimal(delay));
    if (!isAccessibilityTrusted || !isAccessibilityTrusted()) {
        AppLogger::error(QStringLiteral("Typing blocked: no X display with XTest and XInput"));
        throw TextInsertionError(TextInsertionError::Kind::AccessibilityPermissionRequired);
    }
    if (!m_keys || !m_keys->isAvailable()) {
        AppLogger::error(QStringLiteral("XTest unavailable for typing"));
        throw TextInsertionError(TextInsertionError::Kind::EventCreationFailed);
    }
    if (text.isEmpty()) {
        AppLogger::info(QStringLiteral("Typing insertion completed"));
        co_return;
    }
    co_await m_keys->waitForModifiersReleased(modifierReleaseLimit);
    const auto pause =
        delay > 0 && std::isfinite(delay)
            ? std::chrono::round<std::chrono::milliseconds>(std::chrono::duration<double>(delay))
            : std::chrono::milliseconds(0);
    try {
        co_await m_keys->typeText(text, pause);
    } catch (const KeySynthesisError& error) {
        AppLogger::error(QStringLiteral("Failed to type through XTest: ") + QString::fromUtf8(error.what()));
        throw TextInsertionError(TextInsertionError::Kind::EventCreationFailed);
    }
    AppLogger::info(QStringLiteral("Typing insertion completed"));
}

QCoro::Task<WindowRaise> TextInsertionService::bringToFront(quint64 window, std::optional<qint64> processId) {
    const auto windowOwner = [this, processId](quint64 id) -> std::optional<WindowRaise> {
        if (!m_windows || id == 0 || !m_windows->isWindowShown(id)) {
            return WindowRaise::Closed;
        }
        const std::optional<qint64> owner = m_windows->windowProcessId(id);
        if (owner && *owner == qint64(::getpid())) {
            return WindowRaise::Ours;
        }
        if (processId && owner && *owner != *processId) {
            return WindowRaise::Closed; // the id was given to another program's window
        }
        return std::nullopt;
    };
    if (const std::optional<WindowRaise> refusal = windowOwner(window)) {
        AppLogger::info(
            QStringLiteral("Target window not raised: ") +
            (*refusal == WindowRaise::Ours ? QStringLiteral("it is ours") : QStringLiteral("it is closed")));
        co_return *refusal;
    }
    const auto isActive = [this, window] {
        const std::optional<FrontmostWindow> front = m_windows->frontmostWindow();
        return front && front->windowId == window;
    };
    if (isActive()) {
        co_return WindowRaise::Raised;
    }
    if (!m_windows->requestActivation(window)) {
        AppLogger::error(QStringLiteral("Could not ask the window manager to activate the target window"));
        co_return WindowRaise::Refused;
    }
    std::chrono::milliseconds waited{0};
    while (waited < activationLimit) {
        co_await Scheduler::current().delay(activationPoll);
        waited += activationPoll;
        if (isActive()) {
            AppLogger::info(QStringLiteral("Target window raised waited_ms=") +
                            QString::number(waited.count()));
            co_return WindowRaise::Raised;
        }
        if (const std::optional<WindowRaise> refusal = windowOwner(window)) {
            co_return *refusal; // closed while we waited
        }
    }
    AppLogger::error(QStringLiteral("Target window did not become active waited_ms=") +
                     QString::number(waited.count()));
    co_return WindowRaise::Refused;
}

bool TextInsertionService::copyToClipboard(const QString& text) {
    ClipboardRestorer& clipboard = restorer();
    clipboard.takeUserClipboard(); // a restore that still waits would replace the text
    auto* payload = new ClipboardPayload(text);
    const QPointer<ClipboardPayload> ours(payload);
    clipboard.clipboard().setMimeData(payload, QClipboard::Clipboard);
    const bool served = clipboard.serves(ours.data());
    AppLogger::info(QStringLiteral("Text left on the clipboard chars=") +
                    QString::number(Text::graphemeCount(text)) +
                    (served ? QString() : QStringLiteral(" failed")));
    return served;
}
