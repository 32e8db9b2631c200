#pragma once

#include <QString>

// Where the application keeps the user's data: "$XDG_DATA_HOME/quillvane" (the platform's writable
// generic data folder plus "quillvane"). The folders are named here only; whoever writes into them
// creates them.
namespace AppPaths {

// The app's data folder. When the platform names no data folder, "quillvane" under the private runtime
// folder; empty when neither can be had.
QString dataFolder();

// "<data folder>/Retry": the last recording kept for a retry. Empty when there is no data folder.
QString retryFolder();

// Creates `folder` and every missing folder above it, each its owner's only (0700), whatever the umask
// says; folders that exist already are left as they are. Whether `folder` is a folder afterwards.
bool makeOwnerOnlyPath(const QString& folder);

// A folder of ours that exists with group or other bits is made its owner's only (0700); links and
// other people's folders are left alone.
void keepOwnerOnly(const QString& folder);

// At start, before anything is read from or saved to `dataFolder` (the data folder, or the folder a
// test puts in its place): the folder and its Retry folder, where they exist, are made their owner's
// only (0700) when they are wider and ours (a data folder that is a link: the folder it leads to, when
// that is ours); something other than a folder where Retry belongs (a file, a
// link) is renamed aside ("Retry.corrupt-<stamp>") and Home says so, so that a failed recording can be
// kept there.
void checkDataFolders(const QString& dataFolder);

} // namespace AppPaths
