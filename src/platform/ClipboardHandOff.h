#pragma once

#include <chrono>

// Gives the clipboard we own to the desktop's clipboard manager, so that its content outlives us (on X11
// the content lives in its owner). Main thread only; does nothing where no manager runs or we do not own
// the clipboard.
class ClipboardHandOff {
public:
    static constexpr std::chrono::milliseconds exitWaitLimit{1500};

    virtual ~ClipboardHandOff() = default;

    // Asks the manager to keep the clipboard now and returns at once; the event loop serves its requests.
    virtual void requestSave() = 0;

    // On the way out, after the event loop has ended: asks the manager, then serves its requests until it
    // answers or `limit` has passed. Returns whether the manager answered.
    virtual bool handOverBeforeExit(std::chrono::milliseconds limit = exitWaitLimit) = 0;
};
