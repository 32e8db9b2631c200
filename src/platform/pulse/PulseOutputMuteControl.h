#pragma once

#include "OutputMuteControl.h"

#include <memory>

class PulseConnection;

// The applications' mute switches on the sound server (PulseAudio, or PipeWire's PulseAudio service): the
// sink inputs and their mute, through the long-lived connection. Each call waits (bounded) for the server's
// answer on the calling thread.
class PulseOutputMuteControl : public OutputMuteControl {
public:
    explicit PulseOutputMuteControl(std::shared_ptr<PulseConnection> pulse);

    std::optional<QList<PlaybackStream>> playbackStreams() override;
    Result setStreamMuted(quint32 index, bool muted) override;
    Result forgetSavedMute(const QStringList& keys) override;
    QString lastErrorText() const override { return m_lastError; }
    void watch(std::function<void()> changed) override;

private:
    std::shared_ptr<PulseConnection> m_pulse;
    QString m_lastError;
};
