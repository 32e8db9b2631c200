/*
 * Builds multipart/form-data bodies in two shapes. makeRequestBody() returns the whole body in
 * memory. makeEnvelope() returns only the bytes that go before and after the file's content, so
 * the file can be sent from elsewhere. The overloads without a boundary draw one with
 * Text::newUuidText() and forward to the overloads that take one. The whole body is simply the
 * envelope's head, then the file bytes, then the tail, so both shapes give the same bytes for the
 * same boundary. All text goes out as UTF-8, with lines ending in CRLF.
 */
#include "MultipartFormDataBuilder.h"

#include "TextUtilities.h"

#include <utility>

namespace {

// These are the fixed pieces of the wire format. The boundary, the field names, the values and the
// file name are put between them as given, encoded as UTF-8.
constexpr QByteArrayView kDashes("--");
constexpr QByteArrayView kLineEnd("\r\n");
constexpr QByteArrayView kDispositionStart("Content-Disposition: form-data; name=\"");
constexpr QByteArrayView kFieldHeaderEnd("\"\r\n\r\n");
constexpr QByteArrayView kFileNameStart("\"; filename=\"");
constexpr QByteArrayView kQuoteLineEnd("\"\r\n");
constexpr QByteArrayView kContentTypeStart("Content-Type: ");
constexpr QByteArrayView kHeaderEnd("\r\n\r\n");

} // namespace

MultipartFormDataBuilder::BuiltRequest
MultipartFormDataBuilder::makeRequestBody(const QMap<QString, QString>& fields, const QString& fileFieldName,
                                          const QString& fileName, const QString& mimeType,
                                          const QByteArray& fileData) {
    return makeRequestBody(QStringLiteral("Boundary-") + Text::newUuidText(), fields, fileFieldName, fileName,
                           mimeType, fileData);
}

MultipartFormDataBuilder::BuiltRequest
MultipartFormDataBuilder::makeRequestBody(const QString& boundary, const QMap<QString, QString>& fields,
                                          const QString& fileFieldName, const QString& fileName,
                                          const QString& mimeType, const QByteArray& fileData) {
    Envelope envelope = makeEnvelope(boundary, fields, fileFieldName, fileName, mimeType);
    QByteArray body;
    // Reserving the summed size up front lets the three appends fill one buffer without it growing
    // again.
    body.reserve(envelope.head.size() + fileData.size() + envelope.tail.size());
    body.append(envelope.head).append(fileData).append(envelope.tail);
    return {std::move(body), std::move(envelope.contentType)};
}

MultipartFormDataBuilder::Envelope
MultipartFormDataBuilder::makeEnvelope(const QMap<QString, QString>& fields, const QString& fileFieldName,
                                       const QString& fileName, const QString& mimeType) {
    return makeEnvelope(QStringLiteral("Boundary-") + Text::newUuidText(), fields, fileFieldName, fileName,
                        mimeType);
}

MultipartFormDataBuilder::Envelope
MultipartFormDataBuilder::makeEnvelope(const QString& boundary, const QMap<QString, QString>& fields,
                                       const QString& fileFieldName, const QString& fileName,
                                       const QString& mimeType) {
    const QByteArray boundaryBytes = boundary.toUtf8();
    const QByteArray fileFieldBytes = fileFieldName.toUtf8();
    const QByteArray fileNameBytes = fileName.toUtf8();
    const QByteArray mimeTypeBytes = mimeType.toUtf8();

    // Each part: "--" B CRLF, the part's headers, its content, CRLF.
    Envelope envelope;
    QByteArray& head = envelope.head;
    auto appendDelimiter = [&] { head.append(kDashes).append(boundaryBytes).append(kLineEnd); };
    // QMap iterates in key order, so the fields come out sorted by name whatever order the caller
    // inserted them in. For example, "language" comes before "model".
    for (auto it = fields.cbegin(); it != fields.cend(); ++it) {
        appendDelimiter();
        head.append(kDispositionStart).append(it.key().toUtf8()).append(kFieldHeaderEnd);
        head.append(it.value().toUtf8()).append(kLineEnd);
    }
    appendDelimiter();
    // The file part's headers end with the blank line (kHeaderEnd), so the file's bytes follow the
    // head directly.
    head.append(kDispositionStart).append(fileFieldBytes).append(kFileNameStart).append(fileNameBytes);
    head.append(kQuoteLineEnd);
    head.append(kContentTypeStart).append(mimeTypeBytes).append(kHeaderEnd);

    // The tail opens with the CRLF that ends the file part, then the closing delimiter "--" B
    // "--". With boundary X and no fields, the whole body is: --X CRLF, the two header lines, CRLF
    // CRLF, the bytes, CRLF, --X-- CRLF.
    envelope.tail.append(kLineEnd);
    envelope.tail.append(kDashes).append(boundaryBytes).append(kDashes).append(kLineEnd);
    envelope.contentType = QStringLiteral("multipart/form-data; boundary=") + boundary;
    return envelope;
}
