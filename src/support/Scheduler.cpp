/*
 * Runs scheduled actions on QTimers without a parent, behind TimerHandle. The shared State's
 * active flag and onCancel hook let cancel() or a single shot's firing stop and delete the timer.
 * Scheduler::current() gives an override set with setCurrent(), or else a static QtScheduler.
 */
#include "Scheduler.h"

#include <QPointer>
#include <QTimer>

#include <atomic>

void TimerHandle::cancel() {
    if (!m_state || !m_state->active) {
        return;
    }
    // active is cleared before the hook runs and the hook is moved out, so a repeated cancel()
    // returns early and the hook runs at most once.
    m_state->active = false;
    if (auto hook = std::move(m_state->onCancel)) {
        m_state->onCancel = nullptr;
        hook();
    }
}

namespace {
std::atomic<Scheduler*> g_schedulerOverride{nullptr};

TimerHandle startTimer(std::chrono::milliseconds interval, bool singleShot, std::function<void()> action) {
    auto state = std::make_shared<TimerHandle::State>();
    auto* timer = new QTimer();
    timer->setSingleShot(singleShot);
    timer->setTimerType(Qt::PreciseTimer);
    QPointer<QTimer> guard(timer);
    state->onCancel = [guard] {
        if (guard) {
            guard->stop();
            guard->deleteLater();
        }
    };
    QObject::connect(timer, &QTimer::timeout, timer, [state, timer, singleShot, action = std::move(action)] {
        // A timeout already queued when the handle was cancelled is dropped here; a single shot
        // clears its state before the action, so a cancel() from inside the action finds nothing
        // to do.
        if (!state->active) {
            return;
        }
        if (singleShot) {
            state->active = false;
            state->onCancel = nullptr;
            timer->deleteLater();
        }
        action();
    });
    timer->start(interval);
    return TimerHandle(state);
}
} // namespace

Scheduler& Scheduler::current() {
    static QtScheduler qt;
    Scheduler* scheduler = g_schedulerOverride.load();
    return scheduler ? *scheduler : qt;
}

void Scheduler::setCurrent(Scheduler* scheduler) {
    g_schedulerOverride.store(scheduler);
}

TimerHandle QtScheduler::singleShot(Duration delay, std::function<void()> action) {
    return startTimer(delay, true, std::move(action));
}

TimerHandle QtScheduler::repeating(Duration interval, std::function<void()> action) {
    return startTimer(interval, false, std::move(action));
}
