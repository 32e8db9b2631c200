/*
 * Serves a multipart upload body as one read-only, random-access stream made of three parts in
 * order: the head bytes, the file's bytes and the tail bytes. The file is read piece by piece and
 * never held whole in memory. readData() moves m_offset through the three parts. It copies from
 * the byte arrays or reads from the file. seek() moves m_offset so that a resend can start at any
 * position. size() and atEnd() are both measured against the sum of the three lengths.
 */
#include "MultipartBodyDevice.h"

#include <algorithm>
#include <cstring>

MultipartBodyDevice::MultipartBodyDevice(QByteArray head, std::unique_ptr<QIODevice> file, qint64 fileSize,
                                         QByteArray tail, QObject* parent)
    : QIODevice(parent), m_head(std::move(head)), m_file(std::move(file)),
      m_fileSize(std::max<qint64>(fileSize, 0)), m_tail(std::move(tail)) {
    // Unbuffered: the network layer asks for what it sends next, and nothing is read ahead of that.
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

MultipartBodyDevice::~MultipartBodyDevice() = default;

qint64 MultipartBodyDevice::size() const {
    return m_head.size() + m_fileSize + m_tail.size();
}

bool MultipartBodyDevice::seek(qint64 position) {
    // A position equal to size() is accepted and then reads nothing. QIODevice::seek is called
    // before m_offset changes, so a refused seek leaves both positions as they were.
    if (position < 0 || position > size() || !QIODevice::seek(position)) {
        return false;
    }
    m_offset = position;
    return true;
}

bool MultipartBodyDevice::atEnd() const {
    return m_offset >= size();
}

qint64 MultipartBodyDevice::readData(char* data, qint64 maxSize) {
    qint64 copied = 0;
    const qint64 headSize = m_head.size();
    const qint64 fileEnd = headSize + m_fileSize;
    while (copied < maxSize && m_offset < size()) {
        const qint64 wanted = maxSize - copied;
        qint64 got = 0;
        if (m_offset < headSize) {
            got = std::min(wanted, headSize - m_offset);
            std::memcpy(data + copied, m_head.constData() + m_offset, size_t(got));
        } else if (m_offset < fileEnd) {
            const qint64 inFile = m_offset - headSize;
            // The file is repositioned only when needed. For example, after a rewind to 0 once
            // 5000 bytes have gone out, the file must seek back. Bytes already copied in this call
            // are returned before the error is reported.
            if (!m_file || (m_file->pos() != inFile && !m_file->seek(inFile))) {
                setErrorString(QStringLiteral("The recording could not be read for the upload."));
                return copied > 0 ? copied : -1;
            }
            got = m_file->read(data + copied, std::min(wanted, fileEnd - m_offset));
            // A result of zero stops the loop as well as -1 does. Otherwise the loop would spin
            // without m_offset ever advancing.
            if (got <= 0) {
                setErrorString(QStringLiteral("The recording ended before all of it was sent."));
                return copied > 0 ? copied : -1;
            }
        } else {
            const qint64 inTail = m_offset - fileEnd;
            // Inside the loop m_offset is below size(), so inTail is below the tail's length and
            // got is always positive here.
            got = std::min(wanted, qint64(m_tail.size()) - inTail);
            std::memcpy(data + copied, m_tail.constData() + inTail, size_t(got));
        }
        copied += got;
        m_offset += got;
    }
    return copied;
}
