/*
 * Offers a text on the PRIMARY or CLIPBOARD selection from a private X connection whose hidden
 * window owns the selections, and hands it only to windows of the program the text is meant for.
 * X11SelectionOfferer opens the shared Connection lazily, and each X11Offer it creates keeps that
 * Connection alive through a shared_ptr. The Connection records the offer that currently owns each
 * selection and routes incoming events. SelectionRequest events go to answer(), SelectionClear
 * events go to the owning offer's lost(), and property deletions on requestor windows advance
 * pending INCR transfers. An offer must succeed at take() before it is registered, and on
 * destruction it withdraws and drops its transfers.
 */
#include "X11SelectionOfferer.h"

#include "SupportLog.h"

#include <QByteArray>
#include <QList>

#include "X11Display.h" // after Qt: Xlib's macros clash with Qt's names

#include <X11/Xatom.h>

#include <algorithm>
#include <map>
#include <set>
#include <vector>

namespace {

// Declared ahead because Connection::current and Transfer point to offers before the class is
// defined.
class X11Offer;

// Formats an X id for the log; for example, 255 becomes "0xff".
QString hex(unsigned long id) {
    return QStringLiteral("0x") + QString::number(id, 16);
}

} // namespace

// Shared by the offerer and every live offer. The event listener installed in connection()
// captures a raw pointer to it.
struct X11SelectionOfferer::Connection {
    std::unique_ptr<X11Display> display;
    Window window = None;
    // Raw pointers: an offer erases its own entry in withdraw(), lost() and its destructor, so a
    // destroyed offer is never left here.
    std::map<Atom, X11Offer*> current; // the offer that owns each selection, by the selection's atom
    size_t chunk = 0;                  // the largest piece of text sent in one property change

    // A text going out in pieces (INCR): the requestor deletes the property, we write the next piece.
    struct Transfer {
        Window requestor = None;
        Atom property = None;
        Atom type = None;
        QByteArray data;
        // Bytes of data already written to the requestor's property.
        qsizetype sent = 0;
        // Lets forgetTransfersOf() drop the transfers of an offer that is being destroyed.
        const X11Offer* offer = nullptr;
    };
    // At most one entry per requestor window and property, because answer() removes an older one
    // for the same pair before adding.
    std::vector<Transfer> transfers;

    // Any value other than Primary maps to CLIPBOARD.
    Atom selectionAtom(SelectionOffer::Selection selection) {
        return selection == SelectionOffer::Selection::Primary ? XA_PRIMARY : display->atom("CLIPBOARD");
    }
    Time serverTime();
    void handle(XEvent& event);
    void answer(const XSelectionRequestEvent& request);
    void selectionLost(const XSelectionClearEvent& event);
    void continueTransfer(const XPropertyEvent& event);
    void forgetTransfersOf(const X11Offer* offer);
    void stopWatching(Window requestor);
};

using OffererConnection = X11SelectionOfferer::Connection;

namespace {

// The text targets we answer, with the type each answer carries and its encoding.
struct TextTarget {
    const char* target;
    const char* type;
    bool latin1;
};
// TARGETS replies list these after TARGETS and TIMESTAMP, in this order. TEXT is answered with
// UTF-8 bytes typed UTF8_STRING, and only STRING is encoded as Latin-1.
constexpr TextTarget kTextTargets[] = {
    {"UTF8_STRING", "UTF8_STRING", false},
    {"text/plain;charset=utf-8", "text/plain;charset=utf-8", false},
    {"STRING", "STRING", true},
    {"TEXT", "UTF8_STRING", false},
    {"text/plain", "text/plain", false},
};

// One text offered on one selection atom. It counts as current only while Connection::current maps
// that atom to it.
class X11Offer final : public SelectionOffer {
public:
    // The target is resolved once, here: its X client and that client's process are looked up now
    // and reused for every request.
    X11Offer(std::shared_ptr<OffererConnection> connection, Atom selection, const QString& text,
             const SelectionOfferer::Target& target)
        : m_connection(std::move(connection)), m_selection(selection), m_text(text),
          m_targetWindow(target.window), m_targetProcess(target.processId) {
        X11Display& x = *m_connection->display;
        // With no window given, the focused window is used instead. PointerRoot and the root
        // window name no particular program, so the target stays 0 and only a process id can
        // match.
        if (m_targetWindow == 0) {
            // No active window known: the text is for the window with the keyboard focus.
            Window focus = None;
            int revert = 0;
            XGetInputFocus(x.display(), &focus, &revert);
            if (focus != None && focus != PointerRoot && focus != x.root()) {
                m_targetWindow = focus;
            }
        }
        if (m_targetWindow != 0) {
            m_targetClient = x.clientOf(m_targetWindow);
            m_targetClientProcess = x.processOfClient(m_targetWindow);
        }
    }

