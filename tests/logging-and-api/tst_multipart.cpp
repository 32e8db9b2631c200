/*
 * Tests the multipart/form-data builder byte for byte. makeRequestBody returns a whole body with
 * its content type, while makeEnvelope returns the head and tail that surround the file data.
 * MultipartBodyDevice streams head, file source and tail as one readable device. bodyLayout checks
 * each row in both forms, so the in-memory and streamed bodies must match. The last test checks
 * that the generated boundary fits a fixed pattern and differs between calls.
 */
#include "MultipartBodyDevice.h"
#include "MultipartFormDataBuilder.h"

#include <QBuffer>

#include <QRegularExpression>
#include <QTest>

using Fields = QMap<QString, QString>;

class TestMultipart : public QObject {
    Q_OBJECT

private slots:
    void exampleBodyIsByteExact();
    void bodyLayout_data();
    void bodyLayout();
    void everyCallDrawsItsOwnBoundary();
};

void TestMultipart::exampleBodyIsByteExact() {
    // A fixed boundary makes the whole body predictable.
    const QString boundary = QStringLiteral("Boundary-11111111-2222-3333-4444-555555555555");
    const auto built = MultipartFormDataBuilder::makeRequestBody(
        boundary, Fields{{QStringLiteral("model"), QStringLiteral("m1")}}, QStringLiteral("audio"),
        QStringLiteral("clip.wav"), QStringLiteral("audio/wav"), QByteArrayLiteral("abc"));

    // Each part starts with "--" and the boundary, its headers end at an empty line and its
    // content ends with CR LF. The closing line adds "--" after the boundary.
    const QByteArray expected = "--Boundary-11111111-2222-3333-4444-555555555555\r\n"
                                "Content-Disposition: form-data; name=\"model\"\r\n"
                                "\r\n"
                                "m1\r\n"
                                "--Boundary-11111111-2222-3333-4444-555555555555\r\n"
                                "Content-Disposition: form-data; name=\"audio\"; filename=\"clip.wav\"\r\n"
                                "Content-Type: audio/wav\r\n"
                                "\r\n"
                                "abc\r\n"
                                "--Boundary-11111111-2222-3333-4444-555555555555--\r\n";
    QCOMPARE(built.body, expected);
    QCOMPARE(built.contentType,
             QStringLiteral("multipart/form-data; boundary=Boundary-11111111-2222-3333-4444-555555555555"));
}

void TestMultipart::bodyLayout_data() {
    QTest::addColumn<Fields>("fields");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QByteArray>("fileData");
    QTest::addColumn<QByteArray>("expected");

    // Header block of the file part shared by most rows, with boundary "B" and file name f.wav.
    const QByteArray filePartHead = "--B\r\n"
                                    "Content-Disposition: form-data; name=\"audio\"; filename=\"f.wav\"\r\n"
                                    "Content-Type: audio/wav\r\n\r\n";
    const QByteArray closing = "--B--\r\n";

    QTest::newRow("no fields: file part and closing line only")
        << Fields{} << QStringLiteral("f.wav") << QByteArray("xyz") << filePartHead + "xyz\r\n" + closing;

    QTest::newRow("empty file data keeps the file part")
        << Fields{} << QStringLiteral("f.wav") << QByteArray() << filePartHead + "\r\n" + closing;

    QTest::newRow("empty field value")
        << Fields{{QStringLiteral("prompt"), QString()}} << QStringLiteral("f.wav") << QByteArray("1")
        << QByteArray("--B\r\nContent-Disposition: form-data; name=\"prompt\"\r\n\r\n\r\n") + filePartHead +
               "1\r\n" + closing;

    // The value is copied as is even though it contains the delimiter line "--B".
    QTest::newRow("CR LF and quotes in a value are copied unchanged")
        << Fields{{QStringLiteral("text"), QStringLiteral("a\r\n--B\r\n\"q\"")}} << QStringLiteral("f.wav")
        << QByteArray("1")
        << QByteArray("--B\r\nContent-Disposition: form-data; name=\"text\"\r\n\r\na\r\n--B\r\n\"q\"\r\n") +
               filePartHead + "1\r\n" + closing;

    // QMap iterates in key order, so alpha comes before zeta whatever order the initializer uses.
    QTest::newRow("fields in map order, before the file part")
        << Fields{{QStringLiteral("zeta"), QStringLiteral("2")},
                  {QStringLiteral("alpha"), QStringLiteral("1")}}
        << QStringLiteral("f.wav") << QByteArray("1")
        << QByteArray("--B\r\nContent-Disposition: form-data; name=\"alpha\"\r\n\r\n1\r\n"
                      "--B\r\nContent-Disposition: form-data; name=\"zeta\"\r\n\r\n2\r\n") +
               filePartHead + "1\r\n" + closing;

    QTest::newRow("non-ASCII text as UTF-8, file name not escaped")
        << Fields{{QStringLiteral("lang"), QStringLiteral("français")}} << QStringLiteral("ré\"sumé.wav")
        << QByteArray("1")
        << QByteArray("--B\r\nContent-Disposition: form-data; name=\"lang\"\r\n\r\nfran\xc3\xa7"
                      "ais\r\n"
                      "--B\r\nContent-Disposition: form-data; name=\"audio\"; "
                      "filename=\"r\xc3\xa9\"sum\xc3\xa9.wav\"\r\n"
                      "Content-Type: audio/wav\r\n\r\n1\r\n") +
               closing;

    // The length of 11 is given so that the bytes after the leading NUL are kept.
    QTest::newRow("binary file data byte for byte")
        << Fields{} << QStringLiteral("f.wav") << QByteArray("\0\r\n\xff--B--\r\n", 11)
        << filePartHead + QByteArray("\0\r\n\xff--B--\r\n", 11) + "\r\n" + closing;
}

