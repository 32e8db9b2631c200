#include "KnowledgePage.h"

#include "AppLogger.h"
#include "ArrowKeys.h"
#include "ChipRow.h"
#include "DashboardAccessible.h"
#include "DashboardLook.h"
#include "ElidedLabel.h"
#include "HeapRelease.h"
#include "KnowledgeBaseStore.h"
#include "KnowledgeDraft.h"
#include "KnowledgeList.h"
#include "KnowledgeRules.h"
#include "PageBits.h"
#include "TextUtilities.h"
#include "WidgetLifetime.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QHash>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QSet>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

#include <utility>

namespace {

// The hero card: a diagonal gradient with two translucent circles cut at the rounded edge.
class HeroCard : public QWidget {
public:
    HeroCard(QColor a, QColor b, QWidget* parent) : QWidget(parent), m_a(a), m_b(b) { setMinimumHeight(220); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath shape;
        shape.addRoundedRect(bounds, 24, 24);
        painter.setClipPath(shape);
        QLinearGradient gradient(bounds.topLeft(), bounds.bottomRight());
        gradient.setColorAt(0, m_a);
        gradient.setColorAt(1, m_b);
        painter.fillPath(shape, gradient);
        painter.setPen(Qt::NoPen);
        // Both circles are placed from the top-trailing corner.
        painter.setBrush(QColor(255, 255, 255, 20));
        painter.drawEllipse(QRectF(bounds.right() - 220 + 55, bounds.top() - 75, 220, 220));
        painter.setBrush(QColor(255, 255, 255, 13));
        painter.drawEllipse(QRectF(bounds.right() - 180 - 10, bounds.top() + 90, 180, 180));
        painter.setClipping(false);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(QColor(255, 255, 255, 31), 1));
        painter.drawPath(shape);
    }

private:
    QColor m_a, m_b;
};

QToolButton* iconButton(const QString& objectName, const QString& symbol, const QString& tip,
                        QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setObjectName(objectName);
    button->setIcon(PageBits::icon(symbol, PageBits::mutedColor));
    button->setIconSize(QSize(16, 16));
    button->setAutoRaise(true);
    button->setToolTip(tip);
    // The role first: naming the button makes its accessible object, which a later role change would
    // replace (a screen reader is then told about an object already gone, twice per row).
    DashboardAccessible::setRole(button, QAccessible::Button);
    button->setAccessibleName(tip);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

void styleChip(ElidingLabel* chip) {
    chip->setFont(PageBits::font(13, QFont::DemiBold));
    QPalette palette = chip->palette();
    palette.setColor(QPalette::WindowText, Qt::white);
    chip->setPalette(palette);
    // The padding belongs in the style sheet: under the window's sheet it sets the label's margins.
    chip->setStyleSheet(
        QStringLiteral("QLabel { background: rgba(0,0,0,0.18); border-radius: 15px; padding: 8px 12px; }"));
}

} // namespace

