#include "NoteEditor.h"

#include "DashboardAccessible.h"
#include "DashboardLook.h"
#include "DashboardState.h"
#include "NotesRules.h"
#include "NotesStore.h"
#include "PageBits.h"

#include <QAbstractTextDocumentLayout>
#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStackedLayout>
#include <QVBoxLayout>

NoteEditor::NoteEditor(NotesStore& store, DashboardState& state, QWidget* parent)
    : SurfaceCard(parent), m_store(store), m_state(state) {
    setObjectName(QStringLiteral("notesEditorCard"));
    QVBoxLayout* outer = contentLayout();
    m_stack = new QStackedLayout();
    outer->addLayout(m_stack);

    m_editorBox = new QWidget(this);
    auto* column = new QVBoxLayout(m_editorBox);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    m_titleField = new QLineEdit(m_editorBox);
    m_titleField->setObjectName(QStringLiteral("noteTitleField"));
    m_titleField->setAccessibleName(QStringLiteral("Note title"));
    m_titleField->setPlaceholderText(NotesRules::untitled);
    m_titleField->setFont(DashboardFonts::rounded(22, QFont::Bold));
    m_titleField->installEventFilter(this);
    connect(m_titleField, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (m_shownId) {
            m_store.updateNote(*m_shownId, text, std::nullopt);
        }
    });
    column->addWidget(m_titleField);
    // Return in the title goes on to the text.
    connect(m_titleField, &QLineEdit::returnPressed, this,
            [this] { m_bodyField->setFocus(Qt::TabFocusReason); });
    m_time = PageBits::label(QString(), PageBits::font(11, QFont::Medium), PageBits::mutedColor, m_editorBox);
    m_time->setObjectName(QStringLiteral("noteTime"));
    column->addWidget(m_time);
    // Shown from a save that failed (a full disk) until one is written: what is typed meanwhile is kept, and
    // saved when there is room again.
    m_unsavedLine = PageBits::label(NotesRules::notSavedYet, PageBits::font(12, QFont::DemiBold),
                                    DashboardPalette::destructiveColor(), m_editorBox);
    m_unsavedLine->setObjectName(QStringLiteral("noteUnsavedLine"));
    m_unsavedLine->setAccessibleName(NotesRules::notSavedYet);
    m_unsavedLine->setWordWrap(true);
    m_unsavedLine->setVisible(m_store.unsaved());
    connect(&m_store, &NotesStore::unsavedChanged, m_unsavedLine, &QWidget::setVisible);
    column->addWidget(m_unsavedLine);
    m_bodyField = new QPlainTextEdit(m_editorBox);
    m_bodyField->setObjectName(QStringLiteral("noteBodyField"));
    m_bodyField->setAccessibleName(QStringLiteral("Note text"));
    // Tab types a tab in a note; Ctrl+Tab and Ctrl+Shift+Tab leave the field, as in Qt's other editors.
    m_bodyField->setAccessibleDescription(QStringLiteral("Ctrl+Tab moves on to the next control."));
    m_bodyField->installEventFilter(this);
    // Latin text needs no shaping to read right; skipping it where the script allows keeps a keystroke in a
    // long paragraph from shaping the whole paragraph again (kerning stays).
    QFont bodyFont = PageBits::font(15);
    bodyFont.setStyleStrategy(QFont::StyleStrategy(bodyFont.styleStrategy() | QFont::PreferNoShaping));
    m_bodyField->setFont(bodyFont);
    m_bodyField->setStyleSheet(
        QStringLiteral("QPlainTextEdit { background: rgba(255,255,255,0.72); border: 1px solid "
                       "#8A8A94; border-radius: 18px; padding: 14px; }"));
    connect(m_bodyField, &QPlainTextEdit::textChanged, this, [this] {
        if (m_shownId) {
            m_store.updateNote(*m_shownId, std::nullopt, m_bodyField->toPlainText());
        }
    });
    column->addWidget(m_bodyField, 1);
    connect(m_bodyField->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged,
            this, [this] {
                if (m_grows) {
                    fitBody();
                }
            });
    connect(m_bodyField, &QPlainTextEdit::cursorPositionChanged, this, [this] {
        if (m_grows && m_bodyField->hasFocus()) {
            keepCursorInView();
        }
    });
    m_stack->addWidget(m_editorBox);

    m_emptyState = new QWidget(this);
    m_emptyState->setObjectName(QStringLiteral("noteEmptyState"));
    auto* empty = new QVBoxLayout(m_emptyState);
    empty->setContentsMargins(0, 0, 0, 0);
    empty->setSpacing(10);
    empty->addWidget(PageBits::label(QStringLiteral("Select or create a note"),
                                     DashboardFonts::rounded(22, QFont::DemiBold), PageBits::titleColor));
    auto* advice =
        PageBits::label(QStringLiteral("Record a voice note or create a blank note to start writing."),
                        PageBits::font(13), PageBits::mutedColor);
    advice->setWordWrap(true);
    empty->addWidget(advice);
    empty->addStretch(1);
    m_stack->addWidget(m_emptyState);

    connect(&m_store, &NotesStore::notesChanged, this, &NoteEditor::refresh);
    connect(&m_state, &DashboardState::selectedNoteIDChanged, this, [this] {
        m_store.saveEdits(); // what was typed into the note left behind
        refresh();
    });
    refresh();
}

