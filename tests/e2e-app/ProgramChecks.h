#pragma once

// What the whole-program tests read about the processes they start, and where the program's session
// token is kept.

#include "LoopbackPorts.h"
#include "SpokenWords.h"

#include "../services/audio/AudioTestTools.h"

#include <QFile>
#include <QProcess>
#include <QStringList>

#include <csignal>
#include <sys/types.h>

// The keyring attributes of the saved session token (for secret-tool).
const QStringList kTokenAttributes{"service", "app.quillvane.desktop", "account", "backend-session-token"};

// Stores `token` where the program keeps its session, as an earlier run would have.
inline bool storeSessionToken(const QString& token, QString* error) {
    QProcess store;
    store.start(QStringLiteral("secret-tool"), QStringList{"store", "--label=Quillvane session", "xdg:schema",
                                                           "app.quillvane.desktop.Secret"} +
                                                   kTokenAttributes);
    if (!store.waitForStarted(5000)) {
        *error = store.errorString();
        return false;
    }
    store.write(token.toUtf8());
    store.closeWriteChannel();
    store.waitForFinished(15000);
    *error = QString::fromLocal8Bit(store.readAllStandardError());
    return store.exitStatus() == QProcess::NormalExit && store.exitCode() == 0;
}

// Running, and not a zombie waiting for its parent to reap it.
inline bool alive(qint64 pid) {
    if (pid <= 0 || ::kill(pid_t(pid), 0) != 0) {
        return false;
    }
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    return close < 0 || line.mid(close + 2, 1) != "Z";
}

// The first line `program` prints (waits up to ten seconds).
inline QString firstLine(const QString& program, const QStringList& arguments) {
    const audiotest::CommandResult result = audiotest::run(program, arguments, 10000);
    return result.output.section(QLatin1Char('\n'), 0, 0).trimmed();
}
