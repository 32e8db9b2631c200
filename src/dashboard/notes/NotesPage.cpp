#include "NotesPage.h"

#include "Clock.h"
#include "DashboardAccessible.h"
#include "DashboardLook.h"
#include "DashboardState.h"
#include "DisplayText.h"
#include "NoteEditor.h"
#include "NoteList.h"
#include "NotesRules.h"
#include "NotesStore.h"
#include "PageBits.h"
#include "VoiceNoteControl.h"

#include <QBoxLayout>
#include <QFrame>
#include <QHideEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>

#include <algorithm>

namespace {

// Side by side from the width where the list shows its three buttons on one line and the editor is still
// comfortable; below it the list sits above the editor and the page scrolls.
// (Design sizes: both grow with the desktop's font.)
constexpr int kListIdealWidth = 360;
constexpr int kEditorIdealWidth = 380;
int listIdealWidth() {
    return DashboardFonts::scaled(kListIdealWidth);
}
// One column: the editor gets room to write (more as its text grows).
constexpr int kStackedEditorHeight = 420;
constexpr int kSpacing = 18;
constexpr int kSidePadding = 28;

} // namespace

NotesPage::NotesPage(NotesStore& store, VoiceNoteControl& voice, DashboardState& state, QWidget* parent)
    : QWidget(parent), m_store(store), m_voice(voice), m_state(state) {
    setObjectName(QStringLiteral("notesPage"));
    m_arrangement = new QBoxLayout(QBoxLayout::LeftToRight, this);
    m_arrangement->setContentsMargins(kSidePadding, 42, kSidePadding, 28);
    m_arrangement->setSpacing(kSpacing);

    auto* listCard = new SurfaceCard(this);
    listCard->setObjectName(QStringLiteral("notesListCard"));
    m_listCard = listCard;
    QVBoxLayout* column = listCard->contentLayout();
    column->setSpacing(14);
    auto* header = new PageHeader(QStringLiteral("Notes"), nullptr, m_listCard);
    header->setObjectName(QStringLiteral("notesHeader"));
    column->addWidget(header);

    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(10);
    m_voiceButton = new DashboardPrimaryButton(QString(), m_listCard);
    m_voiceButton->setObjectName(QStringLiteral("voiceNoteButton"));
    connect(m_voiceButton, &QPushButton::clicked, this, &NotesPage::pressVoiceNote);
    buttons->addWidget(m_voiceButton);
    // Bordered buttons: the window's style sheet draws them, "Delete" in the destructive red.
    auto* create = new QPushButton(QStringLiteral("New Note"), m_listCard);
    create->setObjectName(QStringLiteral("newNoteButton"));
    m_newButton = create;
    connect(create, &QPushButton::clicked, this, &NotesPage::createNote);
    buttons->addWidget(create);
    m_deleteButton = new QPushButton(QStringLiteral("Delete"), m_listCard);
    m_deleteButton->setObjectName(QStringLiteral("deleteNoteButton"));
    // Its name says which note it deletes, and follows the selection (syncSelection).
    m_deleteButton->setProperty("destructive", true);
    connect(m_deleteButton, &QPushButton::clicked, this, &NotesPage::deleteSelectedNote);
    m_deleteButton->installEventFilter(this);
    buttons->addWidget(m_deleteButton);
    buttons->addStretch(1);
    column->addLayout(buttons);

    m_summary = PageBits::label(QString(), PageBits::font(11), PageBits::mutedColor, m_listCard);
    m_summary->setObjectName(QStringLiteral("recordingSummary"));
    // The last recording's summary: a status line (the outcome itself is said by the app, once).
    DashboardAccessible::markStatusLine(m_summary);
    m_summary->setWordWrap(true);
    column->addWidget(m_summary);

    m_empty = PageBits::label(QStringLiteral("No notes yet."), PageBits::font(13), PageBits::mutedColor,
                              m_listCard);
    m_empty->setObjectName(QStringLiteral("notesEmpty"));
    m_empty->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    m_empty->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    column->addWidget(m_empty, 1);

    m_scroll = new QScrollArea(m_listCard);
    m_scroll->setObjectName(QStringLiteral("notesScroll"));
    // The rows take the focus, not the area around them.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setStyleSheet(
        QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    m_rowsBox = new NoteList();
    m_rowsBox->selected = [this](const QUuid& id) { m_state.setSelectedNoteID(id); };
    m_rowsBox->opened = [this](const QUuid& id) {
        m_state.setSelectedNoteID(id);
        m_editor->focusTitle();
    };
    m_rowsBox->deleted = [this](const QUuid& id) {
        m_state.setSelectedNoteID(id);
        deleteNote(id, true);
    };
    m_scroll->setWidget(m_rowsBox);
    column->addWidget(m_scroll, 1);

    // Where the rows go when the page is one column.
    auto* rowsCard = new SurfaceCard(this);
    rowsCard->setObjectName(QStringLiteral("notesRowsCard"));
    rowsCard->hide();
    m_rowsCard = rowsCard;

    m_listCard->setMaximumWidth(std::max(listIdealWidth(), m_listCard->minimumSizeHint().width()));
    m_arrangement->addWidget(m_listCard);
    m_editor = new NoteEditor(store, state, this);
    m_arrangement->addWidget(m_editor, 1);
    QWidget::setTabOrder(m_deleteButton, m_rowsBox);
    QWidget::setTabOrder(m_rowsBox, m_editor);

    connect(&m_store, &NotesStore::notesChanged, this, &NotesPage::notesChanged);
    connect(&m_state, &DashboardState::selectedNoteIDChanged, this,
            [this] { m_rowsBox->setSelection(m_state.selectedNoteID()); });
    connect(&m_state, &DashboardState::selectedNoteIDChanged, this, &NotesPage::syncSelection);
    connect(&m_voice, &VoiceNoteControl::changed, this, &NotesPage::syncVoice);
    syncVoice();
    syncRows();
    syncSelection();
}

