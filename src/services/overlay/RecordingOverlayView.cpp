#include "RecordingOverlayView.h"

#include "RecordingOverlayMath.h"
#include "WindowPixelWriter.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QConicalGradient>
#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWindow>

#include <cmath>

namespace {
constexpr double kPaddingX = 12.0;
constexpr double kBarWidth = 3.0;
constexpr double kBarSpacing = 3.0;
constexpr double kBarsWidth =
    RecordingOverlayMath::kBarCount * kBarWidth + (RecordingOverlayMath::kBarCount - 1) * kBarSpacing;
constexpr double kRingSpacing = 8.0;
constexpr double kRingSize = 12.0;
constexpr double kRingLineWidth = 1.8;
constexpr double kCornerRadius = 15.0;

QColor white(double opacity) {
    return QColor::fromRgbF(1.0f, 1.0f, 1.0f, float(opacity));
}

// The pill as a screen reader sees it: a notification that shows while a phase runs, named by the phase.
// (The window stays mapped between dictations, cut to nothing: "showing" follows the phase, not the map.)
class OverlayAccessible final : public QAccessibleWidget {
public:
    explicit OverlayAccessible(RecordingOverlayView* view)
        : QAccessibleWidget(view, QAccessible::Notification) {}
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name)
            return static_cast<const RecordingOverlayView*>(widget())->spokenState();
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        if (static_cast<const RecordingOverlayView*>(widget())->state() ==
            RecordingOverlayController::OverlayState::Hidden)
            state.invisible = true;
        return state;
    }
};

QAccessibleInterface* overlayFactory(const QString&, QObject* object) {
    if (auto* view = qobject_cast<RecordingOverlayView*>(object))
        return new OverlayAccessible(view);
    return nullptr;
}
} // namespace

// Not managed by the window manager (X11BypassWindowManagerHint): a manager would wrap the pill in a frame
// window of its own that takes the clicks meant for the window below, could give it the focus, and keeps
// it on one workspace. Unmanaged, it sits exactly where it is put, on every workspace, and the X server
// sends the clicks through its empty input shape (WindowTransparentForInput).
RecordingOverlayView::RecordingOverlayView(std::shared_ptr<WindowPixelWriter> pixels)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput |
                           Qt::X11BypassWindowManagerHint),
      m_pixels(std::move(pixels)) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setWindowTitle(QStringLiteral("Quillvane recording overlay"));
    static const bool factory = [] {
        QAccessible::installFactory(overlayFactory);
        return true;
    }();
    Q_UNUSED(factory);
    setFixedSize(kWidth, kHeight);
}

void RecordingOverlayView::setState(RecordingOverlayController::OverlayState state) {
    if (m_state != state) {
        m_state = state;
        updateMask();
        update();
        // Each phase is announced as the pill shows it: the new name, then the object showing (a screen
        // reader speaks a notification as it becomes showing).
        if (state != RecordingOverlayController::OverlayState::Hidden) {
            m_lastShownState = state;
            QAccessibleEvent name(this, QAccessible::NameChanged);
            QAccessible::updateAccessibility(&name);
        }
        QAccessibleEvent shown(this, state == RecordingOverlayController::OverlayState::Hidden
                                         ? QAccessible::ObjectHide
                                         : QAccessible::ObjectShow);
        QAccessible::updateAccessibility(&shown);
    }
}

QString RecordingOverlayView::spokenState() const {
    switch (m_lastShownState) {
    case RecordingOverlayController::OverlayState::Recording:
        return QStringLiteral("Recording");
    case RecordingOverlayController::OverlayState::Processing:
        return QStringLiteral("Transcribing");
    case RecordingOverlayController::OverlayState::Hidden:
        break;
    }
    return {};
}

void RecordingOverlayView::setShapedToPill(bool shaped) {
    if (m_shapedToPill != shaped) {
        m_shapedToPill = shaped;
        updateMask();
    }
}

void RecordingOverlayView::updateMask() {
    if (!m_shapedToPill) {
        clearMask();
        return;
    }
    if (m_state == RecordingOverlayController::OverlayState::Hidden) {
        // Nothing of the window shows. (An empty region would clear the mask: use one outside it.)
        setMask(QRegion(width(), height(), 1, 1));
        return;
    }
    QPainterPath shape;
    shape.addRoundedRect(pillRect(), kCornerRadius, kCornerRadius);
    setMask(QRegion(shape.toFillPolygon().toPolygon()));
}

