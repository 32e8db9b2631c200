#include "X11ClipboardHandOff.h"

#include "SupportLog.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QThread>

#include "X11Display.h" // after Qt: Xlib's macros clash with Qt's names

#include <poll.h>

#include <functional>
#include <memory>

// A connection with a window of its own to receive the manager's answer.
struct X11ClipboardHandOff::Connection {
    std::unique_ptr<X11Display> display;
    Window requestor = None; // for the saves asked while we run
    // The save asked on the way out has a window of its own: a late answer to an earlier request (one the
    // manager was slow to serve) must not be taken for it, or we would be gone while the manager still
    // fetches the clipboard from us.
    Window exitRequestor = None;
    int exitAnswers = 0; // SelectionNotify events for SAVE_TARGETS on `exitRequestor` seen so far
};

using HandOffConnection = X11ClipboardHandOff::Connection;

X11ClipboardHandOff::X11ClipboardHandOff() = default;
X11ClipboardHandOff::~X11ClipboardHandOff() = default;

HandOffConnection* X11ClipboardHandOff::connection() {
    if (!m_connection) {
        m_connection = std::make_unique<Connection>();
        Connection* created = m_connection.get();
        created->display = X11Display::open();
        if (created->display) {
            X11Display& x = *created->display;
            created->requestor = XCreateSimpleWindow(x.display(), x.root(), 0, 0, 1, 1, 0, 0, 0);
            created->exitRequestor = XCreateSimpleWindow(x.display(), x.root(), 0, 0, 1, 1, 0, 0, 0);
            const Atom saveTargets = x.atom("SAVE_TARGETS");
            x.addEventListener([created, saveTargets](XEvent& event) {
                if (event.type == SelectionNotify && event.xselection.requestor == created->exitRequestor &&
                    event.xselection.target == saveTargets) {
                    ++created->exitAnswers;
                }
            });
        }
    }
    return m_connection.get();
}

namespace {

bool onMainThread() {
    const QCoreApplication* app = QCoreApplication::instance();
    return app && app->thread() == QThread::currentThread();
}

enum class Reason { Nothing, NoManager };

// `shared` when we own the clipboard and a manager runs; else nothing to hand over, and why.
HandOffConnection* connectionForHandOff(const std::function<HandOffConnection*()>& connection,
                                        Reason* why = nullptr) {
    if (why) {
        *why = Reason::Nothing;
    }
    if (!onMainThread() || QGuiApplication::platformName() != QLatin1String("xcb")) {
        return nullptr;
    }
    const QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard || !clipboard->ownsClipboard()) {
        return nullptr;
    }
    HandOffConnection* shared = connection();
    if (!shared->display) {
        return nullptr;
    }
    X11Display& x = *shared->display;
    if (XGetSelectionOwner(x.display(), x.atom("CLIPBOARD_MANAGER")) == None) {
        if (why) {
            *why = Reason::NoManager;
        }
        return nullptr;
    }
    return shared;
}

void sendRequest(HandOffConnection& shared, Window requestor) {
    X11Display& x = *shared.display;
    // No property: the manager keeps every target the clipboard offers.
    XConvertSelection(x.display(), x.atom("CLIPBOARD_MANAGER"), x.atom("SAVE_TARGETS"), None, requestor,
                      CurrentTime);
    XFlush(x.display());
}

} // namespace

void X11ClipboardHandOff::requestSave() {
    if (HandOffConnection* shared = connectionForHandOff([this] { return connection(); })) {
        sendRequest(*shared, shared->requestor);
    }
}

bool X11ClipboardHandOff::handOverBeforeExit(std::chrono::milliseconds limit) {
    Reason why = Reason::Nothing;
    HandOffConnection* shared = connectionForHandOff([this] { return connection(); }, &why);
    if (!shared) {
        if (why == Reason::NoManager) {
            SupportLog::info(
                QStringLiteral("No clipboard manager runs: the clipboard's content ends with the app"));
        }
        return false;
    }
    X11Display& x = *shared->display;
    x.processEvents();
    const int answersBefore = shared->exitAnswers;
    sendRequest(*shared, shared->exitRequestor);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // The manager's requests reach the toolkit's connection: its event processing answers them.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents |
                                        QEventLoop::ExcludeSocketNotifiers);
        x.processEvents();
        if (shared->exitAnswers > answersBefore) {
            SupportLog::info(QStringLiteral("Handed the clipboard to the clipboard manager"));
            return true;
        }
        if (!QGuiApplication::clipboard()->ownsClipboard()) {
            // Some managers take the clipboard over without answering the request.
            SupportLog::info(QStringLiteral("The clipboard manager took the clipboard over"));
            return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            // Managers that keep a copy of every clipboard themselves (xfce4-clipman) answer late or not
            // at all, and take the clipboard over once we are gone.
            SupportLog::info(QStringLiteral("The clipboard manager has not answered within ") +
                             QString::number(limit.count()) +
                             QStringLiteral(" ms; a manager that keeps the clipboard itself takes it once "
                                            "the app has quit"));
            return false;
        }
        pollfd descriptor{ConnectionNumber(x.display()), POLLIN, 0};
        ::poll(&descriptor, 1, static_cast<int>(std::min<qint64>(left.count(), 5)));
    }
}
