#pragma once

#include <QString>
#include <QStringList>

// Fills the process environment from the first ".env" file found near the working directory or the
// executable, never replacing a variable that is already set. Only the variables the app reads are
// taken (isAllowedName()): a stray ".env" in the home folder must not set PATH or LD_PRELOAD for every
// program the app starts. The other names are logged, without their values, and left alone.
//
// A ".env" file may send the session elsewhere, so only the user's own is read: owned by the user (or by
// root), writable by nobody else, in a folder nobody else can change. Anyone else's (one put in /tmp,
// above a working folder there, by another user) is passed over with a log line, as if it were not there;
// one of the user's own that is refused is passed over too, and named by refusedOwnFiles().
class EnvLoader {
public:
    EnvLoader() = delete;

    // Searches the candidates in order and loads the first one that can be read: one that is refused
    // (another user's, or the user's own that is not a private regular file of UTF-8 text) or that
    // vanished meanwhile is passed over.
    static void loadIfPresent();

    // Why each of the user's own ".env" files that the search met was not read ("<path> was not read: it
    // can be changed by other users (mode 0664)."): the user is told, as the file looks as if it counted.
    static QStringList refusedOwnFiles();

    // The file that set `name`, when a ".env" file did (empty otherwise).
    static QString fileThatSet(const QString& name);

    // The ordered, de-duplicated candidate paths for a working directory and the folder of the running
    // executable (its resource folder "../share/quillvane" is used when it exists).
    static QStringList candidatePaths(const QString& workingDirectory, const QString& executableDirectory);

    // Reads one file into the environment; a file that cannot be read as UTF-8 text has no effect, and
    // neither has anything that is not a regular file of a sane size (a named pipe is never opened to
    // wait on), or another user's. Whether the file was read; what kept it from being read is logged.
    static bool loadEnvFile(const QString& path);

    // The app's own "QUILLVANE_*" names, the Google client-secret file and the Microsoft sign-in
    // settings (MICROSOFT_CLIENT_ID, MICROSOFT_TENANT_ID, MICROSOFT_REDIRECT_URI). A name with a control
    // character is none of them. A value holding a NUL is refused too (it would be set cut short).
    static bool isAllowedName(const QString& name);
};
