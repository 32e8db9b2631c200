#pragma once

#include "AppLogger.h"
#include "JsonDecoding.h"
#include "LoopbackCallbackServer.h"
#include "OAuthSupport.h"

#include <QNetworkAccessManager>
#include <QScopeGuard>

// The steps of an authorization-code sign-in with PKCE (RFC 7636) through a loopback listener, for the
// providers whose code the app redeems itself (Google, Microsoft). `Error` is the provider's error type,
// with timedOut(), authorizationFailed(callback), authCodeMissing() and tokenExchangeFailed(text).
namespace AuthorizationCodeFlow {

// The flow's secrets. Only the process that started the flow knows the verifier and the state, so a
// local process that reaches the port first can neither inject its own code nor redeem an intercepted one.
struct Secrets {
    QString codeVerifier = OAuthSupport::randomURLSafeString(64);
    QString state = OAuthSupport::randomURLSafeString(32);

    QString codeChallenge() const { return OAuthSupport::sha256Base64URL(codeVerifier); }
};

// Opens `authorization` in the browser, waits up to `timeout` for the callback on `server` that carries
// `state` (the listener hands over no other), then stops listening. Returns the authorization code;
// throws the provider's error when the wait ran out, the provider refused, or no code came back.
template <class Error>
QCoro::Task<QString> receiveCode(LoopbackCallbackServer& server, QString state, QUrl authorization,
                                 QString provider, UrlOpener open, std::chrono::milliseconds timeout,
                                 SignInCancelToken cancel) {
    server.expectState(state);
    AppLogger::info(QStringLiteral("Opening ") + provider + QStringLiteral(" OAuth flow"));
    const auto removePage = qScopeGuard([] { OAuthSupport::removeForwardingPages(); });
    open(authorization);

    const std::optional<OAuthCallback> callback = co_await server.waitForCallback(timeout, cancel);
    server.stop();
    if (!callback) {
        throw Error::timedOut();
    }
    if (callback->hasError()) {
        throw Error::authorizationFailed(*callback);
    }
    if (!callback->code) {
        throw Error::authCodeMissing();
    }
    co_return *callback->code;
}

// POSTs the code's `fields` to the token endpoint `url` and reads its answer; a failed exchange throws
// the provider's tokenExchangeFailed.
template <class Error, class TokenResponse>
QCoro::Task<TokenResponse> redeemCode(QNetworkAccessManager& network, QUrl url,
                                      QList<std::pair<QString, QString>> fields,
                                      std::chrono::milliseconds timeout, SignInCancelToken cancel) {
    const OAuthSupport::HttpAnswer answer =
        co_await OAuthSupport::postForm(network, url, fields, timeout, cancel);
    if (const auto failure = OAuthSupport::tokenFailure(answer)) {
        throw Error::tokenExchangeFailed(*failure);
    }
    co_return fromJsonText<TokenResponse>(answer.body);
}

} // namespace AuthorizationCodeFlow
