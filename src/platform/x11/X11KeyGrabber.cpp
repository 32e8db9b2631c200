#include "X11KeyGrabber.h"

#include "X11Display.h"

#include <X11/XKBlib.h>

#include <vector>

static_assert(GlobalKeyGrabber::noSuchKeyStatus == BadValue && GlobalKeyGrabber::takenStatus == BadAccess);

std::unique_ptr<X11KeyGrabber> X11KeyGrabber::open() {
    auto display = X11Display::open();
    if (!display) {
        return nullptr;
    }
    return std::unique_ptr<X11KeyGrabber>(new X11KeyGrabber(std::move(display)));
}

X11KeyGrabber::X11KeyGrabber(std::unique_ptr<X11Display> display) : m_display(std::move(display)) {
    Display* dpy = m_display->display();
    // A held key then repeats as presses without the release in between.
    Bool supported = False;
    XkbSetDetectableAutoRepeat(dpy, True, &supported);
    m_masks = X11KeyMapping::ModifierMasks::read(dpy);
    m_listenerId = m_display->addEventListener([this](XEvent& event) { handleEvent(event); });
}

X11KeyGrabber::~X11KeyGrabber() {
    m_follow.cancel();
    ungrabAll();
    m_display->removeEventListener(m_listenerId);
}

std::array<unsigned int, 4> X11KeyGrabber::lockVariants() const {
    return {0u, m_masks.capsLock, m_masks.numLock, m_masks.capsLock | m_masks.numLock};
}

X11KeyGrabber::Grab X11KeyGrabber::placed(std::uint16_t keyCode, std::uint32_t carbonModifiers) const {
    return Grab{keyCode, carbonModifiers, X11KeyMapping::keycodeForKeyCode(m_display->display(), keyCode),
                m_masks.fromCarbon(carbonModifiers)};
}

int X11KeyGrabber::grab(std::uint32_t id, std::uint16_t keyCode, std::uint32_t carbonModifiers) {
    ungrab(id);
    m_masks =
        X11KeyMapping::ModifierMasks::read(m_display->display()); // the modifier map may have changed since
    const Grab chord = placed(keyCode, carbonModifiers);
    if (chord.keycode == 0) {
        m_grabs[id] = chord; // grabbed when a keyboard map has the key
        return noSuchKeyStatus;
    }
    const int status = grabChord(chord);
    if (status != Success) {
        return status;
    }
    m_grabs[id] = chord;
    return Success;
}

int X11KeyGrabber::grabChord(const Grab& chord) {
    Display* dpy = m_display->display();
    int status = Success;
    {
        X11Display::ErrorTrap trap(*m_display);
        for (unsigned int variant : lockVariants()) {
            // Keyboard frozen on a press until handleEvent() takes the key or hands it on.
            XGrabKey(dpy, chord.keycode, chord.modifiers | variant, m_display->root(), False, GrabModeAsync,
                     GrabModeSync);
        }
        status = trap.finish();
    }
    if (status != Success) {
        ungrabChord(chord); // removes the variants that were granted; another client's grab stays
    }
    return status;
}

void X11KeyGrabber::ungrabChord(const Grab& grab) {
    Display* dpy = m_display->display();
    X11Display::ErrorTrap trap(*m_display);
    for (unsigned int variant : lockVariants()) {
        XUngrabKey(dpy, grab.keycode, grab.modifiers | variant, m_display->root());
    }
    trap.finish();
}

void X11KeyGrabber::releaseChord(const Grab& grab) {
    if (grab.keycode == 0) {
        return;
    }
    // Another id may share the chord (two entries with the same key and modifiers).
    for (const auto& [otherId, other] : m_grabs) {
        if (other.keycode == grab.keycode && other.modifiers == grab.modifiers) {
            return;
        }
    }
    ungrabChord(grab);
}

