#pragma once

#include <QObject>

class DictationCoordinator;

// The session bus gone (its daemon ended: the session is over, or broken). The keyring and the
// accessibility bus are out of reach from then on and the application quits, saying why; but nothing the
// user said is lost to it: a dictation under way goes on to its end (its text delivered, or its recording
// kept for Retry), and while a recording is kept for Retry the application stays, until it is delivered.
class SessionBusExit : public QObject {
    Q_OBJECT

public:
    explicit SessionBusExit(DictationCoordinator& coordinator, QObject* parent = nullptr);

    // The bus went away. Main thread.
    void busGone();

private:
    void checkSoon();
    void quitIfSettled();

    DictationCoordinator& m_coordinator;
    bool m_gone = false;
    bool m_checkPosted = false;
};
