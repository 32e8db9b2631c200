/*
 * Test doubles for the dashboard's sync-failure notice and launch-at-login card. Each getter
 * returns a public field that the test sets directly, and each action only counts or records the
 * call. set and pointAt store new values and then emit the change signal, so listening widgets
 * read the fields again. FakeLaunchAtLogin::setEnabled records every request, but while writesFail
 * is true it neither changes enabled nor emits changed.
 */
#pragma once
// Stand-ins for the cloud sync's failure and the launch-at-login manager, as the dashboard sees them.

#include "StartupSettingsCard.h"
#include "SyncFailureNotice.h"

#include <QList>

class FakeSyncFailures final : public CloudSyncFailures {
public:
    QString text, advice;
    bool retryable = true;
    int retries = 0;
    bool dismissable = false;
    int dismissals = 0;

    void set(const QString& failure, const QString& what, bool canRetryIt) {
        text = failure;
        advice = what;
        retryable = canRetryIt;
        emit failureChanged();
    }
    QString failureText() const override { return text; }
    QString failureAdvice() const override { return advice; }
    bool canRetry() const override { return retryable; }
    void retryNow() override { ++retries; }
    bool canDismiss() const override { return dismissable; }
    void dismiss() override { ++dismissals; }
};

class FakeLaunchAtLogin final : public LaunchAtLoginControl {
public:
    bool enabled = false;
    QString target;
    bool writesFail = false;
    // Each setEnabled argument in call order, including requests whose write failed.
    QList<bool> requests;

    bool isEnabled() const override { return enabled; }
    QString statusText() const override {
        return enabled ? QStringLiteral("Quillvane opens automatically after you sign in.")
                       : QStringLiteral("Launch Quillvane automatically when you sign in to your computer.");
    }
    QString targetText() const override { return target; }
    void setEnabled(bool on) override {
        requests << on;
        if (!writesFail) {
            enabled = on;
            emit changed();
        }
    }
    void pointAt(const QString& where) {
        target = where;
        emit changed();
    }
};
