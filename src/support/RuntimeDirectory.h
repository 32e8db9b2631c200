#pragma once

#include <QString>
#include <QStringList>

// The program's private folder for temporary files (recordings, the runtime log) and for the instance
// lock: $XDG_RUNTIME_DIR/quillvane, else /tmp/quillvane-<uid>, else (when another user took that name
// first) "quillvane/runtime-<host name>" in the user's cache folder. It is created with mode 0700 and
// must belong to the current user and not be a symbolic link; a folder that fails these checks is not
// used. The choice depends on the user and the environment only, so every start of the same user in
// the same session finds the same folder (and the running instance's lock).
namespace RuntimeDirectory {

// The folders tried, in order.
QStringList candidates();

// The folder's path, created if needed, or an empty string when no safe folder can be had
// (the reason is in `errorMessage` when given).
QString path(QString* errorMessage = nullptr);

// Applies the same rules to one candidate folder; exposed for tests.
bool ensurePrivateDirectory(const QString& directory, QString* errorMessage = nullptr);

} // namespace RuntimeDirectory
