/*
 * Registers the JSON API routes, and every handler works on one shared BackendState. The session
 * route opens or refreshes sessions. The transcription routes recognise or script speech and add
 * its words and minutes to the session. The format and title routes check a session token only
 * when one is sent. The config routes read and replace the cloud config of the session's account,
 * or the session's own cloud. Request bodies are read through RecordReader before the state's
 * mutex is taken, speech recognition runs with the mutex released, and failures are thrown as
 * HttpError values (400, 401, 403, 500) rather than returned.
 */
#include "ApiRoutes.h"

#include "BackendState.h"
#include "RecordReader.h"
#include "SpeechRecognizer.h"
#include "StandinIdentityProvider.h"
#include "StandinRewrite.h"

#include <QDateTime>
#include <QStringList>

#include <algorithm>
#include <cstdio>

namespace standin {
namespace {

constexpr const char* kJsonType = "application/json";

// Passes the byte count explicitly, so the whole string is converted, including any embedded NUL
// bytes, instead of stopping at the first one.
QString qs(const std::string& s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

std::string utf8(const QString& s) {
    return s.toUtf8().toStdString();
}

// Always status 200 with compact JSON; every non-2xx answer from these routes is a thrown
// HttpError or an explicit HttpResponse::text instead.
HttpResponse json(const QJsonObject& o) {
    return HttpResponse{200, kJsonType, QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString(), {}};
}

// Exact, case-sensitive name match; when a name repeats, the first occurrence wins.
std::optional<std::string> queryItem(const ReceivedRequest& rec, const std::string& name) {
    for (const auto& [key, value] : rec.queryItems) {
        if (key == name)
            return value;
    }
    return std::nullopt;
}

// A missing value leaves the key absent rather than writing a JSON null.
void putOptional(QJsonObject& o, const char* key, const std::optional<QString>& v) {
    if (v)
        o.insert(QLatin1String(key), *v);
}

// The result holds only those of email, name and picture that were sent, so other keys of the
// profile are not stored on the session.
QJsonObject readProfile(const RecordReader& r) {
    QJsonObject profile;
    putOptional(profile, "email", r.optionalString("email"));
    putOptional(profile, "name", r.optionalString("name"));
    putOptional(profile, "picture", r.optionalString("picture"));
    return profile;
}

// Rebuilds each element from its title and value only, keeping the order, so no other keys of an
// element reach the stored config.
QJsonArray readSnippets(const RecordReader& parent, const char* key, const QJsonArray& array) {
    QJsonArray out;
    for (const RecordReader& r : parent.records(key, array)) {
        QJsonObject snippet;
        snippet.insert(QStringLiteral("title"), r.requiredString("title"));
        snippet.insert(QStringLiteral("value"), r.requiredString("value"));
        out.append(snippet);
    }
    return out;
}

// Settings are copied as sent; snippets and dictionary entries are rebuilt field by field. A
// section that was not sent is absent from the result, and the POST handler stores the result
// whole, so a write without "dictionary" drops any stored dictionary.
QJsonObject readCloudConfig(const RecordReader& r) {
    QJsonObject config;
    if (auto settings = r.optionalObject("settings"))
        config.insert(QStringLiteral("settings"), *settings);
    if (auto snippets = r.optionalArray("snippets"))
        config.insert(QStringLiteral("snippets"), readSnippets(r, "snippets", *snippets));
    if (auto dictionary = r.optionalArray("dictionary")) {
        QJsonArray entries;
        for (const RecordReader& e : r.records("dictionary", *dictionary)) {
            QJsonObject entry;
            entry.insert(QStringLiteral("term"), e.requiredString("term"));
            putOptional(entry, "note", e.optionalString("note"));
            entries.append(entry);
        }
        config.insert(QStringLiteral("dictionary"), entries);
    }
    return config;
}

// The members shared by the format and title requests.
struct TokenPair {
    std::optional<QString> sessionToken;
    std::optional<QString> idToken;
};

TokenPair readTokens(const RecordReader& r) {
    return TokenPair{r.optionalString("session_token"), r.optionalString("id_token")};
}

// Counts each switch from whitespace to non-whitespace, so runs of spaces do not add words: "
// hello   world " gives 2, and an empty or all-space text gives 0.
qint64 countWords(const QString& text) {
    qint64 words = 0;
    bool inWord = false;
    for (const QChar c : text) {
        if (c.isSpace()) {
            inWord = false;
        } else if (!inWord) {
            inWord = true;
            ++words;
        }
    }
    return words;
}

// Length of a clip: 16 kHz mono 16-bit audio, after the 44-byte header when the data is a WAV file.
double clipSeconds(const std::string& data) {
    // A clip counts as WAV only when it is at least a header long and has both "RIFF" at offset 0
    // and "WAVE" at offset 8; anything else is taken as raw samples.
    const bool isWav =
        data.size() >= 44 && data.compare(0, 4, "RIFF") == 0 && data.compare(8, 4, "WAVE") == 0;
    const std::size_t samplesBytes = isWav ? data.size() - 44 : data.size();
    // 16000 samples a second times 2 bytes each: a 32044-byte WAV file gives 32000 sample bytes,
    // or 1.0 s, and 16000 raw bytes give 0.5 s.
    return static_cast<double>(samplesBytes) / 32000.0;
}

// The token is echoed back with the counters, so a client that signed in with an identity token
// learns which session token to send next.
QJsonObject sessionJson(const Session& s, const std::string& token) {
    QJsonObject o;
    o.insert(QStringLiteral("total_words"), s.totalWords);
    o.insert(QStringLiteral("total_minutes"), s.totalMinutes);
    o.insert(QStringLiteral("lifetime_words"), s.lifetimeWords);
    o.insert(QStringLiteral("lifetime_minutes"), s.lifetimeMinutes);
    if (s.profile)
        o.insert(QStringLiteral("profile"), *s.profile);
    o.insert(QStringLiteral("session_token"), qs(token));
    return o;
}

QJsonObject configResponse(const Cloud& c) {
    QJsonObject o;
    // A cloud that was never written answers with an empty config object; last_updated_at appears
    // only after the first write.
    o.insert(QStringLiteral("config"), c.config.value_or(QJsonObject()));
    if (!c.lastUpdatedAt.isEmpty())
        o.insert(QStringLiteral("last_updated_at"), c.lastUpdatedAt);
    return o;
}

// One shared 401, copied at each throw, for every unknown, missing or unresolvable session.
const HttpError kInvalidSession{401, "invalid session"};

// Caller holds the state's mutex. A session token, when sent, must be known; otherwise an identity token
// names the session last opened with it.
std::pair<std::string, Session*> resolveSessionLocked(BackendState& state, const TokenPair& tokens) {
    std::string token;
    // A sent session token takes precedence even when an identity token is also sent; if it is
    // unknown the request fails and does not fall back to the identity token.
    if (tokens.sessionToken) {
        token = utf8(*tokens.sessionToken);
    } else if (tokens.idToken) {
        const auto known = state.sessionForIdTokenLocked(utf8(*tokens.idToken));
        if (!known)
            throw kInvalidSession;
        token = *known;
    } else {
        throw kInvalidSession;
    }
    // The lookup also moves the session to the most recently used end, so it is the last to be
    // evicted.
    Session* session = state.findSessionLocked(token);
    if (!session)
        throw kInvalidSession;
    return {token, session};
}

// Format and title requests: a session token, when sent, must be known; an identity token or no token at
// all is accepted.
void checkOptionalSession(BackendState& state, const TokenPair& tokens) {
    // Without a session token the state is not locked at all, and a sent identity token is never
    // checked.
    if (!tokens.sessionToken)
        return;
    std::lock_guard lock(state.mutex);
    if (!state.findSessionLocked(utf8(*tokens.sessionToken)))
        throw kInvalidSession;
}

// Body fields are read before the lock is taken, so a malformed body is refused without touching
// the state.
HttpResponse handleSession(BackendState& state, const Incoming& in) {
    const RecordReader r = RecordReader::fromBody(in.rec.body);
    const std::optional<QString> sessionToken = r.optionalString("session_token");
    const std::optional<QString> idToken = r.optionalString("id_token");
    r.optionalString("auth_provider");
    r.optionalString("client_platform");
    std::optional<QJsonObject> profile;
    if (auto p = r.optionalRecord("profile"))
        profile = readProfile(*p);
    r.optionalBool("force_refresh");

    std::lock_guard lock(state.mutex);
    std::string token;
    bool signedIn = false;
    // The four cases are: a known session token refreshes that session; an unknown or missing
    // session token with a non-empty identity token signs in anew; an unknown session token
    // without one gives 401; and neither token gives 400. An empty identity token counts as
    // absent.
    Session* session = sessionToken ? state.findSessionLocked(utf8(*sessionToken)) : nullptr;
    if (session) {
        token = utf8(*sessionToken);
    } else if (idToken && !idToken->isEmpty()) {
        // The refusal is checked before a session is created, so a refused sign-in leaves no
        // session behind.
        if (const std::string refusal = state.signInRefusalLocked(); !refusal.empty())
            return HttpResponse::text(403, refusal);
        // The new session is placed last in the use order and the limit is at least 1, so any
        // eviction it causes spares it and the lookup right after cannot miss.
        token = state.newSessionLocked(utf8(*idToken));
        session = state.findSessionLocked(token);
        signedIn = true;
    } else if (sessionToken) {
        throw kInvalidSession;
    } else {
        throw badRequest("a session request needs a non-empty \"id_token\" or a \"session_token\"");
    }
    // A sent profile replaces the stored one whole, on a refresh as well. The account is set only
    // on a sign-in, so a refresh carrying another e-mail address keeps the session on its old
    // cloud.
    if (profile) {
        session->profile = profile;
        // A sign-in names the account whose cloud the session uses.
        const QString email = profile->value(QStringLiteral("email")).toString().trimmed().toLower();
        if (signedIn && !email.isEmpty())
            session->account = utf8(email);
    }
    return json(sessionJson(*session, token));
}

std::optional<QString> formField(const std::map<std::string, std::string>& fields, const char* name) {
    const auto it = fields.find(name);
    return it == fields.end() ? std::nullopt : std::optional<QString>(qs(it->second));
}

// The checks run in a fixed order: a multipart error or missing "audio" part gives 400 before the
// token is examined, and a missing or unknown session_token gives 401. The session is looked up
// again after recognition, because it may have been evicted or forgotten while the lock was
// released; in that case no counters change and the answer is 401.
HttpResponse transcribe(BackendState& state, const Incoming& in, bool refine) {
    if (in.multipartError)
        throw badRequest(*in.multipartError);
    if (!in.rec.file || in.rec.file->name != "audio")
        throw badRequest("missing audio part");
    const auto& fields = in.rec.formFields;
    const auto tokenField = fields.find("session_token");
    if (tokenField == fields.end())
        throw kInvalidSession;

    std::string scripted;
    {
        std::lock_guard lock(state.mutex);
        if (!state.findSessionLocked(tokenField->second))
            throw kInvalidSession;
        // The scripted transcript is copied while the lock is held, and an empty one means real
        // recognition.
        scripted = state.transcriptLocked();
    }
    const std::optional<QString> mode = formField(fields, "refinement_mode");
    // Only the refine route reads a selection, so a selected_text field sent to plain
    // transcription never triggers instruction recognition.
    const std::optional<QString> selection = refine ? formField(fields, "selected_text") : std::nullopt;
    // A scripted transcript stands in for recognition, answered as it is; otherwise the speech is
    // recognised (outside the state's lock: it takes a while) and formatted as a service would. With a
    // selection to rewrite the speech is an AI Mode instruction, heard against the instruction grammar.
    double seconds = 0;
    QString rawText;
    std::optional<SpeechRecognizer::Instruction> instruction;
    if (!scripted.empty()) {
        // With a scripted transcript the audio is not decoded; its length comes from its byte
        // count alone.
        seconds = clipSeconds(in.rec.file->content);
        rawText = qs(scripted);
    } else {
        const std::vector<std::int16_t> samples = pcm16kMonoSamples(in.rec.file->content);
        seconds = double(samples.size()) / SpeechRecognizer::sampleRate;
        try {
            SpeechRecognizer& recognizer = SpeechRecognizer::shared();
            // Instruction recognition is used only on the refine route with a non-empty selection;
            // otherwise plain dictation is recognised.
            if (selection && !selection->isEmpty()) {
                instruction = recognizer.recognizeInstruction(samples, in.clientGone);
                rawText = formatTranscript(qs(instruction->text));
            } else {
                rawText = formatTranscript(qs(recognizer.recognize(samples, in.clientGone)));
            }
        } catch (const std::runtime_error& e) {
            throw HttpError{500, std::string("speech recognition is unavailable: ") + e.what()};
        }
    }
    // Words are counted on the text that is answered, which for refine is the refined text rather
    // than the raw transcript.
    const QString text = refine ? refineText(rawText, mode, selection) : rawText;
    const qint64 words = countWords(text);

    std::lock_guard lock(state.mutex);
    Session* s = state.findSessionLocked(tokenField->second);
    if (!s)
        throw kInvalidSession;
    // Total and lifetime counters grow by the same amounts; a 3-second clip adds 0.05 minutes to
    // each.
    s->totalWords += words;
    s->lifetimeWords += words;
    s->totalMinutes += seconds / 60.0;
    s->lifetimeMinutes += seconds / 60.0;

    QJsonObject o;
    o.insert(QStringLiteral("text"), text);
    if (refine)
        o.insert(QStringLiteral("transcript_text"), rawText);
    o.insert(QStringLiteral("words"), words);
    o.insert(QStringLiteral("session"), sessionJson(*s, tokenField->second));
    o.insert(QStringLiteral("provider"), QStringLiteral("standin"));
    if (const auto prompt = fields.find("prompt"); prompt != fields.end())
        o.insert(QStringLiteral("prompt_used"), qs(prompt->second));
    const auto model = fields.find("model");
    QJsonObject metadata;
    metadata.insert(QStringLiteral("model"),
                    model != fields.end() ? qs(model->second) : QStringLiteral("standin-default"));
    if (instruction) {
        // How the instruction was heard, for whoever wonders why a rewrite did or did not happen.
        metadata.insert(QStringLiteral("instruction_phrase"), qs(instruction->phrase));
        // Confidence is reported only when some phrase was heard; heard_as is always present for
        // an instruction.
        if (!instruction->phrase.empty()) {
            metadata.insert(QStringLiteral("instruction_confidence"), instruction->confidence);
        }
        metadata.insert(QStringLiteral("instruction_heard_as"),
                        instruction->fromGrammar ? QStringLiteral("grammar") : QStringLiteral("dictation"));
    }
    o.insert(QStringLiteral("provider_metadata"), metadata);
    if (refine)
        o.insert(QStringLiteral("refinement_mode"), mode.value_or(QStringLiteral("standin")));
    return json(o);
}

// The session check comes after the body has been read, so a malformed body is reported before an
// invalid session token.
HttpResponse handleFormatEmail(BackendState& state, const Incoming& in) {
    const RecordReader r = RecordReader::fromBody(in.rec.body);
    const TokenPair tokens = readTokens(r);
    if (auto p = r.optionalRecord("profile"))
        readProfile(*p);
    const QString text = r.requiredString("text");
    checkOptionalSession(state, tokens);
    QJsonObject o;
    o.insert(QStringLiteral("text"), tidyText(text));
    return json(o);
}

HttpResponse handleFormatGeneric(BackendState& state, const Incoming& in) {
    const RecordReader r = RecordReader::fromBody(in.rec.body);
    const TokenPair tokens = readTokens(r);
    if (auto p = r.optionalRecord("profile"))
        readProfile(*p);
    const QString text = r.requiredString("text");
    r.optionalString("app_name");
    r.optionalString("window_title");
    r.optionalString("custom_instructions");
    const std::optional<QString> selected = r.optionalString("selected_text");
    r.requiredBool("verbatim");
    if (auto snippets = r.optionalArray("snippets"))
        readSnippets(r, "snippets", *snippets);
    checkOptionalSession(state, tokens);
    QJsonObject o;
    // The selection, when sent, is handed to aiRewrite together with the text; the other fields
    // are read but do not affect the answer.
    o.insert(QStringLiteral("text"), aiRewrite(text, selected));
    return json(o);
}

HttpResponse handleTitle(BackendState& state, const Incoming& in) {
    const RecordReader r = RecordReader::fromBody(in.rec.body);
    const TokenPair tokens = readTokens(r);
    const QString text = r.requiredString("text");
    checkOptionalSession(state, tokens);
    // Whitespace is collapsed first, so "  buy   milk and eggs today please" gives the title "buy
    // milk and eggs today"; an empty or whitespace-only text gives "Untitled note".
    const QStringList words = text.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    QJsonObject o;
    o.insert(QStringLiteral("title"), words.isEmpty() ? QStringLiteral("Untitled note")
                                                      : QStringList(words.mid(0, 5)).join(QLatin1Char(' ')));
    return json(o);
}

// Tokens come from the query string, and the usual precedence applies: a sent session_token is
// used even when an id_token is also present.
HttpResponse handleGetUserConfig(BackendState& state, const Incoming& in) {
    TokenPair tokens;
    if (auto t = queryItem(in.rec, "session_token"))
        tokens.sessionToken = qs(*t);
    if (auto t = queryItem(in.rec, "id_token"))
        tokens.idToken = qs(*t);
    std::lock_guard lock(state.mutex);
    const auto [token, session] = resolveSessionLocked(state, tokens);
    return json(configResponse(state.cloudLocked(token, *session)));
}

HttpResponse handlePostUserConfig(BackendState& state, const Incoming& in) {
    const RecordReader r = RecordReader::fromBody(in.rec.body);
    const TokenPair tokens = readTokens(r);
    // The config is read and rebuilt before the lock is taken, so a malformed config is refused
    // even when the session is also invalid.
    const QJsonObject config = readCloudConfig(r.requiredRecord("config"));
    std::lock_guard lock(state.mutex);
    const auto [token, session] = resolveSessionLocked(state, tokens);
    Cloud& cloud = state.cloudLocked(token, *session);
    // The stored config is replaced whole, not merged, and stamped with the current UTC time in
    // ISO form.
    cloud.config = config;
    cloud.lastUpdatedAt = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
    return json(configResponse(cloud));
}

// A fixed list in a fixed order; each entry's url is the tutorial base URL followed by its key.
HttpResponse handleTutorials(const Incoming&) {
    struct Item {
        const char* key;
        const char* title;
        const char* description;
    };
    static const Item items[] = {
        {"first-dictation", "Your first dictation",
         "Hold the shortcut, speak, and let go to insert the text."},
        {"email-mode", "Writing e-mails", "Dictate a message and have it formatted as an e-mail."},
        {"knowledge-base", "Snippets and dictionary", "Teach the app your own phrases and spellings."},
    };
    QJsonArray list;
    for (const Item& item : items) {
        QJsonObject o;
        o.insert(QStringLiteral("key"), QLatin1String(item.key));
        o.insert(QStringLiteral("title"), QLatin1String(item.title));
        o.insert(QStringLiteral("description"), QLatin1String(item.description));
        o.insert(QStringLiteral("url"),
                 QStringLiteral("https://example.invalid/tutorials/") + QLatin1String(item.key));
        list.append(o);
    }
    QJsonObject o;
    o.insert(QStringLiteral("tutorials"), list);
    return json(o);
}

HttpResponse handleAppleStart(BackendState& state, const Incoming& in) {
    const auto port = queryItem(in.rec, "return_port");
    if (!port)
        throw badRequest("missing query item \"return_port\"");
    // At most five digits keeps std::stoi from overflowing. A sign, a space or an empty value
    // fails the digit check, and "0" or "70000" fail the range check; "08080" is accepted as 8080.
    const bool digits = !port->empty() && port->size() <= 5 &&
                        std::all_of(port->begin(), port->end(), [](char c) { return c >= '0' && c <= '9'; });
    const int value = digits ? std::stoi(*port) : 0;
    if (value < 1 || value > 65535)
        throw badRequest("query item \"return_port\" must be a port number from 1 to 65535");
    // 16 random bytes give a 32-digit hex state, which is also returned to the caller alongside
    // the URL.
    const std::string state_ = state.randomHex(16);
    QJsonObject o;
    const auto host = in.rec.headers.find("host");
    const std::string page = host == in.rec.headers.end() ? "127.0.0.1" : host->second;
    o.insert(QStringLiteral("auth_url"), qs(appleAuthorizationUrl(page, state_, value)));
    o.insert(QStringLiteral("state"), qs(state_));
    return json(o);
}

} // namespace

// bind turns a handler that takes the state into a route callback capturing a pointer to it, so
// the state must outlive the route table. Transcription uses its own lambdas because it also needs
// the refine flag, and tutorials need no state.
void addApiRoutes(RouteTable& routes, BackendState& state) {
    BackendState* s = &state;
    const auto bind = [s](HttpResponse (*handler)(BackendState&, const Incoming&)) {
        return [s, handler](const Incoming& in) { return handler(*s, in); };
    };
    routes.add("POST", "/api/session", bind(handleSession));
    routes.add("POST", "/api/transcription", [s](const Incoming& in) { return transcribe(*s, in, false); });
    routes.add("POST", "/api/transcription/refine",
               [s](const Incoming& in) { return transcribe(*s, in, true); });
    routes.add("POST", "/api/format/email", bind(handleFormatEmail));
    routes.add("POST", "/api/format/generic", bind(handleFormatGeneric));
    routes.add("POST", "/api/generate_title", bind(handleTitle));
    routes.add("GET", "/api/user/config", bind(handleGetUserConfig));
    routes.add("POST", "/api/user/config", bind(handlePostUserConfig));
    routes.add("GET", "/api/tutorials", handleTutorials);
    routes.add("GET", "/api/auth/apple/start", bind(handleAppleStart));
}

} // namespace standin
