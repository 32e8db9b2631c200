/*
 * Provides helpers for the OAuth sign-in flows: opening the browser through a private forwarding
 * page, random strings and the SHA-256 code challenge, reading JWT claims, and form encoding. It
 * also covers a bounded and cancellable HTTP send and the user-facing failure messages.
 * writeForwardingPage records each page it creates in a process-wide list, and
 * removeForwardingPages deletes exactly those. send is the single network path; postForm wraps it
 * for form posts and adds the sent values that tokenFailure later passes to BackendErrorExcerpt.
 */
#include "OAuthSupport.h"

#include "AppLogger.h"
#include "BackendClient.h"
#include "BackendErrorExcerpt.h"
#include "BoundedAnswer.h"
#include "RequestDeadline.h"
#include "RuntimeDirectory.h"

#include <QCryptographicHash>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QRandomGenerator>
#include <QStringDecoder>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include <utility>

UrlOpener systemUrlOpener() {
    return [](const QUrl& url) {
        // The authorization URL carries the flow's state and code challenge. Whatever starts the browser
        // (xdg-open, a launcher, a portal) ends with the URL on a command line that every user of the
        // machine can read in /proc, and another user who read it could finish the sign-in first with
        // their own account. The browser gets the path of a page of ours instead, readable by this user
        // alone, which sends it on.
        QString error;
        const std::optional<QString> page = OAuthSupport::writeForwardingPage(url, &error);
        // If the page cannot be written, the browser is not opened at all; the URL is never passed
        // on as a fallback.
        if (!page) {
            AppLogger::error(QStringLiteral("Could not hand the sign-in page to the browser: ") + error);
            return;
        }
        // Only the local file's path reaches the launcher; the page itself redirects to the real
        // URL.
        QDesktopServices::openUrl(QUrl::fromLocalFile(*page));
    };
}

namespace OAuthSupport {

namespace {
const QLatin1String kForwardingPagePrefix("signin-");
const QLatin1String kForwardingPageSuffix(".html");

// The pages this process wrote and has not removed yet (main thread only). Only these are removed: another
// process sharing the runtime folder keeps its own.
QStringList& writtenPages() {
    static QStringList pages;
    return pages;
}
} // namespace

// Returns the page's path, or nullopt with the reason in *error when error is non-null. A failure
// of RuntimeDirectory::path is expected to have filled error itself.
std::optional<QString> writeForwardingPage(const QUrl& target, QString* error) {
    const QString folder = RuntimeDirectory::path(error);
    if (folder.isEmpty()) {
        return std::nullopt;
    }
    // The URL is HTML-escaped because it is placed inside attribute values and an href; a quote or
    // ampersand would otherwise break out of them.
    const QString address = target.toString(QUrl::FullyEncoded).toHtmlEscaped();
    const QByteArray page =
        QStringLiteral("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">\n"
                       "<meta name=\"referrer\" content=\"no-referrer\">\n"
                       "<meta http-equiv=\"refresh\" content=\"0;url=%1\">\n"
                       "<title>Quillvane sign-in</title></head>\n"
                       "<body><p>Opening the sign-in page. If nothing happens, "
                       "<a id=\"next\" href=\"%1\">continue here</a>.</p>\n"
                       "<script>location.replace(document.getElementById(\"next\").href);</script>\n"
                       "</body></html>\n")
            .arg(address)
            .toUtf8();
    // Twenty-four random characters make each name unique enough for O_EXCL to succeed; if a file
    // with that name already exists, open fails and nothing is written.
    const QString path =
        folder + QLatin1Char('/') + kForwardingPagePrefix + randomURLSafeString(24) + kForwardingPageSuffix;
    const QByteArray name = QFile::encodeName(path);
    // A new file of this user's alone: never one that someone placed there, never through a link.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (error) {
            *error = QString::fromLocal8Bit(std::strerror(errno));
        }
        return std::nullopt;
    }
    // The loop handles partial writes: it advances by whatever write() reports and retries on
    // EINTR.
    qsizetype written = 0;
    while (written < page.size()) {
        const ssize_t n = ::write(fd, page.constData() + written, size_t(page.size() - written));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A zero-byte write also counts as failure here, so the loop cannot spin. The half-written
        // file is unlinked, and the path is not recorded.
        if (n <= 0) {
            if (error) {
                *error = QString::fromLocal8Bit(std::strerror(errno));
            }
            ::close(fd);
            ::unlink(name.constData());
            return std::nullopt;
        }
        written += n;
    }
    ::close(fd);
    // Only a fully written page is recorded for later removal.
    writtenPages().append(path);
    return path;
}

