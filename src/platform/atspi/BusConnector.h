#pragma once

#include <QDBusConnection>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

// Connects to a D-Bus bus without ever waiting for it on the main thread. QtDBus makes a connection with
// no time limit (its connection thread, and the caller with it, wait for the bus's handshake for as long
// as the bus daemon does not answer: a stopped daemon holds them for as long as it is stopped), so:
// - a bus at a unix socket address is first asked for its handshake from here, through a non-blocking
//   socket: a bus that does not answer within the limit is not handed to QtDBus at all (which would then
//   hold every other connection of the process too);
// - the connection itself is made on a thread of its own, and awaited with the same limit. One that takes
//   longer is given up: it is closed whenever it ends, and until then no other attempt starts.
// Main thread only.
class BusConnector {
public:
    explicit BusConnector(std::chrono::milliseconds limit) : m_limit(limit) {}
    ~BusConnector();
    BusConnector(const BusConnector&) = delete;
    BusConnector& operator=(const BusConnector&) = delete;

    // The connection `open` makes (it runs on another thread), or none when it failed, did not end within
    // the limit, or an earlier attempt is still hanging. `name`: the connection's name, closed with
    // QDBusConnection::disconnectFromBus when an attempt is given up or fails; empty: a connection
    // nobody closes (the process's shared session bus).
    QCoro::Task<std::optional<QDBusConnection>> connect(std::function<QDBusConnection()> open, QString name);

    // Whether the bus at `address` (a D-Bus address: unix:path=… or unix:abstract=…) answers the
    // handshake's first line within `limit`. Addresses of other kinds cannot be asked and count as
    // answering.
    static QCoro::Task<bool> answers(QString address, std::chrono::milliseconds limit);

    // An attempt that did not end within the limit is still under way.
    bool hanging() const;

    struct Attempt;

private:
    std::chrono::milliseconds m_limit;
    std::shared_ptr<Attempt> m_hanging;
};
