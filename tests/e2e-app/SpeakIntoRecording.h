#pragma once

// Speaking into the running program's recording through the virtual microphone of scripts/test-session,
// and knowing when the recording holds what was said (instead of waiting a while and hoping).

#include "../services/audio/AudioTestTools.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QString>
#include <QTest>

#include <functional>

namespace speaking {

// The speech of `speechPath` (16 kHz mono, as audiotest::makeSpeech writes it) followed by half a second of
// silence, in `clipPath`. The silence is the microphone path's latency margin: once the recording has
// grown by the whole clip, the speech is in it.
inline bool padWithSilence(const QString& speechPath, const QString& clipPath, QString* error) {
    const audiotest::CommandResult padded =
        audiotest::run(QStringLiteral("sox"), {speechPath, clipPath, QStringLiteral("pad"),
                                               QStringLiteral("0"), QStringLiteral("0.5")});
    if (!padded.ok) {
        *error = QStringLiteral("sox pad failed: ") + padded.errors;
    }
    return padded.ok;
}

// `sentence` spoken (flite) and padded as padWithSilence does, in `folder`/clip.wav: its path, or empty
// with the reason in `error`.
inline QString makeSpokenClip(const QString& sentence, const QString& folder, QString* error) {
    const QDir dir(folder);
    const QString clip = dir.filePath(QStringLiteral("clip.wav"));
    const bool made = audiotest::makeSpeech(sentence, dir.filePath(QStringLiteral("clip-raw.wav")),
                                            dir.filePath(QStringLiteral("clip-speech.wav")), error) &&
                      padWithSilence(dir.filePath(QStringLiteral("clip-speech.wav")), clip, error);
    return made ? clip : QString();
}

// The file the program records into, named by its latest "Audio recording started -> NAME" line in `log`.
inline QString recordingPath(const QString& log) {
    static const QRegularExpression started(QStringLiteral("Audio recording started -> (\\S+)"));
    QString name;
    for (auto it = started.globalMatch(log); it.hasNext();) {
        name = it.next().captured(1);
    }
    if (name.isEmpty()) {
        return {};
    }
    return QDir(qEnvironmentVariable("XDG_RUNTIME_DIR")).filePath(QStringLiteral("quillvane/") + name);
}

// Plays `clipPath` (16 kHz mono, 16-bit) into the virtual microphone and returns once the recording at
// `recording` has grown by at least the clip's samples (it records 16 kHz mono 16-bit too), or false with
// `error` after `timeoutMs`.
inline bool speakInto(const QString& recording, const QString& clipPath, QString* error,
                      int timeoutMs = 20000) {
    const qint64 before = QFileInfo(recording).size();
    const qint64 clipBytes = QFileInfo(clipPath).size() - 44; // the canonical WAV header
    const audiotest::CommandResult played =
        audiotest::run(QStringLiteral("paplay"),
                       {QStringLiteral("-d"), qEnvironmentVariable("QUILLVANE_TEST_MIC_SINK"), clipPath});
    if (!played.ok) {
        *error = QStringLiteral("paplay: ") + played.errors;
        return false;
    }
    if (!QTest::qWaitFor([&] { return QFileInfo(recording).size() >= before + clipBytes; }, timeoutMs)) {
        *error = QStringLiteral("the recording %1 grew by %2 of the clip's %3 bytes")
                     .arg(recording)
                     .arg(QFileInfo(recording).size() - before)
                     .arg(clipBytes);
        return false;
    }
    return true;
}

// A dictation as a person makes one: `key` held through `keys` (an XTestInjector), the clip played into the
// virtual microphone once the recording is under way (the program has dealt with the other applications'
// playback), the key let go once the recording holds the whole clip. `log` gives the program's log since
// the press. False, with a warning, when the recording did not start or the clip did not reach it.
template <typename Keys>
inline bool dictateHeld(Keys& keys, unsigned long key, const std::function<QString()>& log,
                        const QString& clipPath) {
    keys.press(key);
    const auto started = [&] {
        const QString since = log();
        return since.contains(QStringLiteral("Dictation recording active")) &&
               (since.contains(QStringLiteral("No other application is playing sound")) ||
                since.contains(QStringLiteral("Muted system audio for dictation")));
    };
    if (!QTest::qWaitFor(started, 10000)) {
        keys.release(key);
        qWarning("the recording did not start: %s", qPrintable(log()));
        return false;
    }
    QString error;
    const bool spoken = speakInto(recordingPath(log()), clipPath, &error);
    keys.release(key);
    if (!spoken) {
        qWarning("%s", qPrintable(error));
    }
    return spoken;
}

} // namespace speaking
