/*
 * Builds the dashboard's sheets: a sign-in prompt, a reset confirmation, a custom system prompt
 * editor and a placeholder. Each is laid out on a DashboardSheet via sheetFrame() and returned to
 * the caller. Button clicks call the callbacks the caller passed in, or act on DashboardState and
 * PromptSettingsStore directly. Every connection uses the sheet or one of its widgets as context,
 * so it is dropped when that widget is destroyed. The custom prompt sheet keeps its editor and the
 * state's draft in step in both directions, and it writes the store only on Save.
 */
#include "DashboardSheets.h"

#include "DashboardLook.h"
#include "DashboardState.h"
#include "PromptSettingsStore.h"
#include "SettingsRules.h"
#include "SymbolIcons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
using namespace DashboardPalette;

// Draws only a symbol in place of QPushButton's own bevel and text: paintEvent below does all the
// painting.
class CloseSymbolButton : public QPushButton {
public:
    explicit CloseSymbolButton(QWidget* parent) : QPushButton(parent) {
        setObjectName(QStringLiteral("promptCloseButton"));
        setAccessibleName(QStringLiteral("Close"));
        // An 18×18 symbol drawn at (2, 2) leaves a 2 px margin on each side of the 22×22 button: 2
        // + 18 + 2 = 22.
        setFixedSize(22, 22);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        QColor color = mutedColor();
        // While pressed, the symbol is drawn at 0.8 opacity as feedback.
        color.setAlphaF(isDown() ? 0.8 : 1.0);
        painter.drawPixmap(QPointF(2, 2), SymbolIcons::pixmap(QStringLiteral("xmark.circle.fill"),
                                                              QSize(18, 18), color, devicePixelRatioF()));
    }
};

// A sheet on the window's one sheet frame; its rows go into `column`.
QWidget* sheetFrame(int width, QVBoxLayout*& column, int height = -1) {
    auto* sheet = new DashboardSheet(width, height);
    // The sheet's own content layout is handed back through the reference, so callers add their
    // rows straight into the sheet.
    column = sheet->contentLayout();
    return sheet;
}

// Returns the same label, so it can be wrapped inline inside addWidget calls.
QLabel* wrapped(QLabel* label) {
    label->setWordWrap(true);
    return label;
}
} // namespace

QWidget* makeSignInPromptSheet(const UpgradePrompt& prompt, std::function<void()> dismiss) {
    QVBoxLayout* column = nullptr;
    QWidget* sheet = sheetFrame(460, column);
    sheet->setObjectName(QStringLiteral("signInPromptSheet"));

    auto* header = new QHBoxLayout();
    QLabel* title =
        wrapped(makeLabel(prompt.title, DashboardFonts::rounded(22, QFont::Bold), titleColor(), sheet));
    title->setObjectName(QStringLiteral("promptTitle"));
    // With stretch 1 the title takes the spare width and wraps, while the close button stays at
    // the right. Top alignment keeps the button level with the title's first line.
    header->addWidget(title, 1, Qt::AlignTop);
    auto* close = new CloseSymbolButton(sheet);
    header->addWidget(close, 0, Qt::AlignTop | Qt::AlignRight);
    column->addLayout(header);

    QLabel* message = wrapped(makeLabel(prompt.message, DashboardFonts::font(13), mutedColor(), sheet));
    message->setObjectName(QStringLiteral("promptMessage"));
    column->addWidget(message);

    auto* buttons = new QHBoxLayout();
    auto* gotIt =
        new DashboardSecondaryButton(QStringLiteral("Got It"), QColor::fromRgbF(0.18, 0.39, 0.86), sheet);
    gotIt->setObjectName(QStringLiteral("promptGotItButton"));
    buttons->addWidget(gotIt);
    buttons->addStretch(1);
    column->addLayout(buttons);

    // Close and Got It both run the same dismiss callback; with sheet as context, neither
    // connection outlives the sheet.
    QObject::connect(close, &QPushButton::clicked, sheet, dismiss);
    QObject::connect(gotIt, &QPushButton::clicked, sheet, dismiss);
    return sheet;
}

QWidget* makeResetConfirmation(std::function<void()> cancel, std::function<void()> reset) {
    QVBoxLayout* column = nullptr;
    QWidget* alert = sheetFrame(400, column);
    alert->setObjectName(QStringLiteral("resetConfirmation"));
    column->addWidget(wrapped(makeLabel(QStringLiteral("Reset settings to defaults?"),
                                        DashboardFonts::font(16, QFont::Bold), titleColor(), alert)));
    column->addWidget(wrapped(makeLabel(
        QStringLiteral(
            "This restores Quillvane shortcuts, prompts, model preferences, microphone selection, and "
            "advanced options to their default values."),
        DashboardFonts::font(13), mutedColor(), alert)));
    auto* buttons = new QHBoxLayout();
    // The leading stretch pushes Cancel and Reset to the right edge.
    buttons->addStretch(1);
    auto* cancelButton = new DashboardSecondaryButton(QStringLiteral("Cancel"), accentColor(), alert);
    cancelButton->setObjectName(QStringLiteral("resetCancelButton"));
    auto* resetButton = new DashboardPrimaryButton(QStringLiteral("Reset"), alert);
    resetButton->setObjectName(QStringLiteral("resetConfirmButton"));
    resetButton->setDestructive(true);
    buttons->addWidget(cancelButton);
    buttons->addWidget(resetButton);
    column->addLayout(buttons);
    QObject::connect(cancelButton, &QPushButton::clicked, alert, cancel);
    QObject::connect(resetButton, &QPushButton::clicked, alert, reset);
    return alert;
}

