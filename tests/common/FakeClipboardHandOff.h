#pragma once

#include "ClipboardHandOff.h"

// A clipboard manager that only counts what it was asked.
class FakeClipboardHandOff final : public ClipboardHandOff {
public:
    int saveRequests = 0;
    int exitHandOvers = 0;

    void requestSave() override { ++saveRequests; }
    bool handOverBeforeExit(std::chrono::milliseconds) override {
        ++exitHandOvers;
        return true;
    }
};
