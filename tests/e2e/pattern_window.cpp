/*
 * Puts known pixels on an X screen and checks, by reading the root window back, that they really
 * show. One pixel array, computed up front from the painter, is the source for painting, for the
 * check and for expected(). An event thread repaints exposed areas from it while the owner's calls
 * replace or compare it, so one mutex covers the array and the paints. The constructor creates the
 * window, starts that thread, maps and paints; close() stops and joins the thread before the
 * connection goes, and the destructor relies on it too.
 */
#include "e2e/pattern_window.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "e2e/xcb_util.h"
#include "platform/x11/root_visual.h"

namespace e2e {

using detail::Reply;
using Clock = std::chrono::steady_clock;

namespace {

// One PutImage stays well below any server's request limit and keeps single requests
// short, so that other clients are not held up behind a full-screen paint.
constexpr std::size_t kMaxPutBytes = 256 * 1024;
// Subtracted from the byte limit before it is divided into pixels, so that header and pixel data
// together stay within one request.
constexpr std::size_t kPutHeaderBytes = 24;

// The mask keeps the output to eight characters, so it fits the buffer whatever the top byte
// holds.
std::string hex(Rgb c) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%06X", static_cast<unsigned>(c & 0xFFFFFF));
    return buf;
}

// Rectangles that only touch, or miss each other, give an all-zero Rect, so callers need to test
// only the width. Example: {100, 50, 200, 100} with {0, 0, 250, 120} gives corners (100, 50) and
// (250, 120), hence {100, 50, 150, 70}.
Rect intersect(const Rect& a, const Rect& b) {
    const int x0 = std::max(a.x, b.x);
    const int y0 = std::max(a.y, b.y);
    const int x1 = std::min(a.x + a.width, b.x + b.width);
    const int y1 = std::min(a.y + a.height, b.y + b.height);
    if (x1 <= x0 || y1 <= y0) return {};
    return {x0, y0, x1 - x0, y1 - y0};
}

}  // namespace

struct PatternWindow::Impl {
    detail::Connection c;
    xcb_screen_t* screen = nullptr;
    xcb_window_t window = XCB_NONE;
    xcb_gcontext_t gc = XCB_NONE;
    xcb_atom_t stopAtom = XCB_NONE;
    // In screen coordinates, while paint() and expose events use coordinates relative to the
    // window; whoever indexes pixels from a screen point must subtract area.x and area.y first.
    Rect area;
    bool swapBytes = false;
    std::size_t maxPutBytes = kMaxPutBytes;

    std::mutex mutex;         // guards pixels and asyncError, and orders the paints
    std::vector<Rgb> pixels;  // area.width * area.height, row-major
    std::string asyncError;   // first X error that arrived as an event
    std::thread events;
    // Not guarded by the mutex: the event thread never looks at it, so close() must not run at the
    // same time as the other methods that test it.
    bool closed = false;

    // Calls the painter once per pixel with screen coordinates and drops its top byte, which lets
    // waitPainted() compare plain 24-bit values. Once the event thread runs, the caller must hold
    // the mutex; a painter that calls expected() on the same window would then deadlock.
    void fill(const Painter& painter) {
        pixels.resize(static_cast<std::size_t>(area.width) * area.height);
        for (int y = 0; y < area.height; ++y)
            for (int x = 0; x < area.width; ++x)
                pixels[static_cast<std::size_t>(y) * area.width + x] =
                    painter(area.x + x, area.y + y) & 0xFFFFFF;
    }

