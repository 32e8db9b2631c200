#pragma once

#include <QList>
#include <QString>

#include <functional>

// What syncs decided against one side, kept for the user until it no longer stands: one notice per entry
// or setting (a later decision on the same one replaces it), each settled when the user changes that entry
// or setting again, all of them when the user dismisses the note or signs out.
class SyncNotices {
public:
    struct Notice {
        enum class Kind {
            KeptHere,   // changed here and on another computer: this computer's version was kept
            KeptThere,  // the same, the other computer's version was kept
            KeptEdited, // deleted on one computer and edited on another: the edited entry was kept
            Restored,   // kept from this computer, the record of the last sync being unreadable
        };
        Kind kind;
        QString key;   // as ConfigMerge::Decision's
        QString label; // in words for the user, as ConfigMerge::Decision's
        QString seen;  // the entry or setting as it stood when the notice was given
    };

    // The entry or setting of `key` as it stands now (empty: gone).
    using Fingerprint = std::function<QString(const QString& key)>;

    explicit SyncNotices(Fingerprint fingerprint) : m_fingerprint(std::move(fingerprint)) {}

    // Each of these says whether the note's text changed.
    bool add(const QList<Notice>& notices);
    bool settleChanged();
    bool dismiss();

    // The note's text (SyncWording::noticeText); empty without notices.
    const QString& text() const { return m_text; }
    const QList<Notice>& notices() const { return m_notices; }

private:
    bool updateText();

    Fingerprint m_fingerprint;
    QList<Notice> m_notices;
    QString m_text;
};
