/*
 * Keeps one file's retry state: failed() marks it unsaved and schedules m_save, written() clears
 * both, and started() only drops the pending timer.
 */
#include "SaveRetry.h"

#include <algorithm>

SaveRetry::SaveRetry(std::function<void()> save, Scheduler* scheduler, QObject* parent)
    : QObject(parent), m_save(std::move(save)), m_scheduler(scheduler) {}

SaveRetry::~SaveRetry() {
    m_timer.cancel();
}

void SaveRetry::started() {
    m_timer.cancel();
}

void SaveRetry::written() {
    m_timer.cancel();
    m_nextDelay = kFirstDelay;
    setUnsaved(false);
}

void SaveRetry::failed() {
    setUnsaved(true);
    m_timer.cancel();
    Scheduler& scheduler = m_scheduler ? *m_scheduler : Scheduler::current();
    m_timer = scheduler.singleShot(m_nextDelay, [this] { m_save(); });
    // The delay doubles after each failure and stops at kLongestDelay: 2 s, 4 s, 8 s, 16 s, then
    // 30 s (32 s capped) from then on, until written() resets it.
    m_nextDelay = std::min(m_nextDelay * 2, kLongestDelay);
}

void SaveRetry::saveNowIfUnsaved() {
    if (m_unsaved) {
        m_timer.cancel();
        m_save();
    }
}

void SaveRetry::setUnsaved(bool unsaved) {
    if (m_unsaved != unsaved) {
        m_unsaved = unsaved;
        emit unsavedChanged(unsaved);
    }
}
