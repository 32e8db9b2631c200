#pragma once

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

// A loopback port nothing listens on now.
inline quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Whether something accepts connections on the loopback `port` (waits up to two seconds).
inline bool listening(quint16 port) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    const bool connected = socket.waitForConnected(2000);
    socket.abort();
    return connected;
}
