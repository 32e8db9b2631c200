/*
 * Keeps the list of muted streams in a small JSON file that a later run of the application can
 * read back, together with the pid and start time of the process that wrote it. write() stores the
 * streams and the writer, read() rebuilds Contents and rejects the whole record at the first field
 * that makes no sense, and writerIsRunning() uses /proc and kill() to tell a record whose writer
 * still runs from one left behind. An empty path, when there is no runtime folder, makes write()
 * fail, read() return none and remove() succeed.
 */
#include "MutedStreamsRecord.h"

#include "AtomicFile.h"
#include "RuntimeDirectory.h"
#include "StartupFile.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <csignal>
#include <limits>
#include <unistd.h>

namespace {

// The largest record read() accepts, passed to StartupFile::read as its limit.
constexpr qint64 kMaxRecordBytes = 64 * 1024;

// The fields of /proc/<pid>/stat after the command name (the first is the state, field 3); none when they
// cannot be read (no such process).
std::optional<QList<QByteArray>> processStat(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray text = stat.readAll();
    // The command name (field 2) is in parentheses and may hold spaces and parentheses itself.
    const qsizetype close = text.lastIndexOf(')');
    if (close < 0)
        return std::nullopt;
    // simplified() trims the trailing newline and collapses runs of spaces, so split(' ') yields
    // no empty fields.
    return text.mid(close + 1).simplified().split(' ');
}

// The start time of process `pid` (field 22 of /proc/<pid>/stat, clock ticks since boot); none when it
// cannot be read (no such process).
std::optional<quint64> processStartTime(qint64 pid) {
    const std::optional<QList<QByteArray>> fields = processStat(pid);
    // 22 - 3 = 19: field 22 sits at index 19 of the list processStat returns.
    constexpr int kStartTimeAfterName = 22 - 3; // fields counted from 1; field 3 is the first after ")"
    if (!fields || fields->size() <= kStartTimeAfterName)
        return std::nullopt;
    bool ok = false;
    const quint64 start = (*fields)[kStartTimeAfterName].toULongLong(&ok);
    return ok ? std::optional(start) : std::nullopt;
}

// A process that has ended but is not yet reaped by its parent (a zombie, or one being torn down).
bool processEnded(qint64 pid) {
    const std::optional<QList<QByteArray>> fields = processStat(pid);
    // "Z" and "X" are the states of a process that has exited. kill(pid, 0) still succeeds on such
    // a process until it is reaped.
    return fields && !fields->isEmpty() && (fields->first() == "Z" || fields->first() == "X");
}

// A whole number in [minimum, maximum] from a JSON value; none otherwise.
std::optional<qint64> wholeNumber(const QJsonValue& value, qint64 minimum, qint64 maximum) {
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // JSON numbers arrive as doubles. A fraction such as 3.5 fails the round trip through qint64,
    // and values outside [minimum, maximum] are refused.
    if (number != double(qint64(number)) || number < double(minimum) || number > double(maximum))
        return std::nullopt;
    return qint64(number);
}

} // namespace

MutedStreamsRecord::MutedStreamsRecord(QString path) : m_path(std::move(path)) {
    // Only an empty argument falls back to the runtime folder. Without one, m_path stays empty.
    if (m_path.isEmpty()) {
        const QString folder = RuntimeDirectory::path();
        if (!folder.isEmpty())
            m_path = QDir(folder).filePath(QStringLiteral("muted-streams.json"));
    }
}

bool MutedStreamsRecord::write(const QList<PlaybackStream>& streams, QString* error) {
    if (m_path.isEmpty()) {
        *error = QStringLiteral("no private runtime folder");
        return false;
    }
    QJsonArray list;
    for (const PlaybackStream& stream : streams) {
        list.append(QJsonObject{{QStringLiteral("index"), qint64(stream.index)},
                                {QStringLiteral("pid"), stream.ownerPid},
                                {QStringLiteral("app"), stream.appName},
                                {QStringLiteral("server"), qint64(stream.server)},
                                {QStringLiteral("key"), stream.restoreKey}});
    }
    const qint64 pid = ::getpid();
    const QJsonObject writer{{QStringLiteral("pid"), pid},
                             {QStringLiteral("started"), qint64(processStartTime(pid).value_or(0))}};
    const QByteArray bytes =
        QJsonDocument(QJsonObject{{QStringLiteral("writer"), writer}, {QStringLiteral("streams"), list}})
            .toJson(QJsonDocument::Compact);

    return AtomicFile::replace(m_path, bytes, error, AtomicFile::OwnerOnly);
}