QWidget* makeCustomPromptSheet(DashboardState& state, PromptSettingsStore& store) {
    QVBoxLayout* column = nullptr;
    // Unlike the other sheets, this one passes a height of 420; the editor later takes the stretch
    // so it fills whatever the labels and buttons leave.
    QWidget* sheet = sheetFrame(620, column, 420);
    sheet->setObjectName(QStringLiteral("customPromptSheet"));
    column->addWidget(wrapped(makeLabel(QStringLiteral("Custom system prompt"),
                                        DashboardFonts::rounded(22, QFont::Bold), titleColor(), sheet)));
    column->addWidget(wrapped(makeLabel(
        QStringLiteral(
            "For best results, use Keystoner Deck and AI Mode. Tidewell Blend and Zephyrix Dash may "
            "not reliably follow them."),
        DashboardFonts::font(13), mutedColor(), sheet)));

    auto* editor = new QPlainTextEdit(sheet);
    editor->setObjectName(QStringLiteral("customPromptEditor"));
    editor->setAccessibleName(QStringLiteral("Custom system prompt"));
    editor->setFont(DashboardFonts::font(14));
    editor->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tab moves on to the buttons, as everywhere in a sheet.
    editor->setTabChangesFocus(true);
    // The editor opens on the current draft, not on the stored prompt.
    editor->setPlainText(state.customPromptDraft());
    editor->setStyleSheet(
        QStringLiteral("QPlainTextEdit { background: white; color: #242429; border: 1px solid "
                       "#8A8A94; border-radius: 14px; padding: 10px; }"));
    column->addWidget(editor, 1);
    // State and store are captured by reference, so both must outlive the sheet.
    QObject::connect(editor, &QPlainTextEdit::textChanged, sheet,
                     [&state, editor] { state.setCustomPromptDraft(editor->toPlainText()); });
    QObject::connect(&state, &DashboardState::customPromptDraftChanged, editor, [&state, editor] {
        // Typing sets the draft, which emits customPromptDraftChanged; the texts then match and
        // nothing is reset. Without this check, setPlainText would move the cursor to the start
        // and fire textChanged again on every keystroke.
        if (editor->toPlainText() != state.customPromptDraft())
            editor->setPlainText(state.customPromptDraft());
    });

    auto* buttons = new QHBoxLayout();
    auto* clear = new DashboardSecondaryButton(QStringLiteral("Clear"), accentColor(), sheet);
    clear->setObjectName(QStringLiteral("customPromptClearButton"));
    auto* cancel = new DashboardSecondaryButton(QStringLiteral("Cancel"), accentColor(), sheet);
    cancel->setObjectName(QStringLiteral("customPromptCancelButton"));
    auto* save = new DashboardPrimaryButton(QStringLiteral("Save"), sheet);
    save->setObjectName(QStringLiteral("customPromptSaveButton"));
    buttons->addWidget(clear);
    buttons->addStretch(1);
    buttons->addWidget(cancel);
    buttons->addWidget(save);
    column->addLayout(buttons);
    // Clear empties only the draft; the editor empties through the customPromptDraftChanged
    // handler above.
    QObject::connect(clear, &QPushButton::clicked, sheet,
                     [&state] { state.setCustomPromptDraft(QString()); });
    // The draft outlives the sheet: the next "Edit" replaces it with the stored prompt.
    QObject::connect(cancel, &QPushButton::clicked, sheet,
                     [&state] { state.setShowCustomPromptEditor(false); });
    // Reads the whole settings, replaces only customPrompt with what promptToSave makes of the
    // draft, and writes them back, so the other prompt settings are kept. The sheet is then closed
    // through the state.
    QObject::connect(save, &QPushButton::clicked, sheet, [&state, &store] {
        PromptSettings settings = store.settings();
        settings.customPrompt = SettingsRules::promptToSave(state.customPromptDraft());
        store.setSettings(settings);
        state.setShowCustomPromptEditor(false);
    });
    // Focus given to the sheet goes to the editor, so typing can start at once.
    sheet->setFocusProxy(editor);
    return sheet;
}

// A sheet with only a title and a Close button that calls the caller's close callback.
QWidget* makePlaceholderSheet(const QString& title, std::function<void()> close) {
    QVBoxLayout* column = nullptr;
    QWidget* sheet = sheetFrame(420, column);
    sheet->setObjectName(QStringLiteral("placeholderSheet"));
    column->addWidget(
        wrapped(makeLabel(title, DashboardFonts::rounded(20, QFont::Bold), titleColor(), sheet)));
    auto* buttons = new QHBoxLayout();
    auto* closeButton = new DashboardSecondaryButton(QStringLiteral("Close"), accentColor(), sheet);
    closeButton->setObjectName(QStringLiteral("placeholderCloseButton"));
    buttons->addWidget(closeButton);
    buttons->addStretch(1);
    column->addLayout(buttons);
    QObject::connect(closeButton, &QPushButton::clicked, sheet, close);
    return sheet;
}
