/*
 * Supplies the dashboard's whole look: colours, desktop-scaled fonts, one style sheet for standard
 * Qt controls, focus-ring and sheet-frame painting, and the painted widgets built on them (sheets,
 * cards, headers, buttons, a switch). Every rounded shape goes through fillRounded, which first
 * tries to assemble the shape from a small cached tile (a static map shared by all painting here)
 * and falls back to an antialiased path fill when the painter's transform or the rectangle does
 * not land on whole pixels. Fonts are scaled by the desktop font's size relative to a 9 pt design
 * size, so every size given here is a design size. PageHeader lays out its two children by hand,
 * and its heightForWidth and place() must agree on when they stack.
 */
#include "DashboardLook.h"

#include "DashboardAccessible.h"
#include "ElidedLabel.h"

#include <QEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

// The look's images (the drop-down chevron), compiled into this static library.
static void initLookResources() {
    // Q_INIT_RESOURCE cannot be used inside a namespace, so it sits in this file-scope function;
    // styleSheet calls it before returning rules that refer to the chevron image by resource path.
    Q_INIT_RESOURCE(look);
}

namespace {
// Components and alpha are fractions from 0 to 1; alpha defaults to opaque.
QColor rgb(double r, double g, double b, double a = 1.0) {
    return QColor::fromRgbF(r, g, b, a);
}

// A default-constructed QColor is invalid, so passing no stroke skips the outline. The 1-pixel pen
// is centred on the path, half inside and half outside, which is why callers that stroke inset
// their rect by 0.5.
void fillRoundedPath(QPainter& painter, const QRectF& rect, double radius, const QColor& fill,
                     const QColor& stroke) {
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    painter.fillPath(path, fill);
    if (stroke.isValid()) {
        painter.setPen(QPen(stroke, 1.0));
        painter.drawPath(path);
    }
}

// A rounded rectangle at its smallest, drawn once per look: a square of 2k + 1 pixels whose quarters are
// the corners and whose middle row and column are the straight edges, as wide as any larger rectangle's.
struct RoundedTile {
    // Drawn at device resolution (side times devicePixelRatio pixels) with the ratio set, so its
    // painter works in logical units while copies read device pixels.
    QImage image;
    int corner = 0; // k, in pixels
};

// The cache key holds everything that changes the tile's pixels. The stroke's validity is stored
// next to its colour because an invalid stroke draws nothing. The returned reference points into
// the static map: it stays valid across later inserts but not across the wholesale clear below, so
// it must be used before the next call.
const RoundedTile& roundedTile(double radius, double inset, const QColor& fill, const QColor& stroke,
                               int devicePixelRatio) {
    using Key = std::tuple<double, double, quint64, quint64, bool, int>;
    static std::map<Key, RoundedTile> tiles;
    const Key key{radius,           inset,           quint64(fill.rgba64()), quint64(stroke.rgba64()),
                  stroke.isValid(), devicePixelRatio};
    if (const auto found = tiles.find(key); found != tiles.end()) {
        return found->second;
    }
    if (tiles.size() >= 64) {
        tiles.clear(); // looks come and go (a pressed button): keep the cache small
    }
    RoundedTile tile;
    // Past the corner's curve, its antialiased edge and half the outline, every row and column is straight.
    tile.corner = int(std::ceil(radius + inset + 1.0));
    const int side = 2 * tile.corner + 1;
    tile.image = QImage(QSize(side, side) * devicePixelRatio, QImage::Format_ARGB32_Premultiplied);
    tile.image.setDevicePixelRatio(devicePixelRatio);
    tile.image.fill(Qt::transparent);
    QPainter painter(&tile.image);
    // The tile gets the same fractional inset on all sides as the caller's rect, so its outline
    // sits on the same half-pixel.
    fillRoundedPath(painter, QRectF(0, 0, side, side).adjusted(inset, inset, -inset, -inset), radius, fill,
                    stroke);
    painter.end();
    // emplace returns the iterator to the stored node; the tile is moved in, not copied.
    return tiles.emplace(key, std::move(tile)).first->second;
}

// A large rounded rectangle (a card, a list's background) painted from its corners and edges: an
// antialiased fill of the whole shape costs as much as the shape is large, however little of it was
// exposed, whereas copies and a plain fill cost only what the paint's clip lets through.
bool fillRoundedFromTile(QPainter& painter, const QRectF& rect, double radius, const QColor& fill,
                         const QColor& stroke) {
    // inset is the rect's fractional offset from whole pixels. Example: rect (0.5, 0.5, 99 × 39)
    // gives outer (0, 0, 100 × 40) and inset 0.5.
    const QRect outer = rect.toAlignedRect();
    const double inset = rect.left() - outer.left();
    // Logical to device pixels: the device's scale and any offset (a widget rendered into an image).
    const QTransform transform = painter.deviceTransform();
    // m11 is the horizontal scale; m22 must match it for the tile to be valid on both axes.
    const double ratio = transform.m11();
    // Only where the copies land on whole pixels: the same integral scale both ways, whole-pixel offsets,
    // the same inset on every side.
    if (transform.type() > QTransform::TxScale || ratio != transform.m22() || ratio != std::round(ratio) ||
        ratio < 1.0 || transform.dx() != std::round(transform.dx()) ||
        transform.dy() != std::round(transform.dy()) || (inset != 0.0 && inset != 0.5) ||
        rect.top() - outer.top() != inset || outer.right() + 1 - rect.right() != inset ||
        outer.bottom() + 1 - rect.bottom() != inset) {
        // False makes fillRounded paint the path instead, so the shape is still drawn.
        return false;
    }
    // The check above proved the ratio is a whole number of at least 1.
    const int pixels = int(ratio);
    const RoundedTile& tile = roundedTile(radius, inset, fill, stroke, pixels);
    const int k = tile.corner;
    // The shape needs at least two corners and one straight pixel per axis; with k = 12 anything
    // under 25 × 25 goes to the path fill.
    if (outer.width() < 2 * k + 1 || outer.height() < 2 * k + 1) {
        return false;
    }
    const int x0 = outer.left();
    const int y0 = outer.top();
    // Example with outer (0, 0, 100 × 40) and k = 12: x1 = 88, y1 = 28, midWidth = 76, midHeight =
    // 16.
    const int x1 = outer.right() + 1 - k; // the right corners' left edge
    const int y1 = outer.bottom() + 1 - k;
    const int midWidth = x1 - (x0 + k);
    const int midHeight = y1 - (y0 + k);
    const QImage& image = tile.image;
    // Destination is in logical coordinates; the source rect is scaled by pixels to address the
    // tile's device pixels. Stretching a one-pixel-wide source gives the straight edges.
    auto copy = [&](int x, int y, int w, int h, int sx, int sy, int sw, int sh) {
        painter.drawImage(QRectF(x, y, w, h), image,
                          QRectF(sx * pixels, sy * pixels, sw * pixels, sh * pixels));
    };
    // The four corners, each a k × k quarter of the tile, skipping its middle row and column
    // (index k).
    copy(x0, y0, k, k, 0, 0, k, k);
    copy(x1, y0, k, k, k + 1, 0, k, k);
    copy(x0, y1, k, k, 0, k + 1, k, k);
    copy(x1, y1, k, k, k + 1, k + 1, k, k);
    // Top and bottom edges stretch the tile's middle column; the left and right edges below
    // stretch its middle row.
    copy(x0 + k, y0, midWidth, k, k, 0, 1, k);
    copy(x0 + k, y1, midWidth, k, k, k + 1, 1, k);
    copy(x0, y0 + k, k, midHeight, 0, k, k, 1);
    copy(x1, y0 + k, k, midHeight, k + 1, k, k, 1);
    // The interior is plain fill: no curve or outline reaches past k, so one rectangle fill
    // matches the path fill there.
    painter.fillRect(QRect(x0 + k, y0 + k, midWidth, midHeight), fill);
    return true;
}

// Both paths draw the same shape; the tile path only touches what the paint's clip lets through.
void fillRounded(QPainter& painter, const QRectF& rect, double radius, const QColor& fill,
                 const QColor& stroke = {}) {
    painter.setRenderHint(QPainter::Antialiasing);
    if (!fillRoundedFromTile(painter, rect, radius, fill, stroke)) {
        fillRoundedPath(painter, rect, radius, fill, stroke);
    }
}

// One font for all buttons; dashboardButtonSize measures with it too, so a hint matches what
// paintEvent draws.
QFont buttonFont() {
    return DashboardFonts::font(13, QFont::DemiBold);
}
} // namespace

