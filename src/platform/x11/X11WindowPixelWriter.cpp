// Qt headers before Xlib ones: Xlib's macros clash with Qt.
#include "X11WindowPixelWriter.h"

#include <QSysInfo>
#include <QWindow>

#include "X11QtConnection.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

// The cache for the last window written to. A Format_Invalid format marks a window already found
// unusable, so later calls refuse it without asking the server again.
struct X11WindowPixelWriter::Target {
    Display* display = nullptr;
    Window window = 0;
    int depth = 0;
    Visual* visual = nullptr;
    GC gc = nullptr;
    QImage::Format format = QImage::Format_Invalid;
};

X11WindowPixelWriter::X11WindowPixelWriter() = default;

X11WindowPixelWriter::~X11WindowPixelWriter() {
    forget();
}

void X11WindowPixelWriter::forget() {
    // The GC is freed only while Qt's display is still the one it was made on. Otherwise the
    // pointer is just dropped.
    if (m_target && m_target->gc && qtDisplay() == m_target->display) {
        XFreeGC(m_target->display, m_target->gc);
    }
    m_target.reset();
}

X11WindowPixelWriter::Target* X11WindowPixelWriter::target(const QWindow& window) {
    Display* display = qtDisplay();
    if (!display || !window.handle()) {
        return nullptr;
    }
    const Window id = Window(window.winId());
    // Same display and window: the cached result is reused with no round trip, including an
    // earlier refusal.
    if (m_target && m_target->display == display && m_target->window == id) {
        return m_target->format == QImage::Format_Invalid ? nullptr : m_target.get();
    }
    // The new Target is stored before any check. If a check fails, it keeps Format_Invalid, and
    // target() returns null at once for that window from then on.
    forget();
    m_target = std::make_unique<Target>();
    m_target->display = display;
    m_target->window = id;
    // Once per window: its depth and visual (a round trip).
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, id, &attributes)) {
        return nullptr;
    }
    int count = 0;
    int bitsPerPixel = 0;
    // Bits per pixel for the window's depth, from the server's pixmap formats. The last matching
    // entry wins, and no match leaves 0, which is refused below.
    if (XPixmapFormatValues* formats = XListPixmapFormats(display, &count)) {
        for (int i = 0; i < count; ++i) {
            if (formats[i].depth == attributes.depth) {
                bitsPerPixel = formats[i].bits_per_pixel;
            }
        }
        XFree(formats);
    }
    // The formats Qt draws windows of these depths in: 32-bit words, red, green and blue from the top down
    // under alpha (or nothing) in the top byte. Other layouts are left to Qt.
    const Visual* visual = attributes.visual;
    if (bitsPerPixel != 32 || (attributes.depth != 24 && attributes.depth != 32) || !visual ||
        visual->red_mask != 0xff0000 || visual->green_mask != 0xff00 || visual->blue_mask != 0xff) {
        return nullptr;
    }
    m_target->depth = attributes.depth;
    m_target->visual = attributes.visual;
    // For example, depth 32 gives ARGB32_Premultiplied and depth 24 gives RGB32, both 32 bits per
    // pixel.
    m_target->format = attributes.depth == 32 ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
    XGCValues values{};
    values.graphics_exposures = False;
    // With graphics exposures off, XPutImage into the window generates no GraphicsExpose or
    // NoExpose events.
    m_target->gc = XCreateGC(display, id, GCGraphicsExposures, &values);
    return m_target.get();
}

std::optional<QImage::Format> X11WindowPixelWriter::formatFor(const QWindow& window) {
    if (const Target* known = target(window)) {
        return known->format;
    }
    return std::nullopt;
}

bool X11WindowPixelWriter::put(const QWindow& window, const QImage& pixels, const QPoint& at) {
    const Target* known = target(window);
    // No conversion is done here: callers must already hold pixels in the format formatFor()
    // reported.
    if (!known || pixels.format() != known->format || pixels.isNull()) {
        return false;
    }
    XImage image{};
    image.width = pixels.width();
    image.height = pixels.height();
    image.format = ZPixmap;
    // Xlib reads the words in our byte order and turns them into the server's if it differs.
    image.byte_order = QSysInfo::ByteOrder == QSysInfo::LittleEndian ? LSBFirst : MSBFirst;
    image.bitmap_unit = 32;
    image.bitmap_bit_order = image.byte_order;
    image.bitmap_pad = 32;
    image.depth = known->depth;
    // The QImage's own row stride is used. For example, a 100-pixel-wide image gives 400 bytes per
    // line.
    image.bytes_per_line = int(pixels.bytesPerLine());
    image.bits_per_pixel = 32;
    image.red_mask = known->visual->red_mask;
    image.green_mask = known->visual->green_mask;
    image.blue_mask = known->visual->blue_mask;
    // The stack XImage points straight into the QImage's buffer and owns nothing. XPutImage only
    // reads from it.
    image.data = const_cast<char*>(reinterpret_cast<const char*>(pixels.constBits()));
    if (!XInitImage(&image)) {
        return false;
    }
    XPutImage(known->display, known->window, known->gc, &image, 0, 0, at.x(), at.y(), unsigned(image.width),
              unsigned(image.height));
    // Flushing sends the request without waiting for any reply.
    XFlush(known->display);
    return true;
}
