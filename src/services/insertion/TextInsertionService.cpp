#include "TextInsertionService.h"

#include "AppLogger.h"
#include "ClipboardPayload.h"
#include "ClipboardRestorer.h"
#include "Clock.h"
#include "Scheduler.h"
#include "SelectionOffer.h"
#include "TextUtilities.h"

#include <QClipboard>
#include <QMimeData>
#include <QPointer>

#include <array>
#include <charconv>
#include <cmath>
#include <coroutine>
#include <memory>

#include <functional>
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
    case TextInsertionError::Kind::TargetChanged:
        return QStringLiteral("Typing stopped: the window you dictated into is no longer in front.");
    case TextInsertionError::Kind::NotAllTaken:
        return QStringLiteral("The app in front did not take all of the text.");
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

QList<TextInsertionService::TypingPiece> TextInsertionService::typingPieces(const QString& text,
                                                                            bool pasteSupplementary) {
    if (!pasteSupplementary) {
        return {{text, false}};
    }
    QList<TypingPiece> pieces;
    for (const uint scalar : text.toUcs4()) {
        const bool paste = scalar > 0xFFFF;
        if (pieces.isEmpty() || pieces.last().paste != paste) {
            pieces.append({QString(), paste});
        }
        pieces.last().text += QString::fromUcs4(reinterpret_cast<const char32_t*>(&scalar), 1);
    }
    return pieces;
}

namespace pasting {

// Suspends until `offer` or `other` (either may be null) reports a fetch or `wait` has passed, whichever
// comes first. A fetch wakes it from the event loop, once the X event that carried the request has been
// answered (the target is not kept waiting for what follows the paste).
class FetchOrDelay {
public:
    FetchOrDelay(SelectionOffer* offer, SelectionOffer* other, std::chrono::milliseconds wait)
        : m_offers{offer, other}, m_wait(wait) {}
    // Moved only before it suspends (the coroutine machinery may move it into place).
    FetchOrDelay(FetchOrDelay&& other) noexcept : m_offers(other.m_offers), m_wait(other.m_wait) {}
    FetchOrDelay(const FetchOrDelay&) = delete;
    FetchOrDelay& operator=(const FetchOrDelay&) = delete;
    ~FetchOrDelay() { m_timer.cancel(); }

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) {
        m_handle = handle;
        // Connections and queued calls go with the context when the waiting coroutine is destroyed.
        m_context = std::make_unique<QObject>();
        for (SelectionOffer* offer : m_offers) {
            if (offer) {
                QObject::connect(
                    offer, &SelectionOffer::fetched, m_context.get(), [this] { wake(); },
                    Qt::QueuedConnection);
            }
        }
        m_timer = Scheduler::current().singleShot(m_wait, [this] { wake(); });
    }
    void await_resume() const noexcept {}

private:
    void wake() {
        if (!m_handle) {
            return;
        }
        m_timer.cancel();
        std::exchange(m_handle, {}).resume();
    }

    std::array<SelectionOffer*, 2> m_offers;
    std::chrono::milliseconds m_wait;
    std::coroutine_handle<> m_handle;
    std::unique_ptr<QObject> m_context;
    TimerHandle m_timer;
};

} // namespace pasting

TextInsertionError::TextInsertionError(Kind kind) : UserFacingError(messageFor(kind)), m_kind(kind) {}
TextInsertionError::TextInsertionError(Kind kind, const QString& message)
    : UserFacingError(message), m_kind(kind) {}

TextInsertionError TextInsertionError::typingStopped(qsizetype typed, qsizetype total, qsizetype unsure,
                                                     bool keyHeld) {
    TextInsertionError error(
        Kind::TargetChanged,
        keyHeld
            ? QStringLiteral("Typing stopped after %1 of %2 characters: a key stayed held down for over "
                             "%3 seconds, and a character typed with it would have been a shortcut.")
                  .arg(typed)
                  .arg(total)
                  .arg(std::chrono::duration_cast<std::chrono::seconds>(KeySynthesizer::heldKeyLimit).count())
        : unsure > 0
            ? QStringLiteral("Typing stopped after %1 of %2 characters: the window you dictated into "
                             "closed, and the %3 sent as it closed may not have reached it. Nothing "
                             "was typed into another window.")
                  .arg(typed)
                  .arg(total)
                  .arg(unsure)
            : QStringLiteral("Typing stopped after %1 of %2 characters: the window you dictated "
                             "into is no longer in front. Nothing was typed into another window.")
                  .arg(typed)
                  .arg(total));
    error.m_typed = typed;
    return error;
}

