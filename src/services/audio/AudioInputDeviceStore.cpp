/*
 * Lists the audio server's inputs for a picker and builds the sentence saying which microphone
 * recording uses. refresh() enumerates the inputs, sorts them default-first, remembers each
 * input's name by id, and emits a change signal only when the list or the sentence actually
 * differs. selectDevice() makes the chosen input the server's default and then refreshes; if it
 * throws, nothing published has changed. The constructor registers a watch whose callback posts at
 * most one queued refresh per burst of changes, guarded by a flag shared with the callback; the
 * destructor clears the watch.
 */
#include "AudioInputDeviceStore.h"

#include <QCollator>

#include <algorithm>

namespace {
// Serves as the initial status, and as the sentence whenever no listed input is marked default; it
// already ends with a period.
const QString kDefaultMicrophone = QStringLiteral("Using your computer's default microphone.");

// The server's inputs, marked against its default source.
QList<AudioInputDevice> enumerateInputDevices(AudioInputSystem& system) {
    const std::optional<QString> defaultId = system.defaultInputId();
    QList<AudioInputDevice> devices;
    for (const AudioInputSystem::Input& input : system.inputs()) {
        // An input is marked default only when the server reports a default id and it matches;
        // with no default id, none is marked.
        devices.append({input.id, input.name, defaultId && *defaultId == input.id});
    }
    return devices;
}
} // namespace

AudioInputDeviceError AudioInputDeviceError::setDefaultFailed(qint32 status) {
    return AudioInputDeviceError(Kind::setDefaultFailed,
                                 QStringLiteral("Unable to switch microphones (") + QString::number(status) +
                                     QStringLiteral(")."),
                                 status);
}

AudioInputDeviceError AudioInputDeviceError::deviceLookupFailed() {
    return AudioInputDeviceError(Kind::deviceLookupFailed,
                                 QStringLiteral("Unable to find the selected microphone."));
}

AudioInputDeviceStore::AudioInputDeviceStore(std::shared_ptr<AudioInputSystem> system, QObject* parent)
    : QObject(parent), m_system(std::move(system)), m_statusText(kDefaultMicrophone) {
    // On the system's thread: one refresh is posted for a burst of changes (a device's module brings
    // several). The store outlives the watch (the destructor ends it), and a post still queued at the end
    // goes with the store.
    m_system->watchInputs(this, [this, posted = m_refreshPosted] {
        if (posted->exchange(true))
            return;
        QMetaObject::invokeMethod(
            this,
            [this] {
                // Cleared before refreshing, so a change that arrives while the refresh runs posts
                // another one instead of being lost.
                m_refreshPosted->store(false);
                // A server that went away meanwhile would be waited for: the list stays until it is back.
                if (m_system->isAnswering())
                    refresh(m_selectedUID);
            },
            Qt::QueuedConnection);
    });
}

AudioInputDeviceStore::~AudioInputDeviceStore() {
    m_system->watchInputs(this, {});
}

QList<AudioInputDevice> AudioInputDeviceStore::sorted(QList<AudioInputDevice> devices) {
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Example: "Mic B" (default), "beta", "Alpha" sort as Mic B, Alpha, beta; the case-insensitive
    // collator keeps "beta" after "Alpha".
    std::stable_sort(devices.begin(), devices.end(),
                     [&collator](const AudioInputDevice& a, const AudioInputDevice& b) {
                         if (a.isDefault != b.isDefault)
                             return a.isDefault;
                         return collator.compare(a.name, b.name) < 0;
                     });
    return devices;
}

QString AudioInputDeviceStore::statusFor(const QList<AudioInputDevice>& devices,
                                         const std::optional<QString>& selectedUID,
                                         const QString& selectedName) {
    const auto defaultDevice = std::find_if(devices.begin(), devices.end(),
                                            [](const AudioInputDevice& device) { return device.isDefault; });
    const QString inUse =
        defaultDevice == devices.end()
            ? kDefaultMicrophone
            : QStringLiteral("Using your computer's default microphone: ") + defaultDevice->name;
    // With no choice, an empty choice or no inputs, the sentence only names the microphone in use.
    if (!selectedUID || selectedUID->isEmpty() || devices.isEmpty())
        return inUse;
    const auto selected =
        std::find_if(devices.begin(), devices.end(),
                     [&selectedUID](const AudioInputDevice& device) { return device.id == *selectedUID; });
    if (selected == devices.end()) {
        // Unplugged: recordings go to the default meanwhile.
        const QString name = selectedName.isEmpty() ? *selectedUID : selectedName;
        return QStringLiteral("The selected microphone (") + name + QStringLiteral(") is not connected. ") +
               inUse + (defaultDevice == devices.end() ? QString() : QStringLiteral("."));
    }
    // Also used when nothing is marked default, since then the selected input is the only one the
    // sentence can name.
    if (selected->isDefault || defaultDevice == devices.end())
        return QStringLiteral("Selected microphone: ") + selected->name;
    // Another default was chosen outside the app: recordings use that one.
    return inUse + QStringLiteral(" (not the selected ") + selected->name + QLatin1Char(')');
}

void AudioInputDeviceStore::refresh(const std::optional<QString>& selectedUID) {
    m_selectedUID = selectedUID;
    const QList<AudioInputDevice> devices = sorted(enumerateInputDevices(*m_system));
    for (const AudioInputDevice& device : devices)
        m_namesSeen.insert(device.id, device.name);
    const QString status =
        statusFor(devices, selectedUID, selectedUID ? m_namesSeen.value(*selectedUID) : QString());
    // Signals fire only on a real change, so repeated refreshes for the same state stay silent.
    if (devices != m_devices) {
        m_devices = devices;
        emit devicesChanged();
    }
    if (status != m_statusText) {
        m_statusText = status;
        emit statusTextChanged();
    }
}

void AudioInputDeviceStore::selectDevice(const std::optional<QString>& uid) {
    if (!uid || uid->isEmpty()) {
        refresh(std::nullopt);
        return;
    }
    if (!m_system->deviceExists(*uid))
        throw AudioInputDeviceError::deviceLookupFailed();
    const int status = m_system->setDefaultInput(*uid);
    // A noSuchInput status from the set call is reported the same way as a failed existence check.
    if (status == AudioInputSystem::noSuchInput)
        throw AudioInputDeviceError::deviceLookupFailed();
    if (status != 0)
        throw AudioInputDeviceError::setDefaultFailed(status);
    // Runs only after success, so the published values stay as they were whenever a throw happens.
    refresh(uid);
}
