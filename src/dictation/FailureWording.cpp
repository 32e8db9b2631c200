/*
 * Turns a failed backend trip into one sentence for the user. describe() rethrows the exception to
 * learn its type. Transport errors are split into a timeout, an insecure redirect or no
 * connection. Client errors are split by kind, and HTTP errors go through forHttpStatus(). Other
 * exceptions give their own message. The advice sentences are shared constants, so
 * withoutKeptRecording() can find them by exact text and swap in advice to record again.
 */
#include "FailureWording.h"

#include "BackendClient.h"
#include "TextUtilities.h"
#include "UserFacingError.h"

namespace FailureWording {

namespace {

const QString retryNow = QStringLiteral("Your recording is kept: press Retry Last Submission on Home.");
const QString retryLater =
    QStringLiteral("Your recording is kept: press Retry Last Submission on Home in a moment.");
// Its tail matches the `then` pattern in withoutKeptRecording(), as does the insecure-redirect
// sentence.
const QString retryOnline = QStringLiteral(
    "Check your internet connection, then press Retry Last Submission on Home. Your recording is kept.");

// The backend's own words, when they are short plain text worth showing.
QString backendWords(const QString& body) {
    // simplified() collapses runs of whitespace, so a body spread over several lines is measured
    // as one. A body longer than 160 characters, or one starting with '<' or '{', yields an empty
    // string.
    const QString text = Text::trimmed(body).simplified();
    if (text.isEmpty() || text.size() > 160 || text.startsWith(QLatin1Char('<')) ||
        text.startsWith(QLatin1Char('{'))) {
        return {};
    }
    return text;
}

QString forHttpStatus(const BackendClientError& error) {
    const qint64 status = error.statusCode();
    const QString words = backendWords(error.excerpt());
    // For status 503 with body "Down for maintenance", this reads "(HTTP 503: Down for
    // maintenance)". With no usable words it is just "(HTTP 503)".
    const QString detail = words.isEmpty() ? QString() : QStringLiteral(": ") + words;
    if (status >= 500) {
        return QStringLiteral("The Quillvane service had a problem (HTTP %1%2). ").arg(status).arg(detail) +
               retryLater;
    }
    if (status == 429) {
        return QStringLiteral("The Quillvane service is busy (HTTP 429). ") + retryLater;
    }
    // The recording itself was refused (too short, too long, a format it does not take): the same bytes
    // would be refused again.
    if (status == 400 || status == 413 || status == 415 || status == 422) {
        // This sentence has no Retry advice, so withoutKeptRecording() appends the notKept
        // sentence to it. For 413 the ending becomes "record it again, shorter."
        return QStringLiteral("The Quillvane service refused this recording (HTTP %1%2). Sending it again "
                              "will not help: record it again%3.")
            .arg(status)
            .arg(detail)
            .arg(status == 413 ? QStringLiteral(", shorter") : QString());
    }
    // Any other status, 404 for example, gets the advice to retry at once.
    return QStringLiteral("The Quillvane service refused the request (HTTP %1%2). ").arg(status).arg(detail) +
           retryNow;
}

const QString notKept = QStringLiteral("Your recording could not be kept for Retry: record it again.");

} // namespace

QString withoutKeptRecording(const QString& text) {
    const QString then = QStringLiteral("then press Retry Last Submission on Home. Your recording is kept.");
    const std::pair<QString, QString> advice[] = {
        {retryNow, notKept},
        {retryLater, notKept},
        {then, QStringLiteral("then record it again: your recording could not be kept for Retry.")},
        {QStringLiteral("Audio was captured locally. Use Retry Last Submission after signing in again."),
         notKept},
        {QStringLiteral("Audio was captured locally but the backend request failed. Retry is available "
                        "from Home."),
         notKept},
        {QStringLiteral(" What was recorded is kept for Retry."), QString()},
    };
    // Each pair replaces every occurrence, in array order. The last pair deletes its sentence
    // outright.
    QString changed = text;
    for (const auto& [from, to] : advice) {
        changed.replace(from, to);
    }
    // Prevents a second notice. For example, the unreachable text ends in "then record it again:
    // your recording could not be kept for Retry." after replacement, so it is returned as it is.
    if (changed.contains(notKept) || changed.contains(QLatin1String("could not be kept for Retry"))) {
        return changed;
    }
    // An empty input gives the notKept sentence alone. A text with no advice gets it after a
    // space.
    return changed.isEmpty() ? notKept : changed + QLatin1Char(' ') + notKept;
}

QString describe(std::exception_ptr error) {
    try {
        // Rethrowing is how the stored exception's type is examined. The handlers are tried in
        // order, so a backend error that is also a UserFacingError gets the backend wording.
        std::rethrow_exception(error);
    } catch (const BackendTransportError& e) {
        if (e.timedOut()) {
            return QStringLiteral("The Quillvane service did not answer in time. ") + retryLater;
        }
        if (e.code() == QNetworkReply::InsecureRedirectError) {
            return QStringLiteral("The Quillvane service address sent the request on to another server, and "
                                  "Quillvane sends your recording nowhere else. Check the service address in "
                                  "the settings, then press Retry Last Submission on Home. Your recording is "
                                  "kept.");
        }
        return QStringLiteral("Quillvane could not reach its service. ") + retryOnline;
    } catch (const BackendClientError& e) {
        switch (e.kind()) {
        case BackendClientError::Kind::HttpError:
            return forHttpStatus(e);
        case BackendClientError::Kind::InvalidBaseURL:
            return QStringLiteral("The Quillvane service address in the settings is not valid. Correct it, "
                                  "then press Retry Last Submission on Home.");
        case BackendClientError::Kind::AnswerTooLarge:
            // Integer division rounds the limit down to whole MiB.
            return QStringLiteral("The Quillvane service sent an answer too long to read (over %1 MiB). ")
                       .arg(BackendClient::maxAnswerBytes / (1024 * 1024)) +
                   retryLater;
        case BackendClientError::Kind::InvalidResponse:
        case BackendClientError::Kind::DecodingFailed:
            return QStringLiteral("The Quillvane service sent an answer that could not be read. ") +
                   retryLater;
        }
    } catch (const UserFacingError& e) {
        return e.message();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    // Reached by exceptions not derived from std::exception, and by a client error kind the switch
    // does not list, since it falls out of the switch.
    return QStringLiteral("Something went wrong.");
}

} // namespace FailureWording