void removeForwardingPages() {
    // std::exchange empties the list before the loop, so a second call removes nothing. A file
    // that is already gone makes QFile::remove return false, which is ignored.
    for (const QString& path : std::exchange(writtenPages(), {})) {
        QFile::remove(path);
    }
}

// Draws from the 66 characters that are unreserved in URLs, so the result needs no escaping. A
// length of zero or less yields an empty string.
QString randomURLSafeString(int length) {
    static const QLatin1String alphabet("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._~");
    QString out;
    out.reserve(std::max(length, 0));
    for (int i = 0; i < length; ++i) {
        // bounded() rejects the biased low range, so every character is equally likely.
        out.append(alphabet.at(QRandomGenerator::system()->bounded(alphabet.size())));
    }
    return out;
}

// A 32-byte digest encodes to 43 characters once the single trailing '=' is omitted.
QString sha256Base64URL(const QString& verifier) {
    const QByteArray digest = QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256);
    return QString::fromLatin1(
        digest.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Decodes the payload, the second dot-separated part, without checking the signature; any failure
// yields an empty object.
QJsonObject jwtClaims(const QString& token) {
    QStringList pieces = token.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    if (pieces.size() < 2) {
        return {};
    }
    QString payload = pieces.at(1);
    // Padding is computed from the length before the character swaps, which do not change the
    // length. A length of 10 gives 2 '=' characters; a length of 9 gives 3, which no valid base64
    // has, so it is rejected below.
    const qsizetype padding = (4 - payload.size() % 4) % 4;
    payload.replace(QLatin1Char('-'), QLatin1Char('+')).replace(QLatin1Char('_'), QLatin1Char('/'));
    payload.append(QString(padding, QLatin1Char('=')));
    const auto decoded =
        QByteArray::fromBase64Encoding(payload.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || padding == 3) {
        return {};
    }
    const QJsonDocument document = QJsonDocument::fromJson(*decoded);
    return document.isObject() ? document.object() : QJsonObject();
}

// Names and values are percent-encoded from UTF-8, with a space as %20; for example {"a b", "x&y"}
// gives "a%20b=x%26y". An empty list gives an empty body.
QByteArray formEncode(const QList<std::pair<QString, QString>>& fields) {
    QByteArray body;
    for (const auto& [name, value] : fields) {
        if (!body.isEmpty()) {
            body += '&';
        }
        body += name.toUtf8().toPercentEncoding() + '=' + value.toUtf8().toPercentEncoding();
    }
    return body;
}

// Resolves with the HTTP status and body, or throws SignInCancelled, a transport error, or a
// too-large error.
QCoro::Task<HttpAnswer> send(QNetworkAccessManager& network, QNetworkRequest request, QByteArray verb,
                             QByteArray body, std::chrono::milliseconds timeout, SignInCancelToken cancel) {
    cancel.throwIfCancelled();
    request.setTransferTimeout(int(timeout.count()));
    // A redirect elsewhere would take the authorization code, the verifier or the access token along.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    QPointer<QNetworkReply> reply = network.sendCustomRequest(request, verb, body);
    // The overall deadline is twice the transfer timeout but at least one minute: 10 s gives 60 s,
    // and 45 s gives 90 s.
    RequestDeadline deadline(reply,
                             std::max<std::chrono::milliseconds>(2 * timeout, std::chrono::minutes(1)));
    // A token answer is a short record: one that runs past the backend client's limit is refused as it
    // arrives.
    BoundedAnswer answer(reply, BackendClient::maxAnswerBytes);
    PendingValue<bool> finished;
    QObject::connect(reply.data(), &QNetworkReply::finished, reply.data(),
                     [finished]() mutable { finished.resolve(true); });
    // On cancel, the pending value fails first so that the awaiting code resumes with
    // SignInCancelled; the reply is then detached and aborted so that its finished signal cannot
    // resolve it again.
    const auto subscription = cancel.onCancel([reply, finished]() mutable {
        finished.fail(std::make_exception_ptr(SignInCancelled()));
        if (reply) {
            reply->disconnect();
            reply->abort();
            reply->deleteLater();
        }
    });
    co_await finished;
    deadline.cancel();
    // The reply can be gone without a cancel having failed the wait; that case is still reported
    // as a cancellation.
    if (!reply) {
        throw BackendTransportError(QNetworkReply::OperationCanceledError,
                                    QStringLiteral("The request was cancelled."), false);
    }
    // deleteLater defers the deletion to the event loop, so the reply can still be read below.
    reply->deleteLater();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    QByteArray received = answer.take();
    // Size and deadline are checked before the status, so an oversized or late answer is refused
    // even when it carries an HTTP status.
    if (answer.exceeded()) {
        throw BackendClientError::answerTooLarge(BackendClient::maxAnswerBytes);
    }
    if (deadline.expired()) {
        throw BackendTransportError(QNetworkReply::TimeoutError, deadline.message(), true);
    }
    // Any HTTP status counts as an answer, including 4xx and 5xx; tokenFailure judges those later.
    if (status.isValid()) {
        co_return HttpAnswer{status.toInt(), std::move(received)};
    }
    if (reply->error() != QNetworkReply::NoError) {
        const bool timedOut = reply->error() == QNetworkReply::OperationCanceledError ||
                              reply->error() == QNetworkReply::TimeoutError;
        throw BackendTransportError(
            reply->error(), timedOut ? QStringLiteral("The request timed out.") : reply->errorString(),
            timedOut);
    }
    // Neither a status nor an error is left as a status-less answer, which tokenFailure reports as
    // an invalid response.
    co_return HttpAnswer{std::nullopt, std::move(received)};
}

QCoro::Task<HttpAnswer> postForm(QNetworkAccessManager& network, QUrl url,
                                 QList<std::pair<QString, QString>> fields, std::chrono::milliseconds timeout,
                                 SignInCancelToken cancel) {
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QStringLiteral("application/x-www-form-urlencoded"));
    HttpAnswer answer = co_await send(network, request, "POST", formEncode(fields), timeout, cancel);
    // Each sent value, including the code and the verifier, is kept on the answer so that
    // tokenFailure can hand them to BackendErrorExcerpt::of with the body.
    for (const auto& [name, value] : fields) {
        answer.sent << value;
    }
    co_return answer;
}

