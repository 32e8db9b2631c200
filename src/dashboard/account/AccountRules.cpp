/*
 * Builds a snapshot of the signed-in user from the auth store and the session, then turns it into
 * the account card's texts with functions that only read that snapshot. Profile fields fetched for
 * the session win over the stored provider, e-mail and display name, and blank values count as
 * absent. Addresses on Apple's private relay are never shown.
 */
#include "AccountRules.h"

#include "AuthStore.h"
#include "SessionCoordinator.h"
#include "TextUtilities.h"

namespace {
const QString kApple = QStringLiteral("apple");

std::optional<QString> trimmedNonEmpty(const std::optional<QString>& text) {
    if (!text) {
        return std::nullopt;
    }
    const QString trimmed = Text::trimmed(*text);
    return trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
}

// Reads one field of the profile through a member pointer; nullopt when there is no profile at
// all.
std::optional<QString> profileField(const AccountIdentity& identity,
                                    std::optional<QString> UserProfileDTO::*field) {
    return identity.profile ? (*identity.profile).*field : std::nullopt;
}
} // namespace

AccountIdentity AccountIdentity::from(const AuthStore& auth, const SessionCoordinator& session) {
    // The identity kept from an earlier run is shown only with a session: without one (the keyring not
    // read yet, locked, or no longer holding the token) nobody is signed in, whatever was stored.
    if (!session.activeSessionToken()) {
        return {};
    }
    return {auth.provider(), auth.email(), auth.displayName(), session.activeSessionToken(),
            session.profile()};
}

namespace AccountRules {

bool isRelayAddress(const QString& address) {
    return address.toLower().endsWith(QStringLiteral("@privaterelay.appleid.com"));
}

bool isUsingAppleRelayEmail(const AccountIdentity& identity) {
    if (identity.provider != kApple) {
        return false;
    }
    if (const auto profileEmail = trimmedNonEmpty(profileField(identity, &UserProfileDTO::email));
        profileEmail && isRelayAddress(*profileEmail)) {
        return true;
    }
    const auto storedEmail = trimmedNonEmpty(identity.email);
    return storedEmail && isRelayAddress(*storedEmail);
}

// Tries the profile name, the Apple relay label, the display name, a non-relay profile address, a
// non-relay stored address, the provider and the session, in that order. The display name and the
// stored address are used untrimmed.
QString accountLabel(const AccountIdentity& identity) {
    if (const auto name = trimmedNonEmpty(profileField(identity, &UserProfileDTO::name))) {
        return *name;
    }
    // The relay check comes before the display name, so an Apple relay user without a profile name
    // reads "Signed in with Apple" even when a display name is stored.
    if (identity.provider == kApple && isUsingAppleRelayEmail(identity)) {
        return QStringLiteral("Signed in with Apple");
    }
    if (identity.displayName && !identity.displayName->isEmpty()) {
        return *identity.displayName;
    }
    if (const auto profileEmail = trimmedNonEmpty(profileField(identity, &UserProfileDTO::email));
        profileEmail && !isRelayAddress(*profileEmail)) {
        return *profileEmail;
    }
    if (identity.email && !identity.email->isEmpty() && !isRelayAddress(*identity.email)) {
        return *identity.email;
    }
    if (identity.provider && !identity.provider->isEmpty()) {
        return QStringLiteral("Signed in with ") + AuthStore::capitalized(*identity.provider);
    }
    // An identity built by from() without a session is all empty and lands here as "Not signed
    // in".
    return identity.sessionToken ? QStringLiteral("Signed in") : QStringLiteral("Not signed in");
}

std::optional<QString> sidebarEmailLine(const AccountIdentity& identity) {
    // One relay address hides the line even when the other address is a plain one.
    if (isUsingAppleRelayEmail(identity)) {
        return std::nullopt;
    }
    if (const auto profileEmail = trimmedNonEmpty(profileField(identity, &UserProfileDTO::email))) {
        return profileEmail;
    }
    return trimmedNonEmpty(identity.email);
}

bool showsSignOut(const AccountIdentity& identity) {
    // Uses has_value, so an empty provider string still counts.
    return identity.provider.has_value() || identity.sessionToken.has_value();
}

} // namespace AccountRules
