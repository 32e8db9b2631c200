#pragma once

#include "WindowPixelWriter.h"

#include <memory>

// Puts pixels into a window of ours through Qt's own X connection with a plain PutImage: the pixels travel
// in the request, so nothing is shared with the server and nothing waits for it. The window's depth is
// asked once per window (24 or 32 bits; other depths are refused).
class X11WindowPixelWriter final : public WindowPixelWriter {
public:
    X11WindowPixelWriter();
    ~X11WindowPixelWriter() override;
    X11WindowPixelWriter(const X11WindowPixelWriter&) = delete;
    X11WindowPixelWriter& operator=(const X11WindowPixelWriter&) = delete;

    std::optional<QImage::Format> formatFor(const QWindow& window) override;
    bool put(const QWindow& window, const QImage& pixels, const QPoint& at) override;

private:
    // What was learnt about the last window written to.
    struct Target;
    Target* target(const QWindow& window);
    void forget();

    std::unique_ptr<Target> m_target;
};
