// The stand-in backend's speech recognition and its predictable rewrites: spoken sentences come back as
// formatted text on both transcription endpoints, a spoken AI Mode instruction rewrites the selection, audio
// in another format is refused with a reason, the format and refine endpoints rewrite as documented, and
// concurrent requests share the one decoder.

#include "FliteSpeech.h"
#include "RawClient.h"
#include "StandinBackend.h"
#include "StandinRewrite.h"

#include <httplib.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <future>

using standin::StandinBackend;

// Lets std::string serve as a QTest data column type, which the audio and path columns below need
// for QFETCH.
Q_DECLARE_METATYPE(std::string)

namespace {

// Holds one HTTP answer. status stays 0 when the client got no response at all, and json() gives
// an empty object when the body is not a JSON object.
struct Reply {
    int status = 0;
    std::string body;
    QJsonObject json() const { return QJsonDocument::fromJson(QByteArray::fromStdString(body)).object(); }
};

// Separates the parts of every multipart body built here. The same string goes into the
// Content-Type header, so it must not occur inside any field value or audio clip.
const std::string kBoundary = "Boundary-5C8E1D7A-0000-4000-8000-000000000001";

// Builds a multipart/form-data body: one part per text field in the given order, then the audio as
// a file part named "audio" with filename clip.wav, then the closing boundary with its trailing
// "--". Every line ends in CRLF, as the format requires.
std::string multipart(const std::vector<std::pair<std::string, std::string>>& fields,
                      const std::string& audio) {
    std::string body;
    for (const auto& [name, value] : fields) {
        body += "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" +
                value + "\r\n";
    }
    body += "--" + kBoundary +
            "\r\nContent-Disposition: form-data; name=\"audio\"; filename=\"clip.wav\"\r\nContent-Type: "
            "audio/wav\r\n\r\n" +
            audio + "\r\n--" + kBoundary + "--\r\n";
    return body;
}

// A WAV header with the given format fields, then `dataBytes` of silence.
std::string wavFile(quint16 format, quint16 channels, quint32 rate, quint16 bits, quint32 dataBytes) {
    // The header is written little-endian, as WAV requires. The RIFF size counts everything after
    // its own 8 bytes, which is 36 header bytes plus the data: for example 36 + 32000 for one
    // second of 16 kHz mono 16-bit audio.
    QByteArray h("RIFF");
    const auto u32 = [&h](quint32 v) {
        char b[4];
        qToLittleEndian(v, b);
        h.append(b, 4);
    };
    const auto u16 = [&h](quint16 v) {
        char b[2];
        qToLittleEndian(v, b);
        h.append(b, 2);
    };
    u32(36 + dataBytes);
    h.append("WAVEfmt ");
    // The format chunk is 16 bytes: format tag (1 is PCM, 3 is float), channels, sample rate, byte
    // rate, block alignment and bits per sample.
    u32(16);
    u16(format);
    u16(channels);
    u32(rate);
    // Byte rate and block alignment follow from the other fields. For example, 16000 Hz mono
    // 16-bit gives 32000 bytes per second and 2 bytes per frame.
    u32(rate * channels * bits / 8);
    u16(quint16(channels * bits / 8));
    u16(bits);
    h.append("data");
    u32(dataBytes);
    // The data is all zero bytes, so every clip made here is silence lasting dataBytes divided by
    // the byte rate, in seconds.
    return h.toStdString() + std::string(dataBytes, '\0');
}

std::string json(const QJsonObject& o) {
    return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString();
}

} // namespace

// Runs the speech tests against one StandinBackend shared by every slot. cleanup() resets it after
// each slot, and the synthesised clips go into the temporary directory, which is removed along
// with the object.
class TestStandinSpeech : public QObject {
    Q_OBJECT

private:
    StandinBackend backend;
    QTemporaryDir dir;

