#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QString>

// Reading one of the user's files whole at start-up, so that whatever sits at its path cannot hold the
// program up: a named pipe, a device, a folder or a file far larger than anything the program writes is
// refused before a byte is read, and so is a file that cannot be opened. A symbolic link to a regular
// file is followed (a dotfile kept elsewhere is the user's choice); a link to anything else is refused.
// Nothing here waits: the file is opened without blocking and checked with fstat before it is read.
//
// A refused file is the caller's to set aside (setAside()), as it does with a file it cannot parse.
namespace StartupFile {

enum class Status {
    Read,    // `bytes` holds the whole file
    Missing, // nothing at the path (a dangling link included)
    Refused, // something is there that is not read: `problem` says why
};

struct Result {
    Status status = Status::Missing;
    QByteArray bytes;
    QString problem; // for the log: "is a named pipe, not a regular file", "is 2.0 GB, more than 64 MB"...
    bool foreign = false; // refused because another user could have made it what it is (Owner::UserOrRoot)
};

// Whose file may be read. A file that steers the program (where it sends the session, which sign-in
// client it uses) is read only when nobody but the user could have put it there or changed it.
enum class Owner {
    Anyone,    // whoever owns it (the user's data, kept in the user's own folders)
    UserOrRoot // owned by the user or by root, writable by nobody else, in a folder nobody else can change
};

// Reads `path` whole when it is a regular file (or a link to one) of at most `maxBytes`, and, for
// Owner::UserOrRoot, when it and the folder it lies in pass that rule.
Result read(const QString& path, qint64 maxBytes, Owner owner = Owner::Anyone);

// Opens `path` for reading as a stream (a recording to upload) after the same checks as read(): `file`
// is then open on it (blocking reads, as a regular file has them; its fileName() is empty). Whether it was;
// otherwise `problem` says why ("is a named pipe, not a regular file"; nothing there: "does not exist").
bool open(const QString& path, qint64 maxBytes, QFile& file, QString* problem);

// Renames `path` (a file, a link or a folder; a link itself, never what it points to) to the first free
// name of "<path>.corrupt-<stamp>", "<path>.corrupt-<stamp>-2"... beside it, never replacing anything
// and never copying. The new path, or empty with the reason in `error`.
QString setAside(const QString& path, const QString& stamp, QString* error = nullptr);

// "20261212T124208Z": the UTC stamp of set-aside files.
QString stampOf(const QDateTime& moment);

} // namespace StartupFile