std::optional<MutedStreamsRecord::Contents> MutedStreamsRecord::read(QString* error) const {
    // Cleared first, so a none with an empty `error` means only that there is no record to read.
    error->clear();
    if (m_path.isEmpty())
        return std::nullopt;
    const StartupFile::Result file = StartupFile::read(m_path, kMaxRecordBytes);
    // A status other than Read or Refused (no file, for instance) yields none with no reason
    // given.
    if (file.status != StartupFile::Status::Read) {
        if (file.status == StartupFile::Status::Refused)
            *error = file.problem;
        return std::nullopt;
    }
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(file.bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        *error = parseError.errorString();
        return std::nullopt;
    }
    const auto bad = [error](const QString& why) {
        *error = why;
        return std::nullopt;
    };
    if (!document.isObject())
        return bad(QStringLiteral("not an object"));
    const QJsonObject root = document.object();
    const QJsonObject writer = root.value(QStringLiteral("writer")).toObject();
    // The pid range matches the pid_t that writerIsRunning() casts it to.
    const auto writerPid =
        wholeNumber(writer.value(QStringLiteral("pid")), 1, std::numeric_limits<int>::max());
    const auto writerStart =
        wholeNumber(writer.value(QStringLiteral("started")), 0, std::numeric_limits<qint64>::max());
    if (!writerPid || !writerStart)
        return bad(QStringLiteral("no writer"));
    if (!root.value(QStringLiteral("streams")).isArray())
        return bad(QStringLiteral("no stream list"));

    Contents contents;
    contents.writerPid = *writerPid;
    contents.writerStart = quint64(*writerStart);
    for (const QJsonValue& value : root.value(QStringLiteral("streams")).toArray()) {
        const QJsonObject entry = value.toObject();
        const auto index =
            wholeNumber(entry.value(QStringLiteral("index")), 0, std::numeric_limits<quint32>::max());
        const auto pid = wholeNumber(entry.value(QStringLiteral("pid")), 1, std::numeric_limits<int>::max());
        const QJsonValue app = entry.value(QStringLiteral("app"));
        // A non-object entry reads as an empty object, so it fails here too. A single bad entry
        // rejects the whole record rather than being skipped.
        if (!value.isObject() || !index || !pid || !app.isString())
            return bad(QStringLiteral("a stream without its index, owner or name"));
        // Records of earlier versions name no server: 0, unknown.
        const auto server =
            entry.contains(QStringLiteral("server"))
                ? wholeNumber(entry.value(QStringLiteral("server")), 0, std::numeric_limits<quint32>::max())
                : std::optional<qint64>(0);
        if (!server)
            return bad(QStringLiteral("a stream with a bad server"));
        const QJsonValue key = entry.value(QStringLiteral("key"));
        // A missing key is accepted. A key of any type other than a string is not.
        if (!key.isUndefined() && !key.isString())
            return bad(QStringLiteral("a stream with a bad key"));
        contents.streams.append(PlaybackStream{quint32(*index), *pid, app.toString(), true, true,
                                               quint32(*server), key.toString()});
    }
    return contents;
}

bool MutedStreamsRecord::remove() {
    // Succeeds without touching the disk when there is no path or no file.
    return m_path.isEmpty() || !QFile::exists(m_path) || QFile::remove(m_path);
}

bool MutedStreamsRecord::writerIsRunning(const Contents& contents) {
    const pid_t pid = pid_t(contents.writerPid);
    // kill() with signal 0 only probes for the process. Success or EPERM (it exists but belongs to
    // someone else) means the pid is in use. A zombie still counts as gone.
    if ((::kill(pid, 0) != 0 && errno != EPERM) || processEnded(contents.writerPid))
        return false;
    if (contents.writerStart == 0)
        return true; // no start time to tell a new process of the same pid from the writer
    const std::optional<quint64> start = processStartTime(contents.writerPid);
    // A matching start time tells the writer from a newer process that reused its pid.
    return start && *start == contents.writerStart;
}
