#pragma once

#include "SelectionOffer.h"

#include <QClipboard>
#include <QGuiApplication>

// An offer the test moves by hand: the target's fetches, and whether it still owns its selection (it
// stops owning the clipboard when the application's clipboard gets new content, as on X11).
class FakeSelectionOffer final : public SelectionOffer {
public:
    FakeSelectionOffer() {
        connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this, [this] { owned = false; });
    }

    bool owned = true;
    int withdrawals = 0;

    bool isOwned() const override { return owned; }
    void withdraw() override {
        if (owned) {
            owned = false;
            ++withdrawals;
        }
    }
    void targetFetches() { noteFetch(); }
};