// Returns nullopt for any 2xx status. A body that is not valid UTF-8 is reduced to just the
// status, for example "HTTP 400".
std::optional<QString> tokenFailure(const HttpAnswer& answer) {
    if (!answer.statusCode) {
        return QStringLiteral("invalid response");
    }
    if (*answer.statusCode >= 200 && *answer.statusCode <= 299) {
        return std::nullopt;
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(answer.body);
    if (decoder.hasError()) {
        return QStringLiteral("HTTP ") + QString::number(*answer.statusCode);
    }
    return BackendErrorExcerpt::of(text, answer.sent);
}

QString timedOutMessage() {
    return QStringLiteral("It took too long to hear back from the browser. Try again.");
}

// Prefers the trimmed description, else the error code; when both are absent, the message ends
// after the colon.
QString refusedMessage(const QString& provider, const OAuthCallback& callback) {
    const QString description = callback.errorDescription.value_or(QString()).trimmed();
    const QString reason = description.isEmpty() ? callback.error.value_or(QString()) : description;
    return provider + QStringLiteral(" refused the sign-in: ") + reason;
}

// Only AddressInUseError gets the specific advice; every other error passes the system's reason
// through.
QString listenFailedMessage(quint16 port, QAbstractSocket::SocketError error, const QString& reason) {
    if (error == QAbstractSocket::AddressInUseError) {
        return QStringLiteral("Port %1 is already used by another program, so Quillvane cannot receive the "
                              "browser's answer. Close that program and try again.")
            .arg(port);
    }
    return QStringLiteral("Quillvane could not listen on port %1 for the browser's answer: %2")
        .arg(port)
        .arg(reason);
}

} // namespace OAuthSupport
