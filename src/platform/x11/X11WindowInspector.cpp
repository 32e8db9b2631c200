/*
 * Answers questions about the windows on an X display: which one is active, whether a window is
 * shown, its process id, class, title, main window and frame, which windows belong to a process,
 * and whether a Tk program owns it; it also asks the window manager to activate a window. Each
 * public method first returns an empty answer when there is no display and, for window queries,
 * holds an X11Display::ErrorTrap while it works, since a window may vanish between requests.
 * Window properties are read through the local Property helper. activeWindow prefers the EWMH
 * _NET_ACTIVE_WINDOW and falls back to walking up from the input focus.
 */
#include "X11WindowInspector.h"

#include "X11Display.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

namespace {
// XGetWindowProperty with automatic freeing. `format` 32 items are longs on the client side.
struct Property {
    // The type the server actually reports; None when the window has no such property.
    Atom type = None;
    int format = 0;
    // A count of items of `format` bits each, not of bytes.
    unsigned long count = 0;
    // Owned by this object and freed by XFree in the destructor.
    unsigned char* data = nullptr;

    Property() = default;
    // Copying is forbidden because both copies would free the same `data`.
    Property(const Property&) = delete;
    Property& operator=(const Property&) = delete;
    ~Property() {
        if (data) {
            XFree(data);
        }
    }

    // The length is counted in 4-byte units, so at most 4 MiB is read and anything beyond is left
    // unread (`remaining` is ignored). A type other than `requestedType` still succeeds with no
    // items, so callers also check `format` or `count`.
    bool read(Display* display, Window window, Atom property, Atom requestedType) {
        unsigned long remaining = 0;
        const int status = XGetWindowProperty(display, window, property, 0, 1 << 20, False, requestedType,
                                              &type, &format, &count, &remaining, &data);
        return status == Success && type != None;
    }
};
} // namespace

// Borrows `display`, which may be null; every method then answers empty.
X11WindowInspector::X11WindowInspector(X11Display* display) : m_display(display) {}

X11WindowInspector::X11WindowInspector() : m_owned(X11Display::open()), m_display(m_owned.get()) {}

X11WindowInspector::~X11WindowInspector() = default;

// The window must also be viewable, so a stale active id left by the window manager yields no
// result instead of another window's details.
std::optional<FrontmostWindow> X11WindowInspector::frontmostWindow() {
    if (!m_display) {
        return std::nullopt;
    }
    X11Display::ErrorTrap trap(*m_display);
    const std::optional<Window> window = activeWindow();
    XWindowAttributes attributes{};
    // The window manager may leave a closed window as the active one (whose id a new window may get): it
    // must exist and be shown.
    if (!window || !XGetWindowAttributes(m_display->display(), *window, &attributes) ||
        attributes.map_state != IsViewable) {
        return std::nullopt;
    }
    FrontmostWindow result;
    result.windowId = *window;
    result.processId = processId(*window);
    // XGetClassHint allocates both strings; they are copied and then freed, and empty strings
    // leave the fields unset.
    XClassHint hint{};
    if (XGetClassHint(m_display->display(), *window, &hint)) {
        if (hint.res_name && *hint.res_name) {
            result.instanceName = QString::fromLocal8Bit(hint.res_name);
        }
        if (hint.res_class && *hint.res_class) {
            result.windowClass = QString::fromLocal8Bit(hint.res_class);
        }
        XFree(hint.res_name);
        XFree(hint.res_class);
    }
    return result;
}

// Window 0 is None and is never shown.
bool X11WindowInspector::isWindowShown(quint64 window) {
    if (!m_display || window == 0) {
        return false;
    }
    X11Display::ErrorTrap trap(*m_display);
    XWindowAttributes attributes{};
    return XGetWindowAttributes(m_display->display(), Window(window), &attributes) &&
           attributes.map_state == IsViewable;
}

std::optional<qint64> X11WindowInspector::windowProcessId(quint64 window) {
    if (!m_display || window == 0) {
        return std::nullopt;
    }
    X11Display::ErrorTrap trap(*m_display);
    return processId(Window(window));
}

