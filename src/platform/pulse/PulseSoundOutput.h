#pragma once

#include "SoundOutput.h"

#include <memory>

class PulseConnection;
class Scheduler;

// The cues' output on PulseAudio: each play is a playback stream on the long-lived connection (so it
// follows that connection when the server goes away and comes back), fed the whole sound at once and
// drained. The playing thread only queues requests under the connection's lock; the server's answers are
// taken on the connection's thread. A play while the connection is being made again waits a moment for it
// (the server has just come back) and otherwise ends unheard.
class PulseSoundOutput final : public SoundOutput {
public:
    explicit PulseSoundOutput(std::shared_ptr<PulseConnection> connection);
    PulseSoundOutput(std::shared_ptr<PulseConnection> connection, Scheduler& scheduler);

    std::unique_ptr<Playback> play(const Clip& clip, double volume, std::function<void()> ended) override;

    struct Stream; // what the connection's thread and the playing thread share
    class Playing;

private:
    std::shared_ptr<PulseConnection> m_connection;
    Scheduler& m_scheduler;
};
