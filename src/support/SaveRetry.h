#pragma once

#include "Scheduler.h"

#include <QObject>

#include <functional>

// What keeps a file that could not be written (a full disk, a folder gone read-only) coming back until it
// is written, so that nothing the user typed is lost once there is room again. Its owner writes everything
// it holds with every save, so any later save writes what failed too; until one succeeds:
// - the owner's next change saves anyway (started() then keeps the timer from doubling it);
// - a timer saves again, kFirstDelay after the failure, then at doubling intervals up to kLongestDelay;
// - the way out saves once more (saveNowIfUnsaved()).
// unsaved() says, for the page that shows the text, that what the owner holds is not on disk yet: from a
// failed save until one succeeds. One per file; main thread.
class SaveRetry : public QObject {
    Q_OBJECT
public:
    static constexpr Scheduler::Duration kFirstDelay{2000};
    static constexpr Scheduler::Duration kLongestDelay{30000};

    // `save` saves everything the owner holds and reports how it went through written() or failed()
    // (then or later). Timers run on `scheduler` (null: Scheduler::current() when one is needed).
    explicit SaveRetry(std::function<void()> save, Scheduler* scheduler = nullptr, QObject* parent = nullptr);
    ~SaveRetry() override;

    // The owner started a save of everything it holds: its outcome decides, not the waiting retry.
    void started();
    void written();
    void failed();

    // Saves now when the last save failed (the way out, or whenever a wait for the timer is too long).
    void saveNowIfUnsaved();

    bool unsaved() const { return m_unsaved; }

signals:
    void unsavedChanged(bool unsaved);

private:
    void setUnsaved(bool unsaved);

    std::function<void()> m_save;
    Scheduler* m_scheduler;
    TimerHandle m_timer;
    Scheduler::Duration m_nextDelay = kFirstDelay;
    bool m_unsaved = false;
};
