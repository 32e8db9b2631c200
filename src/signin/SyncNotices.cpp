/*
 * Keeps each account's sync notices in a JSON file through JsonFileStore and recomputes the note's
 * text after every change. The constructor restricts the file to its owner and then loads it. add,
 * settleChanged and dismiss change the shown account's list, save the whole map, and return
 * whether SyncWording::noticeText gave a different text. Each notice stores the entry's
 * fingerprint taken when it was added, so settleChanged can drop the notices whose entry has
 * changed since.
 */
#include "SyncNotices.h"

#include "JsonDecoding.h"
#include "SyncWording.h"

#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <array>

namespace {

using Notice = SyncNotices::Notice;

// One table serves both directions; a kind missing from it would be written with an empty name and
// then fail to load.
constexpr std::array<std::pair<Notice::Kind, const char*>, 5> kKindNames{{
    {Notice::Kind::KeptHere, "kept_here"},
    {Notice::Kind::KeptThere, "kept_there"},
    {Notice::Kind::KeptEdited, "kept_edited"},
    {Notice::Kind::Restored, "restored"},
    {Notice::Kind::KeptOverDeletion, "kept_over_deletion"},
}};

QString kindName(Notice::Kind kind) {
    for (const auto& [k, name] : kKindNames) {
        if (k == kind) {
            return QLatin1String(name);
        }
    }
    return {};
}

std::optional<Notice::Kind> kindFromName(const QString& name) {
    for (const auto& [kind, text] : kKindNames) {
        if (name == QLatin1String(text)) {
            return kind;
        }
    }
    return std::nullopt;
}

// Throws with a path such as "accounts[2].notices[0].key", so a decoding error names the bad
// field.
QString stringAt(const QJsonObject& object, const char* name, const QString& path) {
    const QJsonValue value = object.value(QLatin1String(name));
    if (!value.isString()) {
        throw DecodingError(DecodingError::Kind::TypeMismatch, path + QLatin1Char('.') + QLatin1String(name),
                            QStringLiteral("Expected a string"));
    }
    return value.toString();
}

} // namespace

SyncNotices::SyncNotices(Fingerprint fingerprint, const QString& folder)
    : m_fingerprint(std::move(fingerprint)),
      m_file(QLatin1String(kFileName), QStringLiteral("sync notices"), folder) {
    // Restricted before load, so the file is owner-only before its contents are read.
    m_file.restrictToOwner();
    load();
}

QList<Notice> SyncNotices::notices() const {
    // With no account shown the list is empty, so updateText yields the empty text.
    return m_account ? m_byAccount.value(*m_account) : QList<Notice>{};
}

bool SyncNotices::setAccount(const std::optional<QString>& account) {
    m_account = account;
    // Only the text is recomputed: the stored notices are left alone and nothing is saved.
    return updateText();
}

bool SyncNotices::add(const QList<Notice>& notices) {
    // Returns false without saving when there is nothing to add or no account to add it to.
    if (notices.isEmpty() || !m_account) {
        return false;
    }
    QList<Notice>& list = m_byAccount[*m_account];
    // Each notice is taken by value so seen can be set. Within one batch a later notice on the
    // same key also replaces an earlier one.
    for (Notice notice : notices) {
        // A later decision on the same entry replaces the earlier one.
        list.erase(
            std::remove_if(list.begin(), list.end(), [&](const Notice& n) { return n.key == notice.key; }),
            list.end());
        // The fingerprint at adding time is what settleChanged later compares against.
        notice.seen = m_fingerprint(notice.key);
        list << notice;
    }
    save();
    return updateText();
}

bool SyncNotices::settleChanged() {
    // Checked first because operator[] below would otherwise insert an empty list for the account.
    if (!m_account || !m_byAccount.contains(*m_account)) {
        return false;
    }
    QList<Notice>& list = m_byAccount[*m_account];
    // A notice goes once its entry's fingerprint differs from seen, including a deleted entry
    // whose fingerprint becomes empty.
    const auto changed = std::remove_if(list.begin(), list.end(),
                                        [&](const Notice& n) { return m_fingerprint(n.key) != n.seen; });
    if (changed == list.end()) {
        return false;
    }
    list.erase(changed, list.end());
    save();
    return updateText();
}

bool SyncNotices::dismiss() {
    // QHash::remove returns the count removed, so an account without notices returns false and
    // saves nothing.
    if (!m_account || !m_byAccount.remove(*m_account)) {
        return false;
    }
    save();
    return updateText();
}

bool SyncNotices::updateText() {
    QString text = SyncWording::noticeText(notices());
    // Callers are told of a change only when the wording itself differs.
    if (text == m_text) {
        return false;
    }
    m_text = std::move(text);
    return true;
}

void SyncNotices::load() {
    // The map is cleared inside the callback, so what is loaded replaces whatever was held.
    m_file.load([this](const QJsonValue& json) {
        m_byAccount.clear();
        const QJsonArray accounts =
            json.toObject().value(QStringLiteral("accounts")).toArray(); // anything else: none kept
        for (qsizetype i = 0; i < accounts.size(); ++i) {
            const QString path = QStringLiteral("accounts[%1]").arg(i);
            // A non-object entry becomes an empty object, so stringAt then throws for its missing
            // "account".
            const QJsonObject entry = accounts.at(i).toObject();
            const QString account = stringAt(entry, "account", path);
            QList<Notice> list;
            const QJsonArray notices = entry.value(QStringLiteral("notices")).toArray();
            for (qsizetype j = 0; j < notices.size(); ++j) {
                const QString at = path + QStringLiteral(".notices[%1]").arg(j);
                const QJsonObject object = notices.at(j).toObject();
                const std::optional<Notice::Kind> kind = kindFromName(stringAt(object, "kind", at));
                if (!kind) {
                    throw DecodingError(DecodingError::Kind::DataCorrupted, at + QStringLiteral(".kind"),
                                        QStringLiteral("Unknown kind of notice"));
                }
                // "lost" is optional: a missing or non-string value reads as empty, as save()
                // leaves it out when empty.
                list << Notice{*kind, stringAt(object, "key", at), stringAt(object, "label", at),
                               stringAt(object, "seen", at), object.value(QStringLiteral("lost")).toString()};
            }
            // Accounts left with no notices are not kept in the map.
            if (!list.isEmpty()) {
                m_byAccount.insert(account, list);
            }
        }
    });
}

void SyncNotices::save() {
    // Sorted so that the file's order does not depend on the hash's iteration order.
    QStringList accounts = m_byAccount.keys();
    accounts.sort();
    QJsonArray stored;
    for (const QString& account : std::as_const(accounts)) {
        QJsonArray notices;
        for (const Notice& notice : m_byAccount.value(account)) {
            QJsonObject object{{QStringLiteral("kind"), kindName(notice.kind)},
                               {QStringLiteral("key"), notice.key},
                               {QStringLiteral("label"), notice.label},
                               {QStringLiteral("seen"), notice.seen}};
            if (!notice.lost.isEmpty()) {
                object.insert(QStringLiteral("lost"), notice.lost);
            }
            notices.append(object);
        }
        // An account with no notices is left out of the file.
        if (!notices.isEmpty()) {
            stored.append(
                QJsonObject{{QStringLiteral("account"), account}, {QStringLiteral("notices"), notices}});
        }
    }
    m_file.save([&] { return QJsonValue(QJsonObject{{QStringLiteral("accounts"), stored}}); });
}
