#include "NotesPage.h"

#include "ArrowKeys.h"
#include "Clock.h"
#include "DashboardAccessible.h"
#include "DashboardLook.h"
#include "DashboardState.h"
#include "DisplayText.h"
#include "ElidedLabel.h"
#include "NoteEditor.h"
#include "NotesRules.h"
#include "NotesStore.h"
#include "PageBits.h"
#include "VoiceNoteControl.h"
#include "WidgetLifetime.h"

#include <QBoxLayout>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>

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

ElidingLabel* rowLabel(int lines, const QFont& font, const QColor& color) {
    auto* label = new ElidingLabel(lines);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

// One note in the list; a click anywhere selects it. From the keyboard the list is one Tab stop, the
// selected note's row: the arrow keys select the note above or below, Space selects the focused one and
// Return opens it (the keyboard goes on to its title).
class NoteRow : public QFrame {
public:
    std::function<void()> activated;
    std::function<void()> opened;

    explicit NoteRow(QWidget* parent) : QFrame(parent) {
        setObjectName(QStringLiteral("noteRow"));
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::ClickFocus);
        setProperty("focusRingItem", true);
        setProperty("focusRingRadius", 14);
        auto* column = new QVBoxLayout(this);
        // Tight enough for five rows of two-line previews to show at once in the smallest window.
        column->setContentsMargins(14, 10, 14, 10);
        column->setSpacing(4);
        // The title and time on one line each, the preview on up to two; each ends in "…" where it is cut.
        title = rowLabel(1, PageBits::font(14, QFont::DemiBold), PageBits::titleColor);
        title->setObjectName(QStringLiteral("noteRowTitle"));
        preview = rowLabel(2, PageBits::font(12), PageBits::mutedColor);
        preview->setObjectName(QStringLiteral("noteRowPreview"));
        time = rowLabel(1, PageBits::font(11, QFont::Medium), PageBits::mutedColor);
        time->setObjectName(QStringLiteral("noteRowTime"));
        for (QLabel* label : {title, preview, time}) {
            label->setAttribute(Qt::WA_TransparentForMouseEvents);
            column->addWidget(label);
        }
    }

    void show(const NoteEntry& note, bool selected) {
        // A keystroke changes one note: the other rows skip the formatting of their texts.
        if (m_shown == note && m_selected == selected) {
            return;
        }
        m_shown = note;
        setText(title, NotesRules::rowTitle(note.title));
        setText(preview, NotesRules::rowPreview(note.body));
        setText(time, NotesRules::timeText(note.timestamp.toLocalTime()));
        QString name = title->text();
        for (const QLabel* line : {preview, time}) {
            if (!line->text().isEmpty())
                name += QStringLiteral(", ") + line->text();
        }
        DashboardAccessible::markListItem(this, name);
        if (m_selected != selected) {
            m_selected = selected;
            setProperty("selected", selected);
            DashboardAccessible::setSelected(this, selected);
            setFocusPolicy(selected ? Qt::StrongFocus : Qt::ClickFocus);
            setStyleSheet(selected
                              ? QStringLiteral("QFrame#noteRow { background: rgba(255,255,255,0.92); border: "
                                               "1px solid rgba(0,0,0,0.06); border-radius: 14px; }")
                              : QStringLiteral("QFrame#noteRow { background: rgba(255,255,255,0.58); border: "
                                               "1px solid transparent; border-radius: 14px; }"));
        }
    }

    QLabel* title = nullptr;
    QLabel* preview = nullptr;
    QLabel* time = nullptr;

    // Tab stops here while no row is selected (the first row).
    void setTabStop(bool stop) {
        if (!m_selected.value_or(false))
            setFocusPolicy(stop ? Qt::StrongFocus : Qt::ClickFocus);
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && activated) {
            activated();
        }
    }
    void keyPressEvent(QKeyEvent* event) override {
        const int key = event->key();
        if (key == Qt::Key_Space && activated) {
            activated();
            return;
        }
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && opened) {
            opened();
            return;
        }
        QFrame::keyPressEvent(event);
    }

private:
    std::optional<NoteEntry> m_shown;
    std::optional<bool> m_selected; // none until the first show sets the look

    static void setText(QLabel* label, const QString& text) {
        if (label->text() != text) {
            label->setText(text);
        }
    }
};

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
    // Which note it deletes follows the selection (Qt's own name is only the text).
    m_deleteButton->setAccessibleDescription(QStringLiteral("Deletes the selected note."));
    m_deleteButton->setProperty("destructive", true);
    connect(m_deleteButton, &QPushButton::clicked, this, &NotesPage::deleteSelectedNote);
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
    m_rowsBox = new QWidget();
    m_rowsBox->setObjectName(QStringLiteral("notesList"));
    DashboardAccessible::markList(m_rowsBox, QStringLiteral("Notes"));
    m_rowsLayout = new QVBoxLayout(m_rowsBox);
    m_rowsLayout->setContentsMargins(0, 0, 0, 0);
    m_rowsLayout->setSpacing(6);
    m_rowsLayout->addStretch(1);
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

    connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, &NotesPage::growNearEnd);
    connect(m_scroll->verticalScrollBar(), &QScrollBar::rangeChanged, this, &NotesPage::growNearEnd);
    connect(&m_store, &NotesStore::notesChanged, this, &NotesPage::notesChanged);
    connect(&m_state, &DashboardState::selectedNoteIDChanged, this, &NotesPage::syncRows);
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
}

const QScrollBar* NotesPage::rowsScrollBar() const {
    if (isSideBySide()) {
        return m_scroll->verticalScrollBar();
    }
    return m_pageArea ? m_pageArea->verticalScrollBar() : nullptr;
}

