#include "EnvLoader.h"

#include "AppLogger.h"
#include "StartupFile.h"
#include "TextUtilities.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStringDecoder>

#include <algorithm>

#include <unistd.h>

namespace {

// A few variables take a few hundred bytes; far more is no environment file of ours.
constexpr qint64 kMaxFileBytes = 1024 * 1024;

// How many folders, starting with the executable's own, are searched upwards.
constexpr int kAncestorPasses = 8;

// `directory` joined with a relative path, with "." and ".." resolved (symbolic links are not);
// ".." at the root stays at the root.
QString standardized(const QString& directory, const QString& relative) {
    QString path = QDir::cleanPath(QDir(directory).absolutePath() + QLatin1Char('/') + relative);
    const QString aboveRoot = QStringLiteral("/..");
    while (path == aboveRoot || path.startsWith(aboveRoot + QLatin1Char('/'))) {
        path = path.size() == aboveRoot.size() ? QStringLiteral("/") : path.mid(aboveRoot.size());
    }
    return path;
}

QString executableDirectory() {
    if (QCoreApplication::instance()) {
        return QCoreApplication::applicationDirPath();
    }
    const QString executable = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    return executable.isEmpty() ? QString() : QFileInfo(executable).absolutePath();
}

bool isLineBreak(QChar c) {
    switch (c.unicode()) {
    case 0x000A:
    case 0x000B:
    case 0x000C:
    case 0x000D:
    case 0x0085:
    case 0x2028:
    case 0x2029:
        return true;
    default:
        return false;
    }
}

QStringList splitLines(const QString& text) {
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (isLineBreak(text.at(i))) {
            lines << text.mid(start, i - start);
            start = i + 1;
        }
    }
    lines << text.mid(start);
    return lines;
}

QString withoutEnclosingQuotes(const QString& value) {
    if (value.size() < 2) {
        return value;
    }
    for (const QChar quote : {QLatin1Char('"'), QLatin1Char('\'')}) {
        if (value.startsWith(quote) && value.endsWith(quote)) {
            return value.mid(1, value.size() - 2);
        }
    }
    return value;
}

bool isControl(QChar c) {
    return c.category() == QChar::Other_Control;
}

// A name as the log may show it: its control characters written as \xNN.
QString shownName(const QString& name) {
    QString shown;
    for (const QChar c : name) {
        shown +=
            isControl(c) ? QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0')) : QString(c);
    }
    return shown;
}

// Which file set which name to which value, for the places that say where a setting came from.
QHash<QString, std::pair<QString, QByteArray>>& setByFile() {
    static QHash<QString, std::pair<QString, QByteArray>> files;
    return files;
}

// Loaded; gone between the look and the read; refused (the reason logged, and kept for the user when the
// file is the user's own).
enum class Outcome { Loaded, Missing, Refused };

// What kept the user's own files from being read at start-up, one sentence each.
QStringList& refusals() {
    static QStringList lines;
    return lines;
}

// Refuses `path` for `problem` ("is a named pipe, not a regular file"): logged, and kept for Home when the
// file is the user's own (another user's is passed over as if it were not there).
Outcome refuse(const QString& path, const QString& problem) {
    AppLogger::error(QStringLiteral("Ignored the environment file %1: it %2").arg(path, problem));
    const QFileInfo info(path);
    if (info.exists() && info.ownerId() == ::geteuid()) {
        const QString line = QStringLiteral("%1 was not read: it %2.").arg(path, problem);
        if (!refusals().contains(line)) {
            refusals() << line;
        }
    }
    return Outcome::Refused;
}

Outcome load(const QString& path);

} // namespace

QStringList EnvLoader::candidatePaths(const QString& workingDirectory, const QString& executableDirectory) {
    QStringList candidates;
    auto add = [&candidates](const QString& directory, const QString& relative) {
        const QString path = standardized(directory, relative);
        if (!candidates.contains(path)) {
            candidates << path;
        }
    };
    const QString dotEnv = QStringLiteral(".env");

    add(workingDirectory, dotEnv);
    add(standardized(workingDirectory, QStringLiteral("..")), dotEnv);

    if (executableDirectory.isEmpty()) {
        return candidates;
    }
    const QString resources = standardized(executableDirectory, QStringLiteral("../share/quillvane"));
    if (QFileInfo(resources).isDir()) {
        add(resources, dotEnv);
    }
    QString folder = standardized(executableDirectory, QStringLiteral("."));
    for (int pass = 0; pass < kAncestorPasses; ++pass) {
        add(folder, dotEnv);
        folder = standardized(folder, QStringLiteral(".."));
    }
    return candidates;
}

