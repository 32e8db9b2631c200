#pragma once
// What a process has done so far, as /proc tells it: fields of its status file, and the CPU time and
// context switches of each of its threads; and the machine's load beside it.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QList>
#include <QString>

namespace bench {

// The number of a field of a /proc status file ("VmRSS:  1234 kB" gives 1234); 0 when it is missing.
inline qint64 statusField(const QString& path, const QByteArray& field) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return 0;
    }
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith(field + ':')) {
            return line.mid(field.size() + 1).trimmed().split(' ').first().toLongLong();
        }
    }
    return 0;
}

// User + system time in clock ticks from a /proc stat file (of a process or one of its threads).
inline qint64 statTicks(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return 0;
    }
    const QByteArray stat = file.readAll();
    // Fields after the command name in parentheses: state is field 3, utime 14, stime 15.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    return fields.size() < 13 ? 0 : fields[11].toLongLong() + fields[12].toLongLong();
}

// One thread so far.
struct ThreadActivity {
    QString name;         // its command name ("?" once it has gone)
    qint64 switches = 0;  // context switches: its wake-ups
    qint64 preempted = 0; // of those, the ones where it was put aside while it still had work
    qint64 ticks = 0;     // user + system time, in clock ticks
    qint64 cpuNs = 0;     // time on a CPU in nanoseconds (schedstat): ticks are too coarse for a quiet thread
};

// Each thread of the process so far, by thread id.
inline QHash<QString, ThreadActivity> threadActivity(qint64 pid) {
    QHash<QString, ThreadActivity> threads;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        ThreadActivity& thread = threads[task];
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        thread.name = comm.open(QIODevice::ReadOnly) ? QString::fromUtf8(comm.readAll().trimmed())
                                                     : QStringLiteral("?");
        const QString status = tasks.filePath(task + QStringLiteral("/status"));
        thread.preempted = statusField(status, "nonvoluntary_ctxt_switches");
        thread.switches = statusField(status, "voluntary_ctxt_switches") + thread.preempted;
        thread.ticks = statTicks(tasks.filePath(task + QStringLiteral("/stat")));
        QFile schedstat(tasks.filePath(task + QStringLiteral("/schedstat")));
        if (schedstat.open(QIODevice::ReadOnly)) {
            thread.cpuNs = schedstat.readAll().split(' ').first().toLongLong();
        }
    }
    return threads;
}

// The machine's one-minute load average.
inline double loadAverage() {
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().split(' ').first().toDouble() : 0.0;
}

} // namespace bench
