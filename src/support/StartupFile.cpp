#include "StartupFile.h"

#include "TextUtilities.h"

#include <QDateTime>
#include <QFile>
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

} // namespace

Result read(const QString& path, qint64 maxBytes) {
    const QByteArray native = QFile::encodeName(path);
    // Looked at before it is opened: opening a device may already do something.
    struct stat info {};
    if (::stat(native.constData(), &info) != 0) {
        if (errno == ENOENT) {
            return {};
        }
        return refused(QStringLiteral("cannot be read: ") + Text::systemErrorText(errno));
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
