/*
 * Runs one Apple sign-in attempt. It starts a loopback listener, asks the backend for an
 * authorization URL tied to the listener's port, sends the browser there, and takes the identity
 * token from the callback that comes back with the expected state. The e-mail and name come from
 * the callback's user JSON, and the token's claims fill in whatever that JSON lacks. Every failure
 * ends the attempt with a throw.
 */
#include "AppleOAuthService.h"

#include "AppLogger.h"
#include "BackendClient.h"
#include "LoopbackCallbackServer.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>

#include <functional>
#include <memory>

AppleOAuthService::AppleOAuthService(BackendClient& backendClient, UrlOpener openUrl, Options options)
    : m_backendClient(backendClient), m_openUrl(std::move(openUrl)), m_options(options) {}

// Checked before anything else, so an attempt cancelled beforehand never binds a port or calls the
// backend.
QCoro::Task<SignInIdentity> AppleOAuthService::signIn(SignInCancelToken cancel) {
    cancel.throwIfCancelled();
    // The listener lives exactly as long as this attempt, whichever way it ends.
    auto server = std::make_unique<LoopbackCallbackServer>(CallbackProfile::apple());
    if (!server->listen()) {
        AppLogger::error(QStringLiteral("Apple OAuth callback listener failed: ") + server->errorString());
        throw AppleOAuthError::callbackFailed(QStringLiteral("Failed to start the Apple callback listener."));
    }
    // A cancelled attempt lets go of its port at once, so that the next attempt can listen on it.
    const auto stopOnCancel = cancel.onCancel([listener = server.get()] { listener->stop(); });

    // The backend is told the listener's port, which is why the listener must be bound before this
    // request.
    const AppleAuthStartResponseDTO start =
        co_await awaitUnlessCancelled(m_backendClient.createAppleAuthStart(server->port()), cancel);

    // StrictMode makes malformed input yield an invalid QUrl, which the isValid check below then
    // refuses.
    const QUrl authURL(start.auth_url, QUrl::StrictMode);
    // Only a web address goes to the browser: anything else the answer might name (a file, an
    // application's own scheme) is refused.
    const QString scheme = authURL.scheme();
    if (!authURL.isValid() || authURL.host().isEmpty() ||
        (scheme != QLatin1String("https") && scheme != QLatin1String("http"))) {
        throw AppleOAuthError::invalidStartURL();
    }
    // Only the browser that went through Apple comes back with this state.
    server->expectState(start.state);
    AppLogger::info(QStringLiteral("Opening Apple OAuth web flow"));
    // The guard calls removeForwardingPages when this coroutine leaves the scope, whether by
    // co_return or by any of the throws below.
    const QScopeGuard<std::function<void()>> removePage(
        std::function<void()>([] { OAuthSupport::removeForwardingPages(); }));
    m_openUrl(authURL);

    // An empty result, reported as authCancelled with the timed-out message, means no matching
    // callback came within m_options.callbackTimeout (120000 ms unless set otherwise).
    const std::optional<OAuthCallback> callback =
        co_await server->waitForCallback(m_options.callbackTimeout, cancel);
    // Stopped before the result is checked, so the port is released on every outcome below, throws
    // included.
    server->stop();
    if (!callback) {
        throw AppleOAuthError::authCancelled();
    }
    // The listener hands over only a callback that carries start.state.
    if (callback->hasError()) {
        throw AppleOAuthError::refused(*callback);
    }
    if (!callback->idToken || callback->idToken->isEmpty()) {
        throw AppleOAuthError::idTokenMissing();
    }
    const QString idToken = *callback->idToken;
    // The callback's profile wins; the token's claims are read only for the field it lacks.
    auto [email, name] = parseUserProfile(callback->userJSON);
    if (!email) {
        email = emailFromIdentityToken(idToken);
    }
    if (!name) {
        name = nameFromIdentityToken(idToken);
    }
    co_return SignInIdentity{idToken, email, name, std::nullopt};
}

std::pair<std::optional<QString>, std::optional<QString>>
AppleOAuthService::parseUserProfile(const std::optional<QString>& userJSON) {
    if (!userJSON) {
        return {};
    }
    const QJsonDocument document = QJsonDocument::fromJson(userJSON->toUtf8());
    if (!document.isObject()) {
        return {};
    }
    const QJsonObject user = document.object();
    std::optional<QString> email;
    if (user.value(QLatin1String("email")).isString()) {
        email = user.value(QLatin1String("email")).toString();
    }
    std::optional<QString> name;
    if (user.value(QLatin1String("name")).isObject()) {
        const QJsonObject parts = user.value(QLatin1String("name")).toObject();
        QStringList present;
        for (const char* key : {"firstName", "lastName"}) {
            const QJsonValue part = parts.value(QLatin1String(key));
            if (part.isString() && !part.toString().trimmed().isEmpty()) {
                present << part.toString().trimmed();
            }
        }
        if (!present.isEmpty()) {
            name = present.join(QLatin1Char(' '));
        }
    }
    return {email, name};
}

std::optional<QString> AppleOAuthService::emailFromIdentityToken(const QString& idToken) {
    const QJsonValue email = OAuthSupport::jwtClaims(idToken).value(QLatin1String("email"));
    return email.isString() ? std::optional<QString>(email.toString()) : std::nullopt;
}

// Tries "name", then "given_name", and returns the first non-empty string.
std::optional<QString> AppleOAuthService::nameFromIdentityToken(const QString& idToken) {
    const QJsonObject claims = OAuthSupport::jwtClaims(idToken);
    for (const char* key : {"name", "given_name"}) {
        const QJsonValue value = claims.value(QLatin1String(key));
        if (value.isString() && !value.toString().isEmpty()) {
            return value.toString();
        }
    }
    return std::nullopt;
}
