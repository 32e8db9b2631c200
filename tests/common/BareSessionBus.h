#pragma once

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QString>

// A session bus of the test's own that starts no service (it has no service folders) and lets anyone own
// any name: nothing provides the Secret Service there unless the test starts it.
//
// Starts `daemon` listening in `folder` (its configuration written to `configPath`) and returns the bus's
// address once it has printed it; empty when it did not start within 10 s.
inline QString startBareSessionBus(QProcess& daemon, const QString& folder, const QString& configPath) {
    static const char* const config =
        "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
        " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
        "<busconfig>\n"
        "  <type>session</type>\n"
        "  <listen>unix:dir=%1</listen>\n"
        "  <auth>EXTERNAL</auth>\n"
        "  <policy context=\"default\">\n"
        "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
        "    <allow eavesdrop=\"true\"/>\n"
        "    <allow own=\"*\"/>\n"
        "  </policy>\n"
        "</busconfig>\n";
    QFile file(configPath);
    if (!file.open(QIODevice::WriteOnly) || file.write(QString::fromUtf8(config).arg(folder).toUtf8()) < 0) {
        return {};
    }
    file.close();
    daemon.start(QStringLiteral("dbus-daemon"),
                 {QStringLiteral("--config-file=") + configPath, QStringLiteral("--nofork"),
                  QStringLiteral("--print-address=1")});
    if (!daemon.waitForStarted()) {
        return {};
    }
    while (!daemon.canReadLine()) {
        if (!daemon.waitForReadyRead(10000)) {
            return {};
        }
    }
    return QString::fromUtf8(daemon.readLine().trimmed());
}