    // Pending transfers must be dropped here, or a later PropertyDelete would reach
    // continueTransfer() holding a pointer to this destroyed offer.
    ~X11Offer() override {
        withdraw();
        m_connection->forgetTransfersOf(this);
        auto it = m_connection->current.find(m_selection);
        if (it != m_connection->current.end() && it->second == this) {
            m_connection->current.erase(it);
        }
    }

    // Uses a real server time rather than CurrentTime. That time is what TIMESTAMP answers carry,
    // what withdraw() releases with, and what selectionLost() compares clears against.
    // XSetSelectionOwner returns no result, so ownership is confirmed by asking the server
    // afterwards.
    bool take() {
        X11Display& x = *m_connection->display;
        m_since = m_connection->serverTime();
        XSetSelectionOwner(x.display(), m_selection, m_connection->window, m_since);
        if (XGetSelectionOwner(x.display(), m_selection) != m_connection->window) {
            return false;
        }
        m_connection->current[m_selection] = this;
        return true;
    }

    // True only when both the local record and the server agree that this offer owns the
    // selection.
    bool isOwned() const override {
        auto it = m_connection->current.find(m_selection);
        if (it == m_connection->current.end() || it->second != this) {
            return false;
        }
        // The server knows best: a clear may not have been read yet.
        return XGetSelectionOwner(m_connection->display->display(), m_selection) == m_connection->window;
    }

    // The server's owner is cleared only if it is still our window, so a selection another program
    // has taken since is left alone.
    void withdraw() override {
        auto it = m_connection->current.find(m_selection);
        if (it == m_connection->current.end() || it->second != this) {
            return;
        }
        m_connection->current.erase(it);
        X11Display& x = *m_connection->display;
        if (XGetSelectionOwner(x.display(), m_selection) == m_connection->window) {
            XSetSelectionOwner(x.display(), m_selection, None, m_since);
            XFlush(x.display());
        }
    }

    // Whether `requestor` is a window of the program the text is for. Some programs ask through another X
    // connection than their window's (alacritty, LibreOffice's X11 backend, Wine): the X server says
    // which process each connection belongs to, and that is what counts. A window's _NET_WM_PID, which
    // any program may set to anything, counts only where the server cannot tell (a client from another
    // machine).
    bool belongsToTarget(Window requestor) const {
        X11Display& x = *m_connection->display;
        // Same client id means same connection, which is the strongest match.
        if (m_targetClient != 0 && x.clientOf(requestor) == m_targetClient) {
            return true;
        }
        // When the server knows the target's process, its answer decides, and _NET_WM_PID is never
        // consulted.
        if (m_targetClientProcess) {
            return x.processOfClient(requestor) == m_targetClientProcess;
        }
        // Without any process id to compare, a requestor on another connection is refused.
        if (!m_targetProcess) {
            return false;
        }
        X11Display::ErrorTrap trap(x); // the requestor may be gone already
        Atom type = None;
        int format = 0;
        unsigned long count = 0, remaining = 0;
        unsigned char* data = nullptr;
        bool same = false;
        if (XGetWindowProperty(x.display(), requestor, x.atom("_NET_WM_PID"), 0, 1, False, XA_CARDINAL, &type,
                               &format, &count, &remaining, &data) == Success &&
            data) {
            // Accepts only a single 32-bit CARDINAL. Xlib stores that 32-bit item in an unsigned
            // long.
            same = type == XA_CARDINAL && format == 32 && count == 1 &&
                   qint64(*reinterpret_cast<const unsigned long*>(data)) == *m_targetProcess;
            XFree(data);
        }
        return same;
    }

