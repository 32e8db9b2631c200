#include "RuntimeDirectory.h"

#include "AppPaths.h"
#include "TextUtilities.h"

#include <QByteArray>
#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace RuntimeDirectory {

namespace {

// This machine's name, as a file name.
QString hostName() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') {
        return QStringLiteral("localhost");
    }
    QString text = QString::fromLocal8Bit(name);
    for (QChar& c : text) {
        if (!(c.isLetterOrNumber() || c == QLatin1Char('-') || c == QLatin1Char('.') ||
              c == QLatin1Char('_'))) {
            c = QLatin1Char('_');
        }
    }
    return text.left(64);
}

} // namespace

bool ensurePrivateDirectory(const QString& directory, QString* errorMessage) {
    auto fail = [&](const QString& why) {
        if (errorMessage) {
            *errorMessage = directory + QStringLiteral(": ") + why;
        }
        return false;
    };
    const QByteArray native = QFile::encodeName(directory);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
        return fail(Text::systemErrorText(errno));
    }
    struct stat info {};
    if (::lstat(native.constData(), &info) != 0) {
        return fail(Text::systemErrorText(errno));
    }
    if (!S_ISDIR(info.st_mode)) {
        return fail(QStringLiteral("not a folder"));
    }
    if (info.st_uid != ::getuid()) {
        return fail(QStringLiteral("belongs to another user"));
    }
    if ((info.st_mode & 0077) != 0 && ::chmod(native.constData(), 0700) != 0) {
        return fail(Text::systemErrorText(errno));
    }
    return true;
}

namespace {

struct Candidate {
    QString folder;
    bool makeParents = false; // the cache folder may not exist yet; a runtime folder's parent must
};

QList<Candidate> candidateFolders() {
    QList<Candidate> result;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir(runtime).exists()) {
        result.append({QDir(runtime).filePath(QStringLiteral("quillvane"))});
    }
    result.append({QStringLiteral("/tmp/quillvane-%1").arg(::getuid())});
    // /tmp/quillvane-<uid> may have been taken by another user before us: a folder of our own in our own
    // cache folder is the last resort. One per machine, since a home folder may be shared between machines
    // (the instance lock must not stop a start on another one).
    QString cache = qEnvironmentVariable("XDG_CACHE_HOME");
    if (cache.isEmpty() || !QDir::isAbsolutePath(cache)) {
        const QString home = QDir::homePath();
        if (!home.isEmpty() && home != QDir::rootPath()) {
            cache = QDir(home).filePath(QStringLiteral(".cache"));
        } else {
            cache.clear();
        }
    }
    if (!cache.isEmpty()) {
        result.append({QDir(cache).filePath(QStringLiteral("quillvane/runtime-") + hostName()), true});
    }
    return result;
}

} // namespace

QStringList candidates() {
    QStringList result;
    for (const Candidate& candidate : candidateFolders()) {
        result << candidate.folder;
    }
    return result;
}

QString path(QString* errorMessage) {
    QString reasons;
    for (const Candidate& candidate : candidateFolders()) {
        QString why;
        if (candidate.makeParents) {
            AppPaths::makeOwnerOnlyPath(QFileInfo(candidate.folder).absolutePath());
        }
        if (ensurePrivateDirectory(candidate.folder, &why)) {
            return candidate.folder;
        }
        reasons += (reasons.isEmpty() ? QString() : QStringLiteral("; ")) + why;
    }
    if (errorMessage) {
        *errorMessage = reasons;
    }
    return {};
}

} // namespace RuntimeDirectory
