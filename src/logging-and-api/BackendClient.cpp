/*
 * Sends the app's HTTP requests to the backend and turns the answers into decoded records or typed
 * errors. Every path is resolved against the current base URL. JSON posts and GETs go through
 * send, while uploads stream a multipart body built around an audio file or buffer. All of them
 * meet in finish, which waits under an overall deadline (plus a stall watch for uploads), caps the
 * answer's size, and separates transport failures, refused redirects and cut-off bodies from HTTP
 * answers. decodeResponse then decodes a 2xx body with control characters stripped, or throws a
 * BackendClientError carrying the status, body and an excerpt that takes account of the strings
 * sent; each success is logged with its duration and emits requestSucceeded.
 */
#include "BackendClient.h"

#include "AppLogger.h"
#include "BackendErrorExcerpt.h"
#include "BoundedAnswer.h"
#include "Clock.h"
#include "LowDelayConnections.h"
#include "MultipartBodyDevice.h"
#include "MultipartFormDataBuilder.h"
#include "RequestDeadline.h"
#include "StartupFile.h"
#include "TextUtilities.h"

#include <QBuffer>
#include <QFile>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QUrlQuery>

#include <qcoro/qcoronetworkreply.h>

#include <cmath>

namespace {
// Stands in for an error body that is not valid UTF-8 in decodeResponse.
const QString kUnknownBackendError = QStringLiteral("Unknown backend error");
// Shown in place of the token values in the logged user-config URL.
const QString kRedacted = QStringLiteral("<redacted>");

QString baseText(const QUrl& url) {
    return url.toString(QUrl::FullyEncoded);
}

QString count(qsizetype value) {
    return QString::number(value);
}

// Whether the network layer's error means the transfer itself failed (no connection, time-out, cut
// off, a proxy or protocol failure), as opposed to an HTTP status it also reports as an error.
bool isTransferFailure(QNetworkReply::NetworkError error) {
    // Codes from 200 up stand for HTTP statuses and protocol conditions; among them, only
    // ProtocolFailure is treated as a broken transfer.
    const auto code = int(error);
    // 1..199: connection and proxy failures. (An HTTP 400 comes as ProtocolInvalidOperationError.)
    return (code > 0 && code < 200) || error == QNetworkReply::ProtocolFailure;
}

// An error page made for browsers: an HTML content type, or a body that opens like an HTML document.
bool isHtmlPage(const QByteArray& contentType, const QByteArray& body) {
    // The content type is compared trimmed and lowercased, so "Text/HTML; charset=utf-8" counts.
    // The body is sniffed only in its first 512 bytes.
    if (contentType.trimmed().toLower().startsWith("text/html")) {
        return true;
    }
    const QByteArray start = body.left(512).trimmed().toLower();
    return start.startsWith("<!doctype html") || start.startsWith("<html");
}

// A short reason for an HTML error page: the status line's phrase, else the page's title, else a
// plain description.
QString pageReason(const QString& reasonPhrase, const QString& page) {
    const QString phrase = reasonPhrase.simplified();
    if (!phrase.isEmpty()) {
        return phrase;
    }
    // Compiled once. The capture stops at the first '<', so a title holding markup yields only its
    // text up to that point, and an empty or missing title falls through to the plain description.
    static const QRegularExpression title(QStringLiteral("<title[^>]*>([^<]*)</title>"),
                                          QRegularExpression::CaseInsensitiveOption);
    const QString titled = title.match(page).captured(1).simplified();
    if (!titled.isEmpty()) {
        // Long titles are cut to 80 characters to keep the error text short.
        return titled.left(80);
    }
    return QStringLiteral("the server answered with a web page");
}

// The UTF-8 byte order mark; decodeResponse strips it from a 2xx body before decoding the JSON.
const QByteArray kUtf8ByteOrderMark("\xEF\xBB\xBF");

// Once a request has gone out, its connection (and any other to the same server) sends every later write
// at once: see LowDelayConnections. A server named by a host name is matched by its port alone.
void sendWithoutDelayOnConnectionsFor(QNetworkReply* reply) {
    const QUrl url = reply->url();
    const bool secure = url.scheme() == QLatin1String("https");
    if (!secure && url.scheme() != QLatin1String("http")) {
        return;
    }
    // Without an explicit port, the scheme's default is used: 443 for https, 80 for http.
    const quint16 port = quint16(url.port(secure ? 443 : 80));
    QList<QHostAddress> addresses;
    // A host that parses as an address is matched exactly, and localhost maps to both loopback
    // addresses. Any other name leaves the list empty.
    if (const QHostAddress literal(url.host()); !literal.isNull()) {
        addresses << literal;
    } else if (url.host().compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) {
        addresses << QHostAddress(QHostAddress::LocalHost) << QHostAddress(QHostAddress::LocalHostIPv6);
    }
    // The reply is the connection's context, so the handler goes away with the reply and runs only
    // once the request has been written.
    QObject::connect(reply, &QNetworkReply::requestSent, reply,
                     [port, addresses] { LowDelayConnections::enable(port, addresses); });
}

// The origin of a URL ("https://host:port"), which is all a log line tells of a redirect's target.
QString originOf(const QUrl& url) {
    // For a URL carrying credentials, a path and a query, only scheme, host and port remain, so a
    // logged redirect shows no user info and no query values such as tokens.
    return url.adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment)
        .toString();
}