QRectF RecordingOverlayView::pillRect() const {
    const bool processing = m_state == RecordingOverlayController::OverlayState::Processing;
    const double contentWidth = processing ? kBarsWidth + kRingSpacing + kRingSize : kBarsWidth;
    const double pillWidth = contentWidth + 2 * kPaddingX;
    return QRectF((width() - pillWidth) / 2.0, 0.0, pillWidth, height());
}

void RecordingOverlayView::setLevel(double normalizedLevel) {
    if (m_level != normalizedLevel) {
        m_level = normalizedLevel;
        update();
    }
}

void RecordingOverlayView::showLevel(double normalizedLevel, double phase) {
    if (m_level == normalizedLevel && m_phase == phase) {
        return;
    }
    m_level = normalizedLevel;
    m_phase = phase;
    if (isVisible() && barsDifferVisiblyFromShown() && !putBars()) {
        // Only the bars move: the rest of the pill is neither painted again nor sent to the X server.
        repaint(barsRect());
    }
}

// The part of the window the bars cover, drawn as paintEvent draws it, in the window's device pixels (a
// whole number of them around the bars at any scale), and put into the window. The toolkit's copy of the
// window keeps its older bars until it paints them again itself, from the same state.
bool RecordingOverlayView::putBars() {
    QWindow* window = windowHandle();
    if (!m_pixels || !window || !showsPill()) {
        return false;
    }
    const std::optional<QImage::Format> format = m_pixels->formatFor(*window);
    if (!format) {
        return false;
    }
    const qreal ratio = devicePixelRatioF();
    const QRectF bars = barsRect();
    const QRect device = QRectF(bars.topLeft() * ratio, bars.size() * ratio).toAlignedRect();
    if (m_barsFrame.size() != device.size() || m_barsFrame.format() != *format) {
        m_barsFrame = QImage(device.size(), *format);
    }
    m_barsFrame.setDevicePixelRatio(ratio);
    {
        QPainter painter(&m_barsFrame);
        painter.translate(-QPointF(device.topLeft()) / ratio);
        paintPill(painter);
    }
    if (!m_pixels->put(*window, m_barsFrame, device.topLeft())) {
        return false;
    }
    m_shownBars = barsAt(m_level, m_phase);
    return true;
}

RecordingOverlayView::Bars RecordingOverlayView::barsAt(double level, double phase) {
    Bars bars;
    for (int i = 0; i < RecordingOverlayMath::kBarCount; ++i) {
        bars.heights[std::size_t(i)] = RecordingOverlayMath::barHeight(level, i, phase);
        bars.opacities[std::size_t(i)] = RecordingOverlayMath::barOpacity(level, i);
    }
    return bars;
}

// Each new frame is drawn and sent to the X server (and a repaint through Qt with shared memory also waits
// for the server to have read the last frame before it paints over it): a change nobody could see is not
// worth one.
bool RecordingOverlayView::barsDifferVisiblyFromShown() const {
    if (!m_shownBars) {
        return true;
    }
    constexpr double kInvisibleEdgeShift = 0.25; // device pixels, at either end of a bar
    constexpr double kInvisibleOpacityChange = 1.0 / 128.0;
    const Bars next = barsAt(m_level, m_phase);
    const double pixels = devicePixelRatioF();
    for (std::size_t i = 0; i < next.heights.size(); ++i) {
        if (std::abs(next.heights[i] - m_shownBars->heights[i]) / 2.0 * pixels >= kInvisibleEdgeShift ||
            std::abs(next.opacities[i] - m_shownBars->opacities[i]) >= kInvisibleOpacityChange) {
            return true;
        }
    }
    return false;
}

QRect RecordingOverlayView::barsRect() const {
    const QRectF pill = pillRect();
    const double tallest = RecordingOverlayMath::kTallestBar;
    return QRectF(pill.left() + kPaddingX, pill.center().y() - tallest / 2.0, kBarsWidth, tallest)
        .adjusted(-1.0, -1.0, 1.0, 1.0) // the antialiased edges
        .toAlignedRect();
}

void RecordingOverlayView::setPhase(double phase) {
    m_phase = phase;
    // Only moving parts need a repaint: rippling bars or the ring.
    if (m_level > RecordingOverlayMath::kQuietLevel ||
        m_state == RecordingOverlayController::OverlayState::Processing) {
        update();
    }
}

void RecordingOverlayView::setPillOpacity(double opacity) {
    if (m_pillOpacity != opacity) {
        m_pillOpacity = opacity;
        update();
    }
}

