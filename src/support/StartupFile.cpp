#include "StartupFile.h"

#include "TextUtilities.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace StartupFile {

namespace {

QString kindOf(mode_t mode) {
    if (S_ISDIR(mode)) {
        return QStringLiteral("is a folder");
    }
    if (S_ISFIFO(mode)) {
        return QStringLiteral("is a named pipe");
    }
    if (S_ISCHR(mode) || S_ISBLK(mode)) {
        return QStringLiteral("is a device");
    }
    if (S_ISSOCK(mode)) {
        return QStringLiteral("is a socket");
    }
    return QStringLiteral("is not a regular file");
}

QString sizeText(qint64 bytes) {
    return QLocale::c().formattedDataSize(bytes, 1, QLocale::DataSizeTraditionalFormat);
}

Result refused(const QString& problem) {
    Result result;
    result.status = Status::Refused;
    result.problem = problem;
    return result;
}

Result checkedStat(const struct stat& info, qint64 maxBytes) {
    if (!S_ISREG(info.st_mode)) {
        return refused(kindOf(info.st_mode) + QStringLiteral(", not a regular file"));
    }
    if (info.st_size > maxBytes) {
        return refused(QStringLiteral("is %1, more than the %2 it may hold")
                           .arg(sizeText(info.st_size), sizeText(maxBytes)));
    }
    Result ok;
    ok.status = Status::Read;
    return ok;
}

bool trustedOwner(uid_t owner) {
    return owner == ::geteuid() || owner == 0;
}

QString modeText(mode_t mode) {
    return QStringLiteral("%1").arg(uint(mode & 07777), 4, 8, QLatin1Char('0'));
}

// Why the file `info` describes may have been made or changed by another user; empty when it cannot.
QString foreignFile(const struct stat& info) {
    if (!trustedOwner(info.st_uid)) {
        return QStringLiteral("belongs to another user (uid %1)").arg(info.st_uid);
    }
    // A device's mode says who may use it, not who made it (a link to /dev/null is refused as a device).
    if (S_ISREG(info.st_mode) && (info.st_mode & (S_IWGRP | S_IWOTH))) {
        return QStringLiteral("can be changed by other users (mode %1)").arg(modeText(info.st_mode));
    }
    return {};
}

// The same for the folder `path` lies in, as the path names it (for a link, the link's folder): whoever
// may change that folder may put another file in its place.
QString foreignFolder(const QString& path) {
    const QString folder = QFileInfo(path).absolutePath();
    struct stat info {};
    if (::stat(QFile::encodeName(folder).constData(), &info) != 0) {
        return QStringLiteral("lies in the folder %1, which cannot be looked at: %2")
            .arg(folder, Text::systemErrorText(errno));
    }
    if (!trustedOwner(info.st_uid)) {
        return QStringLiteral("lies in the folder %1, which belongs to another user (uid %2)")
            .arg(folder)
            .arg(info.st_uid);
    }
    if (info.st_mode & (S_IWGRP | S_IWOTH)) {
        return QStringLiteral("lies in the folder %1, which other users can change (mode %2)")
            .arg(folder, modeText(info.st_mode));
    }
    return {};
}

// For Owner::UserOrRoot: refused (and marked foreign) when another user may have made `info` (at `path`)
// what it is; otherwise a result that is not Refused.
Result foreignRefusal(Owner owner, const struct stat& info, const QString& path) {
    if (owner != Owner::UserOrRoot) {
        return {};
    }
    QString problem = foreignFile(info);
    if (problem.isEmpty()) {
        problem = foreignFolder(path);
    }
    if (problem.isEmpty()) {
        return {};
    }
    Result foreign = refused(problem);
    foreign.foreign = true;
    return foreign;
}

} // namespace

