#pragma once

#include "RecordingOverlayController.h"

#include "RecordingOverlayMath.h"

#include <QImage>
#include <QWidget>

#include <array>
#include <memory>
#include <optional>

class WindowPixelWriter;

// The recording overlay's window: a dark pill with eight level bars while recording, and the bars with a
// spinning ring while processing. Frameless, always on top, click-through, and never focused or
// activated. It only paints what the controller tells it. To assistive technology it is a notification
// named by its phase ("Recording", "Transcribing"), announced as each phase begins.
class RecordingOverlayView : public QWidget {
    Q_OBJECT

public:
    static constexpr int kWidth = 92;
    static constexpr int kHeight = 30;

    // With `pixels`, a new level's bars go straight into the window (see showLevel).
    explicit RecordingOverlayView(std::shared_ptr<WindowPixelWriter> pixels = nullptr);

    void setState(RecordingOverlayController::OverlayState state);
    RecordingOverlayController::OverlayState state() const { return m_state; }
    // What the pill says to assistive technology: "Recording" or "Transcribing". Once hidden it keeps the
    // last phase's name: a screen reader may read the name after a short phase has already ended.
    QString spokenState() const;
    void setLevel(double normalizedLevel);
    void setPhase(double phase);
    // Both at once, painted at once (not on a later turn of the event loop), unless no bar would change
    // visibly from what the screen shows (by a quarter of a pixel at either end, or 1/128 in opacity): a
    // voice's pauses and a quiet room's hiss repaint nothing until the bars have moved that far. The bars
    // are drawn as a repaint would draw them and put straight into the window where the pixel writer
    // can, else repainted through the toolkit.
    void showLevel(double normalizedLevel, double phase);
    void setPillOpacity(double opacity);
    double pillOpacity() const { return m_pillOpacity; }
    // Without a compositing manager, translucent pixels show black: cut the window to the pill's shape.
    void setShapedToPill(bool shaped);

protected:
    void paintEvent(QPaintEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QRectF pillRect() const;
    QRect barsRect() const; // what the bars cover at their tallest
    const QImage& pillImage(const QSizeF& size, qreal devicePixelRatio);
    void updateMask();
    void paintPill(class QPainter& painter);
    void paintBars(class QPainter& painter, double left, double centreY) const;
    bool putBars(); // false when the writer cannot take them
    bool showsPill() const {
        return m_state != RecordingOverlayController::OverlayState::Hidden && m_pillOpacity > 0.0;
    }

    // The bars' heights and opacities at a level and phase.
    struct Bars {
        std::array<double, RecordingOverlayMath::kBarCount> heights{};
        std::array<double, RecordingOverlayMath::kBarCount> opacities{};
    };
    static Bars barsAt(double level, double phase);
    bool barsDifferVisiblyFromShown() const;
    void paintRing(class QPainter& painter, const QPointF& centre) const;

    std::shared_ptr<WindowPixelWriter> m_pixels;
    RecordingOverlayController::OverlayState m_state = RecordingOverlayController::OverlayState::Hidden;
    RecordingOverlayController::OverlayState m_lastShownState =
        RecordingOverlayController::OverlayState::Hidden;
    double m_level = 0.0;
    double m_phase = 0.0;
    double m_pillOpacity = 0.0;
    bool m_shapedToPill = false;
    QImage m_pillImage; // the pill's background at its current size
    QImage m_barsFrame; // the bars' part of the window, as last put
    // The bars as the screen shows them, from the last paint that covered all of them; none while the
    // screen shows no bars or only part of a repaint.
    std::optional<Bars> m_shownBars;
};
