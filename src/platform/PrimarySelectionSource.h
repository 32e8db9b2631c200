#pragma once

#include "FrontmostWindowSource.h"

#include <QString>

// What is selected right now, as the window system's PRIMARY selection holds it (on X11 selecting text
// makes its program the owner of PRIMARY). Read only from a program the caller names: a selection made
// earlier in another window is not the user's selection in this one.
class PrimarySelectionSource {
public:
    struct Result {
        enum class Outcome {
            Text,         // `text` as the owner gave it
            NoOwner,      // nothing is selected anywhere
            OtherProgram, // another program (or we) owns it
            NoText,       // the owner offered no text, or did not answer in time
        };
        Outcome outcome = Outcome::NoOwner;
        QString text;
    };

    virtual ~PrimarySelectionSource() = default;

    // PRIMARY's text when its owner belongs to `window`'s program (the same X client, or the process of
    // the window's `_NET_WM_PID`). Blocks for at most a short bound when the owner is slow.
    virtual Result readOwnedBy(const FrontmostWindow& window) = 0;
};