    // Sends the window-relative rectangle r of pixels, in PutImage requests of whole rows
    // (or pieces of a row when a row alone is too long). Caller holds the mutex.
    void paint(Rect r) {
        // Clipping keeps the indexing below inside pixels, whatever rectangle is asked for.
        r = intersect(r, {0, 0, area.width, area.height});
        if (r.width == 0) return;
        // Counted in pixels of 4 bytes: with the full 262144 bytes this is (262144 - 24) / 4 =
        // 65530.
        const std::size_t perRequest = (maxPutBytes - kPutHeaderBytes) / 4;
        const int pieceWidth = static_cast<int>(std::min<std::size_t>(r.width, perRequest));
        // A window 1280 wide sends 65530 / 1280 = 51 rows at a time. When a row has to be cut,
        // pieceWidth equals perRequest and this becomes 1, so a request never holds several rows
        // of partial pieces beyond the limit.
        const int rowsPerRequest =
            std::max(1, static_cast<int>(perRequest / static_cast<std::size_t>(pieceWidth)));
        std::vector<std::uint32_t> chunk;
        for (int y = r.y; y < r.y + r.height; y += rowsPerRequest) {
            const int rows = std::min(rowsPerRequest, r.y + r.height - y);
            for (int x = r.x; x < r.x + r.width; x += pieceWidth) {
                const int w = std::min(pieceWidth, r.x + r.width - x);
                // Rows are packed with no gap, which is right because the constructor insists on
                // 32 bits per pixel, so each row ends on a 4-byte boundary.
                chunk.resize(static_cast<std::size_t>(w) * rows);
                for (int row = 0; row < rows; ++row) {
                    const Rgb* src = &pixels[static_cast<std::size_t>(y + row) * area.width + x];
                    std::uint32_t* dst = &chunk[static_cast<std::size_t>(row) * w];
                    if (swapBytes)
                        for (int i = 0; i < w; ++i) dst[i] = __builtin_bswap32(src[i]);
                    else
                        std::memcpy(dst, src, static_cast<std::size_t>(w) * 4);
                }
                xcb_put_image(c.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, window, gc,
                              static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(rows),
                              static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), 0, 24,
                              static_cast<std::uint32_t>(chunk.size() * 4),
                              reinterpret_cast<const std::uint8_t*>(chunk.data()));
            }
        }
        // Requests sit in the client's buffer until flushed; the event thread goes straight back
        // to waiting after a paint and would leave them there.
        xcb_flush(c.get());
    }

    // Repaints whatever the server reports exposed, until close() sends the stop message
    // or the connection ends.
    void run() {
        for (;;) {
            // Blocks without holding the mutex, so the owner's thread can paint and check
            // meanwhile. Null means the connection has failed, which ends the thread and lets the
            // join in close() return.
            Reply<xcb_generic_event_t> ev(xcb_wait_for_event(c.get()));
            if (!ev) return;
            // The top bit marks events made with SendEvent, as the stop message is; without the
            // mask it would not match XCB_CLIENT_MESSAGE.
            const std::uint8_t type = ev->response_type & 0x7F;
            // Errors of unchecked requests, such as PutImage, arrive here as events of type 0.
            // Only the first is kept, since later ones are often its consequences; waitPainted()
            // reports it.
            if (type == 0) {
                std::lock_guard lock(mutex);
                if (asyncError.empty())
                    asyncError =
                        detail::describe(*reinterpret_cast<xcb_generic_error_t*>(ev.get()));
            } else if (type == XCB_EXPOSE) {
                const auto* e = reinterpret_cast<xcb_expose_event_t*>(ev.get());
                std::lock_guard lock(mutex);
                paint({e->x, e->y, e->width, e->height});
            } else if (type == XCB_CLIENT_MESSAGE) {
                const auto* e = reinterpret_cast<xcb_client_message_event_t*>(ev.get());
                // Client messages of other types are ignored, so only our own atom ends the loop.
                if (e->type == stopAtom) return;
            }
        }
    }
};

