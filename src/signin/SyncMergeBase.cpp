/*
 * Chooses the state that this computer's configuration and the cloud's are compared with, runs
 * ConfigMerge over it, and turns its decisions into notices for the user. merge() first asks
 * AgreedConfigs for an agreed state for the account. If there is one, it picks between that state
 * and the base by what the cloud history still holds, filling a ConfigMerge::Absence to say how
 * far the history's deletions can be trusted. If there is none, it hands another account's
 * deletions over and runs firstMerge. The helpers build the notices, sets of keys prefixed
 * "snippet:" or "term:", and revision numbers.
 */
#include "SyncMergeBase.h"

#include "AppLogger.h"

#include <QSet>

namespace {

using Notice = SyncNotices::Notice;

// A three-way merge's choices, as the user hears of them.
SyncMergeBase::Merge decided(ConfigMerge::Result result, QString mergedOver, qint64 mergedOverNumber = 0) {
    // Notices and alsoDeleted start empty; notices are filled below from the decisions.
    SyncMergeBase::Merge merge{std::move(result), {}, std::move(mergedOver), mergedOverNumber, {}};
    for (const ConfigMerge::Decision& decision : std::as_const(merge.result.decisions)) {
        using Kind = ConfigMerge::Decision::Kind;
        // BothChanged maps to KeptHere, MaybeDeletedThere to Restored, and every other kind to
        // KeptEdited; seen is left empty here.
        merge.notices << Notice{decision.kind == Kind::BothChanged         ? Notice::Kind::KeptHere
                                : decision.kind == Kind::MaybeDeletedThere ? Notice::Kind::Restored
                                                                           : Notice::Kind::KeptEdited,
                                decision.key,
                                decision.label,
                                {}};
    }
    return merge;
}

// The entries of `merged` that `remote` lacks, named as kept from this computer.
QList<Notice> restoredEntries(const ConfigMerge::Config& merged, const ConfigMerge::Config& remote) {
    // Keys are built exactly as for merged below, so one entry compares equal on both sides.
    QSet<QString> inCloud;
    for (const SnippetDTO& snippet : remote.snippets) {
        inCloud.insert(QStringLiteral("snippet:") + ConfigMerge::key(snippet.title));
    }
    for (const DictionaryEntryDTO& term : remote.dictionary) {
        inCloud.insert(QStringLiteral("term:") + ConfigMerge::key(term.term));
    }
    QList<Notice> notices;
    for (const SnippetDTO& snippet : merged.snippets) {
        const QString key = QStringLiteral("snippet:") + ConfigMerge::key(snippet.title);
        if (!inCloud.contains(key)) {
            // Snippets are labelled with their title in curly quotes, terms with the bare term,
            // matching the decision labels shown in the note.
            notices << Notice{Notice::Kind::Restored,
                              key,
                              QStringLiteral("the snippet \u201c%1\u201d").arg(snippet.title),
                              {}};
        }
    }
    for (const DictionaryEntryDTO& term : merged.dictionary) {
        const QString key = QStringLiteral("term:") + ConfigMerge::key(term.term);
        if (!inCloud.contains(key)) {
            notices << Notice{
                Notice::Kind::Restored, key, QStringLiteral("\u201c%1\u201d").arg(term.term), {}};
        }
    }
    return notices;
}

// The entries of `from` that `to` lacks, keyed as ConfigMerge::Decision::key.
QSet<QString> deletedEntries(const ConfigMerge::Config& from, const ConfigMerge::Config& to) {
    QSet<QString> keys;
    // The prefixes make snippet and term keys with the same text distinct within one set.
    for (const QString& key : ConfigMerge::deletedSnippetKeys(from, to)) {
        keys.insert(QStringLiteral("snippet:") + key);
    }
    for (const QString& key : ConfigMerge::deletedTermKeys(from, to)) {
        keys.insert(QStringLiteral("term:") + key);
    }
    return keys;
}

// The number of `state` in the lineage of `history` (0: unknown).
qint64 numberOf(const AgreedConfigs::State& state, const ConfigMerge::CloudHistory& history) {
    // A stored sequence is trusted only within the same lineage; otherwise the revision is looked
    // up in the history.
    if (state.sequence > 0 && state.lineage == history.lineage) {
        return state.sequence;
    }
    return history.sequenceOf(state.revision);
}

} // namespace