namespace DashboardPalette {
QColor shellBackground() {
    return rgb(0.94, 0.96, 0.99);
}
QColor sidebarBackground() {
    return rgb(0.08, 0.12, 0.20);
}
QColor contentCanvas() {
    return white(0.96);
}
QColor surfaceBackground() {
    return rgb(0.97, 0.98, 0.995);
}
// A diagonal gradient from the rect's top-left to bottom-right, so it follows whatever rect the
// caller paints.
QLinearGradient heroBackground(const QRectF& rect) {
    QLinearGradient gradient(rect.topLeft(), rect.bottomRight());
    gradient.setColorAt(0.0, rgb(0.10, 0.23, 0.56));
    gradient.setColorAt(1.0, rgb(0.18, 0.39, 0.86));
    return gradient;
}
QColor titleColor() {
    return rgb(0.14, 0.14, 0.16);
}
QColor bodyColor() {
    return rgb(0.30, 0.30, 0.34);
}
QColor mutedColor() {
    // #5A5A64: 4.5:1 or more as rendered (small text's antialiased strokes come out lighter than the
    // colour) on every card and tint it is drawn on, the accent's 10 % tint included.
    return QColor(0x5A, 0x5A, 0x64);
}
QColor accentColor() {
    return rgb(0.18, 0.39, 0.86);
}
QColor sidebarPrimaryText() {
    return white(0.96);
}
QColor sidebarSecondaryText() {
    return rgb(0.74, 0.81, 0.92);
}
QColor sidebarDivider() {
    return white(0.12);
}
QColor destructiveColor() {
    return QColor(0xD7, 0x2C, 0x20);
}
// white and black take only an opacity, for tints and outlines laid over other colours.
QColor white(double opacity) {
    return rgb(1, 1, 1, opacity);
}
QColor black(double opacity) {
    return rgb(0, 0, 0, opacity);
}

// The same roles go into all three groups so a window losing focus does not change colour; only
// the disabled texts are then overridden to the muted colour.
QPalette widgetPalette() {
    QPalette palette;
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::Window, shellBackground());
        palette.setColor(group, QPalette::WindowText, titleColor());
        palette.setColor(group, QPalette::Base, Qt::white);
        palette.setColor(group, QPalette::AlternateBase, surfaceBackground());
        palette.setColor(group, QPalette::Text, bodyColor());
        palette.setColor(group, QPalette::Button, Qt::white);
        palette.setColor(group, QPalette::ButtonText, titleColor());
        palette.setColor(group, QPalette::BrightText, Qt::white);
        palette.setColor(group, QPalette::Highlight, accentColor());
        palette.setColor(group, QPalette::HighlightedText, Qt::white);
        palette.setColor(group, QPalette::ToolTipBase, titleColor());
        palette.setColor(group, QPalette::ToolTipText, Qt::white);
        palette.setColor(group, QPalette::PlaceholderText, mutedColor());
        palette.setColor(group, QPalette::Link, accentColor());
        palette.setColor(group, QPalette::Light, Qt::white);
        palette.setColor(group, QPalette::Midlight, surfaceBackground());
        palette.setColor(group, QPalette::Mid, mutedColor());
        palette.setColor(group, QPalette::Dark, bodyColor());
        palette.setColor(group, QPalette::Shadow, black(0.3));
    }
    palette.setColor(QPalette::Disabled, QPalette::WindowText, mutedColor());
    palette.setColor(QPalette::Disabled, QPalette::Text, mutedColor());
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, mutedColor());
    return palette;
}
} // namespace DashboardPalette

