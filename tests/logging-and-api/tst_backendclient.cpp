#include "BackendClient.h"
#include "ManualTime.h"
#include "RunTask.h"
#include "RuntimeLogCapture.h"
#include "StandinBackend.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrlQuery>

#include <qcoro/qcorotask.h>

#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {
QJsonObject bodyOf(const standin::ReceivedRequest& request) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(request.body)).object();
}

QString str(const std::string& text) {
    return QString::fromStdString(text);
}

// Whether Nagle's algorithm is off, for each TCP connection of this process to the IPv4 port. (The
// stand-in's own ends of its connections have the client's port as their remote end.)
QList<bool> noDelayOfConnectionsTo(quint16 port) {
    QList<bool> flags;
    DIR* descriptors = ::opendir("/proc/self/fd");
    while (const dirent* entry = descriptors ? ::readdir(descriptors) : nullptr) {
        const int fd = std::atoi(entry->d_name);
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        int noDelay = 0;
        socklen_t flagLength = sizeof noDelay;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 &&
            peer.sin_family == AF_INET && ntohs(peer.sin_port) == port &&
            ::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, &flagLength) == 0) {
            flags << (noDelay != 0);
        }
    }
    if (descriptors) {
        ::closedir(descriptors);
    }
    return flags;
}

// A loopback HTTP server that answers every request with fixed bytes, then hangs up or keeps the
// connection open without another byte.
class RawHttpServer : public QTcpServer {
public:
    RawHttpServer(QByteArray answer, bool hangUp) : m_answer(std::move(answer)), m_hangUp(hangUp) {
        listen(QHostAddress::LocalHost);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    m_received[socket] += socket->readAll();
                    if (!m_received[socket].contains("\r\n\r\n") || socket->property("answered").toBool()) {
                        return;
                    }
                    socket->setProperty("answered", true);
                    ++m_requests;
                    socket->write(m_answer);
                    socket->flush();
                    if (m_hangUp) {
                        socket->disconnectFromHost();
                    }
                });
            }
        });
    }
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(serverPort())); }
    int requests() const { return m_requests; }

private:
    QByteArray m_answer;
    bool m_hangUp;
    int m_requests = 0;
    QHash<QTcpSocket*, QByteArray> m_received;
};

// A loopback HTTP server that reads each whole request (head and Content-Length body) and answers with
// the bytes `answer` makes of it, written at once or one byte per `trickle` interval.
class MisbehavingServer : public QTcpServer {
public:
    struct Request {
        QByteArray head;
        QByteArray body;
    };
    using Answer = std::function<QByteArray(const Request&)>;

    explicit MisbehavingServer(Answer answer, std::chrono::milliseconds trickle = {})
        : m_answer(std::move(answer)), m_trickle(trickle) {
        listen(QHostAddress::LocalHost);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { read(socket); });
            }
        });
    }
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(serverPort())); }
    const QList<Request>& requests() const { return m_requests; }
    qsizetype bytesTrickled() const { return m_trickled; }

private:
    void read(QTcpSocket* socket) {
        QByteArray& buffer = m_buffers[socket];
        buffer += socket->readAll();
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0) {
            return;
        }
        Request request{buffer.left(end), {}};
        static const QRegularExpression length(QStringLiteral("(?i)\r\ncontent-length: *([0-9]+)"));
        const auto match = length.match(QString::fromLatin1(request.head));
        const qsizetype declared = match.hasMatch() ? match.captured(1).toLongLong() : 0;
        if (buffer.size() < end + 4 + declared) {
            return;
        }
        request.body = buffer.mid(end + 4, declared);
        buffer.remove(0, end + 4 + declared);
        m_requests << request;
        const QByteArray answer = m_answer(request);
        if (m_trickle.count() == 0) {
            socket->write(answer);
            return;
        }
        auto* timer = new QTimer(socket);
        connect(timer, &QTimer::timeout, socket,
                [this, socket, timer, answer, sent = qsizetype(0)]() mutable {
                    if (sent < answer.size()) {
                        socket->write(answer.mid(sent++, 1));
                        ++m_trickled;
                    } else {
                        timer->stop();
                    }
                });
        timer->start(m_trickle);
    }

    Answer m_answer;
    std::chrono::milliseconds m_trickle;
    QHash<QTcpSocket*, QByteArray> m_buffers;
    QList<Request> m_requests;
    qsizetype m_trickled = 0;
};

QByteArray httpAnswer(int status, const QByteArray& contentType, const QByteArray& body,
                      const QByteArray& extraHeaders = {}) {
    return "HTTP/1.1 " + QByteArray::number(status) + " Status\r\nContent-Type: " + contentType +
           "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n" + extraHeaders + "\r\n" + body;
}

// JSON text with every character outside ASCII written as an escape sequence, as many servers write it.
QByteArray asciiJson(const QJsonDocument& document) {
    const QString text = QString::fromUtf8(document.toJson(QJsonDocument::Compact));
    QByteArray out;
    for (const QChar c : text) {
        out += c.unicode() < 0x80 ? QByteArray(1, char(c.unicode()))
                                  : "\\u" + QByteArray::number(c.unicode(), 16).rightJustified(4, '0');
    }
    return out;
}

// Whether `text` repeats any run of twelve characters of `secret` (or all of a shorter one).
bool repeatsAnyOf(const QString& text, const QString& secret) {
    const qsizetype run = std::min<qsizetype>(12, secret.size());
    for (qsizetype i = 0; i + run <= secret.size(); ++i) {
        if (text.contains(QStringView(secret).mid(i, run))) {
            return true;
        }
    }
    return false;
}

// What a task ended with, for a failure's message.
QString describe(const std::exception_ptr& error) {
    if (!error) {
        return QStringLiteral("no error");
    }
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("an exception that is no std::exception");
    }
}

// Runs a task without waiting for it: the test looks at `done` and `error` while the event loop turns.
struct Watched {
    bool done = false;
    std::exception_ptr error;
    QString text; // of an answer that has one
};
template <class T> QCoro::Task<> watch(QCoro::Task<T> task, std::shared_ptr<Watched> outcome) {
    try {
        auto answer = co_await task;
        if constexpr (requires(const T& done) { done.text; }) {
            outcome->text = answer.text;
        }
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->done = true;
}
} // namespace