    // Notes a refused request; the log says so once per program.
    void refuse(const XSelectionRequestEvent& request, const char* selectionName) {
        // noteRefusal() counts every refusal. m_refusedClients only keeps the log to one line per
        // client id.
        noteRefusal();
        const XID client = m_connection->display->clientOf(request.requestor);
        if (m_refusedClients.insert(client).second) {
            SupportLog::info(
                QStringLiteral("Refused the offered text on %1 to window %2 of another program "
                               "(it is for window %3)")
                    .arg(QLatin1String(selectionName), hex(request.requestor), hex(m_targetWindow)));
        }
    }

    // Called when the answer is sent, so an INCR transfer is counted before its pieces have gone
    // out. Only the first fetch is logged.
    void fetchedBy(Window requestor) {
        if (fetchCount() == 0) {
            SupportLog::info(QStringLiteral("Offered text fetched by the target's window ") + hex(requestor));
        }
        noteFetch();
    }

    // Another program took the selection: taken back while the target has not fetched the text yet.
    void lost() {
        // The current owner is read before retaking so the log can name the window the selection
        // was taken back from. If retaking fails or the limit is reached, the offer is simply
        // dropped from the record.
        if (holdsUntilFetched() && m_takeBacks < kMostTakeBacks) {
            ++m_takeBacks;
            X11Display& x = *m_connection->display;
            const Window owner = XGetSelectionOwner(x.display(), m_selection);
            if (take()) {
                SupportLog::info(QStringLiteral("Took the selection back from window %1 before the target "
                                                "fetched the offered text")
                                     .arg(hex(owner)));
                return;
            }
        }
        auto it = m_connection->current.find(m_selection);
        if (it != m_connection->current.end() && it->second == this) {
            m_connection->current.erase(it);
        }
    }

    Time since() const { return m_since; }
    const QString& text() const { return m_text; }

private:
    // Bounds a tug-of-war with another program that keeps taking the selection back.
    static constexpr int kMostTakeBacks = 50;

    std::shared_ptr<OffererConnection> m_connection;
    Atom m_selection;
    QString m_text;
    quint64 m_targetWindow;
    std::optional<qint64> m_targetProcess;
    XID m_targetClient = 0;
    std::optional<qint64>
        m_targetClientProcess; // the process of the target window's client, as the server says
    // Stays CurrentTime until take() succeeds.
    Time m_since = CurrentTime;
    std::set<XID> m_refusedClients;
    int m_takeBacks = 0;
};

} // namespace

// XWindowEvent blocks until that PropertyNotify arrives and removes only matching events of our
// window, leaving other queued events in place. This relies on the window selecting
// PropertyChangeMask, which connection() sets.
Time OffererConnection::serverTime() {
    // A zero-length append to our own window: its PropertyNotify carries the server's time.
    Display* dpy = display->display();
    XChangeProperty(dpy, window, display->atom("_QUILLVANE_OFFER_TIME"), XA_STRING, 8, PropModeAppend,
                    nullptr, 0);
    XEvent event;
    XWindowEvent(dpy, window, PropertyChangeMask, &event);
    return event.xproperty.time;
}

// The listener sees every event on the connection, so anything not about our window or a watched
// requestor is ignored. Property changes on our own window come from serverTime() and are skipped.
void OffererConnection::handle(XEvent& event) {
    switch (event.type) {
    case SelectionRequest:
        if (event.xselectionrequest.owner == window) {
            answer(event.xselectionrequest);
        }
        break;
    case SelectionClear:
        if (event.xselectionclear.window == window) {
            selectionLost(event.xselectionclear);
        }
        break;
    case PropertyNotify:
        if (event.xproperty.state == PropertyDelete && event.xproperty.window != window) {
            continueTransfer(event.xproperty);
        }
        break;
    default:
        break;
    }
}