// The window ids are not compared directly: the registry window is a separate window, so both are
// mapped to their X client with clientOf.
bool X11WindowInspector::isTkProgram(quint64 window) {
    if (!m_display || window == 0) {
        return false;
    }
    // Each Tk program lists a window of its own with its interpreter's name on the root window
    // ("InterpRegistry": "<window in hex> <name>" entries, each ending in a zero byte); that window is of
    // the same X client as the program's top-level windows.
    X11Display::ErrorTrap trap(*m_display);
    Property registry;
    if (!registry.read(m_display->display(), m_display->root(), m_display->atom("InterpRegistry"),
                       XA_STRING) ||
        registry.format != 8) {
        return false;
    }
    // Splitting at each zero byte leaves an empty last piece, which fails the hex parse and is
    // skipped.
    const QByteArray entries(reinterpret_cast<const char*>(registry.data), qsizetype(registry.count));
    const XID client = m_display->clientOf(Window(window));
    for (const QByteArray& entry : entries.split('\0')) {
        bool ok = false;
        // The first word of an entry such as "1c00003 wish" is read as hex, giving 0x1c00003; the
        // interpreter name is ignored.
        const XID listed = entry.trimmed().split(' ').value(0).toULong(&ok, 16);
        if (ok && listed != 0 && m_display->clientOf(listed) == client) {
            return true;
        }
    }
    return false;
}

