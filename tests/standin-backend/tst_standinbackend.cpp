#include "StandinBackend.h"

#include <httplib.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

#include <cstdint>
#include <future>

using standin::ScriptedResponse;
using standin::StandinBackend;

namespace {

// contentType is taken from the response header, so error replies can be checked for text/plain.
struct Reply {
    int status = 0; // 0: no answer at all
    std::string body;
    std::string contentType;

    QJsonObject json() const { return QJsonDocument::fromJson(QByteArray::fromStdString(body)).object(); }
};

// A failed httplib result (no connection or no answer) becomes a Reply with status 0.
Reply toReply(const httplib::Result& r) {
    if (!r)
        return {};
    return Reply{r->status, r->body, r->get_header_value("Content-Type")};
}

// A new client is made for each request, so tests never share connection state.
httplib::Client client(int port) {
    httplib::Client c("127.0.0.1", port);
    c.set_url_encode(false); // send paths and queries exactly as written
    // The first recognition loads the speech model: on a loaded machine that is more than the library's
    // 5 s default, and the time is not what these tests check.
    c.set_read_timeout(60, 0);
    return c;
}

std::string json(const QJsonObject& o) {
    return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString();
}

// 16 kHz mono 16-bit silence with a 44-byte WAV header.
std::string wav(std::size_t dataBytes) {
    // Writes the low n bytes of v, least significant first. For example, le(16000, 4) gives the
    // bytes 0x80, 0x3E, 0, 0.
    const auto le = [](std::uint32_t v, int n) {
        std::string out;
        for (int i = 0; i < n; ++i)
            out += char((v >> (8 * i)) & 0xff);
        return out;
    };
    // The fields are PCM format 1, one channel, 16000 Hz, 32000 bytes per second, 2 bytes per
    // frame and 16 bits. So dataBytes / 32000 is the clip's length in seconds: for example, 48000
    // bytes is 1.5 s.
    const std::string header = "RIFF" + le(36 + std::uint32_t(dataBytes), 4) + "WAVEfmt " + le(16, 4) +
                               le(1, 2) + le(1, 2) + le(16000, 4) + le(32000, 4) + le(2, 2) + le(16, 2) +
                               "data" + le(std::uint32_t(dataBytes), 4);
    return header + std::string(dataBytes, '\0');
}

// Every multipart body and kMultipartType use this one boundary, so it must not occur inside any
// field value or audio.
const std::string kBoundary = "Boundary-0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";
const std::string kMultipartType = "multipart/form-data; boundary=" + kBoundary;

// A body laid out as the desktop client's form-data builder writes it: fields first, then the file part.
std::string multipart(const std::vector<std::pair<std::string, std::string>>& fields,
                      const std::optional<std::string>& audio, const std::string& fileName = "clip.wav") {
    std::string body;
    for (const auto& [name, value] : fields)
        body += "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" +
                value + "\r\n";
    // With no audio, the file part is left out, which the "no audio part" error row relies on.
    if (audio) {
        body += "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"audio\"; filename=\"" +
                fileName + "\"\r\nContent-Type: audio/wav\r\n\r\n" + *audio + "\r\n";
    }
    // The closing boundary ends in "--" and is written even when there are no parts.
    return body + "--" + kBoundary + "--\r\n";
}

} // namespace

// One backend, started once, serves most slots and is reset by cleanup() after each. Slots that
// need to stop, hold or restrict a server create their own instance.
class TestStandinBackend : public QObject {
    Q_OBJECT

private:
    StandinBackend backend;

    // JSON is the default content type, because most endpoints here take a JSON body.
    Reply post(const std::string& path, const std::string& body,
               const std::string& type = "application/json") {
        return toReply(client(backend.port()).Post(path.c_str(), body, type.c_str()));
    }
    Reply get(const std::string& path) { return toReply(client(backend.port()).Get(path.c_str())); }
    // The caller supplies any session token among the fields, so a request can carry none, an
    // unknown one, or one shared across calls.
    Reply transcribe(const std::string& path, const std::vector<std::pair<std::string, std::string>>& fields,
                     const std::string& audio) {
        return post(path, multipart(fields, audio), kMultipartType);
    }

private slots:
    // A positive port means the server is listening.
    void initTestCase() { QVERIFY(backend.start() > 0); }
    void cleanup() { backend.reset(); }