TextInsertionError TextInsertionError::stoppedAt(qsizetype typed, const QString& message) {
    TextInsertionError error(Kind::TargetChanged, message);
    error.m_typed = typed;
    return error;
}

TextInsertionService::TextInsertionService(std::shared_ptr<KeySynthesizer> keys,
                                           std::shared_ptr<FrontmostWindowSource> windows,
                                           ClipboardRestorer* restorer)
    : m_keys(std::move(keys)), m_windows(std::move(windows)), m_restorer(restorer) {
    isAccessibilityTrusted = [keys = m_keys] { return keys && keys->isTrusted(); };
}

ClipboardRestorer& TextInsertionService::restorer() {
    return *m_restorer;
}

bool TextInsertionService::deleteSelectionFirst(const FrontmostWindow& front, WindowEditKeys& keys,
                                                const QString& replacing) {
    keys.pasteKeepsSelection =
        keys.pasteKeepsSelection || (m_windows && m_windows->isTkProgram(front.windowId));
    if (!keys.pasteKeepsSelection || !primarySelection || replacing.isEmpty()) {
        return true;
    }
    if (keys.primaryOutlivesSelection) {
        // Its PRIMARY keeps the text of a selection already gone (a cancelled or clicked-away region, or
        // the one an earlier result replaced): a Delete would delete the character after the cursor.
        AppLogger::info(QStringLiteral("Paste beside the selection: the window keeps a selection's text on "
                                       "PRIMARY after it is gone, so it is not deleted"));
        return true;
    }
    const PrimarySelectionSource::Result selected = primarySelection->readOwnedBy(front);
    if (selected.outcome != PrimarySelectionSource::Result::Outcome::Text || selected.text != replacing) {
        AppLogger::info(QStringLiteral("Paste beside the selection: it is no longer selected in the window"));
        return true;
    }
    if (!m_keys->sendChord(EditChord::deleteKey())) {
        return false;
    }
    AppLogger::info(QStringLiteral("Selection deleted before the paste: the window pastes beside it"));
    return true;
}