namespace DashboardFonts {
// Example: a desktop font of 11 pt gives 11 / 9 ≈ 1.22. A font set in pixels reports a point size
// of -1, so the pixel branch is used (12 px design size), and a font with neither stays at 1. The
// result is clamped to 0.75–3.
double scale() {
    // Qt's generic theme (a desktop without one of its own) and the bare platforms give 9 pt.
    constexpr double kDesignPoints = 9.0;
    constexpr double kDesignPixels = 12.0;
    const QFont desktop = QGuiApplication::font();
    double factor = 1.0;
    if (desktop.pointSizeF() > 0) {
        factor = desktop.pointSizeF() / kDesignPoints;
    } else if (desktop.pixelSize() > 0) {
        factor = desktop.pixelSize() / kDesignPixels;
    }
    return std::clamp(factor, 0.75, 3.0);
}
int scaled(double pixels) {
    return qRound(pixels * scale());
}

QFont font(double pixelSize, QFont::Weight weight, Design design) {
    QFont font;
    switch (design) {
    case Design::Default:
        font.setFamilies(
            {QStringLiteral("Inter"), QStringLiteral("DejaVu Sans"), QStringLiteral("Sans Serif")});
        break;
    case Design::Rounded:
        font.setFamilies({QStringLiteral("Quicksand"), QStringLiteral("Inter"), QStringLiteral("DejaVu Sans"),
                          QStringLiteral("Sans Serif")});
        break;
    case Design::Serif:
        font.setFamilies(
            {QStringLiteral("DejaVu Serif"), QStringLiteral("Linux Libertine O"), QStringLiteral("Serif")});
        break;
    }
    // Example: 13 px at scale 1.22 is 15.9, rounded to 16; qMax keeps a tiny size or small scale
    // from reaching 0, which is not a valid pixel size.
    font.setPixelSize(qMax(1, qRound(pixelSize * scale())));
    // Quicksand is light by nature: one step heavier keeps rounded titles as strong as the others.
    font.setWeight(design == Design::Rounded && weight < QFont::Black
                       ? static_cast<QFont::Weight>(qMin(int(QFont::Black), int(weight) + 100))
                       : weight);
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}
QFont rounded(double pixelSize, QFont::Weight weight) {
    return font(pixelSize, weight, Design::Rounded);
}
QFont serif(double pixelSize, QFont::Weight weight) {
    return font(pixelSize, weight, Design::Serif);
}
} // namespace DashboardFonts

