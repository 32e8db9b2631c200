#pragma once

#include "Scheduler.h"

#include <QMetaObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <memory>

#include <QNetworkReply>

// The overall deadline of one network request. A transfer time-out only sees silence, so an answer that
// keeps trickling in (a byte a second) would never end; this aborts the reply once `deadline` has passed
// since it was armed, on the Scheduler. Cancelled when it goes (the request ended, or the coroutine
// waiting for it was destroyed).
class RequestDeadline {
public:
    RequestDeadline(QNetworkReply* reply, std::chrono::milliseconds deadline);
    ~RequestDeadline();
    RequestDeadline(const RequestDeadline&) = delete;
    RequestDeadline& operator=(const RequestDeadline&) = delete;

    void cancel();
    // Whether the deadline passed and aborted the reply (which then reports a cancellation).
    bool expired() const { return *m_expired; }
    // The sentence for a request the deadline ended.
    QString message() const;

private:
    std::chrono::milliseconds m_deadline;
    std::shared_ptr<bool> m_expired = std::make_shared<bool>(false);
    TimerHandle m_timer;
};

// The transfer time-out of an upload: it aborts the reply after `limit` without a byte of the body going
// out, or, once the answer has begun, without a byte of it coming in. Between the body's last byte and the
// answer's first it does not run: the backend is then at work on the recording, for a time that grows with
// its length, and the request's deadline alone bounds the wait. On the Scheduler and the Clock.
class UploadStallWatch {
public:
    UploadStallWatch(QNetworkReply* reply, std::chrono::milliseconds limit);
    ~UploadStallWatch();
    UploadStallWatch(const UploadStallWatch&) = delete;
    UploadStallWatch& operator=(const UploadStallWatch&) = delete;

    void cancel();
    // Whether the watch aborted the reply (which then reports a cancellation).
    bool expired() const { return m_state->expired; }

private:
    struct State {
        QPointer<QNetworkReply> reply;
        std::chrono::milliseconds limit{};
        std::chrono::nanoseconds lastActivity{};
        bool watching = true;
        bool bodySent = false;
        bool expired = false;
        bool cancelled = false;
        TimerHandle timer;
    };
    static void arm(const std::shared_ptr<State>& state);
    static void activity(const std::shared_ptr<State>& state);

    std::shared_ptr<State> m_state = std::make_shared<State>();
    QMetaObject::Connection m_uploadProgress;
    QMetaObject::Connection m_answerBegun;
    QMetaObject::Connection m_downloadProgress;
};
