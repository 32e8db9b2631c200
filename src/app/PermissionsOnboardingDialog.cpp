/*
 * Builds the setup sheet for the two permissions and keeps it in step with PermissionsCoordinator.
 * rowView() derives each row's title, badge, symbol, description and button text from the
 * coordinator's current state, and syncRow() pushes that view into the row's widgets. The
 * coordinator's microphoneChanged and accessibilityChanged signals re-run syncRow, so the dialog
 * holds no permission state of its own. Its buttons only call the coordinator,
 * showOnboardingChanged opens or closes the sheet through syncVisibility, and every way of closing
 * ends in done(), which lowers the coordinator's flag.
 */
#include "PermissionsOnboardingDialog.h"

#include "DashboardLook.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

namespace {

using Kind = PermissionsCoordinator::PermissionKind;
using State = PermissionsCoordinator::PermissionState;

// Heading text colour, also set as the window's text colour in the palette.
const char* kInk = "#242429";
const char* kAccent = "#2e63db";
const char* kGreen = "#187634"; // 4.7:1 as the badge's text on its own tint

// The design's text sizes ("font-size: 13px") in the desktop's text size.
QString scaledText(const QString& sheet) {
    // Compiled once and reused for every sheet passed through here.
    static const QRegularExpression size(QStringLiteral("font-size: (\\d+)px"));
    QString result = sheet;
    qsizetype from = 0;
    QRegularExpressionMatch match;
    while ((match = size.match(result, from)).hasMatch()) {
        const QString scaled =
            QStringLiteral("font-size: %1px").arg(DashboardFonts::scaled(match.captured(1).toInt()));
        result.replace(match.capturedStart(), match.capturedLength(), scaled);
        // The search resumes after the inserted text, so a rewritten size is never matched again.
        // If DashboardFonts::scaled(13) were 16, "font-size: 13px; font-size: 11px" would become
        // "font-size: 16px; ...", and the search would continue at the second size.
        from = match.capturedStart() + scaled.size();
    }
    return result;
}

// Filled accent button, used for Done and for each row's action.
QString primaryStyle() {
    return scaledText(
        QStringLiteral("QPushButton { color: white; background: %1; border: none; border-radius: 9px;"
                       " padding: 8px 14px; font-size: 13px; font-weight: 600; }"
                       "QPushButton:pressed { background: rgba(46, 99, 219, 0.82); }")
            .arg(QLatin1String(kAccent)));
}

// Outlined accent button, used for Continue for now and Refresh status.
QString secondaryStyle() {
    return scaledText(
        QStringLiteral(
            "QPushButton { color: %1; background: white; border: 1px solid rgba(46, 99, 219, 0.22);"
            " border-radius: 9px; padding: 8px 14px; font-size: 13px; font-weight: 600; }"
            "QPushButton:pressed { border-color: rgba(46, 99, 219, 0.55); }")
            .arg(QLatin1String(kAccent)));
}

QLabel* wrappedLabel(const QString& text, const QString& style, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    // Plain text, so a reason string from the platform shows literally rather than as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setStyleSheet(scaledText(style));
    return label;
}

// Small painted symbols for the four states (no platform artwork).
QPixmap stateSymbol(const QString& name, const QColor& color) {
    // Drawn on a 48-pixel canvas in 24-unit coordinates (scale 2), then shown in a 24×24 label
    // with scaled contents.
    QPixmap pixmap(48, 48);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(2, 2);
    QPen pen(color, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    if (name == QLatin1String("checkmark.circle.fill")) {
        p.setBrush(color);
        p.setPen(Qt::NoPen);
        p.drawEllipse(QRectF(2, 2, 20, 20));
        p.setPen(QPen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPolyline(QPolygonF({QPointF(7, 12.5), QPointF(10.5, 16), QPointF(17, 8.5)}));
    } else if (name == QLatin1String("exclamationmark.triangle.fill")) {
        p.setBrush(color);
        p.setPen(Qt::NoPen);
        p.drawPolygon(QPolygonF({QPointF(12, 2.5), QPointF(22, 21), QPointF(2, 21)}));
        p.setPen(QPen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(12, 9), QPointF(12, 14.5));
        p.drawPoint(QPointF(12, 18));
    } else if (name == QLatin1String("gearshape.circle.fill")) {
        p.setBrush(color);
        p.setPen(Qt::NoPen);
        p.drawEllipse(QRectF(2, 2, 20, 20));
        p.setPen(QPen(Qt::white, 2));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QRectF(8, 8, 8, 8));
    } else {
        // Any name not matched above, such as arrow.up.right.circle for NotGranted, gets the
        // outlined circle with an arrow; pen is used only in this branch.
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QRectF(2.5, 2.5, 19, 19));
        p.drawLine(QPointF(9, 15), QPointF(15, 9));
        p.drawPolyline(QPolygonF({QPointF(10, 9), QPointF(15, 9), QPointF(15, 14)}));
    }
    return pixmap;
}

} // namespace

