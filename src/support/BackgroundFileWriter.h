#pragma once

#include "AtomicFile.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>

// Replaces files whole (AtomicFile) on a thread of its own, so that writing a large file never holds up
// the window. The bytes are made on that thread too, from a copy of the data the caller hands over.
//
// Jobs run one at a time in the order they came; a job still waiting when a newer one for the same file
// comes is not written on its own (the newer holds everything it did), and both are told the newer one's
// outcome. Each outcome reaches `done` on the thread of `context`, through its event loop. The context
// must outlive its jobs: whoever destroys it first waits with waitUntilWritten() (its outcomes not yet
// delivered then go with it). A file is written once `done` says so: until then a killed process may
// lose it.
namespace BackgroundFileWriter {

// Makes the file's bytes; may throw a std::exception (its what() becomes the error).
using Make = std::function<QByteArray()>;
using Done = std::function<void(bool written, const QString& error)>;

void submit(const QString& path, AtomicFile::Mode mode, Make make, QObject* context, Done done);

// Returns once every job submitted so far (from any thread) is written or has failed: for the way out and
// for whoever must read the file now. Their `done` still comes later, through the event loop.
void waitUntilWritten();

} // namespace BackgroundFileWriter
