/*
 * Keeps a per-user autostart desktop entry for the app and reports its state through properties.
 * The constructor settles three inputs: the config folder, the installed program (found by
 * scanning application entries) and the running binary. status() reads the entry through
 * mainGroupOf, and publish() turns a status into the enabled flag, the status text and a target
 * note, emitting signals only on change. refresh() publishes and then applies a one-time first-run
 * default, while setEnabled() writes or removes the entry. Both paths record kDefaultConfiguredKey
 * in UserDefaults so the default never overrides a choice already made.
 */
#include "LaunchAtLoginManager.h"

#include "AppLogger.h"
#include "AppPaths.h"
#include "AtomicFile.h"
#include "StartupFile.h"
#include "UserDefaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QStandardPaths>

namespace {

// One name serves two purposes: it is the application entry searched for in the applications
// folders, and it is the file written under autostart.
const QString kEntryName = QStringLiteral("quillvane.desktop");

// A desktop entry is a few hundred bytes.
constexpr qint64 kMaxEntryBytes = 1024 * 1024;

// Used when the constructor gets no config folder; the autostart folder is made under it.
QString defaultConfigHome() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
}

// A desktop entry value is quoted when it holds characters the Exec syntax reserves.
QString quotedProgram(const QString& program) {
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    // Any one reserved character makes the whole value quoted, such as the space in /opt/My
    // App/quillvane.
    bool needsQuotes = false;
    for (const QChar c : program) {
        needsQuotes = needsQuotes || reserved.contains(c);
    }
    if (!needsQuotes) {
        return program;
    }
    // Escapes in two layers so the value survives both decodings on the read side. Exec quoting
    // puts a backslash before a backslash, double quote, backtick or dollar sign, and string-value
    // escaping then doubles every backslash. So one backslash becomes four, and $ becomes two
    // backslashes and $. unescapedValue halves them and firstExecWord drops the quoting one,
    // giving the path back.
    QString escaped = program;
    // Backslashes are replaced first so that the backslashes added for the other three characters
    // are not doubled again.
    escaped.replace(QLatin1String("\\"), QLatin1String("\\\\\\\\"));
    escaped.replace(QLatin1String("\""), QLatin1String("\\\\\""));
    escaped.replace(QLatin1String("`"), QLatin1String("\\\\`"));
    escaped.replace(QLatin1String("$"), QLatin1String("\\\\$"));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

// A string value with the desktop-entry escapes (\s \n \t \r \\) undone.
QString unescapedValue(const QString& value) {
    QString out;
    for (qsizetype i = 0; i < value.size(); ++i) {
        // A backslash that is the last character has nothing to escape and is kept as it is.
        if (value[i] != QLatin1Char('\\') || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        const QChar next = value[++i];
        // Any escape other than s, n, t and r yields the escaped character itself, so a doubled
        // backslash gives one backslash.
        out += next == QLatin1Char('s')   ? QChar(' ')
               : next == QLatin1Char('n') ? QChar('\n')
               : next == QLatin1Char('t') ? QChar('\t')
               : next == QLatin1Char('r') ? QChar('\r')
                                          : next;
    }
    return out;
}

// The first word of an Exec value: up to the first blank, or a double-quoted word in which a backslash
// takes the next character as it is.
QString firstExecWord(const QString& exec) {
    // Unquoted, the word ends at any whitespace, so /usr/bin/quillvane --hidden gives
    // /usr/bin/quillvane; quoted, "/opt/My App/q" -x gives /opt/My App/q.
    const QString text = exec.trimmed();
    if (!text.startsWith(QLatin1Char('"'))) {
        const qsizetype blank = text.indexOf(QRegularExpression(QStringLiteral("\\s")));
        return blank < 0 ? text : text.left(blank);
    }
    QString word;
    for (qsizetype i = 1; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('\\') && i + 1 < text.size()) {
            word += text[++i];
        } else if (text[i] == QLatin1Char('"')) {
            return word;
        } else {
            word += text[i];
        }
    }
    // An unterminated quote yields an empty word, even one ending in a lone backslash;
    // resolvedProgram rejects it and publish treats it as no program.
    return {}; // unterminated quote
}

// The keys of the [Desktop Entry] group; none when the file cannot be read.
// Like any file read at start-up, a named pipe, a device or a huge file at the path is not read at all.
std::optional<QHash<QString, QString>> mainGroupOf(const QString& path) {
    // Any status other than Read, such as a pipe, a device or a file over kMaxEntryBytes, makes
    // the entry unknown rather than empty.
    const StartupFile::Result file = StartupFile::read(path, kMaxEntryBytes);
    if (file.status != StartupFile::Status::Read) {
        return std::nullopt; // the status says it cannot be used
    }
    QHash<QString, QString> keys;
    bool inMainGroup = false;
    for (const QByteArray& rawLine : file.bytes.split('\n')) {
        const QString line = QString::fromUtf8(rawLine).trimmed();
        // Any group header switches groups, and only keys under an exact [Desktop Entry] line are
        // kept, so keys in action groups are ignored.
        if (line.startsWith(QLatin1Char('['))) {
            inMainGroup = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // eq > 0 drops lines with no '=' and lines that start with '='; comment lines are skipped
        // even when they contain '='.
        if (inMainGroup && eq > 0 && !line.startsWith(QLatin1Char('#'))) {
            const QString key = line.left(eq).trimmed();
            // When a key repeats, the first value wins.
            if (!keys.contains(key)) {
                // The value is trimmed before it is unescaped, so an encoded leading space (\s)
                // survives.
                keys.insert(key, unescapedValue(line.mid(eq + 1).trimmed()));
            }
        }
    }
    return keys;
}

// Case-insensitive, so TRUE counts; a missing key reads as an empty value, which is neither true
// nor false.
bool isTrue(const QString& value) {
    return value.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
}

bool isFalse(const QString& value) {
    return value.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0;
}

// An executable file for `program`: itself when absolute, else looked up through PATH.
std::optional<QString> resolvedProgram(const QString& program) {
    if (program.isEmpty()) {
        return std::nullopt;
    }
    // An absolute path counts only if it is an existing executable regular file. A relative path
    // with a slash, like bin/quillvane, is refused rather than resolved against the working
    // folder. A bare name is looked up on PATH with findExecutable.
    if (QDir::isAbsolutePath(program)) {
        const QFileInfo info(program);
        return info.isFile() && info.isExecutable() ? std::optional<QString>(program) : std::nullopt;
    }
    if (program.contains(QLatin1Char('/'))) {
        return std::nullopt;
    }
    const QString found = QStandardPaths::findExecutable(program);
    return found.isEmpty() ? std::nullopt : std::optional<QString>(found);
}

// Resolves symlinks, so a PATH link to the installed file compares equal to it; canonicalFilePath
// is empty for a path that does not exist, and the absolute path is then used so a missing program
// can still be compared.
QString canonical(const QString& path) {
    const QFileInfo info(path);
    const QString resolved = info.canonicalFilePath();
    return resolved.isEmpty() ? info.absoluteFilePath() : resolved;
}

} // namespace

// An empty argument selects the default: the generic config folder, the program found by
// findInstalledProgram, or this process's own executable.
LaunchAtLoginManager::LaunchAtLoginManager(UserDefaults& defaults, QString configHome,
                                           QString installedProgram, QString runningProgram, QObject* parent)
    : QObject(parent), m_defaults(defaults),
      m_configHome(configHome.isEmpty() ? defaultConfigHome() : std::move(configHome)),
      m_installed(installedProgram.isEmpty() ? findInstalledProgram()
                                             : std::optional<QString>(std::move(installedProgram))),
      m_running(runningProgram.isEmpty() ? QCoreApplication::applicationFilePath()
                                         : std::move(runningProgram)) {}

std::optional<QString> LaunchAtLoginManager::findInstalledProgram() {
    // locateAll lists matches in search order. The first entry whose Exec word resolves to an
    // executable wins; unreadable and unresolvable entries are skipped.
    for (const QString& path : QStandardPaths::locateAll(QStandardPaths::ApplicationsLocation, kEntryName)) {
        const auto keys = mainGroupOf(path);
        if (!keys) {
            continue;
        }
        if (auto program = resolvedProgram(firstExecWord(keys->value(QStringLiteral("Exec"))))) {
            return program;
        }
    }
    return std::nullopt;
}

QString LaunchAtLoginManager::entryPath() const {
    // Gives <config>/autostart/quillvane.desktop.
    return QDir(m_configHome).filePath(QStringLiteral("autostart/") + kEntryName);
}

std::optional<QString> LaunchAtLoginManager::entryProgram() const {
    // nullopt when the entry cannot be read; an empty string when it has no Exec or its quote is
    // unterminated.
    const auto keys = mainGroupOf(entryPath());
    if (!keys) {
        return std::nullopt;
    }
    return firstExecWord(keys->value(QStringLiteral("Exec")));
}

LaunchAtLoginManager::Status LaunchAtLoginManager::status() const {
    // An absent file is NotRegistered, while a present file that cannot be read is Unavailable.
    if (!QFileInfo::exists(entryPath())) {
        return Status::NotRegistered;
    }
    const auto keys = mainGroupOf(entryPath());
    if (!keys) {
        return Status::Unavailable;
    }
    // Only the [Desktop Entry] group counts; either key is how a desktop's startup settings switch an
    // entry off without removing it.
    if (isTrue(keys->value(QStringLiteral("Hidden"))) ||
        isFalse(keys->value(QStringLiteral("X-GNOME-Autostart-enabled")))) {
        return Status::NotRegistered;
    }
    return Status::Enabled;
}

void LaunchAtLoginManager::refresh() {
    // Publishes the entry as it stands before the first-run default may register it;
    // configureDefaultIfNeeded publishes Enabled itself when it does.
    publish(status());
    configureDefaultIfNeeded(status());
}

void LaunchAtLoginManager::setEnabled(bool enabled) {
    if (enabled) {
        // Prefers the installed program, so enabling from a build tree still points the entry at
        // the installed copy when one was found.
        const QString program = m_installed.value_or(m_running);
        QString error;
        if (registerEntry(program, error)) {
            AppLogger::info(QStringLiteral("Enabled launch at login for ") + program);
        } else {
            AppLogger::error(QStringLiteral("Failed to enable launch at login: ") + error);
        }
    } else if (QFileInfo::exists(entryPath())) {
        QFile entry(entryPath());
        if (entry.remove()) {
            AppLogger::info(QStringLiteral("Disabled launch at login"));
        } else {
            AppLogger::error(QStringLiteral("Failed to disable launch at login: ") + entry.errorString());
        }
    }
    // Recorded even when the write or removal failed, so the first-run default never overrides an
    // explicit choice.
    m_defaults.setBool(kDefaultConfiguredKey, true);
    publish(status());
}

void LaunchAtLoginManager::publish(Status status) {
    const bool enabled = status == Status::Enabled;
    const QString text = status == Status::Enabled         ? kEnabledText
                         : status == Status::NotRegistered ? kNotRegisteredText
                                                           : kUnavailableText;
    QString target;
    if (enabled) {
        // The target note appears only for an enabled entry whose program is not the installed
        // one. It uses kOtherTargetText when that program resolves and kMissingTargetText when it
        // does not. With no installed program known, every named program counts as different.
        const QString program = entryProgram().value_or(QString());
        const std::optional<QString> resolved = resolvedProgram(program);
        const bool installed =
            m_installed && canonical(resolved.value_or(program)) == canonical(*m_installed);
        if (!program.isEmpty() && !installed) {
            target = (resolved ? kOtherTargetText : kMissingTargetText).arg(program);
        }
    }
    // Each property signals only when its value changes, so repeated refreshes emit nothing.
    if (m_isEnabled != enabled) {
        m_isEnabled = enabled;
        emit isEnabledChanged();
    }
    if (m_statusText != text) {
        m_statusText = text;
        emit statusTextChanged();
    }
    if (m_targetText != target) {
        m_targetText = target;
        emit targetTextChanged();
    }
}

void LaunchAtLoginManager::configureDefaultIfNeeded(Status current) {
    // Once the key exists, whether set here or by setEnabled, nothing is done again.
    if (m_defaults.contains(kDefaultConfiguredKey)) {
        return;
    }
    if (!m_installed) {
        // A build tree must not register itself: at the next login it would start without what the run
        // set up around it. The installed program makes the first-run choice when it first runs.
        if (!m_toldNotInstalled) {
            m_toldNotInstalled = true;
            AppLogger::info(QStringLiteral("Launch at login left off: Quillvane is not installed (running ") +
                            m_running + QLatin1Char(')'));
        }
        return;
    }
    // Only NotRegistered is acted on. That includes an entry switched off with Hidden or
    // X-GNOME-Autostart-enabled=false, which registerEntry overwrites; Enabled and Unavailable are
    // left alone.
    if (current == Status::NotRegistered) {
        QString error;
        if (registerEntry(*m_installed, error)) {
            publish(Status::Enabled);
            AppLogger::info(QStringLiteral("Enabled launch at login by default on first run"));
        } else {
            AppLogger::error(QStringLiteral("Failed to enable launch at login by default: ") + error);
        }
    }
    // Set whether or not registration succeeded, so a failure is not retried on later refreshes.
    m_defaults.setBool(kDefaultConfiguredKey, true);
}

bool LaunchAtLoginManager::registerEntry(const QString& program, QString& error) const {
    const QString folder = QFileInfo(entryPath()).absolutePath();
    // Nothing is written unless AppPaths::makeOwnerOnlyPath reports success for the folder.
    if (!AppPaths::makeOwnerOnlyPath(folder)) {
        error = QStringLiteral("cannot create the autostart folder %1").arg(folder);
        return false;
    }
    // The written entry has no Hidden key and X-GNOME-Autostart-enabled=true, so status() reads it
    // as Enabled. Exec holds only the quoted program, which entryProgram reads back through
    // firstExecWord.
    const QString entry = QStringLiteral("[Desktop Entry]\n"
                                         "Type=Application\n"
                                         "Name=Quillvane\n"
                                         "Comment=Push-to-talk dictation\n"
                                         "Exec=%1\n"
                                         "Icon=quillvane\n"
                                         "Terminal=false\n"
                                         "X-GNOME-Autostart-enabled=true\n")
                              .arg(quotedProgram(program));
    // Writes the whole entry at once; error is filled on failure.
    return AtomicFile::replace(entryPath(), entry.toUtf8(), &error);
}