class TestBackendClient : public QObject {
    Q_OBJECT

    QTemporaryDir m_runtime;
    standin::StandinBackend m_backend;
    QUrl m_base;
    std::unique_ptr<BackendClient> m_client;
    std::optional<RuntimeLogCapture> m_log; // installed once QTest has its own handler

    SessionRequest signIn() const {
        SessionRequest request;
        request.id_token = "identity";
        request.auth_provider = "google";
        request.client_platform = "linux";
        return request;
    }

    QStringList runtimeLinesMatching(const QString& pattern) const {
        return m_log->lines().filter(QRegularExpression(pattern));
    }

private slots:
    void initTestCase() {
        m_log.emplace();
        qputenv("XDG_RUNTIME_DIR", m_runtime.path().toUtf8());
        m_backend.start();
        m_base = QUrl(QString::fromStdString(m_backend.baseUrl()));
    }

    void cleanupTestCase() { m_log.reset(); }

    void init() {
        m_backend.reset();
        m_client = std::make_unique<BackendClient>(m_base);
        RuntimeLogCapture::clear();
    }

    void elapsedMillisecondsRoundsHalfAwayFromZero() {
        QCOMPARE(BackendClient::elapsedMilliseconds(2500us), qint64(3));
        QCOMPARE(BackendClient::elapsedMilliseconds(2499us), qint64(2));
        QCOMPARE(BackendClient::elapsedMilliseconds(400us), qint64(0));
        QCOMPARE(BackendClient::elapsedMilliseconds(412ms), qint64(412));
        QCOMPARE(BackendClient::elapsedMilliseconds(-2500us), qint64(-3));
    }

    void sessionIsPostedAsJsonAndLogged() {
        const SessionResponseDTO session = runTask(m_client->establishSession(signIn()));
        QVERIFY(session.session_token && !session.session_token->isEmpty());

        const auto sent = m_backend.lastRequest("/api/session");
        QVERIFY(sent);
        QCOMPARE(str(sent->method), QStringLiteral("POST"));
        QCOMPARE(bodyOf(*sent), toJsonObject(signIn()));
        QCOMPARE(str(sent->headers.at("content-type")), QStringLiteral("application/json"));
        QVERIFY(!sent->headers.count("authorization"));

        QCOMPARE(m_log->lines().size(), 2);
        QCOMPARE(m_log->lines()[0], "POST /api/session -> " + m_base.toString());
        QVERIFY2(
            QRegularExpression("^POST /api/session completed in \\d+ms$").match(m_log->lines()[1]).hasMatch(),
            qPrintable(m_log->lines()[1]));

        // The new token refreshes the same session.
        SessionRequest refresh;
        refresh.session_token = session.session_token;
        refresh.force_refresh = true;
        const auto refreshed = runTask(m_client->establishSession(refresh));
        QVERIFY(refreshed.session_token);
    }

    void basePathPrefixIsDroppedButLogged() {
        const QUrl prefixed(m_base.toString() + "/prefix/v1/?x=1");
        m_client->updateBaseURL(prefixed);
        runTask(m_client->establishSession(signIn()));
        QCOMPARE(str(m_backend.received().back().path), QStringLiteral("/api/session"));
        QCOMPARE(str(m_backend.received().back().rawQuery), QString());
        QCOMPARE(m_log->lines()[0], "POST /api/session -> " + prefixed.toString());
    }

    void baseUrlChangeAppliesToTheNextRequest() {
        standin::StandinBackend other;
        other.start();
        m_client->updateBaseURL(QUrl(QString::fromStdString(other.baseUrl())));
        runTask(m_client->getTutorials());
        QCOMPARE(other.received().size(), std::size_t(1));
        QVERIFY(m_backend.received().empty());
    }

    void userConfigQueryOrderAndRedaction_data() {
        QTest::addColumn<QString>("sessionToken"); // "-" stands for absent
        QTest::addColumn<QString>("idToken");
        QTest::addColumn<QString>("rawQuery");
        QTest::addColumn<QString>("logged");
        QTest::newRow("session only") << "S"
                                      << "-"
                                      << "session_token=S"
                                      << "?session_token=<redacted>";
        QTest::newRow("identity only") << "-"
                                       << "I"
                                       << "id_token=I"
                                       << "?id_token=<redacted>";
        QTest::newRow("both, session first") << "S"
                                             << "I"
                                             << "session_token=S&id_token=I"
                                             << "?session_token=<redacted>&id_token=<redacted>";
        QTest::newRow("reserved characters") << "-"
                                             << "a+b/c=d&e f"
                                             << "id_token=a%2Bb%2Fc%3Dd%26e%20f"
                                             << "?id_token=<redacted>";
    }
    void userConfigQueryOrderAndRedaction() {
        QFETCH(QString, sessionToken);
        QFETCH(QString, idToken);
        QFETCH(QString, rawQuery);
        QFETCH(QString, logged);
        auto given = [](const QString& v) { return v == "-" ? std::nullopt : std::optional<QString>(v); };
        m_backend.scriptNext("/api/user/config", {200, R"({"config":{}})"});
        runTask(m_client->getUserConfig(given(sessionToken), given(idToken)));

        const auto sent = m_backend.lastRequest("/api/user/config");
        QCOMPARE(str(sent->rawQuery), rawQuery);
        if (idToken != "-") {
            QCOMPARE(str(sent->queryItems.back().second), idToken); // decoded back to the original
        }
        QCOMPARE(m_log->lines()[0],
                 "GET /api/user/config -> " + m_base.toString() + "/api/user/config" + logged);
        for (const QString& token : {sessionToken, idToken}) {
            if (token != "-") {
                QVERIFY(!m_log->lines().join('\n').contains("=" + token));
            }
        }
    }

