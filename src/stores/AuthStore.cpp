/*
 * Keeps the signed-in identity and the progress of a sign-in attempt as notifying properties.
 * Every change goes through one private setter per field, and that setter emits the field's signal
 * only when the value differs. Identity changes are written to the user defaults by completeAuth,
 * removed by forgetIdentity and read back by restoreIfAvailable at construction. An attempt runs
 * beginAuth, optionally showWaitingForBrowser, then completeAuth or fail, while signOut and
 * endRejectedSession end a session. The status and notice texts are rebuilt at each step and are
 * never stored.
 */
#include "AuthStore.h"

namespace {
// Publishes a field: assigns and notifies when the value changes.
template <class T> void assign(AuthStore* owner, T& field, const T& value, void (AuthStore::*changed)()) {
    // The equality check means setting the same value again emits nothing, so listeners see only
    // real changes.
    if (field == value) {
        return;
    }
    // The field is written before the signal fires, so a slot that reads the getter sees the new
    // value.
    field = value;
    (owner->*changed)();
}
} // namespace

AuthStore::AuthStore(UserDefaults& defaults, QObject* parent) : QObject(parent), m_defaults(defaults) {
    // This runs before any signal can be connected, so restored values arrive silently. The status
    // stays "Signed out" when the defaults hold nothing.
    restoreIfAvailable();
}

void AuthStore::restoreIfAvailable() {
    setProvider(m_defaults.stringValue(kProviderKey));
    setEmail(m_defaults.stringValue(kEmailKey));
    setDisplayName(m_defaults.stringValue(kDisplayNameKey));
    if (m_provider || m_email || m_displayName) {
        // The order of preference is e-mail, then display name, then a generic sentence. With only
        // a provider restored, the status is plain "Signed in" and does not name the provider as
        // completeAuth does.
        setStatusText(m_email ? *m_email : m_displayName ? *m_displayName : QStringLiteral("Signed in"));
    }
}

void AuthStore::beginAuth(const QString& providerLabel) {
    setIsAuthenticating(true);
    setActiveProviderLabel(providerLabel);
    setStatusText(QStringLiteral("Opening ") + providerLabel + QStringLiteral(" sign-in..."));
    // The notice copies the status just set, so the buttons show the same sentence, e.g. "Opening
    // Google sign-in..." for the label "Google".
    setSignInNotice(m_statusText);
}

void AuthStore::showWaitingForBrowser(const QString& providerLabel) {
    // A late call after completeAuth, fail or signOut has cleared the flag is ignored, so it
    // cannot overwrite the outcome's status.
    if (!m_isAuthenticating) {
        return;
    }
    setStatusText(QStringLiteral("Your browser is waiting for you to sign in with ") + providerLabel +
                  QStringLiteral("..."));
    setSignInNotice(m_statusText);
}

void AuthStore::completeAuth(const QString& provider, const std::optional<QString>& email,
                             const std::optional<QString>& name) {
    setProvider(provider);
    setEmail(email);
    setDisplayName(name);
    // The provider is always saved, while e-mail and name are saved or removed. A sign-in without
    // an e-mail therefore leaves no earlier e-mail behind in the defaults.
    m_defaults.setString(kProviderKey, provider);
    storeOrRemove(kEmailKey, email);
    storeOrRemove(kDisplayNameKey, name);
    setIsAuthenticating(false);
    setActiveProviderLabel(std::nullopt);
    // The + binds tighter than ?:, so the last branch is the whole concatenation. Provider
    // "google" with no e-mail and no name gives "Signed in with Google".
    setStatusText(email ? *email : name ? *name : QStringLiteral("Signed in with ") + capitalized(provider));
    setSignInNotice(QString());
}

void AuthStore::fail(const QString& message) {
    setIsAuthenticating(false);
    setActiveProviderLabel(std::nullopt);
    // Status and notice both take the message, so the failure stays under the buttons until a
    // later step replaces it.
    setStatusText(message);
    setSignInNotice(message);
}

void AuthStore::signOut() {
    // The identity goes first, and then any running attempt's flag and label are cleared with it.
    forgetIdentity();
    setIsAuthenticating(false);
    setActiveProviderLabel(std::nullopt);
    setStatusText(QStringLiteral("Signed out"));
    setSignInNotice(QString());
}

void AuthStore::endRejectedSession(const QString& notice) {
    // The identity and its stored keys are dropped even while an attempt runs; only the two texts
    // are left to that attempt.
    forgetIdentity();
    if (m_isAuthenticating) {
        return; // the attempt's progress stays what the buttons say; its outcome replaces it
    }
    setStatusText(QStringLiteral("Signed out"));
    setSignInNotice(notice);
}

void AuthStore::forgetIdentity() {
    setProvider(std::nullopt);
    setEmail(std::nullopt);
    setDisplayName(std::nullopt);
    m_defaults.remove(kProviderKey);
    m_defaults.remove(kEmailKey);
    m_defaults.remove(kDisplayNameKey);
}

std::optional<QString> AuthStore::accountKey() const {
    // An identity exists when any one of the three is present, even if the resulting key has an
    // empty part.
    if (!m_provider && !m_email && !m_displayName) {
        return std::nullopt;
    }
    const QString who = m_email ? m_email->trimmed().toLower() : m_displayName.value_or(QString());
    // A missing provider leaves the key starting with "/".
    return m_provider.value_or(QString()) + QLatin1Char('/') + who;
}

QString AuthStore::capitalized(const QString& text) {
    // Casing works on code points rather than UTF-16 units, so a letter outside the basic plane is
    // treated as one character.
    QList<uint> codePoints = text.toUcs4();
    bool atWordStart = true;
    for (uint& c : codePoints) {
        // Only whitespace starts a new word and punctuation does not, so "sign-in" becomes
        // "Sign-in".
        if (QChar::isSpace(c)) {
            atWordStart = true;
        } else {
            c = atWordStart ? QChar::toUpper(c) : QChar::toLower(c);
            atWordStart = false;
        }
    }
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(codePoints.constData()), codePoints.size());
}

void AuthStore::storeOrRemove(const QString& key, const std::optional<QString>& value) {
    if (value) {
        m_defaults.setString(key, *value);
    } else {
        m_defaults.remove(key);
    }
}

void AuthStore::setProvider(const std::optional<QString>& value) {
    assign(this, m_provider, value, &AuthStore::providerChanged);
}

void AuthStore::setEmail(const std::optional<QString>& value) {
    assign(this, m_email, value, &AuthStore::emailChanged);
}

void AuthStore::setDisplayName(const std::optional<QString>& value) {
    assign(this, m_displayName, value, &AuthStore::displayNameChanged);
}

void AuthStore::setIsAuthenticating(bool value) {
    assign(this, m_isAuthenticating, value, &AuthStore::isAuthenticatingChanged);
}

void AuthStore::setStatusText(const QString& value) {
    assign(this, m_statusText, value, &AuthStore::statusTextChanged);
}

void AuthStore::setActiveProviderLabel(const std::optional<QString>& value) {
    assign(this, m_activeProviderLabel, value, &AuthStore::activeProviderLabelChanged);
}

void AuthStore::setSignInNotice(const QString& value) {
    assign(this, m_signInNotice, value, &AuthStore::signInNoticeChanged);
}
