// Answers that never end, whatever their framing, on every kind of request the app makes: each is refused
// once 4 MiB have come in, with the same sentence, and the process's memory stays bounded meanwhile. The
// server is a raw socket on 127.0.0.1 in a thread of this test, sending as fast as the client reads. It
// gives up, and takes no further connection, once this process has grown by more than the test allows
// (the client keeps the answer instead of refusing it), so that such a client fails at once instead of
// at the test's time limit.

#include "BackendClient.h"
#include "OAuthSupport.h"
#include "RunTask.h"

#include <QFile>
#include <QTest>

#include <atomic>
#include <functional>
#include <thread>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

using namespace std::chrono_literals;

namespace {

enum class Framing { Chunked, LengthlessHttp10, CompressedChunked };

qint64 statusKiB(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field)) {
            return line.mid(qstrlen(field)).trimmed().split(' ').value(0).toLongLong();
        }
    }
    return -1;
}

// How much the process's resident size may grow while an answer is refused; past it the answer is
// being kept whole.
constexpr qint64 kResidentGrowthKiB = 160 * 1024;

// Serves every connection the same endless answer until the client goes away.
class EndlessServer {
public:
    explicit EndlessServer(Framing framing) : m_framing(framing) {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), length);
        ::listen(m_listener, 8);
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { run(); });
    }
    ~EndlessServer() {
        m_stop = true;
        ::shutdown(m_listener, SHUT_RDWR);
        m_thread.join();
        ::close(m_listener);
    }
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_port)); }
    qint64 sent() const { return m_sent; }
    // How much of the answer's content (before compression) went out before the server gave up; zero while
    // the client refused it in time.
    qint64 gaveUpAfter() const { return m_gaveUpAfter; }

private:
    void run() {
        while (!m_stop) {
            const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                return;
            }
            readRequest(client);
            serve(client);
            ::close(client);
        }
    }

    // Reads the head and as much body as it declares, so that an upload has gone out whole.
    static void readRequest(int client) {
        QByteArray received;
        char buffer[65536];
        qsizetype headEnd = -1;
        qint64 bodyLength = 0;
        while (true) {
            if (headEnd >= 0 && received.size() >= headEnd + 4 + bodyLength) {
                return;
            }
            const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0) {
                return;
            }
            received.append(buffer, n);
            if (headEnd < 0 && (headEnd = received.indexOf("\r\n\r\n")) >= 0) {
                for (const QByteArray& line : received.left(headEnd).split('\n')) {
                    if (line.toLower().startsWith("content-length:")) {
                        bodyLength = line.mid(15).trimmed().toLongLong();
                    }
                }
            }
        }
    }

    bool put(int client, const QByteArray& bytes) {
        qsizetype offset = 0;
        while (offset < bytes.size()) {
            const ssize_t n =
                ::send(client, bytes.constData() + offset, size_t(bytes.size() - offset), MSG_NOSIGNAL);
            if (n <= 0 || m_stop) {
                return false;
            }
            offset += n;
            m_sent += n;
        }
        return true;
    }
    bool chunk(int client, const QByteArray& bytes) {
        return bytes.isEmpty() || put(client, QByteArray::number(bytes.size(), 16) + "\r\n" + bytes + "\r\n");
    }

    // Counts `bytes` more of the answer's content; false once the process has grown past the test's bound
    // (looked at every megabyte or so).
    bool more(qint64 bytes) {
        m_content += bytes;
        if (m_content - m_lastLook < 1024 * 1024) {
            return true;
        }
        m_lastLook = m_content;
        if (statusKiB("VmRSS:") - m_residentAtStart <= kResidentGrowthKiB) {
            return true;
        }
        m_gaveUpAfter = m_content;
        ::shutdown(m_listener, SHUT_RDWR); // a retry of the request finds nobody
        return false;
    }

    void serve(int client) {
        const QByteArray spaces(64 * 1024, ' '); // JSON whitespace: a body that never becomes a record
        m_content = 0;
        m_lastLook = 0;
        switch (m_framing) {
        case Framing::Chunked:
            if (put(client, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: "
                            "chunked\r\n\r\n")) {
                while (more(spaces.size()) && chunk(client, spaces)) {
                }
            }
            return;
        case Framing::LengthlessHttp10:
            if (put(client, "HTTP/1.0 200 OK\r\nContent-Type: application/json\r\n\r\n")) {
                while (more(spaces.size()) && put(client, spaces)) {
                }
            }
            return;
        case Framing::CompressedChunked: {
            if (!put(client, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Encoding: gzip\r\n"
                             "Transfer-Encoding: chunked\r\n\r\n")) {
                return;
            }
            z_stream stream{};
            deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
            QByteArray out(64 * 1024, '\0');
            bool open = true;
            while (open && more(spaces.size())) {
                stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(spaces.constData()));
                stream.avail_in = uInt(spaces.size());
                while (open && stream.avail_in > 0) {
                    stream.next_out = reinterpret_cast<Bytef*>(out.data());
                    stream.avail_out = uInt(out.size());
                    deflate(&stream, Z_NO_FLUSH);
                    open = chunk(client, out.left(out.size() - stream.avail_out));
                }
            }
            deflateEnd(&stream);
            return;
        }
        }
    }

    Framing m_framing;
    int m_listener = -1;
    quint16 m_port = 0;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<qint64> m_sent{0};
    const qint64 m_residentAtStart = statusKiB("VmRSS:");
    qint64 m_content = 0; // the server thread's own, as is the next
    qint64 m_lastLook = 0;
    std::atomic<qint64> m_gaveUpAfter{0};
};

