#include "OrderlyExit.h"

#include "ClipboardHandOff.h"
#include "DesktopStateGuard.h"
#include "PlatformServices.h"
#include "SupportLog.h"
#include "linux/TerminationSignals.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>

#include "X11Display.h" // after Qt: Xlib's macros clash with Qt's names

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <utility>

#include <unistd.h>

namespace {

std::mutex g_flushMutex;
std::map<int, std::function<void()>>& flushes() {
    static auto* registered = new std::map<int, std::function<void()>>;
    return *registered;
}
int g_nextFlushId = 1;

// The desktop's parts the way out uses, kept to the end (never destroyed: an exit() may run them while
// statics are torn down).
std::atomic<DesktopStateGuard*> g_guard{nullptr};
std::atomic<ClipboardHandOff*> g_handOff{nullptr};

void keep(const PlatformServices& desktop) {
    if (desktop.stateGuard) {
        g_guard.store((new std::shared_ptr<DesktopStateGuard>(desktop.stateGuard))->get());
    }
    if (desktop.clipboardHandOff) {
        g_handOff.store((new std::shared_ptr<ClipboardHandOff>(desktop.clipboardHandOff))->get());
    }
}

std::atomic<bool> g_leaving{false};
std::atomic<bool> g_flushing{false};

bool onMainThread() {
    const QCoreApplication* app = QCoreApplication::instance();
    return app && app->thread() == QThread::currentThread();
}

void runFlushes() {
    std::map<int, std::function<void()>> pending;
    {
        std::lock_guard lock(g_flushMutex);
        pending = flushes();
    }
    for (auto& [id, flush] : pending) {
        flush();
    }
}

// `viaLeave`: the application's own way out, after its event loop ended (not an exit() from anywhere).
[[noreturn]] void finish(int status, bool displayUsable, bool viaLeave) {
    // A second call comes from inside the first one's undo actions or flushes (the X I/O error handler
    // when the display died under an undo, an exit() in a library): what is still under way is given up,
    // the rest of the way out is the same. What needs no X has run first in any case.
    if (!g_leaving.exchange(true)) {
        if (DesktopStateGuard* guard = g_guard.load()) {
            if (displayUsable && onMainThread()) {
                guard->undoAll();
            } else {
                guard->undoWithoutDisplay();
            }
        }
    }
    if (!g_flushing.exchange(true)) {
        runFlushes();
        // The clipboard we own (the user's content put back after a paste, or text copied in our windows)
        // would end with us: the desktop's clipboard manager takes it first, when one runs.
        ClipboardHandOff* handOff = g_handOff.load();
        if (handOff && viaLeave && displayUsable && onMainThread()) {
            handOff->handOverBeforeExit();
        }
    }
    SupportLog::flush();
    std::fflush(nullptr);
    ::_exit(status);
}

void onDisplayLost() {
    SupportLog::error(QStringLiteral("Lost the connection to the X server; quitting"));
    finish(1, false, false);
}

// Someone called exit() (or main returned) without going through leave().
void onStrayExit(int status, void*) {
    if (g_leaving.load()) {
        return;
    }
    SupportLog::error(QStringLiteral("Exiting outside the orderly exit path status=") +
                      QString::number(status));
    finish(status, true, false);
}

} // namespace

void OrderlyExit::install(const PlatformServices& desktop) {
    handleTerminationSignals(desktop);
    X11Display::setConnectionLostHandler(&onDisplayLost);
    ::on_exit(&onStrayExit, nullptr);
}

void OrderlyExit::handleTerminationSignals(const PlatformServices& desktop) {
    keep(desktop);
    static QPointer<TerminationSignals> signalsHandler;
    if (!signalsHandler && QCoreApplication::instance()) {
        signalsHandler = new TerminationSignals(QCoreApplication::instance());
        QObject::connect(signalsHandler, &TerminationSignals::received, [](int signal) {
            SupportLog::info(QStringLiteral("Quitting on ") + TerminationSignals::name(signal));
            if (DesktopStateGuard* guard = g_guard.load()) {
                guard->undoAll();
            }
            // exit(), not quit(): Qt's quit() first asks every window to close and gives up when one
            // declines (the dashboard hides instead of closing while a tray icon can bring it back).
            // A termination signal is not a request a window may turn down.
            QCoreApplication::exit(0);
        });
    }
}

int OrderlyExit::addFlush(std::function<void()> flush) {
    std::lock_guard lock(g_flushMutex);
    const int id = g_nextFlushId++;
    flushes().emplace(id, std::move(flush));
    return id;
}

void OrderlyExit::removeFlush(int id) {
    std::lock_guard lock(g_flushMutex);
    flushes().erase(id);
}

void OrderlyExit::leave(int status) {
    finish(status, true, true);
}
