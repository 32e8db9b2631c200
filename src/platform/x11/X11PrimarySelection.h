#pragma once

#include "PrimarySelectionSource.h"

#include <chrono>

// PRIMARY through the selection protocol on connections of our own (X11SelectionReader). The owner
// belongs to the window's program when it is a window of the same X client (resource ids share the client's
// base), or a window of the window's process (`_NET_WM_PID`). This process's own selection is never read
// (we could not answer ourselves while we wait).
class X11PrimarySelection : public PrimarySelectionSource {
public:
    static constexpr std::chrono::milliseconds readTimeout{250};

    Result readOwnedBy(const FrontmostWindow& window) override;
};