// Starts the peak resident size afresh from the current one.
void resetPeakResidentSize() {
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly)) {
        refs.write("5");
    }
}

using Request = std::function<QCoro::Task<void>(BackendClient&, QNetworkAccessManager&, QUrl)>;

template <class T> QCoro::Task<void> drop(QCoro::Task<T> task) {
    co_await std::move(task);
}

} // namespace

Q_DECLARE_METATYPE(Framing)
Q_DECLARE_METATYPE(Request)

class TestBoundedAnswers : public QObject {
    Q_OBJECT

private slots:
    void endlessAnswerIsRefusedAtTheLimit_data() {
        QTest::addColumn<Framing>("framing");
        QTest::addColumn<Request>("request");
        const QList<std::pair<const char*, Request>> requests{
            {"transcription",
             [](BackendClient& client, QNetworkAccessManager&, QUrl) {
                 return drop(client.transcribeAudio(QByteArray(32 * 1024, 'R'), "clip.wav", "audio/wav",
                                                    {{"session_token", "t"}}));
             }},
            {"AI Mode",
             [](BackendClient& client, QNetworkAccessManager&, QUrl) {
                 FormatGenericRequestDTO request;
                 request.session_token = "t";
                 request.text = "make it shorter";
                 return drop(client.formatGeneric(request));
             }},
            {"config pull",
             [](BackendClient& client, QNetworkAccessManager&, QUrl) {
                 return drop(client.getUserConfig(QStringLiteral("t"), std::nullopt));
             }},
            {"session",
             [](BackendClient& client, QNetworkAccessManager&, QUrl) {
                 SessionRequest request;
                 request.id_token = "identity";
                 request.auth_provider = "google";
                 return drop(client.establishSession(request));
             }},
            {"sign-in token",
             [](BackendClient&, QNetworkAccessManager& network, QUrl base) {
                 return drop(OAuthSupport::postForm(network, base.resolved(QUrl("/token")),
                                                    {{"grant_type", "authorization_code"}, {"code", "c"}},
                                                    20s, SignInCancelToken()));
             }},
        };
        const QList<std::pair<const char*, Framing>> framings{
            {"chunked", Framing::Chunked},
            {"HTTP/1.0 without length", Framing::LengthlessHttp10},
            {"gzip, chunked", Framing::CompressedChunked}};
        for (const auto& [requestName, request] : requests) {
            for (const auto& [framingName, framing] : framings) {
                QTest::addRow("%s, %s", requestName, framingName) << framing << request;
            }
        }
    }
    void endlessAnswerIsRefusedAtTheLimit() {
        QFETCH(Framing, framing);
        QFETCH(Request, request);
        EndlessServer server(framing);
        BackendClient client(server.url());
        QNetworkAccessManager network;

        resetPeakResidentSize();
        const qint64 before = statusKiB("VmRSS:");
        const auto error = expectFailure<BackendClientError>(request(client, network, server.url()));
        const qint64 peak = statusKiB("VmHWM:");

        QVERIFY2(server.gaveUpAfter() == 0,
                 qPrintable(QStringLiteral("the client was still keeping the answer after %1 MiB of it")
                                .arg(server.gaveUpAfter() / (1024 * 1024))));
        QCOMPARE(error.kind(), BackendClientError::Kind::AnswerTooLarge);
        QCOMPARE(error.message(),
                 QStringLiteral("The backend's answer was longer than 4 MiB and was not read."));
        // The answer did flow (a compressed one expands a thousandfold) before it was refused.
        QVERIFY(server.sent() > 1024);
        // Unbounded, it grew by gigabytes; the bound leaves room for the sanitizer build's quarantine.
        QVERIFY2(peak - before < kResidentGrowthKiB,
                 qPrintable(QStringLiteral("resident size grew by %1 KiB").arg(peak - before)));
        qInfo("sent %lld bytes; resident %lld KiB before, peak %lld KiB", server.sent(), before, peak);
    }
};

QTEST_GUILESS_MAIN(TestBoundedAnswers)
#include "tst_bounded_answers.moc"
