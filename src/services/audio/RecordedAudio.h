#pragma once

#include <QString>
#include <QUrl>

#include <optional>

// A finished recording handed over by `AudioCaptureService::stopRecording()`: the WAV file
// (16 kHz, mono, 16-bit little-endian PCM) and its length in seconds. The caller owns the file.
struct RecordedAudio {
    QUrl url;            // file URL of the WAV file
    double duration = 0; // seconds: frames written / 16000
    // Set when the recording broke off before the stop (the microphone or the sound server stopped): the
    // sentence that says what happened and where it was cut. The file holds what was recorded until then.
    std::optional<QString> interruption;
    // Set when the input broke off and came back (or another took its place) while the recording ran: the
    // sentence that says where the recording has gaps and how long they are. The file goes on after each.
    std::optional<QString> gaps;
};
