#pragma once
// The process of the X server a benchmark draws on: the Xvfb that scripts/test-session or xvfb-run
// started beside it (a child of one of this process's ancestors), else the one named by the lock file of
// $DISPLAY's display number; 0 when neither is found.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <unistd.h>

namespace bench {

// Field `index` (1-based, as in proc(5)) of /proc/<pid>/stat, and the command name.
inline QByteArray statField(qint64 pid, int index, QByteArray* command = nullptr) {
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QByteArray stat = file.readAll();
    const qsizetype open = stat.indexOf('(');
    const qsizetype close = stat.lastIndexOf(')');
    if (open < 0 || close < open) {
        return {};
    }
    if (command) {
        *command = stat.mid(open + 1, close - open - 1);
    }
    const QList<QByteArray> fields = stat.mid(close + 2).split(' '); // from field 3 on
    return index >= 3 && index - 3 < fields.size() ? fields[index - 3] : QByteArray();
}

inline qint64 xServerPid() {
    QList<qint64> ancestors;
    for (qint64 pid = getppid(); pid > 1 && ancestors.size() < 8; pid = statField(pid, 4).toLongLong()) {
        ancestors.append(pid);
    }
    const QStringList processes = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const qint64 ancestor : ancestors) {
        for (const QString& entry : processes) {
            bool number = false;
            const qint64 pid = entry.toLongLong(&number);
            QByteArray command;
            if (number && statField(pid, 4, &command).toLongLong() == ancestor && command == "Xvfb") {
                return pid;
            }
        }
    }
    const QByteArray display = qgetenv("DISPLAY");
    const qsizetype colon = display.indexOf(':');
    if (colon < 0) {
        return 0;
    }
    QFile lock(
        QStringLiteral("/tmp/.X%1-lock").arg(QString::fromLatin1(display.mid(colon + 1).split('.').first())));
    return lock.open(QIODevice::ReadOnly) ? lock.readAll().trimmed().toLongLong() : 0;
}

} // namespace bench