// Every text of a decoded answer, with the control characters removed: the answer's texts are typed or
// pasted into other programs (a terminal reads an ESC sequence as a command) and shown in the windows.
struct ReceivedTextCleaner {
    // A visitor handed to a record's serialize: each required field, and each optional field that
    // is present, is cleaned by the overload matching its type.
    template <class T> void required(const char*, T& value) { clean(value); }
    template <class T> void optional(const char*, std::optional<T>& value) {
        if (value) {
            clean(*value);
        }
    }

    static void clean(QString& text) { text = Text::withoutControlCharacters(text); }
    // Nested records are cleaned by visiting their own fields with a fresh cleaner; lists are
    // cleaned element by element.
    template <JsonRecord T> static void clean(T& record) {
        ReceivedTextCleaner cleaner;
        record.serialize(cleaner);
    }
    template <class T> static void clean(QList<T>& values) {
        for (T& value : values) {
            clean(value);
        }
    }
    // Numbers, flags and free-form metadata are nobody's text.
    template <class T> static void clean(T&) {}
};
} // namespace

// A negative size is clamped to zero, and the per-MiB share is rounded up to whole milliseconds.
// With a per-MiB allowance of 2000 ms, a 1.5 MiB body adds 3000 ms to uploadDeadline, and even a
// 1-byte body adds 1 ms.
std::chrono::milliseconds BackendTimeouts::uploadDeadlineFor(qsizetype bodyBytes) const {
    const double mebibytes = double(std::max<qsizetype>(bodyBytes, 0)) / (1024.0 * 1024.0);
    return uploadDeadline +
           std::chrono::milliseconds(qint64(std::ceil(mebibytes * double(uploadDeadlinePerMiB.count()))));
}

BackendClientError::BackendClientError(Kind kind, QString text, qint64 statusCode, QString body,
                                       QString excerpt)
    : UserFacingError(std::move(text)), m_kind(kind), m_statusCode(statusCode), m_body(std::move(body)),
      m_excerpt(std::move(excerpt)) {}

// The user-facing text is "Backend error <status>: " followed by the excerpt; the full body stays
// available through body().
BackendClientError BackendClientError::httpError(qint64 statusCode, const QString& body,
                                                 const QStringList& sent) {
    QString excerpt = BackendErrorExcerpt::of(body, sent);
    QString text = QStringLiteral("Backend error %1: %2").arg(statusCode).arg(excerpt);
    return BackendClientError(Kind::HttpError, std::move(text), statusCode, body, std::move(excerpt));
}

// For an HTML page the excerpt is built from the short reason rather than the page, while the
// whole page is kept as the body.
BackendClientError BackendClientError::httpErrorPage(qint64 statusCode, const QString& page,
                                                     const QString& reason, const QStringList& sent) {
    QString excerpt = BackendErrorExcerpt::of(reason, sent);
    QString text = QStringLiteral("Backend error %1: %2").arg(statusCode).arg(excerpt);
    return BackendClientError(Kind::HttpError, std::move(text), statusCode, page, std::move(excerpt));
}

