/*
 * Two watchdogs that abort a QNetworkReply from Scheduler timers. RequestDeadline sets one
 * single-shot timer for the whole request. UploadStallWatch keeps its flags and timer in a shared
 * State, which its signal handlers and timers hold only weakly, so a callback that fires after the
 * watch is gone does nothing. Upload progress refreshes the time of last activity; once the whole
 * body is reported sent, the watch stops. Header or download progress resumes watching through
 * activity(). arm() sets the timer for whatever remains of the limit.
 */
#include "RequestDeadline.h"

#include "Clock.h"

#include <QNetworkReply>

#include <algorithm>

RequestDeadline::RequestDeadline(QNetworkReply* reply, std::chrono::milliseconds deadline)
    : m_deadline(deadline) {
    m_timer = Scheduler::current().singleShot(deadline,
                                              [reply = QPointer<QNetworkReply>(reply), expired = m_expired] {
                                                  if (reply && reply->isRunning()) {
                                                      *expired = true;
                                                      reply->abort();
                                                  }
                                              });
}

RequestDeadline::~RequestDeadline() {
    cancel();
}

void RequestDeadline::cancel() {
    m_timer.cancel();
}

QString RequestDeadline::message() const {
    // Rounds up to whole seconds: 1500 ms reads as 2 s, and 0 ms as 0 s.
    const auto seconds = (m_deadline.count() + 999) / 1000;
    return QStringLiteral("The request was stopped: no whole answer within %1 s.").arg(seconds);
}

UploadStallWatch::UploadStallWatch(QNetworkReply* reply, std::chrono::milliseconds limit) {
    m_state->reply = reply;
    m_state->limit = limit;
    m_state->lastActivity = Clock::current().monotonic();
    // A limit of zero or less turns the watch off. No handler is connected, no timer is set, and
    // expired() stays false.
    if (limit.count() <= 0) {
        m_state->cancelled = true;
        return;
    }
    const std::weak_ptr<State> weak = m_state;
    m_uploadProgress =
        QObject::connect(reply, &QNetworkReply::uploadProgress, reply, [weak](qint64 sent, qint64 total) {
            const auto state = weak.lock();
            if (!state || state->cancelled) {
                return;
            }
            state->lastActivity = Clock::current().monotonic();
            // A total of zero or less (the size is unknown) never counts as the body being out, so
            // the watch keeps running for such uploads.
            if (total > 0 && sent >= total && !state->bodySent) {
                // All of the body is out: the backend works on it now.
                state->bodySent = true;
                state->watching = false;
                state->timer.cancel();
            }
        });
    const auto answerMoved = [weak] {
        const auto state = weak.lock();
        if (!state || state->cancelled) {
            return;
        }
        activity(state);
    };
    m_answerBegun = QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, answerMoved);
    m_downloadProgress = QObject::connect(reply, &QNetworkReply::downloadProgress, reply, answerMoved);
    arm(m_state);
}

UploadStallWatch::~UploadStallWatch() {
    cancel();
}

void UploadStallWatch::cancel() {
    m_state->cancelled = true;
    m_state->timer.cancel();
    QObject::disconnect(m_uploadProgress);
    QObject::disconnect(m_answerBegun);
    QObject::disconnect(m_downloadProgress);
}

void UploadStallWatch::activity(const std::shared_ptr<State>& state) {
    state->lastActivity = Clock::current().monotonic();
    if (!state->watching) {
        state->watching = true;
        arm(state);
    }
}

void UploadStallWatch::arm(const std::shared_ptr<State>& state) {
    using namespace std::chrono;
    const auto quiet = duration_cast<milliseconds>(Clock::current().monotonic() - state->lastActivity);
    // The timer waits only for what is left of the limit. For example, with a 30000 ms limit and
    // 12000 ms already quiet, it is set for 18000 ms. It is never less than 1 ms, so an overdue
    // check still goes through the scheduler.
    const milliseconds remaining = std::max(state->limit - quiet, milliseconds(1));
    state->timer = Scheduler::current().singleShot(remaining, [weak = std::weak_ptr<State>(state)] {
        const auto state = weak.lock();
        if (!state || state->cancelled || !state->watching) {
            return;
        }
        if (Clock::current().monotonic() - state->lastActivity < state->limit) {
            arm(state); // bytes moved since the timer was set
            return;
        }
        // The reply may have finished or been deleted in the meantime; then nothing is aborted and
        // expired stays false.
        if (state->reply && state->reply->isRunning()) {
            state->expired = true;
            state->reply->abort();
        }
    });
}