    // Each call uses a new client. The 60 s read timeout covers loading the speech model and
    // decoding long clips. A missing response yields a default Reply with status 0.
    Reply post(const std::string& path, const std::string& body, const std::string& type) {
        httplib::Client c("127.0.0.1", backend.port());
        c.set_read_timeout(60, 0);
        const auto r = c.Post(path.c_str(), body, type.c_str());
        return r ? Reply{r->status, r->body} : Reply{};
    }
    // Appends a token from a freshly opened session, so word and minute counts never carry over
    // between two calls of this helper. fields is taken by value, so the caller's list is not
    // changed.
    Reply transcribe(const std::string& path, std::vector<std::pair<std::string, std::string>> fields,
                     const std::string& audio) {
        fields.emplace_back("session_token", backend.openSession());
        return post(path, multipart(fields, audio), "multipart/form-data; boundary=" + kBoundary);
    }
    Reply postJson(const std::string& path, const QJsonObject& body) {
        return post(path, json(body), "application/json");
    }
    // Synthesises the sentence as a WAV clip in the temporary directory, and the static counter
    // gives each clip its own file name across all slots. An empty result stops the whole run with
    // qFatal rather than failing one row, because no speech test can run without clips.
    std::string speech(const QString& sentence) {
        static int count = 0;
        const QByteArray wav = testspeech::speak(sentence, dir.path(), QString::number(++count));
        if (wav.isEmpty()) {
            qFatal("flite or sox could not make the speech clip");
        }
        return wav.toStdString();
    }

private slots:
    // start() returns the listening port, so a positive value means the server is up.
    void initTestCase() { QVERIFY(backend.start() > 0); }
    // Resets the backend after every slot, so state that one slot sets up, such as a scripted
    // transcript, does not reach the next.
    void cleanup() { backend.reset(); }

    // The recogniser's words formatted as a service's transcript: sentence case, "I", and a final mark.
    void formatsRecognisedWords_data() {
        QTest::addColumn<QString>("words");
        QTest::addColumn<QString>("expected");
        // Each row pairs the raw recogniser words with the transcript that formatTranscript must
        // turn them into.
        const auto row = [](const char* name, const char* words, const char* expected) {
            QTest::newRow(name) << QString::fromUtf8(words) << QString::fromUtf8(expected);
        };
        // Empty or blank-only input stays empty, with no end mark added.
        row("nothing", "", "");
        row("blanks", "   ", "");
        row("statement", "hello world", "Hello world.");
        row("blanks collapsed", "  we   need more time ", "We need more time.");
        row("the pronoun", "i think i can", "I think I can.");
        row("its contractions", "i'm sure i'll know what i've got if i'd seen it",
            "I'm sure I'll know what I've got if I'd seen it.");
        row("words starting with i stay", "it is in the inbox if it's ideal",
            "It is in the inbox if it's ideal.");
        // Numbers stay spelled out as words; only the case and the end mark change.
        row("numbers as spoken", "twenty five people came at three", "Twenty five people came at three.");
        row("question word", "what time is it", "What time is it?");
        row("question word alone", "why", "Why?");
        row("question word then a verb", "where is the station", "Where is the station?");
        // A question word followed by a subject opens a clause, so the sentence ends with a period
        // rather than a question mark.
        row("question word then a subject opens a clause", "when you get there call me",
            "When you get there call me.");
        row("auxiliary", "is this ready", "Is this ready?");
        row("auxiliary then the pronoun", "can i help", "Can I help?");
        row("negated auxiliary", "doesn't it work", "Doesn't it work?");
        row("do with a subject", "do you have a minute", "Do you have a minute?");
        // Do, have and don't followed directly by a verb or an object read as commands and get a
        // period. Followed by a subject pronoun, they read as questions.
        row("do as a command", "do it now", "Do it now.");
        row("have as a command", "have a look", "Have a look.");
        row("don't as a command", "don't forget the milk", "Don't forget the milk.");
        row("don't with a subject", "don't you think so", "Don't you think so?");
        row("have with a subject", "have you seen it", "Have you seen it?");
        // A question word only counts at the start of the sentence; later on, the sentence stays a
        // statement.
        row("question word later", "tell me what you think", "Tell me what you think.");
        // A final mark already present is kept, and no period is added after it.
        row("a mark already there stays", "stop!", "Stop!");
    }
    void formatsRecognisedWords() {
        QFETCH(QString, words);
        QFETCH(QString, expected);
        // formatTranscript is called directly, without the server, so these rows need no audio.
        QCOMPARE(standin::formatTranscript(words), expected);
    }