BackendClientError BackendClientError::invalidBaseURL() {
    return BackendClientError(Kind::InvalidBaseURL, QStringLiteral("Backend URL is invalid."));
}

BackendClientError BackendClientError::invalidResponse() {
    return BackendClientError(Kind::InvalidResponse, QStringLiteral("Backend returned an invalid response."));
}

BackendClientError BackendClientError::decodingFailed() {
    return BackendClientError(Kind::DecodingFailed, QStringLiteral("Failed to decode backend response."));
}

// The limit is shown in whole MiB by integer division, so a limit under 1 MiB would show as 0.
BackendClientError BackendClientError::answerTooLarge(qint64 limitBytes) {
    return BackendClientError(Kind::AnswerTooLarge,
                              QStringLiteral("The backend's answer was longer than %1 MiB and was not read.")
                                  .arg(limitBytes / (1024 * 1024)));
}

BackendTransportError::BackendTransportError(QNetworkReply::NetworkError code, const QString& message,
                                             bool timedOut)
    : std::runtime_error(message.toStdString()), m_code(code), m_timedOut(timedOut) {}

BackendClient::BackendClient(const QUrl& baseURL, Timeouts timeouts, QObject* parent)
    : QObject(parent), m_baseURL(baseURL), m_timeouts(timeouts) {
    // A redirect elsewhere would carry the recording, the user's texts and the session token to a server
    // the user never chose (and a downgrade to plain HTTP would show them to the network).
    m_network.setRedirectPolicy(QNetworkRequest::SameOriginRedirectPolicy);
}

// Takes effect only for requests resolved afterwards; a request already sent keeps its URL.
void BackendClient::updateBaseURL(const QUrl& baseURL) {
    m_baseURL = baseURL;
}

// Rounds to the nearest millisecond, halves away from zero: 1,499,999 ns gives 1, 1,500,000 ns
// gives 2, and -1,500,000 ns gives -2.
qint64 BackendClient::elapsedMilliseconds(std::chrono::nanoseconds elapsed) {
    const qint64 ns = elapsed.count();
    const qint64 half = 500000;
    return ns >= 0 ? (ns + half) / 1000000 : -((-ns + half) / 1000000);
}

// Throws invalidBaseURL for a base that is invalid or relative, for an invalid result, or for an
// http(s) result with no host. Other schemes pass here without a host and are left to finish.
QUrl BackendClient::resolve(const QString& path) const {
    // An absolute path replaces the base URL's path and query; scheme, host and port stay.
    if (!m_baseURL.isValid() || m_baseURL.isRelative()) {
        throw BackendClientError::invalidBaseURL();
    }
    const QUrl url = m_baseURL.resolved(QUrl(path));
    const bool web = url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https");
    if (!url.isValid() || (web && url.host().isEmpty())) {
        throw BackendClientError::invalidBaseURL();
    }
    return url;
}

// Items whose value is nullopt are left out; names and values are percent-encoded by hand and set
// in strict mode. For example, {return_port: "5000", id_token: nullopt} gives the query
// "return_port=5000", and items that are all nullopt leave no query at all.
QUrl BackendClient::resolve(const QString& path, const QueryItems& items) const {
    QUrl url = resolve(path);
    QStringList pairs;
    for (const auto& [name, value] : items) {
        if (value) {
            pairs << QString::fromLatin1(QUrl::toPercentEncoding(name) + '=' +
                                         QUrl::toPercentEncoding(*value));
        }
    }
    if (!pairs.isEmpty()) {
        url.setQuery(pairs.join(QLatin1Char('&')), QUrl::StrictMode);
    }
    if (!url.isValid()) {
        throw BackendClientError::invalidBaseURL();
    }
    return url;
}

