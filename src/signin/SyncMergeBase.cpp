#include "SyncMergeBase.h"

#include "AppLogger.h"

#include <QSet>

namespace {

using Notice = SyncNotices::Notice;

// A three-way merge's choices, as the user hears of them.
SyncMergeBase::Merge decided(ConfigMerge::Result result, QString mergedOver) {
    SyncMergeBase::Merge merge{std::move(result), {}, std::move(mergedOver)};
    for (const ConfigMerge::Decision& decision : std::as_const(merge.result.decisions)) {
        merge.notices << Notice{decision.kind == ConfigMerge::Decision::Kind::BothChanged
                                    ? Notice::Kind::KeptHere
                                    : Notice::Kind::KeptEdited,
                                decision.key,
                                decision.label,
                                {}};
    }
    return merge;
}

// The entries of `merged` that `remote` lacks, named as kept from this computer.
QList<Notice> restoredEntries(const ConfigMerge::Config& merged, const ConfigMerge::Config& remote) {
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

} // namespace

SyncMergeBase::Merge SyncMergeBase::merge(AgreedConfigs& agreed, const QString& account,
                                          const ConfigMerge::Config& local, const ConfigMerge::Config& remote,
                                          const std::optional<ConfigMerge::CloudHistory>& history,
                                          const PendingConfigEdits& pending,
                                          const JSONValue::Object& defaults) {
    const bool remoteEmpty =
        remote.settings.empty() && remote.snippets.isEmpty() && remote.dictionary.isEmpty();

    if (const std::optional<AgreedConfigs::State> state = agreed.agreedState(account)) {
        if (remoteEmpty) {
            AppLogger::info(QStringLiteral("Knowledge base sync found the cloud empty; uploading"));
            return Merge{ConfigMerge::Result{local, {}}, {}, {}};
        }
        // A cloud that named no revision when this computer agreed with it is taken as the same cloud.
        if (state->revision.isEmpty() || (history && history->holds(state->revision))) {
            return decided(ConfigMerge::threeWay(state->config, local, remote), state->revision);
        }
        const std::optional<AgreedConfigs::State> base = agreed.base(account);
        if (base && history && history->holds(base->revision)) {
            AppLogger::info(
                QStringLiteral("Knowledge base sync: another computer's push replaced this one's; "
                               "merging with the state both started from"));
            return decided(ConfigMerge::threeWay(base->config, local, remote), base->revision);
        }
        AppLogger::info(QStringLiteral("Knowledge base sync: the cloud no longer holds the state agreed "
                                       "with it; nothing here counts as deleted there"));
        return decided(ConfigMerge::threeWay(state->config, local, remote, false), {});
    }

    // The first sync of this account here, or the first after another account synced here.
    std::optional<ConfigMerge::Config> foreign;
    if (const std::optional<QString>& last = agreed.lastAccount(); last && *last != account) {
        foreign = agreed.agreed(*last);
        AppLogger::info(QStringLiteral("Knowledge base sync: another account synced here last; its entries "
                                       "stay out of this account's cloud"));
        agreed.handOver(foreign ? ConfigMerge::deletedSnippetKeys(*foreign, local) : QSet<QString>{},
                        foreign ? ConfigMerge::deletedTermKeys(*foreign, local) : QSet<QString>{});
    }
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
    Merge merge{ConfigMerge::firstMerge(local, remote, foreign, defaults, pending.editedSettings(),
                                        deletedSnippets, deletedTerms),
                {},
                {}};
    if (agreed.recordLost() && !remoteEmpty) {
        // Without the record of the last sync, an entry only this computer holds may have been deleted on
        // another one: it is kept, and the user hears which.
        merge.notices = restoredEntries(merge.result.merged, remote);
    }
    return merge;
}
