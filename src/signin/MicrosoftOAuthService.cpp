/*
 * Runs a Microsoft sign-in through a browser and a loopback listener, using an authorization code
 * with a code challenge. signIn reads the client and tenant from the environment, checks the
 * redirect address with resolveRedirectURI, and binds a LoopbackCallbackServer to that address's
 * host and port. It then builds the authorize URL with endpoint and hands everything to
 * AuthorizationCodeFlow::receiveCode. exchangeCodeForToken posts the returned code to the token
 * endpoint. The identity is read from the claims of the id token that comes back.
 */
#include "MicrosoftOAuthService.h"

#include "AppLogger.h"
#include "AuthorizationCodeFlow.h"

#include <QHostAddress>
#include <QJsonObject>

#include <memory>

namespace {

// Returns the first key whose value is a JSON string and skips missing or non-string values. With
// {"name": null, "given_name": "x"} and keys {"name", "given_name"} the result is "x"; with no
// match it returns nullopt.
std::optional<QString> firstStringClaim(const QJsonObject& claims, std::initializer_list<const char*> keys) {
    for (const char* key : keys) {
        const QJsonValue value = claims.value(QLatin1String(key));
        if (value.isString()) {
            return value.toString();
        }
    }
    return std::nullopt;
}

// The address to bind for a loopback redirect host: the host itself when it is a loopback IP address,
// 127.0.0.1 for "localhost"; none for anything else.
std::optional<QHostAddress> loopbackAddressOf(const QString& host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) {
        return QHostAddress(QHostAddress::LocalHost);
    }
    // A host name that is not an IP literal parses to a null address and is refused, like any
    // non-loopback IP.
    const QHostAddress address(host);
    if (address.isNull() || !address.isLoopback()) {
        return std::nullopt;
    }
    return address;
}

} // namespace

MicrosoftOAuthService::MicrosoftOAuthService(QNetworkAccessManager* network, UrlOpener openUrl,
                                             Options options)
    : m_network(network), m_openUrl(std::move(openUrl)), m_options(std::move(options)) {}

QUrl MicrosoftOAuthService::resolveRedirectURI() {
    QString text = qEnvironmentVariable("MICROSOFT_REDIRECT_URI").trimmed();
    if (text.isEmpty()) {
        text = defaultRedirectURI;
    }
    const QUrl url(text, QUrl::StrictMode);
    // The listener serves plain HTTP on this machine only: an address the browser would send elsewhere, or
    // one without a port to listen on, cannot work.
    if (!url.isValid() || url.scheme() != QLatin1String("http") || url.host().isEmpty() || url.port() < 1 ||
        url.port() > 65535 || !loopbackAddressOf(url.host())) {
        throw MicrosoftOAuthError::invalidRedirectURI();
    }
    return url;
}

// Adds a slash to the authority if it lacks one, then appends the tenant and the path verbatim. A
// tenant that makes the result invalid is reported by the callers as invalidTenant.
QUrl MicrosoftOAuthService::endpoint(const QString& tenantID, const QString& path) const {
    QString base = m_options.authority.toString();
    if (!base.endsWith(QLatin1Char('/'))) {
        base += QLatin1Char('/');
    }
    return QUrl(base + tenantID + path, QUrl::StrictMode);
}