void TestMultipart::bodyLayout() {
    QFETCH(Fields, fields);
    QFETCH(QString, fileName);
    QFETCH(QByteArray, fileData);
    QFETCH(QByteArray, expected);

    const auto built =
        MultipartFormDataBuilder::makeRequestBody(QStringLiteral("B"), fields, QStringLiteral("audio"),
                                                  fileName, QStringLiteral("audio/wav"), fileData);
    QCOMPARE(built.body, expected);
    QCOMPARE(built.contentType, QStringLiteral("multipart/form-data; boundary=B"));
    // Sized once up front: a wrong size estimate would leave spare capacity after a reallocation.
    QCOMPARE(built.body.capacity(), built.body.size());

    // Sent from the file's source a piece at a time: the same bytes, read in odd pieces, and again after
    // the network layer rewinds it to send the request once more.
    auto envelope = MultipartFormDataBuilder::makeEnvelope(
        QStringLiteral("B"), fields, QStringLiteral("audio"), fileName, QStringLiteral("audio/wav"));
    QCOMPARE(envelope.contentType, built.contentType);
    auto file = std::make_unique<QBuffer>();
    file->setData(fileData);
    QVERIFY(file->open(QIODevice::ReadOnly));
    // The announced size lets device.size() add up head, data and tail without reading the source.
    MultipartBodyDevice device(envelope.head, std::move(file), fileData.size(), envelope.tail);
    QCOMPARE(device.size(), qint64(expected.size()));
    for (int pass = 0; pass < 2; ++pass) {
        QByteArray read;
        while (!device.atEnd()) {
            // Reading 7 bytes at a time puts the piece boundaries at odd offsets, so pieces cross
            // the joins between head, data and tail.
            const QByteArray piece = device.read(7);
            QVERIFY(!piece.isEmpty());
            read += piece;
        }
        QCOMPARE(read, expected);
        // The rewind must return to the start of the head and restart the source, or the second
        // pass would read different bytes.
        QVERIFY(device.seek(0));
    }

    // A file that turns out shorter than announced is a read error, never a shorter body.
    auto shorter = std::make_unique<QBuffer>();
    shorter->setData(fileData.left(fileData.size() / 2));
    QVERIFY(shorter->open(QIODevice::ReadOnly));
    // Announces one byte more than the full data while the source holds only half of it, so the
    // shortfall shows up at the end of the source.
    MultipartBodyDevice cut(envelope.head, std::move(shorter), fileData.size() + 1, envelope.tail);
    // The first read returns the head plus the half of the data that exists, and then stops.
    QCOMPARE(cut.read(cut.size()).size(), envelope.head.size() + fileData.size() / 2);
    // Further reads return nothing and atEnd stays false, so a consumer cannot take the result for
    // a complete body.
    QCOMPARE(cut.read(cut.size()), QByteArray());
    QVERIFY(!cut.atEnd());
}

void TestMultipart::everyCallDrawsItsOwnBoundary() {
    const Fields fields{{QStringLiteral("model"), QStringLiteral("m1")}};
    static const QRegularExpression contentTypePattern(QStringLiteral(
        "^multipart/form-data; boundary=(Boundary-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-"
        "[0-9A-F]{12})$"));

    QStringList boundaries;
    for (int call = 0; call < 2; ++call) {
        const auto built = MultipartFormDataBuilder::makeRequestBody(
            fields, QStringLiteral("audio"), QStringLiteral("clip.wav"), QStringLiteral("audio/wav"), "abc");
        const auto match = contentTypePattern.match(built.contentType);
        QVERIFY2(match.hasMatch(), qPrintable(built.contentType));
        const QString boundary = match.captured(1);
        // "Boundary-" is 9 characters, and the five hex groups with their four hyphens are 36
        // more, giving 45.
        QCOMPARE(boundary.size(), 45);
        // The body is the one the fixed-boundary form builds with the boundary its content type names.
        QCOMPARE(built.body, MultipartFormDataBuilder::makeRequestBody(
                                 boundary, fields, QStringLiteral("audio"), QStringLiteral("clip.wav"),
                                 QStringLiteral("audio/wav"), "abc")
                                 .body);
        boundaries << boundary;
    }
    // Two calls in a row must draw different boundaries.
    QVERIFY(boundaries.at(0) != boundaries.at(1));
}

QTEST_GUILESS_MAIN(TestMultipart)
#include "tst_multipart.moc"