// A SelectionNotify is always sent. Its property stays None when no offer is current, the
// requestor is not the target, or the target type is unknown; the requestor reads that as a
// refusal.
void OffererConnection::answer(const XSelectionRequestEvent& request) {
    Display* dpy = display->display();
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.display = dpy;
    reply.requestor = request.requestor;
    reply.selection = request.selection;
    reply.target = request.target;
    reply.time = request.time;
    reply.property = None;
    // Obsolete requestors name no property: the target's name is the one to use.
    const Atom property = request.property != None ? request.property : request.target;

    // Keeps X errors from a vanished requestor window from escaping.
    X11Display::ErrorTrap trap(*display); // the requestor may be gone
    auto it = current.find(request.selection);
    X11Offer* offer = it != current.end() ? it->second : nullptr;
    const char* selectionName = request.selection == XA_PRIMARY ? "PRIMARY" : "CLIPBOARD";
    if (offer && !offer->belongsToTarget(request.requestor)) {
        offer->refuse(request, selectionName);
    } else if (offer) {
        if (request.target == display->atom("TARGETS")) {
            QList<Atom> targets{display->atom("TARGETS"), display->atom("TIMESTAMP")};
            for (const TextTarget& text : kTextTargets) {
                targets.append(display->atom(text.target));
            }
            // Widened to long because Xlib takes format-32 data as an array of longs.
            std::vector<long> values(targets.begin(), targets.end());
            XChangeProperty(dpy, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(values.data()), int(values.size()));
            reply.property = property;
        } else if (request.target == display->atom("TIMESTAMP")) {
            const long time = long(offer->since());
            XChangeProperty(dpy, request.requestor, property, XA_INTEGER, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&time), 1);
            reply.property = property;
        } else {
            for (const TextTarget& text : kTextTargets) {
                if (request.target != display->atom(text.target)) {
                    continue;
                }
                const QByteArray data = text.latin1 ? offer->text().toLatin1() : offer->text().toUtf8();
                const Atom type = display->atom(text.type);
                // For example, with chunk 262144 and a 300000-byte text, the property first gets
                // INCR with 300000. Each deletion then brings a piece of 262144, then 37856, then
                // an empty piece.
                if (size_t(data.size()) > chunk) {
                    // In pieces: the requestor deletes the property after each, we write the next.
                    transfers.erase(std::remove_if(transfers.begin(), transfers.end(),
                                                   [&](const Transfer& t) {
                                                       return t.requestor == request.requestor &&
                                                              t.property == property;
                                                   }),
                                    transfers.end());
                    transfers.push_back({request.requestor, property, type, data, 0, offer});
                    // Needed so the requestor's PropertyDelete events reach this connection. It
                    // sets this connection's mask on that window only.
                    XSelectInput(dpy, request.requestor, PropertyChangeMask);
                    const long size = long(data.size());
                    XChangeProperty(dpy, request.requestor, property, display->atom("INCR"), 32,
                                    PropModeReplace, reinterpret_cast<const unsigned char*>(&size), 1);
                } else {
                    XChangeProperty(dpy, request.requestor, property, type, 8, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(data.constData()),
                                    int(data.size()));
                }
                reply.property = property;
                offer->fetchedBy(request.requestor);
                break;
            }
        }
    }
    XEvent event;
    event.xselection = reply;
    XSendEvent(dpy, request.requestor, False, NoEventMask, &event);
    XFlush(dpy);
}

// A clear stamped CurrentTime cannot be dated and is taken as current.
void OffererConnection::selectionLost(const XSelectionClearEvent& event) {
    auto it = current.find(event.selection);
    // A clear older than the offer is an earlier offer's, read late.
    if (it != current.end() && (event.time == CurrentTime || event.time >= it->second->since())) {
        it->second->lost();
    }
}

// Each deletion by the requestor writes the next min(chunk, remaining) bytes. After the last byte,
// one more deletion writes the empty piece that ends the transfer.
void OffererConnection::continueTransfer(const XPropertyEvent& event) {
    auto it = std::find_if(transfers.begin(), transfers.end(), [&](const Transfer& t) {
        return t.requestor == event.window && t.property == event.atom;
    });
    if (it == transfers.end()) {
        return;
    }
    Display* dpy = display->display();
    const qsizetype piece = std::min<qsizetype>(qsizetype(chunk), it->data.size() - it->sent);
    // The requestor may have been destroyed mid-transfer.
    X11Display::ErrorTrap trap(*display);
    XChangeProperty(dpy, it->requestor, it->property, it->type, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(it->data.constData() + it->sent), int(piece));
    it->sent += piece;
    if (piece == 0) { // the empty piece ends the transfer
        const Window requestor = it->requestor;
        transfers.erase(it);
        stopWatching(requestor);
    }
    XFlush(dpy);
}