    void sessionOpensRefreshesAndRejects() {
        QJsonObject profile{{"email", "ada@example.invalid"}, {"name", "Ada"}};
        // The unknown_key member must be ignored rather than refused, as the 200 below checks.
        const Reply opened = post("/api/session", json({{"id_token", "idt-1"},
                                                        {"auth_provider", "apple"},
                                                        {"client_platform", "linux"},
                                                        {"profile", profile},
                                                        {"unknown_key", 5}}));
        QCOMPARE(opened.status, 200);
        const QJsonObject o = opened.json();
        const QString token = o.value("session_token").toString();
        QVERIFY(!token.isEmpty());
        // toInteger(-1) makes a missing count fail instead of reading as 0.
        QCOMPARE(o.value("total_words").toInteger(-1), 0);
        QCOMPARE(o.value("lifetime_words").toInteger(-1), 0);
        QVERIFY(o.value("total_minutes").isDouble());
        QVERIFY(o.value("lifetime_minutes").isDouble());
        QCOMPARE(o.value("profile").toObject(), profile);

        // Refreshing with the session token keeps the same token and the profile given at sign-in.
        const Reply refreshed =
            post("/api/session", json({{"session_token", token}, {"force_refresh", true}}));
        QCOMPARE(refreshed.status, 200);
        QCOMPARE(refreshed.json().value("session_token").toString(), token);
        QCOMPARE(refreshed.json().value("profile").toObject(), profile);

        // A second sign-in opens a different session.
        const Reply second = post("/api/session", json({{"id_token", "idt-2"}}));
        // Another identity token gets its own session. Because no profile was sent, the reply has
        // no profile member at all.
        QVERIFY(second.json().value("session_token").toString() != token);
        QVERIFY(!second.json().contains("profile"));

        // An unknown session token gives a 401 with the plain body "invalid session". A body with
        // no token, or with an empty id_token, gives a 400.
        const Reply unknown = post("/api/session", json({{"session_token", "no-such-token"}}));
        QCOMPARE(unknown.status, 401);
        QCOMPARE(unknown.body, std::string("invalid session"));
        QCOMPARE(post("/api/session", "{}").status, 400);
        QCOMPARE(post("/api/session", json({{"id_token", ""}})).status, 400);
    }

    // A refused sign-in says why; sessions already open stay usable, and an empty reason admits again.
    void signInsCanBeRefused() {
        // The session is opened before sign-ins are refused, so the test shows that refusing does
        // not close existing sessions.
        const std::string open = backend.openSession();
        backend.refuseSignIns("This account is not admitted here.");
        const Reply refused = post("/api/session", json({{"id_token", "idt-refused"}}));
        QCOMPARE(refused.status, 403);
        QCOMPARE(refused.body, std::string("This account is not admitted here."));
        // An existing session token still works during the refusal; only new sign-ins get a 403.
        QCOMPARE(post("/api/session", json({{"session_token", QString::fromStdString(open)}})).status, 200);
        // An empty reason lifts the refusal.
        backend.refuseSignIns({});
        QCOMPARE(post("/api/session", json({{"id_token", "idt-refused"}})).status, 200);
    }

    // Without a scripted transcript the speech is recognised: silence is no words, and audio that is not a
    // 16 kHz mono WAV is refused.
    void transcriptionRecognisesTheClip_data() {
        // Rows give the upload, the expected status, the transcript and the word count. 48000
        // bytes is 1.5 s of silence; the other two rows are not WAV at all.
        QTest::addColumn<QByteArray>("audio");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("words");
        QTest::newRow("silent wav, 1.5 s") << QByteArray::fromStdString(wav(48000)) << 200 << "" << qint64(0);
        QTest::newRow("not a wav") << QByteArray(16000, 'x') << 400 << "" << qint64(0);
        QTest::newRow("empty") << QByteArray() << 400 << "" << qint64(0);
    }
    void transcriptionRecognisesTheClip() {
        QFETCH(QByteArray, audio);
        QFETCH(int, status);
        QFETCH(QString, text);
        QFETCH(qint64, words);
        const Reply r =
            transcribe("/api/transcription", {{"session_token", backend.openSession()}}, audio.toStdString());
        QCOMPARE(r.status, status);
        // A refusal only needs to name the accepted format; the transcript columns are not checked
        // for it.
        if (status != 200) {
            QVERIFY(r.body.find("16 kHz mono") != std::string::npos);
            return;
        }
        QCOMPARE(r.json().value("text").toString(), text);
        QCOMPARE(r.json().value("words").toInteger(), words);
        QCOMPARE(r.json().value("provider").toString(), QString("standin"));
        // With no prompt field sent, prompt_used is absent from the reply, and the model falls
        // back to standin-default.
        QVERIFY(!r.json().contains("prompt_used"));
        QCOMPARE(r.json().value("provider_metadata").toObject().value("model").toString(),
                 QString("standin-default"));
    }

