#pragma once
// The pointer and the screen's pixels on X11: one pointer query and one image read of the
// root window per request, whatever the size of the rectangle; a pointer query and a read
// asked for together share one round trip.

#include <xcb/xcb.h>

#include "platform/platform.h"

class X11Screen final : public platform::Screen {
public:
    X11Screen(xcb_connection_t* connection, const xcb_screen_t* screen);

    std::optional<platform::Point> cursorPos() override;
    void read(const platform::Rect& rect, std::vector<platform::Pixel>& out) override;
    std::optional<platform::Point> cursorPosAndRead(const platform::Rect& rect,
                                                    std::vector<platform::Pixel>& out) override;

    // How root-window pixels are laid out in an image reply.
    struct Format {
        int bitsPerPixel = 32;
        int scanlinePad = 32;
        bool msbFirst = false;
        std::uint32_t redMask = 0xFF0000;
        std::uint32_t greenMask = 0x00FF00;
        std::uint32_t blueMask = 0x0000FF;
    };

private:
    // An image request in flight: the part of the rectangle that lies on the root window.
    struct ImageRequest {
        xcb_get_image_cookie_t cookie{};
        int left = 0;
        int top = 0;
        int width = 0;  // 0: nothing to read, no request sent
        int height = 0;
    };

    void refreshGeometry();
    std::optional<platform::Point> pointerFrom(xcb_query_pointer_cookie_t cookie);
    ImageRequest requestImage(const platform::Rect& rect, std::vector<platform::Pixel>& out);
    void collectImage(const ImageRequest& request, const platform::Rect& rect,
                      std::vector<platform::Pixel>& out);

    xcb_connection_t* connection_;
    xcb_window_t root_;
    Format format_;
    int width_ = 0;
    int height_ = 0;
};

// Converts one row of an image reply to 0x00BBGGRR pixels.
void convertRow(const X11Screen::Format& format, const std::uint8_t* row, int count,
                platform::Pixel* out);
