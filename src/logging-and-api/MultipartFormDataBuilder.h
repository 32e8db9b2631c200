#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

// Builds a multipart/form-data body (text fields, then one file part) and its Content-Type value.
class MultipartFormDataBuilder {
public:
    MultipartFormDataBuilder() = delete;

    struct BuiltRequest {
        QByteArray body;
        QString contentType;
    };

    // A fresh boundary "Boundary-<upper-case UUID>" is drawn on every call.
    static BuiltRequest makeRequestBody(const QMap<QString, QString>& fields, const QString& fileFieldName,
                                        const QString& fileName, const QString& mimeType,
                                        const QByteArray& fileData);

    // The same with a given boundary; for tests that compare bytes.
    static BuiltRequest makeRequestBody(const QString& boundary, const QMap<QString, QString>& fields,
                                        const QString& fileFieldName, const QString& fileName,
                                        const QString& mimeType, const QByteArray& fileData);

    // A body without its file's bytes: `head` (the text fields and the file part's headers) and `tail`
    // (the end of the file part and the closing delimiter) go around the file's bytes, which the caller
    // sends from wherever they are. head + file + tail is exactly what makeRequestBody() builds.
    struct Envelope {
        QByteArray head;
        QByteArray tail;
        QString contentType;
    };
    static Envelope makeEnvelope(const QMap<QString, QString>& fields, const QString& fileFieldName,
                                 const QString& fileName, const QString& mimeType);
    static Envelope makeEnvelope(const QString& boundary, const QMap<QString, QString>& fields,
                                 const QString& fileFieldName, const QString& fileName,
                                 const QString& mimeType);
};
