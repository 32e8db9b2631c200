#pragma once

#include <QByteArray>
#include <QIODevice>

#include <memory>

// A multipart body read from where its file's bytes are: the envelope's head, then `file` from its start
// for `fileSize` bytes, then the envelope's tail (see MultipartFormDataBuilder::makeEnvelope). The network
// layer reads it a piece at a time, so a recording is never copied whole into memory for its upload.
// Random access: the network layer may rewind it to send the request again.
//
// A file that yields fewer bytes than `fileSize` (cut short while it was sent) is a read error, never a
// shorter body than the one announced.
class MultipartBodyDevice : public QIODevice {
    Q_OBJECT

public:
    // `file` is open for reading and is owned from here on.
    MultipartBodyDevice(QByteArray head, std::unique_ptr<QIODevice> file, qint64 fileSize, QByteArray tail,
                        QObject* parent = nullptr);
    ~MultipartBodyDevice() override;

    bool isSequential() const override { return false; }
    qint64 size() const override;
    bool seek(qint64 position) override;
    bool atEnd() const override;

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray m_head;
    std::unique_ptr<QIODevice> m_file;
    qint64 m_fileSize;
    QByteArray m_tail;
    qint64 m_offset = 0;
};
