// The pure parts of the sign-ins: reading a callback request, the provider-specific field rules, PKCE,
// token payloads, form bodies, the Apple profile, the Google client-secret search and the Microsoft
// redirect address.
#include "AppleOAuthService.h"
#include "CallbackRequestParser.h"
#include "GoogleOAuthService.h"
#include "JsonDecoding.h"
#include "MicrosoftOAuthService.h"
#include "OAuthSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using Status = CallbackReadResult::Status;
using Fields = QMap<QString, QString>; // key → value; "<absent>" for a key without value

// These declarations let QTest data columns and QFETCH hold the reader's Status enum and optional
// strings as row values.
Q_DECLARE_METATYPE(CallbackReadResult::Status)
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// An absent optional becomes "<absent>" but a present empty string stays "", so a table can tell a
// missing value from an empty one.
QString show(const std::optional<QString>& value) {
    return value ? *value : QStringLiteral("<absent>");
}

// The callback fields that are present, for comparing against a table.
Fields present(const OAuthCallback& c) {
    Fields out;
    // Pointers to the six optional callback fields, each paired with the key that a table row uses
    // for it.
    const std::pair<const char*, const std::optional<QString>*> all[] = {
        {"state", &c.state},   {"code", &c.code},   {"id_token", &c.idToken},
        {"user", &c.userJSON}, {"error", &c.error}, {"error_description", &c.errorDescription}};
    for (const auto& [key, value] : all) {
        // Only fields that hold a value go into the map, so a field sent empty appears as "" and a
        // field never sent is missing from the map altogether.
        if (*value) {
            out.insert(QLatin1String(key), **value);
        }
    }
    return out;
}