// A null reason is replaced with one returning an empty string, so rowView can always call
// m_reason() and falls back to its own text.
PermissionsOnboardingDialog::PermissionsOnboardingDialog(PermissionsCoordinator& coordinator,
                                                         AccessibilityReason reason, QWidget* parent)
    : QDialog(parent), m_coordinator(coordinator),
      m_reason(reason ? std::move(reason) : AccessibilityReason([] { return QString(); })) {
    setObjectName(QStringLiteral("permissionsOnboarding"));
    setWindowTitle(QStringLiteral("Finish Setting Up Quillvane"));
    setModal(false);
    // Only the width is fixed, and it follows the desktop text scale; the height follows the
    // wrapped text.
    setFixedWidth(DashboardFonts::scaled(680));
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    palette.setColor(QPalette::WindowText, QColor(kInk));
    setPalette(palette);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(28, 28, 28, 28);
    layout->setSpacing(22);

    auto* header = new QVBoxLayout;
    header->setSpacing(8);
    header->addWidget(wrappedLabel(QStringLiteral("Finish Setting Up Quillvane"),
                                   QStringLiteral("font-size: 28px; font-weight: 700; color: %1;").arg(kInk),
                                   this));
    header->addWidget(wrappedLabel(
        QStringLiteral("Check the two things Quillvane needs once so dictation, paste/type actions, "
                       "selected-text capture, and app interaction work smoothly."),
        QStringLiteral("font-size: 14px; font-weight: 500; color: rgb(97, 102, 115);"), this));
    layout->addLayout(header);

    auto* rows = new QVBoxLayout;
    rows->setSpacing(12);
    m_microphone = buildRow(Kind::Microphone, this);
    // buildRow returns only the row's widgets; the card is the icon's parent, so the card is
    // reached through it.
    rows->addWidget(m_microphone.icon->parentWidget());
    m_accessibility = buildRow(Kind::Accessibility, this);
    rows->addWidget(m_accessibility.icon->parentWidget());
    layout->addLayout(rows);

    auto* expect = new QFrame(this);
    expect->setObjectName(QStringLiteral("whatToExpect"));
    expect->setStyleSheet(
        QStringLiteral("#whatToExpect { background: rgb(247, 250, 255); border-radius: 16px; }"));
    auto* expectLayout = new QVBoxLayout(expect);
    expectLayout->setContentsMargins(16, 16, 16, 16);
    expectLayout->setSpacing(10);
    expectLayout->addWidget(
        wrappedLabel(QStringLiteral("What to expect"),
                     QStringLiteral("font-size: 15px; font-weight: 600; color: %1;").arg(kInk), expect));
    expectLayout->addWidget(wrappedLabel(
        QStringLiteral("The microphone is your sound server's default input (PulseAudio or PipeWire): choose "
                       "or unmute it in your desktop's sound settings. Accessibility is what lets Quillvane "
                       "paste, type, read selected text, and interact with other apps; on an X11 desktop it "
                       "comes with the display, so there is nothing to grant. A Wayland session needs "
                       "XWayland for it."),
        QStringLiteral("font-size: 13px; font-weight: 500; color: rgb(102, 102, 112);"), expect));
    layout->addWidget(expect);

    auto* buttons = new QHBoxLayout;
    auto* later = new QPushButton(QStringLiteral("Continue for now"), this);
    later->setObjectName(QStringLiteral("continueButton"));
    later->setStyleSheet(secondaryStyle());
    auto* refresh = new QPushButton(QStringLiteral("Refresh status"), this);
    refresh->setObjectName(QStringLiteral("refreshButton"));
    refresh->setStyleSheet(secondaryStyle());
    auto* doneButton = new QPushButton(QStringLiteral("Done"), this);
    doneButton->setObjectName(QStringLiteral("doneButton"));
    doneButton->setStyleSheet(primaryStyle());
    // Done is the default button, so Enter in the sheet triggers it.
    doneButton->setDefault(true);
    buttons->addWidget(later);
    buttons->addStretch(1);
    buttons->addWidget(refresh);
    buttons->addWidget(doneButton);
    layout->addLayout(buttons);

    // Both buttons only lower the coordinator's flag; the sheet then closes through
    // showOnboardingChanged and syncVisibility.
    connect(later, &QPushButton::clicked, this, [this] { m_coordinator.setShowOnboarding(false); });
    connect(doneButton, &QPushButton::clicked, this, [this] { m_coordinator.setShowOnboarding(false); });
    // Asks the coordinator to re-check; the rows update when it emits its change signals, not
    // here.
    connect(refresh, &QPushButton::clicked, this, [this] { m_coordinator.refresh(); });
    connect(&m_coordinator, &PermissionsCoordinator::microphoneChanged, this,
            [this] { syncRow(Kind::Microphone); });
    connect(&m_coordinator, &PermissionsCoordinator::accessibilityChanged, this,
            [this] { syncRow(Kind::Accessibility); });
    connect(&m_coordinator, &PermissionsCoordinator::showOnboardingChanged, this,
            &PermissionsOnboardingDialog::syncVisibility);
    // Fills both rows now, since the change signals fire only on later changes.
    syncRow(Kind::Microphone);
    syncRow(Kind::Accessibility);
}

