#pragma once

#include <QtGlobal>

// The presses a test makes with a claimed mouse button, against those the service reports. A click given
// back to the window under the pointer must never reach the grab again: if it did, it would be reported as
// a new press, replayed on its release, reported again, and so on, all inside one pass over the X events,
// where no QTRY_* ever gets to time out. The first press reported beyond those made ends the test there,
// with the reason, instead of leaving it to spin until the test runner's time-out.
class ClaimedPressCount {
public:
    explicit ClaimedPressCount(const char* testName) : m_testName(testName) {}

    // Before the test presses the button.
    void made() { ++m_made; }

    // From the service's event handler, for each press it reports.
    void reported() {
        if (++m_reported > m_made) {
            qFatal("%s: press %d reported after %d made: a replayed click was taken by the grab again "
                   "(it would be replayed without end)",
                   m_testName, m_reported, m_made);
        }
    }

private:
    const char* m_testName;
    int m_made = 0;
    int m_reported = 0;
};