    // Each row is a short sentence the recogniser can get word for word, with the transcript both
    // endpoints should return.
    void recognisesSpokenSentences_data() {
        QTest::addColumn<QString>("sentence");
        QTest::addColumn<QString>("expected");
        QTest::newRow("two words") << "hello world"
                                   << "Hello world.";
        QTest::newRow("a sentence") << "we need more time to finish the project"
                                    << "We need more time to finish the project.";
        QTest::newRow("the pronoun") << "i think we should go"
                                     << "I think we should go.";
        QTest::newRow("a question") << "do you have a minute"
                                    << "Do you have a minute?";
    }
    void recognisesSpokenSentences() {
        QFETCH(QString, sentence);
        QFETCH(QString, expected);
        const std::string clip = speech(sentence);
        // One session is opened by hand and used for both calls, so the second reply's counts show
        // the first call's words added in.
        const std::string token = backend.openSession();
        const std::string type = "multipart/form-data; boundary=" + kBoundary;

        const Reply plain = post("/api/transcription", multipart({{"session_token", token}}, clip), type);
        QCOMPARE(plain.status, 200);
        // The expected word count is the number of spoken words: for example, 8 for "we need more
        // time to finish the project".
        const qint64 words = sentence.split(' ').size();
        QCOMPARE(plain.json().value("text").toString(), expected);
        QCOMPARE(plain.json().value("words").toInteger(), words);
        QCOMPARE(plain.json().value("session").toObject().value("total_words").toInteger(), words);
        // Any positive duration passes, because the clip's length depends on the synthesiser.
        QVERIFY(plain.json().value("session").toObject().value("total_minutes").toDouble() > 0);

        // The combined call in e-mail mode: the same text, already tidy; the transcript beside it.
        const Reply refined =
            post("/api/transcription/refine",
                 multipart({{"session_token", token}, {"refinement_mode", "email"}}, clip), type);
        QCOMPARE(refined.status, 200);
        QCOMPARE(refined.json().value("text").toString(), expected);
        // The expected text is already tidy, so the e-mail mode leaves it unchanged and both
        // fields match.
        QCOMPARE(refined.json().value("transcript_text").toString(), expected);
        QCOMPARE(refined.json().value("refinement_mode").toString(), QStringLiteral("email"));
        // The session now holds the words of both calls: for example, 2 + 2 = 4 for "hello world".
        QCOMPARE(refined.json().value("session").toObject().value("total_words").toInteger(), 2 * words);
    }