    void transcriptionsGrowSessionCounts() {
        const std::string token = backend.openSession();
        // The scripted transcript replaces recognition, so the counts below follow from its three
        // words.
        backend.setTranscript("one two three");
        // 96000 bytes is 3 s of 16 kHz mono 16-bit audio, which the session counts as 3 / 60 =
        // 0.05 minutes.
        const Reply plain =
            transcribe("/api/transcription",
                       {{"session_token", token}, {"prompt", "Spell names carefully"}, {"model", "m1"}},
                       wav(96000)); // 3 s
        QCOMPARE(plain.status, 200);
        QJsonObject o = plain.json();
        QCOMPARE(o.value("text").toString(), QString("one two three"));
        QCOMPARE(o.value("words").toInteger(), 3);
        // The prompt and model fields are echoed back, the model inside provider_metadata.
        QCOMPARE(o.value("prompt_used").toString(), QString("Spell names carefully"));
        QCOMPARE(o.value("provider_metadata").toObject().value("model").toString(), QString("m1"));
        // Only the refine endpoint adds transcript_text.
        QVERIFY(!o.contains("transcript_text"));
        QCOMPARE(o.value("session").toObject().value("total_words").toInteger(), 3);
        QCOMPARE(o.value("session").toObject().value("total_minutes").toDouble(), 0.05);

        backend.setTranscript("four five");
        const Reply refined = transcribe("/api/transcription/refine", {{"session_token", token}}, wav(96000));
        QCOMPARE(refined.status, 200);
        o = refined.json();
        QCOMPARE(o.value("text").toString(), QString("four five"));
        QCOMPARE(o.value("transcript_text").toString(), QString("four five"));
        // With no refinement_mode field sent, the reply reports "standin" as the mode.
        QCOMPARE(o.value("refinement_mode").toString(), QString("standin"));
        const QJsonObject session = o.value("session").toObject();
        // Counts add up across both calls on the same session: 3 + 2 = 5 words, and 0.05 + 0.05 =
        // 0.1 minutes.
        QCOMPARE(session.value("total_words").toInteger(), 5);
        QCOMPARE(session.value("lifetime_words").toInteger(), 5);
        QCOMPARE(session.value("total_minutes").toDouble(), 0.1);
        QCOMPARE(session.value("session_token").toString(), QString::fromStdString(token));

        // The session endpoint reports the same counts.
        const Reply snapshot = post("/api/session", json({{"session_token", QString::fromStdString(token)}}));
        QCOMPARE(snapshot.json().value("total_words").toInteger(), 5);
    }

    void configIsKeptPerSession() {
        // Session a is opened through HTTP sign-in with an identity token; session b is opened
        // directly on the backend with no such token.
        const Reply opened = post("/api/session", json({{"id_token", "cfg-id"}}));
        const QString a = opened.json().value("session_token").toString();
        const std::string b = backend.openSession();

        // An unset configuration reads back as exactly an empty config object, with no
        // last_updated_at.
        const Reply before = get("/api/user/config?session_token=" + a.toStdString());
        QCOMPARE(before.status, 200);
        QCOMPARE(before.json(), (QJsonObject{{"config", QJsonObject()}}));

        const QJsonObject config{
            {"settings", QJsonObject{{"sound_enabled", false}, {"language", "en"}}},
            {"snippets", QJsonArray{QJsonObject{{"title", "addr"}, {"value", "1 Main St"}}}},
            {"dictionary", QJsonArray{QJsonObject{{"term", "Quillvane"}, {"note", QJsonValue::Null}}}},
        };
        const Reply stored = post("/api/user/config", json({{"session_token", a}, {"config", config}}));
        QCOMPARE(stored.status, 200);
        const QJsonObject expected{
            {"settings", config.value("settings")},
            {"snippets", config.value("snippets")},
            {"dictionary", QJsonArray{QJsonObject{{"term", "Quillvane"}}}}, // a null note is an absent note
        };
        // The reply carries the config as the backend keeps it, and later reads must return
        // exactly this.
        QCOMPARE(stored.json().value("config").toObject(), expected);
        const QString stamp = stored.json().value("last_updated_at").toString();
        // The stamp only has to parse as an ISO date; its value is not checked.
        QVERIFY(QDateTime::fromString(stamp, Qt::ISODate).isValid());

        // Read back by session token and by the identity token that opened the session.
        for (const std::string& query :
             {"session_token=" + a.toStdString(), std::string("id_token=cfg-id")}) {
            // Both queries must find the same config and the same stamp, because reading does not
            // update it.
            const Reply back = get("/api/user/config?" + query);
            QCOMPARE(back.status, 200);
            QCOMPARE(back.json().value("config").toObject(), expected);
            QCOMPARE(back.json().value("last_updated_at").toString(), stamp);
        }
        // Session b shares nothing with a, so its config is still empty.
        QCOMPARE(get("/api/user/config?session_token=" + b).json(), (QJsonObject{{"config", QJsonObject()}}));
    }