namespace DashboardLook {
// The leading dot in .QPushButton matches only that exact class, so the dashboard's QPushButton
// subclasses keep their own painting. The destructive and dashboardSegments rules select on widget
// properties set elsewhere.
QString styleSheet() {
    // One rule set for every standard control inside the window. Only exact classes and marked containers
    // are styled, so the dashboard's own painted widgets keep their fonts and sizes.
    initLookResources();
    // Text fields leave their text colour to the palette: a style-sheet colour would also set the
    // placeholder's, at half opacity (3.1:1); the palette's placeholder is the muted colour.
    return QStringLiteral(R"(
QComboBox, QLineEdit {
    background: white; border: 1px solid #8A8A94; border-radius: 8px;
    selection-background-color: #2E63DB; selection-color: white;
}
QComboBox { color: #242429; }
QComboBox { padding: 5px 28px 5px 10px; min-height: 18px; }
QLineEdit { padding: 6px 10px; }
QComboBox:hover, QLineEdit:hover { border-color: rgba(46, 99, 219, 115); }
QComboBox:focus, QComboBox:on, QLineEdit:focus { border-color: #2E63DB; }
QComboBox:disabled, QLineEdit:disabled { color: #73737D; background: rgba(255, 255, 255, 150); }
QComboBox::drop-down {
    subcontrol-origin: padding; subcontrol-position: center right; width: 26px;
    border: none; background: transparent;
}
QComboBox::down-arrow { image: url(:/dashboard/chevron.down.svg); width: 10px; height: 10px; }
QComboBox QAbstractItemView {
    background: white; color: #242429; border: 1px solid rgba(0, 0, 0, 34); outline: 0; padding: 4px;
    selection-background-color: rgba(46, 99, 219, 30); selection-color: #242429;
}
QPlainTextEdit {
    background: white; color: #242429; border: 1px solid #8A8A94; border-radius: 14px;
    selection-background-color: #2E63DB; selection-color: white;
}
QPlainTextEdit:focus { border-color: rgba(46, 99, 219, 150); }

.QPushButton {
    background: white; color: #242429; border: 1px solid rgba(0, 0, 0, 34); border-radius: 8px;
    padding: 6px 14px; font-weight: 600;
}
.QPushButton:hover { border-color: rgba(46, 99, 219, 115); }
.QPushButton:pressed { background: rgba(46, 99, 219, 26); }
.QPushButton:focus { border-color: #2E63DB; }
.QPushButton:disabled { color: #73737D; background: rgba(255, 255, 255, 150); border-color: rgba(0, 0, 0, 15); }
.QPushButton[destructive="true"] { color: #D72C20; }
.QPushButton[destructive="true"]:hover, .QPushButton[destructive="true"]:focus { border-color: rgba(215, 44, 32, 140); }
.QPushButton[destructive="true"]:pressed { background: rgba(215, 44, 32, 20); }
.QPushButton[destructive="true"]:disabled { color: rgba(215, 44, 32, 110); }

QWidget[dashboardSegments="true"] { background: rgba(0, 0, 0, 13); border-radius: 9px; }
QWidget[dashboardSegments="true"] > QPushButton {
    background: transparent; color: #4C4C57; border: 1px solid transparent; border-radius: 7px;
    padding: 4px 6px; font-weight: 400;
}
QWidget[dashboardSegments="true"] > QPushButton:hover { background: rgba(0, 0, 0, 13); }
QWidget[dashboardSegments="true"] > QPushButton:checked {
    background: white; color: #2E63DB; border-color: #6E6E78; font-weight: 700;
}
QWidget[dashboardSegments="true"] > QPushButton:focus { border-color: #2E63DB; }

QToolButton { background: transparent; border: 1px solid transparent; border-radius: 6px; padding: 4px; }
QToolButton:hover { background: rgba(0, 0, 0, 15); }
QToolButton:pressed { background: rgba(0, 0, 0, 26); }
QToolButton:focus { border-color: #2E63DB; }

QSlider::groove:horizontal { height: 4px; background: rgba(0, 0, 0, 26); border-radius: 2px; }
QSlider::sub-page:horizontal { background: #2E63DB; border-radius: 2px; }
QSlider::add-page:horizontal { background: rgba(0, 0, 0, 26); border-radius: 2px; }
QSlider::handle:horizontal {
    background: white; border: 1px solid rgba(0, 0, 0, 46); width: 16px; height: 16px; margin: -7px 0;
    border-radius: 9px;
}
QSlider::handle:horizontal:hover { border-color: rgba(46, 99, 219, 140); }
QSlider::handle:horizontal:focus { border: 2px solid #2E63DB; }
QSlider::sub-page:horizontal:disabled { background: #73737D; }

QScrollBar:vertical { background: transparent; width: 10px; margin: 0; }
QScrollBar:horizontal { background: transparent; height: 10px; margin: 0; }
QScrollBar::handle { background: rgba(0, 0, 0, 56); border-radius: 3px; margin: 2px; }
QScrollBar::handle:hover, QScrollBar::handle:pressed { background: rgba(0, 0, 0, 92); }
QScrollBar::handle:vertical { min-height: 32px; }
QScrollBar::handle:horizontal { min-width: 32px; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; border: none; background: none; }
QScrollBar::add-page, QScrollBar::sub-page { background: none; }

)");
}

// Qt sets WA_KeyboardFocusChange on the window when focus last moved by keyboard, so a widget
// focused by a mouse click shows no ring.
bool showsFocusRing(const QWidget* widget) {
    return widget->hasFocus() && widget->window()->testAttribute(Qt::WA_KeyboardFocusChange);
}

// Two concentric strokes: a 2-pixel accent band inset by 1 so it lies wholly inside rect, then a
// 1-pixel white line inside it. Each radius shrinks by its inset to stay concentric and is clamped
// at 0 for square shapes.
void paintFocusRing(QPainter& painter, const QRectF& rect, double radius) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    QColor band = DashboardPalette::accentColor();
    band.setAlphaF(0.75);
    painter.setPen(QPen(band, 2));
    painter.drawRoundedRect(rect.adjusted(1, 1, -1, -1), qMax(0.0, radius - 1), qMax(0.0, radius - 1));
    painter.setPen(QPen(DashboardPalette::white(0.9), 1));
    painter.drawRoundedRect(rect.adjusted(2.5, 2.5, -2.5, -2.5), qMax(0.0, radius - 2.5),
                            qMax(0.0, radius - 2.5));
    painter.restore();
}
// The 0.5 inset puts the 1-pixel outline on whole pixels inside the widget; the radius 14 matches
// the style sheet's QPlainTextEdit corners.
void paintSheetFrame(QPainter& painter, const QRectF& rect) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
    painter.fillPath(path, DashboardPalette::shellBackground());
    painter.setPen(QPen(DashboardPalette::black(0.08), 1));
    painter.drawPath(path);
    painter.restore();
}
} // namespace DashboardLook

// The width given is also the maximum width; the palette gives the sheet's standard controls the
// dashboard's colours.
DashboardSheet::DashboardSheet(int width, int height, QWidget* parent)
    : QWidget(parent), m_layout(new QVBoxLayout(this)), m_width(width), m_height(height) {
    m_layout->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    m_layout->setSpacing(kSpacing);
    setMaximumWidth(width);
    setPalette(DashboardPalette::widgetPalette());
}

// A height of 0 or less means the layout's height at the fixed width decides, so the sheet grows
// with its content.
QSize DashboardSheet::sizeHint() const {
    return {m_width, m_height > 0 ? m_height : m_layout->totalHeightForWidth(m_width)};
}

void DashboardSheet::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    DashboardLook::paintSheetFrame(painter, rect());
}

// Wrapped text is measured once per width and remembered, newest first, up to kRemembered widths;
// layouts ask the same widths repeatedly during one pass. The cache members are changed from this
// const method.
int DashboardLabel::heightForWidth(int width) const {
    if (!wordWrap()) {
        return QLabel::heightForWidth(width);
    }
    // What the height depends on besides the width: the text and the margins (a font or style change
    // forgets everything, below).
    const QMargins margins = contentsMargins() + QMargins(margin(), margin(), margin(), margin());
    // A new text or margin invalidates every stored height; only then are the new text and margins
    // recorded.
    if (m_measuredText != text() || m_measuredMargins != margins) {
        m_heights.clear();
        m_measuredText = text();
        m_measuredMargins = margins;
    }
    for (const auto& [known, height] : std::as_const(m_heights)) {
        if (known == width) {
            return height;
        }
    }
    const int height = QLabel::heightForWidth(width);
    // Prepending keeps the newest width first, so removeLast drops the least recently measured
    // one.
    m_heights.prepend({width, height});
    if (m_heights.size() > kRemembered) {
        m_heights.removeLast();
    }
    return height;
}

void DashboardLabel::changeEvent(QEvent* event) {
    // Font and style changes alter measurements without changing the text or margins, so they
    // clear the cache here before QLabel handles the event.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        m_heights.clear();
    }
    QLabel::changeEvent(event);
}

// Plain text format so a text containing markup characters is shown literally, never as rich text.
QLabel* makeLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent) {
    auto* label = new DashboardLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(font);
    setLabelColor(label, color);
    return label;
}

// Setting all three groups keeps the colour when the label is disabled, overriding the palette's
// muted disabled text.
void setLabelColor(QLabel* label, const QColor& color) {
    QPalette palette = label->palette();
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::WindowText, color);
    }
    label->setPalette(palette);
}

RoundedBackground::RoundedBackground(double radius, const QColor& fill, const QColor& stroke, QWidget* parent)
    : QWidget(parent), m_radius(radius), m_fill(fill), m_stroke(stroke) {}

void RoundedBackground::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // With an outline, the half-pixel inset puts the 1-pixel stroke on whole pixels, which also
    // lets the tile path be used.
    const QRectF area = m_stroke.isValid() ? QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5) : QRectF(rect());
    // A negative radius means a pill: half the height. Example: a 24-pixel-tall widget with no
    // stroke gets radius 12.
    fillRounded(painter, area, m_radius < 0 ? area.height() / 2.0 : m_radius, m_fill, m_stroke);
}

// autoFillBackground paints the Window role, so the palette's Window colour is the line's colour.
QFrame* makeDivider(const QColor& color, QWidget* parent) {
    auto* divider = new QFrame(parent);
    divider->setFixedHeight(1);
    divider->setAutoFillBackground(true);
    QPalette palette = divider->palette();
    palette.setColor(QPalette::Window, color);
    divider->setPalette(palette);
    return divider;
}

SurfaceCard::SurfaceCard(QWidget* parent) : QFrame(parent), m_layout(new QVBoxLayout(this)) {
    m_layout->setContentsMargins(18, 18, 18, 18);
    m_layout->setSpacing(0);
}

// Half-pixel inset and a faint outline, radius 18; the layout's 18-pixel margins keep content
// clear of the corners.
void SurfaceCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    fillRounded(painter, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 18,
                DashboardPalette::surfaceBackground(), DashboardPalette::black(0.045));
}

// The trailing view is reparented here and positioned by place(), not by a layout; the
// height-for-width policy lets parent layouts ask heightForWidth.
PageHeader::PageHeader(const QString& title, QWidget* trailing, QWidget* parent)
    : QWidget(parent), m_title(new ElidingLabel(2, this)), m_trailing(trailing) {
    m_title->setText(title);
    m_title->setFont(DashboardFonts::rounded(28, QFont::Bold));
    setLabelColor(m_title, DashboardPalette::titleColor());
    m_title->setObjectName(QStringLiteral("pageTitle"));
    DashboardAccessible::markHeading(m_title);
    if (m_trailing) {
        m_trailing->setParent(this);
    }
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// Re-measuring and placing only when the text really changes avoids needless layout passes.
void PageHeader::setTitle(const QString& title) {
    if (m_title->text() != title) {
        m_title->setText(title);
        updateGeometry();
        place();
    }
}

int PageHeader::titleWidth() const {
    return m_title->sizeHint().width();
}

// Side by side needs the title's natural width, the spacing and the trailing view's minimum.
// Example: title 300 and trailing minimum 120 stack at any width under 420 + kSpacing.
bool PageHeader::stacksAt(int width) const {
    return m_trailing && width < titleWidth() + kSpacing + m_trailing->minimumSizeHint().width();
}

// Preferred size is the side-by-side arrangement at natural widths.
QSize PageHeader::sizeHint() const {
    const int width = titleWidth() + (m_trailing ? kSpacing + m_trailing->sizeHint().width() : 0);
    return {width, heightForWidth(width)};
}

// At narrow widths the two stack, so the minimum width is the wider of their minima; the height is
// only the title's minimum.
QSize PageHeader::minimumSizeHint() const {
    const int width =
        std::max(m_title->minimumSizeHint().width(), m_trailing ? m_trailing->minimumSizeHint().width() : 0);
    return {width, m_title->minimumSizeHint().height()};
}

namespace {
// Uses heightForWidth only for widgets that declare it; others give their preferred height
// whatever the width.
int heightAt(const QWidget* widget, int width) {
    return widget->hasHeightForWidth() ? widget->heightForWidth(width) : widget->sizeHint().height();
}
} // namespace

// Must compute exactly what place() arranges: stacked heights add up, side-by-side takes the
// taller of the two.
int PageHeader::heightForWidth(int width) const {
    if (!m_trailing) {
        return heightAt(m_title, width);
    }
    if (stacksAt(width)) {
        return heightAt(m_title, width) + kSpacing + heightAt(m_trailing, width);
    }
    // The title takes its natural width, capped at the available width; the trailing view gets the
    // rest after the spacing.
    const int title = std::min(titleWidth(), width);
    return std::max(heightAt(m_title, title), heightAt(m_trailing, width - title - kSpacing));
}

// Called on resize, title change and layout request; it repeats heightForWidth's choice between
// stacked and side by side.
void PageHeader::place() {
    const int width = this->width();
    if (!m_trailing) {
        m_title->setGeometry(0, 0, width, height());
        return;
    }
    if (stacksAt(width)) {
        // The title over the whole width, the trailing view below it at the leading edge.
        const int titleHeight = heightAt(m_title, width);
        m_title->setGeometry(0, 0, width, titleHeight);
        const int trailingWidth = std::min(width, m_trailing->sizeHint().width());
        m_trailing->setGeometry(0, titleHeight + kSpacing, trailingWidth,
                                heightAt(m_trailing, trailingWidth));
        return;
    }
    // The title at its whole width, the trailing view at the trailing edge in what is left.
    const int title = std::min(titleWidth(), width);
    m_title->setGeometry(0, 0, title, heightAt(m_title, title));
    // The trailing view takes the smaller of what is left and its preferred width, right-aligned
    // at the trailing edge.
    const int trailingWidth = std::min(width - title - kSpacing, m_trailing->sizeHint().width());
    m_trailing->setGeometry(width - trailingWidth, 0, trailingWidth, heightAt(m_trailing, trailingWidth));
}

void PageHeader::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place();
}

// A child changing its size hint posts LayoutRequest to this widget; with no layout here nothing
// else would re-measure.
bool PageHeader::event(QEvent* event) {
    // The trailing view changed what it needs (its texts): measure again.
    if (event->type() == QEvent::LayoutRequest) {
        updateGeometry();
        place();
    }
    return QWidget::event(event);
}

// A heading marked for assistive technology over a wrapping muted body text, 6 pixels apart.
SectionIntro::SectionIntro(const QString& title, const QString& body, QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    QLabel* heading =
        makeLabel(title, DashboardFonts::rounded(20, QFont::DemiBold), DashboardPalette::titleColor());
    DashboardAccessible::markHeading(heading);
    column->addWidget(heading);
    QLabel* bodyLabel = makeLabel(body, DashboardFonts::font(13), DashboardPalette::mutedColor());
    bodyLabel->setWordWrap(true);
    column->addWidget(bodyLabel);
}

// The widget argument is unused: the size comes from buttonFont plus 32 pixels of width and 18 of
// height. Example: a 60-pixel text with a 16-pixel font height gives 92 × 34.
QSize dashboardButtonSize(const QWidget*, const QString& text) {
    const QFontMetrics metrics(buttonFont());
    return QSize(metrics.horizontalAdvance(text) + 32, metrics.height() + 18);
}

DashboardPrimaryButton::DashboardPrimaryButton(const QString& text, QWidget* parent)
    : QPushButton(text, parent) {
    setFont(buttonFont());
    setCursor(Qt::PointingHandCursor);
}

// Only a repaint is needed: size and style sheet do not depend on this flag.
void DashboardPrimaryButton::setDestructive(bool destructive) {
    m_destructive = destructive;
    update();
}

// An icon widens the hint by its width and kIconSpacing, matching the centred group paintEvent
// draws.
QSize DashboardPrimaryButton::sizeHint() const {
    QSize size = dashboardButtonSize(this, text());
    if (!icon().isNull()) {
        size.rwidth() += iconSize().width() + kIconSpacing;
    }
    return size;
}

QColor DashboardPrimaryButton::labelColor() const {
    return DashboardPalette::white(m_destructive ? 0.96 : 1.0);
}
void DashboardPrimaryButton::setTint(const QColor& tint) {
    m_tint = tint;
    update();
}

// A tint set with setTint replaces both the accent and the destructive colour; a pressed button is
// 84 % opaque.
QColor DashboardPrimaryButton::fillColor() const {
    QColor fill =
        m_tint.value_or(m_destructive ? DashboardPalette::destructiveColor() : rgb(0.18, 0.39, 0.86, 1.0));
    fill.setAlphaF(isDown() ? 0.84 : 1.0);
    return fill;
}
double DashboardPrimaryButton::wholeOpacity() const {
    return isDown() ? 0.96 : 1.0;
}

void DashboardPrimaryButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Disabled halves the whole button's opacity on top of the pressed dimming.
    painter.setOpacity(wholeOpacity() * (isEnabled() ? 1.0 : 0.5));
    fillRounded(painter, rect(), 10, fillColor());
    painter.setPen(labelColor());
    painter.setFont(font());
    QRect label = rect();
    if (!icon().isNull()) {
        // The icon and the text as one group, centred.
        const int textWidth = fontMetrics().horizontalAdvance(text());
        const int groupWidth = iconSize().width() + kIconSpacing + textWidth;
        // The icon, spacing and text are centred as one group; the text then starts right after
        // the icon.
        const int left = (width() - groupWidth) / 2;
        icon().paint(&painter, QRect(QPoint(left, (height() - iconSize().height()) / 2), iconSize()));
        label = QRect(left + iconSize().width() + kIconSpacing, 0, textWidth + 1, height());
    }
    painter.drawText(label, Qt::AlignCenter, text());
}

