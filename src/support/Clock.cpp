/*
 * Hands out the clock the program reads: one installed with setCurrent(), else a SystemClock made
 * on first use; the installed pointer is not owned.
 */
#include "Clock.h"

#include <atomic>

namespace {
std::atomic<Clock*> g_clockOverride{nullptr};
}

Clock& Clock::current() {
    static SystemClock system;
    Clock* clock = g_clockOverride.load();
    return clock ? *clock : system;
}

void Clock::setCurrent(Clock* clock) {
    g_clockOverride.store(clock);
}

std::chrono::nanoseconds SystemClock::monotonic() const {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
}

QDateTime SystemClock::now() const {
    return QDateTime::currentDateTimeUtc();
}

ManualClock::ManualClock(QDateTime start) : m_wallBase(m_monotonic), m_wallStart(start.toUTC()) {}

// Wall time is the last start plus the monotonic time gone since, cut to whole milliseconds:
// setNow(12:00) and then 1.5 s more of monotonic time gives 12:00:01.500.
QDateTime ManualClock::now() const {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(m_monotonic - m_wallBase);
    return m_wallStart.addMSecs(elapsed.count());
}

void ManualClock::setNow(const QDateTime& wall) {
    m_wallStart = wall.toUTC();
    m_wallBase = m_monotonic;
}
