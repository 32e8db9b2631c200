/*
 * Presents two services to the dashboard through its interfaces. SyncCoordinatorFailures turns the
 * sync coordinator's failure and merge note into one notice, where a failure takes precedence over
 * the note. LaunchAtLoginSwitch passes the launch-at-login state and setter through unchanged.
 * Each adapter relays its source's change signals to the one signal the dashboard listens to, so
 * the view re-reads every getter after any change.
 */
#include "DashboardAdapters.h"

#include "ConfigSyncCoordinator.h"
#include "LaunchAtLoginManager.h"

SyncCoordinatorFailures::SyncCoordinatorFailures(ConfigSyncCoordinator& sync, QObject* parent)
    : CloudSyncFailures(parent), m_sync(sync) {
    // Both signals map to failureChanged because the notice text depends on both the failure and
    // the merge note.
    connect(&m_sync, &ConfigSyncCoordinator::failureChanged, this, &CloudSyncFailures::failureChanged);
    connect(&m_sync, &ConfigSyncCoordinator::mergeNoteChanged, this, &CloudSyncFailures::failureChanged);
}

// Without a failure, the notice tells what the last sync decided where two computers changed the same
// thing.
QString SyncCoordinatorFailures::failureText() const {
    return m_sync.failureText().isEmpty() ? m_sync.mergeNote() : m_sync.failureText();
}

QString SyncCoordinatorFailures::failureAdvice() const {
    return m_sync.failureText().isEmpty() ? QString() : m_sync.failureAdvice();
}

bool SyncCoordinatorFailures::canRetry() const {
    // Retry is offered only for a failure the coordinator calls retryable, and never for a merge
    // note.
    return !m_sync.failureText().isEmpty() && m_sync.failureRetryable();
}

void SyncCoordinatorFailures::retryNow() {
    m_sync.retryNow();
}

// The note of what syncs decided stays until the user puts it away.
bool SyncCoordinatorFailures::canDismiss() const {
    // Dismissing is only for the merge note; a failure stays visible until the coordinator clears
    // it.
    return m_sync.failureText().isEmpty() && !m_sync.mergeNote().isEmpty();
}

void SyncCoordinatorFailures::dismiss() {
    m_sync.dismissMergeNote();
}

LaunchAtLoginSwitch::LaunchAtLoginSwitch(LaunchAtLoginManager& manager, QObject* parent)
    : LaunchAtLoginControl(parent), m_manager(manager) {
    connect(&m_manager, &LaunchAtLoginManager::isEnabledChanged, this, &LaunchAtLoginControl::changed);
    connect(&m_manager, &LaunchAtLoginManager::statusTextChanged, this, &LaunchAtLoginControl::changed);
    connect(&m_manager, &LaunchAtLoginManager::targetTextChanged, this, &LaunchAtLoginControl::changed);
}

bool LaunchAtLoginSwitch::isEnabled() const {
    return m_manager.isEnabled();
}

QString LaunchAtLoginSwitch::statusText() const {
    return m_manager.statusText();
}

QString LaunchAtLoginSwitch::targetText() const {
    return m_manager.targetText();
}

void LaunchAtLoginSwitch::setEnabled(bool enabled) {
    m_manager.setEnabled(enabled);
}
