/*
 * Loads and saves one JSON file for a store, turning each failure into a log line and a storage
 * notice instead of an exception. load reads the file under a size cap and hands the parsed value
 * to the caller's decoder. When decoding fails, wholly or in part, load moves the file aside so
 * later saves do not overwrite it; if that move fails, saves are refused while m_savesRefused
 * stays set. save writes synchronously and saveInBackground writes through the background writer,
 * both by atomic replacement. m_latestSave numbers the saves so that only the newest background
 * outcome updates notices and the retry.
 */
#include "JsonFileStore.h"

#include "AppLogger.h"
#include "AppPaths.h"
#include "AtomicFile.h"
#include "BackgroundFileWriter.h"
#include "Clock.h"
#include "IsoDate.h"
#include "JsonDecoding.h"
#include "StartupFile.h"
#include "StorageNotices.h"
#include "TextUtilities.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <exception>

#include <unistd.h>

namespace {

constexpr int kLeftOutLogged = 5; // entries left out that are described one by one in the log

// Far above what the stores grow to (10,000 notes of five minutes of speech each weigh 42 MB),
// and low enough that reading and parsing a file that slipped in stays a matter of a second or two.
constexpr qint64 kMaxFileBytes = 128LL * 1024 * 1024;

const auto kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
// A folder also needs the owner's execute bit so its entries can be reached.
const auto kOwnerOnlyFolder = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

// Whether this process may create files in `folder` (false for a read-only mount, whoever we are).
bool writableFolder(const QString& folder) {
    // euidaccess checks against the effective user id. It asks for write and search together
    // because creating a file in a folder needs both.
    return ::euidaccess(QFile::encodeName(folder).constData(), W_OK | X_OK) == 0;
}

// There is one key per folder, so every store in that folder reports and withdraws the same shared
// notice.
QString readOnlyKey(const QString& folder) {
    return QStringLiteral("read-only:") + folder;
}

// The folder notice shared by every store in it.
void noticeReadOnlyFolder(const QString& folder) {
    StorageNotices::instance().report(
        readOnlyKey(folder),
        QStringLiteral("The folder %1 cannot be written to: changes to your history, notes and knowledge "
                       "base are not saved.")
            .arg(folder));
}

QString describe(const std::exception& error) {
    // A DecodingError supplies its own description; any other exception supplies only what().
    if (const auto* decoding = dynamic_cast<const DecodingError*>(&error)) {
        return decoding->description();
    }
    return QString::fromUtf8(error.what());
}

} // namespace

JsonFileStore::JsonFileStore(const QString& fileName, QString subject, const QString& folder)
    : m_subject(std::move(subject)) {
    // An empty folder argument means the app's data folder. If that is empty too, m_filePath stays
    // empty, so load returns false and every save fails with a log line only.
    const QString base = folder.isEmpty() ? AppPaths::dataFolder() : folder;
    if (!base.isEmpty()) {
        m_filePath = QDir(base).filePath(fileName);
    }
}