PatternWindow::PatternWindow(Rect area, Painter painter, const char* display)
    : d(std::make_unique<Impl>()) {
    // The upper bound keeps every offset inside the window representable in the signed 16-bit
    // coordinates that paint() sends.
    if (area.width <= 0 || area.height <= 0 || area.width > 32767 || area.height > 32767)
        throw Error("PatternWindow: bad size " + std::to_string(area.width) + "x" +
                    std::to_string(area.height));
    int screenNumber = 0;
    d->c = detail::connect(display, &screenNumber);
    xcb_connection_t* c = d->c.get();
    d->screen = detail::screenOf(c, screenNumber);
    d->area = area;

    // 24-bit TrueColor with 32 bits per pixel is what Xvfb gives for -screen WxHx24.
    const xcb_setup_t* setup = xcb_get_setup(c);
    // Stays false if the server lists no format for depth 24, so that case is refused as well.
    bool bpp32 = false;
    for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f))
        if (f.data->depth == 24) bpp32 = f.data->bits_per_pixel == 32;
    const xcb_visualtype_t* visual = platform::x11::rootVisual(d->screen);
    // The masks must match the 0x00RRGGBB layout exactly, because pixels are sent and compared as
    // they are, with no colour conversion.
    if (d->screen->root_depth != 24 || !bpp32 || !visual ||
        visual->_class != XCB_VISUAL_CLASS_TRUE_COLOR || visual->red_mask != 0xFF0000 ||
        visual->green_mask != 0xFF00 || visual->blue_mask != 0xFF)
        throw Error(
            "PatternWindow needs a 24-bit TrueColor screen (Xvfb -screen 0 WxHx24); "
            "this one has depth " +
            std::to_string(d->screen->root_depth));
    const bool serverLsb = setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
    // Swapping is needed only when the two orders differ. On a little-endian client with an
    // MSB-first server, 0x00112233 is stored swapped as bytes 00 11 22 33, which the server reads
    // back as the same value.
    d->swapBytes = serverLsb != (std::endian::native == std::endian::little);
    // The length is given in 4-byte units, hence the factor.
    const std::size_t limit = static_cast<std::size_t>(xcb_get_maximum_request_length(c)) * 4;
    d->maxPutBytes = std::min(kMaxPutBytes, limit);

    {
        const char name[] = "KOLORICA_E2E_PATTERN_STOP";
        Reply<xcb_intern_atom_reply_t> atom(
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof name - 1, name), nullptr));
        if (!atom) throw Error("PatternWindow: InternAtom failed");
        d->stopAtom = atom->atom;
    }

    // No lock is needed yet: the event thread starts further down, and must find the array filled
    // when the first expose event comes.
    d->fill(painter);

    d->window = xcb_generate_id(c);
    // No background: the server leaves exposed parts alone and the event thread paints them.
    const std::uint32_t values[] = {XCB_BACK_PIXMAP_NONE, 0, 1, XCB_EVENT_MASK_EXPOSURE};
    Reply<xcb_generic_error_t> error(xcb_request_check(
        c,
        xcb_create_window_checked(
            c, 24, d->window, d->screen->root, static_cast<std::int16_t>(area.x),
            static_cast<std::int16_t>(area.y), static_cast<std::uint16_t>(area.width),
            static_cast<std::uint16_t>(area.height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
            d->screen->root_visual,
            XCB_CW_BACK_PIXMAP | XCB_CW_BORDER_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK,
            values)));
    if (error) throw Error("PatternWindow: CreateWindow failed: " + detail::describe(*error));
    const char title[] = "kolorica e2e pattern";
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, d->window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        sizeof title - 1, title);

    d->gc = xcb_generate_id(c);
    const std::uint32_t gcValues[] = {0};
    xcb_create_gc(c, d->gc, d->window, XCB_GC_GRAPHICS_EXPOSURES, gcValues);

    // Started after the last explicit throw of this constructor: a constructor that throws does
    // not run the destructor, and destroying a std::thread that is still joinable terminates the
    // program.
    d->events = std::thread([impl = d.get()] { impl->run(); });

    xcb_map_window(c, d->window);
    raise();
    // Painted here without waiting for the expose event. The event thread may paint the same
    // pixels again, which changes nothing.
    std::lock_guard lock(d->mutex);
    d->paint({0, 0, area.width, area.height});
}

PatternWindow::~PatternWindow() { close(); }

void PatternWindow::setPattern(Painter painter) {
    if (d->closed) return;
    // Held across filling and painting, so that an expose event cannot send a mixture of the old
    // and new patterns.
    std::lock_guard lock(d->mutex);
    d->fill(painter);
    d->paint({0, 0, d->area.width, d->area.height});
}

void PatternWindow::raise() {
    if (d->closed) return;
    const std::uint32_t above[] = {XCB_STACK_MODE_ABOVE};
    xcb_configure_window(d->c.get(), d->window, XCB_CONFIG_WINDOW_STACK_MODE, above);
    xcb_flush(d->c.get());
}

void PatternWindow::close() {
    if (d->closed) return;
    // Set first, so that a second call, such as the destructor's after an explicit close(),
    // returns at once.
    d->closed = true;
    xcb_connection_t* c = d->c.get();
    if (d->events.joinable()) {
        // With an empty event mask the event goes to the window's creator: this client.
        xcb_client_message_event_t stop{};
        stop.response_type = XCB_CLIENT_MESSAGE;
        stop.format = 32;
        stop.window = d->window;
        stop.type = d->stopAtom;
        xcb_send_event(c, 0, d->window, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char*>(&stop));
        xcb_flush(c);
        // The thread uses the connection and the mutex until it returns, so nothing may be
        // released before this.
        d->events.join();
    }
    xcb_free_gc(c, d->gc);
    xcb_destroy_window(c, d->window);
    if (!xcb_connection_has_error(c)) {
        // The destructor comes through here and must not let an exception out.
        try {
            detail::roundTrip(c);  // gone from the screen when close() returns
        } catch (const Error&) {
        }
    }
    d->c.reset();
}