    // A sign-in with an e-mail address uses that account's cloud: a later sign-in of the same account
    // finds it, another account has its own.
    void configIsKeptPerAccount() {
        // Signs in with an identity token and an e-mail-only profile, and returns the new session
        // token.
        const auto signIn = [this](const QString& idToken, const QString& email) {
            return post("/api/session",
                        json({{"id_token", idToken}, {"profile", QJsonObject{{"email", email}}}}))
                .json()
                .value("session_token")
                .toString()
                .toStdString();
        };
        const std::string ann = signIn("ann-1", "Ann@Example.test");
        const std::string bob = signIn("bob-1", "bob@example.test");
        const QJsonObject annConfig{{"dictionary", QJsonArray{QJsonObject{{"term", "Epsilon"}}}}};
        QCOMPARE(post("/api/user/config",
                      json({{"session_token", QString::fromStdString(ann)}, {"config", annConfig}}))
                     .status,
                 200);
        // A different identity token opens a new session, and the address differs from the first
        // sign-in only in letter case. It still reaches the first account's config, so the e-mail
        // match ignores case.
        const std::string annAgain = signIn("ann-2", "ann@example.test");
        QVERIFY(annAgain != ann);
        QCOMPARE(get("/api/user/config?session_token=" + annAgain).json().value("config").toObject(),
                 annConfig);
        // The second account's config stays empty even though it signed in on the same server.
        QCOMPARE(get("/api/user/config?session_token=" + bob).json(),
                 (QJsonObject{{"config", QJsonObject()}}));
    }

    void otherEndpointsAnswerTheirRecords() {
        const QString token = QString::fromStdString(backend.openSession());
        // The e-mail format endpoint accepts a session token in its body and tidies the text to
        // sentence case with a period.
        Reply r = post("/api/format/email", json({{"session_token", token}, {"text", "see you at noon"}}));
        QCOMPARE(r.status, 200);
        QCOMPARE(r.json().value("text").toString(), QString("See you at noon."));

        // Members such as id_token and snippets are accepted alongside the rewrite fields.
        r = post("/api/format/generic", json({{"id_token", "any"},
                                              {"text", "make it formal"},
                                              {"verbatim", false},
                                              {"selected_text", "hey"},
                                              {"snippets", QJsonArray()}}));
        QCOMPARE(r.status, 200);
        QCOMPARE(r.json().value("text").toString(),
                 QString("hey")); // the selection, as the instruction names no case
        // Even with verbatim true, the text comes back tidied, in sentence case with a period.
        r = post("/api/format/generic", json({{"text", "plain words"}, {"verbatim", true}}));
        QCOMPARE(r.json().value("text").toString(), QString("Plain words."));

        // The title is the first five words once leading blanks are trimmed, as "buy milk and eggs
        // on" shows for the text below.
        r = post("/api/generate_title", json({{"text", "  buy milk and eggs on the way home"}}));
        QCOMPARE(r.status, 200);
        QCOMPARE(r.json().value("title").toString(), QString("buy milk and eggs on"));

        r = get("/api/tutorials");
        QCOMPARE(r.status, 200);
        const QJsonArray tutorials = r.json().value("tutorials").toArray();
        // Exactly three tutorials must come back, each with key, title, description and url as
        // strings.
        QCOMPARE(tutorials.size(), 3);
        for (const QJsonValue& t : tutorials) {
            for (const char* key : {"key", "title", "description", "url"})
                QVERIFY2(t.toObject().value(key).isString(), key);
        }

        // Two starts with the same port must get different state values, so each sign-in attempt
        // can be told apart.
        const Reply first = get("/api/auth/apple/start?return_port=50123");
        const Reply second = get("/api/auth/apple/start?return_port=50123");
        QCOMPARE(first.status, 200);
        QVERIFY(first.json().value("auth_url").isString());
        QVERIFY(!first.json().value("state").toString().isEmpty());
        QVERIFY(first.json().value("state") != second.json().value("state"));
    }