PermissionsOnboardingDialog::Row PermissionsOnboardingDialog::buildRow(Kind kind, QWidget* parent) {
    const QString name =
        kind == Kind::Microphone ? QStringLiteral("microphone") : QStringLiteral("accessibility");
    auto* card = new QFrame(parent);
    card->setObjectName(name + QStringLiteral("Row"));
    // The object-name selector styles only the card, so its border and rounded background do not
    // cascade to the labels and button inside.
    card->setStyleSheet(
        QStringLiteral("#%1 { background: rgb(251, 252, 254); border: 1px solid rgba(0, 0, 0, 0.05);"
                       " border-radius: 18px; }")
            .arg(card->objectName()));
    auto* layout = new QHBoxLayout(card);
    layout->setContentsMargins(18, 18, 18, 18);
    layout->setSpacing(14);
    Row row;
    row.icon = new QLabel(card);
    row.icon->setObjectName(name + QStringLiteral("Icon"));
    row.icon->setFixedSize(24, 24);
    row.icon->setScaledContents(true);
    layout->addWidget(row.icon, 0, Qt::AlignTop);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(10);
    auto* titleLine = new QHBoxLayout;
    titleLine->setSpacing(8);
    titleLine->addWidget(
        wrappedLabel(rowView(kind).title,
                     QStringLiteral("font-size: 16px; font-weight: 600; color: %1;").arg(kInk), card));
    row.badge = new QLabel(card);
    row.badge->setObjectName(name + QStringLiteral("Badge"));
    row.badge->setTextFormat(Qt::PlainText);
    titleLine->addWidget(row.badge);
    titleLine->addStretch(1);
    texts->addLayout(titleLine);
    row.description = wrappedLabel(
        QString(), QStringLiteral("font-size: 13px; font-weight: 500; color: rgb(102, 102, 112);"), card);
    row.description->setObjectName(name + QStringLiteral("Description"));
    texts->addWidget(row.description);
    layout->addLayout(texts, 1);

    row.button = new QPushButton(card);
    row.button->setObjectName(name + QStringLiteral("Button"));
    row.button->setStyleSheet(primaryStyle());
    layout->addWidget(row.button, 0, Qt::AlignTop);
    // kind is captured by value, so each row's button acts for its own permission.
    connect(row.button, &QPushButton::clicked, this,
            [this, kind] { m_coordinator.performPrimaryAction(kind); });
    return row;
}