// Any verb other than GET is sent as a POST with the body, and no stall watch applies to these
// requests.
QCoro::Task<BackendClient::Answer> BackendClient::send(QNetworkRequest request, QByteArray verb,
                                                       QByteArray body, std::chrono::milliseconds deadline) {
    QNetworkReply* reply = verb == "GET" ? m_network.get(request) : m_network.post(request, body);
    co_return co_await finish(reply, std::move(request), deadline, std::nullopt);
}

QCoro::Task<BackendClient::Answer>
BackendClient::finish(QNetworkReply* started, QNetworkRequest request, std::chrono::milliseconds deadline,
                      std::optional<std::chrono::milliseconds> uploadStall) {
    // Guarded pointer: if the reply is deleted while this coroutine waits, it becomes null and the
    // request is reported as cancelled.
    QPointer<QNetworkReply> reply = started;
    sendWithoutDelayOnConnectionsFor(reply);
    // The deadline and the answer bound are attached before waiting, so both act while the reply
    // runs; the timers are cancelled right after it finishes, so they cannot fire on a finished
    // reply.
    RequestDeadline timer(reply, deadline);
    std::optional<UploadStallWatch> stall;
    if (uploadStall) {
        stall.emplace(reply, *uploadStall);
    }
    // An answer longer than any record is refused as it arrives (declared or not), not held whole.
    BoundedAnswer answer(reply, maxAnswerBytes);
    co_await qCoro(reply.data()).waitForFinished();
    timer.cancel();
    if (stall) {
        stall->cancel();
    }
    if (!reply) {
        throw BackendTransportError(QNetworkReply::OperationCanceledError,
                                    QStringLiteral("The request was cancelled."), false);
    }
    // Deletion waits for the event loop, and the reads below never suspend, so they still see the
    // reply.
    reply->deleteLater();
    // Read before the rest of the body: a local file's reply reports a status once its body is read.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    QByteArray received = answer.take();
    // The checks run in a fixed order: an oversized answer first, then the overall deadline, the
    // upload stall, a refused redirect, a broken transfer and a short body. The first one that
    // applies decides the error.
    if (answer.exceeded()) {
        AppLogger::error(QStringLiteral("Refused an answer longer than %1 bytes from ").arg(maxAnswerBytes) +
                         originOf(request.url()));
        throw BackendClientError::answerTooLarge(maxAnswerBytes);
    }
    if (timer.expired()) {
        throw BackendTransportError(QNetworkReply::TimeoutError, timer.message(), true);
    }
    if (stall && stall->expired()) {
        throw BackendTransportError(QNetworkReply::TimeoutError, QStringLiteral("The request timed out."),
                                    true);
    }
    const QNetworkReply::NetworkError error = reply->error();
    // With the same-origin policy, a redirect elsewhere ends in this error. Only the two origins
    // are logged, with a relative Location resolved against the request URL.
    if (error == QNetworkReply::InsecureRedirectError) {
        const QUrl target = QUrl::fromEncoded(reply->rawHeader("Location"));
        AppLogger::error(
            QStringLiteral("Refused a redirect from ") + originOf(request.url()) + QStringLiteral(" to ") +
            (target.isEmpty() ? QStringLiteral("another origin") : originOf(request.url().resolved(target))));
        throw BackendTransportError(error,
                                    QStringLiteral("The service sent the request on to another address, "
                                                   "which is not followed."),
                                    false);
    }
    // Headers may have arrived already: a body that stalled or was cut off is no answer either, and
    // neither is a failed fetch of a URL that is not HTTP (a base URL typed without its scheme).
    if (isTransferFailure(error) || (error != QNetworkReply::NoError && !status.isValid())) {
        // A transfer time-out aborts the reply, which reports it as a cancellation.
        const bool timedOut =
            error == QNetworkReply::OperationCanceledError || error == QNetworkReply::TimeoutError;
        // Whether timed out or cancelled, the user sees the plain time-out text; any other
        // transfer failure carries the network layer's own message.
        throw BackendTransportError(
            error, timedOut ? QStringLiteral("The request timed out.") : reply->errorString(), timedOut);
    }
    // An error status can mask the connection closing mid-body (the reply then reports the status):
    // fewer bytes than the declared length is a cut-off answer whatever the reply says.
    const QVariant declared = reply->header(QNetworkRequest::ContentLengthHeader);
    // With a content encoding, the declared length counts encoded bytes while the received bytes
    // may already be decoded, so the length is compared only for bodies with no encoding.
    if (declared.isValid() && reply->rawHeader("Content-Encoding").isEmpty() &&
        received.size() < declared.toLongLong()) {
        throw BackendTransportError(QNetworkReply::RemoteHostClosedError,
                                    QStringLiteral("The connection closed before the whole answer arrived."),
                                    false);
    }
    if (!status.isValid()) {
        // A reply with no status and no error means a non-HTTP URL was fetched; decodeResponse
        // rejects such an answer as invalid.
        co_return Answer{std::nullopt, std::move(received), {}, {}};
    }
    co_return Answer{status.toInt(), std::move(received),
                     reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString(),
                     reply->rawHeader("Content-Type")};
}

