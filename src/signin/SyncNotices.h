#pragma once

#include "JsonFileStore.h"

#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

// What syncs decided against one side, kept for the user until it no longer stands: one notice per entry
// or setting (a later decision on the same one replaces it), each settled when the user changes that entry
// or setting again, all of the account's when the user dismisses the note.
//
// Kept per account in "config-sync-notices.json" beside the sync's other files (its owner's only), so
// that a notice outlives a restart and a sign-out: the notices shown are those of the account set with
// setAccount() (none while nobody is signed in), and they come back when that account signs in again.
class SyncNotices {
public:
    static constexpr const char* kFileName = "config-sync-notices.json";

    struct Notice {
        enum class Kind {
            KeptHere,         // changed here and on another computer: this computer's version was kept
            KeptThere,        // the same, the other computer's version was kept
            KeptEdited,       // deleted on one computer and edited on another: the edited entry was kept
            Restored,         // kept from this computer: it may have been deleted on another computer
            KeptOverDeletion, // deleted here, kept by another computer that could not tell it was deleted
        };
        Kind kind;
        QString key;   // as ConfigMerge::Decision's
        QString label; // in words for the user, as ConfigMerge::Decision's
        QString seen;  // the entry or setting as it stood when the notice was given
        QString lost;  // KeptThere: this computer's text that was not kept (a note, a snippet, a value)
    };

    // The entry or setting of `key` as it stands now (empty: gone).
    using Fingerprint = std::function<QString(const QString& key)>;

    // Reads what an earlier run kept in `folder` (empty: the app's data folder).
    explicit SyncNotices(Fingerprint fingerprint, const QString& folder = {});

    // Each of these says whether the note's text changed.
    // Shows the notices of `account` (none: nobody is signed in).
    bool setAccount(const std::optional<QString>& account);
    // Adds to the shown account's notices; nothing while no account is shown.
    bool add(const QList<Notice>& notices);
    bool settleChanged();
    bool dismiss();

    // The note's text (SyncWording::noticeText); empty without notices.
    const QString& text() const { return m_text; }
    // The shown account's notices.
    QList<Notice> notices() const;

private:
    bool updateText();
    void load();
    void save();

    Fingerprint m_fingerprint;
    JsonFileStore m_file;
    QHash<QString, QList<Notice>> m_byAccount;
    std::optional<QString> m_account;
    QString m_text;
};
