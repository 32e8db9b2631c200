#include "SettingsRow.h"

#include "ArrowKeys.h"
#include "DashboardAccessible.h"
#include "DashboardLook.h"
#include "DashboardState.h"
#include "PageBits.h"
#include "SymbolIcons.h"

#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QResizeEvent>

#include <algorithm>

using namespace SettingsRules;

QWidget* settingsSectionHeader(const QString& title, const QString& body) {
    auto* header = new QWidget;
    auto* layout = new QVBoxLayout(header);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    QLabel* heading =
        makeLabel(title, DashboardFonts::rounded(17, QFont::DemiBold), DashboardPalette::titleColor());
    DashboardAccessible::markHeading(heading);
    layout->addWidget(heading);
    QLabel* text = makeLabel(body, DashboardFonts::font(13), DashboardPalette::mutedColor());
    text->setWordWrap(true);
    layout->addWidget(text);
    return header;
}

SettingsGroupCard::SettingsGroupCard(const QString& title, const QString& body, QWidget* parent)
    : SurfaceCard(parent) {
    DashboardAccessible::setRole(this, QAccessible::Grouping);
    setAccessibleName(title);
    contentLayout()->setSpacing(16);
    contentLayout()->addWidget(settingsSectionHeader(title, body));
}

QWidget* settingsAccessoryBox(QBoxLayout*& layout, int direction, int spacing) {
    auto* box = new QWidget;
    box->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    box->setMinimumWidth(1);
    layout = new QBoxLayout(QBoxLayout::Direction(direction), box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return box;
}

QWidget* settingsAccessory(QWidget* control) {
    QBoxLayout* layout = nullptr;
    QWidget* box = settingsAccessoryBox(layout, QBoxLayout::LeftToRight, 0);
    layout->addWidget(control);
    return box;
}

QWidget* settingsSegments(const QString& objectName, const QList<SettingsRules::Option>& options, int width,
                          QButtonGroup* group) {
    auto* segments = new QWidget;
    segments->setObjectName(objectName);
    segments->setFixedWidth(DashboardFonts::scaled(width));
    // One control: a light track with the chosen segment raised on it (drawn by the window's style sheet).
    segments->setProperty(DashboardLook::segmentsProperty, true);
    segments->setAttribute(Qt::WA_StyledBackground);
    auto* layout = new QHBoxLayout(segments);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->setSpacing(2);
    // Not exclusive: a stored value outside the options shows no segment.
    group->setExclusive(false);
    // One choice of several, as radio buttons: Tab stops at one segment (Qt keeps the last focused one in
    // the Tab chain), the arrow keys move along the row and choose the segment they reach.
    DashboardAccessible::setRole(segments, QAccessible::Grouping);
    for (qsizetype i = 0; i < options.size(); ++i) {
        auto* button = new QPushButton(options.at(i).label);
        button->setCheckable(true);
        button->setObjectName(options.at(i).value);
        DashboardAccessible::setRole(button, QAccessible::RadioButton);
        group->addButton(button, int(i));
        layout->addWidget(button);
        ArrowKeys::install(
            button,
            [group] {
                QList<QWidget*> items;
                for (QAbstractButton* b : group->buttons())
                    items << b;
                return items;
            },
            ArrowKeys::Axis::Both,
            [](QWidget* reached) {
                auto* b = static_cast<QAbstractButton*>(reached);
                if (!b->isChecked())
                    b->click();
            });
    }
    return segments;
}

void onSegmentChosen(QButtonGroup* group, QObject* context, std::function<void(int)> chosen,
                     std::function<void()> resync) {
    // The buttons' own signal: a sync blocks it, while the group's would still be sent.
    for (QAbstractButton* button : group->buttons()) {
        const int id = group->id(button);
        QObject::connect(button, &QAbstractButton::toggled, context, [id, chosen, resync](bool on) {
            if (on) {
                chosen(id);
            }
            resync();
        });
    }
}

namespace {

// The info icon of a row with help: its whole 18 x 18 square is the hover area. From the keyboard it is a
// Tab stop that shows the help while it has the focus (Space and Return show or hide it); a screen reader
// reads the help as its description, and as the description of the row's controls.
class HelpIcon final : public QWidget {
public:
    HelpIcon(DashboardState& state, QString rowID, const QString& help, QWidget* parent)
        : QWidget(parent), m_state(state), m_rowID(std::move(rowID)) {
        setObjectName(QStringLiteral("helpIcon"));
        setFixedSize(18, 18);
        setFocusPolicy(Qt::StrongFocus);
        setProperty("focusRingItem", true);
        setProperty("focusRingRadius", 9);
        DashboardAccessible::setRole(this, QAccessible::Button);
        setAccessibleName(QStringLiteral("About ") + m_rowID);
        setAccessibleDescription(help);
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(2, 2, 2, 2);
        layout->addWidget(new SymbolView(QStringLiteral("info.circle"), 13, QColor(46, 99, 219), this));
    }

protected:
    void enterEvent(QEnterEvent* event) override {
        m_state.setActiveSettingsHelpID(helpAfterEnter(m_state.activeSettingsHelpID(), m_rowID));
        QWidget::enterEvent(event);
    }
    void leaveEvent(QEvent* event) override {
        if (!hasFocus())
            m_state.setActiveSettingsHelpID(helpAfterLeave(m_state.activeSettingsHelpID(), m_rowID));
        QWidget::leaveEvent(event);
    }
    void focusInEvent(QFocusEvent* event) override {
        m_state.setActiveSettingsHelpID(helpAfterEnter(m_state.activeSettingsHelpID(), m_rowID));
        QWidget::focusInEvent(event);
    }
    void focusOutEvent(QFocusEvent* event) override {
        m_state.setActiveSettingsHelpID(helpAfterLeave(m_state.activeSettingsHelpID(), m_rowID));
        QWidget::focusOutEvent(event);
    }
    void keyPressEvent(QKeyEvent* event) override {
        const int key = event->key();
        if (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter) {
            const bool shown = m_state.activeSettingsHelpID() == m_rowID;
            m_state.setActiveSettingsHelpID(shown ? helpAfterLeave(m_state.activeSettingsHelpID(), m_rowID)
                                                  : helpAfterEnter(m_state.activeSettingsHelpID(), m_rowID));
            return;
        }
        if (key == Qt::Key_Escape && m_state.activeSettingsHelpID() == m_rowID) {
            m_state.setActiveSettingsHelpID(helpAfterLeave(m_state.activeSettingsHelpID(), m_rowID));
            return;
        }
        QWidget::keyPressEvent(event);
    }

private:
    DashboardState& m_state;
    QString m_rowID;
};

} // namespace

SettingsRow::SettingsRow(DashboardState& state, const QString& title, const QString& subtitle,
                         const std::optional<QString>& helpText, QWidget* accessory, QWidget* parent)
    : QWidget(parent), m_rowID(title), m_helpText(helpText), m_accessory(accessory) {
    setObjectName(title);
    m_text = new QWidget(this);
    auto* text = new QVBoxLayout(m_text);
    text->setContentsMargins(0, 0, 0, 0);
    text->setSpacing(3);
    m_title = PageBits::label(title, PageBits::font(14, QFont::DemiBold), QColor(36, 36, 41));
    m_subtitle = PageBits::label(subtitle, PageBits::font(12), PageBits::mutedColor);
    m_subtitle->setWordWrap(true);
    auto* titleLine = new QHBoxLayout;
    titleLine->setContentsMargins(0, 0, 0, 0);
    titleLine->setSpacing(6);
    titleLine->addWidget(m_title);
    if (m_helpText) {
        m_helpIcon = new HelpIcon(state, m_rowID, *m_helpText, m_text);
        titleLine->addWidget(m_helpIcon);
    }
    titleLine->addStretch(1);
    // The title and subtitle stay together, centred in a row made taller by its control.
    text->addStretch(1);
    text->addLayout(titleLine);
    text->addWidget(m_subtitle);
    text->addStretch(1);
    m_layout = new QBoxLayout(QBoxLayout::LeftToRight, this);
    m_layout->setContentsMargins(14, 12, 14, 12);
    m_layout->setSpacing(16);
    m_layout->addWidget(m_text, 1);
    m_layout->addWidget(accessory, 0);
    nameControls();
}

void SettingsRow::nameControls() {
    // The row's title names its controls, and its subtitle describes them: a drop-down is "Language",
    // not its value; "Change" is "Change Dictation Shortcut". The help is the description of the info
    // icon, the Tab stop just before them: a screen reader reads it there once, not again on the control.
    const QString description = m_spokenSubtitle.isEmpty() ? m_subtitle->text() : m_spokenSubtitle;
    for (QWidget* control : m_accessory->findChildren<QWidget*>()) {
        if (control->property(DashboardLook::segmentsProperty).toBool()) {
            if (control->accessibleName().isEmpty())
                control->setAccessibleName(m_rowID);
            continue;
        }
        if (!(control->focusPolicy() & Qt::TabFocus) && !qobject_cast<QAbstractButton*>(control))
            continue;
        // A drop-down's popup list and its items belong to the drop-down.
        bool insideDropDown = false;
        for (QWidget* up = control->parentWidget(); up && up != m_accessory; up = up->parentWidget())
            insideDropDown = insideDropDown || qobject_cast<QComboBox*>(up);
        if (insideDropDown)
            continue;
        const bool segment = control->parentWidget() &&
                             control->parentWidget()->property(DashboardLook::segmentsProperty).toBool();
        auto* button = qobject_cast<QAbstractButton*>(control);
        if (button && !segment && !qobject_cast<QCheckBox*>(control)) {
            // A button that already says it ("Check for Updates…" in "Updates") keeps its text.
            if (control->accessibleName().isEmpty() && !button->text().contains(m_rowID, Qt::CaseInsensitive))
                DashboardAccessible::setSubject(control, m_rowID);
        } else if (auto* combo = qobject_cast<QComboBox*>(control)) {
            // A drop-down with a label of its own ("Typing delay") keeps that name.
            const bool byRow = combo->accessibleName().isEmpty() || combo->property("rowNamed").toBool();
            DashboardAccessible::nameByLabel(combo, byRow ? m_rowID : combo->accessibleName());
            combo->setProperty("rowNamed", byRow);
        } else if (control->accessibleName().isEmpty() &&
                   (qobject_cast<QAbstractSlider*>(control) || qobject_cast<QLineEdit*>(control) ||
                    qobject_cast<QAbstractSpinBox*>(control) || qobject_cast<QCheckBox*>(control))) {
            control->setAccessibleName(m_rowID);
        }
        if (control->accessibleDescription().isEmpty() || control->property("rowDescription").toBool()) {
            control->setAccessibleDescription(description);
            control->setProperty("rowDescription", true);
        }
    }
}

QString SettingsRow::subtitle() const {
    return m_subtitle->text();
}

void SettingsRow::setSubtitle(const QString& subtitle, const QString& spoken) {
    if (m_subtitle->text() != subtitle || m_spokenSubtitle != spoken) {
        m_subtitle->setText(subtitle);
        m_spokenSubtitle = spoken;
        nameControls();
    }
}

void SettingsRow::resizeEvent(QResizeEvent* event) {
    arrange(event->size().width());
    QWidget::resizeEvent(event);
}

void SettingsRow::arrange(int width) {
    // Side by side, the title must fit on its line next to the control and a spacer of 12, and the
    // subtitle must keep a readable measure (not a word or two a line).
    constexpr int kSubtitleMeasure = 240;
    const int icon = m_helpIcon ? 6 + m_helpIcon->width() : 0;
    const int subtitle =
        m_subtitle->text().isEmpty()
            ? 0
            : std::min(m_subtitle->fontMetrics().horizontalAdvance(m_subtitle->text()), kSubtitleMeasure);
    const int text = std::max(m_title->sizeHint().width() + icon + 12, subtitle);
    const int need = 28 + text + 16 + m_accessory->sizeHint().width();
    const RowArrangement next = rowArrangement(width, need, m_arrangement);
    if (next == m_arrangement)
        return;
    m_arrangement = next;
    m_layout->setDirection(next == RowArrangement::Horizontal ? QBoxLayout::LeftToRight
                                                              : QBoxLayout::TopToBottom);
    m_layout->setSpacing(next == RowArrangement::Horizontal ? 16 : 12);
    // A control of several lines keeps them to the edge the control sits on: the trailing edge beside
    // the text, the leading edge below it (so they line up with the controls of the other rows).
    if (auto* lines = qobject_cast<QBoxLayout*>(m_accessory->layout());
        lines && lines->direction() == QBoxLayout::TopToBottom) {
        const Qt::Alignment edge = next == RowArrangement::Horizontal ? Qt::AlignRight : Qt::AlignLeft;
        for (int i = 0; i < lines->count(); ++i) {
            if (QWidget* line = lines->itemAt(i)->widget(); line && lines->itemAt(i)->alignment()) {
                lines->setAlignment(line, edge);
            }
        }
    }
}

void SettingsRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
    painter.fillPath(path, QColor(255, 255, 255, 158));
    painter.setPen(QPen(QColor(0, 0, 0, 10), 1));
    painter.drawPath(path);
}