KnowledgePage::KnowledgePage(KnowledgePageConfig config, KnowledgeDraft& draft, QWidget* parent)
    : QScrollArea(parent), m_config(std::move(config)), m_draft(draft) {
    setObjectName(m_config.name + QStringLiteral("Page"));
    // The page's controls and rows take the focus; the scrolling area is no stop of its own.
    setFocusPolicy(Qt::NoFocus);
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Up to the reading width, centred in a wider window.
    setAlignment(Qt::AlignHCenter | Qt::AlignTop);

    auto* content = new QWidget(this);
    content->setObjectName(QStringLiteral("pageContent"));
    content->setMaximumWidth(DashboardLook::kReadingWidth);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(28, 42, 28, 28);
    column->setSpacing(20);

    auto* header = new PageHeader(m_config.pageTitle, nullptr, content);
    header->titleLabel()->setObjectName(QStringLiteral("knowledgePageTitle"));
    column->addWidget(header);

    auto* addRow = new QHBoxLayout();
    auto* add = new DashboardPrimaryButton(QStringLiteral("Add new"));
    m_addButton = add;
    add->setIcon(PageBits::icon(QStringLiteral("plus"), Qt::white));
    add->setIconSize(QSize(13, 13));
    add->setObjectName(QStringLiteral("addNewButton"));
    connect(add, &QPushButton::clicked, this, &KnowledgePage::openNewEditor);
    addRow->addWidget(add);
    addRow->addStretch(1);
    column->addLayout(addRow);

    m_editor = buildEditor();
    column->addWidget(m_editor);
    column->addWidget(buildHero());

    // The shared surface card; the heading and the rows bring their own padding.
    auto* list = new SurfaceCard(content);
    list->setObjectName(QStringLiteral("listCard"));
    QVBoxLayout* listColumn = list->contentLayout();
    listColumn->setContentsMargins(0, 0, 0, 0);
    auto* heading = PageBits::label(m_config.listHeading, DashboardFonts::rounded(20, QFont::DemiBold),
                                    PageBits::titleColor);
    heading->setObjectName(QStringLiteral("listHeading"));
    DashboardAccessible::markHeading(heading);
    heading->setContentsMargins(18, 18, 18, 6);
    listColumn->addWidget(heading);

    auto* emptyOuter = new QWidget(list);
    emptyOuter->setObjectName(QStringLiteral("emptyState"));
    auto* emptyOuterLayout = new QVBoxLayout(emptyOuter);
    emptyOuterLayout->setContentsMargins(18, 18, 18, 18);
    auto* emptyPanel = new QFrame(emptyOuter);
    emptyPanel->setObjectName(QStringLiteral("emptyPanel"));
    emptyPanel->setStyleSheet(
        QStringLiteral("QFrame#emptyPanel { background: rgba(255,255,255,0.62); border-radius: 16px; }"));
    auto* emptyColumn = new QVBoxLayout(emptyPanel);
    emptyColumn->setContentsMargins(18, 18, 18, 18);
    emptyColumn->setSpacing(8);
    auto* emptyTitle =
        PageBits::label(m_config.emptyTitle, PageBits::font(15, QFont::DemiBold), PageBits::titleColor);
    emptyTitle->setObjectName(QStringLiteral("emptyTitle"));
    emptyColumn->addWidget(emptyTitle);
    auto* emptyBody = PageBits::label(m_config.emptyBody, PageBits::font(13), PageBits::mutedColor);
    emptyBody->setWordWrap(true);
    emptyColumn->addWidget(emptyBody);
    emptyOuterLayout->addWidget(emptyPanel);
    m_emptyState = emptyOuter;
    listColumn->addWidget(emptyOuter);

    m_list = new KnowledgeList(m_config.listHeading, list);
    m_list->activated = [this](const KnowledgeRow& row) { openEditor(row); };
    m_list->deleteRequested = [this](const KnowledgeRow& row) { removeRow(row.id); };
    m_rowsBox = m_list;
    listColumn->addWidget(m_rowsBox);
    column->addWidget(list);
    column->addStretch(1);
    setWidget(content);
    // The page lies straight on the window's canvas: neither the viewport nor the content paints.
    viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);

    // Tab goes from the editor's last control (hidden or not) to the list.
    QWidget::setTabOrder(m_saveButton, m_list);
    connect(&m_draft, &KnowledgeDraft::shownChanged, this, &KnowledgePage::syncEditor);
    connect(&m_draft, &KnowledgeDraft::keyChanged, this, &KnowledgePage::syncEditor);
    connect(&m_draft, &KnowledgeDraft::textChanged, this, &KnowledgePage::syncEditor);
    connect(&m_draft, &KnowledgeDraft::editingIdChanged, this, &KnowledgePage::syncEditor);
    syncEditor();
    reload();
}