    // AI Mode: with a selection, the spoken instruction is heard against the grammar of the instructions
    // the stand-in applies; speech outside it falls back to free dictation and leaves the selection as it is.
    void spokenInstructionsRewriteTheSelection_data() {
        QTest::addColumn<QString>("sentence");
        QTest::addColumn<QString>("selection");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("transcript");
        QTest::addColumn<QString>("heardAs");
        // The columns are the spoken instruction, the selection sent with it, the rewritten text,
        // the transcript of the speech, and how the instruction was heard ("grammar" or
        // "dictation").
        QTest::newRow("make it upper case") << "make it upper case"
                                            << "draft text for the team"
                                            << "DRAFT TEXT FOR THE TEAM"
                                            << "Make it upper case."
                                            << "grammar";
        QTest::newRow("lower case") << "lower case"
                                    << "LOUD NEWS"
                                    << "loud news"
                                    << "Lower case."
                                    << "grammar";
        QTest::newRow("all caps") << "make it all caps"
                                  << "quiet"
                                  << "QUIET"
                                  << "Make it all caps."
                                  << "grammar";
        QTest::newRow("change it to lower case") << "change it to lower case"
                                                 << "Mixed Case"
                                                 << "mixed case"
                                                 << "Change it to lower case."
                                                 << "grammar";
        QTest::newRow("capitalize each word") << "capitalize each word"
                                              << "the quick brown fox"
                                              << "The Quick Brown Fox"
                                              << "Capitalize each word."
                                              << "grammar";
        // Title case lowers the rest of each word, so "TWO" becomes "Two".
        QTest::newRow("title case") << "make it title case"
                                    << "a tale of TWO cities"
                                    << "A Tale Of Two Cities"
                                    << "Make it title case."
                                    << "grammar";
        // Sentences that sound close to a phrase of the grammar, and one far from all of them.
        QTest::newRow("near miss") << "turn this into a list"
                                   << "draft text"
                                   << "draft text"
                                   << "Turn this into a list."
                                   << "dictation";
        // Speech heard as dictation leaves the selection unchanged, while transcript_text still
        // carries the recognised words.
        QTest::newRow("another near miss") << "put it in italics"
                                           << "draft text"
                                           << "draft text"
                                           << "Put it in italics."
                                           << "dictation";
        QTest::newRow("dictation") << "we need more time to finish the project"
                                   << "draft text"
                                   << "draft text"
                                   << "We need more time to finish the project."
                                   << "dictation";
    }
    void spokenInstructionsRewriteTheSelection() {
        QFETCH(QString, sentence);
        QFETCH(QString, selection);
        QFETCH(QString, expected);
        QFETCH(QString, transcript);
        QFETCH(QString, heardAs);
        // Each row speaks its own clip. That clip is then sent twice, first with a selection and
        // then without one.
        const std::string clip = speech(sentence);
        const Reply r =
            transcribe("/api/transcription/refine",
                       {{"refinement_mode", "generic"}, {"selected_text", selection.toStdString()}}, clip);
        QCOMPARE(r.status, 200);
        const QJsonObject metadata = r.json().value("provider_metadata").toObject();
        // The two-string arg() fills %1 and %2 together, and the following arg(double) fills %3.
        // The text is shown on failure and logged for every row, so the phrase and confidence of
        // each match can be seen.
        const QString heard = QStringLiteral("heard as %1, phrase \"%2\", confidence %3")
                                  .arg(metadata.value("instruction_heard_as").toString(),
                                       metadata.value("instruction_phrase").toString())
                                  .arg(metadata.value("instruction_confidence").toDouble());
        // QVERIFY2 is used rather than QCOMPARE, so a wrong classification reports the phrase and
        // confidence the backend matched.
        QVERIFY2(metadata.value("instruction_heard_as").toString() == heardAs, qPrintable(heard));
        QCOMPARE(r.json().value("transcript_text").toString(), transcript);
        QCOMPARE(r.json().value("text").toString(), expected);
        qInfo("%s: %s", qPrintable(sentence), qPrintable(heard));

        // Without a selection the speech is plain dictation: the grammar is not consulted.
        const Reply plain = transcribe("/api/transcription/refine", {{"refinement_mode", "generic"}}, clip);
        QCOMPARE(plain.status, 200);
        // The instruction keys appear in provider_metadata only when a selection made the backend
        // consult the grammar.
        QVERIFY(!plain.json().value("provider_metadata").toObject().contains("instruction_heard_as"));
    }

    void silenceIsNoWords() {
        // 32000 zero bytes make one second of 16 kHz mono 16-bit silence: a valid clip with
        // nothing in it to recognise.
        const Reply r = transcribe("/api/transcription", {}, wavFile(1, 1, 16000, 16, 32000));
        QCOMPARE(r.status, 200);
        QCOMPARE(r.json().value("text").toString(), QString());
        // toInteger(-1) makes a missing "words" key fail the comparison instead of reading as 0.
        QCOMPARE(r.json().value("words").toInteger(-1), 0);
    }

    void refusesAudioItCannotDecode_data() {
        // Each row is audio the decoder must refuse, together with a fragment of the reason it
        // should give.
        QTest::addColumn<std::string>("audio");
        QTest::addColumn<QString>("reason");
        QTest::newRow("empty") << std::string() << "not a RIFF/WAVE file";
        // 32000 bytes with no RIFF header fail the same check as an empty upload.
        QTest::newRow("raw samples") << std::string(32000, 'x') << "not a RIFF/WAVE file";
        QTest::newRow("44.1 kHz") << wavFile(1, 1, 44100, 16, 100) << "sample rate is 44100 Hz";
        QTest::newRow("stereo") << wavFile(1, 2, 16000, 16, 100) << "2 channels";
        QTest::newRow("8 bits") << wavFile(1, 1, 16000, 8, 100) << "8 bits";
        QTest::newRow("float") << wavFile(3, 1, 16000, 32, 100) << "not PCM";
        // Cutting at 36 bytes keeps the RIFF header and the whole format chunk but drops the data
        // chunk header.
        QTest::newRow("no data chunk") << wavFile(1, 1, 16000, 16, 0).substr(0, 36) << "no data chunk";
        // These 22 bytes hold the RIFF and WAVE tags and a format chunk that declares 16 bytes but
        // carries only the 2-byte format tag.
        QTest::newRow("truncated format")
            << std::string("RIFF\x10\0\0\0WAVEfmt \x10\0\0\0\x01\0", 22) << "format chunk is too short";
    }
    void refusesAudioItCannotDecode() {
        QFETCH(std::string, audio);
        QFETCH(QString, reason);
        // Both transcription endpoints run the same check. Each must give a 400 whose text is a
        // fixed prefix naming the accepted format, followed by the reason.
        for (const std::string path : {"/api/transcription", "/api/transcription/refine"}) {
            const Reply r = transcribe(path, {}, audio);
            QCOMPARE(r.status, 400);
            const QString text = QString::fromStdString(r.body);
            QVERIFY2(text.startsWith("audio must be a 16 kHz mono 16-bit PCM WAV file: "), qPrintable(text));
            QVERIFY2(text.contains(reason), qPrintable(text));
        }
    }

