#include "AppPaths.h"

#include "Clock.h"
#include "RuntimeDirectory.h"
#include "StartupFile.h"
#include "StorageNotices.h"
#include "SupportLog.h"
#include "TextUtilities.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace AppPaths {

QString dataFolder() {
    QString parent = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (parent.isEmpty()) {
        // The private runtime folder is "quillvane" already: the data lives in a folder below it.
        parent = RuntimeDirectory::path();
    }
    return parent.isEmpty() ? QString() : QDir(parent).filePath(QStringLiteral("quillvane"));
}

QString retryFolder() {
    const QString data = dataFolder();
    return data.isEmpty() ? QString() : QDir(data).filePath(QStringLiteral("Retry"));
}

} // namespace AppPaths

bool AppPaths::makeOwnerOnlyPath(const QString& folder) {
    if (folder.isEmpty()) {
        return false;
    }
    const QString absolute = QDir::cleanPath(QDir(folder).absolutePath());
    if (QFileInfo(absolute).isDir()) {
        return true;
    }
    // The missing folders, from the deepest up to the first that exists.
    QStringList missing;
    for (QString path = absolute; !QFileInfo::exists(path);) {
        missing.prepend(path);
        const QString parent = QFileInfo(path).path();
        if (parent == path) {
            break;
        }
        path = parent;
    }
    for (const QString& path : std::as_const(missing)) {
        const QByteArray native = QFile::encodeName(path);
        if (::mkdir(native.constData(), 0700) == 0) {
            ::chmod(native.constData(), 0700); // the umask may have taken bits off
        } else if (errno != EEXIST) {
            return false;
        }
    }
    return QFileInfo(absolute).isDir();
}

namespace {

// Takes group and other bits off a folder of ours that has them; the user's words are theirs alone. With
// `fd`, the folder opened as `info` describes it is changed, whatever its path leads to by now.
void tighten(const QString& folder, const struct stat& info, int fd = -1) {
    if (info.st_uid != ::geteuid() || (info.st_mode & 0077) == 0) {
        return;
    }
    const int changed = fd >= 0 ? ::fchmod(fd, 0700) : ::chmod(QFile::encodeName(folder).constData(), 0700);
    if (changed == 0) {
        SupportLog::info(QStringLiteral("Made the folder %1 readable by its owner only (it was %2)")
                             .arg(folder)
                             .arg(uint(info.st_mode & 07777), 4, 8, QLatin1Char('0')));
    } else {
        SupportLog::error(QStringLiteral("Could not make the folder %1 readable by its owner only: %2")
                              .arg(folder, Text::systemErrorText(errno)));
    }
}

// A data folder that is a link (moved to another disk and linked back): the folder it leads to is made its
// owner's only when it is the user's own. It is opened once, checked and changed through that descriptor,
// so a link changed meanwhile leads nothing else to be changed.
void tightenLinkedFolder(const QString& link) {
    const int fd = ::open(QFile::encodeName(link).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return; // a dangling link, or one to something other than a folder: made or reported when written
    }
    struct stat info {};
    if (::fstat(fd, &info) == 0) {
        tighten(QFileInfo(link).canonicalFilePath() + QStringLiteral(" (reached through %1)").arg(link), info,
                fd);
    }
    ::close(fd);
}

} // namespace

void AppPaths::keepOwnerOnly(const QString& folder) {
    struct stat info {};
    if (!folder.isEmpty() && ::lstat(QFile::encodeName(folder).constData(), &info) == 0 &&
        S_ISDIR(info.st_mode)) {
        tighten(folder, info);
    }
}

void AppPaths::checkDataFolders(const QString& dataFolder) {
    if (dataFolder.isEmpty()) {
        return;
    }
    struct stat info {};
    if (::lstat(QFile::encodeName(dataFolder).constData(), &info) != 0) {
        return; // made when first written to
    }
    if (S_ISLNK(info.st_mode)) {
        tightenLinkedFolder(dataFolder);
    } else if (S_ISDIR(info.st_mode)) {
        tighten(dataFolder, info);
    } else {
        return; // a file in its place is the stores' to report
    }

    const QString retry = QDir(dataFolder).filePath(QStringLiteral("Retry"));
    if (::lstat(QFile::encodeName(retry).constData(), &info) != 0) {
        return;
    }
    if (S_ISDIR(info.st_mode)) {
        tighten(retry, info);
        return;
    }
    // A file or a link where the folder belongs: no recording could be kept for Retry.
    QString why;
    const QString aside = StartupFile::setAside(retry, StartupFile::stampOf(Clock::current().now()), &why);
    if (aside.isEmpty()) {
        SupportLog::error(
            QStringLiteral("Could not set aside %1, which is not a folder: %2").arg(retry, why));
        StorageNotices::instance().report(
            retry, QStringLiteral("Failed recordings cannot be kept for Retry: %1 is not a folder. Move it "
                                  "away, then start Quillvane again.")
                       .arg(retry));
        return;
    }
    SupportLog::error(QStringLiteral("Set aside %1, which was not a folder, path=%2").arg(retry, aside));
    StorageNotices::instance().report(
        retry,
        QStringLiteral("%1 was not a folder, so no recording could be kept for Retry. What was there is "
                       "kept at %2")
            .arg(retry, aside));
}