    void userConfigRoundTrip() {
        const QString token = QString::fromStdString(m_backend.openSession());
        ConfigEnvelopeDTO envelope;
        envelope.session_token = token;
        envelope.config.settings = JSONValue::Object{{"auto_space", JSONValue::boolean(true)}};
        envelope.config.dictionary = QList<DictionaryEntryDTO>{{"Quillvane", std::nullopt}};
        runTask(m_client->updateUserConfig(envelope));
        QCOMPARE(bodyOf(*m_backend.lastRequest("/api/user/config")), toJsonObject(envelope));
        QCOMPARE(m_log->lines()[0], "POST /api/user/config -> " + m_base.toString());

        const auto stored = runTask(m_client->getUserConfig(token, std::nullopt));
        QVERIFY(stored.config.settings->at("auto_space").boolValue());
        QCOMPARE(stored.config.dictionary->first().term, QStringLiteral("Quillvane"));
        QVERIFY(stored.last_updated_at);
    }

    void quietEndpointsLogOnlyTheirCompletion() {
        const auto tutorials = runTask(m_client->getTutorials());
        QCOMPARE(tutorials.tutorials.size(), 3);
        const auto start = runTask(m_client->createAppleAuthStart(50123));
        QVERIFY(!start.state.isEmpty());
        QCOMPARE(str(m_backend.lastRequest("/api/auth/apple/start")->rawQuery),
                 QStringLiteral("return_port=50123"));
        TitleRequestDTO title;
        title.session_token = QString::fromStdString(m_backend.openSession());
        title.text = "Notes about the quarterly plan";
        QVERIFY(!runTask(m_client->generateTitle(title)).title.isEmpty());

        QCOMPARE(m_log->lines().size(), 3);
        QVERIFY(m_log->lines()[0].startsWith("GET /api/tutorials completed in "));
        QVERIFY(m_log->lines()[1].startsWith("GET /api/auth/apple/start completed in "));
        QVERIFY(m_log->lines()[2].startsWith("POST /api/generate_title completed in "));
    }

    void formattingRequestLinesCountCharacters() {
        FormatEmailRequestDTO email;
        email.text = QString::fromUtf8("\U0001F468\u200D\U0001F469\u200D\U0001F467");
        runTask(m_client->formatEmail(email));
        QCOMPARE(m_log->lines()[0], "POST /api/format/email -> " + m_base.toString() + " chars=1");

        FormatGenericRequestDTO generic;
        generic.text = "make it formal";
        runTask(m_client->formatGeneric(generic));
        QCOMPARE(bodyOf(*m_backend.lastRequest("/api/format/generic")).keys(),
                 QStringList({"text", "verbatim"}));
        generic.selected_text = QString::fromUtf8("ye\u0301s");
        generic.app_name = "Text Editor";
        runTask(m_client->formatGeneric(generic));
        const QStringList lines = runtimeLinesMatching("^POST /api/format/generic -> ");
        QCOMPARE(lines, QStringList({"POST /api/format/generic -> " + m_base.toString() +
                                         " instruction_chars=14 selected_chars=0 app=unknown",
                                     "POST /api/format/generic -> " + m_base.toString() +
                                         " instruction_chars=14 selected_chars=3 app=Text Editor"}));
    }

    void transcriptionUploadsMultipart_data() {
        QTest::addColumn<bool>("refine");
        QTest::addColumn<bool>("withFields");
        QTest::newRow("plain") << false << true;
        QTest::newRow("plain, no fields") << false << false;
        QTest::newRow("refine") << true << true;
    }
    void transcriptionUploadsMultipart() {
        QFETCH(bool, refine);
        QFETCH(bool, withFields);
        const std::string token = m_backend.openSession();
        m_backend.setTranscript("hello from the test");
        QByteArray audio(64000, '\0');
        audio[0] = 'R';
        audio[63999] = '\xff';
        QMap<QString, QString> fields{{"session_token", QString::fromStdString(token)}};
        if (withFields) {
            fields.insert("model", "tidewell");
            fields.insert("prompt", QString::fromUtf8("Caf\u00e9 \"names\"\r\nline two"));
        }
        QString text;
        if (refine) {
            const auto answer =
                runTask(m_client->transcribeAndRefineAudio(audio, "clip.wav", "audio/wav", fields));
            QVERIFY(!answer.transcript_text.isEmpty());
            text = answer.text;
        } else {
            const auto answer = runTask(m_client->transcribeAudio(audio, "clip.wav", "audio/wav", fields));
            QVERIFY(answer.session.total_words > 0);
            text = answer.text;
        }
        QVERIFY(!text.isEmpty());
        const QString path = refine ? "/api/transcription/refine" : "/api/transcription";
        const auto sent = m_backend.lastRequest(path.toStdString());
        QVERIFY(sent && sent->file);
        QCOMPARE(str(sent->file->name), QStringLiteral("audio"));
        QCOMPARE(str(sent->file->fileName), QStringLiteral("clip.wav"));
        QCOMPARE(str(sent->file->contentType), QStringLiteral("audio/wav"));
        QCOMPARE(QByteArray::fromStdString(sent->file->content), audio);
        QCOMPARE(qsizetype(sent->formFields.size()), fields.size());
        for (auto it = fields.cbegin(); it != fields.cend(); ++it) {
            QCOMPARE(str(sent->formFields.at(it.key().toStdString())), it.value());
        }
        QVERIFY(str(sent->headers.at("content-type")).startsWith("multipart/form-data; boundary=Boundary-"));
        QCOMPARE(m_log->lines()[0],
                 "POST " + path + " -> " + m_base.toString() + " file=clip.wav bytes=64000");
        QVERIFY(m_log->lines()[1].startsWith("POST " + path + " completed in "));
    }