QCoro::Task<> TextInsertionService::pasteText(QString text, std::optional<QString> replacing) {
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
    WindowEditKeys keys = WindowEditKeys::forWindow(front);
    if (replacing && front && !deleteSelectionFirst(*front, keys, *replacing)) {
        AppLogger::error(QStringLiteral("Failed to send the Delete key through XTest"));
        throw TextInsertionError(TextInsertionError::Kind::EventCreationFailed);
    }
    const PasteOffer terminalOffer = keys.offerForPaste(text); // a terminal gets no line end to run or hold
    text = terminalOffer.text;

    ClipboardRestorer& clipboard = restorer();
    SelectionOfferer* offers = clipboard.offers();
    if (!offers) {
        AppLogger::error(QStringLiteral("No X display to offer the text on"));
        throw TextInsertionError(TextInsertionError::Kind::ClipboardWriteFailed);
    }
    // The text is for the window in front alone: its program gets it, any other that asks (a password
    // prompt that grabbed the keyboard, a clipboard manager) gets nothing.
    SelectionOfferer::Target target;
    if (front) {
        target.window = front->windowId;
        target.processId = front->processId;
    }
    std::optional<QString> previousPrimary;
    if (keys.pasteReadsPrimary) {
        previousPrimary = takeUserPrimary();
    }
    const ClipboardSnapshot previous = clipboard.takeUserClipboard();
    std::shared_ptr<SelectionOffer> offer = offers->offer(SelectionOffer::Selection::Clipboard, text, target);
    if (!offer) {
        clipboard.restoreNow(previous);
        throw TextInsertionError(TextInsertionError::Kind::ClipboardWriteFailed);
    }
    std::shared_ptr<SelectionOffer> primary;
    if (keys.pasteReadsPrimary) {
        primary = offers->offer(SelectionOffer::Selection::Primary, text, target);
        if (!primary) {
            clipboard.restoreInsteadOf(previous, offer);
            restorePrimaryAfterPaste(previousPrimary, nullptr);
            throw TextInsertionError(TextInsertionError::Kind::ClipboardWriteFailed);
        }
    }
    // Until the target has fetched the text, a program that takes the selection over (a clipboard manager
    // refilling what it found empty) has it taken back: the target must not paste that program's text.
    // std::function rather than a lambda's own type: a coroutine frame holding a type without linkage
    // is warned about by GCC.
    const std::function<void(bool)> hold = [&offer, &primary](bool on) {
        offer->setHoldUntilFetched(on);
        if (primary) {
            primary->setHoldUntilFetched(on);
        }
    };
    hold(true);
    const std::function<int()> fetches = [&offer, &primary] {
        return offer->fetchCount() + (primary ? primary->fetchCount() : 0);
    };
    if (keys.settleBeforePaste.count() > 0) {
        co_await Scheduler::current().delay(keys.settleBeforePaste);
    }
    if (!m_keys->sendChord(keys.paste)) {
        AppLogger::error(QStringLiteral("Failed to send the paste keys through XTest"));
        hold(false); // the user's clipboard takes the selection back now
        clipboard.restoreInsteadOf(previous, offer);
        if (primary) {
            restorePrimaryAfterPaste(previousPrimary, primary, true);
        }
        throw TextInsertionError(TextInsertionError::Kind::EventCreationFailed);
    }
    AppLogger::info(QStringLiteral("Paste command sent keys=") + keys.paste.text() +
                    (keys.pasteReadsPrimary ? QStringLiteral(" selection=PRIMARY") : QString()) +
                    terminalOffer.logNote());
    clipboard.restoreAfterPaste(previous, offer, primary);
    if (primary) {
        restorePrimaryAfterPaste(previousPrimary, primary);
    }

    // X11 pastes are pulled: the text has arrived only once the target asked for it.
    const auto sentAt = Clock::current().monotonic();
    while (fetches() == 0) {
        const auto waited =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::current().monotonic() - sentAt);
        if (waited >= arrivalLimit) {
            hold(false);
            const int refused = offer->refusalCount() + (primary ? primary->refusalCount() : 0);
            AppLogger::error(QStringLiteral("Paste not taken: the target did not ask for the text within ") +
                             QString::number(arrivalLimit.count()) + QStringLiteral(" ms after ") +
                             keys.paste.text() +
                             (refused > 0 ? QStringLiteral(" (refused to another program ") +
                                                QString::number(refused) + QStringLiteral(" times)")
                                          : QString()));
            throw TextInsertionError(TextInsertionError::Kind::PasteNotTaken);
        }
        co_await pasting::FetchOrDelay(offer.get(), primary.get(), arrivalPoll);
    }
    hold(false); // fetched through one selection: the other is not held either
    AppLogger::info(QStringLiteral("Paste fetched by the target fetch_ms=") +
                    QString::number(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        Clock::current().monotonic() - sentAt)
                                        .count()));
    if (terminalOffer.heldForConfirmation > 0) {
        AppLogger::info(
            QStringLiteral("Paste held by the terminal until the user answers its paste question"));
        throw TextInsertionError(
            TextInsertionError::Kind::NotAllTaken,
            QStringLiteral("The terminal asks before it pastes this text (line breaks inside): answer it "
                           "there to let the words in. What was recorded is kept for Retry as well."));
    }
}

std::optional<QString> TextInsertionService::takeUserPrimary() {
    // A restore that still waits holds the user's PRIMARY text: ours is on PRIMARY meanwhile.
    if (const auto pending = std::exchange(m_pendingPrimary, nullptr)) {
        pending->cancelled = true;
        if (pending->offer && pending->offer->isOwned()) {
            return pending->previous;
        }
    }
    if (restorer().offers() && restorer().offers()->ownsSelection(SelectionOffer::Selection::Primary)) {
        return std::nullopt;
    }
    const QMimeData* selection = restorer().clipboard().mimeData(QClipboard::Selection);
    if (selection && selection->hasText()) {
        return selection->text();
    }
    return std::nullopt;
}