template <class Response>
Response BackendClient::decodeResponse(const Answer& answer, const QStringList& sent) const {
    if (!answer.statusCode) {
        throw BackendClientError::invalidResponse();
    }
    const int status = *answer.statusCode;
    // Only 200 to 299 is decoded; 1xx and 3xx statuses that reach here take the error path, like
    // 4xx and 5xx.
    if (status >= 200 && status <= 299) {
        try {
            const bool marked = answer.body.startsWith(kUtf8ByteOrderMark);
            // A leading byte order mark is dropped before decoding.
            Response response =
                fromJsonText<Response>(marked ? answer.body.mid(kUtf8ByteOrderMark.size()) : answer.body);
            // Control characters are stripped from every text field of the decoded record before
            // any caller sees it.
            ReceivedTextCleaner::clean(response);
            return response;
        } catch (const DecodingError& error) {
            AppLogger::error(QStringLiteral("Response decode failed: ") + error.description());
            throw BackendClientError::decodingFailed();
        }
    }
    // Strict, stateless decoding: one invalid byte sequence replaces the whole message with the
    // generic text instead of showing mangled characters.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString message = utf8.decode(answer.body);
    if (utf8.hasError()) {
        message = kUnknownBackendError;
    }
    if (isHtmlPage(answer.contentType, answer.body)) {
        // A page for browsers (a proxy's 502, a captive portal) says nothing a user can read in a
        // sentence: show its status and a short reason; the page stays in the error for callers.
        const auto error = BackendClientError::httpErrorPage(status, message,
                                                             pageReason(answer.reasonPhrase, message), sent);
        // The log shows the short excerpt and the page's size in bytes, never the page itself.
        AppLogger::error(QStringLiteral("HTTP %1 response: %2 (HTML page of %3 bytes)")
                             .arg(status)
                             .arg(error.excerpt())
                             .arg(answer.body.size()));
        throw error;
    }
    const auto error = BackendClientError::httpError(status, message, sent);
    AppLogger::error(QStringLiteral("HTTP %1 response: %2").arg(status).arg(error.excerpt()));
    throw error;
}

void BackendClient::logCompletion(const QString& method, const QString& path,
                                  std::chrono::nanoseconds start) const {
    const qint64 ms = elapsedMilliseconds(Clock::current().monotonic() - start);
    AppLogger::info(method + QLatin1Char(' ') + path + QStringLiteral(" completed in ") +
                    QString::number(ms) + QStringLiteral("ms"));
}

// The transfer time-out bounds silence on the connection, while jsonDeadline bounds the whole
// request. The JSON strings sent feed the error excerpt.
template <class Response, class Request>
QCoro::Task<Response> BackendClient::postJSON(QString path, Request body) {
    const QUrl url = resolve(path);
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setTransferTimeout(static_cast<int>(m_timeouts.json.count()));
    const QByteArray bytes = toJsonText(body);
    const auto start = Clock::current().monotonic();
    const Answer answer = co_await send(request, "POST", bytes, m_timeouts.jsonDeadline);
    Response response = decodeResponse<Response>(answer, BackendErrorExcerpt::jsonStrings(bytes));
    // Completion is logged and requestSucceeded emitted only after decoding succeeded; any error
    // thrown above skips both.
    logCompletion(QStringLiteral("POST"), path, start);
    emit requestSucceeded();
    co_return response;
}