int NotesPage::sideBySideWidth() {
    return kSidePadding * 2 + listIdealWidth() + kSpacing + DashboardFonts::scaled(kEditorIdealWidth);
}

bool NotesPage::isSideBySide() const {
    return m_arrangement->direction() == QBoxLayout::LeftToRight;
}

void NotesPage::applyLayout(int width) {
    const bool side = width >= sideBySideWidth();
    if (side == isSideBySide() && (side || m_arrangement->indexOf(m_rowsCard) >= 0)) {
        return;
    }
    const bool hasNotes = !m_store.notes().isEmpty();
    if (side) {
        // The rows back in the list, which scrolls them.
        m_arrangement->removeWidget(m_rowsCard);
        m_rowsCard->hide();
        m_scroll->setWidget(m_rowsBox);
        m_scroll->setVisible(hasNotes);
        m_arrangement->setDirection(QBoxLayout::LeftToRight);
        // Never narrower than its buttons need.
        m_listCard->setMaximumSize(std::max(listIdealWidth(), m_listCard->minimumSizeHint().width()),
                                   QWIDGETSIZE_MAX);
        m_editor->setMinimumHeight(0);
        m_editor->setGrowsWithText(false);
    } else {
        // One column that scrolls as a whole: no list or text field scrolls inside it.
        m_arrangement->setDirection(QBoxLayout::TopToBottom);
        m_listCard->setMaximumWidth(QWIDGETSIZE_MAX);
        m_scroll->takeWidget();
        m_scroll->hide();
        static_cast<SurfaceCard*>(m_rowsCard)->contentLayout()->addWidget(m_rowsBox);
        m_rowsBox->setAutoFillBackground(false); // the scroll area had it paint; the card shows through
        m_rowsBox->show();
        m_arrangement->addWidget(m_rowsCard);
        m_rowsCard->setVisible(hasNotes);
        m_editor->setMinimumHeight(kStackedEditorHeight);
        m_editor->setGrowsWithText(true);
    }
    m_arrangement->setStretch(0, 0);
    m_arrangement->setStretch(1, 1);
    // A widget that moves to another parent goes to the end of the Tab chain: the list is put back after
    // the buttons above it and before the editor.
    QWidget::setTabOrder(m_deleteButton, m_rowsBox);
    QWidget::setTabOrder(m_rowsBox, m_editor);
}

void NotesPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    applyLayout(width());
}

void NotesPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (m_rowsStale) {
        syncRows();
    }
    m_state.setSelectedNoteID(NotesRules::selectionOnShow(m_state.selectedNoteID(), m_store.notes()));
}

void NotesPage::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Left for another page (not minimised with the window): the rows' texts go until it is shown again.
    if (!event->spontaneous() && m_rowsBox->count() > 0) {
        m_rowsBox->setNotes({}, std::nullopt);
        m_rowsStale = true;
    }
}

void NotesPage::notesChanged() {
    syncRows();
    syncSelection(); // the selected note's title may have changed
    if (isVisible()) {
        m_state.setSelectedNoteID(
            NotesRules::selectionAfterChange(m_state.selectedNoteID(), m_store.notes()));
    }
}