QWidget* KnowledgePage::buildEditor() {
    auto* editor = new QFrame();
    editor->setObjectName(QStringLiteral("editor"));
    editor->setStyleSheet(QStringLiteral("QFrame#editor { background: rgb(242,247,255); border: 1px solid "
                                         "rgba(46,99,219,0.18); border-radius: 18px; }"));
    auto* column = new QVBoxLayout(editor);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);

    auto* header = new QHBoxLayout();
    m_editorTitle =
        PageBits::label(QString(), DashboardFonts::rounded(22, QFont::Bold), PageBits::titleColor);
    m_editorTitle->setObjectName(QStringLiteral("editorTitle"));
    DashboardAccessible::markHeading(m_editorTitle);
    // The inline editor is a form of the page; Escape anywhere in it closes it as Cancel does.
    DashboardAccessible::setRole(editor, QAccessible::Form);
    editor->installEventFilter(this);
    header->addWidget(m_editorTitle);
    header->addStretch(1);
    auto* close =
        iconButton(QStringLiteral("closeButton"), QStringLiteral("xmark"), QStringLiteral("Close"), editor);
    connect(close, &QToolButton::clicked, this, &KnowledgePage::closeEditor);
    header->addWidget(close);
    column->addLayout(header);

    const QFont labelFont = PageBits::font(12, QFont::DemiBold);
    auto* keyColumn = new QVBoxLayout();
    keyColumn->setSpacing(6);
    QLabel* keyLabel = PageBits::label(m_config.keyLabel, labelFont, PageBits::mutedColor, editor);
    keyColumn->addWidget(keyLabel);
    m_keyField = new QLineEdit(editor);
    m_keyField->setObjectName(QStringLiteral("keyField"));
    // The visible label names the field (and is read with it).
    keyLabel->setBuddy(m_keyField);
    m_keyField->setAccessibleName(m_config.keyLabel);
    // Return saves, as the Save button does.
    connect(m_keyField, &QLineEdit::returnPressed, this, &KnowledgePage::saveDraft);
    m_keyField->setPlaceholderText(m_config.keyPlaceholder);
    connect(m_keyField, &QLineEdit::textEdited, this, [this](const QString& text) { m_draft.setKey(text); });
    keyColumn->addWidget(m_keyField);
    column->addLayout(keyColumn);

    auto* textColumn = new QVBoxLayout();
    textColumn->setSpacing(6);
    QLabel* textLabel = PageBits::label(m_config.textLabel, labelFont, PageBits::mutedColor, editor);
    textColumn->addWidget(textLabel);
    m_textField = new QPlainTextEdit(editor);
    m_textField->setObjectName(QStringLiteral("textField"));
    textLabel->setBuddy(m_textField);
    m_textField->setAccessibleName(m_config.textLabel);
    m_textField->setFont(PageBits::font(14));
    // Five lines or so: the editor stays short enough for its buttons to show with it in the smallest
    // window; a longer text scrolls in the field.
    m_textField->setFixedHeight(120);
    m_textField->setTabChangesFocus(true);
    m_textField->setStyleSheet(QStringLiteral("QPlainTextEdit { background: white; border: 1px solid "
                                              "#8A8A94; border-radius: 14px; padding: 10px; }"));
    connect(m_textField, &QPlainTextEdit::textChanged, this,
            [this] { m_draft.setText(m_textField->toPlainText()); });
    textColumn->addWidget(m_textField);
    column->addLayout(textColumn);

    auto* hint = PageBits::label(m_config.hint, PageBits::font(12), PageBits::mutedColor);
    hint->setWordWrap(true);
    m_textField->setAccessibleDescription(m_config.hint);
    column->addWidget(hint);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    auto* cancel =
        new DashboardSecondaryButton(QStringLiteral("Cancel"), DashboardPalette::accentColor(), editor);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &KnowledgePage::closeEditor);
    buttons->addWidget(cancel);
    m_saveButton = new DashboardPrimaryButton(QStringLiteral("Save changes"), editor);
    m_saveButton->setObjectName(QStringLiteral("saveButton"));
    m_saveButton->setAutoDefault(false);
    connect(m_saveButton, &QPushButton::clicked, this, &KnowledgePage::saveDraft);
    buttons->addWidget(m_saveButton);
    column->addLayout(buttons);
    return editor;
}

QWidget* KnowledgePage::buildHero() {
    auto* hero = new HeroCard(m_config.accentA, m_config.accentB, nullptr);
    hero->setObjectName(QStringLiteral("heroCard"));
    auto* column = new QVBoxLayout(hero);
    column->setContentsMargins(28, 28, 28, 28);
    column->setSpacing(14);
    auto* title = PageBits::label(m_config.heroTitle, DashboardFonts::serif(34, QFont::DemiBold), Qt::white);
    title->setObjectName(QStringLiteral("knowledgeHeroTitle"));
    title->setWordWrap(true);
    column->addWidget(title);
    auto* body = PageBits::label(m_config.heroBody, PageBits::font(15, QFont::Medium), Qt::white);
    body->setWordWrap(true);
    body->setMaximumWidth(620);
    column->addWidget(body);
    // One line of chips: the ones that fit, a long one ending in "…".
    m_chips = new ChipRow(styleChip, hero);
    m_chips->setObjectName(QStringLiteral("chipStrip"));
    column->addWidget(m_chips);
    column->addStretch(1);
    return hero;
}

