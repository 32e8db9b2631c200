#pragma once

// The long lists of the dashboard's benchmarks: `count` notes, transcripts, dictionary terms or snippets
// in the rig's stores, each with a name of its own and some with a second line. Transcripts are added one
// dictation after another, `settle` running the event loop between every hundred as it does in the app.

#include "DashboardRig.h"

#include <QDateTime>
#include <QScrollArea>

#include <functional>

inline void fillLongList(DashboardRig& rig, AppSection section, int count,
                         const std::function<void()>& settle) {
    if (section == AppSection::Notes) {
        const QDateTime start(QDate(2026, 1, 1), QTime(9, 0), Qt::UTC);
        for (int i = 0; i < count; ++i)
            rig.notes.createNote(QStringLiteral("Note %1 of the long list").arg(i, 5, 10, QLatin1Char('0')),
                                 i % 3
                                     ? QStringLiteral("What was said in note %1, on a line of its own.\nAnd "
                                                      "a second line that the row cuts.")
                                           .arg(i)
                                     : QString(),
                                 start.addSecs(60 * i));
    } else if (section == AppSection::Home) {
        // One dictation after another, the event loop running between them as it does in the app (the
        // store keeps the newest 100, the card shows 12).
        for (int i = 0; i < count; ++i) {
            rig.history.addEntry(QStringLiteral("Transcript %1, a sentence or two of what was said.").arg(i),
                                 QStringLiteral("tidewell"), QStringLiteral("Mail"), 2.0);
            if (i % 100 == 99)
                settle();
        }
    } else if (section == AppSection::Dictionary) {
        QList<DictionaryEntryDTO> terms;
        for (int i = 0; i < count; ++i) {
            DictionaryEntryDTO term;
            term.term = QStringLiteral("Term %1 of the long list").arg(i, 5, 10, QLatin1Char('0'));
            if (i % 2)
                term.note = QStringLiteral("A note on how term %1 is said and spelled").arg(i);
            terms << term;
        }
        rig.knowledgeBase.applySynced({}, terms);
    } else {
        QList<SnippetDTO> snippets;
        for (int i = 0; i < count; ++i) {
            SnippetDTO snippet;
            snippet.title = QStringLiteral("snippet %1").arg(i, 5, 10, QLatin1Char('0'));
            snippet.value = QStringLiteral("The expansion of snippet %1, a line or two of text.").arg(i);
            snippets << snippet;
        }
        rig.knowledgeBase.applySynced(snippets, {});
    }
}

// The area a page's long list scrolls in: the notes list scrolls on its own beside the editor, the other
// pages scroll as a whole. None when the page has none.
inline QScrollArea* longListScrollArea(QWidget* page) {
    QScrollArea* area = page->findChild<QScrollArea*>(QStringLiteral("notesScroll"));
    if (area && !area->isVisible())
        area = nullptr;
    for (QWidget* up = page; up && !area; up = up->parentWidget())
        area = qobject_cast<QScrollArea*>(up);
    return area;
}