int NotesPage::rowsViewHeight() const {
    if (isSideBySide()) {
        return m_scroll->viewport()->height();
    }
    return m_pageArea ? m_pageArea->viewport()->height() : height();
}

void NotesPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    applyLayout(width());
}

void NotesPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // In one column the page's own scroll area brings the last rows into view.
    QWidget* viewport = parentWidget();
    auto* area = viewport ? qobject_cast<QAbstractScrollArea*>(viewport->parentWidget()) : nullptr;
    if (area && area != m_pageArea) {
        m_pageArea = area;
        connect(area->verticalScrollBar(), &QScrollBar::valueChanged, this, &NotesPage::growNearEnd);
        connect(area->verticalScrollBar(), &QScrollBar::rangeChanged, this, &NotesPage::growNearEnd);
    }
    if (m_rowsStale) {
        syncRows();
    }
    m_state.setSelectedNoteID(NotesRules::selectionOnShow(m_state.selectedNoteID(), m_store.notes()));
}

void NotesPage::notesChanged() {
    syncRows();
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
    if (hadFocus && !m_deleteButton->isEnabled())
        m_newButton->setFocus(Qt::OtherFocusReason);
}

void NotesPage::syncRows() {
    // A thousand rows cost time to build: a hidden page catches up when it is shown.
    if (!isVisible()) {
        m_rowsStale = true;
        return;
    }
    m_rowsStale = false;
    const QList<NoteEntry>& notes = m_store.notes();
    const std::optional<QUuid> selected = m_state.selectedNoteID();
    // Rows exist for the first notes only, a batch more as the list is scrolled near its end.
    m_built = qMin(notes.size(), qMax(m_built, kRowBatch));
    QList<QUuid> order;
    order.reserve(m_built);
    QHash<QUuid, QWidget*> kept;
    QSet<QWidget*> made;
    for (qsizetype i = 0; i < m_built; ++i) {
        const NoteEntry& note = notes.at(i);
        auto* row = static_cast<NoteRow*>(m_rows.value(note.id));
        if (!row) {
            row = new NoteRow(m_rowsBox);
            row->setProperty("noteId", note.id);
            const QUuid id = note.id;
            row->activated = [this, id] { m_state.setSelectedNoteID(id); };
            row->opened = [this, id] {
                m_state.setSelectedNoteID(id);
                m_editor->focusTitle();
            };
            ArrowKeys::install(
                row,
                [this] {
                    QList<QWidget*> items;
                    for (const QUuid& id : std::as_const(m_order))
                        items << m_rows.value(id);
                    return items;
                },
                ArrowKeys::Axis::Vertical,
                [this](QWidget* reached) {
                    m_state.setSelectedNoteID(reached->property("noteId").toUuid());
                });
            made.insert(row);
        }
        row->show(note, selected == note.id);
        kept.insert(note.id, row);
        order.append(note.id);
    }
    // A deleted note's row goes after the current event: it may be the row whose event led here.
    for (auto it = m_rows.begin(); it != m_rows.end(); ++it) {
        if (!kept.contains(it.key())) {
            m_rowsLayout->removeWidget(it.value());
            discardLater(it.value());
        }
    }
    if (order != m_order) {
        // Only rows out of place move (a new note on top is one insertion, not a thousand).
        for (int i = 0; i < order.size(); ++i) {
            QWidget* row = kept.value(order.at(i));
            const QLayoutItem* item = m_rowsLayout->itemAt(i);
            if (item && item->widget() == row) {
                continue;
            }
            if (!made.contains(row)) {
                m_rowsLayout->removeWidget(row);
            }
            m_rowsLayout->insertWidget(i, row);
        }
    }
    m_rows = kept;
    m_order = order;
    // Tab reaches the list after the buttons above it and before the editor, however late a row was made.
    QWidget* before = m_deleteButton;
    for (const QUuid& id : std::as_const(order)) {
        auto* row = static_cast<NoteRow*>(kept.value(id));
        row->setTabStop(!selected && id == order.first());
        QWidget::setTabOrder(before, row);
        before = row;
    }
    if (!order.isEmpty())
        QWidget::setTabOrder(before, m_editor);
    m_empty->setVisible(notes.isEmpty());
    if (isSideBySide()) {
        m_scroll->setVisible(!notes.isEmpty());
    } else {
        m_rowsCard->setVisible(!notes.isEmpty());
    }
}

void NotesPage::growNearEnd() {
    if (m_rowsStale || m_built >= m_store.notes().size()) {
        return;
    }
    const QScrollBar* bar = rowsScrollBar();
    if (!bar || bar->maximum() - bar->value() > 2 * rowsViewHeight()) {
        return;
    }
    m_built = qMin(m_store.notes().size(), m_built + kRowBatch);
    syncRows();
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

void NotesPage::deleteSelectedNote() {
    const std::optional<QUuid> selected = m_state.selectedNoteID();
    if (!selected) {
        return;
    }
    // Deleted from the keyboard, the keyboard goes on at the note selected now: a screen reader says which
    // one it is, and the next Space does not delete it unheard.
    const bool fromKeyboard = m_deleteButton->hasFocus();
    m_store.deleteNote(*selected);
    m_state.setSelectedNoteID(NotesRules::selectionAfterDelete(m_store.notes()));
    const std::optional<QUuid> now = m_state.selectedNoteID();
    if (fromKeyboard && now) {
        if (QWidget* row = m_rows.value(*now))
            row->setFocus(Qt::OtherFocusReason);
    }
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
