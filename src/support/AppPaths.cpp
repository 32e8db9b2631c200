#include "AppPaths.h"

#include "RuntimeDirectory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>

#include <cerrno>

#include <sys/stat.h>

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
