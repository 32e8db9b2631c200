#pragma once
// The keyring of scripts/test-session as a user meets it: locked, unlocked again, stopped, continued.
// `secret-tool lock` locks the login collection (the tool itself may crash after locking); no unlock
// prompt ever appears in the test session, so a locked keyring stays locked until the daemon is started
// again with the password on its standard input, as the session script starts it.

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTest>

#include <csignal>
#include <optional>
#include <sys/types.h>

namespace KeyringControl {

// The session's runtime folder, where the daemon keeps its control socket, as it was when the program
// started (tests point XDG_RUNTIME_DIR elsewhere for the code under test).
inline const QByteArray kSessionRuntimeDir = qgetenv("XDG_RUNTIME_DIR");

// The password scripts/test-session creates the login keyring with.
inline const QByteArray kTestSessionPassword = "quillvane-test";

inline QString output(const QString& program, const QStringList& arguments, const QByteArray& input = {},
                      int timeoutMs = 15000) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted(5000)) {
        return {};
    }
    process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(2000);
    }
    return QString::fromUtf8(process.readAllStandardOutput());
}

// Whether the login collection is locked; empty when the service did not answer.
inline std::optional<bool> loginLocked() {
    const QString reply =
        output(QStringLiteral("dbus-send"),
               {"--session", "--print-reply", "--reply-timeout=3000", "--dest=org.freedesktop.secrets",
                "/org/freedesktop/secrets/collection/login", "org.freedesktop.DBus.Properties.Get",
                "string:org.freedesktop.Secret.Collection", "string:Locked"},
               {}, 5000);
    if (reply.contains(QLatin1String("boolean true"))) {
        return true;
    }
    if (reply.contains(QLatin1String("boolean false"))) {
        return false;
    }
    return std::nullopt;
}

inline bool lock() {
    output(QStringLiteral("secret-tool"), {"lock", "--collection=login"});
    return QTest::qWaitFor([] { return loginLocked() == true; }, 10000);
}

// Starts the daemon again, unlocked (it replaces the running one).
// The new daemon outlives this process: it writes nowhere this process reads from (a pipe closed at
// exit would end it at its next write).
inline bool unlockByRestart() {
    QProcess daemon;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString::fromLocal8Bit(kSessionRuntimeDir));
    daemon.setProcessEnvironment(environment);
    daemon.setStandardOutputFile(QProcess::nullDevice());
    daemon.setStandardErrorFile(QProcess::nullDevice());
    daemon.start(QStringLiteral("gnome-keyring-daemon"), {"--replace", "--unlock", "--components=secrets"});
    if (!daemon.waitForStarted(5000)) {
        return false;
    }
    daemon.write(kTestSessionPassword);
    daemon.closeWriteChannel();
    daemon.waitForFinished(20000);
    return QTest::qWaitFor([] { return loginLocked() == false; }, 20000);
}

// The process that owns org.freedesktop.secrets on this session's bus; 0 when none.
inline pid_t daemonPid() {
    const QString reply =
        output(QStringLiteral("dbus-send"),
               {"--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                "org.freedesktop.DBus.GetConnectionUnixProcessID", "string:org.freedesktop.secrets"});
    const QString last = reply.trimmed().section(QLatin1Char(' '), -1);
    return pid_t(last.toLongLong());
}

// The daemon stops answering (SIGSTOP) or goes on (SIGCONT).
inline bool pause(pid_t daemon) {
    return daemon > 0 && ::kill(daemon, SIGSTOP) == 0;
}
inline bool resume(pid_t daemon) {
    return daemon > 0 && ::kill(daemon, SIGCONT) == 0;
}

// How many items carry these attributes, locked ones included (`secret-tool search --all`).
inline int itemCount(const QStringList& attributes) {
    int count = 0;
    const QString found = output(QStringLiteral("secret-tool"), QStringList{"search", "--all"} + attributes);
    for (const QString& line : found.split(QLatin1Char('\n'))) {
        count += line.startsWith(QLatin1Char('[')) ? 1 : 0; // "[/1]" opens each item
    }
    return count;
}

} // namespace KeyringControl
