#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>
#include <QTcpSocket>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

// Clients of the loopback listener. A client on a thread of its own writes a request in the given pieces
// (with a pause between them, so each arrives as its own TCP segment) and reads the answer until the server
// closes. The main thread stays free to run the listener's event loop.
namespace RawHttpClient {

struct Exchange {
    bool connected = false;
    QByteArray answer;
};

inline std::future<Exchange> send(quint16 port, QList<QByteArray> pieces,
                                  std::chrono::milliseconds pause = std::chrono::milliseconds(60),
                                  bool readAnswer = true) {
    return std::async(std::launch::async, [port, pieces, pause, readAnswer] {
        Exchange exchange;
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        timeval timeout{15, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            return exchange;
        }
        exchange.connected = true;
        for (qsizetype i = 0; i < pieces.size(); ++i) {
            if (i > 0) {
                std::this_thread::sleep_for(pause);
            }
            ::send(fd, pieces.at(i).constData(), size_t(pieces.at(i).size()), MSG_NOSIGNAL);
        }
        if (!readAnswer) {
            ::close(fd);
            return exchange;
        }
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                break;
            }
            exchange.answer.append(buffer, qsizetype(n));
        }
        ::close(fd);
        return exchange;
    });
}

// Runs this thread's event loop (the listener's) until the client is done.
inline Exchange finish(std::future<Exchange>& future) {
    QElapsedTimer timer;
    timer.start();
    while (future.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready &&
           timer.elapsed() < 20000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return future.get();
}

// Connections opened from this thread and kept open (idle, or with `partial` written once connected),
// returned once the listener has had time to accept them and read what they sent.
inline std::vector<std::unique_ptr<QTcpSocket>> holdOpen(quint16 port, int count, const QByteArray& partial) {
    std::vector<std::unique_ptr<QTcpSocket>> sockets;
    for (int i = 0; i < count; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QHostAddress::LocalHost, port);
        sockets.push_back(std::move(socket));
    }
    const auto connecting = [&] {
        return std::any_of(sockets.begin(), sockets.end(), [](const auto& socket) {
            return socket->state() == QAbstractSocket::ConnectingState ||
                   socket->state() == QAbstractSocket::HostLookupState;
        });
    };
    QElapsedTimer timer;
    timer.start();
    while (connecting() && timer.elapsed() < 20000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    for (const auto& socket : sockets) {
        if (!partial.isEmpty() && socket->state() == QAbstractSocket::ConnectedState) {
            socket->write(partial);
            socket->flush();
        }
    }
    QTest::qWait(200);
    return sockets;
}

// Another local user holding the port: `count` connections, each with `partial` sent and never finished,
// kept open from a thread of its own; whichever the listener closes is opened again at once, as an
// attacker's loop would. Stops (closing them all) when destroyed.
class PortHolder {
public:
    PortHolder(quint16 port, int count, QByteArray partial)
        : m_thread([this, port, count, partial = std::move(partial)] { hold(port, count, partial); }) {}
    ~PortHolder() {
        m_stop = true;
        m_thread.join();
    }
    PortHolder(const PortHolder&) = delete;
    PortHolder& operator=(const PortHolder&) = delete;

    // Connections that got as far as sending their part, and how many of them the listener has closed.
    int sent() const { return m_sent; }
    int closed() const { return m_closed; }

private:
    void hold(quint16 port, int count, const QByteArray& partial) {
        std::vector<pollfd> fds(size_t(count), pollfd{-1, 0, 0});
        std::vector<bool> written(size_t(count), false);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        while (!m_stop) {
            for (size_t i = 0; i < fds.size(); ++i) {
                if (fds[i].fd < 0) {
                    fds[i].fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
                    ::connect(fds[i].fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
                    fds[i].events = POLLOUT;
                    written[i] = false;
                }
            }
            if (::poll(fds.data(), fds.size(), 20) <= 0) {
                continue;
            }
            for (size_t i = 0; i < fds.size(); ++i) {
                pollfd& entry = fds[i];
                if (entry.revents == 0) {
                    continue;
                }
                char buffer[512];
                const bool failed =
                    (entry.revents & (POLLERR | POLLHUP)) ||
                    ((entry.revents & POLLIN) && ::recv(entry.fd, buffer, sizeof buffer, 0) <= 0);
                if (failed) {
                    ::close(entry.fd);
                    entry.fd = -1;
                    if (written[i]) {
                        ++m_closed;
                    }
                    continue;
                }
                if ((entry.revents & POLLOUT) && !written[i]) {
                    ::send(entry.fd, partial.constData(), size_t(partial.size()), MSG_NOSIGNAL);
                    written[i] = true;
                    ++m_sent;
                    entry.events = POLLIN;
                }
            }
        }
        for (const pollfd& entry : fds) {
            if (entry.fd >= 0) {
                ::close(entry.fd);
            }
        }
    }

    std::atomic<bool> m_stop{false};
    std::atomic<int> m_sent{0};
    std::atomic<int> m_closed{0};
    std::thread m_thread;
};

inline int stillConnected(const std::vector<std::unique_ptr<QTcpSocket>>& sockets) {
    return int(std::count_if(sockets.begin(), sockets.end(), [](const auto& socket) {
        return socket->state() == QAbstractSocket::ConnectedState;
    }));
}

inline int statusOf(const QByteArray& answer) {
    return answer.startsWith("HTTP/1.1 ") ? answer.mid(9, 3).toInt() : 0;
}

inline QByteArray bodyOf(const QByteArray& answer) {
    const qsizetype end = answer.indexOf("\r\n\r\n");
    return end < 0 ? QByteArray() : answer.mid(end + 4);
}

} // namespace RawHttpClient