    void badInputGetsClearError_data() {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");

        // Rows give the method, path, content type, body, expected status, and a fragment that the
        // plain-text error must contain.
        const QString js = "application/json";
        const QString mp = QString::fromStdString(kMultipartType);
        const auto bytes = [](const std::string& s) { return QByteArray::fromStdString(s); };
        // A body cut off mid-object and an empty body both fail JSON parsing.
        QTest::newRow("malformed JSON")
            << "POST"
            << "/api/session" << js << QByteArray("{\"id_token\": ") << 400 << "malformed JSON";
        QTest::newRow("empty body") << "POST"
                                    << "/api/format/email" << js << QByteArray() << 400 << "malformed JSON";
        // Valid JSON that is not an object is refused with its own message.
        QTest::newRow("array body") << "POST"
                                    << "/api/session" << js << QByteArray("[]") << 400 << "JSON object";
        QTest::newRow("missing member")
            << "POST"
            << "/api/format/email" << js << QByteArray("{\"id_token\":\"x\"}") << 400 << "\"text\"";
        // A null required member counts as missing.
        QTest::newRow("null required member")
            << "POST"
            << "/api/generate_title" << js << QByteArray("{\"text\":null}") << 400 << "\"text\"";
        QTest::newRow("wrong kind") << "POST"
                                    << "/api/format/generic" << js
                                    << QByteArray("{\"text\":\"t\",\"verbatim\":\"yes\"}") << 400
                                    << "\"verbatim\" must be a boolean";
        QTest::newRow("wrong kind, optional")
            << "POST"
            << "/api/session" << js << QByteArray("{\"id_token\":\"x\",\"profile\":\"p\"}") << 400
            << "\"profile\" must be an object";
        // Nested errors name the full path to the member, including array indices.
        QTest::newRow("wrong kind, nested")
            << "POST"
            << "/api/user/config" << js
            << QByteArray("{\"config\":{\"snippets\":[{\"title\":1,\"value\":\"v\"}]}}") << 400
            << "\"config.snippets[0].title\" must be a string";
        QTest::newRow("unknown session on format")
            << "POST"
            << "/api/format/email" << js << QByteArray("{\"session_token\":\"nope\",\"text\":\"t\"}") << 401
            << "invalid session";
        // A GET carrying no token is refused as an invalid session, not as missing input.
        QTest::newRow("config without session")
            << "GET"
            << "/api/user/config" << QString() << QByteArray() << 401 << "invalid session";
        QTest::newRow("no audio part")
            << "POST"
            << "/api/transcription" << mp << bytes(multipart({{"session_token", "x"}}, std::nullopt)) << 400
            << "missing audio part";
        QTest::newRow("not multipart")
            << "POST"
            << "/api/transcription/refine" << js << QByteArray("{}") << 400 << "multipart/form-data";
        // The audio part has no closing boundary, so the body cannot be split into parts.
        QTest::newRow("truncated multipart")
            << "POST"
            << "/api/transcription" << mp
            << bytes("--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"audio\"\r\n\r\nabc")
            << 400 << "malformed multipart body";
        QTest::newRow("transcription, no session")
            << "POST"
            << "/api/transcription" << mp << bytes(multipart({}, wav(10))) << 401 << "invalid session";
        QTest::newRow("transcription, unknown session")
            << "POST"
            << "/api/transcription/refine" << mp << bytes(multipart({{"session_token", "nope"}}, wav(10)))
            << 401 << "invalid session";
        // return_port must be a decimal number from 1 to 65535. Zero, 65536, a negative value and
        // a missing value are all refused.
        QTest::newRow("return_port zero")
            << "GET"
            << "/api/auth/apple/start?return_port=0" << QString() << QByteArray() << 400 << "return_port";
        QTest::newRow("return_port too big")
            << "GET"
            << "/api/auth/apple/start?return_port=65536" << QString() << QByteArray() << 400 << "return_port";
        QTest::newRow("return_port not decimal")
            << "GET"
            << "/api/auth/apple/start?return_port=-5" << QString() << QByteArray() << 400 << "return_port";
        QTest::newRow("return_port missing")
            << "GET"
            << "/api/auth/apple/start" << QString() << QByteArray() << 400 << "return_port";
        QTest::newRow("unknown path")
            << "GET"
            << "/api/nothing-here" << QString() << QByteArray() << 404 << "not found";
        // /api/session exists but accepts only POST, hence 405 rather than 404.
        QTest::newRow("wrong method")
            << "GET"
            << "/api/session" << QString() << QByteArray() << 405 << "method not allowed";
        // One byte over StandinBackend::maxBodyBytes gives a 413.
        QTest::newRow("over-size body")
            << "POST"
            << "/api/format/email" << js << QByteArray(int(StandinBackend::maxBodyBytes) + 1, ' ') << 413
            << "too large";
    }
    void badInputGetsClearError() {
        QFETCH(QString, method);
        QFETCH(QString, path);
        QFETCH(QString, contentType);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, message);

