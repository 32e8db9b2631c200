#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

// Writes 16-bit PCM little-endian samples into a RIFF WAVE file. The header is written first with sizes of
// zero and patched by `finish()`. The file is created new (never overwriting) and readable only by its owner.
// Samples go to the file as they are written, or, with `writeEvery`, once that many bytes have gathered
// (each write to a file costs its system call and the file system's bookkeeping, whatever its length).
class WavFileWriter {
public:
    WavFileWriter(int sampleRate, int channelCount, qsizetype writeEvery = 0);
    ~WavFileWriter(); // finishes the file if still open
    WavFileWriter(const WavFileWriter&) = delete;
    WavFileWriter& operator=(const WavFileWriter&) = delete;

    // Creates the file and writes the header. On failure returns false with the reason in `errorText()`.
    bool open(const QString& path);
    // Appends raw sample bytes (whole samples). False when the write failed: what had gathered is lost, and
    // the file ends where its last write ended.
    bool write(const char* data, qsizetype size);
    // Writes out what has gathered. False when that failed (as for write()).
    bool flush();
    // Writes out what has gathered, patches the RIFF and data sizes and closes the file.
    bool finish();

    bool isOpen() const { return m_file.isOpen(); }
    // The bytes and frames taken so far: in the file, and gathered for it.
    qint64 dataBytes() const { return m_dataBytes + m_gathered.size(); }
    qint64 frames() const { return dataBytes() / (2 * m_channelCount); }
    QString errorText() const { return m_error; }

    // The 44-byte canonical header for a PCM file with `dataBytes` bytes of 16-bit samples.
    static QByteArray header(int sampleRate, int channelCount, quint32 dataBytes);

private:
    bool writeOut(const char* data, qsizetype size);

    int m_sampleRate;
    int m_channelCount;
    qsizetype m_writeEvery;
    QFile m_file;
    qint64 m_dataBytes = 0; // in the file
    QByteArray m_gathered;
    QString m_error;
};
