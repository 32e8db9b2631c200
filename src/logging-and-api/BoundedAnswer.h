#pragma once

#include <QByteArray>
#include <QMetaObject>
#include <QPointer>

#include <memory>

class QNetworkReply;

// Reads a reply's body as it arrives and refuses it once it runs past `limit` bytes, whatever its framing:
// a declared length beyond the limit is refused at the headers; a chunked answer, one that ends only when
// the connection closes, and a compressed one are counted as they come (after decompression) and aborted
// at the limit. The network layer is let to buffer only a little ahead of what was read here, so memory
// stays bounded by the limit, however fast the server sends. Attach it right after the request is sent.
class BoundedAnswer {
public:
    BoundedAnswer(QNetworkReply* reply, qint64 limit);
    ~BoundedAnswer();
    BoundedAnswer(const BoundedAnswer&) = delete;
    BoundedAnswer& operator=(const BoundedAnswer&) = delete;

    // Whether the answer ran past the limit (the reply was then aborted and reports a cancellation).
    bool exceeded() const { return m_state->exceeded; }
    // The body, once the reply finished: what was read as it came and what is left in the reply.
    // Empty when the answer ran past the limit.
    QByteArray take();

    // How far the network layer may read ahead of this reader.
    static constexpr qint64 readAhead = 256 * 1024;

private:
    struct State {
        QPointer<QNetworkReply> reply;
        qint64 limit = 0;
        QByteArray body;
        bool exceeded = false;
    };
    static void read(const std::shared_ptr<State>& state);
    static void refuse(const std::shared_ptr<State>& state);
    static bool expandedTooFar(QNetworkReply* reply);

    std::shared_ptr<State> m_state = std::make_shared<State>();
    QMetaObject::Connection m_sent;
    QMetaObject::Connection m_failed;
    QMetaObject::Connection m_headers;
    QMetaObject::Connection m_data;
};
