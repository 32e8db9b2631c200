#pragma once

#include <QProcess>
#include <QTest>

// Waits up to `timeoutMs` for `done`, but only while `process` runs: once it has ended, what it has not
// written or done by then never comes, and the test fails at once instead of at the time-out.
template <typename Condition>
inline bool waitWhileRunning(const QProcess& process, Condition done, int timeoutMs) {
    // Whether it ended or the time ran out, `done` says how it went.
    (void)QTest::qWaitFor([&] { return done() || process.state() == QProcess::NotRunning; }, timeoutMs);
    return done();
}
