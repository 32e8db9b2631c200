#include "ClipboardRestorer.h"

#include "ClipboardHandOff.h"
#include "Clock.h"

#include <QClipboard>

ClipboardRestorer::ClipboardRestorer(QClipboard& clipboard, DesktopStateGuard& guard,
                                     std::shared_ptr<ClipboardHandOff> handOff)
    : m_clipboard(clipboard), m_guard(guard), m_handOff(std::move(handOff)) {}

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
        if (serves(pending.payload.data())) {
            return std::move(pending.snapshot);
        }
        // The user copied something after our paste: that is their clipboard now.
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

void ClipboardRestorer::restoreAfterPaste(ClipboardSnapshot previous, ClipboardPayload* payload) {
    if (m_pending) {
        m_pending->timer.cancel();
    }
    m_pending = Pending{std::move(previous), payload, Clock::current().monotonic(), {}};
    m_pending->timer = Scheduler::current().singleShot(minimumRestoreDelay, [this] { checkPending(); });
    m_pending->exitHold = m_guard.hold(QStringLiteral("clipboard restore"), DesktopStateGuard::Needs::Display,
                                       [this] { finishPendingNow(); });
}

void ClipboardRestorer::finishPendingNow() {
    if (m_pending) {
        m_pending->timer.cancel();
        finishPending(serves(m_pending->payload.data()));
    }
}

void ClipboardRestorer::checkPending() {
    if (!m_pending) {
        return;
    }
    if (!serves(m_pending->payload.data())) {
        finishPending(false);
        return;
    }
    const bool fetched = m_pending->payload->fetchCount() > 0;
    const bool waitedLongEnough = Clock::current().monotonic() - m_pending->sentAt >= fetchWaitLimit;
    if (fetched || waitedLongEnough) {
        finishPending(true);
        return;
    }
    m_pending->timer = Scheduler::current().singleShot(fetchPollInterval, [this] { checkPending(); });
}

void ClipboardRestorer::finishPending(bool restore) {
    Pending pending = std::move(*m_pending);
    m_pending.reset();
    if (restore) {
        pending.snapshot.restore(m_clipboard);
        handOverUserContent();
    }
    emit pendingRestoreFinished(restore);
}