void KnowledgePage::syncEditor() {
    const bool opening = m_draft.shown() && m_editor->isHidden();
    m_editor->setVisible(m_draft.shown());
    if (opening) {
        // Opened from a row further down: the page brings the whole editor, buttons included, into view.
        showEditorWhole();
    }
    m_editorTitle->setText(m_draft.editingId() ? m_config.editTitle : m_config.addTitle);
    if (m_editor->accessibleName() != m_editorTitle->text())
        m_editor->setAccessibleName(m_editorTitle->text());
    if (m_keyField->text() != m_draft.key()) {
        const QSignalBlocker blocker(m_keyField);
        m_keyField->setText(m_draft.key());
    }
    if (m_textField->toPlainText() != m_draft.text()) {
        const QSignalBlocker blocker(m_textField);
        m_textField->setPlainText(m_draft.text());
    }
    m_saveButton->setEnabled(KnowledgeRules::canSave(m_draft.key()));
}

void KnowledgePage::reload() {
    const QList<KnowledgeRow> rows = m_config.rows();
    // The entry being edited is gone: the editor turns into the add form with the same drafts, so Save
    // creates it instead of silently dropping the edit.
    if (const auto& editing = m_draft.editingId()) {
        const bool present = std::any_of(rows.begin(), rows.end(),
                                         [&](const KnowledgeRow& row) { return row.id == *editing; });
        if (!present) {
            m_draft.setEditingId(std::nullopt);
        }
    }

    if (!isVisible()) {
        m_stale = true;
        return;
    }
    m_stale = false;
    const QStringList chips = KnowledgeRules::firstChips(m_config.chips(), KnowledgeRules::heroChipLimit);
    if (chips != m_chipTexts || !m_chipsBuilt) {
        rebuildChips(chips);
    }

    if (rows != m_list->rows()) {
        m_list->setRows(rows);
    }
    m_emptyState->setVisible(rows.isEmpty());
    m_rowsBox->setVisible(!rows.isEmpty());
}

void KnowledgePage::showEditorWhole() {
    // Once the page is laid out (the layout pass is already queued ahead of this).
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_editor->isVisible()) {
                ensureWidgetVisible(m_editor, 0, 0);
            }
        },
        Qt::QueuedConnection);
}

void KnowledgePage::showEvent(QShowEvent* event) {
    QScrollArea::showEvent(event);
    if (m_stale) {
        reload();
    }
    // Back on a page with its editor open (or opened while the page was hidden): the editor is in view with
    // its buttons, where the page is above it.
    if (!event->spontaneous() && m_draft.shown()) {
        showEditorWhole();
    }
}

void KnowledgePage::hideEvent(QHideEvent* event) {
    QScrollArea::hideEvent(event);
    // Another page took this one's place: its rows (and what a reader was given of them) go, and the heap
    // they took goes back to the system. They are read again from the store when the page is shown.
    if (!event->spontaneous() && m_list->count() > 0) {
        m_list->setRows({});
        m_stale = true;
        releaseFreeHeapMemory();
    }
}

void KnowledgePage::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    // A window made shorter while the editor is being used keeps the editor's buttons in view.
    if (m_draft.shown() && m_editor->isAncestorOf(QApplication::focusWidget())) {
        showEditorWhole();
    }
}

void KnowledgePage::rebuildChips(const QStringList& chips) {
    m_chipTexts = chips;
    m_chipsBuilt = true;
    m_chips->setChips(chips);
    m_chips->setVisible(!chips.isEmpty());
}

void KnowledgePage::removeRow(const QUuid& id) {
    // The keyboard stays in the list, on the row that takes the deleted one's place (the one above at the
    // end), or goes to "Add new" when the list is empty.
    const bool hadFocus = m_list->hasFocus();
    const QList<KnowledgeRow>& rows = m_list->rows();
    const auto at =
        std::find_if(rows.begin(), rows.end(), [&](const KnowledgeRow& row) { return row.id == id; });
    const QString title = at != rows.end() ? at->title : QString();
    m_config.remove(id);
    // The row is gone without a trace a screen reader would find: its end is said.
    if (!title.isEmpty())
        DashboardAccessible::say(QStringLiteral("Deleted \"%1\".").arg(title));
    if (!hadFocus || m_list->count() > 0)
        return;
    m_addButton->setFocus(Qt::OtherFocusReason);
    ensureWidgetVisible(m_addButton);
}

