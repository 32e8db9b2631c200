#pragma once

#include "SyncNotices.h"

#include <QList>
#include <QString>

#include <exception>

// The sync's sentences for the user: what went wrong with a pull or a push, what the user can do about
// it, and what merges decided.
namespace SyncWording {

// What the user can do about a failed sync, by its cause.
inline const QString kOfflineAdvice =
    QStringLiteral("Check your internet connection. Your changes are kept on this computer and sync "
                   "once Quillvane reaches the server again.");
inline const QString kTimedOutAdvice =
    QStringLiteral("The server took too long to answer. Your changes are kept on this computer; "
                   "Quillvane tries again shortly.");
inline const QString kSignInAdvice =
    QStringLiteral("Sign in to sync. Your changes are kept on this computer until then.");
inline const QString kServiceAdvice =
    QStringLiteral("The sync service is not available right now. Your changes are kept on this "
                   "computer; Quillvane tries again shortly.");
inline const QString kAddressAdvice =
    QStringLiteral("The server address Quillvane is set up with (QUILLVANE_BACKEND_URL) is not valid. "
                   "Correct it and restart Quillvane.");
inline const QString kOtherAdvice =
    QStringLiteral("Your changes are kept on this computer. Quillvane tries again shortly, or choose "
                   "Try Again.");

// What went wrong, in words for the user (the backend's raw answer goes to the log only).
QString describeForUser(std::exception_ptr error);
// What the user can do about it: one of the advice texts above.
QString adviceFor(std::exception_ptr error);

// One sentence per kind of notice, naming each entry once: "Changed on this computer and on another:
// “Gadzook”; this computer's version was kept.", and where this computer's version was not kept, what it
// was: "This computer's version of “Gadzook” was “the note”."
QString noticeText(const QList<SyncNotices::Notice>& notices);

} // namespace SyncWording
