#pragma once

#include "ClipboardHandOff.h"

#include <memory>

// Gives the clipboard we own to the desktop's clipboard manager, so that its content outlives us.
//
// On X11 the clipboard's content lives in its owner: once the owner is gone, so is the content. A
// clipboard manager (the owner of the CLIPBOARD_MANAGER selection) keeps it when asked: the owner converts
// CLIPBOARD_MANAGER to the SAVE_TARGETS target, the manager fetches every target from the owner (Qt's
// clipboard answers it) and then answers the conversion. Qt does this when its application object is
// destroyed, which our way out (OrderlyExit) never reaches: so we do it ourselves, and, once the
// clipboard holds the user's own content again after a paste, at once as well, so that a crash loses
// nothing either.
//
// Main thread only; nothing happens without an X display, when we do not own the clipboard, or when no
// manager runs. Its X connection is opened on first use and kept for the object's life.
class X11ClipboardHandOff final : public ClipboardHandOff {
public:
    X11ClipboardHandOff();
    ~X11ClipboardHandOff() override;

    void requestSave() override;

    // Serves the manager's requests through the toolkit's pending events, input excepted.
    bool handOverBeforeExit(std::chrono::milliseconds limit = exitWaitLimit) override;

    struct Connection; // the X connection and the window the manager answers

private:
    Connection* connection();

    std::unique_ptr<Connection> m_connection;
};
