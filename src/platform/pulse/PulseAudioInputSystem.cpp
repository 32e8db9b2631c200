/*
 * Adapts a shared PulseConnection to the AudioInputSystem interface, treating PulseAudio sources
 * as inputs and sinks as outputs. Each method asks the connection directly, so results reflect the
 * server at the time of the call. isAnswering and defaultInputId overwrite m_lastError with the
 * connection's error text on failure and clear it on success; setDefaultInput and openCapture hand
 * m_lastError to the call they make.
 */
#include "PulseAudioInputSystem.h"

#include "PulseCapture.h"
#include "PulseConnection.h"

#include <pulse/def.h>

#include <algorithm>

PulseAudioInputSystem::PulseAudioInputSystem(std::shared_ptr<PulseConnection> pulse)
    : m_pulse(std::move(pulse)) {}

bool PulseAudioInputSystem::isAnswering() {
    const bool ready = m_pulse->isReadyNow();
    m_lastError = ready ? QString() : m_pulse->connectionErrorText();
    return ready;
}

std::optional<QString> PulseAudioInputSystem::defaultInputId() {
    std::optional<QString> name = m_pulse->defaultSourceName();
    m_lastError = name ? QString() : m_pulse->connectionErrorText();
    return name;
}

QList<AudioInputSystem::Input> PulseAudioInputSystem::inputs() {
    QList<Input> result;
    // A failed sources() query yields an empty list, so callers cannot tell it from a server with
    // no inputs.
    for (const PulseConnection::Device& source :
         m_pulse->sources().value_or(QList<PulseConnection::Device>())) {
        // Monitor sources are left out, so only real inputs are listed.
        if (!source.isMonitor)
            result.append({source.name, source.description});
    }
    return result;
}

bool PulseAudioInputSystem::isOutput(const QString& id) {
    const QList<PulseConnection::Device> sinks = m_pulse->sinks().value_or(QList<PulseConnection::Device>());
    return std::any_of(sinks.begin(), sinks.end(), [&id](const auto& sink) { return sink.name == id; });
}

// A sink id also counts as existing, although inputs() never lists it.
bool PulseAudioInputSystem::deviceExists(const QString& id) {
    const QList<Input> sources = inputs();
    return std::any_of(sources.begin(), sources.end(),
                       [&id](const Input& input) { return input.id == id; }) ||
           isOutput(id);
}

int PulseAudioInputSystem::setDefaultInput(const QString& id) {
    const int status = m_pulse->setDefaultSource(id, &m_lastError);
    // The server knows no source of that name: an input that went away after it was listed. An output
    // refused as the default source stays a refusal.
    if (status == PA_ERR_NOENTITY && !isOutput(id))
        return noSuchInput;
    return status;
}

std::unique_ptr<AudioCapture> PulseAudioInputSystem::openCapture(const QString& id, int sampleRate,
                                                                 std::chrono::milliseconds fragment,
                                                                 AudioCapture::Handlers handlers) {
    // The capture gets the same shared connection this object holds.
    return PulseCapture::open(m_pulse, id, sampleRate, fragment, std::move(handlers), &m_lastError);
}

void PulseAudioInputSystem::watchInputs(const void* watcher, std::function<void()> changed) {
    m_pulse->watchDevices(watcher, std::move(changed));
}
