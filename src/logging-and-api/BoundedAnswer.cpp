#include "BoundedAnswer.h"

#include <QNetworkReply>

BoundedAnswer::BoundedAnswer(QNetworkReply* reply, qint64 limit) {
    m_state->reply = reply;
    m_state->limit = limit;
    if (!reply) {
        return;
    }
    // A reply from a local file (a base URL of file: or qrc:) is read whole at the end, as it came: its
    // length is known, and reading it early changes what it reports.
    const QString scheme = reply->url().scheme();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
        return;
    }
    // Without a read buffer size the network layer reads the socket as fast as it can and queues all of
    // it for this thread, before anyone here could count it.
    reply->setReadBufferSize(readAhead);
    const std::shared_ptr<State> state = m_state;
    // A request with a body reaches the network thread only from the event loop, and the size set above
    // does not follow it there: set it again just after that start (posted events run in order), and
    // once more when the request went out, before the answer is read.
    const auto again = [state] {
        if (state->reply) {
            state->reply->setReadBufferSize(readAhead);
        }
    };
    QMetaObject::invokeMethod(reply, again, Qt::QueuedConnection);
    m_sent = QObject::connect(reply, &QNetworkReply::requestSent, reply, again);
    m_headers = QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [state] {
        const QVariant declared =
            state->reply ? state->reply->header(QNetworkRequest::ContentLengthHeader) : QVariant();
        // (A compressed answer declares its compressed length, which its text only exceeds.)
        if (declared.isValid() && declared.toLongLong() > state->limit) {
            refuse(state);
        }
    });
    m_data = QObject::connect(reply, &QIODevice::readyRead, reply, [state] { read(state); });
    // The network layer stops a compressed answer itself once it has expanded past 10 MiB at a
    // suspicious ratio, before this reader was handed 4 MiB of it, and reports a decompression failure
    // without a reason (a damaged stream names zlib's), but ends the reply only at its transfer time-out.
    m_failed = QObject::connect(reply, &QNetworkReply::errorOccurred, reply, [state] {
        if (state->reply && !state->exceeded && expandedTooFar(state->reply)) {
            refuse(state);
        }
    });
}

BoundedAnswer::~BoundedAnswer() {
    QObject::disconnect(m_sent);
    QObject::disconnect(m_failed);
    QObject::disconnect(m_headers);
    QObject::disconnect(m_data);
}

void BoundedAnswer::read(const std::shared_ptr<State>& state) {
    if (state->exceeded || !state->reply) {
        return;
    }
    const qint64 available = state->reply->bytesAvailable();
    if (state->body.size() + available > state->limit) {
        refuse(state);
        return;
    }
    state->body += state->reply->read(available);
}

void BoundedAnswer::refuse(const std::shared_ptr<State>& state) {
    state->exceeded = true;
    state->body = QByteArray();
    if (state->reply && state->reply->isRunning()) {
        state->reply->abort();
    }
}

bool BoundedAnswer::expandedTooFar(QNetworkReply* reply) {
    return reply->error() == QNetworkReply::UnknownContentError &&
           !reply->rawHeader("Content-Encoding").isEmpty() &&
           reply->errorString().trimmed().endsWith(QLatin1Char(':'));
}

QByteArray BoundedAnswer::take() {
    if (m_state->reply && !m_state->exceeded && expandedTooFar(m_state->reply)) {
        refuse(m_state);
    }
    read(m_state);
    if (m_state->reply && !m_state->exceeded && m_state->reply->bytesAvailable() > 0) {
        refuse(m_state); // more than read() could take in one go: past the limit
    }
    return m_state->exceeded ? QByteArray() : std::exchange(m_state->body, QByteArray());
}
