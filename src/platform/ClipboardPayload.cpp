#include "ClipboardPayload.h"

ClipboardPayload::ClipboardPayload(const QString& text) {
    setText(text);
    setData(secretHintFormat, QByteArrayLiteral("secret"));
}

QVariant ClipboardPayload::retrieveData(const QString& mimeType, QMetaType type) const {
    if (mimeType != secretHintFormat) {
        ++m_fetchCount;
        emit const_cast<ClipboardPayload*>(this)->fetched();
    }
    return QMimeData::retrieveData(mimeType, type);
}