void X11KeyGrabber::ungrab(std::uint32_t id) {
    if (auto it = m_grabs.find(id); it != m_grabs.end()) {
        const Grab grab = it->second;
        m_grabs.erase(it);
        releaseChord(grab);
    }
}

void X11KeyGrabber::ungrabAll() {
    while (!m_grabs.empty()) {
        ungrab(m_grabs.begin()->first);
    }
}

void X11KeyGrabber::followKeyboardMap() {
    const X11KeyMapping::ModifierMasks before = m_masks;
    m_masks = X11KeyMapping::ModifierMasks::read(m_display->display());
    const bool locksMoved = before.capsLock != m_masks.capsLock || before.numLock != m_masks.numLock;
    std::vector<std::pair<std::uint32_t, Grab>> moved;
    for (const auto& [id, grab] : m_grabs) {
        const Grab now = placed(grab.keyCode, grab.carbonModifiers);
        if (locksMoved || now.keycode != grab.keycode || now.modifiers != grab.modifiers) {
            moved.emplace_back(id, now);
        }
    }
    if (moved.empty()) {
        return;
    }
    // Every old place goes first (with the lock masks it was grabbed with): two chords may swap keys.
    std::vector<std::pair<std::uint32_t, KeyCode>> wasOn;
    {
        const X11KeyMapping::ModifierMasks current = m_masks;
        m_masks = before;
        for (const auto& [id, now] : moved) {
            Grab& entry = m_grabs[id];
            const Grab old = entry;
            wasOn.emplace_back(id, old.keycode);
            entry.keycode = 0;
            releaseChord(old);
        }
        m_masks = current;
    }
    std::vector<std::pair<std::uint32_t, int>> changed;
    for (std::size_t i = 0; i < moved.size(); ++i) {
        const auto& [id, now] = moved[i];
        const bool wasGrabbed = wasOn[i].second != 0;
        if (now.keycode == 0) {
            m_grabs[id] = now;
            if (wasGrabbed) {
                changed.emplace_back(id, noSuchKeyStatus);
            }
            continue;
        }
        const int status = grabChord(now);
        if (status != Success) {
            m_grabs.erase(id);
            changed.emplace_back(id, status);
            continue;
        }
        m_grabs[id] = now;
        if (!wasGrabbed) {
            changed.emplace_back(id, Success);
        }
    }
    for (const auto& [id, status] : changed) {
        if (onGrabChanged) {
            onGrabChanged(id, status);
        }
    }
}

void X11KeyGrabber::handleEvent(XEvent& event) {
    if (event.type == MappingNotify) {
        XRefreshKeyboardMapping(&event.xmapping);
        // A new layout comes as several changes: the chords follow once they are all in.
        if (event.xmapping.request != MappingPointer && !m_follow.isActive()) {
            m_follow = Scheduler::current().singleShot(std::chrono::milliseconds(0),
                                                       [this] { followKeyboardMap(); });
        }
        return;
    }
    if (event.type != KeyPress && event.type != KeyRelease) {
        return;
    }
    const XKeyEvent& key = event.xkey;
    std::vector<std::uint32_t> ids;
    for (const auto& [id, grab] : m_grabs) {
        if (grab.keycode == 0 || grab.keycode != key.keycode) {
            continue;
        }
        if (event.type == KeyPress && (key.state & m_masks.relevant()) != grab.modifiers) {
            continue;
        }
        ids.push_back(id);
    }
    if (event.type == KeyPress) {
        // Only the chords we take keep the key; a press no chord takes (or one whose grab was just
        // dropped) goes on to the focused application. Either way the keyboard thaws now.
        std::erase_if(ids, [this](std::uint32_t id) { return acceptPress && !acceptPress(id); });
        XAllowEvents(m_display->display(), ids.empty() ? ReplayKeyboard : AsyncKeyboard, key.time);
        XFlush(m_display->display());
    }
    for (std::uint32_t id : ids) {
        if (onHotKey) {
            onHotKey(id, event.type == KeyPress);
        }
    }
}