void TextInsertionService::restorePrimaryAfterPaste(std::optional<QString> previous,
                                                    std::shared_ptr<SelectionOffer> offer, bool soon) {
    // The user's PRIMARY text comes back once the target has fetched ours (or the clipboard's wait is
    // over), while PRIMARY still holds our text: a new selection made meanwhile stays.
    QClipboard* clipboard = &restorer().clipboard();
    const auto giveBack = [clipboard, previous](SelectionOffer* ours) {
        if (previous) {
            auto* data = new QMimeData;
            data->setText(*previous);
            clipboard->setMimeData(data, QClipboard::Selection);
        } else if (ours) {
            ours->withdraw();
        }
    };
    if (!offer) {
        giveBack(nullptr);
        return;
    }
    auto pending = std::make_shared<PendingPrimary>();
    pending->previous = previous;
    pending->offer = offer;
    m_pendingPrimary = pending;
    const auto startedAt = Clock::current().monotonic();
    auto check = std::make_shared<std::function<void()>>();
    *check = [pending, giveBack, startedAt, soon, weakCheck = std::weak_ptr(check)] {
        if (pending->cancelled || !pending->offer->isOwned()) {
            pending->offer.reset();
            return; // PRIMARY has another owner now, or the next paste took the wait over
        }
        const auto waited = Clock::current().monotonic() - startedAt;
        if (soon || (pending->offer->fetchCount() > 0 && waited >= ClipboardRestorer::minimumRestoreDelay) ||
            waited >= ClipboardRestorer::fetchWaitLimit) {
            giveBack(pending->offer.get());
            // Refused while the toolkit has not seen our offer's time yet (see ClipboardRestorer): again.
            const bool refused = pending->offer->isOwned();
            if (!refused ||
                waited >= ClipboardRestorer::fetchWaitLimit + ClipboardRestorer::minimumRestoreDelay) {
                pending->offer.reset();
                return;
            }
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
    // Typed keys go to whichever window is in front: once that is no longer the window the typing began
    // in (it closed, or another came up), the rest is not typed.
    const std::optional<FrontmostWindow> start = m_windows ? m_windows->frontmostWindow() : std::nullopt;
    // A line end typed into a terminal is a Return that runs the line: a terminal gets none, those inside
    // are typed as spaces.
    int joined = 0;
    const PasteOffer terminalOffer = WindowEditKeys::forWindow(start).offerForTyping(text, &joined);
    if (terminalOffer.lineEndsDropped > 0 || joined > 0) {
        AppLogger::info(QStringLiteral("Typing into a terminal without its trailing line ends dropped=") +
                        QString::number(terminalOffer.lineEndsDropped) +
                        QStringLiteral(" line_breaks_typed_as_spaces=") + QString::number(joined));
        text = terminalOffer.text;
        if (text.isEmpty()) {
            AppLogger::info(QStringLiteral("Typing insertion completed"));
            co_return;
        }
    }
    // Characters the window is known to drop as typed keys go in by a paste there, in their place; the rest
    // is typed.
    const QList<TypingPiece> pieces =
        typingPieces(text, WindowEditKeys::forWindow(start).dropsTypedSupplementaryCharacters);
    // When each key went (the check comes right before it), to tell which went to a window on its way out.
    auto checkedAt = std::make_shared<QList<std::chrono::nanoseconds>>();
    std::function<bool()> sameWindow;
    if (start) {
        sameWindow = [windows = m_windows, id = start->windowId, checkedAt] {
            checkedAt->append(Clock::current().monotonic());
            const std::optional<FrontmostWindow> now = windows->frontmostWindow();
            return now && now->windowId == id;
        };
    }
    const qsizetype total = text.toUcs4().size();
    qsizetype done = 0; // scalars of the pieces before this one
    for (const TypingPiece& piece : pieces) {
        const qsizetype length = piece.text.toUcs4().size();
        if (piece.paste) {
            if (sameWindow && !sameWindow()) {
                AppLogger::error(
                    QStringLiteral("Typing stopped: the window it began in is no longer in front typed=") +
                    QString::number(done) + QStringLiteral(" of=") + QString::number(total));
                throw TextInsertionError::typingStopped(done, total);
            }
            AppLogger::info(QStringLiteral("Characters the window drops as typed keys go by a paste count=") +
                            QString::number(length));
            std::optional<TextInsertionError> failure;
            try {
                co_await pasteText(piece.text);
            } catch (const TextInsertionError& error) {
                failure = error;
            }
            if (failure) {
                throw TextInsertionError::stoppedAt(
                    done,
                    QStringLiteral("Typing stopped after %1 of %2 characters: the window did not take %3 "
                                   "by a paste (%4)")
                        .arg(done)
                        .arg(total)
                        .arg(piece.text, failure->message()));
            }
            done += length;
            continue;
        }
        try {
            co_await m_keys->typeTextWhile(piece.text, pause, sameWindow);
        } catch (const TypingStopped& stopped) {
            qsizetype typed = done + stopped.typed();
            if (stopped.keyHeld()) {
                AppLogger::error(QStringLiteral("Typing stopped: a key stayed held down typed=") +
                                 QString::number(typed) + QStringLiteral(" of=") + QString::number(total));
                throw TextInsertionError::typingStopped(typed, total, 0, true);
            }
            qsizetype unsure = 0;
            if (start && !m_windows->isWindowShown(start->windowId) && !checkedAt->isEmpty()) {
                // Closed: what went shortly before may have gone to a window that no longer read it.
                const auto unsureFrom = checkedAt->last() - unsureBeforeClose;
                for (qsizetype i = checkedAt->size() - 1; i-- > 0 && checkedAt->at(i) >= unsureFrom;) {
                    ++unsure;
                }
                unsure = std::min(unsure, typed);
                typed -= unsure;
            }
            AppLogger::error(
                QStringLiteral("Typing stopped: the window it began in is no longer in front typed=") +
                QString::number(typed) + QStringLiteral(" of=") + QString::number(total) +
                (unsure > 0 ? QStringLiteral(" sent_as_it_closed=") + QString::number(unsure) : QString()));
            throw TextInsertionError::typingStopped(typed, total, unsure);
        } catch (const KeySynthesisError& error) {
            AppLogger::error(QStringLiteral("Failed to type through XTest: ") +
                             QString::fromUtf8(error.what()));
            throw TextInsertionError(TextInsertionError::Kind::EventCreationFailed);
        }
        done += length;
    }
    AppLogger::info(QStringLiteral("Typing insertion completed"));
}

QCoro::Task<WindowRaise> TextInsertionService::bringToFront(quint64 window, std::optional<qint64> processId) {
    // std::function rather than the lambdas' own types, which have no linkage (GCC warns of those in a
    // coroutine frame).
    const std::function<std::optional<WindowRaise>(quint64)> windowOwner =
        [this, processId](quint64 id) -> std::optional<WindowRaise> {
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
    const std::function<bool()> isActive = [this, window] {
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

std::optional<QString> TextInsertionService::windowThatCameUp(const ActiveAppContext& context) {
    if (!m_windows || !context.windowId || context.windowsThen.isEmpty()) {
        return std::nullopt;
    }
    const std::optional<FrontmostWindow> front = m_windows->frontmostWindow();
    if (!front || front->windowId == *context.windowId || context.windowsThen.contains(front->windowId)) {
        return std::nullopt;
    }
    if (front->processId && *front->processId == qint64(::getpid())) {
        return std::nullopt; // ours: the paste goes nowhere else
    }
    const QString title = Text::trimmed(m_windows->windowTitle(front->windowId).value_or(QString()));
    if (!title.isEmpty()) {
        return title;
    }
    const QString name = front->windowClass.value_or(front->instanceName.value_or(QString()));
    return name.isEmpty() ? QStringLiteral("A new window") : name;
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
