#include "X11OwnKeyEvents.h"

#include "Clock.h"

#include <X11/extensions/XTest.h>

#include <algorithm>
#include <deque>

namespace {
struct Sent {
    unsigned int keycode;
    bool down;
    std::chrono::nanoseconds at;
};

std::deque<Sent>& pending() {
    static std::deque<Sent> events;
    return events;
}

void forgetOld(std::chrono::nanoseconds now) {
    std::deque<Sent>& events = pending();
    while (!events.empty() && now - events.front().at > X11OwnKeyEvents::forgetAfter) {
        events.pop_front();
    }
}
} // namespace

void X11OwnKeyEvents::fakeKeyEvent(Display* display, unsigned int keycode, bool down) {
    const std::chrono::nanoseconds now = Clock::current().monotonic();
    forgetOld(now);
    pending().push_back({keycode, down, now});
    XTestFakeKeyEvent(display, keycode, down ? True : False, CurrentTime);
}

bool X11OwnKeyEvents::claim(unsigned int keycode, bool down) {
    forgetOld(Clock::current().monotonic());
    std::deque<Sent>& events = pending();
    const auto ours = std::find_if(events.begin(), events.end(), [&](const Sent& event) {
        return event.keycode == keycode && event.down == down;
    });
    if (ours == events.end()) {
        return false;
    }
    events.erase(ours);
    return true;
}