bool JsonFileStore::load(const std::function<void(const QJsonValue&)>& decode) {
    // The list is cleared first so entries left out by an earlier load do not count for this one.
    m_leftOut.clear();
    if (m_filePath.isEmpty()) {
        return false;
    }
    const QString folder = QFileInfo(m_filePath).absolutePath();
    // This check runs before the existence test, so a read-only folder is reported even when the
    // file does not exist yet.
    if (QFileInfo(folder).isDir() && !writableFolder(folder)) {
        AppLogger::error(QStringLiteral("The %1 cannot be saved: the folder %2 is not writable: %3")
                             .arg(m_subject, folder, Text::systemErrorText(errno)));
        noticeReadOnlyFolder(folder);
    }
    if (!QFileInfo::exists(m_filePath)) {
        return false;
    }
    if (m_ownerOnly) {
        // Written by an earlier version with the umask's mode: the user's words are theirs alone.
        const QFileInfo info(m_filePath);
        // Only a regular file that is not a link and has bits beyond owner read and write is
        // tightened, e.g. 0644 becomes 0600. A symlink is left alone so the mode of what it points
        // to is not changed.
        if (info.isFile() && !info.isSymLink() &&
            (info.permissions() & ~(kOwnerOnly | QFileDevice::ReadUser | QFileDevice::WriteUser))) {
            QFile::setPermissions(m_filePath, kOwnerOnly);
        }
    }
    QString failure;
    // Missing here means the file vanished after the exists check and is treated as no file.
    // Refused becomes a failure described by the path and the reader's problem text.
    const StartupFile::Result file = StartupFile::read(m_filePath, kMaxFileBytes);
    if (file.status == StartupFile::Status::Missing) {
        return false;
    }
    if (file.status == StartupFile::Status::Refused) {
        failure = m_filePath + QLatin1Char(' ') + file.problem;
    } else {
        try {
            // A throw from parsing or from decode fails the whole file.
            decode(JsonDecode::parse(file.bytes));
        } catch (const std::exception& error) {
            failure = describe(error);
            // A whole-file failure discards any entries noted before the throw, so only the
            // failure branch below runs.
            m_leftOut.clear();
        }
    }
    if (failure.isEmpty() && m_leftOut.isEmpty()) {
        return true;
    }
    if (failure.isEmpty()) {
        // Some entries could not be decoded: the rest is kept, and the file as it was goes aside.
        for (qsizetype i = 0; i < m_leftOut.size() && i < kLeftOutLogged; ++i) {
            AppLogger::error(
                QStringLiteral("Failed to load an entry of the %1: %2").arg(m_subject, m_leftOut.at(i)));
        }
        AppLogger::error(QStringLiteral("Left out %1 unreadable entries of the %2")
                             .arg(QString::number(m_leftOut.size()), m_subject));
        // If the file cannot be moved aside, the decoded part is still used. setAside has already
        // refused saves and posted its own notice, so no partial-read notice follows.
        if (!setAside()) {
            return true;
        }
        StorageNotices::instance().report(
            m_filePath,
            QStringLiteral("Part of your %1 could not be read (%2 left out). The file as it was is "
                           "kept at %3")
                .arg(noticeName(), QString::number(m_leftOut.size()), m_setAsidePath));
        return true;
    }
    AppLogger::error(QStringLiteral("Failed to load %1: %2").arg(m_subject, failure));
    if (setAside()) {
        StorageNotices::instance().report(m_filePath,
                                          QStringLiteral("Your %1 could not be read. The file is kept at %2")
                                              .arg(noticeName(), m_setAsidePath));
    }
    // false means nothing usable was loaded, whether or not the file was moved aside.
    return false;
}

bool JsonFileStore::setAside() {
    QString error;
    // The aside name is stamped with the time from Clock, and on success the path is kept for the
    // notices.
    const QString target =
        StartupFile::setAside(m_filePath, StartupFile::stampOf(Clock::current().now()), &error);
    if (!target.isEmpty()) {
        m_setAsidePath = target;
        AppLogger::error(QStringLiteral("Set aside the unreadable %1 file path=%2").arg(m_subject, target));
        return true;
    }
    // While this flag is set, every later prepareSave fails, so the unreadable file is never
    // replaced.
    m_savesRefused = true;
    AppLogger::error(QStringLiteral("Failed to set aside the unreadable %1 file path=%2 error=%3")
                         .arg(m_subject, m_filePath, error));
    StorageNotices::instance().report(
        m_filePath, QStringLiteral("Your %1 could not be read, and nothing is saved over the file %2 "
                                   "until it is moved away.")
                        .arg(noticeName(), m_filePath));
    return false;
}

void JsonFileStore::noticeSaveFailure(const QString& why) {
    const QString folder = QFileInfo(m_filePath).absolutePath();
    // A read-only folder gets the shared folder notice instead of a per-file one.
    if (QFileInfo(folder).isDir() && !writableFolder(folder)) {
        noticeReadOnlyFolder(folder);
        return;
    }
    // With a retry installed the text promises another attempt. The "save:" key lets noteSaved
    // withdraw this notice.
    const QString text = m_retry ? QStringLiteral("Your %1 could not be saved yet: %2 (%3). Quillvane tries "
                                                  "again until it is saved.")
                                 : QStringLiteral("Your %1 could not be saved: %2 (%3)");
    StorageNotices::instance().report(QStringLiteral("save:") + m_filePath,
                                      text.arg(noticeName(), why, m_filePath));
}

void JsonFileStore::retryFailedSaves(std::function<void()> save, Scheduler* scheduler) {
    // This replaces any earlier retry; from then on saveStarted, failSave and noteSaved report to
    // it.
    m_retry = std::make_unique<SaveRetry>(std::move(save), scheduler);
}

JsonFileStore::~JsonFileStore() {
    // m_context exists only once a background save was submitted. Waiting lets pending writes
    // finish before the context object and this store are destroyed.
    if (m_context) {
        BackgroundFileWriter::waitUntilWritten();
    }
}

bool JsonFileStore::failSave(const QString& why) {
    AppLogger::error(QStringLiteral("Failed to save %1: %2").arg(m_subject, why));
    // Without a path, or once saves are refused, only the log line is written: there is no notice
    // and no retry.
    if (!m_filePath.isEmpty() && !m_savesRefused) {
        noticeSaveFailure(why);
        if (m_retry) {
            m_retry->failed();
        }
    }
    return false;
}