bool KnowledgePage::focusNextPrevChild(bool next) {
    // A scrolling area brings its focus widget into view after every Tab, whole, and the middle of one
    // taller than itself: the list, whose current row is what belongs in view (the list brings it there).
    if (!QWidget::focusNextPrevChild(next))
        return false;
    QWidget* focused = focusWidget();
    if (focused && focused != m_list && widget()->isAncestorOf(focused))
        ensureWidgetVisible(focused);
    return true;
}

bool KnowledgePage::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_editor && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        closeEditor();
        return true;
    }
    return QScrollArea::eventFilter(watched, event);
}

void KnowledgePage::closeEditor() {
    const bool hadFocus = m_editor->isAncestorOf(QApplication::focusWidget());
    const std::optional<QUuid> editing = m_draft.editingId();
    // Back where the editor was opened from: the edited row, else "Add new"; before the editor hides, which
    // would hand the focus to whatever follows it first (and a screen reader would say that).
    if (hadFocus) {
        const qsizetype row = editing ? m_list->indexOf(*editing) : -1;
        if (row < 0) {
            m_addButton->setFocus(Qt::OtherFocusReason);
        } else {
            m_list->setCurrentIndex(row);
            m_list->setFocus(Qt::OtherFocusReason);
        }
    }
    m_draft.setShown(false);
}

void KnowledgePage::openNewEditor() {
    AppLogger::info(m_config.addLog);
    m_draft.setEditingId(std::nullopt);
    m_draft.setKey(QString());
    m_draft.setText(QString());
    m_draft.setShown(true);
    focusEditor();
}

void KnowledgePage::focusEditor() {
    // Typing goes on in the editor that just opened, at the top of the page.
    m_keyField->setFocus(Qt::OtherFocusReason);
    ensureWidgetVisible(m_editor, 0, 0);
}

void KnowledgePage::openEditor(const KnowledgeRow& row) {
    AppLogger::info(m_config.editLogPrefix + Text::uuidText(row.id));
    m_draft.setEditingId(row.id);
    // Drafts are taken as stored; the row shows only a one-line cut of the text.
    const QList<KnowledgeRow> rows = m_config.rows();
    const auto found =
        std::find_if(rows.begin(), rows.end(), [&](const KnowledgeRow& r) { return r.id == row.id; });
    const KnowledgeRow& source = found != rows.end() ? *found : row;
    m_draft.setKey(source.title);
    m_draft.setText(source.subtitle);
    m_draft.setShown(true);
    focusEditor();
}

void KnowledgePage::saveDraft() {
    const QList<KnowledgeRow> rows = m_config.rows();
    const auto& editing = m_draft.editingId();
    const bool exists = editing && std::any_of(rows.begin(), rows.end(),
                                               [&](const KnowledgeRow& row) { return row.id == *editing; });
    const KnowledgeRules::SavePlan plan =
        KnowledgeRules::planSave(m_draft.key(), m_draft.text(), editing, exists);
    switch (plan.kind) {
    case KnowledgeRules::SavePlan::Kind::Nothing:
        return;
    case KnowledgeRules::SavePlan::Kind::Update:
        m_config.update(plan.id, plan.key, plan.text);
        break;
    case KnowledgeRules::SavePlan::Kind::Create:
        m_config.create(plan.key, plan.text);
        break;
    }
    closeEditor();
    // The editor closes and the keyboard goes on elsewhere: that the entry was kept is said.
    DashboardAccessible::say(QStringLiteral("Saved \"%1\".").arg(plan.key));
}

void KnowledgePage::addNotice(QWidget* notice) {
    if (auto* column = qobject_cast<QVBoxLayout*>(widget()->layout())) {
        column->insertWidget(1, notice);
    }
}

