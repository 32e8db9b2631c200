/*
 * Routes every kind of running out of memory that the program knows into fail(). install() sets
 * the new-handler, a terminate handler and a Qt message handler, and keeps the earlier terminate
 * and message handlers so that anything else still reaches them. setStarted() only changes
 * fail()'s wording.
 */
#include "OutOfMemory.h"

#include <QLatin1String>
#include <QString>
#include <QtGlobal>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <new>
#include <system_error>

#include <sys/resource.h>
#include <unistd.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace OutOfMemory {

namespace {

std::atomic<bool> g_started{false};
std::terminate_handler g_previousTerminate = nullptr;
QtMessageHandler g_previousMessages = nullptr;

// Writes the whole text to stderr without allocating: a short write goes on from where it stopped,
// EINTR is retried, and any other error or a zero write gives up, since nothing more can be done
// then.
void writeAll(const char* text) {
    size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t written = ::write(STDERR_FILENO, text, left);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return;
        }
        text += written;
        left -= size_t(written);
    }
}

void onNewFailed() {
    fail("an allocation failed");
}

// Only a std::bad_alloc, or a std::system_error with resource_unavailable_try_again (what
// std::thread throws when it cannot start a thread), ends in fail(); every other exception falls
// through to the earlier handler.
void onTerminate() {
    if (const std::exception_ptr current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::bad_alloc&) {
            fail("an allocation failed");
        } catch (const std::system_error& error) {
            if (error.code() == std::errc::resource_unavailable_try_again) {
                fail("a thread could not be started");
            }
        } catch (...) {
        }
    }
    if (g_previousTerminate) {
        g_previousTerminate();
    }
    // Reached when the earlier handler returns or there is none, so the process still ends.
    std::abort();
}

void onMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    // Qt goes on after a thread it needs failed to start, and later waits for it for good (the D-Bus
    // connection's thread, for one).
    if ((type == QtWarningMsg || type == QtCriticalMsg) &&
        message.startsWith(QLatin1String("QThread::start: Thread creation error"))) {
        fail("a thread could not be started");
    }
    if (g_previousMessages) {
        g_previousMessages(type, context, message);
    }
}

} // namespace

void install() {
    std::set_new_handler(onNewFailed);
    g_previousTerminate = std::set_terminate(onTerminate);
    g_previousMessages = qInstallMessageHandler(onMessage);
#if defined(__GLIBC__)
    rlimit space{};
    if (::getrlimit(RLIMIT_AS, &space) == 0 && space.rlim_cur != RLIM_INFINITY) {
        mallopt(M_ARENA_MAX, 2);
    }
#endif
}

void setStarted() {
    g_started = true;
}

// _exit ends the process without running static destructors or atexit handlers.
void fail(const char* what) {
    writeAll(g_started ? "Quillvane stopped: not enough memory ("
                       : "Quillvane could not start: not enough memory (");
    writeAll(what);
    writeAll(g_started
                 ? ").\n"
                 : "). Close other programs or raise the memory limit (ulimit -v) and start it again.\n");
    ::_exit(1);
}

} // namespace OutOfMemory
