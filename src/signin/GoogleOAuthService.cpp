/*
 * Signs a user in with Google and returns their ID token with whatever email, name and picture can
 * be learned. The client file is found by trying a fixed list of candidate paths
 * (GoogleClientSecretSearch) and reading the first one present. signIn then starts a loopback
 * listener, sends the browser to the authorization URL and waits for the code. It redeems the code
 * for tokens, asks the userinfo endpoint for the profile, and falls back to the ID token's claims
 * for what that leaves out. Each attempt uses its own listener and secrets, and cancellation can
 * stop it at any awaited step.
 */
#include "GoogleOAuthService.h"

#include "AppLogger.h"
#include "AppPaths.h"
#include "AuthorizationCodeFlow.h"
#include "StartupFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>

#include <memory>

namespace {

const QString secretFileName = QStringLiteral("google_client_secret.json");

// A client file is a few hundred bytes.
constexpr qint64 kMaxSecretFileBytes = 1024 * 1024;

// Only the file's "installed" object is read, and it is marked required; other top-level keys are
// ignored.
struct ClientSecretFile {
    GoogleInstalledClientSecret installed;

    template <class IO> void serialize(IO& io) { io.required("installed", installed); }
};

// Yields a value only for a string claim; a missing claim or one of another type gives nullopt, so
// the caller's field stays absent.
std::optional<QString> stringClaim(const QJsonObject& claims, const char* key) {
    const QJsonValue value = claims.value(QLatin1String(key));
    return value.isString() ? std::optional<QString>(value.toString()) : std::nullopt;
}

} // namespace

// The data folder is added only when known, and the executable's folder only while an application
// object exists.
GoogleClientSecretSearch GoogleClientSecretSearch::fromProcess() {
    GoogleClientSecretSearch search;
    if (const QString data = AppPaths::dataFolder(); !data.isEmpty()) {
        search.resourceFolders << data;
    }
    if (QCoreApplication::instance()) {
        search.resourceFolders << QCoreApplication::applicationDirPath();
    }
    search.environmentValue = qEnvironmentVariable("GOOGLE_CLIENT_SECRETS_FILE");
    search.workingDirectory = QDir::currentPath();
    search.homeDirectory = QDir::homePath();
    return search;
}

// Search order: the resource folders, the file named by the environment (resolved against the
// working directory unless absolute), the working directory, its parent, then Documents under
// home. Example: working directory /a/b and "x.json" give /a/b/x.json, and the parent candidate
// cleans to /a/google_client_secret.json.
QStringList GoogleClientSecretSearch::candidates() const {
    QStringList paths;
    for (const QString& folder : resourceFolders) {
        paths << QDir(folder).filePath(secretFileName);
    }
    // Trimming makes a value of only spaces count as unset.
    const QString named = environmentValue.trimmed();
    if (!named.isEmpty()) {
        paths << QDir(workingDirectory).absoluteFilePath(named);
    }
    paths << QDir(workingDirectory).filePath(secretFileName);
    paths << QDir(QDir(workingDirectory).absoluteFilePath(QStringLiteral(".."))).filePath(secretFileName);
    paths << QDir(homeDirectory).filePath(QStringLiteral("Documents/vocalyard/") + secretFileName);
    for (QString& path : paths) {
        path = QDir::cleanPath(path);
    }
    return paths;
}

// The first candidate that exists decides: a refused file the user owns stops the search with an
// error instead of falling through to a later path, and a parse failure of that file propagates.
// When no candidate exists, missingClientSecretFile is thrown.
GoogleInstalledClientSecret GoogleOAuthService::loadClientSecret(const GoogleClientSecretSearch& search) {
    for (const QString& path : search.candidates()) {
        // The file names the client the user signs in through: only the user's own is read, and nothing
        // at its path can hold the sign-in up (a named pipe, a device, a huge file).
        const StartupFile::Result file =
            StartupFile::read(path, kMaxSecretFileBytes, StartupFile::Owner::UserOrRoot);
        if (file.status == StartupFile::Status::Missing) {
            continue;
        }
        if (file.status == StartupFile::Status::Refused) {
            AppLogger::error(
                QStringLiteral("Ignored the Google client file %1: it %2").arg(path, file.problem));
            if (file.foreign) {
                continue; // as if it were not there
            }
            throw UserFacingError(QStringLiteral("Could not read %1: it %2.").arg(path, file.problem));
        }
        return fromJsonText<ClientSecretFile>(file.bytes).installed;
    }
    throw GoogleOAuthError::missingClientSecretFile();
}

// Built once; joined with spaces into the authorization query's scope field.
const QStringList& GoogleOAuthService::scopes() {
    static const QStringList list{QStringLiteral("openid"),
                                  QStringLiteral("https://www.googleapis.com/auth/userinfo.profile"),
                                  QStringLiteral("https://www.googleapis.com/auth/userinfo.email")};
    return list;
}

GoogleOAuthService::GoogleOAuthService(QNetworkAccessManager* network, UrlOpener openUrl, Options options)
    : m_network(network), m_openUrl(std::move(openUrl)), m_options(std::move(options)) {}

