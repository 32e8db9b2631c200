#pragma once

#include <QImage>
#include <QPoint>

#include <optional>

class QWindow;

// Puts pixels straight into a window of this program, past the toolkit's drawing: for a small part of a
// window that changes many times a second (the recording pill's level bars). On X11 Qt shares its drawing
// memory with the X server and, before it paints over a part it sent, waits for the server to have read it:
// a round trip, and two more wake-ups of the process, every frame. This sends the pixels with the request
// and waits for nothing.
//
// The toolkit's own copy of the window is not changed: the window's paint code must draw the state that
// was put, so that the toolkit's next paint of that part (an expose, a fade) agrees with it. Main thread.
class WindowPixelWriter {
public:
    virtual ~WindowPixelWriter() = default;

    // The format to draw pixels for `window` in (the toolkit's own for it), or none when this writer cannot
    // put pixels into it (not shown yet, another window system, a depth it does not handle).
    virtual std::optional<QImage::Format> formatFor(const QWindow& window) = 0;
    // Puts `pixels`, drawn in formatFor(window), with their top-left at `at` (the window's own device
    // pixels). False, having sent nothing, where formatFor gives none or the image is in another format.
    virtual bool put(const QWindow& window, const QImage& pixels, const QPoint& at) = 0;
};
