#include "FocusRing.h"

#include "DashboardLook.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPaintEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QSlider>
#include <QTextEdit>
#include <QToolButton>

namespace {
constexpr double kDefaultRadius = 10;

// The ring of `widget`, painted after (over) the widget's own painting.
void paintRing(QWidget* widget) {
    QPainter painter(widget);
    painter.setRenderHint(QPainter::Antialiasing);
    const QVariant wanted = widget->property("focusRingRadius");
    const QRectF outer = QRectF(widget->rect()).adjusted(1, 1, -1, -1);
    const double radius =
        qMin(wanted.isValid() ? wanted.toDouble() : kDefaultRadius, qMin(outer.height(), outer.width()) / 2);
    QColor accent = DashboardPalette::accentColor();
    accent.setAlphaF(0.9);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(accent, 2));
    painter.drawRoundedRect(outer, radius, radius);
    const QRectF inner = outer.adjusted(1.5, 1.5, -1.5, -1.5);
    const double innerRadius = qMax(0.0, radius - 1.5);
    painter.setPen(QPen(DashboardPalette::white(0.9), 1));
    painter.drawRoundedRect(inner, innerRadius, innerRadius);
}
// Widgets whose focus the window's style sheet (or their own painting) already shows.
bool hasOwnFocusLook(const QWidget* widget) {
    return qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QComboBox*>(widget) ||
           qobject_cast<const QAbstractSpinBox*>(widget) || qobject_cast<const QPlainTextEdit*>(widget) ||
           qobject_cast<const QTextEdit*>(widget) || qobject_cast<const QSlider*>(widget) ||
           qobject_cast<const QToolButton*>(widget) || widget->inherits("DashboardSwitch") ||
           widget->property("ownFocusRing").toBool();
}

// A transparent layer over a focused widget's content that draws the ring.
class RingOverlay : public QWidget {
public:
    explicit RingOverlay(QWidget* target) : QWidget(target) {
        setObjectName(QStringLiteral("focusRingOverlay"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
        const QVariant radius = target->property("focusRingRadius");
        if (radius.isValid()) {
            setProperty("focusRingRadius", radius);
        }
    }

protected:
    void paintEvent(QPaintEvent*) override { paintRing(this); }
};
} // namespace

bool FocusRing::showsFocus(const QWidget* widget) {
    if (!widget || hasOwnFocusLook(widget)) {
        return widget != nullptr;
    }
    if (qobject_cast<const QAbstractButton*>(widget)) {
        return true; // painted over the button after its own painting
    }
    const auto* overlay =
        widget->findChild<const QWidget*>(QStringLiteral("focusRingOverlay"), Qt::FindDirectChildrenOnly);
    return overlay && overlay->isVisible() && overlay->geometry() == widget->rect();
}

FocusRing* FocusRing::install(QWidget* root) {
    return new FocusRing(root);
}

FocusRing::FocusRing(QWidget* root) : QObject(root), m_root(root) {
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { follow(now); });
    follow(QApplication::focusWidget());
}

bool FocusRing::wants(const QWidget* widget) const {
    return widget && m_root->isAncestorOf(widget) && !hasOwnFocusLook(widget);
}

void FocusRing::placeOverlay() {
    if (!m_current || qobject_cast<QAbstractButton*>(m_current.data())) {
        delete m_overlay;
        return;
    }
    if (!m_overlay || m_overlay->parentWidget() != m_current) {
        delete m_overlay;
        m_overlay = new RingOverlay(m_current);
    }
    m_overlay->setGeometry(m_current->rect());
    m_overlay->setVisible(m_fromKeyboard && m_current->hasFocus());
    m_overlay->raise();
}

void FocusRing::follow(QWidget* now) {
    QWidget* next = wants(now) ? now : nullptr;
    if (next == m_current) {
        return;
    }
    if (m_current) {
        m_current->removeEventFilter(this);
        m_current->update();
    }
    m_current = next;
    if (m_current) {
        // Qt marks the window when a focus change comes from Tab, Shift+Tab or a shortcut.
        m_fromKeyboard = QGuiApplication::mouseButtons() == Qt::NoButton &&
                         m_current->window()->testAttribute(Qt::WA_KeyboardFocusChange);
        m_current->installEventFilter(this);
        m_current->update();
    }
    placeOverlay();
}

bool FocusRing::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_current) {
        return QObject::eventFilter(watched, event);
    }
    auto* widget = static_cast<QWidget*>(watched);
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        if (m_fromKeyboard) {
            m_fromKeyboard = false;
            widget->update();
            placeOverlay();
        }
        return false;
    case QEvent::KeyPress: {
        // Back on the keyboard (Space on a clicked button): the ring shows again.
        if (!m_fromKeyboard) {
            m_fromKeyboard = true;
            widget->update();
            placeOverlay();
        }
        // Return and Enter press a focused button as Space does (Qt leaves them to dialogs' default
        // buttons, and the window has none).
        const auto* key = static_cast<QKeyEvent*>(event);
        auto* button = qobject_cast<QAbstractButton*>(widget);
        if (button && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            !(key->modifiers() & ~Qt::KeypadModifier) && button->isEnabled()) {
            button->click();
            return true;
        }
        return false;
    }
    case QEvent::Resize:
        placeOverlay();
        return false;
    case QEvent::Paint: {
        if (!qobject_cast<QAbstractButton*>(widget)) {
            return false; // the overlay draws the ring above the content
        }
        // The button paints itself first; the ring goes on top.
        const bool handled = static_cast<QObject*>(widget)->event(event); // QObject::event is public
        if (m_fromKeyboard && widget->hasFocus()) {
            paintRing(widget);
        }
        return handled;
    }
    default:
        return false;
    }
}
