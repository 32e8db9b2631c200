/*
 * Hands each mute-control call to the shared PulseConnection, which waits (bounded) for the server
 * on the calling thread and writes any failure's reason into m_lastError for lastErrorText.
 */
#include "PulseOutputMuteControl.h"

#include "PulseConnection.h"

PulseOutputMuteControl::PulseOutputMuteControl(std::shared_ptr<PulseConnection> pulse)
    : m_pulse(std::move(pulse)) {}

std::optional<QList<PlaybackStream>> PulseOutputMuteControl::playbackStreams() {
    return m_pulse->sinkInputs(&m_lastError);
}

OutputMuteControl::Result PulseOutputMuteControl::setStreamMuted(quint32 index, bool muted) {
    return m_pulse->setSinkInputMute(index, muted, &m_lastError);
}

OutputMuteControl::Result PulseOutputMuteControl::forgetSavedMute(const QStringList& keys) {
    return m_pulse->forgetSavedMute(keys, &m_lastError);
}

// `changed` runs on the connection's thread under its lock, so it must not wait; an empty one
// stops watching.
void PulseOutputMuteControl::watch(std::function<void()> changed) {
    m_pulse->watchPlaybackStreams(std::move(changed));
}
