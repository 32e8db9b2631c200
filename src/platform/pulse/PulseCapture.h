#pragma once

#include "AudioInputSystem.h"

#include <memory>

class PulseConnection;
struct pa_stream;

// A record stream on the long-lived connection's own thread. That thread takes the samples off the stream
// as the server sends them (in as many pieces as the source produced), measures each fragment's level, and
// hands them to the opening thread once about a fragment has gathered, or several as the holds allow (while
// the level holds steady, Handlers::longestSteadyHold; while it moves, Handlers::movingHold): at most one
// wake-up of that thread per fragment, and none of any other thread but the connection's, which the
// server's messages wake anyway.
class PulseCapture final : public AudioCapture {
public:
    // Asks the server for a record stream from the source `name` and returns at once: the handlers are told
    // when it runs or why it ended. The stream stays on that source (the server never moves it, not even
    // to a new default): when the source goes away the stream ends. None when the connection is not up
    // or the stream cannot be made (`error` says why); never waits for the server.
    static std::unique_ptr<PulseCapture> open(std::shared_ptr<PulseConnection> connection,
                                              const QString& name, int sampleRate,
                                              std::chrono::milliseconds fragment, Handlers handlers,
                                              QString* error);
    ~PulseCapture() override;
    PulseCapture(const PulseCapture&) = delete;
    PulseCapture& operator=(const PulseCapture&) = delete;

    void flush() override;
    bool isSuspended() const override;

    struct Shared; // what the connection's thread and the opening thread share

private:
    PulseCapture(std::shared_ptr<PulseConnection> connection, std::shared_ptr<Shared> shared);
    void close();

    std::shared_ptr<PulseConnection> m_connection;
    std::shared_ptr<Shared> m_shared;
    pa_stream* m_stream = nullptr; // touched under the loop's lock
};