    // A scripted transcript stands in for recognition, whatever the audio.
    void scriptedTranscriptSkipsRecognition() {
        // With a scripted transcript, the upload is not checked as WAV, so even text that is not
        // audio gets a 200.
        backend.setTranscript("scripted words here");
        const Reply r = transcribe("/api/transcription", {}, "not audio at all");
        QCOMPARE(r.status, 200);
        QCOMPARE(r.json().value("text").toString(), QStringLiteral("scripted words here"));
    }

    // Each row posts text and an optional selection to a format endpoint. An Undefined selection
    // means selected_text is left out of the body altogether.
    void rewrites_data() {
        QTest::addColumn<std::string>("path");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QJsonValue>("selection");
        QTest::addColumn<QString>("expected");
        const QJsonValue none = QJsonValue::Undefined;
        QTest::newRow("email tidied")
            << std::string("/api/format/email") << "  see you at noon " << none << "See you at noon.";
        // An existing question mark is kept rather than replaced by a period.
        QTest::newRow("email keeps its end mark")
            << std::string("/api/format/email") << "are you there?" << none << "Are you there?";
        QTest::newRow("email empty") << std::string("/api/format/email") << "" << none << "";
        QTest::newRow("upper case") << std::string("/api/format/generic") << "make this upper case"
                                    << QJsonValue("draft text") << "DRAFT TEXT";
        QTest::newRow("lower case") << std::string("/api/format/generic") << "Lower Case please"
                                    << QJsonValue("LOUD") << "loud";
        QTest::newRow("all caps") << std::string("/api/format/generic") << "Make it all caps."
                                  << QJsonValue("quiet words") << "QUIET WORDS";
        QTest::newRow("small letters")
            << std::string("/api/format/generic") << "small letters" << QJsonValue("Big NEWS") << "big news";
        // Each word gets its first letter upper-cased and the rest lowered. Letters after an
        // apostrophe or a digit count as inside the word, as "Fox's" and "3d" show.
        QTest::newRow("title case") << std::string("/api/format/generic") << "capitalize every word"
                                    << QJsonValue("the fox's TAIL, o'neil and 3d art")
                                    << "The Fox's Tail, O'neil And 3d Art";
        // An instruction that names no case returns the selection unchanged.
        QTest::newRow("other instruction echoes the selection")
            << std::string("/api/format/generic") << "make it formal" << QJsonValue("hey") << "hey";
        QTest::newRow("no selection: the instruction tidied")
            << std::string("/api/format/generic") << "write a short poem" << none << "Write a short poem.";
        // An empty-string selection behaves like no selection, so the rewrite works on the
        // instruction text itself.
        QTest::newRow("empty selection counts as none")
            << std::string("/api/format/generic") << "upper case" << QJsonValue("") << "UPPER CASE";
    }
    void rewrites() {
        QFETCH(std::string, path);
        QFETCH(QString, text);
        QFETCH(QJsonValue, selection);
        QFETCH(QString, expected);
        // verbatim is false in every row, so each endpoint's usual rewriting applies.
        QJsonObject body{{"text", text}, {"verbatim", false}};
        if (!selection.isUndefined()) {
            body.insert("selected_text", selection);
        }
        const Reply r = postJson(path, body);
        QCOMPARE(r.status, 200);
        QCOMPARE(r.json().value("text").toString(), expected);

        // The combined endpoint rewrites the same way in its generic mode.
        if (path == "/api/format/generic") {
            // The scripted transcript replaces recognition, so the 3200-byte clip (0.1 s of
            // silence) only has to be a valid WAV, and the text must come back unchanged in
            // transcript_text.
            backend.setTranscript(text.toStdString());
            std::vector<std::pair<std::string, std::string>> fields{{"refinement_mode", "generic"}};
            // isString() is true for the empty-string row too, so that row sends an empty
            // selected_text field, which must also count as no selection.
            if (selection.isString()) {
                fields.emplace_back("selected_text", selection.toString().toStdString());
            }
            const Reply refined =
                transcribe("/api/transcription/refine", fields, wavFile(1, 1, 16000, 16, 3200));
            QCOMPARE(refined.json().value("text").toString(), expected);
            QCOMPARE(refined.json().value("transcript_text").toString(), text);
        }
    }

