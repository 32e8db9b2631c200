#include "ClipboardRestorer.h"

#include "ClipboardHandOff.h"
#include "Clock.h"
#include "SelectionOffer.h"

#include <QClipboard>

ClipboardRestorer::ClipboardRestorer(QClipboard& clipboard, DesktopStateGuard& guard,
                                     std::shared_ptr<ClipboardHandOff> handOff,
                                     std::shared_ptr<SelectionOfferer> offers)
    : m_clipboard(clipboard), m_guard(guard), m_handOff(std::move(handOff)), m_offers(std::move(offers)) {}

ClipboardRestorer::~ClipboardRestorer() {
    if (m_pending) {
        m_pending->timer.cancel();
    }
}

bool ClipboardRestorer::serves(const QMimeData* data) const {
    // mimeData() asks the X server who owns the selection: ours only while we still own it.
    return data && m_clipboard.mimeData(QClipboard::Clipboard) == data;
}

ClipboardSnapshot ClipboardRestorer::takeUserClipboard() {
    if (m_pending) {
        Pending pending = std::move(*m_pending);
        m_pending.reset();
        pending.timer.cancel();
        if (pending.offer && pending.offer->isOwned()) {
            return std::move(pending.snapshot);
        }
        // The user copied something after our paste: that is their clipboard now.
    }
    if (m_offers && m_offers->ownsSelection(SelectionOffer::Selection::Clipboard)) {
        return {}; // our own offer, which ends with the next owner: nothing of the user's
    }
    return ClipboardSnapshot::capture(m_clipboard);
}

void ClipboardRestorer::restoreNow(const ClipboardSnapshot& snapshot) {
    snapshot.restore(m_clipboard);
    handOverUserContent();
}

void ClipboardRestorer::handOverUserContent() {
    // We own the user's content now, and it would end with us (a crash included): the desktop's clipboard
    // manager keeps a copy. On the way out the exit path does that itself, once, after every undo.
    if (m_handOff && !m_guard.isLeaving()) {
        m_handOff->requestSave();
    }
}

void ClipboardRestorer::restoreAfterPaste(ClipboardSnapshot previous, std::shared_ptr<SelectionOffer> offer,
                                          std::shared_ptr<SelectionOffer> twin) {
    if (m_pending) {
        m_pending->timer.cancel();
    }
    m_pending = Pending{std::move(previous), std::move(offer), std::move(twin), Clock::current().monotonic()};
    m_pending->timer = Scheduler::current().singleShot(minimumRestoreDelay, [this] { checkPending(); });
    m_pending->exitHold = m_guard.hold(QStringLiteral("clipboard restore"), DesktopStateGuard::Needs::Display,
                                       [this] { finishPendingNow(); });
}

void ClipboardRestorer::restoreInsteadOf(ClipboardSnapshot previous, std::shared_ptr<SelectionOffer> offer) {
    restoreAfterPaste(std::move(previous), std::move(offer));
    m_pending->soon = true;
    m_pending->timer.cancel();
    m_pending->timer = Scheduler::current().singleShot(fetchPollInterval, [this] { checkPending(); });
}

void ClipboardRestorer::finishPendingNow() {
    if (m_pending) {
        m_pending->timer.cancel();
        finishPending(m_pending->offer && m_pending->offer->isOwned());
    }
}

void ClipboardRestorer::checkPending() {
    if (!m_pending) {
        return;
    }
    if (!m_pending->offer || !m_pending->offer->isOwned()) {
        finishPending(false);
        return;
    }
    const bool fetched =
        m_pending->offer->fetchCount() > 0 || (m_pending->twin && m_pending->twin->fetchCount() > 0);
    const bool waitedLongEnough = Clock::current().monotonic() - m_pending->sentAt >= fetchWaitLimit;
    if (fetched || waitedLongEnough || m_pending->soon) {
        finishPending(true);
        return;
    }
    m_pending->timer = Scheduler::current().singleShot(fetchPollInterval, [this] { checkPending(); });
}

void ClipboardRestorer::finishPending(bool restore) {
    if (restore && !m_pending->snapshot.isEmpty()) {
        m_pending->snapshot.restore(m_clipboard);
        // The X server refuses the toolkit the clipboard while the toolkit's idea of the time is older than
        // our offer's: it learns the newer time from the next events it reads. Until then, try again.
        const bool refused = m_pending->offer && m_pending->offer->isOwned();
        if (refused && !m_guard.isLeaving() &&
            Clock::current().monotonic() - m_pending->sentAt < fetchWaitLimit + minimumRestoreDelay) {
            m_pending->timer = Scheduler::current().singleShot(fetchPollInterval, [this] { checkPending(); });
            return;
        }
    }
    Pending pending = std::move(*m_pending);
    m_pending.reset();
    if (restore && !pending.snapshot.isEmpty()) {
        handOverUserContent();
    } else if (pending.offer) {
        pending.offer->withdraw(); // the clipboard was empty before the paste: it is again
    }
    emit pendingRestoreFinished(restore);
}