void NoteEditor::refresh() {
    const std::optional<NoteEntry> note = m_store.note(m_state.selectedNoteID());
    if (!note) {
        m_shownId.reset();
        m_stack->setCurrentWidget(m_emptyState);
        return;
    }
    const bool other = m_shownId != note->id;
    m_shownId = note->id;
    m_stack->setCurrentWidget(m_editorBox);
    // The editor follows the list's selection: a reader walking the notes hears the rows, and reads the
    // fields when it goes into them.
    DashboardAccessible::untold(m_editorBox, [&] {
        // A field the user is typing in keeps its own text; another note always replaces it.
        if ((other || !m_titleField->hasFocus()) && m_titleField->text() != note->title) {
            const QSignalBlocker blocker(m_titleField);
            m_titleField->setText(note->title);
        }
        if ((other || !m_bodyField->hasFocus()) && m_bodyField->toPlainText() != note->body) {
            const QSignalBlocker blocker(m_bodyField);
            m_bodyField->setPlainText(note->body);
        }
        m_time->setText(NotesRules::timeText(note->timestamp.toLocalTime()));
    });
}

void NoteEditor::focusTitle() {
    if (!m_shownId)
        return;
    m_titleField->setFocus(Qt::OtherFocusReason);
    m_titleField->selectAll();
}

void NoteEditor::setGrowsWithText(bool grows) {
    if (grows == m_grows) {
        return;
    }
    m_grows = grows;
    m_bodyField->setVerticalScrollBarPolicy(grows ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
    if (grows) {
        fitBody();
    } else {
        m_bodyField->setMinimumHeight(0);
    }
}

void NoteEditor::fitBody() {
    // A plain text document measures its height in lines (wrapped lines included), at the field's width.
    constexpr int kFewestLines = 6;
    const int lines =
        std::max(kFewestLines, int(m_bodyField->document()->documentLayout()->documentSize().height()));
    const int chrome = m_bodyField->height() - m_bodyField->viewport()->height();
    const int height = lines * m_bodyField->fontMetrics().lineSpacing() +
                       int(2 * m_bodyField->document()->documentMargin()) + chrome;
    // At least that tall; more where the card has room to spare.
    if (m_bodyField->minimumHeight() != height) {
        m_bodyField->setMinimumHeight(height);
    }
}

void NoteEditor::keepCursorInView() {
    // The field does not scroll: the page around it brings the cursor's line into view.
    for (QWidget* widget = parentWidget(); widget; widget = widget->parentWidget()) {
        if (auto* area = qobject_cast<QScrollArea*>(widget); area && area->widget()) {
            const QRect cursor = m_bodyField->cursorRect();
            const QPoint at = m_bodyField->viewport()->mapTo(area->widget(), cursor.center());
            area->ensureVisible(at.x(), at.y(), 0, cursor.height() + 16);
            return;
        }
    }
}

void NoteEditor::hideEvent(QHideEvent* event) {
    m_store.saveEdits();
    QFrame::hideEvent(event);
}

bool NoteEditor::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_bodyField && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool tab = key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab;
        if (tab && (key->modifiers() & Qt::ControlModifier)) {
            const bool back = key->key() == Qt::Key_Backtab || (key->modifiers() & Qt::ShiftModifier);
            // The plain Tab, with the field letting Tab move the focus for this one key: the window's own
            // Tab handling (its scroll areas, a sheet's) takes it from there.
            m_bodyField->setTabChangesFocus(true);
            QKeyEvent plain(QEvent::KeyPress, back ? Qt::Key_Backtab : Qt::Key_Tab,
                            back ? Qt::ShiftModifier : Qt::NoModifier);
            QCoreApplication::sendEvent(m_bodyField, &plain);
            m_bodyField->setTabChangesFocus(false);
            return true;
        }
    }
    if (watched == m_titleField && event->type() == QEvent::FocusOut) {
        // Left empty: the field now shows what the store keeps ("Untitled").
        QMetaObject::invokeMethod(this, &NoteEditor::refresh, Qt::QueuedConnection);
    }
    return QFrame::eventFilter(watched, event);
}