void NotesPage::syncSelection() {
    // Deleting the last note disables "Delete": the keyboard goes on at "New Note", not at whatever
    // follows in the window.
    const bool hadFocus = m_deleteButton->hasFocus();
    m_deleteButton->setEnabled(m_state.selectedNoteID().has_value());
    // "Delete" says which note it deletes.
    const std::optional<NoteEntry> note = m_store.note(m_state.selectedNoteID());
    // Read when the keyboard gets there: told at every step along the list, it would be one more event
    // for each row.
    DashboardAccessible::untold(m_deleteButton, [&] {
        DashboardAccessible::setSubject(m_deleteButton, note ? NotesRules::rowTitle(note->title) : QString());
    });
    if (hadFocus && !m_deleteButton->isEnabled())
        m_newButton->setFocus(Qt::OtherFocusReason);
}

void NotesPage::syncRows() {
    // A hidden page catches up when it is shown.
    if (!isVisible()) {
        m_rowsStale = true;
        return;
    }
    m_rowsStale = false;
    const QList<NoteEntry>& notes = m_store.notes();
    m_rowsBox->setNotes(notes, m_state.selectedNoteID());
    m_empty->setVisible(notes.isEmpty());
    if (isSideBySide()) {
        m_scroll->setVisible(!notes.isEmpty());
    } else {
        m_rowsCard->setVisible(!notes.isEmpty());
    }
}

void NotesPage::syncVoice() {
    const bool recording =
        NotesRules::isRecordingVoiceNote(m_voice.recorderIsRecording(), m_voice.activeMode());
    m_voiceButton->setText(NotesRules::voiceNoteButtonLabel(recording));
    m_voiceButton->setProperty("recording", recording);
    static_cast<DashboardPrimaryButton*>(m_voiceButton)
        ->setTint(recording ? DashboardPalette::destructiveColor() : DashboardPalette::accentColor());
    const std::optional<QString> summary = m_voice.lastRecordingSummary();
    const QString text = DisplayText::clip(summary.value_or(QString()), DisplayText::kParagraphBudget);
    m_summary->setText(text);
    m_summary->setVisible(summary.has_value());
}

void NotesPage::createNote() {
    // The store inserts it on top, logs "Note created id=… title=New Note" and saves.
    const NoteEntry note = m_store.createNote(NotesRules::newNoteTitle, QString(), Clock::current().now());
    m_state.setSelectedNoteID(note.id);
    // Writing starts at the new note's title.
    if (m_newButton->hasFocus())
        m_editor->focusTitle();
}

bool NotesPage::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_deleteButton && event->type() == QEvent::KeyPress)
        m_deletePressedByKey = true;
    else if (watched == m_deleteButton && event->type() == QEvent::MouseButtonPress)
        m_deletePressedByKey = false;
    return QWidget::eventFilter(watched, event);
}

void NotesPage::deleteSelectedNote() {
    if (const std::optional<QUuid> selected = m_state.selectedNoteID())
        deleteNote(*selected, m_deleteButton->hasFocus() && m_deletePressedByKey);
}

void NotesPage::deleteNote(const QUuid& id, bool fromKeyboard) {
    // Deleted from the keyboard, the keyboard goes on at the note selected now: a screen reader says which
    // one it is, and the next Space does not delete it unheard. It is the note that took the deleted one's
    // place (the one above it at the end), where the keyboard was, not the first of the list; and the
    // deletion is said.
    const qsizetype at = m_rowsBox->indexOf(id);
    const std::optional<NoteEntry> deleted = m_store.note(id);
    m_store.deleteNote(id);
    const QList<NoteEntry>& notes = m_store.notes();
    if (fromKeyboard && at >= 0 && !notes.isEmpty())
        m_state.setSelectedNoteID(notes.at(std::min(at, notes.size() - 1)).id);
    else
        m_state.setSelectedNoteID(NotesRules::selectionAfterDelete(notes));
    const std::optional<QUuid> now = m_state.selectedNoteID();
    if (fromKeyboard && now && m_rowsBox->indexOf(*now) >= 0)
        m_rowsBox->setFocus(Qt::OtherFocusReason);
    if (fromKeyboard && deleted)
        DashboardAccessible::say(QStringLiteral("Deleted \"%1\".").arg(NotesRules::rowTitle(deleted->title)));
}

void NotesPage::pressVoiceNote() {
    runVoiceNote();
}

QCoro::Task<> NotesPage::runVoiceNote() {
    QPointer<VoiceNoteControl> voice(&m_voice);
    if (NotesRules::isRecordingVoiceNote(voice->recorderIsRecording(), voice->activeMode())) {
        co_await voice->stopRecording();
    } else {
        co_await voice->startRecording(RecordingMode::Note, OutputMode::Paste);
    }
}