template <class Response> QCoro::Task<Response> BackendClient::get(QString path, QUrl url) {
    QNetworkRequest request(url);
    request.setTransferTimeout(static_cast<int>(m_timeouts.get.count()));
    QStringList sent;
    // Each query value is listed both decoded and percent-encoded, e.g. "a b" and "a%20b", so the
    // excerpt can catch it however the server echoes it.
    for (const auto& [name, value] : QUrlQuery(url).queryItems(QUrl::FullyDecoded)) {
        sent << value << QString::fromLatin1(QUrl::toPercentEncoding(value)); // echoed as read, or as sent
    }
    const auto start = Clock::current().monotonic();
    const Answer answer = co_await send(request, "GET", {}, m_timeouts.getDeadline);
    Response response = decodeResponse<Response>(answer, sent);
    logCompletion(QStringLiteral("GET"), path, start);
    emit requestSucceeded();
    co_return response;
}

template <class Response>
QCoro::Task<Response> BackendClient::upload(QString path, std::unique_ptr<QIODevice> audio, qint64 audioBytes,
                                            QString fileName, QString mimeType,
                                            QMap<QString, QString> formFields, UploadTiming* timing) {
    // Logged before the path is resolved, so even an invalid base URL leaves this line.
    AppLogger::info(QStringLiteral("POST ") + path + QStringLiteral(" -> ") + baseText(m_baseURL) +
                    QStringLiteral(" file=") + fileName + QStringLiteral(" bytes=") + count(audioBytes));
    const QUrl url = resolve(path);
    MultipartFormDataBuilder::Envelope envelope =
        MultipartFormDataBuilder::makeEnvelope(formFields, QStringLiteral("audio"), fileName, mimeType);
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, envelope.contentType);
    // The body is read a piece at a time as it goes out; its length is known before.
    auto* body = new MultipartBodyDevice(std::move(envelope.head), std::move(audio), audioBytes,
                                         std::move(envelope.tail));
    // The body device is created without a parent and is given the reply as its parent right after
    // post, so it lives as long as the reply reads from it. Its size, the head plus the audio
    // bytes plus the tail, is declared up front.
    const qint64 bodyBytes = body->size();
    request.setHeader(QNetworkRequest::ContentLengthHeader, bodyBytes);
    // The network layer's own transfer time-out would also run while the backend works on the
    // recording; the upload's watch stops there (see UploadStallWatch).
    request.setTransferTimeout(0);
    // Every form value and the file name count as sent for the error excerpt.
    QStringList sent = formFields.values();
    sent << fileName;
    const auto start = Clock::current().monotonic();
    QNetworkReply* reply = m_network.post(request, body);
    body->setParent(reply); // read until the reply ends
    // Sending time is added both when the request fails and when it succeeds, so a failed attempt
    // and a retry add to the same UploadTiming.
    const std::shared_ptr<std::chrono::nanoseconds> sending = noteWhenSent(reply, start);
    Answer answer;
    try {
        // The overall deadline grows with the body's size, while m_timeouts.upload is the stall
        // allowance.
        answer = co_await finish(reply, request, m_timeouts.uploadDeadlineFor(bodyBytes), m_timeouts.upload);
    } catch (...) {
        if (timing) {
            timing->sending += *sending;
        }
        throw;
    }
    if (timing) {
        timing->sending += *sending;
    }
    Response response = decodeResponse<Response>(answer, sent);
    logCompletion(QStringLiteral("POST"), path, start);
    emit requestSucceeded();
    co_return response;
}