void JsonFileStore::noteSaved() {
    // A success withdraws both the per-file save notice and the folder's read-only notice.
    StorageNotices::instance().withdraw(QStringLiteral("save:") + m_filePath);
    StorageNotices::instance().withdraw(readOnlyKey(QFileInfo(m_filePath).absolutePath()));
    if (m_retry) {
        m_retry->written();
    }
}

void JsonFileStore::saveStarted() {
    // Every save bumps the counter before any check, so even a save that fails in prepareSave
    // supersedes older background writes.
    ++m_latestSave;
    if (m_retry) {
        m_retry->started();
    }
}

bool JsonFileStore::prepareSave() {
    if (m_filePath.isEmpty()) {
        return failSave(QStringLiteral("No folder is available for the file"));
    }
    if (m_savesRefused) {
        return failSave(QStringLiteral("The unreadable file %1 could not be set aside and is kept as it is")
                            .arg(m_filePath));
    }
    const QString folder = QFileInfo(m_filePath).absolutePath();
    if (!QFileInfo(folder).isDir()) {
        // A missing folder is created on the first save, and owner-only stores then set it to rwx
        // for the owner alone.
        if (!AppPaths::makeOwnerOnlyPath(folder)) {
            return failSave(QStringLiteral("Could not create the folder %1").arg(folder));
        }
        if (m_ownerOnly) {
            QFile::setPermissions(folder, kOwnerOnlyFolder);
        }
    }
    return true;
}

bool JsonFileStore::save(const std::function<QJsonValue()>& encode) {
    saveStarted();
    if (!prepareSave()) {
        return false;
    }
    QByteArray text;
    try {
        // An exception from encode becomes a failed save instead of escaping to the caller.
        text = JsonEncode::compactText(encode());
    } catch (const std::exception& error) {
        return failSave(describe(error));
    }
    QString why;
    const auto mode = m_ownerOnly ? AtomicFile::OwnerOnly : AtomicFile::KeepMode;
    if (!AtomicFile::replace(m_filePath, text, &why, mode)) {
        return failSave(why); // the file keeps its previous content
    }
    noteSaved();
    return true;
}

void JsonFileStore::saveInBackground(std::function<QJsonValue()> encode, std::function<void(bool)> done) {
    const auto finish = [done](bool written) {
        if (done) {
            done(written);
        }
    };
    saveStarted();
    if (!prepareSave()) {
        finish(false);
        return;
    }
    if (!m_context) {
        // The context is created lazily for the completion callbacks, and its presence tells the
        // destructor to wait.
        m_context = std::make_unique<QObject>();
    }
    BackgroundFileWriter::submit(
        m_filePath, m_ownerOnly ? AtomicFile::OwnerOnly : AtomicFile::KeepMode,
        [encode = std::move(encode)] { return JsonEncode::compactText(encode()); }, m_context.get(),
        [this, finish, save = m_latestSave](bool written, const QString& error) {
            if (save != m_latestSave) {
                // A newer save holds everything this one did: its outcome is the one that counts.
                if (!written) {
                    AppLogger::error(QStringLiteral("Failed to save %1: %2").arg(m_subject, error));
                }
            } else if (written) {
                noteSaved();
            } else {
                failSave(error); // the file keeps its previous content
            }
            // done hears this write's own outcome in every case, even when a newer save superseded
            // it.
            finish(written);
        });
}

QUuid JsonFileStore::parseId(const QString& text, const QString& path) {
    // Only the hyphenated 8-4-4-4-12 form is accepted. Braced or unhyphenated text, which
    // QUuid::fromString could also read, throws a DecodingError instead.
    static const QRegularExpression pattern(
        QStringLiteral("^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$"));
    if (!pattern.match(text).hasMatch()) {
        throw DecodingError(DecodingError::Kind::DataCorrupted, path,
                            QStringLiteral("Attempted to decode UUID from invalid UUID string."));
    }
    return QUuid::fromString(text);
}

QDateTime JsonFileStore::parseDate(const QString& text, const QString& path) {
    static const QRegularExpression wholeSeconds(
        QStringLiteral(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(?:Z|[+-]\d{2}:\d{2})$)"));
    std::optional<QDateTime> moment;
    if (wholeSeconds.match(text).hasMatch()) {
        // A string that matches the shape still fails if IsoDate::parse returns nothing, and both
        // cases throw the same error.
        moment = IsoDate::parse(text);
    }
    if (!moment) {
        throw DecodingError(DecodingError::Kind::DataCorrupted, path,
                            QStringLiteral("Expected date string to be ISO8601-formatted."));
    }
    return *moment;
}
