/*
 * Maps an X window's class and instance names to the application name its desktop file shows.
 * refresh() scans the applications folders, fixed at construction or taken from the XDG variables,
 * for .desktop files, and keeps each visible Application entry that has a name, with its
 * lowercased id and StartupWMClass. The scan is redone only when the folder list or a folder's
 * modification time changes. nameForWindow() refreshes, then matches by StartupWMClass, then by
 * exact id, then by id suffix.
 */
#include "DesktopEntryNames.h"

#include "StartupFile.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSet>

namespace {
// The [Desktop Entry] group of a desktop file: its keys, values with the Desktop Entry format's escapes
// undone.
QHash<QString, QString> readDesktopEntryGroup(const QString& path) {
    QHash<QString, QString> keys;
    // Whatever sits in an applications folder (a named pipe, a device) never holds the lookup up.
    const StartupFile::Result file = StartupFile::read(path, 1024 * 1024);
    // Any status but Read gives no keys, so the caller skips the file for having no name.
    if (file.status != StartupFile::Status::Read) {
        return keys;
    }
    bool inGroup = false;
    for (const QByteArray& raw : file.bytes.split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) {
            continue;
        }
        if (line.startsWith(QLatin1Char('['))) {
            if (inGroup) {
                break; // only the first group counts
            }
            // A group before [Desktop Entry] leaves inGroup false, so its keys are skipped and a
            // later [Desktop Entry] header still turns it on.
            inGroup = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // A line without '=' (eq is -1) or with an empty key (eq is 0) is skipped.
        if (!inGroup || eq <= 0) {
            continue;
        }
        QString value = line.mid(eq + 1).trimmed();
        // Only \s (a space) and a doubled backslash are undone; other escapes such as \n stay as
        // written.
        value.replace(QLatin1String("\\s"), QLatin1String(" "));
        value.replace(QLatin1String("\\\\"), QLatin1String("\\"));
        keys.insert(line.left(eq).trimmed(), value);
    }
    return keys;
}

QString localizedName(const QHash<QString, QString>& keys) {
    const QString locale = QLocale().name(); // "de_DE"
    // For "de_DE" this tries Name[de_DE], then Name[de], then plain Name; a locale without '_'
    // tries the same key twice.
    for (const QString& variant : {locale, locale.section(QLatin1Char('_'), 0, 0)}) {
        const QString value = keys.value(QStringLiteral("Name[%1]").arg(variant));
        if (!value.isEmpty()) {
            return value;
        }
    }
    return keys.value(QStringLiteral("Name"));
}

QDateTime stampOf(const QString& folder) {
    const QFileInfo info(folder);
    // A missing folder gives a null time, so a folder that appears or vanishes changes the stamps
    // and forces a rescan.
    return info.exists() ? info.lastModified() : QDateTime();
}
} // namespace

DesktopEntryNames::DesktopEntryNames() = default;

DesktopEntryNames::DesktopEntryNames(QStringList applicationFolders)
    : m_fixedFolders(std::move(applicationFolders)) {}

QStringList DesktopEntryNames::applicationFoldersFromEnvironment() {
    QString home = qEnvironmentVariable("XDG_DATA_HOME");
    if (home.isEmpty()) {
        home = QDir::homePath() + QStringLiteral("/.local/share");
    }
    QString dirs = qEnvironmentVariable("XDG_DATA_DIRS");
    if (dirs.isEmpty()) {
        dirs = QStringLiteral("/usr/local/share:/usr/share");
    }
    // The data home comes first, so its entries hide same-id entries of the system folders.
    QStringList folders{home + QStringLiteral("/applications")};
    for (const QString& dir : dirs.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        folders.append(dir + QStringLiteral("/applications"));
    }
    return folders;
}

void DesktopEntryNames::refresh() {
    // Without fixed folders the environment is read again on each call, so a changed XDG variable
    // changes the folder list.
    const QStringList folders = m_fixedFolders.value_or(applicationFoldersFromEnvironment());
    QList<QDateTime> stamps;
    for (const QString& folder : folders) {
        stamps.append(stampOf(folder));
    }
    if (m_loaded && folders == m_folders && stamps == m_stamps) {
        return;
    }
    m_folders = folders;
    m_stamps = stamps;
    m_loaded = true;
    m_entries.clear();
    QSet<QString> seen;
    for (const QString& folder : folders) {
        const QDir base(folder);
        QDirIterator it(folder, {QStringLiteral("*.desktop")}, QDir::Files, QDirIterator::Subdirectories);
        QStringList paths;
        while (it.hasNext()) {
            paths.append(it.next());
        }
        // Sorted, so which file wins within one folder does not depend on directory order.
        paths.sort();
        for (const QString& path : paths) {
            // The desktop file id: the path below the folder, with '/' as '-' and without ".desktop".
            QString id = base.relativeFilePath(path);
            id.chop(8);
            id.replace(QLatin1Char('/'), QLatin1Char('-'));
            if (seen.contains(id)) {
                continue; // hidden by the entry of an earlier folder
            }
            // The id is marked seen before the file is read, so a hidden or nameless entry in an
            // earlier folder still masks the same id in later folders.
            seen.insert(id);
            const QHash<QString, QString> keys = readDesktopEntryGroup(path);
            // A file without a Type key counts as an Application.
            const QString type = keys.value(QStringLiteral("Type"), QStringLiteral("Application"));
            const QString name = localizedName(keys);
            if (keys.value(QStringLiteral("Hidden")) == QLatin1String("true") ||
                type != QLatin1String("Application") || name.isEmpty()) {
                continue;
            }
            // Id and StartupWMClass are lowercased to match the lowercased window names.
            m_entries.append({id.toLower(), name, keys.value(QStringLiteral("StartupWMClass")).toLower()});
        }
    }
}

std::optional<QString> DesktopEntryNames::nameForWindow(const QString& windowClass,
                                                        const QString& instanceName) {
    QStringList keys;
    for (const QString& key : {windowClass.toLower(), instanceName.toLower()}) {
        if (!key.isEmpty()) {
            keys.append(key);
        }
    }
    // Both names empty: answers without scanning.
    if (keys.isEmpty()) {
        return std::nullopt;
    }
    refresh();
    // Within each pass the class is tried before the instance name, and for each key the first
    // entry in scan order wins.
    const auto find = [&](auto matches) -> std::optional<QString> {
        for (const QString& key : keys) {
            for (const Entry& entry : m_entries) {
                if (matches(entry, key)) {
                    return entry.name;
                }
            }
        }
        return std::nullopt;
    };
    // Entries without StartupWMClass store an empty string, which never equals a key since empty
    // keys were dropped.
    if (auto name = find([](const Entry& e, const QString& key) { return e.startupWMClass == key; })) {
        return name;
    }
    if (auto name = find([](const Entry& e, const QString& key) { return e.id == key; })) {
        return name;
    }
    // Matches reverse-domain ids: key "editor" finds the id "org.example.editor".
    return find([](const Entry& e, const QString& key) { return e.id.endsWith(QLatin1Char('.') + key); });
}