bool X11WindowInspector::requestActivation(quint64 window) {
    if (!m_display || window == 0) {
        return false;
    }
    X11Display::ErrorTrap trap(*m_display);
    Display* display = m_display->display();
    // The EWMH activation request: the window manager, not this client, changes the focus.
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.serial = 0;
    event.xclient.send_event = True;
    event.xclient.display = display;
    event.xclient.window = Window(window);
    event.xclient.message_type = m_display->atom("_NET_ACTIVE_WINDOW");
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2; // source: a pager, which window managers obey (an application is not)
    // l[1] is the timestamp and l[2] the requester's currently active window, none here.
    event.xclient.data.l[1] = CurrentTime;
    event.xclient.data.l[2] = 0;
    // Sent to the root with the substructure masks, which is where the window manager listens; a
    // nonzero result only means the event was sent, not that the window was activated.
    const Status sent = XSendEvent(display, m_display->root(), False,
                                   SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(display);
    return sent != 0;
}

// Without a trusted window manager list, the focused client window stands in for the active one.
std::optional<Window> X11WindowInspector::activeWindow() {
    if (windowManagerTracksActiveWindow()) {
        // The window manager tells; no property or None means no window is active.
        const QList<Window> active = windowListProperty(m_display->root(), "_NET_ACTIVE_WINDOW");
        if (active.isEmpty() || active.first() == None) {
            return std::nullopt;
        }
        return active.first();
    }
    return focusedClientWindow();
}

// The check window must point to itself, so a property left behind by a window manager that has
// exited is not trusted.
bool X11WindowInspector::windowManagerTracksActiveWindow() {
    // An EWMH window manager is running (its check window points to itself) and lists _NET_ACTIVE_WINDOW.
    const QList<Window> check = windowListProperty(m_display->root(), "_NET_SUPPORTING_WM_CHECK");
    if (check.isEmpty() || check.first() == None) {
        return false;
    }
    const QList<Window> self = windowListProperty(check.first(), "_NET_SUPPORTING_WM_CHECK");
    if (self.isEmpty() || self.first() != check.first()) {
        return false;
    }
    Property supported;
    if (!supported.read(m_display->display(), m_display->root(), m_display->atom("_NET_SUPPORTED"),
                        XA_ATOM) ||
        supported.format != 32) {
        return false;
    }
    const Atom wanted = m_display->atom("_NET_ACTIVE_WINDOW");
    // Format 32 items are longs on the client side, so atoms are read as unsigned long.
    const auto* atoms = reinterpret_cast<unsigned long*>(supported.data);
    for (unsigned long i = 0; i < supported.count; ++i) {
        if (atoms[i] == wanted) {
            return true;
        }
    }
    return false;
}

// The focus may be a child window inside a client; the walk climbs parents until a window with
// WM_CLASS is found, and stops with no result at None, PointerRoot, the root or a failed
// XQueryTree.
std::optional<Window> X11WindowInspector::focusedClientWindow() {
    Display* display = m_display->display();
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    const Window root = m_display->root();
    for (Window window = focus; window != None && window != PointerRoot && window != root;) {
        if (hasClassHint(window)) {
            return window;
        }
        Window treeRoot = None, parent = None;
        Window* children = nullptr;
        unsigned int childCount = 0;
        if (!XQueryTree(display, window, &treeRoot, &parent, &children, &childCount)) {
            break;
        }
        if (children) {
            XFree(children);
        }
        window = parent;
    }
    return std::nullopt;
}

bool X11WindowInspector::hasClassHint(Window window) {
    Property property;
    return property.read(m_display->display(), window, XA_WM_CLASS, XA_STRING) && property.count > 0;
}

// A missing, malformed, zero or negative _NET_WM_PID gives no process id.
std::optional<qint64> X11WindowInspector::processId(Window window) {
    Property property;
    if (!property.read(m_display->display(), window, m_display->atom("_NET_WM_PID"), XA_CARDINAL) ||
        property.format != 32 || property.count < 1) {
        return std::nullopt;
    }
    const auto pid = static_cast<qint64>(reinterpret_cast<unsigned long*>(property.data)[0]);
    if (pid <= 0) {
        return std::nullopt;
    }
    return pid;
}

// `present` reports whether the property exists, even when it is empty or not of format 32, so
// callers can tell an absent list from an empty one.
QList<Window> X11WindowInspector::windowListProperty(Window window, const char* name, bool* present) {
    QList<Window> result;
    Property property;
    const bool found = property.read(m_display->display(), window, m_display->atom(name), XA_WINDOW);
    if (present) {
        *present = found;
    }
    if (found && property.format == 32) {
        const auto* items = reinterpret_cast<unsigned long*>(property.data);
        for (unsigned long i = 0; i < property.count; ++i) {
            result.append(static_cast<Window>(items[i]));
        }
    }
    return result;
}

std::optional<QString> X11WindowInspector::utf8Property(Window window, const char* name) {
    Property property;
    if (!property.read(m_display->display(), window, m_display->atom(name), m_display->atom("UTF8_STRING")) ||
        property.format != 8) {
        return std::nullopt;
    }
    return QString::fromUtf8(reinterpret_cast<const char*>(property.data),
                             static_cast<qsizetype>(property.count));
}

// Falls back to WM_NAME; several text pieces are joined with no separator, and when conversion
// fails only a STRING value is read, as raw Latin-1.
std::optional<QString> X11WindowInspector::legacyName(Window window) {
    XTextProperty text{};
    if (!XGetWMName(m_display->display(), window, &text) || !text.value) {
        return std::nullopt;
    }
    std::optional<QString> result;
    char** list = nullptr;
    int listCount = 0;
    // STRING is Latin-1 and COMPOUND_TEXT is locale-encoded; Xutf8 converts either to UTF-8.
    if (Xutf8TextPropertyToTextList(m_display->display(), &text, &list, &listCount) >= Success && list &&
        listCount > 0) {
        QString joined;
        for (int i = 0; i < listCount; ++i) {
            joined += QString::fromUtf8(list[i]);
        }
        result = joined;
        XFreeStringList(list);
    } else if (text.encoding == XA_STRING && text.format == 8) {
        result = QString::fromLatin1(reinterpret_cast<const char*>(text.value),
                                     static_cast<qsizetype>(text.nitems));
    }
    // Freed on every path, whichever conversion succeeded.
    XFree(text.value);
    return result;
}

// An empty _NET_WM_NAME counts as missing, so the WM_NAME title is tried then.
std::optional<QString> X11WindowInspector::windowTitle(quint64 window) {
    if (!m_display || window == None) {
        return std::nullopt;
    }
    X11Display::ErrorTrap trap(*m_display);
    if (auto title = utf8Property(window, "_NET_WM_NAME"); title && !title->isEmpty()) {
        return title;
    }
    return legacyName(window);
}

// A transient window's owner comes first, then the client leader; a window that leads itself, or
// is owned by itself or the root, has no main window.
std::optional<quint64> X11WindowInspector::mainWindow(quint64 window) {
    if (!m_display || window == None) {
        return std::nullopt;
    }
    X11Display::ErrorTrap trap(*m_display);
    Window owner = None;
    if (XGetTransientForHint(m_display->display(), window, &owner) && owner != None && owner != window &&
        owner != m_display->root()) {
        return owner;
    }
    const QList<Window> leader = windowListProperty(window, "WM_CLIENT_LEADER");
    if (!leader.isEmpty() && leader.first() != None && leader.first() != window) {
        return leader.first();
    }
    return std::nullopt;
}

// The top-level fallback runs only when _NET_CLIENT_LIST is absent, not when it is empty; windows
// without _NET_WM_PID never match.
QList<quint64> X11WindowInspector::windowsOfProcess(qint64 pid) {
    QList<quint64> result;
    if (!m_display) {
        return result;
    }
    X11Display::ErrorTrap trap(*m_display);
    bool published = false;
    QList<Window> candidates = windowListProperty(m_display->root(), "_NET_CLIENT_LIST", &published);
    if (!published) {
        // No window manager list: the top-level windows, bottom to top.
        Window treeRoot = None, parent = None;
        Window* children = nullptr;
        unsigned int childCount = 0;
        if (XQueryTree(m_display->display(), m_display->root(), &treeRoot, &parent, &children, &childCount)) {
            for (unsigned int i = 0; i < childCount; ++i) {
                candidates.append(children[i]);
            }
            if (children) {
                XFree(children);
            }
        }
    }
    for (Window window : candidates) {
        if (processId(window) == pid) {
            result.append(window);
        }
    }
    return result;
}

// Only the window manager's list is used: with none published the result is empty.
QList<quint64> X11WindowInspector::managedWindows() {
    QList<quint64> result;
    if (!m_display) {
        return result;
    }
    X11Display::ErrorTrap trap(*m_display);
    bool published = false;
    for (Window window : windowListProperty(m_display->root(), "_NET_CLIENT_LIST", &published)) {
        result.append(window);
    }
    return result;
}

std::optional<QRect> X11WindowInspector::frontmostWindowFrame() {
    if (!m_display) {
        return std::nullopt;
    }
    X11Display::ErrorTrap trap(*m_display); // the window may be gone by the time we ask about it
    const std::optional<Window> active = activeWindow();
    if (!active) {
        return std::nullopt;
    }
    XWindowAttributes attributes{};
    int rootX = 0, rootY = 0;
    Window child = None;
    // trap.finish() sits inside the condition, so an X error from either request (the window gone
    // meanwhile) also gives no frame. The origin (0,0) is translated to root coordinates, and the
    // width and height exclude the window's border.
    if (!XGetWindowAttributes(m_display->display(), *active, &attributes) ||
        !XTranslateCoordinates(m_display->display(), *active, m_display->root(), 0, 0, &rootX, &rootY,
                               &child) ||
        trap.finish() != Success || attributes.map_state != IsViewable) {
        return std::nullopt;
    }
    return QRect(rootX, rootY, attributes.width, attributes.height);
}

// The screen is the display's default one only.
bool X11WindowInspector::compositingManagerRunning() {
    if (!m_display) {
        return false;
    }
    // A compositing manager owns the selection _NET_WM_CM_S<screen> while it runs.
    const QByteArray selection = "_NET_WM_CM_S" + QByteArray::number(DefaultScreen(m_display->display()));
    return XGetSelectionOwner(m_display->display(), m_display->atom(selection.constData())) != None;
}