SyncMergeBase::Merge SyncMergeBase::merge(AgreedConfigs& agreed, const QString& account,
                                          const ConfigMerge::Config& local, const ConfigMerge::Config& remote,
                                          const std::optional<ConfigMerge::CloudHistory>& history,
                                          const PendingConfigEdits& pending,
                                          const JSONValue::Object& defaults) {
    // Empty means no settings, no snippets and no terms at all.
    const bool remoteEmpty =
        remote.settings.empty() && remote.snippets.isEmpty() && remote.dictionary.isEmpty();

    if (const std::optional<AgreedConfigs::State> state = agreed.agreedState(account)) {
        const std::optional<AgreedConfigs::State> base = agreed.base(account);
        if (remoteEmpty) {
            AppLogger::info(QStringLiteral("Knowledge base sync found the cloud empty; uploading"));
            // What was deleted here just before stays deleted on the computers that still hold it.
            Merge merge{ConfigMerge::Result{local, {}}, {}, {}, 0, deletedEntries(state->config, local)};
            // Deletions since the base count too. For example, an agreed state holding snippets A
            // and B with local holding only A gives alsoDeleted {"snippet:" + key of B}.
            if (base) {
                merge.alsoDeleted |= deletedEntries(base->config, local);
            }
            return merge;
        }
        // Without a history the number stays 0, which deletedSince and knowsDeletionsAfter are
        // then not asked about.
        const qint64 number = history ? numberOf(*state, *history) : 0;
        ConfigMerge::Absence absence;
        // Tells the merge when the agreed state is the base standing in for an unreadable record.
        absence.baseOlder = agreed.baseStandsIn();
        if (history) {
            absence.deleted = history->deletedSince(number);
            absence.complete = history->knowsDeletionsAfter(history->lineage, number);
        }
        // A cloud that named no revision when this computer agreed with it is taken as the same cloud.
        if (state->revision.isEmpty() || (history && history->holds(state->revision))) {
            // The common path: the cloud still holds the agreed revision, so the Absence filled
            // above applies as computed.
            return decided(ConfigMerge::threeWay(state->config, local, remote, absence), state->revision,
                           number);
        }
        if (base && history && history->holds(base->revision)) {
            AppLogger::info(
                QStringLiteral("Knowledge base sync: another computer's push replaced this one's; "
                               "merging with the state both started from"));
            // No Absence is passed here, so the three-way merge uses its defaults over the base.
            return decided(ConfigMerge::threeWay(base->config, local, remote), base->revision,
                           numberOf(*base, *history));
        }
        // The agreed revision is no longer in the cloud's list, for both paths below.
        absence.baseInCloud = false;
        // A positive number means the history numbers the agreed state, so the deleted set and
        // complete flag from above still hold.
        if (number > 0) {
            AppLogger::info(
                QStringLiteral("Knowledge base sync: the cloud's list of revisions no longer "
                               "holds the state agreed with it; merging by its numbered history"));
            return decided(ConfigMerge::threeWay(state->config, local, remote, absence), state->revision,
                           number);
        }
        AppLogger::info(
            QStringLiteral("Knowledge base sync: the cloud no longer holds the state agreed "
                           "with it; only the deletions its history names count as deleted there"));
        // Only deletions the history names from its start count; complete is false, so what the
        // cloud lacks otherwise is kept and named.
        absence.deleted = history ? history->deletedSince(0) : QSet<QString>{};
        absence.complete = false;
        // mergedOver is empty because the cloud holds no state this merge was compared with.
        return decided(ConfigMerge::threeWay(state->config, local, remote, absence), {});
    }

    // The first sync of this account here, or the first after another account synced here.
    std::optional<ConfigMerge::Config> foreign;
    // Only a different account that synced last triggers the handover; the same account with no
    // agreed state does not.
    if (const std::optional<QString>& last = agreed.lastAccount(); last && *last != account) {
        foreign = agreed.agreed(*last);
        AppLogger::info(QStringLiteral("Knowledge base sync: another account synced here last; its entries "
                                       "stay out of this account's cloud"));
        // The previous account's deletions are measured against this computer's state; with no
        // record for that account, empty sets are handed over.
        agreed.handOver(foreign ? ConfigMerge::deletedSnippetKeys(*foreign, local) : QSet<QString>{},
                        foreign ? ConfigMerge::deletedTermKeys(*foreign, local) : QSet<QString>{});
    }
    // The user's pending deletions and those kept for the account are joined so neither is undone
    // by the cloud's copy.
    const QSet<QString> deletedSnippets = pending.deletedSnippetKeys() | agreed.keptDeletedSnippets(account);
    const QSet<QString> deletedTerms = pending.deletedTermKeys() | agreed.keptDeletedTerms(account);
    if (!pending.isEmpty() || !deletedSnippets.isEmpty() || !deletedTerms.isEmpty()) {
        AppLogger::info(
            QStringLiteral("Knowledge base sync keeps local edits settings=%1 deleted_snippets=%2 "
                           "deleted_terms=%3")
                .arg(pending.editedSettings().size())
                .arg(deletedSnippets.size())
                .arg(deletedTerms.size()));
    }
    // mergedOver stays empty and its number 0, since no agreed state exists.
    Merge merge{ConfigMerge::firstMerge(local, remote, foreign, defaults, pending.editedSettings(),
                                        deletedSnippets, deletedTerms),
                {},
                {}};
    // With an empty cloud nothing can have been deleted there, so no restored notices are made.
    if (agreed.recordLost() && !remoteEmpty) {
        // Without the record of the last sync, an entry only this computer holds may have been deleted on
        // another one: it is kept, and the user hears which.
        merge.notices = restoredEntries(merge.result.merged, remote);
        // The computer that deleted one hears of it too, by the record the push leaves in the cloud.
        for (const Notice& notice : std::as_const(merge.notices)) {
            // Adding the decisions lets the push record them for the computer that may have
            // deleted the entries.
            merge.result.decisions << ConfigMerge::Decision{ConfigMerge::Decision::Kind::MaybeDeletedThere,
                                                            notice.key, notice.label};
        }
    }
    return merge;
}