QByteArray post(const QByteArray& target, const QByteArray& body,
                const QByteArray& type = "application/x-www-form-urlencoded") {
    // Content-Length comes from the body's size, so a caller only has to supply the body; for
    // example, body "a=b" gives "Content-Length: 3".
    return "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: " + type +
           "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

QByteArray get(const QByteArray& target) {
    // A GET has no Content-Length and no body, so the head ends at the first blank line.
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: */*\r\n\r\n";
}

void writeFile(const QString& path, const QByteArray& bytes) {
    // The parent folders are created first, because several candidate paths lie in folders that do
    // not exist yet.
    QDir().mkpath(QFileInfo(path).absolutePath());
    // WriteOnly truncates, so writing the same path again replaces the earlier content instead of
    // appending to it.
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QByteArray secretJson(const char* id) {
    // This is a minimal "installed" secret whose client_id is the given text, so a test can tell
    // which candidate file was read from the client_id alone.
    return QByteArray(R"({"installed":{"client_id":")") + id +
           R"(","client_secret":"s","redirect_uris":["x"]}})";
}

} // namespace

// Each slot whose name ends in _data fills a row table that QTest then runs through the slot of
// the same name, once per row.
class TestSignInParsing : public QObject {
    Q_OBJECT

private slots:
    void readsRequestsToTheirEnd_data() {
        QTest::addColumn<QByteArray>("received");
        QTest::addColumn<CallbackReadResult::Status>("status");
        QTest::addColumn<QByteArray>("body");

        // The form request is built once and then cut into prefixes, so the partial rows and the
        // whole row share one set of bytes.
        const QByteArray form = post("/cb", "state=s&id_token=t");
        QTest::newRow("whole GET") << get("/cb?code=1") << Status::Complete << QByteArray();
        QTest::newRow("head not finished")
            << QByteArray("GET /cb?code=1 HTTP/1.1\r\nHost: x\r\n") << Status::Incomplete << QByteArray();
        QTest::newRow("request line only in part")
            << QByteArray("GET /oauth/goo") << Status::Incomplete << QByteArray();
        // Keeps everything up to and including the blank line: the head says Content-Length 18,
        // because "state=s&id_token=t" is 7 + 1 + 10 bytes, but no body byte has arrived yet.
        QTest::newRow("POST head without its body")
            << form.left(form.indexOf("\r\n\r\n") + 4) << Status::Incomplete << QByteArray();
        // Only 15 of the 18 announced body bytes arrive, so the request still waits for more.
        QTest::newRow("POST body in part") << form.chopped(3) << Status::Incomplete << QByteArray();
        QTest::newRow("POST whole") << form << Status::Complete << QByteArray("state=s&id_token=t");
        // The content type is matched case-insensitively, and the parameter after ';' does not
        // prevent the body from being kept as form data.
        QTest::newRow("form type with charset")
            << post("/cb", "a=b", "Application/X-WWW-Form-Urlencoded; charset=UTF-8") << Status::Complete
            << QByteArray("a=b");
        // A body that is not form-encoded still counts toward completion, but it is not handed on.
        QTest::newRow("other body read and dropped")
            << post("/cb", "{}", "application/json") << Status::Complete << QByteArray();
        // The head is complete but the request line has no target, which makes it Malformed rather
        // than Incomplete.
        QTest::newRow("no target") << QByteArray("GET\r\n\r\n") << Status::Malformed << QByteArray();
        // Bytes 0xFF 0xFE in the head fail UTF-8 decoding, so the whole request is refused.
        QTest::newRow("head not UTF-8")
            << QByteArray("GET /cb?state=\xff\xfe HTTP/1.1\r\n\r\n") << Status::Malformed << QByteArray();
        QTest::newRow("bad length") << QByteArray("POST /cb HTTP/1.1\r\nContent-Length: -4\r\n\r\n")
                                    << Status::Malformed << QByteArray();
        // A chunked body is refused rather than decoded, even when its chunks are already
        // complete.
        QTest::newRow("chunked") << QByteArray(
                                        "POST /cb HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n")
                                 << Status::Malformed << QByteArray();
        // The announced length alone exceeds the cap, so the verdict comes from the head before
        // any body byte arrives.
        QTest::newRow("length over the cap")
            << QByteArray("POST /cb HTTP/1.1\r\nContent-Length: 70000\r\n\r\n") << Status::TooLarge
            << QByteArray();
        // A head with no end in sight becomes TooLarge once it grows past the cap, instead of
        // staying Incomplete forever.
        QTest::newRow("endless head")
            << QByteArray("GET /cb?x=" + QByteArray(70000, 'a')) << Status::TooLarge << QByteArray();
    }
    void readsRequestsToTheirEnd() {
        QFETCH(QByteArray, received);
        QFETCH(CallbackReadResult::Status, status);
        QFETCH(QByteArray, body);
        // read is given all bytes received so far and judges them from scratch; the status and the
        // body are the only parts compared here.
        const CallbackReadResult result = CallbackRequestParser::read(received);
        QCOMPARE(result.status, status);
        QCOMPARE(result.request.body, body);
    }

    void readsTheRequestLineLoosely() {
        // The lowercase method and the runs of spaces around the target are accepted;
        // Content-Length 0 lets the POST be Complete with an empty body.
        const CallbackReadResult result =
            CallbackRequestParser::read("post   /cb?code=1    HTTP/1.1\r\nContent-Length: 0\r\n\r\n");
        QCOMPARE(result.status, Status::Complete);
        // The method comes back in upper case whatever case was sent.
        QCOMPARE(result.request.method, QByteArray("POST"));
        QCOMPARE(result.request.target, QByteArray("/cb?code=1"));
    }

    // Which requests end the wait, with which fields and which page, per provider. The attempt's state is
    // "s" unless the row says otherwise; a request that is not the callback gets its status and changes
    // nothing.
    void interpretsRequestsPerProvider_data() {
        QTest::addColumn<QString>("provider");
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QString>("expectedState");
        QTest::addColumn<int>("status");
        // These are pages by name: "success" and "error" stand for the profile's own pages, and
        // any other value is the literal text expected.
        QTest::addColumn<QByteArray>("page"); // "success", "error", or the refusal's text
        QTest::addColumn<Fields>("fields");   // of the callback; none when it is not one

        // The row helper defaults to no fields and an expected state of "s"; a row expects a
        // callback exactly when its status is 200.
        const auto row = [](const char* name, const char* provider, const QByteArray& request, int status,
                            const QByteArray& page, const Fields& fields = {}, const QString& state = "s") {
            QTest::newRow(name) << QString::fromLatin1(provider) << request << state << status << page
                                << fields;
        };
        // Refusals are compared against the page texts declared alongside the parser.
        const QByteArray notFound(notFoundPage);
        const QByteArray foreign(foreignStatePage);

        // Apple accepts any path; in a GET query "%2B" decodes to '+', and a literal '+' also
        // stays '+', so "t%2Bx+y" becomes "t+x+y".
        row("apple GET any path", "apple", get("/whatever?state=s&id_token=t%2Bx+y"), 200, "success",
            {{"state", "s"}, {"id_token", "t+x+y"}});
        // In a POST form a '+' turns into a space and "%20" into a space too, so "a+b%20c" becomes
        // "a b c", and "%7B%7D" becomes "{}".
        row("apple POST form: plus is blank, escapes decoded", "apple",
            post("/", "state=s&user=%7B%7D&id_token=a+b%20c"), 200, "success",
            {{"state", "s"}, {"user", "{}"}, {"id_token", "a b c"}});
        // For a POST, Apple takes its fields from the body only, so the query's state=q is never
        // seen.
        row("apple POST: the query is not read", "apple", post("/?state=q", "state=s&id_token=t"), 200,
            "success", {{"state", "s"}, {"id_token", "t"}});
        // "user" with no '=' becomes an empty value, the pair "=v" has an empty key and is no
        // callback field, and "error=a=b" splits at the first '=' only; because an error is
        // present, the error page follows.
        row("apple form pairs without '=' and with two", "apple", post("/", "user&=v&error=a=b&state=s"), 200,
            "error", {{"state", "s"}, {"user", ""}, {"error", "a=b"}});
        // An undecodable escape keeps the whole value exactly as sent, '+' included; with a
        // matching state but no token, the wait still ends, on the error page.
        row("apple malformed escape kept with its plus", "apple", post("/", "state=s&user=%zz+1%"), 200,
            "error", {{"state", "s"}, {"user", "%zz+1%"}});
        // "%FF%FE" does not decode to UTF-8, so the raw text is kept; the token is non-empty, so
        // the success page follows.
        row("apple escape that is not UTF-8 kept as sent", "apple", get("/?state=s&id_token=%FF%FE"), 200,
            "success", {{"state", "s"}, {"id_token", "%FF%FE"}});
        // "state=a" is overwritten by the later "state=s", which matches.
        row("apple duplicate keys: last wins", "apple", post("/", "state=a&state=s&id_token=t"), 200,
            "success", {{"state", "s"}, {"id_token", "t"}});
        row("apple error gets the error page", "apple", get("/?state=s&error=user_cancelled"), 200, "error",
            {{"state", "s"}, {"error", "user_cancelled"}});
        // A token that is present but empty ends the wait with the error page, not the success
        // page.
        row("apple empty token gets the error page", "apple", get("/?state=s&id_token="), 200, "error",
            {{"state", "s"}, {"id_token", ""}});
        row("apple page icon", "apple", get("/favicon.ico"), 404, notFound);
        // None of the known fields is present, so this is not the callback and the wait goes on.
        row("apple fields it does not know", "apple", get("/?foo=1&scope=x"), 404, notFound);
        row("apple empty form body", "apple", post("/", ""), 404, notFound);
        // A token with no state, or with a state that differs from the expected one, gets 400 and
        // the foreign-state page, with no callback.
        row("apple token without state", "apple", get("/?id_token=t"), 400, foreign);
        // States are compared case-sensitively: "S" does not match "s".
        row("apple state differing in case", "apple", get("/?state=S&id_token=t"), 400, foreign);
        row("apple forged state in a form", "apple", post("/", "state=s2&id_token=t"), 400, foreign);
        // With no state known yet, even an empty state that was sent matches nothing and is
        // refused.
        row("apple before the state is known", "apple", get("/?state=&id_token=t"), 400, foreign, {}, "");

        // Google accepts only its exact callback path; the unknown "scope" is ignored and "%2F"
        // decodes to '/'.
        row("google callback", "google", get("/oauth/google/callback?code=4%2F0Ab&scope=x&state=s"), 200,
            "success", {{"code", "4/0Ab"}, {"state", "s"}});
        row("google other path", "google", get("/favicon.ico?code=1&state=s"), 404, notFound);
        // A path that merely begins with the callback path is a different path.
        row("google path prefix is not the path", "google", get("/oauth/google/callbackx?code=1&state=s"),
            404, notFound);
        // In Google's query a key with no '=' is no field at all, unlike in Apple's form, so with
        // nothing else known the request gets 404.
        row("google code without '='", "google", get("/oauth/google/callback?code&x=1"), 404, notFound);
        // Here state alone is enough to make this the callback, but with no code it gets the error
        // page.
        row("google code without '=' beside state", "google", get("/oauth/google/callback?code&state=s"), 200,
            "error", {{"state", "s"}});
        row("google empty code", "google", get("/oauth/google/callback?code=&state=s"), 200, "error",
            {{"code", ""}, {"state", "s"}});
        // Google reads the query even for a POST and ignores the body's code=f.
        row("google POST reads the query, not a form", "google",
            post("/oauth/google/callback?code=q&state=s", "code=f"), 200, "success",
            {{"code", "q"}, {"state", "s"}});
        row("google query duplicates: last wins", "google",
            get("/oauth/google/callback?code=a&code=b&state=s"), 200, "success",
            {{"code", "b"}, {"state", "s"}});
        row("google code without state", "google", get("/oauth/google/callback?code=c"), 400, foreign);
        row("google code with another state", "google", get("/oauth/google/callback?code=c&state=x"), 400,
            foreign);

        // Microsoft's query keeps a literal '+' and decodes "%2B" to '+', so "a+b%2Bc" becomes
        // "a+b+c".
        row("microsoft callback, plus stays", "microsoft",
            get("/oauth/microsoft/callback?code=a+b%2Bc&state=s"), 200, "success",
            {{"code", "a+b+c"}, {"state", "s"}});
        // The description keeps its '+' signs as sent, and an error with a matching state ends the
        // wait on the error page.
        row("microsoft cancel redirect", "microsoft",
            get("/oauth/microsoft/"
                "callback?error=access_denied&error_description=The+user+cancelled.&state=s"),
            200, "error",
            {{"error", "access_denied"}, {"error_description", "The+user+cancelled."}, {"state", "s"}});
        // A refusal carrying a wrong state is refused in turn and does not end the wait.
        row("microsoft forged refusal", "microsoft",
            get("/oauth/microsoft/callback?error=access_denied&state=x"), 400, foreign);
        // The path is checked before the state: a matching state on the wrong path is still 404.
        row("microsoft right state on another path", "microsoft", get("/?code=c&state=s"), 404, notFound);
        row("microsoft page icon", "microsoft", get("/favicon.ico"), 404, notFound);
    }
    void interpretsRequestsPerProvider() {
        QFETCH(QString, provider);
        QFETCH(QByteArray, request);
        QFETCH(QString, expectedState);
        QFETCH(int, status);
        QFETCH(QByteArray, page);
        QFETCH(Fields, fields);

        // Microsoft's callback path is supplied by the caller, while Apple and Google come with
        // fixed profiles.
        const CallbackProfile profile = provider == "apple" ? CallbackProfile::apple()
                                        : provider == "google"
                                            ? CallbackProfile::google()
                                            : CallbackProfile::microsoft("/oauth/microsoft/callback");
        const CallbackReadResult read = CallbackRequestParser::read(request);
        // Every row holds a whole request, so reading must complete before interpretation is
        // checked.
        QCOMPARE(read.status, Status::Complete);
        const CallbackVerdict verdict =
            CallbackRequestParser::interpret(read.request, profile, expectedState);
        QCOMPARE(verdict.httpStatus, status);
        // A callback is produced exactly for status 200; 400 and 404 both leave it empty.
        QCOMPARE(verdict.callback.has_value(), status == 200);
        // The names "success" and "error" are turned into this profile's pages, and any other
        // value is compared as the literal page text.
        QCOMPARE(verdict.page, page == "success" ? profile.successPage
                               : page == "error" ? profile.errorPage
                                                 : page);
        // Fields are compared only when a callback exists; a refusal carries none.
        if (verdict.callback) {
            QCOMPARE(present(*verdict.callback), fields);
        }
    }

    void pagesSayWhatHappened() {
        for (const CallbackProfile& profile :
             {CallbackProfile::apple(), CallbackProfile::google(), CallbackProfile::microsoft("/")}) {
            QVERIFY(profile.successPage.contains("completed"));
            QVERIFY(profile.errorPage.contains("did not complete"));
            // The error page contains "did not complete" but must not contain "completed.", so the
            // two pages cannot be confused by that word.
            QVERIFY(!profile.errorPage.contains("completed."));
        }
    }

    void pkceChallengeIsRfc7636() {
        // The challenge is SHA-256 in base64url with no '=' padding: 32 bytes come out as 43
        // characters.
        QCOMPARE(OAuthSupport::sha256Base64URL("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
                 QStringLiteral("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"));
    }

    void randomStringsUseTheUnreservedAlphabet() {
        // The alphabet holds 26 + 26 + 10 + 4 = 66 characters.
        const QString alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._~";
        QSet<QChar> seen;
        for (int i = 0; i < 200; ++i) {
            const QString s = OAuthSupport::randomURLSafeString(64);
            QCOMPARE(s.size(), 64);
            for (QChar c : s) {
                QVERIFY2(alphabet.contains(c), qPrintable(s));
                seen.insert(c);
            }
        }
        QCOMPARE(seen.size(), alphabet.size()); // 12800 draws reach every one of the 66
        // A length of zero gives an empty string rather than an error.
        QVERIFY(OAuthSupport::randomURLSafeString(0).isEmpty());
        // Two independent 32-character draws from 66 symbols match with vanishing odds, so a match
        // here would mean the output is not random.
        QVERIFY(OAuthSupport::randomURLSafeString(32) != OAuthSupport::randomURLSafeString(32));
    }

    void formBodiesEscapeEverythingButUnreserved() {
        // Pairs keep their order; every byte except unreserved characters is percent-escaped,
        // including '/', ':' and '?'.
        const QByteArray body = OAuthSupport::formEncode(
            {{"code", "a+b&c=d/e f~"}, {"redirect_uri", "http://127.0.0.1:1/x?y"}, {"é", "ü"}});
        // A space becomes "%20", not '+', '~' stays as it is, and "é" and "ü" are escaped as their
        // UTF-8 bytes.
        QCOMPARE(
            body,
            QByteArray(
                "code=a%2Bb%26c%3Dd%2Fe%20f~&redirect_uri=http%3A%2F%2F127.0.0.1%3A1%2Fx%3Fy&%C3%A9=%C3%BC"));
    }

    void tokenClaims_data() {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("email");
        // Pieces are encoded without '=' padding, so jwtClaims has to restore the padding itself;
        // the rows vary the payload length to need different amounts of it.
        const auto piece = [](const QByteArray& json) {
            return QString::fromLatin1(
                json.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
        };
        QTest::newRow("needs no padding (4k)") << "h." + piece(R"({"email":"ab"})") + ".s"
                                               << "ab"; // 20 chars
        QTest::newRow("needs '==' (4k+2)") << "h." + piece(R"({"email":"abcd"})") + ".s"
                                           << "abcd"; // 22 chars
        QTest::newRow("needs '=' (4k+3)") << "h." + piece(R"({"email":"abcde"})") + ".s"
                                          << "abcde"; // 23 chars
        // The signature piece here is empty, and the claims are still read.
        QTest::newRow("url alphabet") << "h." + piece(R"({"email":"?>>"})") + "."
                                      << "?>>";
        // A piece one character longer than a whole number of groups cannot be padded into valid
        // base64, so no claims are returned.
        QTest::newRow("4k+1 cannot be decoded") << "h." + piece(R"({"email":"ab"})") + "A.s"
                                                << "<none>";
        // A token with a single piece has no payload piece to read.
        QTest::newRow("one piece") << piece(R"({"email":"ab"})") << "<none>";
        // With empty pieces placed around it, the payload is not found and no claims are returned.
        QTest::newRow("empty pieces dropped") << ".." + piece(R"({"email":"x"})") + "..y"
                                              << "<none>";
        QTest::newRow("payload not JSON") << "h." + piece("not json") + ".s"
                                          << "<none>";
        // A payload that is valid JSON but not an object yields no claims.
        QTest::newRow("payload an array") << "h." + piece("[1]") + ".s"
                                          << "<none>";
    }
    void tokenClaims() {
        QFETCH(QString, token);
        QFETCH(QString, email);
        const QJsonObject claims = OAuthSupport::jwtClaims(token);
        QCOMPARE(claims.isEmpty() ? QStringLiteral("<none>") : claims.value("email").toString(), email);
    }

    void appleProfileFromUserJson_data() {
        QTest::addColumn<std::optional<QString>>("user");
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("name");
        QTest::newRow("absent") << std::optional<QString>() << "<absent>"
                                << "<absent>";
        // The name is the first and last names joined by a single space, as in "Ada L".
        QTest::newRow("full") << std::optional<QString>(
                                     R"({"email":"a@b","name":{"firstName":"Ada","lastName":"L"}})")
                              << "a@b"
                              << "Ada L";
        // Each name part is trimmed and an empty part is dropped, so only "Ada" remains.
        QTest::newRow("blank first name around a word, empty last")
            << std::optional<QString>(R"({"name":{"firstName":"  Ada \n","lastName":""}})") << "<absent>"
            << "Ada";
        // If both parts are blank, there is no name at all rather than an empty one.
        QTest::newRow("both blank") << std::optional<QString>(R"({"name":{"firstName":" ","lastName":"\t"}})")
                                    << "<absent>"
                                    << "<absent>";
        // An empty e-mail string is kept as present, unlike an empty name.
        QTest::newRow("empty e-mail stays") << std::optional<QString>(R"({"email":""})") << ""
                                            << "<absent>";
        // A non-string e-mail is ignored, and so is a name that is a string instead of an object.
        QTest::newRow("e-mail not a string")
            << std::optional<QString>(R"({"email":5,"name":"Ada"})") << "<absent>"
            << "<absent>";
        QTest::newRow("not JSON") << std::optional<QString>("{") << "<absent>"
                                  << "<absent>";
        QTest::newRow("not an object") << std::optional<QString>("[]") << "<absent>"
                                       << "<absent>";
    }
    void appleProfileFromUserJson() {
        QFETCH(std::optional<QString>, user);
        QFETCH(QString, email);
        QFETCH(QString, name);
        // The profile comes back as a pair of optionals: the e-mail first, then the name.
        const auto [gotEmail, gotName] = AppleOAuthService::parseUserProfile(user);
        QCOMPARE(show(gotEmail), email);
        QCOMPARE(show(gotName), name);
    }

    void appleNameClaimFallsBackToGivenName() {
        const auto token = [](const QByteArray& json) {
            // This token keeps its '=' padding, unlike the tokenClaims rows, so padded payloads
            // are read too.
            return "h." + QString::fromLatin1(json.toBase64(QByteArray::Base64UrlEncoding)) + ".s";
        };
        // An empty "name" claim falls back to "given_name".
        QCOMPARE(show(AppleOAuthService::nameFromIdentityToken(token(R"({"name":"","given_name":"Ada"})"))),
                 QStringLiteral("Ada"));
        // A "name" claim that is not a string, with no "given_name" to fall back on, gives no
        // name.
        QCOMPARE(show(AppleOAuthService::nameFromIdentityToken(token(R"({"name":7})"))),
                 QStringLiteral("<absent>"));
        // An empty e-mail claim is returned as present and empty, not as absent.
        QCOMPARE(show(AppleOAuthService::emailFromIdentityToken(token(R"({"email":""})"))), QString());
    }

    // The first existing candidate decides, in the documented order.
    void googleClientSecretSearch() {
        QTemporaryDir root;
        const QString data = root.filePath("data/quillvane"), exe = root.filePath("bin");
        const QString work = root.filePath("work/sub"), home = root.filePath("home");
        QDir().mkpath(work);
        // The environment value is trimmed and resolved against the working folder, so
        // "../named.json" from work/sub becomes work/named.json.
        GoogleClientSecretSearch search{{data, exe}, "  ../named.json \n", work, home};
        // The order is: each data folder, then the named file, then the working folder, then its
        // parent, then the home Documents folder.
        QCOMPARE(search.candidates(),
                 QStringList({data + "/google_client_secret.json", exe + "/google_client_secret.json",
                              root.filePath("work/named.json"), work + "/google_client_secret.json",
                              root.filePath("work/google_client_secret.json"),
                              home + "/Documents/vocalyard/google_client_secret.json"}));

        // No candidate exists yet, so the search fails with GoogleOAuthError.
        QVERIFY_THROWS_EXCEPTION(GoogleOAuthError, GoogleOAuthService::loadClientSecret(search));
        writeFile(home + "/Documents/vocalyard/google_client_secret.json", secretJson("home"));
        QCOMPARE(GoogleOAuthService::loadClientSecret(search).client_id, QStringLiteral("home"));
        // The named file comes before the home file, so it now wins.
        writeFile(root.filePath("work/named.json"), secretJson("named"));
        QCOMPARE(GoogleOAuthService::loadClientSecret(search).client_id, QStringLiteral("named"));
        // Blanks only: as if the variable were not set.
        search.environmentValue = " \t";
        QCOMPARE(GoogleOAuthService::loadClientSecret(search).client_id, QStringLiteral("home"));
        // The executable's folder precedes the named file, so it wins over home.
        writeFile(exe + "/google_client_secret.json", secretJson("exe"));
        QCOMPARE(GoogleOAuthService::loadClientSecret(search).client_id, QStringLiteral("exe"));
        // A malformed first candidate is an error even though a later one is valid.
        writeFile(data + "/google_client_secret.json", R"({"installed":{"client_id":"x"}})");
        // A first candidate without client_secret fails to decode, and the search does not move on
        // to a later candidate.
        QVERIFY_THROWS_EXCEPTION(DecodingError, GoogleOAuthService::loadClientSecret(search));
        // Text that is not JSON at the first candidate fails in the same way.
        writeFile(data + "/google_client_secret.json", "{");
        QVERIFY_THROWS_EXCEPTION(DecodingError, GoogleOAuthService::loadClientSecret(search));
    }

    // What sits at the working folder's client file and is not the user's own file to read: another user's
    // file, one others may change or that lies in a folder they may change, and named pipes. Each is
    // passed over or refused without waiting; a named pipe is never opened (the sign-in waited on one for
    // good). "The user" is whoever runs the test: a file of root's counts as the user's too.
    void googleClientSecretOnlyTheUsersOwnFileIsRead_data() {
        QTest::addColumn<QString>("kind");
        // An empty value means the search ends with an error.
        QTest::addColumn<QString>("loaded"); // the client read; empty: the search ends with an error
        QTest::newRow("another user's file") << "foreign"
                                             << "home";
        QTest::newRow("a file others may change") << "0666"
                                                  << "home";
        QTest::newRow("in a folder others may change") << "sticky folder"
                                                       << "home";
        QTest::newRow("another user's named pipe") << "foreign fifo"
                                                   << "home";
        QTest::newRow("the user's own named pipe") << "fifo"
                                                   << "";
    }
    void googleClientSecretOnlyTheUsersOwnFileIsRead() {
        QFETCH(QString, kind);
        QFETCH(QString, loaded);
        // A fixed owner ID other than the root that runs the test; chown to it needs root.
        constexpr uid_t kOther = 65534;
        // The other kinds need no root, because the runner can create and change its own files.
        if (kind.startsWith("foreign") && ::geteuid() != 0) {
            QSKIP("needs root to make a file of another user (as in CI)");
        }
        QTemporaryDir root;
        const QString work = root.filePath("work"), home = root.filePath("home");
        QDir().mkpath(work);
        writeFile(home + "/Documents/vocalyard/google_client_secret.json", secretJson("home"));
        const QString planted = work + "/google_client_secret.json";
        const QByteArray native = QFile::encodeName(planted);
        if (kind.endsWith("fifo")) {
            // The pipe is made by the runner with mode 0600, so only its file type makes it unfit.
            QVERIFY(::mkfifo(native.constData(), 0600) == 0);
        } else {
            writeFile(planted, secretJson("planted"));
        }
        if (kind.startsWith("foreign")) {
            QVERIFY(::chown(native.constData(), kOther, kOther) == 0);
        } else if (kind == "0666") {
            // Mode 0666 lets every user write the file.
            QVERIFY(::chmod(native.constData(), 0666) == 0);
        } else if (kind == "sticky folder") {
            // Mode 01777 makes the folder writable by all users, with the sticky bit set.
            QVERIFY(::chmod(QFile::encodeName(work).constData(), 01777) == 0);
        }
        // A writer that opens the pipe as soon as anything waits to read it: it sees whether the pipe was
        // opened, and lets a reader that would wait for good go on.
        std::atomic<bool> stop{false}, opened{false};
        // Under POSIX, a non-blocking write-only open of a FIFO fails while no reader has it open,
        // so a successful open proves that something opened the pipe to read it.
        std::thread writer([&] {
            // For file kinds the loop never runs and the thread ends at once.
            while (!stop && kind.endsWith("fifo")) {
                const int fd = ::open(native.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0) {
                    opened = true;
                    ::close(fd);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        // The guard stops and joins the thread on every way out, including the early return of a
        // failed QVERIFY, so the thread is never destroyed while still joinable.
        const auto join = qScopeGuard([&] {
            stop = true;
            writer.join();
        });

        // There are no data folders and no environment value, so the candidates are the working
        // folder, its parent and home.
        const GoogleClientSecretSearch search{{}, {}, work, home};
        QString client;
        try {
            client = GoogleOAuthService::loadClientSecret(search).client_id;
        } catch (const UserFacingError& error) {
            // Only the user's own pipe is refused with an error; every other planted kind is
            // passed over in favour of home.
            QVERIFY2(loaded.isEmpty(), qPrintable(error.message()));
            QCOMPARE(error.message(),
                     "Could not read " + planted + ": it is a named pipe, not a regular file.");
        } catch (const std::exception& error) {
            QFAIL(error.what());
        }
        // When the search fails, client stays empty, which matches that row's empty expected
        // value.
        QCOMPARE(client, loaded);
        QVERIFY2(!opened, "the named pipe was opened");
    }

    void microsoftRedirectAddress_data() {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("resolved"); // empty: refused
        // When unset or blank, the fixed loopback default is used.
        QTest::newRow("unset") << QByteArray() << "http://127.0.0.1:50061/oauth/microsoft/callback";
        QTest::newRow("blanks") << QByteArray("  ") << "http://127.0.0.1:50061/oauth/microsoft/callback";
        QTest::newRow("no path") << QByteArray("http://127.0.0.1:4000") << "http://127.0.0.1:4000";
        // The value is trimmed before it is parsed.
        QTest::newRow("localhost") << QByteArray(" http://localhost:4000/cb\n") << "http://localhost:4000/cb";
        QTest::newRow("IPv6 loopback") << QByteArray("http://[::1]:4000/cb") << "http://[::1]:4000/cb";
        QTest::newRow("https") << QByteArray("https://127.0.0.1:4000/cb") << "";
        QTest::newRow("no port") << QByteArray("http://127.0.0.1/cb") << "";
        // 70000 is above the largest TCP port, 65535.
        QTest::newRow("port too large") << QByteArray("http://127.0.0.1:70000/cb") << "";
        QTest::newRow("not loopback") << QByteArray("http://192.168.1.2:4000/cb") << "";
        QTest::newRow("a name") << QByteArray("http://example.test:4000/cb") << "";
        QTest::newRow("any address") << QByteArray("http://0.0.0.0:4000/cb") << "";
        QTest::newRow("not a URL") << QByteArray("http://[:4000") << "";
    }
    void microsoftRedirectAddress() {
        QFETCH(QByteArray, value);
        QFETCH(QString, resolved);
        // A null value means the variable is unset, while "  " sets it to blanks, so the two rows
        // differ.
        if (value.isNull()) {
            qunsetenv("MICROSOFT_REDIRECT_URI");
        } else {
            qputenv("MICROSOFT_REDIRECT_URI", value);
        }
        if (resolved.isEmpty()) {
            QVERIFY_THROWS_EXCEPTION(MicrosoftOAuthError, MicrosoftOAuthService::resolveRedirectURI());
        } else {
            QCOMPARE(MicrosoftOAuthService::resolveRedirectURI().toString(), resolved);
        }
        // The variable is cleared so the next row starts without it.
        qunsetenv("MICROSOFT_REDIRECT_URI");
    }
};

// Runs the slots with a QCoreApplication and no GUI; the moc include is needed because the
// Q_OBJECT class is defined in this .cpp.
QTEST_GUILESS_MAIN(TestSignInParsing)
#include "tst_signin_parsing.moc"
