#pragma once

#include "ActiveAppContext.h"
#include "FrontmostWindowSource.h"
#include "KeySynthesizer.h"
#include "PrimarySelectionSource.h"
#include "UserFacingError.h"
#include "WindowRaise.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class ClipboardRestorer;
class SelectionOffer;

class TextInsertionError : public UserFacingError {
public:
    enum class Kind {
        AccessibilityPermissionRequired,
        ClipboardWriteFailed,
        EventCreationFailed,
        PasteNotTaken, // the keys were sent, but the target never asked for the text
        TargetChanged, // typing stopped: the window it began in is no longer in front
        NotAllTaken // the text went out, but the window holds it for the user's answer, or drops part of it
    };

    explicit TextInsertionError(Kind kind);
    TextInsertionError(Kind kind, const QString& message);
    // TargetChanged: how much of the text was typed (Unicode scalars) before typing stopped; `unsure` more
    // went to the window as it closed.
    // `keyHeld`: it stopped because a key the user pressed meanwhile stayed down.
    static TextInsertionError typingStopped(qsizetype typed, qsizetype total, qsizetype unsure = 0,
                                            bool keyHeld = false);
    // TargetChanged: `typed` scalars went in before the insertion stopped for the reason `message` gives.
    static TextInsertionError stoppedAt(qsizetype typed, const QString& message);
    Kind kind() const { return m_kind; }
    qsizetype typedBeforeStop() const { return m_typed; }
    friend bool operator==(const TextInsertionError& a, const TextInsertionError& b) {
        return a.m_kind == b.m_kind;
    }

private:
    Kind m_kind;
    qsizetype m_typed = 0;
};

// Puts finished text into the frontmost application, by paste or by typing.
//
// Paste: our text goes on the clipboard for the window in front alone (SelectionOffer: its program gets
// it, any other program that asks is refused), then the window's paste chord (WindowEditKeys): Ctrl+V,
// Ctrl+Shift+V in terminals that bind it, and Shift+Insert in terminals without a clipboard key (xterm),
// which paste the PRIMARY selection: the text is offered there too, and the user's PRIMARY text comes back
// after. The user's clipboard, every format of it, comes back once the target has fetched our text (see
// ClipboardRestorer); when the paste fails it comes back at once. The permission and the event source are
// checked before the clipboard is touched.
//
// A paste succeeds only once the target has asked us for the text (X11 pastes are pulled): a target that
// has not within `arrivalLimit` did not get it (another window that took the keys got nothing either), and
// the paste fails.
//
// Typing: one key press per Unicode scalar, whatever the layout (X11Typist); the coroutine waits on the
// Scheduler between characters, so the main thread keeps running.
//
// Both wait (at most `modifierReleaseLimit`) for the user to let go of the shortcut's modifier keys, which
// would otherwise combine with ours. A modifier key pressed while typing runs holds the typing up until it
// is let go (see KeySynthesizer::typeText).
class TextInsertionService {
public:
    static constexpr std::chrono::milliseconds modifierReleaseLimit{1000};

    TextInsertionService(std::shared_ptr<KeySynthesizer> keys, std::shared_ptr<FrontmostWindowSource> windows,
                         ClipboardRestorer* restorer);

    // The Accessibility trust's place; defaults to the key synthesizer's (X display with XTest and XInput2).
    std::function<bool()> isAccessibilityTrusted;

    static constexpr std::chrono::milliseconds arrivalLimit{1500};
    static constexpr std::chrono::milliseconds unsureBeforeClose{500};
    static constexpr std::chrono::milliseconds arrivalPoll{5};

    // Where the selection the paste replaces is read (PRIMARY); none: nothing is deleted before a paste.
    std::shared_ptr<PrimarySelectionSource> primarySelection;

    // Returns once the target has fetched the pasted text (the paste chord was sent, and the target asked
    // for the text). Throws TextInsertionError; NotAllTaken once fetched by a terminal that asks the user
    // before it pastes such a text.
    //
    // `replacing`: the text is to replace this selection (AI Mode). Where a paste goes in beside the
    // selection (Emacs, Tk), the selection is deleted first (the Delete key), and only while it is still
    // that text, selected in the window in front: otherwise Delete would delete a character instead. A
    // window whose PRIMARY outlives its selection (Emacs) cannot show that: the text goes in beside it.
    QCoro::Task<> pasteText(QString text, std::optional<QString> replacing = std::nullopt);
    // Returns once every character has been sent; `delay` seconds after each. Throws TextInsertionError.
    // Characters the window drops as typed keys (emoji in KDE's editor) are pasted in their place instead;
    // when such a paste is not taken, typing stops there (TargetChanged, with the count of what went in).
    //
    // When typing stops because its window closed, the characters sent in the `unsureBeforeClose` before
    // that was seen are not counted as typed: a window on its way out no longer reads its keys.
    QCoro::Task<> typeText(QString text, double delay);

    // Makes `window` (owned by process `processId` when known) the active window again, through the
    // window manager, and waits (at most `activationLimit`) until it is.
    QCoro::Task<WindowRaise> bringToFront(quint64 window, std::optional<qint64> processId);
    static constexpr std::chrono::milliseconds activationLimit{1500};
    static constexpr std::chrono::milliseconds activationPoll{20};

    // The window in front when it is not the window of `context` and was not there when `context` was
    // taken: a window that came up meanwhile, most likely by itself (a password prompt), which the words
    // were not meant for. Its title (else its class); none when the window in front is not such a one.
    std::optional<QString> windowThatCameUp(const ActiveAppContext& context);

    // Leaves `text` on the clipboard for the user to paste (a restore that still waits is called off).
    // False when the clipboard did not take it.
    bool copyToClipboard(const QString& text);

private:
    // A run of a typed text: typed as keys, or pasted.
    struct TypingPiece {
        QString text;
        bool paste = false;
    };
    // `text` in runs; with `pasteSupplementary`, the characters beyond U+FFFF are runs of their own to paste.
    static QList<TypingPiece> typingPieces(const QString& text, bool pasteSupplementary);

    // A PRIMARY restore that waits for the target's fetch.
    struct PendingPrimary {
        std::optional<QString> previous;
        std::shared_ptr<SelectionOffer> offer;
        bool cancelled = false;
    };

    ClipboardRestorer& restorer();
    // Deletes the selection `replacing` in `front` before a paste there leaves it beside the text (see
    // pasteText). False when the Delete key could not be sent.
    bool deleteSelectionFirst(const FrontmostWindow& front, WindowEditKeys& keys, const QString& replacing);
    // The user's PRIMARY text (none: nothing selected), also while a restore still waits.
    std::optional<QString> takeUserPrimary();
    // `soon`: the paste did not go out, nothing to wait for.
    void restorePrimaryAfterPaste(std::optional<QString> previous, std::shared_ptr<SelectionOffer> offer,
                                  bool soon = false);

    std::shared_ptr<KeySynthesizer> m_keys;
    std::shared_ptr<FrontmostWindowSource> m_windows;
    ClipboardRestorer* m_restorer;
    std::shared_ptr<PendingPrimary> m_pendingPrimary;
};