template <class Response>
QCoro::Task<Response> BackendClient::uploadFile(QString path, QString filePath, QString fileName,
                                                QString mimeType, QMap<QString, QString> formFields,
                                                UploadTiming* timing) {
    auto file = std::make_unique<QFile>();
    QString problem;
    // Nine hours of 16 kHz speech; whatever is at the path (a named pipe) never holds the upload up.
    if (!StartupFile::open(filePath, 1024LL * 1024 * 1024, *file, &problem)) {
        // A file that cannot be opened, or that is larger than 1 GiB, never starts a request. The
        // failure is thrown as a transport error, so callers handle it like a network problem
        // rather than an HTTP answer.
        AppLogger::error(QStringLiteral("POST ") + path + QStringLiteral(" not sent: the recording ") +
                         fileName + QStringLiteral(" ") + problem);
        throw BackendTransportError(
            QNetworkReply::UnknownContentError,
            QStringLiteral("The recording could not be read: it ") + problem + QLatin1Char('.'), false);
    }
    // The size of the opened file becomes the audio length declared in the multipart body.
    const qint64 bytes = file->size();
    co_return co_await upload<Response>(std::move(path), std::move(file), bytes, std::move(fileName),
                                        std::move(mimeType), std::move(formFields), timing);
}

// Records the time from start to the first progress report in which all bytes are out. If that
// never happens, because the total is unknown or the request failed first, the value stays zero
// and adds nothing.
std::shared_ptr<std::chrono::nanoseconds> BackendClient::noteWhenSent(QNetworkReply* reply,
                                                                      std::chrono::nanoseconds start) {
    // Shared with the connection, so that a reply outliving its request writes nowhere it should not.
    auto sending = std::make_shared<std::chrono::nanoseconds>(0);
    QObject::connect(reply, &QNetworkReply::uploadProgress, reply,
                     [sending, start](qint64 sent, qint64 total) {
                         // The zero check keeps the first completion time, so later reports with
                         // the same totals do not overwrite it.
                         if (total > 0 && sent >= total && sending->count() == 0) {
                             *sending = Clock::current().monotonic() - start;
                         }
                     });
    return sending;
}

QCoro::Task<SessionResponseDTO> BackendClient::establishSession(SessionRequest request) {
    AppLogger::info(QStringLiteral("POST /api/session -> ") + baseText(m_baseURL));
    co_return co_await postJSON<SessionResponseDTO>(QStringLiteral("/api/session"), std::move(request));
}

QCoro::Task<FormatResponseDTO> BackendClient::formatEmail(FormatEmailRequestDTO request) {
    // Only the text's length, counted in graphemes, is logged, never the text itself.
    AppLogger::info(QStringLiteral("POST /api/format/email -> ") + baseText(m_baseURL) +
                    QStringLiteral(" chars=") + count(Text::graphemeCount(request.text)));
    co_return co_await postJSON<FormatResponseDTO>(QStringLiteral("/api/format/email"), std::move(request));
}

QCoro::Task<FormatResponseDTO> BackendClient::formatGeneric(FormatGenericRequestDTO request) {
    // In the log, a missing app name shows as "unknown" and a missing selected text counts as zero
    // characters.
    AppLogger::info(QStringLiteral("POST /api/format/generic -> ") + baseText(m_baseURL) +
                    QStringLiteral(" instruction_chars=") + count(Text::graphemeCount(request.text)) +
                    QStringLiteral(" selected_chars=") +
                    count(request.selected_text ? Text::graphemeCount(*request.selected_text) : 0) +
                    QStringLiteral(" app=") + request.app_name.value_or(QStringLiteral("unknown")));
    co_return co_await postJSON<FormatResponseDTO>(QStringLiteral("/api/format/generic"), std::move(request));
}

QCoro::Task<TitleResponseDTO> BackendClient::generateTitle(TitleRequestDTO request) {
    co_return co_await postJSON<TitleResponseDTO>(QStringLiteral("/api/generate_title"), std::move(request));
}

QCoro::Task<ConfigResponseDTO> BackendClient::updateUserConfig(ConfigEnvelopeDTO envelope) {
    AppLogger::info(QStringLiteral("POST /api/user/config -> ") + baseText(m_baseURL));
    co_return co_await postJSON<ConfigResponseDTO>(QStringLiteral("/api/user/config"), std::move(envelope));
}