        Reply r;
        // GET rows ignore the content type and body columns.
        if (method == "GET")
            r = get(path.toStdString());
        else
            r = post(path.toStdString(), body.toStdString(), contentType.toStdString());
        QCOMPARE(r.status, status);
        // The body is printed on failure, so the actual message can be seen.
        QVERIFY2(r.body.find(message.toStdString()) != std::string::npos, r.body.c_str());
        QCOMPARE(r.contentType, std::string("text/plain"));
        // Every refused request is still recorded, and the server keeps answering.
        QVERIFY(backend.lastRequest(QUrl(path).path().toStdString()).has_value());
        // A later ordinary request must still succeed, so no refusal leaves the server stuck.
        QCOMPARE(get("/api/tutorials").status, 200);
    }

    void scriptedAnswersAreUsedOnceInOrder() {
        // Two scripted answers queue for the same path and are given out in the order they were
        // added.
        backend.scriptNext("/api/generate_title", ScriptedResponse{500, "first", "text/plain"});
        // This answer gives no content type, and it is served as application/json, as checked
        // below.
        backend.scriptNext("/api/generate_title", ScriptedResponse{200, "{\"title\":\"scripted\"}"});
        const std::string body = json({{"text", "normal handling"}});

        Reply r = post("/api/generate_title", body);
        QCOMPARE(r.status, 500);
        QCOMPARE(r.body, std::string("first"));
        QCOMPARE(r.contentType, std::string("text/plain"));
        r = post("/api/generate_title", body);
        QCOMPARE(r.status, 200);
        QCOMPARE(r.body, std::string("{\"title\":\"scripted\"}"));
        QCOMPARE(r.contentType, std::string("application/json"));
        // Once the queue is empty, the normal handler answers again, here using the text itself as
        // the title.
        QCOMPARE(post("/api/generate_title", body).json().value("title").toString(),
                 QString("normal handling"));
        // All three requests are recorded, scripted or not. received() holds only this slot's
        // requests because cleanup resets the backend after every slot.
        QCOMPARE(backend.received().size(), std::size_t(3));

        // A scripted error with an empty body stays empty.
        backend.scriptNext("/api/tutorials", ScriptedResponse{503, ""});
        r = get("/api/tutorials");
        QCOMPARE(r.status, 503);
        QCOMPARE(r.body, std::string());
    }

    void missingEndpointUntilCleared() {
        // A valid session and a 0.1 s clip (3200 bytes) make sure the refine endpoint would
        // otherwise succeed.
        const std::string path = "/api/transcription/refine";
        const std::string body = multipart({{"session_token", backend.openSession()}}, wav(3200));
        // setMissing answers the path with the given status, and 0 restores it. As the last line
        // checks, 500 throws std::invalid_argument.
        backend.setMissing(path, 404);
        QCOMPARE(post(path, body, kMultipartType).status, 404);
        backend.setMissing(path, 405);
        QCOMPARE(post(path, body, kMultipartType).status, 405);
        QCOMPARE(post("/api/transcription", body, kMultipartType).status, 200); // other paths unaffected
        backend.setMissing(path, 0);
        QCOMPARE(post(path, body, kMultipartType).status, 200);
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, backend.setMissing(path, 500));
    }

    void delayHoldsOnePathAndStopInterruptsIt() {
        // A private backend is used because this slot stops it.
        StandinBackend own;
        const int port = own.start();
        own.setDelay("/api/tutorials", std::chrono::milliseconds(10));
        QCOMPARE(toReply(client(port).Get("/api/tutorials")).status, 200); // delayed, then answered normally

        // An hour-long delay can only end early through stop().
        own.setDelay("/api/tutorials", std::chrono::hours(1));
        auto pending =
            std::async(std::launch::async, [port] { return toReply(client(port).Get("/api/tutorials")); });
        // Waiting for the second recorded request ensures the delayed request has arrived and is
        // being held.
        QTRY_VERIFY_WITH_TIMEOUT(own.lastRequest("/api/tutorials").has_value() && own.received().size() == 2,
                                 30000);
        // Other paths are not delayed, so this request is answered at once while the held one
        // waits.
        QCOMPARE(toReply(client(port).Get("/api/auth/apple/start?return_port=1")).status, 200);
        // wait_for with a zero timeout checks the future without blocking.
        QVERIFY(pending.wait_for(std::chrono::seconds(0)) != std::future_status::ready);

        own.stop(); // must not wait out the hour
        const Reply r = pending.get();
        // The pending request ends without a normal answer; its exact status is not checked.
        QVERIFY(r.status != 200);
    }

    // A held path's requests are recorded and wait, other paths answer; a release or a reset answers them.
    void heldAnswersWaitUntilReleasedOrReset_data() {
        QTest::addColumn<bool>("byReset");
        QTest::newRow("released") << false;
        QTest::newRow("reset") << true;
    }
    void heldAnswersWaitUntilReleasedOrReset() {
        QFETCH(bool, byReset);
        // A private backend keeps the held path from affecting the shared one.
        StandinBackend own;
        const int port = own.start();
        own.holdAnswers("/api/tutorials");
        auto pending =
            std::async(std::launch::async, [port] { return toReply(client(port).Get("/api/tutorials")); });
        QTRY_VERIFY_WITH_TIMEOUT(own.lastRequest("/api/tutorials").has_value(), 30000);
        QCOMPARE(toReply(client(port).Get("/api/auth/apple/start?return_port=1")).status, 200);
        QVERIFY(pending.wait_for(std::chrono::seconds(0)) != std::future_status::ready);

        // Both reset() and releaseAnswers() must free a request that is already waiting, and
        // neither leaves the path held afterwards.
        if (byReset) {
            own.reset();
        } else {
            own.releaseAnswers("/api/tutorials");
        }
        QCOMPARE(pending.get().status, 200);
        QCOMPARE(toReply(client(port).Get("/api/tutorials")).status, 200); // held no more
    }

    void refusesNonLoopbackHost_data() {
        QTest::addColumn<QString>("host");
        for (const char* host :
             {"0.0.0.0", "192.168.1.10", "::", "example.com", "", "127.0.0.1.example.com", "128.0.0.1"})
            QTest::newRow(host) << QString(host);
    }
    void refusesNonLoopbackHost() {
        QFETCH(QString, host);
        StandinBackend other;
        // start() throws std::runtime_error and port() stays 0, so no server is left listening.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, other.start(host.toStdString()));
        QCOMPARE(other.port(), 0);
    }

    void acceptsLocalhost() {
        StandinBackend other;
        const int port = other.start("localhost");
        QCOMPARE(other.baseUrl(), "http://127.0.0.1:" + std::to_string(port));
        QCOMPARE(toReply(client(port).Get("/api/tutorials")).status, 200);
    }

    void recordsRequestsAsSent() {
        // Percent escapes, a plus sign and a key without a value are sent exactly as written. The
        // request is refused for lacking a valid session but is still recorded.
        QCOMPARE(get("/api/user/config?session_token=a%2Bb%20c&id_token=z+1&flag").status, 401);
        const auto query = backend.lastRequest("/api/user/config");
        QVERIFY(query);
        QCOMPARE(query->method, std::string("GET"));
        // rawQuery keeps the query byte for byte, while queryItems decodes it: %2B becomes +, %20
        // and + become spaces, and a bare key gets an empty value.
        QCOMPARE(query->rawQuery, std::string("session_token=a%2Bb%20c&id_token=z+1&flag"));
        const std::vector<std::pair<std::string, std::string>> items{
            {"session_token", "a+b c"}, {"id_token", "z 1"}, {"flag", ""}};
        QCOMPARE(query->queryItems, items);
        // The recorded headers contain no remote_addr entry.
        QCOMPARE(query->headers.count("remote_addr"), std::size_t(0));

        const std::string token = backend.openSession();
        backend.setTranscript("recorded"); // the audio below is no WAV: no recognition
        // The field values contain CRLF and quotes. The 24-byte file contains CRLF, a line that
        // starts like a boundary, and a NUL. All of these must come back intact from the multipart
        // parse.
        const std::string body =
            multipart({{"session_token", token}, {"note", "line one\r\nsaid \"hi\""}, {"empty", ""}},
                      std::string("RIFF\r\n--not-a-boundary\0x", 24), "take 2.wav");
        QCOMPARE(post("/api/transcription", body, kMultipartType).status, 200);
        const auto upload = backend.lastRequest("/api/transcription");
        QVERIFY(upload);
        // The raw body is stored exactly as it was received.
        QCOMPARE(upload->body, body);
        QCOMPARE(upload->headers.at("content-type"), kMultipartType);
        QCOMPARE(upload->headers.at("content-length"), std::to_string(body.size()));
        const std::map<std::string, std::string> fields{
            {"session_token", token}, {"note", "line one\r\nsaid \"hi\""}, {"empty", ""}};
        // formFields holds only the text fields; the file part is recorded separately with its
        // name, file name, type and content.
        QCOMPARE(upload->formFields, fields);
        QVERIFY(upload->file);
        QCOMPARE(upload->file->name, std::string("audio"));
        QCOMPARE(upload->file->fileName, std::string("take 2.wav"));
        QCOMPARE(upload->file->contentType, std::string("audio/wav"));
        QCOMPARE(upload->file->content, std::string("RIFF\r\n--not-a-boundary\0x", 24));
        QCOMPARE(backend.received().back().path, std::string("/api/transcription"));
    }

    // Restarted with the token of a session opened by its previous run, the stand-in accepts that token.
    void executableServesUntilTerminated() {
        // The executable runs as a separate process with port 0, so it picks a free port and
        // announces it on its first output line.
        QProcess process;
        process.start(STANDIN_BACKEND_EXECUTABLE, {"--port", "0", "--session-token", "standin-earlier-run"});
        QVERIFY(process.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(process.canReadLine(), 30000);
        const QString line = QString::fromUtf8(process.readLine()).trimmed();
        QVERIFY2(line.startsWith("Stand-in backend listening on http://127.0.0.1:"), qPrintable(line));
        // The port is the text after the last colon of that line.
        const int port = line.section(':', -1).toInt();
        QCOMPARE(toReply(client(port).Get("/api/tutorials")).status, 200);
        const auto session = [port](const char* token) {
            return toReply(
                client(port).Post("/api/session", json({{"session_token", token}}), "application/json"));
        };
        // A token given with --session-token at start-up is accepted as an open session, while any
        // other unknown token is still refused with a 401.
        const Reply adopted = session("standin-earlier-run");
        QCOMPARE(adopted.status, 200);
        QCOMPARE(adopted.json().value("session_token").toString(), QString("standin-earlier-run"));
        QCOMPARE(session("standin-other").status, 401);

        // terminate() asks the process to quit, and it must exit normally with code 0.
        process.terminate();
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
    }

    void executableRefusesNonLoopbackHost() {
        QProcess process;
        // A non-loopback host makes the executable exit on its own, so waiting for it to finish is
        // enough.
        process.start(STANDIN_BACKEND_EXECUTABLE, {"--host", "0.0.0.0", "--port", "0"});
        QVERIFY(process.waitForFinished(30000));
        // Exit code 2 marks the refused host. stderr names that host, and stdout stays empty
        // because no server started.
        QCOMPARE(process.exitCode(), 2);
        QVERIFY(process.readAllStandardError().contains("0.0.0.0"));
        QVERIFY(process.readAllStandardOutput().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestStandinBackend)
#include "tst_standinbackend.moc"