KnowledgePage* KnowledgePage::dictionary(KnowledgeBaseStore& store, DashboardState& state, QWidget* parent) {
    auto* draft = new KnowledgeDraft(state, KnowledgeDraft::Kind::Dictionary);
    KnowledgePageConfig config;
    config.name = QStringLiteral("dictionary");
    config.pageTitle = QStringLiteral("Dictionary");
    config.heroTitle = QStringLiteral("Protect the way you speak.");
    config.heroBody = QStringLiteral(
        "Keep names, jargon, and product language consistent during transcription. Tap any row to edit it.");
    // Deep enough at both ends (and under the circles) for white text at 4.5:1.
    config.accentA = QColor(44, 78, 190);
    config.accentB = QColor(38, 92, 192);
    config.listHeading = QStringLiteral("Protected vocabulary");
    config.emptyTitle = QStringLiteral("No custom words yet");
    config.emptyBody =
        QStringLiteral("Add a product name, person, or acronym so Quillvane preserves it exactly.");
    config.addTitle = QStringLiteral("Add word");
    config.editTitle = QStringLiteral("Edit word");
    config.keyLabel = QStringLiteral("Word or phrase to preserve");
    config.keyPlaceholder = QStringLiteral("Example: Quillvane");
    config.textLabel = QStringLiteral("Context or note");
    config.hint =
        QStringLiteral("Use the note field for pronunciation help, product context, or anything that "
                       "helps Quillvane keep this term correct.");
    config.addLog = QStringLiteral("Dictionary add requested");
    config.editLogPrefix = QStringLiteral("Dictionary edit requested id=");
    KnowledgeBaseStore* s = &store;
    config.rows = [s] {
        QList<KnowledgeRow> rows;
        for (const DictionaryTerm& term : s->dictionaryTerms()) {
            rows.append({term.id, term.term, term.note});
        }
        return rows;
    };
    config.chips = [s] { return KnowledgeRules::dictionaryChips(s->dictionaryTerms()); };
    config.remove = [s](const QUuid& id) { s->deleteDictionaryTerm(id); };
    config.create = [s](const QString& key, const QString& text) { s->createDictionaryTerm(key, text); };
    config.update = [s](const QUuid& id, const QString& key, const QString& text) {
        s->updateDictionaryTerm(id, key, text);
    };
    auto* page = new KnowledgePage(std::move(config), *draft, parent);
    draft->setParent(page);
    connect(&store, &KnowledgeBaseStore::dictionaryTermsChanged, page, &KnowledgePage::reload);
    return page;
}

KnowledgePage* KnowledgePage::snippets(KnowledgeBaseStore& store, DashboardState& state, QWidget* parent) {
    auto* draft = new KnowledgeDraft(state, KnowledgeDraft::Kind::Snippets);
    KnowledgePageConfig config;
    config.name = QStringLiteral("snippets");
    config.pageTitle = QStringLiteral("Snippets");
    config.heroTitle = QStringLiteral("Save the phrases you repeat.");
    config.heroBody =
        QStringLiteral("Store shortcuts, canned responses, and reusable text. Tap any snippet to "
                       "edit the shortcut or full expansion.");
    config.accentA = QColor(48, 71, 181);
    config.accentB = QColor(22, 100, 164);
    config.listHeading = QStringLiteral("Text expansions");
    config.emptyTitle = QStringLiteral("No snippets yet");
    config.emptyBody = QStringLiteral(
        "Create a shortcut for anything you type often, like an intro line, address, or repeated prompt.");
    config.addTitle = QStringLiteral("Add snippet");
    config.editTitle = QStringLiteral("Edit snippet");
    config.keyLabel = QStringLiteral("What you say");
    config.keyPlaceholder = QStringLiteral("Example: my address");
    config.textLabel = QStringLiteral("What Quillvane inserts");
    config.hint = QStringLiteral(
        "When you dictate the trigger phrase, Quillvane replaces it with the full text above.");
    config.addLog = QStringLiteral("Snippet add requested");
    config.editLogPrefix = QStringLiteral("Snippet edit requested id=");
    KnowledgeBaseStore* s = &store;
    config.rows = [s] {
        QList<KnowledgeRow> rows;
        for (const KnowledgeSnippet& snippet : s->snippets()) {
            rows.append({snippet.id, snippet.title, snippet.value});
        }
        return rows;
    };
    config.chips = [s] { return KnowledgeRules::snippetChips(s->snippets()); };
    config.remove = [s](const QUuid& id) { s->deleteSnippet(id); };
    config.create = [s](const QString& key, const QString& text) { s->createSnippet(key, text); };
    config.update = [s](const QUuid& id, const QString& key, const QString& text) {
        s->updateSnippet(id, key, text);
    };
    auto* page = new KnowledgePage(std::move(config), *draft, parent);
    draft->setParent(page);
    connect(&store, &KnowledgeBaseStore::snippetsChanged, page, &KnowledgePage::reload);
    return page;
}