DashboardSecondaryButton::DashboardSecondaryButton(const QString& text, const QColor& accent, QWidget* parent)
    : QPushButton(text, parent), m_accent(accent) {
    setFont(buttonFont());
    setCursor(Qt::PointingHandCursor);
}

QSize DashboardSecondaryButton::sizeHint() const {
    return dashboardButtonSize(this, text());
}

QColor DashboardSecondaryButton::labelColor() const {
    QColor color = m_accent;
    // Multiplying keeps a translucent accent translucent; pressing dims the text to 82 % of it.
    color.setAlphaF(m_accent.alphaF() * (isDown() ? 0.82 : 1.0));
    return color;
}
QColor DashboardSecondaryButton::fillColor() const {
    return DashboardPalette::white(isDown() ? 0.92 : 1.0);
}
QColor DashboardSecondaryButton::outlineColor() const {
    QColor color = m_accent;
    // The outline is a faint accent, 22 % of its alpha at rest and 42 % when pressed.
    color.setAlphaF(m_accent.alphaF() * (isDown() ? 0.42 : 0.22));
    return color;
}

void DashboardSecondaryButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setOpacity(isEnabled() ? 1.0 : 0.5);
    // Half-pixel inset so the 1-pixel outline lands on whole pixels.
    fillRounded(painter, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, fillColor(), outlineColor());
    painter.setPen(labelColor());
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter, text());
}