// Requestors are collected first and unwatched only after erasing, so stopWatching() sees just the
// transfers that remain.
void OffererConnection::forgetTransfersOf(const X11Offer* offer) {
    std::vector<Window> requestors;
    for (auto it = transfers.begin(); it != transfers.end();) {
        if (it->offer == offer) {
            requestors.push_back(it->requestor);
            it = transfers.erase(it);
        } else {
            ++it;
        }
    }
    for (const Window requestor : requestors) {
        stopWatching(requestor);
    }
}

// A window stays watched while any other transfer still writes to it.
void OffererConnection::stopWatching(Window requestor) {
    const bool stillUsed = std::any_of(transfers.begin(), transfers.end(),
                                       [requestor](const Transfer& t) { return t.requestor == requestor; });
    if (!stillUsed) {
        X11Display::ErrorTrap trap(*display);
        XSelectInput(display->display(), requestor, NoEventMask);
    }
}

X11SelectionOfferer::X11SelectionOfferer() = default;
X11SelectionOfferer::~X11SelectionOfferer() = default;

// The Connection is created even when no display opens, so later calls do not retry. offer() then
// returns nullptr and ownsSelection() returns false.
OffererConnection* X11SelectionOfferer::connection() {
    if (!m_connection) {
        m_connection = std::make_shared<Connection>();
        Connection* created = m_connection.get();
        created->display = X11Display::open();
        if (created->display) {
            X11Display& x = *created->display;
            XSetWindowAttributes attributes{};
            attributes.event_mask = PropertyChangeMask;
            // A 1×1 InputOnly window off-screen; it is not mapped here. It selects
            // PropertyChangeMask for serverTime().
            created->window = XCreateWindow(x.display(), x.root(), -10, -10, 1, 1, 0, CopyFromParent,
                                            InputOnly, CopyFromParent, CWEventMask, &attributes);
            // Request sizes are in 4-byte units. The extended size is 0 when the server lacks
            // BIG-REQUESTS.
            long maxRequest = XExtendedMaxRequestSize(x.display());
            if (maxRequest <= 0) {
                maxRequest = XMaxRequestSize(x.display());
            }
            // For example, maxRequest 65535 gives 262140 − 1024 = 261116 bytes, which is under the
            // cap. An extended size of 4194303 is capped at 262144. The 1024 bytes leave room for
            // the request's own header.
            created->chunk = std::min<size_t>(size_t(maxRequest) * 4 - 1024, 256 * 1024);
            x.addEventListener([created](XEvent& event) { created->handle(event); });
        }
    }
    return m_connection.get();
}

// Returns nullptr without a display or when the server does not confirm ownership. In that case
// the offer is destroyed at once and nothing is recorded.
std::shared_ptr<SelectionOffer> X11SelectionOfferer::offer(SelectionOffer::Selection selection,
                                                           const QString& text, const Target& target) {
    Connection* shared = connection();
    if (!shared->display) {
        return nullptr;
    }
    auto offer = std::make_shared<X11Offer>(m_connection, shared->selectionAtom(selection), text, target);
    if (!offer->take()) {
        SupportLog::error(QStringLiteral("Could not take the X selection to offer the text"));
        return nullptr;
    }
    return offer;
}

// Checks whether any offer of ours is recorded for the selection and whether the server still
// names our window as its owner.
bool X11SelectionOfferer::ownsSelection(SelectionOffer::Selection selection) const {
    if (!m_connection || !m_connection->display) {
        return false;
    }
    const Atom atom = m_connection->selectionAtom(selection);
    return m_connection->current.count(atom) > 0 &&
           XGetSelectionOwner(m_connection->display->display(), atom) == m_connection->window;
}
