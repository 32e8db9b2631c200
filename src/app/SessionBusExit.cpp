#include "SessionBusExit.h"

#include "AppLogger.h"
#include "DictationCoordinator.h"

#include <QCoreApplication>

#include <utility>

SessionBusExit::SessionBusExit(DictationCoordinator& coordinator, QObject* parent)
    : QObject(parent), m_coordinator(coordinator) {}

void SessionBusExit::busGone() {
    if (std::exchange(m_gone, true)) {
        return;
    }
    if (!m_coordinator.holdsUnsettledRecording()) {
        quitIfSettled();
        return;
    }
    AppLogger::info(QStringLiteral("The session bus went away; Quillvane quits once the dictation under way, "
                                   "or the recording kept for Retry, has been delivered"));
    // The coordinator changes its status and its retry slot as a recording goes from being made to sent,
    // delivered or kept: each change is a moment to look again, once it has settled.
    connect(&m_coordinator, &DictationCoordinator::statusTextChanged, this, &SessionBusExit::checkSoon);
    connect(&m_coordinator, &DictationCoordinator::canRetryLastSubmissionChanged, this,
            &SessionBusExit::checkSoon);
    connect(&m_coordinator, &DictationCoordinator::outcomeToTell, this, &SessionBusExit::checkSoon);
}

void SessionBusExit::checkSoon() {
    if (std::exchange(m_checkPosted, true)) {
        return;
    }
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_checkPosted = false;
            quitIfSettled();
        },
        Qt::QueuedConnection);
}

void SessionBusExit::quitIfSettled() {
    if (m_coordinator.holdsUnsettledRecording()) {
        return;
    }
    AppLogger::info(QStringLiteral("Quitting: the session bus went away"));
    // As on a termination signal: no window may hold the exit back.
    QCoreApplication::exit(0);
}
