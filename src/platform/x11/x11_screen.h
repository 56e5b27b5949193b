#pragma once
// The pointer and the screen's pixels on X11: one pointer query and one image read of the
// root window per request, whatever the size of the rectangle; a pointer query and a read
// asked for together share one round trip. Where the server offers shared memory (a local
// display), images come through it rather than through the socket.

#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <memory>

#include "platform/platform.h"

class X11Screen final : public platform::Screen {
public:
    // owner, when given, keeps the connection open while the screen lives.
    X11Screen(xcb_connection_t* connection, const xcb_screen_t* screen,
              std::shared_ptr<xcb_connection_t> owner = nullptr);
    ~X11Screen() override;
    X11Screen(const X11Screen&) = delete;
    X11Screen& operator=(const X11Screen&) = delete;

    xcb_connection_t* connection() const { return connection_; }
    bool usesSharedMemory() const { return shared_ != nullptr; }
    // Asks for the pointer again: whether it is elsewhere than the last query found it.
    bool pointerMovedSinceLastQuery();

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
    // A rectangle that reaches beyond the root window's last known size also asks for the
    // size, in the same round trip, as the screen may have grown since (RandR).
    struct ImageRequest {
        xcb_get_geometry_cookie_t geometryCookie{};
        bool checksSize = false;
        xcb_get_image_cookie_t cookie{};
        xcb_shm_get_image_cookie_t sharedCookie{};
        bool throughSharedMemory = false;
        int left = 0;
        int top = 0;
        int width = 0;  // 0: nothing to read, no request sent
        int height = 0;
    };

    void refreshGeometry();
    // The part of rect on the root window of the last known size; nothing sent.
    ImageRequest onScreen(const platform::Rect& rect) const;
    // Takes the size asked for by request; whether another part of rect lies on the root
    // window now than request reads.
    bool resizedFor(const ImageRequest& request, const platform::Rect& rect);
    void discardImage(const ImageRequest& request);
    // When the root window has another size than image was clipped to, sends it again.
    void followResize(ImageRequest& image, const platform::Rect& rect);
    void attachSharedMemory();
    void detachSharedMemory();
    int strideFor(int width) const;
    std::optional<platform::Point> pointerFrom(xcb_query_pointer_cookie_t cookie);
    // Sends the image request for the part of rect on the screen.
    ImageRequest requestImage(const platform::Rect& rect);
    // Sizes out for rect, unreadable where the request does not reach.
    static void prepareOutput(const ImageRequest& request, const platform::Rect& rect,
                              std::vector<platform::Pixel>& out);
    void collectImage(const ImageRequest& request, const platform::Rect& rect,
                      std::vector<platform::Pixel>& out);

    xcb_connection_t* connection_;
    std::shared_ptr<xcb_connection_t> owner_;
    std::optional<platform::Point> lastPointer_;
    xcb_window_t root_;
    Format format_;
    // The root window's size as last seen: reads are clipped to it.
    int width_ = 0;
    int height_ = 0;
    xcb_shm_seg_t segment_ = 0;
    std::uint8_t* shared_ = nullptr;  // the segment, mapped here; null: images by socket
};

// Converts one row of an image reply to 0x00BBGGRR pixels.
void convertRow(const X11Screen::Format& format, const std::uint8_t* row, int count,
                platform::Pixel* out);
