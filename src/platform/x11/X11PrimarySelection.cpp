#include "X11PrimarySelection.h"

#include "X11Display.h"
#include "X11SelectionReader.h"

#include <X11/Xatom.h>

#include <unistd.h>

namespace {
std::optional<qint64> windowPid(X11Display& x, Window window) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    std::optional<qint64> pid;
    if (XGetWindowProperty(x.display(), window, x.atom("_NET_WM_PID"), 0, 1, False, XA_CARDINAL, &type,
                           &format, &count, &remaining, &data) == Success &&
        data) {
        if (type == XA_CARDINAL && format == 32 && count == 1) {
            pid = static_cast<qint64>(*reinterpret_cast<const unsigned long*>(data));
        }
        XFree(data);
    }
    return pid;
}

// The text targets, best first.
const QStringList& textTargets() {
    static const QStringList targets{"UTF8_STRING", "text/plain;charset=utf-8", "STRING", "TEXT"};
    return targets;
}
} // namespace

PrimarySelectionSource::Result X11PrimarySelection::readOwnedBy(const FrontmostWindow& window) {
    using Outcome = Result::Outcome;
    const auto display = X11Display::open();
    if (!display) {
        return {Outcome::NoOwner, {}};
    }
    X11Display::ErrorTrap trap(*display);
    const Window owner = XGetSelectionOwner(display->display(), XA_PRIMARY);
    if (owner == None) {
        return {Outcome::NoOwner, {}};
    }
    bool belongs = window.windowId != 0 && display->clientOf(owner) == display->clientOf(window.windowId);
    const std::optional<qint64> ownerPid = windowPid(*display, owner);
    if (ownerPid && *ownerPid == qint64(::getpid())) {
        return {Outcome::OtherProgram, {}};
    }
    if (!belongs && window.processId && ownerPid) {
        belongs = *ownerPid == *window.processId;
    }
    if (!belongs) {
        return {Outcome::OtherProgram, {}};
    }
    // One text target: the best the owner lists.
    const auto wanted = [](const QString& target, const QStringList& listed) {
        for (const QString& best : textTargets()) {
            if (listed.contains(best)) {
                return target == best;
            }
        }
        return false;
    };
    const std::optional<X11SelectionReader::Content> content =
        X11SelectionReader::read("PRIMARY", readTimeout, wanted);
    if (!content || content->items.isEmpty()) {
        return {Outcome::NoText, {}};
    }
    const auto& [target, bytes] = content->items.first();
    const QString text =
        target == QLatin1String("STRING") ? QString::fromLatin1(bytes) : QString::fromUtf8(bytes);
    return {Outcome::Text, text};
}