    // Qt writes a body to its socket in pieces of 16 KB and leaves Nagle's algorithm on: each piece after
    // the first would wait for the server's delayed acknowledgement. The connection must have it off.
    void uploadConnectionsSendWithoutDelay_data() {
        QTest::addColumn<QString>("host");
        QTest::newRow("address") << QStringLiteral("127.0.0.1");
        QTest::newRow("localhost") << QStringLiteral("localhost");
    }
    void uploadConnectionsSendWithoutDelay() {
        QFETCH(QString, host);
        QUrl base = m_base;
        base.setHost(host);
        m_client = std::make_unique<BackendClient>(base);
        m_backend.setTranscript("hello from the test");
        const QMap<QString, QString> fields{
            {"session_token", QString::fromStdString(m_backend.openSession())}};
        QByteArray audio(100000, '\0');
        for (qsizetype i = 0; i < audio.size(); ++i) {
            audio[i] = char(i * 7);
        }

        runTask(m_client->transcribeAudio(audio, "clip.wav", "audio/wav", fields));

        const QList<bool> flags = noDelayOfConnectionsTo(quint16(m_base.port()));
        QVERIFY(!flags.isEmpty());
        QVERIFY2(!flags.contains(false), "a connection to the backend still has Nagle's algorithm on");
        const auto sent = m_backend.lastRequest("/api/transcription");
        QVERIFY(sent && sent->file);
        QCOMPARE(QByteArray::fromStdString(sent->file->content), audio);
    }