Result PatternWindow::waitPainted(std::chrono::milliseconds timeout) {
    return waitPainted(d->area, timeout);
}

Result PatternWindow::waitPainted(const Rect& part, std::chrono::milliseconds timeout) {
    if (d->closed) return Result::failure("the pattern window is closed");
    const Rect screen{0, 0, d->screen->width_in_pixels, d->screen->height_in_pixels};
    // Clipped to the screen because the server refuses to read parts of the root window that lie
    // outside it.
    const Rect r = intersect(intersect(part, d->area), screen);
    if (r.width == 0) return Result::failure("the part to check is not on the screen");
    xcb_connection_t* c = d->c.get();
    const auto deadline = Clock::now() + timeout;
    std::string why;
    for (;;) {
        xcb_generic_error_t* rawError = nullptr;
        Reply<xcb_get_image_reply_t> image(xcb_get_image_reply(
            c,
            xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, d->screen->root,
                          static_cast<std::int16_t>(r.x), static_cast<std::int16_t>(r.y),
                          static_cast<std::uint16_t>(r.width), static_cast<std::uint16_t>(r.height),
                          0xFFFFFFFF),
            &rawError));
        Reply<xcb_generic_error_t> error(rawError);
        if (!image) {
            why = error ? "GetImage failed: " + detail::describe(*error)
                        : std::string("the X connection was lost");
            // No image and no error means the connection is gone, so trying again is pointless; a
            // reported X error is retried until the deadline.
            if (!error) return Result::failure(why);
        } else if (xcb_get_image_data_length(image.get()) != r.width * r.height * 4) {
            why = "GetImage returned " + std::to_string(xcb_get_image_data_length(image.get())) +
                  " bytes";
        } else {
            const auto* data = xcb_get_image_data(image.get());
            // Taken only after the reply has arrived, so the event thread can go on repainting
            // while the image is fetched.
            std::lock_guard lock(d->mutex);
            if (!d->asyncError.empty()) return Result::failure("X error: " + d->asyncError);
            long wrong = 0;
            why.clear();
            for (int y = 0; y < r.height; ++y)
                for (int x = 0; x < r.width; ++x) {
                    std::uint32_t got;
                    std::memcpy(&got, data + (static_cast<std::size_t>(y) * r.width + x) * 4, 4);
                    if (d->swapBytes) got = __builtin_bswap32(got);
                    // The fourth byte carries no colour and its content is not to be relied on.
                    got &= 0xFFFFFF;
                    const int sx = r.x + x;
                    const int sy = r.y + y;
                    // With an area at (100, 50) and 200 wide, screen point (110, 52) reads index 2
                    // * 200 + 10 = 410.
                    const Rgb want =
                        d->pixels[static_cast<std::size_t>(sy - d->area.y) * d->area.width +
                                  (sx - d->area.x)];
                    // The counter rises on every mismatch, but only the first one writes the
                    // message.
                    if (got != want && wrong++ == 0)
                        why = "pixel (" + std::to_string(sx) + ", " + std::to_string(sy) + ") is " +
                              hex(got) + ", expected " + hex(want);
                }
            if (wrong == 0) return Result::success();
            why += " (" + std::to_string(wrong) + " of " + std::to_string(r.width * r.height) +
                   " pixels differ)";
        }
        // Tested after an attempt, so even a zero timeout checks the screen once; the message
        // carries the reason of the last attempt.
        if (Clock::now() >= deadline)
            return Result::failure("pattern not on screen after " +
                                   std::to_string(timeout.count()) + " ms: " + why);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::optional<Rgb> PatternWindow::expected(int x, int y) const {
    // Answers for parts of the window beyond the screen edge too, and still after close(), since
    // the pixels stay in Impl.
    if (!d->area.contains(x, y)) return std::nullopt;
    std::lock_guard lock(d->mutex);
    return d->pixels[static_cast<std::size_t>(y - d->area.y) * d->area.width + (x - d->area.x)];
}

const Rect& PatternWindow::area() const { return d->area; }

std::uint32_t PatternWindow::windowId() const { return d->window; }

}  // namespace e2e