PermissionsOnboardingDialog::RowView PermissionsOnboardingDialog::rowView(Kind kind) const {
    RowView view;
    // The state is read on every call, so the view always reflects the coordinator at that moment.
    const State state = kind == Kind::Microphone ? m_coordinator.microphone() : m_coordinator.accessibility();
    if (kind == Kind::Microphone) {
        view.title = QStringLiteral("Microphone");
        view.description = QStringLiteral("Lets Quillvane capture your voice for transcription.");
    } else {
        view.title = QStringLiteral("Accessibility");
        view.description = QStringLiteral(
            "Lets Quillvane paste, type, read selected text, and interact with other apps more reliably.");
    }
    State shown = state;
    // Accessibility that is not Granted always shows as Unavailable, whatever the coordinator
    // reports. It gets the reason text or a fallback, plus a fixed Check Again button instead of
    // the coordinator's action title.
    if (kind == Kind::Accessibility && state != State::Granted) {
        // Nothing on X11 can be granted: access is missing only when the display cannot give it.
        const QString reason = m_reason();
        shown = State::Unavailable;
        view.description = reason.isEmpty()
                               ? QStringLiteral("The X display did not answer the last check. Check again.")
                               : reason;
        view.badge = QStringLiteral("Unavailable");
        view.icon = QStringLiteral("exclamationmark.triangle.fill");
        view.buttonTitle = QStringLiteral("Check Again");
        return view;
    }
    // Past the early return, shown equals state; the microphone keeps its default description when
    // Granted or NotGranted.
    switch (shown) {
    case State::Granted:
        view.badge = QStringLiteral("Ready");
        view.icon = QStringLiteral("checkmark.circle.fill");
        break;
    case State::NotGranted:
        view.badge = QStringLiteral("Needs access");
        view.icon = QStringLiteral("arrow.up.right.circle");
        break;
    case State::ReviewInSettings:
        view.badge = QStringLiteral("Check in Settings");
        view.icon = QStringLiteral("gearshape.circle.fill");
        if (kind == Kind::Microphone) {
            view.description =
                QStringLiteral("The sound server lists no microphone. Connect or unmute one in "
                               "your desktop's sound settings.");
        }
        break;
    case State::Unavailable:
        view.badge = QStringLiteral("Unavailable");
        view.icon = QStringLiteral("exclamationmark.triangle.fill");
        if (kind == Kind::Microphone) {
            view.description =
                QStringLiteral("No sound server answers. Start your desktop's sound service (PulseAudio or "
                               "PipeWire), then open this sheet again.");
        }
        break;
    }
    // A granted row gets no button title, and syncRow reads that empty title as granted.
    if (state != State::Granted) {
        view.buttonTitle = m_coordinator.primaryActionTitle(kind);
    }
    return view;
}

void PermissionsOnboardingDialog::syncRow(Kind kind) {
    Row& row = kind == Kind::Microphone ? m_microphone : m_accessibility;
    const RowView view = rowView(kind);
    // granted comes from the empty button title, so the Unavailable accessibility row, which
    // always has Check Again, is drawn in the accent colour.
    const bool granted = view.buttonTitle.isEmpty();
    const QColor color(granted ? kGreen : kAccent);
    row.icon->setPixmap(stateSymbol(view.icon, color));
    // The symbol name is kept as a dynamic property, since the pixmap carries no name that can be
    // read back.
    row.icon->setProperty("symbol", view.icon);
    row.badge->setText(view.badge);
    // The badge is drawn in the state colour on a 12% tint of that same colour.
    row.badge->setStyleSheet(
        scaledText(QStringLiteral("font-size: 11px; font-weight: 700; color: %1; padding: 4px 8px;"
                                  " border-radius: 9px; background: rgba(%2, %3, %4, 0.12);")
                       .arg(color.name())
                       .arg(color.red())
                       .arg(color.green())
                       .arg(color.blue())));
    // For a granted microphone, the accessible name set below reads "Microphone: Ready. Lets
    // Quillvane capture your voice for transcription."
    row.description->setText(view.description);
    // A screen reader reads the sheet's longer texts as it opens and passes over one-word labels (the
    // title, the badge): the description carries both, so each permission is heard with its state.
    row.description->setAccessibleName(
        QStringLiteral("%1: %2. %3").arg(view.title, view.badge, view.description));
    row.button->setText(view.buttonTitle);
    // Hidden when granted; its text is set first, so it holds the current title whenever it shows.
    row.button->setVisible(!granted);
}

void PermissionsOnboardingDialog::syncVisibility() {
    // The rows are re-synced before opening so the sheet shows the coordinator's current state.
    if (m_coordinator.showOnboarding()) {
        syncRow(Kind::Microphone);
        syncRow(Kind::Accessibility);
        open();
    } else if (isVisible()) {
        // Calls the base done directly, skipping the override, so the flag is not lowered a second
        // time from inside its own change signal.
        QDialog::done(QDialog::Accepted);
    }
}

void PermissionsOnboardingDialog::done(int result) {
    // Closes first, then lowers the flag; the call is made even when the flag is already down.
    QDialog::done(result);
    // Escape, the window's close button and the buttons all end here: the flag follows.
    m_coordinator.setShowOnboarding(false);
}