    void unsuccessfulAnswers_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("message"); // the error's sentence
        QTest::addColumn<QString>("logged");  // the error line, empty for none
        using K = BackendClientError::Kind;
        const QByteArray tutorials = R"({"tutorials":[]})";
        QTest::newRow("299 decodes") << 299 << tutorials << -1 << ""
                                     << "";
        QTest::newRow("JSON after a UTF-8 byte-order mark decodes")
            << 200 << QByteArray("\xEF\xBB\xBF") + tutorials << -1 << ""
            << "";
        QTest::newRow("500 empty body") << 500 << QByteArray() << int(K::HttpError) << "Backend error 500: "
                                        << "HTTP 500 response: ";
        QTest::newRow("401 json kept raw")
            << 401 << QByteArray(R"({"detail": "Session expired"})") << int(K::HttpError)
            << R"(Backend error 401: {"detail": "Session expired"})"
            << R"(HTTP 401 response: {"detail": "Session expired"})";
        QTest::newRow("300") << 300 << tutorials << int(K::HttpError)
                             << QString("Backend error 300: ") + tutorials
                             << QString("HTTP 300 response: ") + tutorials;
        QTest::newRow("not utf-8") << 502 << QByteArray("\xff\xfe bad") << int(K::HttpError)
                                   << "Backend error 502: Unknown backend error"
                                   << "HTTP 502 response: Unknown backend error";
        QTest::newRow("long body cut short") << 500 << QByteArray(3000000, 'x') << int(K::HttpError)
                                             << "Backend error 500: " + QString(159, 'x') + QChar(0x2026)
                                             << "HTTP 500 response: " + QString(159, 'x') + QChar(0x2026);
        QTest::newRow("control characters and line breaks")
            << 400 << QByteArray("bad \x1b[31minput\x1b[0m\r\n") + '\0' + QByteArray(" at\tline 2\n")
            << int(K::HttpError) << "Backend error 400: bad [31minput[0m at line 2"
            << "HTTP 400 response: bad [31minput[0m at line 2";
        QTest::newRow("a credential the request did not carry")
            << 401 << QByteArray("expired: eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.dozjgNryP4J3jVmN")
            << int(K::HttpError) << "Backend error 401: expired: <redacted>"
            << "HTTP 401 response: expired: <redacted>";
        QTest::newRow("2xx empty body")
            << 200 << QByteArray() << int(K::DecodingFailed) << "Failed to decode backend response."
            << "Response decode failed: ";
        QTest::newRow("2xx missing member") << 200 << QByteArray(R"({"items":[]})") << int(K::DecodingFailed)
                                            << "Failed to decode backend response."
                                            << "Response decode failed: keyNotFound at tutorials";
    }
    void unsuccessfulAnswers() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(int, kind);
        QFETCH(QString, message);
        QFETCH(QString, logged);
        m_backend.scriptNext("/api/tutorials", {status, body.toStdString(), "text/plain"});
        if (kind < 0) {
            QVERIFY(runTask(m_client->getTutorials()).tutorials.isEmpty());
            return;
        }
        const auto error = expectFailure<BackendClientError>(m_client->getTutorials());
        QCOMPARE(int(error.kind()), kind);
        QCOMPARE(error.message(), message);
        if (error.kind() == BackendClientError::Kind::HttpError) {
            QCOMPARE(error.statusCode(), qint64(status));
        }
        QCOMPARE(m_log->lines().size(), 1); // no completion line
        QVERIFY2(m_log->lines()[0].startsWith(logged), qPrintable(m_log->lines()[0]));
    }

    void missingEndpointReachesCallerAsItsStatus() {
        for (int status : {404, 405}) {
            m_backend.setMissing("/api/transcription/refine", status);
            const auto error = expectFailure<BackendClientError>(
                m_client->transcribeAndRefineAudio("RIFF", "clip.wav", "audio/wav", {}));
            QCOMPARE(error.statusCode(), qint64(status));
        }
    }

    void invalidBaseUrls_data() {
        QTest::addColumn<QUrl>("base");
        QTest::newRow("empty") << QUrl();
        QTest::newRow("relative") << QUrl("backend.local/api");
        QTest::newRow("no host") << QUrl("http://");
    }
    void invalidBaseUrls() {
        QFETCH(QUrl, base);
        m_client->updateBaseURL(base);
        const auto error = expectFailure<BackendClientError>(m_client->establishSession(signIn()));
        QCOMPARE(error.kind(), BackendClientError::Kind::InvalidBaseURL);
        QCOMPARE(error.message(), QStringLiteral("Backend URL is invalid."));
        QCOMPARE(m_log->lines(), QStringList({"POST /api/session -> " + base.toString()})); // line stands
        QVERIFY(expectFailure<BackendClientError>(m_client->getTutorials()).kind() ==
                BackendClientError::Kind::InvalidBaseURL);
        QVERIFY(m_backend.received().empty());
    }

    void htmlErrorPageShowsStatusAndReason_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("contentType");
        QTest::addColumn<QByteArray>("page");
        QTest::addColumn<QString>("message");
        const QByteArray proxyPage = "<html>\r\n<head><title>502 Bad Gateway</title></head>\r\n<body>\r\n"
                                     "<center><h1>502 Bad Gateway</h1></center>\r\n</body>\r\n</html>\r\n";
        QTest::newRow("text/html") << 502 << "text/html" << proxyPage << "Backend error 502: Bad Gateway";
        QTest::newRow("doctype under another content type")
            << 503 << "text/plain"
            << QByteArray("\n  <!DOCTYPE HTML><html><body><p>Down for maintenance</p></body></html>")
            << "Backend error 503: Service Unavailable";
    }
    void htmlErrorPageShowsStatusAndReason() {
        QFETCH(int, status);
        QFETCH(QString, contentType);
        QFETCH(QByteArray, page);
        QFETCH(QString, message);
        m_backend.scriptNext("/api/tutorials", {status, page.toStdString(), contentType.toStdString()});
        const auto error = expectFailure<BackendClientError>(m_client->getTutorials());
        QCOMPARE(error.kind(), BackendClientError::Kind::HttpError);
        QCOMPARE(error.message(), message);
        QCOMPARE(error.statusCode(), qint64(status));
        QCOMPARE(error.body(), QString::fromUtf8(page)); // callers still search the page for phrases
        QCOMPARE(m_log->lines().size(), 1);
        QVERIFY2(!m_log->lines()[0].contains('<'), qPrintable(m_log->lines()[0]));
        QVERIFY(m_log->lines()[0].startsWith(QStringLiteral("HTTP %1 response: ").arg(status)));
    }

    void nonHttpAnswerIsInvalidResponse() {
        // "qrc:/api/tutorials" is a resource of this test: fetched without error, but not an HTTP answer.
        m_client->updateBaseURL(QUrl(QStringLiteral("qrc:/")));
        const auto error = expectFailure<BackendClientError>(m_client->getTutorials());
        QCOMPARE(error.kind(), BackendClientError::Kind::InvalidResponse);
        QCOMPARE(error.message(), QStringLiteral("Backend returned an invalid response."));
    }

    void failedFetchOfANonHttpUrlIsATransportFailure_data() {
        QTest::addColumn<QUrl>("base");
        QTest::newRow("scheme left out") << QUrl(QStringLiteral("localhost:8000"));
        QTest::newRow("missing file") << QUrl::fromLocalFile(m_runtime.path() + "/");
    }
    void failedFetchOfANonHttpUrlIsATransportFailure() {
        QFETCH(QUrl, base);
        m_client->updateBaseURL(base);
        const auto error = expectFailure<BackendTransportError>(m_client->getTutorials());
        QVERIFY(!error.timedOut());
        QVERIFY(!error.message().isEmpty());
        QCOMPARE(runtimeLinesMatching("completed in|HTTP|decode").size(), 0);
    }

    // A raw loopback server sends the headers and part of the body, then stalls or hangs up: the
    // request failed in transit, whatever the status said.
    void cutOffOrStalledBodyIsATransportFailure_data() {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("hangUp");
        QTest::addColumn<bool>("timedOut");
        const QByteArray ok =
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 200\r\n\r\n"
            "{\"tutorials\":[";
        const QByteArray failed = "HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/plain\r\n"
                                  "Content-Length: 200\r\n\r\nSomething went wr";
        QTest::newRow("200 stalled after part of the body") << ok << false << true;
        QTest::newRow("500 stalled after part of the body") << failed << false << true;
        QTest::newRow("200 closed mid-body") << ok << true << false;
        QTest::newRow("500 closed mid-body") << failed << true << false;
        // Not here: a chunked answer cut inside a chunk. Qt 6.4 now and then finishes such a reply
        // without an error, so it reaches the decoder as a truncated body (a decoding failure).
    }
    // A hang-up ends the request by itself; a stall is ended by a short transfer time-out, which a busy
    // machine may run out before the request has even reached the server. That attempt shows nothing of a
    // stalled body, so the case is tried again with a time-out twice as long.
    void cutOffOrStalledBodyIsATransportFailure() {
        QFETCH(QByteArray, answer);
        QFETCH(bool, hangUp);
        QFETCH(bool, timedOut);
        for (std::chrono::milliseconds limit = 400ms;; limit *= 2) {
            RawHttpServer server(answer, hangUp);
            QVERIFY(server.isListening());
            BackendClient::Timeouts timeouts;
            if (!hangUp) {
                timeouts.get = limit;
            }
            m_client = std::make_unique<BackendClient>(server.url(), timeouts);
            RuntimeLogCapture::clear();

            const auto error = expectFailure<BackendTransportError>(m_client->getTutorials());

            if (!hangUp && server.requests() == 0 && limit < timeouts.getDeadline) {
                continue;
            }
            QCOMPARE(error.timedOut(), timedOut);
            // Qt's HTTP layer may send an idempotent GET once more when the connection drops under it.
            QVERIFY(server.requests() == 1 || (hangUp && server.requests() == 2));
            QCOMPARE(runtimeLinesMatching("completed in|HTTP|decode").size(), 0);
            break;
        }
    }

    void statusLineWithoutReasonUsesThePageTitle() {
        const QByteArray page = "<html><title> Proxy   error </title><p>x</p></html>";
        RawHttpServer server("HTTP/1.1 502 \r\nContent-Type: text/html\r\nContent-Length: " +
                                 QByteArray::number(page.size()) + "\r\n\r\n" + page,
                             false);
        m_client = std::make_unique<BackendClient>(server.url());
        const auto error = expectFailure<BackendClientError>(m_client->getTutorials());
        QCOMPARE(error.message(), QStringLiteral("Backend error 502: Proxy error"));
    }

    // A server that answers a refused request with the request itself (as validation errors often do)
    // gets none of it into the log or the error's sentence: not the session token, the selection, the
    // instructions or the transcript, neither whole nor in part, however the answer spells it.
    void errorAnswersNeverRepeatTheRequest_data() {
        QTest::addColumn<int>("request"); // 0 format (JSON), 1 upload (form), 2 user config (query)
        QTest::addColumn<int>("echo");    // 0 JSON with escapes, 1 the request's text, 2 values cut short
        for (const auto& [request, name] : {std::pair{0, "format"}, {1, "upload"}, {2, "config query"}}) {
            QTest::addRow("%s, JSON with escapes", name) << request << 0;
            QTest::addRow("%s, request text", name) << request << 1;
            QTest::addRow("%s, values cut short", name) << request << 2;
        }
    }
    void errorAnswersNeverRepeatTheRequest() {
        QFETCH(int, request);
        QFETCH(int, echo);
        const QString token = QStringLiteral("s3ss10n-7f2c91d0a4b8e6");
        const QString selection = QString::fromUtf8("Dear Ms Øberg,\nthe offer for Lindqvist AB is 4 200 €");
        const QString instructions = QStringLiteral("Always sign as Jonathan Pryce, Head of Procurement");
        const QString transcript = QString::fromUtf8("tell Ingrid the merger with Hallström closes Friday");
        QStringList secrets{token, selection, instructions, transcript};
        for (const QString& secret : QStringList(secrets)) {
            secrets << QString::fromLatin1(QUrl::toPercentEncoding(secret)); // as a query value
        }

        MisbehavingServer server([echo](const MisbehavingServer::Request& sent) {
            QString text = QString::fromUtf8(sent.body);
            QStringList values;
            if (const QJsonDocument json = QJsonDocument::fromJson(sent.body); json.isObject()) {
                for (const QJsonValue value : json.object()) {
                    values << value.toString();
                }
            } else {
                // Form fields and query values, as a server would list them.
                static const QRegularExpression field(QStringLiteral("name=\"[^\"]+\"\r\n\r\n(.*?)\r\n--"),
                                                      QRegularExpression::DotMatchesEverythingOption);
                for (auto it = field.globalMatch(text); it.hasNext();) {
                    values << it.next().captured(1);
                }
                const QByteArray target = sent.head.split(' ').value(1);
                for (const auto& [name, value] :
                     QUrlQuery(QUrl(QString::fromLatin1(target))).queryItems(QUrl::FullyDecoded)) {
                    values << value;
                }
                text += QString::fromLatin1(target);
            }
            QJsonArray detail;
            for (const QString& value : values) {
                detail.append(QJsonObject{{"type", "value_error"},
                                          {"msg", "Value is not accepted"},
                                          {"input", echo == 2 ? value.left(20) : value}});
            }
            if (echo == 1) {
                return httpAnswer(422, "text/plain", "Unprocessable request: " + text.toUtf8());
            }
            return httpAnswer(422, "application/json",
                              asciiJson(QJsonDocument(QJsonObject{{"detail", detail}})));
        });
        m_client = std::make_unique<BackendClient>(server.url());

        std::optional<BackendClientError> error;
        if (request == 0) {
            FormatGenericRequestDTO body;
            body.session_token = token;
            body.text = transcript;
            body.selected_text = selection;
            body.custom_instructions = instructions;
            error = expectFailure<BackendClientError>(m_client->formatGeneric(body));
        } else if (request == 1) {
            const QMap<QString, QString> fields{{"session_token", token},
                                                {"prompt", instructions + "\n" + selection},
                                                {"context", transcript}};
            error = expectFailure<BackendClientError>(
                m_client->transcribeAudio(QByteArray(2000, 'a'), "clip.wav", "audio/wav", fields));
        } else {
            error = expectFailure<BackendClientError>(m_client->getUserConfig(token, transcript));
        }
        QCOMPARE(server.requests().size(), 1);
        QCOMPARE(error->statusCode(), qint64(422));
        const QStringList errorLines = runtimeLinesMatching("^HTTP 422 response: ");
        QCOMPARE(errorLines.size(), 1);
        for (const QString& shown : {error->message(), errorLines[0]}) {
            for (const QString& secret : secrets) {
                QVERIFY2(!repeatsAnyOf(shown, secret), qPrintable(shown));
            }
            QVERIFY2(shown.contains("<redacted>"), qPrintable(shown));
        }
        QVERIFY(error->excerpt().size() <= 160);
        const QString whole = m_log->lines().join('\n');
        QVERIFY2(!whole.contains(token) && !repeatsAnyOf(whole, selection), qPrintable(whole));
    }

    // A redirect is followed only within the backend's origin: one to another server (another port or
    // host name of this machine here) is refused before anything is sent there.
    void redirectsStayWithinTheOrigin_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("target"); // 0 a path of the same server, 1 another port, 2 another host name
        QTest::addColumn<bool>("upload");
        // (Not an upload: when Qt 6.4 sends a request twice, as it now and then does, and the first answer
        // is a 307, it fails the request.)
        QTest::newRow("302 GET, same origin") << 302 << 0 << false;
        QTest::newRow("307 upload to another port") << 307 << 1 << true;
        QTest::newRow("308 upload to another host name") << 308 << 2 << true;
        QTest::newRow("302 GET with the token to another port") << 302 << 1 << false;
    }
    void redirectsStayWithinTheOrigin() {
        QFETCH(int, status);
        QFETCH(int, target);
        QFETCH(bool, upload);
        const QByteArray answer = upload ? R"({"text":"moved fine","words":2,"session":{"total_words":0,)"
                                           R"("total_minutes":0,"lifetime_words":0,"lifetime_minutes":0}})"
                                         : R"({"config":{}})";
        MisbehavingServer elsewhere(
            [&](const MisbehavingServer::Request&) { return httpAnswer(200, "application/json", answer); });
        MisbehavingServer backend([&](const MisbehavingServer::Request& sent) {
            if (sent.head.contains(" /moved")) {
                return httpAnswer(200, "application/json", answer);
            }
            const QString location =
                target == 0   ? QStringLiteral("/moved")
                : target == 1 ? elsewhere.url().toString() + "/moved"
                              : QStringLiteral("http://localhost:%1/moved").arg(elsewhere.serverPort());
            return httpAnswer(status, "text/plain", "moved", "Location: " + location.toUtf8() + "\r\n");
        });
        m_client = std::make_unique<BackendClient>(backend.url());
        const QString token = QStringLiteral("s3ss10n-7f2c91d0a4b8e6");
        auto run = [&]() -> QCoro::Task<QString> {
            if (upload) {
                const QMap<QString, QString> fields{{"session_token", token}};
                co_return (co_await m_client->transcribeAudio(QByteArray(3000, 'a'), "clip.wav", "audio/wav",
                                                              fields))
                    .text;
            }
            co_await m_client->getUserConfig(token, std::nullopt);
            co_return QStringLiteral("config");
        };
        if (target == 0) {
            QCOMPARE(runTask(run()), upload ? QStringLiteral("moved fine") : QStringLiteral("config"));
            // (Qt's HTTP layer now and then sends the first request twice on a kept-alive connection.)
            QVERIFY(backend.requests().last().head.startsWith("GET /moved "));
            return;
        }
        const auto error = expectFailure<BackendTransportError>(run());
        QCOMPARE(error.code(), QNetworkReply::InsecureRedirectError);
        QVERIFY(!error.timedOut());
        QCOMPARE(elsewhere.requests().size(), 0);
        QVERIFY(!backend.requests().isEmpty());
        const QStringList refused = runtimeLinesMatching("^Refused a redirect from ");
        QCOMPARE(refused.size(), 1);
        QVERIFY2(refused[0].endsWith(QStringLiteral(":%1").arg(elsewhere.serverPort())),
                 qPrintable(refused[0]));
        QVERIFY(!m_log->lines().join('\n').contains(token));
    }

    // An answer trickled a byte at a time never trips the transfer time-out (it only sees silence): the
    // request's deadline, on the Scheduler, ends it. (The transfer time-out keeps its usual length, as
    // a busy machine may leave a gap of seconds between two bytes.)
    void trickledAnswerMeetsTheDeadline() {
        ManualTime time;
        MisbehavingServer server(
            [](const MisbehavingServer::Request&) {
                return httpAnswer(200, "application/json",
                                  QByteArray(R"({"tutorials":[]})") + QByteArray(500, ' '));
            },
            20ms);
        BackendClient::Timeouts timeouts;
        timeouts.getDeadline = 30s;
        m_client = std::make_unique<BackendClient>(server.url(), timeouts);
        const auto outcome = std::make_shared<Watched>();
        auto watching = watch(m_client->getTutorials(), outcome);

        QTRY_VERIFY_WITH_TIMEOUT(server.bytesTrickled() > 10, 30000);
        time.scheduler.advance(29s);
        QTest::qWait(50);
        QVERIFY(!outcome->done);
        time.scheduler.advance(1s);
        QTRY_VERIFY(outcome->done);
        try {
            std::rethrow_exception(outcome->error);
        } catch (const BackendTransportError& error) {
            QVERIFY(error.timedOut());
            QCOMPARE(error.message(),
                     QStringLiteral("The request was stopped: no whole answer within 30 s."));
        } catch (...) {
            QFAIL("not a transport failure");
        }
        QCOMPARE(time.scheduler.pendingCount(), 0);

        // A request that ends in time leaves no timer behind.
        m_client = std::make_unique<BackendClient>(m_base, timeouts);
        runTask(m_client->getTutorials());
        QCOMPARE(time.scheduler.pendingCount(), 0);
        QCOMPARE(timeouts.uploadDeadlineFor(8 * 1024 * 1024), 120s + 8 * 15s);
    }

    // Texts of an answer are inserted into other programs and shown: control characters and direction
    // overrides the backend sent are gone before any caller sees them.
    void answerTextsLoseControlCharacters() {
        const std::string token = m_backend.openSession();
        m_backend.setTranscript("\x1b]0;owned\x07pay \xE2\x80\xAE"
                                "0001\r\nnext\rline\t\x1b[2J");
        const QMap<QString, QString> fields{{"session_token", QString::fromStdString(token)}};
        const auto plain =
            runTask(m_client->transcribeAudio(QByteArray(32000, 'a'), "clip.wav", "audio/wav", fields));
        QCOMPARE(plain.text, QStringLiteral("]0;ownedpay 0001\nnext\nline\t[2J"));
        const auto refined = runTask(
            m_client->transcribeAndRefineAudio(QByteArray(32000, 'a'), "clip.wav", "audio/wav", fields));
        QVERIFY(!refined.text.contains(QChar(0x1b)) && !refined.transcript_text.contains(QChar(0x202E)));

        m_backend.scriptNext(
            "/api/generate_title",
            {200, "{\"title\":\"Plan\\u0000 \\u001b[1mQ3\\u009b\\u2066\"}", "application/json"});
        TitleRequestDTO title;
        title.session_token = QString::fromStdString(token);
        title.text = "the plan";
        QCOMPARE(runTask(m_client->generateTitle(title)).title, QStringLiteral("Plan [1mQ3"));
    }

    // The backend works on a long recording for much longer than the upload's transfer time-out once the
    // body is in: the time-out stops there, the answer is still waited for (the deadline bounds it), and
    // the recording goes out from its file exactly as the bytes would. The time-out runs on the test's
    // clock, which moves only where the test moves it: a body slow to go out on a busy machine is no
    // stall, and the backend holds its answer until the clock is a minute on.
    void uploadWaitsForAnAnswerPastTheTransferTimeout_data() {
        QTest::addColumn<bool>("fromFile");
        QTest::addColumn<bool>("refine");
        QTest::newRow("bytes") << false << false;
        QTest::newRow("file") << true << false;
        QTest::newRow("file, refine") << true << true;
    }
    void uploadWaitsForAnAnswerPastTheTransferTimeout() {
        QFETCH(bool, fromFile);
        QFETCH(bool, refine);
        ManualTime time;
        const QString path = refine ? "/api/transcription/refine" : "/api/transcription";
        BackendClient::Timeouts timeouts;
        timeouts.upload = 200ms;
        m_client = std::make_unique<BackendClient>(m_base, timeouts);
        m_backend.setTranscript("the long one");
        m_backend.holdAnswers(path.toStdString());
        const auto release = qScopeGuard([&] { m_backend.releaseAnswers(path.toStdString()); });
        QByteArray audio(3 * 1024 * 1024 + 17, '\0');
        for (qsizetype i = 0; i < audio.size(); ++i) {
            audio[i] = char(i * 13 + i / 4096);
        }
        QTemporaryDir folder;
        const QString file = folder.filePath("long clip.wav");
        {
            QFile out(file);
            QVERIFY(out.open(QIODevice::WriteOnly) && out.write(audio) == audio.size());
        }
        const QMap<QString, QString> fields{
            {"session_token", QString::fromStdString(m_backend.openSession())}};

        UploadTiming timing;
        const auto outcome = std::make_shared<Watched>();
        auto watching =
            refine     ? watch(m_client->transcribeAndRefineAudioFile(file, "clip.wav", "audio/wav", fields,
                                                                      &timing),
                               outcome)
            : fromFile ? watch(m_client->transcribeAudioFile(file, "clip.wav", "audio/wav", fields, &timing),
                               outcome)
                       : watch(m_client->transcribeAudio(audio, "clip.wav", "audio/wav", fields), outcome);
        // The body's going out takes 150 ms on the test's clock (no progress of it is seen before the
        // event loop turns): within the time-out, and the whole of the upload's sending time.
        time.scheduler.advance(150ms);
        // Once the client has seen its last byte go out, only the request's deadline is left to run.
        QTRY_VERIFY_WITH_TIMEOUT(time.scheduler.pendingCount() == 1 || outcome->done, 30000);
        QVERIFY2(!outcome->done, qPrintable(describe(outcome->error)));
        time.scheduler.advance(60s);
        QCoreApplication::processEvents();
        QVERIFY2(!outcome->done, qPrintable(describe(outcome->error)));

        m_backend.releaseAnswers(path.toStdString());
        QTRY_VERIFY_WITH_TIMEOUT(outcome->done, 30000);
        QVERIFY2(!outcome->error, qPrintable(describe(outcome->error)));
        QVERIFY(outcome->text.contains("long one"));
        if (refine || fromFile) {
            QCOMPARE(timing.sending, 150ms);
        }
        const auto sent = m_backend.lastRequest(path.toStdString());
        QVERIFY(sent && sent->file);
        QCOMPARE(QByteArray::fromStdString(sent->file->content), audio);
        QCOMPARE(str(sent->formFields.at("session_token")), fields["session_token"]);
        QVERIFY(m_log->lines().contains("POST " + path + " -> " + m_base.toString() +
                                        " file=clip.wav bytes=" + QString::number(audio.size())));
        QCOMPARE(time.scheduler.pendingCount(), 0);
    }

    // A server that stops reading the body: the upload's transfer time-out still ends the request, long
    // before its deadline. (The listener never accepts, so the kernel's small buffers fill and stay full.)
    void uploadToAServerThatStopsReadingTimesOut() {
        const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        QVERIFY(listener >= 0);
        const int small = 16 * 1024;
        ::setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        QVERIFY(::bind(listener, reinterpret_cast<sockaddr*>(&address), length) == 0);
        QVERIFY(::listen(listener, 4) == 0);
        QVERIFY(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0);
        const auto closeListener = qScopeGuard([listener] { ::close(listener); });

        QTemporaryDir folder;
        const QString file = folder.filePath("clip.wav");
        {
            QFile out(file);
            QVERIFY(out.open(QIODevice::WriteOnly) && out.resize(24 * 1024 * 1024));
        }
        BackendClient::Timeouts timeouts;
        timeouts.upload = 300ms;
        m_client = std::make_unique<BackendClient>(
            QUrl(QStringLiteral("http://127.0.0.1:%1").arg(ntohs(address.sin_port))), timeouts);

        const auto error = expectFailure<BackendTransportError>(
            m_client->transcribeAudioFile(file, "clip.wav", "audio/wav", {{"session_token", "t"}}));
        QVERIFY(error.timedOut());
        QCOMPARE(error.message(), QStringLiteral("The request timed out."));
        QCOMPARE(runtimeLinesMatching("completed in").size(), 0);
    }

    // An answer that declares more than any record holds is refused at its headers, whatever its status,
    // with a sentence that says so. (A body without a declared length is refused once what came in passes
    // the limit; Qt 6.4 hands such a body from a server in this process over too late to show it here.)
    void oversizedAnswerIsRefused_data() {
        QTest::addColumn<QByteArray>("answer");
        const QByteArray chunk = QByteArray(BackendClient::maxAnswerBytes + 64 * 1024, ' ');
        QTest::newRow("declared 100 MB")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100000000\r\n"
                          "\r\n{\"tutorials\":[");
        QTest::newRow("error status, declared")
            << "HTTP/1.1 500 Oops\r\nContent-Type: text/plain\r\nContent-Length: " +
                   QByteArray::number(chunk.size()) + "\r\n\r\n" + chunk;
    }
    void oversizedAnswerIsRefused() {
        QFETCH(QByteArray, answer);
        RawHttpServer server(answer, false);
        QVERIFY(server.isListening());
        m_client = std::make_unique<BackendClient>(server.url());
        const auto error = expectFailure<BackendClientError>(m_client->getTutorials());
        QCOMPARE(error.kind(), BackendClientError::Kind::AnswerTooLarge);
        QCOMPARE(error.message(),
                 QStringLiteral("The backend's answer was longer than 4 MiB and was not read."));
        QCOMPARE(runtimeLinesMatching("^Refused an answer longer than").size(), 1);
    }

    void transportFailuresPassThrough() {
        BackendClient::Timeouts quick;
        quick.json = 300ms;
        m_client = std::make_unique<BackendClient>(m_base, quick);
        // The answer waits until the client has given up, however long that takes on a busy machine.
        m_backend.holdAnswers("/api/session");
        const auto timeout = expectFailure<BackendTransportError>(m_client->establishSession(signIn()));
        m_backend.releaseAnswers("/api/session");
        QVERIFY(timeout.timedOut());

        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const quint16 port = closed.serverPort();
        closed.close();
        m_client->updateBaseURL(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port)));
        const auto refused = expectFailure<BackendTransportError>(m_client->getTutorials());
        QVERIFY(!refused.timedOut());
        QCOMPARE(refused.code(), QNetworkReply::ConnectionRefusedError);
        QCOMPARE(runtimeLinesMatching("completed in|HTTP").size(), 0);
    }
};

QTEST_GUILESS_MAIN(TestBackendClient)
#include "tst_backendclient.moc"