DashboardSwitch::DashboardSwitch(QWidget* parent) : QCheckBox(parent) {
    setCursor(Qt::PointingHandCursor);
    // The size is fixed to the check box's hint at construction and does not follow later changes.
    setFixedSize(sizeHint());
}

void DashboardSwitch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Example for a 40 × 24 switch: track 38 × 22 at (1, 1), radius 11, knob 18; unchecked the
    // knob's left is 3, checked it is 39 − 2 − 18 = 19.
    const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
    const double radius = track.height() / 2;
    // Off, the track is a mid grey: 3:1 against the light rows it sits on, like the accent when on.
    QColor fill = isChecked() ? rgb(0.18, 0.39, 0.86, 1.0) : QColor(0, 0, 0, 118);
    // Disabled halves the track's alpha, whichever state it shows.
    if (!isEnabled())
        fill.setAlphaF(fill.alphaF() * 0.5);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(track, radius, radius);
    const double knob = track.height() - 4;
    const double x = isChecked() ? track.right() - 2 - knob : track.left() + 2;
    painter.setBrush(Qt::white);
    painter.setPen(QPen(QColor(0, 0, 0, 25), 0.5));
    painter.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
    // The ring uses half the height as its radius so it follows the pill shape.
    if (DashboardLook::showsFocusRing(this)) {
        DashboardLook::paintFocusRing(painter, rect(), rect().height() / 2.0);
    }
}