QCoro::Task<ConfigResponseDTO> BackendClient::getUserConfig(std::optional<QString> sessionToken,
                                                            std::optional<QString> idToken) {
    const QString path = QStringLiteral("/api/user/config");
    // Tokens that are nullopt are left out of the query, so a call with neither token sends the
    // bare path.
    const QUrl url = resolve(
        path, {{QStringLiteral("session_token"), sessionToken}, {QStringLiteral("id_token"), idToken}});
    // The tokens are credentials: the log shows which were sent, never their values.
    const QUrl shown =
        resolve(path, {{QStringLiteral("session_token"), sessionToken ? kRedacted : sessionToken},
                       {QStringLiteral("id_token"), idToken ? kRedacted : idToken}});
    // In the logged URL, a present token is replaced by the redacted marker and a missing one
    // stays missing, so it has the same keys as the real URL; percent-decoding makes the marker
    // readable.
    AppLogger::info(QStringLiteral("GET /api/user/config -> ") +
                    QUrl::fromPercentEncoding(shown.toEncoded()));
    co_return co_await get<ConfigResponseDTO>(path, url);
}

QCoro::Task<TutorialsResponseDTO> BackendClient::getTutorials() {
    const QString path = QStringLiteral("/api/tutorials");
    co_return co_await get<TutorialsResponseDTO>(path, resolve(path));
}

QCoro::Task<AppleAuthStartResponseDTO> BackendClient::createAppleAuthStart(qint64 returnPort) {
    const QString path = QStringLiteral("/api/auth/apple/start");
    // The port is sent as a decimal string, e.g. 5000 gives "return_port=5000".
    const QUrl url = resolve(path, {{QStringLiteral("return_port"), QString::number(returnPort)}});
    co_return co_await get<AppleAuthStartResponseDTO>(path, url);
}

namespace {
// Wraps in-memory audio as a read-only device, so byte-array uploads share the streaming path of
// file uploads.
std::unique_ptr<QIODevice> bufferOf(QByteArray bytes) {
    auto buffer = std::make_unique<QBuffer>();
    buffer->setData(std::move(bytes));
    buffer->open(QIODevice::ReadOnly);
    return buffer;
}
} // namespace

// No UploadTiming is passed, so this call's sending time is not counted anywhere.
QCoro::Task<TranscriptionResponseDTO> BackendClient::transcribeAudio(QByteArray audioData, QString fileName,
                                                                     QString mimeType,
                                                                     QMap<QString, QString> formFields) {
    const qint64 bytes = audioData.size();
    co_return co_await upload<TranscriptionResponseDTO>(
        QStringLiteral("/api/transcription"), bufferOf(std::move(audioData)), bytes, std::move(fileName),
        std::move(mimeType), std::move(formFields));
}

QCoro::Task<CombinedTranscriptionResponseDTO>
BackendClient::transcribeAndRefineAudio(QByteArray audioData, QString fileName, QString mimeType,
                                        QMap<QString, QString> formFields) {
    const qint64 bytes = audioData.size();
    co_return co_await upload<CombinedTranscriptionResponseDTO>(
        QStringLiteral("/api/transcription/refine"), bufferOf(std::move(audioData)), bytes,
        std::move(fileName), std::move(mimeType), std::move(formFields));
}

// The file variants open the recording themselves and stream it from disk; a non-null timing
// accumulates the sending time.
QCoro::Task<TranscriptionResponseDTO> BackendClient::transcribeAudioFile(QString filePath, QString fileName,
                                                                         QString mimeType,
                                                                         QMap<QString, QString> formFields,
                                                                         UploadTiming* timing) {
    co_return co_await uploadFile<TranscriptionResponseDTO>(
        QStringLiteral("/api/transcription"), std::move(filePath), std::move(fileName), std::move(mimeType),
        std::move(formFields), timing);
}

// Same as transcribeAudioFile, but against the refine endpoint and decoding the combined response.
QCoro::Task<CombinedTranscriptionResponseDTO>
BackendClient::transcribeAndRefineAudioFile(QString filePath, QString fileName, QString mimeType,
                                            QMap<QString, QString> formFields, UploadTiming* timing) {
    co_return co_await uploadFile<CombinedTranscriptionResponseDTO>(
        QStringLiteral("/api/transcription/refine"), std::move(filePath), std::move(fileName),
        std::move(mimeType), std::move(formFields), timing);
}
