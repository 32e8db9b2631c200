/*
 * Implements the shared store. Sessions live in a map keyed by token; a list of tokens keeps them
 * in least-recently-used order, and each Session holds its own list iterator, so a use moves it to
 * the end in constant time. An index maps each identity token to the session it opened last.
 * Clouds are keyed "account:" plus an e-mail address or "session:" plus a token, and have a
 * use-order list of their own. Public members take the mutex and call the *Locked ones, and
 * evicting a session also drops its own cloud and its index entry.
 */
#include "BackendState.h"

namespace standin {

// Each 64-bit draw gives up to 16 hex digits, taken from the low nibble upward: 20 bytes need 40
// digits, so three draws supply 16, 16 and 8. The generator is shared, hence the lock requirement.
std::string BackendState::randomHexLocked(std::size_t bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    while (out.size() < bytes * 2) {
        std::uint64_t r = m_random();
        for (int i = 0; i < 16 && out.size() < bytes * 2; ++i, r >>= 4)
            out += digits[r & 0xF];
    }
    return out;
}

std::string BackendState::randomHex(std::size_t bytes) {
    std::lock_guard lock(mutex);
    return randomHexLocked(bytes);
}

std::string BackendState::newSessionLocked(const std::string& idToken) {
    std::string token;
    do {
        // A new token is drawn until it is unused, so an existing session is never overwritten.
        token = "standin-" + randomHexLocked(20);
    } while (m_sessions.count(token) != 0);
    Session& session = m_sessions[token];
    session.idToken = idToken;
    session.used = m_useOrder.insert(m_useOrder.end(), token);
    // A later sign-in with the same identity token overwrites the index entry, so the index names
    // the newest session; an empty identity token is never indexed.
    if (!idToken.empty())
        m_sessionByIdToken[idToken] = token;
    // Eviction runs after the insertion, and the new session sits at the end of the use order, so
    // it is never the one dropped.
    evictLocked();
    return token;
}

std::string BackendState::openSession() {
    std::lock_guard lock(mutex);
    return newSessionLocked();
}

// An adopted session has no identity token, so it is not indexed. A token that is already open is
// left exactly as it is, including its place in the use order.
void BackendState::adoptSession(const std::string& token) {
    std::lock_guard lock(mutex);
    if (m_sessions.count(token) != 0)
        return;
    Session& session = m_sessions[token];
    session.used = m_useOrder.insert(m_useOrder.end(), token);
    evictLocked();
}

Session* BackendState::findSessionLocked(const std::string& token) {
    const auto it = m_sessions.find(token);
    if (it == m_sessions.end())
        return nullptr;
    // Splicing within the same list moves the node without invalidating the iterator stored in the
    // Session.
    m_useOrder.splice(m_useOrder.end(), m_useOrder, it->second.used);
    return &it->second;
}

std::optional<std::string> BackendState::sessionForIdTokenLocked(const std::string& idToken) const {
    const auto it = m_sessionByIdToken.find(idToken);
    if (it == m_sessionByIdToken.end())
        return std::nullopt;
    return it->second;
}

// Touching a cloud moves its key to the end of the cloud order; that removal is linear in the
// number of clouds. Trimming runs before the lookup, and the key just pushed is last, so it
// survives. A key that is new gets an empty Cloud through operator[].
Cloud& BackendState::cloudLocked(const std::string& token, const Session& session) {
    const std::string key = session.account.empty() ? "session:" + token : "account:" + session.account;
    m_cloudOrder.remove(key);
    m_cloudOrder.push_back(key);
    while (m_cloudOrder.size() > m_sessionLimit) {
        m_clouds.erase(m_cloudOrder.front());
        m_cloudOrder.pop_front();
    }
    return m_clouds[key];
}

std::size_t BackendState::sessionCount() const {
    std::lock_guard lock(mutex);
    return m_sessions.size();
}

void BackendState::setSessionLimit(std::size_t limit) {
    std::lock_guard lock(mutex);
    // A limit of 0 is raised to 1, and sessions over the new limit are evicted at once; clouds are
    // trimmed only at the next cloudLocked call.
    m_sessionLimit = limit < 1 ? 1 : limit;
    evictLocked();
}

void BackendState::forgetEverything() {
    std::lock_guard lock(mutex);
    m_sessions.clear();
    m_sessionByIdToken.clear();
    m_clouds.clear();
    m_cloudOrder.clear();
    m_useOrder.clear();
}

void BackendState::setTranscript(const std::string& text) {
    std::lock_guard lock(mutex);
    m_transcript = text;
}

void BackendState::setSignInRefusal(const std::string& reason) {
    std::lock_guard lock(mutex);
    m_signInRefusal = reason;
}

void BackendState::evictLocked() {
    while (m_sessions.size() > m_sessionLimit)
        dropLocked(m_sessions.find(m_useOrder.front()));
}

void BackendState::dropLocked(std::map<std::string, Session>::iterator it) {
    const auto byId = m_sessionByIdToken.find(it->second.idToken);
    // The index entry is removed only while it still names this session; a later sign-in with the
    // same identity token may already point it at another session.
    if (byId != m_sessionByIdToken.end() && byId->second == it->first)
        m_sessionByIdToken.erase(byId);
    m_useOrder.erase(it->second.used);
    // Only the session's own cloud goes with it; an account cloud stays for other sessions of the
    // same account.
    const std::string ownCloud = "session:" + it->first;
    m_clouds.erase(ownCloud);
    m_cloudOrder.remove(ownCloud);
    m_sessions.erase(it);
}

} // namespace standin