    // A client that leaves while its long recording is being decoded: the decoding stops at the next piece
    // (the request is counted as abandoned, unanswered), and the next client is answered as usual.
    void decodingStopsWhenTheClientLeaves() {
        // The synthesised sentence supplies real speech. Its first 44 bytes are taken as the WAV
        // header and dropped, leaving only the samples to repeat.
        const std::string sentence = speech("the quick brown fox jumps over the lazy dog");
        const std::string pcm = sentence.substr(44);
        std::string samples;
        // 16000 samples per second × 2 bytes × 90 s = 2,880,000 bytes, long enough that the
        // decoder is still busy when the client disconnects.
        while (samples.size() < 16000u * 2 * 90) { // 90 s: decoded a piece at a time
            samples += pcm;
        }
        // The first 40 bytes of an empty clip's header end at the "data" tag. The real data size
        // is appended after it, so the header describes the repeated samples.
        std::string clip = wavFile(1, 1, 16000, 16, 0).substr(0, 40);
        const quint32 dataBytes = quint32(samples.size());
        char size[4];
        qToLittleEndian(dataBytes, size);
        clip.append(size, 4);
        clip += samples;
        const std::string body = multipart({{"session_token", backend.openSession()}}, clip);
        // The count is compared against this starting value, so the check holds whatever the
        // counter already held.
        const std::size_t before = backend.abandonedRequests();
        {
            // The request is sent by hand over a raw connection, which closes when it leaves the
            // block while the backend is still decoding.
            RawClient client(backend.port());
            QVERIFY(client.connected());
            QVERIFY(client.send("POST /api/transcription HTTP/1.1\r\nHost: x\r\nContent-Type: "
                                "multipart/form-data; boundary=" +
                                kBoundary + "\r\nContent-Length: " + std::to_string(body.size()) +
                                "\r\n\r\n" + body));
            // Waiting until the backend has recorded the request ensures it is already being
            // handled before the client goes away.
            QTRY_VERIFY(backend.lastRequest("/api/transcription").has_value());
        } // gone
        // The backend decodes piece by piece and notices the closed connection at the next piece;
        // up to 60 s is allowed for that to happen.
        QTRY_COMPARE_WITH_TIMEOUT(backend.abandonedRequests(), before + 1, 60000);

        const Reply next = transcribe("/api/transcription", {}, speech("hello world"));
        QCOMPARE(next.status, 200);
        QCOMPARE(next.json().value("text").toString(), QStringLiteral("Hello world."));
        // The follow-up request must be answered normally and must not raise the abandoned count.
        QCOMPARE(backend.abandonedRequests(), before + 1);
    }

    void concurrentRequestsShareOneDecoder() {
        const std::string clip = speech("hello world");
        // Three requests run at once, each on its own thread. clip is captured by reference and
        // stays alive until every future has been read.
        std::vector<std::future<Reply>> replies;
        for (int i = 0; i < 3; ++i) {
            replies.push_back(std::async(
                std::launch::async, [this, &clip] { return transcribe("/api/transcription", {}, clip); }));
        }
        // Every reply must carry the full transcript, so requests sharing the decoder must not mix
        // their audio.
        for (auto& reply : replies) {
            const Reply r = reply.get();
            QCOMPARE(r.status, 200);
            QCOMPARE(r.json().value("text").toString(), QStringLiteral("Hello world."));
        }
    }
};

QTEST_GUILESS_MAIN(TestStandinSpeech)
#include "tst_standin_speech.moc"
