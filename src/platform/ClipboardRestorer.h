#pragma once

#include "ClipboardSnapshot.h"
#include "DesktopStateGuard.h"
#include "Scheduler.h"

#include <QObject>
#include <QPointer>

#include <chrono>
#include <memory>
#include <optional>

class ClipboardHandOff;
class QClipboard;
class QMimeData;
class SelectionOffer;
class SelectionOfferer;

// Puts the user's clipboard back after we borrowed it for a copy or a paste.
//
// A paste on X11 is pulled: the target asks us for the data when it handles Ctrl+V, which may be after we
// sent the keys. So the user's clipboard comes back no earlier than `minimumRestoreDelay` after the paste,
// and only once the target has fetched our text (or `fetchWaitLimit` has passed), and only while the
// clipboard still serves our text: when the user copied something else meanwhile, that stays.
//
// While a restore waits, the next copy or paste takes its snapshot over (`takeUserClipboard`), so the
// user's own content is what comes back in the end, never our earlier text.
//
// Once the user's content is back, we own it: the desktop's clipboard manager, when one runs, is asked to
// keep it at once (ClipboardHandOff), so that it survives us.
//
// One per application clipboard, in the PlatformServices bundle: the insertion and selection services
// share it.
class ClipboardRestorer : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds minimumRestoreDelay{400};
    static constexpr std::chrono::milliseconds fetchWaitLimit{3000};
    static constexpr std::chrono::milliseconds fetchPollInterval{20};

    // `guard` holds a waiting restore's undo for the way out; `handOff` (none: nothing to hand to) is
    // asked to keep the user's content once it is back; `offers` puts text on the selections for one
    // program alone (none: nothing can be pasted).
    ClipboardRestorer(QClipboard& clipboard, DesktopStateGuard& guard,
                      std::shared_ptr<ClipboardHandOff> handOff = {},
                      std::shared_ptr<SelectionOfferer> offers = {});
    ~ClipboardRestorer() override;

    QClipboard& clipboard() { return m_clipboard; }
    SelectionOfferer* offers() const { return m_offers.get(); }

    // What the user has on the clipboard: the snapshot of a restore that still waits (called off here),
    // else the clipboard's content now.
    ClipboardSnapshot takeUserClipboard();
    // Whether the clipboard serves `data` (we own it with that very object).
    bool serves(const QMimeData* data) const;
    void restoreNow(const ClipboardSnapshot& snapshot);
    // Restores `previous` after a paste of `offer` whose keys were just sent (see above); `twin` is the
    // same text offered on PRIMARY, whose fetch counts as the target's too. The offer ends with the wait:
    // an empty `previous` leaves the clipboard without an owner, as it was.
    void restoreAfterPaste(ClipboardSnapshot previous, std::shared_ptr<SelectionOffer> offer,
                           std::shared_ptr<SelectionOffer> twin = {});
    // Restores `previous` in place of `offer`, which did not go out (the paste failed), as soon as the
    // toolkit has seen our offer take the clipboard: before that, the X server refuses it the clipboard.
    void restoreInsteadOf(ClipboardSnapshot previous, std::shared_ptr<SelectionOffer> offer);
    bool hasPendingRestore() const { return m_pending.has_value(); }
    // Ends a waiting restore at once, as if its wait were over (the application quits). While a restore
    // waits, the desktop state guard holds this as its undo.
    void finishPendingNow();

signals:
    // A waiting restore ended: `restored` is false when the clipboard no longer served our text.
    void pendingRestoreFinished(bool restored);

private:
    struct Pending {
        ClipboardSnapshot snapshot;
        std::shared_ptr<SelectionOffer> offer;
        std::shared_ptr<SelectionOffer> twin;
        std::chrono::nanoseconds sentAt{};
        bool soon = false; // nothing to wait for: the paste did not go out
        TimerHandle timer;
        DesktopStateGuard::Hold exitHold;
    };

    void checkPending();
    void finishPending(bool restore);
    void handOverUserContent();

    QClipboard& m_clipboard;
    DesktopStateGuard& m_guard;
    std::shared_ptr<ClipboardHandOff> m_handOff;
    std::shared_ptr<SelectionOfferer> m_offers;
    std::optional<Pending> m_pending;
};