void RecordingOverlayView::paintEvent(QPaintEvent* event) {
    if (!showsPill()) {
        m_shownBars.reset();
    } else if (event->region().contains(barsRect())) {
        m_shownBars = barsAt(m_level, m_phase);
    } else if (event->region().intersects(barsRect())) {
        m_shownBars.reset(); // part of the bars new, part old
    }
    QPainter painter(this);
    paintPill(painter);
}

// The whole window as it shows now (the painter's clip says which part is drawn).
void RecordingOverlayView::paintPill(QPainter& painter) {
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(rect(), Qt::transparent);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    if (!showsPill()) {
        return;
    }
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(m_pillOpacity);

    const QRectF pill = pillRect();
    painter.drawImage(pill.topLeft(), pillImage(pill.size(), devicePixelRatioF()));

    const double centreY = pill.center().y();
    const double left = pill.left() + kPaddingX;
    paintBars(painter, left, centreY);
    if (m_state == RecordingOverlayController::OverlayState::Processing) {
        paintRing(painter, QPointF(left + kBarsWidth + kRingSpacing + kRingSize / 2.0, centreY));
    }
}

void RecordingOverlayView::hideEvent(QHideEvent* event) {
    m_shownBars.reset(); // shown again, the window is painted whole
    QWidget::hideEvent(event);
}

// The pill itself, drawn once per size: an antialiased fill this large is split across Qt's painting
// threads, which would wake them with every frame, whereas copying the image is a plain blend.
const QImage& RecordingOverlayView::pillImage(const QSizeF& size, qreal devicePixelRatio) {
    const QSize pixels = (size * devicePixelRatio).toSize();
    if (m_pillImage.size() == pixels && m_pillImage.devicePixelRatio() == devicePixelRatio) {
        return m_pillImage;
    }
    m_pillImage = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    m_pillImage.setDevicePixelRatio(devicePixelRatio);
    m_pillImage.fill(Qt::transparent);
    QPainter painter(&m_pillImage);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(QPointF(0, 0), size).adjusted(0.5, 0.5, -0.5, -0.5), kCornerRadius - 0.5,
                         kCornerRadius - 0.5);
    painter.fillPath(shape, QColor::fromRgbF(0.0f, 0.0f, 0.0f, 0.88f));
    painter.strokePath(shape, QPen(white(0.07), 1.0));
    return m_pillImage;
}

void RecordingOverlayView::paintBars(QPainter& painter, double left, double centreY) const {
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < RecordingOverlayMath::kBarCount; ++i) {
        const double barHeight = RecordingOverlayMath::barHeight(m_level, i, m_phase);
        const QRectF bar(left + i * (kBarWidth + kBarSpacing), centreY - barHeight / 2.0, kBarWidth,
                         barHeight);
        painter.setBrush(white(RecordingOverlayMath::barOpacity(m_level, i)));
        painter.drawRoundedRect(bar, kBarWidth / 2.0, kBarWidth / 2.0);
    }
}

void RecordingOverlayView::paintRing(QPainter& painter, const QPointF& centre) const {
    const double radius = (kRingSize - kRingLineWidth) / 2.0;
    const QRectF circle(-radius, -radius, 2 * radius, 2 * radius);
    painter.save();
    painter.translate(centre);
    painter.setBrush(Qt::NoBrush);

    QPen track(white(0.14), kRingLineWidth);
    track.setCapStyle(Qt::FlatCap);
    painter.setPen(track);
    painter.drawEllipse(circle);

    // The arc runs clockwise from 0.12 to 0.68 of the circle, brightening towards its head, and turns
    // with the phase. Qt's angles and conical gradients run counter-clockwise, hence the mirrored stops.
    painter.rotate(m_phase * 1.15 * 180.0 / M_PI);
    QConicalGradient gradient(QPointF(0, 0), 0.0);
    gradient.setColorAt(0.0, white(0.95));
    gradient.setColorAt(0.5, white(0.55));
    gradient.setColorAt(1.0, white(0.18));
    QPen arc(QBrush(gradient), kRingLineWidth);
    arc.setCapStyle(Qt::RoundCap);
    painter.setPen(arc);
    constexpr int kSixteenthsPerTurn = 360 * 16;
    painter.drawArc(circle, -int(0.12 * kSixteenthsPerTurn), -int((0.68 - 0.12) * kSixteenthsPerTurn));
    painter.restore();
}