// The order matters: the client file must load before anything listens, and the redirect URI has
// to carry the port the listener actually got.
QCoro::Task<SignInIdentity> GoogleOAuthService::signIn(SignInCancelToken cancel) {
    cancel.throwIfCancelled();
    const GoogleInstalledClientSecret credentials =
        loadClientSecret(m_options.clientSecretSearch.value_or(GoogleClientSecretSearch::fromProcess()));

    auto server = std::make_unique<LoopbackCallbackServer>(CallbackProfile::google());
    if (!server->listen()) {
        AppLogger::error(QStringLiteral("Google OAuth callback listener failed: ") + server->errorString());
        throw GoogleOAuthError::callbackListenerFailed();
    }
    // A cancelled attempt lets go of its port at once, so that the next attempt can listen on it.
    const auto stopOnCancel = cancel.onCancel([listener = server.get()] { listener->stop(); });
    const QString redirectURI = QStringLiteral("http://127.0.0.1:") + QString::number(server->port()) +
                                QStringLiteral("/oauth/google/callback");
    // The state goes into the URL and to receiveCode, which checks it on the callback; the
    // challenge goes into the URL and the verifier to the token exchange, binding the code to this
    // attempt.
    const AuthorizationCodeFlow::Secrets secrets;

    QUrl authorization = m_options.endpoints.authorization;
    authorization.setQuery(QString::fromLatin1(OAuthSupport::formEncode({
                               {QStringLiteral("client_id"), credentials.client_id},
                               {QStringLiteral("redirect_uri"), redirectURI},
                               {QStringLiteral("response_type"), QStringLiteral("code")},
                               {QStringLiteral("scope"), scopes().join(QLatin1Char(' '))},
                               {QStringLiteral("access_type"), QStringLiteral("offline")},
                               {QStringLiteral("prompt"), QStringLiteral("consent")},
                               {QStringLiteral("state"), secrets.state},
                               {QStringLiteral("code_challenge"), secrets.codeChallenge()},
                               {QStringLiteral("code_challenge_method"), QStringLiteral("S256")},
                           })),
                           QUrl::StrictMode);
    // StrictMode rejects a query it cannot encode cleanly, which is reported as a bad client file
    // since the client id is the only value taken from it.
    if (!authorization.isValid()) {
        throw GoogleOAuthError::invalidClientSecretFile();
    }
    const QString provider = QStringLiteral("Google");
    const QString code = co_await AuthorizationCodeFlow::receiveCode<GoogleOAuthError>(
        *server, secrets.state, authorization, provider, m_openUrl, m_options.callbackTimeout, cancel);

    const TokenResponse token =
        co_await exchangeCodeForToken(code, redirectURI, secrets.codeVerifier, credentials, cancel);
    // An ID token is required; the access token only enables the profile lookup below.
    if (!token.id_token || token.id_token->isEmpty()) {
        throw GoogleOAuthError::idTokenMissing();
    }
    SignInIdentity result{*token.id_token, std::nullopt, std::nullopt, std::nullopt};
    if (token.access_token && !token.access_token->isEmpty()) {
        // A failed profile lookup is logged and sign-in continues with the claims, but a
        // cancellation is rethrown so the attempt still ends.
        try {
            const UserInfo info = co_await fetchUserInfo(*token.access_token, cancel);
            result.email = info.email;
            result.name = info.name;
            result.picture = info.picture;
        } catch (const SignInCancelled&) {
            throw;
        } catch (const std::exception& error) {
            AppLogger::info(QStringLiteral("Google userinfo unavailable: ") +
                            QString::fromUtf8(error.what()));
        }
    }
    // Claims fill only what the profile left empty; the picture has no claim fallback.
    const QJsonObject claims = OAuthSupport::jwtClaims(result.idToken);
    if (!result.email) {
        result.email = stringClaim(claims, "email");
    }
    if (!result.name) {
        result.name = stringClaim(claims, "name");
    }
    co_return result;
}

QCoro::Task<GoogleOAuthService::TokenResponse>
GoogleOAuthService::exchangeCodeForToken(QString code, QString redirectURI, QString codeVerifier,
                                         GoogleInstalledClientSecret credentials, SignInCancelToken cancel) {
    // The verifier sent here must be the one whose challenge went into the authorization URL, or
    // the token endpoint rejects the code.
    const QList<std::pair<QString, QString>> fields{
        {QStringLiteral("code"), code},
        {QStringLiteral("client_id"), credentials.client_id},
        {QStringLiteral("client_secret"), credentials.client_secret},
        {QStringLiteral("redirect_uri"), redirectURI},
        {QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
        {QStringLiteral("code_verifier"), codeVerifier},
    };
    co_return co_await AuthorizationCodeFlow::redeemCode<GoogleOAuthError, TokenResponse>(
        *m_network, m_options.endpoints.token, fields, m_options.requestTimeout, cancel);
}

QCoro::Task<GoogleOAuthService::UserInfo> GoogleOAuthService::fetchUserInfo(QString accessToken,
                                                                            SignInCancelToken cancel) {
    // The access token goes only into this header and is not logged.
    QNetworkRequest request(m_options.endpoints.userInfo);
    request.setRawHeader("Authorization", "Bearer " + accessToken.toUtf8());
    const OAuthSupport::HttpAnswer answer =
        co_await OAuthSupport::send(*m_network, request, "GET", {}, m_options.requestTimeout, cancel);
    // A missing status counts as 0; for example, a 404 answer throws "userinfo answered HTTP 404",
    // which signIn logs and ignores.
    if (!answer.statusCode || *answer.statusCode < 200 || *answer.statusCode > 299) {
        throw std::runtime_error("userinfo answered HTTP " + std::to_string(answer.statusCode.value_or(0)));
    }
    co_return fromJsonText<UserInfo>(answer.body);
}
