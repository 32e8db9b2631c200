/*
 * Turns a failed sync's exception into a sentence and an advice text, and a list of notices into
 * the note's text. Both error functions rethrow the exception_ptr to match it by type. Transport
 * errors are checked first, then client errors by kind and HTTP status; any other exception gets a
 * generic answer. noticeText gives one sentence per kind of notice in a fixed order.
 */
#include "SyncWording.h"

#include "BackendClient.h"

#include <QStringList>

#include <utility>

QString SyncWording::describeForUser(std::exception_ptr error) {
    try {
        // Rethrowing is how the stored exception's type is matched against the catch clauses
        // below.
        std::rethrow_exception(error);
    } catch (const BackendTransportError& e) {
        return e.timedOut() ? QStringLiteral("the server took too long to answer.")
                            : QStringLiteral("Quillvane could not reach the server.");
    } catch (const BackendClientError& e) {
        switch (e.kind()) {
        case BackendClientError::Kind::InvalidBaseURL:
            return QStringLiteral("the server address is not valid.");
        case BackendClientError::Kind::InvalidResponse:
        case BackendClientError::Kind::DecodingFailed:
            return QStringLiteral("the server's answer could not be read.");
        case BackendClientError::Kind::AnswerTooLarge:
            return QStringLiteral("the server's answer was too long to read.");
        case BackendClientError::Kind::HttpError:
            // HttpError leaves the switch, and the wording then depends on the status code.
            break;
        }
        const qint64 status = e.statusCode();
        // For example, 401 and 403 read as a refused session, 503 as "could not take it right now
        // (error 503)", and 404 as "refused it (error 404)".
        if (status == 401 || status == 403) {
            return QStringLiteral("the server did not accept your session.");
        }
        if (status == 408 || status == 429 || status >= 500) {
            return QStringLiteral("the server could not take it right now (error %1).").arg(status);
        }
        return QStringLiteral("the server refused it (error %1).").arg(status);
    } catch (...) {
        return QStringLiteral("something went wrong.");
    }
}

// Splits statuses exactly as describeForUser does, so the sentence and its advice agree.
QString SyncWording::adviceFor(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const BackendTransportError& e) {
        return e.timedOut() ? kTimedOutAdvice : kOfflineAdvice;
    } catch (const BackendClientError& e) {
        if (e.kind() == BackendClientError::Kind::InvalidBaseURL) {
            return kAddressAdvice;
        }
        if (e.kind() == BackendClientError::Kind::HttpError) {
            const qint64 status = e.statusCode();
            if (status == 401 || status == 403) {
                return kSignInAdvice;
            }
            if (status == 408 || status == 429 || status >= 500) {
                return kServiceAdvice;
            }
        }
        // Unreadable or too-large answers, and any other HTTP status, get the general advice.
        return kOtherAdvice;
    } catch (...) {
        return kOtherAdvice;
    }
}

QString SyncWording::noticeText(const QList<SyncNotices::Notice>& notices) {
    using Kind = SyncNotices::Notice::Kind;
    // Labels are deduplicated in order of first appearance: two KeptHere notices labelled “A” plus
    // one labelled “B” give "“A”, “B”".
    const auto labels = [&](Kind kind) {
        QStringList list;
        for (const SyncNotices::Notice& notice : notices) {
            if (notice.kind == kind && !list.contains(notice.label)) {
                list << notice.label;
            }
        }
        return list.join(QStringLiteral(", "));
    };
    // The sentences follow this fixed order whatever the order of the notices.
    const std::pair<Kind, QString> sentences[] = {
        {Kind::KeptHere,
         QStringLiteral("Changed on this computer and on another: %1; this computer's version was kept.")},
        {Kind::KeptThere,
         QStringLiteral(
             "Changed on this computer and on another: %1; the other computer's version was kept.")},
        {Kind::KeptEdited,
         QStringLiteral("Deleted on one computer and edited on another: %1; the edited entry was kept.")},
        {Kind::Restored,
         QStringLiteral("Kept because this computer had them and the cloud did not, though they may have "
                        "been deleted on another computer: %1.")},
        {Kind::KeptOverDeletion,
         QStringLiteral("Deleted on this computer, but kept because another computer still had them and "
                        "could not tell they had been deleted: %1.")},
    };
    QStringList parts;
    for (const auto& [kind, sentence] : sentences) {
        const QString list = labels(kind);
        if (!list.isEmpty()) {
            parts << sentence.arg(list);
        }
        // Only KeptThere notices carry lost text; it follows straight after that kind's sentence.
        if (kind != Kind::KeptThere) {
            continue;
        }
        // What this computer had, kept nowhere else once the other version was taken.
        for (const SyncNotices::Notice& notice : notices) {
            if (notice.kind == kind && !notice.lost.isEmpty()) {
                parts << QStringLiteral("This computer's version of %1 was \u201c%2\u201d.")
                             .arg(notice.label, notice.lost);
            }
        }
    }
    // Joined with spaces, so an empty notice list gives the empty text that SyncNotices treats as
    // no note.
    return parts.join(QLatin1Char(' '));
}