Result read(const QString& path, qint64 maxBytes, Owner owner) {
    const QByteArray native = QFile::encodeName(path);
    // Looked at before it is opened: opening a device may already do something.
    struct stat info {};
    if (::stat(native.constData(), &info) != 0) {
        if (errno == ENOENT) {
            return {};
        }
        return refused(QStringLiteral("cannot be read: ") + Text::systemErrorText(errno));
    }
    // Another user's file is passed over whatever it is.
    if (Result foreign = foreignRefusal(owner, info, path); foreign.status == Status::Refused) {
        return foreign;
    }
    if (Result checked = checkedStat(info, maxBytes); checked.status != Status::Read) {
        return checked;
    }
    // Without blocking: what was checked may have been replaced by a named pipe meanwhile.
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) {
            return {};
        }
        return refused(QStringLiteral("cannot be read: ") + Text::systemErrorText(errno));
    }
    const auto closeAnd = [fd](Result result) {
        ::close(fd);
        return result;
    };
    if (::fstat(fd, &info) != 0) {
        return closeAnd(refused(QStringLiteral("cannot be read: ") + Text::systemErrorText(errno)));
    }
    if (Result checked = checkedStat(info, maxBytes); checked.status != Status::Read) {
        return closeAnd(checked);
    }
    if (Result foreign = foreignRefusal(owner, info, path); foreign.status == Status::Refused) {
        return closeAnd(foreign); // checked again on what was opened: a swap meanwhile changes nothing
    }
    Result result;
    result.status = Status::Read;
    // At most one byte past the limit: a file that grows while it is read is refused all the same.
    result.bytes.resize(qsizetype(info.st_size) + 1);
    qsizetype filled = 0;
    for (;;) {
        if (filled == result.bytes.size()) {
            if (filled > maxBytes) {
                return closeAnd(
                    refused(QStringLiteral("grew past %1 while it was read").arg(sizeText(maxBytes))));
            }
            result.bytes.resize(std::min<qsizetype>(filled * 2 + 4096, qsizetype(maxBytes) + 1));
        }
        const ssize_t got = ::read(fd, result.bytes.data() + filled, size_t(result.bytes.size() - filled));
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return closeAnd(refused(QStringLiteral("cannot be read: ") + Text::systemErrorText(errno)));
        }
        if (got == 0) {
            break;
        }
        filled += got;
    }
    result.bytes.resize(filled);
    return closeAnd(result);
}

bool open(const QString& path, qint64 maxBytes, QFile& file, QString* problem) {
    const auto fail = [problem](const QString& why) {
        if (problem) {
            *problem = why;
        }
        return false;
    };
    const QByteArray native = QFile::encodeName(path);
    struct stat info {};
    if (::stat(native.constData(), &info) != 0) {
        return fail(errno == ENOENT ? QStringLiteral("does not exist")
                                    : QStringLiteral("cannot be read: ") + Text::systemErrorText(errno));
    }
    if (Result checked = checkedStat(info, maxBytes); checked.status != Status::Read) {
        return fail(checked.problem);
    }
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return fail(errno == ENOENT ? QStringLiteral("does not exist")
                                    : QStringLiteral("cannot be read: ") + Text::systemErrorText(errno));
    }
    if (::fstat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        return fail(QStringLiteral("cannot be read: ") + Text::systemErrorText(error));
    }
    if (Result checked = checkedStat(info, maxBytes); checked.status != Status::Read) {
        ::close(fd);
        return fail(checked.problem);
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return fail(QStringLiteral("cannot be read: ") + file.errorString());
    }
    return true;
}

QString setAside(const QString& path, const QString& stamp, QString* error) {
    const QString base = path + QStringLiteral(".corrupt-") + stamp;
    const QByteArray from = QFile::encodeName(path);
    for (int attempt = 1; attempt < 1000; ++attempt) {
        const QString target = attempt == 1 ? base : base + QLatin1Char('-') + QString::number(attempt);
        const QByteArray to = QFile::encodeName(target);
        // Never over an earlier set-aside file, and a rename only: QFile::rename would fall back to
        // copying, which opens the file (a named pipe would block it for good).
        int renamed = ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE);
        if (renamed != 0 && errno == EINVAL) {
            // A file system without RENAME_NOREPLACE: look first.
            struct stat existing {};
            if (::lstat(to.constData(), &existing) == 0) {
                continue;
            }
            renamed = ::rename(from.constData(), to.constData());
        }
        if (renamed == 0) {
            return target;
        }
        if (errno != EEXIST) {
            if (error) {
                *error = Text::systemErrorText(errno);
            }
            return {};
        }
    }
    if (error) {
        *error = QStringLiteral("too many set-aside files beside it");
    }
    return {};
}

QString stampOf(const QDateTime& moment) {
    return moment.toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
}

} // namespace StartupFile
