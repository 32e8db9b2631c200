#pragma once

#include "AudioInputSystem.h"

#include <memory>

class PulseConnection;

// The inputs on PulseAudio: the default source, the sources (without the monitors of outputs) and
// switching the default source, and the capture streams, through the long-lived connection.
class PulseAudioInputSystem : public AudioInputSystem {
public:
    explicit PulseAudioInputSystem(std::shared_ptr<PulseConnection> pulse);

    bool isAnswering() override;
    std::optional<QString> defaultInputId() override;
    QList<Input> inputs() override;
    bool deviceExists(const QString& id) override;
    int setDefaultInput(const QString& id) override;
    std::unique_ptr<AudioCapture> openCapture(const QString& id, int sampleRate,
                                              std::chrono::milliseconds fragment,
                                              AudioCapture::Handlers handlers) override;
    QString lastErrorText() const override { return m_lastError; }
    void watchInputs(const void* watcher, std::function<void()> changed) override;

private:
    bool isOutput(const QString& id);

    std::shared_ptr<PulseConnection> m_pulse;
    QString m_lastError;
};