void EnvLoader::loadIfPresent() {
    const QStringList candidates = candidatePaths(QDir::currentPath(), executableDirectory());
    // Whatever keeps one candidate from being read (another user's file, one of the user's own that is
    // not a plain private file, one that vanished between the look and the read), the next is tried.
    for (const QString& candidate : candidates) {
        if (!QFileInfo::exists(candidate)) {
            continue;
        }
        if (load(candidate) == Outcome::Loaded) {
            AppLogger::info(QStringLiteral("Loaded environment overrides from ") + candidate);
            return;
        }
    }
    AppLogger::info(QStringLiteral("No .env file found at start-up"));
}

QStringList EnvLoader::refusedOwnFiles() {
    return refusals();
}

QString EnvLoader::fileThatSet(const QString& name) {
    const auto found = setByFile().constFind(name);
    // Only while the variable still holds what the file gave it.
    if (found == setByFile().cend() || !qEnvironmentVariableIsSet(name.toUtf8().constData()) ||
        qgetenv(name.toUtf8().constData()) != found->second) {
        return {};
    }
    return found->first;
}

bool EnvLoader::loadEnvFile(const QString& path) {
    return load(path) == Outcome::Loaded;
}

namespace {

Outcome load(const QString& path) {
    const StartupFile::Result file = StartupFile::read(path, kMaxFileBytes, StartupFile::Owner::UserOrRoot);
    if (file.status == StartupFile::Status::Missing) {
        return Outcome::Missing;
    }
    if (file.status == StartupFile::Status::Refused) {
        return refuse(path, file.problem);
    }
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder(file.bytes);
    if (decoder.hasError()) {
        return refuse(path, QStringLiteral("is not UTF-8 text"));
    }

    QStringList ignored;
    QStringList refusedValues;
    for (const QString& rawLine : splitLines(text)) {
        const QString line = Text::trimmed(rawLine);
        if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) {
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals < 0) {
            continue;
        }
        const QString name = Text::trimmed(line.left(equals));
        if (name.isEmpty()) {
            continue;
        }
        if (!EnvLoader::isAllowedName(name)) {
            if (!ignored.contains(shownName(name))) {
                ignored << shownName(name);
            }
            continue;
        }
        const QString value = withoutEnclosingQuotes(Text::trimmed(line.mid(equals + 1)));
        // The environment ends a name or a value at its first NUL: what would be set is checked, not
        // the text it was cut from.
        const QByteArray nativeName = name.toUtf8();
        const QByteArray nativeValue = value.toUtf8();
        if (nativeName.contains('\0') || nativeValue.contains('\0') ||
            !EnvLoader::isAllowedName(QString::fromUtf8(nativeName))) {
            if (!refusedValues.contains(shownName(name))) {
                refusedValues << shownName(name);
            }
            continue;
        }
        if (qEnvironmentVariableIsSet(nativeName.constData())) {
            continue;
        }
        qputenv(nativeName.constData(), nativeValue);
        setByFile().insert(name, {path, nativeValue});
    }
    if (!refusedValues.isEmpty()) {
        AppLogger::info(QStringLiteral("Ignored .env variables whose value holds a NUL character names=") +
                        refusedValues.join(QLatin1Char(',')));
    }
    if (!ignored.isEmpty()) {
        // The names only: a value may be a secret.
        AppLogger::info(QStringLiteral("Ignored .env variables the app does not read names=") +
                        ignored.join(QLatin1Char(',')));
    }
    return Outcome::Loaded;
}

} // namespace

bool EnvLoader::isAllowedName(const QString& name) {
    static const QStringList others{
        QStringLiteral("GOOGLE_CLIENT_SECRETS_FILE"), QStringLiteral("MICROSOFT_CLIENT_ID"),
        QStringLiteral("MICROSOFT_TENANT_ID"), QStringLiteral("MICROSOFT_REDIRECT_URI")};
    // A control character (a NUL above all, which would end the name where the environment reads it) is
    // never part of a name the app reads.
    if (std::any_of(name.cbegin(), name.cend(), isControl)) {
        return false;
    }
    return (name.startsWith(QLatin1String("QUILLVANE_")) && name.size() > 10) || others.contains(name);
}