QCoro::Task<SignInIdentity> MicrosoftOAuthService::signIn(SignInCancelToken cancel) {
    cancel.throwIfCancelled();
    const QString clientID = qEnvironmentVariable("MICROSOFT_CLIENT_ID").trimmed();
    // When MICROSOFT_TENANT_ID is unset, "common" is used; when it is set, its trimmed value is
    // used as it stands.
    const QString tenantID = qEnvironmentVariableIsSet("MICROSOFT_TENANT_ID")
                                 ? qEnvironmentVariable("MICROSOFT_TENANT_ID").trimmed()
                                 : QStringLiteral("common");
    if (clientID.isEmpty()) {
        throw MicrosoftOAuthError::missingClientID();
    }
    const QUrl redirect = resolveRedirectURI();
    const QString redirectURI = redirect.toString(QUrl::FullyEncoded);

    // The unique_ptr keeps the listener alive for the whole coroutine and destroys it, which stops
    // it, when signIn returns or throws. The profile recognises callbacks by the redirect's path.
    auto server = std::make_unique<LoopbackCallbackServer>(CallbackProfile::microsoft(redirect.path()));
    // loopbackAddressOf cannot be empty here, because resolveRedirectURI has already thrown for
    // such a host.
    if (!server->listen(*loopbackAddressOf(redirect.host()), quint16(redirect.port()))) {
        AppLogger::error(QStringLiteral("Microsoft OAuth callback listener could not listen on port ") +
                         QString::number(redirect.port()) + QStringLiteral(": ") + server->errorString());
        throw MicrosoftOAuthError::listenerFailed(quint16(redirect.port()), server->serverError(),
                                                  server->errorString());
    }
    // A cancelled attempt lets go of its port at once, so that the next attempt can listen on it.
    const auto stopOnCancel = cancel.onCancel([listener = server.get()] { listener->stop(); });

    // One Secrets object feeds the state and the code challenge into the authorize URL and the
    // verifier into the token exchange, so the verifier sent later matches the challenge sent now.
    const AuthorizationCodeFlow::Secrets secrets;

    QUrl authorization = endpoint(tenantID, QStringLiteral("/oauth2/v2.0/authorize"));
    if (!authorization.isValid()) {
        throw MicrosoftOAuthError::invalidTenant();
    }
    // The state sent here is the one receiveCode gets below. response_mode=query makes the
    // callback arrive as a query string on the loopback GET.
    authorization.setQuery(QString::fromLatin1(OAuthSupport::formEncode({
                               {QStringLiteral("client_id"), clientID},
                               {QStringLiteral("response_type"), QStringLiteral("code")},
                               {QStringLiteral("redirect_uri"), redirectURI},
                               {QStringLiteral("response_mode"), QStringLiteral("query")},
                               {QStringLiteral("scope"), scope},
                               {QStringLiteral("code_challenge"), secrets.codeChallenge()},
                               {QStringLiteral("code_challenge_method"), QStringLiteral("S256")},
                               {QStringLiteral("prompt"), QStringLiteral("select_account")},
                               {QStringLiteral("state"), secrets.state},
                           })),
                           QUrl::StrictMode);
    const QString provider = QStringLiteral("Microsoft");
    const QString code = co_await AuthorizationCodeFlow::receiveCode<MicrosoftOAuthError>(
        *server, secrets.state, authorization, provider, m_openUrl, m_options.callbackTimeout, cancel);

    // Reaching this line means receiveCode returned a code; the token request reuses the exact
    // redirect string that was sent in the authorize URL.
    const TokenResponse token =
        co_await exchangeCodeForToken(code, redirectURI, clientID, tenantID, secrets.codeVerifier, cancel);
    if (!token.id_token || token.id_token->isEmpty()) {
        throw MicrosoftOAuthError::idTokenMissing();
    }
    // A malformed token gives an empty claims object, so the two optional fields below come out
    // empty.
    const QJsonObject claims = OAuthSupport::jwtClaims(*token.id_token);
    // The username comes from preferred_username, else from email; the display name comes from
    // name, else from given_name.
    co_return SignInIdentity{*token.id_token, firstStringClaim(claims, {"preferred_username", "email"}),
                             firstStringClaim(claims, {"name", "given_name"}), std::nullopt};
}

QCoro::Task<MicrosoftOAuthService::TokenResponse>
MicrosoftOAuthService::exchangeCodeForToken(QString code, QString redirectURI, QString clientID,
                                            QString tenantID, QString codeVerifier,
                                            SignInCancelToken cancel) {
    const QUrl url = endpoint(tenantID, QStringLiteral("/oauth2/v2.0/token"));
    // The tenant is checked again here, because this endpoint is built independently of the
    // authorize URL.
    if (!url.isValid()) {
        throw MicrosoftOAuthError::invalidTenant();
    }
    const QList<std::pair<QString, QString>> fields{
        {QStringLiteral("client_id"), clientID},
        {QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
        {QStringLiteral("code"), code},
        {QStringLiteral("redirect_uri"), redirectURI},
        {QStringLiteral("code_verifier"), codeVerifier},
    };
    // The form fields carry the code and the verifier; redeemCode posts them within requestTimeout
    // and parses the answer into TokenResponse.
    co_return co_await AuthorizationCodeFlow::redeemCode<MicrosoftOAuthError, TokenResponse>(
        *m_network, url, fields, m_options.requestTimeout, cancel);
}
